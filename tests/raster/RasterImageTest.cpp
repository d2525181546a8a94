#include "RasterImage.h"

#include <gtest/gtest.h>

TEST(RasterImage, CreateDepthRule) {
    const struct {
        uint32_t asked, got;
    } cases[] = {{1, 1}, {2, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 24}, {24, 24}, {32, 24}};
    for (const auto& c : cases) {
        CRasterImage img;
        ASSERT_TRUE(img.Create(3, 2, c.asked));
        EXPECT_EQ(img.Bpp(), c.got) << c.asked;
        EXPECT_EQ(img.RowBytes() % 4, 0u);
        EXPECT_EQ(img.ColorCount(), c.got <= 8 ? (1u << c.got) : 0u);
    }
}

TEST(RasterImage, ZeroSizeAndHugeSizeFailWithDistinctTexts) {
    CRasterImage zero, huge;
    EXPECT_FALSE(zero.Create(0, 10, 24));
    EXPECT_FALSE(huge.Create(1u << 30, 1u << 30, 24));
    EXPECT_FALSE(zero.LastError().empty());
    EXPECT_FALSE(huge.LastError().empty());
    EXPECT_NE(zero.LastError(), huge.LastError());
    EXPECT_FALSE(huge.IsValid());
}
