// Placeholder bodies for the execution engine until its modules land: every
// instruction runs as a 4-cycle no-operation.
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/context.h"
#include "exec/dispatch.h"
#include "exec/fallback.h"
#include "exec/interpreter.h"
#include "exec/translation.h"

char* gbrt_trace_filename = nullptr;

void gb_dispatch(GBContext* ctx, u16 pc) {
    ctx->pc = pc;
    // Both flags are tested before each instruction, so a context that is already stopped or
    // halted runs nothing, even in single-step mode.
    while (!ctx->stopped && !ctx->halted) {
        gb_interpret(ctx, ctx->pc);
        if (ctx->single_step) return;
    }
}
void gbrt_set_trace_file(const char* name) {
    // The old copy is released first; freeing the initial null does nothing. The new name is
    // duplicated, so the caller may discard its own string.
    std::free(gbrt_trace_filename);
    gbrt_trace_filename = name != nullptr ? strdup(name) : nullptr;
}
void gb_interpret(GBContext* ctx, u16 pc) {
    // The cast wraps 0xFFFF to 0x0000. The pc is already advanced when the four cycles pass.
    ctx->pc = static_cast<u16>(pc + 1);
    gb_tick(ctx, 4);
}
void gbrt_execute_dispatch_fallback(GBContext* ctx, u16, u16 address, u32, u16) {
    gb_interpret(ctx, address);
}
const char* gbrt_dispatch_fallback_reason_name(u32) { return "unknown"; }
void gbrt_note_interpreter_session(GBContext*, u16, u16, u32, u32) {}
int gbrt_compare_hotspots_desc(const GBInterpreterHotspot*, const GBInterpreterHotspot*) { return 0; }
void gbrt_report_performance_counters(GBContext*) {}

namespace {
const GBTranslation* g_translation = nullptr;
}
void gbrt_set_translation(const GBTranslation* translation) { g_translation = translation; }
const GBTranslation* gbrt_get_translation() { return g_translation; }
GBPageDispatcher gbrt_page_dispatcher(unsigned page_index) {
    // Null means no translation is set or the index is past the last page; a caller has to rule
    // that out before calling through the result.
    if (g_translation == nullptr || page_index >= GB_TRANSLATION_PAGES) return nullptr;
    return g_translation->pages[page_index];
}
