// Installing a chosen cartridge image in process: which translation runs it, which
// save id names its files, and how much of a short image is read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "core/context.h"
#include "driver/builtin.h"
#include "exec/translation.h"
#include "tests/support/allocation_failure.h"

namespace {

std::vector<u8> image_with_title(const char* title, u8 fill = 0x00) {
    std::vector<u8> image(0x8000, fill);
    std::memset(&image[0x134], 0, 16);
    std::memcpy(&image[0x134], title, std::strlen(title));
    image[0x147] = 0x00;
    image[0x149] = 0x00;
    return image;
}

void untranslated_page(GBContext*, u16, u16) {}

class ChosenImage : public testing::Test {
protected:
    std::vector<u8> builtin = image_with_title("VORLIX BRACKLE", 0x11);
    GBTranslation translation{};
    GBContext* ctx = nullptr;

    void SetUp() override {
        translation.name = "Vorlix_Brackle__U__";
        for (auto& page : translation.pages) page = untranslated_page;
        translation.image = builtin.data();
        translation.image_size = builtin.size();
        gbrt_set_translation(&translation);
        ctx = gb_context_create(gb_program_default_config());
        ASSERT_NE(ctx, nullptr);
        gb_context_set_save_id(ctx, translation.name);
        gb_program_install_builtin(ctx, &translation);
    }
    void TearDown() override {
        gb_context_destroy(ctx);
        gbrt_set_translation(nullptr);
    }
};

}  // namespace

TEST_F(ChosenImage, TheBuiltInImageItselfKeepsTranslationAndSaveId) {
    std::vector<u8> same = builtin;
    gb_program_install_chosen_image(ctx, &translation, same.data(), same.size());
    EXPECT_EQ(gbrt_get_translation(), &translation);
    EXPECT_STREQ(ctx->save_id, "Vorlix_Brackle__U__");
}

TEST_F(ChosenImage, AnotherImageRunsWithoutTheTranslation) {
    std::vector<u8> other = builtin;
    other[0x4000] ^= 0xFF;  // same title, one different byte
    gb_program_install_chosen_image(ctx, &translation, other.data(), other.size());
    EXPECT_EQ(gbrt_get_translation(), nullptr);
    // The same title keeps the shared save id.
    EXPECT_STREQ(ctx->save_id, "Vorlix_Brackle__U__");
}

TEST_F(ChosenImage, AnotherTitleGetsItsOwnSaveId) {
    std::vector<u8> other = image_with_title("CPU_INSTRS");
    gb_program_install_chosen_image(ctx, &translation, other.data(), other.size());
    EXPECT_EQ(gbrt_get_translation(), nullptr);
    EXPECT_STREQ(ctx->save_id, "CPU_INSTRS");
}

TEST_F(ChosenImage, AnImageThatCannotBeCopiedLeavesTranslationAndSaveIdAsTheyWere) {
    // The context frees its image, then cannot allocate the copy.
    std::vector<u8> other = image_with_title("TOO LARGE");
    other.resize(0x8123);  // a size of its own, which nothing else allocates
    {
        const RefusedAllocations refused(other.size());
        EXPECT_FALSE(gb_program_install_chosen_image(ctx, &translation, other.data(), other.size()));
    }
    EXPECT_EQ(ctx->rom, nullptr);
    EXPECT_EQ(gbrt_get_translation(), &translation);
    EXPECT_STREQ(ctx->save_id, "Vorlix_Brackle__U__");
    // The built-in image goes back in.
    EXPECT_TRUE(gb_program_install_builtin(ctx, &translation));
    EXPECT_EQ(ctx->rom_size, builtin.size());
}

TEST(SaveTitle, CleanedHeaderTitles) {
    auto title_of = [](const std::vector<u8>& image) { return gb_image_save_title(image.data(), image.size()); };
    EXPECT_EQ(title_of(image_with_title("POKEMON RED")), "POKEMON RED");
    EXPECT_EQ(title_of(image_with_title("TRAIL   ")), "TRAIL");
    EXPECT_EQ(title_of(image_with_title("A/B\\C")), "A_B_C");
    EXPECT_EQ(title_of(image_with_title("A..B...")), "A__B__.");
    EXPECT_EQ(title_of(image_with_title("")), "UNKNOWN_GAME");
    std::vector<u8> cgb = image_with_title("TETRIS DX COLOR");
    cgb[0x143] = 0x80;  // the CGB flag ends the title
    EXPECT_EQ(title_of(cgb), "TETRIS DX COLOR");
    std::vector<u8> stop = image_with_title("AB");
    stop[0x136] = 0x01;
    stop[0x137] = 'C';
    EXPECT_EQ(title_of(stop), "AB");
    EXPECT_EQ(gb_image_save_title(stop.data(), 0x143), "UNKNOWN_GAME");
    EXPECT_EQ(gb_image_save_title(nullptr, 0), "UNKNOWN_GAME");
}

// An image that ends right before a page the process may not read: a read past
// its end would end the test. Without the CGB flag byte (0x143) the cartridge
// flags stay those of the record; with it they follow it.
TEST(ShortImage, NothingPastTheEndIsRead) {
    const long page = sysconf(_SC_PAGESIZE);
    for (size_t size : {size_t{1}, size_t{0x143}, size_t{0x144}, size_t{0x147}}) {
        SCOPED_TRACE(size);
        u8* area = static_cast<u8*>(mmap(nullptr, static_cast<size_t>(page) * 2, PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(area, MAP_FAILED);
        ASSERT_EQ(mprotect(area + page, static_cast<size_t>(page), PROT_NONE), 0);
        u8* image = area + page - size;
        std::memset(image, 0x3C, size);

        GBConfig config = *gb_program_default_config();
        gb_program_take_cartridge_flags(&config, image, size);
        EXPECT_EQ(config.cart_cgb_supported, size > 0x143 ? 0 : 1);  // 0x3C does not claim CGB support
        EXPECT_EQ(config.cart_cgb_only, 0);

        GBContext* ctx = gb_context_create(nullptr);
        ASSERT_NE(ctx, nullptr);
        ctx->mbc_type = 0x1E;
        gb_program_install_chosen(ctx, image, size);
        EXPECT_EQ(ctx->mbc_type, 0x1E);  // no type byte: the type stays
        gb_context_destroy(ctx);
        munmap(area, static_cast<size_t>(page) * 2);
    }
}
