// Emulated frames per second of cartridge code run translated against the same
// code run by the interpreter alone, at normal speed and with the benchmark
// clock, for the self-test cartridge and the built-in cartridge. The custom
// context lines give each translation's statistics and the compile times of its objects.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/cartridge.h"
#include "core/context.h"
#include "core/run.h"
#include "core/switches.h"
#include "exec/translation.h"
#include "tests/support/rom_runner.h"

#ifdef CORVANE_HAVE_translation_selftest_mbc1
#include "selftest_mbc1_translation.h"
#endif
#ifdef CORVANE_HAVE_translation_builtin
#include "Vorlix_Brackle__U___translation.h"
#endif

namespace {

struct Subject {
    const char* label;
    std::string image_path;
    const GBTranslation* translation;
    u32 model;
    int warmup_slices;  // slices run before timing (past the start-up of the cartridge)
};

std::vector<Subject> subjects() {
    std::vector<Subject> list;
#ifdef CORVANE_HAVE_translation_selftest_mbc1
    list.push_back({"selftest", CORVANE_SELFTEST_IMAGE, &selftest_mbc1_translation, 1, 120});
#endif
#ifdef CORVANE_HAVE_translation_builtin
    list.push_back({"builtin", CORVANE_BUILTIN_IMAGE_PATH, &Vorlix_Brackle__U___translation, 1, 120});
#endif
    return list;
}

void run_frames(benchmark::State& state, const Subject& subject, bool translated, bool fast_clock) {
    const std::vector<u8> image = read_file_bytes(subject.image_path);
    if (image.empty()) {
        state.SkipWithError("image not found");
        return;
    }
    GBContext* ctx = create_image_context(image, subject.model);
    if (ctx == nullptr) {
        state.SkipWithError("cannot load image");
        return;
    }
    gbrt_set_translation(translated ? subject.translation : nullptr);
    const u8 saved_fast = gbrt_benchmark_fast_tick_enabled;
    gbrt_benchmark_fast_tick_enabled = fast_clock ? 1 : 0;
    for (int i = 0; i < subject.warmup_slices; ++i) {
        gb_reset_frame(ctx);
        gb_run_cycles(ctx, GB_FRAME_CYCLES);
    }
    u64 frames = 0;
    for (auto _ : state) {
        gb_reset_frame(ctx);
        gb_run_cycles(ctx, GB_FRAME_CYCLES);
        ++frames;
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    const u64 interpreted = ctx->interpreter_instructions;
    state.counters["interpreted_instr_per_frame"] = frames ? static_cast<double>(interpreted) / static_cast<double>(frames + subject.warmup_slices) : 0;
    gbrt_benchmark_fast_tick_enabled = saved_fast;
    gbrt_set_translation(nullptr);
    gb_context_destroy(ctx);
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Compile times of a translation's objects from the build's own log (.ninja_log:
// start and end in milliseconds, then the output), latest entry per object: the
// sum of the compiles and the span from the first start to the last end. A
// compile that ccache answered counts with the time it took.
std::string compile_times(const std::string& object_dir) {
    std::istringstream in(read_text(std::string(CORVANE_BUILD_DIR) + "/.ninja_log"));
    std::map<std::string, std::pair<long, long>> last;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        long start = 0, end = 0;
        std::string mtime, output;
        if (!(fields >> start >> end >> mtime >> output)) continue;
        if (output.find(object_dir) != std::string::npos && output.size() > 2 &&
            output.compare(output.size() - 2, 2, ".o") == 0) {
            last[output] = {start, end};
        }
    }
    if (last.empty()) return " compile_seconds=unknown";
    long sum = 0, first = last.begin()->second.first, final_end = 0;
    for (const auto& [output, t] : last) {
        sum += t.second - t.first;
        first = std::min(first, t.first);
        final_end = std::max(final_end, t.second);
    }
    char text[96];
    std::snprintf(text, sizeof text, " objects=%zu compile_seconds_sum=%.1f compile_seconds_span=%.1f", last.size(),
                  static_cast<double>(sum) / 1000.0, static_cast<double>(final_end - first) / 1000.0);
    return text;
}

// "instructions=... regions=... source_bytes=... compile_seconds_..." for a translation.
std::string describe(const std::string& dir, const std::string& name, const std::string& target) {
    const std::string stats_path = dir + "/" + name + "_stats.txt";
    std::istringstream in(read_text(stats_path));
    std::map<std::string, std::string> kv;
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return "instructions=" + kv["instructions"] + " regions=" + kv["regions"] + " units=" + kv["units"] +
           " source_bytes=" + kv["source_bytes"] + compile_times("/" + target + ".dir/");
}

int register_all() {
#ifdef CORVANE_HAVE_translation_selftest_mbc1
    benchmark::AddCustomContext("translation selftest_mbc1",
                                describe(CORVANE_translation_selftest_mbc1_DIR, "selftest_mbc1",
                                         "translation_selftest_mbc1"));
#endif
#ifdef CORVANE_HAVE_translation_builtin
    benchmark::AddCustomContext("translation Vorlix_Brackle__U__",
                                describe(CORVANE_translation_builtin_DIR, "Vorlix_Brackle__U__",
                                         "translation_builtin"));
#endif
    for (const Subject& s : subjects()) {
        for (int fast = 0; fast < 2; ++fast) {
            for (int tr = 0; tr < 2; ++tr) {
                const std::string name = std::string("Translation/") + s.label + (fast ? "/benchmark_clock" : "/normal_clock") +
                                         (tr ? "/translated" : "/interpreted");
                benchmark::RegisterBenchmark(name.c_str(), [s, tr, fast](benchmark::State& st) {
                    run_frames(st, s, tr == 1, fast == 1);
                })->Unit(benchmark::kMillisecond)->MinTime(1.0);
            }
        }
    }
    return 0;
}

const int registered = register_all();

}  // namespace
