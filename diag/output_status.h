// Failures of the files a run writes besides its persistent ones: traces, the
// audio capture, input recordings, screenshots and frame dumps. Each writer prints
// its own one-line report (path and reason) and switches its output off; it notes
// the failure here, so that the run's end can say so in its exit status.
#pragma once

#include "core/types.h"

void gbrt_note_output_failure();
// Failures noted since the process started.
u32 gbrt_output_failure_count();
