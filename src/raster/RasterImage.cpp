// Container basics: creation, copies, pixel and palette access, alpha, mask, options.
// Depth conversions and geometry live in RasterTransform.cpp, file I/O in RasterFile.cpp.
#include "RasterImage.h"

#include "MemoryLimit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

void CRasterImage::CFreeDeleter::operator()(void* p) const noexcept {
    std::free(p);
}

CRasterImage::CRasterImage() = default;

CRasterImage::~CRasterImage() {
    Destroy();
}

void CRasterImage::ResetInfo() {
    m_nFormat = FORMAT_NONE;
    m_nSavedFormat = FORMAT_NONE;
    m_nDpiX = m_nDpiY = 96;
}

// Allocation happens before Destroy, so any failure here leaves the current image untouched; only
// after success are the old pixels, planes and mask dropped. The info fields (format, DPI, codec
// options) are not touched.
bool CRasterImage::Allocate(uint32_t width, uint32_t height, uint32_t bpp) {
    if (width == 0 || height == 0) {
        m_strLastError = "Image size is zero: width and height must be at least 1 pixel";
        return false;
    }
    const uint64_t rowBytes = PaddedRowBytes(width, bpp);
    const uint64_t total = rowBytes * height;
    CMemoryReservation reservation;
    // The row size must fit the 32-bit m_nRowBytes, and the division catches a product that
    // wrapped in 64 bits. Memory is counted against the process budget before anything is
    // allocated, so a refused size allocates nothing.
    if (rowBytes == 0 || rowBytes > UINT32_MAX || total / height != rowBytes || total > SIZE_MAX / 2 ||
        !reservation.Reserve(total)) {
        m_strLastError = "Not enough memory to create an image of " + std::to_string(width) + " x " +
                         std::to_string(height) + " pixels at " + std::to_string(bpp) + " bits per pixel";
        return false;
    }
    auto* bits = static_cast<uint8_t*>(AllocateZeroed(size_t(total)));
    if (!bits) {
        m_strLastError = "Memory allocation failed for an image of " + std::to_string(width) + " x " +
                         std::to_string(height) + " pixels";
        return false;
    }
    Destroy();
    m_pBits = bits;
    // The reservation is moved in only with the pixels, so the budget held always matches the live
    // buffer.
    m_bitsReservation = std::move(reservation);
    m_nWidth = width;
    m_nHeight = height;
    m_nBpp = bpp;
    m_nRowBytes = uint32_t(rowBytes);
    // Indexed depths get 2^bpp zeroed entries (1 bpp: 2, 8 bpp: 256); 24 bpp gets none.
    m_palette.assign(bpp <= 8 ? (1u << bpp) : 0u, RGBQUAD{});
    return true;
}

bool CRasterImage::Create(uint32_t width, uint32_t height, uint32_t bpp, uint32_t format) {
    // Rounds the depth up to the next stored depth: 3 becomes 4, 16 becomes 24, and 0 becomes 1.
    if (bpp > 8)
        bpp = 24;
    else if (bpp > 4)
        bpp = 8;
    else if (bpp > 1)
        bpp = 4;
    else
        bpp = 1;
    if (!Allocate(width, height, bpp)) return false;
    // ResetInfo runs after Allocate, which keeps the info fields, so a recreated image restarts at
    // 96 DPI.
    ResetInfo();
    m_nFormat = format;
    m_nSavedFormat = format;
    return true;
}

void CRasterImage::Destroy() {
    std::free(m_pBits);
    m_pBits = nullptr;
    m_bitsReservation.Reset();
    m_nWidth = m_nHeight = m_nBpp = m_nRowBytes = 0;
    m_palette.clear();
    DeleteAlpha();
    m_mask.reset();
}

bool CRasterImage::CopyFrom(const CRasterImage& src) {
    if (&src == this) return true;
    if (!src.IsValid()) {
        Destroy();
        return true;
    }
    // Built in a scratch image and moved in only once everything has been copied, so a failed copy
    // leaves this image as it was. After success, TakeFrom brings over the scratch image's empty
    // error text, which clears this LastError.
    CRasterImage copy;
    if (!copy.Allocate(src.m_nWidth, src.m_nHeight, src.m_nBpp)) {
        m_strLastError = copy.m_strLastError;
        return false;
    }
    std::memcpy(copy.m_pBits, src.m_pBits, src.ImageBytes());
    copy.m_palette = src.m_palette;
    if (src.m_alpha) {
        if (!copy.CreateAlpha()) {
            m_strLastError = copy.m_strLastError;
            return false;
        }
        // The alpha plane has no row padding, so Width x Height bytes is the whole plane.
        std::memcpy(copy.m_alpha.get(), src.m_alpha.get(), size_t(src.m_nWidth) * src.m_nHeight);
    }
    if (src.m_mask) {
        copy.m_mask = std::make_unique<CRasterImage>();
        if (!copy.m_mask->CopyFrom(*src.m_mask)) {
            m_strLastError = copy.m_mask->m_strLastError;
            return false;
        }
    }
    copy.m_nFormat = src.m_nFormat;
    copy.m_nSavedFormat = src.m_nSavedFormat;
    copy.m_nDpiX = src.m_nDpiX;
    copy.m_nDpiY = src.m_nDpiY;
    copy.m_nJpegQuality = src.m_nJpegQuality;
    std::copy(std::begin(src.m_codecOptions), std::end(src.m_codecOptions), copy.m_codecOptions);
    TakeFrom(copy);
    return true;
}

// Moves every owned buffer and both reservations without copying. m_nPixelLimit stays with each
// image.
void CRasterImage::TakeFrom(CRasterImage& src) {
    if (&src == this) return;
    Destroy();
    m_nWidth = src.m_nWidth;
    m_nHeight = src.m_nHeight;
    m_nBpp = src.m_nBpp;
    m_nRowBytes = src.m_nRowBytes;
    m_pBits = src.m_pBits;
    src.m_pBits = nullptr;
    m_bitsReservation = std::move(src.m_bitsReservation);
    m_alphaReservation = std::move(src.m_alphaReservation);
    m_palette = std::move(src.m_palette);
    m_alpha = std::move(src.m_alpha);
    m_mask = std::move(src.m_mask);
    m_nFormat = src.m_nFormat;
    m_nSavedFormat = src.m_nSavedFormat;
    m_nDpiX = src.m_nDpiX;
    m_nDpiY = src.m_nDpiY;
    m_nJpegQuality = src.m_nJpegQuality;
    std::copy(std::begin(src.m_codecOptions), std::end(src.m_codecOptions), m_codecOptions);
    m_strLastError = std::move(src.m_strLastError);
    // src's pointers are already null or moved, so this Destroy only zeroes its sizes and frees
    // nothing that now belongs here.
    src.Destroy();
    src.m_palette.clear();
    src.m_strLastError.clear();
    src.ResetInfo();
}

void CRasterImage::SetPalette(const RGBQUAD* colors, uint32_t count) {
    if (!colors) return;
    std::copy_n(colors, std::min<size_t>(count, m_palette.size()), m_palette.begin());
}

void CRasterImage::SetGrayPalette() {
    const size_t n = m_palette.size();
    if (n < 2) return;
    for (size_t i = 0; i < n; ++i) {
        // Spreads 0..255 evenly. With 16 entries the step is 255/15 = 17, giving 0, 17, ..., 255;
        // with 2 entries it gives 0 and 255.
        const auto v = uint8_t(i * 255 / (n - 1));
        m_palette[i] = RGBQUAD{v, v, v, 0};
    }
}

bool CRasterImage::IsGrayScale() const {
    if (!IsIndexed()) return false;
    for (const RGBQUAD& c : m_palette)
        if (c.rgbRed != c.rgbGreen || c.rgbGreen != c.rgbBlue) return false;
    return true;
}

size_t CRasterImage::PixelOffset(long x, long y) const {
    // Gives only the start of the stored row; callers add the column part. Rows are bottom-up, so
    // with height 100, y 0 maps to stored row 99.
    return size_t(m_nHeight - 1 - uint32_t(y)) * m_nRowBytes;
}

uint8_t CRasterImage::PixelIndex(long x, long y) const {
    const uint8_t* row = m_pBits + PixelOffset(x, y);
    switch (m_nBpp) {
    case 8:
        return row[x];
    case 4:
        // At 4 bpp an even x is the high nibble. For x = 5 this reads byte 2, low nibble.
        return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    case 1:
        // At 1 bpp the leftmost pixel is the top bit. For x = 10 this reads byte 1, bit 5 (mask
        // 0x20).
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    default:
        return 0;
    }
}

void CRasterImage::SetPixelIndex(long x, long y, uint8_t index) {
    uint8_t* row = m_pBits + PixelOffset(x, y);
    switch (m_nBpp) {
    case 8:
        row[x] = index;
        break;
    case 4: {
        uint8_t& b = row[x >> 1];
        // Keeps the other nibble of the shared byte. Only the low 4 bits of index are stored.
        b = (x & 1) ? uint8_t((b & 0xF0) | (index & 0x0F)) : uint8_t((b & 0x0F) | (index << 4));
        break;
    }
    case 1: {
        uint8_t& b = row[x >> 3];
        const uint8_t bit = uint8_t(0x80 >> (x & 7));
        b = (index & 1) ? uint8_t(b | bit) : uint8_t(b & ~bit);
        break;
    }
    default:
        break;
    }
}

RGBQUAD CRasterImage::PixelColorFast(long x, long y, bool withAlpha) const {
    RGBQUAD c;
    if (m_nBpp == 24) {
        const uint8_t* p = m_pBits + PixelOffset(x, y) + size_t(x) * 3;
        // Stored order is blue, green, red, matching RGBQUAD's field order.
        c = RGBQUAD{p[0], p[1], p[2], 0};
    } else {
        c = m_palette[PixelIndex(x, y)];
        c.rgbReserved = 0;
    }
    if (withAlpha)
        c.rgbReserved = m_alpha ? m_alpha[size_t(m_nHeight - 1 - uint32_t(y)) * m_nWidth + size_t(x)] : 255;
    return c;
}

RGBQUAD CRasterImage::PixelColor(long x, long y, bool withAlpha) const {
    if (!m_pBits) return RGBQUAD{};
    if (x < 0 || y < 0 || x >= long(m_nWidth) || y >= long(m_nHeight)) {
        // The stored pixel (0, 0) is the bottom-left one.
        x = 0;
        y = long(m_nHeight) - 1;
    }
    return PixelColorFast(x, y, withAlpha);
}

uint8_t CRasterImage::PixelGray(long x, long y) const {
    const RGBQUAD c = PixelColor(x, y);
    // The weights sum to 1024, so white gives 255 and black gives 0.
    return uint8_t((306 * c.rgbRed + 601 * c.rgbGreen + 117 * c.rgbBlue) >> 10);
}

uint8_t CRasterImage::NearestIndex(RGBQUAD c) const {
    uint8_t best = 0;
    // -1 marks that there is no candidate yet. An empty palette (24 bpp) returns 0.
    long bestDistance = -1;
    for (size_t i = 0; i < m_palette.size(); ++i) {
        const long dr = long(m_palette[i].rgbRed) - c.rgbRed;
        const long dg = long(m_palette[i].rgbGreen) - c.rgbGreen;
        const long db = long(m_palette[i].rgbBlue) - c.rgbBlue;
        const long d = dr * dr + dg * dg + db * db;
        if (d == 0) return uint8_t(i);
        // Strict less-than keeps the lower index on a tie.
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = uint8_t(i);
        }
    }
    return best;
}

void CRasterImage::SetPixelColor(long x, long y, RGBQUAD c, bool withAlpha) {
    if (!m_pBits || x < 0 || y < 0 || x >= long(m_nWidth) || y >= long(m_nHeight)) return;
    if (m_nBpp == 24) {
        uint8_t* p = m_pBits + PixelOffset(x, y) + size_t(x) * 3;
        p[0] = c.rgbBlue;
        p[1] = c.rgbGreen;
        p[2] = c.rgbRed;
    } else {
        // Indexed images store the nearest palette entry, so the written colour may differ from c.
        SetPixelIndex(x, y, NearestIndex(c));
    }
    if (withAlpha && m_alpha)
        m_alpha[size_t(m_nHeight - 1 - uint32_t(y)) * m_nWidth + size_t(x)] = c.rgbReserved;
}

bool CRasterImage::CreateAlpha() {
    if (!m_pBits) {
        m_strLastError = "No image to add an alpha channel to";
        return false;
    }
    const size_t n = size_t(m_nWidth) * m_nHeight;
    CMemoryReservation reservation;
    if (!reservation.Reserve(n)) {
        m_strLastError = "Not enough memory for the alpha channel";
        return false;
    }
    auto* a = static_cast<uint8_t*>(std::malloc(n));
    if (!a) {
        m_strLastError = "Memory allocation failed for the alpha channel";
        return false;
    }
    // Filled with 255 so a new plane changes nothing visible: every pixel is opaque. reset frees
    // any earlier plane.
    std::memset(a, 255, n);
    m_alpha.reset(a);
    m_alphaReservation = std::move(reservation);
    return true;
}

uint8_t CRasterImage::AlphaGet(long x, long y) const {
    if (!m_alpha || x < 0 || y < 0 || x >= long(m_nWidth) || y >= long(m_nHeight)) return 255;
    return m_alpha[size_t(m_nHeight - 1 - uint32_t(y)) * m_nWidth + size_t(x)];
}

void CRasterImage::AlphaSet(long x, long y, uint8_t a) {
    if (!m_alpha || x < 0 || y < 0 || x >= long(m_nWidth) || y >= long(m_nHeight)) return;
    m_alpha[size_t(m_nHeight - 1 - uint32_t(y)) * m_nWidth + size_t(x)] = a;
}

bool CRasterImage::CreateMask() {
    if (!m_pBits) {
        m_strLastError = "No image to add a mask to";
        return false;
    }
    auto mask = std::make_unique<CRasterImage>();
    // Create is given bpp 1, which stays 1, so the mask is 1 bpp with a two-entry palette.
    if (!mask->Create(m_nWidth, m_nHeight, 1)) {
        m_strLastError = mask->m_strLastError;
        return false;
    }
    mask->m_palette[0] = RGBQUAD{0, 0, 0, 0};
    mask->m_palette[1] = RGBQUAD{255, 255, 255, 0};
    // Setting every bit (padding included) marks all pixels as holding image data.
    std::memset(mask->m_pBits, 0xFF, mask->ImageBytes());
    m_mask = std::move(mask);
    return true;
}

bool CRasterImage::MaskBit(long x, long y) const {
    // With no mask, every pixel counts as covered.
    return !m_mask || m_mask->PixelIndex(x, y) != 0;
}

void CRasterImage::SetDpi(long x, long y) {
    // Values below 1 fall back to 96: SetDpi(0, 300) gives 96 x 300.
    m_nDpiX = x < 1 ? 96u : uint32_t(x);
    m_nDpiY = y < 1 ? 96u : uint32_t(y);
}

void CRasterImage::SetJpegQuality(int quality) {
    m_nJpegQuality = std::clamp(quality, 0, 100);
}

void CRasterImage::SetCodecOption(uint32_t option, uint32_t format) {
    // An out-of-range format is ignored. CodecOptionOf then returns 0, which is the first option
    // word of each format (GIF_LZW, JPEG_BASELINE, PNG_PLAIN, TIFF_AUTO).
    if (format < FORMAT_COUNT) m_codecOptions[format] = option;
}

uint32_t CRasterImage::CodecOptionOf(uint32_t format) const {
    return format < FORMAT_COUNT ? m_codecOptions[format] : 0;
}
