// The comparison of the two machines: the order of the fields, what is left out,
// the picture and sound units, the memories, and the report lines.
#include <iterator>
#include <memory>
#include <type_traits>

#include "diff_fixture.h"
#include "audio/apu.h"
#include "ppu/ppu.h"

namespace {

// Two machines are built from one small image, one of them is altered, and the verdict or text of
// the comparison is checked against an exact line or its beginning. The comparison stops at the
// first difference, so a test makes earlier differences equal again before it provokes the next,
// or leaves several in place to show which one wins. Context fields come first, then the picture
// unit, then the last sound samples; buffers and memories join in when the memory flag is set. The
// later tests cover the region helper without any context, and the state and code-byte lines,
// which are captured through a memory stream.
class CompareTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The jump distance counts from the byte after the jump, so 0x103 - 3 leads back to 0x100
        // and the code is an endless loop.
        image_.at(0x100, {0x00, 0x18, 0xFD});  // NOP; JR -3
        pair_ = std::make_unique<ContextPair>(image_.bytes(), 0);
        // A fatal failure here keeps the test body from running, so the bodies can use both
        // pointers without checking them for null.
        ASSERT_TRUE(pair_->ok());
        g_ = pair_->generated;
        i_ = pair_->interpreted;
    }
    // The switches are process-wide and would otherwise carry over into the next test. The pair
    // itself is destroyed later, together with the fixture object.
    void TearDown() override { reset_diff_globals(); }

    std::string compare(bool memory) {
        char message[GB_DIFF_MESSAGE_SIZE] = {};
        // The chosen text is copied into the returned string before the local buffer goes away. On
        // a match the buffer is ignored, so a match and a report can be checked the same way.
        return gb_diff_compare_contexts(g_, i_, memory, message) ? "equal" : message;
    }

    TestImage image_;
    std::unique_ptr<ContextPair> pair_;
    // Borrowed from pair_, which destroys both contexts. A test that swaps a pointer inside a
    // context must put it back, or clear it, before the pair goes.
    GBContext* g_ = nullptr;
    GBContext* i_ = nullptr;
};

// A context field by its reported name, and a change of it by a small amount.
struct FieldCase {
    const char* name;
    // A plain function pointer suffices because the lambdas in the table capture nothing.
    void (*change)(GBContext* ctx, int delta);
};

// The member's spelling serves both as access path and as reported name, so dma.active yields
// "dma.active". The sum is computed as int and cast back, so an unsigned 8-bit field at 0xFF goes
// to 0x00 and a delta of -1 restores 0xFF. Members named c or d don't clash with the lambda's
// parameters, because they appear only after an arrow.
#define DIFF_FIELD(member)                                                                  \
    FieldCase {                                                                             \
        #member, [](GBContext* c, int d) {                                                  \
            c->member = static_cast<std::remove_reference_t<decltype(c->member)>>(c->member + d); \
        }                                                                                   \
    }

// The position in this table is the expected position in the comparison. A new compared field has
// to be inserted at its place here, and the asserted count in the order test raised with it.
const FieldCase kContextFields[] = {
    DIFF_FIELD(a), DIFF_FIELD(b), DIFF_FIELD(c), DIFF_FIELD(d), DIFF_FIELD(e), DIFF_FIELD(h), DIFF_FIELD(l),
    DIFF_FIELD(sp), DIFF_FIELD(pc), DIFF_FIELD(f_z), DIFF_FIELD(f_n), DIFF_FIELD(f_h), DIFF_FIELD(f_c),
    DIFF_FIELD(ime), DIFF_FIELD(ime_pending), DIFF_FIELD(halted), DIFF_FIELD(stopped),
    DIFF_FIELD(stop_mode_active), DIFF_FIELD(halt_bug), DIFF_FIELD(cgb_double_speed),
    DIFF_FIELD(cgb_system_cycle_remainder), DIFF_FIELD(rom_bank), DIFF_FIELD(ram_bank), DIFF_FIELD(wram_bank),
    DIFF_FIELD(vram_bank), DIFF_FIELD(config.model), DIFF_FIELD(config.cgb_compatibility_mode),
    DIFF_FIELD(mbc_type), DIFF_FIELD(ram_enabled), DIFF_FIELD(mbc_mode), DIFF_FIELD(rom_bank_upper),
    DIFF_FIELD(rtc_mode), DIFF_FIELD(rtc_reg), DIFF_FIELD(cycles), DIFF_FIELD(frame_cycles),
    DIFF_FIELD(last_sync_cycles), DIFF_FIELD(frame_done), DIFF_FIELD(div_counter), DIFF_FIELD(last_joypad),
    DIFF_FIELD(dma.active), DIFF_FIELD(dma.source_high), DIFF_FIELD(dma.active_source_high),
    DIFF_FIELD(dma.progress), DIFF_FIELD(dma.cycles_remaining), DIFF_FIELD(hdma.source), DIFF_FIELD(hdma.dest),
    DIFF_FIELD(hdma.blocks_remaining), DIFF_FIELD(hdma.active), DIFF_FIELD(hdma.hblank_mode), DIFF_FIELD(rtc.s),
    DIFF_FIELD(rtc.m), DIFF_FIELD(rtc.h), DIFF_FIELD(rtc.dl), DIFF_FIELD(rtc.dh), DIFF_FIELD(rtc.latched_s),
    DIFF_FIELD(rtc.latched_m), DIFF_FIELD(rtc.latched_h), DIFF_FIELD(rtc.latched_dl),
    DIFF_FIELD(rtc.latched_dh), DIFF_FIELD(rtc.latch_state), DIFF_FIELD(rtc.last_time), DIFF_FIELD(rtc.active),
};

// Picture-unit fields, same scheme, changed in the picture unit's record.
struct PpuFieldCase {
    const char* name;
    void (*change)(GBPpu* ppu, int delta);
};
// Separate from the context macro because the change acts on a GBPpu, and because these names are
// reported behind the prefix "PPU field ".
#define DIFF_PPU_FIELD(member)                                                                    \
    PpuFieldCase {                                                                                \
        #member, [](GBPpu* p, int d) {                                                            \
            p->member = static_cast<std::remove_reference_t<decltype(p->member)>>(p->member + d); \
        }                                                                                         \
    }
const PpuFieldCase kPpuFields[] = {
    DIFF_PPU_FIELD(lcdc), DIFF_PPU_FIELD(stat), DIFF_PPU_FIELD(scy), DIFF_PPU_FIELD(scx),
    DIFF_PPU_FIELD(ly), DIFF_PPU_FIELD(lyc), DIFF_PPU_FIELD(dma), DIFF_PPU_FIELD(bgp),
    DIFF_PPU_FIELD(obp0), DIFF_PPU_FIELD(obp1), DIFF_PPU_FIELD(wy), DIFF_PPU_FIELD(wx),
    DIFF_PPU_FIELD(bgpi), DIFF_PPU_FIELD(obpi), DIFF_PPU_FIELD(opri), DIFF_PPU_FIELD(stat_irq_state),
    DIFF_PPU_FIELD(mode), DIFF_PPU_FIELD(mode_cycles), DIFF_PPU_FIELD(window_line),
    DIFF_PPU_FIELD(window_triggered), DIFF_PPU_FIELD(frame_ready),
};

TEST_F(CompareTest, FreshPairIsEqualWithAndWithoutMemories) {
    // This is the baseline for the other tests: two fresh contexts of one image agree, so a later
    // mismatch comes from the change the test made.
    EXPECT_EQ(compare(true), "equal");
    EXPECT_EQ(compare(false), "equal");
}

// With every field from the k-th on changed, the k-th is the one reported: the
// fields are compared in exactly the listed order, each under its listed name.
TEST_F(CompareTest, ContextFieldsAreComparedInOrder) {
    constexpr size_t n = std::size(kContextFields);
    static_assert(n == 62);
    for (size_t k = 0; k < n; ++k) {
        // Fields before k are equal again at this point. For k = 60, rtc.last_time and rtc.active
        // both differ, and the message must name rtc.last_time; if rtc.active were compared
        // earlier, its name would show up instead.
        for (size_t j = k; j < n; ++j) kContextFields[j].change(i_, 1);
        const std::string message = compare(false);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. Including " mismatch: " keeps the name c from being satisfied by cycles;
        // the values that follow are left open.
        EXPECT_EQ(message.rfind(std::string(kContextFields[k].name) + " mismatch: ", 0), 0u)
            << "field " << kContextFields[k].name << " gave: " << message;
        // Takes the changes back so that the next round starts from equal machines.
        for (size_t j = k; j < n; ++j) kContextFields[j].change(i_, -1);
    }
    // Confirms that the steps up and down cancelled out, this time with the memories included.
    EXPECT_EQ(compare(true), "equal");
}

TEST_F(CompareTest, PpuFieldsAreComparedInOrderAfterTheContextFields) {
    constexpr size_t n = std::size(kPpuFields);
    static_assert(n == 21);
    for (size_t k = 0; k < n; ++k) {
        // The context fields stay equal throughout, so the comparison gets as far as the picture
        // unit.
        for (size_t j = k; j < n; ++j) kPpuFields[j].change(i_->ppu, 1);
        const std::string message = compare(false);
        EXPECT_EQ(message.rfind(std::string("PPU field ") + kPpuFields[k].name + " mismatch: ", 0), 0u)
            << "field " << kPpuFields[k].name << " gave: " << message;
        for (size_t j = k; j < n; ++j) kPpuFields[j].change(i_->ppu, -1);
    }
    // A context field wins over a picture-unit field.
    kPpuFields[0].change(i_->ppu, 1);
    // This is the last entry of the context table, set against lcdc, the first of the picture
    // table, so the border between the two groups is checked exactly.
    i_->rtc.active ^= 1;
    EXPECT_EQ(compare(false).rfind("rtc.active mismatch: ", 0), 0u);
}

TEST_F(CompareTest, MessagesCarryTheGeneratedValueFirst) {
    g_->b = 1;
    i_->b = 2;
    g_->c = 3;  // C differs too, but B comes first
    EXPECT_EQ(compare(false), "b mismatch: 1 != 2");
    // With B equal again, the difference in C that was hidden behind it comes to light.
    i_->b = 1;
    EXPECT_EQ(compare(false), "c mismatch: 3 != " + std::to_string(i_->c));
    g_->c = i_->c;

    g_->f_c = 1;
    i_->f_c = 0;
    EXPECT_EQ(compare(false), "f_c mismatch: 1 != 0");
    g_->f_c = 0;

    // Values are printed in decimal, even for addresses: 0xFFFE is 65534 and 0x1234 is 4660.
    g_->sp = 0xFFFE;
    i_->sp = 0x1234;
    EXPECT_EQ(compare(false), "sp mismatch: 65534 != 4660");
    i_->sp = 0xFFFE;

    // Above the signed 32-bit maximum of 2147483647, so printing it as a signed 32-bit number
    // would give -294967296.
    g_->cycles = 4000000000u;
    i_->cycles = 7;
    EXPECT_EQ(compare(false), "cycles mismatch: 4000000000 != 7");
    i_->cycles = g_->cycles;

    // Needs more than 32 bits; cut to its low 32 bits it would read 591751049.
    g_->rtc.last_time = 0x123456789ull;
    i_->rtc.last_time = 5;
    EXPECT_EQ(compare(false), "rtc.last_time mismatch: 4886718345 != 5");
    i_->rtc.last_time = g_->rtc.last_time;

    g_->config.model = 1;
    EXPECT_EQ(compare(false), "config.model mismatch: 1 != 0");
}

TEST_F(CompareTest, FieldsOutsideTheListAreNotCompared) {
    // The changes pile up on one machine and are checked by a single comparison at the end. If one
    // of these fields were compared, the result would be a message instead of "equal".
    g_->f ^= 0xF0;  // the packed flags byte
    g_->single_step ^= 1;
    g_->dma.pending ^= 1;
    g_->dma.start_delay += 3;
    g_->deferred_ticks += 8;
    g_->rom_bank_lower ^= 1;
    g_->mbc1_multicart ^= 1;
    g_->total_cycles += 100;
    g_->run_budget += 1;
    g_->frame_lcd_off_cycles += 1;
    g_->tima_overflow_state ^= 1;
    g_->audio_pending_cycles += 4;
    g_->serial_active ^= 1;
    g_->save_id[0] ^= 'x';
    g_->completed_frames += 1;
    g_->fallback_taken ^= 1;
    g_->dispatch_fallbacks += 1;
    g_->interpreter_instructions += 1;
    g_->ppu->line += 1;       // not among the picture-unit fields either
    g_->ppu->latched_scx += 1;
    EXPECT_EQ(compare(true), "equal");
}

TEST_F(CompareTest, PictureUnitPresence) {
    GBPpu* saved = i_->ppu;
    i_->ppu = nullptr;
    EXPECT_EQ(compare(true), "PPU presence mismatch");
    // With the unit absent on both sides there is nothing to compare, and the result is equal even
    // with memories. The saved pointers go back afterwards so that the contexts own their units
    // again when they are destroyed.
    GBPpu* saved_g = g_->ppu;
    g_->ppu = nullptr;
    EXPECT_EQ(compare(true), "equal");
    g_->ppu = saved_g;
    i_->ppu = saved;
}

TEST_F(CompareTest, PictureBuffersOnlyWithMemories) {
    g_->ppu->framebuffer[5] = 3;
    i_->ppu->framebuffer[5] = 0;
    EXPECT_EQ(compare(false), "equal");
    EXPECT_EQ(compare(true), "PPU framebuffer mismatch at offset 0x5: 03 != 00");
    g_->ppu->framebuffer[5] = 0;

    // Offsets count bytes, so a u16 pixel's low byte comes first.
    g_->ppu->color_framebuffer[10] = static_cast<u16>(i_->ppu->color_framebuffer[10] ^ 0x0034);
    char expected[80];
    // The expected bytes are read from the buffers, so the test doesn't depend on the colour a
    // fresh buffer holds.
    std::snprintf(expected, sizeof expected, "PPU color framebuffer mismatch at offset 0x14: %02X != %02X",
                  g_->ppu->color_framebuffer[10] & 0xFF, i_->ppu->color_framebuffer[10] & 0xFF);
    EXPECT_EQ(compare(true), expected);
    g_->ppu->color_framebuffer[10] = i_->ppu->color_framebuffer[10];

    // Adding one makes the entry differ whatever it held, so just the offset is checked: 63 is
    // 0x3F.
    g_->ppu->bg_palette_ram[63] = static_cast<u8>(i_->ppu->bg_palette_ram[63] + 1);
    EXPECT_EQ(compare(true).rfind("PPU BG palette RAM mismatch at offset 0x3F: ", 0), 0u);
    g_->ppu->bg_palette_ram[63] = i_->ppu->bg_palette_ram[63];

    g_->ppu->obj_palette_ram[0] = static_cast<u8>(i_->ppu->obj_palette_ram[0] + 1);
    EXPECT_EQ(compare(true).rfind("PPU OBJ palette RAM mismatch at offset 0x0: ", 0), 0u);
    g_->ppu->obj_palette_ram[0] = i_->ppu->obj_palette_ram[0];

    // Pixel 1 covers bytes 4 to 7, and on a little-endian host its top byte is the last of them,
    // hence offset 0x7.
    g_->ppu->rgb_framebuffer[1] = 0xAB000000u;
    i_->ppu->rgb_framebuffer[1] = 0x00000000u;
    EXPECT_EQ(compare(true), "PPU RGB framebuffer mismatch at offset 0x7: AB != 00");
    EXPECT_EQ(compare(false), "equal");
}

TEST_F(CompareTest, LastSamplePairOfTheSoundUnits) {
    // A negative sample shows that the values are printed signed. One differing channel is enough,
    // and the message still gives both channels of both machines.
    g_->apu->last_left = -300;
    g_->apu->last_right = 12;
    i_->apu->last_left = -300;
    i_->apu->last_right = 13;
    EXPECT_EQ(compare(false), "audio sample mismatch: (-300,12) != (-300,13)");
    i_->apu->last_right = 12;
    EXPECT_EQ(compare(false), "equal");
    // The picture unit is compared first.
    g_->ppu->wx += 1;
    i_->apu->last_left = 0;
    EXPECT_EQ(compare(false).rfind("PPU field wx mismatch: ", 0), 0u);
}

TEST_F(CompareTest, SoundUnitPresence) {
    // The last argument builds both contexts without a sound unit. Crossing them with the
    // fixture's pair then gives a unit on one side only, tried in both directions.
    ContextPair silent(image_.bytes(), 0, false);
    ASSERT_TRUE(silent.ok());
    ASSERT_EQ(silent.generated->apu, nullptr);
    char message[GB_DIFF_MESSAGE_SIZE] = {};
    EXPECT_TRUE(gb_diff_compare_contexts(silent.generated, silent.interpreted, true, message));
    EXPECT_FALSE(gb_diff_compare_contexts(g_, silent.interpreted, false, message));
    EXPECT_STREQ(message, "APU presence mismatch");
    EXPECT_FALSE(gb_diff_compare_contexts(silent.generated, i_, false, message));
    EXPECT_STREQ(message, "APU presence mismatch");
}

TEST_F(CompareTest, MemoriesInOrderWithExternalRamSizeFirst) {
    g_->wram[0x1234] = 0x12;
    i_->wram[0x1234] = 0x34;
    EXPECT_EQ(compare(false), "equal");
    EXPECT_EQ(compare(true), "WRAM mismatch at offset 0x1234: 12 != 34");

    u8 eram[8192] = {};
    // The array lives on the stack, so the context must let go of it before the test returns.
    g_->eram = eram;
    g_->eram_size = sizeof eram;
    // WRAM still differs here, which shows that the size is checked before the memory contents.
    EXPECT_EQ(compare(true), "eram_size mismatch: 8192 != 0");
    g_->eram = nullptr;
    g_->eram_size = 0;
    g_->wram[0x1234] = 0x34;

    // This offset lies beyond the first 8 KiB bank, so the second bank is compared too, although
    // the model is DMG.
    g_->vram[0x3FFF] = 1;
    EXPECT_EQ(compare(true), "VRAM mismatch at offset 0x3FFF: 01 != 00");
    g_->vram[0x3FFF] = 0;
    g_->oam[159] = 2;
    EXPECT_EQ(compare(true), "OAM mismatch at offset 0x9F: 02 != 00");
    g_->oam[159] = 0;
    g_->hram[126] = 3;
    EXPECT_EQ(compare(true), "HRAM mismatch at offset 0x7E: 03 != 00");
    g_->hram[126] = 0;
    const u8 ie = i_->io[GB_IO_IE];
    // The interrupt enable byte sits at index 0x80 of the array, right after the registers 0x00 to
    // 0x7F.
    g_->io[GB_IO_IE] = static_cast<u8>(ie ^ 0x01);
    char expected[64];
    std::snprintf(expected, sizeof expected, "IO mismatch at offset 0x80: %02X != %02X", ie ^ 0x01, ie);
    EXPECT_EQ(compare(true), expected);
    g_->io[GB_IO_IE] = ie;

    // External RAM of equal size is compared last.
    u8 ram_g[32] = {}, ram_i[32] = {};
    ram_g[17] = 0xEE;
    g_->eram = ram_g;
    i_->eram = ram_i;
    // The sizes must agree, or the comparison would stop at eram_size and never reach the
    // contents.
    g_->eram_size = i_->eram_size = sizeof ram_g;
    EXPECT_EQ(compare(true), "ERAM mismatch at offset 0x11: EE != 00");
    g_->eram = i_->eram = nullptr;
    g_->eram_size = i_->eram_size = 0;
    EXPECT_EQ(compare(true), "equal");
}

TEST(CompareRegion, NullsOffsetsAndTruncation) {
    char message[GB_DIFF_MESSAGE_SIZE] = {};
    const u8 a[4] = {1, 2, 3, 4};
    const u8 b[4] = {1, 2, 9, 4};
    // Two null pointers count as equal even with a length of 4; a single null is a presence
    // mismatch.
    EXPECT_TRUE(gb_diff_compare_region("X", nullptr, nullptr, 4, message));
    EXPECT_FALSE(gb_diff_compare_region("ERAM", a, nullptr, 4, message));
    EXPECT_STREQ(message, "ERAM presence mismatch");
    EXPECT_FALSE(gb_diff_compare_region("ERAM", nullptr, b, 4, message));
    EXPECT_STREQ(message, "ERAM presence mismatch");
    EXPECT_TRUE(gb_diff_compare_region("X", a, a, 4, message));
    // The regions differ at index 2, just past a length of 2, so they count as equal.
    EXPECT_TRUE(gb_diff_compare_region("X", a, b, 2, message));
    EXPECT_FALSE(gb_diff_compare_region("X", a, b, 4, message));
    EXPECT_STREQ(message, "X mismatch at offset 0x2: 03 != 09");

    // Name and text together come to 418 characters, more than the buffer takes. The message is
    // cut to fit and still ends with a terminator.
    const std::string long_name(400, 'n');
    EXPECT_FALSE(gb_diff_compare_region(long_name.c_str(), a, nullptr, 4, message));
    EXPECT_EQ(std::strlen(message), GB_DIFF_MESSAGE_SIZE - 1);
}

TEST_F(CompareTest, StateLinePacksFlagsFromTheFlagBytes) {
    GBContext* c = g_;
    c->pc = 0x4567;
    c->rom_bank = 1;
    c->sp = 0xDFF0;
    c->a = 0x01;
    c->b = 0x02;
    c->c = 0x03;
    c->d = 0x04;
    c->e = 0x05;
    c->h = 0x06;
    c->l = 0x07;
    c->f = 0x00;  // ignored: F comes from the flag bytes
    // Z gives 0x80, H 0x20 and C 0x10, while N is clear, so the line shows F=B0.
    c->f_z = 1;
    c->f_n = 0;
    c->f_h = 2;  // any non-zero byte counts
    c->f_c = 1;
    c->ime = 1;
    c->ime_pending = 0;
    c->halted = 1;
    c->stopped = 0;
    c->stop_mode_active = 0;
    c->halt_bug = 1;
    c->cgb_double_speed = 0;
    c->cgb_system_cycle_remainder = 1;
    c->ram_bank = 0x0A;
    c->wram_bank = 3;
    c->vram_bank = 1;
    c->dma.progress = 12;
    c->dma.cycles_remaining = 600;
    c->hdma.source = 0xC000;
    c->hdma.dest = 0x8800;
    c->hdma.blocks_remaining = 4;
    c->cycles = 123456;
    c->frame_cycles = 7890;
    c->div_counter = 0xABCD;
    MemStream out;
    gb_diff_print_state(out.file(), "Generated", c);
    // Registers, addresses and DIV are printed in hexadecimal, but the DMA, CYC and FRAME counts
    // in decimal.
    EXPECT_EQ(out.text(),
              "[DIFF] Generated PC=001:4567 SP=DFF0 A=01 B=02 C=03 D=04 E=05 H=06 L=07 F=B0 IME=1 "
              "IME_PENDING=0 HALT=1 STOP=0 STOP_MODE=0 HALT_BUG=1 DS=0 DS_REM=1 ROM=001 RAM=0A WRAM=3 VRAM=1 "
              "DMA=12/600 HDMA=C000->8800/4 CYC=123456 FRAME=7890 DIV=ABCD\n");
}

TEST_F(CompareTest, CodeBytesLineReadsEightBytesAndWraps) {
    // The ninth byte, 0x99, is there to show that the line stops after eight.
    pair_->poke(0xC100, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99});
    // The PC lies in the fixed bank, so the line says 000 even though the bytes come from 0xC100.
    g_->pc = 0x0100;
    MemStream out;
    gb_diff_print_code_bytes(out.file(), "Interpreter", g_, 0xC100);
    EXPECT_EQ(out.text(), "[DIFF] Interpreter bytes at 000:C100: 11 22 33 44 55 66 77 88\n");

    // The bank printed is the one of the context's PC; 16-bit addresses wrap to 0000.
    pair_->poke(0xFFFC, {0xA1, 0xA2, 0xA3});
    g_->pc = 0x4000;
    g_->rom_bank = 1;
    MemStream wrapped;
    // Four bytes are read up to 0xFFFF, then four from 0x0000 to 0x0003, which are zero in the
    // image. The byte at 0xFFFF wasn't poked, so the expected text reads it from the machine.
    gb_diff_print_code_bytes(wrapped.file(), "Generated", g_, 0xFFFC);
    char expected[96];
    std::snprintf(expected, sizeof expected, "[DIFF] Generated bytes at 001:FFFC: A1 A2 A3 %02X 00 00 00 00\n",
                  gb_read8(g_, 0xFFFF));
    EXPECT_EQ(wrapped.text(), expected);
}

}  // namespace
