// Data-mod patch sets: a "GBDMOD1" file names the image it was made for (size and
// SHA-256) and lists byte ranges with the bytes each expects and the bytes to show
// instead. The whole file is checked before the set replaces the attached one, so
// a refused file changes nothing; the image itself is never written.
#include "persist/data_mod.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/context.h"
#include "persist/file_read.h"

namespace {

constexpr GBDataModStatus kOk = 0;
constexpr GBDataModStatus kInvalidArgument = 1;
constexpr GBDataModStatus kIoError = 2;
constexpr GBDataModStatus kInvalidArtifact = 3;
constexpr GBDataModStatus kAbiMismatch = 4;
constexpr GBDataModStatus kRomMismatch = 5;
constexpr GBDataModStatus kSourceMismatch = 6;
constexpr GBDataModStatus kOutOfMemory = 7;

constexpr u8 kMagic[8] = {'G', 'B', 'D', 'M', 'O', 'D', '1', 0};
constexpr u32 kVersion = 1;
constexpr size_t kHeaderSize = 92;
constexpr u32 kMaxEntries = 4096;
constexpr u64 kMaxPatchedBytes = 1048576;
constexpr u64 kEntryHeadSize = 8;
constexpr u64 kMaxFileSize = kHeaderSize + kMaxEntries * kEntryHeadSize + 2 * kMaxPatchedBytes;

u32 le32(const u8* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

u64 le64(const u8* p) { return static_cast<u64>(le32(p)) | static_cast<u64>(le32(p + 4)) << 32; }

void free_set(GBDataModState* set) {
    if (set == nullptr) return;
    if (set->entries != nullptr) {
        for (u64 i = 0; i < set->entry_count; ++i) std::free(set->entries[i].bytes);
    }
    std::free(set->entries);
    std::free(set);
}

// Owns the open file and the set being built; whatever is still held at the end
// of a failed load is released here.
struct Load {
    std::FILE* file = nullptr;
    GBDataModState* set = nullptr;
    ~Load() {
        if (file != nullptr) std::fclose(file);
        free_set(set);
    }
};

bool read_exact(std::FILE* file, void* out, size_t size) { return std::fread(out, 1, size, file) == size; }

// Reads `length` expected bytes and tells whether they equal the image's bytes at
// `image`; false on a short read.
bool read_and_compare(std::FILE* file, const u8* image, u64 length, bool* equal) {
    u8 chunk[4096];
    *equal = true;
    while (length > 0) {
        const size_t part = length < sizeof(chunk) ? static_cast<size_t>(length) : sizeof(chunk);
        if (!read_exact(file, chunk, part)) return false;
        if (*equal && std::memcmp(chunk, image, part) != 0) *equal = false;
        image += part;
        length -= part;
    }
    return true;
}

GBDataModStatus read_entries(std::FILE* file, const GBContext* ctx, GBDataModState* set, u64 count) {
    u64 previous_end = 0;
    u64 patched_bytes = 0;
    for (u64 i = 0; i < count; ++i) {
        u8 head[8];
        if (!read_exact(file, head, sizeof(head))) return kInvalidArtifact;
        const u64 offset = le32(head);
        const u64 length = le32(head + 4);
        if (length == 0) return kInvalidArtifact;
        // Inside the image, tested so that no sum can wrap.
        if (offset > ctx->rom_size || ctx->rom_size - offset < length) return kInvalidArtifact;
        if (i > 0 && offset < previous_end) return kInvalidArtifact;
        if (patched_bytes + length > kMaxPatchedBytes) return kInvalidArtifact;

        auto* replacement = static_cast<u8*>(std::malloc(static_cast<size_t>(length)));
        if (replacement == nullptr) return kOutOfMemory;
        // Kept in the set at once, so that a later failure frees it with the set.
        set->entries[i] = GBDataModEntry{offset, length, replacement};
        set->entry_count = i + 1;

        bool expected_equal = false;
        if (!read_and_compare(file, ctx->rom + offset, length, &expected_equal)) return kInvalidArtifact;
        if (!read_exact(file, replacement, static_cast<size_t>(length))) return kInvalidArtifact;
        if (!expected_equal) return kSourceMismatch;

        previous_end = offset + length;
        patched_bytes += length;
    }
    return kOk;
}

GBDataModStatus build_set(GBContext* ctx, const char* path, GBDataModState** out) {
    // Only a regular file is read, and at most the largest valid patch: the header,
    // the most entries with their heads, and the most patched bytes twice (expected
    // and replacement).
    const GBFileRead file = gbrt_read_regular_file(path, kMaxFileSize);
    if (file.status != GBFileReadStatus::ok) {
        std::fprintf(stderr, "[DATA-MOD] Could not read '%s': %s\n", path,
                     file.status == GBFileReadStatus::missing ? std::strerror(ENOENT) : file.reason.c_str());
        return file.error == ENOMEM ? kOutOfMemory : kIoError;
    }
    if (file.longer) {
        std::fprintf(stderr, "[DATA-MOD] Refused '%s': %s\n", path, gbrt_too_large_reason(kMaxFileSize).c_str());
        return kInvalidArtifact;
    }
    if (file.bytes.empty()) return kInvalidArtifact;
    Load load;
    load.file = ::fmemopen(const_cast<u8*>(file.bytes.data()), file.bytes.size(), "rb");
    if (load.file == nullptr) return kOutOfMemory;

    u8 header[kHeaderSize];
    if (!read_exact(load.file, header, sizeof(header)) || std::memcmp(header, kMagic, sizeof(kMagic)) != 0) {
        return kInvalidArtifact;
    }
    if (le32(header + 8) != kVersion) return kAbiMismatch;
    if (le32(header + 12) != kHeaderSize) return kInvalidArtifact;
    if (le64(header + 16) != ctx->rom_size) return kRomMismatch;
    u8 digest[32];
    gbrt_sha256(ctx->rom, ctx->rom_size, digest);
    if (std::memcmp(digest, header + 24, sizeof(digest)) != 0) return kRomMismatch;
    const u32 count = le32(header + 88);
    if (count == 0 || count > kMaxEntries) return kInvalidArtifact;

    load.set = static_cast<GBDataModState*>(std::calloc(1, sizeof(GBDataModState)));
    if (load.set == nullptr) return kOutOfMemory;
    std::memcpy(load.set->payload_id, header + 56, sizeof(load.set->payload_id));
    load.set->entries = static_cast<GBDataModEntry*>(std::calloc(count, sizeof(GBDataModEntry)));
    if (load.set->entries == nullptr) return kOutOfMemory;

    const GBDataModStatus status = read_entries(load.file, ctx, load.set, count);
    if (status != kOk) return status;

    // The file ends right after the last entry.
    if (std::fgetc(load.file) != EOF || !std::feof(load.file) || std::ferror(load.file)) return kInvalidArtifact;

    *out = load.set;
    load.set = nullptr;
    return kOk;
}

}  // namespace

GBDataModStatus gbrt_data_mod_load_file(GBContext* ctx, const char* path) {
    if (ctx == nullptr) return kInvalidArgument;
    if (path == nullptr || path[0] == '\0' || ctx->rom == nullptr || ctx->rom_size == 0) return kInvalidArgument;
    // The new set is built and checked completely before it replaces the attached
    // one: a refused file leaves the previous set (or none) in place.
    GBDataModState* set = nullptr;
    const GBDataModStatus status = build_set(ctx, path, &set);
    if (status != kOk) return status;
    GBDataModState* previous = ctx->data_mod;
    ctx->data_mod = set;
    free_set(previous);
    return kOk;
}

void gbrt_data_mod_unload(GBContext* ctx) {
    if (ctx == nullptr) return;
    free_set(ctx->data_mod);
    ctx->data_mod = nullptr;
}

size_t gbrt_data_mod_entry_count(const GBContext* ctx) {
    return (ctx != nullptr && ctx->data_mod != nullptr) ? static_cast<size_t>(ctx->data_mod->entry_count) : 0;
}

u8 gbrt_data_mod_read_rom(const GBContext* ctx, u64 offset, bool unpatched) {
    if (ctx == nullptr || ctx->rom == nullptr || offset >= ctx->rom_size) return 0xFF;
    const GBDataModState* set = ctx->data_mod;
    if (unpatched || set == nullptr || set->entry_count == 0) return ctx->rom[offset];

    // Entries are sorted and do not overlap. One comparison sends every read
    // outside the patched span [first offset, last end) to the image.
    const GBDataModEntry* entries = set->entries;
    const u64 count = set->entry_count;
    const u64 first = entries[0].offset;
    const u64 span = entries[count - 1].offset + entries[count - 1].length - first;
    if (offset - first >= span) return ctx->rom[offset];

    // The last entry that starts at or below the offset, found without branches
    // that depend on the data.
    const GBDataModEntry* base = entries;
    for (u64 size = count; size > 1;) {
        const u64 half = size / 2;
        base = base[half].offset <= offset ? base + half : base;
        size -= half;
    }
    const GBDataModEntry& entry = *base;
    const u64 within = offset - entry.offset;
    return within < entry.length ? entry.bytes[within] : ctx->rom[offset];
}

const char* gbrt_data_mod_status_string(u32 status) {
    switch (status) {
        case kOk: return "ok";
        case kInvalidArgument: return "invalid argument";
        case kIoError: return "I/O error";
        case kInvalidArtifact: return "invalid artifact";
        case kAbiMismatch: return "ABI mismatch";
        case kRomMismatch: return "ROM mismatch";
        case kSourceMismatch: return "source byte mismatch";
        case kOutOfMemory: return "out of memory";
        default: return "unknown";
    }
}
