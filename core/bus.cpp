// The memory bus: OAM DMA conflicts, cartridge banking, VRAM and OAM blocking by
// the picture unit's mode, work and echo RAM, and the I/O register tables. The bus
// takes no time itself; it only catches the picture or sound unit up before the
// accesses whose result depends on them.
#include "core/bus.h"

#include "audio/apu.h"
#include "core/cartridge.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/dma.h"
#include "core/joypad.h"
#include "core/oam_bug.h"
#include "core/rtc.h"
#include "core/timer.h"
#include "diag/trace.h"
#include "persist/data_mod.h"
#include "ppu/oam_access.h"
#include "ppu/ppu.h"

u8 g_joypad_dpad = 0xFF;
u8 g_joypad_buttons = 0xFF;

namespace {

// Most accesses happen with no OAM DMA under way; skip the full conflict test then.
inline bool dma_refuses(const GBContext* ctx, u16 address) {
    return (ctx->dma.active | ctx->dma.pending) != 0 && gb_oam_dma_blocks_cpu_addr(ctx, address);
}

inline bool is_mbc2(const GBContext* ctx) { return ctx->mbc_type == 0x05 || ctx->mbc_type == 0x06; }

// Offsets into the banked memories, with the bank masked to the array's size so
// that no stored bank value (a restored state, say) can index past the array.
inline u32 vram_offset(const GBContext* ctx, u16 address) {
    return (ctx->vram_bank & 1u) * 0x2000u + (address - 0x8000u);
}
inline u32 wram_offset(const GBContext* ctx, u16 address) {
    if (address < 0xD000) return address - 0xC000u;
    return (ctx->wram_bank & 7u) * 0x1000u + (address - 0xD000u);
}
inline u64 eram_offset(const GBContext* ctx, u16 address) {
    return static_cast<u64>(ctx->ram_bank) * 0x2000u + (address - 0xA000u);
}

// VRAM is closed to the CPU while the picture unit draws.
inline bool vram_read_blocked(const GBContext* ctx) {
    if (ctx->ppu != nullptr) return ctx->ppu->mode == GB_PPU_DRAWING || ctx->ppu->stat_mode == GB_PPU_DRAWING;
    return (ctx->io[GB_IO_STAT] & 3) == 3;
}

// OAM is closed to CPU reads while the picture unit scans or draws.
inline bool oam_read_blocked(const GBContext* ctx) {
    if (ctx->ppu != nullptr) {
        return ctx->ppu->mode == GB_PPU_OAM_SCAN || ctx->ppu->stat_mode == GB_PPU_OAM_SCAN || ctx->ppu->stat_mode == GB_PPU_DRAWING;
    }
    return (ctx->io[GB_IO_STAT] & 2) != 0;
}

// A refused read: 0xFF, except on DMG while a running transfer has copied a byte
// and the address is below FE00, where the bus still holds that byte.
u8 dma_conflict_read(GBContext* ctx, u16 address) {
    const GBDmaState& dma = ctx->dma;
    if (gb_is_cgb_model(ctx) || !dma.active || dma.progress == 0 || address >= 0xFE00) return 0xFF;
    u16 source = static_cast<u16>((dma.active_source_high << 8) + dma.progress - 1);
    if (source >= 0xE000) source = static_cast<u16>(source & ~0x2000);
    return gb_direct_read_dma_source(ctx, source);
}

u8 read_external_ram(GBContext* ctx, u16 address) {
    if (!ctx->ram_enabled) return 0xFF;
    if (ctx->rtc_mode) {
        gbrt_clock_materialize(ctx);
        return gb_rtc_read_register(ctx);
    }
    if (is_mbc2(ctx)) {
        const u32 offset = address & 0x1FFu;
        if (ctx->eram == nullptr || offset >= ctx->eram_size) return 0xFF;
        return static_cast<u8>(ctx->eram[offset] | 0xF0);
    }
    const u64 offset = eram_offset(ctx, address);
    if (ctx->eram == nullptr || offset >= ctx->eram_size) return 0xFF;
    return ctx->eram[offset];
}

void write_external_ram(GBContext* ctx, u16 address, u8 value) {
    if (!ctx->ram_enabled) return;
    if (ctx->rtc_mode) {
        // The clock chip's second comes at a new time (or not at all) after it.
        gbrt_clock_materialize(ctx);
        gb_rtc_write_register(ctx, value);
        gbrt_clock_register_written(ctx);
        return;
    }
    if (is_mbc2(ctx)) {
        const u32 offset = address & 0x1FFu;
        if (ctx->eram != nullptr && offset < ctx->eram_size) {
            ctx->eram[offset] = value & 0x0F;
            ctx->eram_dirty = 1;
        }
        return;
    }
    const u64 offset = eram_offset(ctx, address);
    if (ctx->eram != nullptr && offset < ctx->eram_size) {
        ctx->eram[offset] = value;
        ctx->eram_dirty = 1;
    }
}

u8 read_joypad(const GBContext* ctx) {
    const u8 p1 = ctx->io[GB_IO_P1];
    const u8 dpad = ctx->joypad_source != nullptr ? ctx->joypad_source->dpad : g_joypad_dpad;
    const u8 buttons = ctx->joypad_source != nullptr ? ctx->joypad_source->buttons : g_joypad_buttons;
    return static_cast<u8>((p1 | 0xCF) & ((p1 & 0x10) ? 0xFF : dpad) & ((p1 & 0x20) ? 0xFF : buttons));
}

inline bool is_ppu_register(u8 index) {
    return (index >= GB_IO_LCDC && index <= GB_IO_WX) || (index >= GB_IO_BCPS && index <= GB_IO_OCPD);
}
inline bool is_cgb_palette_register(u8 index) { return index >= GB_IO_BCPS && index <= GB_IO_OCPD; }

// Bits that read as 1 whatever was written, for the addresses read from the I/O
// array as stored: 0xFF where the console has no register (or only a write-only
// one), 0x00 where all eight bits read back. The sound and picture registers, the
// joypad, DIV and the CGB registers have owners or rules of their own (io_read).
struct ReadMasks {
    u8 dmg[0x80];
    u8 cgb[0x80];  // model 1, compatibility mode included
};

constexpr ReadMasks make_read_masks() {
    ReadMasks m{};
    for (u32 i = 0; i < 0x80; ++i) m.dmg[i] = m.cgb[i] = 0xFF;
    const auto both = [&m](u8 index, u8 mask) { m.dmg[index] = m.cgb[index] = mask; };
    both(GB_IO_SB, 0x00);
    m.dmg[GB_IO_SC] = 0x7E;  // transfer start and clock select
    m.cgb[GB_IO_SC] = 0x7C;  // and the CGB clock speed
    both(GB_IO_TIMA, 0x00);
    both(GB_IO_TMA, 0x00);
    both(GB_IO_TAC, 0xF8);   // enable and clock select
    both(GB_IO_IF, 0xE0);    // five interrupt flags
    return m;
}
constexpr ReadMasks kReadMasks = make_read_masks();

u8 io_read(GBContext* ctx, u16 address) {
    // The registers show the machine as of now: what the lean clock left behind
    // (the divider, TIMA, the serial port, the counters) is brought up first.
    gbrt_clock_materialize(ctx);
    const u8 index = static_cast<u8>(address & 0xFF);
    u8* io = ctx->io;
    const bool cgb_mode = gb_is_cgb_mode(ctx);
    const bool cgb_model = gb_is_cgb_model(ctx);
    if (index >= GB_IO_NR10 && index <= GB_IO_WAVE_END) {
        gbrt_audio_sync(ctx);
        return gb_audio_read(ctx, address);
    }
    if (is_ppu_register(index)) {
        if (is_cgb_palette_register(index) && !cgb_model) return 0xFF;  // no colour palettes on DMG
        gb_sync(ctx);
        return ctx->ppu != nullptr ? ppu_read_register(ctx->ppu, address) : 0xFF;
    }
    switch (index) {
        case GB_IO_P1: return read_joypad(ctx);
        case GB_IO_DIV: return static_cast<u8>(ctx->div_counter >> 8);
        case GB_IO_KEY1:
            if (!cgb_mode) return 0xFF;
            return static_cast<u8>((ctx->cgb_double_speed ? 0xFE : 0x7E) | (io[GB_IO_KEY1] & 0x01));
        case GB_IO_VBK: return cgb_mode ? static_cast<u8>(ctx->vram_bank | 0xFE) : 0xFF;
        case GB_IO_HDMA5: return gb_hdma_status_read(ctx);
        case GB_IO_RP:  // LED and read-enable bits read back; bit 1 reads 1, no light comes in
            return cgb_mode ? static_cast<u8>(io[GB_IO_RP] | 0x3E) : 0xFF;
        case GB_IO_OPRI:
            return (cgb_mode && ctx->ppu != nullptr) ? static_cast<u8>(ctx->ppu->opri | 0xFE) : 0xFF;
        case GB_IO_SVBK: return cgb_mode ? io[GB_IO_SVBK] : 0xFF;
        case GB_IO_FF72: case GB_IO_FF73: return cgb_model ? io[index] : 0xFF;
        case GB_IO_FF74: return cgb_mode ? io[GB_IO_FF74] : 0xFF;
        case GB_IO_FF75: return cgb_model ? static_cast<u8>(io[GB_IO_FF75] | 0x8F) : 0xFF;
        case GB_IO_PCM12: case GB_IO_PCM34:
            if (!cgb_model) return 0xFF;
            if (ctx->apu == nullptr) return 0x00;
            gbrt_audio_sync(ctx);
            return index == GB_IO_PCM12 ? gb_audio_read_pcm12(ctx->apu) : gb_audio_read_pcm34(ctx->apu);
        default: {
            const u8 mask = cgb_model ? kReadMasks.cgb[index & 0x7F] : kReadMasks.dmg[index & 0x7F];
            return static_cast<u8>(io[index] | mask);
        }
    }
}

void io_write_register(GBContext* ctx, u16 address, u8 value) {
    const u8 index = static_cast<u8>(address & 0xFF);
    u8* io = ctx->io;
    if (index >= 0x10 && index <= 0x3F) {
        gbrt_audio_sync(ctx);
        gb_audio_write(ctx, address, value);
        return;
    }
    if (is_ppu_register(index) && index != GB_IO_DMA) {
        if (is_cgb_palette_register(index) && !gb_is_cgb_model(ctx)) return;  // no colour palettes on DMG
        // The lean clock may have left the picture unit behind: it is brought up to
        // now first, where a catch-up at every tick would have it.
        gbrt_sync_lean_picture(ctx);
        if (ctx->ppu != nullptr) ppu_write_register(ctx->ppu, ctx, address, value);
        // The write may move the unit's next event; the colour palettes time nothing.
        if (!is_cgb_palette_register(index)) ctx->picture_idle_dots = 0;
        return;
    }
    const bool cgb_mode = gb_is_cgb_mode(ctx);
    const bool cgb_model = gb_is_cgb_model(ctx);
    switch (index) {
        case GB_IO_SC: gb_serial_write_control(ctx, value); return;
        case GB_IO_DIV: gb_timer_write_div(ctx); return;
        case GB_IO_TIMA: gb_timer_write_tima(ctx, value); return;
        case GB_IO_TMA: gb_timer_write_tma(ctx, value); return;
        case GB_IO_TAC: gb_timer_write_tac(ctx, value); return;
        case GB_IO_IF: io[GB_IO_IF] = value & 0x1F; return;
        case GB_IO_DMA:
            gb_sync(ctx);
            if (ctx->ppu != nullptr) ctx->ppu->dma = value;
            io[GB_IO_DMA] = value;
            gbrt_log_dma_start(ctx, value);
            gb_dma_start(ctx, value);
            return;
        case GB_IO_KEY1:
            if (cgb_mode) io[GB_IO_KEY1] = value & 0x01;
            return;
        case GB_IO_VBK:
            if (cgb_mode) {
                ctx->vram_bank = value & 0x01;
                io[GB_IO_VBK] = static_cast<u8>(value | 0xFE);
            }
            return;
        case GB_IO_HDMA1: case GB_IO_HDMA2: case GB_IO_HDMA3: case GB_IO_HDMA4:
            if (cgb_mode) gb_hdma_write_register(ctx, address, value);
            return;
        case GB_IO_HDMA5:
            gb_sync(ctx);
            gb_hdma_start(ctx, value);
            return;
        case GB_IO_RP:
            if (cgb_mode) io[GB_IO_RP] = static_cast<u8>(value | 0x3E);
            return;
        case GB_IO_OPRI:
            if (cgb_mode && ctx->ppu != nullptr) {
                gbrt_sync_lean_picture(ctx);
                ctx->ppu->opri = value & 0x01;
                io[GB_IO_OPRI] = static_cast<u8>(value | 0xFE);
            }
            return;
        case GB_IO_SVBK:
            if (cgb_mode) {
                const u8 bank = value & 0x07;
                ctx->wram_bank = bank <= 1 ? 1 : bank;
                io[GB_IO_SVBK] = static_cast<u8>(ctx->wram_bank | 0xF8);
            }
            return;
        case GB_IO_FF72: case GB_IO_FF73:
            if (cgb_model) io[index] = value;
            return;
        case GB_IO_FF74:
            if (cgb_mode) io[GB_IO_FF74] = value;
            return;
        case GB_IO_FF75:
            if (cgb_model) io[GB_IO_FF75] = value & 0x70;
            return;
        case GB_IO_PCM12: case GB_IO_PCM34:
            return;
        default:
            io[index] = value;
            return;
    }
}

// Registers whose writes neither read what the clock advances lazily nor bring an
// event closer: the bank selects and the colour palettes (the sound registers
// sync their unit themselves).
inline bool io_write_leaves_clock(u8 index) {
    return index == GB_IO_SVBK || index == GB_IO_VBK || is_cgb_palette_register(index);
}

// A register write sees the machine as of now, and may bring an event closer
// (a timer, serial, DMA, picture or interrupt register): the deadline is set
// afresh by the next call. The sound registers hold no event of the clock.
void io_write(GBContext* ctx, u16 address, u8 value) {
    const u8 index = static_cast<u8>(address & 0xFF);
    if (io_write_leaves_clock(index)) {
        io_write_register(ctx, address, value);
        return;
    }
    gbrt_clock_materialize(ctx);
    io_write_register(ctx, address, value);
    if (index < GB_IO_NR10 || index > GB_IO_WAVE_END) gbrt_clock_register_written(ctx);
}

}  // namespace

u8 gbrt_read8_impl(GBContext* ctx, u16 address, bool oam_bug_trigger) {
    // Echo RAM mirrors C000-DDFF; the conflict test applies to the mirrored address.
    if (address >= 0xE000 && address < 0xFE00) address = static_cast<u16>(address - 0x2000);
    if (dma_refuses(ctx, address)) return dma_conflict_read(ctx, address);

    switch (address >> 12) {
        case 0x0: case 0x1: case 0x2: case 0x3: case 0x4: case 0x5: case 0x6: case 0x7: {
            u64 offset = 0;
            if (!gb_resolve_rom_offset(ctx, address, &offset)) return 0xFF;
            return gbrt_data_mod_read_rom(ctx, offset, false);
        }
        case 0x8: case 0x9:
            gb_sync(ctx);
            if (vram_read_blocked(ctx)) return 0xFF;
            return ctx->vram[vram_offset(ctx, address)];
        case 0xA: case 0xB:
            return read_external_ram(ctx, address);
        case 0xC: case 0xD:
            return ctx->wram[wram_offset(ctx, address)];
        default:
            break;
    }
    if (address < 0xFF00) {  // FE00-FEFF
        gb_sync(ctx);
        if (oam_bug_trigger) gbrt_trigger_oam_bug_read(ctx, address);
        if (address >= 0xFEA0 || oam_read_blocked(ctx)) return 0xFF;
        return ctx->oam[address - 0xFE00u];
    }
    if (address < 0xFF80) return io_read(ctx, address);
    if (address < 0xFFFF) return ctx->hram[address - 0xFF80u];
    return ctx->io[GB_IO_IE];
}

void gbrt_write8_impl(GBContext* ctx, u16 address, u8 value, bool oam_bug_trigger) {
    if (address >= 0xE000 && address < 0xFE00) address = static_cast<u16>(address - 0x2000);
    if (dma_refuses(ctx, address)) return;

    switch (address >> 12) {
        case 0x0: case 0x1: case 0x2: case 0x3: case 0x4: case 0x5: case 0x6: case 0x7:
            gb_mapper_write(ctx, address, value);
            return;
        case 0x8: case 0x9:
            gb_sync(ctx);
            // Blocked by mode 3 as mirrored into STAT, with or without a picture unit.
            if ((ctx->io[GB_IO_STAT] & 3) == 3) {
                gbrt_log_vram_write(ctx, address, value, false, "mode-blocked");
            } else {
                ctx->vram[vram_offset(ctx, address)] = value;
                gbrt_log_vram_write(ctx, address, value, true, "cpu");
            }
            return;
        case 0xA: case 0xB:
            write_external_ram(ctx, address, value);
            return;
        case 0xC: case 0xD:
            ctx->wram[wram_offset(ctx, address)] = value;
            return;
        default:
            break;
    }
    if (address < 0xFF00) {  // FE00-FEFF
        gb_sync(ctx);
        if (oam_bug_trigger) gbrt_trigger_oam_bug_write(ctx, address);
        if (address >= 0xFEA0) return;
        if (gb_ppu_blocks_cpu_oam_write(ctx)) {
            gbrt_log_oam_write(ctx, address, value, false, "mode-blocked");
        } else {
            ctx->oam[address - 0xFE00u] = value;
            gbrt_log_oam_write(ctx, address, value, true, "cpu");
        }
        return;
    }
    if (address < 0xFF80) {
        io_write(ctx, address, value);
        return;
    }
    if (address < 0xFFFF) {
        ctx->hram[address - 0xFF80u] = value;
        return;
    }
    ctx->io[GB_IO_IE] = value;
    gbrt_clock_register_written(ctx);  // may enable a pending interrupt
}

u8 gb_read8(GBContext* ctx, u16 address) { return gbrt_read8_impl(ctx, address, true); }

void gb_write8(GBContext* ctx, u16 address, u8 value) { gbrt_write8_impl(ctx, address, value, true); }

u16 gb_read16(GBContext* ctx, u16 address) {
    const u8 low = gbrt_read8_impl(ctx, address, true);
    const u8 high = gbrt_read8_impl(ctx, static_cast<u16>(address + 1), true);
    return static_cast<u16>(low | (high << 8));
}

void gb_write16(GBContext* ctx, u16 address, u16 value) {
    gbrt_write8_impl(ctx, address, static_cast<u8>(value & 0xFF), true);
    gbrt_write8_impl(ctx, static_cast<u16>(address + 1), static_cast<u8>(value >> 8), true);
}
