// Helpers shared by the small codecs of our own (BMP, ICO, TGA, PCX, WBMP, PNM, Sun raster, PGX):
// bounds-checked reads from a file held in memory, byte-order helpers for headers being built, and
// checked writes. Internal to the codecs; not thread-aware (each object is used by one thread).
#pragma once

#include "../RasterImage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Sequential reader over [data, data + size). Reads past the end return 0 and set Overrun(), so a
// parser can read a whole header and test once.
class CByteReader {
  public:
    CByteReader(const uint8_t* data, size_t size) : m_pData(data), m_nSize(size) {}

    size_t Pos() const { return m_nPos; }
    size_t Size() const { return m_nSize; }
    size_t Remaining() const { return m_nPos < m_nSize ? m_nSize - m_nPos : 0; }
    bool Overrun() const { return m_bOverrun; }
    bool Seek(size_t pos) {
        if (pos > m_nSize) return m_bOverrun = true, false;
        m_nPos = pos;
        return true;
    }
    bool Skip(size_t n) { return n <= Remaining() ? Seek(m_nPos + n) : (m_bOverrun = true, false); }
    // Pointer to the next n bytes and advances past them; nullptr (and Overrun) when fewer remain.
    const uint8_t* Take(size_t n) {
        if (n > Remaining()) return m_bOverrun = true, nullptr;
        const uint8_t* p = m_pData + m_nPos;
        m_nPos += n;
        return p;
    }
    uint8_t U8() {
        const uint8_t* p = Take(1);
        return p ? p[0] : 0;
    }
    uint16_t U16LE() {
        const uint8_t* p = Take(2);
        return p ? uint16_t(p[0] | p[1] << 8) : 0;
    }
    uint32_t U32LE() {
        const uint8_t* p = Take(4);
        return p ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24 : 0;
    }
    uint16_t U16BE() {
        const uint8_t* p = Take(2);
        return p ? uint16_t(p[0] << 8 | p[1]) : 0;
    }
    uint32_t U32BE() {
        const uint8_t* p = Take(4);
        return p ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]) : 0;
    }

  private:
    const uint8_t* m_pData;
    size_t m_nSize;
    size_t m_nPos = 0;
    bool m_bOverrun = false;
};

// The start of a packet of a run-length stream: m_nCount elements that are all the value the packet
// reader stored (a run), or that follow in the stream as they are (a literal stretch).
struct CRunPacket {
    uint32_t m_nCount = 0;
    bool m_bRun = false;
};

// The run-length reader of the RLE codecs (PCX, TGA, Sun raster): hands out elements of `elementBytes`
// bytes (one byte, or one pixel of at most 4 bytes) in any portions, packets running on across rows.
// The format's part is readPacket(reader, value), which reads one packet header, and for a run its
// value into `value`, and returns the packet. Without RLE the elements are stored plainly.
template <class FPacket> class CRunReader {
  public:
    CRunReader(CByteReader& r, bool bRle, uint32_t elementBytes, FPacket readPacket)
        : m_r(r), m_bRle(bRle), m_nElementBytes(elementBytes), m_readPacket(readPacket) {}

    // The next n elements into dst; false when the data ends early.
    bool Read(uint8_t* dst, size_t n) {
        const size_t e = m_nElementBytes;
        if (!m_bRle) {
            const uint8_t* p = m_r.Take(n * e);
            if (p) std::memcpy(dst, p, n * e);
            return p != nullptr;
        }
        while (n > 0) {
            if (m_packet.m_nCount == 0) {
                m_packet = m_readPacket(m_r, m_value);
                if (m_r.Overrun()) return false;
                continue;
            }
            const size_t k = std::min<size_t>(n, m_packet.m_nCount);
            if (!m_packet.m_bRun) {
                const uint8_t* p = m_r.Take(k * e);
                if (!p) return false;
                std::memcpy(dst, p, k * e);
            } else if (e == 1) {
                std::memset(dst, m_value[0], k);
            } else {
                for (size_t i = 0; i < k; ++i)
                    std::memcpy(dst + i * e, m_value, e);
            }
            dst += k * e;
            n -= k;
            m_packet.m_nCount -= uint32_t(k);
        }
        return true;
    }

  private:
    CByteReader& m_r;
    bool m_bRle;
    uint32_t m_nElementBytes;
    FPacket m_readPacket;
    CRunPacket m_packet;
    uint8_t m_value[4] = {};
};

inline void PutU8(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
}
inline void PutU16LE(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void PutU32LE(std::vector<uint8_t>& out, uint32_t v) {
    PutU16LE(out, v & 0xFFFF);
    PutU16LE(out, v >> 16);
}
inline void PutU32BE(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// fwrite that reports a short write as an error text.
inline bool WriteBytes(FILE* out, const void* data, size_t n, std::string& error) {
    if (n == 0 || std::fwrite(data, 1, n, out) == n) return true;
    error = "Can't write the file (disk full or write error)";
    return false;
}
inline bool WriteBytes(FILE* out, const std::vector<uint8_t>& data, std::string& error) {
    return WriteBytes(out, data.data(), data.size(), error);
}

// True for a 1-bpp image whose two colours are black and white in either order; `whiteIndex` is
// the index of white.
inline bool IsBlackWhite(const CRasterImage& image, uint8_t& whiteIndex) {
    if (image.Bpp() != 1) return false;
    const RGBQUAD* pal = image.Palette();
    const RGBQUAD black{0, 0, 0, 0}, white{255, 255, 255, 0};
    auto same = [](RGBQUAD a, RGBQUAD b) {
        return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue;
    };
    if (same(pal[0], black) && same(pal[1], white)) return whiteIndex = 1, true;
    if (same(pal[0], white) && same(pal[1], black)) return whiteIndex = 0, true;
    return false;
}

// Creates `image` as the black-and-white 1-bpp image the mono formats decode to (index 0 black).
inline bool CreateBlackWhite(CRasterImage& image, uint32_t w, uint32_t h, std::string& error) {
    if (!image.Create(w, h, 1)) return error = image.LastError(), false;
    const RGBQUAD bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    image.SetPalette(bw, 2);
    return true;
}

// Decodes a device-independent bitmap: an info header, its colour table and the pixels starting
// `bitsOffset` bytes after the header start (0: right after the colour table). With `iconMask` the
// header's height covers the pixels plus the 1-bpp AND mask of an icon, which becomes the alpha
// plane. Implemented with the BMP codec.
bool ReadDib(const uint8_t* dib, size_t size, size_t bitsOffset, bool iconMask, CRasterImage& image,
             std::string& error);
