// The JSON state dump: registers, counters, the clock and a few memory windows,
// as one object with its keys in a fixed order.
#include "persist/state_json.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/clock.h"
#include "core/context.h"
#include "persist/staged_write.h"
#include "ppu/ppu.h"

namespace {

// Writes a readable snapshot of a context to a file, for inspection and not for loading back.
// gb_context_write_state_json opens the file, lets the clock prepare the context, and passes a
// JsonWriter to write_pieces, which emits the object from top to bottom. The writer remembers the
// first failed write and skips the later ones, so write_pieces checks nothing and the caller asks
// once at the end. Texts taken from records go through json_text before they are placed between
// quotes.
constexpr size_t kDirtyRangeSlots = sizeof(GBSemanticTransaction::dirty_ranges) / sizeof(GBDirtyRange);

// A stored text as a JSON string body: read up to its terminating zero but never
// beyond its array, with quotes, backslashes and every byte outside printable
// ASCII escaped, so whatever a record holds the dump stays valid JSON.
std::string json_text(const char* text, size_t capacity) {
    std::string out;
    // The capacity test comes first, so an array filled to its last byte without a zero is not
    // read past its end.
    for (size_t i = 0; i < capacity && text[i] != '\0'; ++i) {
        // Without this cast a signed char of 0xE9 would widen to a negative int and print as
        // ffffffe9 instead of 00e9.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

const char* outcome_name(u32 outcome) {
    switch (outcome) {
        case 1: return "committed";
        case 2: return "aborted";
        case 3: return "validation_failed";
        case 4: return "commit_failed";
        // Covers 0 as well as values above 4, so an unexpected outcome still gives a valid string.
        default: return "none";
    }
}

const char* word(bool value) { return value ? "true" : "false"; }

// Formatted pieces gathered into the dump's text.
class JsonWriter {
public:
    explicit JsonWriter(std::string* text) : text_(text) {}
    [[gnu::format(printf, 2, 3)]] void put(const char* format, ...) {
        char piece[1024];
        va_list args;
        va_start(args, format);
        const int length = std::vsnprintf(piece, sizeof(piece), format, args);
        va_end(args);
        if (length < 0) return;
        if (static_cast<size_t>(length) < sizeof(piece)) {
            text_->append(piece, static_cast<size_t>(length));
            return;
        }
        std::string longer(static_cast<size_t>(length) + 1, '\0');
        va_start(args, format);
        std::vsnprintf(longer.data(), longer.size(), format, args);
        va_end(args);
        text_->append(longer.data(), static_cast<size_t>(length));
    }
    void bytes(const u8* data, size_t count) {
        for (size_t i = 0; i < count; ++i) put("%s%u", i == 0 ? "" : ", ", static_cast<unsigned>(data[i]));
    }

private:
    std::string* text_;
};

void write_pieces(JsonWriter& w, const GBContext* ctx) {
    // Rebuilt from the separate flags rather than read from ctx->f: with only f_z and f_c set it
    // is 0x80 | 0x10 = 0x90, printed as 144.
    const unsigned f = (ctx->f_z ? 0x80u : 0) | (ctx->f_n ? 0x40u : 0) | (ctx->f_h ? 0x20u : 0) | (ctx->f_c ? 0x10u : 0);
    const GBRtcState& rtc = ctx->rtc;
    // The braces in unsigned{...} reject a narrowing conversion, so a field widened beyond 32 bits
    // fails to compile instead of mismatching %u. Keep the arguments in the order of the keys.
    w.put("{\n  \"a\": %u,\n  \"f\": %u,\n  \"b\": %u,\n  \"c\": %u,\n  \"d\": %u,\n  \"e\": %u,\n  \"h\": %u,\n"
          "  \"l\": %u,\n  \"sp\": %u,\n  \"pc\": %u,\n  \"cycles\": %u,\n  \"total_cycles\": %llu,\n"
          "  \"completed_frames\": %llu,\n  \"ly\": %u,\n  \"ppu_mode\": %u,\n"
          "  \"rtc\": {\"seconds\": %u, \"minutes\": %u, \"hours\": %u, \"day_low\": %u, \"day_high\": %u, "
          "\"cycle_remainder\": %llu, \"active\": %s},\n  \"hram_ff80_ff90\": [",
          unsigned{ctx->a}, f, unsigned{ctx->b}, unsigned{ctx->c}, unsigned{ctx->d}, unsigned{ctx->e},
          unsigned{ctx->h}, unsigned{ctx->l}, unsigned{ctx->sp}, unsigned{ctx->pc}, unsigned{ctx->cycles},
          static_cast<unsigned long long>(ctx->total_cycles), static_cast<unsigned long long>(ctx->completed_frames),
          ctx->ppu != nullptr ? unsigned{ctx->ppu->ly} : 0u, ctx->ppu != nullptr ? unsigned{ctx->ppu->mode} : 0u,
          unsigned{rtc.s}, unsigned{rtc.m}, unsigned{rtc.h}, unsigned{rtc.dl}, unsigned{rtc.dh},
          static_cast<unsigned long long>(rtc.last_time), word(rtc.active != 0));
    // FF80 to FF90 includes both ends, hence 17 bytes; the next array repeats them as part of the
    // full range.
    w.bytes(ctx->hram, 17);
    w.put("],\n  \"hram_ff80_fffe\": [");
    w.bytes(ctx->hram, GB_HRAM_SIZE);
    w.put("],\n  \"wram_bank_0_c000_cfff\": [");
    w.bytes(ctx->wram, 0x1000);
    w.put("],\n  \"wram_bank_1_d000_dfff\": [");
    // Reads the second 4 KiB of the array whatever bank is currently selected, as the key says.
    w.bytes(ctx->wram + 0x1000, 0x1000);
    w.put("],\n  \"eram_a000_a0ff\": [");
    // A cartridge without external RAM gives an empty array, and one with fewer than 256 bytes
    // gives just those it has.
    if (ctx->eram != nullptr) w.bytes(ctx->eram, ctx->eram_size < 256 ? static_cast<size_t>(ctx->eram_size) : 256);

    const GBHostConfiguration& host = ctx->config.host_configuration;
    const bool present = host.present != 0;
    const std::string policy = present ? json_text(host.policy_id, sizeof(host.policy_id)) : std::string();
    const std::string sha = present ? json_text(host.sha256, sizeof(host.sha256)) : std::string();
    const GBSemanticTransaction& tx = ctx->semantic_transaction;
    w.put("],\n  \"host_configuration\": {\"present\": %s, \"applied\": %s, \"enabled\": %s, \"policy_id\": \"%s\", "
          "\"sha256\": \"%s\"},\n  \"semantic_transaction\": {\"sequence\": %llu, \"outcome\": \"%s\", "
          "\"dirty_ranges\": [",
          word(present), word(host.applied != 0), word(host.enabled != 0), policy.c_str(), sha.c_str(),
          static_cast<unsigned long long>(tx.sequence), outcome_name(tx.outcome));
    // The count comes from the record, so it is capped at the array's real length before it is
    // used as an index limit.
    const size_t ranges = tx.dirty_range_count < kDirtyRangeSlots ? tx.dirty_range_count : kDirtyRangeSlots;
    for (size_t i = 0; i < ranges; ++i) {
        const GBDirtyRange& r = tx.dirty_ranges[i];
        w.put("%s{\"space\": %u, \"bank\": %u, \"address\": %u, \"width\": %u}", i == 0 ? "" : ", ", unsigned{r.space},
              unsigned{r.bank}, unsigned{r.address}, unsigned{r.width});
    }
    w.put("]},\n  \"dispatch_fallbacks\": %llu\n}\n", static_cast<unsigned long long>(ctx->dispatch_fallbacks));
}

// A path that names a device or a FIFO (a terminal, a pipe) takes the text as
// it is written: it is never created, cut, replaced or removed. The open does not
// wait for a FIFO's reader; without one the dump fails.
bool write_to_special_file(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const int flags = ::fcntl(fd, F_GETFL);
    bool ok = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0 && ok;
}

}  // namespace

bool gb_context_write_state_json(GBContext* ctx, const char* path) {
    if (ctx == nullptr || path == nullptr || path[0] == '\0') return false;
    gbrt_clock_before_capture(ctx);
    std::string text;
    try {
        JsonWriter writer(&text);
        write_pieces(writer, ctx);
    } catch (const std::bad_alloc&) {
        return false;
    }
    struct stat info;
    if (::stat(path, &info) == 0 && !S_ISREG(info.st_mode)) return write_to_special_file(path, text);
    // A file goes through a stage: a failed dump leaves the file that was there (or
    // none) as it was, and what it removes is only the stage this run made.
    return gbrt_write_staged(path, text.data(), text.size(), 0).result == GBStagedWriteResult::ok;
}
