// The trace settings are read from the environment once per process, at the
// first context creation. So this program never creates a context in its own
// process: every case that needs one runs in a forked child that sets the
// environment first, and the parent checks the files the child left.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/cartridge.h"
#include "core/context.h"
#include "diag/output_status.h"
#include "diag/trace.h"
#include "exec/dispatch.h"
#include "ppu/ppu.h"

namespace {

// Checks the trace loggers by letting forked children write trace files and reading those files
// back in the parent. A test picks its paths in one temporary directory, made on the first call
// here and kept for the process, and hands a body to run_in_child. The body sets the environment,
// then creates a context, calls the loggers and destroys the context; the environment must come
// first. A check inside a child reports by its exit code, so the parent looks at the status before
// it trusts the files. Only the null-context test at the end runs in the parent itself.
std::string temp_dir() {
    static std::string dir;
    if (dir.empty()) {
        char pattern[] = "/tmp/corvane_trace_XXXXXX";
        const char* made = mkdtemp(pattern);
        // When no directory can be made, the files go straight into /tmp.
        dir = made != nullptr ? made : "/tmp";
    }
    return dir;
}

std::string temp_path(const std::string& name) { return temp_dir() + "/" + name; }

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A missing file gives no lines, so tests assert the line count before they index into the result.
std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Counts whole lines equal to the given one; a line that merely contains it does not count.
size_t count_lines_with(const std::string& text, const std::string& line) {
    size_t count = 0;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) count += l == line ? 1 : 0;
    return count;
}

// Runs body in a forked child with standard error sent to stderr_path. Returns
// the child's exit status (0 when the body returned normally).
int run_in_child(const std::string& stderr_path, const std::function<void()>& body) {
    // Output still buffered here would be copied into the child by fork and then written twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Codes from 90 up mark a failed setup, apart from the small codes the test bodies use for
        // their own checks.
        if (std::freopen(stderr_path.c_str(), "w", stderr) == nullptr) _exit(90);
        body();
        // _exit does not flush the C streams, so this has to come before it.
        std::fflush(nullptr);
        // Leaves without running the exit handlers and static destructors the child inherited, so
        // the test framework does not finish a second time.
        _exit(0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    // A child killed by a signal gives 100 plus the signal number, for example 111 for a
    // segmentation fault (11) on Linux.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Null removes the variable, while "" sets it to an empty value; the tests need both.
void set_env(const char* name, const char* value) {
    if (value == nullptr) {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
}

// A DMG context with an MBC5 image whose 4000-7FFF area shows bank 10.
GBContext* traced_context() {
    GBContext* ctx = gb_context_create(nullptr);
    // A failure ends the whole process, so this function may be called only in a child.
    if (ctx == nullptr) _exit(91);
    // 0x40000 bytes are 16 banks of 16 KiB, so bank 10 exists.
    std::vector<u8> image(0x40000, 0);
    // Byte 0x147 of the header is the cartridge type; 0x19 is a plain MBC5.
    image[0x147] = 0x19;
    if (!gb_context_load_rom(ctx, image.data(), image.size())) _exit(92);
    gb_context_reset(ctx, true);
    // Selects the bank the tests later see as bank=10 in lines logged with a pc in 4000-7FFF.
    gb_write8(ctx, 0x2000, 10);
    return ctx;
}

// The frames in which a [DMA-START] line was written.
std::set<unsigned> traced_frames(const std::string& path) {
    // A set drops repeats, so tests that care how many lines were written count them separately.
    std::set<unsigned> frames;
    for (const std::string& line : read_lines(path)) {
        unsigned frame = 0;
        if (std::sscanf(line.c_str(), "[DMA-START] frame=%u", &frame) == 1) frames.insert(frame);
    }
    return frames;
}

}  // namespace

// Logs one DMA start in each of frames 1 to 6 and compares the frames that reached the file. A
// range of 0-0 means no limit. Text after the leading digits is ignored, so "4x-5y" is 4-5, and
// "5-" reads its missing end as 0, which no frame can satisfy. There is no frame 0, so "0-2"
// yields frames 1 and 2.
TEST(TraceFrames, GateTable) {
    struct {
        const char* name;
        const char* frames;  // GBRT_PPU_TRACE_FRAMES, null = unset
        std::set<unsigned> traced;
        const char* range;   // as the opening message prints it
    } cases[] = {
        {"unset", nullptr, {1, 2, 3, 4, 5, 6}, "0-0"},
        {"zero", "0", {1, 2, 3, 4, 5, 6}, "0-0"},
        {"empty", "", {1, 2, 3, 4, 5, 6}, "0-0"},
        {"single frame", "3", {3}, "3-3"},
        {"range", "2-4", {2, 3, 4}, "2-4"},
        {"open end traces nothing", "5-", {}, "5-0"},
        {"no digits", "abc", {1, 2, 3, 4, 5, 6}, "0-0"},
        {"leading digits only", "4x-5y", {4, 5}, "4-5"},
        {"start after end", "5-2", {}, "5-2"},
        {"from 0 to 2", "0-2", {1, 2}, "0-2"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string trace = temp_path("gate" + std::to_string(index) + ".log");
        const std::string err = temp_path("gate" + std::to_string(index) + ".err");
        ++index;
        // The child works on a copy of the parent's memory, so capturing by reference is fine, but
        // nothing the body changes comes back.
        const int status = run_in_child(err, [&] {
            set_env("GBRT_PPU_TRACE", trace.c_str());
            set_env("GBRT_PPU_TRACE_FRAMES", c.frames);
            GBContext* ctx = traced_context();
            for (unsigned frame = 1; frame <= 6; ++frame) {
                // The logged frame is the one in progress, completed_frames + 1, so 0 to 5 become
                // frames 1 to 6.
                ctx->completed_frames = frame - 1;
                gbrt_log_dma_start(ctx, 0xC0);
            }
            gb_context_destroy(ctx);
        });
        ASSERT_EQ(status, 0);
        EXPECT_EQ(traced_frames(trace), c.traced);
        // The opening message goes to standard error and is expected for each setting, even a
        // range that traces nothing.
        EXPECT_NE(read_text(err).find("[GBRT] Tracing PPU state to " + trace + " (frames " + c.range + ")\n"),
                  std::string::npos)
            << read_text(err);
    }
}

TEST(TraceFrames, EmptyFileNameCountsAsUnset) {
    const std::string err = temp_path("empty.err");
    const int status = run_in_child(err, [&] {
        set_env("GBRT_PPU_TRACE", "");
        GBContext* ctx = traced_context();
        // Both the handle and the global name must be null: an empty name must not be kept as a
        // file to open.
        if (ctx->ppu_trace_file != nullptr || gbrt_ppu_trace_filename != nullptr) _exit(3);
        gbrt_log_dma_start(ctx, 0xC0);
        gb_context_destroy(ctx);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_text(err).find("Tracing PPU"), std::string::npos);
}

// The second context is created under a changed file name and frame range, and both must be
// ignored. It logs in frame 2, which passes the first range "2" but not the later "1", so a second
// reading would lose the line as well as create the second file.
TEST(TraceFrames, EnvironmentIsReadOnlyOnce) {
    const std::string first = temp_path("once_first.log");
    const std::string second = temp_path("once_second.log");
    const int status = run_in_child(temp_path("once.err"), [&] {
        set_env("GBRT_PPU_TRACE", first.c_str());
        set_env("GBRT_PPU_TRACE_FRAMES", "2");
        GBContext* a = traced_context();
        gb_context_destroy(a);
        set_env("GBRT_PPU_TRACE", second.c_str());
        set_env("GBRT_PPU_TRACE_FRAMES", "1");
        GBContext* b = traced_context();
        b->completed_frames = 1;  // frame 2
        gbrt_log_dma_start(b, 0xAB);
        gb_context_destroy(b);
    });
    ASSERT_EQ(status, 0);
    EXPECT_FALSE(file_exists(second));
    // The first context logged nothing, so this line can only come from the second one.
    EXPECT_EQ(traced_frames(first), std::set<unsigned>({2}));
}

TEST(TraceFrames, AnUnopenableFileIsReportedOnceAndLeavesTheTraceOff) {
    const std::string err = temp_path("unopenable.err");
    const int status = run_in_child(err, [&] {
        set_env("GBRT_PPU_TRACE", "/nonexistent-folder/for/trace.log");
        // The entry trace is named by a call, not by a variable, so both traces are set to fail
        // here.
        gbrt_set_trace_file("/nonexistent-folder/for/entries.log");
        // The second context (as the differential runner makes) neither tries nor reports again.
        for (int i = 0; i < 2; ++i) {
            GBContext* ctx = traced_context();
            if (ctx->ppu_trace_file != nullptr || ctx->entry_trace_file != nullptr || ctx->entry_trace_enabled) {
                _exit(4);
            }
            gbrt_log_dma_start(ctx, 0xC0);
            gbrt_log_trace(ctx, 1, 0x4000);
            gb_context_destroy(ctx);
        }
        // One failure for each of the two files; a retry by the second context would make it four.
        if (gbrt_output_failure_count() != 2) _exit(5);
    });
    EXPECT_EQ(status, 0);
    // Compares the whole text, so a repeated report or a "Tracing ..." message for a file that did
    // not open fails too. It also fixes the order: the entry trace is reported before the PPU
    // trace.
    EXPECT_EQ(read_text(err),
              "[GBRT] Failed to open entry trace file '/nonexistent-folder/for/entries.log': No such file or "
              "directory; trace switched off\n"
              "[GBRT] Failed to open PPU trace file '/nonexistent-folder/for/trace.log': No such file or "
              "directory; trace switched off\n");
}

TEST(TraceFrames, AFailedWriteIsReportedOnceAndSwitchesTheTraceOff) {
    const std::string err = temp_path("full.err");
    const int status = run_in_child(err, [&] {
        // Two names for one device: each trace has its own handle.
        set_env("GBRT_PPU_TRACE", "/dev/./full");
        set_env("GBRT_PPU_TRACE_FRAMES", nullptr);
        // /dev/full opens normally and refuses writes with "No space left on device". With
        // buffered output the error appears only once data leaves the buffer, so a single line
        // would not be enough to show it.
        gbrt_set_trace_file("/dev/full");
        GBContext* ctx = traced_context();
        // Enough lines to fill the stream's buffer several times over.
        for (int i = 0; i < 5000 && ctx->entry_trace_enabled; ++i) gbrt_log_trace(ctx, 1, 0x4000);
        // The entry trace goes off through a flag in the context, the PPU trace by clearing the
        // global file name. The loop ends when that happens; 5000 only bounds it.
        for (int i = 0; i < 5000 && gbrt_ppu_trace_filename != nullptr; ++i) gbrt_log_dma_start(ctx, 0xC0);
        if (ctx->entry_trace_enabled || ctx->entry_trace_file != nullptr) _exit(4);
        if (gbrt_ppu_trace_filename != nullptr) _exit(5);
        gb_context_destroy(ctx);
        // One failure per trace, although the loggers were called many times.
        if (gbrt_output_failure_count() != 2) _exit(6);
    });
    EXPECT_EQ(status, 0);
    const std::string text = read_text(err);
    // Other messages may stand in the text, such as those on opening, so only this exact line is
    // counted.
    EXPECT_EQ(count_lines_with(text, "[GBRT] Failed to write entry trace file '/dev/full': No space left on device; "
                                     "trace switched off"),
              1u)
        << text;
    EXPECT_EQ(count_lines_with(text, "[GBRT] Failed to write PPU trace file '/dev/./full': No space left on device; "
                                     "trace switched off"),
              1u)
        << text;
}

// Calls each PPU trace logger with distinct values, so that a field printed from the wrong source
// shows up, and compares the lines in full. The values come partly from the context and partly
// from the arguments.
TEST(TraceLines, EveryPictureTraceFormat) {
    const std::string trace = temp_path("formats.log");
    const int status = run_in_child(temp_path("formats.err"), [&] {
        set_env("GBRT_PPU_TRACE", trace.c_str());
        set_env("GBRT_PPU_TRACE_FRAMES", nullptr);
        GBContext* ctx = traced_context();
        // Four completed frames make the lines say frame=5.
        ctx->completed_frames = 4;
        ctx->frame_cycles = 1234;
        // Lies in the switchable area, so lines that use this pc report bank=10.
        ctx->pc = 0x4A3C;
        ctx->io[GB_IO_LY] = 0x21;
        ctx->io[GB_IO_STAT] = 0x86;  // mode 2
        ctx->io[GB_IO_IF] = 0xE3;
        ctx->io[GB_IO_IE] = 0x1D;
        // Mode 2 here, irq_mode 1 and the 3 passed to the scanline logger differ, which keeps the
        // three mode fields of [PPU-LINE] apart.
        ctx->ppu->stat_mode = 2;
        ctx->ppu->irq_mode = 1;
        ctx->ppu->draw_dots = 172;
        ctx->ppu->hblank_dots = 204;
        ctx->ppu->sprite_count = 7;
        // Each byte holds its own index and a sprite takes four, so sprite 39 starts at byte 156
        // and prints y=9C x=9D tile=9E flags=9F.
        for (int i = 0; i < 160; ++i) ctx->oam[i] = static_cast<u8>(i);
        gbrt_log_ppu_scanline(ctx, 33, 3, 0x91, 0x83, 5, 6, 7, 8, 0xE4, 0xD2, 0x1B, 9, 1);
        gbrt_log_ppu_register_write(ctx, 0xFF44, 0x21, 0x21, 33, 3);
        gbrt_log_oam_snapshot(ctx, "scanline-0");
        gbrt_log_stat_irq_check(ctx, "mode2", 33, 2, 0xA2, 0x4, 0x2, 0x0, 1, 0);
        // A null reason is allowed and prints as "-".
        gbrt_log_stat_irq_request(ctx, nullptr, 33, 2, 0xA2, 0xC, 0xE0, 0xE2);
        // The pc passed here, 4123, is the one printed, not the 4A3C held in the context.
        gbrt_log_interrupt_service(ctx, "TIMER", 0x50, 0xE4, 0x04, 0x04, 0x4123, 0xDFF0);
        gbrt_log_vram_write(ctx, 0x8010, 0x5A, true, "cpu");
        gbrt_log_oam_write(ctx, 0xFE04, 0x11, false, "mode-blocked");
        // The argument is the high byte of the source address: C1 prints as src=C100.
        gbrt_log_dma_start(ctx, 0xC1);
        // Without a picture unit the [PPU-LINE] fields it would supply fall back.
        GBPpu* ppu = ctx->ppu;
        ctx->ppu = nullptr;
        gbrt_log_ppu_scanline(ctx, 1, 3, 0x80, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        // Put back before the destroy call, so the context is torn down with the picture unit it
        // was created with.
        ctx->ppu = ppu;
        gb_context_destroy(ctx);
    });
    ASSERT_EQ(status, 0);
    const std::vector<std::string> lines = read_lines(trace);
    // The snapshot writes a heading and 40 sprite lines: 2 + 41 + 6 + 1 = 50 lines, with the
    // sprites at indices 3 to 42.
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines[0],
              "[PPU-LINE] frame=5 cyc=1234 ly=33 mode=3 visible_mode=2 irq_mode=1 mode3_dots=172 hblank_dots=204 "
              "sprites=7 lcdc=91 stat=83 scx=5 scy=6 wx=7 wy=8 bgp=E4 obp0=D2 obp1=1B window_line=9 "
              "window_triggered=1");
    EXPECT_EQ(lines[1], "[PPU-WRITE] frame=5 cyc=1234 ly=33 mode=3 addr=FF44 old=21 new=21");
    EXPECT_EQ(lines[2], "[OAM-SNAPSHOT] frame=5 cyc=1234 pc=4A3C bank=10 ly=33 mode=2 reason=scanline-0");
    EXPECT_EQ(lines[3], "[OAM] frame=5 idx=00 y=00 x=01 tile=02 flags=03");
    EXPECT_EQ(lines[4], "[OAM] frame=5 idx=01 y=04 x=05 tile=06 flags=07");
    EXPECT_EQ(lines[42], "[OAM] frame=5 idx=39 y=9C x=9D tile=9E flags=9F");
    EXPECT_EQ(lines[43],
              "[STAT-CHECK] frame=5 cyc=1234 pc=4A3C bank=10 ly=33 mode=2 stat=A2 if=E3 ie=1D reason=mode2 state=4 "
              "enable=2 active=0 prev=1 line=0");
    EXPECT_EQ(lines[44],
              "[STAT-REQ] frame=5 cyc=1234 pc=4A3C bank=10 ly=33 mode=2 stat=A2 reason=- active=C if_before=E0 "
              "if_after=E2");
    EXPECT_EQ(lines[45],
              "[IRQ-SVC] frame=5 cyc=1234 pc=4123 bank=10 sp=DFF0 vec=0050 name=TIMER bit=04 if_before=E4 ie=04");
    EXPECT_EQ(lines[46],
              "[VRAM-WRITE] frame=5 cyc=1234 pc=4A3C bank=10 ly=33 mode=2 addr=8010 val=5A accepted=1 reason=cpu");
    EXPECT_EQ(lines[47],
              "[OAM-WRITE] frame=5 cyc=1234 pc=4A3C bank=10 ly=33 mode=2 addr=FE04 val=11 accepted=0 "
              "reason=mode-blocked");
    EXPECT_EQ(lines[48], "[DMA-START] frame=5 cyc=1234 pc=4A3C bank=10 ly=33 mode=2 src=C100");
    // Without a picture unit, visible_mode and irq_mode repeat the mode passed in (3), and the dot
    // and sprite counts are 0.
    EXPECT_EQ(lines[49],
              "[PPU-LINE] frame=5 cyc=1234 ly=1 mode=3 visible_mode=3 irq_mode=3 mode3_dots=0 hblank_dots=0 "
              "sprites=0 lcdc=80 stat=00 scx=0 scy=0 wx=0 wy=0 bgp=00 obp0=00 obp1=00 window_line=0 "
              "window_triggered=0");
}

// Goes through gb_write8 instead of the loggers, to check that the bus calls them and passes on
// whether a write was accepted.
TEST(TraceLines, BusWritesAreLogged) {
    const std::string trace = temp_path("bus.log");
    const int status = run_in_child(temp_path("bus.err"), [&] {
        set_env("GBRT_PPU_TRACE", trace.c_str());
        set_env("GBRT_PPU_TRACE_FRAMES", nullptr);
        GBContext* ctx = traced_context();
        // Below 4000, so the lines say bank=0 although bank 10 is selected.
        ctx->pc = 0x0150;
        // The PPU fields and STAT are all set to mode 0, in which video memory is open to the CPU.
        ctx->ppu->mode = 0;
        ctx->ppu->stat_mode = 0;
        ctx->io[GB_IO_STAT] = 0x80;
        gb_write8(ctx, 0x8000, 0x12);
        // Only the register changes; the two PPU mode fields were set to 0 above. The next write
        // must still be refused, and is logged with accepted=0.
        ctx->io[GB_IO_STAT] = 0x83;  // drawing, as STAT shows it
        gb_write8(ctx, 0x9000, 0x34);
        // Back to mode 0, so that the sprite memory write is accepted.
        ctx->io[GB_IO_STAT] = 0x80;
        gb_write8(ctx, 0xFE00, 0x56);
        gb_write8(ctx, 0xFEA0, 0x78);  // unusable area: not logged
        gb_write8(ctx, 0xFF46, 0xC2);
        gb_context_destroy(ctx);
    });
    ASSERT_EQ(status, 0);
    const std::vector<std::string> lines = read_lines(trace);
    // Five writes are made with the trace set up and one of them is not logged, so four lines
    // remain.
    ASSERT_EQ(lines.size(), 4u);
    // rfind with position 0 matches only at the start of the line.
    EXPECT_EQ(lines[0].rfind("[VRAM-WRITE] frame=1", 0), 0u);
    // The value of ly is left open because the test does not set it.
    EXPECT_NE(lines[0].find("pc=0150 bank=0 ly="), std::string::npos);
    EXPECT_NE(lines[0].find("mode=0 addr=8000 val=12 accepted=1 reason=cpu"), std::string::npos);
    EXPECT_NE(lines[1].find("mode=3 addr=9000 val=34 accepted=0 reason=mode-blocked"), std::string::npos);
    EXPECT_EQ(lines[2].rfind("[OAM-WRITE]", 0), 0u);
    EXPECT_NE(lines[2].find("addr=FE00 val=56 accepted=1 reason=cpu"), std::string::npos);
    EXPECT_EQ(lines[3].rfind("[DMA-START]", 0), 0u);
    EXPECT_NE(lines[3].find("src=C200"), std::string::npos);
}

// Entry lines are the bank in decimal, a colon and the address as four lowercase hex digits, so
// bank 0x1FF prints as 511 and address 0100 keeps its leading zero.
TEST(TraceLines, EntryTrace) {
    const std::string entries = temp_path("entries.log");
    const std::string err = temp_path("entries.err");
    const int status = run_in_child(err, [&] {
        // Unset so that an inherited setting cannot open a PPU trace alongside.
        set_env("GBRT_PPU_TRACE", nullptr);
        gbrt_set_trace_file(entries.c_str());
        GBContext* ctx = traced_context();
        if (ctx->entry_trace_enabled != 1) _exit(5);
        gbrt_log_trace(ctx, 10, 0x4A3C);
        gbrt_log_trace(ctx, 0, 0x0100);
        gbrt_log_trace(ctx, 0x1FF, 0xFF80);
        // Turned off while the file is still open, so the flag alone must stop the fourth entry,
        // 1:1234.
        ctx->entry_trace_enabled = 0;  // the switch is honoured
        gbrt_log_trace(ctx, 1, 0x1234);
        gb_context_destroy(ctx);
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_text(entries), "10:4a3c\n0:0100\n511:ff80\n");
    EXPECT_NE(read_text(err).find("[GBRT] Tracing entry points to " + entries + "\n"), std::string::npos);
}

// Two live contexts with the same trace file names share one handle each, so
// neither truncates nor overwrites what the other wrote.
TEST(TraceFiles, LiveContextsShareOneHandlePerFile) {
    const std::string trace = temp_path("shared.log");
    const std::string entries = temp_path("shared_entries.log");
    const int status = run_in_child(temp_path("shared.err"), [&] {
        set_env("GBRT_PPU_TRACE", trace.c_str());
        set_env("GBRT_PPU_TRACE_FRAMES", nullptr);
        gbrt_set_trace_file(entries.c_str());
        GBContext* a = traced_context();
        gbrt_log_dma_start(a, 0xA1);
        gbrt_log_trace(a, 1, 0x1111);
        GBContext* b = traced_context();
        // Equal handles mean one shared write position. A second handle on the same file would
        // overwrite lines from its own position.
        if (b->ppu_trace_file != a->ppu_trace_file || b->entry_trace_file != a->entry_trace_file) _exit(6);
        b->completed_frames = 1;
        gbrt_log_dma_start(b, 0xB1);
        gbrt_log_trace(b, 2, 0x2222);
        // Written by the first context after the second has logged, so the expected text shows
        // both writing to one stream in call order.
        gbrt_log_trace(a, 4, 0x4444);
        gb_context_destroy(a);  // b keeps the files open
        gbrt_log_dma_start(b, 0xB2);
        gbrt_log_trace(b, 3, 0x3333);
        gb_context_destroy(b);
    });
    ASSERT_EQ(status, 0);
    // Frame 1 comes from the first context and frame 2 twice from the second; the line count below
    // covers the repeat that the set drops.
    EXPECT_EQ(traced_frames(trace), std::set<unsigned>({1, 2}));
    EXPECT_EQ(read_lines(trace).size(), 3u);
    EXPECT_EQ(read_text(entries), "1:1111\n2:2222\n4:4444\n3:3333\n");
}

// Once the last context using a file is destroyed, the next one opens it again and truncates it.
// The line from the first context must therefore be gone.
TEST(TraceFiles, ContextCreatedAfterTheLastUserStartsTheFileAfresh) {
    const std::string trace = temp_path("afresh.log");
    const int status = run_in_child(temp_path("afresh.err"), [&] {
        set_env("GBRT_PPU_TRACE", trace.c_str());
        set_env("GBRT_PPU_TRACE_FRAMES", nullptr);
        GBContext* a = traced_context();
        gbrt_log_dma_start(a, 0xA1);
        gb_context_destroy(a);
        GBContext* c = traced_context();
        // Six completed frames mark the new line as frame=7, so it cannot be mistaken for the
        // earlier frame 1.
        c->completed_frames = 6;
        gbrt_log_dma_start(c, 0xC1);
        gb_context_destroy(c);
    });
    ASSERT_EQ(status, 0);
    const std::vector<std::string> lines = read_lines(trace);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("frame=7"), std::string::npos);
    EXPECT_NE(lines[0].find("src=C100"), std::string::npos);
}

// The contexts take turns, and the second writes once more after the first is destroyed. Each
// source page is different, so a lost, repeated or misplaced line shows at its index.
TEST(TraceFiles, SharedFileKeepsBothContextsLinesInOrder) {
    const std::string trace = temp_path("order.log");
    const int status = run_in_child(temp_path("order.err"), [&] {
        set_env("GBRT_PPU_TRACE", trace.c_str());
        set_env("GBRT_PPU_TRACE_FRAMES", nullptr);
        GBContext* a = traced_context();
        GBContext* b = traced_context();
        gbrt_log_dma_start(a, 0xA1);
        gbrt_log_dma_start(b, 0xB1);
        gbrt_log_dma_start(a, 0xA2);
        // Must not close the shared file, or the B2 line below would be lost.
        gb_context_destroy(a);
        gbrt_log_dma_start(b, 0xB2);
        gb_context_destroy(b);
    });
    ASSERT_EQ(status, 0);
    const std::vector<std::string> lines = read_lines(trace);
    ASSERT_EQ(lines.size(), 4u);
    const char* sources[] = {"src=A100", "src=B100", "src=A200", "src=B200"};
    for (int i = 0; i < 4; ++i) EXPECT_NE(lines[i].find(sources[i]), std::string::npos) << lines[i];
}

// Passes when each call returns without crashing. It can run in the parent because no context is
// created, so the once-only reading of the environment is not triggered for the children forked
// later.
TEST(TraceLoggers, NullContextAndClosedFilesDoNothing) {
    gbrt_log_trace(nullptr, 0, 0);
    gbrt_log_ppu_scanline(nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    gbrt_log_ppu_register_write(nullptr, 0, 0, 0, 0, 0);
    // The text argument is null as well, so it must not be read before the context is checked.
    gbrt_log_oam_snapshot(nullptr, nullptr);
    gbrt_log_stat_irq_check(nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0);
    gbrt_log_stat_irq_request(nullptr, nullptr, 0, 0, 0, 0, 0, 0);
    gbrt_log_interrupt_service(nullptr, nullptr, 0, 0, 0, 0, 0, 0);
    gbrt_log_vram_write(nullptr, 0, 0, true, nullptr);
    gbrt_log_oam_write(nullptr, 0, 0, true, nullptr);
    gbrt_log_dma_start(nullptr, 0);
    gbrt_open_trace_files(nullptr);
    gbrt_close_trace_files(nullptr);
}
