// Row views of the container and of plain arrays, the split of ParallelRows, and the packed
// palette-index reader the codecs share, each against a plainly written reference.
#include "RowView.h"
#include "ParallelRows.h"
#include "RasterImage.h"
#include "codecs/PaletteIndex.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <vector>

// The image is stored bottom-up, so for a height of 5 each view's row y must be stored row 4 - y.
// For example, view row 0 is stored row 4 and view row 4 is stored row 0. The pixels, the alpha
// plane and the mask are each checked this way at every depth.
TEST(RowView, ImageViewsCountRowsFromTheTopOfEveryPlane) {
    for (uint32_t bpp : {1u, 4u, 8u, 24u}) {
        SCOPED_TRACE(bpp);
        CRasterImage img;
        ASSERT_TRUE(img.Create(7, 5, bpp));
        ASSERT_TRUE(img.CreateAlpha());
        ASSERT_TRUE(img.CreateMask());
        // A const reference makes AlphaRows and Mask resolve to their const overloads, which hand
        // back CConstRowView.
        const CRasterImage& still = img;
        const CRowView pixels = img.PixelRows();
        const CConstRowView alpha = still.AlphaRows();
        const CConstRowView mask = still.Mask()->PixelRows();
        EXPECT_EQ(pixels.m_nWidth, 7u);
        EXPECT_EQ(pixels.m_nHeight, 5u);
        EXPECT_EQ(pixels.m_nBpp, bpp);
        EXPECT_EQ(alpha.m_nBpp, 8u);
        EXPECT_EQ(mask.m_nBpp, 1u);
        for (uint32_t y = 0; y < 5; ++y) {
            const uint32_t row = 4 - y; // stored bottom-up
            EXPECT_EQ(pixels.Row(y), img.RowBits(row));
            EXPECT_EQ(alpha.Row(y), still.AlphaRow(row));
            EXPECT_EQ(mask.Row(y), still.Mask()->RowBits(row));
        }
        // A write through the view is the pixel at top-down (x, y).
        if (bpp == 8) {
            // Only at 8 bpp is byte 3 of a row exactly pixel x = 3, so the write can be read back
            // through PixelIndex.
            pixels.Row(1)[3] = 9;
            EXPECT_EQ(img.PixelIndex(3, 1), 9);
        }
    }
    // A default-constructed image has no bits, and its views are expected to carry a null first
    // row rather than fail.
    const CRasterImage empty;
    EXPECT_EQ(empty.PixelRows().m_pRow0, nullptr);
    EXPECT_EQ(empty.AlphaRows().m_pRow0, nullptr);
}

TEST(RowView, ArrayViewsStepByTheElementRow) {
    std::vector<float> data(4 * 3);
    // Unlike the image views, array rows run top-down with a stride of the width in elements. Row
    // 2 therefore starts at data + 8. Bpp is reported as 32, the bit size of a float.
    const CRowViewOf<float> view = ArrayRows(data.data(), 4, 3);
    EXPECT_EQ(view.m_nBpp, 32u);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(view.Row(r), data.data() + 4 * r);
}

TEST(ParallelRows, EveryRowOnceOnAValidThreadWithBlocksInOrder) {
    // The ranges cover empty ranges at zero and elsewhere, single rows, a negative start, and 1000
    // rows to spread across every thread.
    const struct {
        int64_t begin, end;
    } ranges[] = {{0, 0}, {5, 5}, {0, 1}, {3, 4}, {0, 3}, {-4, 9}, {10, 1010}};
    for (int threads : {1, 2, 5}) {
        omp_set_num_threads(threads);
        for (const auto& range : ranges) {
            SCOPED_TRACE(testing::Message()
                         << threads << " threads, [" << range.begin << ", " << range.end << ")");
            const size_t n = size_t(range.end - range.begin);
            for (bool bParallel : {true, false}) {
                // Owner starts at -1, so a row left unvisited also fails the thread-range check.
                std::vector<int> calls(n), owner(n, -1);
                ParallelRows(
                    range.begin, range.end,
                    [&](int64_t row, int thread) {
                        ++calls[size_t(row - range.begin)];
                        owner[size_t(row - range.begin)] = thread;
                    },
                    bParallel);
                for (size_t i = 0; i < n; ++i) {
                    ASSERT_EQ(calls[i], 1) << i;
                    ASSERT_GE(owner[i], 0);
                    ASSERT_LT(owner[i], ParallelThreadCount());
                    // The serial path must run every row on thread 0.
                    if (!bParallel) {
                        ASSERT_EQ(owner[i], 0);
                    }
                }
            }
            // Blocks: non-empty, one per thread at most, covering the range in thread order.
            const size_t team = size_t(ParallelThreadCount());
            std::vector<int64_t> firsts(team), lasts(team);
            std::vector<int> blocks(team);
            ParallelRowBlocks(range.begin, range.end, [&](int64_t first, int64_t last, int thread) {
                firsts[size_t(thread)] = first;
                lasts[size_t(thread)] = last;
                ++blocks[size_t(thread)];
            });
            // Threads are walked in index order, skipping idle ones. Each block is half-open, so
            // it must start where the previous one ended. With [0, 3) on 5 threads, at most three
            // blocks exist and they chain 0 to 3.
            int64_t next = range.begin;
            for (size_t t = 0; t < team; ++t) {
                if (blocks[t] == 0) continue;
                ASSERT_EQ(blocks[t], 1) << t;
                ASSERT_EQ(firsts[t], next) << t;
                ASSERT_LT(firsts[t], lasts[t]) << t;
                next = lasts[t];
            }
            // For an empty range no block runs, and next stays at begin, which equals end.
            EXPECT_EQ(next, range.end);
        }
    }
    // This restores the team size so later tests do not inherit the last setting of 5.
    omp_set_num_threads(omp_get_num_procs());
}

TEST(PaletteIndex, PackedIndexReadsWhatTheContainerStored) {
    for (uint32_t bpp : {1u, 4u, 8u}) {
        CRasterImage img;
        // With a width of 21, rows span several bytes at 1 and 4 bpp. Row 0 written top-down is
        // stored row 1 of this two-row image.
        ASSERT_TRUE(img.Create(21, 2, bpp));
        for (long x = 0; x < 21; ++x)
            img.SetPixelIndex(x, 0, uint8_t((x * 7 + 3) % (1 << bpp)));
        for (uint32_t x = 0; x < 21; ++x)
            EXPECT_EQ(PackedIndex(img.RowBits(1), bpp, x), img.PixelIndex(x, 0)) << bpp << " bpp, x " << x;
    }
    // 2 bpp, which only the PNG reader meets: 0b00011011 holds 0, 1, 2, 3.
    const uint8_t row[] = {0x1B, 0xE4};
    // Pixels sit in the high bits first, so 0xE4 (11 10 01 00) yields the same indices reversed.
    const uint32_t expected[] = {0, 1, 2, 3, 3, 2, 1, 0};
    for (uint32_t x = 0; x < 8; ++x)
        EXPECT_EQ(PackedIndex(row, 2, x), expected[x]) << x;
}

TEST(PaletteIndex, GreyRampIsThePlainRampOfTheDepthOnly) {
    for (uint32_t bpp : {1u, 4u, 8u}) {
        CRasterImage img;
        ASSERT_TRUE(img.Create(2, 2, bpp));
        img.SetGrayPalette();
        EXPECT_TRUE(IsGreyRamp(img)) << bpp;
        // Flipping the low green bit of entry 1 breaks the ramp while leaving the palette size
        // unchanged.
        img.Palette()[1].rgbGreen ^= 1;
        EXPECT_FALSE(IsGreyRamp(img)) << bpp;
    }
    CRasterImage color;
    // A 24 bpp image has no palette, so it is never a grey ramp.
    ASSERT_TRUE(color.Create(2, 2, 24));
    EXPECT_FALSE(IsGreyRamp(color));
}
