// Depth conversions, geometric transforms, resampling and DIB import of CRasterImage.
#include "RasterImage.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// 5 × 3 is not square, so rotations change the size and a mix-up of width and height shows.
constexpr uint32_t kW = 5, kH = 3;
// One distinct value per pixel of the 5 x 3 fixture, laid out so that no transform maps the
// pattern onto itself, even when only its lowest bit is kept (1 bpp).
constexpr uint8_t kPattern[kH][kW] = {{3, 14, 1, 5, 9}, {2, 6, 8, 13, 0}, {7, 11, 4, 12, 10}};

// Entry i has blue i * 16, green 255 - i * 16 and red i * 5, each truncated to a byte. Entries
// 0..15, which include every index the fixture uses, all differ in blue.
RGBQUAD PaletteColor(uint32_t i) {
    return RGBQUAD{uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 5), 0};
}
// Blue 10 + 40x and green 7 + 60y identify the position, and red is the pattern value times 17;
// e.g. (4, 2) has blue 170, green 127 and red 10 * 17 = 170.
RGBQUAD TrueColor(long x, long y) {
    return RGBQUAD{uint8_t(10 + 40 * x), uint8_t(7 + 60 * y), uint8_t(kPattern[y][x] * 17), 0};
}

// The fixture at the given depth with alpha, a mask with holes, DPI, format and codec options.
void MakeFixture(CRasterImage& img, uint32_t bpp) {
    // Indices are the pattern value modulo 2^bpp, so 1 bpp keeps the lowest bit; at 24 bpp
    // ColorCount is 0 and no palette entry is written.
    ASSERT_TRUE(img.Create(kW, kH, bpp, FORMAT_PNG));
    for (uint32_t i = 0; i < img.ColorCount(); ++i)
        img.Palette()[i] = PaletteColor(i);
    ASSERT_TRUE(img.CreateAlpha());
    ASSERT_TRUE(img.CreateMask());
    for (long y = 0; y < long(kH); ++y)
        for (long x = 0; x < long(kW); ++x) {
            if (bpp == 24)
                img.SetPixelColor(x, y, TrueColor(x, y));
            else
                img.SetPixelIndex(x, y, uint8_t(kPattern[y][x] % (1u << bpp)));
            // Alpha is 20 + 13 × value, at most 20 + 13 × 14 = 202, so no byte wraps; the mask bit
            // is off where the value is a multiple of 3.
            img.AlphaSet(x, y, uint8_t(20 + kPattern[y][x] * 13));
            img.Mask()->SetPixelIndex(x, y, kPattern[y][x] % 3 != 0);
        }
    // Unequal X and Y DPI show whether a 90° rotation swaps them; the quality and the codec option
    // are checked to survive every transform.
    img.SetDpi(72, 300);
    img.SetJpegQuality(55);
    img.SetCodecOption(PNG_INTERLACED, FORMAT_PNG);
}

// Same pixel, alpha and mask bit at the two places.
void ExpectSamePixel(const CRasterImage& a, long ax, long ay, const CRasterImage& b, long bx, long by) {
    // Indexed images compare indices, as the palette is checked on its own; true colour compares
    // RGBQUAD values.
    if (a.IsIndexed())
        EXPECT_EQ(a.PixelIndex(ax, ay), b.PixelIndex(bx, by)) << ax << "," << ay;
    else
        EXPECT_EQ(a.PixelColor(ax, ay), b.PixelColor(bx, by)) << ax << "," << ay;
    EXPECT_EQ(a.AlphaGet(ax, ay), b.AlphaGet(bx, by)) << ax << "," << ay;
    EXPECT_EQ(a.MaskBit(ax, ay), b.MaskBit(bx, by)) << ax << "," << ay;
}

// Collects the raw pixel bytes, row padding and unused bits included, then the alpha plane read as
// one block of width × height bytes from row 0, then the mask's raw bytes. Equal results mean
// equal storage, not only equal pixels.
std::vector<uint8_t> Bytes(const CRasterImage& img) {
    std::vector<uint8_t> v(img.Bits(), img.Bits() + img.ImageBytes());
    if (img.HasAlpha())
        v.insert(v.end(), img.AlphaRow(0), img.AlphaRow(0) + size_t(img.Width()) * img.Height());
    if (img.HasMask()) v.insert(v.end(), img.Mask()->Bits(), img.Mask()->Bits() + img.Mask()->ImageBytes());
    return v;
}

} // namespace

// Each transform runs on a copy of the fixture at 1, 4, 8 and 24 bpp. Every destination pixel,
// alpha value and mask bit is compared with the source position the table gives.
TEST(RasterTransform, GeometryMapsEveryPixelAlphaAndMaskBit) {
    struct CCase {
        const char* name;
        std::function<bool(CRasterImage&)> op;
        uint32_t width, height;
        std::function<std::pair<long, long>(long, long)> source; // destination (x, y) -> source (x, y)
        bool swapsDpi;
    };
    const long W = kW, H = kH;
    const CCase cases[] = {
        {"RotateLeft", [](CRasterImage& i) { return i.RotateLeft(); }, kH, kW,
         [=](long x, long y) {
             // Destination (0, 0) comes from source (4, 0), the top-right corner, and the result
             // is 3 × 5.
             return std::pair{W - 1 - y, x};
         },
         true},
        {"RotateRight", [](CRasterImage& i) { return i.RotateRight(); }, kH, kW,
         [=](long x, long y) {
             // Destination (0, 0) comes from the bottom-left source pixel (0, 2).
             return std::pair{y, H - 1 - x};
         },
         true},
        {"Rotate180", [](CRasterImage& i) { return i.Rotate180(); }, kW, kH,
         [=](long x, long y) {
             return std::pair{W - 1 - x, H - 1 - y};
         },
         false},
        {"FlipVertical", [](CRasterImage& i) { return i.FlipVertical(); }, kW, kH,
         [=](long x, long y) {
             return std::pair{x, H - 1 - y};
         },
         false},
        {"MirrorHorizontal", [](CRasterImage& i) { return i.MirrorHorizontal(); }, kW, kH,
         [=](long x, long y) {
             return std::pair{W - 1 - x, y};
         },
         false},
        {"Crop", [](CRasterImage& i) { return i.Crop(1, 1, 3, 2); }, 3, 2,
         [](long x, long y) {
             // Crop includes both corners: columns 1..3 and rows 1..2 give 3 × 2.
             return std::pair{x + 1, y + 1};
         },
         false},
        {"CropClipped", [](CRasterImage& i) { return i.Crop(-4, 2, 100, 7); }, kW, 1,
         [](long x, long y) {
             // The rectangle (-4, 2) .. (100, 7) is clipped to columns 0..4 and row 2, giving 5 ×
             // 1.
             return std::pair{x, y + 2};
         },
         false},
        {"CropReversedCorners", [](CRasterImage& i) { return i.Crop(4, 1, 3, 0); }, 2, 2,
         [](long x, long y) {
             // Swapped corners are put in order, columns 3..4 and rows 0..1, giving 2 × 2.
             return std::pair{x + 3, y};
         },
         false},
        {"ResampleFastUp", [](CRasterImage& i) { return i.ResampleFast(10, 6); }, 10, 6,
         [](long x, long y) {
             // Doubling repeats each source pixel twice along each axis.
             return std::pair{x / 2, y / 2};
         },
         false},
        // Nearest centres: x' = floor((x + 0.5) * 5 / 2) -> 1, 3; y' = floor(0.5 * 3) = 1.
        {"ResampleFastDown", [](CRasterImage& i) { return i.ResampleFast(2, 1); }, 2, 1,
         [](long x, long) {
             return std::pair{1 + 2 * x, 1L};
         },
         false},
    };
    for (uint32_t bpp : {1u, 4u, 8u, 24u})
        for (const CCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(bpp) + " bpp");
            CRasterImage original, img;
            MakeFixture(original, bpp);
            ASSERT_TRUE(img.CopyFrom(original));
            ASSERT_TRUE(c.op(img)) << img.LastError();
            ASSERT_EQ(img.Width(), c.width);
            ASSERT_EQ(img.Height(), c.height);
            EXPECT_EQ(img.Bpp(), bpp);
            ASSERT_TRUE(img.HasAlpha());
            ASSERT_TRUE(img.HasMask());
            EXPECT_EQ(img.Mask()->Width(), c.width);
            EXPECT_EQ(img.Mask()->Height(), c.height);
            for (long y = 0; y < long(c.height); ++y)
                for (long x = 0; x < long(c.width); ++x) {
                    const auto [sx, sy] = c.source(x, y);
                    ExpectSamePixel(img, x, y, original, sx, sy);
                }
            // The palette itself must come through unchanged.
            for (uint32_t i = 0; i < img.ColorCount(); ++i)
                EXPECT_EQ(img.Palette()[i], original.Palette()[i]);
            // Only the two 90° rotations swap the X and Y DPI.
            EXPECT_EQ(img.DpiX(), c.swapsDpi ? 300u : 72u);
            EXPECT_EQ(img.DpiY(), c.swapsDpi ? 72u : 300u);
            EXPECT_EQ(img.Format(), uint32_t(FORMAT_PNG));
            EXPECT_EQ(img.JpegQuality(), 55);
            EXPECT_EQ(img.CodecOptionOf(FORMAT_PNG), uint32_t(PNG_INTERLACED));
        }
}

TEST(RasterTransform, RotationsUndoEachOther) {
    // 13 columns: the 1-bit rows end in a partly used byte that must not leak into the rotation.
    for (uint32_t bpp : {1u, 4u, 24u}) {
        CRasterImage img, original;
        ASSERT_TRUE(img.Create(13, 7, bpp));
        ASSERT_TRUE(img.CreateMask());
        for (long y = 0; y < 7; ++y)
            for (long x = 0; x < 13; ++x) {
                // The indexed depths get values 0 or 1; at 24 bpp the colours set below overwrite
                // these pixels.
                img.SetPixelIndex(x, y, uint8_t((x * 7 + y * 3 + x * y) % 5 == 0));
                img.Mask()->SetPixelIndex(x, y, (x + 2 * y) % 3 == 0);
            }
        if (bpp == 24)
            for (long y = 0; y < 7; ++y)
                for (long x = 0; x < 13; ++x)
                    img.SetPixelColor(x, y, RGBQUAD{uint8_t(x * 19), uint8_t(y * 31), uint8_t(x ^ y), 0});
        ASSERT_TRUE(original.CopyFrom(img));
        ASSERT_TRUE(img.RotateLeft());
        ASSERT_TRUE(img.RotateRight());
        EXPECT_EQ(Bytes(img), Bytes(original)) << bpp;
        ASSERT_TRUE(img.Rotate180());
        ASSERT_TRUE(img.Rotate180());
        EXPECT_EQ(Bytes(img), Bytes(original)) << bpp;
    }
}

TEST(RasterTransform, RowCopiesAndTilesMatchAPixelByPixelRemap) {
    // Sizes around the tile and byte edges: single rows and columns, odd widths whose rows end in a
    // partly used byte and padding, and one large enough to be split over the threads. The padding
    // and unused bits of the source are set, so that any of them leaking into the result shows.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1},    {1, 77},   {77, 1},
                                                   {65, 129}, {130, 67}, {301, 257}};
    struct COp {
        const char* name;
        std::function<bool(CRasterImage&)> op;
        bool transposed;
        // destination (x, y) -> source (x, y) for a w x h source
        std::function<std::pair<long, long>(long, long, long, long)> source;
    };
    const COp ops[] = {
        {"RotateLeft", [](CRasterImage& i) { return i.RotateLeft(); }, true,
         [](long x, long y, long w, long) {
             return std::pair{w - 1 - y, x};
         }},
        {"RotateRight", [](CRasterImage& i) { return i.RotateRight(); }, true,
         [](long x, long y, long, long h) {
             return std::pair{y, h - 1 - x};
         }},
        {"Rotate180", [](CRasterImage& i) { return i.Rotate180(); }, false,
         [](long x, long y, long w, long h) {
             return std::pair{w - 1 - x, h - 1 - y};
         }},
        {"FlipVertical", [](CRasterImage& i) { return i.FlipVertical(); }, false,
         [](long x, long y, long, long h) {
             return std::pair{x, h - 1 - y};
         }},
        {"MirrorHorizontal", [](CRasterImage& i) { return i.MirrorHorizontal(); }, false,
         [](long x, long y, long w, long) {
             return std::pair{w - 1 - x, y};
         }},
    };
    // The loop below sets the thread count, so it is saved here and restored at the end.
    const int threads = omp_get_max_threads();
    for (uint32_t bpp : {1u, 4u, 8u, 24u})
        for (const auto& [w, h] : sizes) {
            CRasterImage src;
            ASSERT_TRUE(src.Create(w, h, bpp));
            ASSERT_TRUE(src.CreateAlpha());
            ASSERT_TRUE(src.CreateMask());
            // Each size and depth has its own seed. fill runs a linear congruential generator over
            // whole buffers, so padding, unused bits and the mask's spare bits get random values
            // too.
            uint32_t seed = w * 31 + h * 7 + bpp;
            auto fill = [&](uint8_t* p, size_t n) {
                for (size_t i = 0; i < n; ++i, seed = seed * 1664525u + 1013904223u)
                    p[i] = uint8_t(seed >> 24);
            };
            fill(src.Bits(), src.ImageBytes());
            fill(src.AlphaRow(0), size_t(w) * h);
            fill(src.Mask()->Bits(), src.Mask()->ImageBytes());
            for (const COp& op : ops) {
                SCOPED_TRACE(std::string(op.name) + " of " + std::to_string(w) + "x" + std::to_string(h) +
                             " at " + std::to_string(bpp) + " bpp");
                // The two rotations by 90° swap width and height.
                const uint32_t dw = op.transposed ? h : w, dh = op.transposed ? w : h;
                CRasterImage expected;
                ASSERT_TRUE(expected.Create(dw, dh, bpp));
                ASSERT_TRUE(expected.CreateAlpha());
                ASSERT_TRUE(expected.CreateMask());
                // The reference is built through per-pixel setters, which address pixels only, so
                // its padding is what Create left; the transform must give that same padding
                // rather than carry over the source's random padding.
                for (long y = 0; y < long(dh); ++y)
                    for (long x = 0; x < long(dw); ++x) {
                        const auto [sx, sy] = op.source(x, y, w, h);
                        if (bpp == 24)
                            expected.SetPixelColor(x, y, src.PixelColor(sx, sy));
                        else
                            expected.SetPixelIndex(x, y, src.PixelIndex(sx, sy));
                        expected.AlphaSet(x, y, src.AlphaGet(sx, sy));
                        expected.Mask()->SetPixelIndex(x, y, src.MaskBit(sx, sy));
                    }
                // Each thread count starts from a fresh copy of the source and must give the
                // reference's bytes.
                for (int n : {1, 2, 3}) {
                    omp_set_num_threads(n);
                    CRasterImage img;
                    ASSERT_TRUE(img.CopyFrom(src));
                    ASSERT_TRUE(op.op(img)) << img.LastError();
                    ASSERT_EQ(img.Width(), dw);
                    ASSERT_EQ(img.Height(), dh);
                    EXPECT_EQ(Bytes(img), Bytes(expected)) << n << " threads";
                }
            }
        }
    omp_set_num_threads(threads);
}

TEST(RasterTransform, FailuresLeaveTheImageAsItWas) {
    CRasterImage img, original;
    MakeFixture(img, 24);
    ASSERT_TRUE(original.CopyFrom(img));
    // Crop outside starts at column 5, past the last column 4, and crop above lies wholly in
    // negative rows. 4 000 000 000 squared pixels is beyond any buffer, and 7 is not a kernel.
    // Neither 2 nor 24 bpp is accepted by ReduceBpp here, and IncreaseBpp(8) on a 24-bit image
    // would go down.
    const struct {
        const char* name;
        std::function<bool(CRasterImage&)> op;
    } cases[] = {
        {"crop outside", [](CRasterImage& i) { return i.Crop(5, 0, 9, 2); }},
        {"crop above", [](CRasterImage& i) { return i.Crop(0, -9, 4, -1); }},
        {"resample to zero", [](CRasterImage& i) { return i.Resample(0, 3, RESAMPLE_BILINEAR); }},
        {"resample far too large", [](CRasterImage& i) { return i.Resample(4000000000u, 4000000000u, 2); }},
        {"unknown kernel", [](CRasterImage& i) { return i.Resample(4, 4, 7); }},
        {"fast far too large", [](CRasterImage& i) { return i.ResampleFast(4000000000u, 4000000000u); }},
        {"shrink to zero", [](CRasterImage& i) { return i.ShrinkFast(0, 1); }},
        {"reduce to 2 bpp", [](CRasterImage& i) { return i.ReduceBpp(2); }},
        {"reduce to 24 bpp", [](CRasterImage& i) { return i.ReduceBpp(24); }},
        {"increase downwards", [](CRasterImage& i) { return i.IncreaseBpp(8); }},
    };
    // The cases run one after another on the same image, so a change left by any of them would
    // also show in the next.
    for (const auto& c : cases) {
        // Cleared first, so that each case must set its own message.
        img.SetLastError("");
        EXPECT_FALSE(c.op(img)) << c.name;
        EXPECT_FALSE(img.LastError().empty()) << c.name;
        EXPECT_EQ(Bytes(img), Bytes(original)) << c.name;
        EXPECT_EQ(img.Width(), kW);
    }
    // An image never created refuses transforms and says why.
    CRasterImage empty;
    EXPECT_FALSE(empty.RotateLeft());
    EXPECT_FALSE(empty.Resample(3, 3, RESAMPLE_LANCZOS));
    EXPECT_FALSE(empty.ToGrayScale());
    EXPECT_FALSE(empty.LastError().empty());
}

// Resampling a one-colour image to larger, smaller and 1 × 1 sizes must give exactly that colour
// under every kernel, so no kernel may gain or lose a level through its weights or rounding.
TEST(RasterTransform, ResampleKeepsAConstantImageConstant) {
    const RGBQUAD colour{200, 17, 99, 0};
    const std::pair<uint32_t, uint32_t> sizes[] = {{40, 31}, {3, 2}, {1, 1}, {17, 9}, {7, 60}};
    for (int kernel = RESAMPLE_NEAREST; kernel <= RESAMPLE_LANCZOS; ++kernel)
        for (uint32_t bpp : {8u, 24u})
            for (const auto& [w, h] : sizes) {
                CRasterImage img;
                ASSERT_TRUE(img.Create(11, 7, bpp));
                // The test counts on a new 8-bit image holding index 0 everywhere, so setting
                // entry 0 colours the whole image.
                if (bpp == 8)
                    img.Palette()[0] = colour;
                else
                    for (long y = 0; y < 7; ++y)
                        for (long x = 0; x < 11; ++x)
                            img.SetPixelColor(x, y, colour);
                ASSERT_TRUE(img.CreateAlpha());
                ASSERT_TRUE(img.CreateMask());
                for (long y = 0; y < 7; ++y)
                    for (long x = 0; x < 11; ++x)
                        img.AlphaSet(x, y, 77);
                ASSERT_TRUE(img.Resample(w, h, kernel)) << img.LastError();
                // Resample yields 24 bpp, also from an 8-bit source.
                ASSERT_EQ(img.Bpp(), 24u);
                ASSERT_EQ(img.Width(), w);
                ASSERT_EQ(img.Height(), h);
                for (long y = 0; y < long(h); ++y)
                    for (long x = 0; x < long(w); ++x) {
                        ASSERT_EQ(img.PixelColor(x, y), colour) << kernel << " " << w << "x" << h;
                        ASSERT_EQ(img.AlphaGet(x, y), 77) << kernel;
                        // The mask, created set everywhere, must stay set.
                        ASSERT_TRUE(img.MaskBit(x, y)) << kernel;
                    }
            }
}

TEST(RasterTransform, ResampledAlphaAndMaskFollowThePixels) {
    // Alpha equal to the blue channel must stay equal to it under every kernel; the mask takes the
    // nearest pixel, like ResampleFast. Kernel 0 stands for ShrinkFast.
    for (int kernel = 0; kernel <= RESAMPLE_LANCZOS; ++kernel)
        for (const auto& [w, h] : {std::pair{12u, 7u}, std::pair{3u, 2u}}) {
            CRasterImage img, nearest;
            MakeFixture(img, 24);
            for (long y = 0; y < long(kH); ++y)
                for (long x = 0; x < long(kW); ++x)
                    img.AlphaSet(x, y, img.PixelColor(x, y).rgbBlue);
            ASSERT_TRUE(nearest.CopyFrom(img));
            // ResampleFast gives the nearest-pixel reference for the mask.
            ASSERT_TRUE(nearest.ResampleFast(w, h));
            // 12 × 7 grows both axes from 5 × 3, and 3 × 2 shrinks both.
            ASSERT_TRUE(kernel == 0 ? img.ShrinkFast(w, h) : img.Resample(w, h, kernel));
            for (long y = 0; y < long(h); ++y)
                for (long x = 0; x < long(w); ++x) {
                    EXPECT_EQ(img.AlphaGet(x, y), img.PixelColor(x, y).rgbBlue) << kernel;
                    EXPECT_EQ(img.MaskBit(x, y), nearest.MaskBit(x, y)) << kernel;
                }
        }
}

TEST(RasterTransform, BilinearByHand) {
    // Pixel centres map as (i + 0.5) * scale - 0.5 and the edge pixel repeats beyond the border.
    // Up 2 -> 4: centres -0.25, 0.25, 0.75, 1.25. Down 4 -> 2: the triangle widens to radius 2, so
    // centre 0.5 weighs pixels -1..2 by 1/4, 3/4, 3/4, 1/4 (pixel -1 repeats pixel 0).
    const struct {
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    } cases[] = {
        {{0, 100}, {0, 25, 75, 100}},
        {{0, 40, 80, 120}, {25, 95}},
        {{10, 10, 10, 250}, {10, 10, 10, 10, 130, 250}}, // centres -1/6, 1/2, 7/6, 11/6, 5/2, 19/6
    };
    for (const auto& c : cases)
        for (bool vertical : {false, true}) {
            const auto n = uint32_t(c.in.size()), m = uint32_t(c.out.size());
            CRasterImage img;
            // One row or one column, so only one axis is resampled; each case runs both ways.
            ASSERT_TRUE(img.Create(vertical ? 1 : n, vertical ? n : 1, 24));
            for (uint32_t i = 0; i < n; ++i)
                img.SetPixelColor(vertical ? 0 : i, vertical ? i : 0,
                                  RGBQUAD{c.in[i], uint8_t(255 - c.in[i]), 9, 0});
            ASSERT_TRUE(img.Resample(vertical ? 1 : m, vertical ? m : 1, RESAMPLE_BILINEAR));
            for (uint32_t i = 0; i < m; ++i) {
                const RGBQUAD got = img.PixelColor(vertical ? 0 : i, vertical ? i : 0);
                EXPECT_EQ(got.rgbBlue, c.out[i]) << i << (vertical ? " vertical" : " horizontal");
                EXPECT_EQ(got.rgbGreen, 255 - c.out[i]) << i;
                EXPECT_EQ(got.rgbRed, 9) << i;
            }
        }
}

namespace {

// Writes a binary PPM: the P6 header, then 3 bytes per pixel in R, G, B order; returns true only
// if every write succeeded.
bool WritePpm(const std::string& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgb) {
    std::ofstream f(path, std::ios::binary);
    f << "P6\n" << w << " " << h << "\n255\n";
    f.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
    return bool(f);
}

// Reads the header by stream extraction, after which get() takes the single whitespace byte that
// ends it, so the pixel bytes start right after. Any magic, size or maxval other than the expected
// ones fails.
bool ReadPpm(const std::string& path, uint32_t w, uint32_t h, std::vector<uint8_t>& rgb) {
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    uint32_t fw = 0, fh = 0, maxval = 0;
    f >> magic >> fw >> fh >> maxval;
    f.get();
    if (magic != "P6" || fw != w || fh != h || maxval != 255) return false;
    rgb.resize(size_t(w) * h * 3);
    f.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
    return bool(f);
}

} // namespace

// The kernels against ImageMagick's separable resize, on the pixels whose filter window stays inside
// the image (ImageMagick renormalises at the border where we repeat the edge pixel).
TEST(RasterTransform, ResampleAgreesWithImageMagickInside) {
    // The tool is looked for at this fixed path only.
    const char* convert = "/usr/bin/convert";
    if (access(convert, X_OK) != 0) GTEST_SKIP() << "ImageMagick is not installed";
    const struct {
        int kernel;
        const char* filter;
        double radius;
    } kernels[] = {{RESAMPLE_NEAREST, "Box", 0.5},     {RESAMPLE_BILINEAR, "Triangle", 1},
                   {RESAMPLE_BSPLINE, "Spline", 2},    {RESAMPLE_BICUBIC, "Catrom", 2},
                   {RESAMPLE_BICUBIC2, "Mitchell", 2}, {RESAMPLE_LANCZOS, "Lanczos", 3}};
    const uint32_t W = 40, H = 32;
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    uint32_t seed = 12345;
    for (auto& v : rgb) {
        seed = seed * 1103515245u + 12345u;
        // seed >> 25 is 0..127, so every byte lies in 64..191.
        v = uint8_t(64 + (seed >> 25)); // mid-range: ImageMagick clips its intermediate, we do not
    }
    // A folder per process id keeps parallel runs apart.
    const std::string dir = testing::TempDir() + "qm_resample_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    ASSERT_TRUE(WritePpm(dir + "/in.ppm", W, H, rgb));
    // Interior of one axis: the widened window of destination i lies within 0 .. n - 1.
    auto inside = [](uint32_t i, uint32_t n, uint32_t m, double radius) {
        const double scale = double(n) / m, centre = (i + 0.5) * scale - 0.5;
        const double r = radius * std::max(1.0, scale);
        return centre - r >= 0 && centre + r <= n - 1;
    };
    for (const auto& k : kernels)
        for (const auto& [w, h] : {std::pair{53u, 45u}, std::pair{15u, 12u}}) {
            SCOPED_TRACE(std::string(k.filter) + " to " + std::to_string(w) + "x" + std::to_string(h));
            const std::string out = dir + "/out.ppm";
            // The "!" in the geometry forces exactly w × h, ignoring the aspect ratio.
            const std::string cmd = std::string(convert) + " '" + dir + "/in.ppm' -filter " + k.filter +
                                    " -resize " + std::to_string(w) + "x" + std::to_string(h) + "! '" + out +
                                    "'";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
            std::vector<uint8_t> expected;
            ASSERT_TRUE(ReadPpm(out, w, h, expected));
            CRasterImage img;
            ASSERT_TRUE(img.Create(W, H, 24));
            for (long y = 0; y < long(H); ++y)
                for (long x = 0; x < long(W); ++x) {
                    const uint8_t* p = &rgb[(size_t(y) * W + x) * 3];
                    // PPM stores R, G, B, while RGBQUAD takes blue first.
                    img.SetPixelColor(x, y, RGBQUAD{p[2], p[1], p[0], 0});
                }
            ASSERT_TRUE(img.Resample(w, h, k.kernel));
            int compared = 0;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    // Only pixels whose window is inside on both axes are compared.
                    if (!inside(x, W, w, k.radius) || !inside(y, H, h, k.radius)) continue;
                    const RGBQUAD c = img.PixelColor(x, y);
                    const uint8_t* e = &expected[(size_t(y) * w + x) * 3];
                    // One level of difference is allowed for rounding.
                    ASSERT_NEAR(c.rgbRed, e[0], 1) << x << "," << y;
                    ASSERT_NEAR(c.rgbGreen, e[1], 1) << x << "," << y;
                    ASSERT_NEAR(c.rgbBlue, e[2], 1) << x << "," << y;
                    ++compared;
                }
            // More than 6 compared pixels keeps the check from passing on an almost empty
            // interior.
            EXPECT_GT(compared, 6);
        }
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(RasterTransform, ShrinkFastAveragesBoxes) {
    // 5 x 2 -> 2 x 1: columns split 0..1 and 2..4 (x * 5 / 2), both rows in each box.
    CRasterImage img;
    ASSERT_TRUE(img.Create(5, 2, 8));
    // Entry i is blue i, green 255 - i, red 3, so the averaged colour shows the averaged index in
    // blue and its complement in green.
    for (uint32_t i = 0; i < 256; ++i)
        img.Palette()[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), 3, 0};
    ASSERT_TRUE(img.CreateAlpha());
    // 141 rather than 140 makes the second box's sum 481, which is not divisible by 6, so the
    // truncation to 80 shows.
    const uint8_t values[2][5] = {{0, 10, 20, 30, 40}, {100, 110, 120, 130, 141}};
    for (long y = 0; y < 2; ++y)
        for (long x = 0; x < 5; ++x) {
            img.SetPixelIndex(x, y, values[y][x]);
            img.AlphaSet(x, y, uint8_t(values[y][x] + 1));
        }
    ASSERT_TRUE(img.ShrinkFast(2, 1));
    ASSERT_EQ(img.Bpp(), 24u);
    // (0 + 10 + 100 + 110) / 4 = 55; (20 + 30 + 40 + 120 + 130 + 141) / 6 = 80.17 -> 80.
    EXPECT_EQ(img.PixelColor(0, 0), (RGBQUAD{55, 200, 3, 0}));
    EXPECT_EQ(img.PixelColor(1, 0), (RGBQUAD{80, 175, 3, 0}));
    // Alpha is each value + 1: (1 + 11 + 101 + 111) / 4 = 56 and (21 + 31 + 41 + 121 + 131 + 142)
    // / 6 = 487 / 6 = 81.17, truncated to 81.
    EXPECT_EQ(img.AlphaGet(0, 0), 56);
    EXPECT_EQ(img.AlphaGet(1, 0), 81);

    // Growing falls back to bilinear resampling.
    CRasterImage a, b;
    MakeFixture(a, 24);
    ASSERT_TRUE(b.CopyFrom(a));
    // Width shrinks 5 → 4 but height grows 3 → 6, and the result must equal bilinear Resample byte
    // for byte, alpha and mask included.
    ASSERT_TRUE(a.ShrinkFast(4, 6));
    ASSERT_TRUE(b.Resample(4, 6, RESAMPLE_BILINEAR));
    EXPECT_EQ(Bytes(a), Bytes(b));
}

TEST(RasterTransform, ReduceBppPicksTheNearestEntry) {
    // Only 5 of the 16 entries are given and the rest are zero, black; entries 2 and 3 are equal.
    const RGBQUAD palette[16] = {
        {0, 0, 0, 0}, {0, 0, 200, 0}, {0, 200, 0, 0}, {0, 200, 0, 0}, {250, 250, 250, 0}};
    const struct {
        RGBQUAD colour;
        uint8_t four, eight, one; // given 16-entry palette at 4 bpp, grey ramp at 8, black/white at 1
    } cases[] = {
        {{0, 0, 190, 0}, 1, 63, 0},      // red: grey (63, 63, 63) is nearest to (190, 0, 0)
        {{0, 200, 0, 0}, 2, 67, 0},      // exact match: the first of two equal entries
        {{240, 240, 240, 0}, 4, 240, 1}, // white-ish
        {{10, 20, 30, 0}, 0, 20, 0},     // near black; grey 20 minimises the squared distance
        {{0, 110, 110, 0}, 1, 73, 0},    // (110, 110, 0) ties red and green: the lower index
        {{127, 128, 128, 0}, 1, 128, 1}, // red and green tie nearer than black or white
    };
    CRasterImage img;
    ASSERT_TRUE(img.Create(std::size(cases), 1, 24));
    ASSERT_TRUE(img.CreateMask());
    // The cleared mask bit at x = 2 must survive every reduction.
    img.Mask()->SetPixelIndex(2, 0, 0);
    for (long x = 0; x < long(std::size(cases)); ++x)
        img.SetPixelColor(x, 0, cases[x].colour);
    for (uint32_t bpp : {4u, 8u, 1u}) {
        CRasterImage reduced;
        ASSERT_TRUE(reduced.CopyFrom(img));
        // At 4 bpp the given palette is used; with a null palette the expected values show a grey
        // ramp at 8 bpp and black and white at 1 bpp.
        ASSERT_TRUE(reduced.ReduceBpp(bpp, bpp == 4 ? palette : nullptr)) << reduced.LastError();
        ASSERT_EQ(reduced.Bpp(), bpp);
        EXPECT_FALSE(reduced.MaskBit(2, 0));
        EXPECT_TRUE(reduced.MaskBit(1, 0));
        // On the grey ramp the nearest grey by squared distance is the rounded channel mean: (0 +
        // 110 + 110) / 3 = 73.3 gives 73, and (127 + 128 + 128) / 3 = 127.7 gives 128.
        for (long x = 0; x < long(std::size(cases)); ++x) {
            const auto& c = cases[x];
            EXPECT_EQ(reduced.PixelIndex(x, 0), bpp == 4   ? c.four
                                                : bpp == 8 ? c.eight
                                                           : c.one)
                << x << " @" << bpp;
        }
    }
}

// ToGrayScale of a 24-bit image gives 8 bpp indices equal to the weighted grey, with a palette
// whose entry colour equals its index, and it keeps alpha and mask.
TEST(RasterTransform, GreyAndDepthIncrease) {
    CRasterImage img;
    MakeFixture(img, 24);
    CRasterImage grey;
    ASSERT_TRUE(grey.CopyFrom(img));
    ASSERT_TRUE(grey.ToGrayScale());
    ASSERT_EQ(grey.Bpp(), 8u);
    EXPECT_TRUE(grey.IsGrayScale());
    for (long y = 0; y < long(kH); ++y)
        for (long x = 0; x < long(kW); ++x) {
            const RGBQUAD c = TrueColor(x, y);
            const int expected = (306 * c.rgbRed + 601 * c.rgbGreen + 117 * c.rgbBlue) >> 10;
            EXPECT_EQ(grey.PixelIndex(x, y), expected);
            EXPECT_EQ(grey.PixelColor(x, y).rgbGreen, expected);
            EXPECT_EQ(grey.AlphaGet(x, y), img.AlphaGet(x, y));
            EXPECT_EQ(grey.MaskBit(x, y), img.MaskBit(x, y));
        }
    // (200, 100, 50) by hand: (306 * 200 + 601 * 100 + 117 * 50) >> 10 = 124.
    CRasterImage one;
    ASSERT_TRUE(one.Create(1, 1, 24));
    one.SetPixelColor(0, 0, RGBQUAD{50, 100, 200, 0});
    ASSERT_TRUE(one.ToGrayScale());
    EXPECT_EQ(one.PixelIndex(0, 0), 124);

    // An indexed grey image is already fine: nothing changes, not even the depth.
    CRasterImage greyIndexed;
    // A 4-bit image with a grey palette must come out byte-identical and still at 4 bpp.
    ASSERT_TRUE(greyIndexed.Create(3, 2, 4));
    greyIndexed.SetGrayPalette();
    greyIndexed.SetPixelIndex(1, 1, 9);
    const auto before = Bytes(greyIndexed);
    ASSERT_TRUE(greyIndexed.ToGrayScale());
    EXPECT_EQ(greyIndexed.Bpp(), 4u);
    EXPECT_EQ(Bytes(greyIndexed), before);

    // Increasing keeps every colour, alpha and mask bit.
    for (uint32_t to : {4u, 8u, 24u}) {
        CRasterImage small, wide;
        // The 1-bit fixture is widened to 4, 8 and 24 bpp; colours are compared through PixelColor
        // with its third argument true, and mask bits directly.
        MakeFixture(small, 1);
        ASSERT_TRUE(wide.CopyFrom(small));
        ASSERT_TRUE(wide.IncreaseBpp(to));
        EXPECT_EQ(wide.Bpp(), to);
        for (long y = 0; y < long(kH); ++y)
            for (long x = 0; x < long(kW); ++x) {
                EXPECT_EQ(wide.PixelColor(x, y, true), small.PixelColor(x, y, true)) << to;
                EXPECT_EQ(wide.MaskBit(x, y), small.MaskBit(x, y));
            }
    }
}

// 1 and 4 threads must give identical bytes for resampling both ways, shrinking, reduction and
// rotation.
TEST(RasterTransform, ThreadCountDoesNotChangeResults) {
    CRasterImage src;
    ASSERT_TRUE(src.Create(97, 61, 24));
    ASSERT_TRUE(src.CreateAlpha());
    ASSERT_TRUE(src.CreateMask());
    for (long y = 0; y < 61; ++y)
        for (long x = 0; x < 97; ++x) {
            // The byte casts wrap, so the colours spread over the whole range.
            src.SetPixelColor(x, y, RGBQUAD{uint8_t(x * 7 + y), uint8_t(x * y), uint8_t(y * 13 - x), 0});
            src.AlphaSet(x, y, uint8_t(x + y * 3));
            src.Mask()->SetPixelIndex(x, y, (x * y) % 7 != 0);
        }
    const std::function<bool(CRasterImage&)> ops[] = {
        [](CRasterImage& i) { return i.Resample(151, 40, RESAMPLE_LANCZOS); },
        [](CRasterImage& i) { return i.Resample(30, 90, RESAMPLE_BSPLINE); },
        [](CRasterImage& i) { return i.ShrinkFast(31, 17); },
        [](CRasterImage& i) { return i.ReduceBpp(8); },
        [](CRasterImage& i) { return i.RotateRight(); },
    };
    const int threads = omp_get_max_threads();
    for (const auto& op : ops) {
        CRasterImage one, many;
        ASSERT_TRUE(one.CopyFrom(src));
        ASSERT_TRUE(many.CopyFrom(src));
        omp_set_num_threads(1);
        ASSERT_TRUE(op(one));
        omp_set_num_threads(4);
        ASSERT_TRUE(op(many));
        EXPECT_EQ(Bytes(one), Bytes(many));
    }
    omp_set_num_threads(threads);
}

namespace {

// Little-endian builder of packed DIBs.
struct CDib {
    std::vector<uint8_t> m_bytes;
    CDib& U16(uint32_t v) { return Raw({uint8_t(v), uint8_t(v >> 8)}); }
    CDib& U32(uint32_t v) { return Raw({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
    CDib& Raw(std::initializer_list<uint8_t> b) {
        m_bytes.insert(m_bytes.end(), b);
        return *this;
    }
    // BITMAPINFOHEADER.
    CDib& Header(int32_t w, int32_t h, uint32_t bpp, uint32_t compression = 0, uint32_t colors = 0,
                 uint32_t size = 40, int32_t ppm = 3780) {
        // Writes the 40 bytes of BITMAPINFOHEADER in order: header size, width, height, one plane
        // and depth, then compression, image size 0, horizontal and vertical pixels per metre,
        // colours used and colours important 0. A size of 56 only changes the first field; the
        // caller appends the extra masks.
        U32(size).U32(uint32_t(w)).U32(uint32_t(h)).U16(1).U16(bpp).U32(compression).U32(0);
        return U32(uint32_t(ppm)).U32(uint32_t(ppm)).U32(colors).U32(0);
    }
};

} // namespace

TEST(RasterTransform, FromDibReadsHandMadeBitmaps) {
    // RGBQUAD values are blue, green, red, so red is {0, 0, 255}.
    const RGBQUAD red{0, 0, 255, 0}, green{0, 255, 0, 0}, blue{255, 0, 0, 0}, white{255, 255, 255, 0};
    struct CCase {
        const char* name;
        CDib dib;
        uint32_t bpp;
        RGBQUAD topLeft, topRight, bottomLeft, bottomRight;
        uint32_t dpi;
        bool alpha;
    };
    // In the first case the first 8 bytes, red, green and 2 padding bytes, form the bottom row,
    // and blue and white the top row.
    std::vector<CCase> cases;
    // 24 bpp, bottom-up: the first stored row is the bottom one. Rows of 6 bytes padded to 8.
    cases.push_back(
        {"24 bottom-up",
         CDib().Header(2, 2, 24).Raw({0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0}), 24, blue,
         white, red, green, 96, false});
    // A negative height stores rows top-down; 11 811 pixels per metre × 0.0254 is 300 DPI, against
    // 3780 × 0.0254 = 96 by default.
    cases.push_back({"24 top-down",
                     CDib()
                         .Header(2, -2, 24, 0, 0, 40, 11811)
                         .Raw({0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0}),
                     24, red, green, blue, white, 300, false});
    // 8 bpp with a two-entry palette; indices in bytes, rows padded to 4.
    cases.push_back(
        {"8 palette",
         CDib().Header(2, 2, 8, 0, 2).Raw({0, 0, 255, 0, 255, 0, 0, 0}).Raw({1, 0, 0, 0, 0, 1, 0, 0}), 8, red,
         blue, blue, red, 96, false});
    // 1 bpp, full two-entry palette implied by colours-used 0; bits from the most significant.
    cases.push_back(
        {"1 bit",
         CDib().Header(2, 2, 1).Raw({0, 255, 0, 0, 255, 255, 255, 0}).Raw({0x40, 0, 0, 0, 0x80, 0, 0, 0}), 1,
         white, green, green, white, 96, false});
    // 4 bpp, the high nibble first.
    cases.push_back({"4 bit",
                     CDib()
                         .Header(2, 2, 4, 0, 3)
                         .Raw({0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0})
                         .Raw({0x21, 0, 0, 0, 0x10, 0, 0, 0}),
                     4, green, red, blue, green, 96, false});
    // 32 bpp BI_RGB with the fourth byte all zero: no alpha plane.
    cases.push_back(
        {"32 rgb", CDib().Header(2, 2, 32).Raw({0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0}),
         24, blue, white, red, green, 96, false});
    // 32 bpp bit fields with masks after a 40-byte header: 10 bits per colour, red highest.
    cases.push_back({"32 bitfields 10-10-10",
                     CDib()
                         .Header(2, 1, 32, 3)
                         .U32(0x3FF00000)
                         .U32(0x000FFC00)
                         .U32(0x000003FF)
                         .U32(0x3FF00000)  // red
                         .U32(0x000003FF), // blue
                     24, red, blue, red, blue, 96, false});
    // A 56-byte header carries the masks, alpha included.
    cases.push_back({"32 bitfields with alpha",
                     CDib()
                         .Header(1, 1, 32, 3, 0, 56)
                         .U32(0x00FF0000)
                         .U32(0x0000FF00)
                         .U32(0x000000FF)
                         .U32(0xFF000000)
                         .U32(0x80FFFFFF),
                     24, white, white, white, white, 96, true});
    // The single pixel's alpha bits are zero, and no alpha plane results, as in the 32-bit BI_RGB
    // case.
    cases.push_back({"32 bitfields with unused alpha",
                     CDib()
                         .Header(1, 1, 32, 3, 0, 56)
                         .U32(0x00FF0000)
                         .U32(0x0000FF00)
                         .U32(0x000000FF)
                         .U32(0xFF000000)
                         .U32(0x0000FF00),
                     24, green, green, green, green, 96, false});
    // In the 10-10-10 case the masks follow the 40-byte header, and the pixel 0x3FF00000 fills the
    // red field, giving red 255. In the 56-byte case 0x80FFFFFF is white with alpha 0x80 = 128.
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        CRasterImage img;
        ASSERT_TRUE(img.FromDib(c.dib.m_bytes.data(), c.dib.m_bytes.size())) << img.LastError();
        EXPECT_EQ(img.Bpp(), c.bpp);
        // r and b are the last column and row; for one-pixel images all four corners are the same
        // pixel.
        const long r = long(img.Width()) - 1, b = long(img.Height()) - 1;
        EXPECT_EQ(img.PixelColor(0, 0), c.topLeft);
        EXPECT_EQ(img.PixelColor(r, 0), c.topRight);
        EXPECT_EQ(img.PixelColor(0, b), c.bottomLeft);
        EXPECT_EQ(img.PixelColor(r, b), c.bottomRight);
        EXPECT_EQ(img.DpiX(), c.dpi);
        EXPECT_EQ(img.HasAlpha(), c.alpha);
        if (c.alpha) {
            EXPECT_EQ(img.AlphaGet(0, 0), 128);
        }

        // Every truncation fails and leaves the previous image alone.
        for (size_t n = 0; n < c.dib.m_bytes.size(); ++n) {
            // Every prefix of the DIB, from 0 bytes to one byte short, must fail on an 8-bit
            // fixture and leave its bytes as they were.
            CRasterImage kept;
            MakeFixture(kept, 8);
            const auto before = Bytes(kept);
            EXPECT_FALSE(kept.FromDib(c.dib.m_bytes.data(), n)) << n;
            EXPECT_FALSE(kept.LastError().empty());
            EXPECT_EQ(Bytes(kept), before);
        }
    }
}

TEST(RasterTransform, FromDibRejectsHostileHeaders) {
    // The same 64 zero bytes of pixels follow every header below.
    const std::vector<uint8_t> pixels(64, 0);
    const struct {
        const char* name;
        CDib dib;
    } cases[] = {
        {"header larger than the data", CDib().Header(2, 2, 24, 0, 0, 4000)},
        {"zero width", CDib().Header(0, 2, 24)},
        {"negative width", CDib().Header(-2, 2, 24)},
        {"zero height", CDib().Header(2, 0, 24)},
        {"most negative height", CDib().Header(2, INT32_MIN, 24)},
        {"0 bpp", CDib().Header(2, 2, 0)},
        {"run-length compression", CDib().Header(2, 2, 8, 1)},
        {"bit fields at 24 bpp", CDib().Header(2, 2, 24, 3).U32(0xFF0000).U32(0xFF00).U32(0xFF)},
        {"too many colours", CDib().Header(2, 2, 8, 0, 257)},
        {"huge colour count", CDib().Header(2, 2, 24, 0, 0x40000000)},
        {"huge width", CDib().Header(0x7FFFFFFF, 1, 24)},
        {"huge height", CDib().Header(1, 0x7FFFFFFF, 32)},
        {"huge both", CDib().Header(0x7FFFFFFF, -0x7FFFFFFF, 1)},
    };
    // INT32_MIN has no positive counterpart in 32 bits, and the huge sizes multiply past any
    // buffer; each must be refused, leaving the image invalid with a message.
    for (const auto& c : cases) {
        // Copied so that the case table can stay const.
        CDib dib = c.dib;
        dib.m_bytes.insert(dib.m_bytes.end(), pixels.begin(), pixels.end());
        CRasterImage img;
        EXPECT_FALSE(img.FromDib(dib.m_bytes.data(), dib.m_bytes.size())) << c.name;
        EXPECT_FALSE(img.LastError().empty()) << c.name;
        EXPECT_FALSE(img.IsValid()) << c.name;
    }
    CRasterImage img;
    // A null pointer fails even with a nonzero length.
    EXPECT_FALSE(img.FromDib(nullptr, 100));
}

// Bitmaps written by ImageMagick, less their 14-byte file header, are packed DIBs: each must read
// back as ImageMagick itself reads the file. Odd width, so rows carry padding.
TEST(RasterTransform, FromDibReadsImageMagickBitmaps) {
    const char* convert = "/usr/bin/convert";
    if (access(convert, X_OK) != 0) GTEST_SKIP() << "ImageMagick is not installed";
    // A width of 7 pads rows: 21 bytes to 24 at 24 bpp, 7 to 8 at 8 bpp, 1 to 4 at 1 bpp.
    const uint32_t W = 7, H = 5;
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    // Five levels per channel give at most 125 distinct colours, so the palette case fits in 8
    // bits.
    const uint8_t levels[] = {0, 255, 90, 17, 200};
    uint32_t seed = 99;
    for (auto& v : rgb) {
        seed = seed * 1103515245u + 12345u;
        v = levels[(seed >> 16) % 5];
    }
    // A folder per process id keeps parallel runs apart.
    const std::string dir = testing::TempDir() + "qm_dib_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    ASSERT_TRUE(WritePpm(dir + "/in.ppm", W, H, rgb));
    const struct {
        const char* options;
        uint32_t bpp;
    } cases[] = {{"", 24}, {"-type Palette -compress None", 8}, {"-threshold 50% -type Bilevel", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string bmp = dir + "/out.bmp", back = dir + "/back.ppm";
        // The BMP3: prefix makes ImageMagick write that BMP version; the second convert reads the
        // BMP back to 8-bit true-colour PPM, which gives the expected pixels.
        const std::string cmd = std::string(convert) + " '" + dir + "/in.ppm' " + c.options +
                                " 'BMP3:" + bmp + "' && " + convert + " '" + bmp +
                                "' -depth 8 -type TrueColor 'PPM:" + back + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream f(bmp, std::ios::binary);
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)),
                                        std::istreambuf_iterator<char>());
        ASSERT_GT(file.size(), 14u);
        std::vector<uint8_t> expected;
        ASSERT_TRUE(ReadPpm(back, W, H, expected));
        CRasterImage img;
        // Skipping the 14-byte file header leaves the info header, palette and pixels as a packed
        // DIB.
        ASSERT_TRUE(img.FromDib(file.data() + 14, file.size() - 14)) << img.LastError();
        // The three option sets are expected to give 24, 8 and 1 bpp.
        EXPECT_EQ(img.Bpp(), c.bpp);
        ASSERT_EQ(img.Width(), W);
        ASSERT_EQ(img.Height(), H);
        for (long y = 0; y < long(H); ++y)
            for (long x = 0; x < long(W); ++x) {
                const uint8_t* e = &expected[(size_t(y) * W + x) * 3];
                EXPECT_EQ(img.PixelColor(x, y), (RGBQUAD{e[2], e[1], e[0], 0})) << x << "," << y;
            }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}
