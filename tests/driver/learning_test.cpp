// Learning runs: the roots file the program writes at exit with
// CORVANE_LEARN_ROOTS, read back the way the translator reads roots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <string>
#include <utility>
#include <vector>

#include "driver/learning.h"
#include "exec/fallback.h"
#include "tests/driver/program_runner.h"
#include "translator/analysis.h"

namespace {

std::string image_line(const std::vector<u8>& image) {
    char line[64];
    std::snprintf(line, sizeof line, "# image %016" PRIx64 " %zu", gb_learning_image_digest(image.data(), image.size()),
                  image.size());
    return line;
}

std::vector<std::pair<u16, u16>> parsed_roots(const std::string& text) {
    std::vector<tr::Root> roots;
    std::string error;
    EXPECT_TRUE(tr::parse_roots(text, &roots, &error)) << error;
    std::vector<std::pair<u16, u16>> out;
    for (const tr::Root& r : roots) out.emplace_back(r.bank, r.address);
    return out;
}

GBCoverageSite site(u16 bank, u16 address, u32 reason, u64 cycles) {
    GBCoverageSite s{};
    s.bank = bank;
    s.address = address;
    s.reason = reason;
    s.entries = 2;
    s.instructions = 3;
    s.cycles = cycles;
    s.first_frame = 4;
    s.last_frame = 9;
    return s;
}

TEST(LearningRootsText, RomSitesAreRootsRamSitesCommentsAndTheRunIsSummed) {
    const std::vector<GBCoverageSite> sites = {
        site(0, 0x0150, GB_FALLBACK_ADDRESS_NOT_COMPILED, 40),
        site(3, 0x4A10, GB_FALLBACK_ADDRESS_NOT_COMPILED, 8),
        site(3, 0x4A10, GB_FALLBACK_BANK_NOT_COMPILED, 16),  // the same root for another reason
        site(0, 0xC0A0, GB_FALLBACK_PAGE_NOT_COMPILED, 12),
    };
    GBCoverageTotals totals{};
    totals.frames = 3000;
    totals.rom_cycles = 1000;
    totals.rom_fallback_cycles = 64;
    totals.rom_fallback_frames = 7;
    const std::string text = gb_learning_roots_text("game", 0x1234, 0x8000, sites, totals, "");
    EXPECT_TRUE(has_line(text, "# image 0000000000001234 32768")) << text;
    EXPECT_NE(text.find("# run frames=3000 rom_cycles=1000 rom_interpreted_cycles=64 "), std::string::npos) << text;
    EXPECT_NE(text.find("rom_fallback_frames=7 rom_sites=3 ram_sites=1"), std::string::npos) << text;
    EXPECT_TRUE(has_line(text,
                         "003:4A10 address_not_compiled entries=2 instructions=3 cycles=8 frames=4-9; "
                         "bank_not_compiled entries=2 instructions=3 cycles=16 frames=4-9"))
        << text;
    EXPECT_NE(text.find("# 000:C0A0 page_not_compiled"), std::string::npos);
    // The translator reads the ROM sites, once each, in order.
    EXPECT_EQ(parsed_roots(text), (std::vector<std::pair<u16, u16>>{{0, 0x0150}, {3, 0x4A10}}));
}

TEST(LearningRootsText, EarlierRootsStayOnlyForTheSameImage) {
    const std::vector<GBCoverageSite> sites = {site(0, 0x0150, 1, 4)};
    const std::string earlier = "# image 0000000000001234 32768\n005:4567 learned earlier\n000:0150 x\n";
    const std::string same = gb_learning_roots_text("game", 0x1234, 0x8000, sites, GBCoverageTotals{}, earlier);
    EXPECT_EQ(parsed_roots(same), (std::vector<std::pair<u16, u16>>{{0, 0x0150}, {5, 0x4567}}));
    EXPECT_TRUE(has_line(same, "005:4567 learned earlier"));
    // Another image (another digest or size) keeps none of them.
    for (const char* other : {"# image 0000000000009999 32768\n005:4567 learned earlier\n",
                              "# image 0000000000001234 65536\n005:4567 learned earlier\n",
                              "005:4567 no image line\n"}) {
        const std::string text = gb_learning_roots_text("game", 0x1234, 0x8000, sites, GBCoverageTotals{}, other);
        EXPECT_EQ(parsed_roots(text), (std::vector<std::pair<u16, u16>>{{0, 0x0150}})) << other;
    }
}

// A cartridge whose every instruction runs on the interpreter under the null
// translation: 0150 calls 0200 and loops.
class LearningRun : public testing::Test {
protected:
    void SetUp() override {
        TestImage image("LEARNING");
        image.emit({0xCD, 0x00, 0x02, 0x18, 0xFB});  // CALL 0200; JR 0150
        image.bytes[0x200] = 0x04;                     // INC B
        image.bytes[0x201] = 0xC9;                     // RET
        bytes_ = image.bytes;
        ASSERT_TRUE(write_file(dir_.file("learning.gb"), bytes_));
    }
    ProgramResult run(const std::string& roots_path) {
        ProgramOptions options =
            chosen_image_options(dir_, dir_.file("learning.gb"), {"--headless", "--limit-frames", "5"});
        options.env[GB_LEARN_ROOTS_VARIABLE] = roots_path;
        return run_program(null_program(), options);
    }

    TempDir dir_;
    std::vector<u8> bytes_;
};

TEST_F(LearningRun, WritesWhereTheRunLeftTranslatedCodeAndAddsToAnEarlierFile) {
    const std::string roots = dir_.file("learning.roots");
    ProgramResult r = run(roots);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = read_text(roots);
    EXPECT_TRUE(has_line(text, image_line(bytes_))) << text;
    auto found = parsed_roots(text);
    for (u16 a : {0x0150, 0x0153, 0x0200}) {
        EXPECT_NE(std::find(found.begin(), found.end(), std::make_pair(u16{0}, a)), found.end()) << std::hex << a;
    }
    EXPECT_NE(text.find("# run frames="), std::string::npos);

    // A root from an earlier run of the same image stays; the file is rewritten.
    ASSERT_TRUE(write_text(roots, text + "007:5000 learned earlier\n"));
    r = run(roots);
    ASSERT_EQ(r.status, 0) << r.err;
    text = read_text(roots);
    EXPECT_TRUE(has_line(text, "007:5000 learned earlier")) << text;
    EXPECT_EQ(count_occurrences(text, "\n000:0150 "), 1u);
}

TEST_F(LearningRun, AFileThatCannotBeReadOrWrittenFailsTheRun) {
    // A folder cannot be read as a roots file: the run stops before it starts.
    ProgramResult r = run(dir_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("[LEARN] Could not read the roots file"), std::string::npos) << r.err;
    // A file in a folder that does not exist cannot be written at the end.
    r = run(dir_.file("missing/learning.roots"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("[LEARN] Could not write the roots file"), std::string::npos) << r.err;
}

}  // namespace
