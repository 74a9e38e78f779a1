// A patch load whose allocations fail one at a time: each failure is "out of
// memory" (or, when the file's own stream cannot be made, "I/O error") and leaves
// the attached set as it was.
//
// This program supplies malloc and calloc itself, handing them to the C library's
// own allocator unless a failure is armed; it is built on its own so that no other
// test shares this allocator.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/context.h"
#include "persist/data_mod.h"
#include "tests/data_mod/patch_file.h"
#include "tests/support/rom_runner.h"

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);

namespace {

// -1: nothing armed; n >= 0: the allocation after n more succeeds fails.
int g_fail_after = -1;
int g_allocations = 0;

bool fail_now() {
    ++g_allocations;
    if (g_fail_after < 0) return false;
    return g_fail_after-- == 0;
}

}  // namespace

extern "C" void* malloc(size_t size) { return fail_now() ? nullptr : __libc_malloc(size); }
extern "C" void* calloc(size_t count, size_t size) { return fail_now() ? nullptr : __libc_calloc(count, size); }

namespace {

using corvane_test::PatchFile;

TEST(DataModAllocation, EachFailedAllocationIsRefusedAndKeepsThePreviousSet) {
    char name[] = "/tmp/corvane-alloc-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string dir = name;

    std::vector<u8> image(0x8000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<u8>(i * 13);
    GBContext* ctx = create_image_context(image, 0, false);
    ASSERT_NE(ctx, nullptr);

    PatchFile first = PatchFile::for_image(image);
    first.replace(image, 0x10, {0xAA});
    ASSERT_TRUE(first.write(dir + "/first"));
    ASSERT_EQ(gbrt_data_mod_load_file(ctx, (dir + "/first").c_str()), 0u);
    const GBDataModState* kept = ctx->data_mod;

    PatchFile second = PatchFile::for_image(image);
    second.replace(image, 0x100, {1, 2, 3});
    second.replace(image, 0x200, std::vector<u8>(5000, 9));
    second.replace(image, 0x3000, {4});
    const std::string path = dir + "/second";
    ASSERT_TRUE(second.write(path));

    // Count the allocations of a load that succeeds, on a scratch context.
    GBContext* scratch = create_image_context(image, 0, false);
    ASSERT_NE(scratch, nullptr);
    g_allocations = 0;
    ASSERT_EQ(gbrt_data_mod_load_file(scratch, path.c_str()), 0u);
    const int needed = g_allocations;
    gb_context_destroy(scratch);
    ASSERT_GE(needed, 5);  // the set, its entries and three replacement buffers at least

    int out_of_memory = 0;
    for (int k = 0; k < needed; ++k) {
        g_fail_after = k;
        const GBDataModStatus status = gbrt_data_mod_load_file(ctx, path.c_str());
        g_fail_after = -1;
        SCOPED_TRACE(k);
        if (status == 0u) {
            // The C library managed without this allocation (a stream buffer).
            ASSERT_EQ(gbrt_data_mod_load_file(ctx, (dir + "/first").c_str()), 0u);
            kept = ctx->data_mod;
            continue;
        }
        EXPECT_TRUE(status == 7u || status == 2u) << status;
        if (status == 7u) ++out_of_memory;
        EXPECT_EQ(ctx->data_mod, kept);
        EXPECT_EQ(gbrt_data_mod_entry_count(ctx), 1u);
        EXPECT_EQ(gbrt_data_mod_read_rom(ctx, 0x10, false), 0xAA);
        EXPECT_EQ(gbrt_data_mod_read_rom(ctx, 0x100, false), image[0x100]);
    }
    EXPECT_GE(out_of_memory, 5);

    gb_context_destroy(ctx);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
