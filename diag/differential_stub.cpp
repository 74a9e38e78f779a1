// Placeholder body for the differential runner until it lands: no step is run and
// the run counts as not matched.
#include "diag/differential.h"

#include <cstdio>
#include <cstring>

bool gb_run_differential(GBContext*, GBContext*, const GBDiffOptions*, GBDiffResult* result) {
    const char* message = "differential runner not available in this build";
    if (result != nullptr) {
        std::memset(result, 0, sizeof(*result));
        std::snprintf(result->message, sizeof(result->message), "%s", message);
    }
    std::fprintf(stderr, "[DIFF] %s\n", message);
    return false;
}
