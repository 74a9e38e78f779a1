// Placeholder bodies for core functions whose real implementations are not yet in
// place. Each is removed from here when its module lands.
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/cartridge.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/cpu_ops.h"
#include "core/dma.h"
#include "core/oam_bug.h"
#include "core/rtc.h"
#include "core/run.h"
#include "core/timer.h"
#include "exec/dispatch.h"
#include "ppu/ppu.h"

u8 g_joypad_dpad = 0xFF;
u8 g_joypad_buttons = 0xFF;

// The image is copied, so the caller keeps its own buffer. The old image is freed first: if the
// allocation fails, the context is left with no ROM and size 0. An empty image still gets a
// one-byte block, because malloc(0) may return null and would look like a failure.
bool gb_context_load_rom(GBContext* ctx, const u8* data, u64 size) {
    std::free(ctx->rom);
    ctx->rom = nullptr;
    ctx->rom_size = 0;
    ctx->rom = static_cast<u8*>(std::malloc(size ? size : 1));
    if (ctx->rom == nullptr) return false;
    std::memcpy(ctx->rom, data, size);
    ctx->rom_size = size;
    return true;
}
u16 gb_resolve_rom_bank(const GBContext* ctx, u16 address) {
    if (ctx == nullptr || address >= 0x8000) return 0;
    return address < 0x4000 ? 0 : 1;
}
// The address is the file offset, which fits bank 0 below 0x4000 and bank 1 above it: 0x4123 is 1
// * 0x4000 + 0x0123 = 0x4123. On false, the caller's offset is left as it was.
bool gb_resolve_rom_offset(const GBContext* ctx, u16 address, u64* offset) {
    if (ctx == nullptr || address >= 0x8000) return false;
    const u64 off = address;
    if (off >= ctx->rom_size) return false;
    *offset = off;
    return true;
}
bool gb_detect_mbc1_multicart(const u8*, u64, u8) { return false; }
bool gb_cartridge_has_battery(u8) { return false; }
u64 gb_cartridge_eram_size(u8, u8) { return 0; }
void gb_mapper_write(GBContext*, u16, u8) {}

// HRAM must be tested before the I/O range, since 0xFF80 to 0xFFFE also pass the 0xFF00 test. The
// last HRAM address gives index 126 of 127, and 0xFFFF is redirected to the IE slot. Work RAM is
// read flat, without wram_bank, and unmapped addresses give 0xFF.
u8 gbrt_read8_impl(GBContext* ctx, u16 address, bool) {
    u64 off = 0;
    if (address < 0x8000) return gb_resolve_rom_offset(ctx, address, &off) ? ctx->rom[off] : 0xFF;
    if (address >= 0xC000 && address < 0xE000) return ctx->wram[address - 0xC000];
    if (address >= 0xFF80 && address < 0xFFFF) return ctx->hram[address - 0xFF80];
    if (address >= 0xFF00) return ctx->io[address == 0xFFFF ? GB_IO_IE : address - 0xFF00];
    return 0xFF;
}
void gbrt_write8_impl(GBContext* ctx, u16 address, u8 value, bool) {
    if (address >= 0xC000 && address < 0xE000) ctx->wram[address - 0xC000] = value;
    else if (address >= 0xFF80 && address < 0xFFFF) ctx->hram[address - 0xFF80] = value;
    else if (address >= 0xFF00) ctx->io[address == 0xFFFF ? GB_IO_IE : address - 0xFF00] = value;
}
u8 gb_read8(GBContext* ctx, u16 address) { return gbrt_read8_impl(ctx, address, true); }
void gb_write8(GBContext* ctx, u16 address, u8 value) { gbrt_write8_impl(ctx, address, value, true); }
// Little-endian, low byte first; the cast makes the second address wrap from 0xFFFF to 0x0000.
u16 gb_read16(GBContext* ctx, u16 address) {
    return static_cast<u16>(gb_read8(ctx, address) | (gb_read8(ctx, static_cast<u16>(address + 1)) << 8));
}
void gb_write16(GBContext* ctx, u16 address, u16 value) {
    gb_write8(ctx, address, static_cast<u8>(value));
    gb_write8(ctx, static_cast<u16>(address + 1), static_cast<u8>(value >> 8));
}

void gb_dma_start(GBContext*, u8) {}
void gb_dma_tick(GBContext*, u32) {}
void gb_dma_advance_active(GBContext*, u32) {}
bool gb_oam_dma_blocks_cpu_addr(const GBContext*, u16) { return false; }
u8 gb_direct_read_dma_source(GBContext*, u16) { return 0xFF; }
void gb_hdma_write_register(GBContext*, u16, u8) {}
void gb_hdma_start(GBContext*, u8) {}
void gbrt_hdma_hblank(GBContext*) {}
void gb_hdma_copy_block(GBContext*) {}
u8 gb_hdma_status_read(const GBContext*) { return 0xFF; }
void gb_hdma_refresh_registers(GBContext*) {}

void gb_rtc_tick(GBContext*, u32) {}
void gb_rtc_latch_write(GBContext*, u8) {}
u8 gb_rtc_read_register(const GBContext*) { return 0xFF; }
void gb_rtc_write_register(GBContext*, u8) {}
void gb_rtc_advance_seconds(GBContext*, u64) {}
bool gbrt_decode_rtc_persistence(const u8*, GBRtcDecoded*, u32*) { return false; }

void gbrt_trigger_oam_bug_write(GBContext*, u16) {}
void gbrt_trigger_oam_bug_read(GBContext*, u16) {}
void gbrt_oam_corrupt_write(u8*, size_t) {}
void gbrt_oam_corrupt_read(u8*, size_t) {}

void gb_add_cycles(GBContext* ctx, u32 n) {
    ctx->cycles += n;
    ctx->total_cycles += n;
    ctx->frame_cycles += n;
    // The unsigned difference stays right when the 32-bit counter wraps: from a start of
    // 0xFFFFFFF0 to 0x10 is 0x20 cycles. A budget of 0 means no limit.
    if (ctx->run_budget != 0 && ctx->cycles - ctx->run_budget_start >= ctx->run_budget) ctx->stopped = 1;
}
void gb_sync(GBContext* ctx) {
    const u32 d = ctx->cycles - ctx->last_sync_cycles;
    if (d != 0) {
        // The mark moves before the picture unit runs, so a nested sync would find nothing left to
        // do instead of counting the same cycles twice.
        ctx->last_sync_cycles = ctx->cycles;
        if (ctx->ppu != nullptr) ppu_tick(ctx->ppu, ctx, d);
    }
}
void gbrt_audio_sync(GBContext*) {}
void gb_tick(GBContext* ctx, u32 cpu_cycles) {
    gb_add_cycles(ctx, cpu_cycles);
    if (cpu_cycles != 0) gb_sync(ctx);
    if (ctx->frame_done || (ctx->ime && gb_pending_interrupts(ctx))) ctx->stopped = 1;
    // Promoting the pending enable after the interrupt test means the tick that sets IME does not
    // itself stop for a waiting interrupt; the next tick does.
    if (ctx->ime_pending) {
        ctx->ime = 1;
        ctx->ime_pending = 0;
    }
}

void gb_timer_tick(GBContext* ctx, u32 n) { ctx->div_counter = static_cast<u16>(ctx->div_counter + n); }
void gb_timer_tick_scalar(GBContext* ctx, u32 n) { gb_timer_tick(ctx, n); }
void gb_timer_write_div(GBContext* ctx) { ctx->div_counter = 0; }
void gb_timer_write_tac(GBContext* ctx, u8 value) { ctx->io[0x07] = value; }
void gb_timer_write_tima(GBContext* ctx, u8 value) { ctx->io[0x05] = value; }
void gb_timer_write_tma(GBContext* ctx, u8 value) { ctx->io[0x06] = value; }
// Gives the divider bit whose falling edge clocks TIMA, so the period is twice the mask. TAC 5
// selects entry 1: mask 8, a step every 16 cycles. The enable bit is dropped by the & 3.
u16 gb_timer_mask(u8 tac) {
    static const u16 masks[4] = {512, 8, 32, 128};
    return masks[tac & 3];
}
void gb_serial_write_control(GBContext* ctx, u8 value) { ctx->io[0x02] = value; }
void gb_serial_tick(GBContext*, u32) {}

// Charges lead + 8 cycles in total: 16 for a push or RST, 24 for a call, and 12 for a call whose
// operand fetch was already charged. With SP at 0xFFFE, pushing 0x1234 leaves SP at 0xFFFC with
// 0x34 there and 0x12 above it.
void gbrt_timed_stack_write16(GBContext* ctx, u16 value, u8 lead, bool set_pc, u16 new_pc) {
    gb_tick(ctx, lead);
    ctx->sp = static_cast<u16>(ctx->sp - 2);
    gb_write16(ctx, ctx->sp, value);
    if (set_pc) ctx->pc = new_pc;
    gb_tick(ctx, 8);
}
u16 gbrt_timed_stack_read16(GBContext* ctx, u8 lead, bool set_pc) {
    gb_tick(ctx, lead);
    const u16 v = gb_read16(ctx, ctx->sp);
    ctx->sp = static_cast<u16>(ctx->sp + 2);
    if (set_pc) ctx->pc = v;
    gb_tick(ctx, 8);
    return v;
}
void gbrt_timed_push16(GBContext* ctx, u16 value) { gbrt_timed_stack_write16(ctx, value, 8, false, 0); }
u16 gbrt_timed_pop16(GBContext* ctx) { return gbrt_timed_stack_read16(ctx, 4, false); }
void gbrt_timed_call(GBContext* ctx, u16 t, u16 r) { gbrt_timed_stack_write16(ctx, r, 16, true, t); }
void gbrt_timed_call_after_imm16(GBContext* ctx, u16 t, u16 r) { gbrt_timed_stack_write16(ctx, r, 4, true, t); }
void gbrt_timed_rst(GBContext* ctx, u8 v, u16 r) { gbrt_timed_stack_write16(ctx, r, 8, true, v); }
void gbrt_timed_ret(GBContext* ctx) { gbrt_timed_stack_read16(ctx, 4, true); gb_tick(ctx, 4); }
void gbrt_timed_ret_cc(GBContext* ctx) { gbrt_timed_stack_read16(ctx, 8, true); gb_tick(ctx, 4); }
void gbrt_timed_reti(GBContext* ctx) {
    gbrt_timed_ret(ctx);
    // IME comes on at once, without the delay EI has, and only after the return's own ticks. A
    // waiting interrupt then sets stopped so that execution yields before the next instruction.
    ctx->ime = 1;
    ctx->ime_pending = 0;
    if (gb_pending_interrupts(ctx)) ctx->stopped = 1;
}
void gbrt_timed_jump(GBContext* ctx, u16 new_pc, u8 cycles) {
    // Without this exit, cycles - 1u would wrap to 0xFFFFFFFF and be charged as time.
    if (cycles == 0) { ctx->pc = new_pc; return; }
    gb_tick(ctx, cycles - 1u);
    ctx->pc = new_pc;
    gb_tick(ctx, 1);
}
void gbrt_timed_inc16(GBContext* ctx, u16* pair) { gb_tick(ctx, 4); ++*pair; gb_tick(ctx, 4); }
void gbrt_timed_dec16(GBContext* ctx, u16* pair) { gb_tick(ctx, 4); --*pair; gb_tick(ctx, 4); }
u8 gbrt_timed_hl_read_auto(GBContext* ctx, i8 delta) {
    // HL changes before the access, so the old value is kept as the address: with HL at 0xC000 and
    // a delta of 1, the read is from 0xC000 and HL ends at 0xC001.
    const u16 old = ctx->hl;
    gb_tick(ctx, 7);
    ctx->hl = static_cast<u16>(old + delta);
    const u8 v = gb_read8(ctx, old);
    gb_tick(ctx, 1);
    return v;
}
void gbrt_timed_hl_write_auto(GBContext* ctx, u8 value, i8 delta) {
    const u16 old = ctx->hl;
    gb_tick(ctx, 7);
    ctx->hl = static_cast<u16>(old + delta);
    gb_write8(ctx, old, value);
    gb_tick(ctx, 1);
}
void gbrt_timed_add_sp(GBContext* ctx, u16 a) {
    gb_tick(ctx, 7);
    const u8 e = gb_read8(ctx, a);
    gb_tick(ctx, 9);
    // The flags use the operand as an unsigned byte while the sum uses it signed, and they must be
    // computed before SP changes. SP 0xFFF8 plus 0x08 sets both H and C and gives 0x0000; SP
    // 0xD000 plus 0xFE sets neither and gives 0xCFFE.
    ctx->f_z = 0; ctx->f_n = 0;
    ctx->f_h = ((ctx->sp & 0xF) + (e & 0xF)) > 0xF;
    ctx->f_c = ((ctx->sp & 0xFF) + e) > 0xFF;
    ctx->sp = static_cast<u16>(ctx->sp + static_cast<i8>(e));
}
void gbrt_timed_ld_hl_sp_n(GBContext* ctx, u16 a) {
    gb_tick(ctx, 7);
    const u8 e = gb_read8(ctx, a);
    gb_tick(ctx, 5);
    ctx->f_z = 0; ctx->f_n = 0;
    ctx->f_h = ((ctx->sp & 0xF) + (e & 0xF)) > 0xF;
    ctx->f_c = ((ctx->sp & 0xFF) + e) > 0xFF;
    ctx->hl = static_cast<u16>(ctx->sp + static_cast<i8>(e));
}

// Runs until the frame is done or the budget is used up; a budget of 0 leaves only the frame as
// the limit. The test falls between steps, so the result can exceed the budget. While frame_done
// is still set it returns 0 at once, so gb_reset_frame has to be called between frames.
u32 gb_run_cycles(GBContext* ctx, u32 budget) {
    const u32 start = ctx->cycles;
    while (!ctx->frame_done && (budget == 0 || ctx->cycles - start < budget)) {
        ctx->stopped = 0;
        if (ctx->halted) gb_tick(ctx, 4);
        else gb_step(ctx);
    }
    return ctx->cycles - start;
}
u32 gb_step(GBContext* ctx) {
    const u32 before = ctx->cycles;
    gb_dispatch(ctx, ctx->pc);
    return ctx->cycles - before;
}
u32 gb_debug_step(GBContext* ctx, int) { return gb_step(ctx); }
void gb_handle_interrupts(GBContext*) {}
void gbrt_execute_halt(GBContext* ctx, u16 next_pc, u32 cycles) {
    ctx->pc = next_pc;
    ctx->halted = 1;
    gb_tick(ctx, cycles);
}
void gb_stop(GBContext* ctx) {
    if (ctx != nullptr) ctx->stopped = 1;
}
bool gb_stop_should_resume(GBContext*) { return true; }
void gb_reset_frame(GBContext* ctx) {
    // A frame counts only if it finished or some cycles ran, so calling this twice in a row does
    // not count it twice.
    if (ctx->frame_done || ctx->frame_cycles != 0) ++ctx->completed_frames;
    ctx->frame_done = 0;
    ctx->frame_cycles = 0;
    if (ctx->ppu != nullptr) ppu_clear_frame_ready(ctx->ppu);
}
const u32* gb_get_framebuffer(GBContext* ctx) {
    return ctx->ppu != nullptr ? ppu_get_framebuffer(ctx->ppu) : nullptr;
}
