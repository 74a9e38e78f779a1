// A homebrew game translated after a learning run: how much of a scripted run
// of 3,000 frames ran translated, from static discovery alone (the learning run
// itself, whose figures its roots file keeps) and with the learned roots.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "tests/driver/program_runner.h"

namespace {

// The figures of the "# run" line of a roots file.
std::map<std::string, unsigned long long> run_figures(const std::string& text) {
    std::map<std::string, unsigned long long> figures;
    for (const std::string& line : split_lines(text)) {
        if (line.rfind("# run ", 0) != 0) continue;
        std::istringstream in(line.substr(6));
        std::string field;
        while (in >> field) {
            const size_t eq = field.find('=');
            if (eq != std::string::npos) figures[field.substr(0, eq)] = std::stoull(field.substr(eq + 1));
        }
    }
    return figures;
}

double translated_rom_share(const std::map<std::string, unsigned long long>& f) {
    const double rom = static_cast<double>(f.at("rom_cycles"));
    return rom > 0 ? 1.0 - static_cast<double>(f.at("rom_interpreted_cycles")) / rom : 0.0;
}

TEST(Homebrew, StaticDiscoveryTranslatesMostOfTheScriptedRun) {
    const auto f = run_figures(read_text(HOMEBREW_LEARNED_ROOTS));
    ASSERT_TRUE(f.count("rom_cycles")) << "no run figures in " << HOMEBREW_LEARNED_ROOTS;
    EXPECT_GE(f.at("frames"), 2999u);
    const double share = translated_rom_share(f);
    std::printf("[coverage] %s, static discovery: %.2f%% of %llu ROM cycles translated, %llu ROM sites\n",
                HOMEBREW_NAME, 100.0 * share, f.at("rom_cycles"), f.at("rom_sites"));
    EXPECT_GE(share, 0.90);
}

TEST(Homebrew, WithTheLearnedRootsNoFrameFallsBackInRom) {
    TempDir dir;
    ProgramOptions options = headless_program_options();
    options.args = {"--headless", "--limit-frames", "3000", "--input", HOMEBREW_INPUT, "--save-dir", dir.path()};
    options.env["XDG_DATA_HOME"] = dir.path();
    options.env["CORVANE_LEARN_ROOTS"] = dir.file("run.roots");
    const ProgramResult r = run_program(HOMEBREW_PROGRAM, options);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto f = run_figures(read_text(dir.file("run.roots")));
    ASSERT_TRUE(f.count("rom_cycles")) << r.err;
    const double share = translated_rom_share(f);
    std::printf("[coverage] %s, learned roots: %.3f%% of %llu ROM cycles translated, %llu ROM sites, "
                "%llu frames falling back in ROM\n",
                HOMEBREW_NAME, 100.0 * share, f.at("rom_cycles"), f.at("rom_sites"), f.at("rom_fallback_frames"));
    EXPECT_GE(share, 0.995);
    EXPECT_EQ(f.at("rom_fallback_frames"), 0u);
}

// The program built for a game runs it on the console the game was made for (a
// monochrome game as a monochrome game, since its header does not claim CGB
// support), and its title screen shows a picture, not one flat colour.
TEST(Homebrew, TheTitleScreenIsAPictureOnTheGamesOwnConsole) {
    TempDir dir;
    ProgramOptions options = headless_program_options();
    options.args = {"--headless", "--limit-frames", "600", "--dump-frames", "599", "--screenshot-prefix",
                    dir.file("title"), "--save-dir", dir.path()};
    options.env["XDG_DATA_HOME"] = dir.path();
    const ProgramResult r = run_program(HOMEBREW_PROGRAM, options);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string ppm = read_text(dir.file("title_00599.ppm"));
    const std::string header = "P6\n160 144\n255\n";
    ASSERT_EQ(ppm.compare(0, header.size(), header), 0) << "no frame dump";
    std::map<unsigned, unsigned> colours;
    for (size_t i = header.size(); i + 2 < ppm.size(); i += 3) {
        const unsigned rgb = static_cast<unsigned char>(ppm[i]) << 16 | static_cast<unsigned char>(ppm[i + 1]) << 8 |
                             static_cast<unsigned char>(ppm[i + 2]);
        ++colours[rgb];
    }
    EXPECT_GE(colours.size(), 2u) << "the title screen is one flat colour";
    if (HOMEBREW_MONOCHROME) {
        // Drawn in the monochrome console's shades.
        for (const auto& [rgb, count] : colours) {
            EXPECT_TRUE(rgb == 0xE6F6CD || rgb == 0x73BD62 || rgb == 0x319C52 || rgb == 0x081010)
                << std::hex << rgb << " is not a monochrome shade";
        }
    }
}

}  // namespace
