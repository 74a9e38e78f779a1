/*
 * Exercises the cartridge clock along three paths: cycles fed to gb_rtc_tick or gb_tick, register
 * access through the bus, and whole seconds or a saved record handed over directly. The state
 * under test is ctx->rtc, which holds live registers, a latched copy, a sub-second cycle count in
 * last_time and the latch progress. Bus writes change the live registers while bus reads return
 * the latched copy, so a test has to latch before it can read back what it wrote. Register access
 * also needs the enable write made by clock_cart and then a register select. Contexts are built
 * afresh per test or table row, so no clock state carries over.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bus.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/rtc.h"
#include "test_image.h"

using corvane_test::ContextPtr;
using corvane_test::make_cart_context;
using corvane_test::make_image;

namespace {

// 0x400000 is 4,194,304, the number of normal-speed clock cycles in one second. A smaller tick
// moves only last_time until the sum reaches this value.
constexpr u32 kSecond = 0x400000;

// The type byte ends up in the image header, where gb_rtc_tick looks for it. The default 0x10 is a
// type whose clock advances.
ContextPtr clock_cart(u8 type = 0x10) {
    ContextPtr ctx = make_cart_context(make_image(0x8000, type, 0x03));
    gb_write8(ctx.get(), 0x0000, 0x0A);  // RAM and clock enabled
    return ctx;
}

void select(GBContext* ctx, u8 reg) { gb_write8(ctx, 0x4000, reg); }

// The pair copies the live registers to the latched ones. It relies on no lone 0x00 having been
// written just before, because 00 00 01 does not latch (see LatchSequences).
void latch(GBContext* ctx) {
    gb_write8(ctx, 0x6000, 0x00);
    gb_write8(ctx, 0x6000, 0x01);
}

// Returns the latched value, not the live one, and leaves reg selected for later accesses at
// 0xA000.
u8 read_reg(GBContext* ctx, u8 reg) {
    select(ctx, reg);
    return gb_read8(ctx, 0xA000);
}

// Goes through the bus, so the value is reduced to the register's range, unlike with set_live.
void write_reg(GBContext* ctx, u8 reg, u8 value) {
    select(ctx, reg);
    gb_write8(ctx, 0xA000, value);
}

// Stores straight into the state, past the bus: nothing is reduced, and active, last_time and the
// latched copy stay as they were. That is how out-of-range values such as 200 seconds get in.
void set_live(GBRtcState& rtc, u8 s, u8 m, u8 h, u8 dl, u8 dh) {
    rtc.s = s;
    rtc.m = m;
    rtc.h = h;
    rtc.dl = dl;
    rtc.dh = dh;
}

}  // namespace

TEST(Rtc, SecondCarriesThroughEveryRegister) {
    // The first five numbers are the start state and the last five the state one second later. Bit
    // 0 of DH is bit 8 of the day and bit 7 is the overflow carry, so 0xFF with 0x01 is day 511,
    // and the next day gives 0x00 with 0x80.
    struct { const char* name; u8 s, m, h, dl, dh; u8 es, em, eh, edl, edh; } cases[] = {
        {"second", 5, 0, 0, 0, 0, 6, 0, 0, 0, 0},
        {"minute", 59, 1, 0, 0, 0, 0, 2, 0, 0, 0},
        {"hour", 59, 59, 3, 0, 0, 0, 0, 4, 0, 0},
        {"day", 59, 59, 23, 0x10, 0, 0, 0, 0, 0x11, 0},
        {"day bit 8", 59, 59, 23, 0xFF, 0x00, 0, 0, 0, 0x00, 0x01},
        {"day counter overflow", 59, 59, 23, 0xFF, 0x01, 0, 0, 0, 0x00, 0x80},
        {"other DH bits stay", 59, 59, 23, 0x05, 0x3E, 0, 0, 0, 0x06, 0x3E},
        {"carry stays set", 59, 59, 23, 0xFF, 0x80, 0, 0, 0, 0x00, 0x81},
        {"out of range seconds restart", 200, 7, 0, 0, 0, 0, 8, 0, 0, 0},
        {"out of range hours restart", 59, 59, 30, 0, 0, 0, 0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContextPtr ctx = clock_cart();
        set_live(ctx->rtc, c.s, c.m, c.h, c.dl, c.dh);
        gb_rtc_tick(ctx.get(), kSecond);
        EXPECT_EQ(ctx->rtc.s, c.es);
        EXPECT_EQ(ctx->rtc.m, c.em);
        EXPECT_EQ(ctx->rtc.h, c.eh);
        EXPECT_EQ(ctx->rtc.dl, c.edl);
        EXPECT_EQ(ctx->rtc.dh, c.edh);
        // Exactly one second was fed in, so no cycles may be left over.
        EXPECT_EQ(ctx->rtc.last_time, 0u);
    }
}

TEST(Rtc, SubSecondCountAccumulates) {
    ContextPtr ctx = clock_cart();
    gb_rtc_tick(ctx.get(), kSecond - 1);
    EXPECT_EQ(ctx->rtc.s, 0);
    // One cycle completes the second and the other four stay in last_time.
    gb_rtc_tick(ctx.get(), 5);
    EXPECT_EQ(ctx->rtc.s, 1);
    EXPECT_EQ(ctx->rtc.last_time, 4u);
    // The sum 4 + 0xFFFFFFFF does not fit in 32 bits: it would wrap to 3 and lose all 1024
    // seconds, so the addition has to be done in a wider type.
    gb_rtc_tick(ctx.get(), 0xFFFFFFFFu);  // many seconds in one call
    // 4 + 0xFFFFFFFF cycles are 1024 seconds and 3 cycles: 1025 seconds in all.
    EXPECT_EQ(ctx->rtc.s, 5);
    // 1025 seconds are 17 * 60 + 5.
    EXPECT_EQ(ctx->rtc.m, 17);
    EXPECT_EQ(ctx->rtc.last_time, 3u);
}

TEST(Rtc, TicksOnlyForTimerTypesWhileRunning) {
    // 0x0F and 0x10 are the MBC3 types with a timer. 0x11 to 0x13 are MBC3 without one and 0x03 is
    // an MBC1 type.
    for (u8 type : {0x0F, 0x10, 0x11, 0x12, 0x13, 0x03}) {
        SCOPED_TRACE(static_cast<int>(type));
        ContextPtr ctx = clock_cart(type);
        gb_rtc_tick(ctx.get(), kSecond);
        EXPECT_EQ(ctx->rtc.s, (type == 0x0F || type == 0x10) ? 1 : 0);
    }
    // The test reads the image's own type byte, not the mapper type.
    ContextPtr ctx = clock_cart(0x13);
    // Patched after the context was built as type 0x13, so the byte has to be looked at when the
    // tick happens.
    ctx->rom[0x147] = 0x0F;
    gb_rtc_tick(ctx.get(), kSecond);
    EXPECT_EQ(ctx->rtc.s, 1);
}

TEST(Rtc, HaltStopsTheClockAndKeepsTheSubSecondCount) {
    ContextPtr ctx = clock_cart();
    gb_rtc_tick(ctx.get(), 1000);
    // Bit 6 of DH is the halt bit, and writing the register updates active at once.
    write_reg(ctx.get(), 0x0C, 0x40);
    EXPECT_EQ(ctx->rtc.active, 0);
    // Ten seconds pass while halted and are dropped whole; they are not owed after the restart.
    gb_rtc_tick(ctx.get(), 10 * kSecond);
    EXPECT_EQ(ctx->rtc.s, 0);
    EXPECT_EQ(ctx->rtc.last_time, 1000u);
    write_reg(ctx.get(), 0x0C, 0x00);
    EXPECT_EQ(ctx->rtc.active, 1);
    // The 1000 cycles from before the halt still count, so this tick completes exactly one second.
    gb_rtc_tick(ctx.get(), kSecond - 1000);
    EXPECT_EQ(ctx->rtc.s, 1);
}

TEST(Rtc, RegisterWritesReduceAndChangeOnlyTheLiveCopy) {
    ContextPtr ctx = clock_cart();
    write_reg(ctx.get(), 0x08, 75);
    write_reg(ctx.get(), 0x09, 61);
    write_reg(ctx.get(), 0x0A, 30);
    write_reg(ctx.get(), 0x0B, 0xFF);
    write_reg(ctx.get(), 0x0C, 0xFF);
    // Seconds and minutes are taken modulo 60 and hours modulo 24: 75 gives 15, 61 gives 1 and 30
    // gives 6. DL and DH keep all eight bits, and bit 6 of 0xFF also stops the clock.
    EXPECT_EQ(ctx->rtc.s, 15);
    EXPECT_EQ(ctx->rtc.m, 1);
    EXPECT_EQ(ctx->rtc.h, 6);
    EXPECT_EQ(ctx->rtc.dl, 0xFF);
    EXPECT_EQ(ctx->rtc.dh, 0xFF);
    EXPECT_EQ(ctx->rtc.active, 0);
    // Reads give the latched copy, still zero.
    for (u8 reg = 0x08; reg <= 0x0C; ++reg) EXPECT_EQ(read_reg(ctx.get(), reg), 0x00) << int(reg);
    latch(ctx.get());
    const u8 expected[] = {15, 1, 6, 0xFF, 0xFF};
    for (u8 reg = 0x08; reg <= 0x0C; ++reg) EXPECT_EQ(read_reg(ctx.get(), reg), expected[reg - 8]) << int(reg);
}

TEST(Rtc, LatchSequences) {
    // A 0x00 arms the latch and a second 0x00 disarms it, so an odd run of zeros before 0x01
    // latches and an even run does not. Another value such as 0x02 disarms it too.
    struct { const char* name; std::vector<u8> writes; bool latched; } cases[] = {
        {"00 01", {0x00, 0x01}, true},
        {"01 alone", {0x01}, false},
        {"00 00 01", {0x00, 0x00, 0x01}, false},
        {"00 00 00 01", {0x00, 0x00, 0x00, 0x01}, true},
        {"00 02 01", {0x00, 0x02, 0x01}, false},
        {"01 00 01", {0x01, 0x00, 0x01}, true},
        {"00 alone", {0x00}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContextPtr ctx = clock_cart();
        // Five different values, so that a register copied to the wrong place shows up.
        set_live(ctx->rtc, 1, 2, 3, 4, 5);
        for (u8 v : c.writes) gb_write8(ctx.get(), 0x6000, v);
        EXPECT_EQ(ctx->rtc.latched_s, c.latched ? 1 : 0);
        EXPECT_EQ(ctx->rtc.latched_m, c.latched ? 2 : 0);
        EXPECT_EQ(ctx->rtc.latched_h, c.latched ? 3 : 0);
        EXPECT_EQ(ctx->rtc.latched_dl, c.latched ? 4 : 0);
        EXPECT_EQ(ctx->rtc.latched_dh, c.latched ? 5 : 0);
    }
}

TEST(Rtc, ReadsNeedRamEnabledAndAValidRegister) {
    ContextPtr ctx = clock_cart(0x13);  // clock registers exist on every MBC3 type
    set_live(ctx->rtc, 9, 8, 7, 6, 1);
    latch(ctx.get());
    EXPECT_EQ(read_reg(ctx.get(), 0x08), 9);
    EXPECT_EQ(read_reg(ctx.get(), 0x0C), 1);
    gb_write8(ctx.get(), 0x0000, 0x00);
    select(ctx.get(), 0x08);
    EXPECT_EQ(gb_read8(ctx.get(), 0xA000), 0xFF);
    gb_write8(ctx.get(), 0xA000, 30);  // ignored
    EXPECT_EQ(ctx->rtc.s, 9);
    gb_write8(ctx.get(), 0x0000, 0x0A);
    // Set in the field rather than through a write to 0x4000, so that the access at 0xA000 itself
    // has to refuse the number.
    ctx->rtc_reg = 0x0D;  // no such register
    EXPECT_EQ(gb_read8(ctx.get(), 0xA000), 0xFF);
    gb_write8(ctx.get(), 0xA000, 30);
    EXPECT_EQ(ctx->rtc.s, 9);
    // Back to RAM.
    select(ctx.get(), 0x00);
    gb_write8(ctx.get(), 0xA000, 0x5A);
    EXPECT_EQ(ctx->eram[0], 0x5A);
}

TEST(Rtc, AdvanceSeconds) {
    // Unlike a tick, this call clears DH bits 1-5 and moves the time even with the halt bit set.
    // 90061 is 86400 + 3600 + 60 + 1. A thousand days wrap at 512 to day 488, or 0x1E8, giving DL
    // 0xE8 and DH 0x01 plus the carry 0x80.
    struct { const char* name; u8 s, m, h, dl, dh; u64 seconds; u8 es, em, eh, edl, edh, active; } cases[] = {
        {"one day one hour one minute one second", 0, 0, 0, 0, 0, 90061, 1, 1, 1, 1, 0, 1},
        {"zero does nothing", 5, 6, 7, 8, 0x3F, 0, 5, 6, 7, 8, 0x3F, 1},
        {"day 511 plus one", 59, 59, 23, 0xFF, 0x01, 1, 0, 0, 0, 0, 0x80, 1},
        {"carry stays set", 0, 0, 0, 0, 0x80, 60, 0, 1, 0, 0, 0x80, 1},
        {"bits 1-5 are cleared", 0, 0, 0, 0, 0x3E, 1, 1, 0, 0, 0, 0x00, 1},
        {"halt bit kept, not tested", 0, 0, 0, 0, 0x40, 3600, 0, 0, 1, 0, 0x40, 0},
        {"into day bit 8", 0, 0, 0, 0xFF, 0x00, 86400, 0, 0, 0, 0x00, 0x01, 1},
        {"many days wrap with carry", 0, 0, 0, 0, 0, 86400ull * 1000, 0, 0, 0, 1000 & 0xFF, 0x81, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContextPtr ctx = clock_cart();
        set_live(ctx->rtc, c.s, c.m, c.h, c.dl, c.dh);
        // Nonzero marks: the sub-second count and the latch progress must come through the call
        // unchanged.
        ctx->rtc.last_time = 123;
        ctx->rtc.latch_state = 1;
        gb_rtc_advance_seconds(ctx.get(), c.seconds);
        EXPECT_EQ(ctx->rtc.s, c.es);
        EXPECT_EQ(ctx->rtc.m, c.em);
        EXPECT_EQ(ctx->rtc.h, c.eh);
        EXPECT_EQ(ctx->rtc.dl, c.edl);
        EXPECT_EQ(ctx->rtc.dh, c.edh);
        // A nonzero advance also refreshes the latched copy without a latch write. With zero
        // seconds the call leaves it alone, so latched_s stays 0 although the live seconds are 5.
        if (c.seconds != 0) {
            EXPECT_EQ(ctx->rtc.active, c.active);
            EXPECT_EQ(ctx->rtc.latched_s, c.es);
            EXPECT_EQ(ctx->rtc.latched_m, c.em);
            EXPECT_EQ(ctx->rtc.latched_h, c.eh);
            EXPECT_EQ(ctx->rtc.latched_dl, c.edl);
            EXPECT_EQ(ctx->rtc.latched_dh, c.edh);
        } else {
            EXPECT_EQ(ctx->rtc.latched_s, 0);
        }
        EXPECT_EQ(ctx->rtc.last_time, 123u);
        EXPECT_EQ(ctx->rtc.latch_state, 1);
    }
}

namespace {

// Builds the 40-byte record, with numbers stored low byte first: magic at 0, version at 4, saved
// time at 8, cycle remainder at 16, then eleven single bytes from 24.
std::vector<u8> record(u32 magic, u32 version) {
    std::vector<u8> r(40, 0);
    for (int i = 0; i < 4; ++i) {
        r[i] = static_cast<u8>(magic >> (8 * i));
        r[4 + i] = static_cast<u8>(version >> (8 * i));
    }
    const u64 saved = 0x0102030405060708ull;
    // One cycle more than a full second, which shows that decoding hands the remainder on without
    // reducing it.
    const u64 remainder = 0x00400001ull;
    for (int i = 0; i < 8; ++i) {
        r[8 + i] = static_cast<u8>(saved >> (8 * i));
        r[16 + i] = static_cast<u8>(remainder >> (8 * i));
    }
    for (int i = 0; i < 11; ++i) r[24 + i] = static_cast<u8>(0x10 + i);
    for (int i = 35; i < 40; ++i) r[i] = 0xEE;  // not read
    return r;
}

}  // namespace

TEST(Rtc, DecodeAcceptsOnlyCtrgVersionsOneAndTwo) {
    // 0x00010002 has 2 in its low half, so it is refused only if the full 32 bits of the version
    // are compared.
    struct { const char* name; u32 magic; u32 version; bool accepted; } cases[] = {
        {"version 2", 0x47525443, 2, true},  {"version 1", 0x47525443, 1, true},
        {"version 0", 0x47525443, 0, false}, {"version 3", 0x47525443, 3, false},
        {"byte-swapped magic", 0x43545247, 2, false}, {"other magic", 0x12345678, 2, false},
        {"version in the high bytes", 0x47525443, 0x00010002, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<u8> r = record(c.magic, c.version);
        GBRtcDecoded out;
        // The fill byte and the 77 below show that a refused record leaves both outputs untouched.
        std::memset(&out, 0xAB, sizeof(out));
        u32 version = 77;
        EXPECT_EQ(gbrt_decode_rtc_persistence(r.data(), &out, &version), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(version, 77u);
            EXPECT_EQ(out.s, 0xAB);
            continue;
        }
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(out.saved_unix_time, 0x0102030405060708ull);
        EXPECT_EQ(out.cycle_remainder, 0x00400001ull);
        const u8 got[] = {out.s,         out.m,         out.h,          out.dl,         out.dh,         out.latched_s,
                          out.latched_m, out.latched_h, out.latched_dl, out.latched_dh, out.latch_state};
        for (int i = 0; i < 11; ++i) EXPECT_EQ(got[i], 0x10 + i) << i;
    }
    const std::vector<u8> r = record(0x47525443, 2);
    // Both outputs are optional, so a caller can use this just to test a record. A null record is
    // refused.
    EXPECT_TRUE(gbrt_decode_rtc_persistence(r.data(), nullptr, nullptr));
    EXPECT_FALSE(gbrt_decode_rtc_persistence(nullptr, nullptr, nullptr));
    // The magic is the bytes "CTRG".
    EXPECT_EQ(0, std::memcmp(r.data(), "CTRG", 4));
}

TEST(Rtc, AdvancesThroughTheClock) {
    ContextPtr ctx = clock_cart();
    // 1024 * 4096 cycles are exactly one second, this time arriving through the general tick in
    // small steps.
    for (int i = 0; i < 1024; ++i) gb_tick(ctx.get(), 4096);
    EXPECT_EQ(ctx->rtc.s, 1);
    EXPECT_EQ(ctx->rtc.last_time, 0u);
}
