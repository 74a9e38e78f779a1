// Test helper: records every common-path gb_tick call through the clock's observer,
// with a snapshot of the registers at the moment of the call, and lets a test act
// at each call (stamp memory, queue stall cycles, ...).
#pragma once

#include <functional>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/types.h"

struct TickEvent {
    u32 cpu_cycles;
    u32 cycles;       // ctx->cycles before the call
    u16 sp, pc, hl, bc;
    u8 ime, ime_pending, deferred_running;
    std::vector<u8> watched;  // bytes at the watched addresses (direct array reads)
};

class TickRecorder {
public:
    explicit TickRecorder(GBContext* ctx) : ctx_(ctx) {
        active_ = this;
        gbrt_tick_observer = &TickRecorder::observe;
    }
    ~TickRecorder() {
        gbrt_tick_observer = nullptr;
        active_ = nullptr;
    }
    TickRecorder(const TickRecorder&) = delete;
    TickRecorder& operator=(const TickRecorder&) = delete;

    // Addresses in WRAM (C000-DFFF) or HRAM (FF80-FFFE) whose bytes are snapshotted.
    void watch(std::vector<u16> addresses) { watched_ = std::move(addresses); }
    // Called after the snapshot of every call, with the call's index.
    void on_tick(std::function<void(GBContext*, size_t)> action) { action_ = std::move(action); }

    std::vector<u32> splits() const {
        std::vector<u32> out;
        for (const auto& e : events) out.push_back(e.cpu_cycles);
        return out;
    }
    void clear() { events.clear(); }

    std::vector<TickEvent> events;

    // Direct access to WRAM bank 0/1 and HRAM, without any bus side effect.
    static u8& ram(GBContext* ctx, u16 address) {
        if (address >= 0xFF80) return ctx->hram[address - 0xFF80];
        return ctx->wram[(address - 0xC000) & 0x1FFF];
    }

private:
    static void observe(GBContext* ctx, u32 cpu_cycles) {
        TickRecorder* self = active_;
        if (self == nullptr || ctx != self->ctx_) return;
        TickEvent e{cpu_cycles, ctx->cycles, ctx->sp, ctx->pc, ctx->hl, ctx->bc,
                    ctx->ime, ctx->ime_pending, ctx->deferred_ticks_running, {}};
        for (u16 a : self->watched_) e.watched.push_back(ram(ctx, a));
        self->events.push_back(std::move(e));
        if (self->action_) self->action_(ctx, self->events.size() - 1);
    }

    static inline TickRecorder* active_ = nullptr;
    GBContext* ctx_;
    std::vector<u16> watched_;
    std::function<void(GBContext*, size_t)> action_;
};
