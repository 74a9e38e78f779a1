// Shared helpers of the differential tests: a pair of contexts built from one
// image, small cartridge images with code placed at given addresses, and output
// captured from a stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/cartridge.h"
#include "core/context.h"
#include "core/switches.h"
#include "diag/differential.h"
#include "exec/fallback.h"
#include "exec/translation.h"
#include "tests/support/rom_runner.h"

// A context of the model (0 DMG, 1 CGB) holding the image, reset to the
// post-boot state; null when the image is refused.
inline GBContext* make_diff_context(const std::vector<u8>& image, u32 model, bool audio = true) {
    return create_image_context(image, model, audio);
}

// Two contexts of one image: the generated one and the interpreted one.
struct ContextPair {
    GBContext* generated = nullptr;
    GBContext* interpreted = nullptr;

    ContextPair() = default;
    ContextPair(const std::vector<u8>& image, u32 model, bool audio = true)
        : generated(make_diff_context(image, model, audio)), interpreted(make_diff_context(image, model, audio)) {}
    ContextPair(const ContextPair&) = delete;
    ContextPair& operator=(const ContextPair&) = delete;
    ~ContextPair() {
        gb_context_destroy(generated);
        gb_context_destroy(interpreted);
    }
    bool ok() const { return generated != nullptr && interpreted != nullptr; }

    // Writes the same bytes into both machines through the bus.
    void poke(u16 address, std::initializer_list<u8> bytes) {
        for (GBContext* ctx : {generated, interpreted}) {
            u16 a = address;
            for (u8 b : bytes) gb_write8(ctx, a++, b);
        }
    }
};

// A 32 KiB image without mapper, title "DIFFTEST", zero elsewhere except the code.
class TestImage {
public:
    TestImage() : bytes_(0x8000, 0x00) { std::memcpy(&bytes_[0x134], "DIFFTEST", 8); }
    TestImage& at(u16 address, std::initializer_list<u8> code) {
        for (u8 b : code) bytes_[address++] = b;
        return *this;
    }
    TestImage& header(u16 offset, u8 value) {
        bytes_[offset] = value;
        return *this;
    }
    const std::vector<u8>& bytes() const { return bytes_; }

private:
    std::vector<u8> bytes_;
};

// Collects what a function writes to a stream opened with open_memstream.
class MemStream {
public:
    MemStream() : file_(open_memstream(&data_, &size_)) {}
    ~MemStream() {
        if (file_ != nullptr) std::fclose(file_);
        std::free(data_);
    }
    FILE* file() { return file_; }
    std::string text() {
        std::fflush(file_);
        return std::string(data_ != nullptr ? data_ : "", size_);
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};

// Lines of a text, without their line breaks.
inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

inline size_t count_occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Puts back the process-wide switches a test may have changed.
inline void reset_diff_globals() {
    gbrt_set_translation(nullptr);
    gbrt_dispatch_fallback_tracking_enabled = 0;
    gbrt_instruction_limit = 0;
    gbrt_instruction_count = 0;
    gbrt_instruction_limit_callback = nullptr;
}
