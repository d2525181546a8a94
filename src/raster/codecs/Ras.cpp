// Sun raster files. Reads 1, 8, 24 and 32 bit images of the old, standard, byte-encoded (RLE) and
// RGB-order types, with or without an RGB colour map. Writes uncompressed standard files: 1 bit for
// black-and-white images, 8 bit with a colour map for other indexed images, 24 bit otherwise.
#include "Codec.h"
#include "CodecIo.h"

#include <algorithm>
#include <cstring>

namespace {

// The same four bytes IsRas tests, read here as one big-endian word.
constexpr uint32_t kMagic = 0x59a66a95;
// Eight big-endian 32-bit words.
constexpr size_t kHeaderSize = 32;
constexpr uint32_t kTypeOld = 0, kTypeStandard = 1, kTypeByteEncoded = 2, kTypeRgb = 3;
constexpr uint32_t kMapNone = 0, kMapRgb = 1;
// An RLE triple (0x80, count, value) gives 256 bytes.
constexpr double kMaxRleRatio = 86.0;

// A packet of the byte-encoded stream: 0x80 n v repeats v n + 1 times, 0x80 0 is a literal 0x80.
CRunPacket ReadRasPacket(CByteReader& r, uint8_t* value) {
    // Each packet comes back as a repeat of value[0]; an ordinary byte is a run of one.
    value[0] = r.U8();
    if (value[0] != 0x80) return {1, true};
    const uint8_t count = r.U8();
    // "80 00" stands for a single 0x80, with value[0] still holding 0x80.
    if (count == 0) return {1, true};
    value[0] = r.U8();
    // "80 03 FF" gives four 0xFF bytes. A count of 255 gives the 256 bytes on which kMaxRleRatio
    // rests.
    return {count + 1u, true};
}

} // namespace

bool IsRas(const uint8_t* data, size_t size) {
    // Requires the whole 32-byte header, so the header reads in ReadRas stay within the data.
    return size >= kHeaderSize && data[0] == 0x59 && data[1] == 0xa6 && data[2] == 0x6a && data[3] == 0x95;
}

bool ReadRas(const uint8_t* data, size_t size, CRasterImage& image, std::string& error) {
    if (!IsRas(data, size)) {
        error = "Not a Sun raster file";
        return false;
    }
    CByteReader r(data, size);
    r.Skip(4);
    const uint32_t w = r.U32BE(), h = r.U32BE(), depth = r.U32BE();
    r.U32BE(); // data length: 0 in old files, so the rows are sized from the header instead
    const uint32_t type = r.U32BE(), mapType = r.U32BE(), mapLength = r.U32BE();
    if (type != kTypeOld && type != kTypeStandard && type != kTypeByteEncoded && type != kTypeRgb) {
        error = "Unsupported Sun raster type " + std::to_string(type);
        return false;
    }
    if (depth != 1 && depth != 8 && depth != 24 && depth != 32) {
        error = "Unsupported Sun raster depth of " + std::to_string(depth) + " bits";
        return false;
    }
    // The map is taken whatever mapType says, so the raster always starts mapLength bytes after
    // the header.
    const uint8_t* map = r.Take(mapLength);
    if (!map) {
        error = "The Sun raster's colour map extends beyond the end of the file";
        return false;
    }
    const bool rle = type == kTypeByteEncoded;
    // 32-bit pixels lose their pad byte and become 24-bit.
    const uint32_t outBpp = depth <= 8 ? depth : 24;
    if (!CheckDecodeSize(image, w, h, outBpp, r.Remaining(), rle ? kMaxRleRatio : 1.0, error)) return false;
    // Rows are padded to 16 bits. For example, w = 10 at 1 bit gives 2 bytes, and w = 3 at 24 bits
    // gives 10 bytes: 9 of pixels and 1 of pad.
    const uint64_t stride = (uint64_t(w) * depth + 15) / 16 * 2;
    // An encoded raster is checked row by row instead, through decoder.Read.
    if (!rle && stride * h > r.Remaining()) {
        error = "The Sun raster file is truncated (pixel data ends early)";
        return false;
    }
    if (!image.Create(w, h, outBpp)) {
        error = image.LastError();
        return false;
    }
    // The map is planar, so n = mapLength / 3 entries exist; at most ColorCount of them are
    // copied.
    const uint32_t mapColors = mapType == kMapRgb ? std::min(mapLength / 3, image.ColorCount()) : 0;
    RGBQUAD* pal = image.Palette();
    if (mapColors > 0) {
        const uint32_t n = mapLength / 3; // all reds, then all greens, then all blues
        for (uint32_t i = 0; i < mapColors; ++i)
            pal[i] = RGBQUAD{map[2 * n + i], map[n + i], map[i], 0};
    } else if (depth == 8) {
        image.SetGrayPalette();
    } else if (depth == 1) {
        // Without a map, index 1 is set to white for 1-bit images.
        pal[1] = RGBQUAD{255, 255, 255, 0};
    }
    // Without a map, bit 1 is black; the image keeps index 0 black.
    const bool invertBits = depth == 1 && mapColors == 0;
    // RGB-type files store red first; the other types already match the image's blue, green, red
    // order.
    const bool rgbOrder = type == kTypeRgb;

    std::vector<uint8_t> line(static_cast<size_t>(stride));
    // The unit is one byte, so each Read asks for a whole padded row of stride bytes.
    CRunReader decoder(r, rle, 1, ReadRasPacket);
    for (uint32_t y = 0; y < h; ++y) {
        if (!decoder.Read(line.data(), line.size())) {
            error = "The Sun raster file is truncated (pixel data ends early)";
            return false;
        }
        uint8_t* dst = image.RowBits(h - 1 - y);
        if (depth <= 8) {
            // The row's bytes without the 16-bit pad: 10 pixels at 1 bit give 2.
            const size_t n = (size_t(w) * depth + 7) / 8;
            for (size_t i = 0; i < n; ++i)
                dst[i] = invertBits ? uint8_t(~line[i]) : line[i];
            // Masks the pad bits of the last byte, as in ReadPnm; 10 pixels keep 0xC0.
            if (depth == 1) dst[n - 1] &= uint8_t(0xFF << ((8 - w % 8) % 8));
            continue;
        }
        const uint32_t step = depth / 8;
        for (uint32_t x = 0; x < w; ++x) {
            // For 32 bits, step is 4 and the offset is 1, skipping the leading pad byte; for 24
            // bits, the offset is 0.
            const uint8_t* p = line.data() + size_t(x) * step + (step - 3); // skips the pad byte of 32 bit
            dst[3 * x] = rgbOrder ? p[2] : p[0];
            dst[3 * x + 1] = p[1];
            dst[3 * x + 2] = rgbOrder ? p[0] : p[2];
        }
    }
    return true;
}

bool WriteRas(const CRasterImage& image, const CCodecOptions&, FILE* out, std::string& error) {
    const uint32_t w = image.Width(), h = image.Height();
    uint8_t whiteIndex = 1;
    const bool mono = IsBlackWhite(image, whiteIndex);
    // Black-and-white images are written at 1 bit, other indexed images at 8 bits with a map,
    // everything else at 24 bits.
    const uint32_t depth = mono ? 1 : (image.IsIndexed() ? 8 : 24);
    const uint32_t colors = image.IsIndexed() && !mono ? image.ColorCount() : 0;
    const uint64_t stride = (uint64_t(w) * depth + 15) / 16 * 2;
    // The length field of the header holds only 32 bits.
    if (stride * h > UINT32_MAX) {
        error = "The image is too large for a Sun raster file";
        return false;
    }
    std::vector<uint8_t> head;
    for (uint32_t v :
         {kMagic, w, h, depth, uint32_t(stride * h), kTypeStandard, colors ? kMapRgb : kMapNone, 3 * colors})
        PutU32BE(head, v);
    const RGBQUAD* pal = image.Palette();
    // The map is written planar, with all reds, then all greens, then all blues, as ReadRas
    // expects.
    for (uint32_t i = 0; i < colors; ++i)
        PutU8(head, pal[i].rgbRed);
    for (uint32_t i = 0; i < colors; ++i)
        PutU8(head, pal[i].rgbGreen);
    for (uint32_t i = 0; i < colors; ++i)
        PutU8(head, pal[i].rgbBlue);
    if (!WriteBytes(out, head, error)) return false;

    std::vector<uint8_t> line(static_cast<size_t>(stride));
    for (uint32_t y = 0; y < h; ++y) {
        // Clearing each row keeps pad bytes and unset bits at zero.
        std::fill(line.begin(), line.end(), 0);
        if (mono) {
            for (uint32_t x = 0; x < w; ++x)
                if (image.PixelIndex(long(x), long(y)) != whiteIndex)
                    line[x >> 3] |= uint8_t(0x80 >> (x & 7));
        } else if (colors) {
            for (uint32_t x = 0; x < w; ++x)
                line[x] = image.PixelIndex(long(x), long(y));
        } else {
            // Copies the image row's blue, green, red bytes unchanged, taking rows from the top
            // down; the pad bytes stay 0.
            std::memcpy(line.data(), image.RowBits(h - 1 - y), size_t(w) * 3);
        }
        if (!WriteBytes(out, line, error)) return false;
    }
    return true;
}
