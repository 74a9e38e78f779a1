#include <gtest/gtest.h>

#include "core/context.h"

TEST(ContextCreate, NullConfigGivesDmgWithSoundAndSerial) {
    GBContext* ctx = gb_context_create(nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->config.model, 0u);
    EXPECT_EQ(ctx->config.audio_enabled, 1);
    EXPECT_EQ(ctx->config.serial_enabled, 1);
    EXPECT_EQ(ctx->config.reserved0, 100u);
    EXPECT_EQ(ctx->sp, 0xFFFE);
    EXPECT_EQ(ctx->pc, 0x0100);
    EXPECT_EQ(ctx->af, 0x01B0);
    EXPECT_EQ(ctx->io[0x04], 0xAB);
    gb_context_destroy(ctx);
}
