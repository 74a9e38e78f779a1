// Field-by-field comparison of the two differential machines and the report that
// shows both when they differ.
#include <cstring>

#include "audio/apu.h"
#include "core/bus.h"
#include "core/cartridge.h"
#include "core/context.h"
#include "core/cpu_ops.h"
#include "diag/differential.h"
#include "ppu/ppu.h"

namespace {

// Arguments are widened to unsigned, so one function serves the flags, registers and counters. The
// message buffer must hold GB_DIFF_MESSAGE_SIZE bytes and is written only on a difference, with
// the generated value first.
bool same(const char* name, unsigned generated, unsigned interpreted, char* message) {
    if (generated == interpreted) return true;
    std::snprintf(message, GB_DIFF_MESSAGE_SIZE, "%s mismatch: %u != %u", name, generated, interpreted);
    return false;
}

// Same test as same(), with a prefix that tells PPU members from context members of a similar
// name.
bool same_ppu(const char* name, unsigned generated, unsigned interpreted, char* message) {
    if (generated == interpreted) return true;
    std::snprintf(message, GB_DIFF_MESSAGE_SIZE, "PPU field %s mismatch: %u != %u", name, generated,
                  interpreted);
    return false;
}

bool compare_fields(const GBContext* g, const GBContext* i, char* message) {
// The reported name of every field is its member path in the context.
#define GB_DIFF_FIELD(member) \
    if (!same(#member, g->member, i->member, message)) return false
    // Each use returns false from the whole function on a difference, so the report names the
    // first differing field in this order and later ones are not read. A wrong instruction often
    // changes several fields; the one named need not be the cause.
    GB_DIFF_FIELD(a);
    GB_DIFF_FIELD(b);
    GB_DIFF_FIELD(c);
    GB_DIFF_FIELD(d);
    GB_DIFF_FIELD(e);
    GB_DIFF_FIELD(h);
    GB_DIFF_FIELD(l);
    GB_DIFF_FIELD(sp);
    GB_DIFF_FIELD(pc);
    // The flags are separate fields, so the message names the flag that differs instead of a
    // packed F value.
    GB_DIFF_FIELD(f_z);
    GB_DIFF_FIELD(f_n);
    GB_DIFF_FIELD(f_h);
    GB_DIFF_FIELD(f_c);
    GB_DIFF_FIELD(ime);
    GB_DIFF_FIELD(ime_pending);
    GB_DIFF_FIELD(halted);
    GB_DIFF_FIELD(stopped);
    GB_DIFF_FIELD(stop_mode_active);
    GB_DIFF_FIELD(halt_bug);
    GB_DIFF_FIELD(cgb_double_speed);
    GB_DIFF_FIELD(cgb_system_cycle_remainder);
    GB_DIFF_FIELD(rom_bank);
    GB_DIFF_FIELD(ram_bank);
    GB_DIFF_FIELD(wram_bank);
    GB_DIFF_FIELD(vram_bank);
    GB_DIFF_FIELD(config.model);
    GB_DIFF_FIELD(config.cgb_compatibility_mode);
    GB_DIFF_FIELD(mbc_type);
    GB_DIFF_FIELD(ram_enabled);
    GB_DIFF_FIELD(mbc_mode);
    GB_DIFF_FIELD(rom_bank_upper);
    GB_DIFF_FIELD(rtc_mode);
    GB_DIFF_FIELD(rtc_reg);
    // The counters catch an instruction that leaves the right registers but takes a different
    // number of cycles.
    GB_DIFF_FIELD(cycles);
    GB_DIFF_FIELD(frame_cycles);
    GB_DIFF_FIELD(last_sync_cycles);
    GB_DIFF_FIELD(frame_done);
    GB_DIFF_FIELD(div_counter);
    GB_DIFF_FIELD(last_joypad);
    // Transfer progress is compared as well, so a DMA that has drifted shows up before its bytes
    // reach memory.
    GB_DIFF_FIELD(dma.active);
    GB_DIFF_FIELD(dma.source_high);
    GB_DIFF_FIELD(dma.active_source_high);
    GB_DIFF_FIELD(dma.progress);
    GB_DIFF_FIELD(dma.cycles_remaining);
    GB_DIFF_FIELD(hdma.source);
    GB_DIFF_FIELD(hdma.dest);
    GB_DIFF_FIELD(hdma.blocks_remaining);
    GB_DIFF_FIELD(hdma.active);
    GB_DIFF_FIELD(hdma.hblank_mode);
    GB_DIFF_FIELD(rtc.s);
    GB_DIFF_FIELD(rtc.m);
    GB_DIFF_FIELD(rtc.h);
    GB_DIFF_FIELD(rtc.dl);
    GB_DIFF_FIELD(rtc.dh);
    GB_DIFF_FIELD(rtc.latched_s);
    GB_DIFF_FIELD(rtc.latched_m);
    GB_DIFF_FIELD(rtc.latched_h);
    GB_DIFF_FIELD(rtc.latched_dl);
    GB_DIFF_FIELD(rtc.latched_dh);
    GB_DIFF_FIELD(rtc.latch_state);
#undef GB_DIFF_FIELD
    // Compared by hand because same() takes unsigned: with a 32-bit unsigned, two times that
    // differ by exactly 4294967296 would look equal there.
    if (g->rtc.last_time != i->rtc.last_time) {
        std::snprintf(message, GB_DIFF_MESSAGE_SIZE, "rtc.last_time mismatch: %llu != %llu",
                      static_cast<unsigned long long>(g->rtc.last_time),
                      static_cast<unsigned long long>(i->rtc.last_time));
        return false;
    }
    return same("rtc.active", g->rtc.active, i->rtc.active, message);
}

// Compares the left and right sample each APU hands out at this moment, not its internal state. No
// APU on either side is a match; an APU on one side only is a mismatch.
bool compare_audio(const GBContext* g, const GBContext* i, char* message) {
    if (g->apu == nullptr && i->apu == nullptr) return true;
    if (g->apu == nullptr || i->apu == nullptr) {
        std::snprintf(message, GB_DIFF_MESSAGE_SIZE, "APU presence mismatch");
        return false;
    }
    i16 gl = 0, gr = 0, il = 0, ir = 0;
    gb_audio_get_samples(g->apu, &gl, &gr);
    gb_audio_get_samples(i->apu, &il, &ir);
    if (gl == il && gr == ir) return true;
    std::snprintf(message, GB_DIFF_MESSAGE_SIZE, "audio sample mismatch: (%d,%d) != (%d,%d)", gl, gr, il, ir);
    return false;
}

// Regions are checked in a fixed order and the first difference ends the comparison, so the
// message describes that region alone.
bool compare_memories(const GBContext* g, const GBContext* i, char* message) {
    // The sizes must agree first, because the ERAM comparison below uses the generated machine's
    // size as the length of both buffers.
    if (g->eram_size != i->eram_size) {
        std::snprintf(message, GB_DIFF_MESSAGE_SIZE, "eram_size mismatch: %zu != %zu",
                      static_cast<size_t>(g->eram_size), static_cast<size_t>(i->eram_size));
        return false;
    }
    if (!gb_diff_compare_region("WRAM", g->wram, i->wram, GB_WRAM_SIZE, message)) return false;
    if (!gb_diff_compare_region("VRAM", g->vram, i->vram, GB_VRAM_SIZE, message)) return false;
    if (!gb_diff_compare_region("OAM", g->oam, i->oam, GB_OAM_SIZE, message)) return false;
    if (!gb_diff_compare_region("HRAM", g->hram, i->hram, GB_HRAM_SIZE, message)) return false;
    if (!gb_diff_compare_region("IO", g->io, i->io, GB_IO_SIZE, message)) return false;
    // With no external RAM the pointers are not looked at, so a null on one side does not count as
    // a presence mismatch.
    if (g->eram_size > 0 &&
        !gb_diff_compare_region("ERAM", g->eram, i->eram, static_cast<size_t>(g->eram_size), message)) {
        return false;
    }
    return true;
}

// Lets arrays of other element types go through the byte comparison. An offset reported for them
// counts bytes from the start of the array, not elements.
const u8* bytes_of(const void* p) { return static_cast<const u8*>(p); }

}  // namespace

// Two null pointers are equal whatever the length, and a single null is a mismatch. Otherwise both
// buffers must have at least length readable bytes; a length of 0 matches.
bool gb_diff_compare_region(const char* name, const u8* generated, const u8* interpreted, size_t length,
                            char* message) {
    if (generated == nullptr && interpreted == nullptr) return true;
    if (generated == nullptr || interpreted == nullptr) {
        std::snprintf(message, GB_DIFF_MESSAGE_SIZE, "%s presence mismatch", name);
        return false;
    }
    // memcmp settles the common equal case quickly; the loop finds the first offset.
    if (std::memcmp(generated, interpreted, length) == 0) return true;
    // memcmp has already found a difference, so the loop stops below length and the two reads in
    // the message are in range. For 10 22 30 against 10 25 30 it stops at offset 1 and reports 22
    // != 25.
    size_t offset = 0;
    while (offset < length && generated[offset] == interpreted[offset]) ++offset;
    std::snprintf(message, GB_DIFF_MESSAGE_SIZE, "%s mismatch at offset 0x%zX: %02X != %02X", name, offset,
                  generated[offset], interpreted[offset]);
    return false;
}

// Registers and mode state are compared on every call; the framebuffers and palette RAM, which are
// far larger, only when compare_memory is set. The message is left untouched on a match.
bool gb_diff_compare_ppu(const GBContext* generated, const GBContext* interpreted, bool compare_memory,
                         char* message) {
    const GBPpu* g = generated->ppu;
    const GBPpu* i = interpreted->ppu;
    if (g == nullptr && i == nullptr) return true;
    if (g == nullptr || i == nullptr) {
        std::snprintf(message, GB_DIFF_MESSAGE_SIZE, "PPU presence mismatch");
        return false;
    }
// As in compare_fields, the macro returns at the first difference and reports the member's own
// name.
#define GB_DIFF_PPU_FIELD(member) \
    if (!same_ppu(#member, g->member, i->member, message)) return false
    GB_DIFF_PPU_FIELD(lcdc);
    GB_DIFF_PPU_FIELD(stat);
    GB_DIFF_PPU_FIELD(scy);
    GB_DIFF_PPU_FIELD(scx);
    GB_DIFF_PPU_FIELD(ly);
    GB_DIFF_PPU_FIELD(lyc);
    GB_DIFF_PPU_FIELD(dma);
    GB_DIFF_PPU_FIELD(bgp);
    GB_DIFF_PPU_FIELD(obp0);
    GB_DIFF_PPU_FIELD(obp1);
    GB_DIFF_PPU_FIELD(wy);
    GB_DIFF_PPU_FIELD(wx);
    GB_DIFF_PPU_FIELD(bgpi);
    GB_DIFF_PPU_FIELD(obpi);
    GB_DIFF_PPU_FIELD(opri);
    GB_DIFF_PPU_FIELD(stat_irq_state);
    GB_DIFF_PPU_FIELD(mode);
    GB_DIFF_PPU_FIELD(mode_cycles);
    GB_DIFF_PPU_FIELD(window_line);
    GB_DIFF_PPU_FIELD(window_triggered);
    GB_DIFF_PPU_FIELD(frame_ready);
#undef GB_DIFF_PPU_FIELD
    if (!compare_memory) return true;
    // The && chain stops at the first region that differs, so a later comparison cannot overwrite
    // its message. The sizes come from the arrays in the struct; if one became a pointer, sizeof
    // would give the size of the pointer.
    return gb_diff_compare_region("PPU framebuffer", bytes_of(g->framebuffer), bytes_of(i->framebuffer),
                                  sizeof g->framebuffer, message) &&
           gb_diff_compare_region("PPU color framebuffer", bytes_of(g->color_framebuffer),
                                  bytes_of(i->color_framebuffer), sizeof g->color_framebuffer, message) &&
           gb_diff_compare_region("PPU BG palette RAM", g->bg_palette_ram, i->bg_palette_ram,
                                  sizeof g->bg_palette_ram, message) &&
           gb_diff_compare_region("PPU OBJ palette RAM", g->obj_palette_ram, i->obj_palette_ram,
                                  sizeof g->obj_palette_ram, message) &&
           gb_diff_compare_region("PPU RGB framebuffer", bytes_of(g->rgb_framebuffer),
                                  bytes_of(i->rgb_framebuffer), sizeof g->rgb_framebuffer, message);
}

// Goes from small state to large: CPU and bus fields, PPU, audio sample, then the memories. The
// order also decides which difference is reported, since evaluation stops at the first failure and
// keeps its message.
bool gb_diff_compare_contexts(const GBContext* generated, const GBContext* interpreted, bool compare_memory,
                              char* message) {
    return compare_fields(generated, interpreted, message) &&
           gb_diff_compare_ppu(generated, interpreted, compare_memory, message) &&
           compare_audio(generated, interpreted, message) &&
           (!compare_memory || compare_memories(generated, interpreted, message));
}

// Prints one line in a fixed layout, so that the lines of the two machines can be compared by eye.
// PC carries the bank that gb_resolve_rom_bank gives for it, while ROM= shows the rom_bank field
// itself. The result is that of fprintf, negative on an output error.
int gb_diff_print_state(FILE* stream, const char* label, GBContext* ctx) {
    const unsigned f = gb_packed_flags(ctx);
    return std::fprintf(
        stream,
        "[DIFF] %s PC=%03X:%04X SP=%04X A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X F=%02X IME=%u "
        "IME_PENDING=%u HALT=%u STOP=%u STOP_MODE=%u HALT_BUG=%u DS=%u DS_REM=%u ROM=%03X RAM=%02X WRAM=%u "
        "VRAM=%u DMA=%u/%u HDMA=%04X->%04X/%u CYC=%u FRAME=%u DIV=%04X\n",
        label, gb_resolve_rom_bank(ctx, ctx->pc), ctx->pc, ctx->sp, ctx->a, ctx->b, ctx->c, ctx->d, ctx->e,
        ctx->h, ctx->l, f, ctx->ime, ctx->ime_pending, ctx->halted, ctx->stopped, ctx->stop_mode_active,
        ctx->halt_bug, ctx->cgb_double_speed, ctx->cgb_system_cycle_remainder, ctx->rom_bank, ctx->ram_bank,
        ctx->wram_bank, ctx->vram_bank, ctx->dma.progress, ctx->dma.cycles_remaining, ctx->hdma.source,
        ctx->hdma.dest, ctx->hdma.blocks_remaining, ctx->cycles, ctx->frame_cycles, ctx->div_counter);
}

int gb_diff_print_code_bytes(FILE* stream, const char* label, GBContext* ctx, u16 address) {
    u8 bytes[8];
    // The cast wraps the address at 16 bits: from 0xFFFC the bytes come from 0xFFFC to 0xFFFF and
    // then from 0x0000 to 0x0003.
    for (u16 k = 0; k < 8; ++k) bytes[k] = gb_read8(ctx, static_cast<u16>(address + k));
    return std::fprintf(stream, "[DIFF] %s bytes at %03X:%04X: %02X %02X %02X %02X %02X %02X %02X %02X\n",
                        label, gb_resolve_rom_bank(ctx, ctx->pc), address, bytes[0], bytes[1], bytes[2],
                        bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
}

// Step, bank, pc and opcode describe the moment before the instruction ran, whereas the two state
// lines show the machines after it.
void gb_diff_print_mismatch_report(FILE* stream, u64 step, u16 bank, u16 pc, const u8 opcode[3],
                                   const char* message, GBContext* generated, GBContext* interpreted) {
    std::fprintf(stream, "[DIFF] Mismatch at step %llu before %03X:%04X opcode=%02X %02X %02X\n",
                 static_cast<unsigned long long>(step), bank, pc, opcode[0], opcode[1], opcode[2]);
    std::fprintf(stream, "[DIFF] %s\n", message);
    gb_diff_print_state(stream, "Generated", generated);
    gb_diff_print_state(stream, "Interpreter", interpreted);
    // Addresses from 0x8000 up lie outside cartridge ROM, so the code there may have been
    // rewritten or may differ between the machines. Each one's bytes are printed; below that, the
    // opcode line is enough.
    if (pc >= 0x8000) {
        gb_diff_print_code_bytes(stream, "Generated", generated, pc);
        gb_diff_print_code_bytes(stream, "Interpreter", interpreted, pc);
    }
}
