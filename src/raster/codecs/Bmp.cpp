// BMP files and the device-independent bitmaps inside them (icons use the same decoder).
// Reads 1, 4, 8, 16, 24 and 32 bpp, RLE4, RLE8 and bit-field masks, bottom-up or top-down.
// Writes 1, 4, 8 and 24 bpp uncompressed, bottom-up, with the resolution in pixels per metre.
#include "../MemoryLimit.h"
#include "Codec.h"
#include "CodecIo.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;
constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
// An RLE code of two bytes yields at most 255 pixels; beyond this ratio a file is a bomb.
constexpr double kMaxRleRatio = 256.0;
constexpr double kMetresPerInch = 0.0254;

// One colour channel of a 16 or 32 bpp pixel, selected by a bit mask and scaled to 8 bits.
struct CChannel {
    // nShift is the position of the mask's lowest set bit and nMax the mask shifted down by it:
    // 0x7C00 gives shift 10 and nMax 31.
    uint32_t nMask = 0;
    int nShift = 0;
    uint64_t nMax = 0;

    explicit CChannel(uint32_t mask) : nMask(mask) {
        if (!mask) return;
        // This loop always finds a set bit, because a zero mask has already returned.
        while (!((mask >> nShift) & 1))
            ++nShift;
        nMax = mask >> nShift;
    }
    uint8_t Get(uint32_t pixel) const {
        if (!nMax) return 0;
        // Scales 0..nMax to 0..255 with rounding: for nMax 31, 31 becomes (7905 + 15) / 31 = 255
        // and 16 becomes 4095 / 31 = 132.
        return uint8_t(((uint64_t((pixel & nMask) >> nShift) * 255) + nMax / 2) / nMax);
    }
};

// Writes palette index `v` at column x of a stored row of a 4 or 8 bpp image.
void PutIndex(uint8_t* row, uint64_t x, uint8_t v, bool nibbles) {
    // In 4 bpp rows the even column takes the high nibble: x = 5 is the low nibble of byte 2.
    if (!nibbles)
        row[x] = v;
    else if (x & 1)
        row[x >> 1] = uint8_t((row[x >> 1] & 0xF0) | (v & 0x0F));
    else
        row[x >> 1] = uint8_t((row[x >> 1] & 0x0F) | (v << 4));
}

// RLE8 / RLE4 pixels: runs, literal blocks, end of line, end of bitmap and deltas. Rows are
// bottom-up like the container's; pixels outside the image are dropped.
bool DecodeRle(CByteReader& r, bool rle4, CRasterImage& image, std::string& error) {
    // Counters are 64-bit so that repeated deltas cannot wrap them; a row at or past h ends the
    // loop, and a column at or past w drops its pixels.
    const uint64_t w = image.Width(), h = image.Height();
    uint64_t x = 0, row = 0;
    while (row < h) {
        if (r.Remaining() < 2) {
            // Some writers end after the last row's pixels without an end-of-bitmap code.
            if (row + 1 == h && x >= w) break;
            error = "The BMP file is truncated (RLE data ends early)";
            return false;
        }
        const uint8_t n = r.U8(), c = r.U8();
        // Encoded run: n pixels of c; in RLE4 the two nibbles alternate, high first, so n = 5 and
        // c = 0x12 give 1,2,1,2,1.
        if (n > 0) {
            uint8_t* bits = image.RowBits(uint32_t(row));
            for (unsigned i = 0; i < n && x < w; ++i, ++x)
                PutIndex(bits, x, rle4 ? ((i & 1) ? (c & 0x0F) : (c >> 4)) : c, rle4);
            continue;
        }
        // Escape codes: 0 ends the line, 1 ends the bitmap, 2 is a delta, and 3..255 is a literal
        // block of that many pixels.
        if (c == 0) {
            x = 0;
            ++row;
        } else if (c == 1) {
            break;
        } else if (c == 2) {
            const uint8_t dx = r.U8(), dy = r.U8();
            if (r.Overrun()) {
                error = "The BMP file is truncated (RLE data ends early)";
                return false;
            }
            x += dx;
            row += dy;
        } else {
            // A literal block takes c bytes in RLE8 or ceil(c/2) in RLE4, padded to an even count:
            // c = 5 in RLE4 reads 3 bytes plus 1 pad.
            const size_t bytes = rle4 ? (c + 1u) / 2 : c;
            const uint8_t* p = r.Take(bytes + (bytes & 1));
            if (!p) {
                error = "The BMP file is truncated (RLE data ends early)";
                return false;
            }
            uint8_t* bits = image.RowBits(uint32_t(row));
            for (unsigned i = 0; i < c && x < w; ++i, ++x)
                PutIndex(bits, x, rle4 ? ((i & 1) ? (p[i / 2] & 0x0F) : (p[i / 2] >> 4)) : p[i], rle4);
        }
    }
    return true;
}

// 16 and 32 bpp pixels into 24 bpp plus an alpha plane (dropped again when every alpha is 0).
bool DecodeMasked(const uint8_t* bits, size_t stride, uint32_t bpp, const uint32_t masks[4], bool topDown,
                  CRasterImage& image, std::string& error) {
    const CChannel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
    // An alpha plane is made only when the alpha mask has bits.
    if (alpha.nMax && !image.CreateAlpha()) {
        error = image.LastError();
        return false;
    }
    const uint32_t w = image.Width(), h = image.Height();
    bool anyAlpha = false;
    for (uint32_t i = 0; i < h; ++i) {
        // The file row i maps to storage row h-1-i when the file is top-down; otherwise both run
        // bottom-up.
        const uint32_t row = topDown ? h - 1 - i : i;
        const uint8_t* src = bits + size_t(i) * stride;
        uint8_t* dst = image.RowBits(row);
        uint8_t* a = alpha.nMax ? image.AlphaRow(row) : nullptr;
        for (uint32_t x = 0; x < w; ++x) {
            // Pixels are little-endian: 2 bytes at 16 bpp, 4 at 32 bpp.
            const uint32_t v = bpp == 16
                                   ? uint32_t(src[2 * x] | src[2 * x + 1] << 8)
                                   : uint32_t(src[4 * x]) | uint32_t(src[4 * x + 1]) << 8 |
                                         uint32_t(src[4 * x + 2]) << 16 | uint32_t(src[4 * x + 3]) << 24;
            dst[3 * x] = blue.Get(v);
            dst[3 * x + 1] = green.Get(v);
            dst[3 * x + 2] = red.Get(v);
            if (a) {
                a[x] = alpha.Get(v);
                anyAlpha |= a[x] != 0;
            }
        }
    }
    // A zero "reserved" byte everywhere means the writer stored no alpha at all.
    if (!anyAlpha) image.DeleteAlpha();
    return true;
}

// The icon AND mask: bit 1 marks a transparent pixel.
void ApplyIconMask(const uint8_t* mask, CRasterImage& image) {
    const uint32_t w = image.Width(), h = image.Height();
    // The mask has 1 bpp rows padded to 4 bytes: a width of 40 gives (40 + 31) / 32 * 4 = 8 bytes.
    const size_t stride = (size_t(w) + 31) / 32 * 4;
    bool anyTransparent = false;
    // A mask with no set bit leaves the image opaque without an alpha plane; if CreateAlpha fails,
    // the image also stays opaque and no error is reported.
    for (size_t i = 0; i < stride * h && !anyTransparent; ++i)
        anyTransparent = mask[i] != 0;
    if (!anyTransparent || !image.CreateAlpha()) return;
    for (uint32_t row = 0; row < h; ++row) {
        const uint8_t* m = mask + size_t(row) * stride;
        uint8_t* a = image.AlphaRow(row);
        for (uint32_t x = 0; x < w; ++x)
            a[x] = ((m[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 255;
    }
}

} // namespace

// Decodes a DIB: it checks the header (12 bytes for the core form, otherwise 16 to 124), the
// compression and the depth, then copies the palette and decodes the pixels into `image`, applies
// an icon AND mask, and sets the dpi. bitsOffset counts from the DIB start, and 0 means the pixels
// follow the colour table. With iconMask the declared height covers the colour image and the mask
// together.
bool ReadDib(const uint8_t* dib, size_t size, size_t bitsOffset, bool iconMask, CRasterImage& image,
             std::string& error) {
    CByteReader r(dib, size);
    const uint32_t headerSize = r.U32LE();
    // The 12-byte core header has 16-bit sizes, 3-byte palette entries and no compression field.
    const bool core = headerSize == 12;
    if (r.Overrun() || headerSize < 12 || (headerSize > 12 && headerSize < 16) || headerSize > 124) {
        error = "Unsupported or damaged bitmap header";
        return false;
    }
    if (headerSize > size) {
        error = "The bitmap is truncated (header)";
        return false;
    }
    CByteReader hr(dib + 4, headerSize - 4); // fields beyond a short header read as 0
    int64_t width, height;
    if (core) {
        width = hr.U16LE();
        height = hr.U16LE();
    } else {
        // Signed: a negative height marks a top-down bitmap.
        width = int32_t(hr.U32LE());
        height = int32_t(hr.U32LE());
    }
    hr.U16LE(); // planes: often wrong in the wild, and without meaning for us
    const uint32_t bpp = hr.U16LE();
    const uint32_t compression = core ? kBiRgb : hr.U32LE();
    hr.U32LE(); // image size: unreliable, the rows are sized from width and depth
    const int32_t ppmX = int32_t(hr.U32LE()), ppmY = int32_t(hr.U32LE());
    const uint32_t colorsUsed = hr.U32LE();
    hr.U32LE(); // important colours
    uint32_t masks[4] = {};
    // Any header size other than the Windows sizes 40, 52, 56, 108 and 124 (64, say) is read as
    // OS/2 2.x, whose later fields are not masks, and only compressions 0 to 2 are allowed for it.
    const bool os2v2 = !core && headerSize != 40 && headerSize != 52 && headerSize != 56 &&
                       headerSize != 108 && headerSize != 124;
    // A 52-byte header holds RGB masks; 56 bytes and more add the alpha mask.
    if (headerSize >= 52 && !os2v2)
        for (int i = 0; i < (headerSize >= 56 ? 4 : 3); ++i)
            masks[i] = hr.U32LE();

    const bool rle = compression == kBiRle8 || compression == kBiRle4;
    const bool bitfields = compression == kBiBitfields || compression == kBiAlphaBitfields;
    if ((compression != kBiRgb && !rle && !bitfields) || (os2v2 && compression > kBiRle4) ||
        (compression == kBiRle8 && bpp != 8) || (compression == kBiRle4 && bpp != 4) ||
        (bitfields && bpp != 16 && bpp != 32)) {
        error = "Unsupported BMP compression " + std::to_string(compression) + " at " + std::to_string(bpp) +
                " bits per pixel";
        return false;
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        error = "Unsupported BMP depth of " + std::to_string(bpp) + " bits per pixel";
        return false;
    }
    const bool topDown = height < 0;
    if (topDown) height = -height;
    // An icon 32 wide and 64 high becomes 32×32 here.
    if (iconMask) height /= 2;
    if (width <= 0 || height <= 0) {
        error = "The bitmap declares an image of zero or negative size";
        return false;
    }
    // RLE bitmaps may only be bottom-up.
    if (topDown && rle) {
        error = "The BMP file is damaged (top-down RLE bitmap)";
        return false;
    }

    // Bit-field masks follow a plain info header; the colour table follows them.
    uint64_t tableStart = headerSize;
    // A 40-byte header carries its masks after itself, so the colour table moves back by 12 or 16
    // bytes.
    if (bitfields && headerSize == kInfoHeaderSize) {
        const int count = compression == kBiAlphaBitfields ? 4 : 3;
        CByteReader mr(dib, size);
        mr.Seek(tableStart);
        for (int i = 0; i < count; ++i)
            masks[i] = mr.U32LE();
        if (mr.Overrun()) {
            error = "The bitmap is truncated (colour masks)";
            return false;
        }
        tableStart += 4u * count;
    }
    if (!bitfields) {
        // Default layouts without bit fields: 5-5-5 for 16 bpp, and for 32 bpp BGR with alpha in
        // the top byte, which DecodeMasked drops again if it is all zero.
        if (bpp == 16) {
            masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F, masks[3] = 0;
        } else if (bpp == 32) {
            masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF, masks[3] = 0xFF000000u;
        }
    }
    const uint32_t entrySize = core ? 3 : 4;
    // colorsUsed 0 means a full 2^bpp table; above 8 bpp a declared table is still skipped over.
    // An 8 bpp core DIB ends its table at 12 + 256 × 3 = 780.
    const uint64_t tableColors = colorsUsed ? colorsUsed : (bpp <= 8 ? 1u << bpp : 0u);
    const uint64_t tableEnd = tableStart + tableColors * entrySize;
    if (bpp <= 8 && tableEnd > size) {
        error = "The bitmap's colour table extends beyond the end of the file";
        return false;
    }
    // When the table runs past the data (possible only above 8 bpp), the default offset is clamped
    // to the end of the data.
    if (bitsOffset == 0) bitsOffset = size_t(std::min<uint64_t>(tableEnd, size));
    // The pixels may not start inside the header or the masks.
    if (bitsOffset < tableStart || bitsOffset > size) {
        error = "The bitmap's pixel data offset lies outside the file";
        return false;
    }

    const uint32_t outBpp = bpp <= 8 ? bpp : 24;
    const uint64_t stride = PaddedRowBytes(uint64_t(width), bpp);
    const size_t available = size - bitsOffset;
    if (!CheckDecodeSize(image, uint64_t(width), uint64_t(height), outBpp, available,
                         rle ? kMaxRleRatio : 2.0, error))
        return false;
    // The length of RLE data is unknown in advance, so DecodeRle checks it while reading instead.
    if (!rle && stride * uint64_t(height) > available) {
        error = "The bitmap is truncated (pixel data ends early)";
        return false;
    }
    if (!image.Create(uint32_t(width), uint32_t(height), outBpp)) {
        error = image.LastError();
        return false;
    }
    if (bpp <= 8) {
        RGBQUAD* pal = image.Palette();
        // Capped at ColorCount, so a colorsUsed larger than 2^bpp cannot overrun the palette.
        const uint64_t n = std::min<uint64_t>(tableColors, image.ColorCount());
        for (uint64_t i = 0; i < n; ++i) {
            const uint8_t* e = dib + tableStart + i * entrySize;
            pal[i] = RGBQUAD{e[0], e[1], e[2], 0};
        }
    }

    const uint8_t* bits = dib + bitsOffset;
    if (rle) {
        CByteReader pr(bits, available);
        if (!DecodeRle(pr, compression == kBiRle4, image, error)) return false;
    } else if (bpp == 16 || bpp == 32) {
        if (!DecodeMasked(bits, size_t(stride), bpp, masks, topDown, image, error)) return false;
    } else {
        // Same depth and the same 4-byte row padding as the container.
        const uint32_t h = uint32_t(height);
        for (uint32_t i = 0; i < h; ++i)
            std::memcpy(image.RowBits(topDown ? h - 1 - i : i), bits + size_t(i) * stride, size_t(stride));
    }

    // The mask follows the colour rows. It is skipped when 32 bpp pixels already gave alpha, and
    // for RLE, whose data length is unknown.
    if (iconMask && !image.HasAlpha() && !rle) {
        const uint64_t maskBytes = (uint64_t(width) + 31) / 32 * 4 * uint64_t(height);
        // Icons without a mask are accepted as opaque.
        if (stride * uint64_t(height) + maskBytes <= available)
            ApplyIconMask(bits + size_t(stride * uint64_t(height)), image);
    }
    // Pixels per metre to dpi: 3780 × 0.0254 = 96.012, which rounds to 96; a value of 0 or below
    // gives 0.
    const auto dpi = [](int32_t ppm) { return ppm > 0 ? std::lround(ppm * kMetresPerInch) : 0L; };
    image.SetDpi(dpi(ppmX), dpi(ppmY));
    return true;
}

bool IsBmp(const uint8_t* data, size_t size) {
    // Needs the file header plus the DIB's size field.
    return size >= kFileHeaderSize + 4 && data[0] == 'B' && data[1] == 'M';
}

bool ReadBmp(const uint8_t* data, size_t size, CRasterImage& image, std::string& error) {
    if (!IsBmp(data, size)) {
        error = "Not a BMP file";
        return false;
    }
    CByteReader r(data, size);
    r.Skip(10);
    // bfOffBits sits at byte 10 and counts from the file start. It is rebased to the DIB by
    // subtracting 14, and a value of 14 or less would point into the file header.
    const uint32_t offBits = r.U32LE();
    // Some writers leave the offset 0; the pixels then follow the colour table.
    size_t bitsOffset = 0;
    if (offBits != 0) {
        if (offBits <= kFileHeaderSize || offBits > size) {
            error = "The BMP file's pixel data offset lies outside the file";
            return false;
        }
        bitsOffset = offBits - kFileHeaderSize;
    }
    return ReadDib(data + kFileHeaderSize, size - kFileHeaderSize, bitsOffset, false, image, error);
}

bool WriteBmp(const CRasterImage& image, const CCodecOptions&, FILE* out, std::string& error) {
    const uint32_t bpp = image.Bpp();
    const uint32_t colors = image.IsIndexed() ? image.ColorCount() : 0;
    // An 8 bpp image with 256 colours gives 14 + 40 + 1024 = 1078.
    const uint64_t offBits = kFileHeaderSize + kInfoHeaderSize + 4ull * colors;
    const uint64_t fileSize = offBits + image.ImageBytes();
    // The size fields are 32 bits, and width and height are signed in the header.
    if (fileSize > UINT32_MAX || image.Width() > INT32_MAX || image.Height() > INT32_MAX) {
        error = "The image is too large for a BMP file";
        return false;
    }
    // 96 dpi gives 96 / 0.0254 = 3779.5, rounded to 3780.
    const auto ppm = [](uint32_t dpi) { return uint32_t(std::lround(dpi / kMetresPerInch)); };
    std::vector<uint8_t> h;
    h.reserve(size_t(offBits));
    PutU8(h, 'B');
    PutU8(h, 'M');
    PutU32LE(h, uint32_t(fileSize));
    PutU32LE(h, 0);
    PutU32LE(h, uint32_t(offBits));
    PutU32LE(h, kInfoHeaderSize);
    PutU32LE(h, image.Width());
    PutU32LE(h, image.Height()); // positive: bottom-up, the container's own order
    PutU16LE(h, 1);
    PutU16LE(h, bpp);
    PutU32LE(h, kBiRgb);
    // The container's buffer is written unchanged, so its row padding must already match the BMP
    // padding counted in ImageBytes.
    PutU32LE(h, uint32_t(image.ImageBytes()));
    PutU32LE(h, ppm(image.DpiX()));
    PutU32LE(h, ppm(image.DpiY()));
    PutU32LE(h, colors);
    PutU32LE(h, 0);
    for (uint32_t i = 0; i < colors; ++i) {
        const RGBQUAD& c = image.Palette()[i];
        PutU8(h, c.rgbBlue);
        PutU8(h, c.rgbGreen);
        PutU8(h, c.rgbRed);
        PutU8(h, 0);
    }
    return WriteBytes(out, h, error) && WriteBytes(out, image.Bits(), image.ImageBytes(), error);
}
