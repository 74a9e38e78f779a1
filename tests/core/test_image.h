// Helpers for the machine-core tests: synthetic cartridge images whose banks say
// which bank they are, and contexts built from them.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "core/cartridge.h"
#include "core/config.h"
#include "core/context.h"

namespace corvane_test {

// Every whole 16 KiB bank starts with its number (little-endian u16) and ends
// with it at 0x3FFE; other bytes hold (offset * 7) so that reads can be told apart.
inline std::vector<u8> make_image(u64 size, u8 type, u8 ram_code = 0) {
    std::vector<u8> image(size);
    for (u64 i = 0; i < size; ++i) image[i] = static_cast<u8>(i * 7);
    for (u64 bank = 0; bank * 0x4000 + 1 < size; ++bank) {
        image[bank * 0x4000] = static_cast<u8>(bank);
        image[bank * 0x4000 + 1] = static_cast<u8>(bank >> 8);
        if (bank * 0x4000 + 0x3FFF < size) {
            image[bank * 0x4000 + 0x3FFE] = static_cast<u8>(bank);
            image[bank * 0x4000 + 0x3FFF] = static_cast<u8>(bank >> 8);
        }
    }
    if (size > 0x149) {
        image[0x147] = type;
        image[0x149] = ram_code;
    }
    return image;
}

inline GBConfig make_config(u32 model, u8 compatibility = 0, u8 audio = 0) {
    GBConfig config;
    std::memset(&config, 0, sizeof(config));
    config.model = model;
    config.cgb_compatibility_mode = compatibility;
    config.audio_enabled = audio;
    config.serial_enabled = 1;
    config.reserved0 = 100;
    return config;
}

struct ContextDeleter {
    void operator()(GBContext* ctx) const { gb_context_destroy(ctx); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

inline ContextPtr make_context(u32 model = 0, u8 compatibility = 0) {
    const GBConfig config = make_config(model, compatibility);
    return ContextPtr(gb_context_create(&config));
}

// A context with the image loaded and reset to the post-boot state, as the driver
// does it.
inline ContextPtr make_cart_context(const std::vector<u8>& image, u32 model = 0, u8 compatibility = 0) {
    ContextPtr ctx = make_context(model, compatibility);
    if (ctx && gb_context_load_rom(ctx.get(), image.data(), image.size())) gb_context_reset(ctx.get(), true);
    return ctx;
}

}  // namespace corvane_test
