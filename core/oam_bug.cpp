// DMG OAM corruption: a CPU access or 16-bit register update that puts FE00-FEFF on
// the bus while the object scan reads OAM corrupts the 8-byte row being scanned.
#include "core/oam_bug.h"

#include <cstdio>

#include "core/clock.h"
#include "core/context.h"
#include "core/switches.h"
#include "ppu/oam_access.h"
#include "ppu/ppu.h"

namespace {

// Rows are byte offsets 8..152 in steps of 8; anything else would reach outside OAM.
inline bool valid_row(size_t row) { return row >= 8 && row <= 152 && (row & 7) == 0; }

inline u16 word(const u8* oam, size_t at) { return static_cast<u16>(oam[at] | (oam[at + 1] << 8)); }

inline void set_word(u8* oam, size_t at, u16 value) {
    oam[at] = static_cast<u8>(value & 0xFF);
    oam[at + 1] = static_cast<u8>(value >> 8);
}

inline void copy_row(u8* oam, size_t to, size_t from) {
    for (size_t i = 0; i < 8; ++i) oam[to + i] = oam[from + i];
}

// Common path for reads and writes: finds the row under the object scan and corrupts it, doing
// nothing when no row is being scanned.
void trigger(GBContext* ctx, u16 address, bool write) {
    if (ctx == nullptr || (address >> 8) != 0xFE) return;
    gbrt_sync_lean_picture(ctx);  // the row depends on where the object scan is
    size_t row = 0;
    const bool hit = gbrt_dmg_accessed_oam_row(ctx, &row);
    if (gbrt_trace_enabled == 1) {
        const GBPpu* ppu = ctx->ppu;
        std::fprintf(stderr,
                     "[OAM-BUG] access=%s addr=%04X model=%u ly=%u mode=%u visible=%u startup=%u dot=%u "
                     "row=%s%zu cycles=%u pc=%04X\n",
                     write ? "write" : "read", address, ctx->config.model, ppu ? ppu->ly : 0u,
                     ppu ? ppu->mode : 0u, ppu ? ppu->stat_mode : 0u, ppu ? ppu->lcd_startup_phase : 0u,
                     ppu ? ppu->mode_cycles : 0u, hit ? "" : "none/", hit ? row : size_t{0}, ctx->cycles, ctx->pc);
    }
    if (!hit || ctx->oam == nullptr) return;
    if (write) {
        gbrt_oam_corrupt_write(ctx->oam, row);
    } else {
        gbrt_oam_corrupt_read(ctx->oam, row);
    }
}

}  // namespace

void gbrt_oam_bug_page_access(GBContext* ctx, u16 address, bool write) { trigger(ctx, address, write); }

void gbrt_oam_corrupt_write(u8* oam, size_t r) {
    if (oam == nullptr || !valid_row(r)) return;
    const u16 a = word(oam, r);
    const u16 b = word(oam, r - 4);
    const u16 c = word(oam, r - 8);
    // This is a bitwise majority of the three words: a bit of b flips only where a and c both
    // differ from it. For low bytes 0F, 33 and 55 the result is 17.
    set_word(oam, r, static_cast<u16>(((a ^ b) & (c ^ b)) ^ b));
    // The other three words of the row are copied from the row before.
    for (size_t i = 2; i < 8; ++i) oam[r + i] = oam[r - 8 + i];
}

void gbrt_oam_corrupt_read(u8* oam, size_t r) {
    if (oam == nullptr || !valid_row(r)) return;
    const u32 w0 = word(oam, r);
    const u32 w4 = word(oam, r - 4);
    const u32 w8 = word(oam, r - 8);
    // Every second row (8, 24, 40 and so on) takes the simple pattern. Row 8 must leave here,
    // since the word 16 bytes back would lie before OAM.
    if ((r & 0x18) == 0x08 || (r & 0x18) == 0x18) {
        set_word(oam, r - 8, static_cast<u16>(w8 | (w0 & w4)));
        copy_row(oam, r, r - 8);
        return;
    }
    const u32 w16 = word(oam, r - 16);
    if ((r & 0x18) == 0x10) {
        // A bit ends up set where w8 and at least one of the other words have it, or where all
        // three others do.
        set_word(oam, r - 8, static_cast<u16>((w0 & w4 & w16) | (w8 & (w0 | w4 | w16))));
        // The merged word was stored in the preceding row first, because that row is the source of
        // both copies.
        copy_row(oam, r - 16, r - 8);
        copy_row(oam, r, r - 8);
        return;
    }
    // Rows 32, 64, 96 and 128.
    const u32 w32 = word(oam, r - 32);
    u32 value;
    // Each of these rows merges the words by its own formula, so the cases cannot be folded
    // together; row 64 alone also looks at the words 14 and 6 bytes back.
    switch (r) {
        case 32: value = (w0 & w4 & w16 & w32) | (w8 & (w0 | w4 | w16 | w32)); break;
        case 64: {
            const u32 w14 = word(oam, r - 14);
            const u32 w6 = word(oam, r - 6);
            value = (w4 & w16 & w32) | (w8 & (w4 | w16 | w32 | w0 | (w14 & ~w6)));
            break;
        }
        case 96: value = (w4 & w16 & w32) | (w8 & (w0 | w4 | w16 | w32)); break;
        default: value = w8 | (w0 & w4 & w16 & w32); break;  // 128
    }
    // The preceding row must be complete before the copies: it then overwrites the rows 16 and 32
    // bytes back as well as the current one.
    set_word(oam, r - 8, static_cast<u16>(value));
    copy_row(oam, r - 16, r - 8);
    copy_row(oam, r - 32, r - 8);
    copy_row(oam, r, r - 8);
    // For row 128 the corruption also reaches the first row of OAM.
    if (r == 128) copy_row(oam, 0, 128);
}
