// Reading the files a run is given besides its cartridge: state files, patches,
// battery and clock records, the preferences file, roots files. Only a regular
// file is read (checked on the opened descriptor), the open never waits (a FIFO
// would block it until a writer came) and a read never goes beyond the largest
// size that kind of file can validly have, so no file can hang a run or fill its
// memory.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

#include "core/types.h"

enum class GBFileReadStatus {
    ok,       // bytes holds the file's first bytes, at most the limit
    missing,  // no file at the path (nothing saved yet)
    refused,  // not a regular file, or it could not be opened or read; see reason
};

struct GBFileRead {
    GBFileReadStatus status = GBFileReadStatus::refused;
    std::vector<u8> bytes;
    bool longer = false;  // the file holds more than the limit
    std::string reason;   // why it was refused, for the caller's one-line message
    int error = 0;        // refused by the system: its errno (ENOMEM when no memory was left)
};

// Reads at most `limit` bytes of the file at `path`, and notes whether more follow.
GBFileRead gbrt_read_regular_file(const char* path, u64 limit);

// "not a regular file (a FIFO)" and the like, for a file of the given mode.
std::string gbrt_not_regular_reason(mode_t mode);
// "a folder", "a FIFO", "a character device", ...
const char* gbrt_file_kind_name(mode_t mode);
// The size refusal every reader words the same way.
std::string gbrt_too_large_reason(u64 limit);
