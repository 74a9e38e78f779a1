// Entry-trace and picture-trace files: naming, opening and closing per context, the
// frame gate of the picture trace, and every trace line.
#include "diag/trace.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cartridge.h"
#include "core/context.h"
#include "diag/output_status.h"
#include "exec/dispatch.h"
#include "ppu/ppu.h"

u8 gbrt_ppu_trace_config_loaded = 0;
char* gbrt_ppu_trace_filename = nullptr;
u64 gbrt_ppu_trace_start_frame = 0;
u64 gbrt_ppu_trace_end_frame = 0;

namespace {

// Trace files shared between live contexts. Two contexts alive at once (the
// differential runner's pair) would otherwise each open the same file name with
// truncation and write through two independent buffered handles, so each would
// overwrite the other's lines. Instead the first context to open a name creates
// the file and every later context that asks for the same name, while the file is
// still open, takes the same handle; the file is closed when its last user goes.
struct SharedTraceFile {
    std::string name;
    const char* what;  // "entry trace" or "PPU trace", for the failure lines
    FILE* file;
    unsigned users;
    bool failed;       // a write failed and was reported
};

std::vector<SharedTraceFile>& shared_trace_files() {
    static std::vector<SharedTraceFile> files;
    return files;
}

SharedTraceFile* find_trace_file(FILE* file) {
    for (auto& entry : shared_trace_files()) {
        if (entry.file == file) return &entry;
    }
    return nullptr;
}

// A write that the system refused (a full disk, a lost device): reported once per
// file, with the path and the reason, and counted as a failed output.
void report_write_failure(SharedTraceFile& entry, int error) {
    if (entry.failed) return;
    entry.failed = true;
    std::fprintf(stderr, "[GBRT] Failed to write %s file '%s': %s; trace switched off\n", entry.what,
                 entry.name.c_str(), std::strerror(error != 0 ? error : EIO));
    gbrt_note_output_failure();
}

// At process exit without the contexts' destruction (the instruction limit ends
// the run with exit), the C library flushes the buffers without a word on failure;
// flushing here first gets a failed write reported.
void flush_trace_files_at_exit() {
    for (auto& entry : shared_trace_files()) {
        errno = 0;
        if (std::fflush(entry.file) != 0 || std::ferror(entry.file)) report_write_failure(entry, errno);
    }
}

FILE* acquire_trace_file(const char* name, const char* what) {
    auto& files = shared_trace_files();
    for (auto& entry : files) {
        if (entry.name == name) {
            ++entry.users;
            return entry.file;
        }
    }
    FILE* file = std::fopen(name, "w");
    if (file == nullptr) {
        std::fprintf(stderr, "[GBRT] Failed to open %s file '%s': %s; trace switched off\n", what, name,
                     std::strerror(errno));
        gbrt_note_output_failure();
        return nullptr;
    }
    static bool exit_flush_registered = false;
    if (!exit_flush_registered) {
        exit_flush_registered = true;
        std::atexit(flush_trace_files_at_exit);
    }
    files.push_back({name, what, file, 1, false});
    return file;
}

void release_trace_file(FILE* file) {
    if (file == nullptr) return;
    auto& files = shared_trace_files();
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].file != file) continue;
        if (--files[i].users == 0) {
            // The buffered lines reach the file only now; a failure shows here.
            errno = 0;
            const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
            const int error = errno;
            const bool closed = std::fclose(file) == 0;
            if (!flushed || !closed) report_write_failure(files[i], error != 0 ? error : errno);
            files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
        }
        return;
    }
    std::fclose(file);  // a handle that did not come from the table
}

// After a refused write the context stops writing to the file.
void entry_trace_write_failed(GBContext* ctx) {
    const int error = errno;
    if (SharedTraceFile* entry = find_trace_file(ctx->entry_trace_file)) report_write_failure(*entry, error);
    release_trace_file(ctx->entry_trace_file);
    ctx->entry_trace_file = nullptr;
    ctx->entry_trace_enabled = 0;
}

// The picture trace is switched off for the whole process: its file name goes,
// which closes the gate of every context.
void ppu_trace_write_failed(GBContext* ctx) {
    const int error = errno;
    if (SharedTraceFile* entry = find_trace_file(ctx->ppu_trace_file)) report_write_failure(*entry, error);
    std::free(gbrt_ppu_trace_filename);
    gbrt_ppu_trace_filename = nullptr;
}

__attribute__((format(printf, 2, 3))) void ppu_trace_printf(GBContext* ctx, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = std::vfprintf(ctx->ppu_trace_file, format, args);
    va_end(args);
    if (written < 0) ppu_trace_write_failed(ctx);
}

// Leading decimal digits, as strtoull reads them; no digits give 0.
u64 parse_frame_number(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
    return std::strtoull(text.c_str() + i, nullptr, 10);
}

inline const char* text_or_dash(const char* text) { return text != nullptr ? text : "-"; }

inline unsigned long long trace_frame(const GBContext* ctx) {
    return static_cast<unsigned long long>(ctx->completed_frames + 1);
}

inline unsigned bank_of(const GBContext* ctx, u16 pc) { return gb_resolve_rom_bank(ctx, pc); }
inline unsigned io_ly(const GBContext* ctx) { return ctx->io[GB_IO_LY]; }
inline unsigned io_mode(const GBContext* ctx) { return ctx->io[GB_IO_STAT] & 3u; }

// The picture trace is written only while its file is open and the frame being
// run lies in the configured range (both bounds 0: every frame).
bool ppu_trace_active(const GBContext* ctx) {
    if (ctx == nullptr || ctx->ppu_trace_file == nullptr || gbrt_ppu_trace_filename == nullptr) return false;
    const u64 start = gbrt_ppu_trace_start_frame;
    const u64 end = gbrt_ppu_trace_end_frame;
    if (start == 0 && end == 0) return true;
    const u64 frame = ctx->completed_frames + 1;
    return start <= frame && frame <= end;
}

void log_memory_write(GBContext* ctx, const char* tag, u16 address, u8 value, bool accepted,
                      const char* reason) {
    if (!ppu_trace_active(ctx)) return;
    ppu_trace_printf(ctx,
                     "[%s] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u addr=%04X val=%02X accepted=%u "
                     "reason=%s\n",
                     tag, trace_frame(ctx), ctx->frame_cycles, ctx->pc, bank_of(ctx, ctx->pc), io_ly(ctx),
                     io_mode(ctx), address, value, accepted ? 1u : 0u, text_or_dash(reason));
}

}  // namespace

void gbrt_load_ppu_trace_config() {
    if (gbrt_ppu_trace_config_loaded) return;
    gbrt_ppu_trace_config_loaded = 1;

    const char* name = std::getenv("GBRT_PPU_TRACE");
    if (name != nullptr && name[0] != '\0') {
        std::free(gbrt_ppu_trace_filename);
        gbrt_ppu_trace_filename = strdup(name);
    }
    const char* frames = std::getenv("GBRT_PPU_TRACE_FRAMES");
    if (frames != nullptr && frames[0] != '\0') {
        const std::string text(frames);
        const size_t dash = text.find('-');
        if (dash != std::string::npos) {
            gbrt_ppu_trace_start_frame = parse_frame_number(text.substr(0, dash));
            gbrt_ppu_trace_end_frame = parse_frame_number(text.substr(dash + 1));
        } else {
            gbrt_ppu_trace_start_frame = parse_frame_number(text);
            gbrt_ppu_trace_end_frame = gbrt_ppu_trace_start_frame;
        }
    }
}

void gbrt_open_trace_files(GBContext* ctx) {
    if (ctx == nullptr) return;
    if (gbrt_trace_filename != nullptr && gbrt_trace_filename[0] != '\0') {
        ctx->entry_trace_file = acquire_trace_file(gbrt_trace_filename, "entry trace");
        if (ctx->entry_trace_file != nullptr) {
            ctx->entry_trace_enabled = 1;
            std::fprintf(stderr, "[GBRT] Tracing entry points to %s\n", gbrt_trace_filename);
        } else {
            gbrt_set_trace_file(nullptr);  // reported once; later contexts do not try again
        }
    }
    if (gbrt_ppu_trace_filename != nullptr) {
        ctx->ppu_trace_file = acquire_trace_file(gbrt_ppu_trace_filename, "PPU trace");
        if (ctx->ppu_trace_file == nullptr) {
            std::free(gbrt_ppu_trace_filename);
            gbrt_ppu_trace_filename = nullptr;
        } else {
            std::fprintf(stderr, "[GBRT] Tracing PPU state to %s (frames %llu-%llu)\n",
                         gbrt_ppu_trace_filename,
                         static_cast<unsigned long long>(gbrt_ppu_trace_start_frame),
                         static_cast<unsigned long long>(gbrt_ppu_trace_end_frame));
        }
    }
}

void gbrt_close_trace_files(GBContext* ctx) {
    if (ctx == nullptr) return;
    release_trace_file(ctx->entry_trace_file);
    ctx->entry_trace_file = nullptr;
    ctx->entry_trace_enabled = 0;
    release_trace_file(ctx->ppu_trace_file);
    ctx->ppu_trace_file = nullptr;
}

void gbrt_log_trace(GBContext* ctx, u16 bank, u16 address) {
    if (ctx == nullptr || ctx->entry_trace_enabled != 1 || ctx->entry_trace_file == nullptr) return;
    if (std::fprintf(ctx->entry_trace_file, "%d:%04x\n", static_cast<int>(bank), address) < 0) {
        entry_trace_write_failed(ctx);
    }
}

void gbrt_log_ppu_scanline(GBContext* ctx, u8 ly, u8 mode, u8 lcdc, u8 stat, u8 scx, u8 scy, u8 wx,
                           u8 wy, u8 bgp, u8 obp0, u8 obp1, u8 window_line, u8 window_triggered) {
    if (!ppu_trace_active(ctx)) return;
    unsigned visible_mode = mode, irq_mode = mode, draw_dots = 0, hblank_dots = 0, sprites = 0;
    if (ctx->ppu != nullptr) {
        visible_mode = ctx->ppu->stat_mode;
        irq_mode = ctx->ppu->irq_mode;
        draw_dots = ctx->ppu->draw_dots;
        hblank_dots = ctx->ppu->hblank_dots;
        sprites = ctx->ppu->sprite_count;
    }
    ppu_trace_printf(ctx,
                     "[PPU-LINE] frame=%llu cyc=%u ly=%u mode=%u visible_mode=%u irq_mode=%u mode3_dots=%u "
                     "hblank_dots=%u sprites=%u lcdc=%02X stat=%02X scx=%u scy=%u wx=%u wy=%u bgp=%02X "
                     "obp0=%02X obp1=%02X window_line=%u window_triggered=%u\n",
                     trace_frame(ctx), ctx->frame_cycles, ly, mode, visible_mode, irq_mode, draw_dots,
                     hblank_dots, sprites, lcdc, stat, scx, scy, wx, wy, bgp, obp0, obp1, window_line,
                     window_triggered);
}

void gbrt_log_ppu_register_write(GBContext* ctx, u16 address, u8 old_value, u8 new_value, u8 ly,
                                 u8 mode) {
    if (!ppu_trace_active(ctx)) return;
    ppu_trace_printf(ctx,
                     "[PPU-WRITE] frame=%llu cyc=%u ly=%u mode=%u addr=%04X old=%02X new=%02X\n",
                     trace_frame(ctx), ctx->frame_cycles, ly, mode, address, old_value, new_value);
}

void gbrt_log_oam_snapshot(GBContext* ctx, const char* reason) {
    if (!ppu_trace_active(ctx)) return;
    const unsigned long long frame = trace_frame(ctx);
    ppu_trace_printf(ctx, "[OAM-SNAPSHOT] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u reason=%s\n", frame,
                     ctx->frame_cycles, ctx->pc, bank_of(ctx, ctx->pc), io_ly(ctx), io_mode(ctx),
                     text_or_dash(reason));
    for (int idx = 0; idx < 40 && gbrt_ppu_trace_filename != nullptr; ++idx) {
        const u8* entry = ctx->oam + idx * 4;
        ppu_trace_printf(ctx, "[OAM] frame=%llu idx=%02d y=%02X x=%02X tile=%02X flags=%02X\n", frame, idx,
                         entry[0], entry[1], entry[2], entry[3]);
    }
}

void gbrt_log_stat_irq_check(GBContext* ctx, const char* reason, u8 ly, u8 mode, u8 stat, u8 state,
                             u8 enable, u8 active, u8 previous_line, u8 line) {
    if (!ppu_trace_active(ctx)) return;
    ppu_trace_printf(ctx,
                     "[STAT-CHECK] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u stat=%02X if=%02X ie=%02X "
                     "reason=%s state=%X enable=%X active=%X prev=%u line=%u\n",
                     trace_frame(ctx), ctx->frame_cycles, ctx->pc, bank_of(ctx, ctx->pc), ly, mode, stat,
                     ctx->io[GB_IO_IF], ctx->io[GB_IO_IE], text_or_dash(reason), state, enable, active,
                     previous_line, line);
}

void gbrt_log_stat_irq_request(GBContext* ctx, const char* reason, u8 ly, u8 mode, u8 stat,
                               u8 active, u8 if_before, u8 if_after) {
    if (!ppu_trace_active(ctx)) return;
    ppu_trace_printf(ctx,
                     "[STAT-REQ] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u stat=%02X reason=%s active=%X "
                     "if_before=%02X if_after=%02X\n",
                     trace_frame(ctx), ctx->frame_cycles, ctx->pc, bank_of(ctx, ctx->pc), ly, mode, stat,
                     text_or_dash(reason), active, if_before, if_after);
}

void gbrt_log_interrupt_service(GBContext* ctx, const char* name, u16 vector, u8 if_before, u8 ie,
                                u8 bit, u16 pc, u16 sp) {
    if (!ppu_trace_active(ctx)) return;
    ppu_trace_printf(ctx,
                     "[IRQ-SVC] frame=%llu cyc=%u pc=%04X bank=%u sp=%04X vec=%04X name=%s bit=%02X "
                     "if_before=%02X ie=%02X\n",
                     trace_frame(ctx), ctx->frame_cycles, pc, bank_of(ctx, pc), sp, vector, text_or_dash(name),
                     bit, if_before, ie);
}

void gbrt_log_vram_write(GBContext* ctx, u16 address, u8 value, bool accepted, const char* reason) {
    log_memory_write(ctx, "VRAM-WRITE", address, value, accepted, reason);
}

void gbrt_log_oam_write(GBContext* ctx, u16 address, u8 value, bool accepted, const char* reason) {
    log_memory_write(ctx, "OAM-WRITE", address, value, accepted, reason);
}

void gbrt_log_dma_start(GBContext* ctx, u8 source_page) {
    if (!ppu_trace_active(ctx)) return;
    ppu_trace_printf(ctx,
                     "[DMA-START] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u src=%02X00\n",
                     trace_frame(ctx), ctx->frame_cycles, ctx->pc, bank_of(ctx, ctx->pc), io_ly(ctx),
                     io_mode(ctx), source_page);
}

namespace {

constexpr u64 kUnusedOpcodeLines = 100;
u64 g_unused_opcode_count = 0;

void report_unused_opcode_total() {
    std::fprintf(stderr, "[GB] Interpreter: executed unused opcodes %llu times in all (%llu lines not shown)\n",
                 static_cast<unsigned long long>(g_unused_opcode_count),
                 static_cast<unsigned long long>(g_unused_opcode_count - kUnusedOpcodeLines));
}

}  // namespace

void gbrt_log_unused_opcode(u16 address, u8 opcode) {
    ++g_unused_opcode_count;
    if (g_unused_opcode_count <= kUnusedOpcodeLines) {
        std::fprintf(stderr, "[GB] Interpreter (0x%04X): Executed unused opcode 0x%02X\n", address, opcode);
        return;
    }
    if (g_unused_opcode_count == kUnusedOpcodeLines + 1) {
        // A cartridge stuck on such an opcode would otherwise write a line per
        // execution without end; the total comes when the process ends.
        std::fprintf(stderr, "[GB] Interpreter: further unused-opcode lines suppressed after %llu\n",
                     static_cast<unsigned long long>(kUnusedOpcodeLines));
        std::atexit(report_unused_opcode_total);
    }
}
