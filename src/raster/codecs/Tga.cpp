// TGA files. Reads colour-mapped (8-bit indices), true-colour 15/16/24/32 bit and 8-bit grey
// images, uncompressed or RLE, in all four orientations; 32-bit alpha goes to the alpha plane.
// Writes uncompressed bottom-up files: 8-bit grey or colour-mapped, 24 bit, or 32 bit when the
// image has an alpha plane.
#include "Codec.h"
#include "CodecIo.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kHeaderSize = 18;
// An RLE packet turns 1 + pixel bytes into up to 128 pixels: 3 bytes give 384 at 16 -> 24 bits.
constexpr double kMaxRleRatio = 130.0;
constexpr uint8_t kTopToBottom = 0x20;
constexpr uint8_t kRightToLeft = 0x10;

struct CTgaHeader {
    uint8_t nIdLength, nCmapType, nImageType;
    uint16_t nCmapFirst, nCmapLength;
    uint8_t nCmapBits;
    uint16_t nWidth, nHeight;
    uint8_t nBpp, nDescriptor;
};

bool ParseHeader(const uint8_t* data, size_t size, CTgaHeader& h) {
    if (size < kHeaderSize) return false;
    CByteReader r(data, size);
    h.nIdLength = r.U8();
    h.nCmapType = r.U8();
    h.nImageType = r.U8();
    h.nCmapFirst = r.U16LE();
    h.nCmapLength = r.U16LE();
    h.nCmapBits = r.U8();
    r.Skip(4); // origin on screen
    h.nWidth = r.U16LE();
    h.nHeight = r.U16LE();
    h.nBpp = r.U8();
    h.nDescriptor = r.U8();
    const uint8_t type = h.nImageType & ~8u;
    const bool mapped = type == 1;
    return h.nCmapType <= 1 && (type >= 1 && type <= 3) && h.nImageType <= 11 &&
           (h.nBpp == 8 || h.nBpp == 15 || h.nBpp == 16 || h.nBpp == 24 || h.nBpp == 32) &&
           (!mapped || h.nCmapType == 1) &&
           (h.nCmapType == 0 || h.nCmapBits == 15 || h.nCmapBits == 16 || h.nCmapBits == 24 ||
            h.nCmapBits == 32) &&
           h.nWidth > 0 && h.nHeight > 0 && (h.nDescriptor & 0xC0) == 0;
}

// A packet of the RLE pixel stream (packets may run across rows): a header byte whose low seven bits
// give the count - 1, followed by one pixel for a run or by the literal pixels.
CRunPacket ReadTgaPacket(CByteReader& r, uint8_t* value, uint32_t pixelBytes) {
    const uint8_t packet = r.U8();
    const bool bRun = (packet & 0x80) != 0;
    if (bRun) {
        const uint8_t* p = r.Take(pixelBytes);
        if (p) std::memcpy(value, p, pixelBytes);
    }
    return {(packet & 0x7Fu) + 1u, bRun};
}

uint8_t Scale5(uint32_t v) {
    return uint8_t((v * 255 + 15) / 31);
}

// A 15/16/24/32-bit colour of the file (little-endian, blue first) as an RGBQUAD with alpha.
RGBQUAD ColorOf(const uint8_t* p, uint32_t bits) {
    if (bits <= 16) {
        const uint32_t v = p[0] | p[1] << 8;
        return RGBQUAD{Scale5(v & 31), Scale5((v >> 5) & 31), Scale5((v >> 10) & 31), 255};
    }
    return RGBQUAD{p[0], p[1], p[2], bits == 32 ? p[3] : uint8_t(255)};
}

} // namespace

bool IsTga(const uint8_t* data, size_t size) {
    // TGA has no signature. Beyond plausible fields, ask for what careful writers do (no map
    // length without a map) and for the id and the colour map to lie inside the file.
    CTgaHeader h;
    if (!ParseHeader(data, size, h) || (h.nCmapType == 0 && h.nCmapLength != 0)) return false;
    const uint64_t mapBytes = h.nCmapType ? uint64_t(h.nCmapLength) * ((h.nCmapBits + 7u) / 8) : 0;
    return kHeaderSize + h.nIdLength + mapBytes < size;
}

bool ReadTga(const uint8_t* data, size_t size, CRasterImage& image, std::string& error) {
    CTgaHeader h;
    if (!ParseHeader(data, size, h)) {
        error = "Not a TGA file, or an unsupported kind of TGA";
        return false;
    }
    const uint8_t type = h.nImageType & ~8u;
    const bool rle = (h.nImageType & 8) != 0;
    if ((type != 2 && h.nBpp != 8) || (type == 2 && h.nBpp == 8)) {
        error = "Unsupported TGA depth of " + std::to_string(h.nBpp) + " bits for image type " +
                std::to_string(h.nImageType);
        return false;
    }
    CByteReader r(data, size);
    r.Seek(kHeaderSize);
    r.Skip(h.nIdLength);
    const uint32_t cmapEntryBytes = (h.nCmapBits + 7u) / 8;
    const uint8_t* cmap = h.nCmapType ? r.Take(size_t(h.nCmapLength) * cmapEntryBytes) : nullptr;
    if (r.Overrun()) {
        error = "The TGA file is truncated (colour map)";
        return false;
    }
    const uint32_t pixelBytes = (h.nBpp + 7u) / 8;
    const uint32_t outBpp = type == 2 ? 24 : 8;
    if (!CheckDecodeSize(image, h.nWidth, h.nHeight, outBpp, r.Remaining(), rle ? kMaxRleRatio : 3.0, error))
        return false;
    if (!rle && uint64_t(h.nWidth) * h.nHeight * pixelBytes > r.Remaining()) {
        error = "The TGA file is truncated (pixel data ends early)";
        return false;
    }
    if (!image.Create(h.nWidth, h.nHeight, outBpp)) {
        error = image.LastError();
        return false;
    }
    // Colour-mapped pixels index the palette directly: entry i of the map is palette entry first + i.
    uint8_t paletteAlpha[256];
    std::fill(std::begin(paletteAlpha), std::end(paletteAlpha), uint8_t(255));
    bool alphaInMap = false;
    if (type == 3) {
        image.SetGrayPalette();
    } else if (type == 1) {
        RGBQUAD* pal = image.Palette();
        for (uint32_t i = 0; i < h.nCmapLength && h.nCmapFirst + i < 256u; ++i) {
            const RGBQUAD c = ColorOf(cmap + size_t(i) * cmapEntryBytes, h.nCmapBits);
            pal[h.nCmapFirst + i] = RGBQUAD{c.rgbBlue, c.rgbGreen, c.rgbRed, 0};
            paletteAlpha[h.nCmapFirst + i] = c.rgbReserved;
            alphaInMap |= h.nCmapBits == 32 && c.rgbReserved != 0;
        }
    }
    const bool wantAlpha = (type == 2 && h.nBpp == 32) || alphaInMap;
    if (wantAlpha && !image.CreateAlpha()) {
        error = image.LastError();
        return false;
    }

    const uint32_t w = h.nWidth, height = h.nHeight;
    const bool topDown = (h.nDescriptor & kTopToBottom) != 0;
    const bool mirrored = (h.nDescriptor & kRightToLeft) != 0;
    std::vector<uint8_t> line(size_t(w) * pixelBytes);
    CRunReader pixels(r, rle, pixelBytes, [pixelBytes](CByteReader& in, uint8_t* value) {
        return ReadTgaPacket(in, value, pixelBytes);
    });
    bool anyAlpha = false;
    for (uint32_t i = 0; i < height; ++i) {
        if (!pixels.Read(line.data(), w)) {
            error = "The TGA file is truncated (pixel data ends early)";
            return false;
        }
        const uint32_t row = topDown ? height - 1 - i : i;
        uint8_t* dst = image.RowBits(row);
        uint8_t* alpha = wantAlpha ? image.AlphaRow(row) : nullptr;
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t dx = mirrored ? w - 1 - x : x;
            const uint8_t* p = line.data() + size_t(x) * pixelBytes;
            if (outBpp == 8) {
                dst[dx] = p[0];
                if (alpha) alpha[dx] = paletteAlpha[p[0]];
                continue;
            }
            const RGBQUAD c = ColorOf(p, h.nBpp);
            dst[3 * dx] = c.rgbBlue;
            dst[3 * dx + 1] = c.rgbGreen;
            dst[3 * dx + 2] = c.rgbRed;
            if (alpha) {
                alpha[dx] = c.rgbReserved;
                anyAlpha |= c.rgbReserved != 0;
            }
        }
    }
    // Many writers leave the fourth byte of 32-bit pixels zero: that is no alpha at all.
    if (type == 2 && !anyAlpha) image.DeleteAlpha();
    return true;
}

bool WriteTga(const CRasterImage& image, const CCodecOptions&, FILE* out, std::string& error) {
    const uint32_t w = image.Width(), height = image.Height();
    if (w > 0xFFFF || height > 0xFFFF) {
        error = "The image is too large for a TGA file (at most 65535 pixels each way)";
        return false;
    }
    const bool alpha = image.HasAlpha();
    const bool indexed = image.IsIndexed() && !alpha;
    const bool gray = indexed && image.IsGrayScale();
    const uint32_t bpp = indexed ? 8 : (alpha ? 32 : 24);
    const uint32_t colors = indexed && !gray ? image.ColorCount() : 0;

    std::vector<uint8_t> head;
    PutU8(head, 0);                           // no image id
    PutU8(head, colors ? 1 : 0);              // colour map type
    PutU8(head, gray ? 3 : (colors ? 1 : 2)); // grey, colour-mapped or true colour, uncompressed
    PutU16LE(head, 0);
    PutU16LE(head, colors);
    PutU8(head, colors ? 24 : 0);
    PutU16LE(head, 0);
    PutU16LE(head, 0);
    PutU16LE(head, w);
    PutU16LE(head, height);
    PutU8(head, bpp);
    PutU8(head, alpha ? 8 : 0); // bottom-up, left-to-right, alpha bits
    for (uint32_t i = 0; i < colors; ++i) {
        const RGBQUAD& c = image.Palette()[i];
        PutU8(head, c.rgbBlue);
        PutU8(head, c.rgbGreen);
        PutU8(head, c.rgbRed);
    }
    if (!WriteBytes(out, head, error)) return false;

    std::vector<uint8_t> line(size_t(w) * (bpp / 8));
    for (uint32_t row = 0; row < height; ++row) {
        const long y = long(height - 1 - row);
        if (bpp == 24) {
            std::memcpy(line.data(), image.RowBits(row), line.size());
        } else if (bpp == 32) {
            for (uint32_t x = 0; x < w; ++x) {
                const RGBQUAD c = image.PixelColorFast(long(x), y, true);
                uint8_t* p = line.data() + 4 * size_t(x);
                p[0] = c.rgbBlue, p[1] = c.rgbGreen, p[2] = c.rgbRed, p[3] = c.rgbReserved;
            }
        } else {
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t index = image.PixelIndex(long(x), y);
                line[x] = gray ? image.Palette()[index].rgbRed : index;
            }
        }
        if (!WriteBytes(out, line, error)) return false;
    }
    return true;
}
