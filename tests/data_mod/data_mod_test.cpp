// Patch files: every refusal with its status, nothing changed by a refused file,
// the edges of the entry rules, and the patched bytes as the bus, OAM DMA, HDMA
// and the interpreter see them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/cartridge.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/context.h"
#include "core/io_regs.h"
#include "core/run.h"
#include "persist/data_mod.h"
#include "persist/state_file.h"
#include "tests/data_mod/patch_file.h"
#include "tests/support/rom_runner.h"

using corvane_test::PatchEntry;
using corvane_test::PatchFile;

namespace {

// Bytes that tell offsets apart; the header marks the image as one without mapper.
std::vector<u8> make_image(size_t size, u8 cartridge_type = 0x00) {
    // The two terms tell offsets apart. i * 7 alone repeats every 256 bytes, and the xor with i >>
    // 8 sets one page off from the next: 0x200 holds 0x02, 0x300 holds 0x03 and 0x301 holds 0x04.
    // The whole pattern repeats after 0x10000 bytes.
    std::vector<u8> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<u8>(i * 7 ^ i >> 8);
    // Smaller images have no complete header, and these two writes would land past the end of the
    // vector. The zero at 0x149 declares a cartridge without RAM.
    if (size > 0x149) {
        image[0x147] = cartridge_type;
        image[0x149] = 0;
    }
    return image;
}

// A fresh folder under /tmp that lives as long as the object. If it cannot be made, path() stays
// empty and file() would name entries of the root folder, so the fixture checks path() before any
// test writes.
class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp overwrites the X characters in place, so the name has to be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/corvane-datamod-XXXXXX";
        if (::mkdtemp(name) != nullptr) path_ = name;
    }
    ~ScratchDir() {
        // The error_code overload reports a failed removal through its argument instead of
        // throwing, which a destructor must not do.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct ContextDeleter {
    // unique_ptr calls this for non-null pointers only, so a context that could not be created is
    // not handed to gb_context_destroy.
    void operator()(GBContext* ctx) const { gb_context_destroy(ctx); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

// Owns the new context, or holds null if it could not be made. Model 1 is what the HDMA test
// needs; the OAM DMA test runs on both 0 and 1.
ContextPtr image_context(const std::vector<u8>& image, u32 model = 0) {
    return ContextPtr(create_image_context(image, model, false));
}

// One way to make a file bad, with the status the loader must give for it. Each row sets exactly
// one of the two functions and leaves the other null: spoil edits the fields before the bytes are
// built, file works on the bytes themselves, for damage such as truncation that the fields cannot
// express.
struct RefusalCase {
    const char* name;
    GBDataModStatus status;
    // Spoils a good patch of two entries (0x200, 4 bytes; 0x300, 2 bytes), or
    // replaces the whole file.
    std::function<void(PatchFile&)> spoil;
    std::function<std::vector<u8>(const PatchFile&)> file;
};

// A good patch of two entries: 0x200, 4 bytes; 0x300, 2 bytes.
PatchFile good_patch(const std::vector<u8>& image) {
    // Both ranges lie well inside the 0x8000-byte image with a gap between them, so a case can
    // move or stretch the second entry without touching the first.
    PatchFile p = PatchFile::for_image(image);
    p.replace(image, 0x200, {0xDE, 0xAD, 0xBE, 0xEF});
    p.replace(image, 0x300, {0x11, 0x22});
    return p;
}

// Gives each test a fresh context on a 32 KiB image without mapper. load() turns a patch into
// bytes, load_bytes() puts them in a file of their own and passes its path to the loader, and
// read() then asks for bytes as the attached set shows them.
class DataModFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps gtest from running the test body, so no test goes on without
        // a folder or a context.
        ASSERT_FALSE(dir_.path().empty());
        ctx_ = image_context(image_);
        ASSERT_NE(ctx_, nullptr);
    }

    GBDataModStatus load(const PatchFile& patch) { return load_bytes(patch.bytes()); }
    GBDataModStatus load_bytes(const std::vector<u8>& bytes) {
        // The counter gives every load a new file name, so a load cannot pick up what an earlier
        // one in the same test wrote.
        const std::string path = dir_.file("patch-" + std::to_string(files_++) + ".gbdmod");
        std::FILE* file = std::fopen(path.c_str(), "wb");
        // Outside the range 0 to 7 that the loader uses, so a file that could not be created fails
        // the comparison in every test instead of passing for a refusal.
        if (file == nullptr) return 0xFFFFFFFFu;
        // data() of an empty vector may be null, and the empty-file case needs only the fopen to
        // create a file of zero bytes.
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        return gbrt_data_mod_load_file(ctx_.get(), path.c_str());
    }
    // The good patch as the case spoils it, or the file the case makes of it.
    GBDataModStatus load_case(const RefusalCase& c) {
        PatchFile p = good_patch(image_);
        if (c.spoil) c.spoil(p);
        return load_bytes(c.file ? c.file(p) : p.bytes());
    }
    u8 read(u64 offset) const { return gbrt_data_mod_read_rom(ctx_.get(), offset, false); }
    PatchFile patch() const { return PatchFile::for_image(image_); }

    // Members are destroyed in reverse order, so the context goes first, then the image, and the
    // folder last.
    ScratchDir dir_;
    std::vector<u8> image_ = make_image(0x8000);
    ContextPtr ctx_;
    int files_ = 0;
};

// ---- Refusals ------------------------------------------------------------------------


std::vector<u8> without_last(const PatchFile& p, size_t count) {
    std::vector<u8> bytes = p.bytes();
    // Asking for more bytes than there are leaves an empty file; a plain subtraction would wrap,
    // since both sizes are unsigned.
    const size_t keep = count < bytes.size() ? bytes.size() - count : 0;
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(keep), bytes.end());
    return bytes;
}

// Built once on first use and shared by the two refusal tests. Rows that break two rules at once
// pin the order of the checks. The moved second entries do so too: at 0x203 the image holds 0x17,
// while the entry still expects the 0x03 of 0x300, so status 3 and not 6 shows that ranges are
// judged before source bytes.
const std::vector<RefusalCase>& refusal_cases() {
    static const std::vector<RefusalCase> cases = {
        {"empty file", 3, nullptr, [](const PatchFile&) { return std::vector<u8>(); }},
        {"header one byte short", 3, nullptr,
         [](const PatchFile& p) {
             std::vector<u8> bytes = p.bytes();
             // The header takes 92 bytes, so 91 is the longest file that still lacks part of it.
             bytes.resize(91);
             return bytes;
         }},
        {"other magic", 3, [](PatchFile& p) { p.magic[6] = '2'; }, nullptr},
        {"magic without its zero byte", 3, [](PatchFile& p) { p.magic[7] = 'X'; }, nullptr},
        {"version 2", 4, [](PatchFile& p) { p.version = 2; }, nullptr},
        {"version 0", 4, [](PatchFile& p) { p.version = 0; }, nullptr},
        {"version is checked before the header size", 4,
         [](PatchFile& p) {
             // Alone, the version gives 4 and the header size gives 3. Both together must give 4,
             // since the layout of another version cannot be judged by the rules of this one.
             p.version = 2;
             p.header_size = 96;
         },
         nullptr},
        {"header size 96", 3, [](PatchFile& p) { p.header_size = 96; }, nullptr},
        {"image one byte larger", 5, [](PatchFile& p) { p.rom_size += 1; }, nullptr},
        {"image size is checked before the entry count", 5,
         [](PatchFile& p) {
             // A wrong image size alone gives 5 and a count of zero alone gives 3; 5 for both
             // shows that the size is looked at first.
             p.rom_size = 0x10000;
             p.entry_count_field = 0;
         },
         nullptr},
        {"other digest", 5, [](PatchFile& p) { p.rom_sha256[31] ^= 0x01; }, nullptr},
        {"digest of another image of the same size", 5,
         [](PatchFile& p) {
             std::vector<u8> other = make_image(0x8000);
             // Only the last byte differs, so the size matches and the digest alone can tell the
             // images apart. The digest must therefore cover the image to its very end.
             other[0x7FFF] ^= 0xFF;
             gbrt_sha256(other.data(), other.size(), p.rom_sha256);
         },
         nullptr},
        {"no entries", 3, [](PatchFile& p) { p.entry_count_field = 0; }, nullptr},
        {"4,097 entries", 3, [](PatchFile& p) { p.entry_count_field = 4097; }, nullptr},
        {"fewer entries than counted", 3, [](PatchFile& p) { p.entry_count_field = 3; }, nullptr},
        {"entry head cut short", 3, nullptr,
         [](const PatchFile& p) {
             PatchFile q = p;
             // The second entry goes but the count is put at 2, so the loader still looks for
             // another entry head after the first entry.
             q.entries.pop_back();
             q.entry_count_field = 2;
             std::vector<u8> bytes = q.bytes();
             // An entry head is eight bytes, a 32-bit offset and a 32-bit length, low byte first.
             // These five are the offset 0x300 and the first byte of the length 2, so the file
             // ends inside the length.
             bytes.insert(bytes.end(), {0x00, 0x03, 0x00, 0x00, 0x02});
             return bytes;
         }},
        {"length 0", 3,
         [](PatchFile& p) {
             // The bytes are cleared along with the length, so the file is consistent in itself
             // and only the rule against empty entries can refuse it.
             p.entries[1].length_field = 0;
             p.entries[1].expected.clear();
             p.entries[1].replacement.clear();
         },
         nullptr},
        {"offset beyond the image", 3, [](PatchFile& p) { p.entries[1].offset = 0x8001; }, nullptr},
        {"range running one byte past the image", 3,
         [](PatchFile& p) { p.entries[1].offset = 0x7FFF; }, nullptr},
        {"offset and length whose 32-bit sum wraps into the image", 3,
         [](PatchFile& p) {
             // 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, which would look like a range inside the
             // image. The bounds check has to subtract from the image size or add in a wider type.
             p.entries[1].offset = 0xFFFFFFF0u;
             p.entries[1].expected.assign(0x20, 0);
             p.entries[1].replacement.assign(0x20, 0);
         },
         nullptr},
        {"length that wraps past the image", 3,
         [](PatchFile& p) { p.entries[1].length_field = 0xFFFFFFFFu; }, nullptr},
        {"overlapping ranges", 3, [](PatchFile& p) { p.entries[1].offset = 0x203; }, nullptr},
        {"descending ranges", 3, [](PatchFile& p) { p.entries[1].offset = 0x100; }, nullptr},
        {"expected bytes cut short", 3, nullptr, [](const PatchFile& p) { return without_last(p, 3); }},
        {"replacement bytes cut short", 3, nullptr, [](const PatchFile& p) { return without_last(p, 1); }},
        {"short replacement wins over a wrong expected byte", 3, nullptr,
         [](const PatchFile& p) {
             PatchFile q = p;
             // A wrong expected byte alone gives 6. With the replacement cut short as well the
             // answer must be 3, so a mismatch may be reported only once the entry is known to be
             // complete.
             q.entries[1].expected[0] ^= 0xFF;
             return without_last(q, 1);
         }},
        {"one byte after the last entry", 3, [](PatchFile& p) { p.trailing = {0x00}; }, nullptr},
        {"first entry's expected bytes differ", 6, [](PatchFile& p) { p.entries[0].expected[3] ^= 0x40; },
         nullptr},
        {"last entry's expected bytes differ", 6, [](PatchFile& p) { p.entries[1].expected[0] ^= 0x01; },
         nullptr},
    };
    return cases;
}

TEST_F(DataModFile, EveryRefusalLeavesNothingAttached) {
    ASSERT_EQ(load(good_patch(image_)), 0u);  // the unspoilt file is good
    // Without this the good set would still be attached, and the checks for a null data_mod below
    // would fail on the first case.
    gbrt_data_mod_unload(ctx_.get());
    for (const RefusalCase& c : refusal_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load_case(c), c.status);
        EXPECT_EQ(ctx_->data_mod, nullptr);
        EXPECT_EQ(gbrt_data_mod_entry_count(ctx_.get()), 0u);
        EXPECT_EQ(read(0x200), image_[0x200]);
        EXPECT_EQ(read(0x301), image_[0x301]);
    }
    // Compares every byte of the image, since a patch may only change what reads return and not
    // the image itself.
    EXPECT_EQ(std::vector<u8>(ctx_->rom, ctx_->rom + ctx_->rom_size), image_);
}

TEST_F(DataModFile, EveryRefusalKeepsThePreviousSet) {
    PatchFile active = patch();
    // This range is clear of 0x200 and 0x300, so a refused file that leaked into the attached set
    // would show at 0x200.
    active.replace(image_, 0x1000, {0x5A, 0x5B, 0x5C});
    active.payload_id[0] = 0x77;
    ASSERT_EQ(load(active), 0u);
    const GBDataModState* set = ctx_->data_mod;
    for (const RefusalCase& c : refusal_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load_case(c), c.status);
        // Fatal, because the next lines read through set, and a replaced set may already have been
        // freed.
        ASSERT_EQ(ctx_->data_mod, set);
        EXPECT_EQ(gbrt_data_mod_entry_count(ctx_.get()), 1u);
        EXPECT_EQ(set->payload_id[0], 0x77);
        EXPECT_EQ(read(0x1001), 0x5B);
        EXPECT_EQ(read(0x200), image_[0x200]);
    }
    // Arguments and files that cannot be opened keep it too.
    EXPECT_EQ(gbrt_data_mod_load_file(ctx_.get(), nullptr), 1u);
    EXPECT_EQ(gbrt_data_mod_load_file(ctx_.get(), ""), 1u);
    EXPECT_EQ(gbrt_data_mod_load_file(ctx_.get(), dir_.file("missing").c_str()), 2u);
    // A folder is an I/O error, although reading nothing from it could be mistaken for an empty
    // file, which is status 3.
    EXPECT_EQ(gbrt_data_mod_load_file(ctx_.get(), dir_.path().c_str()), 2u);
    EXPECT_EQ(ctx_->data_mod, set);
    EXPECT_EQ(read(0x1002), 0x5C);
}

TEST_F(DataModFile, ArgumentsAndFilesThatCannotBeRead) {
    EXPECT_EQ(gbrt_data_mod_load_file(nullptr, dir_.file("x").c_str()), 1u);
    EXPECT_EQ(gbrt_data_mod_load_file(ctx_.get(), nullptr), 1u);
    EXPECT_EQ(gbrt_data_mod_load_file(ctx_.get(), ""), 1u);
    EXPECT_EQ(gbrt_data_mod_load_file(ctx_.get(), dir_.file("missing").c_str()), 2u);
    EXPECT_EQ(gbrt_data_mod_load_file(ctx_.get(), dir_.path().c_str()), 2u);  // a folder
    EXPECT_EQ(ctx_->data_mod, nullptr);

    // A context without an image, and one with an empty image.
    const GBConfig config = [] {
        GBConfig c;
        std::memset(&c, 0, sizeof(c));
        c.reserved0 = 100;
        return c;
    }();
    ContextPtr bare(gb_context_create(&config));
    // The file is a good one, so the status 1 below can only come from the context.
    ASSERT_EQ(good_patch(image_).write(dir_.file("good")), true);
    EXPECT_EQ(gbrt_data_mod_load_file(bare.get(), dir_.file("good").c_str()), 1u);
    // Loading an empty image succeeds, yet a patch has nothing to apply to, so the loader treats
    // this context like one that never had an image.
    ASSERT_TRUE(gb_context_load_rom(bare.get(), nullptr, 0));
    EXPECT_EQ(gbrt_data_mod_load_file(bare.get(), dir_.file("good").c_str()), 1u);
    EXPECT_EQ(bare->data_mod, nullptr);
}

TEST_F(DataModFile, StatusTexts) {
    const std::map<u32, std::string> texts = {
        {0, "ok"}, {1, "invalid argument"}, {2, "I/O error"}, {3, "invalid artifact"}, {4, "ABI mismatch"},
        {5, "ROM mismatch"}, {6, "source byte mismatch"}, {7, "out of memory"}, {8, "unknown"},
        {0xFFFFFFFFu, "unknown"},
    };
    // 8 is the first value after the known ones and 0xFFFFFFFF the largest, so both ends of the
    // unknown range are covered.
    for (const auto& [status, text] : texts) EXPECT_EQ(gbrt_data_mod_status_string(status), text) << status;
}

// ---- Accepted files --------------------------------------------------------------------

// The image itself never changes under a patch, so a state saved with a patch
// attached loads on the same image without it, and a state saved without one
// loads while a patch is attached; the patch stays as it was in both.
TEST_F(DataModFile, StatesCrossBetweenPatchedAndUnpatchedRuns) {
    ASSERT_EQ(load(good_patch(image_)), 0u);
    const std::string patched_state = dir_.file("patched.state");
    ASSERT_TRUE(gb_context_save_state_file(ctx_.get(), patched_state.c_str()));

    ContextPtr plain = image_context(image_);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(gb_context_load_state_file(plain.get(), patched_state.c_str()));
    EXPECT_EQ(plain->data_mod, nullptr);
    // The image holds 0x02 here and the patch shows 0xDE, so a patch carried over inside the state
    // file would be seen at once.
    EXPECT_EQ(gbrt_data_mod_read_rom(plain.get(), 0x200, false), image_[0x200]);

    const std::string plain_state = dir_.file("plain.state");
    ASSERT_TRUE(gb_context_save_state_file(plain.get(), plain_state.c_str()));
    EXPECT_TRUE(gb_context_load_state_file(ctx_.get(), plain_state.c_str()));
    EXPECT_EQ(gbrt_data_mod_entry_count(ctx_.get()), 2u);
    EXPECT_EQ(read(0x200), 0xDE);
}

TEST_F(DataModFile, AttachedSetKeepsItsEntriesAndLeavesTheImageAlone) {
    PatchFile p = good_patch(image_);
    ASSERT_EQ(load(p), 0u);
    ASSERT_NE(ctx_->data_mod, nullptr);
    EXPECT_EQ(std::memcmp(ctx_->data_mod->payload_id, p.payload_id, 32), 0);
    EXPECT_EQ(gbrt_data_mod_entry_count(ctx_.get()), 2u);
    EXPECT_EQ(ctx_->data_mod->entries[1].offset, 0x300u);
    EXPECT_EQ(ctx_->data_mod->entries[1].length, 2u);
    // The bytes just before, at both ends of and just after each range, where a search that is off
    // by one would go wrong, and the two ends of the image.
    const std::map<u64, u8> shown = {
        {0x1FF, image_[0x1FF]}, {0x200, 0xDE}, {0x203, 0xEF}, {0x204, image_[0x204]},
        {0x2FF, image_[0x2FF]}, {0x300, 0x11}, {0x301, 0x22}, {0x302, image_[0x302]},
        {0x0, image_[0x0]},     {0x7FFF, image_[0x7FFF]},
    };
    for (const auto& [offset, value] : shown) {
        EXPECT_EQ(read(offset), value) << std::hex << offset;
        // With true as the last argument the read gives the image's byte even inside a patched
        // range: 0x02 at 0x200, not 0xDE.
        EXPECT_EQ(gbrt_data_mod_read_rom(ctx_.get(), offset, true), image_[offset]) << std::hex << offset;
    }
    EXPECT_EQ(std::vector<u8>(ctx_->rom, ctx_->rom + ctx_->rom_size), image_);

    // A second file is checked against the image, not against what the first shows.
    PatchFile again = patch();
    // The image holds 0x05 at 0x201 while the attached set shows 0xAD. The patch expects 0x05, so
    // a check against the patched view would answer 6.
    again.replace(image_, 0x201, {0x01});
    EXPECT_EQ(load(again), 0u);
    EXPECT_EQ(read(0x201), 0x01);
    EXPECT_EQ(read(0x200), image_[0x200]);  // the first set is gone
    EXPECT_EQ(gbrt_data_mod_entry_count(ctx_.get()), 1u);
}

TEST_F(DataModFile, AdjacentRangesAndTheImageEnd) {
    PatchFile p = patch();
    p.replace(image_, 0x100, {1, 2, 3, 4});
    // The first range covers 0x100 to 0x103, so an entry starting at 0x104 touches it without
    // overlapping. Only a start below the previous end is refused.
    p.replace(image_, 0x104, {5, 6});
    std::vector<u8> tail(16);
    for (int i = 0; i < 16; ++i) tail[i] = static_cast<u8>(0xF0 + i);
    // 0x7FF0 + 16 is exactly 0x8000, the furthest a range may reach.
    p.replace(image_, 0x7FF0, tail);
    ASSERT_EQ(load(p), 0u);
    EXPECT_EQ(read(0x103), 4);
    EXPECT_EQ(read(0x104), 5);
    EXPECT_EQ(read(0x7FF0), 0xF0);
    EXPECT_EQ(read(0x7FFF), 0xFF);  // the last replacement byte
    // The replacement byte at 0x7FFF equals the 0xFF given for reads beyond the image, so the 0xFE
    // one place earlier shows that the end of the range really is patched.
    EXPECT_EQ(read(0x7FFE), 0xFE);
    EXPECT_EQ(read(0x8000), 0xFF);  // beyond the image
    // The largest offset there is: a bounds test that adds to it would wrap to a small number and
    // find it inside the image.
    EXPECT_EQ(gbrt_data_mod_read_rom(ctx_.get(), ~0ull, false), 0xFF);
    EXPECT_EQ(gbrt_data_mod_read_rom(nullptr, 0x100, false), 0xFF);
}

TEST_F(DataModFile, ResetKeepsTheSetAndANewImageDropsIt) {
    ASSERT_EQ(load(good_patch(image_)), 0u);
    gb_context_reset(ctx_.get(), true);
    EXPECT_EQ(read(0x200), 0xDE);
    // Even the same image loaded again drops the set, so a caller who wants the patch must load it
    // once more afterwards.
    ASSERT_TRUE(gb_context_load_rom(ctx_.get(), image_.data(), image_.size()));
    EXPECT_EQ(ctx_->data_mod, nullptr);
    EXPECT_EQ(read(0x200), image_[0x200]);
    gbrt_data_mod_unload(ctx_.get());  // nothing attached: nothing to do
    gbrt_data_mod_unload(nullptr);
    EXPECT_EQ(gbrt_data_mod_entry_count(nullptr), 0u);
}

TEST(DataModLimits, PatchedBytesUpToOneMebibyte) {
    ScratchDir dir;
    // 2 MiB leaves room for more patched bytes than the limit allows. Type 0x19 marks an MBC5
    // cartridge, as an image this large needs a mapper.
    const std::vector<u8> image = make_image(0x200000, 0x19);
    ContextPtr ctx = image_context(image);
    ASSERT_NE(ctx, nullptr);
    // Two entries with a gap, 1,048,576 bytes in all; then one byte more.
    for (const u32 extra : {0u, 1u}) {
        SCOPED_TRACE(extra);
        PatchFile p = PatchFile::for_image(image);
        p.replace(image, 0x10, std::vector<u8>(0x80000, 0xAB));
        // Two halves of 0x80000 bytes make 0x100000, the limit itself, and the second pass goes
        // over it by one. The limit is on the sum, as neither entry reaches it alone.
        p.replace(image, 0x100000, std::vector<u8>(0x80000 + extra, 0xCD));
        const std::string path = dir.file("big" + std::to_string(extra));
        ASSERT_TRUE(p.write(path));
        EXPECT_EQ(gbrt_data_mod_load_file(ctx.get(), path.c_str()), extra == 0 ? 0u : 3u);
        EXPECT_EQ(gbrt_data_mod_entry_count(ctx.get()), 2u);  // the accepted set stays
        EXPECT_EQ(gbrt_data_mod_read_rom(ctx.get(), 0x17FFFF, false), 0xCD);
        // In the second pass the refused file covers this offset with 0xCD, while the image holds
        // 0x00, so the check also shows that the set from the first pass is still the one in use.
        EXPECT_EQ(gbrt_data_mod_read_rom(ctx.get(), 0x180000, false), image[0x180000]);
    }
}

TEST(DataModLimits, FourThousandNinetySixEntries) {
    ScratchDir dir;
    const std::vector<u8> image = make_image(0x10000, 0x19);
    ContextPtr ctx = image_context(image);
    PatchFile p = PatchFile::for_image(image);
    // Each entry holds its own index, low byte first, and 4096 steps of 16 fill the 0x10000-byte
    // image. The last is 4095 = 0x0FFF, so its second byte, at 0xFFF1, is 0x0F.
    for (u32 i = 0; i < 4096; ++i) p.replace(image, i * 16, {static_cast<u8>(i), static_cast<u8>(i >> 8)});
    ASSERT_TRUE(p.write(dir.file("many")));
    ASSERT_EQ(gbrt_data_mod_load_file(ctx.get(), dir.file("many").c_str()), 0u);
    EXPECT_EQ(gbrt_data_mod_entry_count(ctx.get()), 4096u);
    EXPECT_EQ(gbrt_data_mod_read_rom(ctx.get(), 4095 * 16 + 1, false), 0x0F);
}

// The search over sorted entries finds the same byte as a walk over every entry,
// for sets of every shape: one entry, runs of adjacent ranges, wide gaps.
TEST(DataModLimits, SearchAgreesWithAWalkOverAllEntries) {
    ScratchDir dir;
    const std::vector<u8> image = make_image(0x10000, 0x19);
    ContextPtr ctx = image_context(image);
    // A fixed seed gives the same shapes in every run, so a failure can be repeated.
    std::mt19937 rng(1234);
    for (const u32 count : {1u, 2u, 3u, 17u, 255u, 1000u, 4096u}) {
        SCOPED_TRACE(count);
        PatchFile p = PatchFile::for_image(image);
        std::vector<u8> shown = image;
        u32 at = rng() % 64;
        for (u32 i = 0; i < count; ++i) {
            // Sets two bytes aside for each entry still to come, so that an early long entry
            // cannot use up the space of the later ones.
            const u32 room = static_cast<u32>(image.size()) - at - (count - i - 1) * 2;
            // Small sets get ranges of up to 300 bytes and sets of 100 entries or more up to 8, so
            // that even 4096 entries fit in 64 KiB. The added 1 keeps a length from being zero,
            // which the loader refuses.
            const u32 length = 1 + rng() % std::min<u32>(count < 100 ? 300 : 8, room / 2);
            std::vector<u8> bytes(length);
            for (u8& b : bytes) b = static_cast<u8>(rng());
            p.replace(image, at, bytes);
            std::copy(bytes.begin(), bytes.end(), shown.begin() + at);
            // A third of the steps leave no gap on purpose and the rest leave 0 to 5 bytes, so
            // runs of adjacent ranges and unpatched bytes between ranges both occur often.
            at += length + (rng() % 3 == 0 ? 0 : rng() % 6);
        }
        ASSERT_LE(at, image.size());
        const std::string path = dir.file("shape" + std::to_string(count));
        ASSERT_TRUE(p.write(path));
        ASSERT_EQ(gbrt_data_mod_load_file(ctx.get(), path.c_str()), 0u);
        for (u64 offset = 0; offset < image.size(); ++offset) {
            // Fatal, so that a wrong search stops at the first offset instead of reporting up to
            // 65,536 of them.
            ASSERT_EQ(gbrt_data_mod_read_rom(ctx.get(), offset, false), shown[offset]) << std::hex << offset;
        }
    }
}

// ---- Readers of the image ----------------------------------------------------------------

class PatchedReaders : public ::testing::Test {
protected:
    // Loads one patch with a range in each ROM window, then selects bank 3, where the second range
    // shows. Tests that need another bank must switch after this call.
    void attach(GBContext* ctx) {
        PatchFile p = PatchFile::for_image(image_);
        std::vector<u8> bytes(0xA0);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<u8>(0x80 + i);
        p.replace(image_, 0x0150, {0x3E, 0x5A});            // LD A,0x5A in place of LD A,0x12
        // Bank 3 starts at file offset 0xC000 and 0x4100 is 0x100 into the window, so the range
        // starts at 0xC100, the same as 0x4100 + 2 * 0x4000. Its 0xA0 bytes are just what one OAM
        // DMA copies.
        p.replace(image_, 0x4100 + 2 * 0x4000, bytes);  // bank 3, CPU address 0x4100
        ASSERT_TRUE(p.write(dir_.file("readers")));
        ASSERT_EQ(gbrt_data_mod_load_file(ctx, dir_.file("readers").c_str()), 0u);
        gb_write8(ctx, 0x2000, 0x03);  // MBC5: bank 3 at 4000-7FFF
    }
    // The replacement byte at 4100 + i.
    static u8 shown(u16 i) { return static_cast<u8>(0x80 + i); }

    ScratchDir dir_;
    std::vector<u8> image_ = [] {
        std::vector<u8> image = make_image(0x20000, 0x19);
        // 0150: LD A,0x12; LD (C000),A; JR -2
        const u8 code[] = {0x3E, 0x12, 0xEA, 0x00, 0xC0, 0x18, 0xFE};
        // The program stores its operand at C000 and then jumps to itself for ever, so wram[0]
        // tells which operand was fetched however long the context runs.
        std::copy(code, code + sizeof(code), image.begin() + 0x150);
        // Execution enters at 0100. A NOP and a jump lead past the cartridge header to the
        // program, with the address 0150 stored low byte first.
        image[0x100] = 0x00;
        image[0x101] = 0xC3;  // JP 0150
        image[0x102] = 0x50;
        image[0x103] = 0x01;
        return image;
    }();
};

TEST_F(PatchedReaders, BusReadsOfBothRomWindows) {
    ContextPtr ctx = image_context(image_);
    attach(ctx.get());
    EXPECT_EQ(gb_read8(ctx.get(), 0x4100), 0x80);
    EXPECT_EQ(gb_read8(ctx.get(), 0x419F), shown(0x9F));
    // The first byte after the range, still in bank 3: 0xC000 + 0x1A0 is 0xC1A0.
    EXPECT_EQ(gb_read8(ctx.get(), 0x41A0), image_[0xC1A0]);
    EXPECT_EQ(gb_read8(ctx.get(), 0x0151), 0x5A);
    gb_write8(ctx.get(), 0x2000, 0x02);  // another bank: the range is not there
    // Bank 2 puts 0x4100 at file offset 0x8100, so the lookup must go by the offset in the image
    // and not by the CPU address. The image holds 0x81 there and the patch shows 0x80.
    EXPECT_EQ(gb_read8(ctx.get(), 0x4100), image_[0x8100]);
}

TEST_F(PatchedReaders, OamDmaCopiesTheReplacementBytes) {
    for (const u32 model : {0u, 1u}) {
        SCOPED_TRACE(model);
        ContextPtr ctx = image_context(image_, model);
        attach(ctx.get());
        // The value is the high byte of the source, so the copy runs from 0x4100 to 0x419F.
        gb_write8(ctx.get(), 0xFF46, 0x41);
        // The copy takes 160 steps of 4 clocks; the ten extra steps leave room for its start. The
        // check of dma.active confirms that it has finished before OAM is compared.
        for (int i = 0; i < 170; ++i) gb_tick(ctx.get(), 4);
        ASSERT_EQ(ctx->dma.active, 0);
        for (u16 i = 0; i < 0xA0; ++i) ASSERT_EQ(ctx->oam[i], shown(i)) << i;
    }
}

TEST_F(PatchedReaders, HdmaCopiesTheReplacementBytes) {
    ContextPtr ctx = image_context(image_, 1);
    attach(ctx.get());
    // FF51 and FF52 hold the source, 0x4100, and FF53 and FF54 the target, the start of VRAM. All
    // four must be set before the write to FF55, which starts the copy.
    gb_write8(ctx.get(), 0xFF51, 0x41);
    gb_write8(ctx.get(), 0xFF52, 0x00);
    gb_write8(ctx.get(), 0xFF53, 0x00);
    gb_write8(ctx.get(), 0xFF54, 0x00);
    // Bit 7 is clear, which asks for the whole copy at once and not one block per HBlank. The low
    // bits hold the block count less one: (9 + 1) * 16 is 160 bytes.
    gb_write8(ctx.get(), 0xFF55, 0x09);  // ten blocks of 16 bytes, at once
    for (u16 i = 0; i < 0xA0; ++i) ASSERT_EQ(ctx->vram[i], shown(i)) << i;
    // The byte after the last block is untouched, so the copy did not run on.
    EXPECT_EQ(ctx->vram[0xA0], 0);
}

TEST_F(PatchedReaders, InterpreterFetchesThePatchedOperand) {
    ContextPtr ctx = image_context(image_);
    attach(ctx.get());
    // Runs in short slices and stops as soon as the store is seen; the limit of 20 keeps a wrong
    // operand from hanging the test.
    for (int i = 0; i < 20 && ctx->wram[0] != 0x5A; ++i) gb_run_cycles(ctx.get(), 1000);
    EXPECT_EQ(ctx->wram[0], 0x5A);

    ContextPtr plain = image_context(image_);
    // The same program without the patch must store its own 0x12, which shows that the 0x5A above
    // came from the patch.
    for (int i = 0; i < 20 && plain->wram[0] != 0x12; ++i) gb_run_cycles(plain.get(), 1000);
    EXPECT_EQ(plain->wram[0], 0x12);
}

}  // namespace
