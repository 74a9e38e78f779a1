// Test helper: builds "GBDMOD1" patch files byte by byte, correct by default and
// with every field open to be spoiled.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/types.h"
#include "persist/data_mod.h"

namespace corvane_test {

struct PatchEntry {
    u32 offset = 0;
    std::vector<u8> expected;
    std::vector<u8> replacement;
    long long length_field = -1;  // the length written; -1: the size of `expected`
};

struct PatchFile {
    u8 magic[8] = {'G', 'B', 'D', 'M', 'O', 'D', '1', 0};
    u32 version = 1;
    u32 header_size = 92;
    u64 rom_size = 0;
    u8 rom_sha256[32] = {};
    u8 payload_id[32] = {};
    long long entry_count_field = -1;  // the count written; -1: the number of entries
    std::vector<PatchEntry> entries;
    std::vector<u8> trailing;  // bytes after the last entry

    // A patch for the image (its size and digest), without entries yet.
    static PatchFile for_image(const std::vector<u8>& image) {
        PatchFile p;
        p.rom_size = image.size();
        gbrt_sha256(image.data(), image.size(), p.rom_sha256);
        for (int i = 0; i < 32; ++i) p.payload_id[i] = static_cast<u8>(0xA0 + i);
        return p;
    }

    // Adds an entry that shows `replacement` at the offset, expecting the image's bytes.
    PatchFile& replace(const std::vector<u8>& image, u32 offset, const std::vector<u8>& replacement) {
        PatchEntry e;
        e.offset = offset;
        e.expected.assign(image.begin() + offset, image.begin() + offset + replacement.size());
        e.replacement = replacement;
        entries.push_back(e);
        return *this;
    }

    std::vector<u8> bytes() const {
        std::vector<u8> out(magic, magic + 8);
        put32(out, version);
        put32(out, header_size);
        put32(out, static_cast<u32>(rom_size));
        put32(out, static_cast<u32>(rom_size >> 32));
        out.insert(out.end(), rom_sha256, rom_sha256 + 32);
        out.insert(out.end(), payload_id, payload_id + 32);
        put32(out, static_cast<u32>(entry_count_field >= 0 ? entry_count_field : entries.size()));
        for (const PatchEntry& e : entries) {
            put32(out, e.offset);
            put32(out, static_cast<u32>(e.length_field >= 0 ? e.length_field : e.expected.size()));
            out.insert(out.end(), e.expected.begin(), e.expected.end());
            out.insert(out.end(), e.replacement.begin(), e.replacement.end());
        }
        out.insert(out.end(), trailing.begin(), trailing.end());
        return out;
    }

    bool write(const std::string& path) const {
        const std::vector<u8> data = bytes();
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) return false;
        const bool ok = std::fwrite(data.data(), 1, data.size(), file) == data.size();
        return std::fclose(file) == 0 && ok;
    }

private:
    static void put32(std::vector<u8>& out, u32 v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
    }
};

}  // namespace corvane_test
