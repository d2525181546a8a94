/*
 * Checks the image object on its own: how Create rounds depths and sizes, and how top-down
 * coordinates sit over rows stored bottom-up. It also covers how a colour picks a palette entry,
 * what CopyFrom and TakeFrom carry over, and how failed loads and saves keep the image and the
 * file they had.
 */
#include "RasterImage.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Depths round up to 1, 4, 8 or 24, and 32 becomes 24. Rows pad to 4 bytes, e.g. 3 pixels at 24
// bpp take 9 bytes stored as 12, and only indexed depths have 2^bpp palette entries.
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
    // 2^30 × 2^30 pixels at 3 bytes each is far beyond any buffer, and its error text must differ
    // from the zero-width one.
    EXPECT_FALSE(huge.Create(1u << 30, 1u << 30, 24));
    EXPECT_FALSE(zero.LastError().empty());
    EXPECT_FALSE(huge.LastError().empty());
    EXPECT_NE(zero.LastError(), huge.LastError());
    EXPECT_FALSE(huge.IsValid());
}

namespace {

namespace fs = std::filesystem;

// RGBQUAD holds blue, green, red in that order: blue is x * 50, green y * 100, red 7.
void MakeColourImage(CRasterImage& img) {
    ASSERT_TRUE(img.Create(5, 3, 24));
    for (long y = 0; y < 3; ++y)
        for (long x = 0; x < 5; ++x)
            img.SetPixelColor(x, y, RGBQUAD{uint8_t(x * 50), uint8_t(y * 100), 7, 0});
}

} // namespace

TEST(RasterImage, TopDownPixelsOverBottomUpRows) {
    CRasterImage img;
    MakeColourImage(img);
    // Top-down y = 0 is the last stored row.
    EXPECT_EQ(img.RowBits(2)[3 * 4 + 0], 200);
    // Stored row 0 is y = 2, whose green byte at offset 13 is 2 * 100 = 200.
    EXPECT_EQ(img.RowBits(0)[3 * 4 + 1], 200);
    EXPECT_EQ(img.PixelColor(4, 2), (RGBQUAD{200, 200, 7, 0}));
    // Outside the image the safe read gives the stored pixel (0, 0), the bottom-left one.
    EXPECT_EQ(img.PixelColor(-1, 0), img.PixelColor(0, 2));
    EXPECT_EQ(img.PixelColor(5, 7), img.PixelColor(0, 2));
    // The weights 306, 601 and 117 sum to 1024 and apply to red, green and blue: (2142 + 120200 +
    // 23400) >> 10 = 142.
    EXPECT_EQ(img.PixelGray(4, 2), (306 * 7 + 601 * 200 + 117 * 200) >> 10);
}

// Depth 2 becomes 4, so there are 16 entries; only 4 are set, differing only in red, and writing a
// colour stores the index of the nearest entry.
TEST(RasterImage, NearestPaletteEntryRule) {
    CRasterImage img;
    ASSERT_TRUE(img.Create(1, 1, 2)); // 16 entries
    const RGBQUAD pal[4] = {{0, 0, 10, 0}, {0, 0, 20, 0}, {0, 0, 20, 0}, {0, 0, 30, 0}};
    img.SetPalette(pal, 4);
    const struct {
        uint8_t red, index;
    } cases[] = {
        {20, 1}, // first exact match wins over the equal entry 2
        {15, 0}, // tie between 10 and 20 keeps the lower index
        {26, 3},
        {0, 4}, // entries 4..15 are black and nearer than 10
    };
    for (const auto& c : cases) {
        img.SetPixelColor(0, 0, RGBQUAD{0, 0, c.red, 0});
        EXPECT_EQ(img.PixelIndex(0, 0), c.index) << int(c.red);
    }
}

// A fresh mask is set everywhere (MaskBit(1, 1) stays true) and one cleared bit must survive the
// copy; a DPI of 0 becomes 96.
TEST(RasterImage, CopyCarriesAlphaMaskAndInfoAndTakeFromMoves) {
    CRasterImage img;
    MakeColourImage(img);
    ASSERT_TRUE(img.CreateAlpha());
    ASSERT_TRUE(img.CreateMask());
    img.AlphaSet(1, 0, 9);
    img.Mask()->SetPixelIndex(2, 1, 0);
    img.SetDpi(0, 300);
    EXPECT_EQ(img.DpiX(), 96u);
    CRasterImage copy;
    ASSERT_TRUE(copy.CopyFrom(img));
    EXPECT_EQ(copy.AlphaGet(1, 0), 9);
    EXPECT_FALSE(copy.MaskBit(2, 1));
    EXPECT_TRUE(copy.MaskBit(1, 1));
    EXPECT_EQ(copy.DpiY(), 300u);
    const uint8_t* bits = copy.Bits();
    CRasterImage moved;
    // TakeFrom hands over the pixel buffer at the same address and leaves the source invalid and
    // without its mask.
    moved.TakeFrom(copy);
    EXPECT_EQ(moved.Bits(), bits);
    EXPECT_FALSE(copy.IsValid());
    EXPECT_FALSE(copy.HasMask());
}

TEST(RasterImage, TypedLoadFallsBackToDetectionAndKeepsTheFirstError) {
    CTempDir dir;
    CRasterImage img;
    MakeColourImage(img);
    ASSERT_TRUE(img.SaveFile(dir / "a.png", FORMAT_PNG)) << img.LastError();
    EXPECT_EQ(img.SavedFormat(), uint32_t(FORMAT_PNG));

    CRasterImage loaded;
    // The JPEG hint is wrong, and the load falls back to detecting the PNG.
    ASSERT_TRUE(loaded.LoadFile(dir / "a.png", FORMAT_JPG)) << loaded.LastError();
    EXPECT_EQ(loaded.Format(), uint32_t(FORMAT_PNG));
    EXPECT_EQ(loaded.PixelColor(4, 2), img.PixelColor(4, 2));

    std::ofstream(dir / "junk.png") << "not an image at all";
    CRasterImage typed, detected;
    EXPECT_FALSE(typed.LoadFile(dir / "junk.png", FORMAT_PNG));
    EXPECT_FALSE(detected.LoadFile(dir / "junk.png", FORMAT_NONE));
    EXPECT_FALSE(typed.LastError().empty());
    EXPECT_NE(typed.LastError(), detected.LastError()); // the PNG decoder's text, not "unknown format"

    // A failed load leaves the image it had.
    EXPECT_FALSE(loaded.LoadFile(dir / "missing.png"));
    EXPECT_FALSE(loaded.LoadFile(dir.Path()));
    EXPECT_TRUE(loaded.IsValid());
    EXPECT_EQ(loaded.Width(), 5u);
}

// Three failing saves must leave "precious" as it was and the folder with its one file: GIF
// refuses 24 bpp, WMF cannot be written, and the folder does not exist.
TEST(RasterImage, FailedSaveLeavesTheOldFileAndNoLitter) {
    CTempDir dir;
    const std::string target = dir / "keep.gif";
    std::ofstream(target) << "precious";
    CRasterImage img;
    MakeColourImage(img); // 24 bpp cannot be written as GIF
    EXPECT_FALSE(img.SaveFile(target, FORMAT_GIF));
    EXPECT_FALSE(img.LastError().empty());
    EXPECT_FALSE(img.SaveFile(target, FORMAT_WMF)); // read-only format
    EXPECT_FALSE(img.SaveFile(dir / "no/such/folder/x.png", FORMAT_PNG));
    const std::vector<uint8_t> kept = ReadFileBytes(target);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);

    ASSERT_TRUE(img.SaveFile(target, FORMAT_PNG));
    CRasterImage back;
    ASSERT_TRUE(back.LoadFile(target));
    EXPECT_EQ(back.PixelColor(3, 1), img.PixelColor(3, 1));
    // The PNG written over the old file must be readable by others.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::others_read, fs::perms::others_read);
}
