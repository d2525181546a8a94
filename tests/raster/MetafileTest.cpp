// WMF and EMF: the record check, rendering through the renderer process, and what happens when the
// file or the renderer misbehaves. Every file is built here, record by record.
#include "TestFiles.h"
#include "codecs/Codec.h"
#include "metafile/MetafileLayout.h"
#include "metafile/MetafileRenderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct CBytes {
    std::vector<uint8_t> m_v;
    CBytes& U16(uint32_t v) {
        m_v.push_back(uint8_t(v));
        m_v.push_back(uint8_t(v >> 8));
        return *this;
    }
    CBytes& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    CBytes& Fill(size_t n, uint8_t v) {
        m_v.insert(m_v.end(), n, v);
        return *this;
    }
    CBytes& Add(const CBytes& more) {
        m_v.insert(m_v.end(), more.m_v.begin(), more.m_v.end());
        return *this;
    }
};

std::vector<uint8_t> PatchU32LE(std::vector<uint8_t> b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i)
        b.at(at + i) = uint8_t(v >> (8 * i));
    return b;
}

std::vector<uint8_t> Cut(const std::vector<uint8_t>& b, size_t dropped) {
    return std::vector<uint8_t>(b.begin(), b.end() - long(dropped));
}

// An EMF without its end record, the header's size and count agreeing: the last record, or the
// header itself, then ends the file, where a converter reading past it leaves the buffer.
std::vector<uint8_t> WithoutEnd(const std::vector<uint8_t>& emf) {
    const std::vector<uint8_t> cut = Cut(emf, 20);
    return PatchU32LE(PatchU32LE(cut, 48, uint32_t(cut.size())), 52, uint32_t(emf[52] - 1));
}

// ---------------------------------------------------------------------------------------------- WMF

// A placeable WMF of a 960 x 480 twip window (64 x 32 pixels at 96 DPI): a blue rectangle over the
// whole window, then a red one over its left half, both without outline. `extra` records go before
// the end record; `objects` is the header's object table size.
std::vector<uint8_t> MakeWmf(uint16_t inch = 1440, const CBytes& extra = {}, uint16_t objects = 3) {
    CBytes b;
    b.U32(0x9AC6CDD7).U16(0).U16(0).U16(0).U16(960).U16(480).U16(inch).U32(0);
    uint16_t sum = 0;
    for (size_t i = 0; i < 20; i += 2)
        sum ^= uint16_t(b.m_v[i] | (b.m_v[i + 1] << 8));
    b.U16(sum);
    CBytes r;                                             // records: size in words, function, parameters
    r.U32(5).U16(0x020B).U16(0).U16(0);                   // window origin y, x
    r.U32(5).U16(0x020C).U16(480).U16(960);               // window extent y, x
    r.U32(8).U16(0x02FA).U16(5).U32(0).U32(0);            // null pen: object 0
    r.U32(4).U16(0x012D).U16(0);                          // select it
    r.U32(7).U16(0x02FC).U16(0).U32(0xFF0000).U16(0);     // solid blue brush: object 1
    r.U32(4).U16(0x012D).U16(1);                          // select it
    r.U32(7).U16(0x041B).U16(480).U16(960).U16(0).U16(0); // rectangle bottom, right, top, left
    r.U32(7).U16(0x02FC).U16(0).U32(0x0000FF).U16(0);     // solid red brush: object 2
    r.U32(4).U16(0x012D).U16(2);                          // select it
    r.U32(7).U16(0x041B).U16(480).U16(480).U16(0).U16(0); // left half
    r.Add(extra);
    r.U32(3).U16(0);
    const uint32_t words = uint32_t(9 + r.m_v.size() / 2);
    uint32_t largest = 8;
    for (size_t at = 0; at < r.m_v.size();) {
        const uint32_t w = uint32_t(r.m_v[at] | r.m_v[at + 1] << 8 | r.m_v[at + 2] << 16);
        largest = std::max(largest, w);
        at += 2 * size_t(w);
    }
    b.U16(1).U16(9).U16(0x0300).U32(words).U16(objects).U32(largest).U16(0);
    b.Add(r);
    return b.m_v;
}

// A WMF record: size in words, function, parameters.
CBytes WmfRecord(uint16_t function, const CBytes& params) {
    CBytes r;
    r.U32(uint32_t(3 + params.m_v.size() / 2)).U16(function);
    return r.Add(params);
}

// A bitmap info header of w x h at bpp without a colour table.
CBytes DibHeader(int32_t w, int32_t h, uint16_t bpp) {
    CBytes b;
    b.U32(40).U32(uint32_t(w)).U32(uint32_t(h)).U16(1).U16(bpp).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
    return b;
}

// ---------------------------------------------------------------------------------------------- EMF

// An EMF record: type, size, body.
CBytes EmfRecord(uint32_t type, const CBytes& body) {
    CBytes r;
    r.U32(type).U32(uint32_t(8 + body.m_v.size()));
    return r.Add(body);
}

// An EMF of a frame in hundredths of a millimetre (default 64 x 32 pixels at 96 DPI) holding
// `records` and an end record, with a header of 88 bytes plus `headerTail`. The header's sizes and
// counts are the true ones.
std::vector<uint8_t> Emf(const CBytes& records, size_t recordCount, int32_t frameRight = 1693,
                         int32_t frameBottom = 847, uint16_t handles = 3, const CBytes& headerTail = {}) {
    CBytes r = records;
    r.U32(14).U32(20).U32(0).U32(16).U32(20); // end of file
    const uint32_t headerSize = uint32_t(88 + headerTail.m_v.size());
    CBytes b;
    b.U32(1).U32(headerSize).U32(0).U32(0).U32(63).U32(31);               // type, size, bounds
    b.U32(0).U32(0).U32(uint32_t(frameRight)).U32(uint32_t(frameBottom)); // frame, 0.01 mm
    b.U32(0x464D4520).U32(0x10000).U32(uint32_t(headerSize + r.m_v.size())).U32(uint32_t(recordCount + 2));
    b.U16(handles).U16(0);
    b.U32(0).U32(0).U32(0).U32(1024).U32(768).U32(271).U32(203); // description, palette, device
    b.Add(headerTail).Add(r);
    return b.m_v;
}

// The left half a red rectangle, the right half empty.
CBytes RedLeftHalf() {
    CBytes r;
    r.Add(EmfRecord(39, CBytes().U32(1).U32(0).U32(0x0000FF).U32(0))); // solid red brush as object 1
    r.Add(EmfRecord(37, CBytes().U32(1)));                             // select it
    r.Add(EmfRecord(37, CBytes().U32(0x80000008)));                    // stock null pen
    r.Add(EmfRecord(43, CBytes().U32(0).U32(0).U32(32).U32(32)));      // rectangle
    return r;
}

std::vector<uint8_t> MakeEmf(int32_t frameRight = 1693, int32_t frameBottom = 847) {
    return Emf(RedLeftHalf(), 4, frameRight, frameBottom);
}

// A font record for object `index` with the face name `face` (not terminated when it fills all 32
// characters).
CBytes FontRecord(uint32_t index, const std::u16string& face) {
    CBytes body;
    body.U32(index).U32(uint32_t(-8)).U32(0).U32(0).U32(0).U32(400).U32(0).U32(0);
    for (size_t i = 0; i < 32; ++i)
        body.U16(i < face.size() ? face[i] : 0);
    return EmfRecord(82, body);
}

// An extended pen record for object `index` with `entries` style entries declared and `present` of
// them stored.
CBytes PenRecord(uint32_t index, uint32_t entries, uint32_t present) {
    CBytes body;
    body.U32(index).U32(0).U32(0).U32(0).U32(0);       // no bitmap
    body.U32(0x10000 | 7).U32(1).U32(0).U32(0).U32(0); // geometric user-styled pen, 1 wide, black
    body.U32(entries);
    for (uint32_t i = 0; i < present; ++i)
        body.U32(4);
    return EmfRecord(95, body);
}

// A stretch-bits record drawing a w x h 24-bpp bitmap of one colour over the right half, with
// `bitsBytes` of pixel data stored (all that is needed when 0).
CBytes BitmapRecord(int32_t w, int32_t h, uint8_t blue, uint8_t green, uint8_t red, size_t bitsBytes = 0) {
    const size_t rowBytes = (size_t(w) * 3 + 3) / 4 * 4;
    const size_t needed = rowBytes * size_t(h);
    if (bitsBytes == 0) bitsBytes = needed;
    CBytes body;
    body.U32(32).U32(0).U32(63).U32(31);                                 // bounds
    body.U32(32).U32(0).U32(0).U32(0).U32(uint32_t(w)).U32(uint32_t(h)); // dest x, y; source x, y, w, h
    body.U32(80).U32(40).U32(120).U32(uint32_t(bitsBytes));              // info and bits: offsets, sizes
    body.U32(0).U32(0x00CC0020).U32(32).U32(32);                         // RGB colours, copy, dest size
    body.Add(DibHeader(w, h, 24));
    CBytes bits;
    for (size_t row = 0; row < size_t(h); ++row) {
        for (int32_t x = 0; x < w; ++x)
            bits.m_v.insert(bits.m_v.end(), {blue, green, red});
        bits.Fill(rowBytes - size_t(w) * 3, 0);
    }
    bits.m_v.resize(bitsBytes);
    body.Add(bits);
    return EmfRecord(81, body);
}

// A fake renderer: a shell script in `dir`.
std::string FakeRenderer(const CTempDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir / name;
    const std::string text = "#!/bin/sh\n" + body + "\n";
    WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

} // namespace

TEST(MetafileLoad, SoundFilesPassTheCheckAndLookRight) {
    CBytes textRecords = RedLeftHalf();
    textRecords.Add(FontRecord(2, u"DejaVu Sans")).Add(EmfRecord(37, CBytes().U32(2)));
    // Wide text "Hi" at the top right: string at 76, spacing at 80.
    textRecords.Add(EmfRecord(84, CBytes()
                                      .U32(40)
                                      .U32(0)
                                      .U32(60)
                                      .U32(10) // bounds
                                      .U32(1)
                                      .U32(0)
                                      .U32(0) // mode, x and y scale
                                      .U32(40)
                                      .U32(0)
                                      .U32(2)
                                      .U32(76)
                                      .U32(0) // reference, count, string
                                      .U32(0)
                                      .U32(0)
                                      .U32(0)
                                      .U32(0)
                                      .U32(80) // rectangle, spacing
                                      .U16('H')
                                      .U16('i')
                                      .U32(8)
                                      .U32(8)));
    CBytes penRecords = RedLeftHalf();
    penRecords.Add(PenRecord(2, 2, 2)).Add(EmfRecord(40, CBytes().U32(2)));
    CBytes bitmapRecords = RedLeftHalf();
    bitmapRecords.Add(BitmapRecord(2, 2, 0, 255, 0));
    // A 2 x 2 green bitmap stretched over the right half: copy, colours, source h, w, y, x, then
    // destination h, w, y, x.
    CBytes greenBits;
    for (int row = 0; row < 2; ++row)
        greenBits.Fill(1, 0).Fill(1, 255).Fill(1, 0).Fill(1, 0).Fill(1, 255).Fill(1, 0).Fill(2, 0);
    const CBytes wmfBitmap = WmfRecord(0x0F43, CBytes()
                                                   .U32(0x00CC0020)
                                                   .U16(0)
                                                   .U16(2)
                                                   .U16(2)
                                                   .U16(0)
                                                   .U16(0)
                                                   .U16(480)
                                                   .U16(480)
                                                   .U16(0)
                                                   .U16(480)
                                                   .Add(DibHeader(2, 2, 24))
                                                   .Add(greenBits));
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        uint64_t records;
        RGBQUAD right; // the pixel at (56, 16)
    } cases[] = {
        {"wmf", MakeWmf(), 10, {255, 0, 0, 255}},
        {"wmf with a bitmap", MakeWmf(1440, wmfBitmap), 11, {0, 255, 0, 255}},
        {"emf", MakeEmf(), 4, {255, 255, 255, 0}},
        {"emf with font and text", Emf(textRecords, 7), 7, {255, 255, 255, 0}},
        {"emf with a styled pen", Emf(penRecords, 6), 6, {255, 255, 255, 0}},
        {"emf with a bitmap", Emf(bitmapRecords, 5), 5, {0, 255, 0, 255}},
    };
    for (const auto& c : cases) {
        CMetafileLayout layout;
        std::string error;
        ASSERT_TRUE(CheckMetafileLayout(c.bytes.data(), c.bytes.size(), layout, error))
            << c.what << ": " << error;
        EXPECT_EQ(layout.m_nRecords, c.records) << c.what;
        EXPECT_EQ(layout.m_nBytes, c.bytes.size()) << c.what;
        EXPECT_TRUE(IsMetafile(c.bytes.data(), c.bytes.size())) << c.what;
        CRasterImage img;
        ASSERT_TRUE(ReadMetafile(c.bytes.data(), c.bytes.size(), img, error)) << c.what << ": " << error;
        EXPECT_EQ(img.Width(), 64u) << c.what;
        EXPECT_EQ(img.Height(), 32u) << c.what;
        EXPECT_EQ(img.Bpp(), 24u);
        ASSERT_TRUE(img.HasAlpha());
        EXPECT_EQ(img.PixelColor(8, 16, true), (RGBQUAD{0, 0, 255, 255})) << c.what;
        EXPECT_EQ(img.PixelColor(56, 16, true), c.right) << c.what;
    }
}

TEST(MetafileLoad, LargePicturesAreScaledDownToTheRenderLimit) {
    // 2540 hundredths of a millimetre are 96 pixels: a frame of 20000 x 200 pixels.
    const std::vector<uint8_t> emf = MakeEmf(int32_t(20000 * 2540 / 96), int32_t(200 * 2540 / 96));
    CRasterImage img;
    std::string error;
    ASSERT_TRUE(ReadMetafile(emf.data(), emf.size(), img, error)) << error;
    EXPECT_EQ(img.Width(), 8000u);
    EXPECT_EQ(img.Height(), 80u);
}

// Each file is refused by the check in the loader, and again by the renderer when it gets the file
// directly, with the same reason.
TEST(MetafileLoad, BrokenAndHostileRecordsAreRefusedWithTheirReason) {
    const std::vector<uint8_t> wmf = MakeWmf(), emf = MakeEmf();
    const CBytes unterminated = CBytes().U16('A').U16('B').U16('C').U16('D');
    CBytes badGradient = RedLeftHalf();
    badGradient.Add(EmfRecord(118, CBytes()
                                       .U32(0)
                                       .U32(0)
                                       .U32(63)
                                       .U32(31)
                                       .U32(2)
                                       .U32(1)
                                       .U32(0) // 2 vertices, 1 rect
                                       .Fill(32, 0)
                                       .U32(0)
                                       .U32(9))); // second corner is vertex 9
    CBytes emfPlus = RedLeftHalf();
    emfPlus.Add(EmfRecord(70, CBytes().U32(20).U32(0x2B464D45).U16(0x4001).U16(0).U32(400).U32(0).U32(0)));
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason; // part of the error text
    } cases[] = {
        // The three shapes that made the EMF converter read past its buffer.
        {"emf description unterminated at the end of the file",
         WithoutEnd(PatchU32LE(PatchU32LE(Emf({}, 0, 1693, 847, 3, unterminated), 60, 4), 64, 88)),
         "description"},
        {"emf font record shorter than a font, last in the file",
         WithoutEnd(Emf(EmfRecord(82, CBytes().U32(1).Fill(28, 0)), 1)), "shorter than its type needs"},
        {"emf pen record shorter than a pen, last in the file",
         WithoutEnd(Emf(EmfRecord(95, CBytes().U32(1).Fill(24, 0)), 1)), "shorter than its type needs"},
        {"emf description offset past the header", PatchU32LE(PatchU32LE(emf, 60, 2), 64, 140),
         "description"},
        {"emf font record cut off with the file", Cut(Emf(FontRecord(1, u"Sans"), 1), 20 + 50),
         "shorter than its header"},
        {"emf font face name unterminated", Emf(FontRecord(1, u"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF"), 1),
         "outside its record"},
        {"emf pen style entries past the record", Emf(PenRecord(1, 1000, 1), 1), "count larger"},
        {"emf pen cut off with the file", Cut(Emf(PenRecord(1, 2, 2), 1), 20 + 6), "shorter than its header"},
        {"emf bitmap bits shorter than its size", Emf(BitmapRecord(100, 100, 1, 2, 3, 64), 1),
         "outside its record"},
        {"emf polyline longer than its record",
         Emf(EmfRecord(4, CBytes().Fill(16, 0).U32(1000).U32(1).U32(1)), 1), "count larger"},
        {"emf gradient corner not a vertex", Emf(badGradient, 5), "outside its record"},
        {"emf EMF+ record past its comment", Emf(emfPlus, 5), "outside its record"},
        {"emf object beyond the header's table", Emf(EmfRecord(37, CBytes().U32(7)), 1), "object index"},
        {"emf second header", Emf(EmfRecord(1, CBytes().Fill(80, 0)), 1), "second header"},
        {"emf record count differs from the header", PatchU32LE(emf, 52, 9), "counts in its header"},
        {"emf record size not a multiple of 4", PatchU32LE(emf, 88 + 4, 23), "corrupt record"},
        {"emf record past the end", PatchU32LE(emf, 88 + 4, 0x7FFFFFF0), "past its end"},
        {"emf cut short", Cut(emf, 8), "shorter than its header"},
        {"wmf header asks for a huge record buffer", PatchU32LE(wmf, 22 + 12, 0x50000000),
         "larger than the file"},
        {"wmf cut short", Cut(wmf, 10), "past its end"},
        {"wmf header only", std::vector<uint8_t>(wmf.begin(), wmf.begin() + 40), "no end record"},
        {"wmf record of size 0", PatchU32LE(wmf, 40, 0), "corrupt record"},
        {"wmf polygon longer than its record",
         MakeWmf(1440, WmfRecord(0x0324, CBytes().U16(30000).U16(0).U16(0))), "shorter than its contents"},
        {"wmf font name without terminator",
         MakeWmf(1440, WmfRecord(0x02FB, CBytes().Fill(18, 0).Fill(6, 'A'))), "does not fit"},
        {"wmf bitmap bits shorter than its size",
         MakeWmf(1440,
                 WmfRecord(0x0F43, CBytes().Fill(22, 0).Add(DibHeader(64, 64, 8)).Fill(4 * 256 + 8, 0))),
         "does not fit"},
        {"wmf select of an object never made", MakeWmf(1440, WmfRecord(0x012D, CBytes().U16(7))), "objects"},
        {"wmf more objects than its header declares", MakeWmf(1440, {}, 2), "objects"},
        {"wmf zero inch units", MakeWmf(0), "zero units"},
    };
    for (const auto& c : cases) {
        CMetafileLayout layout;
        std::string error;
        EXPECT_FALSE(CheckMetafileLayout(c.bytes.data(), c.bytes.size(), layout, error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        CRasterImage img;
        std::string loadError;
        EXPECT_FALSE(ReadMetafile(c.bytes.data(), c.bytes.size(), img, loadError)) << c.what;
        EXPECT_EQ(loadError, error) << c.what;
        std::string renderError;
        EXPECT_FALSE(RenderMetafile(c.bytes.data(), c.bytes.size(), CMetafileRenderer(), img, renderError))
            << c.what;
        EXPECT_EQ(renderError, error) << c.what;
    }
}

TEST(MetafileLoad, RecordHeavyPicturesAreRefusedByTheDrawingCap) {
    // 100 000 rectangles over a 2000 x 2000 pixel frame: hours of drawing at full size.
    CBytes records = RedLeftHalf();
    const CBytes rectangle = EmfRecord(43, CBytes().U32(0).U32(0).U32(2000).U32(2000));
    for (int i = 0; i < 100000; ++i)
        records.Add(rectangle);
    const std::vector<uint8_t> emf = Emf(records, 100004, 2000 * 2540 / 96, 2000 * 2540 / 96);
    CRasterImage img;
    std::string error;
    EXPECT_FALSE(ReadMetafile(emf.data(), emf.size(), img, error));
    EXPECT_EQ(error, "The metafile has too many records (100004) to draw at 2000 x 2000 pixels");
}

TEST(MetafileLoad, AFaultyRendererCostsOnlyTheFile) {
    CTempDir dir;
    const std::vector<uint8_t> emf = MakeEmf();
    std::atomic<bool> cancelled{true};
    const std::string hang = FakeRenderer(dir, "hang", "exec sleep 60");
    const struct {
        const char* what;
        std::string program;
        const std::atomic<bool>* cancel;
        const char* reason;
    } cases[] = {
        {"crash", FakeRenderer(dir, "crash", "kill -SEGV $$"), nullptr, "failed on this file (signal 11)"},
        {"hang", hang, nullptr, "takes too long"},
        {"cancel", hang, &cancelled, "cancelled"},
        {"exit without a reply", FakeRenderer(dir, "quit", "exit 3"), nullptr, "(exit code 3)"},
        {"garbage reply", FakeRenderer(dir, "garbage", "echo hello world"), nullptr, "malformed"},
        {"picture too large",
         FakeRenderer(dir, "large", R"(printf 'QMMF\000\000\000\000\050\043\000\000\001\000\000\000')"),
         nullptr, "impossible size"},
        {"picture cut short",
         FakeRenderer(dir, "short", R"(printf 'QMMF\000\000\000\000\002\000\000\000\002\000\000\000abc')"),
         nullptr, "before sending the whole picture"},
        {"message too long", FakeRenderer(dir, "long", R"(printf 'QMMF\001\000\000\000\000\000\001\000')"),
         nullptr, "malformed"},
        {"missing program", dir / "nowhere", nullptr, "Can't start the metafile renderer"},
    };
    for (const auto& c : cases) {
        CMetafileRenderer renderer;
        renderer.m_strProgram = c.program;
        renderer.m_nWallMilliseconds = 300;
        renderer.m_pCancel = c.cancel;
        CRasterImage img;
        std::string error;
        EXPECT_FALSE(RenderMetafile(emf.data(), emf.size(), renderer, img, error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_FALSE(img.IsValid()) << c.what;
    }
}

#if !defined(__SANITIZE_ADDRESS__) // the sanitizer's renderer cannot take an address-space limit
TEST(MetafileLoad, TheRendererStaysWithinItsMemoryLimit) {
    // An 8000 x 8000 picture needs a 256 MB surface; 96 MB of address space cannot hold it.
    const std::vector<uint8_t> emf = MakeEmf(8000 * 2540 / 96, 8000 * 2540 / 96);
    CMetafileRenderer renderer;
    renderer.m_nMemoryBytes = uint64_t(96) << 20;
    CRasterImage img;
    std::string error;
    EXPECT_FALSE(RenderMetafile(emf.data(), emf.size(), renderer, img, error));
    EXPECT_FALSE(error.empty());
}
#endif
