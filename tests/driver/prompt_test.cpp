// The cartridge prompt through the real program: a stand-in dialog program on
// PATH answers the file selection; the errors of unusable files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/driver/program_runner.h"

namespace {

// Each test gets its own temporary folder, with a scripted dialog program in bin whose answers and
// records are steered through STANDIN_ variables.
class Prompt : public testing::Test {
protected:
    TempDir dir;
    std::string bin;

    // The script reads its standard input to the end before it answers, so an input that never
    // ends would hang it. An empty choice prints nothing, and the exit status is 0 unless
    // STANDIN_STATUS is set.
    void SetUp() override {
        bin = dir.file("bin");
        std::filesystem::create_directory(bin);
        // Records its arguments and its standard input, prints the choice.
        write_script(bin, "zenity",
                     "printf '%s\\n' \"$@\" > \"$STANDIN_ARGS\"\n"
                     "cat > \"$STANDIN_STDIN\"\n"
                     "[ -n \"$STANDIN_CHOICE\" ] && printf '%s\\n' \"$STANDIN_CHOICE\"\n"
                     "exit ${STANDIN_STATUS:-0}\n");
    }

    // An empty choice acts as a dialog closed without a selection. The display is set after the
    // headless defaults, which would otherwise remove it.
    ProgramOptions options_with_dialog(const std::string& choice, std::vector<std::string> args) {
        ProgramOptions options = headless_program_options();
        options.cwd = dir.path();
        options.env["DISPLAY"] = ":97";  // a display name is enough; the stand-in needs no server
        options.env["PATH"] = bin + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        options.env["STANDIN_ARGS"] = dir.file("args.txt");
        options.env["STANDIN_STDIN"] = dir.file("stdin.txt");
        options.env["STANDIN_CHOICE"] = choice;
        args.insert(args.begin(), {"--save-dir", dir.path()});
        options.args = args;
        options.timeout_seconds = 60;
        return options;
    }

    ProgramResult run_with_choice(const std::string& choice, std::vector<std::string> args) {
        return run_program(null_program(), options_with_dialog(choice, std::move(args)));
    }
};

}  // namespace

TEST_F(Prompt, TheDialogIsAskedWithTitleAndFiltersAndNoInput) {
    ProgramOptions options = options_with_dialog("", {"--headless", "--limit-frames", "1"});
    // Status 1 is what zenity returns when the user cancels.
    options.env["STANDIN_STATUS"] = "1";
    // If the dialog inherited this pipe, the script's cat would wait for an end that never comes
    // and the 60-second timeout would fire.
    options.stdin_open_pipe = true;  // the dialog must not inherit an open standard input
    const ProgramResult r = run_program(null_program(), options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    // The script printed one argument per line, so the split restores the argument list.
    const std::vector<std::string> args = split_lines(read_text(dir.file("args.txt")));
    const std::vector<std::string> expected = {
        "--file-selection",
        "--title=Select Vorlix Brackle ROM",
        "--file-filter=Game Boy ROMs (*.gb;*.gbc;*.bin) | *.gb *.gbc *.bin",
        "--file-filter=All Files (*.*) | *",
    };
    EXPECT_EQ(args, expected);
    // A missing file would read as empty too; the argument check above is what proves that the
    // script ran.
    EXPECT_EQ(read_text(dir.file("stdin.txt")), "");
}

TEST_F(Prompt, IsShownInEveryModeButDifferential) {
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"--headless", "--limit-frames", "1"},
          std::vector<std::string>{"--benchmark", "--limit-frames", "1"},
          std::vector<std::string>{"--limit-frames", "1"}}) {
        // Removed before each run, so a record from the previous mode cannot satisfy the check.
        std::filesystem::remove(dir.file("args.txt"));
        const ProgramResult r = run_with_choice("", mode);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(file_exists(dir.file("args.txt"))) << mode[0];
    }
    std::filesystem::remove(dir.file("args.txt"));
    run_with_choice("", {"--differential", "3"});
    EXPECT_FALSE(file_exists(dir.file("args.txt")));
}

TEST_F(Prompt, WithoutDisplayOrDialogProgramNothingIsAsked) {
    ProgramOptions options = options_with_dialog("", {"--headless", "--limit-frames", "1"});
    options.env["DISPLAY"] = std::nullopt;
    ProgramResult r = run_program(null_program(), options);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(file_exists(dir.file("args.txt")));

    // Built afresh to bring DISPLAY back, so that only the missing dialog program differs this
    // time.
    options = options_with_dialog("", {"--headless", "--limit-frames", "1"});
    // This folder is never created, so no dialog can be found. The tested program still starts,
    // because it is spawned without a PATH search.
    options.env["PATH"] = dir.file("empty-path");
    r = run_program(null_program(), options);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(file_exists(dir.file("args.txt")));
}

TEST_F(Prompt, UnusableFilesAreReportedAndTheBuiltInImageStays) {
    write_file(dir.file("empty.gb"), {});
    std::filesystem::create_directory(dir.file("folder.gb"));
    {
        // One byte more than 32 MiB, as a sparse file.
        FILE* f = std::fopen(dir.file("huge.gb").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(::ftruncate(::fileno(f), 33554433), 0);
        std::fclose(f);
    }
    struct Case {
        std::string file;
        std::string line;
    } cases[] = {
        {dir.file("missing.gb"), "Failed to open ROM file."},
        {dir.file("folder.gb"), "Failed to open ROM file."},
        {dir.file("empty.gb"), "Invalid ROM file size."},
        {dir.file("huge.gb"), "Invalid ROM file size."},
    };
    // The first two cases fail on opening, the last two on size: 0 and 33554433 bytes lie just
    // outside the accepted 1 to 33554432.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ProgramResult r = run_with_choice(c.file, {"--headless", "--limit-frames", "2"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(has_line(r.err, c.line)) << r.err;
        // Reaching the limit shows that the run continued after the refusal.
        EXPECT_TRUE(has_line(r.err, "[LIMIT] Reached frame limit 2"));
    }
}

TEST_F(Prompt, AFileOfExactly32MiBIsAccepted) {
    FILE* f = std::fopen(dir.file("max.gb").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // 33554432 is 32 * 1024 * 1024, the largest accepted size; one byte more is refused in the
    // test above.
    ASSERT_EQ(::ftruncate(::fileno(f), 33554432), 0);
    std::fclose(f);
    const ProgramResult r = run_with_choice(dir.file("max.gb"), {"--headless", "--limit-frames", "1"});
    EXPECT_EQ(r.status, 0);
    // Both refusal messages contain "ROM", so its absence rules out either.
    EXPECT_EQ(r.err.find("ROM"), std::string::npos) << r.err;
}

TEST_F(Prompt, ImagesShorterThanTheHeaderRun) {
    // The sizes end around the header fields: 0x147 bytes stop just before the cartridge type at
    // 0x147, 0x148 just include it, and 0x149 stop just before the RAM size at 0x149.
    for (size_t size : {size_t{1}, size_t{0x147}, size_t{0x148}, size_t{0x149}}) {
        SCOPED_TRACE(size);
        write_file(dir.file("short.gb"), std::vector<u8>(size, 0x00));
        // Such an image soon runs wild (RST 38 over and over) and may switch the LCD off,
        // so the runs are bounded by benchmark frames and by instructions.
        ProgramResult r = run_with_choice(dir.file("short.gb"), {"--benchmark", "--limit-frames", "3"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has_line(r.err, "[LIMIT] Reached frame limit 3"));
        r = run_with_choice(dir.file("short.gb"), {"--headless", "--limit", "200000"});
        EXPECT_EQ(r.status, 0) << r.err;
        // The instruction limit may be announced on either stream, in different words; one of them
        // is enough.
        EXPECT_TRUE(has_line(r.out, "Instruction limit reached (200000)") ||
                    has_line(r.err, "[LIMIT] Reached instruction limit 200000"));
    }
}
