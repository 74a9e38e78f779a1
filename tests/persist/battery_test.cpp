// Battery RAM and the clock record: names and the legacy title, exact sizes,
// rejection and its suppression of every later save, the clock record's bytes,
// catching the clock up on the elapsed time, and the periodic battery save.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/rtc.h"
#include "persist/battery.h"
#include "tests/core/test_image.h"
#include "tests/persist/persist_fixture.h"

using namespace persist_test;

namespace {

// Boots small cartridge images built in memory and checks what the battery and clock code reads,
// prints and writes back. A test puts files into a temporary folder, calls start() with a FakeHost
// on that folder, and compares the context's fields, the captured console text and the files with
// literal values. Destroying the context is usually a step under test, because gb_context_destroy
// does the last save. Clock tests take the time from the configuration, so their results don't
// depend on the day they run. The last two tests drive the periodic save with made-up millisecond
// times instead of waiting.
constexpr u8 kMbc5RamBattery = 0x1B;
constexpr u8 kMbc5Ram = 0x1A;
constexpr u8 kMbc3TimerRamBattery = 0x10;
constexpr u8 kRam8K = 0x02;

// Overwrites all 16 title bytes from 0x134, zero-filling after a short title, so nothing
// make_image put there can leak into a legacy file name. A title over 16 characters is cut.
std::vector<u8> image_with(const std::string& title, u8 type, u8 ram_code) {
    std::vector<u8> image = corvane_test::make_image(0x8000, type, ram_code);
    for (size_t i = 0; i < 16; ++i) image[0x134 + i] = i < title.size() ? static_cast<u8>(title[i]) : 0;
    return image;
}

// Pins the clock's idea of the present to `now`, which makes elapsed time an exact difference from
// the saved time in a record.
GBConfig clock_config(u64 now, bool ignore = false) {
    GBConfig config = corvane_test::make_config(1);
    config.rtc_time_override = 1;
    config.rtc_unix_time = now;
    config.ignore_rtc_persistence = ignore ? 1 : 0;
    return config;
}

// Start-up as the driver does it: save id, host callbacks, image, reset.
GBContext* start(const std::vector<u8>& image, const char* save_id, const FakeHost& host,
                 const GBConfig& config = corvane_test::make_config(1)) {
    GBContext* ctx = gb_context_create(&config);
    gb_context_set_save_id(ctx, save_id);
    const GBPlatformCallbacks callbacks = host.callbacks();
    gb_set_platform_callbacks(ctx, &callbacks);
    gb_context_load_rom(ctx, image.data(), image.size());
    gb_context_reset(ctx, true);
    return ctx;
}

std::string bytes(size_t n, char fill) { return std::string(n, fill); }

// A clock record as the format stores it.
std::string clock_record(u32 magic, u32 version, u64 saved, u64 remainder, std::vector<u8> registers) {
    // All 40 bytes start as zero, so registers the caller leaves out, and the last five bytes, are
    // stored as zero. {30} gives a record with 30 seconds and everything else 0.
    std::string r(40, '\0');
    // Shifting puts the low byte first whatever the byte order of the machine running the test.
    for (int i = 0; i < 4; ++i) r[i] = static_cast<char>(magic >> (8 * i));
    for (int i = 0; i < 4; ++i) r[4 + i] = static_cast<char>(version >> (8 * i));
    for (int i = 0; i < 8; ++i) r[8 + i] = static_cast<char>(saved >> (8 * i));
    for (int i = 0; i < 8; ++i) r[16 + i] = static_cast<char>(remainder >> (8 * i));
    // Bytes 24 to 34 are seconds, minutes, hours, low day byte and high day byte, then the same
    // five latched, then the latch state.
    for (size_t i = 0; i < registers.size() && i < 11; ++i) r[24 + i] = static_cast<char>(registers[i]);
    return r;
}

// Stored low byte first, this reads "CTRG" at the start of a file.
constexpr u32 kMagic = 0x47525443;

// Runs from the highest byte down so that the byte at `at` ends up lowest. The cast to u8 matters:
// a plain char above 0x7F may be negative, and its sign bits would overwrite the bytes already
// gathered. The string must hold at least at + 8 bytes.
u64 le64(const std::string& s, size_t at) {
    u64 v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<u8>(s[at + static_cast<size_t>(i)]);
    return v;
}

// `dir` has to stay above `host`: members are built in declaration order, and the host takes its
// path from the folder.
class Battery : public testing::Test {
protected:
    TempFolder dir;
    FakeHost host{dir.path()};
};

}  // namespace

// Whichever file was loaded, the save goes under the save id when there is one, so a game found by
// its legacy title moves to the new name. An id equal to the title is tried once, not twice.
TEST_F(Battery, LoadTriesTheSaveIdThenTheLegacyTitleAndSavesUnderTheSaveId) {
    struct Case {
        const char* what;
        const char* save_id;
        const char* title;
        std::vector<std::string> files;      // present before the run (8 KiB of 'x' each)
        std::vector<std::string> tried;      // loads asked for, in order
        std::string message;                 // the load line
        // Includes the ".sav" ending, which is cut off again below to get the name the console
        // line prints.
        std::string saved_as;
    } cases[] = {
        {"save id file", "Vorlix_Brackle__U__", "VORLIXBRACK", {"Vorlix_Brackle__U__.sav", "VORLIXBRACK.sav"},
         {"Vorlix_Brackle__U__.sav"}, "[GBRT] Loaded battery RAM for 'Vorlix_Brackle__U__'\n",
         "Vorlix_Brackle__U__.sav"},
        {"legacy title", "Vorlix_Brackle__U__", "VORLIXBRACK", {"VORLIXBRACK.sav"},
         {"Vorlix_Brackle__U__.sav", "VORLIXBRACK.sav"},
         "[GBRT] Loaded battery RAM for 'VORLIXBRACK' via legacy title fallback\n", "Vorlix_Brackle__U__.sav"},
        {"no save id", "", "VORLIXBRACK", {"VORLIXBRACK.sav"}, {"VORLIXBRACK.sav"},
         "[GBRT] Loaded battery RAM for 'VORLIXBRACK'\n", "VORLIXBRACK.sav"},
        {"no title", "", "", {}, {"UNKNOWN_GAME.sav"}, "", "UNKNOWN_GAME.sav"},
        {"id equal to the title", "VORLIXBRACK", "VORLIXBRACK", {}, {"VORLIXBRACK.sav"}, "", "VORLIXBRACK.sav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder and host for each row; otherwise the file one row saves would be found by the
        // next row's load, and loads_tried would add up across rows.
        TempFolder folder;
        FakeHost case_host(folder.path());
        for (const std::string& f : c.files) write_file(folder.file(f), bytes(8192, 'x'));
        GBContext* ctx = nullptr;
        const Captured loaded = capture([&] { ctx = start(image_with(c.title, kMbc5RamBattery, kRam8K), c.save_id, case_host); });
        EXPECT_EQ(case_host.loads_tried, c.tried);
        EXPECT_TRUE(contains(loaded.out, c.message)) << loaded.out;
        EXPECT_EQ(ctx->eram[0], c.files.empty() ? 0 : 'x');
        // Changes one byte only. "Sx" in the file then shows both that the current RAM was saved
        // and that the rest still holds the loaded data.
        ctx->eram[0] = 'S';
        const Captured saved = capture([&] { gb_context_destroy(ctx); });
        const std::string name = c.saved_as.substr(0, c.saved_as.size() - 4);
        EXPECT_TRUE(contains(saved.out, "[GBRT] Saved battery RAM for '" + name + "'\n")) << saved.out;
        // The length 2 is needed because a string built from "S\0" alone would end at the zero
        // byte.
        EXPECT_EQ(read_file(folder.file(c.saved_as)).substr(0, 2), c.files.empty() ? std::string("S\0", 2) : "Sx");
    }
}

// Lengths one short, one over and zero: an empty file counts as a wrong length, not as a missing
// save. The rejection stays with the context, so both the explicit snapshot and the save on
// destroy refuse, each with its own message.
TEST_F(Battery, AFileOfAnotherLengthIsRejectedAndNeverOverwritten) {
    for (size_t length : {8191u, 8193u, 0u}) {
        SCOPED_TRACE(length);
        const std::string path = dir.file("GAME.sav");
        const std::string content = bytes(length, 'q');
        write_file(path, content);
        GBContext* ctx = nullptr;
        const Captured loaded = capture([&] { ctx = start(image_with("GAME", kMbc5RamBattery, kRam8K), "", host); });
        EXPECT_EQ(loaded.err, "[GBRT] Rejected battery RAM '" + path + "': expected exactly 8192 bytes; automatic "
                                                                       "persistence overwrite suppressed\n");
        EXPECT_EQ(ctx->persistence_rejected, 1);
        EXPECT_EQ(ctx->eram[0], 0);  // untouched
        // Makes RAM differ from the file, so a save that slipped through would show in the final
        // comparison.
        ctx->eram[0] = 1;
        const Captured refused = capture([&] { EXPECT_FALSE(gb_context_save_battery_snapshot(ctx, ctx->eram, 8192)); });
        EXPECT_EQ(refused.err, "[GBRT] Refusing to overwrite persistence after a rejected load\n");
        const Captured ended = capture([&] { gb_context_destroy(ctx); });
        EXPECT_EQ(ended.err,
                  "[GBRT] Automatic persistence save suppressed because persisted data was rejected during load\n");
        EXPECT_EQ(read_file(path), content);
    }
}

// All the types listed get RAM, so the battery alone decides whether it is kept.
TEST_F(Battery, OnlyCartridgesWithABatterySaveTheirRam) {
    struct Case {
        u8 type;
        bool saved;
    } cases[] = {{kMbc5RamBattery, true}, {kMbc5Ram, false}, {0x02, false}, {0x03, true}, {0x13, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        TempFolder folder;
        FakeHost case_host(folder.path());
        GBContext* ctx = start(image_with("RAMCART", c.type, kRam8K), "", case_host);
        // Without RAM the `false` rows would pass for the wrong reason, having nothing to save.
        ASSERT_NE(ctx->eram, nullptr);
        capture([&] { EXPECT_EQ(gb_context_save_ram(ctx), c.saved); });
        capture([&] { gb_context_destroy(ctx); });
        // Checked after the destroy, so it covers the explicit save and the one at the end.
        EXPECT_EQ(file_exists(folder.file("RAMCART.sav")), c.saved);
    }
}

// The last row has a valid version but a magic one higher than the right one, so each of the two
// checks is tested separately.
TEST_F(Battery, ClockRecordVersionsAndRejection) {
    struct Case {
        u32 magic;
        u32 version;
        bool accepted;
    } cases[] = {{kMagic, 1, true}, {kMagic, 2, true}, {kMagic, 0, false}, {kMagic, 3, false}, {0x47525444, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        TempFolder folder;
        FakeHost case_host(folder.path());
        // A saved time of 0 means no catching up, so the registers come back as written although
        // the present is 500. The remainder has bit 22 set on top of the value 1: masked to 22
        // bits, 0x00400001 becomes 1.
        const std::string record = clock_record(c.magic, c.version, 0, 0x00400001, {7, 8, 9, 10, 0, 1, 2, 3, 4, 5, 1});
        write_file(folder.file("CLOCK.rtc"), record);
        // The RAM file is valid in every row. A rejected clock record must therefore hold back the
        // RAM save as well, as the rejected rows check at the end.
        write_file(folder.file("CLOCK.sav"), bytes(8192, 'r'));
        GBContext* ctx = nullptr;
        const Captured loaded =
            capture([&] { ctx = start(image_with("CLOCK", kMbc3TimerRamBattery, kRam8K), "", case_host, clock_config(500)); });
        if (c.accepted) {
            EXPECT_TRUE(contains(loaded.out, "[GBRT] Loaded RTC data for 'CLOCK' (serialization v" +
                                                 std::to_string(c.version) + ")\n"))
                << loaded.out;
            EXPECT_EQ(ctx->rtc.s, 7);
            EXPECT_EQ(ctx->rtc.m, 8);
            EXPECT_EQ(ctx->rtc.h, 9);
            EXPECT_EQ(ctx->rtc.dl, 10);
            EXPECT_EQ(ctx->rtc.latched_s, 1);
            EXPECT_EQ(ctx->rtc.latched_dh, 5);
            EXPECT_EQ(ctx->rtc.latch_state, 1);
            EXPECT_EQ(ctx->rtc.last_time, 1u);  // only the low 22 bits count
            EXPECT_EQ(ctx->persistence_rejected, 0);
        } else {
            EXPECT_EQ(loaded.err, "[GBRT] Rejected RTC data for 'CLOCK': unsupported magic or version; automatic "
                                  "persistence overwrite suppressed\n");
            // A refused record leaves nothing behind: the clock runs from zero instead of from the
            // record's 7 seconds.
            EXPECT_EQ(ctx->rtc.s, 0);
            EXPECT_EQ(ctx->rtc.active, 1);
            EXPECT_EQ(ctx->persistence_rejected, 1);
        }
        const Captured ended = capture([&] { gb_context_destroy(ctx); });
        if (!c.accepted) {
            // Neither file is written back.
            EXPECT_EQ(read_file(folder.file("CLOCK.rtc")), record);
            EXPECT_EQ(read_file(folder.file("CLOCK.sav")), bytes(8192, 'r'));
            EXPECT_TRUE(contains(ended.err, "Automatic persistence save suppressed")) << ended.err;
        }
    }
}

// The record starts at 03:10:50. Adding 3725 s, which is 1 h 2 min 5 s, gives 04:12:55 on the same
// day. A missing, equal or later saved time, or a halted clock, leaves the registers as they were.
TEST_F(Battery, TheClockCatchesUpOnTheElapsedTime) {
    struct Case {
        const char* what;
        u64 saved;
        u64 now;
        // Bit 0 is the ninth bit of the day count, 0x40 halts the clock and 0x80 records that the
        // count passed 511. In the last row the day is 256 + 20 = 276; 500 more make 776, which
        // wraps at 512 to 264. That leaves 8 in the low byte, with bit 0 and the carry set.
        u8 dh;
        u8 s, m, h, dl, dh_after;
    } cases[] = {
        {"1 h 2 min 5 s later", 1000, 1000 + 3725, 0x00, 55, 12, 4, 20, 0x00},
        {"no saved time", 0, 5000, 0x00, 50, 10, 3, 20, 0x00},
        {"halted clock", 1000, 5000, 0x40, 50, 10, 3, 20, 0x40},
        {"saved in the future", 6000, 5000, 0x00, 50, 10, 3, 20, 0x00},
        {"saved now", 5000, 5000, 0x00, 50, 10, 3, 20, 0x00},
        {"days carry past 511", 1000, 1000 + 86400ull * 500, 0x01, 50, 10, 3, 0xFF & (20 + 500 - 256), 0x80 | 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        FakeHost case_host(folder.path());
        write_file(folder.file("CLOCK.rtc"), clock_record(kMagic, 2, c.saved, 0, {50, 10, 3, 20, c.dh}));
        GBContext* ctx = nullptr;
        capture([&] { ctx = start(image_with("CLOCK", kMbc3TimerRamBattery, kRam8K), "", case_host, clock_config(c.now)); });
        EXPECT_EQ(ctx->rtc.s, c.s);
        EXPECT_EQ(ctx->rtc.m, c.m);
        EXPECT_EQ(ctx->rtc.h, c.h);
        EXPECT_EQ(ctx->rtc.dl, c.dl);
        EXPECT_EQ(ctx->rtc.dh, c.dh_after);
        // The halt bit decides `active` on load; no other register has a say in it.
        EXPECT_EQ(ctx->rtc.active, (c.dh & 0x40) ? 0 : 1);
        capture([&] { gb_context_destroy(ctx); });
    }
}

// With the override near the top of its range the catch-up is exact, not wrapped.
TEST_F(Battery, ClockArithmeticNearTheTopOfTheRangeDoesNotOverflow) {
    // Must not be 0, which would mean "no saved time" and skip the catch-up altogether.
    const u64 saved = 1;
    const u64 now = ~0ull;
    write_file(dir.file("CLOCK.rtc"), clock_record(kMagic, 2, saved, 0, {59, 59, 23, 0xFF, 0x01}));
    GBContext* ctx = nullptr;
    capture([&] { ctx = start(image_with("CLOCK", kMbc3TimerRamBattery, kRam8K), "", host, clock_config(now)); });
    // The record stands at day 511, 23:59:59, or 44236799 seconds. Added to an elapsed time of
    // 2^64 - 2, that no longer fits 64 bits, so the expected value is worked out in 128.
    const unsigned __int128 total = static_cast<unsigned __int128>(now - saved) + 59 + 59 * 60 + 23 * 3600 + 511ull * 86400;
    EXPECT_EQ(ctx->rtc.s, static_cast<u8>(total % 60));
    EXPECT_EQ(ctx->rtc.m, static_cast<u8>(total / 60 % 60));
    EXPECT_EQ(ctx->rtc.h, static_cast<u8>(total / 3600 % 24));
    const unsigned __int128 days = total / 86400;
    EXPECT_EQ(ctx->rtc.dl, static_cast<u8>(days & 0xFF));
    // The count is far past 511 days, so the carry is certain; bit 8 of the day count goes to bit
    // 0.
    EXPECT_EQ(ctx->rtc.dh, static_cast<u8>(0x80 | ((days >> 8) & 1)));
    // The save writes the override as the record's time.
    capture([&] { gb_context_destroy(ctx); });
    EXPECT_EQ(le64(read_file(dir.file("CLOCK.rtc")), 8), now);
}

// MBC3 with a timer keeps its clock record whether or not it has RAM: type 0x0F
// (no RAM) loads and saves it as 0x10 does, and writes no battery file.
TEST_F(Battery, ClockCartridgesKeepTheirClockWithOrWithoutRam) {
    struct Case {
        const char* what;
        u8 type, ram_code;
        bool battery_file;
    } cases[] = {
        {"type 0x0F, no RAM", 0x0F, 0x00, false},
        {"type 0x10, 8 KiB RAM", kMbc3TimerRamBattery, kRam8K, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        FakeHost case_host(folder.path());
        write_file(folder.file("CLOCK.rtc"), clock_record(kMagic, 2, 1000, 0, {50, 10, 3, 20, 0x00}));
        GBContext* ctx = nullptr;
        const Captured loaded =
            capture([&] { ctx = start(image_with("CLOCK", c.type, c.ram_code), "", case_host, clock_config(1000 + 3725)); });
        EXPECT_TRUE(contains(loaded.out, "[GBRT] Loaded RTC data for 'CLOCK' (serialization v2)\n")) << loaded.out;
        EXPECT_EQ(ctx->rtc.s, 55);
        EXPECT_EQ(ctx->rtc.m, 12);
        EXPECT_EQ(ctx->rtc.h, 4);
        // Moves the present on after loading, so the record's time shows when it was saved: 9000,
        // not the 4725 of the load.
        ctx->config.rtc_unix_time = 9000;
        const Captured saved = capture([&] { gb_context_destroy(ctx); });
        EXPECT_TRUE(contains(saved.out, "[GBRT] Saved RTC data for 'CLOCK' (serialization v2)\n")) << saved.out;
        const std::string record = read_file(folder.file("CLOCK.rtc"));
        // Stops the test here on a short file, before the reads at fixed offsets below.
        ASSERT_EQ(record.size(), 40u);
        EXPECT_EQ(le64(record, 8), 9000u);
        // Still the 55 seconds reached at load: changing the configured time alone doesn't move
        // the registers.
        EXPECT_EQ(static_cast<u8>(record[24]), 55);
        EXPECT_EQ(file_exists(folder.file("CLOCK.sav")), c.battery_file);
    }
}

TEST_F(Battery, TheSavedClockRecordHoldsEveryRegister) {
    GBContext* ctx = nullptr;
    capture([&] { ctx = start(image_with("CLOCK", kMbc3TimerRamBattery, kRam8K), "", host, clock_config(1234567)); });
    GBRtcState& rtc = ctx->rtc;
    // The five live and five latched registers all get different values, so two that changed
    // places in the file would be noticed. 0x3ABCDE fits in the 22 bits that a load keeps.
    rtc = GBRtcState{1, 2, 3, 4, 0x41, 5, 6, 7, 8, 0x81, 1, 0x3ABCDE, 0};
    const Captured saved = capture([&] { EXPECT_TRUE(gb_context_save_ram(ctx)); });
    EXPECT_TRUE(contains(saved.out, "[GBRT] Saved RTC data for 'CLOCK' (serialization v2)\n")) << saved.out;
    const std::string r = read_file(dir.file("CLOCK.rtc"));
    ASSERT_EQ(r.size(), 40u);
    // Explicit lengths here and below, since the expected bytes contain zeros that would otherwise
    // end the string.
    EXPECT_EQ(r.substr(0, 8), std::string("CTRG\x02\0\0\0", 8));
    EXPECT_EQ(le64(r, 8), 1234567u);
    EXPECT_EQ(le64(r, 16), 0x3ABCDEu);
    EXPECT_EQ(r.substr(24), std::string("\x01\x02\x03\x04\x41\x05\x06\x07\x08\x81\x01\0\0\0\0\0", 16));
    capture([&] { gb_context_destroy(ctx); });
}

TEST_F(Battery, IgnoringTheClockFileSkipsTheLoadButStillSaves) {
    // The 30 seconds are a marker: had the record been read, rtc.s would not be 0 below.
    write_file(dir.file("CLOCK.rtc"), clock_record(kMagic, 2, 0, 0, {30}));
    GBContext* ctx = nullptr;
    const Captured loaded =
        capture([&] { ctx = start(image_with("CLOCK", kMbc3TimerRamBattery, kRam8K), "", host, clock_config(99, true)); });
    EXPECT_TRUE(contains(loaded.out, "[GBRT] RTC persistence load explicitly ignored\n")) << loaded.out;
    EXPECT_EQ(ctx->rtc.s, 0);
    // The clock file isn't even asked for, while the RAM file still is.
    EXPECT_EQ(host.loads_tried, std::vector<std::string>{"CLOCK.sav"});
    capture([&] { gb_context_destroy(ctx); });
    // Ignoring a record is not rejecting it, so the save replaces it and stamps it with the
    // configured 99.
    EXPECT_EQ(le64(read_file(dir.file("CLOCK.rtc")), 8), 99u);
}

// Reverses the order used by start(): the image comes first, so the load has to wait until
// callbacks exist. Installing them again must not load again, as that would put the file's old
// contents over RAM changed since.
TEST_F(Battery, CallbacksInstalledTwiceLoadOnlyOnce) {
    write_file(dir.file("GAME.sav"), bytes(8192, 'a'));
    const std::vector<u8> image = image_with("GAME", kMbc5RamBattery, kRam8K);
    GBContext* ctx = gb_context_create(nullptr);
    capture([&] { gb_context_load_rom(ctx, image.data(), image.size()); });
    EXPECT_TRUE(host.loads_tried.empty());  // no callbacks yet
    const GBPlatformCallbacks callbacks = host.callbacks();
    capture([&] { gb_set_platform_callbacks(ctx, &callbacks); });
    EXPECT_EQ(host.loads_tried.size(), 1u);
    EXPECT_EQ(ctx->eram[0], 'a');
    capture([&] { gb_set_platform_callbacks(ctx, &callbacks); });
    EXPECT_EQ(host.loads_tried.size(), 1u);
    capture([&] { gb_context_destroy(ctx); });
}

TEST_F(Battery, ASaveThatFailsSaysSo) {
    GBContext* ctx = nullptr;
    capture([&] { ctx = start(image_with("GAME", kMbc5RamBattery, kRam8K), "", host); });
    // Set only after start-up, so the load goes through normally and just the save fails.
    host.fail_saves = true;
    const Captured c = capture([&] { EXPECT_FALSE(gb_context_save_ram(ctx)); });
    // Compares the entire output, so a second message, or one claiming success, would fail too.
    EXPECT_EQ(c.out, "[GBRT] Failed to save battery RAM for 'GAME'\n");
    capture([&] { gb_context_destroy(ctx); });
}

// The periodic save: a second after the last write, at most once a second, and
// at the latest ten seconds after a write while writes go on.
TEST_F(Battery, PeriodicSaveWaitsForAQuietSecond) {
    GBContext* ctx = nullptr;
    capture([&] { ctx = start(image_with("GAME", kMbc5RamBattery, kRam8K), "", host); });
    // The writes at 100 and 600 are followed by a save at 1600, exactly 1000 ms after the second;
    // 1500 is still too early. From 3000 on, each write restarts the quiet second, even after the
    // gap from 9000 to 12000, until 13000 reaches ten seconds after the first. That save includes
    // the write made in the same step, so 14000 has nothing left to do.
    struct Step {
        u64 ms;
        bool write;
        bool saves;
    } steps[] = {
        {0, false, false},    {100, true, false},  {600, true, false},   {1500, false, false},
        {1600, false, true},  {1700, false, false}, {1800, true, false},  {2700, false, false},
        {2800, false, true},  // quiet again a second after the write at 1800
        {3000, true, false},  {3500, true, false},  {4000, true, false},  {5000, true, false},
        {6000, true, false},  {7000, true, false},  {8000, true, false},  {9000, true, false},
        {12000, true, false}, {13000, true, true},  // written every step: ten seconds after the first
        {13500, false, false}, {14000, false, false},
    };
    // Carries the timing from step to step, so it must live outside the loop, and the times must
    // not go backwards.
    GBBatteryAutosave state;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.ms);
        // The test only ever sets the flag; taking note of the write and noticing that no more
        // follow is up to the step.
        if (s.write) ctx->eram_dirty = 1;
        bool saved = false;
        capture([&] { saved = gbrt_battery_autosave_step(ctx, &state, s.ms); });
        EXPECT_EQ(saved, s.saves);
    }
    capture([&] { gb_context_destroy(ctx); });
}

TEST_F(Battery, PeriodicSaveLeavesRejectedAndBatterylessCartridgesAlone) {
    write_file(dir.file("BAD.sav"), "short");
    GBContext* rejected = nullptr;
    GBContext* plain = nullptr;
    capture([&] {
        // Both contexts share one host and folder; their titles keep the files apart.
        rejected = start(image_with("BAD", kMbc5RamBattery, kRam8K), "", host);
        plain = start(image_with("PLAIN", kMbc5Ram, kRam8K), "", host);
    });
    for (GBContext* ctx : {rejected, plain}) {
        GBBatteryAutosave state;
        // Marks RAM as changed, so that a refusal can't be put down to there being nothing to
        // save.
        ctx->eram_dirty = 1;
        const Captured c = capture([&] {
            // The three times go past both the quiet second and the ten-second limit, so a save
            // held back only by timing would have happened by the last call.
            EXPECT_FALSE(gbrt_battery_autosave_step(ctx, &state, 0));
            EXPECT_FALSE(gbrt_battery_autosave_step(ctx, &state, 5000));
            EXPECT_FALSE(gbrt_battery_autosave_step(ctx, &state, 20000));
        });
        EXPECT_EQ(c.err, "");  // no repeated refusal lines
    }
    capture([&] {
        gb_context_destroy(rejected);
        gb_context_destroy(plain);
    });
    EXPECT_EQ(read_file(dir.file("BAD.sav")), "short");
    EXPECT_FALSE(file_exists(dir.file("PLAIN.sav")));
}
