// Fuzz target over the three loaders of persistent files: the save-state file,
// battery RAM and the clock record. The first input byte picks the loader, the
// rest is the file. Whatever the input, no sanitizer may report anything; a
// refused load must leave the machine exactly as it was; a load that is taken
// must leave a machine that runs and ends its frames; and a valid file must load
// afterwards.
//
// Built with libFuzzer (clang, CORVANE_LIBFUZZER) it is an ordinary fuzz target.
// Otherwise main() runs a deterministic mutation loop from valid seeds for the
// number of inputs given on the command line.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/callbacks.h"
#include "core/context.h"
#include "core/run.h"
#include "persist/battery.h"
#include "persist/state_file.h"
#include "tests/core/test_image.h"

namespace {

constexpr u64 kRamSize = 0x2000;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "persist_fuzz: %s\n", what);
    std::abort();
}

std::string g_folder;

std::string file_path(const char* name, const char* extension) { return g_folder + "/" + name + extension; }

void write_bytes(const std::string& path, const u8* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

bool load_battery(GBContext* ctx, const char* name, u8* buffer, u64 size) {
    return gbrt_load_exact_file(ctx, file_path(name, ".sav").c_str(), buffer, size, "battery RAM");
}
bool load_clock(GBContext* ctx, const char* name, u8* buffer, u64 size) {
    return gbrt_load_exact_file(ctx, file_path(name, ".rtc").c_str(), buffer, size, "RTC data");
}
bool save_nothing(GBContext*, const char*, const u8*, u64) { return true; }

GBConfig config_for(u64 now) {
    GBConfig config = corvane_test::make_config(1, 0, 1);
    config.rtc_time_override = 1;
    config.rtc_unix_time = now;
    return config;
}

// A context as the driver makes it: callbacks first, then the image and a reset.
GBContext* start(const std::vector<u8>& image, u64 now) {
    const GBConfig config = config_for(now);
    GBContext* ctx = gb_context_create(&config);
    if (ctx == nullptr) fail("no context");
    GBPlatformCallbacks callbacks{};
    callbacks.load_battery_ram = load_battery;
    callbacks.save_battery_ram = save_nothing;
    callbacks.load_rtc_data = load_clock;
    callbacks.save_rtc_data = save_nothing;
    gb_set_platform_callbacks(ctx, &callbacks);
    gb_context_load_rom(ctx, image.data(), image.size());
    gb_context_reset(ctx, true);
    return ctx;
}

// A cartridge whose program keeps writing external RAM, work RAM, HRAM and VRAM
// and reading LY, so that a loaded machine touches its memories at once.
std::vector<u8> title_image(u8 type) {
    std::vector<u8> image = corvane_test::make_image(0x8000, type, 0x02);
    std::memset(&image[0x134], 0, 16);
    std::memcpy(&image[0x134], "FUZZ", 4);
    const u8 entry[] = {0x00, 0xC3, 0x50, 0x01};  // NOP; JP 0150
    std::memcpy(&image[0x100], entry, sizeof(entry));
    const u8 program[] = {
        0x3E, 0x0A,        // 0150 LD A,0A
        0xEA, 0x00, 0x00,  // 0152 LD (0000),A: external RAM on
        0x21, 0x00, 0xA0,  // 0155 LD HL,A000
        0x22,              // 0158 LD (HL+),A
        0x3C,              // 0159 INC A
        0xEA, 0x00, 0xC0,  // 015A LD (C000),A
        0xEA, 0xFF, 0xDF,  // 015D LD (DFFF),A: the switchable WRAM bank
        0xE0, 0x80,        // 0160 LDH (80),A
        0xEA, 0xFF, 0x9F,  // 0162 LD (9FFF),A: the selected VRAM bank
        0xFA, 0xFF, 0xBF,  // 0165 LD A,(BFFF): the selected external RAM bank
        0xC5,              // 0168 PUSH BC
        0xC1,              // 0169 POP BC
        0xF0, 0x44,        // 016A LDH A,(44)
        0x7C,              // 016C LD A,H
        0xFE, 0xC0,        // 016D CP C0
        0x20, 0xE7,        // 016F JR NZ,0158
        0x18, 0xE2,        // 0171 JR 0155
    };
    std::memcpy(&image[0x150], program, sizeof(program));
    return image;
}

struct Seeds {
    std::vector<u8> state_image = title_image(0x1B);
    std::vector<u8> clock_image = title_image(0x10);
    GBContext* machine = nullptr;  // lives across inputs: refusals must leave it alone
    std::string valid_state;
    std::vector<u8> valid_battery = std::vector<u8>(kRamSize, 0x3C);
    std::vector<u8> valid_clock;
};

Seeds& seeds() {
    static Seeds* s = [] {
        auto* made = new Seeds;
        char name[] = "/tmp/corvane-fuzz-XXXXXX";
        if (mkdtemp(name) == nullptr) fail("no scratch folder");
        g_folder = name;
        made->machine = start(made->state_image, 1000);
        for (int i = 0; i < 3; ++i) {
            gb_reset_frame(made->machine);
            gb_run_cycles(made->machine, GB_FRAME_CYCLES);
        }
        if (!gbrt_build_state_image(made->machine, &made->valid_state)) fail("no seed state");
        const u8 record[40] = {'C', 'T', 'R', 'G', 2, 0, 0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0,
                               0x10, 0, 0, 0, 0, 0, 0, 0, 10, 20, 5, 200, 1, 0, 0, 0, 0, 0, 1};
        made->valid_clock.assign(record, record + sizeof(record));
        return made;
    }();
    return *s;
}

std::string state_of(GBContext* ctx) {
    std::string image;
    if (!gbrt_build_state_image(ctx, &image)) fail("state not built");
    return image;
}

// A machine taken from a file must run safely and go on ending frames: a few
// frames as the frame loops run them, each within a bound of emulated time. With
// the LCD on a frame ends at its VBlank, at most a frame's length and a little
// away; with it off, after a frame's length.
constexpr int kFramesAfterLoad = 3;
constexpr int kSlicesPerFrame = 4;

void run_frames(GBContext* ctx) {
    for (int frame = 0; frame < kFramesAfterLoad; ++frame) {
        gb_reset_frame(ctx);
        ctx->stopped = 0;
        for (int slices = 0; !gb_frame_over(ctx); ++slices) {
            if (slices == kSlicesPerFrame) fail("a loaded state's frame did not end");
            gb_run_cycles(ctx, GB_FRAME_CYCLES);
        }
    }
}

void fuzz_state(const u8* data, size_t size) {
    Seeds& s = seeds();
    const std::string before = state_of(s.machine);
    if (gbrt_load_state_from_memory(s.machine, data, size, "fuzz")) {
        run_frames(s.machine);
    } else if (state_of(s.machine) != before) {
        fail("a refused state changed the machine");
    }
    if (!gbrt_load_state_from_memory(s.machine, reinterpret_cast<const u8*>(s.valid_state.data()),
                                     s.valid_state.size(), "seed") ||
        state_of(s.machine) != s.valid_state) {
        fail("the valid state no longer loads");
    }
}

void fuzz_battery(const u8* data, size_t size) {
    Seeds& s = seeds();
    write_bytes(file_path("FUZZ", ".sav"), data, size);
    GBContext* ctx = start(s.state_image, 1000);
    const bool taken = size == kRamSize;
    if (taken != (ctx->persistence_rejected == 0)) fail("battery RAM taken or refused wrongly");
    if (taken && std::memcmp(ctx->eram, data, kRamSize) != 0) fail("battery RAM not as in the file");
    if (!taken && std::any_of(ctx->eram, ctx->eram + kRamSize, [](u8 b) { return b != 0; })) {
        fail("a refused battery file changed the RAM");
    }
    gb_run_cycles(ctx, 2000);
    gb_context_destroy(ctx);
    write_bytes(file_path("FUZZ", ".sav"), s.valid_battery.data(), s.valid_battery.size());
    ctx = start(s.state_image, 1000);
    if (ctx->persistence_rejected != 0 || std::memcmp(ctx->eram, s.valid_battery.data(), kRamSize) != 0) {
        fail("the valid battery file no longer loads");
    }
    gb_context_destroy(ctx);
}

void fuzz_clock(const u8* data, size_t size) {
    Seeds& s = seeds();
    // The time of the load comes from the input too, up to the top of the range.
    u64 now = ~0ull;
    if (size > 0) now -= static_cast<u64>(data[0]) * 0x0101010101ull;
    write_bytes(file_path("FUZZ", ".rtc"), data, size);
    std::filesystem::remove(file_path("FUZZ", ".sav"));
    GBContext* ctx = start(s.clock_image, now);
    gb_run_cycles(ctx, 0x400000 / 16);
    gb_context_destroy(ctx);
    write_bytes(file_path("FUZZ", ".rtc"), s.valid_clock.data(), s.valid_clock.size());
    ctx = start(s.clock_image, 1000);
    if (ctx->persistence_rejected != 0 || ctx->rtc.s != 10 || ctx->rtc.m != 20 || ctx->rtc.last_time != 0x10) {
        fail("the valid clock record no longer loads");
    }
    gb_context_destroy(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size == 0) return 0;
    switch (data[0] % 3) {
        case 0: fuzz_state(data + 1, size - 1); break;
        case 1: fuzz_battery(data + 1, size - 1); break;
        default: fuzz_clock(data + 1, size - 1); break;
    }
    return 0;
}

#ifndef CORVANE_LIBFUZZER
namespace {

// ---- the mutation loop -------------------------------------------------------

struct Random {
    u64 x = 0x9E3779B97F4A7C15ull;
    u64 next() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    }
    size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
};

// Where the state file's mutations land: mostly in the blocks that are checked
// after the header (core block, the I/O array, the picture record's head, the
// sound record).
size_t state_offset(Random& r, size_t size) {
    const size_t core = 56;
    const size_t io = 56 + 1256 + kRamSize + 0x8000 + 0x4000 + 160 + 127;
    const size_t ppu = io + 129;
    const size_t apu = ppu + 161520;
    // Core-block bytes that steer the machine: flags and execution bytes, the
    // model, banks and mapper, DMA, HDMA, serial, clock, timing.
    static const size_t fields[][2] = {{12, 25}, {32, 40}, {352, 365}, {384, 409}, {412, 449}, {456, 490}};
    switch (r.below(13)) {
        case 0: return r.below(56);
        case 1: case 2: return core + r.below(1256);
        case 3: case 4: case 5: case 6: {
            const auto& span = fields[r.below(sizeof(fields) / sizeof(fields[0]))];
            return core + span[0] + r.below(span[1] - span[0]);
        }
        case 7: case 8: return ppu + r.below(0x70);
        case 9: case 10: return apu + r.below(192);
        case 11: return io + r.below(129);
        default: return r.below(size);
    }
}

std::vector<u8> mutate(Random& r, std::vector<u8> bytes, int target) {
    static const u8 interesting[] = {0x00, 0x01, 0x02, 0x03, 0x07, 0x08, 0x0F, 0x10, 0x1F, 0x20, 0x3F, 0x40,
                                     0x7F, 0x80, 0x81, 0x8F, 0x90, 0x99, 0x9A, 0xA0, 0xC0, 0xFE, 0xFF};
    const int edits = 1 + static_cast<int>(r.below(4));
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const size_t at = target == 0 ? state_offset(r, bytes.size()) % bytes.size() : r.below(bytes.size());
        switch (r.below(6)) {
            case 0: bytes[at] ^= static_cast<u8>(1u << r.below(8)); break;
            case 1: bytes[at] = interesting[r.below(sizeof(interesting))]; break;
            case 2: bytes[at] = static_cast<u8>(r.next()); break;
            case 3:
                for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i) bytes[at + i] = 0xFF;
                break;
            case 4:
                if (r.below(8) == 0) bytes.resize(r.below(bytes.size() + 1));
                break;
            default:
                if (r.below(8) == 0) bytes.resize(bytes.size() + r.below(64), static_cast<u8>(r.next()));
                break;
        }
    }
    return bytes;
}

// The wall-clock guard over each input: far beyond what any input takes (a few
// frames, milliseconds even under the sanitizers), so that only a run that does
// not end trips it, whatever the machine's load.
constexpr unsigned kSecondsPerInput = 120;
long g_input = -1;

// Says which input ran over, with nothing but write(), and ends the loop.
void input_ran_over(int) {
    char digits[24];
    size_t n = 0;
    for (long v = g_input < 0 ? 0 : g_input; n == 0 || v != 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    char line[96] = "persist_fuzz: input ";
    size_t at = std::strlen(line);
    while (n != 0) line[at++] = digits[--n];
    const char tail[] = " ran over the time limit\n";
    std::memcpy(line + at, tail, sizeof(tail) - 1);
    (void)!::write(STDERR_FILENO, line, at + sizeof(tail) - 1);
    std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    const long inputs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
    std::signal(SIGALRM, input_ran_over);
    // The loaders print a line for every refusal; the loop keeps only its own.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    Seeds& s = seeds();
    std::vector<u8> state(s.valid_state.begin(), s.valid_state.end());
    Random random;
    for (long i = 0; i < inputs; ++i) {
        const int target = static_cast<int>(i % 3);
        const std::vector<u8>& seed = target == 0 ? state : target == 1 ? s.valid_battery : s.valid_clock;
        std::vector<u8> input = mutate(random, seed, target);
        input.insert(input.begin(), static_cast<u8>(target));
        g_input = i;
        ::alarm(kSecondsPerInput);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    ::alarm(0);
    std::fprintf(stderr, "persist_fuzz: %ld inputs, no fault\n", inputs);
    std::filesystem::remove_all(g_folder);
    return 0;
}
#endif
