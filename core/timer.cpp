// Divider, timer and serial port. The timer is defined by its per-cycle rule
// (gb_timer_tick_scalar); the bulk advance counts falling edges arithmetically and
// gives exactly the same state, falling back to single cycles only inside the
// eight cycles of an overflow sequence.
#include "core/timer.h"

#include "audio/apu.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/switches.h"

namespace {

constexpr u8 kOverflowDelay = 4;     // TIMA holds 0 for four cycles
constexpr u8 kReloadWindow = 0x84;   // then four cycles in which TIMA writes are lost

inline bool timer_signal(u8 tac, u16 div) {
    return (tac & 0x04) != 0 && (div & gb_timer_mask(tac)) != 0;
}

inline bool in_reload_window(const GBContext* ctx) { return ctx->tima_overflow_state >= 0x80; }

// One TIMA count, as at a falling edge of the timer signal.
inline void tima_increment(GBContext* ctx) {
    if (ctx->io[GB_IO_TIMA] == 0xFF) {
        ctx->io[GB_IO_TIMA] = 0;
        ctx->tima_overflow_state = kOverflowDelay;
    } else {
        ctx->io[GB_IO_TIMA] = static_cast<u8>(ctx->io[GB_IO_TIMA] + 1);
    }
}

inline void step_overflow_sequence(GBContext* ctx) {
    const u8 state = ctx->tima_overflow_state;
    if (state == 0) return;
    if (state >= 0x80) {
        ctx->tima_overflow_state = (state & 0x7E) != 0 ? static_cast<u8>((state - 1) | 0x80) : 0;
        return;
    }
    if (state == 1) {
        ctx->io[GB_IO_TIMA] = ctx->io[GB_IO_TMA];
        ctx->io[GB_IO_IF] = static_cast<u8>(ctx->io[GB_IO_IF] | GB_INT_TIMER);
        ctx->tima_overflow_state = kReloadWindow;
    } else {
        ctx->tima_overflow_state = static_cast<u8>(state - 1);
    }
}

inline void single_cycle(GBContext* ctx) {
    step_overflow_sequence(ctx);
    const u8 tac = ctx->io[GB_IO_TAC];
    const bool old_signal = timer_signal(tac, ctx->div_counter);
    ctx->div_counter = static_cast<u16>(ctx->div_counter + 1);
    if (old_signal && !timer_signal(tac, ctx->div_counter)) tima_increment(ctx);
}

inline void refresh_div(GBContext* ctx) {
    ctx->io[GB_IO_DIV] = static_cast<u8>(ctx->div_counter >> 8);
}

// Runs single cycles while an overflow sequence is under way; returns the rest.
inline u32 run_overflow_sequence(GBContext* ctx, u32 count) {
    while (count != 0 && ctx->tima_overflow_state != 0) {
        single_cycle(ctx);
        --count;
    }
    return count;
}

}  // namespace

void gb_timer_tick_scalar(GBContext* ctx, u32 cpu_cycles) {
    for (u32 i = 0; i < cpu_cycles; ++i) single_cycle(ctx);
    refresh_div(ctx);
}

void gb_timer_tick(GBContext* ctx, u32 cpu_cycles) {
    if (gbrt_force_scalar_timer == 1) {
        gb_timer_tick_scalar(ctx, cpu_cycles);
        return;
    }
    u32 count = run_overflow_sequence(ctx, cpu_cycles);
    while (count != 0) {
        const u8 tac = ctx->io[GB_IO_TAC];
        if ((tac & 0x04) == 0) {
            ctx->div_counter = static_cast<u16>(ctx->div_counter + count);
            break;
        }
        const u32 period = 2u * gb_timer_mask(tac);
        const u32 first = period - (ctx->div_counter & (period - 1));  // cycles to the next edge
        if (count < first) {
            ctx->div_counter = static_cast<u16>(ctx->div_counter + count);
            break;
        }
        const u32 edges = (count - first) / period + 1;
        const u32 tima = ctx->io[GB_IO_TIMA];
        if (edges < 256 - tima) {
            ctx->io[GB_IO_TIMA] = static_cast<u8>(tima + edges);
            ctx->div_counter = static_cast<u16>(ctx->div_counter + count);
            break;
        }
        // TIMA overflows on the edge at cycle k; the sequence after it runs cycle by cycle.
        const u32 k = first + (255 - tima) * period;
        ctx->div_counter = static_cast<u16>(ctx->div_counter + k);
        ctx->io[GB_IO_TIMA] = 0;
        ctx->tima_overflow_state = kOverflowDelay;
        count = run_overflow_sequence(ctx, count - k);
    }
    refresh_div(ctx);
}

// The timer and serial registers are written as of now (the lean clock leaves the
// divider, TIMA and the serial count behind), and the write may bring their next
// event closer.
namespace {
class RegisterWrite {
public:
    explicit RegisterWrite(GBContext* ctx) : ctx_(ctx) { gbrt_clock_materialize(ctx); }
    ~RegisterWrite() { gbrt_clock_register_written(ctx_); }
    RegisterWrite(const RegisterWrite&) = delete;
    RegisterWrite& operator=(const RegisterWrite&) = delete;

private:
    GBContext* ctx_;
};
}  // namespace

void gb_timer_write_div(GBContext* ctx) {
    const RegisterWrite write(ctx);
    gbrt_audio_sync(ctx);  // the pending sound span still sees the old divider
    const u16 old = ctx->div_counter;
    const bool high = timer_signal(ctx->io[GB_IO_TAC], old);
    ctx->div_counter = 0;
    ctx->io[GB_IO_DIV] = 0;
    if (ctx->apu != nullptr) gb_audio_div_reset(ctx->apu, old, ctx->cgb_double_speed != 0);
    gb_serial_div_reset(ctx, old);
    if (high) tima_increment(ctx);
}

void gb_timer_write_tac(GBContext* ctx, u8 value) {
    const RegisterWrite write(ctx);
    const u8 old = ctx->io[GB_IO_TAC];
    const u16 div = ctx->div_counter;
    const bool old_enabled = (old & 0x04) != 0;
    const bool new_enabled = (value & 0x04) != 0;
    bool increment;
    if (!old_enabled && new_enabled) {
        // Switching on just after a falling edge of the newly selected bit counts it.
        const u16 mask = gb_timer_mask(value);
        increment = (div & mask) == 0 && (static_cast<u16>(div - 1) & mask) != 0;
    } else if (old_enabled && !new_enabled && gb_is_cgb_model(ctx)) {
        increment = false;
    } else {
        increment = timer_signal(old, div) && !timer_signal(value, div);
    }
    if (increment) tima_increment(ctx);
    ctx->io[GB_IO_TAC] = value;
}

void gb_timer_write_tima(GBContext* ctx, u8 value) {
    const RegisterWrite write(ctx);
    if (in_reload_window(ctx)) return;
    ctx->io[GB_IO_TIMA] = value;
    ctx->tima_overflow_state = 0;  // cancels a pending reload and its interrupt
}

void gb_timer_write_tma(GBContext* ctx, u8 value) {
    const RegisterWrite write(ctx);
    ctx->io[GB_IO_TMA] = value;
    if (in_reload_window(ctx)) ctx->io[GB_IO_TIMA] = value;
}

void gb_serial_write_control(GBContext* ctx, u8 value) {
    if (ctx == nullptr) return;
    const RegisterWrite write(ctx);
    const u8 stored = static_cast<u8>(value | (gb_is_cgb_model(ctx) ? 0x7C : 0x7E));
    ctx->io[GB_IO_SC] = stored;
    ctx->serial_active = 0;
    ctx->serial_fast_clock = 0;
    ctx->serial_cycles_remaining = 0;
    if ((stored & 0x81) == 0x81 && ctx->config.serial_enabled == 1) {
        ctx->serial_active = 1;
        ctx->serial_fast_clock = gb_is_cgb_mode(ctx) ? static_cast<u8>((stored >> 1) & 1) : 0;
        // Eight bits, one at each falling edge of the divider-driven clock from the
        // next one on: so the transfer keeps the phase of the divider.
        const u32 period = gb_serial_bit_period(ctx);
        const u32 first = period - (ctx->div_counter & (period - 1));
        ctx->serial_cycles_remaining = first + 7 * period;
    }
}

u32 gb_serial_bit_period(const GBContext* ctx) { return ctx->serial_fast_clock ? 16u : 512u; }

namespace {

void serial_complete(GBContext* ctx) {
    // No partner: all ones are shifted in.
    const u8 sent = ctx->io[GB_IO_SB];
    ctx->serial_active = 0;
    ctx->serial_cycles_remaining = 0;
    ctx->io[GB_IO_SC] = static_cast<u8>(ctx->io[GB_IO_SC] & 0x7F);
    ctx->io[GB_IO_SB] = 0xFF;
    ctx->io[GB_IO_IF] = static_cast<u8>(ctx->io[GB_IO_IF] | GB_INT_SERIAL);
    if (ctx->callbacks.serial_byte != nullptr) ctx->callbacks.serial_byte(ctx, sent);
}

}  // namespace

void gb_serial_tick(GBContext* ctx, u32 cpu_cycles) {
    if (!ctx->serial_active) return;
    if (ctx->serial_cycles_remaining > cpu_cycles) {
        ctx->serial_cycles_remaining -= cpu_cycles;
        return;
    }
    serial_complete(ctx);  // cycles beyond the completion are dropped
}

void gb_serial_div_reset(GBContext* ctx, u16 div_before) {
    if (!ctx->serial_active) return;
    // The bits still to come, each at a falling edge of the clock; resetting the
    // divider is one when the clock bit was set, and the next comes a full period on.
    const u32 period = gb_serial_bit_period(ctx);
    u32 edges = (ctx->serial_cycles_remaining + period - 1) / period;
    if ((div_before & (period >> 1)) != 0 && edges != 0) --edges;
    if (edges == 0) {
        serial_complete(ctx);
        return;
    }
    ctx->serial_cycles_remaining = edges * period;
}
