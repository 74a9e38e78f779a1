// The differential runner: both machines step one instruction at a time, get the
// same scripted input and are compared after every step.
#include "diag/differential.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/cartridge.h"
#include "core/context.h"
#include "core/run.h"
#include "core/clock.h"
#include "core/switches.h"
#include "exec/fallback.h"

namespace {

// The step default applies when no options are given or when they set neither limit; the progress
// default applies only without options.
constexpr u64 kDefaultSteps = 10000;
constexpr u64 kDefaultProgressInterval = 1000;

// snprintf cuts a long text and still terminates it. The target must have GB_DIFF_MESSAGE_SIZE
// bytes.
void set_message(char* message, const char* text) {
    std::snprintf(message, GB_DIFF_MESSAGE_SIZE, "%s", text);
}

// An empty string passes, which lets a number end right at the terminator. The cast is needed
// because isspace is undefined for negative char values.
bool only_blanks(const char* p) {
    for (; *p != '\0'; ++p) {
        if (!std::isspace(static_cast<unsigned char>(*p))) return false;
    }
    return true;
}

// strtoull in base 10 with nothing but blanks after the digits.
bool parse_number(const char* text, u64* out) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // An end still at text means no digits were read. "12 " is accepted as 12, while "12x" and an
    // empty string are refused.
    if (end == text || !only_blanks(end)) return false;
    *out = value;
    return true;
}

// Presses the lines named by upper-case letters among the first 31 characters.
void parse_buttons(const char* text, u8* dpad, u8* buttons) {
    // Lines are active low: a cleared bit is a pressed key. Starting from 0xFF in both masks, "RA"
    // gives 0xFE for the pad and 0xFE for the buttons.
    for (int k = 0; k < 31 && text[k] != '\0'; ++k) {
        switch (text[k]) {
            case 'R': *dpad &= static_cast<u8>(~0x01); break;
            case 'L': *dpad &= static_cast<u8>(~0x02); break;
            case 'U': *dpad &= static_cast<u8>(~0x04); break;
            case 'D': *dpad &= static_cast<u8>(~0x08); break;
            case 'A': *buttons &= static_cast<u8>(~0x01); break;
            case 'B': *buttons &= static_cast<u8>(~0x02); break;
            // T stands for Select, bit 2, as S is taken by Start, bit 3.
            case 'T': *buttons &= static_cast<u8>(~0x04); break;
            case 'S': *buttons &= static_cast<u8>(~0x08); break;
            // Other characters, lower-case letters among them, press nothing and are not an error.
            default: break;
        }
    }
}

// One WHEN:BUTTONS:DURATION token, already split out of the text.
bool parse_token(char* token, GBDiffScriptEntry* entry) {
    // Works in place: the colons become terminators and the parts point into the token, which must
    // be writable. "c100:RA:5" gives cycle mode, start 100, duration 5 and both masks 0xFE.
    char* text = gb_diff_trim_ascii(token);
    if (*text == '\0') return false;
    char* first = std::strchr(text, ':');
    if (first == nullptr) return false;
    // Only the first two colons split the token. A third stays in the duration, where parse_number
    // refuses it.
    char* second = std::strchr(first + 1, ':');
    if (second == nullptr) return false;
    *first = '\0';
    *second = '\0';
    char* when = gb_diff_trim_ascii(text);
    const char* buttons = gb_diff_trim_ascii(first + 1);
    const char* duration = gb_diff_trim_ascii(second + 1);
    // The buttons part may be empty: "10::5" is a valid entry that presses nothing.
    if (*when == '\0' || *duration == '\0') return false;

    entry->mode = GB_DIFF_SCRIPT_FRAME;
    if (*when == 'C' || *when == 'c') {
        entry->mode = GB_DIFF_SCRIPT_CYCLE;
        ++when;
    } else if (*when == 'F' || *when == 'f') {
        ++when;
    } else if (*when == 'P' || *when == 'p') {
        return false;  // no periodic form here
    }
    // A second trim, so that blanks may stand between the mode letter and the number, as in "C
    // 100".
    when = gb_diff_trim_ascii(when);
    if (*when == '\0') return false;
    if (!parse_number(when, &entry->start)) return false;
    // A duration of 0 is refused, since such an entry could never be active.
    if (!parse_number(duration, &entry->duration) || entry->duration == 0) return false;
    entry->dpad_mask = 0xFF;
    entry->button_mask = 0xFF;
    parse_buttons(buttons, &entry->dpad_mask, &entry->button_mask);
    return true;
}

// Puts back what the run changed outside the two machines.
struct SavedProcessState {
    u64 instruction_count;
    u64 instruction_limit;
    u8 fallback_tracking;
    GBJoypadState* generated_source;
    GBJoypadState* interpreted_source;
};

void restore(const SavedProcessState& saved, GBContext* generated, GBContext* interpreted) {
    // The scripted pad records are locals of gb_run_differential, so the contexts must get their
    // old sources back before it returns or they would point at dead stack memory.
    generated->joypad_source = saved.generated_source;
    interpreted->joypad_source = saved.interpreted_source;
    gbrt_instruction_count = saved.instruction_count;
    gbrt_instruction_limit = saved.instruction_limit;
    gbrt_dispatch_fallback_tracking_enabled = saved.fallback_tracking;
}

}  // namespace

// Returns a pointer into the same buffer, past the leading blanks, and writes the new terminator
// there. The text must therefore be writable, and the result is not a pointer to free.
char* gb_diff_trim_ascii(char* text) {
    while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) ++text;
    // If only blanks were given, text already stands on the terminator and the result is an empty
    // string.
    char* end = text + std::strlen(text);
    while (end > text && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
    *end = '\0';
    return text;
}

// Null or empty text is a valid script without entries. The table is filled in script order, and
// any failure sets its count back to 0, so half a script is never applied.
bool gb_diff_parse_input_script(const char* text, GBDiffScriptTable* table, char* message) {
    table->count = 0;
    if (text == nullptr || *text == '\0') return true;
    const size_t length = std::strlen(text);
    // strtok_r writes terminators into its input, so it works on a copy and the caller's text
    // stays intact.
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
        set_message(message, "failed to allocate input script copy");
        return false;
    }
    std::memcpy(copy, text, length + 1);
    bool ok = true;
    char* save = nullptr;
    // strtok_r skips empty tokens, so a doubled or trailing comma does no harm, but a token of
    // blanks reaches parse_token and is refused.
    for (char* token = strtok_r(copy, ",", &save); token != nullptr; token = strtok_r(nullptr, ",", &save)) {
        // Checked before the token is stored, which keeps the write below inside the fixed array.
        if (table->count >= GB_DIFF_SCRIPT_MAX_ENTRIES) {
            std::snprintf(message, GB_DIFF_MESSAGE_SIZE, "input script exceeds %u entries",
                          GB_DIFF_SCRIPT_MAX_ENTRIES);
            ok = false;
            break;
        }
        // The refusal names the token as split, before trimming changes it.
        char refusal[GB_DIFF_MESSAGE_SIZE];
        std::snprintf(refusal, sizeof refusal, "invalid input script token: %s", token);
        GBDiffScriptEntry entry{};
        if (!parse_token(token, &entry)) {
            set_message(message, refusal);
            ok = false;
            break;
        }
        table->entries[table->count++] = entry;
    }
    std::free(copy);
    if (!ok) table->count = 0;
    return ok;
}

// Rebuilds the lines from scratch on each call by ANDing the masks of all active entries, so
// overlapping entries combine and a key is released once no entry holds it. Without a context the
// record is still updated, but cycle entries see moment 0 and no interrupt is raised.
void gb_diff_apply_input_state(const GBDiffScriptTable* table, GBContext* ctx, GBJoypadState* state) {
    if (table == nullptr || state == nullptr) return;
    u8 dpad = 0xFF;
    u8 buttons = 0xFF;
    const u64 cycle_moment = ctx != nullptr ? ctx->total_cycles : 0;
    for (u64 k = 0; k < table->count; ++k) {
        const GBDiffScriptEntry& entry = table->entries[k];
        // Frame entries go by the table's counter, shared by both machines; cycle entries go by
        // each machine's own total_cycles.
        const u64 moment = entry.mode == GB_DIFF_SCRIPT_CYCLE ? cycle_moment : table->frame_counter;
        // start <= moment < start + duration, without overflowing the sum.
        if (moment >= entry.start && moment - entry.start < entry.duration) {
            dpad &= entry.dpad_mask;
            buttons &= entry.button_mask;
        }
    }
    if (ctx != nullptr) {
        const u8 p1 = ctx->io[GB_IO_P1];
        // Keeps the keys that were up and are now down. Going from 0xFF to 0xFE gives 0x01; on the
        // next call the old value is 0xFE, the result is 0, and a held key raises no second
        // interrupt.
        const u8 new_dpad = static_cast<u8>(state->dpad & ~dpad & 0x0F);
        const u8 new_buttons = static_cast<u8>(state->buttons & ~buttons & 0x0F);
        // A 0 in P1 bit 4 selects the direction keys and in bit 5 the buttons. Only a press in a
        // selected group requests the joypad interrupt, IF bit 4, and ends HALT.
        if (((p1 & 0x10) == 0 && new_dpad != 0) || ((p1 & 0x20) == 0 && new_buttons != 0)) {
            ctx->io[GB_IO_IF] |= 0x10;
            ctx->halted = 0;
        }
        ctx->last_joypad = static_cast<u8>(dpad & buttons);
    }
    // Stored last, because the press detection above needs the previous lines.
    state->dpad = dpad;
    state->buttons = buttons;
}

// Both machines should start in the same state, as the first comparison comes after one step. True
// means that a limit was reached with every step equal. False means a null machine, a bad script,
// a refused fallback or a mismatch; result may be null in all cases.
bool gb_run_differential(GBContext* generated, GBContext* interpreted, const GBDiffOptions* options,
                         GBDiffResult* result) {
    if (result != nullptr) std::memset(result, 0, sizeof *result);
    if (generated == nullptr || interpreted == nullptr) return false;

    // Setup 1: options.
    GBDiffOptions resolved{};
    if (options != nullptr) {
        resolved = *options;
        // With neither limit set the loop would have no end, so the step default steps in. A frame
        // limit alone leaves max_steps at 0, which means no step limit.
        if (resolved.max_steps == 0 && resolved.max_frames == 0) resolved.max_steps = kDefaultSteps;
    } else {
        resolved.max_steps = kDefaultSteps;
        resolved.progress_interval = kDefaultProgressInterval;
        resolved.compare_memory = 1;
    }
    const u64 step_limit = resolved.max_steps;
    const bool compare_memory = resolved.compare_memory != 0;

    // Setup 2: result (above), message and script table start empty.
    char message[GB_DIFF_MESSAGE_SIZE] = {};
    GBDiffScriptTable script_table{};  // a fixed array: parsing allocates only its text copy
    GBDiffScriptTable* script = &script_table;
    // Steps count from 1 and the failing one is not counted as matched: a failure at step 5 gives
    // steps 4 and mismatch_step 5. The lambda copies message, so that has to be filled before the
    // call.
    auto fail = [&](u64 step, u64 frames, u16 pc, u16 bank) {
        if (result == nullptr) return;
        result->matched = 0;
        result->steps = step > 0 ? step - 1 : 0;
        result->frames = frames;
        result->mismatch_step = step;
        result->pc = pc;
        result->bank = bank;
        set_message(result->message, message);
    };

    // Setup 3: the script.
    const bool has_script = resolved.input_script != nullptr && resolved.input_script[0] != '\0';
    // Comes before any process state is changed, so this return has nothing to restore.
    if (has_script && !gb_diff_parse_input_script(resolved.input_script, script, message)) {
        if (result != nullptr) set_message(result->message, message);
        std::fprintf(stderr, "[DIFF] %s\n", message);
        return false;
    }

    // Setup 4: nothing may end the process at the instruction limit during the run.
    SavedProcessState saved{gbrt_instruction_count, gbrt_instruction_limit,
                            gbrt_dispatch_fallback_tracking_enabled, generated->joypad_source,
                            interpreted->joypad_source};
    gbrt_instruction_count = 0;
    gbrt_instruction_limit = 0;
    // Fallbacks raise fallback_taken only while tracking is on, so logging or
    // failing on them needs tracking for the run.
    const bool watch_fallbacks = resolved.log_fallbacks != 0 || resolved.fail_on_fallback != 0;
    if (watch_fallbacks) gbrt_dispatch_fallback_tracking_enabled = 1;

    // Setup 5: each context reads its own joypad record while a script runs.
    GBJoypadState generated_pad{0xFF, 0xFF};
    GBJoypadState interpreted_pad{0xFF, 0xFF};
    auto apply_input = [&]() {
        // Each machine needs its own pad record: with a shared one, the first call would store the
        // new lines and the second machine would miss the press and its interrupt.
        gb_diff_apply_input_state(script, generated, &generated_pad);
        gb_diff_apply_input_state(script, interpreted, &interpreted_pad);
    };
    if (has_script) {
        generated->joypad_source = &generated_pad;
        interpreted->joypad_source = &interpreted_pad;
        apply_input();
    }

    // Holds the last fallback logged, so only direct repeats are dropped: hits at X, X, Y, X give
    // three lines.
    u16 logged_bank = 0xFFFF;
    u16 logged_address = 0xFFFF;
    u64 frames = 0;
    u64 step = 0;
    for (;;) {
        ++step;
        // Repeated at each step because cycle entries can start or end after any instruction.
        if (has_script) apply_input();

        // Read before the step, which moves pc and may switch the bank or overwrite the code.
        // Reading one machine is enough, as the previous step left both equal.
        const u16 pc = generated->pc;
        const u16 bank = gb_resolve_rom_bank(generated, pc);
        const u8 opcode[3] = {gb_read8(generated, pc), gb_read8(generated, static_cast<u16>(pc + 1)),
                              gb_read8(generated, static_cast<u16>(pc + 2))};

        // A flag left from before the run (a restored state) or from a step that
        // ran no instruction is not this step's fallback.
        if (watch_fallbacks) generated->fallback_taken = 0;
        gb_debug_step(generated, 0);
        gb_debug_step(interpreted, 1);

        // Proves that a difference is detected: flipping bit 0 turns an A of 0x3C into 0x3D, and
        // the comparison below reports 60 != 61. Steps start at 1, so 0 disables it.
        if (step == resolved.inject_mismatch_step) {
            interpreted->a ^= 0x01;
            std::fprintf(stderr, "[DIFF] Injected mismatch at step %llu\n", static_cast<unsigned long long>(step));
        }

        // Handled before the comparison, so with fail_on_fallback a fallback is reported even if
        // the same step also differs.
        if (generated->fallback_taken) {
            const u16 fb_bank = generated->fallback_bank;
            const u16 fb_address = generated->fallback_address;
            if (resolved.log_fallbacks && (fb_bank != logged_bank || fb_address != logged_address)) {
                std::fprintf(stderr, "[DIFF] Generated fallback to interpreter at %03X:%04X\n", fb_bank, fb_address);
                if (fb_address >= 0x8000) gb_diff_print_code_bytes(stderr, "Generated fallback", generated, fb_address);
                logged_bank = fb_bank;
                logged_address = fb_address;
            }
            if (resolved.fail_on_fallback) {
                std::snprintf(message, sizeof message, "generated fallback to interpreter at %03X:%04X", fb_bank,
                              fb_address);
                // The result carries the address of the fallback, not the pc at which the step
                // began.
                fail(step, frames, fb_address, fb_bank);
                std::fprintf(stderr, "[DIFF] %s\n", message);
                restore(saved, generated, interpreted);
                return false;
            }
        }

        // Both machines brought up to now, so that the records compare as the
        // full path at every tick leaves them.
        gbrt_clock_sync_all(generated);
        gbrt_clock_sync_all(interpreted);
        if (!gb_diff_compare_contexts(generated, interpreted, compare_memory, message)) {
            gb_diff_print_mismatch_report(stderr, step, bank, pc, opcode, message, generated, interpreted);
            fail(step, frames, pc, bank);
            restore(saved, generated, interpreted);
            return false;
        }

        // Asking one machine is enough, since the comparison has just found both equal. Both are
        // reset, or their frame fields would differ at the next step.
        if (gb_frame_over(generated)) {
            gb_reset_frame(generated);
            gb_reset_frame(interpreted);
            if (has_script) {
                // The counter starts at 0, so "F0:A:1" holds A during the first frame only.
                ++script->frame_counter;
                apply_input();
            }
            ++frames;
            if (resolved.max_frames > 0 && frames >= resolved.max_frames) break;
        }

        // The first test also keeps an interval of 0 away from the modulo.
        if (resolved.progress_interval > 0 && step % resolved.progress_interval == 0) {
            const u16 now_pc = generated->pc;
            const u16 now_bank = gb_resolve_rom_bank(generated, now_pc);
            if (step_limit > 0) {
                std::fprintf(stderr, "[DIFF] Matched %llu/%llu steps at %03X:%04X (frames=%llu)\n",
                             static_cast<unsigned long long>(step), static_cast<unsigned long long>(step_limit),
                             now_bank, now_pc, static_cast<unsigned long long>(frames));
            } else {
                std::fprintf(stderr, "[DIFF] Matched %llu steps at %03X:%04X (frames=%llu)\n",
                             static_cast<unsigned long long>(step), now_bank, now_pc,
                             static_cast<unsigned long long>(frames));
            }
        }
        // Tested after the comparison, so a limit of 1 runs and checks exactly one step.
        if (step_limit > 0 && step >= step_limit) break;
    }

    std::fprintf(stderr, "[DIFF] Matched generated and interpreter execution for %llu steps / %llu frames\n",
                 static_cast<unsigned long long>(step), static_cast<unsigned long long>(frames));
    if (result != nullptr) {
        result->matched = 1;
        result->steps = step;
        result->frames = frames;
        result->mismatch_step = 0;
        // On success pc and bank tell where the run stopped; after a mismatch they tell where the
        // failing step began.
        result->pc = generated->pc;
        result->bank = gb_resolve_rom_bank(generated, generated->pc);
        set_message(result->message, "matched");
    }
    restore(saved, generated, interpreted);
    return true;
}
