// The codecs of our own: round trips per format and depth, decoding of files made by independent
// encoders (netpbm, ImageMagick), our files decoded by independent decoders, and
// truncated or hostile files that must fail cleanly.
#include "RasterImage.h"
#include "TestFiles.h"
#include "codecs/Codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// ImageMagick by its own path: a `convert` earlier on PATH may be something else.
std::string Convert() {
    // An existing /usr/bin/convert is used; otherwise the bare name is left to the shell's PATH
    // search.
    return fs::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
}

// The test pictures. Sizes are odd so that every row has padding.
enum class Kind { BlackWhite, Pal4, Pal8, Gray8, Rgb, Rgba };

// Takes red, green and blue in reading order and fills RGBQUAD, whose fields run blue, green, red,
// reserved; reserved is set to 0.
RGBQUAD Rgb(uint8_t r, uint8_t g, uint8_t b) {
    return RGBQUAD{b, g, r, 0};
}

// Creates the picture for a kind at the default 13 x 7: 1 bit for BlackWhite, 4 for Pal4, 24 for
// Rgb and Rgba, 8 for Pal8 and Gray8. Indexed kinds get a palette and an index pattern, 24-bit
// kinds a colour gradient, and Rgba then adds an alpha plane. Each value depends on x and y, so
// swapped rows or columns show up in Diff.
void MakeImage(CRasterImage& img, Kind kind, uint32_t w = 13, uint32_t h = 7) {
    const uint32_t bpp = kind == Kind::BlackWhite                    ? 1
                         : kind == Kind::Pal4                        ? 4
                         : (kind == Kind::Rgb || kind == Kind::Rgba) ? 24
                                                                     : 8;
    EXPECT_TRUE(img.Create(w, h, bpp));
    if (kind == Kind::BlackWhite) {
        // Index 0 is black and index 1 is white.
        const RGBQUAD bw[2] = {Rgb(0, 0, 0), Rgb(255, 255, 255)};
        img.SetPalette(bw, 2);
    } else if (kind == Kind::Gray8) {
        img.SetGrayPalette();
    } else if (img.IsIndexed()) {
        // Pal4 and Pal8 get entries that differ per index; for i = 2 the entry is red 74, green
        // 253, blue 17, so a shuffled palette shows up.
        for (uint32_t i = 0; i < img.ColorCount(); ++i)
            img.Palette()[i] = Rgb(uint8_t(i * 37), uint8_t(255 - i), uint8_t(i * 7 + 3));
    }
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Worked: at x = 12, y = 6 the colour is red 144, green 102, blue 162, the largest
            // values on the default 13 x 7, so none of them wraps.
            if (bpp == 24)
                img.SetPixelColor(long(x), long(y),
                                  Rgb(uint8_t(x * 12), uint8_t(y * 17), uint8_t(x * 7 + y * 13)));
            else
                img.SetPixelIndex(long(x), long(y), uint8_t((x * 3 + y * 5 + x * y) % img.ColorCount()));
        }
    if (kind == Kind::Rgba) {
        // Alpha x * 20 + y peaks at 246 for x = 12, y = 6, so no value wraps on the default size.
        EXPECT_TRUE(img.CreateAlpha());
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                img.AlphaSet(long(x), long(y), uint8_t(x * 20 + y));
    }
}

// First differing pixel as text; empty when equal within `tolerance` per channel.
std::string Diff(const CRasterImage& a, const CRasterImage& b, bool withAlpha, int tolerance = 0) {
    // A size mismatch is reported before any pixel is read, which also keeps the PixelColor calls
    // inside both images.
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return "size " + std::to_string(a.Width()) + "x" + std::to_string(a.Height()) + " vs " +
               std::to_string(b.Width()) + "x" + std::to_string(b.Height());
    for (uint32_t y = 0; y < a.Height(); ++y)
        for (uint32_t x = 0; x < a.Width(); ++x) {
            // Pixels are compared as colours, not indices, so an image that loads at another depth
            // or with another palette still matches.
            const RGBQUAD p = a.PixelColor(long(x), long(y), withAlpha),
                          q = b.PixelColor(long(x), long(y), withAlpha);
            // far is true when a channel differs by more than tolerance; with a tolerance of 8,
            // red 200 matches 192 but not 191.
            const auto far = [&](uint8_t u, uint8_t v) { return std::abs(int(u) - int(v)) > tolerance; };
            // rgbReserved takes part too, and with withAlpha it carries the alpha value.
            if (far(p.rgbRed, q.rgbRed) || far(p.rgbGreen, q.rgbGreen) || far(p.rgbBlue, q.rgbBlue) ||
                far(p.rgbReserved, q.rgbReserved)) {
                std::ostringstream s;
                s << "pixel (" << x << "," << y << "): " << int(p.rgbRed) << "," << int(p.rgbGreen) << ","
                  << int(p.rgbBlue) << "," << int(p.rgbReserved) << " vs " << int(q.rgbRed) << ","
                  << int(q.rgbGreen) << "," << int(q.rgbBlue) << "," << int(q.rgbReserved);
                return s.str();
            }
        }
    // An empty string means equal, so tests compare the result with the empty string and otherwise
    // get the first mismatch as the failure text.
    return {};
}

// A plain reference encoder for the tools' input: raw PBM (1 black), PGM or PPM, or a PAM with alpha.
Bytes ToNetpbm(const CRasterImage& img, Kind kind) {
    // Writes binary PBM (P4), PGM (P5), PPM (P6) or PAM (P7) by kind; Pal4 and Pal8 go out as full
    // colour P6.
    const uint32_t w = img.Width(), h = img.Height();
    std::string head;
    if (kind == Kind::BlackWhite)
        head = "P4\n";
    else if (kind == Kind::Gray8)
        head = "P5\n";
    else if (kind == Kind::Rgba)
        head = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    else
        head = "P6\n";
    // PAM carries the size in its header; the others append width and height, and all but PBM the
    // maxval 255.
    if (kind != Kind::Rgba)
        head +=
            std::to_string(w) + " " + std::to_string(h) + "\n" + (kind == Kind::BlackWhite ? "" : "255\n");
    Bytes out(head.begin(), head.end());
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t bits = 0;
        for (uint32_t x = 0; x < w; ++x) {
            const RGBQUAD c = img.PixelColor(long(x), long(y), true);
            if (kind == Kind::BlackWhite) {
                // Black pixels set their bit, most significant first: x = 9 is bit 0x80 >> 1 =
                // 0x40 of the row's second byte.
                if (c.rgbRed == 0) bits |= uint8_t(0x80 >> (x & 7));
                // The byte is flushed at each eighth pixel and at the row end, so every row starts
                // a fresh byte: 13 pixels make 2 bytes, the last with 5 bits used.
                if ((x & 7) == 7 || x + 1 == w) out.push_back(bits), bits = 0;
            } else if (kind == Kind::Gray8) {
                // Grey takes the red channel alone, which assumes the three channels are equal, as
                // in a grey palette.
                out.push_back(c.rgbRed);
            } else {
                out.insert(out.end(), {c.rgbRed, c.rgbGreen, c.rgbBlue});
                // Alpha follows the three colour samples, as the RGB_ALPHA tuple type lays them
                // out.
                if (kind == Kind::Rgba) out.push_back(c.rgbReserved);
            }
        }
    }
    return out;
}

// Parses the plain PPM (P3) that the decoding pipelines end with.
bool ParsePlainPpm(const std::string& text, CRasterImage& img) {
    // Stream extraction skips all whitespace, so any line layout of the tool's plain output reads
    // the same.
    std::istringstream in(text);
    std::string magic;
    unsigned w = 0, h = 0, maxval = 0;
    // Only P3 with maxval 255 is accepted, and a failed Create also fails the parse.
    if (!(in >> magic >> w >> h >> maxval) || magic != "P3" || maxval != 255 || !img.Create(w, h, 24))
        return false;
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            unsigned r, g, b;
            // Fewer samples than width times height times 3 make the parse fail.
            if (!(in >> r >> g >> b)) return false;
            img.SetPixelColor(long(x), long(y), Rgb(uint8_t(r), uint8_t(g), uint8_t(b)));
        }
    return true;
}

// Decodes bytes in memory through the codec table's read function, with no file and no format
// detection. It returns false if the format has no entry or no reader, and then leaves error
// untouched.
bool Decode(uint32_t format, const Bytes& data, CRasterImage& img, std::string& error) {
    const CCodecEntry* codec = FindCodec(format);
    return codec && codec->read && codec->read(data.data(), data.size(), img, error);
}

// Short kind names for the trace labels.
const char* KindName(Kind k) {
    switch (k) {
    case Kind::BlackWhite:
        return "bw";
    case Kind::Pal4:
        return "pal4";
    case Kind::Pal8:
        return "pal8";
    case Kind::Gray8:
        return "gray8";
    case Kind::Rgb:
        return "rgb";
    case Kind::Rgba:
        return "rgba";
    }
    // Reached only with a value outside the enum, since every case returns.
    return "?";
}

} // namespace

// Each case saves a generated picture in one format, detects and reloads it, then checks the
// pixels, alpha and the depth the loader gives back. That depth can differ from the source: TGA,
// PCX and Sun raster load Pal4 as 8-bit, and PNM loads Pal8 as 24-bit.
TEST(CodecOwn, RoundTripsKeepPixelsDepthAndFormat) {
    const struct {
        uint32_t nFormat;
        Kind kind;
        uint32_t nBpp; // depth after loading
        bool bAlpha;
    } cases[] = {
        {FORMAT_BMP, Kind::BlackWhite, 1, false},  {FORMAT_BMP, Kind::Pal4, 4, false},
        {FORMAT_BMP, Kind::Pal8, 8, false},        {FORMAT_BMP, Kind::Rgb, 24, false},
        {FORMAT_TGA, Kind::BlackWhite, 8, false},  {FORMAT_TGA, Kind::Pal4, 8, false},
        {FORMAT_TGA, Kind::Pal8, 8, false},        {FORMAT_TGA, Kind::Gray8, 8, false},
        {FORMAT_TGA, Kind::Rgb, 24, false},        {FORMAT_TGA, Kind::Rgba, 24, true},
        {FORMAT_PCX, Kind::BlackWhite, 1, false},  {FORMAT_PCX, Kind::Pal4, 8, false},
        {FORMAT_PCX, Kind::Pal8, 8, false},        {FORMAT_PCX, Kind::Rgb, 24, false},
        {FORMAT_WBMP, Kind::BlackWhite, 1, false}, {FORMAT_PNM, Kind::BlackWhite, 1, false},
        {FORMAT_PNM, Kind::Gray8, 8, false},       {FORMAT_PNM, Kind::Pal8, 24, false},
        {FORMAT_PNM, Kind::Rgb, 24, false},        {FORMAT_RAS, Kind::BlackWhite, 1, false},
        {FORMAT_RAS, Kind::Pal4, 8, false},        {FORMAT_RAS, Kind::Pal8, 8, false},
        {FORMAT_RAS, Kind::Rgb, 24, false},        {FORMAT_PGX, Kind::Gray8, 8, false},
    };
    CTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(FindCodec(c.nFormat)->pszName) + " " + KindName(c.kind));
        CRasterImage src;
        MakeImage(src, c.kind);
        // The resolution is checked below only for BMP and PCX.
        src.SetDpi(300, 150);
        // The same path serves every case; each save replaces the previous file.
        const std::string path = dir / "img";
        ASSERT_TRUE(src.SaveFile(path, c.nFormat)) << src.LastError();
        const Bytes bytes = ReadFileBytes(path);
        // Detection by content must name the format that wrote the file.
        EXPECT_EQ(DetectFormat(bytes.data(), bytes.size()), c.nFormat);
        CRasterImage back;
        // FORMAT_NONE leaves the choice of codec to detection.
        ASSERT_TRUE(back.LoadFile(path, FORMAT_NONE)) << back.LastError();
        EXPECT_EQ(back.Format(), c.nFormat);
        EXPECT_EQ(back.Bpp(), c.nBpp);
        EXPECT_EQ(back.HasAlpha(), c.bAlpha);
        // Alpha is compared only where the case expects an alpha plane.
        EXPECT_EQ(Diff(src, back, c.bAlpha), "");
        if (c.nFormat == FORMAT_BMP || c.nFormat == FORMAT_PCX) {
            EXPECT_EQ(back.DpiX(), 300u);
            EXPECT_EQ(back.DpiY(), 150u);
        }
    }
}

TEST(CodecOwn, LossyTargetsReduceAsDocumented) {
    // WBMP thresholds the grey level; PGX keeps the grey level of colour images.
    CTempDir dir;
    CRasterImage rgb;
    MakeImage(rgb, Kind::Rgb);
    ASSERT_TRUE(rgb.SaveFile(dir / "a.wbmp", FORMAT_WBMP)) << rgb.LastError();
    ASSERT_TRUE(rgb.SaveFile(dir / "a.pgx", FORMAT_PGX)) << rgb.LastError();
    CRasterImage wbmp, pgx;
    ASSERT_TRUE(wbmp.LoadFile(dir / "a.wbmp", FORMAT_WBMP)) << wbmp.LastError();
    ASSERT_TRUE(pgx.LoadFile(dir / "a.pgx")) << pgx.LastError();
    for (long y = 0; y < 7; ++y)
        for (long x = 0; x < 13; ++x) {
            const RGBQUAD c = rgb.PixelColor(x, y);
            // Worked: at x = 12, y = 6, red 144, green 102 and blue 162 give (44064 + 61302 +
            // 18954) >> 10 = 121, so WBMP holds black there and PGX the grey 121.
            const int gray = (306 * c.rgbRed + 601 * c.rgbGreen + 117 * c.rgbBlue) >> 10;
            EXPECT_EQ(wbmp.PixelColor(x, y).rgbRed, gray >= 128 ? 255 : 0) << x << "," << y;
            EXPECT_EQ(pgx.PixelColor(x, y).rgbRed, gray) << x << "," << y;
        }
}

// Each case turns the source picture into a Netpbm file, runs an outside tool on it, then detects
// and decodes the output with our codec. The result is compared with the source within nTolerance.
// nBpp 0 skips the depth check, and the tolerance of 8 covers the RGB565 case, whose 5- and 6-bit
// channels lose low bits.
TEST(CodecOwn, DecodesFilesOfIndependentEncoders) {
    const struct {
        Kind kind;          // source picture, handed to the tool as PBM/PGM/PPM/PAM
        const char* pszCmd; // %i input file, %o output file
        uint32_t nFormat;
        uint32_t nBpp;
        int nTolerance;
        const char* pszTool;
    } cases[] = {
        {Kind::Rgb, "ppmtobmp -bpp=24 %i > %o", FORMAT_BMP, 24, 0, "ppmtobmp"},
        {Kind::Pal8, "ppmtobmp -bpp=8 %i > %o", FORMAT_BMP, 8, 0, "ppmtobmp"},
        {Kind::Pal4, "ppmtobmp -bpp=4 %i > %o", FORMAT_BMP, 4, 0, "ppmtobmp"},
        {Kind::BlackWhite, "ppmtobmp -bpp=1 %i > %o", FORMAT_BMP, 1, 0, "ppmtobmp"},
        {Kind::Pal8, "ppmtobmp -os2 %i > %o", FORMAT_BMP, 8, 0, "ppmtobmp"},
        {Kind::Pal8, "CONVERT %i -type Palette -compress RLE bmp3:%o", FORMAT_BMP, 8, 0, "convert"},
        {Kind::Rgba, "CONVERT %i bmp:%o", FORMAT_BMP, 24, 0, "convert"},
        {Kind::Rgb, "CONVERT %i -define bmp:subtype=RGB565 bmp:%o", FORMAT_BMP, 24, 8, "convert"},
        {Kind::Rgb, "ppmtotga -rgb -norle %i > %o", FORMAT_TGA, 24, 0, "ppmtotga"},
        {Kind::Rgb, "ppmtotga -rgb %i > %o", FORMAT_TGA, 24, 0, "ppmtotga"},
        {Kind::Pal8, "ppmtotga -cmap %i > %o", FORMAT_TGA, 8, 0, "ppmtotga"},
        {Kind::Gray8, "ppmtotga -mono %i > %o", FORMAT_TGA, 8, 0, "ppmtotga"},
        {Kind::Rgba, "pamtotga %i > %o", FORMAT_TGA, 24, 0, "pamtotga"},
        {Kind::Pal8, "ppmtopcx %i > %o", FORMAT_PCX, 8, 0, "ppmtopcx"},
        {Kind::Rgb, "ppmtopcx -24bit %i > %o", FORMAT_PCX, 24, 0, "ppmtopcx"},
        {Kind::Pal4, "ppmtopcx -planes=4 %i > %o", FORMAT_PCX, 4, 0, "ppmtopcx"},
        {Kind::BlackWhite, "CONVERT %i pcx:%o", FORMAT_PCX, 0, 0, "convert"},
        {Kind::BlackWhite, "ppmtopcx %i > %o", FORMAT_PCX, 1, 0, "ppmtopcx"},
        {Kind::BlackWhite, "pbmtowbmp %i > %o", FORMAT_WBMP, 1, 0, "pbmtowbmp"},
        {Kind::BlackWhite, "pnmtoplainpnm %i > %o", FORMAT_PNM, 1, 0, "pnmtoplainpnm"},
        {Kind::Gray8, "pnmtoplainpnm %i > %o", FORMAT_PNM, 8, 0, "pnmtoplainpnm"},
        {Kind::Rgb, "pnmtoplainpnm %i > %o", FORMAT_PNM, 24, 0, "pnmtoplainpnm"},
        {Kind::Rgb, "pamdepth 65535 %i > %o", FORMAT_PNM, 24, 0, "pamdepth"},
        {Kind::Gray8, "pamdepth 1000 %i | pnmtoplainpnm > %o", FORMAT_PNM, 8, 0, "pamdepth"},
        {Kind::Gray8, "pnmtorast -rle %i > %o", FORMAT_RAS, 8, 0, "pnmtorast"},
        {Kind::Pal8, "pnmtorast -rle %i > %o", FORMAT_RAS, 8, 0, "pnmtorast"},
        {Kind::Rgb, "CONVERT %i sun:%o", FORMAT_RAS, 24, 0, "convert"},
        {Kind::Rgb, "CONVERT %i -depth 8 -type TrueColor -compress RLE sun:%o", FORMAT_RAS, 24, 0, "convert"},
        {Kind::Pal8, "ppmtowinicon %i > %o", FORMAT_ICO, 0, 0, "ppmtowinicon"},
        {Kind::Rgba, "CONVERT %i ico:%o", FORMAT_ICO, 24, 0, "convert"},
        {Kind::Gray8,
         "opj_compress -n 1 -i %i -o %o.j2k >/dev/null && opj_decompress -i %o.j2k -o %o.pgx >/dev/null && "
         "mv %o_0.pgx %o",
         FORMAT_PGX, 8, 0, "opj_compress"},
    };
    CTempDir dir;
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCmd);
        // A missing tool counts as a failure, not a skip, and the loop goes on with the next case.
        if (!HaveTool(c.pszTool)) {
            ADD_FAILURE() << c.pszTool << " is missing (scripts/setup installs it)";
            continue;
        }
        // Some tools go by the extension.
        const char* ext = c.kind == Kind::BlackWhite ? ".pbm"
                          : c.kind == Kind::Gray8    ? ".pgm"
                          : c.kind == Kind::Rgba     ? ".pam"
                                                     : ".ppm";
        // File names carry the case index, so each case's input and output stay apart in the
        // shared folder.
        const std::string in = dir / ("in" + std::to_string(index) + ext);
        const std::string out = dir / ("out" + std::to_string(index++));
        CRasterImage src;
        MakeImage(src, c.kind);
        WriteFileBytes(in, ToNetpbm(src, c.kind));
        std::string cmd = c.pszCmd;
        // CONVERT is replaced first, then %i, then %o; the inner loop replaces every occurrence,
        // which the OpenJPEG chain needs since it uses %o several times.
        for (auto [key, value] :
             {std::pair<std::string, std::string>{"CONVERT", Convert()}, {"%i", in}, {"%o", out}})
            for (size_t p; (p = cmd.find(key)) != std::string::npos;)
                cmd.replace(p, key.size(), value);
        // The tool's stderr is dropped; a non-zero status from the shell stops this test.
        ASSERT_EQ(std::system((cmd + " 2>/dev/null").c_str()), 0);
        const Bytes file = ReadFileBytes(out);
        // Detection must recognise the tool's file too, not only files we wrote.
        EXPECT_EQ(DetectFormat(file.data(), file.size()), c.nFormat);
        CRasterImage img;
        std::string error;
        ASSERT_TRUE(Decode(c.nFormat, file, img, error)) << error;
        if (c.nBpp) {
            EXPECT_EQ(img.Bpp(), c.nBpp);
        }
        // Only an Rgba source should load with an alpha plane.
        const bool alpha = c.kind == Kind::Rgba;
        EXPECT_EQ(img.HasAlpha(), alpha);
        EXPECT_EQ(Diff(src, img, alpha, c.nTolerance), "");
    }
}

// Each case saves a generated picture with our codec and has an outside decoder turn it into some
// PNM. ppmtoppm and pnmtoplainpnm then make that a plain P3, so one parser reads every result.
TEST(CodecOwn, IndependentDecodersReadOurFiles) {
    const struct {
        uint32_t nFormat;
        Kind kind;
        const char* pszDecoder; // writes any PNM of %f to standard output
    } cases[] = {
        {FORMAT_BMP, Kind::BlackWhite, "bmptopnm %f"},
        {FORMAT_BMP, Kind::Pal4, "bmptopnm %f"},
        {FORMAT_BMP, Kind::Pal8, "bmptopnm %f"},
        {FORMAT_BMP, Kind::Rgb, "bmptopnm %f"},
        {FORMAT_TGA, Kind::Pal8, "tgatoppm %f"},
        {FORMAT_TGA, Kind::Gray8, "tgatoppm %f"},
        {FORMAT_TGA, Kind::Rgb, "tgatoppm %f"},
        {FORMAT_PCX, Kind::BlackWhite, "pcxtoppm %f"},
        {FORMAT_PCX, Kind::Pal4, "pcxtoppm %f"},
        {FORMAT_PCX, Kind::Rgb, "pcxtoppm %f"},
        {FORMAT_WBMP, Kind::BlackWhite, "wbmptopbm %f"},
        {FORMAT_PNM, Kind::BlackWhite, "pamtopnm %f"},
        {FORMAT_PNM, Kind::Gray8, "pamtopnm %f"},
        {FORMAT_PNM, Kind::Pal8, "pamtopnm %f"},
        {FORMAT_RAS, Kind::BlackWhite, "rasttopnm %f"},
        {FORMAT_RAS, Kind::Pal8, "rasttopnm %f"},
        {FORMAT_RAS, Kind::Rgb, "rasttopnm %f"},
        {FORMAT_PGX, Kind::Gray8,
         "cp %f %f.pgx && opj_compress -n 1 -i %f.pgx -o %f.j2k >/dev/null && opj_decompress -i %f.j2k -o "
         "%f.pgm >/dev/null && cat %f.pgm"},
    };
    CTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(FindCodec(c.nFormat)->pszName) + " " + KindName(c.kind));
        CRasterImage src;
        MakeImage(src, c.kind);
        const std::string path = dir / "ours";
        CRasterImage copy;
        ASSERT_TRUE(copy.CopyFrom(src));
        ASSERT_TRUE(copy.SaveFile(path, c.nFormat)) << copy.LastError();
        std::string cmd = c.pszDecoder;
        for (auto [key, value] : {std::pair<std::string, std::string>{"CONVERT", Convert()}, {"%f", path}})
            for (size_t p; (p = cmd.find(key)) != std::string::npos;)
                cmd.replace(p, key.size(), value);
        CRasterImage decoded;
        // The decoder's stderr is dropped; an empty or malformed output fails the parse.
        ASSERT_TRUE(ParsePlainPpm(RunCapture(cmd + " 2>/dev/null | ppmtoppm | pnmtoplainpnm"), decoded));
        // Colour only, since P3 has no alpha.
        EXPECT_EQ(Diff(src, decoded, false), "");
    }
}

namespace {

// Builds test files byte by byte.
struct CBuf {
    // The bytes built so far; every method appends and returns *this, so calls chain.
    Bytes b;
    // Each int is cast to its low byte.
    CBuf& U8(std::initializer_list<int> v) {
        for (int x : v)
            b.push_back(uint8_t(x));
        return *this;
    }
    // Low byte first: 0x1234 appends 0x34, then 0x12.
    CBuf& Le16(uint32_t v) { return U8({int(v & 0xFF), int(v >> 8 & 0xFF)}); }
    // Low half first, so 0x12345678 appends 78 56 34 12.
    CBuf& Le32(uint32_t v) { return Le16(v & 0xFFFF).Le16(v >> 16); }
    // High byte first: 0x12345678 appends 12 34 56 78.
    CBuf& Be32(uint32_t v) {
        return U8({int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
    }
    CBuf& Str(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    CBuf& Zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
};

// A BMP file header plus BITMAPINFOHEADER; `extra` bytes of colour table sit before the pixels.
CBuf BmpHeader(int32_t w, int32_t h, int bpp, int compression, uint32_t colorsUsed = 0,
               uint32_t tableBytes = 0) {
    // A 14-byte file header plus the 40-byte info header make 54, so the pixel offset is 54 +
    // tableBytes and pixels start right after the colour table. File size, image size and
    // important colours stay 0. A negative h is written as its two's complement, which the
    // top-down case relies on.
    CBuf f;
    f.Str("BM").Le32(0).Le32(0).Le32(54 + tableBytes).Le32(40).Le32(uint32_t(w)).Le32(uint32_t(h));
    f.Le16(1)
        .Le16(uint32_t(bpp))
        .Le32(uint32_t(compression))
        .Le32(0)
        .Le32(2835)
        .Le32(2835)
        .Le32(colorsUsed)
        .Le32(0);
    return f;
}

CBuf TgaHeader(int type, int cmapLength, int cmapBits, int w, int h, int bpp, int descriptor) {
    CBuf f;
    // Id length 0, colour map type 1 only when a map is given, first map index 0, map length and
    // entry bits, then four zero bytes of origin.
    f.U8({0, cmapLength ? 1 : 0, type}).Le16(0).Le16(uint32_t(cmapLength)).U8({cmapBits}).Le32(0);
    // Width, height, depth and descriptor close the 18-byte header; the cases set the origin
    // through the descriptor.
    f.Le16(uint32_t(w)).Le16(uint32_t(h)).U8({bpp, descriptor});
    return f;
}

CBuf RasHeader(uint32_t w, uint32_t h, uint32_t depth, uint32_t type, uint32_t mapType = 0,
               uint32_t mapLength = 0) {
    CBuf f;
    // Eight big-endian words, 32 bytes in all: the leading constant, width, height, depth, a zero
    // length, type, map type and map length.
    f.Be32(0x59a66a95).Be32(w).Be32(h).Be32(depth).Be32(0).Be32(type).Be32(mapType).Be32(mapLength);
    return f;
}

// A 2 x 2 24-bit icon whose AND mask makes the bottom-right pixel transparent.
Bytes SmallIcon() {
    CBuf dib;
    // The height field says 4 for the 2 visible rows, colour rows and mask rows counted together;
    // 24 bits, uncompressed, the rest zero.
    dib.Le32(40).Le32(2).Le32(4).Le16(1).Le16(24).Le32(0).Le32(0).Le32(0).Le32(0).Le32(0).Le32(0);
    dib.U8({1, 2, 3, 4, 5, 6, 0, 0});       // bottom row: BGR (1,2,3), (4,5,6)
    dib.U8({7, 8, 9, 10, 11, 12, 0, 0});    // top row
    // Mask rows hold 1 bit per pixel, most significant first, padded to 4 bytes; 0x40 is pixel x =
    // 1 of the bottom row.
    dib.U8({0x40, 0, 0, 0, 0x00, 0, 0, 0}); // AND mask, bottom row first
    CBuf f;
    // Icon directory: reserved 0, type 1, one entry. The entry gives 2 x 2, no palette, 1 plane,
    // 24 bits, the DIB's size, and offset 22, which is 6 header bytes plus one 16-byte entry.
    f.Le16(0).Le16(1).Le16(1).U8({2, 2, 0, 0}).Le16(1).Le16(24).Le32(uint32_t(dib.b.size())).Le32(22);
    f.b.insert(f.b.end(), dib.b.begin(), dib.b.end());
    return f.b;
}

} // namespace

TEST(CodecOwn, DecodesHandMadeVariants) {
    // One expected pixel at (x, y), y counted from the top as PixelColor takes it, with its red,
    // green and blue.
    struct CPixel {
        long x, y;
        int r, g, b, a; // a < 0: no alpha plane expected
    };
    const struct {
        const char* pszName;
        uint32_t nFormat;
        Bytes data;
        uint32_t nWidth, nHeight;
        std::vector<CPixel> pixels;
    } cases[] = {
        {"BMP 32-bit, zero alpha bytes mean opaque",
         FORMAT_BMP,
         BmpHeader(2, 1, 32, 0).U8({1, 2, 3, 0, 4, 5, 6, 0}).b,
         2,
         1,
         {{0, 0, 3, 2, 1, -1}, {1, 0, 6, 5, 4, -1}}},
        {"BMP 32-bit with alpha",
         FORMAT_BMP,
         BmpHeader(2, 1, 32, 0).U8({1, 2, 3, 0x80, 4, 5, 6, 0}).b,
         2,
         1,
         {{0, 0, 3, 2, 1, 0x80}, {1, 0, 6, 5, 4, 0}}},
        {"BMP top-down",
         FORMAT_BMP,
         BmpHeader(1, -2, 24, 0).U8({1, 2, 3, 0, 4, 5, 6, 0}).b,
         1,
         2,
         {{0, 0, 3, 2, 1, -1}, {0, 1, 6, 5, 4, -1}}},
        {"BMP RLE4 runs and literals",
         FORMAT_BMP,
         BmpHeader(4, 2, 4, 2, 16, 64)
             .Zeros(4)
             .U8({0, 0, 8, 0})
             .U8({0, 0, 16, 0})
             .U8({0, 0, 24, 0})
             .U8({0, 0, 32, 0})
             .U8({0, 0, 40, 0})
             .U8({0, 0, 48, 0})
             .Zeros(36)
             .U8({4, 0x12, 0, 0, 0, 4, 0x34, 0x56, 0, 1})
             .b,
         4,
         2,
         {{0, 1, 8, 0, 0, -1},
          {1, 1, 16, 0, 0, -1},
          {2, 1, 8, 0, 0, -1},
          {0, 0, 24, 0, 0, -1},
          {3, 0, 48, 0, 0, -1}}},
        {"BMP RLE8 delta",
         FORMAT_BMP,
         BmpHeader(3, 3, 8, 1, 16, 64)
             .Zeros(7 * 4)
             .U8({0, 0, 70, 0})
             .Zeros(4)
             .U8({0, 0, 90, 0})
             .Zeros(6 * 4)
             .U8({1, 7, 0, 2, 1, 1, 1, 9, 0, 1})
             .b,
         3,
         3,
         {{0, 2, 70, 0, 0, -1}, {1, 2, 0, 0, 0, -1}, {2, 1, 90, 0, 0, -1}, {0, 1, 0, 0, 0, -1}}},
        {"TGA top-left origin",
         FORMAT_TGA,
         TgaHeader(2, 0, 0, 2, 2, 24, 0x20).U8({1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}).b,
         2,
         2,
         {{0, 0, 1, 1, 1, -1}, {1, 0, 2, 2, 2, -1}, {0, 1, 3, 3, 3, -1}}},
        {"TGA bottom-right origin",
         FORMAT_TGA,
         TgaHeader(2, 0, 0, 2, 2, 24, 0x10).U8({1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}).b,
         2,
         2,
         {{1, 1, 1, 1, 1, -1}, {0, 1, 2, 2, 2, -1}, {1, 0, 3, 3, 3, -1}}},
        {"TGA 16-bit RLE packet across rows",
         FORMAT_TGA,
         TgaHeader(10, 0, 0, 1, 2, 16, 0).U8({0x81, 0x00, 0x7C}).b,
         1,
         2,
         {{0, 0, 255, 0, 0, -1}, {0, 1, 255, 0, 0, -1}}},
        {"TGA colour map starting at 2",
         FORMAT_TGA,
         [] {
             // Type 1 with a one-entry 24-bit map, for a 1 x 1 8-bit image.
             CBuf f = TgaHeader(1, 1, 24, 1, 1, 8, 0);
             f.b[3] = 2; // first map entry
             // One map entry in blue, green, red order, then the pixel index 2, which selects that
             // entry since the map starts at 2.
             return f.U8({10, 20, 30, 2}).b;
         }(),
         1,
         1,
         {{0, 0, 30, 20, 10, -1}}},
        {"PNM comments and small maxval",
         FORMAT_PNM,
         CBuf().Str("P2\n# made by hand\n2 1\n# max\n15\n0 8\n").b,
         2,
         1,
         {{0, 0, 0, 0, 0, -1}, {1, 0, 136, 136, 136, -1}}},
        {"PNM plain bits without spaces",
         FORMAT_PNM,
         CBuf().Str("P1\n3 1\n010").b,
         3,
         1,
         {{0, 0, 255, 255, 255, -1}, {1, 0, 0, 0, 0, -1}}},
        {"PNM 16-bit grey",
         FORMAT_PNM,
         CBuf().Str("P5 2 1 65535\n").U8({0x80, 0x00, 0xFF, 0xFF}).b,
         2,
         1,
         {{0, 0, 128, 128, 128, -1}, {1, 0, 255, 255, 255, -1}}},
        {"PGX signed 12-bit little-endian",
         FORMAT_PGX,
         CBuf().Str("PG LM -12 2 1\n").U8({0x00, 0xF8, 0xFF, 0x07}).b,
         2,
         1,
         {{0, 0, 0, 0, 0, -1}, {1, 0, 255, 255, 255, -1}}},
        {"PGX 16-bit big-endian, no sign",
         FORMAT_PGX,
         CBuf().Str("PG ML 16 1 1\n").U8({0x80, 0x00}).b,
         1,
         1,
         {{0, 0, 128, 128, 128, -1}}},
        {"Sun 1-bit, bit 1 black, rows padded to 16 bits",
         FORMAT_RAS,
         RasHeader(17, 2, 1, 1).U8({0xFF, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00}).b,
         17,
         2,
         {{0, 0, 0, 0, 0, -1}, {8, 0, 255, 255, 255, -1}, {16, 0, 0, 0, 0, -1}, {16, 1, 255, 255, 255, -1}}},
        {"Sun RLE with an escaped 0x80",
         FORMAT_RAS,
         RasHeader(4, 1, 8, 2).U8({0x80, 0x00, 0x80, 0x02, 0x05}).b,
         4,
         1,
         {{0, 0, 128, 128, 128, -1}, {3, 0, 5, 5, 5, -1}}},
        {"ICO AND mask to alpha",
         FORMAT_ICO,
         SmallIcon(),
         2,
         2,
         {{0, 1, 3, 2, 1, 255}, {1, 1, 6, 5, 4, 0}, {0, 0, 9, 8, 7, 255}}},
        // Tall and narrow raw files: in memory each row is padded to 4 bytes, in the file it is not,
        // so the padded size is far beyond the file's although every pixel is there.
        {"PGM 1 x 30000",
         FORMAT_PNM,
         CBuf().Str("P5 1 30000 255\n").Zeros(29999).U8({200}).b,
         1,
         30000,
         {{0, 29999, 200, 200, 200, -1}, {0, 0, 0, 0, 0, -1}}},
        {"PBM 8 x 30000",
         FORMAT_PNM,
         CBuf().Str("P4 8 30000\n").Zeros(29999).U8({0x80}).b,
         8,
         30000,
         {{0, 29999, 0, 0, 0, -1}, {1, 29999, 255, 255, 255, -1}}},
        {"PGX 1 x 100000",
         FORMAT_PGX,
         CBuf().Str("PG ML +8 1 100000\n").Zeros(99999).U8({200}).b,
         1,
         100000,
         {{0, 99999, 200, 200, 200, -1}, {0, 5, 0, 0, 0, -1}}},
        {"Sun raster 1 x 100000",
         FORMAT_RAS,
         RasHeader(1, 100000, 8, 1).Zeros(199998).U8({200, 0}).b,
         1,
         100000,
         {{0, 99999, 200, 200, 200, -1}, {0, 0, 0, 0, 0, -1}}},
    };
    // Each case decodes from memory, then checks the size and the listed pixels.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CRasterImage img;
        std::string error;
        ASSERT_TRUE(Decode(c.nFormat, c.data, img, error)) << error;
        EXPECT_EQ(img.Width(), c.nWidth);
        EXPECT_EQ(img.Height(), c.nHeight);
        for (const CPixel& p : c.pixels) {
            const RGBQUAD q = img.PixelColor(p.x, p.y, true);
            // An alpha plane must exist exactly when the case gives a >= 0.
            EXPECT_EQ(img.HasAlpha(), p.a >= 0);
            // Comparing whole vectors prints all four channels on a mismatch; when no alpha is
            // expected, that channel is -1 on both sides.
            EXPECT_EQ((std::vector<int>{q.rgbRed, q.rgbGreen, q.rgbBlue, p.a >= 0 ? q.rgbReserved : -1}),
                      (std::vector<int>{p.r, p.g, p.b, p.a}))
                << "at " << p.x << "," << p.y;
        }
    }
}

// Each case is a file whose header contradicts its length or asks for an impossible size; decoding
// must return false with a non-empty error.
TEST(CodecOwn, HostileFilesFailWithAReadableError) {
    const struct {
        const char* pszName;
        uint32_t nFormat;
        Bytes data;
    } cases[] = {
        {"BMP absurd width", FORMAT_BMP, BmpHeader(0x7FFFFFFF, 1, 24, 0).Zeros(64).b},
        {"BMP most negative height", FORMAT_BMP, BmpHeader(1, int32_t(0x80000000), 24, 0).Zeros(64).b},
        {"BMP colour table beyond the file", FORMAT_BMP, BmpHeader(2, 2, 8, 0).Zeros(16).b},
        {"BMP colour count absurd", FORMAT_BMP, BmpHeader(2, 2, 8, 0, 0x40000000).Zeros(64).b},
        {"BMP pixel offset beyond the file", FORMAT_BMP,
         [] {
             CBuf f = BmpHeader(1, 1, 24, 0).Zeros(4);
             // Bytes 10 to 13 are the pixel offset field, set here to 0x7FFFFFF0, far past the
             // 58-byte file.
             f.b[10] = 0xF0, f.b[11] = 0xFF, f.b[12] = 0xFF, f.b[13] = 0x7F;
             return f.b;
         }()},
        {"BMP header size absurd", FORMAT_BMP,
         [] {
             CBuf f = BmpHeader(1, 1, 24, 0).Zeros(4);
             // Bytes 14 and 15 are the low half of the info header size, which becomes 0xFFFF,
             // 65535, instead of 40.
             f.b[14] = 0xFF, f.b[15] = 0xFF;
             return f.b;
         }()},
        {"BMP depth 7", FORMAT_BMP, BmpHeader(1, 1, 7, 0).Zeros(16).b},
        {"BMP truncated pixels", FORMAT_BMP, BmpHeader(10, 10, 24, 0).Zeros(10).b},
        {"BMP RLE8 bomb", FORMAT_BMP, BmpHeader(40000, 40000, 8, 1, 1, 4).Zeros(4).U8({0, 1}).b},
        {"BMP RLE data ends early", FORMAT_BMP, BmpHeader(4, 4, 8, 1, 1, 4).Zeros(4).U8({4, 1, 0, 0}).b},
        {"TGA RLE bomb", FORMAT_TGA, TgaHeader(10, 0, 0, 65535, 65535, 24, 0).U8({0xFF, 1, 2, 3}).b},
        {"TGA colour map beyond the file", FORMAT_TGA, TgaHeader(1, 256, 24, 2, 2, 8, 0).Zeros(10).b},
        {"TGA truncated pixels", FORMAT_TGA, TgaHeader(2, 0, 0, 4, 4, 24, 0).Zeros(20).b},
        {"TGA 8-bit true colour", FORMAT_TGA, TgaHeader(2, 0, 0, 1, 1, 8, 0).Zeros(4).b},
        {"PCX absurd size", FORMAT_PCX,
         [] {
             CBuf f;
             // PCX header: the leading 0x0A, version 5, RLE, 8 bits, window 0,0 to 65535,65535.
             // Zeros run up to offset 65, then come 1 plane and 65535 bytes per line. The header
             // is padded to 128 bytes before a single RLE pair.
             f.U8({0x0A, 5, 1, 8}).Le16(0).Le16(0).Le16(0xFFFF).Le16(0xFFFF).Zeros(53).U8({1}).Le16(0xFFFF);
             return f.Zeros(128 - f.b.size()).U8({0xFF, 0}).b;
         }()},
        {"PCX lines shorter than the width", FORMAT_PCX,
         [] {
             CBuf f;
             // Width 100 (x from 0 to 99), one row, but only 2 bytes per line, followed by 200
             // data bytes.
             f.U8({0x0A, 5, 1, 8}).Le16(0).Le16(0).Le16(99).Le16(0).Zeros(53).U8({1}).Le16(2);
             return f.Zeros(128 - f.b.size() + 200).b;
         }()},
        {"PCX truncated RLE", FORMAT_PCX,
         [] {
             CBuf f;
             // A 10 x 10 image with 10-byte lines whose data is a single run packet, where the
             // file ends.
             f.U8({0x0A, 5, 1, 8}).Le16(0).Le16(0).Le16(9).Le16(9).Zeros(53).U8({1}).Le16(10);
             return f.Zeros(128 - f.b.size()).U8({0xC5, 1}).b;
         }()},
        {"WBMP size field overflow", FORMAT_WBMP, CBuf().U8({0, 0, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0}).b},
        {"WBMP truncated", FORMAT_WBMP, CBuf().U8({0, 0, 16, 16, 0xFF}).b},
        {"PNM absurd width", FORMAT_PNM, CBuf().Str("P6\n99999999999 1\n255\n").Zeros(3).b},
        {"PNM huge bitmap", FORMAT_PNM, CBuf().Str("P4\n100000 100000\n").Zeros(64).b},
        {"PNM maxval 0", FORMAT_PNM, CBuf().Str("P5 1 1 0\n").Zeros(1).b},
        {"PNM maxval above 16 bits", FORMAT_PNM, CBuf().Str("P5 1 1 70000\n").Zeros(2).b},
        {"PNM raw truncated", FORMAT_PNM, CBuf().Str("P6 2 2 255\n").Zeros(3).b},
        {"PNM plain truncated", FORMAT_PNM, CBuf().Str("P3 1 1 255\n1 2").b},
        {"PNM plain garbage sample", FORMAT_PNM, CBuf().Str("P2 2 1 255\n1 x").b},
        {"Sun colour map beyond the file", FORMAT_RAS, RasHeader(1, 1, 8, 1, 1, 0xFFFFFFF0).Zeros(8).b},
        {"Sun RLE bomb", FORMAT_RAS, RasHeader(0x10000, 0x10000, 8, 2).U8({0x80, 0xFF, 0}).b},
        {"Sun truncated", FORMAT_RAS, RasHeader(8, 8, 24, 1).Zeros(10).b},
        {"Sun depth 7", FORMAT_RAS, RasHeader(1, 1, 7, 1).Zeros(4).b},
        {"PGX depth 17", FORMAT_PGX, CBuf().Str("PG ML +17 1 1\n").Zeros(4).b},
        {"PGX absurd size", FORMAT_PGX, CBuf().Str("PG ML +8 100000 100000\n").Zeros(4).b},
        {"PGX truncated", FORMAT_PGX, CBuf().Str("PG LM +16 3 3\n").Zeros(17).b},
        {"ICO directory truncated", FORMAT_ICO, CBuf().Le16(0).Le16(1).Le16(3).Zeros(20).b},
        {"ICO image beyond the file", FORMAT_ICO,
         CBuf().Le16(0).Le16(1).Le16(1).U8({2, 2, 0, 0}).Le16(1).Le16(24).Le32(100).Le32(5000).b},
        {"ICO bitmap of absurd size", FORMAT_ICO,
         [] {
             CBuf f;
             // Directory entry for a 32-bit image of 60 bytes at offset 22, then a DIB header
             // claiming 0x7FFFFFFF by 0x7FFFFFFE, padded to 40 bytes.
             f.Le16(0).Le16(1).Le16(1).U8({0, 0, 0, 0}).Le16(1).Le16(32).Le32(60).Le32(22);
             f.Le32(40).Le32(0x7FFFFFFF).Le32(0x7FFFFFFE).Le16(1).Le16(32).Zeros(24);
             // 20 more bytes make up the 60 the entry promises, so only the claimed size is out of
             // range.
             return f.Zeros(20).b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CRasterImage img;
        std::string error;
        // Decode returns false without touching error when a format has no reader, so the
        // non-empty error below shows the codec itself rejected the file.
        EXPECT_FALSE(Decode(c.nFormat, c.data, img, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(CodecOwn, EveryTruncationFailsCleanly) {
    // Cutting a valid file anywhere must fail with an error (or, inside an optional tail such as
    // the PCX palette or the icon mask, still load), and never read past the end.
    const struct {
        uint32_t nFormat;
        Kind kind;
        // Bytes at the end that may be missing: 769 for the PCX palette, 1 marker byte plus 256
        // times 3, and 8 for the icon's AND mask, 2 rows of 4 bytes.
        size_t nOptionalTail;
    } cases[] = {
        {FORMAT_BMP, Kind::Pal4, 0},        {FORMAT_BMP, Kind::Rgb, 0}, {FORMAT_TGA, Kind::Rgba, 0},
        {FORMAT_TGA, Kind::Pal8, 0},        {FORMAT_PCX, Kind::Rgb, 0}, {FORMAT_PCX, Kind::Pal8, 769},
        {FORMAT_WBMP, Kind::BlackWhite, 0}, {FORMAT_PNM, Kind::Rgb, 0}, {FORMAT_RAS, Kind::Pal8, 0},
        {FORMAT_PGX, Kind::Gray8, 0},       {FORMAT_ICO, Kind::Rgb, 8},
    };
    CTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(FindCodec(c.nFormat)->pszName) + " " + KindName(c.kind));
        Bytes file;
        // The icon comes from SmallIcon, the other formats from a save by our own encoder.
        if (c.nFormat == FORMAT_ICO) {
            file = SmallIcon();
        } else {
            CRasterImage src;
            MakeImage(src, c.kind);
            ASSERT_TRUE(src.SaveFile(dir / "f", c.nFormat)) << src.LastError();
            file = ReadFileBytes(dir / "f");
        }
        for (size_t n = 0; n < file.size(); ++n) {
            // A copy of exactly n bytes, so reading past it is caught by the sanitizer.
            const Bytes prefix(file.begin(), file.begin() + std::ptrdiff_t(n));
            CRasterImage img;
            std::string error;
            const bool ok = Decode(c.nFormat, prefix, img, error);
            // Only prefixes that cut before the optional tail must fail: for the 86-byte icon that
            // is lengths 0 to 77, while 78 to 85 may fail or load.
            if (n + c.nOptionalTail < file.size()) {
                EXPECT_FALSE(ok) << "prefix of " << n << " bytes";
                EXPECT_FALSE(error.empty()) << "prefix of " << n << " bytes";
            }
        }
    }
}

TEST(CodecOwn, IconPicksTheBestEntryAndFallsBack) {
    // Entry 1: a 3 x 2 PNG made by pnmtopng (the largest, so tried first). Entry 2: the 2 x 2
    // bitmap of SmallIcon. With the PNG damaged, the bitmap must be loaded instead.
    if (!HaveTool("pnmtopng")) GTEST_FAIL() << "pnmtopng is missing (scripts/setup installs it)";
    CTempDir dir;
    CRasterImage src;
    MakeImage(src, Kind::Rgb, 3, 2);
    WriteFileBytes(dir / "src.ppm", ToNetpbm(src, Kind::Rgb));
    ASSERT_EQ(
        std::system(("pnmtopng " + (dir / "src.ppm") + " > " + (dir / "src.png") + " 2>/dev/null").c_str()),
        0);
    const Bytes png = ReadFileBytes(dir / "src.png");
    const Bytes small = SmallIcon();
    // The DIB of SmallIcon without its 6-byte header and 16-byte entry.
    const Bytes dib(small.begin() + 22, small.end());
    const auto icon = [&](const Bytes& first) {
        CBuf f;
        // Two entries, so the directory ends at 6 + 2 times 16 = 38, where the bytes of first
        // begin.
        f.Le16(0).Le16(1).Le16(2);
        // This entry, 2 x 2 and 24 bits, points at the bitmap placed after the bytes of first.
        f.U8({2, 2, 0, 0}).Le16(1).Le16(24).Le32(uint32_t(dib.size())).Le32(38 + uint32_t(first.size()));
        // This entry, 3 x 2 and 32 bits, points at the bytes of first at offset 38.
        f.U8({3, 2, 0, 0}).Le16(1).Le16(32).Le32(uint32_t(first.size())).Le32(38);
        f.b.insert(f.b.end(), first.begin(), first.end());
        f.b.insert(f.b.end(), dib.begin(), dib.end());
        return f.b;
    };
    CRasterImage img;
    std::string error;
    ASSERT_TRUE(Decode(FORMAT_ICO, icon(png), img, error)) << error;
    // The PNG's pixels must come through, which shows the 3 x 2 entry was chosen.
    EXPECT_EQ(Diff(src, img, false), "");

    Bytes broken = png;
    // Only the first half of the PNG's bytes is kept.
    broken.resize(broken.size() / 2);
    ASSERT_TRUE(Decode(FORMAT_ICO, icon(broken), img, error)) << error;
    EXPECT_EQ(img.Width(), 2u);
    // Alpha 0 at (1, 1) is the mask's transparent pixel, so the mask was applied to the fallback
    // bitmap.
    EXPECT_EQ(img.AlphaGet(1, 1), 0);
}

TEST(CodecOwn, ImagesTooWideForAHeaderFailToSave) {
    // TGA sizes are 16-bit; PCX lines are at most 65535 bytes. The old file must survive.
    const struct {
        uint32_t nFormat;
        uint32_t nWidth;
    } cases[] = {{FORMAT_TGA, 65536}, {FORMAT_PCX, 65536}};
    CTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(FindCodec(c.nFormat)->pszName);
        const std::string path = dir / "keep";
        // Known content is in place beforehand, so the check after the failed save shows the file
        // was neither truncated nor replaced.
        WriteFileBytes(path, {1, 2, 3});
        CRasterImage img;
        ASSERT_TRUE(img.Create(c.nWidth, 1, 24));
        EXPECT_FALSE(img.SaveFile(path, c.nFormat));
        // The failed save also leaves an explanation in LastError.
        EXPECT_FALSE(img.LastError().empty());
        EXPECT_EQ(ReadFileBytes(path), (Bytes{1, 2, 3}));
    }
}
