// JPEG, PNG and TIFF: round trips, cross-checks against ImageMagick's encoder and decoder, and
// hostile files that must fail cleanly.
#include "RasterImage.h"
#include "TestFiles.h"
#include "codecs/Codec.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kW = 37, kH = 23; // odd width: rows need padding at every depth

// A test picture: smooth colour ramps (so lossy coders stay close) with a few hard steps.
// Indexed images use a palette running from green to blue, or the grey ramp when `grey`.
void MakeImage(CRasterImage& img, uint32_t bpp, bool grey, bool alpha) {
    // ASSERT_TRUE inside a void helper returns only from MakeImage, so a failed Create leaves the
    // caller running with an empty image; the later size and pixel checks then fail instead.
    ASSERT_TRUE(img.Create(kW, kH, bpp));
    if (bpp <= 8) {
        if (grey) {
            img.SetGrayPalette();
        } else {
            std::vector<RGBQUAD> pal(img.ColorCount());
            for (uint32_t i = 0; i < pal.size(); ++i) {
                // Spreads the entries evenly over 0..255. With 16 entries (4 bpp), entry 1 gets v
                // = 1 * 255 / 15 = 17 and entry 15 gets 255. With 2 entries (1 bpp), only 0 and
                // 255 are used. The three bytes fill RGBQUAD in its blue, green, red order.
                const uint32_t v = i * 255 / uint32_t(pal.size() - 1);
                pal[i] = RGBQUAD{uint8_t(v), uint8_t(255 - v), uint8_t(64 + v / 2), 0};
            }
            img.SetPalette(pal.data(), uint32_t(pal.size()));
        }
    }
    if (alpha) {
        ASSERT_TRUE(img.CreateAlpha());
    }
    for (uint32_t y = 0; y < kH; ++y) {
        for (uint32_t x = 0; x < kW; ++x) {
            if (bpp <= 8) {
                const uint32_t n = img.ColorCount();
                // The index grows along the diagonal and is scaled by the palette size. At the far
                // corner, x = 36 and y = 22 give 7 * 36 + 3 * 22 = 318. With 256 colours that is
                // 318 * 256 / 512 = 159; with 16 colours it is 9; with 2 colours it is 1 once 7x +
                // 3y reaches 256. Every depth therefore uses more than one index.
                img.SetPixelIndex(x, y, uint8_t((x * 7 + y * 3) * n / 512));
            } else {
                // Row kH - 1 - y of RowBits holds picture row y, so the stored rows run bottom-up.
                // The checks read pixels back through PixelColor and never rely on the byte order
                // of the three channels.
                uint8_t* p = img.RowBits(kH - 1 - y) + 3 * x;
                p[0] = uint8_t(40 + x * 5);
                p[1] = uint8_t(200 - y * 6);
                // Makes a hard step between columns 19 and 20. At y = 0 the third channel jumps
                // from 60 + 19 = 79 to 210.
                p[2] = uint8_t(x < 20 ? 60 + x + y : 210 - y);
            }
            // Alpha ramps across the width: column 0 gets 0, column 18 gets 18 * 255 / 36 = 127,
            // and column 36 gets 255.
            if (alpha) img.AlphaSet(x, y, uint8_t(x * 255 / (kW - 1)));
        }
    }
    // The two axes get different values, so a round trip that swaps or merges them fails the DpiX
    // / DpiY checks.
    img.SetDpi(300, 150);
}

// Top-down RGBA bytes, the layout of ImageMagick's "rgba:" output.
std::vector<uint8_t> Rgba(const CRasterImage& img) {
    std::vector<uint8_t> out;
    // Always 4 bytes per pixel, whatever the depth, so files of any bpp compare byte for byte with
    // each other and with ImageMagick's output.
    out.reserve(size_t(img.Width()) * img.Height() * 4);
    for (uint32_t y = 0; y < img.Height(); ++y) {
        for (uint32_t x = 0; x < img.Width(); ++x) {
            // The fourth byte is rgbReserved as PixelColor returns it with the third argument
            // true; it is written out in the alpha position.
            const RGBQUAD c = img.PixelColor(x, y, true);
            out.insert(out.end(), {c.rgbRed, c.rgbGreen, c.rgbBlue, c.rgbReserved});
        }
    }
    return out;
}

struct CDiff {
    // Largest single-byte difference and mean difference over all bytes, alpha included.
    int nMax = 0;
    double dMean = 0;
};

CDiff Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    CDiff d;
    // Different lengths or an empty buffer give 999 for both. Any tolerance check then fails, for
    // example when ImageMagick could not decode and DecodeWithImageMagick returned nothing.
    if (a.size() != b.size() || a.empty()) return {999, 999};
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Each byte is compared separately, so one pixel that is off in two channels counts twice
        // in the mean.
        const int e = std::abs(int(a[i]) - int(b[i]));
        d.nMax = std::max(d.nMax, e);
        sum += e;
    }
    d.dMean = sum / double(a.size());
    return d;
}

// ImageMagick's decoding of a file as top-down RGBA.
std::vector<uint8_t> DecodeWithImageMagick(const std::string& file, const std::string& rawPath) {
    // -depth 8 makes 16-bit sources come out as one byte per channel. The single quotes keep paths
    // with spaces intact for the shell. On a failed command the empty result makes Compare report
    // 999.
    if (!RunQuiet("convert '" + file + "' -depth 8 rgba:'" + rawPath + "'")) return {};
    return ReadFileBytes(rawPath);
}

} // namespace

TEST(JpegPngTiff, LosslessRoundTripsKeepPixelsDepthAndResolution) {
    const struct {
        uint32_t format, option, bpp;
        bool grey, alpha;
        // The depth the loader is expected to return. It differs from bpp only for a 4-bit palette
        // with alpha, which comes back as 24 bpp.
        uint32_t loadedBpp;
    } cases[] = {
        {FORMAT_PNG, PNG_PLAIN, 1, true, false, 1},       {FORMAT_PNG, PNG_PLAIN, 1, false, false, 1},
        {FORMAT_PNG, PNG_PLAIN, 4, false, false, 4},      {FORMAT_PNG, PNG_PLAIN, 8, false, false, 8},
        {FORMAT_PNG, PNG_PLAIN, 8, true, false, 8},       {FORMAT_PNG, PNG_PLAIN, 8, true, true, 8},
        {FORMAT_PNG, PNG_PLAIN, 24, false, false, 24},    {FORMAT_PNG, PNG_PLAIN, 24, false, true, 24},
        {FORMAT_PNG, PNG_PLAIN, 4, false, true, 24},      {FORMAT_PNG, PNG_INTERLACED, 24, false, true, 24},
        {FORMAT_PNG, PNG_INTERLACED, 4, false, false, 4}, {FORMAT_PNG, PNG_INTERLACED, 8, true, true, 8},
        {FORMAT_TIF, TIFF_NONE, 1, true, false, 1},       {FORMAT_TIF, TIFF_LZW, 4, false, false, 4},
        {FORMAT_TIF, TIFF_AUTO, 8, false, false, 8},      {FORMAT_TIF, TIFF_NONE, 8, true, false, 8},
        {FORMAT_TIF, TIFF_LZW, 8, true, true, 8},         {FORMAT_TIF, TIFF_AUTO, 24, false, false, 24},
        {FORMAT_TIF, TIFF_NONE, 24, false, true, 24},     {FORMAT_TIF, TIFF_LZW, 4, false, true, 24},
    };
    // All cases write the same file name, so each save replaces the previous file.
    CTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " option " << c.option << " bpp " << c.bpp
                                        << (c.grey ? " grey" : "") << (c.alpha ? " alpha" : ""));
        CRasterImage src;
        MakeImage(src, c.bpp, c.grey, c.alpha);
        // The option is tied to a format and is set before SaveFile so the save picks it up.
        src.SetCodecOption(c.option, c.format);
        // The .bin name gives no format hint: loading with FORMAT_NONE must detect PNG or TIFF
        // from the bytes, which Format() then confirms.
        const std::string path = dir / "round.bin";
        ASSERT_TRUE(src.SaveFile(path, c.format)) << src.LastError();
        CRasterImage back;
        ASSERT_TRUE(back.LoadFile(path, FORMAT_NONE)) << back.LastError();
        EXPECT_EQ(back.Format(), c.format);
        EXPECT_EQ(back.Bpp(), c.loadedBpp);
        EXPECT_EQ(back.HasAlpha(), c.alpha);
        EXPECT_EQ(back.DpiX(), 300u);
        EXPECT_EQ(back.DpiY(), 150u);
        // Zero difference in every byte, alpha included: these codecs must be exact at every
        // listed depth.
        EXPECT_EQ(Compare(Rgba(src), Rgba(back)).nMax, 0);
    }
}

TEST(JpegPngTiff, LossyRoundTripsStayClose) {
    const struct {
        uint32_t format, option, bpp;
        bool grey;
        // Colour palettes are expected back as 24 bpp and grey palettes as 8 bpp, since JPEG
        // stores only grey or colour samples.
        uint32_t loadedBpp;
    } cases[] = {
        {FORMAT_JPG, JPEG_BASELINE, 24, false, 24},
        {FORMAT_JPG, JPEG_PROGRESSIVE | JPEG_OPTIMIZE, 24, false, 24},
        {FORMAT_JPG, JPEG_OPTIMIZE, 8, true, 8},
        {FORMAT_JPG, JPEG_BASELINE, 4, true, 8},   // grey palette goes out as grey
        {FORMAT_JPG, JPEG_BASELINE, 8, false, 24}, // colour palette is expanded
        {FORMAT_TIF, TIFF_JPEG, 24, false, 24},
        {FORMAT_TIF, TIFF_JPEG, 8, true, 8},
        {FORMAT_TIF, TIFF_JPEG, 4, false, 24},
    };
    CTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "format " << c.format << " option " << c.option << " bpp " << c.bpp);
        CRasterImage src;
        MakeImage(src, c.bpp, c.grey, false);
        // High quality keeps the coder error small; only the mean is bounded, so single pixels at
        // the hard colour step may differ more.
        src.SetJpegQuality(95);
        src.SetCodecOption(c.option, c.format);
        const std::string path = dir / "lossy.bin";
        ASSERT_TRUE(src.SaveFile(path, c.format)) << src.LastError();
        CRasterImage back;
        ASSERT_TRUE(back.LoadFile(path, FORMAT_NONE)) << back.LastError();
        EXPECT_EQ(back.Format(), c.format);
        EXPECT_EQ(back.Bpp(), c.loadedBpp);
        EXPECT_EQ(back.DpiX(), 300u);
        const CDiff d = Compare(Rgba(src), Rgba(back));
        EXPECT_LT(d.dMean, 4.0);
    }
}

TEST(JpegPngTiff, ReducedToAPixelCountKeepsAtLeastTheAskedScale) {
    // 1600 x 1200 is 1,920,000 pixels: 1/8 leaves 30,000 and 1/2 480,000, exactly at the bounds.
    CTempDir dir;
    CRasterImage src;
    ASSERT_TRUE(src.Create(1600, 1200, 24));
    const std::string jpeg = dir / "big.jpg", png = dir / "big.png";
    ASSERT_TRUE(src.SaveFile(jpeg, FORMAT_JPG)) << src.LastError();
    ASSERT_TRUE(src.SaveFile(png, FORMAT_PNG)) << src.LastError();
    const struct {
        const std::string& path;
        uint64_t minPixels;
        uint32_t w, h;
    } cases[] = {
        {jpeg, 0, 1600, 1200},    {jpeg, 30000, 200, 150},    {jpeg, 30001, 400, 300},
        {jpeg, 480000, 800, 600}, {jpeg, 480001, 1600, 1200}, {png, 30000, 1600, 1200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " " << c.minPixels);
        CRasterImage image;
        uint32_t w = 0, h = 0;
        // w and h receive the full size stored in the file, while the image itself may be smaller.
        // The cases expect the smallest of the full, 1/2, 1/4 and 1/8 sizes that still has at
        // least minPixels pixels. 30,001 pixels therefore skips 1/8 and gets 400 x 300 = 120,000.
        // A minimum of 0 keeps the full size, and PNG is never reduced.
        ASSERT_TRUE(image.LoadFileReducedToPixels(c.path, c.minPixels, w, h)) << image.LastError();
        EXPECT_EQ(w, 1600u);
        EXPECT_EQ(h, 1200u);
        EXPECT_EQ(image.Width(), c.w);
        EXPECT_EQ(image.Height(), c.h);
    }
}

TEST(JpegPngTiff, JpegOptionsChangeTheFile) {
    CTempDir dir;
    CRasterImage img;
    MakeImage(img, 24, false, false);
    // Quality and option stay set on img between calls, so each call sets both. Every save
    // overwrites q.jpg, and its bytes are read back right away.
    const auto save = [&](int quality, uint32_t option) {
        img.SetJpegQuality(quality);
        img.SetCodecOption(option, FORMAT_JPG);
        EXPECT_TRUE(img.SaveFile(dir / "q.jpg", FORMAT_JPG)) << img.LastError();
        return ReadFileBytes(dir / "q.jpg");
    };
    const std::vector<uint8_t> q90 = save(90, JPEG_BASELINE), q20 = save(20, JPEG_BASELINE);
    const std::vector<uint8_t> prog = save(90, JPEG_PROGRESSIVE), opt = save(90, JPEG_OPTIMIZE);
    // Lower quality and the optimize option must each give a smaller file than quality 90
    // baseline. A failure here means the setting did not reach the coder.
    EXPECT_LT(q20.size(), q90.size());
    EXPECT_LT(opt.size(), q90.size());
    // Start-of-frame marker: FFC0 baseline, FFC2 progressive.
    const auto hasMarker = [](const std::vector<uint8_t>& f, uint8_t m) {
        // Returns at the first FF m pair. In entropy-coded data a literal FF is followed by 00 or
        // a restart marker, so FF C0 or FF C2 there is a start-of-frame marker.
        for (size_t i = 0; i + 1 < f.size(); ++i)
            if (f[i] == 0xFF && f[i + 1] == m) return true;
        return false;
    };
    EXPECT_TRUE(hasMarker(q90, 0xC0));
    EXPECT_TRUE(hasMarker(prog, 0xC2));
    EXPECT_FALSE(hasMarker(prog, 0xC0));
}

// Files written by ImageMagick: our decoding must agree with ImageMagick's decoding of the same file.
TEST(JpegPngTiff, ReadsFilesOfAnIndependentEncoder) {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    CTempDir dir;
    CRasterImage src;
    MakeImage(src, 24, false, true);
    // The source pixels go to ImageMagick as raw RGBA. in describes them as 37 x 23 at 8 bits per
    // channel with 300 pixels per inch.
    WriteFileBytes(dir / "src.rgba", Rgba(src));
    const std::string in = "-size " + std::to_string(kW) + "x" + std::to_string(kH) + " -depth 8 rgba:'" +
                           (dir / "src.rgba") + "' -density 300 -units PixelsPerInch ";
    const struct {
        const char* name;
        const char* args; // between the input and the output
        // The depth our loader is expected to return. 16-bit PNG and TIFF come back at 8 bits per
        // channel, 2-bit palettes and 4-bit grey as 4 bpp, and CMYK as 24 bpp.
        uint32_t bpp;
        bool alpha;
        int tolerance;
        // Every case expects 300. For the centimetre files, 118.11 px/cm * 2.54 = 299.9994 and 118
        // * 2.54 = 299.72, so both must round to 300 dpi.
        uint32_t dpi;
    } cases[] = {
        {"rgb.png", "-alpha off png24:", 24, false, 0, 300},
        {"rgba.png", "png32:", 24, true, 0, 300},
        {"rgba16.png", "png64:", 24, true, 0, 300},
        {"interlaced.png", "-interlace PNG png32:", 24, true, 0, 300},
        {"palette.png", "-alpha off -colors 12 png8:", 8, false, 0, 300},
        {"palette-trns.png", "-channel A -threshold 50% +channel -colors 12 png8:", 8, true, 0, 300},
        {"grey16.png", "-alpha off -colorspace Gray -depth 16 png:", 8, false, 1, 300},
        {"grey-alpha.png", "-colorspace Gray -define png:color-type=4 png:", 8, true, 0, 300},
        {"mono.png", "-alpha off -monochrome png:", 1, false, 0, 300},
        {"palette2.png", "-alpha off -colors 4 -define png:bit-depth=2 png8:", 4, false, 0, 300},
        {"lzw.tif", "-alpha off -compress LZW tif:", 24, false, 0, 300},
        {"zip-alpha.tif", "-compress Zip tif:", 24, true, 0, 300},
        {"tiles.tif", "-alpha off -define tiff:tile-geometry=16x16 tif:", 24, false, 0, 300},
        {"planar.tif", "-alpha off -interlace Plane tif:", 24, false, 0, 300},
        {"rgb16.tif", "-alpha off -depth 16 tif:", 24, false, 1, 300},
        {"grey.tif", "-alpha off -colorspace Gray tif:", 8, false, 0, 300},
        {"grey4.tif", "-alpha off -colorspace Gray -depth 4 tif:", 4, false, 0, 300},
        {"grey-alpha.tif", "-colorspace Gray tif:", 8, true, 0, 300},
        {"cmyk.tif", "-alpha off -colorspace CMYK tif:", 24, false, 1, 300},
        {"white.tif", "-alpha off -colorspace Gray -define quantum:polarity=min-is-white tif:", 8, false, 0,
         300},
        {"g4.tif", "-alpha off -monochrome -compress Group4 tif:", 1, false, 0, 300},
        // 16-bit colour map entries that are not multiples of 257: we round, ImageMagick truncates.
        {"palette.tif", "-alpha off -colors 12 -type Palette tif:", 4, false, 1, 300},
        {"jpeg.tif", "-alpha off -compress JPEG -quality 90 tif:", 24, false, 2, 300},
        {"cm.tif", "-alpha off -units PixelsPerCentimeter -density 118.11 tif:", 24, false, 0, 300},
        {"colour.jpg", "-alpha off -quality 90 jpg:", 24, false, 2, 300},
        {"grey.jpg", "-alpha off -colorspace Gray jpg:", 8, false, 2, 300},
        {"progressive.jpg", "-alpha off -interlace JPEG jpg:", 24, false, 2, 300},
        {"cmyk.jpg", "-alpha off -colorspace CMYK jpg:", 24, false, 2, 300},
        {"cm.jpg", "-alpha off -units PixelsPerCentimeter -density 118 jpg:", 24, false, 2, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir / c.name;
        // Each args string ends in a format prefix such as png32:. The quoted path follows it
        // directly, so the shell passes png32:/path as one word.
        ASSERT_TRUE(RunQuiet("convert " + in + c.args + "'" + file + "'"));
        const std::vector<uint8_t> ref = DecodeWithImageMagick(file, dir / "ref.rgba");
        // 37 * 23 * 4 = 3404 bytes, one RGBA pixel each.
        ASSERT_EQ(ref.size(), size_t(kW) * kH * 4);
        CRasterImage img;
        ASSERT_TRUE(img.LoadFile(file, FORMAT_NONE)) << img.LastError();
        EXPECT_EQ(img.Bpp(), c.bpp);
        EXPECT_EQ(img.HasAlpha(), c.alpha);
        EXPECT_EQ(img.DpiX(), c.dpi);
        // The reference is ImageMagick's decoding of the same file, not the source pixels. Files
        // that ImageMagick itself reduced to 12 colours or coded lossily can still match exactly
        // or within a small tolerance.
        EXPECT_LE(Compare(Rgba(img), ref).nMax, c.tolerance);
    }
}

// Files we write: ImageMagick's decoding must give back the pixels we wrote.
TEST(JpegPngTiff, WritesFilesAnIndependentDecoderReads) {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    CTempDir dir;
    const struct {
        uint32_t format, option, bpp;
        bool grey, alpha;
        int tolerance; // lossy files: against our own decoding of the same file
    } cases[] = {
        {FORMAT_PNG, PNG_PLAIN, 1, true, false, 0},
        {FORMAT_PNG, PNG_PLAIN, 4, false, false, 0},
        {FORMAT_PNG, PNG_PLAIN, 8, true, true, 0},
        {FORMAT_PNG, PNG_INTERLACED, 24, false, true, 0},
        {FORMAT_PNG, PNG_PLAIN, 24, false, false, 0},
        {FORMAT_TIF, TIFF_AUTO, 24, false, false, 0},
        {FORMAT_TIF, TIFF_NONE, 24, false, true, 0},
        {FORMAT_TIF, TIFF_LZW, 8, false, false, 0},
        {FORMAT_TIF, TIFF_AUTO, 1, true, false, 0},
        {FORMAT_TIF, TIFF_LZW, 8, true, true, 0},
        {FORMAT_TIF, TIFF_JPEG, 24, false, false, 2},
        {FORMAT_JPG, JPEG_BASELINE, 24, false, false, 2},
        {FORMAT_JPG, JPEG_PROGRESSIVE | JPEG_OPTIMIZE, 8, true, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "format " << c.format << " option " << c.option << " bpp " << c.bpp);
        CRasterImage img;
        MakeImage(img, c.bpp, c.grey, c.alpha);
        img.SetCodecOption(c.option, c.format);
        const std::string file = dir / "ours.bin";
        ASSERT_TRUE(img.SaveFile(file, c.format)) << img.LastError();
        // For lossless files the expected bytes are the pixels we wrote.
        std::vector<uint8_t> expected = Rgba(img);
        // For lossy files ImageMagick is compared with our own decoding of the file, because
        // neither decoder can return the exact source.
        if (c.tolerance > 0) {
            CRasterImage back;
            ASSERT_TRUE(back.LoadFile(file, FORMAT_NONE));
            expected = Rgba(back);
        }
        EXPECT_LE(Compare(DecodeWithImageMagick(file, dir / "ref.rgba"), expected).nMax, c.tolerance);
    }
}

// The restart interval in MCUs a JPEG file declares before its scan (0: none).
unsigned RestartInterval(const std::vector<uint8_t>& file) {
    // Walks the marker segments after the 2-byte start-of-image marker while each starts with FF.
    // The length is big-endian and counts its own two bytes, so at moves by 2 + length. A segment
    // FF DD 00 04 00 32 returns 0x0032 = 50. The walk stops at start-of-scan (FF DA) or at a
    // length below 2, which would otherwise never advance.
    for (size_t at = 2; at + 4 <= file.size() && file[at] == 0xFF;) {
        const size_t length = size_t(file[at + 2]) << 8 | file[at + 3];
        if (file[at + 1] == 0xDD && at + 6 <= file.size()) return unsigned(file[at + 4]) << 8 | file[at + 5];
        if (file[at + 1] == 0xDA || length < 2) break;
        at += 2 + length;
    }
    return 0;
}

TEST(JpegPngTiff, LargeFilesCodedInBandsAreWhatOneCoderWithRestartsWrites) {
    if (!HaveTool("jpegtran")) GTEST_SKIP() << "libjpeg-turbo-progs is not installed";
    CTempDir dir;
    const struct {
        uint32_t w, h, bpp;
        bool grey;
        // 16 for colour, as the cases give it; 8 for grey, where one MCU is one 8x8 block.
        uint32_t option, mcu; // mcu: width of the coder's MCU
    } cases[] = {
        {2001, 1103, 24, false, JPEG_BASELINE, 16}, // edges inside MCUs
        {1600, 1408, 8, true, JPEG_BASELINE, 8},    // grey: one block per MCU
        {1999, 1201, 8, false, JPEG_BASELINE, 16},  // palette colours expanded row by row
        {2001, 1103, 24, false, JPEG_PROGRESSIVE, 16},
    };
    // The thread count is changed below to force one coder or bands, then set back to this value.
    const int threads = omp_get_max_threads();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " bpp " << c.bpp << " option " << c.option);
        CRasterImage img;
        ASSERT_TRUE(img.Create(c.w, c.h, c.bpp));
        if (c.grey) {
            img.SetGrayPalette();
        } else if (c.bpp == 8) {
            std::vector<RGBQUAD> pal(256);
            for (uint32_t i = 0; i < 256; ++i)
                pal[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(64 + i / 2), 0};
            img.SetPalette(pal.data(), 256);
        }
        // Noise over ramps: every kind of block, and coded bytes that need stuffing.
        uint32_t state = 12345;
        for (uint32_t y = 0; y < c.h; ++y) {
            uint8_t* row = img.RowBits(y);
            for (uint32_t x = 0; x < (c.bpp / 8) * c.w; ++x) {
                state = state * 1664525u + 1013904223u;
                row[x] = uint8_t((x / 3 + y) / 8 + (state >> 28));
            }
        }
        img.SetCodecOption(c.option, FORMAT_JPG);
        const std::string one = dir / "one.jpg", bands = dir / "bands.jpg", ref = dir / "ref.jpg";
        // The test expects one thread to write the file as a single coder without a restart
        // interval, and two threads to split it into bands joined by restart markers.
        omp_set_num_threads(1);
        ASSERT_TRUE(img.SaveFile(one, FORMAT_JPG)) << img.LastError();
        omp_set_num_threads(2);
        ASSERT_TRUE(img.SaveFile(bands, FORMAT_JPG)) << img.LastError();
        omp_set_num_threads(threads);
        const std::vector<uint8_t> single = ReadFileBytes(one), banded = ReadFileBytes(bands);
        EXPECT_EQ(RestartInterval(single), 0u);
        if (c.option == JPEG_PROGRESSIVE) {
            EXPECT_EQ(banded, single); // one pass over the whole image: never split
            continue;
        }
        // For w = 2001 and 16-pixel MCUs, perRow = (2001 + 15) / 16 = 126. An interval of 252 then
        // means a restart every 2 MCU rows.
        const unsigned interval = RestartInterval(banded), perRow = (c.w + c.mcu - 1) / c.mcu;
        ASSERT_GT(interval, 0u);
        // Bands must end on whole MCU rows; otherwise jpegtran's row-based restarts could not
        // reproduce them.
        ASSERT_EQ(interval % perRow, 0u);
        // jpegtran recodes the single coder's file with a restart every that many MCU rows.
        ASSERT_TRUE(RunQuiet("jpegtran -restart " + std::to_string(interval / perRow) + " -outfile '" + ref +
                             "' '" + one + "'"));
        // Byte equality: the banded file must be exactly the single coder's output with restart
        // markers added. EXPECT_TRUE on == reports only the result, where EXPECT_EQ would print
        // both large vectors.
        EXPECT_TRUE(ReadFileBytes(ref) == banded);
    }
}

TEST(JpegPngTiff, TiffCompressionCodesAreTheStandardOnes) {
    if (!HaveTool("tiffinfo")) GTEST_SKIP() << "libtiff-tools is not installed";
    CTempDir dir;
    const struct {
        uint32_t option, bpp;
        const char* scheme;
    } cases[] = {{TIFF_NONE, 24, "None"},
                 {TIFF_LZW, 24, "LZW"},
                 {TIFF_JPEG, 24, "JPEG"},
                 {TIFF_AUTO, 24, "LZW"},
                 {TIFF_AUTO, 1, "LZW"}};
    for (const auto& c : cases) {
        CRasterImage img;
        // grey is true, but only the 1-bpp case uses a palette. The 24-bpp cases ignore it.
        MakeImage(img, c.bpp, true, false);
        img.SetCodecOption(c.option, FORMAT_TIF);
        ASSERT_TRUE(img.SaveFile(dir / "c.tif", FORMAT_TIF)) << img.LastError();
        const std::string text = RunCapture("tiffinfo '" + (dir / "c.tif") + "'");
        // tiffinfo prints the scheme name. TIFF_AUTO is expected to pick LZW for both colour and
        // bilevel images.
        EXPECT_NE(text.find(std::string("Compression Scheme: ") + c.scheme), std::string::npos) << text;
    }
}

namespace {

// Big-endian, as PNG stores its numbers.
void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// A PNG whose header declares w x h, with a CRC that matches, and the original image data.
std::vector<uint8_t> PngWithSize(std::vector<uint8_t> png, uint32_t w, uint32_t h) {
    // PNG starts with the 8-byte signature, then the IHDR length (offset 8), its type (12), width
    // (16) and height (20). The CRC covers the 4 type bytes and 13 data bytes, offsets 12..28, and
    // sits at 29. Only the declared size changes; the image data stays as it was.
    PutBe32(&png[16], w);
    PutBe32(&png[20], h);
    PutBe32(&png[29], uint32_t(crc32(0, &png[12], 17)));
    return png;
}

// A little-endian TIFF with one 8-bit grey strip: the given entries override the defaults.
std::vector<uint8_t> TinyTiff(uint32_t width, uint32_t height, uint32_t stripOffset, uint32_t stripBytes,
                              uint16_t compression, const std::vector<uint8_t>& pixels) {
    // "II" marks little-endian, 42 is the TIFF magic, and the first directory sits at offset 8.
    // Nine 12-byte entries plus the 2-byte count and 4-byte next offset make 114 bytes, so the
    // pixels appended after them start at 8 + 114 = 122, the strip offset the cases use.
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const struct {
        uint16_t tag, type;
        uint32_t value;
    } entries[] = {{256, 4, width},       {257, 4, height}, {258, 3, 8},
                   {259, 3, compression}, {262, 3, 1},      {273, 4, stripOffset},
                   {277, 3, 1},           {278, 4, height}, {279, 4, stripBytes}};
    const auto put16 = [&](uint16_t v) { f.insert(f.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    const auto put32 = [&](uint32_t v) {
        f.insert(f.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    };
    put16(uint16_t(std::size(entries)));
    for (const auto& e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(1);
        // Each entry has a count of 1, so the value fits in the 4-byte field. A SHORT (type 3)
        // sits in the first two bytes, padded with zero.
        if (e.type == 3) {
            put16(uint16_t(e.value));
            put16(0);
        } else {
            put32(e.value);
        }
    }
    // A next-directory offset of 0 ends the chain after one image.
    put32(0);
    f.insert(f.end(), pixels.begin(), pixels.end());
    return f;
}

} // namespace

TEST(JpegPngTiff, HostileFilesFailWithAReadableError) {
    CTempDir dir;
    const auto encoded = [&](uint32_t format) {
        CRasterImage img;
        MakeImage(img, 24, false, false);
        // The option is tied to FORMAT_JPG, so the JPEG source is progressive, which the
        // repeated-scan case needs; the PNG and TIFF saves go through the same call.
        img.SetCodecOption(JPEG_PROGRESSIVE, FORMAT_JPG);
        EXPECT_TRUE(img.SaveFile(dir / "ok.bin", format));
        return ReadFileBytes(dir / "ok.bin");
    };
    const std::vector<uint8_t> jpg = encoded(FORMAT_JPG), png = encoded(FORMAT_PNG),
                               tif = encoded(FORMAT_TIF);
    const auto cut = [](const std::vector<uint8_t>& f, size_t n) {
        // The first n bytes of f; every caller passes n no larger than f.size().
        return std::vector<uint8_t>(f.begin(), f.begin() + long(n));
    };

    std::vector<uint8_t> jpgHuge = jpg; // start-of-frame height and width set to 65500
    for (size_t i = 0; i + 8 < jpgHuge.size(); ++i) {
        if (jpgHuge[i] == 0xFF && (jpgHuge[i + 1] == 0xC0 || jpgHuge[i + 1] == 0xC2)) {
            // A start-of-frame segment holds its length at +2, precision at +4, height at +5..6
            // and width at +7..8. Both dimensions become FF DC, big-endian 65500.
            jpgHuge[i + 5] = jpgHuge[i + 7] = 0xFF;
            jpgHuge[i + 6] = jpgHuge[i + 8] = 0xDC;
            break;
        }
    }
    // The last scan repeated 400 times: libjpeg only warns about such a progression, and each
    // scan costs a pass over the image.
    std::vector<uint8_t> jpgScans;
    // Searches backwards from the byte before the end-of-image marker for the last start-of-scan,
    // and stops once jpgScans is filled. That last scan, without the final FF D9, is repeated, and
    // one end marker closes the file.
    for (size_t i = jpg.size() - 2; i > 0 && jpgScans.empty(); --i) {
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xDA) {
            jpgScans.assign(jpg.begin(), jpg.begin() + long(i));
            for (int k = 0; k < 400; ++k)
                jpgScans.insert(jpgScans.end(), jpg.begin() + long(i), jpg.end() - 2);
            jpgScans.insert(jpgScans.end(), {0xFF, 0xD9});
        }
    }
    // 64 * 64 = 4096 bytes, the strip byte count passed to TinyTiff below, so only the damaged
    // field makes a case bad.
    const std::vector<uint8_t> grey(64 * 64, 128);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"jpeg cut in the entropy data", cut(jpg, jpg.size() / 2)},
        {"jpeg cut in the headers", cut(jpg, 40)},
        {"jpeg without end marker", cut(jpg, jpg.size() - 2)},
        {"jpeg declaring 65500 x 65500", jpgHuge},
        {"jpeg with 400 scans", jpgScans},
        {"png cut in the image data", cut(png, png.size() / 2)},
        {"png cut in the header", cut(png, 20)},
        {"png declaring 2^30 x 2^30", PngWithSize(png, 1u << 30, 1u << 30)},
        {"png declaring 100000 x 100000", PngWithSize(png, 100000, 100000)},
        {"tiff cut in the image data", cut(tif, tif.size() / 2)},
        {"tiff cut in the header", cut(tif, 6)},
        {"tiff declaring 2^30 x 2^30", TinyTiff(1u << 30, 1u << 30, 122, 4096, 1, grey)},
        {"tiff declaring 60000 x 60000 lzw", TinyTiff(60000, 60000, 122, 4096, 5, grey)},
        {"tiff strip beyond the file", TinyTiff(64, 64, 1u << 30, 4096, 1, grey)},
        {"tiff strip data missing", TinyTiff(64, 64, 122, 4096, 1, std::vector<uint8_t>(1000, 9))},
        {"tiff lzw garbage", TinyTiff(64, 64, 122, 4096, 5, grey)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRasterImage img;
        // Each case must fail with FORMAT_NONE detection, leave an error text, and leave the image
        // invalid instead of half loaded.
        EXPECT_FALSE(img.LoadMemory(c.bytes.data(), c.bytes.size(), FORMAT_NONE));
        EXPECT_FALSE(img.LastError().empty());
        EXPECT_FALSE(img.IsValid());
    }
    // The same tiny strip, well formed, loads: the failures above come from the damage.
    const std::vector<uint8_t> good = TinyTiff(64, 64, 122, 4096, 1, grey);
    CRasterImage img;
    ASSERT_TRUE(img.LoadMemory(good.data(), good.size(), FORMAT_NONE)) << img.LastError();
    // The strip is 4096 bytes of 128 under photometric 1, so pixel (10, 10) reads as grey 128.
    EXPECT_EQ(img.PixelColor(10, 10).rgbGreen, 128);
}

TEST(JpegPngTiff, DamagedBytesNeverCrash) {
    CTempDir dir;
    for (uint32_t format : {FORMAT_JPG, FORMAT_PNG, FORMAT_TIF}) {
        CRasterImage src;
        MakeImage(src, 24, false, true);
        ASSERT_TRUE(src.SaveFile(dir / "ok.bin", format));
        const std::vector<uint8_t> file = ReadFileBytes(dir / "ok.bin");
        // Every byte position of the first 300 and a stride over the rest, set to a few values;
        // loading may succeed or fail, but must come back (the sanitizer build checks the rest).
        for (size_t i = 0; i < file.size(); i += i < 300 ? 1 : 37) {
            // 0x00 and 0xFF are forced values. XOR 0x10 always changes the byte, even where the
            // original already equals one of the other two.
            for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(file[i] ^ 0x10)}) {
                std::vector<uint8_t> bad = file;
                bad[i] = v;
                CRasterImage img;
                // The format is given, so each damaged file reaches its codec instead of stopping
                // at format detection.
                if (!img.LoadMemory(bad.data(), bad.size(), format)) {
                    EXPECT_FALSE(img.LastError().empty());
                }
            }
        }
    }
}

TEST(JpegPngTiff, ConcurrentTiffErrorsStayWithTheirOwnLoad) {
    const std::vector<uint8_t> grey(64 * 64, 7);
    const std::vector<uint8_t> bad = TinyTiff(64, 64, 1u << 30, 4096, 1, grey);
    const std::vector<uint8_t> good = TinyTiff(64, 64, 122, 4096, 1, grey);
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // Odd threads load the strip that lies beyond the file and must fail; even threads load
        // the good strip and must succeed. Each thread writes only its own failures entry, so the
        // counters are not shared.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                CRasterImage img;
                const std::vector<uint8_t>& f = (t % 2) ? bad : good;
                const bool ok = img.LoadMemory(f.data(), f.size(), FORMAT_TIF);
                // Counts a load whose outcome is wrong, or a failed load with an empty error text.
                // Errors from concurrent loads must stay with the load that caused them.
                if (ok != !(t % 2) || (!ok && img.LastError().empty())) ++failures[size_t(t)];
            }
        });
    }
    // The counters are read only after every thread has joined.
    for (std::thread& t : threads)
        t.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
}
