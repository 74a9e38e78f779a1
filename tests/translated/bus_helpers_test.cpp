// The per-unit bus helpers of the generated code, taken from a translation's
// support header (each file that includes it gets its own private copies).
#include <gtest/gtest.h>

#include <vector>

#include "core/cartridge.h"
#include "ppu/ppu.h"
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

// With the benchmark switch too, a read of the picture registers and DIV gives
// what the bus gives: STAT with its always-set bit 7, LY of the unit as of now.
TEST_F(BusHelpers, BenchmarkSwitchReadsWhatTheBusReads) {
    gbrt_benchmark_fast_tick_enabled = 1;
    gb_write8(ctx, 0xFF40, 0x91);  // LCD on
    for (int i = 0; i < 300; ++i) gb_tick(ctx, 4);  // the unit lags on the benchmark clock
    for (u16 address : {u16(0xFF41), u16(0xFF44), u16(0xFF04), u16(0xFF40), u16(0xFF4B)}) {
        SCOPED_TRACE(testing::Message() << std::hex << address);
        const u8 fast = selftest_mbc1_fast_read8(ctx, address);
        EXPECT_EQ(fast, gb_read8(ctx, address));
    }
    EXPECT_EQ(selftest_mbc1_fast_read8(ctx, 0xFF41) & 0x80, 0x80);
    EXPECT_EQ(selftest_mbc1_fast_read8(ctx, 0xFF44), ctx->ppu->ly);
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
