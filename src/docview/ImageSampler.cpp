#include "ImageSampler.h"

#include "ParallelRows.h"
#include "RasterImage.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace {

static_assert(std::endian::native == std::endian::little,
              "four-byte pixel reads assume blue in the low byte");

uint32_t ToArgb(const RGBQUAD& c) {
    return 0xFF000000u | uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue;
}

// nFast leading columns may be read as four bytes (the fourth, of the next pixel or the row's
// padding, is masked off); the rest byte by byte so no read passes the row's end.
void SampleRow24(const uint8_t* pSrc, const int* pColumns, int nWidth, int nFast, uint32_t* pDst) {
    int i = 0;
    for (; i < nFast; ++i) {
        uint32_t nPixel;
        std::memcpy(&nPixel, pSrc + size_t(pColumns[i]) * 3, 4);
        pDst[i] = 0xFF000000u | (nPixel & 0x00FFFFFFu);
    }
    for (; i < nWidth; ++i) {
        const uint8_t* p = pSrc + size_t(pColumns[i]) * 3;
        pDst[i] = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
}

void SampleRow8(const uint8_t* pSrc, const int* pColumns, int nWidth, const uint32_t* pPalette,
                uint32_t* pDst) {
    for (int i = 0; i < nWidth; ++i)
        pDst[i] = pPalette[pSrc[pColumns[i]]];
}

void SampleRow4(const uint8_t* pSrc, const int* pColumns, int nWidth, const uint32_t* pPalette,
                uint32_t* pDst) {
    for (int i = 0; i < nWidth; ++i) {
        const int x = pColumns[i];
        pDst[i] = pPalette[(pSrc[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F];
    }
}

void SampleRow1(const uint8_t* pSrc, const int* pColumns, int nWidth, const uint32_t* pPalette,
                uint32_t* pDst) {
    for (int i = 0; i < nWidth; ++i) {
        const int x = pColumns[i];
        pDst[i] = pPalette[(pSrc[x >> 3] >> (7 - (x & 7))) & 1];
    }
}

} // namespace

void SampleNearest(const CRasterImage& image, double dZoom, long nLeft, long nTop, int nWidth, int nHeight,
                   uint8_t* pDst, size_t nDstStride) {
    if (nWidth <= 0 || nHeight <= 0) return;
    const long nImageW = long(image.Width());
    const long nImageH = long(image.Height());
    std::vector<int> columns(static_cast<size_t>(nWidth));
    for (int i = 0; i < nWidth; ++i)
        columns[size_t(i)] = int(std::clamp(ZoomedToPixel(nLeft + i, dZoom), 0L, nImageW - 1));

    // Palette entries as screen pixels; 2^bpp entries so that any stored index is safe.
    uint32_t palette[256] = {};
    const RGBQUAD* pPalette = image.Palette();
    for (uint32_t i = 0; i < image.ColorCount() && i < 256; ++i)
        palette[i] = ToArgb(pPalette[i]);
    const uint32_t nBpp = image.Bpp();
    const int* pColumns = columns.data();
    // Columns are ascending: the four-byte reads stop at the first one that would leave the row.
    int nFast = 0;
    while (nFast < nWidth && size_t(pColumns[nFast]) * 3 + 4 <= image.RowBytes())
        ++nFast;

    // Bands of rows: a band is filled top to bottom, so a magnified source row is sampled once and
    // copied to the screen rows below it. Screen-sized areas stay on the calling thread: a full-HD
    // paint takes a few milliseconds alone, and on a busy machine waiting for a second thread cost
    // more than it saved (paint_bench with OMP_NUM_THREADS=1 and 2). Larger areas (printing) split.
    constexpr int kBandRows = 64;
    const int nBands = (nHeight + kBandRows - 1) / kBandRows;
    const bool bParallel = size_t(nWidth) * size_t(nHeight) >= (size_t(1) << 22);
    ParallelRows(
        0, nBands,
        [&](int64_t nBand, int) {
            long nPreviousY = -1;
            const int nEnd = std::min(nHeight, int(nBand + 1) * kBandRows);
            for (int j = int(nBand) * kBandRows; j < nEnd; ++j) {
                uint8_t* pRow = pDst + size_t(j) * nDstStride;
                const long y = std::clamp(ZoomedToPixel(nTop + j, dZoom), 0L, nImageH - 1);
                if (y == nPreviousY) {
                    std::memcpy(pRow, pRow - nDstStride, size_t(nWidth) * 4);
                    continue;
                }
                nPreviousY = y;
                const uint8_t* pSrc = image.RowBits(uint32_t(nImageH - 1 - y));
                uint32_t* pPixels = reinterpret_cast<uint32_t*>(pRow);
                switch (nBpp) {
                case 24:
                    SampleRow24(pSrc, pColumns, nWidth, nFast, pPixels);
                    break;
                case 8:
                    SampleRow8(pSrc, pColumns, nWidth, palette, pPixels);
                    break;
                case 4:
                    SampleRow4(pSrc, pColumns, nWidth, palette, pPixels);
                    break;
                default:
                    SampleRow1(pSrc, pColumns, nWidth, palette, pPixels);
                    break;
                }
            }
        },
        bParallel);
}
