// A cartridge chosen in the file dialog runs on the console its header asks for,
// exactly as the program built for it (corvane-<name>) runs it: the same console
// mode under each model word and the same picture. The header-flag cartridge
// shows the mode on its picture; every test cartridge is compared with its own
// program at a frame past its title.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chosen_cartridges.h"
#include "tests/driver/program_runner.h"

namespace {

enum class Mode { Dmg, Compatibility, Cgb, Unknown, Refused };

const char* mode_name(Mode mode) {
    switch (mode) {
        case Mode::Dmg: return "DMG";
        case Mode::Compatibility: return "compatibility";
        case Mode::Cgb: return "CGB native";
        case Mode::Refused: return "refused";
        default: return "unknown";
    }
}

// The program whose file dialog chooses the cartridge: the built-in cartridge's
// when the build makes it, else the test program without translated code.
std::string chooser() {
#ifdef CORVANE_PROGRAM
    return CORVANE_PROGRAM;
#else
    return null_program();
#endif
}

struct RunOutcome {
    ProgramResult result;
    std::string hash;   // of the dumped frame, empty without one
    std::string frame;  // the PPM file
    std::string state;  // the save state written at exit
};

std::string frame_hash(const std::string& out, int frame) {
    for (const std::string& line : split_lines(out)) {
        int number = 0;
        char hash[16] = {};
        if (std::sscanf(line.c_str(), "[AUTO] Frame %d hash: %15s", &number, hash) == 2 && number == frame) return hash;
    }
    return "";
}

size_t colour_count(const std::string& ppm) {
    const std::string header = "P6\n160 144\n255\n";
    if (ppm.compare(0, header.size(), header) != 0) return 0;
    std::set<std::string> colours;
    for (size_t i = header.size(); i + 3 <= ppm.size(); i += 3) colours.insert(ppm.substr(i, 3));
    return colours.size();
}

// The mode from the configuration record in a save state: the record follows the
// 56-byte header and 32 bytes of the core block; the model is its first word, the
// compatibility byte follows.
Mode mode_of(const std::string& state) {
    constexpr size_t kConfig = 56 + 32;
    if (state.size() < kConfig + 5) return Mode::Unknown;
    const u8 model = static_cast<u8>(state[kConfig]);
    const u8 compatibility = static_cast<u8>(state[kConfig + 4]);
    if (model == 0) return Mode::Dmg;
    return compatibility == 1 ? Mode::Compatibility : Mode::Cgb;
}

std::vector<std::string> dump_args(const TempDir& dir, int frame, std::vector<std::string> args) {
    const std::string n = std::to_string(frame);
    args.insert(args.end(), {"--headless", "--limit-frames", n, "--dump-frames", n, "--screenshot-prefix",
                             dir.file("frame"), "--save-state-file", dir.file("end.state")});
    return args;
}

RunOutcome collect(const TempDir& dir, int frame, ProgramResult result) {
    RunOutcome run;
    run.result = std::move(result);
    run.hash = frame_hash(run.result.out, frame);
    char name[32];
    std::snprintf(name, sizeof(name), "frame_%05d.ppm", frame);
    run.frame = read_text(dir.file(name));
    run.state = read_text(dir.file("end.state"));
    return run;
}

// The image chosen in the program's file dialog.
RunOutcome chosen_run(const std::string& program, const TempDir& dir, const std::string& image, int frame,
                      std::vector<std::string> args) {
    return collect(dir, frame, run_program(program, chosen_image_options(dir, image, dump_args(dir, frame, args))));
}

// The program built for the image, with no dialog.
RunOutcome own_run(const TempDir& dir, const std::string& program, int frame, std::vector<std::string> args) {
    return collect(dir, frame, run_program(program, folder_program_options(dir, dump_args(dir, frame, args), 120.0)));
}

constexpr const char* kCgbOnlyRefused = "CGB-only ROMs cannot run with --model dmg";

}  // namespace

// Header flag x model word: the mode the chosen image runs in, and the picture of
// the image's own program with the same options. The image is chosen in the
// built-in cartridge's program (interpreted) and in its own program (translated,
// since the choice is the image of that program's translation). A CGB-only
// cartridge is refused on the monochrome model by all three.
TEST(ChosenConsole, TheHeaderFlagAndTheModelWordChooseTheMode) {
    struct Case {
        const char* flag;
        const char* model;
        Mode mode;
    } cases[] = {
        {"00", "auto", Mode::Dmg}, {"00", "dmg", Mode::Dmg}, {"00", "cgb", Mode::Compatibility},
        {"80", "auto", Mode::Cgb}, {"80", "dmg", Mode::Dmg}, {"80", "cgb", Mode::Cgb},
        {"c0", "auto", Mode::Cgb}, {"c0", "dmg", Mode::Refused}, {"c0", "cgb", Mode::Cgb},
    };
    constexpr int kFrame = 30;
    std::map<Mode, std::set<std::string>> pictures;
    for (const Case& c : cases) {
        const std::string name = std::string("header_flag_") + c.flag;
        SCOPED_TRACE(name + " --model " + c.model);
        const std::string image = std::string(HEADER_FLAG_IMAGE_DIR) + "/" + name + ".gb";
        const std::string program = std::string(HEADER_FLAG_PROGRAM_DIR) + "/corvane-" + name;
        ASSERT_TRUE(file_exists(image)) << image;
        TempDir chosen_dir, translated_dir, own_dir;
        const RunOutcome chosen = chosen_run(chooser(), chosen_dir, image, kFrame, {"--model", c.model});
        const RunOutcome translated = chosen_run(program, translated_dir, image, kFrame, {"--model", c.model});
        const RunOutcome own = own_run(own_dir, program, kFrame, {"--model", c.model});
        if (c.mode == Mode::Refused) {
            for (const RunOutcome* run : {&chosen, &translated, &own}) {
                EXPECT_EQ(run->result.status, 1) << run->result.err;
                EXPECT_TRUE(has_line(run->result.err, kCgbOnlyRefused)) << run->result.err;
                EXPECT_TRUE(run->state.empty()) << "the refused run went on";
            }
            continue;
        }
        ASSERT_EQ(own.result.status, 0) << own.result.err;
        EXPECT_STREQ(mode_name(mode_of(own.state)), mode_name(c.mode));
        ASSERT_FALSE(own.hash.empty()) << own.result.out;
        for (const RunOutcome* run : {&chosen, &translated}) {
            SCOPED_TRACE(run == &chosen ? "interpreted" : "translated");
            ASSERT_EQ(run->result.status, 0) << run->result.err;
            EXPECT_STREQ(mode_name(mode_of(run->state)), mode_name(c.mode));
            EXPECT_EQ(run->hash, own.hash);
            EXPECT_GE(colour_count(run->frame), 4u) << "the picture is not drawn in four colours";
        }
        pictures[c.mode].insert(chosen.hash);
    }
    // Each mode shows its own picture: the monochrome shades, the colours of the
    // title, the cartridge's own colours.
    ASSERT_EQ(pictures.size(), 3u);
    std::set<std::string> all;
    for (const auto& [mode, hashes] : pictures) {
        EXPECT_EQ(hashes.size(), 1u) << mode_name(mode);
        all.insert(hashes.begin(), hashes.end());
    }
    EXPECT_EQ(all.size(), 3u);
}

// Beside the record, where the test's printer finds it.
void PrintTo(const ChosenCartridge& c, std::ostream* os) { *os << c.name; }

namespace {

class ChosenTestCartridge : public testing::TestWithParam<ChosenCartridge> {};

std::string cartridge_case_name(const testing::TestParamInfo<ChosenCartridge>& info) { return info.param.name; }

}  // namespace

// In the default model, a test cartridge chosen in the dialog shows the picture
// its own program shows, in the same mode.
TEST_P(ChosenTestCartridge, ShowsThePictureOfItsOwnProgram) {
    const ChosenCartridge& c = GetParam();
    constexpr int kFrame = 600;  // past the title of every one of them
    TempDir chosen_dir, own_dir;
    const RunOutcome chosen = chosen_run(chooser(), chosen_dir, c.image, kFrame, {});
    const RunOutcome own = own_run(own_dir, c.program, kFrame, {});
    ASSERT_EQ(chosen.result.status, 0) << chosen.result.err;
    ASSERT_EQ(own.result.status, 0) << own.result.err;
    EXPECT_STREQ(mode_name(mode_of(chosen.state)), mode_name(mode_of(own.state)));
    ASSERT_FALSE(own.hash.empty()) << own.result.out;
    EXPECT_GE(colour_count(own.frame), 2u) << "its own program shows no picture at frame " << kFrame;
    EXPECT_EQ(chosen.hash, own.hash);
    EXPECT_GE(colour_count(chosen.frame), 2u) << "the chosen cartridge shows one flat colour";
}

INSTANTIATE_TEST_SUITE_P(TestCartridges, ChosenTestCartridge, testing::ValuesIn(kChosenCartridges),
                         cartridge_case_name);
