/*
 * Checks how a context is created, reset, named for saving and connected to the host's callbacks.
 * Most tests build a context, with or without a generated cartridge image, change some fields,
 * call one function and compare the fields afterwards. Tables of cases cover the register and I/O
 * values after boot for each hardware mode and the cleaning of titles taken from the cartridge
 * header. Two of the reset tests detach the picture unit during the reset, so that it cannot write
 * over the I/O bytes being compared, and attach it again before the context is destroyed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/context.h"
#include "ppu/ppu.h"
#include "test_image.h"

using corvane_test::ContextPtr;
using corvane_test::make_cart_context;
using corvane_test::make_config;
using corvane_test::make_context;
using corvane_test::make_image;

// A null configuration must still give a complete context: DMG model, sound and serial on,
// registers as after boot, and no cartridge. The context is held by a raw pointer here and has to
// be destroyed at the end.
TEST(ContextCreate, NullConfigGivesDmgWithSoundAndSerial) {
    GBContext* ctx = gb_context_create(nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->config.model, 0u);
    EXPECT_EQ(ctx->config.audio_enabled, 1);
    EXPECT_EQ(ctx->config.serial_enabled, 1);
    EXPECT_EQ(ctx->config.reserved0, 100u);
    EXPECT_EQ(ctx->sp, 0xFFFE);
    EXPECT_EQ(ctx->pc, 0x0100);
    EXPECT_EQ(ctx->af, 0x01B0);
    EXPECT_EQ(ctx->io[GB_IO_DIV], 0xAB);
    EXPECT_NE(ctx->apu, nullptr);
    EXPECT_NE(ctx->ppu, nullptr);
    EXPECT_EQ(ctx->rom, nullptr);
    EXPECT_EQ(ctx->rom_size, 0u);
    EXPECT_EQ(ctx->rtc.active, 1);
    gb_context_destroy(ctx);
}

TEST(ContextCreate, ConfigIsCopiedAndCompatibilityNeedsTheCgbModel) {
    // Asks for compatibility mode on model 0. The context's copy must have it switched off, while
    // the unrelated fields below come through unchanged. The second configuration makes the same
    // request on model 1, where it stays on.
    GBConfig config = make_config(0, 1);
    config.rtc_unix_time = 0x1122334455667788ull;
    std::strcpy(config.host_configuration.policy_id, "kept");
    ContextPtr ctx(gb_context_create(&config));
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->config.cgb_compatibility_mode, 0);
    EXPECT_EQ(ctx->config.rtc_unix_time, 0x1122334455667788ull);
    EXPECT_STREQ(ctx->config.host_configuration.policy_id, "kept");
    EXPECT_EQ(ctx->apu, nullptr);  // audio_enabled 0

    GBConfig odd_audio = make_config(1, 1, 2);  // only exactly 1 creates the sound unit
    ContextPtr cgb(gb_context_create(&odd_audio));
    ASSERT_TRUE(cgb);
    EXPECT_EQ(cgb->config.cgb_compatibility_mode, 1);
    EXPECT_EQ(cgb->apu, nullptr);
}

TEST(ContextCreate, NullArgumentsAreHarmless) {
    gb_context_destroy(nullptr);
    gb_context_reset(nullptr, true);
    gb_set_platform_callbacks(nullptr, nullptr);
    gb_context_set_save_id(nullptr, "x");
    gb_audio_callback(nullptr, 1, 2);
    // Passing null callbacks to a real context is a separate case from passing a null context, so
    // both are tried.
    ContextPtr ctx = make_context();
    gb_set_platform_callbacks(ctx.get(), nullptr);
    gb_audio_callback(ctx.get(), 1, 2);  // no slot: dropped
}

// ---- post-boot registers ------------------------------------------------------

namespace {

// An image whose title bytes sum to `sum` with the given licensee bytes.
std::vector<u8> titled_image(u8 sum, u8 old_licensee, u8 new_hi, u8 new_lo) {
    std::vector<u8> image = make_image(0x8000, 0x00);
    // With all 16 title bytes cleared, the byte at 0x134 alone makes up the title sum. 0x144 and
    // 0x145 hold the new licensee code and 0x14B the old one, so they do not disturb it.
    std::memset(&image[0x134], 0, 16);
    image[0x134] = sum;
    image[0x144] = new_hi;
    image[0x145] = new_lo;
    image[0x14B] = old_licensee;
    return image;
}

// One row of the table: the mode asked for, an optional image and the expected 16-bit registers.
// div is the whole divider counter, of which only the high byte shows in the DIV register.
struct BootCase {
    const char* name;
    u32 model;
    u8 compatibility;
    std::vector<u8> image;  // empty: no cartridge
    u16 af, bc, de, hl, div;
};

}  // namespace

TEST(ContextReset, PostBootRegistersPerMode) {
    // In compatibility mode the title sum lands in the low byte of BC only if the old licensee is
    // 0x01, or is 0x33 with the new code '0', '1'. Otherwise that byte is 0, even when the title
    // adds up to 0x58. HL is 0x991A for the sums 0x43 and 0x58 and 0x007C for the others, so sum
    // 0x12 gives BC 0x0012 with HL 0x007C.
    const std::vector<BootCase> cases = {
        {"dmg", 0, 0, {}, 0x01B0, 0x0013, 0x00D8, 0x014D, 0xABCC},
        {"cgb", 1, 0, {}, 0x1180, 0x0000, 0xFF56, 0x000D, 0x0000},
        {"compat without image", 1, 1, {}, 0x1180, 0x0000, 0x0008, 0x007C, 0x0000},
        {"compat licensee 01 sum 58", 1, 1, titled_image(0x58, 0x01, 0, 0), 0x1180, 0x0058, 0x0008, 0x991A, 0},
        {"compat licensee 33 '01' sum 43", 1, 1, titled_image(0x43, 0x33, 0x30, 0x31), 0x1180, 0x0043, 0x0008,
         0x991A, 0},
        {"compat licensee 33 not '01'", 1, 1, titled_image(0x58, 0x33, 0x30, 0x32), 0x1180, 0x0000, 0x0008,
         0x007C, 0},
        {"compat licensee 01 other sum", 1, 1, titled_image(0x12, 0x01, 0, 0), 0x1180, 0x0012, 0x0008, 0x007C, 0},
        {"compat other licensee", 1, 1, titled_image(0x58, 0x02, 0, 0), 0x1180, 0x0000, 0x0008, 0x007C, 0},
        {"compatibility value 2 takes the dmg column", 1, 2, {}, 0x01B0, 0x0013, 0x00D8, 0x014D, 0xABCC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContextPtr ctx = c.image.empty() ? make_context(c.model, c.compatibility)
                                         : make_cart_context(c.image, c.model, c.compatibility);
        ASSERT_TRUE(ctx);
        EXPECT_EQ(ctx->af, c.af);
        EXPECT_EQ(ctx->bc, c.bc);
        EXPECT_EQ(ctx->de, c.de);
        EXPECT_EQ(ctx->hl, c.hl);
        EXPECT_EQ(ctx->div_counter, c.div);
        EXPECT_EQ(ctx->sp, 0xFFFE);
        EXPECT_EQ(ctx->pc, 0x0100);
        EXPECT_EQ(ctx->f_z, 1);
        EXPECT_EQ(ctx->f_n, 0);
        // The separate flag fields must agree with the low byte of AF. 0xB0 has bits 7, 5 and 4
        // set, giving Z, H and C; 0x80 leaves Z alone.
        EXPECT_EQ(ctx->f_h, (c.af >> 5) & 1);
        EXPECT_EQ(ctx->f_c, (c.af >> 4) & 1);
        EXPECT_EQ(ctx->io[GB_IO_DIV], c.div >> 8);
    }
}

TEST(ContextReset, TitleSumNeedsTheLicenseeByteInsideTheImage) {
    std::vector<u8> image = titled_image(0x58, 0x01, 0, 0);
    // The last valid index is now 0x14A. The title is complete and would add up to 0x58, but
    // without a licensee byte to approve it the sum counts as 0, hence the plain HL value.
    image.resize(0x14B);  // byte 0x14B is missing
    ContextPtr ctx = make_cart_context(image, 1, 1);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->c, 0);
    EXPECT_EQ(ctx->hl, 0x007C);
}

namespace {

// The post-boot I/O table for a model, every index not listed being 0.
std::vector<u8> expected_post_boot_io(bool cgb_model) {
    // Values shared by the models go in first and the ones that differ are set afterwards. SC, DIV
    // and DMA exist in both with different values, while the registers from KEY1 on stay 0 for
    // DMG.
    std::vector<u8> io(GB_IO_SIZE, 0);
    const std::pair<u8, u8> common[] = {
        {0x00, 0xCF}, {0x07, 0xF8}, {0x0F, 0xE1}, {0x10, 0x80}, {0x11, 0xBF}, {0x12, 0xF3}, {0x13, 0xFF},
        {0x14, 0xBF}, {0x16, 0x3F}, {0x18, 0xFF}, {0x19, 0xBF}, {0x1A, 0x7F}, {0x1B, 0xFF}, {0x1C, 0x9F},
        {0x1D, 0xFF}, {0x1E, 0xBF}, {0x20, 0xFF}, {0x23, 0xBF}, {0x24, 0x77}, {0x25, 0xF3}, {0x26, 0xF1},
    };
    for (auto [index, value] : common) io[index] = value;
    io[GB_IO_SC] = cgb_model ? 0x7F : 0x7E;
    io[GB_IO_DIV] = cgb_model ? 0x00 : 0xAB;
    io[GB_IO_DMA] = cgb_model ? 0x00 : 0xFF;
    if (cgb_model) {
        io[GB_IO_KEY1] = 0x7E;
        io[GB_IO_VBK] = 0xFE;
        for (u8 i = 0x51; i <= 0x55; ++i) io[i] = 0xFF;
        io[GB_IO_RP] = 0x3E;
        io[GB_IO_BCPS] = 0xC0;
        io[GB_IO_OCPS] = 0xC0;
        io[GB_IO_SVBK] = 0xF8;
    }
    return io;
}

}  // namespace

TEST(ContextReset, PostBootIoTablePerMode) {
    // Compatibility mode changes the CPU registers but not this table: both model 1 rows are
    // compared with the same expected bytes.
    struct { const char* name; u32 model; u8 compatibility; } modes[] = {
        {"dmg", 0, 0}, {"cgb", 1, 0}, {"compatibility", 1, 1}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.name);
        ContextPtr ctx = make_context(m.model, m.compatibility);
        ASSERT_TRUE(ctx);
        // Without the picture unit the array holds only this module's table; the
        // picture unit's reset would mirror its own registers over it.
        GBPpu* ppu = ctx->ppu;
        ctx->ppu = nullptr;
        // Fills the array with a value that does not occur in the table, so an entry the reset
        // fails to write stands out, including those that should be 0.
        std::memset(ctx->io, 0x5A, GB_IO_SIZE);
        gb_context_reset(ctx.get(), true);
        ctx->ppu = ppu;
        const std::vector<u8> expected = expected_post_boot_io(m.model == 1);
        for (u32 i = 0; i < GB_IO_SIZE; ++i) {
            EXPECT_EQ(ctx->io[i], expected[i]) << "I/O index " << std::hex << i;
        }
    }
}

TEST(ContextReset, WithoutPostBootClearsIoButKeepsRegisters) {
    ContextPtr ctx = make_context();
    ctx->af = 0x1234;
    ctx->bc = 0x5678;
    ctx->sp = 0xC000;
    ctx->pc = 0x4321;
    ctx->f_z = 0;
    ctx->div_counter = 0x1111;
    // The picture unit is detached for the reset so that the array shows this reset's own zeros,
    // and put back before the bus reads that follow.
    GBPpu* ppu = ctx->ppu;
    ctx->ppu = nullptr;
    gb_context_reset(ctx.get(), false);
    ctx->ppu = ppu;
    for (u32 i = 0; i < GB_IO_SIZE; ++i) EXPECT_EQ(ctx->io[i], 0) << i;
    // The stored byte is 0, yet the bus returns 0xE0 because the three unused upper bits of IF
    // read as 1.
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF0F), 0xE0);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFFFF), 0x00);
    EXPECT_EQ(ctx->af, 0x1234);
    EXPECT_EQ(ctx->bc, 0x5678);
    EXPECT_EQ(ctx->sp, 0xC000);
    EXPECT_EQ(ctx->pc, 0x4321);
    EXPECT_EQ(ctx->f_z, 0);
    EXPECT_EQ(ctx->div_counter, 0x1111);
}

TEST(ContextReset, ClearsRunStateAndKeepsWhatLivesAcrossResets) {
    // The cartridge type has RAM, so the test can check that the external RAM is still there after
    // the reset.
    ContextPtr ctx = make_cart_context(make_image(0x8000, 0x01, 0x02));
    ASSERT_TRUE(ctx);
    GBContext* c = ctx.get();
    // Everything from here to the reset is set away from its reset value. The checks then fall
    // into two groups, fields the reset must restore and fields it must leave alone, and a new
    // context field belongs in one of them.
    c->ime = c->halted = c->stopped = c->halt_bug = c->cgb_double_speed = 1;
    c->dma.active = 1;
    c->hdma.blocks_remaining = 4;
    c->deferred_ticks = 32;
    c->serial_active = 1;
    c->rtc_mode = 1;
    c->rtc_reg = 0x0A;
    c->ram_enabled = 1;
    c->mbc_mode = 1;
    c->rom_bank_lower = 7;
    c->rom_bank = 7;
    c->ram_bank = 3;
    c->wram_bank = 5;
    c->vram_bank = 1;
    c->completed_frames = 9;
    c->interpreter_instructions = 5;
    c->perf.audio_samples = 3;
    c->last_joypad = 0;
    c->cycles = 1234;
    c->total_cycles = 5678;
    c->frame_done = 1;
    c->tima_overflow_state = 3;
    c->rtc.s = 42;
    c->wram[5] = 0x77;
    c->persistence_rejected = 1;
    gb_context_set_save_id(c, "keep");
    gb_context_reset(c, true);
    // None of these can be negative, so a sum of 0 means that each one is 0.
    EXPECT_EQ(c->ime + c->halted + c->stopped + c->halt_bug + c->cgb_double_speed, 0);
    EXPECT_EQ(c->dma.active, 0);
    EXPECT_EQ(c->hdma.blocks_remaining, 0);
    EXPECT_EQ(c->deferred_ticks, 0);
    EXPECT_EQ(c->serial_active, 0);
    EXPECT_EQ(c->rtc_mode, 0);
    EXPECT_EQ(c->rtc_reg, 0);
    EXPECT_EQ(c->ram_enabled, 0);
    EXPECT_EQ(c->mbc_mode, 0);
    // The switchable ROM bank and, further down, the work RAM bank go back to 1, whereas the RAM
    // and video RAM banks go back to 0.
    EXPECT_EQ(c->rom_bank_lower, 1);
    EXPECT_EQ(c->rom_bank, 1);
    EXPECT_EQ(c->ram_bank, 0);
    EXPECT_EQ(c->wram_bank, 1);
    EXPECT_EQ(c->vram_bank, 0);
    EXPECT_EQ(c->completed_frames, 0u);
    EXPECT_EQ(c->interpreter_instructions, 0u);
    EXPECT_EQ(c->perf.audio_samples, 0u);
    EXPECT_EQ(c->last_joypad, 0xFF);
    // Kept.
    EXPECT_EQ(c->cycles, 1234u);
    EXPECT_EQ(c->total_cycles, 5678u);
    EXPECT_EQ(c->frame_done, 1);
    EXPECT_EQ(c->tima_overflow_state, 3);
    EXPECT_EQ(c->rtc.s, 42);
    EXPECT_EQ(c->wram[5], 0x77);
    EXPECT_EQ(c->mbc_type, 0x01);
    EXPECT_NE(c->eram, nullptr);
    EXPECT_EQ(c->persistence_rejected, 1);
    EXPECT_STREQ(c->save_id, "keep");
}

// ---- save id and legacy title ---------------------------------------------------

TEST(ContextSaveId, CutTo63CharactersAndClearedByNullOrEmpty) {
    ContextPtr ctx = make_context();
    // Seven characters more than fit: the 64-byte field keeps 63 and a terminator, and the excess
    // is cut without an error.
    const std::string long_id(70, 'x');
    gb_context_set_save_id(ctx.get(), long_id.c_str());
    EXPECT_EQ(std::string(ctx->save_id), long_id.substr(0, 63));
    EXPECT_EQ(ctx->save_id[63], '\0');
    gb_context_set_save_id(ctx.get(), "abc");
    EXPECT_STREQ(ctx->save_id, "abc");
    // Looks past the terminator on purpose. The previous id filled the field, and a plain string
    // copy would leave its x characters behind the new text.
    for (int i = 3; i < 64; ++i) EXPECT_EQ(ctx->save_id[i], '\0');
    gb_context_set_save_id(ctx.get(), nullptr);
    EXPECT_STREQ(ctx->save_id, "");
    gb_context_set_save_id(ctx.get(), "abc");
    gb_context_set_save_id(ctx.get(), "");
    EXPECT_STREQ(ctx->save_id, "");
}

namespace {

// Builds an image with the given title, asks for the cleaned title and returns it. The bytes must
// number at most 16, or they would run into the licensee code at 0x144.
std::string title_of(const std::vector<u8>& title_bytes, u64 image_size = 0x8000) {
    std::vector<u8> image = make_image(image_size, 0x00);
    // The title occupies 0x134 to 0x143, so an image needs at least 0x144 bytes to hold it.
    // Smaller ones are passed on without writing a title, which would go past their end.
    if (image.size() >= 0x144) {
        std::memset(&image[0x134], 0, 16);
        if (!title_bytes.empty()) std::memcpy(&image[0x134], title_bytes.data(), title_bytes.size());
    }
    ContextPtr ctx = make_cart_context(image);
    char out[17];
    // Prefilled with a letter so that a byte the function leaves unwritten is noticed: the tail
    // after the text must be zero up to the 17th byte.
    std::memset(out, 'Z', sizeof(out));
    gb_context_get_rom_title(ctx.get(), out);
    EXPECT_EQ(out[16], '\0');
    // Everything after the text is cleared.
    for (size_t i = std::strlen(out); i < 17; ++i) EXPECT_EQ(out[i], '\0');
    return out;
}

}  // namespace

TEST(ContextSaveId, LegacyTitleTable) {
    // Slashes and backslashes become one underscore each, and a pair of dots becomes two. Pairs
    // are taken from the left, so three dots give "__." with the last one left single, and "../X"
    // gives "___X", two for the dots and one for the slash.
    struct { const char* name; std::vector<u8> bytes; u64 size; const char* expected; } cases[] = {
        {"plain", {'V', 'O', 'R', 'L', 'I', 'X'}, 0x8000, "VORLIX"},
        {"sixteen characters", std::vector<u8>(16, 'Q'), 0x8000, "QQQQQQQQQQQQQQQQ"},
        {"stops at an unprintable byte", {'A', 'B', 0x01, 'C', 'D'}, 0x8000, "AB"},
        {"first byte 0x7F", {0x7F, 'A'}, 0x8000, "UNKNOWN_GAME"},
        {"first byte below 0x20", {0x1F, 'A'}, 0x8000, "UNKNOWN_GAME"},
        {"empty title", {}, 0x8000, "UNKNOWN_GAME"},
        {"image too short", {'A'}, 0x143, "UNKNOWN_GAME"},
        {"image just long enough", {'A', 'B'}, 0x144, "AB"},
        {"spaces and punctuation stay", {'M', 'Y', ' ', 'G', 'A', 'M', 'E', '.', '1', ':'}, 0x8000,
         "MY GAME.1:"},
        {"single dots stay", {'A', '.', 'B', '.'}, 0x8000, "A.B."},
        // The title becomes a file name: it must never leave its folder.
        {"slash", {'A', '/', 'B'}, 0x8000, "A_B"},
        {"backslash", {'A', '\\', 'B'}, 0x8000, "A_B"},
        {"parent folder", {'.', '.', '/', 'X'}, 0x8000, "___X"},
        {"three dots", {'.', '.', '.'}, 0x8000, "__."},
        {"double dot inside", {'A', '.', '.', 'B'}, 0x8000, "A__B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(title_of(c.bytes, c.size), c.expected);
    }
    // A context without any cartridge falls back to the same name as an unusable title.
    ContextPtr empty = make_context();
    char out[17];
    gb_context_get_rom_title(empty.get(), out);
    EXPECT_STREQ(out, "UNKNOWN_GAME");
}

TEST(ContextSaveId, DiffersFromLegacyTitle) {
    std::vector<u8> image = make_image(0x8000, 0x00);
    std::memset(&image[0x134], 0, 16);
    std::memcpy(&image[0x134], "VORLIXBRACK", 11);
    ContextPtr ctx = make_cart_context(image);
    EXPECT_TRUE(gb_save_id_differs_from_legacy_title(ctx.get(), "Vorlix_Brackle__U__"));
    EXPECT_FALSE(gb_save_id_differs_from_legacy_title(ctx.get(), "VORLIXBRACK"));
    // One character short of the title still counts as different: the comparison covers the whole
    // text, not a common beginning.
    EXPECT_TRUE(gb_save_id_differs_from_legacy_title(ctx.get(), "VORLIXBRAC"));
    EXPECT_TRUE(gb_save_id_differs_from_legacy_title(ctx.get(), ""));
}

// ---- callbacks --------------------------------------------------------------------

namespace {

// The callbacks are plain function pointers and cannot carry test state, so their counts live in
// globals. A test has to reset the ones it reads before use.
int g_load_calls = 0;
int g_rtc_load_calls = 0;
int g_samples = 0;
i16 g_last_left = 0;
i16 g_last_right = 0;

// Counts the call and returns false, leaving the buffer untouched.
bool count_battery_load(GBContext*, const char*, u8*, u64) {
    ++g_load_calls;
    return false;
}
bool count_rtc_load(GBContext*, const char*, u8*, u64) {
    ++g_rtc_load_calls;
    return false;
}
void take_sample(GBContext*, i16 left, i16 right) {
    ++g_samples;
    g_last_left = left;
    g_last_right = right;
}

}  // namespace

TEST(ContextCallbacks, LoadersRunOnlyWhenTheLoaderSlotFirstBecomesSet) {
    // An MBC3 clock cartridge with battery RAM, so both loaders have work to do.
    ContextPtr ctx = make_cart_context(make_image(0x8000, 0x10, 0x02));
    ASSERT_TRUE(ctx);
    GBPlatformCallbacks callbacks{};
    callbacks.load_battery_ram = count_battery_load;
    callbacks.load_rtc_data = count_rtc_load;
    callbacks.audio_sample = take_sample;
    // Reset before the first installation, because installing the callbacks is itself what may
    // call the loaders.
    g_load_calls = g_rtc_load_calls = 0;
    gb_set_platform_callbacks(ctx.get(), &callbacks);
    EXPECT_EQ(ctx->callbacks.audio_sample, &take_sample);
    const int battery_after_first = g_load_calls;
    const int rtc_after_first = g_rtc_load_calls;
    // The loader slot is already filled this time, so the counts must stay where the first
    // installation left them. Loading again would overwrite RAM and clock data of a running game.
    gb_set_platform_callbacks(ctx.get(), &callbacks);
    EXPECT_EQ(g_load_calls, battery_after_first);
    EXPECT_EQ(g_rtc_load_calls, rtc_after_first);

    g_samples = 0;
    // A negative and a positive sample show that the sign survives and that left and right are not
    // exchanged.
    gb_audio_callback(ctx.get(), -5, 7);
    EXPECT_EQ(g_samples, 1);
    EXPECT_EQ(g_last_left, -5);
    EXPECT_EQ(g_last_right, 7);

    // Clearing every slot and installing again counts as the first time once more.
    GBPlatformCallbacks none{};
    gb_set_platform_callbacks(ctx.get(), &none);
    EXPECT_EQ(ctx->callbacks.audio_sample, nullptr);
    // With the slot empty the sample is dropped, so the count remains 1 from the call above.
    gb_audio_callback(ctx.get(), 1, 1);
    EXPECT_EQ(g_samples, 1);
}
