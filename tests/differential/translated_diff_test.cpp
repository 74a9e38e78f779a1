// One cartridge translation against the interpreter, in lock step:
// - the cartridge's first frames (the project's own test cartridge: until its
//   serial verdict) with every memory compared;
// - one step from every translated (bank, address) of the translation's
//   manifest, from identical randomised registers, once with random flags and
//   once with every flag inverted, so both outcomes of a conditional transfer run.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include TRANSLATION_HEADER
#include "core/clock.h"
#include "core/run.h"
#include "diff_fixture.h"

namespace {

const GBTranslation& translation() { return TRANSLATION_SYMBOL; }

std::vector<u8> translated_image() {
    const GBTranslation& t = translation();
    return std::vector<u8>(t.image, t.image + t.image_size);
}

// The model the cartridge asks for: CGB when its header's CGB flag has bit 7.
u32 model_of(const std::vector<u8>& image) { return image.size() > 0x143 && (image[0x143] & 0x80) ? 1 : 0; }

bool is_selftest() { return std::string(translation().name).rfind("selftest", 0) == 0; }
bool is_homebrew() { return std::string(translation().name).rfind("homebrew_", 0) == 0; }

std::string* g_serial = nullptr;
void collect_serial(GBContext*, u8 byte) {
    if (g_serial != nullptr) g_serial->push_back(static_cast<char>(byte));
}

// Sends standard error to /dev/null while it lives (the runner's lines of the
// many one-step runs), so that only what the test prints afterwards is seen.
class QuietStderr {
public:
    QuietStderr() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            dup2(null_fd, STDERR_FILENO);
            close(null_fd);
        }
    }
    ~QuietStderr() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }

private:
    int saved_ = -1;
};

class TranslatedDiff : public ::testing::Test {
protected:
    void SetUp() override {
        reset_diff_globals();
        image_ = translated_image();
        ASSERT_GE(image_.size(), 0x8000u);
        model_ = model_of(image_);
        gbrt_set_translation(&translation());
    }
    void TearDown() override {
        g_serial = nullptr;
        reset_diff_globals();
    }

    std::vector<u8> image_;
    u32 model_ = 0;
};

TEST_F(TranslatedDiff, FirstFramesMatchWithMemoriesCompared) {
    ContextPair pair(image_, model_);
    ASSERT_TRUE(pair.ok());
    std::string serial;
    GBPlatformCallbacks callbacks{};
    callbacks.serial_byte = collect_serial;
    gb_set_platform_callbacks(pair.generated, &callbacks);
    g_serial = &serial;

    // The test cartridge runs to its verdict, other cartridges for their first
    // frames. A step limit per run bounds stretches with the LCD off, in which no
    // frame completes.
    const bool to_verdict = is_selftest();
    const u64 frame_limit = to_verdict ? 0 : 8;
    const u64 step_cap = to_verdict ? 40000000 : 8 * 40000;
    GBDiffOptions options{};
    options.max_frames = to_verdict ? 0 : frame_limit;
    options.max_steps = to_verdict ? 200000 : step_cap;
    options.compare_memory = 1;
    u64 frames = 0, steps = 0;
    GBDiffResult result{};
    for (;;) {
        const bool matched = gb_run_differential(pair.generated, pair.interpreted, &options, &result);
        ASSERT_TRUE(matched) << "after " << frames << " frames and " << steps << " steps: " << result.message;
        frames += result.frames;
        steps += result.steps;
        if (!to_verdict) break;
        if (serial.find("Passed") != std::string::npos || serial.find("Failed") != std::string::npos) break;
        ASSERT_LT(steps, step_cap) << "no verdict yet; serial so far: " << serial;
    }
    const GBContext* g = pair.generated;
    const GBContext* i = pair.interpreted;
    std::printf("[diff] %s (%s): %" PRIu64 " frames, %" PRIu64 " steps matched; interpreter ran %" PRIu64
                " of the generated machine's instructions\n",
                translation().name, model_ ? "CGB" : "DMG", frames, steps, g->interpreter_instructions);
    if (to_verdict) {
        // Both machines agreed all the way to the verdict, and lock stepping runs
        // the cartridge as a normal run does (EI's delay included), so it passes.
        std::printf("[diff] serial output of the generated machine:\n%s", serial.c_str());
        EXPECT_NE(serial.find("Passed"), std::string::npos);
    } else {
        EXPECT_EQ(frames, frame_limit) << "the LCD stayed off";
    }
    // The translation carried the generated machine for most of the way (the
    // homebrew games run part of their code from RAM, on the interpreter).
    if (!is_homebrew()) {
        EXPECT_LT(g->interpreter_instructions, i->interpreter_instructions / 2);
    }
}

// A thousand frames in lock step (registers, timing, the picture and sound units
// compared after every instruction, the memories at the end), through the
// clock's deadline on both machines.
TEST_F(TranslatedDiff, FirstThousandFramesMatch) {
    ContextPair pair(image_, model_);
    ASSERT_TRUE(pair.ok());
    GBDiffOptions options{};
    options.max_frames = 1000;
    // The LCD may stay off for a while: a step cap ends such a run all the same.
    options.max_steps = 1000ull * 40000;
    options.compare_memory = 0;
    GBDiffResult result{};
    ASSERT_TRUE(gb_run_differential(pair.generated, pair.interpreted, &options, &result)) << result.message;
    gbrt_clock_sync_all(pair.generated);
    gbrt_clock_sync_all(pair.interpreted);
    char message[GB_DIFF_MESSAGE_SIZE] = {};
    EXPECT_TRUE(gb_diff_compare_contexts(pair.generated, pair.interpreted, true, message)) << message;
    std::printf("[diff] %s: %" PRIu64 " frames, %" PRIu64 " steps matched\n", translation().name,
                static_cast<u64>(result.frames), static_cast<u64>(result.steps));
}

// ---- the entry-point sweep ----

struct ManifestEntry {
    u16 bank;
    u16 address;
    std::string kind;
};

std::vector<ManifestEntry> read_manifest(const std::string& path) {
    std::vector<ManifestEntry> entries;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        unsigned bank = 0, address = 0;
        char kind[32] = {};
        if (std::sscanf(line.c_str(), "%x:%x %31s", &bank, &address, kind) != 3) continue;
        entries.push_back({static_cast<u16>(bank), static_cast<u16>(address), kind});
    }
    return entries;
}

// The cartridge's OAM-DMA routine as the translation holds it for FF80-FF89.
constexpr u8 kHramRoutine[10] = {0x3E, 0xD0, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};

// The instruction's kind for sampling: its opcode, or 0x100 + the CB opcode.
int opcode_kind(const std::vector<u8>& image, const ManifestEntry& e) {
    if (e.address >= 0xFF80) {
        const u16 at = static_cast<u16>(e.address - 0xFF80);
        return at < sizeof kHramRoutine ? kHramRoutine[at] : -1;
    }
    const u64 offset = e.address < 0x4000 ? e.address : u64(e.bank) * 0x4000 + (e.address - 0x4000);
    if (offset >= image.size()) return -1;
    if (image[offset] == 0xCB && offset + 1 < image.size()) return 0x100 + image[offset + 1];
    return image[offset];
}

// Selects ROM bank `bank` at 4000-7FFF through the mapper's registers.
void select_bank(GBContext* ctx, u16 bank) {
    const u8 type = ctx->mbc_type;
    if (type >= 0x01 && type <= 0x03) {  // MBC1
        gb_write8(ctx, 0x6000, 0x00);
        gb_write8(ctx, 0x2000, static_cast<u8>(bank & 0x1F));
        gb_write8(ctx, 0x4000, static_cast<u8>((bank >> 5) & 0x03));
    } else if (type == 0x05 || type == 0x06) {  // MBC2
        gb_write8(ctx, 0x2100, static_cast<u8>(bank & 0x0F));
    } else if (type >= 0x0F && type <= 0x13) {  // MBC3
        gb_write8(ctx, 0x2000, static_cast<u8>(bank & 0x7F));
    } else if (type >= 0x19 && type <= 0x1E) {  // MBC5
        gb_write8(ctx, 0x2000, static_cast<u8>(bank & 0xFF));
        gb_write8(ctx, 0x3000, static_cast<u8>((bank >> 8) & 0x01));
    }
}

// Random bytes shared by all trials; each trial's memories are a window of it.
const std::vector<u8>& random_pool() {
    static const std::vector<u8> pool = [] {
        std::vector<u8> bytes(2 * GB_WRAM_SIZE);
        std::mt19937_64 rng(0x5EED);
        for (size_t k = 0; k < bytes.size(); k += 8) {
            const u64 word = rng();
            std::memcpy(&bytes[k], &word, 8);
        }
        return bytes;
    }();
    return pool;
}

// Everything a trial sets, drawn once per entry.
struct TrialState {
    u8 a, b, c, d, e, h, l;
    u16 sp;
    u8 flags[4];
    const u8* wram;  // GB_WRAM_SIZE bytes of the pool
    const u8* hram;  // GB_HRAM_SIZE bytes of the pool
};

TrialState draw_state(std::mt19937_64& rng) {
    TrialState s;
    auto byte = [&] { return static_cast<u8>(rng()); };
    s.a = byte();
    s.b = byte();
    s.c = byte();
    s.d = byte();
    s.e = byte();
    s.h = byte();
    s.l = byte();
    // The stack mostly in work RAM, now and then anywhere.
    s.sp = (rng() % 4 == 0) ? static_cast<u16>(rng()) : static_cast<u16>(0xC002 + (rng() % 0x1FF0));
    for (u8& f : s.flags) f = static_cast<u8>(rng() & 1);
    const std::vector<u8>& pool = random_pool();
    s.wram = pool.data() + rng() % (pool.size() - GB_WRAM_SIZE);
    s.hram = pool.data() + rng() % (pool.size() - GB_HRAM_SIZE);
    return s;
}

// Puts a context into the trial's state at the entry; false when the entry's
// bank cannot be selected.
bool prepare(GBContext* ctx, const ManifestEntry& entry, const TrialState& s, bool invert_flags) {
    gb_context_reset(ctx, true);
    // The reset keeps the counters; each trial starts at cycle 0 of a frame.
    ctx->cycles = 0;
    ctx->total_cycles = 0;
    ctx->frame_cycles = 0;
    ctx->last_sync_cycles = 0;
    ctx->frame_done = 0;
    if (entry.address >= 0x4000 && entry.address < 0x8000) select_bank(ctx, entry.bank);
    if (gb_resolve_rom_bank(ctx, entry.address) != entry.bank) return false;
    ctx->a = s.a;
    ctx->b = s.b;
    ctx->c = s.c;
    ctx->d = s.d;
    ctx->e = s.e;
    ctx->h = s.h;
    ctx->l = s.l;
    ctx->sp = s.sp;
    ctx->f_z = static_cast<u8>(s.flags[0] ^ invert_flags);
    ctx->f_n = static_cast<u8>(s.flags[1] ^ invert_flags);
    ctx->f_h = static_cast<u8>(s.flags[2] ^ invert_flags);
    ctx->f_c = static_cast<u8>(s.flags[3] ^ invert_flags);
    ctx->ime = 0;
    ctx->ime_pending = 0;
    ctx->halted = 0;
    ctx->halt_bug = 0;
    std::memcpy(ctx->wram, s.wram, GB_WRAM_SIZE);
    std::memcpy(ctx->hram, s.hram, GB_HRAM_SIZE);
    if (entry.address >= 0xFF80) std::memcpy(ctx->hram, kHramRoutine, sizeof kHramRoutine);
    ctx->pc = entry.address;
    return true;
}

struct SweepFailure {
    ManifestEntry entry;
    bool inverted;
    std::string message;
};

TEST_F(TranslatedDiff, OneStepFromEveryTranslatedEntryMatches) {
    std::vector<ManifestEntry> entries = read_manifest(TRANSLATION_MANIFEST);
    ASSERT_FALSE(entries.empty()) << "no manifest at " << TRANSLATION_MANIFEST;

    // Every entry takes a fraction of a millisecond; only manifests far larger
    // than those of the cartridges here are sampled, evenly within each
    // instruction kind, so every kind keeps at least one entry.
    constexpr size_t kBudget = 50000;
    size_t total = entries.size();
    std::map<int, std::vector<size_t>> by_kind;
    for (size_t k = 0; k < entries.size(); ++k) by_kind[opcode_kind(image_, entries[k])].push_back(k);
    std::vector<ManifestEntry> chosen;
    if (entries.size() <= kBudget) {
        chosen = entries;
    } else {
        for (const auto& [kind, list] : by_kind) {
            const size_t keep = std::max<size_t>(1, list.size() * kBudget / entries.size());
            for (size_t j = 0; j < keep; ++j) chosen.push_back(entries[list[j * list.size() / keep]]);
        }
    }

    // A mismatched step leaves the pair different in what the reset keeps, so
    // the next trial gets a new pair.
    auto pair = std::make_unique<ContextPair>(image_, model_);
    ASSERT_TRUE(pair->ok());
    GBDiffOptions options{};
    options.max_steps = 1;
    options.compare_memory = 1;
    std::vector<SweepFailure> failures;
    size_t trials = 0, skipped = 0, interpreted_steps = 0;
    {
        QuietStderr quiet;
        for (const ManifestEntry& entry : chosen) {
            std::mt19937_64 rng((u64(entry.bank) << 16 | entry.address) * 0x9E3779B97F4A7C15ull);
            const TrialState state = draw_state(rng);
            for (bool inverted : {false, true}) {
                if (!prepare(pair->generated, entry, state, inverted) ||
                    !prepare(pair->interpreted, entry, state, inverted)) {
                    ++skipped;
                    break;
                }
                GBDiffResult result{};
                ++trials;
                const bool matched = gb_run_differential(pair->generated, pair->interpreted, &options, &result);
                // The context was reset before the step, so any session is this step's.
                if (pair->generated->interpreter_entries != 0) ++interpreted_steps;
                if (!matched) {
                    failures.push_back({entry, inverted, result.message});
                    pair = std::make_unique<ContextPair>(image_, model_);
                }
            }
        }
    }
    std::printf("[sweep] %s: %zu of %zu manifest entries (%zu instruction kinds), %zu steps (%zu of them "
                "interpreted on the generated side), %zu not selectable, %zu mismatched\n",
                translation().name, chosen.size(), total, by_kind.size(), trials, interpreted_steps, skipped,
                failures.size());
    for (size_t k = 0; k < failures.size() && k < 40; ++k) {
        const SweepFailure& f = failures[k];
        ADD_FAILURE() << "step from " << std::hex << f.entry.bank << ":" << f.entry.address << " (" << f.entry.kind
                      << ", opcode kind 0x" << opcode_kind(image_, f.entry) << ", flags "
                      << (f.inverted ? "inverted" : "as drawn") << "): " << f.message;
    }
    if (!failures.empty()) {
        // The first one again, with the runner's whole report.
        const SweepFailure& f = failures.front();
        std::mt19937_64 rng((u64(f.entry.bank) << 16 | f.entry.address) * 0x9E3779B97F4A7C15ull);
        const TrialState state = draw_state(rng);
        ContextPair fresh(image_, model_);
        prepare(fresh.generated, f.entry, state, f.inverted);
        prepare(fresh.interpreted, f.entry, state, f.inverted);
        GBDiffResult result{};
        gb_run_differential(fresh.generated, fresh.interpreted, &options, &result);
    }
    EXPECT_LT(skipped, chosen.size() / 10 + 1) << "too many entries whose bank could not be selected";
    EXPECT_LT(interpreted_steps, trials / 10 + 1) << "the translation ran too few of its own entries";
}

}  // namespace
