// The serial output sink: every byte the cartridge shifts out goes to standard
// output at once, and the last six bytes are watched for a test verdict.
#pragma once

#include "core/types.h"

struct GBContext;

extern char gbrt_serial_verdict_window[6];  // the last six bytes, oldest first
extern u8 gbrt_serial_verdict_seen;         // 1 once the window read "Passed" or "Failed"

// Has the signature of the serial slot of the host callback record.
void gbrt_serial_stdout(GBContext* ctx, u8 byte);
