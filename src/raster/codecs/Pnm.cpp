// Portable any-map files. Reads P1 to P6 (plain and raw bitmap, greymap and pixmap) with comments
// in the header and any maxval up to 65535, scaled to 8 bits. Writes P4 for black-and-white
// images, P5 for grey palettes and P6 otherwise.
#include "Codec.h"
#include "CodecIo.h"

#include <algorithm>
#include <cstring>

namespace {

// The six ASCII whitespace bytes that may separate header tokens; IsPnm also requires one of them
// right after the two-byte magic.
bool IsSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Tokens of the header and of the plain (ASCII) rasters: whitespace and '#' comments between them.
class CPnmScanner {
  public:
    // The scanner only reads through `data` and does not own it. ReadPnm starts it at offset 2,
    // just past "P" and the kind digit.
    CPnmScanner(const uint8_t* data, size_t size, size_t pos) : m_pData(data), m_nSize(size), m_nPos(pos) {}

    size_t Pos() const { return m_nPos; }
    // A '#' comment runs up to the line break but not through it. The next pass of the loop then
    // eats the '\n' or '\r' as ordinary whitespace, so comments may sit between any two tokens.
    void SkipSpace() {
        while (m_nPos < m_nSize) {
            if (m_pData[m_nPos] == '#') {
                while (m_nPos < m_nSize && m_pData[m_nPos] != '\n' && m_pData[m_nPos] != '\r')
                    ++m_nPos;
            } else if (IsSpace(m_pData[m_nPos])) {
                ++m_nPos;
            } else {
                break;
            }
        }
    }
    // A decimal number no larger than `limit`.
    bool Number(uint32_t limit, uint32_t& value) {
        // Digits end at the first non-digit. For example, "12abc" yields 12, and the following
        // call then fails on 'a'. Leading zeros are accepted.
        SkipSpace();
        uint64_t v = 0;
        const size_t start = m_nPos;
        while (m_nPos < m_nSize && m_pData[m_nPos] >= '0' && m_pData[m_nPos] <= '9') {
            v = v * 10 + (m_pData[m_nPos++] - '0');
            // Checking against the limit after each digit keeps `v` small enough that `v * 10` can
            // never overflow. For example, with a limit of 65535, "70000" fails at its fifth
            // digit.
            if (v > limit) return false;
        }
        value = uint32_t(v);
        // False when no digit was read, as at end of data or on a sign, even though `value` has
        // been set to 0.
        return m_nPos > start;
    }
    // One '0' or '1' of a plain bitmap, where digits need no space between them.
    bool Bit(uint8_t& bit) {
        // Because every bit is a token of its own, "0110" reads as four bits, and comments may
        // appear even between bits.
        SkipSpace();
        if (m_nPos >= m_nSize || (m_pData[m_nPos] != '0' && m_pData[m_nPos] != '1')) return false;
        bit = m_pData[m_nPos++] - '0';
        return true;
    }
    // The single whitespace byte between the header and a raw raster.
    bool EndOfHeader() {
        // No SkipSpace here, so the byte right after maxval must itself be whitespace. The raw
        // raster begins on the very next byte, even if that byte is a space or '#'.
        if (m_nPos >= m_nSize || !IsSpace(m_pData[m_nPos])) return false;
        ++m_nPos;
        return true;
    }

  private:
    const uint8_t* m_pData;
    size_t m_nSize;
    size_t m_nPos;
};

// Width and height tokens above 2^30 fail the parse itself; CheckDecodeSize then applies its own
// limits.
constexpr uint32_t kMaxDimension = 1u << 30;
constexpr uint32_t kMaxMaxval = 65535;

// Sample reader for every variant after the header: plain numbers or raw 1/2-byte big-endian.
class CSampleReader {
  public:
    // The raw position is copied from the scanner when the reader is built. It must therefore be
    // constructed only after the header has been scanned. Plain rasters keep reading through the
    // scanner's own position.
    CSampleReader(CPnmScanner& scanner, const uint8_t* data, bool plain, uint32_t maxval)
        : m_scanner(scanner), m_pData(data), m_bPlain(plain), m_nMaxval(maxval), m_nPos(scanner.Pos()) {}
    // The next sample scaled to 0..255 (values above maxval count as maxval).
    bool Next(uint8_t& v) {
        uint32_t raw;
        if (m_bPlain) {
            // Plain tokens are only bounded by 65535, not by maxval; larger values are clamped
            // below.
            if (!m_scanner.Number(kMaxMaxval, raw)) return false;
        } else if (m_nMaxval > 255) {
            // Two bytes per sample, big-endian, whenever maxval exceeds 255. There is no bounds
            // test here because ReadPnm checked rawBytes against the file beforehand.
            raw = uint32_t(m_pData[m_nPos] << 8 | m_pData[m_nPos + 1]);
            m_nPos += 2;
        } else {
            raw = m_pData[m_nPos++];
        }
        raw = std::min(raw, m_nMaxval);
        // Scales to 0..255 with rounding. With maxval 15, raw 7 gives (1785 + 7) / 15 = 119; with
        // maxval 65535, raw 32768 gives 128. Since raw is at most 65535, raw * 255 fits in 32
        // bits.
        v = uint8_t((raw * 255 + m_nMaxval / 2) / m_nMaxval);
        return true;
    }

  private:
    CPnmScanner& m_scanner;
    const uint8_t* m_pData;
    bool m_bPlain;
    uint32_t m_nMaxval;
    size_t m_nPos; // raw rasters: bounds were checked once for the whole raster
};

} // namespace

bool IsPnm(const uint8_t* data, size_t size) {
    return size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6' && IsSpace(data[2]);
}

bool ReadPnm(const uint8_t* data, size_t size, CRasterImage& image, std::string& error) {
    if (!IsPnm(data, size)) {
        error = "Not a PNM file";
        return false;
    }
    // kind is 1..6, since IsPnm has already checked the digit.
    const int kind = data[1] - '0';
    // P1 to P3 are ASCII rasters; P4 to P6 are binary.
    const bool plain = kind <= 3;
    const bool bitmap = kind == 1 || kind == 4;
    const uint32_t channels = (kind == 3 || kind == 6) ? 3 : 1;
    CPnmScanner scanner(data, size, 2);
    // Bitmaps carry no maxval token, so maxval stays 1. This passes the zero test and makes
    // rawBytes count one byte per sample.
    uint32_t w = 0, h = 0, maxval = 1;
    if (!scanner.Number(kMaxDimension, w) || !scanner.Number(kMaxDimension, h) ||
        (!bitmap && !scanner.Number(kMaxMaxval, maxval))) {
        error = "The PNM file's header is damaged or declares absurd values";
        return false;
    }
    // A maxval of 0 would become the divisor in CSampleReader::Next.
    if (maxval == 0) {
        error = "The PNM file declares a maximum sample value of 0";
        return false;
    }
    // Plain rasters skip whitespace before each token, so only raw rasters need the single
    // separator byte.
    if (!plain && !scanner.EndOfHeader()) {
        error = "The PNM file's header is damaged";
        return false;
    }
    const uint32_t outBpp = bitmap ? 1 : (channels == 3 ? 24 : 8);
    const size_t rasterStart = scanner.Pos();
    if (!CheckDecodeSize(image, w, h, outBpp, size - std::min(rasterStart, size), 1.0, error)) return false;
    // P4 rows are padded to whole bytes: w = 10, h = 3 gives 2 * 3 = 6 bytes. P6 with w = 4, h = 2
    // and maxval 65535 gives 4 * 2 * 3 * 2 = 48 bytes.
    const uint64_t rawBytes =
        bitmap ? (uint64_t(w) + 7) / 8 * h : uint64_t(w) * h * channels * (maxval > 255 ? 2 : 1);
    // Plain rasters cannot be sized in advance; each token read fails on its own at end of data.
    if (!plain && rawBytes > size - rasterStart) {
        error = "The PNM file is truncated (pixel data ends early)";
        return false;
    }
    if (bitmap) {
        if (!CreateBlackWhite(image, w, h, error)) return false;
    } else {
        if (!image.Create(w, h, outBpp)) {
            error = image.LastError();
            return false;
        }
        image.SetGrayPalette();
    }

    const char* truncated = "The PNM file is truncated or holds a damaged sample";
    if (bitmap) {
        // In the file 1 is black; in the image index 0 is black.
        const size_t stride = (size_t(w) + 7) / 8;
        // Clears the pad bits at the end of each row, which inverting the source turned into 1s.
        // For w = 10, the shift is (8 - 2) % 8 = 6, so the mask is 0xC0. For w = 16, the shift is
        // 0 and the mask 0xFF keeps the whole byte.
        const uint8_t lastMask = uint8_t(0xFF << ((8 - w % 8) % 8));
        for (uint32_t y = 0; y < h; ++y) {
            // File rows run top-down while image rows are stored bottom-up, so file row 0 goes to
            // image row h - 1.
            uint8_t* dst = image.RowBits(h - 1 - y);
            if (plain) {
                for (uint32_t x = 0; x < w; ++x) {
                    uint8_t bit;
                    if (!scanner.Bit(bit)) {
                        error = truncated;
                        return false;
                    }
                    // Only white pixels (file digit 0) set a bit, filled most significant bit
                    // first.
                    if (!bit) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
                }
            } else {
                const uint8_t* src = data + rasterStart + size_t(y) * stride;
                for (size_t i = 0; i < stride; ++i)
                    dst[i] = uint8_t(~src[i]);
                dst[stride - 1] &= lastMask;
            }
        }
        return true;
    }
    // Every raw byte lies in bounds because rawBytes was checked against the remaining size above.
    if (!plain && maxval == 255) {
        // The common case, one byte per sample: whole rows at a time.
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* src = data + rasterStart + size_t(y) * w * channels;
            uint8_t* dst = image.RowBits(h - 1 - y);
            if (channels == 1) {
                std::memcpy(dst, src, w);
                continue;
            }
            for (uint32_t x = 0; x < w; ++x) {
                // The file stores red first, while image rows hold blue, green, red.
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        }
        return true;
    }
    // Covers plain rasters of any maxval and raw rasters whose maxval is not 255.
    CSampleReader samples(scanner, data, plain, maxval);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* dst = image.RowBits(h - 1 - y);
        for (uint32_t x = 0; x < w; ++x) {
            if (channels == 1) {
                if (!samples.Next(dst[x])) {
                    error = truncated;
                    return false;
                }
                continue;
            }
            uint8_t rgb[3];
            if (!samples.Next(rgb[0]) || !samples.Next(rgb[1]) || !samples.Next(rgb[2])) {
                error = truncated;
                return false;
            }
            dst[3 * x] = rgb[2];
            dst[3 * x + 1] = rgb[1];
            dst[3 * x + 2] = rgb[0];
        }
    }
    return true;
}

bool WritePnm(const CRasterImage& image, const CCodecOptions&, FILE* out, std::string& error) {
    const uint32_t w = image.Width(), h = image.Height();
    // IsBlackWhite receives whiteIndex; every pixel whose index differs from it is written as a
    // black bit.
    uint8_t whiteIndex = 1;
    const bool mono = IsBlackWhite(image, whiteIndex);
    const bool gray = !mono && image.IsGrayScale();
    // For example, a 3 by 2 grey image gets "P5\n3 2\n255\n"; P4 headers carry no maxval line.
    const std::string head = std::string(mono ? "P4" : (gray ? "P5" : "P6")) + "\n" + std::to_string(w) +
                             " " + std::to_string(h) + "\n" + (mono ? "" : "255\n");
    if (!WriteBytes(out, head.data(), head.size(), error)) return false;
    // A P4 row is padded to whole bytes, so 10 pixels take 2 bytes.
    std::vector<uint8_t> line(mono ? (size_t(w) + 7) / 8 : size_t(w) * (gray ? 1 : 3));
    for (uint32_t y = 0; y < h; ++y) {
        if (mono) {
            // Bits are only ever ORed in, so each row must start from zero; this also leaves the
            // pad bits 0.
            std::fill(line.begin(), line.end(), 0);
            for (uint32_t x = 0; x < w; ++x)
                if (image.PixelIndex(long(x), long(y)) != whiteIndex)
                    line[x >> 3] |= uint8_t(0x80 >> (x & 7));
        } else if (gray) {
            for (uint32_t x = 0; x < w; ++x)
                line[x] = image.Palette()[image.PixelIndex(long(x), long(y))].rgbRed;
        } else {
            for (uint32_t x = 0; x < w; ++x) {
                const RGBQUAD c = image.PixelColorFast(long(x), long(y));
                line[3 * x] = c.rgbRed;
                line[3 * x + 1] = c.rgbGreen;
                line[3 * x + 2] = c.rgbBlue;
            }
        }
        if (!WriteBytes(out, line, error)) return false;
    }
    return true;
}
