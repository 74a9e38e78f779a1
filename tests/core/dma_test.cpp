/*
 * Checks the two memory copy units: the OAM transfer started through FF46, and the CGB transfer to
 * video RAM started through FF55. Most tests fill work RAM with a pattern derived from the
 * address, start a copy with a register write, advance time and compare the target memory and the
 * transfer state. The OAM copy advances with gb_dma_tick or gb_tick and keeps the CPU off certain
 * buses meanwhile. The general CGB copy finishes inside its register write, while the HBlank form
 * moves one block for each gbrt_hdma_hblank call and leaves its stall in deferred_ticks for the
 * clock.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bus.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/dma.h"
#include "ppu/ppu.h"
#include "test_image.h"

using corvane_test::ContextPtr;
using corvane_test::make_cart_context;
using corvane_test::make_context;
using corvane_test::make_image;

namespace {

// Fills WRAM with a pattern that names each byte's address.
void fill_wram(GBContext* ctx) {
    // Mixing in the high part of the offset makes the same position differ between pages: offset
    // 0005 gives 05 and offset 0105 gives 04. A copy from the wrong page is then noticed.
    for (u32 i = 0; i < GB_WRAM_SIZE; ++i) ctx->wram[i] = static_cast<u8>(i ^ (i >> 8));
}

// Takes the address as a plain offset from C000 over the whole work RAM, not as the CPU sees it
// through banking. F010 therefore names offset 3010, which is bank 3 at D010.
u8 wram_pattern(u16 address) {
    const u32 i = address - 0xC000u;
    return static_cast<u8>(i ^ (i >> 8));
}

}  // namespace

// ---- OAM DMA timeline ----------------------------------------------------------------

TEST(OamDma, RefusalStartsFourCyclesAfterTheWriteNotThree) {
    ContextPtr ctx = make_context();
    fill_wram(ctx.get());
    gb_write8(ctx.get(), 0xFF46, 0xC0);
    // Three cycles after the write the CPU still reads work RAM normally; the single cycle that
    // follows is the boundary under test.
    gb_dma_tick(ctx.get(), 3);
    EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(ctx.get(), 0xC000));
    EXPECT_EQ(gb_read8(ctx.get(), 0xC005), wram_pattern(0xC005));
    gb_dma_tick(ctx.get(), 1);
    EXPECT_TRUE(gb_oam_dma_blocks_cpu_addr(ctx.get(), 0xC000));
    // Nothing copied yet, so the refused read gives 0xFF.
    EXPECT_EQ(gb_read8(ctx.get(), 0xC005), 0xFF);
}

TEST(OamDma, TimelineFromTheWrite) {
    ContextPtr ctx = make_context();
    fill_wram(ctx.get());
    gb_write8(ctx.get(), 0xFF46, 0xC1);
    gb_dma_tick(ctx.get(), 8);  // the transfer starts
    EXPECT_EQ(ctx->dma.active, 1);
    EXPECT_EQ(ctx->dma.pending, 0);
    EXPECT_EQ(ctx->dma.progress, 0);
    // 160 bytes at four cycles each.
    EXPECT_EQ(ctx->dma.cycles_remaining, 640);
    gb_dma_tick(ctx.get(), 3);
    EXPECT_EQ(ctx->dma.progress, 0);
    gb_dma_tick(ctx.get(), 1);  // 12 cycles: the first byte lands
    EXPECT_EQ(ctx->dma.progress, 1);
    EXPECT_EQ(ctx->oam[0], wram_pattern(0xC100));
    // 647 cycles after the write, 639 of them belong to the transfer: 159 whole bytes and three
    // cycles of the last one. The bus must still be refused at this point.
    gb_dma_tick(ctx.get(), 635);  // 647 cycles
    EXPECT_EQ(ctx->dma.progress, 159);
    EXPECT_TRUE(gb_oam_dma_blocks_cpu_addr(ctx.get(), 0xC000));
    gb_dma_tick(ctx.get(), 1);  // 648 cycles: the last byte and the end of conflicts
    EXPECT_EQ(ctx->dma.progress, 160);
    EXPECT_EQ(ctx->dma.active, 0);
    EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(ctx.get(), 0xC000));
    for (u16 i = 0; i < 160; ++i) EXPECT_EQ(ctx->oam[i], wram_pattern(static_cast<u16>(0xC100 + i))) << i;
}

TEST(OamDma, OddTickSizesGiveTheSameCopy) {
    ContextPtr a = make_context();
    ContextPtr b = make_context();
    fill_wram(a.get());
    fill_wram(b.get());
    gb_write8(a.get(), 0xFF46, 0xD2);
    gb_write8(b.get(), 0xFF46, 0xD2);
    // The whole copy needs 648 cycles, so one call of 700 has to handle the start delay, all the
    // bytes and the end by itself.
    gb_dma_tick(a.get(), 700);
    const u32 sizes[] = {1, 2, 3, 5, 7, 11, 13};
    u32 used = 0;
    for (int i = 0; used < 700; ++i) {
        u32 step = sizes[i % 7];
        // Trims the last step so both contexts get exactly 700 cycles. Sixteen rounds of the seven
        // sizes make 672, then 1+2+3+5+7 makes 690, and the next step of 11 is cut to 10.
        if (used + step > 700) step = 700 - used;
        gb_dma_tick(b.get(), step);
        used += step;
    }
    EXPECT_EQ(0, std::memcmp(a->oam, b->oam, GB_OAM_SIZE));
    EXPECT_EQ(b->dma.active, 0);
    EXPECT_EQ(b->dma.progress, 160);
}

TEST(OamDma, DmgConflictReadGivesTheLastCopiedByte) {
    ContextPtr ctx = make_cart_context(make_image(0x8000, 0x00));
    fill_wram(ctx.get());
    gb_write8(ctx.get(), 0xFF46, 0xC0);
    // Eight cycles of start delay, then four for each byte. With five bytes done, the last one
    // copied is index 4, from C004.
    gb_dma_tick(ctx.get(), 8 + 4 * 5);  // five bytes copied
    EXPECT_EQ(ctx->dma.progress, 5);
    EXPECT_EQ(gb_read8(ctx.get(), 0x1234), wram_pattern(0xC004));  // ROM is on the same bus
    EXPECT_EQ(gb_read8(ctx.get(), 0xD800), wram_pattern(0xC004));
    // The byte is read again now from its source address.
    ctx->wram[4] = 0x99;
    EXPECT_EQ(gb_read8(ctx.get(), 0xA000), 0x99);
    // FE00 and above give 0xFF; VRAM is on the other bus.
    EXPECT_EQ(gb_read8(ctx.get(), 0xFE00), 0xFF);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF80), ctx->hram[0]);
    // Refused writes are dropped.
    gb_write8(ctx.get(), 0xC500, 0x12);
    EXPECT_EQ(ctx->wram[0x500], wram_pattern(0xC500));
    gb_write8(ctx.get(), 0xFF80, 0x12);
    EXPECT_EQ(ctx->hram[0], 0x12);
}

TEST(OamDma, CgbConflictReadGivesFF) {
    ContextPtr ctx = make_context(1, 0);
    fill_wram(ctx.get());
    gb_write8(ctx.get(), 0xFF46, 0xC0);
    gb_dma_tick(ctx.get(), 8 + 4 * 5);
    EXPECT_EQ(gb_read8(ctx.get(), 0xC800), 0xFF);
    // The echo range is refused together with the work RAM it mirrors.
    EXPECT_EQ(gb_read8(ctx.get(), 0xE800), 0xFF);
}

namespace {

// One row is a source page written to FF46 and a CPU address, with the answer expected while the
// transfer is pending or active.
struct ConflictCase {
    u32 model;
    u8 page;
    u16 address;
    bool refused;
};

}  // namespace

TEST(OamDma, BusConflictTablePerModel) {
    // FF46 is never refused in the DMG rows, although its neighbours are, so a program can restart
    // a transfer while one runs. On CGB, pages FE and FF count as the work RAM bus.
    const ConflictCase cases[] = {
        // DMG, source in VRAM: only VRAM, FE00-FF7F and IE are refused.
        {0, 0x80, 0x8000, true}, {0, 0x80, 0x9FFF, true}, {0, 0x80, 0x0000, false}, {0, 0x80, 0x7FFF, false},
        {0, 0x80, 0xA000, false}, {0, 0x80, 0xC000, false}, {0, 0x80, 0xE000, false}, {0, 0x80, 0xFE00, true},
        {0, 0x80, 0xFF00, true}, {0, 0x80, 0xFF7F, true}, {0, 0x80, 0xFFFF, true}, {0, 0x80, 0xFF80, false},
        {0, 0x80, 0xFFFE, false}, {0, 0x80, 0xFF46, false},
        // DMG, any other source: everything below FE00 except VRAM.
        {0, 0xC0, 0x0000, true}, {0, 0xC0, 0x4000, true}, {0, 0xC0, 0xA000, true}, {0, 0xC0, 0xC000, true},
        {0, 0xC0, 0xE000, true}, {0, 0xC0, 0xFDFF, true}, {0, 0xC0, 0x8000, false}, {0, 0xC0, 0x9FFF, false},
        {0, 0x00, 0xC000, true}, {0, 0x40, 0x8000, false}, {0, 0xA0, 0xD000, true}, {0, 0xFE, 0xC000, true},
        {0, 0xC0, 0xFE9F, true}, {0, 0xC0, 0xFF0F, true}, {0, 0xC0, 0xFFFF, true}, {0, 0xC0, 0xFF46, false},
        {0, 0xC0, 0xFF80, false},
        // CGB: three buses, FE00-FFFF never refused.
        {1, 0xC0, 0xC000, true}, {1, 0xC0, 0xDFFF, true}, {1, 0xC0, 0xE000, true}, {1, 0xC0, 0xFDFF, true},
        {1, 0xC0, 0x0000, false}, {1, 0xC0, 0x8000, false}, {1, 0xC0, 0xA000, false}, {1, 0xC0, 0xFE00, false},
        {1, 0xC0, 0xFF00, false}, {1, 0xC0, 0xFFFF, false},
        {1, 0x80, 0x8000, true}, {1, 0x80, 0x0000, false}, {1, 0x80, 0xC000, false},
        {1, 0x00, 0x0000, true}, {1, 0x00, 0x7FFF, true}, {1, 0x00, 0xA000, true}, {1, 0x00, 0xBFFF, true},
        {1, 0x00, 0x8000, false}, {1, 0x00, 0xC000, false}, {1, 0xA0, 0x4000, true}, {1, 0xBF, 0xC000, false},
        {1, 0xFE, 0xC000, true}, {1, 0xFE, 0xFE00, false}, {1, 0xFF, 0xD000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " page " << std::hex << int(c.page) << " addr "
                                        << c.address);
        // A new context for each row, so a transfer still running from the row before cannot
        // affect the idle check.
        ContextPtr ctx = make_context(c.model, 0);
        EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(ctx.get(), c.address));  // idle
        gb_write8(ctx.get(), 0xFF46, c.page);
        gb_dma_tick(ctx.get(), 4);  // pending, conflicts already on
        EXPECT_EQ(gb_oam_dma_blocks_cpu_addr(ctx.get(), c.address), c.refused);
        // 104 cycles after the write the transfer is well inside its 640 cycles, so this asks the
        // same question in the active state.
        gb_dma_tick(ctx.get(), 100);  // active
        EXPECT_EQ(gb_oam_dma_blocks_cpu_addr(ctx.get(), c.address), c.refused);
    }
    // The query accepts a null context and answers that nothing is refused.
    EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(nullptr, 0xC000));
}

TEST(OamDma, CompatibilityModeUsesTheCgbBuses) {
    ContextPtr ctx = make_context(1, 1);
    gb_write8(ctx.get(), 0xFF46, 0xC0);
    gb_dma_tick(ctx.get(), 20);
    EXPECT_TRUE(gb_oam_dma_blocks_cpu_addr(ctx.get(), 0xC000));
    // With a work RAM source, DMG would refuse both this ROM address and FF00. CGB hardware keeps
    // its separate buses in compatibility mode as well.
    EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(ctx.get(), 0x0000));
    EXPECT_FALSE(gb_oam_dma_blocks_cpu_addr(ctx.get(), 0xFF00));
}

TEST(OamDma, PageFeOnBothModels) {
    ContextPtr dmg = make_context(0, 0);
    fill_wram(dmg.get());
    gb_write8(dmg.get(), 0xFF46, 0xFE);
    gb_dma_tick(dmg.get(), 648);
    // On DMG the page FE reads on through the echo of work RAM, so FE00 gives the byte at DE00. On
    // CGB the same page gives FF for all 160 bytes.
    for (u16 i = 0; i < 160; ++i) EXPECT_EQ(dmg->oam[i], wram_pattern(static_cast<u16>(0xDE00 + i))) << i;

    ContextPtr cgb = make_context(1, 0);
    fill_wram(cgb.get());
    gb_write8(cgb.get(), 0xFF46, 0xFE);
    gb_dma_tick(cgb.get(), 648);
    for (u16 i = 0; i < 160; ++i) EXPECT_EQ(cgb->oam[i], 0xFF) << i;

    // Echo pages are WRAM on DMG too.
    ContextPtr echo = make_context(0, 0);
    fill_wram(echo.get());
    gb_write8(echo.get(), 0xFF46, 0xE3);
    gb_dma_tick(echo.get(), 648);
    // The echo lies 2000 above work RAM, so page E3 copies from C300 and OAM byte 7 comes from
    // C307.
    EXPECT_EQ(echo->oam[7], wram_pattern(0xC307));
}

TEST(OamDma, RestartDuringATransfer) {
    ContextPtr ctx = make_context();
    fill_wram(ctx.get());
    gb_write8(ctx.get(), 0xFF46, 0xC0);
    gb_dma_tick(ctx.get(), 8 + 4 * 20);  // 20 bytes from C000
    ASSERT_EQ(ctx->dma.progress, 20);
    gb_write8(ctx.get(), 0xFF46, 0xD0);
    // Right after the second write nothing about the running transfer has changed; the new page
    // waits for its own start delay.
    EXPECT_EQ(ctx->dma.active_source_high, 0xC0);
    EXPECT_EQ(ctx->dma.progress, 20);
    // Those eight cycles still copy two bytes of the old transfer, indexes 20 and 21. Byte 22
    // stays zero, and then the new transfer starts again from index 0.
    gb_dma_tick(ctx.get(), 8);  // the old transfer keeps copying during the delay
    EXPECT_EQ(ctx->dma.active_source_high, 0xD0);
    EXPECT_EQ(ctx->dma.progress, 0);
    EXPECT_EQ(ctx->dma.cycles_remaining, 640);
    EXPECT_EQ(ctx->oam[21], wram_pattern(0xC015));
    EXPECT_EQ(ctx->oam[22], 0x00);
    gb_dma_tick(ctx.get(), 640);
    for (u16 i = 0; i < 160; ++i) EXPECT_EQ(ctx->oam[i], wram_pattern(static_cast<u16>(0xD000 + i))) << i;
    EXPECT_EQ(ctx->dma.active, 0);
}

TEST(OamDma, SourceReaderHasNoSideEffects) {
    ContextPtr ctx = make_cart_context(make_image(0x10000, 0x03, 0x02), 1, 0);
    fill_wram(ctx.get());
    // Offset 2010 is byte 10 of the second video RAM bank, so the read at 8010 must follow
    // vram_bank to find it.
    ctx->vram[0x2010] = 0x5D;
    ctx->vram_bank = 1;
    ctx->wram_bank = 3;
    ctx->eram[0x10] = 0x6E;
    ctx->ram_bank = 0;
    // The picture unit drawing does not block this reader.
    ctx->ppu->mode = 3;
    ctx->ppu->stat_mode = 3;
    EXPECT_EQ(gb_direct_read_dma_source(ctx.get(), 0x8010), 0x5D);
    EXPECT_EQ(gb_direct_read_dma_source(ctx.get(), 0x4000), 1);  // bank marker
    EXPECT_EQ(gb_direct_read_dma_source(ctx.get(), 0xA010), 0xFF);  // RAM disabled
    ctx->ram_enabled = 1;
    EXPECT_EQ(gb_direct_read_dma_source(ctx.get(), 0xA010), 0x6E);
    EXPECT_EQ(gb_direct_read_dma_source(ctx.get(), 0xC010), wram_pattern(0xC010));
    // With bank 3 selected, D010 is offset 3010, which the pattern helper names F010. The next
    // line reads the same byte through the echo range.
    EXPECT_EQ(gb_direct_read_dma_source(ctx.get(), 0xD010), wram_pattern(0xF010));
    EXPECT_EQ(gb_direct_read_dma_source(ctx.get(), 0xF010), wram_pattern(0xF010));
    EXPECT_EQ(gb_direct_read_dma_source(ctx.get(), 0xFE00), 0xFF);
    EXPECT_EQ(gb_direct_read_dma_source(ctx.get(), 0xFFFF), 0xFF);
    ctx->rtc_mode = 1;  // no clock register here
    EXPECT_EQ(gb_direct_read_dma_source(ctx.get(), 0xA010), 0x6E);
}

TEST(OamDma, ThroughTheClock) {
    ContextPtr ctx = make_context();
    fill_wram(ctx.get());
    gb_write8(ctx.get(), 0xFF46, 0xC2);
    gb_tick(ctx.get(), 3);
    EXPECT_EQ(gb_read8(ctx.get(), 0xC000), wram_pattern(0xC000));
    gb_tick(ctx.get(), 1);
    EXPECT_EQ(gb_read8(ctx.get(), 0xC000), 0xFF);
    // 161 ticks of four cycles after the first four make 648, exactly the end of the transfer.
    for (int i = 0; i < 161; ++i) gb_tick(ctx.get(), 4);
    EXPECT_EQ(ctx->dma.active, 0);
    EXPECT_EQ(ctx->oam[159], wram_pattern(0xC29F));
    EXPECT_EQ(gb_read8(ctx.get(), 0xC000), wram_pattern(0xC000));
}

// ---- CGB HDMA ------------------------------------------------------------------------

namespace {

// Model 1 without compatibility mode, which the HDMA unit needs in order to run, with the
// cartridge image and the work RAM pattern as possible sources.
ContextPtr cgb_context() {
    ContextPtr ctx = make_cart_context(make_image(0x10000, 0x19), 1, 0);
    fill_wram(ctx.get());
    return ctx;
}

// The four registers take the source high and low bytes, then the destination high and low bytes.
// Bits the unit does not use may be passed in, since masking them is its own job.
void set_hdma_addresses(GBContext* ctx, u16 source, u16 dest) {
    gb_write8(ctx, 0xFF51, static_cast<u8>(source >> 8));
    gb_write8(ctx, 0xFF52, static_cast<u8>(source));
    gb_write8(ctx, 0xFF53, static_cast<u8>(dest >> 8));
    gb_write8(ctx, 0xFF54, static_cast<u8>(dest));
}

}  // namespace

TEST(Hdma, AddressRegistersMaskTheirBits) {
    ContextPtr ctx = cgb_context();
    // Both low nibbles are dropped because blocks are 16 bytes. The destination also loses its top
    // three bits and is placed in video RAM: FF3F becomes 1F30, then 9F30.
    set_hdma_addresses(ctx.get(), 0xC12F, 0xFF3F);
    EXPECT_EQ(ctx->hdma.source, 0xC120);
    EXPECT_EQ(ctx->hdma.dest, 0x9F30);
    EXPECT_EQ(ctx->io[GB_IO_HDMA2], 0x20);
    EXPECT_EQ(ctx->io[GB_IO_HDMA3], 0x1F);
    EXPECT_EQ(ctx->io[GB_IO_HDMA4], 0x30);
}

TEST(Hdma, GeneralTransferOf128BlocksRunsInsideTheWrite) {
    ContextPtr ctx = cgb_context();
    set_hdma_addresses(ctx.get(), 0xC000, 0x8000);
    const u32 start = ctx->cycles;
    // With bit 7 clear the low seven bits give the block count minus one, so 7F asks for 128
    // blocks, or 800 bytes. The whole copy, at 32 cycles a block, is already counted when the
    // write returns.
    gb_write8(ctx.get(), 0xFF55, 0x7F);
    EXPECT_EQ(ctx->cycles - start, 128u * 32u);
    for (u32 i = 0; i < 0x800; ++i) ASSERT_EQ(ctx->vram[i], wram_pattern(static_cast<u16>(0xC000 + i))) << i;
    EXPECT_EQ(ctx->vram[0x800], 0x00);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF55), 0xFF);
    EXPECT_EQ(ctx->hdma.active, 0);
    EXPECT_EQ(ctx->hdma.blocks_remaining, 0);
    // The registers now hold the advanced addresses.
    EXPECT_EQ(ctx->io[GB_IO_HDMA1], 0xC8);
    EXPECT_EQ(ctx->io[GB_IO_HDMA2], 0x00);
    EXPECT_EQ(ctx->io[GB_IO_HDMA3], 0x08);
    EXPECT_EQ(ctx->io[GB_IO_HDMA4], 0x00);
}

TEST(Hdma, GeneralTransferInDoubleSpeedTakesTheSameSystemTime) {
    ContextPtr ctx = cgb_context();
    ctx->cgb_double_speed = 1;
    set_hdma_addresses(ctx.get(), 0xC000, 0x8000);
    const u32 start = ctx->cycles;
    gb_write8(ctx.get(), 0xFF55, 0x03);
    // Four blocks still take 128 on this counter, which counts system time and not CPU cycles.
    EXPECT_EQ(ctx->cycles - start, 4u * 32u);
}

TEST(Hdma, NextWriteContinuesWhereTheLastStopped) {
    ContextPtr ctx = cgb_context();
    set_hdma_addresses(ctx.get(), 0x4000, 0x8800);  // from ROM bank 1
    gb_write8(ctx.get(), 0xFF55, 0x00);
    // The addresses are not written again, so this block must come from 4010 and go to 8810.
    gb_write8(ctx.get(), 0xFF55, 0x00);
    EXPECT_EQ(ctx->vram[0x800], 1);  // the bank marker
    for (u32 i = 2; i < 32; ++i) EXPECT_EQ(ctx->vram[0x800 + i], static_cast<u8>((0x4000 + i) * 7)) << i;
    EXPECT_EQ(ctx->hdma.source, 0x4020);
    EXPECT_EQ(ctx->hdma.dest, 0x8820);
}

TEST(Hdma, IntoTheSecondVramBank) {
    ContextPtr ctx = cgb_context();
    gb_write8(ctx.get(), 0xFF4F, 0x01);
    set_hdma_addresses(ctx.get(), 0xD000, 0x9000);
    gb_write8(ctx.get(), 0xFF55, 0x00);
    // The second bank starts at offset 2000, so 9000 lands at 3000. The same place in the first
    // bank must stay untouched.
    EXPECT_EQ(ctx->vram[0x3000], wram_pattern(0xD000));
    EXPECT_EQ(ctx->vram[0x1000], 0x00);
}

TEST(Hdma, DestinationReachingA000EndsTheTransfer) {
    ContextPtr ctx = cgb_context();
    set_hdma_addresses(ctx.get(), 0xC000, 0x9FF0);
    const u32 start = ctx->cycles;
    gb_write8(ctx.get(), 0xFF55, 0x03);  // four blocks asked
    // The first block ends at 9FFF and moves the destination to A000, so only one of the four
    // blocks runs and only its 32 cycles are counted.
    EXPECT_EQ(ctx->cycles - start, 32u);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF55), 0xFF);
    for (u32 i = 0; i < 16; ++i) EXPECT_EQ(ctx->vram[0x1FF0 + i], wram_pattern(static_cast<u16>(0xC000 + i)));

    // HBlank mode too.
    set_hdma_addresses(ctx.get(), 0xC000, 0x9FF0);
    gb_write8(ctx.get(), 0xFF55, 0x83);
    gbrt_hdma_hblank(ctx.get());
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF55), 0xFF);
    EXPECT_EQ(ctx->hdma.hblank_mode, 0);
}

TEST(Hdma, HblankTransferReadingsBlockByBlock) {
    ContextPtr ctx = cgb_context();
    set_hdma_addresses(ctx.get(), 0xC100, 0x8100);
    // Bit 7 selects the HBlank form and the low bits ask for three blocks. No data moves during
    // the write itself.
    gb_write8(ctx.get(), 0xFF55, 0x82);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF55), 0x02);
    EXPECT_EQ(ctx->vram[0x100], 0x00);
    // An active transfer reads as the blocks left minus one with bit 7 clear, so 01 and then 00
    // still mean work to do. FF marks the end.
    const u8 after[] = {0x01, 0x00, 0xFF};
    for (int block = 0; block < 3; ++block) {
        SCOPED_TRACE(block);
        // Cleared for each round so that the check sees the stall of this block alone.
        ctx->deferred_ticks = 0;
        gbrt_hdma_hblank(ctx.get());
        EXPECT_EQ(ctx->deferred_ticks, 32);
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF55), after[block]);
        EXPECT_EQ(ctx->vram[0x100 + block * 16 + 15], wram_pattern(static_cast<u16>(0xC100 + block * 16 + 15)));
    }
    ctx->deferred_ticks = 0;
    gbrt_hdma_hblank(ctx.get());  // finished: nothing more
    EXPECT_EQ(ctx->deferred_ticks, 0);
    EXPECT_EQ(ctx->vram[0x130], 0x00);
}

TEST(Hdma, CancelLeavesTheBlocksLeftReadable) {
    ContextPtr ctx = cgb_context();
    set_hdma_addresses(ctx.get(), 0xC000, 0x8000);
    gb_write8(ctx.get(), 0xFF55, 0x82);
    gbrt_hdma_hblank(ctx.get());
    // Writing bit 7 clear while an HBlank transfer runs stops it and does not start a general one.
    gb_write8(ctx.get(), 0xFF55, 0x00);  // cancel
    // Two of the three blocks are left. The reading is that count minus one with bit 7 set to show
    // that the unit is idle: 80 + 1.
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF55), 0x81);
    EXPECT_EQ(ctx->hdma.hblank_mode, 0);
    EXPECT_EQ(ctx->hdma.blocks_remaining, 2);
    ctx->deferred_ticks = 0;
    gbrt_hdma_hblank(ctx.get());
    EXPECT_EQ(ctx->deferred_ticks, 0);
    EXPECT_EQ(ctx->vram[0x10], 0x00);
}

TEST(Hdma, NoBlockWhileHaltedOrStopped) {
    ContextPtr ctx = cgb_context();
    set_hdma_addresses(ctx.get(), 0xC000, 0x8000);
    gb_write8(ctx.get(), 0xFF55, 0x81);
    ctx->halted = 1;
    gbrt_hdma_hblank(ctx.get());
    EXPECT_EQ(ctx->deferred_ticks, 0);
    // The refused HBlank uses up no block: two remain, which still reads as 01.
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF55), 0x01);
    ctx->halted = 0;
    ctx->stop_mode_active = 1;
    gbrt_hdma_hblank(ctx.get());
    EXPECT_EQ(ctx->deferred_ticks, 0);
    ctx->stop_mode_active = 0;
    gbrt_hdma_hblank(ctx.get());  // the first HBlank after the halt ends
    EXPECT_EQ(ctx->deferred_ticks, 32);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF55), 0x00);
    EXPECT_EQ(ctx->vram[0], wram_pattern(0xC000));
}

TEST(Hdma, DoubleSpeedStallIs64CpuCycles) {
    ContextPtr ctx = cgb_context();
    ctx->cgb_double_speed = 1;
    set_hdma_addresses(ctx.get(), 0xC000, 0x8000);
    gb_write8(ctx.get(), 0xFF55, 0x80);
    gbrt_hdma_hblank(ctx.get());
    // The stall is counted in CPU cycles, which are half as long at double speed, so 64 of them
    // equal the usual 32 of system time.
    EXPECT_EQ(ctx->deferred_ticks, 64);
}

TEST(Hdma, HblankStallRunsThroughTheClock) {
    ContextPtr ctx = cgb_context();
    set_hdma_addresses(ctx.get(), 0xC000, 0x8000);
    gb_write8(ctx.get(), 0xFF55, 0x80);
    gbrt_hdma_hblank(ctx.get());
    const u32 start = ctx->cycles;
    // The next tick adds the 32 deferred cycles to its own 4 and leaves none behind.
    gb_tick(ctx.get(), 4);
    EXPECT_EQ(ctx->deferred_ticks, 0);
    EXPECT_EQ(ctx->cycles - start, 36u);
}

TEST(Hdma, OnlyInCgbMode) {
    for (u8 compat : {0, 1}) {
        // Covers a DMG context and a CGB one in compatibility mode; neither may run the unit.
        ContextPtr ctx = make_context(compat ? 1 : 0, compat);
        fill_wram(ctx.get());
        ctx->io[GB_IO_HDMA1] = 0xC0;
        gb_write8(ctx.get(), 0xFF55, 0x00);
        // Calls the start function directly, to show that it refuses by itself and does not rely
        // on the register write being ignored.
        gb_hdma_start(ctx.get(), 0x80);
        gbrt_hdma_hblank(ctx.get());
        EXPECT_EQ(ctx->vram[0], 0x00);
        EXPECT_EQ(ctx->hdma.blocks_remaining, 0);
        EXPECT_EQ(gb_hdma_status_read(ctx.get()), 0xFF);
    }
}
