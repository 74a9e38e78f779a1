// The translator program's refusals: one line on standard error, a non-zero
// status and nothing written over a good earlier translation.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string rather than an error, so callers that need
// the file must check for that.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The status is the raw value from std::system, so it is compared only with zero.
struct ToolRun {
    int status;
    std::string err;
};

ToolRun translate(const std::string& args, const fs::path& dir) {
    const fs::path err = dir / "stderr.txt";
    // The shell splits the arguments at blanks, which lets one string carry several options. Its
    // redirection truncates the error file, so the text read back belongs to this run alone.
    const std::string cmd = std::string(CORVANE_TRANSLATE_EXE) + " " + args + " 2>" + err.string() + " >/dev/null";
    const int rc = std::system(cmd.c_str());
    return {rc, slurp(err)};
}

class TranslatorCli : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time apart; removing the
        // directory first clears leftovers under a reused id.
        dir = fs::temp_directory_path() / ("corvane_translate_cli_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::vector<char> image(0x8000, 0);
        image[0x100] = 0x18;
        image[0x101] = static_cast<char>(0xFE);
        std::ofstream(dir / "good.gb", std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
        // Only the first 64 bytes are written, so this image ends well before the code at 0x100.
        std::ofstream(dir / "tiny.gb", std::ios::binary).write(image.data(), 0x40);
        std::ofstream(dir / "bad_roots.txt") << "000:0150\nnot a root\n";
        out = (dir / "out").string();
        // Each output stream above is a temporary, closed at the end of its statement, so the
        // files are complete before the tool reads them. A failed assertion here skips the test
        // body.
        ASSERT_EQ(translate("--image " + (dir / "good.gb").string() + " --out " + out + " --name good --units 1", dir).status, 0);
        manifest = slurp(fs::path(out) / "good_manifest.txt");
        ASSERT_FALSE(manifest.empty());
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
    std::string out;
    std::string manifest;
};

TEST_F(TranslatorCli, RefusesBadInputWithOneLineAndKeepsTheOldTranslation) {
    const std::string good = (dir / "good.gb").string();
    // The message is a fragment that must occur somewhere in the error text, not the whole line.
    struct Case {
        std::string args;
        const char* message;
    } cases[] = {
        {"--image " + (dir / "missing.gb").string() + " --out " + out + " --name good", "cannot read image"},
        {"--image " + (dir / "tiny.gb").string() + " --out " + out + " --name good", "too small"},
        {"--image " + good + " --out " + out + " --name 9bad", "not a C identifier"},
        {"--image " + good + " --out " + out + " --name good --units 0", "--units"},
        {"--image " + good + " --out " + out + " --name good --dispatch-files 3", "--dispatch-files"},
        {"--image " + good + " --out " + out + " --name good --roots " + (dir / "bad_roots.txt").string(), "line 2"},
        {"--image " + good + " --out " + out + " --name good --bogus", "unknown option"},
        {"--image " + good, "required"},
    };
    for (const Case& c : cases) {
        const ToolRun r = translate(c.args, dir);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << " -> " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // All cases share the output directory, so a refused run that altered the manifest would
        // show up here.
        EXPECT_EQ(slurp(fs::path(out) / "good_manifest.txt"), manifest) << c.args;
    }
}

TEST_F(TranslatorCli, AnUnchangedImageRewritesNothing) {
    // Rewriting identical text would leave the contents equal, so the test compares modification
    // times. The second run repeats the arguments used in SetUp.
    const auto before = fs::last_write_time(fs::path(out) / "good_unit_000.cpp");
    ASSERT_EQ(translate("--image " + (dir / "good.gb").string() + " --out " + out + " --name good --units 1", dir).status, 0);
    EXPECT_EQ(fs::last_write_time(fs::path(out) / "good_unit_000.cpp"), before);
}

}  // namespace
