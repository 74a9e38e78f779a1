// A patch through the real programs: the title screen's table heading of the
// built-in cartridge is rewritten by a patch file, and the frame dump of the
// translated program and of the interpreter-only program both show the new text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/data_mod/patch_file.h"
#include "tests/driver/program_runner.h"
#include "tests/support/rom_runner.h"

using corvane_test::PatchFile;

namespace {

// The heading above the high-score table, staged from the image byte by byte by
// the title screen into tile row 11 (pixel rows 88-95), from the left edge.
const std::string kHeading = "RANK SCORE NAME WAVE";
// Has the same 20 characters as kHeading, so the replacement covers the heading exactly and moves
// no byte after it. At 8 pixels a character, NAME goes from character 11 (x = 88) to character 5
// (x = 40).
const std::string kSwapped = "WAVE NAME SCORE RANK";
constexpr int kHeadingTop = 88;
// run_with spells this number out again as "_00120" in the dump's file name, so the two must
// change together.
constexpr int kFrame = 120;

// 15 bytes long; the pixel data starts right behind it, and block() uses this size as its base
// offset.
const std::string kPpmHeader = "P6\n160 144\n255\n";
constexpr size_t kRowBytes = 160 * 3;

struct DumpRun {
    ProgramResult result;
    std::string frame;  // the PPM file of the dumped frame
};

// Runs the program headless up to kFrame and dumps that frame. The frame is in memory before this
// returns, so a later run may reuse the same name in the same directory.
DumpRun run_with(const std::string& program, const TempDir& dir, const std::string& name,
             const std::vector<std::string>& extra) {
    ProgramOptions options = headless_program_options();
    options.cwd = dir.path();
    options.args = {"--save-dir", dir.path(), "--headless", "--limit-frames", std::to_string(kFrame),
                    "--dump-frames", std::to_string(kFrame), "--screenshot-prefix", dir.file(name)};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    options.timeout_seconds = 60;
    DumpRun run;
    run.result = run_program(program, options);
    // The dump's name is the screenshot prefix plus the frame number padded to five digits.
    run.frame = read_text(dir.file(name + "_00120.ppm"));
    return run;
}

// Pixels x0..x0+width-1 of the rows top..top+height-1 of a dumped frame.
std::string block(const std::string& ppm, int x0, int width, int top, int height) {
    std::string out;
    for (int y = top; y < top + height; ++y) {
        // For x0 = 128, y = 88 and width 32 this starts at 15 + 88 * 480 + 384 = 42639 and takes
        // 96 bytes. substr throws when the start lies past the end, so callers check the frame's
        // size first.
        out += ppm.substr(kPpmHeader.size() + static_cast<size_t>(y) * kRowBytes + static_cast<size_t>(x0) * 3,
                          static_cast<size_t>(width) * 3);
    }
    return out;
}

// The interpreter-only program is always in the list, so it is never empty and front() is valid.
// When CORVANE_PROGRAM is defined, that program comes first and is the one the single-program
// tests run.
std::vector<std::string> programs() {
    std::vector<std::string> out;
#ifdef CORVANE_PROGRAM
    out.push_back(CORVANE_PROGRAM);
#endif
    out.push_back(null_program());
    return out;
}

class PatchedProgram : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the tests can rely on a valid
    // heading_offset_.
    void SetUp() override {
        image_ = read_file_bytes(CORVANE_BUILTIN_IMAGE_PATH);
        ASSERT_EQ(image_.size(), 1u << 20);
        // Searching for the text keeps the tests independent of where a rebuilt image places it.
        const auto at = std::search(image_.begin(), image_.end(), kHeading.begin(), kHeading.end());
        ASSERT_NE(at, image_.end()) << "the heading is not in the built-in image";
        heading_offset_ = static_cast<u32>(at - image_.begin());
    }

    std::vector<u8> image_;
    u32 heading_offset_ = 0;
};

TEST_F(PatchedProgram, TitleHeadingChangesInTheFrameDumpTranslatedAndInterpreted) {
    TempDir dir;
    PatchFile patch = PatchFile::for_image(image_);
    // replace() copies the expected bytes from the image itself, so this entry matches its source
    // by construction.
    patch.replace(image_, heading_offset_, std::vector<u8>(kSwapped.begin(), kSwapped.end()));
    ASSERT_TRUE(patch.write(dir.file("heading.gbdmod")));

    std::vector<std::string> patched_frames;
    for (const std::string& program : programs()) {
        SCOPED_TRACE(program);
        const DumpRun plain = run_with(program, dir, "plain", {});
        // Differs from the plain run only in the patch option and the dump name, so a difference
        // between the frames comes from the patch.
        const DumpRun patched = run_with(program, dir, "patched", {"--data-mod", dir.file("heading.gbdmod")});
        ASSERT_EQ(plain.result.status, 0) << plain.result.err;
        ASSERT_EQ(patched.result.status, 0) << patched.result.err;
        EXPECT_TRUE(has_line(patched.result.err, "[DATA-MOD] Active entries=1")) << patched.result.err;
        // 15 + 144 * 480 = 69135 bytes. This has to hold before block() cuts pieces out of either
        // frame.
        ASSERT_EQ(plain.frame.size(), kPpmHeader.size() + 144 * kRowBytes);
        ASSERT_EQ(patched.frame.size(), plain.frame.size());

        // Only the heading's rows change ...
        EXPECT_EQ(block(patched.frame, 0, 160, 0, kHeadingTop), block(plain.frame, 0, 160, 0, kHeadingTop));
        // Rows 96 to 143, the 48 rows below the heading.
        EXPECT_EQ(block(patched.frame, 0, 160, kHeadingTop + 8, 144 - kHeadingTop - 8),
                  block(plain.frame, 0, 160, kHeadingTop + 8, 144 - kHeadingTop - 8));
        // Without this, a patch that changed nothing could only be noticed through the word
        // comparisons below.
        EXPECT_NE(block(patched.frame, 0, 160, kHeadingTop, 8), block(plain.frame, 0, 160, kHeadingTop, 8));
        // ... and they show the words swapped: "WAVE" now at the left, "RANK" at the right.
        EXPECT_EQ(block(patched.frame, 0, 32, kHeadingTop, 8), block(plain.frame, 128, 32, kHeadingTop, 8));
        EXPECT_EQ(block(patched.frame, 128, 32, kHeadingTop, 8), block(plain.frame, 0, 32, kHeadingTop, 8));
        // NAME is the inner word checked: x = 40 in the patched frame against x = 88 in the plain
        // one.
        EXPECT_EQ(block(patched.frame, 40, 32, kHeadingTop, 8), block(plain.frame, 88, 32, kHeadingTop, 8));
        patched_frames.push_back(patched.frame);
    }
    // Translated code and the interpreter read the same patched bytes.
    for (const std::string& frame : patched_frames) EXPECT_EQ(frame, patched_frames.front());
}

TEST_F(PatchedProgram, RefusedPatchesStopTheStartWithTheirStatus) {
    TempDir dir;
    PatchFile other = PatchFile::for_image(image_);
    other.replace(image_, heading_offset_, {'X'});
    // One flipped bit in the digest. The size and the entry still fit the image, so the digest
    // alone causes the refusal.
    other.rom_sha256[0] ^= 1;
    ASSERT_TRUE(other.write(dir.file("other.gbdmod")));
    PatchFile stale = PatchFile::for_image(image_);
    stale.replace(image_, heading_offset_, {'X'});
    // The header still matches. The image holds 'R' at this offset, the first letter of the
    // heading, so expecting 'Y' must fail.
    stale.entries[0].expected[0] = 'Y';
    ASSERT_TRUE(stale.write(dir.file("stale.gbdmod")));

    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    // missing.gbdmod is never written, which gives the I/O case. The differential run reports a
    // status for each of its two sides, so its line names both.
    const std::vector<Case> cases = {
        {{"--headless", "--data-mod", dir.file("other.gbdmod")}, "Data-mod activation failed: ROM mismatch"},
        {{"--headless", "--data-mod", dir.file("stale.gbdmod")}, "Data-mod activation failed: source byte mismatch"},
        {{"--headless", "--data-mod", dir.file("missing.gbdmod")}, "Data-mod activation failed: I/O error"},
        {{"--differential", "10", "--data-mod", dir.file("stale.gbdmod")},
         "Data-mod activation failed: generated=source byte mismatch interpreted=source byte mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ProgramOptions options = headless_program_options();
        options.cwd = dir.path();
        options.args = c.args;
        // The frame limit ends a run that starts in spite of its patch; the status check below
        // then fails.
        options.args.insert(options.args.end(), {"--save-dir", dir.path(), "--limit-frames", "5"});
        options.timeout_seconds = 60;
        const ProgramResult r = run_program(programs().front(), options);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has_line(r.err, c.line)) << r.err;
    }
}

TEST_F(PatchedProgram, DifferentialRunWithAPatchMatches) {
    TempDir dir;
    PatchFile patch = PatchFile::for_image(image_);
    patch.replace(image_, heading_offset_, std::vector<u8>(kSwapped.begin(), kSwapped.end()));
    ASSERT_TRUE(patch.write(dir.file("heading.gbdmod")));
    ProgramOptions options = headless_program_options();
    options.cwd = dir.path();
    // Both sides get the same patch, so a heading that differs from the built-in image must not
    // count as a mismatch between them.
    options.args = {"--differential-frames", "40", "--differential", "--data-mod", dir.file("heading.gbdmod")};
    options.timeout_seconds = 120;
    const ProgramResult r = run_program(programs().front(), options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_line(r.err, "[DATA-MOD] Active entries=1")) << r.err;
}

}  // namespace
