// Shared set-up for the picture-unit tests: a context without cartridge, driven
// directly through ppu_tick and the register ports.
#pragma once

#include <gtest/gtest.h>

#include "core/context.h"
#include "ppu/ppu.h"

namespace ppu_test {

// Dots from switching the LCD on to the start of line n (n >= 1): the start-up line
// lasts 452 dots, every later line 456.
constexpr u32 line_start(u32 n) { return 452 + (n - 1) * 456; }

inline GBContext* make_context(u32 model, u8 compatibility = 0) {
    GBConfig config{};
    config.model = model;
    config.cgb_compatibility_mode = compatibility;
    config.reserved0 = 100;
    return gb_context_create(&config);
}

class PpuTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (ctx_ != nullptr) gb_context_destroy(ctx_);
    }

    void create(u32 model, u8 compatibility = 0) {
        if (ctx_ != nullptr) gb_context_destroy(ctx_);
        ctx_ = make_context(model, compatibility);
        ASSERT_NE(ctx_, nullptr);
        ppu_ = ctx_->ppu;
        ASSERT_NE(ppu_, nullptr);
    }

    void write(u16 address, u8 value) { ppu_write_register(ppu_, ctx_, address, value); }
    u8 read(u16 address) { return ppu_read_register(ppu_, address); }
    void tick(u32 dots) { ppu_tick(ppu_, ctx_, dots); }

    // Switches the LCD off and on again with the given LCDC (bit 7 forced on), so
    // that dot 0 is the start of the start-up line.
    void lcd_restart(u8 lcdc) {
        write(0xFF40, static_cast<u8>(lcdc & 0x7F));
        write(0xFF40, static_cast<u8>(lcdc | 0x80));
    }

    // Ticks one dot at a time until pred holds; returns the dots ticked, or
    // `limit` + 1 when it never held.
    template <typename Pred>
    u32 dots_until(Pred pred, u32 limit) {
        for (u32 i = 0; i <= limit; ++i) {
            if (pred()) return i;
            tick(1);
        }
        return limit + 1;
    }

    void set_object(int index, u8 y, u8 x, u8 tile = 0, u8 attr = 0) {
        u8* entry = ctx_->oam + index * 4;
        entry[0] = y;
        entry[1] = x;
        entry[2] = tile;
        entry[3] = attr;
    }

    GBContext* ctx_ = nullptr;
    GBPpu* ppu_ = nullptr;
};

}  // namespace ppu_test
