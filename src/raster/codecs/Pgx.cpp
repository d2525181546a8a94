// PGX files (one grey component, as used with JPEG 2000). Reads 1 to 16 bit samples, signed or
// unsigned, of either byte order, scaled to 8 bits. Writes 8-bit unsigned grey (the grey level of
// colour images).
#include "Codec.h"
#include "CodecIo.h"

namespace {

// Caps each header number at 2^30, which also keeps the digit loop's uint64_t from overflowing.
constexpr uint32_t kMaxDimension = 1u << 30;

// Only spaces and tabs count as blanks; a newline ends the header.
bool IsBlank(uint8_t c) {
    return c == ' ' || c == '\t';
}

// Byte order and sign hold defaults until ParseHeader sets them; nDataOffset is the first byte
// after the header's newline.
struct CPgxHeader {
    bool bBigEndian = true;
    bool bSigned = false;
    uint32_t nDepth = 0, nWidth = 0, nHeight = 0;
    size_t nDataOffset = 0;
};

// "PG ML +8 640 480\n": byte order, sign, bits per sample, width, height; blanks between fields
// and around the sign vary between writers.
bool ParseHeader(const uint8_t* data, size_t size, CPgxHeader& h) {
    // pos is the cursor shared by both lambdas and the steps below.
    size_t pos = 0;
    const auto skipBlanks = [&] {
        const size_t start = pos;
        while (pos < size && IsBlank(data[pos]))
            ++pos;
        // Reports whether any blank was skipped, so "PG" must be followed by at least one blank.
        return pos > start;
    };
    // Reads decimal digits, stopping once v passes the cap; "640" gives 640, while no digits, or a
    // value over 2^30, make it return false.
    const auto number = [&](uint32_t& value) {
        skipBlanks();
        uint64_t v = 0;
        const size_t start = pos;
        while (pos < size && data[pos] >= '0' && data[pos] <= '9' && v <= kMaxDimension)
            v = v * 10 + (data[pos++] - '0');
        value = uint32_t(v);
        return pos > start && v <= kMaxDimension;
    };
    if (size < 4 || data[0] != 'P' || data[1] != 'G') return false;
    pos = 2;
    if (!skipBlanks() || pos + 2 > size) return false;
    if (data[pos] == 'M' && data[pos + 1] == 'L')
        h.bBigEndian = true;
    else if (data[pos] == 'L' && data[pos + 1] == 'M')
        h.bBigEndian = false;
    else
        return false;
    pos += 2;
    skipBlanks();
    // A '-' marks signed samples; '+' or no sign means unsigned.
    if (pos < size && (data[pos] == '+' || data[pos] == '-')) h.bSigned = data[pos++] == '-';
    if (!number(h.nDepth) || !number(h.nWidth) || !number(h.nHeight)) return false;
    skipBlanks();
    // An optional carriage return may come before the line feed that ends the header.
    if (pos < size && data[pos] == '\r') ++pos;
    if (pos >= size || data[pos] != '\n') return false;
    h.nDataOffset = pos + 1;
    return true;
}

} // namespace

// Detection wants exactly "PG", one blank, then ML or LM; ParseHeader itself accepts more blanks.
bool IsPgx(const uint8_t* data, size_t size) {
    return size >= 5 && data[0] == 'P' && data[1] == 'G' && IsBlank(data[2]) &&
           ((data[3] == 'M' && data[4] == 'L') || (data[3] == 'L' && data[4] == 'M'));
}

bool ReadPgx(const uint8_t* data, size_t size, CRasterImage& image, std::string& error) {
    CPgxHeader h;
    if (!ParseHeader(data, size, h)) {
        error = "Not a PGX file, or its header is damaged";
        return false;
    }
    if (h.nDepth < 1 || h.nDepth > 16) {
        error = "Unsupported PGX depth of " + std::to_string(h.nDepth) + " bits";
        return false;
    }
    // Samples of up to 8 bits take one byte, deeper ones two, in the header's byte order.
    const uint32_t sampleBytes = h.nDepth <= 8 ? 1 : 2;
    const size_t available = size - h.nDataOffset;
    if (!CheckDecodeSize(image, h.nWidth, h.nHeight, 8, available, 1.0, error)) return false;
    // Widened to 64 bits so a large width times height cannot wrap before comparing with the bytes
    // present.
    if (uint64_t(h.nWidth) * h.nHeight * sampleBytes > available) {
        error = "The PGX file is truncated (pixel data ends early)";
        return false;
    }
    if (!image.Create(h.nWidth, h.nHeight, 8)) {
        error = image.LastError();
        return false;
    }
    image.SetGrayPalette();
    // For depth 12, mask is 4095 and signBit 2048.
    const uint32_t mask = (1u << h.nDepth) - 1;
    const uint32_t signBit = 1u << (h.nDepth - 1);
    const uint8_t* src = data + h.nDataOffset;
    for (uint32_t y = 0; y < h.nHeight; ++y) {
        uint8_t* dst = image.RowBits(h.nHeight - 1 - y);
        for (uint32_t x = 0; x < h.nWidth; ++x, src += sampleBytes) {
            uint32_t v = sampleBytes == 1 ? src[0]
                                          : (h.bBigEndian ? uint32_t(src[0] << 8 | src[1])
                                                          : uint32_t(src[1] << 8 | src[0]));
            v &= mask;
            // Two's complement in nDepth bits: shifting by half the range maps the minimum to 0.
            if (h.bSigned) v ^= signBit;
            // Scales to 0..255 with rounding: at depth 12, 2048 gives 524287 / 4095 = 128; at
            // depth 1, values map to 0 and 255.
            dst[x] = uint8_t((v * 255 + mask / 2) / mask);
        }
    }
    return true;
}

bool WritePgx(const CRasterImage& image, const CCodecOptions&, FILE* out, std::string& error) {
    const uint32_t w = image.Width(), h = image.Height();
    // Always big-endian, unsigned, 8-bit: one byte per sample, so the byte order does not matter.
    const std::string head = "PG ML +8 " + std::to_string(w) + " " + std::to_string(h) + "\n";
    if (!WriteBytes(out, head.data(), head.size(), error)) return false;
    std::vector<uint8_t> line(w);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x)
            line[x] = image.PixelGray(long(x), long(y));
        if (!WriteBytes(out, line, error)) return false;
    }
    return true;
}
