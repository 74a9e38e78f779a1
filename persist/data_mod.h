// Data-mod patch sets: byte ranges overlaid on every read of the cartridge image.
#pragma once

#include <cstddef>

#include "core/types.h"

struct GBContext;

struct GBDataModEntry {
    u64 offset;
    u64 length;
    u8* bytes;
};

struct GBDataModState {
    u8 payload_id[32];
    u64 entry_count;
    GBDataModEntry* entries;
};

using GBDataModStatus = u32;

GBDataModStatus gbrt_data_mod_load_file(GBContext* ctx, const char* path);
void gbrt_data_mod_unload(GBContext* ctx);
size_t gbrt_data_mod_entry_count(const GBContext* ctx);
u8 gbrt_data_mod_read_rom(const GBContext* ctx, u64 offset, bool unpatched);
const char* gbrt_data_mod_status_string(u32 status);
void gbrt_sha256(const u8* data, u64 length, u8 digest[32]);
