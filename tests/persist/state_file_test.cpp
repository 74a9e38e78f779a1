// Save states: a saved and reloaded machine runs on exactly as the uninterrupted
// one; every refusal of a load has its line and changes nothing; a failed save
// keeps the previous file; a restored state cannot skip a picture event.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "audio/apu.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/run.h"
#include "core/switches.h"
#include "persist/staged_write.h"
#include "persist/state_file.h"
#include "ppu/ppu.h"
#include "tests/core/test_image.h"
#include "tests/persist/persist_fixture.h"
#include "tests/support/rom_runner.h"

using namespace persist_test;

namespace {

// Size of the file header in bytes, where the core block starts. The refusal tests below use its
// fields: magic at 0, version at 4, image hash at 8, image size at 16, the memory and I/O sizes at
// 20 to 40, picture size at 44, sound size at 48 and the reserved word at 52, which ends the
// header at 56.
constexpr size_t kHeader = 56;
// Size of the core block that follows the header. The tests write into it at fixed offsets, so a
// change of its layout moves the bytes they aim at.
constexpr size_t kCore = 1256;

// The string that takes serial output at the moment. The callback gets the context and a byte but
// no pointer to a Machine, so Machine::run points this at its own string before its slices and
// clears it afterwards. Two machines must therefore not run at the same time.
std::string* g_serial = nullptr;
void serial_sink(GBContext*, u8 byte) {
    // A byte that arrives outside Machine::run, while the pointer is null, is dropped.
    if (g_serial != nullptr) g_serial->push_back(static_cast<char>(byte));
}

// A context that runs by slices as the frame loops do, with its serial output.
struct Machine {
    // Owned: the constructor creates it and the destructor destroys it, which is why copying is
    // deleted.
    GBContext* ctx = nullptr;
    std::string serial;
    // One hash and one cycle count for each slice run, so index i means the same slice in both
    // vectors.
    std::vector<u32> frame_hashes;
    std::vector<u64> cycles;

    Machine(const std::vector<u8>& image, u32 model, bool audio = true) {
        ctx = create_image_context(image, model, audio);
        GBPlatformCallbacks callbacks{};
        callbacks.serial_byte = serial_sink;
        gb_set_platform_callbacks(ctx, &callbacks);
    }
    ~Machine() { gb_context_destroy(ctx); }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Runs the given number of slices and records after each what can be compared with another
    // machine. A slice is a frame reset followed by GB_FRAME_CYCLES cycles. The records are
    // appended, so a second call goes on where the first stopped.
    void run(int slices) {
        g_serial = &serial;
        for (int i = 0; i < slices; ++i) {
            gb_reset_frame(ctx);
            gb_run_cycles(ctx, GB_FRAME_CYCLES);
            const u32* frame = gb_get_framebuffer(ctx);
            u32 h = 2166136261u;
            // FNV-1a constants, applied to a whole 32-bit pixel per step instead of a byte. With
            // no framebuffer the loop does not run and the hash stays at its starting value,
            // 2166136261.
            for (int p = 0; frame != nullptr && p < GB_LCD_PIXELS; ++p) h = (h ^ frame[p]) * 16777619u;
            frame_hashes.push_back(h);
            // The running total, not the length of this slice. It can be compared across a reload
            // because the state brings the saved total with it.
            cycles.push_back(ctx->total_cycles);
        }
        g_serial = nullptr;
    }
};

// The complete state as bytes, which also serves as the equality test for two machines. A failed
// build is reported but does not stop the test, so the caller then goes on with whatever the
// string holds.
std::string state_of(GBContext* ctx) {
    std::string image;
    EXPECT_TRUE(gbrt_build_state_image(ctx, &image));
    return image;
}

// Writes v in little-endian order over four existing bytes; the string must reach at least to at +
// 4. For example, the value 8 at offset 4 writes 08 00 00 00, which is version 8 in a state
// header.
void put32(std::string& s, size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// One cartridge and the point at which its run is split. With before 40 and after 200, the
// uninterrupted machine runs 240 slices and the reloaded one is compared with its slices 40 to
// 239.
struct Equivalence {
    const char* name;
    const char* rom;
    u32 model;
    int before;  // slices run before the save
    int after;   // slices run after the load
    // True when the cartridge reports "Passed" over the serial port, false when it leaves its
    // result in external RAM.
    bool passes_by_serial;
};

class SaveLoad : public testing::TestWithParam<Equivalence> {};

}  // namespace

// Save after K slices, load into a fresh context, run N more: every frame, cycle
// count, serial byte and the external RAM equal those of a run of K + N slices.
TEST_P(SaveLoad, ReloadedMachineRunsOnAsTheUninterruptedOne) {
    const Equivalence& c = GetParam();
    const std::vector<u8> image = read_file_bytes(testrom_path(c.rom));
    if (image.empty()) GTEST_SKIP() << "missing " << c.rom;

    Machine uninterrupted(image, c.model);
    // This machine is neither saved nor loaded during its run, so it is the measure for the two
    // halves.
    uninterrupted.run(c.before + c.after);

    Machine first(image, c.model);
    first.run(c.before);
    const std::string saved = state_of(first.ctx);

    Machine reloaded(image, c.model);
    // Gives the target its own memory contents, cycle count and serial output. Anything the load
    // failed to replace would then show up as a difference, where a fresh machine might happen to
    // agree.
    reloaded.run(3);  // something to overwrite
    // The ASSERT inside the lambda leaves only the lambda. After a refused load the test goes on,
    // and the comparisons below work on a machine that was not restored.
    capture([&] { ASSERT_TRUE(gbrt_load_state_from_memory(reloaded.ctx, reinterpret_cast<const u8*>(saved.data()),
                                                          saved.size(), "mid-test")); });
    // Drops the records of the three warm-up slices, so that slice i after the load lines up with
    // slice before + i of the uninterrupted run and the serial text holds nothing from before the
    // load.
    reloaded.frame_hashes.clear();
    reloaded.cycles.clear();
    reloaded.serial.clear();
    reloaded.run(c.after);

    for (int i = 0; i < c.after; ++i) {
        // Cycles are compared before the picture, so a drift in timing is reported as such and not
        // as a changed frame. The first differing slice ends the test.
        ASSERT_EQ(reloaded.cycles[i], uninterrupted.cycles[c.before + i]) << "slice " << i;
        ASSERT_EQ(reloaded.frame_hashes[i], uninterrupted.frame_hashes[c.before + i]) << "slice " << i;
    }
    // Joining the two halves shows a serial byte lost or sent twice at the point of the save.
    EXPECT_EQ(first.serial + reloaded.serial, uninterrupted.serial);
    EXPECT_EQ(state_of(reloaded.ctx), state_of(uninterrupted.ctx));
    if (c.passes_by_serial) {
        // Searched in the text received after the load alone, so the program must have reached its
        // verdict on restored state. A verdict given before the save would not count.
        EXPECT_NE(reloaded.serial.find("Passed"), std::string::npos) << reloaded.serial;
    } else {
        // The sound cartridges report in external RAM: the signature, then 0 at A000.
        ASSERT_GE(reloaded.ctx->eram_size, 4u);
        // The first signature byte, at A001. Without this check the 0 expected at A000 could just
        // as well be RAM that the program had not yet written.
        EXPECT_EQ(reloaded.ctx->eram[1], 0xDE);
        EXPECT_EQ(reloaded.ctx->eram[0], uninterrupted.ctx->eram[0]);
        EXPECT_EQ(reloaded.ctx->eram[0], 0x00) << "the sound test did not pass after the reload";
    }
}

// The last argument turns the name field into the test's suffix, so these names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Blargg, SaveLoad,
    testing::Values(Equivalence{"op_sp_hl_dmg", "blargg/cpu_instrs/individual/03-op_sp_hl.gb", 0, 40, 200, true},
                    Equivalence{"op_sp_hl_cgb", "blargg/cpu_instrs/individual/03-op_sp_hl.gb", 1, 40, 160, true},
                    Equivalence{"dmg_sound_len_ctr", "blargg/dmg_sound/rom_singles/02-len_ctr.gb", 0, 60, 600, false},
                    Equivalence{"cgb_sound_overflow", "blargg/cgb_sound/rom_singles/06-overflow_on_trigger.gb", 1, 30,
                                600, false}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// One run whose states are fed back to the loader: which image, on which model and in which mode,
// for how many frames, and with the benchmark clock on or off.
struct Made {
    const char* name;
    const char* rom;
    u32 model;
    u8 compatibility;
    int frames;
    bool benchmark_clock;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name; otherwise it
// would show the raw bytes of the struct, pointers included.
void PrintTo(const Made& m, std::ostream* os) { *os << m.name; }

class EveryMadeState : public testing::TestWithParam<Made> {};

}  // namespace

// The checks refuse no state the machine itself makes: at instruction boundaries
// all over a run (LCD switched off and on, double speed, serial transfers, HALT,
// the benchmark clock, sound channels switched on and off), every state taken is
// accepted back as it stands. (fgb's 1 MiB image is hashed twice per state, so it
// runs fewer frames.)
TEST_P(EveryMadeState, IsAccepted) {
    const Made& c = GetParam();
    const std::vector<u8> image = read_file_bytes(testrom_path(c.rom));
    if (image.empty()) GTEST_SKIP() << "missing " << c.rom;
    // The benchmark switch is global to the process, so its value is kept here and put back after
    // the run. The skip above returns before the switch is touched.
    const u8 saved_clock = gbrt_benchmark_fast_tick_enabled;
    gbrt_benchmark_fast_tick_enabled = c.benchmark_clock ? 1 : 0;
    corvane_test::ContextPtr ctx(create_image_context(image, c.model, true, c.compatibility));
    // A fixed seed gives the same slice lengths in each run, so a refusal can be repeated. It must
    // not be zero, because the xorshift steps below would then yield zero for ever.
    u64 x = 0x9E3779B97F4A7C15ull;
    int taken = 0;
    // A refusal is noted here instead of asserted on the spot: a non-empty string ends both loops,
    // and the checks come after the global switch has been restored.
    std::string refusals;
    const Captured out = capture([&] {
        for (int frame = 0; frame < c.frames && refusals.empty(); ++frame) {
            gb_reset_frame(ctx.get());
            ctx->stopped = 0;
            // The cap keeps a program whose frame does not end from looping for ever. Slices
            // average about 1000 cycles, so 400 of them cover more than five frames of 70224
            // cycles.
            for (int slice = 0; !gb_frame_over(ctx.get()) && slice < 400; ++slice) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                // Lengths run from 1 to 2000 cycles, so slices stop at shifting points within
                // lines and modes, and a length of zero cannot occur.
                gb_run_cycles(ctx.get(), 1 + static_cast<u32>(x % 2000));
                const std::string saved = state_of(ctx.get());
                ++taken;
                // The state goes back into the machine it came from, and the next slice starts
                // from the loaded result. Later states have thus passed through all the loads
                // before them.
                if (!gbrt_load_state_from_memory(ctx.get(), reinterpret_cast<const u8*>(saved.data()), saved.size(),
                                                 "made")) {
                    refusals = "refused at frame " + std::to_string(frame);
                    break;
                }
            }
        }
    });
    gbrt_benchmark_fast_tick_enabled = saved_clock;
    EXPECT_EQ(refusals, "") << out.err;
    EXPECT_EQ(out.err, "");
    // Keeps the test from passing on too few states. A frame of 70224 cycles takes about 70 slices
    // on average, so 30 per frame is a low bar: a 30-frame run must yield more than 900 states.
    EXPECT_GT(taken, c.frames * 30);
}

INSTANTIATE_TEST_SUITE_P(
    Cartridges, EveryMadeState,
    testing::Values(Made{"interrupts_dmg", "blargg/cpu_instrs/individual/02-interrupts.gb", 0, 0, 30, false},
                    Made{"interrupts_cgb_benchmark_clock", "blargg/cpu_instrs/individual/02-interrupts.gb", 1, 0, 30, true},
                    Made{"lcd_sync_dmg", "blargg/oam_bug/rom_singles/1-lcd_sync.gb", 0, 0, 30, false},
                    Made{"lcd_sync_dmg_benchmark_clock", "blargg/oam_bug/rom_singles/1-lcd_sync.gb", 0, 0, 30, true},
                    Made{"interrupt_time_double_speed", "blargg/interrupt_time/interrupt_time.gb", 1, 0, 30, false},
                    Made{"halt_bug_cgb", "blargg/halt_bug.gb", 1, 0, 30, false},
                    Made{"fgb_double_speed", "homebrew/fgb.gb", 1, 0, 12, false},
                    Made{"fgb_benchmark_clock", "homebrew/fgb.gb", 1, 0, 12, true},
                    Made{"tobu_compatibility", "homebrew/tobu.gb", 1, 1, 30, false},
                    Made{"sound_power_dmg", "blargg/dmg_sound/rom_singles/08-len_ctr_during_power.gb", 0, 0, 30, false},
                    Made{"sound_trigger_cgb", "blargg/cgb_sound/rom_singles/03-trigger.gb", 1, 0, 30, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Pins the hash function to a written value. The header carries an image hash, and a state whose
// hash differs is refused, so a changed function would shut out files that already exist.
TEST(StateFile, HashOfAbc) {
    const u8 abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(gbrt_state_rom_hash(abc, 3), 0xE16801510DB89EFDull);
}

TEST(StateFile, LayoutOfAFileWithBothUnits) {
    const std::vector<u8> image = corvane_test::make_image(0x8000, 0x00, 0x00);
    corvane_test::ContextPtr ctx(create_image_context(image, 1, true));
    const std::string saved = state_of(ctx.get());
    // The parts are 56 header, 1256 core, 32768 WRAM, 16384 VRAM, 160 OAM, 127 HRAM, 129 I/O,
    // 161520 picture and 192 sound bytes, in all 212592. Cartridge type 0 has no external RAM, so
    // that block adds nothing.
    EXPECT_EQ(saved.size(), 212592u);
    // The length 8 is passed explicitly because the text contains zero bytes, at which a plain C
    // string would end after the 09. The first four bytes are the magic and the next four the
    // version, 9.
    EXPECT_EQ(saved.substr(0, 8), std::string("GBSV\x09\0\0\0", 8));
}

namespace {

// A valid file on disk from a context with both units and 8 KiB of external RAM,
// and helpers to refuse variants of it.
class Refusal : public testing::Test {
protected:
    TempFolder dir;
    std::vector<u8> image = corvane_test::make_image(0x8000, 0x1B, 0x02);
    corvane_test::ContextPtr ctx;
    std::string valid;
    // Must be declared after dir, since members are initialised in order of declaration and this
    // one calls dir.file().
    std::string path = dir.file("game.state");

    // Builds the valid file first and then moves the machine on, so that the two differ. If they
    // were equal, a load that wrote part of the file into the machine before refusing it could go
    // unseen.
    void SetUp() override {
        ctx.reset(create_image_context(image, 1, true));
        for (int i = 0; i < 5; ++i) {
            gb_reset_frame(ctx.get());
            gb_run_cycles(ctx.get(), GB_FRAME_CYCLES);
        }
        valid = state_of(ctx.get());
        // Another moment of the same machine, which a refused load must keep.
        gb_run_cycles(ctx.get(), 12345);
        ctx->eram[5] = 0x5A;
    }

    // Start of the I/O array, found by adding up the blocks before it: header, core, 8 KiB
    // external RAM, WRAM, VRAM, OAM and HRAM, which makes 58943. It holds only for this fixture's
    // cartridge, as the external RAM term depends on the image.
    size_t io_block() const { return kHeader + kCore + 8192 + 0x8000 + 0x4000 + 160 + 127; }
    size_t ppu_block() const { return io_block() + GB_IO_SIZE; }
    // The picture record is the GBPpu struct as it lies in memory, so sizeof gives its length and
    // the tests may copy it out and back with memcpy.
    size_t apu_block() const { return ppu_block() + sizeof(GBPpu); }

    // Loads the bytes from a file; expects a refusal with exactly the line given
    // and the machine and the file left as they were.
    void expect_refused(const std::string& bytes, const std::string& line) {
        write_file(path, bytes);
        // Taken immediately before the load and compared as a whole afterwards, so a change to any
        // saved part of the machine shows, not just to the field under test.
        const std::string before = state_of(ctx.get());
        const u64 cycles = ctx->total_cycles;
        const Captured c = capture([&] { EXPECT_FALSE(gb_context_load_state_file(ctx.get(), path.c_str())); });
        // An exact match of the whole error stream: a second message, or a different one from an
        // earlier check, fails the test as well.
        EXPECT_EQ(c.err, line);
        EXPECT_EQ(c.out, "");
        EXPECT_EQ(ctx->total_cycles, cycles);
        EXPECT_EQ(state_of(ctx.get()), before);
        EXPECT_EQ(read_file(path), bytes);
    }

    // A copy of the valid file with consecutive bytes replaced from offset at. The size stays the
    // same, so at plus the number of values must lie within the file. Wider fields are given low
    // byte first: {0x81, 0x02} is 0x0281, or 641.
    std::string with(size_t at, std::initializer_list<u8> values) const {
        std::string s = valid;
        for (u8 v : values) s[at++] = static_cast<char>(v);
        return s;
    }
};

}  // namespace

TEST_F(Refusal, HeaderChecksInOrder) {
    auto header32 = [&](size_t at, u32 value) {
        std::string s = valid;
        put32(s, at, value);
        return s;
    };
    // Shared by the six memory and I/O size cases, since the message does not say which of the
    // sizes differs.
    const std::string layout = "[GBRT] Savestate memory layout mismatch for " + path + "\n";
    // Apart from the cut files, a case changes one header field and leaves the rest valid, so the
    // line can come only from that field's check. Versions 8 and 10 show that the version must
    // match exactly, older or newer. An empty line means that nothing is printed, as for the files
    // cut at or inside the core block.
    struct Case {
        const char* what;
        std::string bytes;
        std::string line;
    } cases[] = {
        {"empty", "", "[GBRT] Failed to read savestate header: " + path + "\n"},
        {"cut in the header", valid.substr(0, 55), "[GBRT] Failed to read savestate header: " + path + "\n"},
        {"magic", header32(0, 0x56534248), "[GBRT] Savestate has invalid magic: " + path + "\n"},
        {"version 8", header32(4, 8), "[GBRT] Savestate version mismatch for " + path + " (got 8, expected 9)\n"},
        {"version 10", header32(4, 10), "[GBRT] Savestate version mismatch for " + path + " (got 10, expected 9)\n"},
        {"image hash", with(8, {0x00, 0x00}), "[GBRT] Savestate ROM mismatch for " + path + "\n"},
        {"image size", header32(16, 0x4000), "[GBRT] Savestate ROM mismatch for " + path + "\n"},
        {"external RAM size", header32(20, 0x2000 * 4), layout},
        {"WRAM size", header32(24, 0x2000), layout},
        {"VRAM size", header32(28, 0x2000), layout},
        {"OAM size", header32(32, 0x9F), layout},
        {"HRAM size", header32(36, 0x80), layout},
        {"I/O size", header32(40, 0x80), layout},
        {"picture size", header32(44, 0), "[GBRT] Savestate PPU layout mismatch for " + path + "\n"},
        {"sound size", header32(48, 0), "[GBRT] Savestate APU layout mismatch for " + path + "\n"},
        {"cut at the core block", valid.substr(0, kHeader), ""},
        {"cut in the core block", valid.substr(0, kHeader + kCore - 1), ""},
        {"cut at the memories", valid.substr(0, kHeader + kCore), "[GBRT] Failed to load savestate data: " + path + "\n"},
        {"cut in the picture record", valid.substr(0, ppu_block() + 100),
         "[GBRT] Failed to load savestate data: " + path + "\n"},
        {"last byte missing", valid.substr(0, valid.size() - 1),
         "[GBRT] Failed to load savestate data: " + path + "\n"},
    };
    // The image hash case writes two zeros at offset 8. Were those bytes zero already, the file
    // would still be valid and the case would prove nothing.
    ASSERT_NE(valid.substr(8, 2), std::string(2, '\0'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_refused(c.bytes, c.line);
    }
    // With no file at all the load fails on opening, which has its own line, while the empty file
    // above opens and fails on its header.
    const Captured missing =
        capture([&] { EXPECT_FALSE(gb_context_load_state_file(ctx.get(), dir.file("none.state").c_str())); });
    EXPECT_EQ(missing.err, "[GBRT] Failed to open savestate for reading: " + dir.file("none.state") + "\n");
}

TEST_F(Refusal, MachineValuesOutsideTheirRangeAreRefused) {
    const size_t core = kHeader;
    std::string unterminated = valid;
    // Fills all 64 bytes of the save id, the last one included, so that no terminating zero is
    // left inside the field.
    std::memset(&unterminated[core + 288], 'A', 64);
    // Four zero bytes turn the 32-bit model to monochrome, and the 1 after them sets the
    // compatibility byte. Each value alone is in range; the pair is what gets refused.
    std::string compat_on_dmg = with(core + 32, {0, 0, 0, 0, 1});
    // EI's enable marked while IME reads 0.
    std::string just_enabled_without_ime = with(core + 25, {1});
    // Cleared by hand, so the case does not depend on whether the fixture's program had interrupts
    // enabled when it was saved.
    just_enabled_without_ime[core + 16] = 0;
    // Many values lie one step past their limit: {0x01, 0x20} is 8193, {0xC9, 0x01} is 457 and
    // {0x00, 0x00, 0x40} is 4194304. The three-byte writes leave the field's fourth byte as it
    // was; it is zero, because a valid value stays below 4194304. The type must be 27 exactly, as
    // the image is of type 0x1B.
    struct Case {
        std::string bytes;
        std::string reason;
    } cases[] = {
        {with(core + 355, {0}), "WRAM bank 0 outside 1..7"},
        {with(core + 355, {8}), "WRAM bank 8 outside 1..7"},
        {with(core + 356, {2}), "VRAM bank 2 outside 0..1"},
        {with(core + 354, {16}), "external RAM bank 16 outside 0..15"},
        {with(core + 357, {0x1E}), "cartridge type 30 outside 27..27"},
        {with(core + 352, {0x20, 0x00}), "ROM bank 32 outside 0..31"},
        {with(core + 364, {0x0D}), "clock register outside 08..0C"},
        {with(core + 392, {161}), "OAM DMA progress 161 outside 0..160"},
        {with(core + 394, {0x81, 0x02}), "OAM DMA cycles left 641 outside 0..640"},
        {with(core + 402, {129}), "HDMA blocks left 129 outside 0..128"},
        {with(core + 400, {0x00, 0xC0}), "HDMA destination outside VRAM"},
        {with(core + 32, {2}), "model 2 outside 0..1"},
        {compat_on_dmg, "compatibility mode set on the monochrome model"},
        {unterminated, "save id without its terminating zero"},
        {with(core + 12, {2}), "flag byte 2 outside 0..1"},
        {with(core + 16, {7}), "execution byte 7 outside 0..1"},
        {with(core + 25, {2}), "interrupts just enabled 2 outside 0..1"},
        {just_enabled_without_ime, "interrupts just enabled while IME is clear"},
        {with(core + 416, {0x01, 0x20}), "serial cycles left 8193 outside 0..4096"},
        {with(core + 440, {0x00, 0x00, 0x40}), "clock cycle remainder 4194304 outside 0..4194303"},
        {with(ppu_block() + 0x1C, {4}), "picture mode 4 outside 0..3"},
        {with(ppu_block() + 4, {154}), "picture LY 154 outside 0..153"},
        {with(ppu_block() + 5, {200}), "picture line 200 outside 0..153"},
        {with(ppu_block() + 0x30, {11}), "picture object count 11 outside 0..10"},
        {with(ppu_block() + 0x30, {1, 40}), "picture object index 40 outside 0..39"},
        {with(ppu_block() + 0x2C, {161, 0}), "picture pixel 161 outside 0..160"},
        {with(ppu_block() + 0x24, {0xC9, 0x01}), "picture dot count 457 outside 0..456"},
        {with(apu_block() + 112, {32}), "sound wave position 32 outside 0..31"},
        {with(apu_block() + 40, {8}), "sound duty step 8 outside 0..7"},
        {with(apu_block() + 156, {8}), "sound frame sequencer step 8 outside 0..7"},
        {with(apu_block() + 140, {0x00, 0x80}), "sound noise register 32768 outside 0..32767"},
        {with(apu_block() + 168, {0x00, 0x00, 0x40}), "sound sample clock 4194304 outside 0..4194303"},
        {with(apu_block() + 36, {0x00, 0x20}), "sound pulse timer 8192 outside 0..8191"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        expect_refused(c.bytes, "[GBRT] Savestate rejected for " + path + ": " + c.reason + "\n");
    }
    // The picture unit's last catch-up ahead of the clock's cycle count.
    std::string ahead = valid;
    u32 cycles = 0;
    std::memcpy(&cycles, &ahead[core + 456], 4);
    // The lag is the unsigned difference of the two counts. With the sync point 1000 ahead it
    // wraps to 4294967296 - 1000 = 4294966296, so the one upper bound of 70224 also catches a unit
    // that is ahead of the clock.
    const u32 sync = cycles + 1000;
    std::memcpy(&ahead[core + 476], &sync, 4);
    expect_refused(ahead, "[GBRT] Savestate rejected for " + path + ": picture unit lag 4294966296 outside 0..70224\n");
    // Drawing on a line below the picture.
    std::string drawing = valid;
    drawing[ppu_block() + 0x1C] = 3;
    drawing[ppu_block() + 4] = 150;
    drawing[ppu_block() + 5] = 150;
    expect_refused(drawing, "[GBRT] Savestate rejected for " + path + ": picture drawing outside the visible lines\n");
}

// Each pair of copies a state carries, made to disagree: the I/O array against
// the picture unit's registers and the bank selects, flags against the register
// bits they repeat, modes against their counters.
TEST_F(Refusal, CopiesThatDisagreeAreRefused) {
    using Edit = std::function<void(GBCoreState&, u8* io, GBPpu&)>;
    // Applies an edit to a copy of the valid file. The core and picture records are copied into
    // real objects, which gives them proper alignment, and written back afterwards. The I/O array
    // is edited in place through a byte pointer, which stays good because the string is not
    // resized.
    const auto edited = [&](const Edit& edit) {
        std::string s = valid;
        GBCoreState core;
        std::memcpy(&core, &s[kHeader], sizeof(core));
        // On the heap because the record is about 160 KiB.
        auto picture = std::make_unique<GBPpu>();
        std::memcpy(picture.get(), &s[ppu_block()], sizeof(GBPpu));
        u8* io = reinterpret_cast<u8*>(&s[io_block()]);
        edit(core, io, *picture);
        std::memcpy(&s[kHeader], &core, sizeof(core));
        std::memcpy(&s[ppu_block()], picture.get(), sizeof(GBPpu));
        return s;
    };
    // The fixture's machine runs with the LCD on, in colour mode, at normal speed.
    ASSERT_NE(ctx->io[GB_IO_LCDC] & 0x80, 0);
    // Read from the saved file and not from the context, which has run on since the save. The
    // expected messages are built from it: an LCDC of 0x91 would give 145 and, with the LCD bit
    // cleared, 17.
    const u8 lcdc = static_cast<u8>(valid[io_block() + GB_IO_LCDC]);
    const std::string lcdc_text = std::to_string(lcdc);
    const std::string off_text = std::to_string(lcdc & 0x7F);
    // The expected reason names one particular check, so an edit has to keep the other copies in
    // agreement. That is why many of them change a register together with its I/O byte, or several
    // mode fields at once.
    struct Case {
        const char* what;
        Edit edit;
        std::string reason;
    } cases[] = {
        {"the picture unit's LCD off", [](GBCoreState&, u8*, GBPpu& p) { p.lcdc &= 0x7F; },
         "picture LCDC " + off_text + " disagrees with its I/O copy " + lcdc_text},
        {"the I/O copy's LCD off", [](GBCoreState&, u8* io, GBPpu&) { io[GB_IO_LCDC] &= 0x7F; },
         "picture LCDC " + lcdc_text + " disagrees with its I/O copy " + off_text},
        {"the LCD-off flag set", [](GBCoreState& s, u8*, GBPpu&) { s.lcd_off = 1; },
         "LCD-off flag disagrees with LCDC"},
        {"the LCD off everywhere, the unit mid-frame",
         [](GBCoreState& s, u8* io, GBPpu& p) {
             s.lcd_off = 1;
             p.lcdc &= 0x7F;
             io[GB_IO_LCDC] = p.lcdc;
             p.line = p.ly = 10;
             io[GB_IO_LY] = 10;
         },
         "picture unit not at rest with the LCD off"},
        {"STAT",
         [](GBCoreState&, u8* io, GBPpu& p) {
             // 0x42 and 0x02 carry the same mode bits, 2, and differ only in bit 6, so the
             // mismatch lies in an interrupt select bit and not in the mode.
             p.stat = 0x42;
             io[GB_IO_STAT] = 0x02;
         },
         "picture STAT 66 disagrees with its I/O copy 2"},
        {"LY",
         [](GBCoreState&, u8* io, GBPpu& p) {
             p.line = p.ly = 20;
             io[GB_IO_LY] = 21;
         },
         "picture LY 20 disagrees with its I/O copy 21"},
        {"BGP",
         [](GBCoreState&, u8* io, GBPpu& p) {
             p.bgp = 0xE4;
             io[GB_IO_BGP] = 0x1B;
         },
         "picture BGP 228 disagrees with its I/O copy 27"},
        {"WX",
         [](GBCoreState&, u8* io, GBPpu& p) {
             p.wx = 7;
             io[GB_IO_WX] = 8;
         },
         "picture WX 7 disagrees with its I/O copy 8"},
        {"BCPS",
         [](GBCoreState&, u8* io, GBPpu& p) {
             // The message gives the register as it reads back, with its unused bit 6 set: 0x85
             // becomes 0xC5, or 197, against 0xC4, or 196, in the I/O array.
             p.bgpi = 0x85;
             io[GB_IO_BCPS] = 0xC4;
         },
         "picture BCPS 197 disagrees with its I/O copy 196"},
        {"OPRI",
         [](GBCoreState&, u8* io, GBPpu& p) {
             // The unused bits read as ones, so a 1 in the unit reads as 0xFF, or 255. The copy
             // 0xFE stands for 0.
             p.opri = 1;
             io[GB_IO_OPRI] = 0xFE;
         },
         "picture OPRI 255 disagrees with its I/O copy 254"},
        {"a frame delivered and not done",
         [](GBCoreState& s, u8*, GBPpu& p) {
             s.frame_done = 0;
             p.frame_ready = 1;
         },
         "picture frame delivered but the frame not done"},
        {"VBlank above line 144",
         [](GBCoreState&, u8* io, GBPpu& p) {
             p.mode = p.stat_mode = p.irq_mode = GB_PPU_VBLANK;
             p.stat = static_cast<u8>((p.stat & 0xFC) | 1);
             io[GB_IO_STAT] = p.stat;
             p.line = p.ly = 100;
             io[GB_IO_LY] = 100;
             p.mode_cycles = 10;
         },
         "picture VBlank mode outside lines 144..153"},
        {"LY far from the line",
         [](GBCoreState&, u8* io, GBPpu& p) {
             p.ly = static_cast<u8>(p.line < 140 ? p.line + 5 : p.line - 5);
             io[GB_IO_LY] = p.ly;
         },
         "picture LY away from its line"},
        {"the STAT mode bits",
         [](GBCoreState&, u8* io, GBPpu& p) {
             // The same bit flips in the register and in its copy, so these two agree and only the
             // unit's separate mode field contradicts them.
             p.stat ^= 0x01;
             io[GB_IO_STAT] ^= 0x01;
         },
         "picture STAT mode bits disagree with the mode it shows"},
        {"an OAM scan past its 80 dots",
         [](GBCoreState&, u8* io, GBPpu& p) {
             p.mode = p.stat_mode = p.irq_mode = GB_PPU_OAM_SCAN;
             p.stat = static_cast<u8>((p.stat & 0xFC) | 2);
             io[GB_IO_STAT] = p.stat;
             p.line = p.ly = 20;
             io[GB_IO_LY] = 20;
             // One dot past the end of the scan. It is well inside the general limit of 456, so it
             // takes the limit of this mode to refuse it.
             p.mode_cycles = 81;
         },
         "picture OAM scan dots 81 outside 0..80"},
        {"VBK",
         [](GBCoreState& s, u8* io, GBPpu&) {
             s.vram_bank = 1;
             io[GB_IO_VBK] = 0xFE;
         },
         "VRAM bank register 255 disagrees with its I/O copy 254"},
        {"SVBK",
         [](GBCoreState& s, u8* io, GBPpu&) {
             // Here the bank number itself is compared with the low three bits of the copy: 0xFB &
             // 7 is 3, against bank 1.
             s.wram_bank = 1;
             io[GB_IO_SVBK] = 0xFB;
         },
         "WRAM bank 1 disagrees with its I/O copy 3"},
        {"DIV",
         [](GBCoreState& s, u8* io, GBPpu&) {
             // DIV is the high byte of the 16-bit counter: 0x1234 gives 0x12, or 18, against 0x13,
             // or 19.
             s.div_counter = 0x1234;
             io[GB_IO_DIV] = 0x13;
         },
         "divider 18 disagrees with its I/O copy 19"},
        {"a serial transfer SC does not show",
         [](GBCoreState& s, u8*, GBPpu&) {
             s.serial_active = 1;
             // A count within 0..4096, so the range check passes and the contradiction with SC is
             // what gets reported.
             s.serial_cycles_remaining = 100;
         },
         "serial transfer disagrees with SC"},
        {"SC started without a transfer", [](GBCoreState&, u8* io, GBPpu&) { io[GB_IO_SC] |= 0x81; },
         "serial transfer disagrees with SC"},
        {"serial cycles without a transfer", [](GBCoreState& s, u8*, GBPpu&) { s.serial_cycles_remaining = 5; },
         "serial cycles left without a transfer"},
        {"the clock halted but running", [](GBCoreState& s, u8*, GBPpu&) { s.rtc_dh |= 0x40; },
         "clock running disagrees with its halt bit"},
        {"OAM DMA pending without a delay",
         [](GBCoreState& s, u8*, GBPpu&) {
             s.dma_pending = 1;
             s.dma_start_delay = 0;
         },
         "pending OAM DMA start delay 0 outside 1..8"},
        {"OAM DMA progress ahead of its cycles",
         [](GBCoreState& s, u8*, GBPpu&) {
             // A full transfer takes 640 cycles, 4 for each byte. With 600 left, 40 have passed
             // and 10 bytes should have been copied, not 30.
             s.dma_active = 1;
             s.dma_cycles_remaining = 600;
             s.dma_progress = 30;
         },
         "OAM DMA progress 30 disagrees with the bytes its cycles copy 10"},
        {"HBlank DMA with no block left",
         [](GBCoreState& s, u8*, GBPpu&) {
             // Zero blocks is an allowed value as long as HBlank mode is off; switching the mode
             // on raises the lower limit to 1.
             s.hdma_hblank_mode = 1;
             s.hdma_blocks_remaining = 0;
         },
         "HBlank DMA blocks left 0 outside 1..128"},
        {"a double-speed carry at normal speed", [](GBCoreState& s, u8*, GBPpu&) { s.cgb_system_cycle_remainder = 1; },
         "double-speed carry at normal speed"},
        {"double speed in compatibility mode",
         [](GBCoreState& s, u8*, GBPpu&) {
             s.config.cgb_compatibility_mode = 1;
             s.cgb_double_speed = 1;
         },
         "double speed outside colour mode"},
        {"a WRAM bank in compatibility mode",
         [](GBCoreState& s, u8*, GBPpu&) {
             s.config.cgb_compatibility_mode = 1;
             s.wram_bank = 3;
         },
         "WRAM bank switched outside colour mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = edited(c.edit);
        expect_refused(bytes, "[GBRT] Savestate rejected for " + path + ": " + c.reason + "\n");
    }
    // The sound unit's channel flags, which NR52 reads back, against the DACs and
    // the power bit.
    const size_t sound = apu_block();
    // These cases edit single bytes of the sound record at offsetof positions, so they follow the
    // struct if its fields move.
    struct SoundCase {
        const char* what;
        std::string bytes;
        const char* reason;
    } sound_cases[] = {
        {"channel 2 on, its DAC off", with(sound + offsetof(GBAudio, ch2_enabled), {1}), "sound channel on with its DAC off"},
        {"channel 3 on, its DAC off",
         [&] {
             std::string b = with(sound + offsetof(GBAudio, ch3_enabled), {1});
             // Bit 7 of NR30 is the DAC switch of channel 3, so zero turns the DAC off while the
             // channel flag says on.
             b[sound + offsetof(GBAudio, nr30)] = 0x00;
             return b;
         }(),
         "sound channel on with its DAC off"},
        {"channel 4 on, the unit off",
         [&] {
             std::string b = with(sound + offsetof(GBAudio, ch4_enabled), {1});
             // 0xF0 in NR42 keeps the DAC of channel 4 on. The DAC rule is thereby met, and the
             // cleared power bit in NR52 is left as the one contradiction.
             b[sound + offsetof(GBAudio, nr42)] = static_cast<char>(0xF0);
             b[sound + offsetof(GBAudio, nr52)] = 0x00;
             return b;
         }(),
         "sound channel on with the unit off"},
    };
    // The channel 2 case sets nothing but the enable flag, so it relies on the valid file having
    // the channel off and NR22, which holds its DAC bits, at zero.
    ASSERT_EQ(valid[sound + offsetof(GBAudio, ch2_enabled)], 0);
    ASSERT_EQ(valid[sound + offsetof(GBAudio, nr22)], 0);
    for (const SoundCase& c : sound_cases) {
        SCOPED_TRACE(c.what);
        expect_refused(c.bytes, "[GBRT] Savestate rejected for " + path + ": " + c.reason + "\n");
    }
}

// The save id names the files the run writes (battery RAM, clock, slots), so a
// state may bring only an id the program could have made itself.
TEST_F(Refusal, SaveIdsThatCouldLeaveTheSaveFolderAreRefused) {
    // Clears the whole 64-byte field before copying, so nothing of the old id remains and the text
    // ends in a zero. An id must therefore have at most 63 bytes.
    const auto with_id = [&](const std::string& id) {
        std::string s = valid;
        std::memset(&s[kHeader + 288], 0, 64);
        std::memcpy(&s[kHeader + 288], id.data(), id.size());
        return s;
    };
    const std::string reason = "save id with a folder separator, \"..\" or an unprintable byte";
    // Two dots are refused anywhere in the id, as in "x..y", while the single dot of "v1.2" is
    // accepted below. The accented letter fails because its two UTF-8 bytes lie outside printable
    // ASCII.
    for (const std::string& id : std::vector<std::string>{"/some/folder/", dir.path() + "/", "../up", "a/b", "..", "x..y", "a\\b", "bell\x07",
                                 "tab\there", "del\x7F", "caf\xC3\xA9"}) {
        SCOPED_TRACE(id);
        expect_refused(with_id(id), "[GBRT] Savestate rejected for " + path + ": " + reason + "\n");
    }
    // Ids the program makes: a translation's name, a cleaned title, none at all
    // (the title stands in).
    for (const std::string& id : std::vector<std::string>{"Vorlix_Brackle__U__", "POKEMON RED", "A_B_C", "v1.2", ""}) {
        SCOPED_TRACE(id);
        const std::string bytes = with_id(id);
        capture([&] {
            EXPECT_TRUE(gbrt_load_state_from_memory(ctx.get(), reinterpret_cast<const u8*>(bytes.data()), bytes.size(),
                                                    "id"));
        });
        // The load must bring the id in unchanged; an empty id arrives as an empty string and is
        // not filled in by the load.
        EXPECT_EQ(std::string(ctx->save_id), id);
    }
}

TEST_F(Refusal, ExtraBytesAndTheReservedWordAreIgnored) {
    std::string longer = valid + std::string(100, '\x77');
    // The reserved word is the last one in the header. A load that took it for a size or a flag
    // would stumble over this value.
    put32(longer, 52, 0xFFFFFFFF);
    write_file(path, longer);
    const Captured c = capture([&] { EXPECT_TRUE(gb_context_load_state_file(ctx.get(), path.c_str())); });
    EXPECT_EQ(c.out, "[GBRT] Loaded state from " + path + "\n");
    // The machine now equals the plain valid file. The extra bytes have left no trace, and the
    // state built afterwards does not carry the odd reserved word on.
    EXPECT_EQ(state_of(ctx.get()), valid);
}

TEST(StateFile, TheSoundUnitMustMatch) {
    const std::vector<u8> image = corvane_test::make_image(0x8000, 0x00, 0x00);
    corvane_test::ContextPtr with_sound(create_image_context(image, 0, true));
    corvane_test::ContextPtr without(create_image_context(image, 0, false));
    const std::string a = state_of(with_sound.get());
    const std::string b = state_of(without.get());
    const Captured c = capture([&] {
        // Tried in both directions: a state with a sound record must not go into a machine without
        // the unit, nor one without the record into a machine that has it. The last argument is
        // the name that the message prints.
        EXPECT_FALSE(gbrt_load_state_from_memory(without.get(), reinterpret_cast<const u8*>(a.data()), a.size(), "a"));
        EXPECT_FALSE(gbrt_load_state_from_memory(with_sound.get(), reinterpret_cast<const u8*>(b.data()), b.size(), "b"));
    });
    EXPECT_EQ(c.err, "[GBRT] Savestate APU layout mismatch for a\n[GBRT] Savestate APU layout mismatch for b\n");
}

TEST(StateFile, ALoadBringsTheSavedConfiguration) {
    const std::vector<u8> image = corvane_test::make_image(0x8000, 0x00, 0x00);
    corvane_test::ContextPtr dmg(create_image_context(image, 0, true));
    corvane_test::ContextPtr cgb(create_image_context(image, 1, true));
    // A second configuration field besides the model, set so that the test can see more than the
    // model being carried over.
    dmg->config.native_presentation = 1;
    const std::string saved = state_of(dmg.get());
    capture([&] {
        ASSERT_TRUE(gbrt_load_state_from_memory(cgb.get(), reinterpret_cast<const u8*>(saved.data()), saved.size(), "s"));
    });
    // The loading context was made as a colour machine and is monochrome after the load. The load
    // gets this far only because both models store memory blocks of the same sizes; a difference
    // would be refused as a layout mismatch.
    EXPECT_EQ(cgb->config.model, 0u);
    EXPECT_EQ(cgb->config.native_presentation, 1);
    EXPECT_EQ(state_of(cgb.get()), saved);
}

// --rtc-unix-time is the run's: a state made with it does not bring it into a
// run without it, and one made without it leaves a run's own in place. The
// record the next save writes takes its time from the run, not from the state.
TEST(StateFile, TheClockTimeOverrideStaysWithTheRun) {
    const std::vector<u8> image = corvane_test::make_image(0x8000, 0x10, 0x02);
    // Makes a colour-model context with the clock override on or off. The configuration is filled
    // in before the context is created, and the image is loaded before the reset.
    auto context = [&](u8 override_on, u64 time) {
        GBConfig config = corvane_test::make_config(1, 0, 1);
        config.rtc_time_override = override_on;
        config.rtc_unix_time = time;
        corvane_test::ContextPtr ctx(gb_context_create(&config));
        capture([&] { gb_context_load_rom(ctx.get(), image.data(), image.size()); });
        gb_context_reset(ctx.get(), true);
        return ctx;
    };
    corvane_test::ContextPtr with_override = context(1, 1000);
    corvane_test::ContextPtr plain = context(0, 0);
    corvane_test::ContextPtr other_override = context(1, 5000);
    const std::string made_with = state_of(with_override.get());
    const std::string made_without = state_of(plain.get());
    // The two loads cross over: the state made with time 1000 goes into the run without an
    // override, and the state made without one goes into the run whose time is 5000. Both must
    // keep their own pair of values.
    capture([&] {
        ASSERT_TRUE(gbrt_load_state_from_memory(plain.get(), reinterpret_cast<const u8*>(made_with.data()),
                                                made_with.size(), "with"));
        ASSERT_TRUE(gbrt_load_state_from_memory(other_override.get(), reinterpret_cast<const u8*>(made_without.data()),
                                                made_without.size(), "without"));
    });
    EXPECT_EQ(plain->config.rtc_time_override, 0);
    EXPECT_EQ(plain->config.rtc_unix_time, 0u);
    EXPECT_EQ(other_override->config.rtc_time_override, 1);
    EXPECT_EQ(other_override->config.rtc_unix_time, 5000u);
    // The rest of the configuration is the state's, as before.
    EXPECT_EQ(plain->config.model, with_override->config.model);
}

namespace {

class FailedSave : public testing::Test {
protected:
    TempFolder dir;
    corvane_test::ContextPtr ctx{create_image_context(corvane_test::make_image(0x8000, 0x1B, 0x02), 1, true)};
    // The fault switch is global to the process. Clearing it here keeps a test that ends early
    // from breaking the saves of the next one.
    void TearDown() override { gbrt_state_write_test_fault = 0; }
};

}  // namespace

TEST_F(FailedSave, AMissingFolderLeavesNothing) {
    const std::string path = dir.file("missing/game.state");
    const Captured c = capture([&] { EXPECT_FALSE(gb_context_save_state_file(ctx.get(), path.c_str())); });
    EXPECT_EQ(c.err, "[GBRT] Failed to open savestate for writing: " + path + "\n");
    // The save does not create the missing folder, and it leaves no stage elsewhere in the
    // temporary one.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A save interrupted at any step of the staged write keeps the previous file whole.
TEST_F(FailedSave, TheOldFileSurvivesEveryStep) {
    const std::string path = dir.file("game.state");
    const std::string old_file = "an earlier save state";
    const std::string stage = gbrt_stage_path(path.c_str());
    for (int fault : {1, 3, 4}) {
        SCOPED_TRACE(fault);
        write_file(path, old_file);
        // The round with fault 3 leaves its stage behind. It is removed here so that the next
        // round's check sees only what its own save did.
        std::filesystem::remove(stage);
        gbrt_state_write_test_fault = fault;
        const Captured c = capture([&] { EXPECT_FALSE(gb_context_save_state_file(ctx.get(), path.c_str())); });
        EXPECT_EQ(c.err, "[GBRT] Failed to write savestate: " + path + "\n");
        EXPECT_EQ(read_file(path), old_file);
        EXPECT_EQ(file_exists(stage), fault == 3);  // a stage committed before the interruption stays
        // A fault acts on one save and resets itself, so it has to be set anew in each round; the
        // saves after the loop run without one.
        EXPECT_EQ(gbrt_state_write_test_fault, 0);
    }
    // A folder in the way is not replaced; it stays, and no stage is made.
    std::filesystem::remove(path);
    // The folder in the way is not empty, so the check that "inside" still exists shows that the
    // contents were kept as well as the folder.
    std::filesystem::create_directories(path + "/inside");
    const Captured c = capture([&] { EXPECT_FALSE(gb_context_save_state_file(ctx.get(), path.c_str())); });
    EXPECT_EQ(c.err, "[GBRT] Failed to open savestate for writing: " + path + ": not a regular file (a folder)\n");
    EXPECT_TRUE(std::filesystem::is_directory(path + "/inside"));
    EXPECT_FALSE(file_exists(stage));
    // And an ordinary save replaces the old file whole.
    std::filesystem::remove_all(path);
    write_file(path, old_file);
    const Captured ok = capture([&] { EXPECT_TRUE(gb_context_save_state_file(ctx.get(), path.c_str())); });
    EXPECT_EQ(ok.out, "[GBRT] Saved state to " + path + "\n");
    // The file is exactly the built state image, with nothing added around it.
    EXPECT_EQ(read_file(path), state_of(ctx.get()));
    EXPECT_FALSE(file_exists(stage));
}

// The clock lets the picture unit fall behind between its events and remembers
// how far; a load must forget that, or the first run after it could pass the
// restored picture unit's next event without running it.
TEST(StateFile, ARestoredStateCannotSkipAPictureEvent) {
    const std::vector<u8> image = corvane_test::make_image(0x8000, 0x00, 0x00);
    // The reference: a DMG with the LCD on, stopped just before an event of its picture unit.
    corvane_test::ContextPtr reference(create_image_context(image, 0, false));
    for (int i = 0; i < 3; ++i) {
        gb_reset_frame(reference.get());
        // Neither context has a sound unit, which the load requires: a state and a machine that
        // differ in this are refused.
        gb_run_cycles(reference.get(), GB_FRAME_CYCLES);
    }
    gb_reset_frame(reference.get());
    for (int i = 0; i < 100; ++i) gb_tick(reference.get(), 4);  // into the next line, on the lean path
    const std::string saved = state_of(reference.get());

    // The loading context has the LCD off: its clock knows no picture event at all.
    corvane_test::ContextPtr loader(create_image_context(image, 0, false));
    // Clears LCDC, LCD bit included, and the two ticks after it let the clock take notice before
    // its idle count is checked.
    gb_write8(loader.get(), 0xFF40, 0x00);
    gb_tick(loader.get(), 4);
    gb_tick(loader.get(), 4);
    ASSERT_EQ(loader->picture_idle_dots, 0xFFFFFFFFu);
    capture([&] {
        ASSERT_TRUE(gbrt_load_state_from_memory(loader.get(), reinterpret_cast<const u8*>(saved.data()), saved.size(), "s"));
    });
    // 0xFFFFFFFF means that no picture event lies ahead. If that count outlived the load, the
    // clock could run past the next event of the restored unit; zero makes it look at the unit on
    // the next tick.
    EXPECT_EQ(loader->picture_idle_dots, 0u);

    // Tick by tick for two frames, the loaded context on the lean clock raises the
    // interrupt flags and ends its frames where the reference caught up at every
    // tick does: the lean clock runs the unit at each of its events. Nothing reads
    // the loaded context through the bus, since a read of a picture register would
    // catch the unit up by itself; at the end, caught up, both stand alike.
    for (int i = 0; i < 2 * 70224 / 4; ++i) {
        gb_tick(reference.get(), 4);
        // Catches the reference up after each 4-cycle tick, so its flags are right at every step.
        // The loaded context is ticked without this and has to meet its events through the clock
        // alone, over 35112 ticks.
        gb_sync(reference.get());
        gb_tick(loader.get(), 4);
        ASSERT_EQ(loader->io[GB_IO_IF], reference->io[GB_IO_IF]) << "tick " << i;
        ASSERT_EQ(loader->frame_done, reference->frame_done) << "tick " << i;
    }
    gb_sync(loader.get());
    EXPECT_EQ(loader->ppu->ly, reference->ppu->ly);
    EXPECT_EQ(loader->ppu->mode, reference->ppu->mode);
    // The finest of the three: equal line, mode and dots within the mode put both units at the
    // same point of the frame.
    EXPECT_EQ(loader->ppu->mode_cycles, reference->ppu->mode_cycles);
}
