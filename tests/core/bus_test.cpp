#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/bus.h"
#include "core/context.h"
#include "core/joypad.h"
#include "ppu/ppu.h"
#include "test_image.h"

using corvane_test::ContextPtr;
using corvane_test::make_cart_context;
using corvane_test::make_context;
using corvane_test::make_image;

namespace {

enum Mode { Dmg, Cgb, Compat };

ContextPtr context_for(Mode mode) {
    switch (mode) {
        case Dmg: return make_context(0, 0);
        case Cgb: return make_context(1, 0);
        case Compat: return make_context(1, 1);
    }
    return nullptr;
}

const char* mode_name(Mode mode) { return mode == Dmg ? "dmg" : mode == Cgb ? "cgb" : "compatibility"; }

struct IoCase {
    u16 address;
    u8 written;
    u8 dmg, cgb, compat;  // value read back afterwards in each mode
};

}  // namespace

// Read masks and CGB-only rules of the registers the bus keeps itself, with values
// other than 0x00 and 0xFF (the sweep below takes those for every address).
TEST(BusIo, WriteThenReadPerMode) {
    const IoCase cases[] = {
        {0xFF01, 0x5A, 0x5A, 0x5A, 0x5A},
        {0xFF02, 0x01, 0x7F, 0x7D, 0x7D},
        {0xFF03, 0x12, 0xFF, 0xFF, 0xFF},
        {0xFF07, 0x05, 0xFD, 0xFD, 0xFD},
        {0xFF08, 0x34, 0xFF, 0xFF, 0xFF},
        {0xFF0F, 0x35, 0xF5, 0xF5, 0xF5},
        {0xFF4C, 0x99, 0xFF, 0xFF, 0xFF},
        {0xFF4D, 0x01, 0xFF, 0x7F, 0xFF},
        {0xFF4F, 0x01, 0xFF, 0xFF, 0xFF},
        {0xFF4F, 0xFE, 0xFF, 0xFE, 0xFF},
        {0xFF50, 0x01, 0xFF, 0xFF, 0xFF},
        {0xFF51, 0x12, 0xFF, 0xFF, 0xFF},  // the HDMA source and destination are write-only
        {0xFF54, 0x47, 0xFF, 0xFF, 0xFF},
        {0xFF56, 0xC1, 0xFF, 0xFF, 0xFF},
        {0xFF56, 0x40, 0xFF, 0x7E, 0xFF},
        {0xFF57, 0x77, 0xFF, 0xFF, 0xFF},
        {0xFF68, 0x05, 0xFF, 0x45, 0x45},
        {0xFF6C, 0x01, 0xFF, 0xFF, 0xFF},
        {0xFF70, 0x01, 0xFF, 0xF9, 0xFF},
        {0xFF70, 0x05, 0xFF, 0xFD, 0xFF},
        {0xFF70, 0xFA, 0xFF, 0xFA, 0xFF},
        {0xFF71, 0x42, 0xFF, 0xFF, 0xFF},
        {0xFF72, 0x12, 0xFF, 0x12, 0x12},
        {0xFF73, 0x34, 0xFF, 0x34, 0x34},
        {0xFF74, 0x56, 0xFF, 0x56, 0xFF},
        {0xFF75, 0x30, 0xFF, 0xBF, 0xBF},
        {0xFF76, 0xFF, 0xFF, 0x00, 0x00},  // no sound unit in these contexts
        {0xFF77, 0xFF, 0xFF, 0x00, 0x00},
        {0xFF78, 0xAB, 0xFF, 0xFF, 0xFF},
        {0xFFFF, 0xA5, 0xA5, 0xA5, 0xA5},
    };
    for (Mode mode : {Dmg, Cgb, Compat}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << mode_name(mode) << " " << std::hex << c.address << " <- "
                                            << int(c.written));
            ContextPtr ctx = context_for(mode);
            ASSERT_TRUE(ctx);
            ASSERT_EQ(ctx->apu, nullptr);
            gb_write8(ctx.get(), c.address, c.written);
            const u8 expected = mode == Dmg ? c.dmg : mode == Cgb ? c.cgb : c.compat;
            EXPECT_EQ(gb_read8(ctx.get(), c.address), expected);
        }
    }
}

namespace {

// What FF00-FF7F read right after 0x00 or 0xFF was written, with the sound unit
// present: the console's documented registers with their unused bits reading 1;
// every address without a register, and every CGB register on DMG, reads 0xFF.
struct Readback {
    u8 after_00 = 0xFF;
    u8 after_ff = 0xFF;
    u8 unchecked = 0x00;  // bits the units drive themselves (STAT mode, LY, palette data)
};

std::array<Readback, 0x80> documented_readback(Mode mode) {
    std::array<Readback, 0x80> r{};
    const auto set = [&r](u8 index, u8 after_00, u8 after_ff, u8 unchecked = 0) {
        r[index] = Readback{after_00, after_ff, unchecked};
    };
    const bool cgb_model = mode != Dmg;
    set(0x00, 0xCF, 0xFF);  // P1: bits 6-7 unused, no button pressed
    set(0x01, 0x00, 0xFF);  // SB
    set(0x02, cgb_model ? 0x7C : 0x7E, 0xFF);  // SC: bit 1 (clock speed) exists on CGB only
    set(0x04, 0x00, 0x00);  // DIV: any write resets it
    set(0x05, 0x00, 0xFF);  // TIMA
    set(0x06, 0x00, 0xFF);  // TMA
    set(0x07, 0xF8, 0xFF);  // TAC: bits 3-7 unused
    set(0x0F, 0xE0, 0xFF);  // IF: bits 5-7 unused
    // The sound unit: write-only bits read 1.
    const u8 sound_00[0x17] = {0x80, 0x3F, 0x00, 0xFF, 0xBF, 0xFF, 0x3F, 0x00, 0xFF, 0xBF, 0x7F, 0xFF,
                               0x9F, 0xFF, 0xBF, 0xFF, 0xFF, 0x00, 0x00, 0xBF, 0x00, 0x00, 0x70};
    for (u8 i = 0; i < sizeof(sound_00); ++i) set(static_cast<u8>(0x10 + i), sound_00[i], 0xFF);
    set(0x26, 0x70, 0xF0);  // NR52: bits 4-6 unused, no channel plays
    for (u8 i = 0x30; i <= 0x3F; ++i) set(i, 0x00, 0xFF);  // wave RAM, channel 3 off
    // The picture unit.
    for (u8 i = 0x40; i <= 0x4B; ++i) set(i, 0x00, 0xFF);
    set(0x41, 0x80, 0xF8, 0x07);  // STAT: bit 7 unused, mode and coincidence read-only
    set(0x44, 0x00, 0x00, 0xFF);  // LY: read-only
    if (cgb_model) {
        set(0x68, 0x40, 0xFF);        // BCPS: bit 6 unused
        set(0x69, 0x00, 0xFF, 0xFF);  // BCPD: palette contents
        set(0x6A, 0x40, 0xFF);
        set(0x6B, 0x00, 0xFF, 0xFF);
        set(0x72, 0x00, 0xFF);
        set(0x73, 0x00, 0xFF);
        set(0x75, 0x8F, 0xFF);  // bits 4-6 only
        set(0x76, 0x00, 0x00);  // PCM12, PCM34: read-only, nothing plays
        set(0x77, 0x00, 0x00);
    }
    if (mode == Cgb) {
        set(0x4D, 0x7E, 0x7F);  // KEY1: bit 7 the speed, bit 0 the switch request
        set(0x4F, 0xFE, 0xFF);  // VBK: bit 0 only
        set(0x55, 0xFF, 0x7F);  // HDMA5: a one-block copy is done; an HBlank copy of 128 runs
        set(0x56, 0x3E, 0xFF);  // RP: bits 0, 6, 7; bit 1 reads 1, no light comes in
        set(0x6C, 0xFE, 0xFF);  // OPRI: bit 0 only
        set(0x70, 0xF9, 0xFF);  // SVBK: bits 0-2, 0 selecting bank 1
        set(0x74, 0x00, 0xFF);
    }
    return r;
}

GBContext* context_with_sound(Mode mode) {
    const GBConfig config = corvane_test::make_config(mode == Dmg ? 0 : 1, mode == Compat ? 1 : 0, 1);
    return gb_context_create(&config);
}

}  // namespace

TEST(BusIo, EveryAddressWrittenZeroAndOnesPerModel) {
    for (Mode mode : {Dmg, Cgb, Compat}) {
        const std::array<Readback, 0x80> expected = documented_readback(mode);
        for (u32 index = 0; index < 0x80; ++index) {
            for (const u8 written : {u8{0x00}, u8{0xFF}}) {
                const u16 address = static_cast<u16>(0xFF00 + index);
                SCOPED_TRACE(testing::Message() << mode_name(mode) << " " << std::hex << address << " <- "
                                                << int(written));
                ContextPtr ctx(context_with_sound(mode));
                ASSERT_TRUE(ctx);
                ASSERT_NE(ctx->apu, nullptr);
                const Readback& e = expected[index];
                gb_write8(ctx.get(), address, written);
                const u8 read = gb_read8(ctx.get(), address);
                const u8 want = written == 0 ? e.after_00 : e.after_ff;
                EXPECT_EQ(read & ~e.unchecked, want & ~e.unchecked) << std::hex << int(read);
            }
        }
    }
}

TEST(BusIo, CgbOnlyWritesChangeNothingOutsideCgbMode) {
    for (Mode mode : {Dmg, Compat}) {
        SCOPED_TRACE(mode_name(mode));
        ContextPtr ctx = context_for(mode);
        const u8 before_4d = ctx->io[GB_IO_KEY1], before_4f = ctx->io[GB_IO_VBK], before_70 = ctx->io[GB_IO_SVBK];
        gb_write8(ctx.get(), 0xFF4D, 0x01);
        gb_write8(ctx.get(), 0xFF4F, 0x01);
        gb_write8(ctx.get(), 0xFF70, 0x03);
        gb_write8(ctx.get(), 0xFF6C, 0x01);
        gb_write8(ctx.get(), 0xFF55, 0x00);
        EXPECT_EQ(ctx->io[GB_IO_KEY1], before_4d);
        EXPECT_EQ(ctx->io[GB_IO_VBK], before_4f);
        EXPECT_EQ(ctx->io[GB_IO_SVBK], before_70);
        EXPECT_EQ(ctx->vram_bank, 0);
        EXPECT_EQ(ctx->wram_bank, 1);
        EXPECT_EQ(ctx->hdma.active + ctx->hdma.blocks_remaining, 0);
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF55), 0xFF);
        // D000-DFFF always shows WRAM bank 1.
        ctx->wram[0x1000] = 0x11;
        ctx->wram[0x3000] = 0x33;
        EXPECT_EQ(gb_read8(ctx.get(), 0xD000), 0x11);
    }
}

TEST(BusIo, SpeedBitReadsBackInKey1) {
    ContextPtr ctx = context_for(Cgb);
    gb_write8(ctx.get(), 0xFF4D, 0x01);
    ctx->cgb_double_speed = 1;
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF4D), 0xFF);
    gb_write8(ctx.get(), 0xFF4D, 0x00);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF4D), 0xFE);
}

TEST(BusIo, Joypad) {
    struct { u8 p1; u8 dpad; u8 buttons; u8 expected; } cases[] = {
        {0x20, 0xFE, 0xFF, 0xEE},  // directions selected, Right pressed
        {0x30, 0x00, 0x00, 0xFF},  // nothing selected
        {0x10, 0xFF, 0xF7, 0xD7},  // buttons selected, Start pressed
        {0x10, 0x00, 0xFF, 0xDF},  // directions pressed but not selected
        {0x00, 0xFE, 0xFD, 0xCC},  // both selected: the lines are ANDed
        {0xFF, 0x00, 0x00, 0xFF},
    };
    ContextPtr ctx = make_context();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.p1) << " " << int(c.dpad) << " " << int(c.buttons));
        g_joypad_dpad = c.dpad;
        g_joypad_buttons = c.buttons;
        gb_write8(ctx.get(), 0xFF00, c.p1);
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF00), c.expected);
    }
    // A context with a joypad record of its own ignores the process-wide bytes.
    GBJoypadState own{0xFB, 0xFF};
    ctx->joypad_source = &own;
    g_joypad_dpad = 0x00;
    gb_write8(ctx.get(), 0xFF00, 0x20);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF00), 0xEB);
    ctx->joypad_source = nullptr;
    g_joypad_dpad = 0xFF;
    g_joypad_buttons = 0xFF;
}

TEST(BusIo, DividerReadsTheCounterHighByte) {
    ContextPtr ctx = make_context();
    ctx->div_counter = 0x12FF;
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF04), 0x12);
}

TEST(BusIo, SerialControlStartsATransfer) {
    ContextPtr ctx = make_context();
    ctx->div_counter = 0;  // on a clock edge: eight full bit periods
    gb_write8(ctx.get(), 0xFF02, 0x81);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF02), 0xFF);
    EXPECT_EQ(ctx->serial_active, 1);
    EXPECT_EQ(ctx->serial_cycles_remaining, 4096u);
    ctx->config.serial_enabled = 0;
    gb_write8(ctx.get(), 0xFF02, 0x81);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF02), 0xFF);
    EXPECT_EQ(ctx->serial_active, 0);
}

TEST(BusIo, PictureRegistersWithoutAPictureUnit) {
    ContextPtr ctx = make_context();
    GBPpu* ppu = ctx->ppu;
    ctx->ppu = nullptr;
    const u8 before = ctx->io[GB_IO_SCY];
    gb_write8(ctx.get(), 0xFF42, 0x12);
    EXPECT_EQ(ctx->io[GB_IO_SCY], before);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF42), 0xFF);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF69), 0xFF);
    // The DMA register still starts a transfer.
    gb_write8(ctx.get(), 0xFF46, 0xC1);
    EXPECT_EQ(ctx->io[GB_IO_DMA], 0xC1);
    EXPECT_EQ(ctx->dma.pending, 1);
    ctx->ppu = ppu;
}

TEST(BusIo, DmaRegisterWriteArmsTheTransfer) {
    ContextPtr ctx = make_context();
    gb_write8(ctx.get(), 0xFF46, 0xC3);
    EXPECT_EQ(ctx->ppu->dma, 0xC3);
    EXPECT_EQ(ctx->io[GB_IO_DMA], 0xC3);
    EXPECT_EQ(ctx->dma.pending, 1);
    EXPECT_EQ(ctx->dma.source_high, 0xC3);
    EXPECT_EQ(ctx->dma.start_delay, 8);
}

// ---- memory map ---------------------------------------------------------------------

TEST(BusMemory, WorkRamEchoHighRamAndIe) {
    ContextPtr ctx = make_context();
    gb_write8(ctx.get(), 0xC123, 0x5A);
    EXPECT_EQ(gb_read8(ctx.get(), 0xE123), 0x5A);
    gb_write8(ctx.get(), 0xFDFF, 0x6B);
    EXPECT_EQ(gb_read8(ctx.get(), 0xDDFF), 0x6B);
    EXPECT_EQ(ctx->wram[0x1DFF], 0x6B);
    gb_write8(ctx.get(), 0xFF80, 0x01);
    gb_write8(ctx.get(), 0xFFFE, 0x02);
    EXPECT_EQ(ctx->hram[0], 0x01);
    EXPECT_EQ(ctx->hram[126], 0x02);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFFFE), 0x02);
    gb_write8(ctx.get(), 0xFFFF, 0x1F);
    EXPECT_EQ(ctx->io[GB_IO_IE], 0x1F);
}

TEST(BusMemory, CgbWorkRamBanks) {
    ContextPtr ctx = context_for(Cgb);
    for (u8 bank = 1; bank < 8; ++bank) ctx->wram[bank * 0x1000 + 0x10] = static_cast<u8>(0xA0 + bank);
    ctx->wram[0x10] = 0xA0;
    struct { u8 written; u8 bank; } cases[] = {{0, 1}, {1, 1}, {2, 2}, {7, 7}, {0x0B, 3}, {0xF8, 1}};
    for (const auto& c : cases) {
        gb_write8(ctx.get(), 0xFF70, c.written);
        EXPECT_EQ(ctx->wram_bank, c.bank);
        EXPECT_EQ(gb_read8(ctx.get(), 0xD010), 0xA0 + c.bank);
        EXPECT_EQ(gb_read8(ctx.get(), 0xF010), 0xA0 + c.bank);  // echo follows the bank
        EXPECT_EQ(gb_read8(ctx.get(), 0xC010), 0xA0);
    }
    // A bank value no write can produce (a restored state) stays inside the array.
    ctx->wram_bank = 0xFF;
    gb_write8(ctx.get(), 0xDFFF, 0x77);
    EXPECT_EQ(ctx->wram[0x7FFF], 0x77);
}

TEST(BusMemory, CgbVramBanks) {
    ContextPtr ctx = context_for(Cgb);
    ctx->ppu->mode = 0;
    ctx->ppu->stat_mode = 0;
    ctx->io[GB_IO_STAT] = 0x80;
    gb_write8(ctx.get(), 0x8000, 0x11);
    gb_write8(ctx.get(), 0xFF4F, 0x01);
    gb_write8(ctx.get(), 0x8000, 0x22);
    EXPECT_EQ(ctx->vram[0x0000], 0x11);
    EXPECT_EQ(ctx->vram[0x2000], 0x22);
    EXPECT_EQ(gb_read8(ctx.get(), 0x8000), 0x22);
    gb_write8(ctx.get(), 0xFF4F, 0x00);
    EXPECT_EQ(gb_read8(ctx.get(), 0x8000), 0x11);
    ctx->vram_bank = 0x03;  // restored out of range: masked
    gb_write8(ctx.get(), 0x9FFF, 0x33);
    EXPECT_EQ(ctx->vram[0x3FFF], 0x33);
}

TEST(BusMemory, SixteenBitAccesses) {
    ContextPtr ctx = make_cart_context(make_image(0x8000, 0x00));
    gb_write8(ctx.get(), 0xFFFF, 0x34);
    // Low byte IE, high byte from 0x0000 after the wrap (bank marker 0).
    EXPECT_EQ(gb_read16(ctx.get(), 0xFFFF), 0x0034);
    gb_write16(ctx.get(), 0xC000, 0xBEEF);
    EXPECT_EQ(ctx->wram[0], 0xEF);
    EXPECT_EQ(ctx->wram[1], 0xBE);
    EXPECT_EQ(gb_read16(ctx.get(), 0xC000), 0xBEEF);
    gb_write16(ctx.get(), 0xFFFE, 0x1F99);  // HRAM's last byte, then IE
    EXPECT_EQ(ctx->hram[126], 0x99);
    EXPECT_EQ(ctx->io[GB_IO_IE], 0x1F);
}

// ---- VRAM and OAM blocking by the picture unit's mode ------------------------------

namespace {

void set_modes(GBContext* ctx, u32 mode, u8 stat_mode) {
    ctx->ppu->mode = mode;
    ctx->ppu->stat_mode = stat_mode;
    ctx->io[GB_IO_STAT] = static_cast<u8>(0x80 | stat_mode);
}

}  // namespace

TEST(BusBlocking, VramByPictureMode) {
    struct { u32 mode; u8 stat_mode; bool read_blocked; bool write_blocked; } cases[] = {
        {0, 0, false, false}, {1, 1, false, false}, {2, 2, false, false},
        {3, 3, true, true},   {3, 2, true, false},  {0, 3, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " stat " << int(c.stat_mode));
        ContextPtr ctx = make_context();
        ctx->vram[0x0100] = 0x42;
        set_modes(ctx.get(), c.mode, c.stat_mode);
        EXPECT_EQ(gb_read8(ctx.get(), 0x8100), c.read_blocked ? 0xFF : 0x42);
        gb_write8(ctx.get(), 0x8100, 0x24);
        EXPECT_EQ(ctx->vram[0x0100], c.write_blocked ? 0x42 : 0x24);
    }
}

TEST(BusBlocking, VramWithoutAPictureUnitFollowsStat) {
    ContextPtr ctx = make_context();
    GBPpu* ppu = ctx->ppu;
    ctx->ppu = nullptr;
    ctx->vram[0] = 0x42;
    for (u8 stat : {0x80, 0x81, 0x82, 0x83}) {
        SCOPED_TRACE(static_cast<int>(stat));
        ctx->io[GB_IO_STAT] = stat;
        const bool blocked = (stat & 3) == 3;
        EXPECT_EQ(gb_read8(ctx.get(), 0x8000), blocked ? 0xFF : 0x42);
        EXPECT_EQ(gb_read8(ctx.get(), 0xFE00), (stat & 2) ? 0xFF : 0x00);
    }
    ctx->ppu = ppu;
}

TEST(BusBlocking, OamReadsByPictureMode) {
    struct { u32 mode; u8 stat_mode; bool blocked; } cases[] = {
        {0, 0, false}, {1, 1, false}, {2, 2, true}, {2, 0, true}, {0, 2, true}, {3, 3, true}, {3, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " stat " << int(c.stat_mode));
        ContextPtr ctx = make_context();
        ctx->oam[0x10] = 0x5C;
        set_modes(ctx.get(), c.mode, c.stat_mode);
        EXPECT_EQ(gb_read8(ctx.get(), 0xFE10), c.blocked ? 0xFF : 0x5C);
    }
}

TEST(BusBlocking, OamWritesAndTheUnusableArea) {
    ContextPtr ctx = make_context();
    set_modes(ctx.get(), 0, 0);
    gb_write8(ctx.get(), 0xFE9F, 0x12);
    EXPECT_EQ(ctx->oam[159], 0x12);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFE9F), 0x12);
    gb_write8(ctx.get(), 0xFEA0, 0x34);  // dropped
    EXPECT_EQ(gb_read8(ctx.get(), 0xFEA0), 0xFF);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFEFF), 0xFF);
}

// The picture unit decides whether OAM takes the write; while it draws it refuses.
TEST(BusBlocking, OamWriteRefusedWhileDrawing) {
    ContextPtr ctx = make_context();
    set_modes(ctx.get(), 3, 3);
    gb_write8(ctx.get(), 0xFE00, 0x56);
    EXPECT_EQ(ctx->oam[0], 0x00);
}
