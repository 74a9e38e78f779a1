/*
 * Checks how cartridge images are loaded and how writes to 0000-7FFF steer what the bus returns.
 * Most tests build an image, make a context from it, drive the mapper through gb_write8 and
 * compare the outcome with context fields or bytes read back. The bank tests depend on marks in
 * the image: the first and last two bytes of a bank hold its number, so a plain read tells which
 * bank is mapped. The RAM tests compare gb_read8 with ctx->eram and must open the RAM gate first,
 * since a closed gate reads 0xFF and drops writes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "core/bus.h"
#include "core/cartridge.h"
#include "core/context.h"
#include "test_image.h"
#include "tests/support/allocation_failure.h"

using corvane_test::ContextPtr;
using corvane_test::make_cart_context;
using corvane_test::make_context;
using corvane_test::make_image;

namespace {

// Copied to offset 0x104, these 48 bytes end at 0x133. MulticartDetection flips one bit in the
// last byte of the second copy and expects detection to fail, so the whole length matters.
const u8 kLogo[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};

// The second copy sits at 0x40104, which is offset 0x104 of bank 0x10 (0x40000 / 0x4000), and its
// presence is what makes an MBC1 image count as a multicart. Neither copy touches the bank marks
// at the edges of a bank, so bank_seen_at still works on the result.
std::vector<u8> multicart_image(u8 type = 0x01) {
    std::vector<u8> image = make_image(0x100000, type);
    std::memcpy(&image[0x104], kLogo, sizeof(kLogo));
    std::memcpy(&image[0x40104], kLogo, sizeof(kLogo));
    return image;
}

// Joins two bus reads, low byte first. One byte would not do: the MBC5 rows reach bank 0x100,
// whose low byte is the same as that of bank 0.
u16 bank_seen_at(GBContext* ctx, u16 area) {
    return static_cast<u16>(gb_read8(ctx, area) | (gb_read8(ctx, static_cast<u16>(area + 1)) << 8));
}

using Writes = std::vector<std::pair<u16, u8>>;

struct BankCase {
    const char* name;
    std::vector<u8> image;
    // Applied in list order to a fresh context, so a row can set the upper bits, the lower bits
    // and the mode in whatever sequence it wants to test.
    Writes writes;
    u16 low_bank;   // bank at 0000-3FFF
    u16 high_bank;  // bank at 4000-7FFF
};

}  // namespace

TEST(CartridgeBanks, ResolutionPerMapper) {
    // A row's numbers come from the register widths, then a modulo by the count of whole 16 KiB
    // banks. On MBC1 the bank is upper * 32 + lower: upper 1 and lower 3 make 0x23, which 512 KiB
    // (32 banks) reduces to 3. Lower 0 becomes 1 before the modulo, so 3 on a three-bank image
    // still ends at 0. On a multicart the bank is upper * 16 plus four lower bits, yet the zero
    // test looks at five: 0x10 is not zero, so upper 1 gives 0x10 and not 0x11.
    const std::vector<BankCase> cases = {
        {"no mapper 16 KiB shows its only bank twice", make_image(0x4000, 0x00), {{0x2000, 3}}, 0, 0},
        {"no mapper 32 KiB ignores the bank register", make_image(0x8000, 0x00), {{0x2000, 3}}, 0, 1},
        {"type 08 32 KiB", make_image(0x8000, 0x08), {{0x2000, 0}}, 0, 1},
        {"no mapper 0x5000 bytes has one bank", make_image(0x5000, 0x00), {}, 0, 0},
        {"mbc1 after reset", make_image(0x200000, 0x01), {}, 0, 1},
        {"mbc1 0 maps bank 1", make_image(0x200000, 0x01), {{0x2000, 0x00}}, 0, 1},
        {"mbc1 0x20 is cut to 0 and maps bank 1", make_image(0x200000, 0x01), {{0x2000, 0x20}}, 0, 1},
        {"mbc1 low bits", make_image(0x200000, 0x01), {{0x3FFF, 0x1F}}, 0, 0x1F},
        {"mbc1 upper 1 lower 1 mode 0", make_image(0x200000, 0x01), {{0x4000, 1}, {0x2000, 1}}, 0, 0x21},
        {"mbc1 upper 1 lower 1 mode 1", make_image(0x200000, 0x01), {{0x4000, 1}, {0x2000, 1}, {0x6000, 1}},
         0x20, 0x21},
        {"mbc1 upper 3 mode 1", make_image(0x200000, 0x03), {{0x5FFF, 0xFF}, {0x7FFF, 0x01}, {0x2000, 2}}, 0x60,
         0x62},
        {"mbc1 upper bits wrap on 512 KiB", make_image(0x80000, 0x01), {{0x4000, 1}, {0x2000, 3}, {0x6000, 1}},
         0, 3},
        {"mbc1 odd size of 3 banks", make_image(0xC000, 0x01), {{0x2000, 4}}, 0, 1},
        {"mbc1 bank equal to the count wraps to 0", make_image(0xC000, 0x01), {{0x2000, 3}}, 0, 0},
        {"mbc1 multicart lower 0x10 has low bits 0", multicart_image(), {{0x4000, 1}, {0x2000, 0x10}}, 0, 0x10},
        {"mbc1 multicart lower 0x12", multicart_image(), {{0x4000, 1}, {0x2000, 0x12}}, 0, 0x12},
        {"mbc1 multicart lower 0 maps low 1", multicart_image(), {{0x4000, 2}, {0x2000, 0}}, 0, 0x21},
        {"mbc1 multicart mode 1", multicart_image(0x02), {{0x4000, 3}, {0x6000, 1}, {0x2000, 5}}, 0x30, 0x35},
        {"mbc2 bank select needs address bit 8", make_image(0x40000, 0x05), {{0x2100, 0x13}}, 0, 3},
        {"mbc2 bit 8 clear is ram enable", make_image(0x40000, 0x05), {{0x2000, 0x05}}, 0, 1},
        {"mbc2 0 maps bank 1", make_image(0x40000, 0x06), {{0x0100, 0x00}}, 0, 1},
        {"mbc2 ignores 4000 up", make_image(0x40000, 0x05), {{0x4100, 0x07}}, 0, 1},
        {"mbc3 0x80 maps bank 1", make_image(0x200000, 0x13), {{0x2000, 0x80}}, 0, 1},
        {"mbc3 seven bits", make_image(0x200000, 0x11), {{0x2000, 0xFF}}, 0, 0x7F},
        {"mbc3 ram select keeps the rom bank", make_image(0x200000, 0x11), {{0x2000, 0x09}, {0x4000, 0x0D}}, 0,
         9},
        {"mbc5 0 maps bank 0", make_image(0x800000, 0x19), {{0x2000, 0x00}}, 0, 0},
        {"mbc5 eight bits", make_image(0x800000, 0x1A), {{0x2FFF, 0xAB}}, 0, 0xAB},
        {"mbc5 ninth bit", make_image(0x800000, 0x1B), {{0x3000, 0x01}, {0x2000, 0x00}}, 0, 0x100},
        {"mbc5 ninth bit is masked", make_image(0x800000, 0x1E), {{0x3000, 0x03}, {0x2000, 0x05}}, 0, 0x105},
        {"mbc5 modulo the count", make_image(0x40000, 0x19), {{0x2000, 0x11}}, 0, 1},
        {"generic 0 maps 1", make_image(0x80000, 0x20), {{0x2000, 0x00}}, 0, 1},
        {"generic five bits", make_image(0x80000, 0x0D), {{0x2000, 0xE5}}, 0, 5},
        {"generic modulo the count", make_image(0x10000, 0xFF), {{0x2000, 0x06}}, 0, 2},
        {"generic ignores 4000 up", make_image(0x80000, 0x22), {{0x4000, 0x06}, {0x6000, 1}}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContextPtr ctx = make_cart_context(c.image);
        ASSERT_TRUE(ctx);
        for (auto [address, value] : c.writes) gb_write8(ctx.get(), address, value);
        // Both edges of each area are resolved, which catches a boundary that is off by one. The
        // reads that follow must agree with the resolver, so the bus path and gb_resolve_rom_bank
        // cannot drift apart unnoticed.
        EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), 0x0000), c.low_bank);
        EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), 0x3FFF), c.low_bank);
        EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), 0x4000), c.high_bank);
        EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), 0x7FFF), c.high_bank);
        EXPECT_EQ(bank_seen_at(ctx.get(), 0x0000), c.low_bank);
        EXPECT_EQ(bank_seen_at(ctx.get(), 0x4000), c.high_bank);
        // The closing mark of a bank exists only if the image holds at least one whole bank.
        if (c.image.size() >= 0x4000) {
            EXPECT_EQ(bank_seen_at(ctx.get(), 0x7FFE), c.high_bank);
        }
        // The image itself never changes through writes.
        EXPECT_EQ(0, std::memcmp(ctx->rom, c.image.data(), c.image.size()));
    }
}

// ctx->rom_bank is the combined number the mapper computes on a register write. For MBC1 that is 1
// * 32 + 2 = 0x22. The generic mapper keeps 7 there, and the four banks of the 0x10000 image turn
// it into 7 % 4 = 3 during resolution.
TEST(CartridgeBanks, RecomputedBankFollowsTheMapper) {
    ContextPtr ctx = make_cart_context(make_image(0x200000, 0x01));
    gb_write8(ctx.get(), 0x4000, 1);
    gb_write8(ctx.get(), 0x2000, 2);
    EXPECT_EQ(ctx->rom_bank, 0x22);
    ContextPtr gen = make_cart_context(make_image(0x10000, 0x20));
    gb_write8(gen.get(), 0x2000, 0x07);
    EXPECT_EQ(gen->rom_bank, 7);  // stored as written, taken modulo only when read
    EXPECT_EQ(gb_resolve_rom_bank(gen.get(), 0x4000), 3);
}

TEST(CartridgeBanks, ImagesWithoutAWholeBank) {
    // 0x200 bytes: 0000-01FF and 4000-41FF read the image, the rest 0xFF.
    const std::vector<u8> image = make_image(0x200, 0x00);
    ContextPtr ctx = make_cart_context(image);
    ASSERT_TRUE(ctx);
    // The offsets cover the first byte, one in the middle and the last byte of the image. Both
    // areas must show the same bytes, because with no whole bank the upper area falls back to bank
    // 0.
    for (u16 a : {0x0000, 0x0150, 0x01FF}) {
        EXPECT_EQ(gb_read8(ctx.get(), a), image[a]) << a;
        EXPECT_EQ(gb_read8(ctx.get(), static_cast<u16>(0x4000 + a)), image[a]) << a;
    }
    for (u16 a : {0x0200, 0x3FFF, 0x4200, 0x7FFF}) EXPECT_EQ(gb_read8(ctx.get(), a), 0xFF) << a;

    // Every mapper family resolves bank 0 rather than dividing by a count of 0.
    for (u8 type : {0x01, 0x05, 0x0F, 0x19, 0x20}) {
        SCOPED_TRACE(static_cast<int>(type));
        ContextPtr small = make_cart_context(make_image(0x200, type));
        ASSERT_TRUE(small);
        // Address 0x2100 has bit 8 set, so it selects a bank on MBC2 as well as on the other
        // families. At 0x2000 the MBC2 row would write the RAM gate instead and leave the bank
        // register untested.
        gb_write8(small.get(), 0x2100, 0x05);
        gb_write8(small.get(), 0x6000, 0x01);
        EXPECT_EQ(gb_resolve_rom_bank(small.get(), 0x4000), 0);
        EXPECT_EQ(gb_resolve_rom_bank(small.get(), 0x0000), 0);
        // Starts at a value that no expected result uses, so the check for 0x10 proves that the
        // call stored something.
        u64 offset = 99;
        EXPECT_TRUE(gb_resolve_rom_offset(small.get(), 0x4010, &offset));
        EXPECT_EQ(offset, 0x10u);
        // 0x4200 maps to offset 0x200 in bank 0, exactly the image size and so the first offset
        // out of range.
        EXPECT_FALSE(gb_resolve_rom_offset(small.get(), 0x4200, &offset));
        EXPECT_EQ(offset, 0x10u);  // left alone on failure
    }
}

// Offsets are bank * 0x4000 plus the low 14 address bits, bounded by the image size. A 0x5000-byte
// image has one whole bank, so 0x4FFF resolves in bank 0 to 0x0FFF. Addresses from 0x8000 up and a
// null context are refused; gb_resolve_rom_bank has no failure result and answers 0 for them.
TEST(CartridgeBanks, OffsetResolution) {
    ContextPtr ctx = make_cart_context(make_image(0x5000, 0x00));
    u64 offset = 0;
    EXPECT_TRUE(gb_resolve_rom_offset(ctx.get(), 0x4FFF, &offset));
    EXPECT_EQ(offset, 0x0FFFu);  // the partial second bank is never reachable
    EXPECT_FALSE(gb_resolve_rom_offset(ctx.get(), 0x8000, &offset));
    EXPECT_FALSE(gb_resolve_rom_offset(nullptr, 0x0000, &offset));
    EXPECT_EQ(gb_resolve_rom_bank(nullptr, 0x4000), 0);
    EXPECT_EQ(gb_resolve_rom_bank(ctx.get(), 0x8000), 0);

    // The image has 32 banks, so 0x1F is the last one and passes the modulo unchanged: 0x1F *
    // 0x4000 + 0x123 = 0x7C123.
    ContextPtr big = make_cart_context(make_image(0x80000, 0x19));
    gb_write8(big.get(), 0x2000, 0x1F);
    EXPECT_TRUE(gb_resolve_rom_offset(big.get(), 0x4123, &offset));
    EXPECT_EQ(offset, 0x1Fu * 0x4000 + 0x0123);

    ContextPtr empty = make_context();
    EXPECT_FALSE(gb_resolve_rom_offset(empty.get(), 0x0000, &offset));
    EXPECT_EQ(gb_read8(empty.get(), 0x0000), 0xFF);
    EXPECT_EQ(gb_read8(empty.get(), 0x7FFF), 0xFF);
}

// ---- loading --------------------------------------------------------------------

TEST(CartridgeLoad, HeaderFieldsAndExternalRamSize) {
    // The RAM size follows the header code except on MBC2 (05 and 06), which has 512 cells
    // whatever the code says: 06 with code 04 still gives 512. Codes 06 and FF yield no RAM.
    // Battery and RAM are independent: 0F has a battery without RAM, 12 has RAM without a battery.
    struct { u8 type; u8 ram_code; u64 eram_size; bool battery; } cases[] = {
        {0x00, 0x00, 0, false},       {0x01, 0x01, 0x800, false},   {0x02, 0x02, 0x2000, false},
        {0x03, 0x03, 0x8000, true},   {0x05, 0x00, 512, false},     {0x06, 0x04, 512, true},
        {0x0F, 0x00, 0, true},        {0x10, 0x04, 0x20000, true},  {0x13, 0x05, 0x10000, true},
        {0x19, 0x06, 0, false},       {0x1B, 0x02, 0x2000, true},   {0x1E, 0x03, 0x8000, true},
        {0x09, 0x02, 0x2000, true},   {0x0D, 0x02, 0x2000, true},   {0x22, 0x01, 0x800, true},
        {0xFF, 0x02, 0x2000, true},   {0x11, 0xFF, 0, false},       {0x12, 0x02, 0x2000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        EXPECT_EQ(gb_cartridge_eram_size(c.type, c.ram_code), c.eram_size);
        EXPECT_EQ(gb_cartridge_has_battery(c.type), c.battery);
        ContextPtr ctx = make_cart_context(make_image(0x8000, c.type, c.ram_code));
        ASSERT_TRUE(ctx);
        EXPECT_EQ(ctx->mbc_type, c.type);
        EXPECT_EQ(ctx->eram_size, c.eram_size);
        EXPECT_EQ(ctx->eram != nullptr, c.eram_size != 0);
        if (ctx->eram != nullptr) {
            // ASSERT ends the test at the first nonzero byte; EXPECT could report up to 0x20000
            // failures for one bad buffer.
            for (u64 i = 0; i < ctx->eram_size; ++i) ASSERT_EQ(ctx->eram[i], 0) << i;
        }
    }
    for (u8 type : {0x04, 0x07, 0x0A, 0x0C, 0x14, 0x1F, 0x20, 0xFE}) {
        EXPECT_FALSE(gb_cartridge_has_battery(type)) << static_cast<int>(type);
    }
}

TEST(CartridgeLoad, ShortImageKeepsThePreviousMapperAndRam) {
    ContextPtr ctx = make_cart_context(make_image(0x8000, 0x03, 0x02));
    ASSERT_TRUE(ctx);
    u8* eram = ctx->eram;
    ctx->eram[5] = 0x42;
    // With 0x149 bytes the last valid index is 0x148, so the RAM size code at 0x149 is missing.
    // The fill value 0x11 would be a valid mapper type at 0x147, so seeing type 03 afterwards
    // proves that the incomplete header was not applied.
    std::vector<u8> short_image(0x149, 0x11);
    ASSERT_TRUE(gb_context_load_rom(ctx.get(), short_image.data(), short_image.size()));
    EXPECT_EQ(ctx->rom_size, 0x149u);
    EXPECT_EQ(ctx->mbc_type, 0x03);
    // The same pointer and the stored 0x42 together show that the RAM was neither reallocated nor
    // cleared.
    EXPECT_EQ(ctx->eram, eram);
    EXPECT_EQ(ctx->eram[5], 0x42);
    EXPECT_EQ(gb_read8(ctx.get(), 0x0010), 0x11);
    EXPECT_EQ(gb_read8(ctx.get(), 0x0149), 0xFF);
}

TEST(CartridgeLoad, LoadResetsTheClockButNotTheMapperRegisters) {
    ContextPtr ctx = make_cart_context(make_image(0x200000, 0x10, 0x03));
    gb_write8(ctx.get(), 0x2000, 0x05);
    // Both fields are moved away from their reset values, otherwise the checks after the second
    // load would pass even if the clock were left alone.
    ctx->rtc.s = 30;
    ctx->rtc.active = 0;
    const std::vector<u8> other = make_image(0x200000, 0x13, 0x03);
    ASSERT_TRUE(gb_context_load_rom(ctx.get(), other.data(), other.size()));
    EXPECT_EQ(ctx->rtc.s, 0);
    EXPECT_EQ(ctx->rtc.active, 1);
    // The bank register written under the first image carries over, so a caller that swaps images
    // starts in the old bank until the program selects another.
    EXPECT_EQ(ctx->rom_bank_lower, 5);
    EXPECT_EQ(ctx->mbc_type, 0x13);
}

TEST(CartridgeLoad, FailedCopyLeavesNoImage) {
    ContextPtr ctx = make_cart_context(make_image(0x8000, 0x01, 0x02));
    ASSERT_TRUE(ctx);
    // The copy cannot be allocated: nothing of the new image is read.
    const std::vector<u8> refused_image = make_image(0x8123, 0x03);
    {
        // The refusal is scoped to this block and ends before the later load, which needs its
        // allocation to succeed on the same context.
        const RefusedAllocations refused(refused_image.size());
        EXPECT_FALSE(gb_context_load_rom(ctx.get(), refused_image.data(), refused_image.size()));
    }
    // The previous image is gone too, so a failed load does not fall back to the old program; ROM
    // reads give 0xFF until a load succeeds.
    EXPECT_EQ(ctx->rom, nullptr);
    EXPECT_EQ(ctx->rom_size, 0u);
    EXPECT_EQ(gb_read8(ctx.get(), 0x0000), 0xFF);
    EXPECT_EQ(gb_read8(ctx.get(), 0x4000), 0xFF);
    EXPECT_NE(ctx->eram, nullptr);  // external RAM and mapper state stay
    EXPECT_EQ(ctx->mbc_type, 0x01);

    // A later load works again.
    const std::vector<u8> image = make_image(0x8000, 0x00);
    EXPECT_TRUE(gb_context_load_rom(ctx.get(), image.data(), image.size()));
    EXPECT_EQ(gb_read8(ctx.get(), 0x4000), 1);

    EXPECT_FALSE(gb_context_load_rom(nullptr, image.data(), image.size()));
    EXPECT_FALSE(gb_context_load_rom(ctx.get(), nullptr, 16));
    EXPECT_EQ(ctx->rom_size, 0x8000u);  // bad input changed nothing
}

TEST(CartridgeLoad, MulticartDetection) {
    const std::vector<u8> image = multicart_image();
    EXPECT_TRUE(gb_detect_mbc1_multicart(image.data(), image.size(), 0x01));
    EXPECT_TRUE(gb_detect_mbc1_multicart(image.data(), image.size(), 0x03));
    EXPECT_FALSE(gb_detect_mbc1_multicart(image.data(), image.size(), 0x00));
    EXPECT_FALSE(gb_detect_mbc1_multicart(image.data(), image.size(), 0x05));
    // The second copy occupies 0x40104-0x40133. A size of 0x40134 just includes its last byte,
    // while 0x40133 cuts it off and must be refused rather than read past the end.
    EXPECT_FALSE(gb_detect_mbc1_multicart(image.data(), 0x40133, 0x01));
    EXPECT_TRUE(gb_detect_mbc1_multicart(image.data(), 0x40134, 0x01));
    std::vector<u8> damaged = image;
    damaged[0x40133] ^= 1;
    EXPECT_FALSE(gb_detect_mbc1_multicart(damaged.data(), damaged.size(), 0x01));
    EXPECT_FALSE(gb_detect_mbc1_multicart(nullptr, 0x100000, 0x01));

    ContextPtr ctx = make_cart_context(image);
    EXPECT_EQ(ctx->mbc1_multicart, 1);
    ContextPtr plain = make_cart_context(make_image(0x100000, 0x01));
    EXPECT_EQ(plain->mbc1_multicart, 0);
}

// ---- external RAM through the mapper -------------------------------------------

TEST(CartridgeRam, EnableNeedsLowNibbleA) {
    // The low nibble of the value decides: 1A and FA enable, A0 and 0B do not. On MBC2 address bit
    // 8 must also be clear, so 3E00 works and 0100 goes to the bank register. Types 0D, 22 and FF
    // have RAM but no write here opens it.
    struct { u8 type; u16 address; u8 value; bool enabled; } cases[] = {
        {0x03, 0x0000, 0x0A, true},  {0x03, 0x1FFF, 0x1A, true},  {0x03, 0x0000, 0x0B, false},
        {0x03, 0x0000, 0xA0, false}, {0x13, 0x1000, 0x0A, true},  {0x1B, 0x0000, 0xFA, true},
        {0x06, 0x0000, 0x0A, true},  {0x06, 0x0100, 0x0A, false}, {0x06, 0x3E00, 0x0A, true},
        {0x03, 0x2000, 0x0A, false}, {0x0D, 0x0000, 0x0A, false}, {0x22, 0x0000, 0x0A, false},
        {0xFF, 0x0000, 0x0A, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.type) << " " << c.address << " " << int(c.value));
        ContextPtr ctx = make_cart_context(make_image(0x8000, c.type, 0x02));
        ASSERT_NE(ctx->eram, nullptr);
        gb_write8(ctx.get(), c.address, c.value);
        gb_write8(ctx.get(), 0xA000, 0x05);
        EXPECT_EQ(ctx->ram_enabled, c.enabled ? 1 : 0);
        const bool is_mbc2 = c.type == 0x06;
        // MBC2 cells hold four bits and the upper half reads as ones, so a stored 5 comes back as
        // F5. The eram check below it shows that a closed gate blocks the write and not just the
        // read.
        EXPECT_EQ(gb_read8(ctx.get(), 0xA000), c.enabled ? (is_mbc2 ? 0xF5 : 0x05) : 0xFF);
        EXPECT_EQ(ctx->eram[0], c.enabled ? 0x05 : 0x00);
    }
}

TEST(CartridgeRam, Mbc1BankingFollowsTheMode) {
    ContextPtr ctx = make_cart_context(make_image(0x80000, 0x03, 0x03));  // 32 KiB RAM
    gb_write8(ctx.get(), 0x0000, 0x0A);
    gb_write8(ctx.get(), 0x4000, 0x02);  // mode 0: RAM bank stays 0
    gb_write8(ctx.get(), 0xA001, 0x11);
    EXPECT_EQ(ctx->eram[0x0001], 0x11);
    gb_write8(ctx.get(), 0x6000, 0x01);  // mode 1: RAM bank = upper bits
    // The 2 written in mode 0 was kept and takes effect at the mode switch, without a new write to
    // 4000. The offset is 2 * 0x2000 + 1 = 0x4001.
    EXPECT_EQ(ctx->ram_bank, 2);
    gb_write8(ctx.get(), 0xA001, 0x22);
    EXPECT_EQ(ctx->eram[0x4001], 0x22);
    gb_write8(ctx.get(), 0x4000, 0x03);
    EXPECT_EQ(ctx->ram_bank, 3);
    gb_write8(ctx.get(), 0xBFFF, 0x33);
    EXPECT_EQ(ctx->eram[0x7FFF], 0x33);
    gb_write8(ctx.get(), 0x6000, 0x00);
    EXPECT_EQ(ctx->ram_bank, 0);
    EXPECT_EQ(gb_read8(ctx.get(), 0xA001), 0x11);
}

// MBC1 over every mode, bank number and enable state, with one 8 KiB bank and with
// four: the bank number reaches RAM modulo its bank count (one bank answers for
// all), RAM is off after reset, and while off reads give 0xFF and writes change
// nothing.
TEST(CartridgeRam, Mbc1BanksModesAndEnableStates) {
    enum class Enable { AtStart, Enabled, EnabledThenDisabled };
    for (const u8 ram_code : {u8{0x02}, u8{0x03}}) {
        const u32 banks = ram_code == 0x02 ? 1 : 4;
        for (const u8 mode : {u8{0}, u8{1}}) {
            for (u8 bank = 0; bank < 8; ++bank) {  // 4000-5FFF keeps two bits: 4-7 act as 0-3
                for (const Enable enable : {Enable::AtStart, Enable::Enabled, Enable::EnabledThenDisabled}) {
                    SCOPED_TRACE(testing::Message() << "banks " << banks << " mode " << int(mode) << " bank "
                                                    << int(bank) << " enable " << static_cast<int>(enable));
                    ContextPtr ctx = make_cart_context(make_image(0x80000, 0x03, ram_code));
                    ASSERT_EQ(ctx->eram_size, banks * 0x2000u);
                    EXPECT_EQ(ctx->ram_enabled, 0);
                    // Seeds each bank directly through eram, past the closed gate, so a read of
                    // A123 names the bank that answered.
                    for (u32 b = 0; b < banks; ++b) ctx->eram[b * 0x2000 + 0x123] = static_cast<u8>(0x10 + b);
                    gb_write8(ctx.get(), 0x6000, mode);
                    gb_write8(ctx.get(), 0x4000, bank);
                    if (enable != Enable::AtStart) gb_write8(ctx.get(), 0x0000, 0x0A);
                    if (enable == Enable::EnabledThenDisabled) gb_write8(ctx.get(), 0x1000, 0x00);
                    const bool on = enable == Enable::Enabled;
                    // Example: bank 6 keeps two bits and becomes 2. Four banks leave it at 2, one
                    // bank makes it 0, and mode 0 ignores it.
                    const u32 reached = mode == 1 ? (bank & 3u) % banks : 0;

                    EXPECT_EQ(gb_read8(ctx.get(), 0xA123), on ? 0x10 + reached : 0xFF);
                    EXPECT_EQ(gb_read8(ctx.get(), 0xB123), on ? ctx->eram[reached * 0x2000 + 0x1123] : 0xFF);
                    const std::vector<u8> before(ctx->eram, ctx->eram + ctx->eram_size);
                    gb_write8(ctx.get(), 0xA123, 0x77);
                    std::vector<u8> expected = before;
                    // Comparing the full buffer with one patched byte also catches a write that
                    // lands in a second bank or at a wrong offset.
                    if (on) expected[reached * 0x2000 + 0x123] = 0x77;
                    EXPECT_TRUE(std::vector<u8>(ctx->eram, ctx->eram + ctx->eram_size) == expected);
                }
            }
        }
    }
}

TEST(CartridgeRam, SmallRamIsBoundedBySize) {
    ContextPtr ctx = make_cart_context(make_image(0x8000, 0x02, 0x01));  // 2 KiB
    gb_write8(ctx.get(), 0x0000, 0x0A);
    gb_write8(ctx.get(), 0xA7FF, 0x44);
    gb_write8(ctx.get(), 0xA800, 0x55);  // beyond the RAM: dropped
    EXPECT_EQ(gb_read8(ctx.get(), 0xA7FF), 0x44);
    EXPECT_EQ(gb_read8(ctx.get(), 0xA800), 0xFF);
}

TEST(CartridgeRam, Mbc2HalfBytesMirrorEvery512) {
    // The offset is taken modulo 512: A200 and BE00 both reach cell 0, and B3FF (offset 0x13FF)
    // reaches cell 0x1FF. Writes keep the low nibble, so AB is stored as 0B.
    ContextPtr ctx = make_cart_context(make_image(0x40000, 0x06));
    ASSERT_EQ(ctx->eram_size, 512u);
    gb_write8(ctx.get(), 0x0000, 0x0A);
    gb_write8(ctx.get(), 0xA000, 0xAB);
    EXPECT_EQ(ctx->eram[0], 0x0B);
    EXPECT_EQ(gb_read8(ctx.get(), 0xA200), 0xFB);
    EXPECT_EQ(gb_read8(ctx.get(), 0xBE00), 0xFB);
    gb_write8(ctx.get(), 0xB3FF, 0x37);
    EXPECT_EQ(ctx->eram[0x1FF], 0x07);
    EXPECT_EQ(gb_read8(ctx.get(), 0xA1FF), 0xF7);
}

TEST(CartridgeRam, Mbc5RumbleBankEightIsOutsideTheRam) {
    ContextPtr ctx = make_cart_context(make_image(0x40000, 0x1E, 0x02));  // 8 KiB
    gb_write8(ctx.get(), 0x0000, 0x0A);
    gb_write8(ctx.get(), 0xA000, 0x12);
    // Bit 3 counts as part of the bank number here. Bank 8 starts at 0x10000, far beyond 8 KiB,
    // and is refused and not wrapped: a wrap to bank 0 would have read back 0x12.
    gb_write8(ctx.get(), 0x4000, 0x08);
    EXPECT_EQ(ctx->ram_bank, 8);
    EXPECT_EQ(gb_read8(ctx.get(), 0xA000), 0xFF);
    gb_write8(ctx.get(), 0xA000, 0x34);
    gb_write8(ctx.get(), 0x4000, 0x00);
    EXPECT_EQ(gb_read8(ctx.get(), 0xA000), 0x12);
    gb_write8(ctx.get(), 0x4000, 0x1F);
    EXPECT_EQ(ctx->ram_bank, 0x0F);
    gb_write8(ctx.get(), 0x6000, 0x01);  // ignored on MBC5
    EXPECT_EQ(ctx->mbc_mode, 0);
}

TEST(CartridgeRam, Mbc3SelectsRamBanksOrClockRegisters) {
    ContextPtr ctx = make_cart_context(make_image(0x8000, 0x10, 0x03));
    gb_write8(ctx.get(), 0x0000, 0x0A);
    // The steps share one context, so order matters. Values 0-3 pick a RAM bank and leave rtc_reg
    // alone, 08-0C pick a clock register and leave ram_bank alone, and 04, 07 and 0D change
    // nothing, which is why their rows repeat the state of 0A.
    struct { u8 value; u8 rtc_mode; u8 rtc_reg; u8 ram_bank; } steps[] = {
        {0x02, 0, 0x00, 2}, {0x0A, 1, 0x0A, 2}, {0x0D, 1, 0x0A, 2}, {0x04, 1, 0x0A, 2},
        {0x07, 1, 0x0A, 2}, {0x01, 0, 0x0A, 1}, {0x0C, 1, 0x0C, 1}, {0x08, 1, 0x08, 1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(static_cast<int>(s.value));
        gb_write8(ctx.get(), 0x4000, s.value);
        EXPECT_EQ(ctx->rtc_mode, s.rtc_mode);
        EXPECT_EQ(ctx->rtc_reg, s.rtc_reg);
        EXPECT_EQ(ctx->ram_bank, s.ram_bank);
    }
}

TEST(CartridgeRam, ClockTypeWithoutRamHasNoExternalRam) {
    ContextPtr ctx = make_cart_context(make_image(0x8000, 0x0F, 0x00));
    EXPECT_EQ(ctx->eram, nullptr);
    gb_write8(ctx.get(), 0x0000, 0x0A);
    gb_write8(ctx.get(), 0x4000, 0x00);
    EXPECT_EQ(gb_read8(ctx.get(), 0xA000), 0xFF);
    gb_write8(ctx.get(), 0xA000, 0x12);  // dropped, nothing to write into
    EXPECT_EQ(gb_read8(ctx.get(), 0xA000), 0xFF);
}

TEST(CartridgeRam, RestoredBankBeyondTheRamIsRefused) {
    ContextPtr ctx = make_cart_context(make_image(0x8000, 0x03, 0x02));  // 8 KiB
    gb_write8(ctx.get(), 0x0000, 0x0A);
    // Set directly because an MBC1 register write cannot produce this number. The RAM is zeroed,
    // so a read of 0 would mean the bank was wrapped; 0xFF means the access was refused.
    ctx->ram_bank = 0xFF;  // as a corrupt save state could leave it
    EXPECT_EQ(gb_read8(ctx.get(), 0xA123), 0xFF);
    gb_write8(ctx.get(), 0xA123, 0x99);
    for (u64 i = 0; i < ctx->eram_size; ++i) ASSERT_EQ(ctx->eram[i], 0) << i;
}
