// WBMP (wireless bitmap, type 0): 1 bit per pixel, rows top-down padded to a byte, bit 1 white.
// Other images are written by thresholding their grey level at 128.
#include "Codec.h"
#include "CodecIo.h"

#include <algorithm>
#include <cstring>

namespace {

// Header integers are 7 bits per byte, most significant first, the top bit marking a byte that
// follows. Sizes beyond 2^28 are refused.
bool ReadMultiByte(CByteReader& r, uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t b = r.U8();
        if (r.Overrun()) return false;
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return false;
}

void PutMultiByte(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value);
    while (n-- > 0)
        out.push_back(uint8_t(groups[n] | (n ? 0x80 : 0)));
}

bool ParseHeader(const uint8_t* data, size_t size, uint32_t& w, uint32_t& h, size_t& bitsOffset) {
    CByteReader r(data, size);
    uint32_t type = 0;
    if (!ReadMultiByte(r, type) || type != 0 || r.U8() != 0) return false;
    if (!ReadMultiByte(r, w) || !ReadMultiByte(r, h) || w == 0 || h == 0) return false;
    bitsOffset = r.Pos();
    return true;
}

} // namespace

bool IsWbmp(const uint8_t* data, size_t size) {
    uint32_t w, h;
    size_t offset;
    // No signature: plausible sizes and a pixel area that matches the file size are all there is.
    if (!ParseHeader(data, size, w, h, offset) || w > 0xFFFF || h > 0xFFFF) return false;
    return (uint64_t(w) + 7) / 8 * h == size - offset;
}

bool ReadWbmp(const uint8_t* data, size_t size, CRasterImage& image, std::string& error) {
    uint32_t w, h;
    size_t offset;
    if (!ParseHeader(data, size, w, h, offset)) {
        error = "Not a WBMP file, or an unsupported WBMP type";
        return false;
    }
    const size_t stride = (size_t(w) + 7) / 8;
    if (!CheckDecodeSize(image, w, h, 1, size - offset, 1.0, error)) return false;
    if (uint64_t(stride) * h > size - offset) {
        error = "The WBMP file is truncated (pixel data ends early)";
        return false;
    }
    if (!CreateBlackWhite(image, w, h, error)) return false;
    // Clear the bits past the last pixel so equal images have equal rows.
    const uint8_t lastMask = uint8_t(0xFF << ((8 - w % 8) % 8));
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* dst = image.RowBits(h - 1 - y);
        std::memcpy(dst, data + offset + size_t(y) * stride, stride);
        dst[stride - 1] &= lastMask;
    }
    return true;
}

bool WriteWbmp(const CRasterImage& image, const CCodecOptions&, FILE* out, std::string& error) {
    const uint32_t w = image.Width(), h = image.Height();
    std::vector<uint8_t> head = {0, 0};
    PutMultiByte(head, w);
    PutMultiByte(head, h);
    if (!WriteBytes(out, head, error)) return false;
    std::vector<uint8_t> line((size_t(w) + 7) / 8);
    for (uint32_t y = 0; y < h; ++y) {
        std::fill(line.begin(), line.end(), 0);
        for (uint32_t x = 0; x < w; ++x)
            if (image.PixelGray(long(x), long(y)) >= 128) line[x >> 3] |= uint8_t(0x80 >> (x & 7));
        if (!WriteBytes(out, line, error)) return false;
    }
    return true;
}
