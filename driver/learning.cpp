// Learning runs: the coverage recorder switched on from the environment, and the
// roots file written at exit.
#include "driver/learning.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <utility>

#include "core/context.h"
#include "exec/fallback.h"
#include "persist/file_read.h"
#include "platform/persistence.h"

namespace {

// What the exit handler needs to write the file. The old text is kept whole because it serves
// twice: its roots are merged, and it is compared with the new text. Digest and size stay 0 when
// no cartridge was loaded at the start.
struct LearningRun {
    std::string path;
    std::string previous;
    std::string name;
    u64 digest = 0;
    u64 image_size = 0;
};

// Null while no learning run is on. Once set it stays allocated until the process ends, since
// write_at_exit reads it.
LearningRun* g_learning = nullptr;

std::string image_line(u64 digest, u64 size) {
    char line[64];
    // The line is compared as a whole, so its form is fixed: digest 0x1F and size 32768 give "#
    // image 000000000000001f 32768". Another form would make earlier files look like those of
    // another image.
    std::snprintf(line, sizeof line, "# image %016" PRIx64 " %" PRIu64, digest, size);
    return line;
}

// The roots of an earlier file, when it names the same image: the first field of
// every line that is not a comment.
std::vector<std::pair<u16, u16>> previous_roots(const std::string& text, const std::string& expected_image_line) {
    std::vector<std::pair<u16, u16>> roots;
    std::istringstream in(text);
    std::string line;
    bool same_image = false;
    while (std::getline(in, line)) {
        // The image line is itself a comment, so it has to be tested before comments are skipped.
        if (line == expected_image_line) same_image = true;
        unsigned bank = 0, address = 0;
        char colon = 0;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        // "003:4A7F" gives bank 3 and address 0x4A7F; the rest of the line is ignored. Lines that
        // do not parse, or whose numbers exceed 16 bits, are passed over.
        if (fields >> std::hex >> bank >> colon >> address && colon == ':' && bank <= 0xFFFF && address <= 0xFFFF) {
            roots.emplace_back(static_cast<u16>(bank), static_cast<u16>(address));
        }
    }
    if (!same_image) roots.clear();
    return roots;
}

// The most of a roots file that is read: about 300,000 roots of the longest
// line, a thousand times what a learning run of a whole game records.
constexpr u64 kMaxRootsFileSize = 32u << 20;

// The file's old text; a file that does not exist yet reads as empty.
bool read_previous(const char* path, std::string* text) {
    const GBFileRead file = gbrt_read_regular_file(path, kMaxRootsFileSize);
    if (file.status == GBFileReadStatus::missing) return true;
    // A file over the limit is refused, not merged in part, because the rewrite at exit would lose
    // the roots that were not read.
    if (file.status != GBFileReadStatus::ok || file.longer) {
        std::fprintf(stderr, "[LEARN] Could not read the roots file %s: %s\n", path,
                     file.longer ? gbrt_too_large_reason(kMaxRootsFileSize).c_str() : file.reason.c_str());
        return false;
    }
    text->assign(file.bytes.begin(), file.bytes.end());
    return true;
}

void write_at_exit() {
    if (g_learning == nullptr) return;
    // Recording stops before the sites and totals are read, so both describe the same finished
    // run.
    gbrt_coverage_stop();
    const LearningRun& run = *g_learning;
    const std::string text = gb_learning_roots_text(run.name.c_str(), run.digest, run.image_size, gbrt_coverage_sites(),
                                                    gbrt_coverage_totals(), run.previous);
    std::string reason;
    if (text != run.previous && !write_file_atomically(run.path.c_str(), text.data(), text.size(), &reason)) {
        std::fprintf(stderr, "[LEARN] Could not write the roots file %s: %s\n", run.path.c_str(), reason.c_str());
        // This runs as an exit handler, where exit must not be called again. _Exit sets the
        // failure status but flushes nothing, hence the flush first.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    std::fprintf(stderr, "[LEARN] Wrote the roots file %s\n", run.path.c_str());
}

}  // namespace

// Each byte is mixed in by xor, then a multiplication that wraps at 64 bits. Changing the
// constants or the order changes every digest, and roots from earlier files would then be dropped
// as another image's.
u64 gb_learning_image_digest(const u8* image, u64 size) {
    u64 h = 1469598103934665603ull;  // FNV-1a
    for (u64 i = 0; i < size; ++i) {
        h ^= image[i];
        h *= 1099511628211ull;
    }
    return h;
}

std::string gb_learning_roots_text(const char* name, u64 digest, u64 image_size,
                                   const std::vector<GBCoverageSite>& sites, const GBCoverageTotals& totals,
                                   const std::string& previous) {
    const std::string image = image_line(digest, image_size);
    // One line per root, in (bank, address) order; a root reached for several
    // reasons sums them.
    std::map<std::pair<u16, u16>, std::string> rom;
    std::string ram;
    size_t rom_sites = 0;
    for (const GBCoverageSite& s : sites) {
        char buffer[256];
        std::snprintf(buffer, sizeof buffer,
                      "%03X:%04X %s entries=%" PRIu64 " instructions=%" PRIu64 " cycles=%" PRIu64 " frames=%" PRIu64
                      "-%" PRIu64,
                      s.bank, s.address, gbrt_dispatch_fallback_reason_name(s.reason), s.entries, s.instructions,
                      s.cycles, s.first_frame, s.last_frame);
        const std::string detail = buffer;
        // ROM lies below 0x8000. Everything from there up goes into the comment lines, which
        // neither the translator nor previous_roots reads as roots.
        if (s.address >= 0x8000) {
            ram += "# " + detail + "\n";
            continue;
        }
        ++rom_sites;
        std::string& line = rom[{s.bank, s.address}];
        // The prefix "003:4A7F " is nine characters for banks up to FFF, so a further reason is
        // joined without repeating the address.
        line = line.empty() ? detail : line + "; " + detail.substr(9);
    }
    for (const auto& root : previous_roots(previous, image)) {
        // A root met in this run keeps its fresh figures; one known only from the earlier file is
        // carried over, so roots add up from run to run.
        if (rom.count(root)) continue;
        char line[32];
        std::snprintf(line, sizeof line, "%03X:%04X learned earlier", root.first, root.second);
        rom[root] = line;
    }

    std::string s;
    s += std::string("# Translation roots learned by running ") + name + ": the places where the run left\n";
    s += "# translated code. The translator reads the first field of every line that is not\n";
    s += "# a comment; lines of code in RAM are comments, since RAM has no translation.\n";
    s += image + "\n";
    char run[512];
    // Sites are counted per reason, not per line: one address reached for two reasons counts as
    // two rom_sites but gives one root line.
    std::snprintf(run, sizeof run, "# run frames=%" PRIu64 " rom_cycles=%" PRIu64 " rom_interpreted_cycles=%" PRIu64
                  " ram_cycles=%" PRIu64 " ram_interpreted_cycles=%" PRIu64 " rom_fallback_frames=%" PRIu64
                  " rom_sites=%zu ram_sites=%zu\n",
                  totals.frames, totals.rom_cycles, totals.rom_fallback_cycles, totals.ram_cycles,
                  totals.ram_fallback_cycles, totals.rom_fallback_frames, rom_sites, sites.size() - rom_sites);
    s += run;
    for (const auto& [root, line] : rom) s += line + "\n";
    s += ram;
    return s;
}

bool gb_learning_start_from_environment(const GBContext* ctx, const char* name) {
    const char* path = std::getenv(GB_LEARN_ROOTS_VARIABLE);
    // True means that the program may go on, not that recording is on: it is also returned when
    // the variable is unset or empty, or a run has already started.
    if (path == nullptr || path[0] == '\0' || g_learning != nullptr) return true;
    auto* run = new LearningRun;
    run->path = path;
    run->name = name != nullptr ? name : "game";
    // The cartridge has to be loaded by now, or the file is marked with digest 0 and size 0.
    if (ctx != nullptr && ctx->rom != nullptr) {
        run->digest = gb_learning_image_digest(ctx->rom, ctx->rom_size);
        run->image_size = ctx->rom_size;
    }
    // The old file is read before the game runs, so an unreadable one stops the start, with no
    // exit handler registered that could overwrite it.
    if (!read_previous(path, &run->previous)) {
        delete run;
        return false;
    }
    g_learning = run;
    std::atexit(write_at_exit);
    gbrt_coverage_start();
    std::fprintf(stderr, "[LEARN] Recording the places where translated code is left, for %s\n", path);
    return true;
}
