// The process-wide count of output files that failed.
#include "diag/output_status.h"

namespace {

u32 g_output_failures = 0;

}  // namespace

void gbrt_note_output_failure() {
    if (g_output_failures != ~0u) ++g_output_failures;
}

u32 gbrt_output_failure_count() { return g_output_failures; }
