// The built-in cartridge, run headless through the runtime with scripted input:
// its header and layout, the title screen, the answer to every button, and the
// high-score table in battery RAM.
//
// Set VORLIX_FRAME_DIR to a folder to have the runs write the frames they compare
// as PPM files there.
//
// The whole scripted game gives the same frames with the picture unit caught up at
// every tick as with the clock's lean path; with the cartridge's translation in the
// build, it also runs translated and must give the same frames and battery RAM as
// the interpreter.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/bus.h"
#include "core/context.h"
#include "core/joypad.h"
#include "core/run.h"
#include "core/switches.h"
#include "exec/fallback.h"
#include "exec/translation.h"
#include "tests/support/clock_equivalence.h"
#include "tests/support/rom_runner.h"

#ifdef CORVANE_HAVE_BUILTIN_TRANSLATION
#include "Vorlix_Brackle__U___translation.h"
#endif

namespace {

const char* const kImagePath = CORVANE_BUILTIN_IMAGE_PATH;
constexpr size_t kImageSize = 1u << 20;
constexpr size_t kBank = 0x4000;

// Joypad lines of the script, as the game's own key bits: d-pad in the low
// nibble, buttons in the high one.
enum Key : u8 {
    kRight = 0x01, kLeft = 0x02, kUp = 0x04, kDown = 0x08,
    kA = 0x10, kB = 0x20, kSelect = 0x40, kStart = 0x80,
};

void set_keys(u8 keys) {
    g_joypad_dpad = static_cast<u8>(~keys & 0x0F) | 0xF0;
    g_joypad_buttons = static_cast<u8>(~(keys >> 4) & 0x0F) | 0xF0;
}

// Battery RAM layout of the game (see game/scores.c).
constexpr size_t kSaveVersion = 4;
constexpr size_t kSaveGames = 6;
constexpr size_t kSaveLast = 8;
constexpr size_t kSaveTable = 0x0A;
constexpr size_t kSaveCheck = 0x28;
constexpr size_t kSaveSize = 0x2A;

std::array<u8, 2> fletcher16(const u8* p, size_t n) {
    unsigned a = 0, b = 0;
    for (size_t i = 0; i < n; ++i) {
        a = (a + p[i]) % 255;
        b = (b + a) % 255;
    }
    return {static_cast<u8>(a), static_cast<u8>(b)};
}

bool save_is_valid(const std::vector<u8>& eram) {
    if (eram.size() < kSaveSize) return false;
    if (eram[0] != 'V' || eram[1] != 'B' || eram[2] != 'H' || eram[3] != 'S' || eram[kSaveVersion] != 1) return false;
    const auto check = fletcher16(eram.data(), kSaveCheck);
    return check[0] == eram[kSaveCheck] && check[1] == eram[kSaveCheck + 1];
}

unsigned u16_at(const std::vector<u8>& eram, size_t at) { return eram[at] | (eram[at + 1] << 8); }

struct Entry {
    std::string name;
    unsigned score;
    unsigned wave;
};

Entry entry_at(const std::vector<u8>& eram, int rank) {
    const size_t at = kSaveTable + static_cast<size_t>(rank) * 6;
    return {std::string(eram.begin() + static_cast<long>(at), eram.begin() + static_cast<long>(at) + 3),
            u16_at(eram, at + 3), eram[at + 5]};
}

u32 frame_hash(const u32* fb) {
    u32 h = 2166136261u;
    for (size_t i = 0; i < 160 * 144; ++i) {
        h = (h ^ fb[i]) * 16777619u;
    }
    return h;
}

void dump_frame(const std::string& name, const u32* fb) {
    const char* dir = std::getenv("VORLIX_FRAME_DIR");
    if (dir == nullptr || fb == nullptr) return;
    const std::string path = std::string(dir) + "/" + name + ".ppm";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fprintf(f, "P6\n160 144\n255\n");
    for (size_t i = 0; i < 160 * 144; ++i) {
        const u8 rgb[3] = {static_cast<u8>(fb[i] >> 16), static_cast<u8>(fb[i] >> 8), static_cast<u8>(fb[i])};
        std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
}

// Text of BG map row `row` from column 0 (VRAM bank 0, map at 9800).
std::string map_text(const GBContext* ctx, int row, int length) {
    std::string text;
    for (int i = 0; i < length; ++i) text.push_back(static_cast<char>(ctx->vram[0x1800 + row * 32 + i]));
    return text;
}

// One scripted run: keys held per slice range, frames kept at chosen slices.
struct Press {
    u64 from, to;  // slices [from, to)
    u8 keys;
};

struct ScriptedRun {
    u32 model = 1;
    u8 compatibility = 0;
    double seconds = 5.0;
    std::vector<Press> presses;
    std::vector<u64> grab_at;  // the frame completed before these slices
    std::function<void(GBContext*, u64)> extra;

    std::map<u64, std::vector<u32>> frames;
    RomRunResult result;

    void run(const std::string& dump_name = "") {
        RomRunOptions options;
        options.model = model;
        options.cgb_compatibility_mode = compatibility;
        options.seconds = seconds;
        options.stop_on_serial_verdict = false;
        options.before_slice = [this, &dump_name](GBContext* ctx, u64 slice) {
            u8 keys = 0;
            for (const Press& p : presses) {
                if (slice >= p.from && slice < p.to) keys |= p.keys;
            }
            set_keys(keys);
            for (u64 at : grab_at) {
                if (slice != at) continue;
                const u32* fb = gb_get_framebuffer(ctx);
                if (fb != nullptr) {
                    frames[at].assign(fb, fb + 160 * 144);
                    if (!dump_name.empty()) dump_frame(dump_name + "_" + std::to_string(at), fb);
                }
            }
            if (extra) extra(ctx, slice);
        };
        result = run_rom_file(kImagePath, options);
        set_keys(0);
    }

    u32 hash_at(u64 slice) const {
        const auto it = frames.find(slice);
        return it == frames.end() ? 0 : frame_hash(it->second.data());
    }
};

class VorlixRun : public ::testing::Test {
protected:
    void TearDown() override { set_keys(0); }
};

// ---------------------------------------------------------------- the image itself

TEST(VorlixImage, HeaderAndLayout) {
    const std::vector<u8> image = read_file_bytes(kImagePath);
    ASSERT_EQ(image.size(), kImageSize) << kImagePath;
    EXPECT_EQ(std::string(image.begin() + 0x134, image.begin() + 0x142), "VORLIX BRACKLE");
    EXPECT_EQ(image[0x142], 0x00);
    EXPECT_EQ(image[0x143], 0x80);  // CGB-compatible
    EXPECT_EQ(image[0x147], 0x1E);  // MBC5 with rumble, RAM and battery
    EXPECT_EQ(image[0x148], 0x05);  // 1 MiB
    EXPECT_EQ(image[0x149], 0x02);  // 8 KiB RAM

    // The logo's first row and the checksums a console checks.
    const u8 logo_start[8] = {0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(image[0x104 + i], logo_start[i]) << i;
    u8 header = 0;
    for (size_t i = 0x134; i <= 0x14C; ++i) header = static_cast<u8>(header - image[i] - 1);
    EXPECT_EQ(image[0x14D], header);
    unsigned global = 0;
    for (size_t i = 0; i < image.size(); ++i) {
        if (i != 0x14E && i != 0x14F) global += image[i];
    }
    EXPECT_EQ((image[0x14E] << 8) | image[0x14F], global & 0xFFFF);

    // Code and data in at least four switchable banks; everything after the last
    // used bank is 0xFF.
    int used_banks = 0;
    size_t last_used = 0;
    for (size_t bank = 1; bank < kImageSize / kBank; ++bank) {
        bool used = false;
        for (size_t i = 0; i < kBank && !used; ++i) used = image[bank * kBank + i] != 0xFF;
        if (used) {
            ++used_banks;
            last_used = bank;
        }
    }
    EXPECT_GE(used_banks, 4);
    for (size_t i = (last_used + 1) * kBank; i < kImageSize; ++i) ASSERT_EQ(image[i], 0xFF) << i;

    // The OAM-DMA routine that start-up copies to FF80.
    const u8 routine[10] = {0x3E, 0xD0, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
    bool found = false;
    for (size_t i = 0; i + 10 <= kBank && !found; ++i) found = std::equal(routine, routine + 10, image.begin() + static_cast<long>(i));
    EXPECT_TRUE(found);
}

// ---------------------------------------------------------------- title screen

// The title frame 120 slices after power-on, recorded once it was checked by eye
// (a change to the cartridge's title screen or its timing changes these on purpose).
struct ModelCase {
    const char* name;
    u32 model;
    u8 compatibility;
    u32 title_hash;
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class VorlixTitle : public VorlixRun, public ::testing::WithParamInterface<ModelCase> {
protected:
    ScriptedRun title_run(std::vector<u64> grab_at) const {
        ScriptedRun r;
        r.model = GetParam().model;
        r.compatibility = GetParam().compatibility;
        r.seconds = 2.5;
        r.grab_at = std::move(grab_at);
        return r;
    }
};

TEST_P(VorlixTitle, FrameIsStableAndDrawn) {
    ScriptedRun first = title_run({120});
    ScriptedRun second = title_run({120});
    first.run(std::string("title_") + GetParam().name);
    second.run();
    ASSERT_EQ(first.frames.count(120), 1u);
    EXPECT_EQ(first.hash_at(120), second.hash_at(120));
    EXPECT_EQ(first.hash_at(120), GetParam().title_hash) << std::hex << first.hash_at(120);

    // A real picture: several colours, not one flat fill.
    std::map<u32, int> colours;
    for (u32 px : first.frames[120]) ++colours[px];
    EXPECT_GE(colours.size(), 4u);
}

// The mid-frame split: the ticker's last eight lines scroll while the logo above
// stands still.
TEST_P(VorlixTitle, TickerScrollsBelowTheSplit) {
    ScriptedRun r = title_run({120, 124});
    r.run();
    ASSERT_EQ(r.frames.size(), 2u);
    const std::vector<u32>& a = r.frames[120];
    const std::vector<u32>& b = r.frames[124];
    auto rows_equal = [&](int from, int to) {
        return std::equal(a.begin() + from * 160, a.begin() + to * 160, b.begin() + from * 160);
    };
    EXPECT_TRUE(rows_equal(0, 48)) << "the logo moved";
    EXPECT_FALSE(rows_equal(136, 144)) << "the ticker stood still";
}

INSTANTIATE_TEST_SUITE_P(Models, VorlixTitle,
                         ::testing::Values(ModelCase{"Dmg", 0, 0, 0xDC5AF2E4u},
                                           ModelCase{"Cgb", 1, 0, 0x4FCE33EAu},
                                           ModelCase{"CgbCompatibility", 1, 1, 0xEF3F770Bu}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- sound

// The title tune plays on all four channels: over a few seconds each channel's
// bit in NR52 is seen set.
TEST_F(VorlixRun, TitleTunePlaysOnAllFourChannels) {
    u8 seen = 0;
    ScriptedRun r;
    r.seconds = 6.0;
    r.extra = [&seen](GBContext* ctx, u64 slice) {
        if (slice >= 30) seen |= gb_read8(ctx, 0xFF26) & 0x0F;
    };
    r.run();
    EXPECT_EQ(seen, 0x0F);
}

// ---------------------------------------------------------------- battery RAM

TEST_F(VorlixRun, BlankSaveIsInitialised) {
    ScriptedRun r;
    r.seconds = 0.5;
    r.run();
    ASSERT_GE(r.result.eram.size(), kSaveSize);
    ASSERT_TRUE(save_is_valid(r.result.eram));
    EXPECT_EQ(u16_at(r.result.eram, kSaveGames), 0u);
    const Entry first = entry_at(r.result.eram, 0);
    EXPECT_EQ(first.name, "VOR");
    EXPECT_EQ(first.score, 1000u);
    for (int i = 1; i < 5; ++i) EXPECT_LT(entry_at(r.result.eram, i).score, entry_at(r.result.eram, i - 1).score);
}

// A save whose check bytes do not match is replaced by the default table; a good
// one is kept as it is.
TEST_F(VorlixRun, SaveCheckDecidesWhatIsKept) {
    std::vector<u8> good(kSaveSize, 0);
    const char* names[5] = {"TST", "ABC", "DEF", "GHI", "JKL"};
    good[0] = 'V', good[1] = 'B', good[2] = 'H', good[3] = 'S', good[4] = 1;
    good[5] = 1 | (2 << 1);  // music on, hard
    good[kSaveGames] = 7;
    for (int i = 0; i < 5; ++i) {
        const size_t at = kSaveTable + static_cast<size_t>(i) * 6;
        for (int j = 0; j < 3; ++j) good[at + static_cast<size_t>(j)] = static_cast<u8>(names[i][j]);
        good[at + 3] = static_cast<u8>(50 - i);
        good[at + 4] = static_cast<u8>(5 - i);  // 50 - i + 256 * (5 - i)
        good[at + 5] = 3;
    }
    const auto check = fletcher16(good.data(), kSaveCheck);
    good[kSaveCheck] = check[0];
    good[kSaveCheck + 1] = check[1];
    std::vector<u8> torn = good;
    torn[kSaveTable + 3] ^= 0x40;

    for (const bool keep : {true, false}) {
        const std::vector<u8>& before = keep ? good : torn;
        ScriptedRun r;
        r.seconds = 0.5;
        r.extra = [&before](GBContext* ctx, u64 slice) {
            if (slice == 0) std::copy(before.begin(), before.end(), ctx->eram);
        };
        r.run();
        ASSERT_GE(r.result.eram.size(), kSaveSize);
        ASSERT_TRUE(save_is_valid(r.result.eram));
        if (keep) {
            EXPECT_TRUE(std::equal(good.begin(), good.end(), r.result.eram.begin()));
        } else {
            EXPECT_EQ(entry_at(r.result.eram, 0).name, "VOR");
            EXPECT_EQ(u16_at(r.result.eram, kSaveGames), 0u);
        }
    }
}

// ---------------------------------------------------------------- play

// From the title, Start begins a game; each button then changes what is on the
// screen compared with the same run without it.
constexpr u64 kStartAt = 40;
constexpr u64 kPressAt = 200;
constexpr u64 kPressFor = 14;
constexpr u64 kLookAt = kPressAt + kPressFor;

struct ButtonCase {
    const char* name;
    u8 key;
};

void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.name; }

class VorlixButtons : public VorlixRun, public ::testing::WithParamInterface<ButtonCase> {};

ScriptedRun game_run(u8 extra_key) {
    ScriptedRun r;
    r.seconds = static_cast<double>(kLookAt + 5) * 70224.0 / 4194304.0;
    r.presses = {{kStartAt, kStartAt + 2, kStart}};
    if (extra_key != 0) r.presses.push_back({kPressAt, kPressAt + kPressFor, extra_key});
    if (extra_key == kStart) r.presses.back().to = kPressAt + 2;  // pause, and stay paused
    r.grab_at = {kStartAt, kLookAt - 8, kLookAt};
    return r;
}

TEST_P(VorlixButtons, ChangesTheGame) {
    const ButtonCase& c = GetParam();
    ScriptedRun quiet = game_run(0);
    ScriptedRun pressed = game_run(c.key);
    quiet.run();
    pressed.run(std::string("button_") + c.name);
    ASSERT_EQ(quiet.frames.size(), 3u);
    ASSERT_EQ(pressed.frames.size(), 3u);
    // The game screen is not the title screen.
    EXPECT_NE(quiet.hash_at(kStartAt), quiet.hash_at(kLookAt));
    // Without a difference before the press, the button makes one after it.
    EXPECT_EQ(quiet.hash_at(kStartAt), pressed.hash_at(kStartAt));
    EXPECT_TRUE(quiet.hash_at(kLookAt - 8) != pressed.hash_at(kLookAt - 8) ||
                quiet.hash_at(kLookAt) != pressed.hash_at(kLookAt))
        << c.name << " changed nothing on screen";
}

INSTANTIATE_TEST_SUITE_P(EightButtons, VorlixButtons,
                         ::testing::Values(ButtonCase{"Right", kRight}, ButtonCase{"Left", kLeft},
                                           ButtonCase{"Up", kUp}, ButtonCase{"Down", kDown},
                                           ButtonCase{"A", kA}, ButtonCase{"B", kB},
                                           ButtonCase{"Select", kSelect}, ButtonCase{"Start", kStart}),
                         [](const auto& info) { return std::string(info.param.name); });

// A whole game: hard difficulty, Vorlix turns and fires until the brackles win;
// the new high score gets the name "BCA". The script reacts to what the game shows,
// so it plays the same way whatever runs the cartridge.
class WholeGameScript {
public:
    void operator()(GBContext* ctx, u64 slice) {
        u8 keys = 0;
        switch (stage_) {
        case kTitle:
            if (slice == 30) keys = kRight;  // difficulty: hard
            if (slice == 40 || slice == 41) keys = kStart;
            if (slice == 42) {
                stage_ = kPlaying;
                stage_start_ = slice;
            }
            break;
        case kPlaying: {
            // Fire all the time and turn round on the spot: every eighth slice a
            // one-slice tap of the next of the eight directions.
            static const u8 circle[8] = {kRight, kRight | kUp, kUp, kUp | kLeft,
                                         kLeft, kLeft | kDown, kDown, kDown | kRight};
            const u64 t = slice - stage_start_;
            keys = static_cast<u8>(kA | (t % 8 == 0 ? circle[(t / 8) % 8] : 0));
            if (ctx->eram != nullptr && ctx->eram[kSaveGames] != 0) {  // the game has been counted
                stage_ = kNaming;
                stage_start_ = slice;
                keys = 0;
            }
            break;
        }
        case kNaming:
            if (map_text(ctx, 2, 17) == "  NEW HIGH SCORE!") saw_name_screen_ = true;
            // One key every 12 slices, held for 2.
            if (saw_name_screen_ && slice > stage_start_ + 60 && next_name_key_ < kNameKeys.size()) {
                const u64 t = slice - stage_start_ - 60;
                if (t % 12 < 2) keys = kNameKeys[next_name_key_];
                if (t % 12 == 2) ++next_name_key_;
                if (t == 12 * 4) dump_frame("name_entry", gb_get_framebuffer(ctx));
            }
            if (next_name_key_ == kNameKeys.size() || slice > stage_start_ + 600) {
                stage_ = kDone;
                stage_start_ = slice;
            }
            break;
        case kDone:
            break;
        }
        set_keys(keys);
        if (stage_ == kDone && slice == stage_start_ + 30) dump_frame("after_game", gb_get_framebuffer(ctx));
    }

    bool saw_name_screen() const { return saw_name_screen_; }
    bool done() const { return stage_ == kDone; }

private:
    enum Stage { kTitle, kPlaying, kNaming, kDone };
    inline static const std::vector<u8> kNameKeys = {kUp, kA, kUp, kUp, kA, kStart};
    Stage stage_ = kTitle;
    u64 stage_start_ = 0;
    size_t next_name_key_ = 0;
    bool saw_name_screen_ = false;
};

TEST_F(VorlixRun, GameOverPutsTheScoreInBatteryRam) {
    WholeGameScript script;
    ScriptedRun r;
    r.seconds = 120.0;
    r.extra = [&](GBContext* ctx, u64 slice) { script(ctx, slice); };
    r.run();

    ASSERT_GE(r.result.eram.size(), kSaveSize);
    ASSERT_TRUE(save_is_valid(r.result.eram));
    EXPECT_EQ(u16_at(r.result.eram, kSaveGames), 1u);
    const unsigned last = u16_at(r.result.eram, kSaveLast);
    EXPECT_GT(last, 0u);
    EXPECT_EQ(r.result.eram[5] >> 1, 2u);  // hard, as chosen on the title screen
    ASSERT_TRUE(script.saw_name_screen()) << "score " << last << " did not reach the table";
    bool found = false;
    for (int i = 0; i < 5; ++i) {
        const Entry e = entry_at(r.result.eram, i);
        if (e.name == "BCA") {
            found = true;
            EXPECT_EQ(e.score, last);
            EXPECT_GE(e.wave, 1u);
        }
    }
    EXPECT_TRUE(found);
}

struct PlayRecord {
    std::vector<u32> frame_hashes;  // one per slice
    std::vector<u64> cycles;        // total cycles before each slice
    u64 fallbacks = 0;              // dispatch fallbacks counted by the last slice
    RomRunResult result;
    bool finished = false;
};

PlayRecord play_whole_game(u32 model, const GBTranslation* translation) {
    gbrt_set_translation(translation);
    WholeGameScript script;
    PlayRecord record;
    ScriptedRun r;
    r.model = model;
    r.seconds = 120.0;
    r.extra = [&](GBContext* ctx, u64 slice) {
        const u32* fb = gb_get_framebuffer(ctx);
        record.frame_hashes.push_back(fb != nullptr ? frame_hash(fb) : 0);
        record.cycles.push_back(ctx->total_cycles);
        record.fallbacks = ctx->dispatch_fallbacks;
        script(ctx, slice);
    };
    r.run();
    gbrt_set_translation(nullptr);
    record.result = r.result;
    record.finished = script.done();
    return record;
}

// The clock runs up to its deadline and leaves the units behind between their
// events; the whole game must give the same frames, cycle counts, machine, sound
// samples and battery RAM as with the full path at every tick, interpreted and
// translated, on both consoles and in double speed.
struct LeanClockCase {
    const char* name;
    u32 model;
    bool double_speed;
    bool translated;
    bool benchmark = false;
};

void PrintTo(const LeanClockCase& c, std::ostream* os) { *os << c.name; }

class VorlixLeanClock : public ::testing::TestWithParam<LeanClockCase> {
protected:
    void TearDown() override {
        gbrt_set_translation(nullptr);
        set_keys(0);
    }
};

TEST_P(VorlixLeanClock, WholeGameMatchesTheFullPathAtEveryTick) {
    const LeanClockCase& c = GetParam();
#ifdef CORVANE_HAVE_BUILTIN_TRANSLATION
    gbrt_set_translation(c.translated ? &Vorlix_Brackle__U___translation : nullptr);
#else
    if (c.translated) GTEST_SKIP() << "no translation of the built-in cartridge in this build";
#endif
    const std::vector<u8> image = read_file_bytes(kImagePath);
    ASSERT_FALSE(image.empty());
    bool finished = true;
    ClockRunOptions options;
    options.model = c.model;
    options.double_speed = c.double_speed;
    options.benchmark = c.benchmark;
    options.slices = 120 * 60;
    options.stop_on_verdict = false;
    ClockRunRecord records[2];
    for (int run = 0; run < 2; ++run) {
        WholeGameScript script;
        options.before_slice = [&script](GBContext* ctx, u64 slice) { script(ctx, slice); };
        gbrt_force_full_tick = run == 0 ? 1 : 0;
        gbrt_benchmark_fast_tick_enabled = c.benchmark ? 1 : 0;
        records[run] = record_clock_run(image, options);
        gbrt_force_full_tick = 0;
        gbrt_benchmark_fast_tick_enabled = 0;
        set_keys(0);
        finished = finished && script.done();
    }
    ASSERT_TRUE(finished) << "the scripted game did not reach its end";
    if (!c.benchmark) {
        EXPECT_GT(records[0].samples, 0u);
    }
    EXPECT_EQ(first_difference(records[0], records[1]), "");
}

INSTANTIATE_TEST_SUITE_P(Runs, VorlixLeanClock,
                         ::testing::Values(LeanClockCase{"InterpretedDmg", 0, false, false},
                                           LeanClockCase{"InterpretedCgb", 1, false, false},
                                           LeanClockCase{"TranslatedDmg", 0, false, true},
                                           LeanClockCase{"TranslatedCgb", 1, false, true},
                                           LeanClockCase{"TranslatedCgbDoubleSpeed", 1, true, true},
                                           LeanClockCase{"TranslatedDmgBenchmark", 0, false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef CORVANE_HAVE_BUILTIN_TRANSLATION
// The same whole game with the cartridge's translation installed: every frame,
// the machine's cycle count and the battery RAM at the end equal the
// interpreter's, on the colour and the monochrome console.
class VorlixTranslated : public ::testing::TestWithParam<u32> {
protected:
    void TearDown() override {
        gbrt_set_translation(nullptr);
        set_keys(0);
    }
};

TEST_P(VorlixTranslated, WholeGameMatchesTheInterpreter) {
    const PlayRecord interpreted = play_whole_game(GetParam(), nullptr);
    const u8 tracking = gbrt_dispatch_fallback_tracking_enabled;
    gbrt_dispatch_fallback_tracking_enabled = 1;
    const PlayRecord translated = play_whole_game(GetParam(), &Vorlix_Brackle__U___translation);
    gbrt_dispatch_fallback_tracking_enabled = tracking;
    // The translation covers the whole game, code reached through function
    // pointers and jump tables included: nothing falls back to the interpreter.
    EXPECT_EQ(translated.fallbacks, 0u);
    ASSERT_TRUE(interpreted.finished) << "the scripted game did not reach its end";
    ASSERT_EQ(translated.frame_hashes.size(), interpreted.frame_hashes.size());
    for (size_t i = 0; i < interpreted.frame_hashes.size(); ++i) {
        ASSERT_EQ(translated.cycles[i], interpreted.cycles[i]) << "cycle count differs before slice " << i;
        ASSERT_EQ(translated.frame_hashes[i], interpreted.frame_hashes[i]) << "frame differs before slice " << i;
    }
    EXPECT_EQ(translated.result.eram, interpreted.result.eram);
    EXPECT_EQ(translated.result.frames, interpreted.result.frames);
}

INSTANTIATE_TEST_SUITE_P(Models, VorlixTranslated, ::testing::Values(0u, 1u),
                         [](const auto& info) { return info.param == 0 ? std::string("Dmg") : std::string("Cgb"); });
#endif

}  // namespace
