#include <gtest/gtest.h>

#include "platform/pacing.h"

TEST(Pacing, Placeholder) { EXPECT_EQ(pacing_ticks(70224, 10000000, 100, 0).ticks, 167427u); }
