// GIF and JPEG 2000 codecs: round trips, files from independent encoders, hostile input.
#include "TestFiles.h"
#include "codecs/Codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool WriteWith(CodecWriteFn write, const CRasterImage& image, uint32_t option, const std::string& path,
               std::string& error) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    CCodecOptions options;
    options.nOption = option;
    const bool ok = write(image, options, out, error);
    // fclose is evaluated before ok, so the file is closed on every path after a successful open,
    // and a failing close also turns the result into false; when the open itself fails, error is
    // left untouched.
    return std::fclose(out) == 0 && ok;
}

// Reads from memory: the codec gets the whole file as one buffer, so tests can hand it truncated
// or patched copies without touching the disk.
bool ReadWith(CodecReadFn read, const std::vector<uint8_t>& bytes, CRasterImage& image, std::string& error) {
    return read(bytes.data(), bytes.size(), image, error);
}

// Raw RGBA bytes of a file as ImageMagick decodes it, top-down.
std::vector<uint8_t> MagickRgba(const CTempDir& dir, const std::string& file) {
    const std::string raw = dir / "magick.rgba";
    // Removing the previous output first means a failed convert can't leave an older image's bytes
    // to be compared; on failure the empty result then fails the size check in ExpectMatchesRgba.
    std::remove(raw.c_str());
    // The rgba: prefix with -depth 8 asks ImageMagick for four bytes per pixel with no header, the
    // layout ExpectMatchesRgba indexes.
    if (!RunQuiet("convert '" + file + "' -depth 8 'rgba:" + raw + "'")) return {};
    return ReadFileBytes(raw);
}

// A palette image with long runs, single odd pixels and every palette entry in use.
void MakePaletteImage(CRasterImage& img, uint32_t w, uint32_t h, uint32_t bpp) {
    ASSERT_TRUE(img.Create(w, h, bpp));
    // ColorCount gives the palette size for the depth, and the loop fills every entry, with
    // channel values wrapping through uint8_t.
    const uint32_t n = img.ColorCount();
    for (uint32_t i = 0; i < n; ++i)
        img.Palette()[i] = RGBQUAD{uint8_t(i * 37 + 5), uint8_t(255 - i), uint8_t(i * 91 % 256), 0};
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // A linear congruential step gives the same pseudo-random sequence on every run, so a
            // failure reproduces.
            seed = seed * 1103515245u + 12345u;
            // Every third row holds runs of seven equal indices, e.g. for width 33 and n = 2,
            // pixels 0 to 6 get 0 and 7 to 13 get 1; other rows mix noise in the left half with
            // one constant index, y % n, in the right half.
            const uint32_t idx = (y % 3 == 0) ? (x / 7) % n : (x < w / 2 ? (seed >> 16) % n : y % n);
            img.SetPixelIndex(long(x), long(y), uint8_t(idx));
        }
}

// A 24-bit image with smooth gradients and some noise.
void MakeColourImage(CRasterImage& img, uint32_t w, uint32_t h) {
    ASSERT_TRUE(img.Create(w, h, 24));
    // The first channel ramps with x and the second with y, from 0 up to just under 255 (x = 69 of
    // width 70 gives 17595 / 70 = 251), while the third is noise from x * y * 7 cut to a byte.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            img.SetPixelColor(
                long(x), long(y),
                RGBQUAD{uint8_t(x * 255 / w), uint8_t(y * 255 / h), uint8_t((x * y * 7) & 0xFF), 0});
}

// Compares every pixel's colour (and alpha when `alpha`) of `got` against `want`.
void ExpectSamePixels(const CRasterImage& want, const CRasterImage& got, bool alpha,
                      const std::string& what) {
    // Sizes are asserted first, since the pixel loop reads got at want's coordinates.
    ASSERT_EQ(got.Width(), want.Width()) << what;
    ASSERT_EQ(got.Height(), want.Height()) << what;
    // Mismatches are counted and reported once, so a broken codec yields one failure with a count
    // rather than one per pixel.
    int bad = 0;
    for (uint32_t y = 0; y < want.Height(); ++y)
        for (uint32_t x = 0; x < want.Width(); ++x)
            if (want.PixelColor(long(x), long(y), alpha) != got.PixelColor(long(x), long(y), alpha)) ++bad;
    EXPECT_EQ(bad, 0) << what;
}

// Compares an image against top-down RGBA bytes from ImageMagick.
void ExpectMatchesRgba(const CRasterImage& want, const std::vector<uint8_t>& rgba, bool alpha,
                       const std::string& what) {
    // An empty vector, as MagickRgba returns on failure, fails here before any pixel is read.
    ASSERT_EQ(rgba.size(), size_t(want.Width()) * want.Height() * 4) << what;
    int bad = 0;
    for (uint32_t y = 0; y < want.Height(); ++y)
        for (uint32_t x = 0; x < want.Width(); ++x) {
            const RGBQUAD c = want.PixelColor(long(x), long(y), true);
            const uint8_t* p = &rgba[(size_t(y) * want.Width() + x) * 4];
            // Alpha is split at 128: 127 counts as transparent and 128 as opaque, the same split
            // the GIF alpha test pins down.
            const bool opaque = c.rgbReserved >= 128;
            // When alpha is compared, a transparent pixel only needs zero alpha from ImageMagick
            // and its colour is free; every other pixel, and all pixels when alpha is false, must
            // match exactly and be fully opaque.
            if (alpha && !opaque) {
                if (p[3] != 0) ++bad;
            } else if (p[0] != c.rgbRed || p[1] != c.rgbGreen || p[2] != c.rgbBlue || p[3] != 255) {
                ++bad;
            }
        }
    EXPECT_EQ(bad, 0) << what;
}

// ---------------------------------------------------------------------------------------------- GIF

TEST(GifCodec, RoundTripPerDepthAndCompressionReadsBackInImageMagick) {
    CTempDir dir;
    const struct {
        uint32_t bpp, option, w, h;
    } cases[] = {
        {1, GIF_LZW, 33, 9},     {1, GIF_RLE, 33, 9},   {1, GIF_NONE, 33, 9},   {4, GIF_LZW, 50, 17},
        {4, GIF_RLE, 50, 17},    {4, GIF_NONE, 50, 17}, {8, GIF_LZW, 301, 203}, {8, GIF_RLE, 301, 203},
        {8, GIF_NONE, 301, 203}, {8, GIF_RLE, 1, 1},    {1, GIF_NONE, 1, 1},
    };
    // Each case writes with one compression option, checks the file in ImageMagick as an
    // independent decoder, then reads it back with the own reader; the 1x1 cases cover the
    // smallest frame.
    for (const auto& c : cases) {
        const std::string what = "bpp " + std::to_string(c.bpp) + " option " + std::to_string(c.option) +
                                 " size " + std::to_string(c.w) + "x" + std::to_string(c.h);
        CRasterImage src;
        MakePaletteImage(src, c.w, c.h, c.bpp);
        const std::string path = dir / "rt.gif";
        std::string error;
        ASSERT_TRUE(WriteWith(WriteGif, src, c.option, path, error)) << what << ": " << error;
        ExpectMatchesRgba(src, MagickRgba(dir, path), false, what + " (ImageMagick)");

        CRasterImage back;
        ASSERT_TRUE(ReadWith(ReadGif, ReadFileBytes(path), back, error)) << what << ": " << error;
        EXPECT_FALSE(back.HasAlpha()) << what;
        // The reader may pick a smaller depth than the source, so only an upper bound is checked,
        // while the colours must still match exactly.
        EXPECT_LE(back.Bpp(), c.bpp) << what;
        ExpectSamePixels(src, back, false, what);
    }
}

TEST(GifCodec, RunEncodingCompressesAndLiteralEncodingDoesNot) {
    CTempDir dir;
    CRasterImage flat;
    // A single-colour 400 x 300 frame is the best case for runs and the worst for literal output.
    ASSERT_TRUE(flat.Create(400, 300, 8));
    flat.Palette()[3] = RGBQUAD{10, 20, 30, 0};
    // Every byte of the bits is set to index 3, so the whole image uses the one palette entry set
    // above.
    std::memset(flat.Bits(), 3, flat.ImageBytes());
    std::string error;
    ASSERT_TRUE(WriteWith(WriteGif, flat, GIF_RLE, dir / "rle.gif", error)) << error;
    ASSERT_TRUE(WriteWith(WriteGif, flat, GIF_NONE, dir / "none.gif", error)) << error;
    const size_t rle = fs::file_size(dir / "rle.gif"), none = fs::file_size(dir / "none.gif");
    // 120000 pixels at 9 bits each plus clear codes is over 135000 bytes; runs need a few hundred.
    EXPECT_GT(none, 120000u * 9 / 8);
    // Runs must shrink the 120000 pixels to under 4000 bytes, while GIF_NONE must stay above
    // 135000 bytes.
    EXPECT_LT(rle, 4000u);
    // Both files must still decode to the flat colour in ImageMagick, so file size alone can't
    // pass the test.
    ExpectMatchesRgba(flat, MagickRgba(dir, dir / "rle.gif"), false, "flat rle");
    ExpectMatchesRgba(flat, MagickRgba(dir, dir / "none.gif"), false, "flat none");
}

TEST(GifCodec, ReadsImageMagickFilesPlainInterlacedAndTransparent) {
    CTempDir dir;
    // A 24-bit source with at most 256 colours, so the GIF holds it exactly.
    CRasterImage src;
    // Colours change every 5 columns and 4 rows, giving at most 8 x 8 = 64 colours, well under
    // 256.
    ASSERT_TRUE(src.Create(37, 29, 24));
    for (uint32_t y = 0; y < 29; ++y)
        for (uint32_t x = 0; x < 37; ++x)
            src.SetPixelColor(long(x), long(y),
                              RGBQUAD{uint8_t((x / 5) * 35), uint8_t((y / 4) * 30), 200, 0});
    // Plain PPM written by hand (top-down), the independent encoder's input.
    std::string ppm = "P6\n37 29\n255\n";
    for (uint32_t y = 0; y < 29; ++y)
        for (uint32_t x = 0; x < 37; ++x) {
            const RGBQUAD c = src.PixelColor(long(x), long(y));
            // The PPM is written red, green, blue; with the RGBQUAD field order used here, red is
            // the constant 200 and green and blue vary.
            ppm += char(c.rgbRed), ppm += char(c.rgbGreen), ppm += char(c.rgbBlue);
        }
    WriteFileBytes(dir / "src.ppm", std::vector<uint8_t>(ppm.begin(), ppm.end()));
    const struct {
        const char* args;
        bool transparent;
    } cases[] = {
        {"", false},
        {"-interlace GIF", false},
        {"-transparent 'rgb(200,0,0)'", true},
    };
    for (const auto& c : cases) {
        const std::string gif = dir / "im.gif";
        // RunQuiet runs a shell command, so the paths are put in single quotes.
        ASSERT_TRUE(RunQuiet("convert '" + (dir / "src.ppm") + "' " + c.args + " '" + gif + "'")) << c.args;
        CRasterImage got;
        std::string error;
        ASSERT_TRUE(ReadWith(ReadGif, ReadFileBytes(gif), got, error)) << c.args << ": " << error;
        EXPECT_TRUE(got.IsIndexed()) << c.args;
        EXPECT_EQ(got.HasAlpha(), c.transparent) << c.args;
        int bad = 0;
        for (uint32_t y = 0; y < 29; ++y)
            for (uint32_t x = 0; x < 37; ++x) {
                const RGBQUAD want = src.PixelColor(long(x), long(y));
                // rgb(200,0,0) is the source colour at x < 5 and y < 4, i.e. RGBQUAD{0, 0, 200,
                // 0}, so those 20 pixels must come back with zero alpha and every other pixel with
                // its colour and alpha 255.
                const bool clear = c.transparent && want == RGBQUAD{0, 0, 200, 0};
                if (clear
                        ? got.AlphaGet(long(x), long(y)) != 0
                        : (got.PixelColor(long(x), long(y)) != want || got.AlphaGet(long(x), long(y)) != 255))
                    ++bad;
            }
        EXPECT_EQ(bad, 0) << c.args;
    }
}

TEST(GifCodec, AlphaBecomesTransparentIndexWhenASlotIsFree) {
    CTempDir dir;
    // Each case says whether the written GIF is expected to keep transparency: with 8 bits and all
    // 256 indices in use, the test expects the alpha to be dropped and the colours kept.
    const struct {
        uint32_t bpp;
        bool fullTable; // every index in use
        bool keepsAlpha;
    } cases[] = {{1, true, true}, {4, false, true}, {8, false, true}, {8, true, false}};
    for (const auto& c : cases) {
        const std::string what = "bpp " + std::to_string(c.bpp) + (c.fullTable ? " full" : " sparse");
        CRasterImage src;
        ASSERT_TRUE(src.Create(64, 8, c.bpp));
        for (uint32_t i = 0; i < src.ColorCount(); ++i)
            src.Palette()[i] = RGBQUAD{uint8_t(i), uint8_t(i), 9, 0};
        // A sparse image uses only indices 0 and 1, leaving free palette slots; a full one cycles
        // through all ColorCount indices.
        const uint32_t span = c.fullTable ? src.ColorCount() : 2;
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 64; ++x)
                src.SetPixelIndex(long(x), long(y), uint8_t((x * 8 + y) % span));
        ASSERT_TRUE(src.CreateAlpha());
        // Alpha 0 on the diagonal (0,0) to (7,7), then 127 and 128 side by side to pin where
        // transparency starts.
        for (uint32_t y = 0; y < 8; ++y)
            src.AlphaSet(long(y), long(y), 0);
        src.AlphaSet(10, 0, 127);
        src.AlphaSet(11, 0, 128);
        std::string error;
        const std::string path = dir / "alpha.gif";
        ASSERT_TRUE(WriteWith(WriteGif, src, GIF_LZW, path, error)) << what << ": " << error;
        CRasterImage back;
        ASSERT_TRUE(ReadWith(ReadGif, ReadFileBytes(path), back, error)) << what << ": " << error;
        EXPECT_EQ(back.HasAlpha(), c.keepsAlpha) << what;
        if (c.keepsAlpha) {
            EXPECT_EQ(back.AlphaGet(3, 3), 0) << what;
            EXPECT_EQ(back.AlphaGet(10, 0), 0) << what;
            // 128 reads back fully opaque with its colour unchanged, while 127 at (10, 0) became
            // transparent.
            EXPECT_EQ(back.AlphaGet(11, 0), 255) << what;
            EXPECT_EQ(back.PixelColor(11, 0), src.PixelColor(11, 0)) << what;
            ExpectMatchesRgba(src, MagickRgba(dir, path), true, what + " (ImageMagick)");
        } else {
            // Without a free slot the colours must still survive, compared without alpha.
            ExpectSamePixels(src, back, false, what);
        }
    }
}

TEST(GifCodec, WriteRefusesWhatGifCannotHold) {
    CTempDir dir;
    CRasterImage colour, palette;
    MakeColourImage(colour, 5, 5);
    MakePaletteImage(palette, 5, 5, 8);
    std::string error;
    // A 24-bit image has no palette, and the error text must tell the user to reduce the colours.
    EXPECT_FALSE(WriteWith(WriteGif, colour, GIF_LZW, dir / "a.gif", error));
    EXPECT_NE(error.find("reduce the colours"), std::string::npos) << error;
    error.clear();
    // 77 is an option value the test expects the writer to reject, with some error text.
    EXPECT_FALSE(WriteWith(WriteGif, palette, 77, dir / "b.gif", error));
    EXPECT_FALSE(error.empty());
}

// A minimal GIF: header, screen, 2-colour table, image descriptor, given LZW bytes, trailer.
std::vector<uint8_t> TinyGif(uint16_t sw, uint16_t sh, uint16_t w, uint16_t h, std::vector<uint8_t> lzw) {
    // Screen and frame sizes are stored low byte first; offsets 20 and 22, patched by the frame
    // test, hold the low bytes of the frame's left and top.
    std::vector<uint8_t> g = {'G',         'I',
                              'F',         '8',
                              '9',         'a',
                              uint8_t(sw), uint8_t(sw >> 8),
                              uint8_t(sh), uint8_t(sh >> 8),
                              0x80,        0,
                              0,           0,
                              0,           0,
                              255,         255,
                              255,         0x2C,
                              0,           0,
                              0,           0,
                              uint8_t(w),  uint8_t(w >> 8),
                              uint8_t(h),  uint8_t(h >> 8),
                              0,           2};
    // The LZW bytes go into one data sub-block led by its length, so lzw must stay under 256
    // bytes; a zero-length block ends the data and 0x3B the file.
    g.push_back(uint8_t(lzw.size()));
    g.insert(g.end(), lzw.begin(), lzw.end());
    g.push_back(0);
    g.push_back(0x3B);
    return g;
}

TEST(GifCodec, HostileAndBrokenFilesFailWithAText) {
    // 2x2 of colour 1: clear(4) 1 1 then 6 ("11") at 3 bits, end(5) at 4 bits.
    const std::vector<uint8_t> good = TinyGif(2, 2, 2, 2, {0x4C, 0x5C});
    CRasterImage ok;
    std::string error;
    // The valid file is read first, so each failure below comes from the damage and not from
    // TinyGif itself.
    ASSERT_TRUE(ReadWith(ReadGif, good, ok, error)) << error;
    EXPECT_EQ(ok.PixelColor(1, 1), (RGBQUAD{255, 255, 255, 0}));

    // The first 19 bytes are header, screen and two-colour table; closing them with the trailer
    // gives a file with no image in it.
    std::vector<uint8_t> noImage(good.begin(), good.begin() + 19);
    noImage.push_back(0x3B);
    // 65535 x 65535 is about 4295 megapixels, over the 1000 limit, while 30000 x 30000 is 900
    // megapixels, under it, so that file must instead fail because its data is too short.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason; // a part of the error text, or nullptr for any
    } cases[] = {
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 6), nullptr},
        {"truncated palette", std::vector<uint8_t>(good.begin(), good.begin() + 15), nullptr},
        {"truncated pixels", std::vector<uint8_t>(good.begin(), good.begin() + 31), nullptr},
        {"no image", noImage, nullptr},
        // 4.3 gigapixels: refused by the pixel limit, named with the setting that raises it.
        {"huge screen, tiny file", TinyGif(65535, 65535, 2, 2, {0x4C, 0x5C}),
         "65535 x 65535 pixels, more than the MaxImageMegapixels limit of 1000 megapixels"},
        {"huge frame, tiny file", TinyGif(2, 2, 65535, 65535, {0x4C, 0x5C}), "MaxImageMegapixels"},
        {"large screen, tiny file", TinyGif(30000, 30000, 2, 2, {0x4C, 0x5C}), "too short"},
        {"zero frame", TinyGif(2, 2, 0, 0, {0x4C, 0x5C}), nullptr},
        {"garbage codes", TinyGif(2, 2, 2, 2, {0xFF, 0xFF, 0xFF}), nullptr},
    };
    // Every case must fail and leave a non-empty text; where a reason is given, the text must
    // contain it.
    for (const auto& c : cases) {
        CRasterImage img;
        error.clear();
        EXPECT_FALSE(ReadWith(ReadGif, c.bytes, img, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        if (c.reason) {
            EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        }
    }
}

TEST(GifCodec, FrameSmallerThanScreenIsTransparentAround) {
    // A 2x2 frame at (1, 1) on a 4x3 screen.
    std::vector<uint8_t> g = TinyGif(4, 3, 2, 2, {0x4C, 0x5C});
    g[20] = 1; // left
    g[22] = 1; // top
    CRasterImage img;
    std::string error;
    ASSERT_TRUE(ReadWith(ReadGif, g, img, error)) << error;
    ASSERT_EQ(img.Width(), 4u);
    ASSERT_EQ(img.Height(), 3u);
    ASSERT_TRUE(img.HasAlpha());
    for (long y = 0; y < 3; ++y)
        for (long x = 0; x < 4; ++x) {
            // The frame covers columns 1 and 2 of rows 1 and 2; every other screen pixel must be
            // transparent and the frame's own pixels opaque white.
            const bool in = x >= 1 && x <= 2 && y >= 1;
            EXPECT_EQ(img.AlphaGet(x, y), in ? 255 : 0) << x << "," << y;
            if (in) {
                EXPECT_EQ(img.PixelColor(x, y), (RGBQUAD{255, 255, 255, 0}));
            }
        }
}

} // namespace

// ----------------------------------------------------------------------------------------- JPEG 2000

namespace {

// Bundles one JPEG 2000 container's extension with its writer, reader and signature test, so each
// test can loop over both.
struct CJ2kFormat {
    const char* ext;
    CodecWriteFn write;
    CodecReadFn read;
    CodecDetectFn detect;
};
// jp2 is the boxed file format and j2k the bare code stream.
const CJ2kFormat kJ2kFormats[] = {{"jp2", WriteJp2, ReadJp2, IsJp2}, {"j2k", WriteJ2k, ReadJ2k, IsJ2k}};

// Netpbm text of an image as an independent decoder would give it (P5 grey or P6 colour, top-down).
std::vector<uint8_t> PnmOf(const CRasterImage& img, bool grey) {
    // Header is magic, width, height and maxval 255, then one byte per pixel for grey, the red
    // channel, or three in red, green, blue order.
    std::string s = std::string(grey ? "P5\n" : "P6\n") + std::to_string(img.Width()) + " " +
                    std::to_string(img.Height()) + "\n255\n";
    for (uint32_t y = 0; y < img.Height(); ++y)
        for (uint32_t x = 0; x < img.Width(); ++x) {
            const RGBQUAD c = img.PixelColor(long(x), long(y));
            if (grey) {
                s += char(c.rgbRed);
            } else {
                s += char(c.rgbRed), s += char(c.rgbGreen), s += char(c.rgbBlue);
            }
        }
    return std::vector<uint8_t>(s.begin(), s.end());
}

} // namespace

TEST(Jpeg2000Codec, LosslessRoundTripPerFormatAndDepth) {
    CTempDir dir;
    // Kinds cover 8-bit grey, 24-bit colour with and without alpha, a 4-bit palette and a 1x1 grey
    // image with alpha.
    enum Kind { Grey8, Colour24, Colour24Alpha, Palette4, GreyAlpha };
    const struct {
        Kind kind;
        uint32_t w, h;
    } cases[] = {
        {Grey8, 41, 23}, {Colour24, 70, 33}, {Colour24Alpha, 17, 40}, {Palette4, 9, 5}, {GreyAlpha, 1, 1}};
    for (const CJ2kFormat& f : kJ2kFormats)
        for (const auto& c : cases) {
            const std::string what = std::string(f.ext) + " kind " + std::to_string(int(c.kind));
            CRasterImage src;
            if (c.kind == Colour24 || c.kind == Colour24Alpha) {
                MakeColourImage(src, c.w, c.h);
            } else if (c.kind == Palette4) {
                MakePaletteImage(src, c.w, c.h, 4);
            } else {
                ASSERT_TRUE(src.Create(c.w, c.h, 8));
                src.SetGrayPalette();
                // Grey values wrap through uint8_t, e.g. x = 20, y = 0 gives 260, stored as 4.
                for (uint32_t y = 0; y < c.h; ++y)
                    for (uint32_t x = 0; x < c.w; ++x)
                        src.SetPixelIndex(long(x), long(y), uint8_t(x * 13 + y * 7));
            }
            if (c.kind == Colour24Alpha || c.kind == GreyAlpha) {
                ASSERT_TRUE(src.CreateAlpha());
                for (uint32_t y = 0; y < c.h; ++y)
                    for (uint32_t x = 0; x < c.w; ++x)
                        src.AlphaSet(long(x), long(y), uint8_t(x * 31 + y));
            }
            const std::string path = dir / ("rt." + std::string(f.ext));
            std::string error;
            // Option 0 is passed, and every pixel and alpha value must come back exactly.
            ASSERT_TRUE(WriteWith(f.write, src, 0, path, error)) << what << ": " << error;
            const std::vector<uint8_t> bytes = ReadFileBytes(path);
            EXPECT_TRUE(f.detect(bytes.data(), bytes.size())) << what;
            CRasterImage back;
            ASSERT_TRUE(ReadWith(f.read, bytes, back, error)) << what << ": " << error;
            EXPECT_EQ(back.HasAlpha(), src.HasAlpha()) << what;
            // Grey kinds come back as 8-bit, everything else, the 4-bit palette included, as
            // 24-bit colour.
            EXPECT_EQ(back.Bpp(), (c.kind == Grey8 || c.kind == GreyAlpha) ? 8u : 24u) << what;
            ExpectSamePixels(src, back, true, what);

            // The reference decoder sees the same colours.
            const bool grey = c.kind == Grey8 || c.kind == GreyAlpha;
            const std::string pnm = dir / (grey ? "ref.pgm" : "ref.ppm");
            // Only images without alpha are checked against opj_decompress, since the compared P5
            // and P6 bytes carry no alpha.
            if (!src.HasAlpha()) {
                ASSERT_TRUE(RunQuiet("opj_decompress -i '" + path + "' -o '" + pnm + "'")) << what;
                // Compare the pixel bytes only: the tool puts a comment into the header.
                const std::vector<uint8_t> ref = ReadFileBytes(pnm), want = PnmOf(src, grey);
                // Grey has one byte per pixel, colour three.
                const size_t pixels = size_t(c.w) * c.h * (grey ? 1 : 3);
                ASSERT_GE(ref.size(), pixels) << what;
                // Comparing from the end skips the headers, whose lengths differ.
                EXPECT_TRUE(std::equal(ref.end() - pixels, ref.end(), want.end() - pixels)) << what;
            }
        }
}

TEST(Jpeg2000Codec, ReadsFilesOfTheReferenceEncoder) {
    CTempDir dir;
    CRasterImage colour, grey;
    MakeColourImage(colour, 45, 33);
    ASSERT_TRUE(grey.Create(45, 33, 8));
    grey.SetGrayPalette();
    for (uint32_t y = 0; y < 33; ++y)
        for (uint32_t x = 0; x < 45; ++x)
            grey.SetPixelIndex(long(x), long(y), uint8_t(x * 5 + y));
    WriteFileBytes(dir / "c.ppm", PnmOf(colour, false));
    WriteFileBytes(dir / "g.pgm", PnmOf(grey, true));
    // 12-bit grey: samples 0..4095 read back as round(v * 255 / 4095).
    std::string pgm12 = "P5\n3 1\n4095\n";
    // Samples above 255 take two bytes each, high byte first, as PGM requires for a maxval of
    // 4095.
    for (int v : {0, 2048, 4095})
        pgm12 += char(v >> 8), pgm12 += char(v & 0xFF);
    WriteFileBytes(dir / "g12.pgm", std::vector<uint8_t>(pgm12.begin(), pgm12.end()));

    const struct {
        const char* in;
        const char* out;
        const char* args;
    } cases[] = {
        {"c.ppm", "c.jp2", ""},
        {"c.ppm", "c.j2k", "-n 2 -b 16,16"},
        {"c.ppm", "ct.jp2", "-t 16,16 -n 4"},
        {"g.pgm", "g.j2k", ""},
        {"g.pgm", "gp.jp2", "-p RPCL -SOP -EPH"},
    };
    for (const auto& c : cases) {
        const std::string out = dir / c.out;
        // The args vary resolution levels, code-block size, tiling, progression order and packet
        // markers; each file must still decode to the source pixels.
        ASSERT_TRUE(RunQuiet("opj_compress -i '" + (dir / c.in) + "' -o '" + out + "' " + c.args)) << c.out;
        const std::vector<uint8_t> bytes = ReadFileBytes(out);
        // The container kind is taken from the bytes, and the two detectors must disagree on every
        // file.
        const bool jp2 = IsJp2(bytes.data(), bytes.size());
        EXPECT_EQ(jp2, std::string(c.out).find(".jp2") != std::string::npos) << c.out;
        EXPECT_EQ(IsJ2k(bytes.data(), bytes.size()), !jp2) << c.out;
        CRasterImage got;
        std::string error;
        ASSERT_TRUE(ReadWith(jp2 ? ReadJp2 : ReadJ2k, bytes, got, error)) << c.out << ": " << error;
        // The first letter of the input name selects the colour or the grey source.
        ExpectSamePixels(c.in[0] == 'c' ? colour : grey, got, false, c.out);
    }

    ASSERT_TRUE(RunQuiet("opj_compress -i '" + (dir / "g12.pgm") + "' -o '" + (dir / "g12.j2k") + "' -n 1"));
    CRasterImage g12;
    std::string error;
    ASSERT_TRUE(ReadWith(ReadJ2k, ReadFileBytes(dir / "g12.j2k"), g12, error)) << error;
    ASSERT_EQ(g12.Width(), 3u);
    EXPECT_EQ(g12.PixelGray(0, 0), 0);
    EXPECT_EQ(g12.PixelGray(1, 0), 128); // 2048 * 255 / 4095 = 127.56
    EXPECT_EQ(g12.PixelGray(2, 0), 255);
}

TEST(Jpeg2000Codec, BrokenAndHostileFilesFailWithAText) {
    CTempDir dir;
    CRasterImage src;
    MakeColourImage(src, 64, 48);
    std::string error;
    ASSERT_TRUE(WriteWith(WriteJ2k, src, 0, dir / "ok.j2k", error)) << error;
    ASSERT_TRUE(WriteWith(WriteJp2, src, 0, dir / "ok.jp2", error)) << error;
    const std::vector<uint8_t> j2k = ReadFileBytes(dir / "ok.j2k"), jp2 = ReadFileBytes(dir / "ok.jp2");

    // SIZ follows SOC: Xsiz at 8, Ysiz at 12, XTsiz at 24, YTsiz at 28 (big-endian).
    auto patched = [&](std::initializer_list<std::pair<size_t, uint32_t>> fields) {
        std::vector<uint8_t> b = j2k;
        // Each field is a 32-bit value stored big-endian over four bytes from its offset, in a
        // copy of the valid code stream.
        for (auto [at, v] : fields)
            for (int i = 0; i < 4; ++i)
                b[at + i] = uint8_t(v >> (24 - 8 * i));
        return b;
    };
    ASSERT_TRUE(WriteWith(WriteJ2k, src, 0, dir / "ok.j2k", error));
    // 60000 x 60000 is 3.6 gigapixels; the second such case adds 1 x 1 tiles, 3.6 billion of them.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        CodecReadFn read;
    } cases[] = {
        {"j2k cut in half", std::vector<uint8_t>(j2k.begin(), j2k.begin() + j2k.size() / 2), ReadJ2k},
        {"jp2 cut in half", std::vector<uint8_t>(jp2.begin(), jp2.begin() + jp2.size() / 2), ReadJp2},
        {"jp2 signature only", std::vector<uint8_t>(jp2.begin(), jp2.begin() + 12), ReadJp2},
        {"huge image, one tile", patched({{8, 60000}, {12, 60000}, {24, 60000}, {28, 60000}}), ReadJ2k},
        {"huge image, tiny tiles", patched({{8, 60000}, {12, 60000}, {24, 1}, {28, 1}}), ReadJ2k},
        {"zero size", patched({{8, 0}, {12, 0}}), ReadJ2k},
        {"code stream as jp2", j2k, ReadJp2},
    };
    // Each broken or hostile input must be refused with some error text.
    for (const auto& c : cases) {
        CRasterImage img;
        error.clear();
        EXPECT_FALSE(ReadWith(c.read, c.bytes, img, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }

    // Components sampled on a coarser grid than the image are refused, not misread.
    WriteFileBytes(dir / "s.ppm", PnmOf(src, false));
    // -s 2,2 samples the components on a grid twice as coarse in each direction.
    ASSERT_TRUE(RunQuiet("opj_compress -i '" + (dir / "s.ppm") + "' -o '" + (dir / "s.j2k") + "' -s 2,2"));
    CRasterImage sub;
    error.clear();
    EXPECT_FALSE(ReadWith(ReadJ2k, ReadFileBytes(dir / "s.j2k"), sub, error));
    // The refusal must name subsampling rather than fail for some other reason.
    EXPECT_NE(error.find("subsampled"), std::string::npos) << error;
}
