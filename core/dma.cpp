// OAM DMA (160 bytes into OAM, one every 4 CPU cycles, with bus conflicts) and
// CGB HDMA (16-byte blocks into VRAM, all at once or one per HBlank).
#include "core/dma.h"

#include "core/cartridge.h"
#include "core/clock.h"
#include "core/context.h"
#include "persist/data_mod.h"

namespace {

constexpr u16 kOamDmaCycles = 640;
constexpr u8 kOamDmaStartDelay = 8;
constexpr u8 kOamDmaBytes = 160;
// Conflicts begin once the start delay has fallen below this value.
constexpr u8 kOamDmaConflictDelay = 5;

enum class DmaBus { External, Vram, Wram };

// Model 1 (CGB, compatibility mode included) has three buses, keyed by page.
inline DmaBus cgb_bus_of_page(u8 page) {
    // Every page from C0 up counts as work RAM here, echo pages included, while cartridge RAM at
    // A0-BF falls through to the same external bus as ROM.
    if (page >= 0x80 && page <= 0x9F) return DmaBus::Vram;
    if (page >= 0xC0) return DmaBus::Wram;
    return DmaBus::External;
}

inline bool is_vram_page(u8 page) { return page >= 0x80 && page <= 0x9F; }

// Cycles charged per 16-byte block, counted in CPU cycles: the count doubles in double speed so
// that a block takes the same real time in both.
inline u16 hdma_stall_cycles(const GBContext* ctx) { return ctx->cgb_double_speed ? 64 : 32; }

// Sets the transfer's end state: nothing armed, nothing left.
inline void hdma_finish(GBHdmaState& hdma) {
    // Source and destination are left alone, so the register refresh after the last block still
    // shows where the transfer stopped.
    hdma.hblank_mode = 0;
    hdma.blocks_remaining = 0;
    hdma.active = 0;
}

}  // namespace

// ---- OAM DMA ---------------------------------------------------------------

void gb_dma_start(GBContext* ctx, u8 value) {
    if (ctx == nullptr) return;
    GBDmaState& dma = ctx->dma;
    dma.source_high = value;
    if (!dma.active) {
        // A running transfer keeps copying from its own page during the new delay.
        dma.active_source_high = value;
        dma.progress = 0;
        dma.cycles_remaining = kOamDmaCycles;
    }
    // Each write restarts the full delay, even when one is already running; a transfer in progress
    // is not stopped, because active stays set until the delay ends.
    dma.start_delay = kOamDmaStartDelay;
    dma.pending = 1;
}

void gb_dma_tick(GBContext* ctx, u32 cpu_cycles) {
    if (ctx == nullptr) return;
    GBDmaState& dma = ctx->dma;
    u32 t = cpu_cycles;
    // Splits the time at the end of the start delay. With a delay of 8 and 12 cycles to run, the
    // first 8 use up the delay and start the transfer, and the other 4 copy its first byte.
    if (dma.pending && dma.start_delay != 0) {
        const u32 step = t < dma.start_delay ? t : dma.start_delay;
        // The old transfer gets only the delay's share of the time; whatever is left after the
        // switch belongs to the new one.
        if (dma.active) gb_dma_advance_active(ctx, step);
        dma.start_delay = static_cast<u8>(dma.start_delay - step);
        if (dma.start_delay != 0) return;
        t -= step;
        dma.active = 1;
        dma.pending = 0;
        // The page is latched when the delay ends, so the last page written during the delay is
        // the one copied.
        dma.active_source_high = dma.source_high;
        dma.progress = 0;
        dma.cycles_remaining = kOamDmaCycles;
    }
    if (t != 0 && dma.active) gb_dma_advance_active(ctx, t);
}

void gb_dma_advance_active(GBContext* ctx, u32 cycles) {
    if (ctx == nullptr) return;
    GBDmaState& dma = ctx->dma;
    u32 n = cycles;
    while (n > 0 && dma.active) {
        if (dma.cycles_remaining == 0) {  // only a restored state can get here
            dma.active = 0;
            break;
        }
        // Steps run up to the next multiple of 4 in cycles_remaining, where a byte is due, so the
        // result does not depend on how the caller slices time. From 640, a call with 2 cycles
        // goes to 638 and copies nothing; the next call takes the other 2, reaches 636 and copies
        // byte 0.
        u32 step = dma.cycles_remaining & 3;
        if (step == 0) step = 4;
        if (step > n) step = n;
        dma.cycles_remaining = static_cast<u16>(dma.cycles_remaining - step);
        if (dma.progress < kOamDmaBytes && (dma.cycles_remaining & 3) == 0) {
            u16 address = static_cast<u16>((dma.active_source_high << 8) | dma.progress);
            u8 byte;
            // Pages E0 and up are settled before the shared reader is called, because that reader
            // returns FF from FE00 on. On DMG, page FE must come from DE00 instead.
            if (dma.active_source_high >= 0xE0) {
                if (gb_is_cgb_model(ctx)) {
                    byte = 0xFF;
                } else {
                    address = static_cast<u16>(address & ~0x2000);  // E000-FFFF read as C000-DFFF
                    byte = gb_direct_read_dma_source(ctx, address);
                }
            } else {
                byte = gb_direct_read_dma_source(ctx, address);
            }
            ctx->oam[dma.progress] = byte;
            dma.progress = static_cast<u8>(dma.progress + 1);
        }
        // Clearing active also ends the loop, so cycles beyond the end of the transfer are
        // dropped.
        if (dma.progress >= kOamDmaBytes || dma.cycles_remaining == 0) dma.active = 0;
        n -= step;
    }
}

// True when a CPU access to the address collides with the transfer, which happens when both use
// the same bus.
bool gb_oam_dma_blocks_cpu_addr(const GBContext* ctx, u16 address) {
    if (ctx == nullptr) return false;
    if (address == gb_io_address(GB_IO_DMA) || (address >= 0xFF80 && address <= 0xFFFE)) return false;
    const GBDmaState& dma = ctx->dma;
    // During a first start delay the bus is still free for the opening cycles: the delay runs from
    // 8, and conflicts begin when it reaches 4.
    if (!dma.active && !(dma.pending && dma.start_delay < kOamDmaConflictDelay)) return false;
    // When a new transfer is pending over a running one, the running page decides which bus is
    // busy.
    const u8 page = dma.active ? dma.active_source_high : dma.source_high;
    if (gb_is_cgb_model(ctx)) {
        if (address >= 0xFE00) return false;
        return cgb_bus_of_page(static_cast<u8>(address >> 8)) == cgb_bus_of_page(page);
    }
    // DMG: a VRAM bus and an external bus for everything else below FE00; the
    // transfer also shuts the CPU out of FE00-FF7F and IE.
    if (address >= 0xFE00) return true;
    // With source page C1, an access to 4000 is blocked because both are off the VRAM bus, while
    // 8000 stays reachable.
    return is_vram_page(static_cast<u8>(address >> 8)) == is_vram_page(page);
}

// Reads through the banks mapped at this moment, without the conflict test, since the transfer
// itself must not be blocked. OAM DMA and HDMA both fetch their bytes here.
u8 gb_direct_read_dma_source(GBContext* ctx, u16 address) {
    if (ctx == nullptr) return 0xFF;
    if (address >= 0xE000 && address < 0xFE00) address = static_cast<u16>(address - 0x2000);
    if (address < 0x8000) {
        u64 offset = 0;
        if (!gb_resolve_rom_offset(ctx, address, &offset)) return 0xFF;
        return gbrt_data_mod_read_rom(ctx, offset, false);
    }
    if (address < 0xA000) return ctx->vram[(ctx->vram_bank & 1u) * 0x2000u + (address - 0x8000u)];
    if (address < 0xC000) {
        // RAM bank 2 at A010 gives offset 4010; an offset past the end of the cartridge RAM reads
        // FF instead of wrapping.
        const u64 offset = static_cast<u64>(ctx->ram_bank) * 0x2000 + (address - 0xA000u);
        if (ctx->eram == nullptr || !ctx->ram_enabled || offset >= ctx->eram_size) return 0xFF;
        return ctx->eram[offset];
    }
    if (address < 0xD000) return ctx->wram[address - 0xC000u];
    if (address < 0xE000) return ctx->wram[(ctx->wram_bank & 7u) * 0x1000u + (address - 0xD000u)];
    return 0xFF;  // FE00-FFFF
}

// ---- CGB HDMA --------------------------------------------------------------

void gb_hdma_write_register(GBContext* ctx, u16 address, u8 value) {
    if (ctx == nullptr || !gb_is_cgb_mode(ctx)) return;
    GBHdmaState& hdma = ctx->hdma;
    switch (address) {
        case gb_io_address(GB_IO_HDMA1):
            ctx->io[GB_IO_HDMA1] = value;
            // The live address changes at once, so a write between two HBlank blocks redirects the
            // blocks still to come. The low four bits stay 0, which keeps the source aligned to 16
            // bytes.
            hdma.source = static_cast<u16>((value << 8) | (hdma.source & 0xF0));
            break;
        case gb_io_address(GB_IO_HDMA2):
            ctx->io[GB_IO_HDMA2] = value & 0xF0;
            hdma.source = static_cast<u16>((hdma.source & 0xFF00) | (value & 0xF0));
            break;
        case gb_io_address(GB_IO_HDMA3):
            ctx->io[GB_IO_HDMA3] = value & 0x1F;
            // Only five bits of the high byte count, which keeps the destination inside VRAM: F8
            // becomes 18 and gives 9800.
            hdma.dest = static_cast<u16>(0x8000 + ((value & 0x1F) << 8) + (hdma.dest & 0xF0));
            break;
        case gb_io_address(GB_IO_HDMA4):
            ctx->io[GB_IO_HDMA4] = value & 0xF0;
            hdma.dest = static_cast<u16>(0x8000 + (hdma.dest & 0x1F00) + (value & 0xF0));
            break;
        default:
            break;
    }
}

void gb_hdma_start(GBContext* ctx, u8 value) {
    if (ctx == nullptr || !gb_is_cgb_mode(ctx)) return;
    GBHdmaState& hdma = ctx->hdma;
    const bool hblank = (value & 0x80) != 0;
    if (!hblank && hdma.hblank_mode) {
        // Cancel an armed HBlank transfer; the blocks left stay readable in FF55.
        hdma.active = 0;
        hdma.hblank_mode = 0;
        gb_hdma_refresh_registers(ctx);
        return;
    }
    // The low seven bits hold the block count minus one: 00 is one block of 16 bytes, 7F is 128
    // blocks or 2048 bytes.
    hdma.blocks_remaining = static_cast<u8>((value & 0x7F) + 1);
    // The addresses come from the I/O bytes, which are refreshed after each block, so a start
    // without new addresses carries on where the last transfer ended.
    hdma.source = static_cast<u16>((ctx->io[GB_IO_HDMA1] << 8) | (ctx->io[GB_IO_HDMA2] & 0xF0));
    hdma.dest = static_cast<u16>(0x8000 + ((ctx->io[GB_IO_HDMA3] & 0x1F) << 8) + (ctx->io[GB_IO_HDMA4] & 0xF0));
    hdma.hblank_mode = hblank ? 1 : 0;
    hdma.active = 1;
    if (hblank) {
        hdma.active = 0;  // waits for the next HBlank
    } else {
        // General DMA: the whole transfer and its time pass inside this write.
        while (hdma.active || hdma.blocks_remaining) {
            if (hdma.blocks_remaining == 0) {
                hdma.active = 0;
                break;
            }
            gb_hdma_copy_block(ctx);
            // Time passes block by block, so the rest of the machine advances between copies. An
            // HBlank reached in here copies nothing extra, because hblank_mode is 0.
            gb_tick(ctx, hdma_stall_cycles(ctx));
        }
    }
    gb_hdma_refresh_registers(ctx);
}

void gbrt_hdma_hblank(GBContext* ctx) {
    if (ctx == nullptr || !gb_is_cgb_mode(ctx)) return;
    GBHdmaState& hdma = ctx->hdma;
    // A halted or stopped CPU only postpones the block: the transfer stays armed and goes on at a
    // later HBlank.
    if (!hdma.hblank_mode || hdma.active || ctx->halted || ctx->stop_mode_active) return;
    hdma.active = 1;
    gb_hdma_copy_block(ctx);
    // The clock runs these stall cycles right after the picture unit returns.
    ctx->deferred_ticks = static_cast<u16>(ctx->deferred_ticks + hdma_stall_cycles(ctx));
}

void gb_hdma_copy_block(GBContext* ctx) {
    if (ctx == nullptr || !gb_is_cgb_mode(ctx)) return;
    GBHdmaState& hdma = ctx->hdma;
    if (hdma.blocks_remaining == 0) return;
    // The VRAM bank is looked up for each block, so a bank switch between HBlanks sends the next
    // block to the other bank.
    const u32 bank_base = (ctx->vram_bank & 1u) * 0x2000u;
    for (u16 i = 0; i < 16; ++i) {
        const u16 d = static_cast<u16>(hdma.dest + i);
        if (d < 0x8000 || d > 0x9FFF) continue;  // skipped, its source not read
        ctx->vram[bank_base + (d & 0x1FFF)] =
            gb_direct_read_dma_source(ctx, static_cast<u16>(hdma.source + i));
    }
    hdma.source = static_cast<u16>(hdma.source + 16);
    hdma.dest = static_cast<u16>(hdma.dest + 16);
    hdma.blocks_remaining = static_cast<u8>(hdma.blocks_remaining - 1);
    // Reaching the end of VRAM ends the transfer even with blocks left: from 9FF0 with four
    // blocks, one is copied and the other three are dropped.
    if (hdma.blocks_remaining == 0 || hdma.dest == 0xA000) {
        hdma_finish(hdma);
    } else if (hdma.hblank_mode) {
        hdma.active = 0;  // the next HBlank copies the next block
    }
    gb_hdma_refresh_registers(ctx);
}

// Bit 7 is clear while a transfer is armed or running. With three blocks left this reads 02; if
// cancelled at that point it reads 82, and with nothing left FF.
u8 gb_hdma_status_read(const GBContext* ctx) {
    if (ctx == nullptr || !gb_is_cgb_mode(ctx)) return 0xFF;
    const GBHdmaState& hdma = ctx->hdma;
    const u8 left = static_cast<u8>((hdma.blocks_remaining - 1) & 0x7F);
    if (hdma.active || hdma.hblank_mode) return left;
    if (hdma.blocks_remaining != 0) return static_cast<u8>(0x80 | left);
    return 0xFF;
}

void gb_hdma_refresh_registers(GBContext* ctx) {
    if (ctx == nullptr) return;
    const GBHdmaState& hdma = ctx->hdma;
    ctx->io[GB_IO_HDMA1] = static_cast<u8>(hdma.source >> 8);
    ctx->io[GB_IO_HDMA2] = static_cast<u8>(hdma.source & 0xF0);
    // The mask turns an end address of A000 into 00, so a restart without a new destination begins
    // again at 8000.
    ctx->io[GB_IO_HDMA3] = static_cast<u8>((hdma.dest >> 8) & 0x1F);
    ctx->io[GB_IO_HDMA4] = static_cast<u8>(hdma.dest & 0xF0);
    ctx->io[GB_IO_HDMA5] = gb_hdma_status_read(ctx);
}
