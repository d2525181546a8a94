#include "MemoryLimit.h"
#include "RasterImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace {

constexpr uint64_t MiB = uint64_t(1) << 20;

TEST(MemoryBudget, AllocationsThatEachFitAloneAreRefusedTogether) {
    // 800 MiB free: 700 MiB usable after the reserve for everything that is not an image.
    CMemoryBudget::CState state{800 * MiB, 0};
    CMemoryBudget budget([&state] { return state; });
    EXPECT_EQ(budget.Headroom(), 700 * MiB);

    CMemoryReservation first, second, third;
    EXPECT_TRUE(budget.Fits(300 * MiB));
    ASSERT_TRUE(first.Reserve(300 * MiB, budget));
    ASSERT_TRUE(second.Reserve(300 * MiB, budget));
    EXPECT_FALSE(third.Reserve(300 * MiB, budget)); // calloc would have given all three
    EXPECT_EQ(third.Bytes(), 0u);
    EXPECT_EQ(budget.Reserved(), 600 * MiB);

    // Once the two are written they have left the free memory and count as resident: not twice.
    state = {200 * MiB, 600 * MiB};
    EXPECT_EQ(budget.Headroom(), 175 * MiB);
    EXPECT_FALSE(third.Reserve(300 * MiB, budget));

    // Freeing gives the bytes back; moving a reservation does not.
    CMemoryReservation moved = std::move(second);
    EXPECT_EQ(budget.Reserved(), 600 * MiB);
    first.Reset();
    state = {500 * MiB, 300 * MiB};
    EXPECT_EQ(budget.Reserved(), 300 * MiB);
    EXPECT_TRUE(third.Reserve(300 * MiB, budget));
    moved.Reset();
    third.Reset();
    EXPECT_EQ(budget.Reserved(), 0u);
}

TEST(MemoryBudget, ImagesHoldTheirPixelsInTheProcessBudgetUntilDestroyed) {
    // Two images of 70 % of what is free: calloc hands out untouched pages, so each alone would
    // pass a check against the free memory; together they must not.
    const uint64_t headroom = CMemoryBudget::Process().Headroom();
    const uint32_t width = 1u << 16;
    const uint64_t rows = headroom / 10 * 7 / width;
    if (rows < 16 || rows > (1u << 30)) GTEST_SKIP() << "no usable memory figure: " << headroom;
    const uint32_t height = uint32_t(rows);

    CRasterImage first, second;
    ASSERT_TRUE(first.Create(width, height, 8)) << first.LastError();
    EXPECT_FALSE(second.Create(width, height, 8));
    EXPECT_NE(second.LastError().find("Not enough memory"), std::string::npos) << second.LastError();
    first.Destroy();
    EXPECT_TRUE(second.Create(width, height, 8)) << second.LastError();
}

} // namespace
