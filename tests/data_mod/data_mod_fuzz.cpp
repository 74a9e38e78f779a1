// Fuzz run over the patch loader, built with the address and undefined-behaviour
// sanitizers: a fixed number of files mutated from good patches are loaded into a
// context, with or without a set already attached, and after every load the
// attached set must obey the rules a good file guarantees (or be the set that was
// there before). Any sanitizer report ends the run with a failure.
//
// Usage: corvane_fuzz_data_mod [inputs] [seed]
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "core/context.h"
#include "persist/data_mod.h"
#include "tests/data_mod/patch_file.h"

using corvane_test::PatchFile;

namespace {

constexpr size_t kImageSize = 0x1000;

[[noreturn]] void fail(const char* what, u64 input) {
    std::fprintf(stderr, "data-mod fuzz: input %llu: %s\n", static_cast<unsigned long long>(input), what);
    std::abort();
}

// An in-memory file that the loader opens by path, so that the run does not wait
// on the disk.
struct ScratchFile {
    int fd = -1;
    std::string path;

    ScratchFile() {
        fd = ::memfd_create("corvane-fuzz", 0);
        if (fd >= 0) path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~ScratchFile() {
        if (fd >= 0) ::close(fd);
    }
    bool write(const std::vector<u8>& data) const {
        if (fd < 0 || ::ftruncate(fd, 0) != 0) return false;
        return ::pwrite(fd, data.data(), data.size(), 0) == static_cast<ssize_t>(data.size());
    }
};

// The loader only needs the image fields of a context.
struct Fixture {
    std::vector<u8> image;
    GBContext* ctx = nullptr;
    ScratchFile input;
    ScratchFile previous;

    Fixture() : image(kImageSize) {
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<u8>(i * 31 ^ i >> 5);
        ctx = static_cast<GBContext*>(std::calloc(1, sizeof(GBContext)));
        ctx->rom = image.data();
        ctx->rom_size = image.size();
    }
    ~Fixture() {
        gbrt_data_mod_unload(ctx);
        std::free(ctx);
    }
};

std::vector<std::vector<u8>> seeds(const std::vector<u8>& image) {
    std::vector<std::vector<u8>> out;
    PatchFile one = PatchFile::for_image(image);
    one.replace(image, 0x134, {'P', 'A', 'T', 'C', 'H'});
    out.push_back(one.bytes());

    PatchFile several = PatchFile::for_image(image);
    several.replace(image, 0x0, {1});
    several.replace(image, 0x1, {2, 3});  // adjacent to the first
    several.replace(image, 0x40, std::vector<u8>(100, 0x55));
    several.replace(image, kImageSize - 8, std::vector<u8>(8, 0xEE));
    out.push_back(several.bytes());

    PatchFile many = PatchFile::for_image(image);
    for (u32 i = 0; i < 200; ++i) many.replace(image, i * 20, {static_cast<u8>(i), static_cast<u8>(~i)});
    out.push_back(many.bytes());
    return out;
}

u32 interesting(std::mt19937& rng) {
    static const u32 values[] = {0,          1,          2,          91,         92,         93,
                                 96,         4095,       4096,       4097,       kImageSize - 1,
                                 kImageSize, kImageSize + 1, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFEu,
                                 0xFFFFFFFFu, 1048576,   1048577};
    return values[rng() % (sizeof(values) / sizeof(values[0]))];
}

std::vector<u8> mutate(std::vector<u8> data, std::mt19937& rng) {
    const int rounds = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < rounds; ++r) {
        const size_t size = data.size();
        switch (rng() % 7) {
            case 0:  // flip a bit
                if (size > 0) data[rng() % size] ^= static_cast<u8>(1u << (rng() % 8));
                break;
            case 1:  // a random byte
                if (size > 0) data[rng() % size] = static_cast<u8>(rng());
                break;
            case 2: {  // a telling 32-bit value, often on a field of the header or an entry head
                if (size < 4) break;
                size_t at = rng() % (size - 3);
                if (rng() % 2 == 0) {
                    static const size_t fields[] = {8, 12, 16, 20, 88, 92, 96};
                    at = fields[rng() % 7];
                    if (at + 4 > size) break;
                }
                const u32 v = interesting(rng);
                for (int i = 0; i < 4; ++i) data[at + i] = static_cast<u8>(v >> (8 * i));
                break;
            }
            case 3:  // cut the file
                if (size > 0) data.resize(rng() % size);
                break;
            case 4:  // bytes at the end
                for (int n = static_cast<int>(1 + rng() % 16); n > 0; --n) data.push_back(static_cast<u8>(rng()));
                break;
            case 5: {  // remove a run
                if (size < 2) break;
                const size_t at = rng() % size;
                const size_t n = 1 + rng() % std::min<size_t>(16, size - at);
                data.erase(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
                break;
            }
            case 6: {  // repeat a run
                if (size < 2) break;
                const size_t at = rng() % size;
                const size_t n = 1 + rng() % std::min<size_t>(32, size - at);
                const std::vector<u8> run(data.begin() + static_cast<long>(at),
                                          data.begin() + static_cast<long>(at + n));
                data.insert(data.begin() + static_cast<long>(rng() % size), run.begin(), run.end());
                break;
            }
        }
    }
    return data;
}

// What a good file guarantees about the set it leaves attached.
void check_set(const Fixture& f, u64 input) {
    const GBDataModState* set = f.ctx->data_mod;
    if (set == nullptr) fail("no set after success", input);
    if (set->entry_count == 0 || set->entry_count > 4096) fail("entry count out of range", input);
    u64 end = 0;
    u64 total = 0;
    for (u64 i = 0; i < set->entry_count; ++i) {
        const GBDataModEntry& e = set->entries[i];
        if (e.length == 0 || e.bytes == nullptr) fail("empty entry", input);
        if (e.offset < end) fail("entries out of order", input);
        if (e.offset > kImageSize || kImageSize - e.offset < e.length) fail("entry outside the image", input);
        end = e.offset + e.length;
        total += e.length;
    }
    if (total > 1048576) fail("too many patched bytes", input);
    // Every byte as painting all entries over the image shows it.
    std::vector<u8> shown = f.image;
    for (u64 i = 0; i < set->entry_count; ++i) {
        const GBDataModEntry& e = set->entries[i];
        std::memcpy(shown.data() + e.offset, e.bytes, e.length);
    }
    for (u64 offset = 0; offset < kImageSize; ++offset) {
        if (gbrt_data_mod_read_rom(f.ctx, offset, false) != shown[offset]) fail("patched read differs", input);
    }
    if (gbrt_data_mod_read_rom(f.ctx, kImageSize, false) != 0xFF) fail("read beyond the image", input);
}

}  // namespace

int main(int argc, char** argv) {
    const u64 inputs = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
    const u32 seed = argc > 2 ? static_cast<u32>(std::strtoul(argv[2], nullptr, 10)) : 1;
    Fixture f;
    const std::vector<std::vector<u8>> corpus = seeds(f.image);
    if (!f.previous.write(corpus[0]) || !f.input.write({})) fail("cannot make the scratch files", 0);
    std::mt19937 rng(seed);
    u64 accepted = 0;
    u64 by_status[9] = {};
    for (u64 input = 0; input < inputs; ++input) {
        // Half of the loads find a set attached already.
        if (rng() % 2 == 0) {
            if (gbrt_data_mod_load_file(f.ctx, f.previous.path.c_str()) != 0) fail("seed refused", input);
        } else {
            gbrt_data_mod_unload(f.ctx);
        }
        const GBDataModState* before = f.ctx->data_mod;
        const std::vector<u8> data = mutate(corpus[rng() % corpus.size()], rng);
        if (!f.input.write(data)) fail("cannot write the scratch file", input);
        const GBDataModStatus status = gbrt_data_mod_load_file(f.ctx, f.input.path.c_str());
        ++by_status[status < 8 ? status : 8];
        if (status == 0) {
            ++accepted;
            check_set(f, input);
        } else if (status > 7 || status == 1 || status == 2) {
            fail("unexpected status", input);
        } else if (f.ctx->data_mod != before) {
            fail("a refused file changed the attached set", input);
        }
    }
    std::printf("data-mod fuzz: %llu inputs, %llu accepted; invalid artifact %llu, ABI mismatch %llu, "
                "ROM mismatch %llu, source byte mismatch %llu\n",
                static_cast<unsigned long long>(inputs), static_cast<unsigned long long>(accepted),
                static_cast<unsigned long long>(by_status[3]), static_cast<unsigned long long>(by_status[4]),
                static_cast<unsigned long long>(by_status[5]), static_cast<unsigned long long>(by_status[6]));
    return 0;
}
