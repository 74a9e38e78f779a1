// The crash-safe way every persistent file is written: the bytes go to a stage
// file beside the target, which is flushed, committed to disk and then renamed
// over the target, so a reader sees either the old file whole or the new one.
//
// Only a regular file is ever replaced. A target that exists and is anything else
// (a device, a FIFO, a folder, a socket) is refused and left as it is; a symbolic
// link is followed, so the file it names is replaced and the link stays. A
// replaced file keeps its permission bits.
#pragma once

#include <string>

#include "core/types.h"

enum class GBStagedWriteResult {
    ok,
    refused,       // the target is not a regular file (or a link to one); nothing changed
    open_failed,   // the stage could not be created; nothing changed
    write_failed,  // writing, flushing, committing or closing the stage failed; stage removed
    interrupted,   // test fault 3: stopped after the stage was committed; stage left behind
    rename_failed, // the stage could not replace the target; stage removed
};

// Test faults of the transaction (one call each): 1 stages one byte fewer than
// asked, 3 stops after the stage is committed and closed, 4 stages half the bytes.
// 0 writes normally.
struct GBStagedWriteOutcome {
    GBStagedWriteResult result = GBStagedWriteResult::ok;
    std::string target;   // the file replaced: the path, or the file a link at the path names
    std::string stage;    // the stage file's path
    std::string refusal;  // refused: why ("not a regular file (a FIFO)", ...)
    size_t written = 0;   // bytes staged
    int error = 0;        // errno of the failed step
};

// The stage's name: the target's path, this process's id and ".tmp-v1", so two
// programs saving the same file never write into each other's stage. Each
// transaction first removes the stages of the same target that processes which
// no longer run have left behind (a crash during a save).
std::string gbrt_stage_path(const char* path);

GBStagedWriteOutcome gbrt_write_staged(const char* path, const void* data, u64 size, int fault);

// The reason of a failed outcome as one text: "could not create stage file: ...",
// "not a regular file (a FIFO)", ...
std::string gbrt_staged_write_reason(const GBStagedWriteOutcome& outcome);
