// Cartridge image loading, header decoding and the bank-switching mappers.
#include "core/cartridge.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/context.h"
#include "core/rtc.h"
#include "persist/battery.h"
#include "persist/data_mod.h"

namespace {

constexpr u64 kBankSize = 0x4000;

enum class MapperFamily { None, Mbc1, Mbc2, Mbc3, Mbc5, Generic };

MapperFamily mapper_family(u8 type) {
    switch (type) {
        case 0x01: case 0x02: case 0x03: return MapperFamily::Mbc1;
        case 0x05: case 0x06: return MapperFamily::Mbc2;
        case 0x0F: case 0x10: case 0x11: case 0x12: case 0x13: return MapperFamily::Mbc3;
        case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E: return MapperFamily::Mbc5;
        case 0x00: case 0x08: case 0x09: return MapperFamily::None;
        default: return MapperFamily::Generic;
    }
}

// The logo bitmap of the standard cartridge header (0x104-0x133). A second copy at
// the start of the image's 16th bank marks multicart wiring.
constexpr u8 nintendo_logo[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83,
    0x00, 0x0C, 0x00, 0x0D, 0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E,
    0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99, 0xBB, 0xBB, 0x67, 0x63,
    0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};

// Number of whole 16 KiB banks; a partial last bank does not count.
inline u64 bank_count(const GBContext* ctx) { return ctx->rom_size / kBankSize; }

// Bank modulo the bank count; an image without a whole bank always resolves to 0.
inline u16 wrap_bank(u64 bank, u64 banks) {
    if (bank < banks) return static_cast<u16>(bank);  // the usual case, without a division
    return banks == 0 ? 0 : static_cast<u16>(bank % banks);
}

inline bool ram_enable_value(u8 value) { return (value & 0x0F) == 0x0A; }

inline void recompute_rom_bank(GBContext* ctx) { ctx->rom_bank = gb_resolve_rom_bank(ctx, 0x4000); }

// The RAM bank of MBC1: the two upper bits in mode 1, else 0. The bits drive RAM
// address lines, so a RAM with fewer banks sees them modulo its bank count: a
// single 8 KiB bank answers for every bank number.
u8 mbc1_ram_bank(const GBContext* ctx) {
    if (ctx->mbc_mode != 1) return 0;
    const u64 banks = ctx->eram_size / 0x2000;
    if (banks <= 1) return 0;
    return static_cast<u8>((ctx->rom_bank_upper & 0x03) % banks);
}

void mbc1_write(GBContext* ctx, u16 address, u8 value) {
    if (address < 0x2000) {
        ctx->ram_enabled = ram_enable_value(value);
    } else if (address < 0x4000) {
        ctx->rom_bank_lower = value & 0x1F;
    } else if (address < 0x6000) {
        ctx->rom_bank_upper = value & 0x03;
        ctx->ram_bank = mbc1_ram_bank(ctx);
    } else {
        ctx->mbc_mode = value & 0x01;
        ctx->ram_bank = mbc1_ram_bank(ctx);
    }
    recompute_rom_bank(ctx);
}

void mbc2_write(GBContext* ctx, u16 address, u8 value) {
    if (address >= 0x4000) return;
    if (address & 0x0100) {
        ctx->rom_bank_lower = value & 0x0F;
        recompute_rom_bank(ctx);
    } else {
        ctx->ram_enabled = ram_enable_value(value);
    }
}

void mbc3_write(GBContext* ctx, u16 address, u8 value) {
    if (address < 0x2000) {
        ctx->ram_enabled = ram_enable_value(value);
    } else if (address < 0x4000) {
        ctx->rom_bank_lower = value & 0x7F;
        recompute_rom_bank(ctx);
    } else if (address < 0x6000) {
        if (value <= 0x03) {
            ctx->rtc_mode = 0;
            ctx->ram_bank = value;
        } else if (value >= 0x08 && value <= 0x0C) {
            ctx->rtc_mode = 1;
            ctx->rtc_reg = value;
        }
    } else {
        gb_rtc_latch_write(ctx, value);
    }
}

void mbc5_write(GBContext* ctx, u16 address, u8 value) {
    if (address < 0x2000) {
        ctx->ram_enabled = ram_enable_value(value);
    } else if (address < 0x3000) {
        ctx->rom_bank_lower = value;
        recompute_rom_bank(ctx);
    } else if (address < 0x4000) {
        ctx->rom_bank_upper = value & 0x01;
        recompute_rom_bank(ctx);
    } else if (address < 0x6000) {
        // Bit 3 is the rumble motor on types 0x1C-0x1E; it simply selects banks 8-15
        // here, which lie beyond every RAM size the header can declare.
        ctx->ram_bank = value & 0x0F;
    }
}

void generic_write(GBContext* ctx, u16 address, u8 value) {
    if (address < 0x2000 || address >= 0x4000) return;
    ctx->rom_bank_lower = value & 0x1F;
    ctx->rom_bank = ctx->rom_bank_lower <= 1 ? 1 : ctx->rom_bank_lower;
}

}  // namespace

bool gb_cartridge_has_battery(u8 mbc_type) {
    switch (mbc_type) {
        case 0x03: case 0x06: case 0x09: case 0x0D: case 0x0F: case 0x10:
        case 0x13: case 0x1B: case 0x1E: case 0x22: case 0xFF:
            return true;
        default:
            return false;
    }
}

u64 gb_cartridge_eram_size(u8 mbc_type, u8 ram_size_code) {
    if (mbc_type == 0x05 || mbc_type == 0x06) return 512;  // MBC2: 512 half-bytes
    switch (ram_size_code) {
        case 0x01: return 2 * 1024;
        case 0x02: return 8 * 1024;
        case 0x03: return 32 * 1024;
        case 0x04: return 128 * 1024;
        case 0x05: return 64 * 1024;
        default: return 0;
    }
}

bool gb_detect_mbc1_multicart(const u8* rom, u64 size, u8 mbc_type) {
    if (rom == nullptr || mbc_type < 0x01 || mbc_type > 0x03) return false;
    if (size < 0x40134) return false;
    return std::memcmp(rom + 0x40104, nintendo_logo, sizeof(nintendo_logo)) == 0;
}

bool gb_context_load_rom(GBContext* ctx, const u8* data, u64 size) {
    if (ctx == nullptr || (data == nullptr && size != 0)) return false;
    gbrt_data_mod_unload(ctx);

    // Release the old copy first, so a failed allocation leaves no image at all
    // rather than a pointer to freed memory.
    std::free(ctx->rom);
    ctx->rom = nullptr;
    ctx->rom_size = 0;
    auto* copy = static_cast<u8*>(std::malloc(size != 0 ? size : 1));
    if (copy == nullptr) return false;
    if (size != 0) std::memcpy(copy, data, size);
    ctx->rom = copy;
    ctx->rom_size = size;
    std::memset(&ctx->rtc, 0, sizeof(ctx->rtc));
    ctx->rtc.active = 1;

    // Too short for a header: the previous mapper type and external RAM stay.
    if (size < 0x14A) return true;

    ctx->mbc_type = copy[0x147];
    ctx->mbc1_multicart = gb_detect_mbc1_multicart(copy, size, ctx->mbc_type) ? 1 : 0;

    const u64 eram_size = gb_cartridge_eram_size(ctx->mbc_type, copy[0x149]);
    std::free(ctx->eram);
    ctx->eram = nullptr;
    ctx->eram_size = 0;
    if (eram_size != 0) {
        ctx->eram = static_cast<u8*>(std::calloc(1, eram_size));
        if (ctx->eram == nullptr) return true;
        ctx->eram_size = eram_size;
        std::printf("[GBRT] Allocated %zu bytes for External RAM\n", static_cast<size_t>(eram_size));
    }

    // The clock record does not depend on the RAM: type 0x0F has a clock and none.
    if (gb_cartridge_has_battery(ctx->mbc_type)) {
        gb_context_try_load_battery_ram(ctx);
        gb_context_try_load_rtc(ctx);
    }
    return true;
}

u16 gb_resolve_rom_bank(const GBContext* ctx, u16 address) {
    if (ctx == nullptr || address >= 0x8000) return 0;
    const u64 banks = bank_count(ctx);
    if (banks == 0) return 0;
    const bool low_area = address < 0x4000;

    switch (mapper_family(ctx->mbc_type)) {
        case MapperFamily::Mbc1: {
            const unsigned high = static_cast<unsigned>(ctx->rom_bank_upper & 3)
                                  << (ctx->mbc1_multicart ? 4 : 5);
            if (low_area) return wrap_bank(ctx->mbc_mode == 1 ? high : 0, banks);
            unsigned low = ctx->rom_bank_lower & (ctx->mbc1_multicart ? 0x0F : 0x1F);
            if ((ctx->rom_bank_lower & 0x1F) == 0) low = 1;  // the zero test always uses five bits
            return wrap_bank(high | low, banks);
        }
        case MapperFamily::Mbc2: {
            if (low_area) return 0;
            unsigned low = ctx->rom_bank_lower & 0x0F;
            return wrap_bank(low == 0 ? 1 : low, banks);
        }
        case MapperFamily::Mbc3: {
            if (low_area) return 0;
            unsigned low = ctx->rom_bank_lower & 0x7F;
            return wrap_bank(low == 0 ? 1 : low, banks);
        }
        case MapperFamily::Mbc5: {
            if (low_area) return 0;
            return wrap_bank((static_cast<unsigned>(ctx->rom_bank_upper & 1) << 8) | ctx->rom_bank_lower,
                             banks);
        }
        case MapperFamily::None:
            if (low_area) return 0;
            return banks > 1 ? 1 : 0;
        case MapperFamily::Generic:
            if (low_area) return 0;
            return wrap_bank(ctx->rom_bank, banks);
    }
    return 0;
}

bool gb_resolve_rom_offset(const GBContext* ctx, u16 address, u64* offset) {
    if (ctx == nullptr || address >= 0x8000) return false;
    const u64 off = static_cast<u64>(gb_resolve_rom_bank(ctx, address)) * kBankSize + (address & 0x3FFF);
    if (off >= ctx->rom_size) return false;
    if (offset != nullptr) *offset = off;
    return true;
}

void gb_mapper_write(GBContext* ctx, u16 address, u8 value) {
    if (ctx == nullptr || address >= 0x8000) return;
    switch (mapper_family(ctx->mbc_type)) {
        case MapperFamily::Mbc1: mbc1_write(ctx, address, value); break;
        case MapperFamily::Mbc2: mbc2_write(ctx, address, value); break;
        case MapperFamily::Mbc3: mbc3_write(ctx, address, value); break;
        case MapperFamily::Mbc5: mbc5_write(ctx, address, value); break;
        case MapperFamily::None:
        case MapperFamily::Generic: generic_write(ctx, address, value); break;
    }
}
