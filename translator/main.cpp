// corvane-translate: translates a cartridge image into C++ source for the build.
//
//   corvane-translate --image PATH --out DIR [--name NAME] [--units K]
//                     [--roots FILE] [--max-region N] [--dispatch-files D]
//
// Writes the files listed by generated_file_names() into DIR, each only when its
// text changed, and prints the translation's statistics.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "translator/analysis.h"
#include "translator/emit.h"

namespace {

// 32u << 20 is 33,554,432 bytes. The test in main is a strict "larger than", so an image of
// exactly this size is accepted.
constexpr std::uintmax_t kMaxImageBytes = 32u << 20;

// Returns 1 so that main can report a problem and leave with a failing exit status in one `return
// fail(...)`.
int fail(const std::string& message) {
    std::fprintf(stderr, "corvane-translate: %s\n", message.c_str());
    return 1;
}

// When the file can't be opened, the result is false and *out keeps its old content. Binary mode
// keeps the bytes exact, which both the image and the comparison in write_if_changed() depend on.
bool read_file(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Accepts a decimal number within lo..hi, both included, and leaves *out alone on failure, so a
// default survives.
bool parse_count(const char* text, long lo, long hi, long* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // end == text means no digits were read, as for an empty string; a remaining character rejects
    // input such as "16x". A number too large for long comes back from strtol as LONG_MAX and so
    // fails the range test.
    if (end == text || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Replaces a file only when its text differs, through a temporary file, so an
// unchanged translation does not rebuild and a failed write leaves the old file.
bool write_if_changed(const std::filesystem::path& path, const std::string& text, bool* changed) {
    std::string old;
    // A file that doesn't exist yet makes read_file() return false, so it counts as different and
    // gets written.
    if (read_file(path.string(), &old) && old == text) {
        *changed = false;
        return true;
    }
    // The temporary file sits beside its target, so the rename stays within one directory and
    // needn't cross file systems.
    const std::filesystem::path tmp = path.string() + ".tmp";
    {
        // The enclosing block closes the stream before the rename below moves the file.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Stream writes are buffered, so an error may show only at the flush; testing it here
        // keeps an incomplete text from replacing the old file.
        if (!out.flush()) return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        // This reuses ec and overwrites the rename's error, which is no longer needed because the
        // result is false either way.
        std::filesystem::remove(tmp, ec);
        return false;
    }
    *changed = true;
    return true;
}

}  // namespace

// Options are checked first, then the image and roots are read, and the whole translation is built
// in memory before the output folder is touched. A bad argument or unreadable input therefore
// leaves existing output as it was. When an option is repeated, the last value wins.
int main(int argc, char** argv) {
    std::string image_path, out_dir, name, roots_path;
    long units = 16, max_region = 768, dispatch_files = 8;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* what) -> const char* {
            // Advancing i here makes the loop skip the value. The next argument is taken whatever
            // it looks like: "--name --out" sets the name to "--out".
            if (i + 1 >= argc) return nullptr;
            (void)what;
            return argv[++i];
        };
        const char* v = nullptr;
        // Every option that takes a value must be in this list as well as in the chain below,
        // whose branches use v without testing it for null.
        if (arg == "--image" || arg == "--out" || arg == "--name" || arg == "--units" || arg == "--roots" ||
            arg == "--max-region" || arg == "--dispatch-files") {
            v = value(arg.c_str());
            if (v == nullptr) return fail("option " + arg + " needs a value");
        }
        if (arg == "--image") {
            image_path = v;
        } else if (arg == "--out") {
            out_dir = v;
        } else if (arg == "--name") {
            name = v;
        } else if (arg == "--roots") {
            roots_path = v;
        } else if (arg == "--units") {
            if (!parse_count(v, 1, 4096, &units)) return fail("--units wants a number from 1 to 4096, got \"" + std::string(v) + "\"");
        } else if (arg == "--dispatch-files") {
            // A power of two shares no bit with the number below it: 8 & 7 is 0 and passes, while
            // 6 & 5 is 4 and is refused. The range test runs first, so the bit test sees only a
            // parsed value.
            if (!parse_count(v, 1, 128, &dispatch_files) || (dispatch_files & (dispatch_files - 1)) != 0) {
                return fail("--dispatch-files wants a power of two from 1 to 128, got \"" + std::string(v) + "\"");
            }
        } else if (arg == "--max-region") {
            if (!parse_count(v, 1, 1 << 20, &max_region)) return fail("--max-region wants a positive number, got \"" + std::string(v) + "\"");
        } else {
            return fail("unknown option \"" + arg + "\" (usage: --image PATH --out DIR [--name NAME] [--units K] [--roots FILE] [--max-region N] [--dispatch-files D])");
        }
    }
    if (image_path.empty() || out_dir.empty()) return fail("--image and --out are required");
    // An empty --name counts as not given. The identifier test comes after this, so it covers a
    // derived name too.
    if (name.empty()) name = tr::translation_name_for(image_path);
    if (!tr::is_c_identifier(name)) return fail("translation name \"" + name + "\" is not a C identifier");
    if (image_path.find_first_of("\"\\\n") != std::string::npos) return fail("image path must not contain quotes, backslashes or newlines");

    std::error_code ec;
    const auto size = std::filesystem::file_size(image_path, ec);
    if (ec) return fail("cannot read image " + image_path + ": " + ec.message());
    // The size is tested before the read so that an oversized file is never loaded into memory.
    if (size > kMaxImageBytes) return fail("image " + image_path + " is larger than 32 MiB");
    std::string bytes;
    if (!read_file(image_path, &bytes)) return fail("cannot read image " + image_path);
    // The cartridge header ends at 0x14F, so 0x150 (336) bytes is the least that holds all of it.
    if (bytes.size() < 0x150) return fail("image " + image_path + " is too small to hold a cartridge header");

    tr::AnalysisOptions options;
    // The cast can't lose anything, since parse_count() has limited the value to 1..1048576.
    options.max_region_instructions = static_cast<std::uint32_t>(max_region);
    if (!roots_path.empty()) {
        std::string text, error;
        if (!read_file(roots_path, &text)) return fail("cannot read roots file " + roots_path);
        if (!tr::parse_roots(text, &options.extra_roots, &error)) return fail("roots file " + roots_path + ": " + error);
    }

    tr::Analysis analysis(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), options);
    tr::EmitOptions emit;
    emit.name = name;
    emit.units = static_cast<int>(units);
    emit.dispatch_files = static_cast<int>(dispatch_files);
    emit.image_path = std::filesystem::absolute(image_path).lexically_normal().string();
    const tr::Emitted emitted = tr::emit_translation(analysis, emit);

    // A folder that already exists is not an error here.
    std::filesystem::create_directories(out_dir, ec);
    if (ec) return fail("cannot create output folder " + out_dir + ": " + ec.message());
    int changed_files = 0;
    for (const tr::GeneratedFile& f : emitted.files) {
        bool changed = false;
        const std::filesystem::path path = std::filesystem::path(out_dir) / f.name;
        // The first failure stops the run. Files replaced before it stay replaced, and a repeated
        // run with the same input finds them unchanged.
        if (!write_if_changed(path, f.text, &changed)) return fail("cannot write " + path.string());
        if (changed) ++changed_files;
    }
    const tr::EmitStats& st = emitted.stats;
    // units is a long and is the number asked for, hence %ld, while units_used comes from the
    // emitter's statistics.
    std::printf("[translate] %s: %zu instructions in %zu regions (%d banks with code, %zu translated bank/address pairs), "
                "%d of %ld units, %zu bytes of source, %d files rewritten\n",
                name.c_str(), st.instructions, st.regions, st.banks_with_code, st.translated_pairs, st.units_used, units,
                st.source_bytes, changed_files);
    return 0;
}
