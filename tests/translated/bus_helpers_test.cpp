// The per-unit bus helpers of the generated code, taken from a translation's
// support header (each file that includes it gets its own private copies).
#include <gtest/gtest.h>

#include <vector>

#include "core/cartridge.h"
#include "selftest_mbc1_unit_support.h"

namespace {

class BusHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        GBConfig config{};
        config.model = 1;
        config.cart_cgb_supported = 1;
        config.reserved0 = 100;
        ctx = gb_context_create(&config);
        ASSERT_NE(ctx, nullptr);
        std::vector<u8> image(0x8000, 0x00);
        ASSERT_TRUE(gb_context_load_rom(ctx, image.data(), image.size()));
        gb_context_reset(ctx, true);
    }
    void TearDown() override {
        gbrt_benchmark_fast_tick_enabled = 0;
        gb_context_destroy(ctx);
    }
    GBContext* ctx = nullptr;
};

using namespace selftest_mbc1;

TEST_F(BusHelpers, WorkRamBanksAndHramAreArrayAccesses) {
    ctx->wram[0x3123] = 0x33;
    ctx->wram[0x1123] = 0x11;
    ctx->wram_bank = 3;
    EXPECT_EQ(selftest_mbc1_fast_read8(ctx, 0xD123), 0x33);
    ctx->wram_bank = 1;
    EXPECT_EQ(selftest_mbc1_fast_read8(ctx, 0xD123), 0x11);
    selftest_mbc1_fast_write8(ctx, 0xC010, 0x5A);
    EXPECT_EQ(ctx->wram[0x0010], 0x5A);
    selftest_mbc1_fast_write8(ctx, 0xFF80, 0xA5);
    EXPECT_EQ(ctx->hram[0], 0xA5);
    selftest_mbc1_fast_write8(ctx, 0xFFFF, 0x1F);  // IE goes through the bus
    EXPECT_EQ(ctx->io[GB_IO_IE] & 0x1F, 0x1F);
}

TEST_F(BusHelpers, DmaSendsEveryReadThroughTheBus) {
    ctx->wram[0] = 0x42;
    ctx->dma.active = 1;
    EXPECT_EQ(selftest_mbc1_fast_read8(ctx, 0xC000), gb_read8(ctx, 0xC000));
    ctx->dma.active = 0;
    EXPECT_EQ(selftest_mbc1_fast_read8(ctx, 0xC000), 0x42);
}

TEST_F(BusHelpers, BenchmarkSwitchReadsPictureRegistersAndDivFromTheArrays) {
    ctx->io[GB_IO_LY] = 0x77;
    ctx->div_counter = 0xAB12;
    gbrt_benchmark_fast_tick_enabled = 1;
    EXPECT_EQ(selftest_mbc1_fast_read8(ctx, 0xFF44), 0x77);
    EXPECT_EQ(selftest_mbc1_fast_read8(ctx, 0xFF04), 0xAB);
    gbrt_benchmark_fast_tick_enabled = 0;
    EXPECT_EQ(selftest_mbc1_fast_read8(ctx, 0xFF04), gb_read8(ctx, 0xFF04));
}

TEST_F(BusHelpers, PackFlagsAndTimedRead) {
    ctx->f_z = 2;
    ctx->f_n = 0;
    ctx->f_h = 1;
    ctx->f_c = 1;
    gb_pack_flags(ctx);
    EXPECT_EQ(ctx->f, 0xB0);
    ctx->wram[0x0100] = 0x99;
    const u32 before = ctx->cycles;
    EXPECT_EQ(gbrt_timed_bus_read8(ctx, 0xC100, 11), 0x99);
    EXPECT_EQ(ctx->cycles - before, 12u);
}

}  // namespace
