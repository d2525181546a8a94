// PCX files. Reads 1-bit mono, 1-bit planar (up to 16 colours), 2/4-bit, 8-bit with the
// 256-colour palette at the end (grey without one) and 24/32-bit planar RGB(A). Writes 1 bit for
// black-and-white images, 8 bit with palette for other indexed images and 24 bit otherwise, all RLE.
#include "Codec.h"
#include "CodecIo.h"

#include <algorithm>
#include <cstring>

namespace {

// The header fills the first 128 bytes: IsPcx demands at least this many, ReadPcx starts decoding
// pixels here, and WritePcx pads its header out to this size.
constexpr size_t kHeaderSize = 128;
// Only an 8-bit file's palette is looked for, and only in its last 769 bytes; entry i's red, green
// and blue sit at offsets 3i+1, 3i+2 and 3i+3.
constexpr size_t kPaletteSize = 769; // marker 0x0C + 256 RGB entries
// A two-byte RLE run gives at most 63 bytes.
constexpr double kMaxRleRatio = 32.0;

// pEgaPalette is the 48 bytes at offsets 16 to 63 taken from the reader, read by ReadPcx as 16
// red, green, blue triples.
struct CPcxHeader {
    uint8_t nVersion, nEncoding, nBitsPerPlane, nPlanes;
    uint32_t nWidth, nHeight, nBytesPerLine;
    uint16_t nDpiX, nDpiY;
    const uint8_t* pEgaPalette;
};

// Fields are read in file order: manufacturer byte skipped, version, encoding, bits per plane, the
// window xMin..yMax, two DPI values, the 48-byte palette, a skipped byte, planes, bytes per line;
// IsPcx has already ensured 128 bytes, so every read stays in bounds.
bool ParseHeader(const uint8_t* data, size_t size, CPcxHeader& h, std::string& error) {
    if (!IsPcx(data, size)) {
        error = "Not a PCX file";
        return false;
    }
    CByteReader r(data, size);
    r.Skip(1);
    h.nVersion = r.U8();
    h.nEncoding = r.U8();
    h.nBitsPerPlane = r.U8();
    const uint16_t xMin = r.U16LE(), yMin = r.U16LE(), xMax = r.U16LE(), yMax = r.U16LE();
    h.nDpiX = r.U16LE();
    h.nDpiY = r.U16LE();
    h.pEgaPalette = r.Take(48);
    r.Skip(1);
    h.nPlanes = r.U8();
    h.nBytesPerLine = r.U16LE();
    if (xMax < xMin || yMax < yMin) {
        error = "The PCX file declares an image of negative size";
        return false;
    }
    // The window is inclusive, so xMin 0 and xMax 639 give a width of 640; the largest, 0 to
    // 65535, gives 65536, which fits a uint32_t.
    h.nWidth = uint32_t(xMax - xMin) + 1;
    h.nHeight = uint32_t(yMax - yMin) + 1;
    // Accepted layouts are 1 bit in 1 to 4 planes, 2 or 4 bits in one plane, and 8 bits in 1, 3 or
    // 4 planes; 4 bits in 4 planes, for example, is refused.
    const uint8_t b = h.nBitsPerPlane, p = h.nPlanes;
    if (!((b == 1 && p >= 1 && p <= 4) || ((b == 2 || b == 4) && p == 1) ||
          (b == 8 && (p == 1 || p == 3 || p == 4)))) {
        error = "Unsupported PCX layout: " + std::to_string(b) + " bits in " + std::to_string(p) + " planes";
        return false;
    }
    // Each plane line must hold width times bits per plane bits: 640 pixels at 1 bit need at least
    // 80 bytes per line.
    if (uint64_t(h.nBytesPerLine) * 8 < uint64_t(h.nWidth) * b) {
        error = "The PCX file is damaged (its lines are shorter than its width)";
        return false;
    }
    return true;
}

// A packet of the RLE byte stream: a byte with both top bits set repeats the next byte (count in the
// low six bits); any other byte stands for itself. Runs may continue across lines.
CRunPacket ReadPcxPacket(CByteReader& r, uint8_t* value) {
    // A count byte of 0xC5 followed by 0x20 gives five bytes of 0x20; a byte such as 0x3F is a
    // literal.
    const uint8_t c = r.U8();
    if ((c & 0xC0) != 0xC0) return value[0] = c, CRunPacket{1, true};
    value[0] = r.U8();
    return {uint32_t(c & 0x3F), true};
}

// Encodes one plane line.
void EncodeLine(const uint8_t* src, size_t n, std::vector<uint8_t>& out) {
    // Runs stop at 63, the largest count six bits hold. A lone byte with both top bits set must
    // still go out as a run of one, or the reader would take it for a count: {5, 5, 5, 0xC7}
    // encodes as C3 05 C1 C7.
    size_t i = 0;
    while (i < n) {
        const uint8_t v = src[i];
        size_t run = 1;
        while (i + run < n && run < 63 && src[i + run] == v)
            ++run;
        if (run > 1 || (v & 0xC0) == 0xC0) out.push_back(uint8_t(0xC0 | run));
        out.push_back(v);
        i += run;
    }
}

} // namespace

// Checks manufacturer byte 0x0A, a version of 0, 2, 3, 4 or 5, and encoding 1 (RLE).
bool IsPcx(const uint8_t* data, size_t size) {
    return size >= kHeaderSize && data[0] == 0x0A &&
           (data[1] == 0 || data[1] == 2 || data[1] == 3 || data[1] == 4 || data[1] == 5) && data[2] == 1;
}

bool ReadPcx(const uint8_t* data, size_t size, CRasterImage& image, std::string& error) {
    CPcxHeader h;
    if (!ParseHeader(data, size, h, error)) return false;
    const uint32_t bits = uint32_t(h.nBitsPerPlane) * h.nPlanes;
    // Total bits per pixel choose the container depth: 1 stays 1, 2 to 4 (2 bits in one plane, or
    // 1 bit in 3 planes) become 4, 8 stays 8, and 24 or 32 become 24, with the fourth plane going
    // to alpha.
    const uint32_t outBpp = bits == 1 ? 1 : (bits <= 4 ? 4 : (bits == 8 ? 8 : 24));
    // The compressed bytes after the header are weighed against the RLE bound: a two-byte run
    // yields 63 bytes, 31.5 per byte, rounded up to 32.
    if (!CheckDecodeSize(image, h.nWidth, h.nHeight, outBpp, size - kHeaderSize, kMaxRleRatio, error))
        return false;
    if (!image.Create(h.nWidth, h.nHeight, outBpp)) {
        error = image.LastError();
        return false;
    }
    RGBQUAD* pal = image.Palette();
    if (bits == 1) {
        // Only index 1 is set, to white; index 0 keeps whatever Create gave it.
        pal[1] = RGBQUAD{255, 255, 255, 0};
    } else if (bits <= 4) {
        // The file holds red, green, blue triples while RGBQUAD is blue, green, red, so each
        // triple is reversed.
        for (uint32_t i = 0; i < 16; ++i)
            pal[i] = RGBQUAD{h.pEgaPalette[3 * i + 2], h.pEgaPalette[3 * i + 1], h.pEgaPalette[3 * i], 0};
    } else if (bits == 8) {
        // The 256-colour palette follows the pixels; files without one are grey.
        const uint8_t* p = data + size - kPaletteSize;
        // The size test comes first so the marker is read only when a header and a full palette
        // both fit.
        if (size >= kHeaderSize + kPaletteSize && p[0] == 0x0C) {
            for (uint32_t i = 0; i < 256; ++i)
                pal[i] = RGBQUAD{p[3 * i + 3], p[3 * i + 2], p[3 * i + 1], 0};
        } else {
            image.SetGrayPalette();
        }
    }
    if (h.nPlanes == 4 && h.nBitsPerPlane == 8 && !image.CreateAlpha()) {
        error = image.LastError();
        return false;
    }

    const uint32_t w = h.nWidth, bpl = h.nBytesPerLine;
    // One buffer takes all planes of a scanline, plane p starting at p times bytes per line, which
    // is why the decoder reads planes times bytes per line at once.
    std::vector<uint8_t> line(size_t(bpl) * h.nPlanes);
    CByteReader r(data, size);
    r.Seek(kHeaderSize);
    CRunReader decoder(r, true, 1, ReadPcxPacket);
    bool anyAlpha = false;
    for (uint32_t y = 0; y < h.nHeight; ++y) {
        if (!decoder.Read(line.data(), line.size())) {
            error = "The PCX file is truncated (pixel data ends early)";
            return false;
        }
        // File lines run top to bottom; RowBits is given the flipped row, while SetPixelIndex
        // below is given y itself.
        const uint32_t row = h.nHeight - 1 - y;
        uint8_t* dst = image.RowBits(row);
        if (outBpp == 24) {
            uint8_t* alpha = h.nPlanes == 4 ? image.AlphaRow(row) : nullptr;
            for (uint32_t x = 0; x < w; ++x) {
                // The planes come as red, green, blue; the container row is blue, green, red, so
                // plane 2 goes first.
                dst[3 * x] = line[2 * bpl + x];
                dst[3 * x + 1] = line[bpl + x];
                dst[3 * x + 2] = line[x];
                if (alpha) {
                    alpha[x] = line[3 * bpl + x];
                    anyAlpha |= alpha[x] != 0;
                }
            }
        } else if (h.nPlanes == 1 && (bits == 1 || bits == 8)) {
            // Copies whole bytes only: a 10-pixel 1-bit line copies 2 bytes and leaves the line's
            // padding behind.
            std::memcpy(dst, line.data(), (size_t(w) * bits + 7) / 8);
        } else if (h.nPlanes == 1) {
            // 2 or 4 bits packed in one plane.
            for (uint32_t x = 0; x < w; ++x) {
                // For 2 bits at x = 5, bitPos is 10: byte 1, shifted right by 8 - 2 - 2 = 4,
                // masked with 3.
                const uint32_t bitPos = x * bits;
                const uint8_t v =
                    uint8_t((line[bitPos >> 3] >> (8 - bits - (bitPos & 7))) & ((1u << bits) - 1));
                image.SetPixelIndex(long(x), long(y), v);
            }
        } else {
            // 1 bit in each of 2 to 4 planes, plane 0 the lowest bit.
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t v = 0;
                for (uint32_t p = 0; p < h.nPlanes; ++p)
                    v |= uint8_t(((line[size_t(p) * bpl + (x >> 3)] >> (7 - (x & 7))) & 1) << p);
                image.SetPixelIndex(long(x), long(y), v);
            }
        }
    }
    // A fourth plane of zeros is padding, not a fully transparent picture.
    if (!anyAlpha) image.DeleteAlpha();
    image.SetDpi(h.nDpiX, h.nDpiY);
    return true;
}

bool WritePcx(const CRasterImage& image, const CCodecOptions&, FILE* out, std::string& error) {
    const uint32_t w = image.Width(), height = image.Height();
    uint8_t whiteIndex = 1;
    const bool mono = IsBlackWhite(image, whiteIndex);
    // Indexed images go out as one plane, 1 bit if black-and-white and 8 bits otherwise; all
    // others as three 8-bit planes.
    const uint32_t planes = image.IsIndexed() ? 1 : 3;
    const uint32_t bitsPerPlane = mono ? 1 : 8;
    // Lines have an even number of bytes.
    const uint64_t bpl = ((uint64_t(w) * bitsPerPlane + 15) / 16) * 2;
    // The header stores w - 1 and height - 1 in 16 bits, so 65536 is the largest size either can
    // have; bytes per line has its own 16-bit field.
    if (w > 0x10000 || height > 0x10000 || bpl > 0xFFFF) {
        error = "The image is too large for a PCX file";
        return false;
    }
    std::vector<uint8_t> head;
    PutU8(head, 0x0A);
    PutU8(head, 5);
    PutU8(head, 1);
    PutU8(head, bitsPerPlane);
    PutU16LE(head, 0);
    PutU16LE(head, 0);
    // The window starts at 0,0 so the reader's inclusive width and height come back as w and
    // height.
    PutU16LE(head, w - 1);
    PutU16LE(head, height - 1);
    PutU16LE(head, std::min(image.DpiX(), 0xFFFFu));
    PutU16LE(head, std::min(image.DpiY(), 0xFFFFu));
    for (int i = 0; i < 48; ++i)
        PutU8(head, (mono && i >= 3 && i < 6) ? 255 : 0); // 0 black, 1 white
    PutU8(head, 0);
    PutU8(head, planes);
    PutU16LE(head, uint32_t(bpl));
    PutU16LE(head, 1); // colour or black-and-white palette
    head.resize(kHeaderSize, 0);
    if (!WriteBytes(out, head, error)) return false;

    std::vector<uint8_t> line(size_t(bpl) * planes), encoded;
    encoded.reserve(line.size() * 2);
    for (uint32_t y = 0; y < height; ++y) {
        // Clearing every line leaves padding bytes at zero and, in mono, every pixel not set as
        // white at 0 (black).
        std::fill(line.begin(), line.end(), 0);
        if (mono) {
            for (uint32_t x = 0; x < w; ++x)
                if (image.PixelIndex(long(x), long(y)) == whiteIndex)
                    line[x >> 3] |= uint8_t(0x80 >> (x & 7));
        } else if (planes == 1) {
            for (uint32_t x = 0; x < w; ++x)
                line[x] = image.PixelIndex(long(x), long(y));
        } else {
            const uint8_t* src = image.RowBits(height - 1 - y);
            for (uint32_t x = 0; x < w; ++x) {
                line[x] = src[3 * x + 2];
                line[bpl + x] = src[3 * x + 1];
                line[2 * bpl + x] = src[3 * x];
            }
        }
        encoded.clear();
        // Each plane line is encoded on its own, so no run crosses a plane or line end, though the
        // reader would accept it.
        for (uint32_t p = 0; p < planes; ++p)
            EncodeLine(line.data() + size_t(p) * bpl, size_t(bpl), encoded);
        if (!WriteBytes(out, encoded, error)) return false;
    }
    if (image.IsIndexed() && !mono) {
        std::vector<uint8_t> pal(kPaletteSize, 0);
        pal[0] = 0x0C;
        // Entries past ColorCount stay zero in the fixed 769-byte block.
        for (uint32_t i = 0; i < image.ColorCount(); ++i) {
            const RGBQUAD& c = image.Palette()[i];
            pal[1 + 3 * i] = c.rgbRed;
            pal[2 + 3 * i] = c.rgbGreen;
            pal[3 + 3 * i] = c.rgbBlue;
        }
        if (!WriteBytes(out, pal, error)) return false;
    }
    return true;
}
