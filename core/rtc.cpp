// The MBC3 real-time clock: per-second ticking, register access through the
// mapper, catching up on wall-clock time and decoding a stored clock record.
#include "core/rtc.h"

#include <cstring>

#include "core/context.h"

namespace {

constexpr u32 kRecordMagic = 0x47525443;  // "CTRG" in byte order

// Assembling the value byte by byte makes the result independent of the host's byte order and of
// the alignment of p.
u32 read_le32(const u8* p) {
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}

u64 read_le64(const u8* p) {
    return static_cast<u64>(read_le32(p)) | (static_cast<u64>(read_le32(p + 4)) << 32);
}

// One clock second with the carries through minutes, hours and the 9-bit day
// counter. A register at or beyond its limit carries at its next increment.
void rtc_second(GBRtcState& rtc) {
    const unsigned s = rtc.s + 1u;
    if (s < 60) {
        rtc.s = static_cast<u8>(s);
        return;
    }
    rtc.s = 0;
    const unsigned m = rtc.m + 1u;
    if (m < 60) {
        rtc.m = static_cast<u8>(m);
        return;
    }
    rtc.m = 0;
    const unsigned h = rtc.h + 1u;
    if (h < 24) {
        rtc.h = static_cast<u8>(h);
        return;
    }
    rtc.h = 0;
    // Bit 0 of dh is bit 8 of the day count. With dl 0xFF and that bit clear, day is 255, so dl
    // becomes 0 and the bit becomes 1.
    const unsigned day = rtc.dl + 256u * (rtc.dh & 1u);
    rtc.dl = static_cast<u8>((day + 1) & 0xFF);
    // Day 511 wraps to 0 and sets bit 7 of dh, the overflow flag. The other branch keeps that bit,
    // so it stays set until dh is written.
    if (day == 0x1FF) {
        rtc.dh = static_cast<u8>((rtc.dh & ~0x01) | 0x80);
    } else {
        rtc.dh = static_cast<u8>((rtc.dh & ~0x01) | (((day + 1) >> 8) & 1));
    }
}

void latch_from_live(GBRtcState& rtc) {
    rtc.latched_s = rtc.s;
    rtc.latched_m = rtc.m;
    rtc.latched_h = rtc.h;
    rtc.latched_dl = rtc.dl;
    rtc.latched_dh = rtc.dh;
}

}  // namespace

void gb_rtc_tick(GBContext* ctx, u32 system_cycles) {
    if (ctx == nullptr || ctx->rtc.active != 1 || !gb_is_clock_cartridge(ctx)) return;
    GBRtcState& rtc = ctx->rtc;
    rtc.last_time += system_cycles;
    // What is left below a full second stays in last_time for the next call: 0x3FFFFE gathered
    // plus 4 gives one second and leaves 2.
    while (rtc.last_time >= GB_RTC_CYCLES_PER_SECOND) {
        rtc_second(rtc);
        rtc.last_time -= GB_RTC_CYCLES_PER_SECOND;
    }
}

void gb_rtc_latch_write(GBContext* ctx, u8 value) {
    if (ctx == nullptr) return;
    GBRtcState& rtc = ctx->rtc;
    // Latching takes two writes, 0x00 to arm and then 0x01. Any other value while armed disarms
    // without copying.
    if (rtc.latch_state == 0 && value == 0x00) {
        rtc.latch_state = 1;
        return;
    }
    const bool armed = rtc.latch_state == 1;
    rtc.latch_state = 0;
    if (armed && value == 0x01) latch_from_live(rtc);
}

// Reads see the latched copy, so a value written to a live register shows up here only after the
// next latch.
u8 gb_rtc_read_register(const GBContext* ctx) {
    if (ctx == nullptr) return 0xFF;
    const GBRtcState& rtc = ctx->rtc;
    switch (ctx->rtc_reg) {
        case 0x08: return rtc.latched_s;
        case 0x09: return rtc.latched_m;
        case 0x0A: return rtc.latched_h;
        case 0x0B: return rtc.latched_dl;
        case 0x0C: return rtc.latched_dh;
        default: return 0xFF;
    }
}

void gb_rtc_write_register(GBContext* ctx, u8 value) {
    if (ctx == nullptr) return;
    GBRtcState& rtc = ctx->rtc;
    switch (ctx->rtc_reg) {
        // The modulo keeps the live registers in range: writing 75 stores 15.
        case 0x08: rtc.s = static_cast<u8>(value % 60); break;
        case 0x09: rtc.m = static_cast<u8>(value % 60); break;
        case 0x0A: rtc.h = static_cast<u8>(value % 24); break;
        case 0x0B: rtc.dl = value; break;
        case 0x0C:
            rtc.dh = value;
            // Bit 6 of dh halts the clock. gb_rtc_tick tests active rather than dh, so the two
            // must change together.
            rtc.active = (value & 0x40) ? 0 : 1;
            break;
        default: break;
    }
}

void gb_rtc_advance_seconds(GBContext* ctx, u64 seconds) {
    if (ctx == nullptr || seconds == 0) return;
    GBRtcState& rtc = ctx->rtc;
    // Each unit carries its remainder plus the register into the next, so no sum
    // comes near the top of the range, however many seconds are given.
    u64 r = seconds % 60 + rtc.s;
    // With s at 50 and 3675 seconds, r is 15 + 50 = 65, so s becomes 5 and 61 + 1 = 62 minutes
    // carry on.
    u64 carry = seconds / 60 + r / 60;
    rtc.s = static_cast<u8>(r % 60);
    r = carry % 60 + rtc.m;
    carry = carry / 60 + r / 60;
    rtc.m = static_cast<u8>(r % 60);
    r = carry % 24 + rtc.h;
    carry = carry / 24 + r / 24;
    rtc.h = static_cast<u8>(r % 24);
    // By now carry holds whole days.
    const u64 days = rtc.dl + 256ull * (rtc.dh & 1u) + carry;
    const u8 old_dh = rtc.dh;
    rtc.dl = static_cast<u8>(days & 0xFF);
    // The halt bit is kept and the overflow flag is sticky. A count of 600 days leaves dl 88, bit
    // 0 clear and bit 7 set.
    rtc.dh = static_cast<u8>((old_dh & 0x40) | ((days >> 8) & 1) |
                             ((days >= 512 || (old_dh & 0x80)) ? 0x80 : 0));
    rtc.active = (rtc.dh & 0x40) ? 0 : 1;
    // Latching here lets reads return the new time without a latch write from the game.
    latch_from_live(rtc);
}

// Both outputs are optional, and a rejected record leaves them untouched.
bool gbrt_decode_rtc_persistence(const u8 record[40], GBRtcDecoded* out, u32* version) {
    if (record == nullptr) return false;
    const u32 magic = read_le32(record);
    const u32 stored_version = read_le32(record + 4);
    if (magic != kRecordMagic || (stored_version != 1 && stored_version != 2)) return false;
    if (out != nullptr) {
        std::memset(out, 0, sizeof(*out));
        out->saved_unix_time = read_le64(record + 8);
        out->cycle_remainder = read_le64(record + 16);
        const u8* b = record + 24;
        out->s = b[0];
        out->m = b[1];
        out->h = b[2];
        out->dl = b[3];
        out->dh = b[4];
        out->latched_s = b[5];
        out->latched_m = b[6];
        out->latched_h = b[7];
        out->latched_dl = b[8];
        out->latched_dh = b[9];
        out->latch_state = b[10];
    }
    if (version != nullptr) *version = stored_version;
    return true;
}
