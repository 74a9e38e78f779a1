// The cartridge file prompt shown at start-up.
#pragma once

#include <cstddef>

#include "core/types.h"

constexpr long GB_PROMPT_MAX_ROM_SIZE = 33554432;  // 32 MiB

// Offers a cartridge file; returns its bytes (malloc'd, owned by the caller) and
// sets size, or returns null with size 0 when cancelled or refused.
u8* gb_prompt_for_rom(size_t* size);
// Reads a chosen file under the prompt's rules; null after reporting the problem.
u8* gb_prompt_read_rom_file(const char* path, size_t* size);
