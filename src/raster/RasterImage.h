// CRasterImage: the raster container every picture of the program lives in.
//
// Pixels: 1, 4, 8 bits per pixel (palettized) or 24 (blue, green, red). Rows are stored bottom-up
// and padded to a multiple of 4 bytes: RowBits(0) is the bottom row. Every x/y parameter of the
// pixel functions is in top-down image coordinates (origin top-left, y downwards) and is turned
// into the stored row with row = Height() - 1 - y.
// Optional alpha plane: one byte per pixel, 255 opaque, bottom-up rows of Width() bytes, no padding.
// Optional coverage mask: a 1-bpp CRasterImage of the same size (palette black, white); bit 1 marks
// a pixel that holds image data. Copies and every transform carry alpha and mask along.
//
// Ownership: the container owns its pixels, palette, alpha and mask. Not thread safe for writes;
// concurrent reads, and concurrent writes to distinct rows, are fine.
// Failures return false and leave a readable text in LastError(); no exception leaves this class.
#pragma once

#include "MemoryLimit.h"
#include "RowView.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct RGBQUAD {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0; // alpha where an operation says "with alpha"
    friend bool operator==(const RGBQUAD&, const RGBQUAD&) = default;
};

enum ImageFormat : uint32_t {
    FORMAT_NONE = 0,
    FORMAT_BMP = 1,
    FORMAT_GIF = 2,
    FORMAT_JPG = 3,
    FORMAT_PNG = 4,
    FORMAT_ICO = 5,
    FORMAT_TIF = 6,
    FORMAT_TGA = 7,
    FORMAT_PCX = 8,
    FORMAT_WBMP = 9,
    FORMAT_WMF = 10, // WMF and EMF, read only
    FORMAT_JP2 = 11,
    FORMAT_J2K = 12,
    FORMAT_PGX = 13,
    FORMAT_PNM = 14,
    FORMAT_RAS = 15,
    FORMAT_COUNT = 16
};

// Codec option words for SetCodecOption. Words of different formats are kept apart per format.
enum CodecOption : uint32_t {
    GIF_LZW = 0,
    GIF_RLE = 1,
    GIF_NONE = 2,
    JPEG_BASELINE = 0,
    JPEG_PROGRESSIVE = 1,
    JPEG_OPTIMIZE = 2, // or-ed with baseline/progressive
    PNG_PLAIN = 0,
    PNG_INTERLACED = 1,
    TIFF_AUTO = 0,
    TIFF_NONE = 1,
    TIFF_LZW = 5,
    TIFF_JPEG = 7,
};

// Interpolation codes of Resample.
enum ResampleInterpolation : int {
    RESAMPLE_NEAREST = 1,
    RESAMPLE_BILINEAR = 2,
    RESAMPLE_BSPLINE = 3,
    RESAMPLE_BICUBIC = 4,
    RESAMPLE_BICUBIC2 = 5, // the softer bicubic kernel
    RESAMPLE_LANCZOS = 6,
};
// Edge mode of Resample: repeat the edge pixels beyond the border (the only mode the program uses).
constexpr int RESAMPLE_EDGE_REPEAT = 5;

// Whether an image of width x height at bpp can be written in `format` with the codec option word
// `option`: false, with the reason in `error`, when the size is beyond what the format can hold.
// Says nothing about other conditions of a save (a GIF needs a palette image, for one).
bool CheckSaveSize(uint32_t format, uint32_t option, uint64_t width, uint64_t height, uint32_t bpp,
                   std::string& error);

// Pixels a decoded image may have unless the loading image says otherwise: one gigapixel.
constexpr uint64_t DEFAULT_PIXEL_LIMIT = 1000000000;

class CRasterImage {
  public:
    CRasterImage();
    ~CRasterImage();
    CRasterImage(const CRasterImage&) = delete;
    CRasterImage& operator=(const CRasterImage&) = delete;

    // bpp 1 stays 1, 2-4 gives 4, 5-8 gives 8, above 8 gives 24. Pixels and palette are zeroed.
    // Fails on a zero size, on an image the machine cannot hold (checked before any page is
    // touched) and on allocation failure, each with its own LastError text.
    bool Create(uint32_t width, uint32_t height, uint32_t bpp, uint32_t format = FORMAT_NONE);
    void Destroy(); // pixels, palette, alpha and mask
    bool IsValid() const { return m_pBits != nullptr; }
    // Deep copy of pixels, palette, alpha, mask, format, DPI and codec options.
    bool CopyFrom(const CRasterImage& src);
    // Moves everything out of src without copying; src is left empty (invalid).
    void TakeFrom(CRasterImage& src);

    uint32_t Width() const { return m_nWidth; }
    uint32_t Height() const { return m_nHeight; }
    uint32_t Bpp() const { return m_nBpp; }
    uint32_t RowBytes() const { return m_nRowBytes; }
    size_t ImageBytes() const { return size_t(m_nRowBytes) * m_nHeight; }
    bool IsIndexed() const { return m_nBpp <= 8 && m_nBpp != 0; }

    // Stored row `row` (0 = bottom). No bounds check.
    uint8_t* RowBits(uint32_t row) { return m_pBits + size_t(row) * m_nRowBytes; }
    const uint8_t* RowBits(uint32_t row) const { return m_pBits + size_t(row) * m_nRowBytes; }
    uint8_t* Bits() { return m_pBits; }
    const uint8_t* Bits() const { return m_pBits; }
    // The pixel rows, top-down, for row kernels.
    CRowView PixelRows() { return BottomUpRows(m_pBits, m_nRowBytes, m_nWidth, m_nHeight, m_nBpp); }
    CConstRowView PixelRows() const {
        return BottomUpRows<const uint8_t>(m_pBits, m_nRowBytes, m_nWidth, m_nHeight, m_nBpp);
    }

    // Palette: ColorCount() entries (2^bpp for indexed images, 0 for 24 bpp).
    uint32_t ColorCount() const { return uint32_t(m_palette.size()); }
    RGBQUAD* Palette() { return m_palette.empty() ? nullptr : m_palette.data(); }
    const RGBQUAD* Palette() const { return m_palette.empty() ? nullptr : m_palette.data(); }
    void SetPalette(const RGBQUAD* colors, uint32_t count); // copies min(count, ColorCount())
    void SetGrayPalette();                                  // 0..255 spread over the entries
    bool IsGrayScale() const; // indexed and every palette entry has r = g = b (24 bpp: never)

    // Colour at top-down (x, y): the palette entry for indexed images. Outside the image the safe
    // variant returns the stored pixel (0, 0). withAlpha fills rgbReserved from the alpha plane
    // (255 without one); otherwise rgbReserved is 0.
    RGBQUAD PixelColor(long x, long y, bool withAlpha = false) const;
    RGBQUAD PixelColorFast(long x, long y, bool withAlpha = false) const; // no bounds test
    // (306 R + 601 G + 117 B) >> 10 of PixelColor.
    uint8_t PixelGray(long x, long y) const;
    // Indexed: nearest palette entry by squared RGB distance, first exact match wins, ties keep
    // the lower index. withAlpha also stores c.rgbReserved into the alpha plane when present.
    // Outside the image: nothing.
    void SetPixelColor(long x, long y, RGBQUAD c, bool withAlpha = false);
    // 1, 4, 8 bpp; no bounds check.
    uint8_t PixelIndex(long x, long y) const;
    void SetPixelIndex(long x, long y, uint8_t index);
    uint8_t NearestIndex(RGBQUAD c) const; // the palette rule of SetPixelColor

    // Alpha plane.
    bool CreateAlpha(); // all 255
    void DeleteAlpha() {
        m_alpha.reset();
        m_alphaReservation.Reset();
    }
    bool HasAlpha() const { return m_alpha != nullptr; }
    uint8_t* AlphaRow(uint32_t row) { return m_alpha.get() + size_t(row) * m_nWidth; }
    const uint8_t* AlphaRow(uint32_t row) const { return m_alpha.get() + size_t(row) * m_nWidth; }
    // The alpha rows, top-down, 8 bpp; no rows without an alpha plane.
    CRowView AlphaRows() { return BottomUpRows(m_alpha.get(), m_nWidth, m_nWidth, m_nHeight, 8); }
    CConstRowView AlphaRows() const {
        return BottomUpRows<const uint8_t>(m_alpha.get(), m_nWidth, m_nWidth, m_nHeight, 8);
    }
    uint8_t AlphaGet(long x, long y) const; // 255 without alpha plane or outside
    void AlphaSet(long x, long y, uint8_t a);

    // Coverage mask.
    bool CreateMask(); // replaces any old mask with one whose bits are all 1
    void DeleteMask() { m_mask.reset(); }
    bool HasMask() const { return m_mask != nullptr; }
    CRasterImage* Mask() { return m_mask.get(); }
    const CRasterImage* Mask() const { return m_mask.get(); }
    // Mask bit at top-down (x, y); 1 when there is no mask. No bounds check.
    bool MaskBit(long x, long y) const;

    // Depth conversions, no dithering. ReduceBpp to 1, 4 or 8 with the given palette of 2^bpp
    // entries (nullptr: a grey palette for 8/4 bpp, black/white for 1 bpp), each pixel taking the
    // NearestIndex entry. IncreaseBpp to 4, 8 (the palette grows) or 24; never lowers the depth.
    // ToGrayScale keeps an indexed grey image as it is.
    bool ReduceBpp(uint32_t bpp, const RGBQUAD* palette = nullptr);
    bool IncreaseBpp(uint32_t bpp);
    bool ToGrayScale(); // 8-bit grey palette image of PixelGray

    // Geometry; alpha and mask follow.
    bool RotateLeft();  // 90 degrees counter-clockwise
    bool RotateRight(); // 90 degrees clockwise
    bool Rotate180();
    bool FlipVertical();     // top row becomes bottom row
    bool MirrorHorizontal(); // left column becomes right column
    // Keeps the inclusive top-down rectangle, clipped to the image; fails when nothing is left.
    bool Crop(long left, long top, long right, long bottom);
    bool ResampleFast(uint32_t width, uint32_t height); // nearest pixel, keeps the depth
    // Separable filter (ResampleInterpolation) that widens with the reduction when shrinking; the
    // result is 24 bpp (indexed sources are expanded), alpha uses the same kernel, the mask the
    // nearest pixel. Every edge mode repeats the edge pixels.
    bool Resample(uint32_t width, uint32_t height, int interpolation, int edgeMode = RESAMPLE_EDGE_REPEAT);
    // Box average into 24 bpp; a size larger than now falls back to bilinear Resample.
    bool ShrinkFast(uint32_t width, uint32_t height);

    // Resolution; values below 1 become 96.
    uint32_t DpiX() const { return m_nDpiX; }
    uint32_t DpiY() const { return m_nDpiY; }
    void SetDpi(long x, long y);

    uint32_t Format() const { return m_nFormat; }
    void SetFormat(uint32_t format) { m_nFormat = format; }
    uint32_t SavedFormat() const { return m_nSavedFormat; }

    const std::string& LastError() const { return m_strLastError; }
    void SetLastError(std::string text) { m_strLastError = std::move(text); }

    // Files. LoadFile(path, FORMAT_NONE) detects the format from the content; a typed attempt that
    // fails is retried by detection and keeps the first error text; only regular files are read.
    // SaveFile checks the format's size limits first, then writes a temporary file in the target
    // folder and renames it over the target only after a complete write. A symbolic link at `path`
    // is followed and its target replaced; a replaced file keeps its permissions and, where the
    // system allows, its owner and group. A save cut short by SIGINT, SIGTERM or SIGHUP leaves no
    // temporary file behind.
    bool LoadFile(const std::string& path, uint32_t format = FORMAT_NONE);
    bool LoadMemory(const uint8_t* data, size_t size, uint32_t format = FORMAT_NONE);
    // LoadFile for a picture that is only needed at least minWidth x minHeight large: a JPEG is
    // decoded reduced by 1/2, 1/4 or 1/8 where that still covers the size, other formats whole.
    // fullWidth and fullHeight receive the size stored in the file.
    bool LoadFileReduced(const std::string& path, uint32_t minWidth, uint32_t minHeight, uint32_t& fullWidth,
                         uint32_t& fullHeight);
    // LoadFile for a picture that is only needed with at least minPixels pixels: a JPEG is decoded
    // reduced by 1/2, 1/4 or 1/8 while its scale stays at least sqrt(minPixels / stored pixels), so
    // resizing it to the size that many pixels give never enlarges it; other formats load whole.
    bool LoadFileReducedToPixels(const std::string& path, uint64_t minPixels, uint32_t& fullWidth,
                                 uint32_t& fullHeight);
    bool SaveFile(const std::string& path, uint32_t format);

    // Decoded images larger than this many pixels are refused before anything is allocated. Set on
    // the image a file is loaded into; not carried by copies.
    void SetPixelLimit(uint64_t pixels) { m_nPixelLimit = pixels; }
    uint64_t PixelLimit() const { return m_nPixelLimit; }

    void SetJpegQuality(int quality); // clamped to 0..100, default 90
    int JpegQuality() const { return m_nJpegQuality; }
    void SetCodecOption(uint32_t option, uint32_t format);
    uint32_t CodecOptionOf(uint32_t format) const;

    // Windows bitmap exchange: a packed DIB (BITMAPINFOHEADER, palette, bits) in memory.
    bool FromDib(const uint8_t* dib, size_t size);

  private:
    void ResetInfo();
    bool LoadFileReducedBy(const std::string& path, const struct CJpegReduction& reduction,
                           uint32_t& fullWidth, uint32_t& fullHeight);
    bool Allocate(uint32_t width, uint32_t height, uint32_t bpp); // pixels + palette, keeps info
    size_t PixelOffset(long x, long y) const;                     // byte offset of the row of top-down y
    // Transform helpers (RasterTransform.cpp). CreateResult makes `dst` at the given size and depth
    // with this image's palette (same depth only), format, DPI and codec options, plus an alpha plane
    // and a mask when this image has them and `withPlanes` is set; failures land in this LastError.
    // RemapInto rebuilds pixels, alpha and mask as dst(x, y) = src(mapX(x), mapY(y)), or
    // src(mapX(y), mapY(x)) when `transposed` (top-down coordinates).
    enum DepthRule : int { DEPTH_NEAREST, DEPTH_GRAY, DEPTH_RGB };
    bool CheckValid();
    bool CreateResult(CRasterImage& dst, uint32_t width, uint32_t height, uint32_t bpp, bool withPlanes);
    bool RemapInto(uint32_t width, uint32_t height, const std::function<uint32_t(uint32_t)>& mapX,
                   const std::function<uint32_t(uint32_t)>& mapY, bool transposed);
    bool ConvertDepth(uint32_t bpp, const RGBQUAD* palette, DepthRule rule);

    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
    uint32_t m_nBpp = 0;
    uint32_t m_nRowBytes = 0;
    uint8_t* m_pBits = nullptr;           // calloc'ed: untouched pages of a new image stay unallocated
    CMemoryReservation m_bitsReservation; // the bytes of m_pBits, held from the process's budget
    std::vector<RGBQUAD> m_palette;
    struct CFreeDeleter {
        void operator()(void* p) const noexcept;
    };
    std::unique_ptr<uint8_t[], CFreeDeleter> m_alpha;
    CMemoryReservation m_alphaReservation;
    std::unique_ptr<CRasterImage> m_mask;
    uint32_t m_nFormat = FORMAT_NONE;
    uint32_t m_nSavedFormat = FORMAT_NONE;
    uint32_t m_nDpiX = 96;
    uint32_t m_nDpiY = 96;
    int m_nJpegQuality = 90;
    uint64_t m_nPixelLimit = DEFAULT_PIXEL_LIMIT;
    uint32_t m_codecOptions[FORMAT_COUNT] = {};
    std::string m_strLastError;
};
