// Shared fixture of the execution-engine tests: a context with a small cartridge
// image without mapper, helpers to place code, and a recorder of the gb_tick
// calls (the splits every instruction makes).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <numeric>
#include <tuple>
#include <vector>

#include "core/bus.h"
#include "core/cartridge.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/switches.h"
#include "exec/dispatch.h"
#include "exec/fallback.h"
#include "exec/translation.h"

// The gb_tick calls made while recording, through the clock's observer.
struct TickLog {
    bool recording = false;
    std::vector<u32> calls;
};
inline TickLog g_tick_log;

inline void record_tick(GBContext*, u32 cpu_cycles) {
    if (g_tick_log.recording) g_tick_log.calls.push_back(cpu_cycles);
}

class ExecTest : public ::testing::Test {
protected:
    void SetUp() override {
        rom_.assign(0x8000, 0x00);
        std::memcpy(&rom_[0x134], "EXECTEST", 8);
        create(0);
    }

    void TearDown() override {
        gbrt_tick_observer = nullptr;
        g_tick_log.recording = false;
        g_tick_log.calls.clear();
        gb_context_destroy(ctx_);
        ctx_ = nullptr;
        gbrt_set_translation(nullptr);
        gbrt_trace_enabled = 0;
        gbrt_test_breakpoint_enabled = 0;
        gbrt_dispatch_fallback_tracking_enabled = 0;
        gbrt_instruction_limit = 0;
        gbrt_instruction_count = 0;
        gbrt_instruction_limit_callback = nullptr;
    }

    // A fresh context of the model (0 DMG, 1 CGB) with the current image, reset
    // to the post-boot state.
    void create(u8 model) {
        gb_context_destroy(ctx_);
        GBConfig config{};
        config.model = model;
        config.cart_cgb_supported = model == 1 ? 1 : 0;
        config.audio_enabled = 1;
        config.serial_enabled = 1;
        config.reserved0 = 100;
        ctx_ = gb_context_create(&config);
        ASSERT_NE(ctx_, nullptr);
        reload();
    }

    // Places bytes in the cartridge image and reloads it (which resets the machine).
    void set_rom(u16 address, std::initializer_list<u8> bytes) {
        u16 a = address;
        for (u8 b : bytes) rom_[a++] = b;
        reload();
    }

    void reload() {
        ASSERT_TRUE(gb_context_load_rom(ctx_, rom_.data(), rom_.size()));
        ctx_->mbc_type = rom_[0x147];
        gb_context_reset(ctx_, true);
        ctx_->ime = 0;
        ctx_->ime_pending = 0;
    }

    // JR -2 at every even address from `from` up to `to`: one instruction of 12
    // cycles that ends its interpreter session.
    void place_jr_loops(u32 from, u32 to) {
        for (u32 a = from; a < to; a += 2) {
            rom_[a] = 0x18;
            rom_[a + 1] = 0xFE;
        }
        reload();
    }

    // One pass of the dispatch loop at pc.
    void dispatch_pass(u16 pc) {
        ctx_->single_step = 1;
        ctx_->stopped = 0;
        gb_dispatch(ctx_, pc);
        ctx_->single_step = 0;
    }

    // Writes bytes through the bus (work RAM, HRAM, registers).
    void poke(u16 address, std::initializer_list<u8> bytes) {
        u16 a = address;
        for (u8 b : bytes) gb_write8(ctx_, a++, b);
    }

    void record() {
        g_tick_log.calls.clear();
        g_tick_log.recording = true;
        gbrt_tick_observer = record_tick;
    }
    std::vector<u32> ticks() {
        g_tick_log.recording = false;
        return g_tick_log.calls;
    }
    static u32 sum(const std::vector<u32>& v) { return std::accumulate(v.begin(), v.end(), 0u); }

    std::vector<u8> rom_;
    GBContext* ctx_ = nullptr;
};

// The CPU-visible state an executor must leave alone when it declines.
struct CpuSnapshot {
    u16 af, bc, de, hl, sp, pc;
    u8 flags[4];
    u8 ime, ime_pending, halted, stopped, halt_bug;
    u32 cycles;
    u64 total_cycles;

    static CpuSnapshot of(const GBContext* c) {
        return CpuSnapshot{c->af, c->bc, c->de, c->hl, c->sp, c->pc,
                           {c->f_z, c->f_n, c->f_h, c->f_c},
                           c->ime, c->ime_pending, c->halted, c->stopped, c->halt_bug,
                           c->cycles, c->total_cycles};
    }
    auto key() const {
        return std::tie(af, bc, de, hl, sp, pc, flags[0], flags[1], flags[2], flags[3], ime,
                        ime_pending, halted, stopped, halt_bug, cycles, total_cycles);
    }
    bool operator==(const CpuSnapshot& o) const { return key() == o.key(); }
};
