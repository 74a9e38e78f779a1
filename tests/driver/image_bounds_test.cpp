// The driver reads the built-in image of a translation, and a chosen image before
// its copy, where they lie: each reader stays within the size it is given. Every
// image here ends right before a page the process may not read, so a read past
// its end ends the test.
#include <gtest/gtest.h>

#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "core/context.h"
#include "driver/builtin.h"
#include "exec/translation.h"

namespace {

// `size` bytes of `fill` up to the start of an unreadable page.
class GuardedImage {
public:
    GuardedImage(size_t size, u8 fill) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
        const size_t pages = (size + page_ - 1) / page_ + 1;
        length_ = pages * page_;
        void* area = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) return;
        area_ = static_cast<u8*>(area);
        u8* guard = area_ + length_ - page_;
        if (mprotect(guard, page_, PROT_NONE) != 0) return;
        data_ = guard - size;
        for (size_t i = 0; i < size; ++i) data_[i] = fill;
    }
    ~GuardedImage() {
        if (area_ != nullptr) munmap(area_, length_);
    }
    GuardedImage(const GuardedImage&) = delete;
    GuardedImage& operator=(const GuardedImage&) = delete;
    const u8* data() const { return data_; }

private:
    size_t page_;
    size_t length_ = 0;
    u8* area_ = nullptr;
    u8* data_ = nullptr;
};

void untranslated_page(GBContext*, u16, u16) {}

}  // namespace

TEST(ImageBounds, EveryReaderStopsAtTheSizeItIsGiven) {
    // Around the header's title (0134-0143), CGB flag (0143), type (0147) and
    // sizes (0148, 0149); 0xC0 reads as a CGB-only flag and as no title character.
    for (size_t size : {size_t{0}, size_t{1}, size_t{0x134}, size_t{0x143}, size_t{0x144}, size_t{0x147},
                        size_t{0x148}, size_t{0x14A}, size_t{0x8000}}) {
        SCOPED_TRACE(size);
        const GuardedImage builtin(size, 0xC0);
        ASSERT_NE(builtin.data(), nullptr);
        GBTranslation translation{};
        translation.name = "Guarded";
        for (auto& page : translation.pages) page = untranslated_page;
        translation.image = builtin.data();
        translation.image_size = size;

        const GBConfig config = gb_program_config_for(&translation);
        GBContext* ctx = gb_context_create(&config);
        ASSERT_NE(ctx, nullptr);
        EXPECT_TRUE(gb_program_install_builtin(ctx, &translation));
        EXPECT_EQ(ctx->rom_size, size);
        EXPECT_EQ(gb_image_save_title(builtin.data(), size), "UNKNOWN_GAME");
        EXPECT_TRUE(gb_image_matches_translation(&translation, builtin.data(), size));

        // A chosen image as long as the built-in one, with other bytes.
        const GuardedImage chosen(size, 0x3C);
        ASSERT_NE(chosen.data(), nullptr);
        EXPECT_EQ(gb_image_matches_translation(&translation, chosen.data(), size), size == 0);
        EXPECT_TRUE(gb_program_install_chosen_image(ctx, &translation, chosen.data(), size));
        EXPECT_EQ(ctx->rom_size, size);
        gb_context_destroy(ctx);
        gbrt_set_translation(nullptr);
    }
}
