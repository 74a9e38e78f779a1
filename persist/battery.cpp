// Battery RAM and the 40-byte "CTRG" clock record: when they are loaded and
// saved, under which name, and the record's bytes. Files are the host's business
// (the persistence callbacks); only the exact-size file rule lives here too, so
// every loader of these files applies it the same way.
#include "persist/battery.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/cartridge.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/rtc.h"
#include "persist/file_read.h"

namespace {

constexpr u32 kClockMagic = 0x47525443;  // "CTRG"
constexpr u32 kClockVersionWritten = 2;
// Keeps the low 22 bits, so a loaded remainder is at most 4194303, one less than the 4194304 clock
// cycles in a Game Boy second.
constexpr u64 kClockRemainderMask = 0x3FFFFF;

// The size bound guarantees that bytes up to 0x149 exist, which makes reading the cartridge type
// at 0x147 valid. The context itself is not tested, so callers check it for null first.
bool has_header(const GBContext* ctx) { return ctx->rom != nullptr && ctx->rom_size >= 0x14A; }

bool is_clock_type(u8 type) { return type == 0x0F || type == 0x10; }

// The time the clock record uses: the override when set, else the wall clock.
u64 now_seconds(const GBContext* ctx) {
    if (ctx->config.rtc_time_override == 1) return ctx->config.rtc_unix_time;
    const std::time_t t = std::time(nullptr);
    // std::time gives -1 when it fails. That becomes 0, which the clock load takes as an unknown
    // time and answers by skipping the catch-up.
    return t > 0 ? static_cast<u64>(t) : 0;
}

// Shifting the value out byte by byte gives the same file on any host byte order. The magic
// 0x47525443 is stored as 43 54 52 47, which reads "CTRG".
void put_le32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

void put_le64(u8* p, u64 v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

// The title tried as a second name: only when a save id is set and differs from it.
bool legacy_title(const GBContext* ctx, char title[17]) {
    // Without the difference test a failed load would ask the host for the same name twice. When
    // this returns false, title has not been written and must not be read.
    if (ctx->save_id[0] == '\0' || !gb_save_id_differs_from_legacy_title(ctx, ctx->save_id)) return false;
    gb_context_get_rom_title(ctx, title);
    return true;
}

}  // namespace

// Gives the one name used for every save and for the first load attempt: the save id if set, else
// the ROM title. The buffer is cleared first and the text cut at 63 characters, so the result is
// terminated and the bytes after it are zero.
void gb_context_get_save_id(const GBContext* ctx, char out[64]) {
    std::memset(out, 0, 64);
    if (ctx->save_id[0] != '\0') {
        std::snprintf(out, 64, "%.63s", ctx->save_id);
        return;
    }
    char title[17];
    gb_context_get_rom_title(ctx, title);
    std::snprintf(out, 64, "%s", title);
}

bool gbrt_cartridge_keeps_battery_ram(const GBContext* ctx) {
    return ctx != nullptr && has_header(ctx) && gb_cartridge_has_battery(ctx->rom[0x147]);
}

void gb_context_try_load_battery_ram(GBContext* ctx) {
    if (ctx == nullptr || !has_header(ctx) || ctx->eram == nullptr || ctx->eram_size == 0 ||
        ctx->callbacks.load_battery_ram == nullptr || !gb_cartridge_has_battery(ctx->rom[0x147])) {
        return;
    }
    char name[64];
    gb_context_get_save_id(ctx, name);
    if (ctx->callbacks.load_battery_ram(ctx, name, ctx->eram, ctx->eram_size)) {
        std::printf("[GBRT] Loaded battery RAM for '%s'\n", name);
        return;
    }
    char title[17];
    // The title is tried only after the first name failed. Saving has no such fallback, so RAM
    // found under the title is next written under the save id.
    if (legacy_title(ctx, title) && ctx->callbacks.load_battery_ram(ctx, title, ctx->eram, ctx->eram_size)) {
        std::printf("[GBRT] Loaded battery RAM for '%s' via legacy title fallback\n", title);
    }
}

void gb_context_try_load_rtc(GBContext* ctx) {
    if (ctx == nullptr || !has_header(ctx) || ctx->callbacks.load_rtc_data == nullptr ||
        !is_clock_type(ctx->rom[0x147])) {
        return;
    }
    if (ctx->config.ignore_rtc_persistence == 1) {
        std::printf("[GBRT] RTC persistence load explicitly ignored\n");
        return;
    }
    u8 record[GB_RTC_RECORD_SIZE] = {};
    char name[64];
    gb_context_get_save_id(ctx, name);
    bool legacy = false;
    if (!ctx->callbacks.load_rtc_data(ctx, name, record, sizeof(record))) {
        char title[17];
        if (!legacy_title(ctx, title) || !ctx->callbacks.load_rtc_data(ctx, title, record, sizeof(record))) return;
        // From here on name is the one the record really came from, so both the rejection and the
        // success message point at the right file.
        std::snprintf(name, sizeof(name), "%s", title);
        legacy = true;
    }

    GBRtcDecoded decoded;
    u32 version = 0;
    // Decoding goes into a separate structure and no clock register has been touched yet, so a
    // refused record leaves the running clock as it was.
    if (!gbrt_decode_rtc_persistence(record, &decoded, &version)) {
        ctx->persistence_rejected = 1;
        std::fprintf(stderr,
                     "[GBRT] Rejected RTC data for '%s': unsupported magic or version; automatic "
                     "persistence overwrite suppressed\n",
                     name);
        return;
    }
    // The clock is brought up to date before its first register is replaced and invalidated after
    // the last change, the catch-up included. Code that alters the clock state here belongs
    // between these two calls.
    gbrt_clock_materialize(ctx);
    GBRtcState& rtc = ctx->rtc;
    rtc.s = decoded.s;
    rtc.m = decoded.m;
    rtc.h = decoded.h;
    rtc.dl = decoded.dl;
    rtc.dh = decoded.dh;
    rtc.latched_s = decoded.latched_s;
    rtc.latched_m = decoded.latched_m;
    rtc.latched_h = decoded.latched_h;
    rtc.latched_dl = decoded.latched_dl;
    rtc.latched_dh = decoded.latched_dh;
    rtc.latch_state = decoded.latch_state;
    // The record has no field for this flag; it is rebuilt from bit 6 of dh, the halt bit. A dh of
    // 0x41 gives 0, a dh of 0x01 gives 1.
    rtc.active = (rtc.dh & 0x40) ? 0 : 1;
    // The mask drops whole seconds from an oversized remainder: 0x400005 becomes 5.
    rtc.last_time = decoded.cycle_remainder & kClockRemainderMask;

    const u64 now = now_seconds(ctx);
    // Credits the time that passed while the program was not running: saved at 1000 and loaded at
    // 1090 advances 90 seconds. A zero on either side means the time is unknown, and a halted
    // clock gains nothing. The greater-than test also keeps the unsigned subtraction from wrapping
    // when the host time lies before the saved one.
    if (decoded.saved_unix_time != 0 && now != 0 && now > decoded.saved_unix_time && rtc.active == 1) {
        gb_rtc_advance_seconds(ctx, now - decoded.saved_unix_time);
    }
    gbrt_clock_invalidate(ctx);  // the clock chip's next second has moved
    if (legacy) {
        std::printf("[GBRT] Loaded RTC data for '%s' via legacy title fallback\n", name);
    } else {
        std::printf("[GBRT] Loaded RTC data for '%s' (serialization v%u)\n", name, version);
    }
}

// The bytes come from data rather than from eram, so a caller may pass a copy, but its size has to
// match the cartridge's RAM exactly.
bool gb_context_save_battery_snapshot(GBContext* ctx, const u8* data, u64 size) {
    if (ctx == nullptr || ctx->eram == nullptr || ctx->eram_size == 0 || size != ctx->eram_size ||
        data == nullptr || ctx->callbacks.save_battery_ram == nullptr) {
        return false;
    }
    // The flag is set by gbrt_load_exact_file or by a refused clock record. Saving now would
    // replace a file the player may still want to recover with RAM that never came from it.
    if (ctx->persistence_rejected == 1) {
        std::fprintf(stderr, "[GBRT] Refusing to overwrite persistence after a rejected load\n");
        return false;
    }
    char name[64];
    gb_context_get_save_id(ctx, name);
    const bool ok = ctx->callbacks.save_battery_ram(ctx, name, data, size);
    if (ok) {
        std::printf("[GBRT] Saved battery RAM for '%s'\n", name);
    } else {
        std::printf("[GBRT] Failed to save battery RAM for '%s'\n", name);
    }
    return ok;
}

// Saves the RAM and then the clock record, each if the cartridge has it. A failed RAM save does
// not stop the clock from being tried, and the result is true only when every part that applies
// succeeded.
bool gb_context_save_ram(GBContext* ctx) {
    if (ctx == nullptr) return false;
    const bool has_ram = ctx->eram != nullptr && ctx->eram_size != 0;
    // A clock cartridge keeps its clock record with or without RAM (type 0x0F has none).
    const bool clock_type = gb_is_clock_cartridge(ctx);
    if (!has_ram && !clock_type) return false;
    gbrt_clock_materialize(ctx);  // the clock chip's sub-second count as of now
    bool battery = true;
    if (has_ram) {
        // External RAM without a battery is lost on the console when it powers off;
        // writing it would leave a file that nothing ever loads.
        if (!gbrt_cartridge_keeps_battery_ram(ctx)) return false;
        battery = gb_context_save_battery_snapshot(ctx, ctx->eram, ctx->eram_size);
    }

    // Starts true so that a cartridge without a clock is judged by its RAM alone, just as battery
    // starts true for a clock cartridge without RAM.
    bool clock = true;
    if (clock_type) {
        // A clock cartridge whose host offers no clock callback counts as a failed save, even if
        // the RAM was written.
        if (ctx->callbacks.save_rtc_data == nullptr) {
            clock = false;
        } else {
            // The numbers take bytes 0 to 23 and the eleven registers bytes 24 to 34; the zero
            // fill leaves the last five bytes, 35 to 39, defined.
            u8 record[GB_RTC_RECORD_SIZE] = {};
            const GBRtcState& rtc = ctx->rtc;
            put_le32(record + 0, kClockMagic);
            put_le32(record + 4, kClockVersionWritten);
            put_le64(record + 8, now_seconds(ctx));
            put_le64(record + 16, rtc.last_time);
            // The position in this array is the file format, so the order cannot change without
            // changing the record's meaning.
            const u8 registers[11] = {rtc.s,         rtc.m,         rtc.h,          rtc.dl,
                                      rtc.dh,        rtc.latched_s, rtc.latched_m,  rtc.latched_h,
                                      rtc.latched_dl, rtc.latched_dh, rtc.latch_state};
            std::memcpy(record + 24, registers, sizeof(registers));
            char name[64];
            gb_context_get_save_id(ctx, name);
            clock = ctx->callbacks.save_rtc_data(ctx, name, record, sizeof(record));
            if (clock) {
                std::printf("[GBRT] Saved RTC data for '%s' (serialization v%u)\n", name, kClockVersionWritten);
            } else {
                std::printf("[GBRT] Failed to save RTC data for '%s'\n", name);
            }
        }
    }
    return battery && clock;
}

bool gbrt_load_exact_file(GBContext* ctx, const char* path, u8* destination, u64 size, const char* label) {
    if (path == nullptr || path[0] == '\0') return false;
    // Passing size as the limit makes a longer file come back cut to size. For 8192 expected
    // bytes, a file of 8193 yields 8192 bytes with longer set, which is why the length and the
    // flag are both tested below.
    const GBFileRead file = gbrt_read_regular_file(path, size);
    // Returns before the rejection flag is set: having no file yet must not block the first save.
    if (file.status == GBFileReadStatus::missing) return false;
    if (file.status == GBFileReadStatus::ok && file.bytes.size() == size && !file.longer) {
        // A null destination turns the call into a pure length check.
        if (size > 0 && destination != nullptr) std::memcpy(destination, file.bytes.data(), file.bytes.size());
        return true;
    }
    // A file that is there but cannot be taken is protected like one of the wrong
    // size: nothing is written over it at exit.
    if (ctx != nullptr) ctx->persistence_rejected = 1;
    if (file.status != GBFileReadStatus::ok) {
        std::fprintf(stderr, "[GBRT] Rejected %s '%s': %s; automatic persistence overwrite suppressed\n", label, path,
                     file.reason.c_str());
        return false;
    }
    std::fprintf(stderr,
                 "[GBRT] Rejected %s '%s': expected exactly %zu bytes; automatic persistence overwrite "
                 "suppressed\n",
                 label, path, static_cast<size_t>(size));
    return false;
}

bool gbrt_battery_autosave_step(GBContext* ctx, GBBatteryAutosave* state, u64 now_ms) {
    if (ctx == nullptr || state == nullptr) return false;
    // The dirty mark is moved into state at once, so a write seen before a save is due is
    // remembered by waiting. The first write time is set once per burst, while the last one moves
    // with every mark.
    if (ctx->eram_dirty != 0) {
        ctx->eram_dirty = 0;
        if (!state->waiting) state->first_write_ms = now_ms;
        state->waiting = true;
        state->last_write_ms = now_ms;
    }
    if (!state->waiting) return false;
    if (ctx->eram == nullptr || ctx->callbacks.save_battery_ram == nullptr || ctx->persistence_rejected != 0 ||
        !gbrt_cartridge_keeps_battery_ram(ctx)) {
        return false;
    }
    // With a single write seen at 5000, the save is due at 6000. With writes that never pause from
    // 5000 on, waited_long makes it due at 15000. The differences are unsigned, so now_ms must not
    // run backwards between calls.
    const bool quiet = now_ms - state->last_write_ms >= GB_AUTOSAVE_QUIET_MS;
    const bool waited_long = now_ms - state->first_write_ms >= GB_AUTOSAVE_LONGEST_WAIT_MS;
    const bool spaced = !state->saved_before || now_ms - state->last_save_ms >= GB_AUTOSAVE_MIN_INTERVAL_MS;
    if (!(quiet || waited_long) || !spaced) return false;
    state->waiting = false;
    state->saved_before = true;
    state->last_save_ms = now_ms;
    gb_context_save_battery_snapshot(ctx, ctx->eram, ctx->eram_size);
    return true;
}
