#include "ScanLines.h"

#include <cstring>

// The byte shuffle of 8-bit colour lines is the one conversion per pixel of every colour scan. On
// x86-64 a copy for SSSE3 lets the vectoriser use byte shuffles; the baseline has none, so the
// default copy stays a plain loop.
#if defined(__x86_64__) && defined(__GNUC__)
#define QM_SHUFFLE_CLONES __attribute__((target_clones("default", "ssse3")))
#else
#define QM_SHUFFLE_CLONES
#endif

namespace {

// One 8-bit sample from a line of samples of the given depth. Line art (depth 1) in a grey frame
// has 1 for black; in colour frames 1 is full intensity.
inline uint8_t Sample8(const uint8_t* pLine, size_t i, int nDepth, bool bLineArt) {
    switch (nDepth) {
    case 8:
        return pLine[i];
    case 16: {
        uint16_t n;
        std::memcpy(&n, pLine + 2 * i, 2);
        return uint8_t(n >> 8);
    }
    default: {
        const bool bSet = (pLine[i >> 3] >> (7 - (i & 7))) & 1;
        return bSet != bLineArt ? 255 : 0;
    }
    }
}

QM_SHUFFLE_CLONES
void RgbToBgr8(const uint8_t* __restrict pSrc, uint8_t* __restrict pDst, size_t nPixels) {
#pragma omp simd
    for (size_t x = 0; x < nPixels; ++x) {
        pDst[3 * x + 0] = pSrc[3 * x + 2];
        pDst[3 * x + 1] = pSrc[3 * x + 1];
        pDst[3 * x + 2] = pSrc[3 * x + 0];
    }
}

// The high byte of each 16-bit sample.
QM_SHUFFLE_CLONES
void RgbToBgr16(const uint8_t* __restrict pSrc, uint8_t* __restrict pDst, size_t nPixels) {
#pragma omp simd
    for (size_t x = 0; x < nPixels; ++x) {
        uint16_t rgb[3];
        std::memcpy(rgb, pSrc + 6 * x, sizeof rgb);
        pDst[3 * x + 0] = uint8_t(rgb[2] >> 8);
        pDst[3 * x + 1] = uint8_t(rgb[1] >> 8);
        pDst[3 * x + 2] = uint8_t(rgb[0] >> 8);
    }
}

} // namespace

void RgbLinesToBgr(const uint8_t* pData, size_t nLineBytes, int nDepth, CRowView rows) {
    for (uint32_t y = 0; y < rows.m_nHeight; ++y) {
        const uint8_t* pSrc = pData + y * nLineBytes;
        uint8_t* pDst = rows.Row(y);
        if (nDepth == 8) {
            RgbToBgr8(pSrc, pDst, rows.m_nWidth);
        } else if (nDepth == 16) {
            RgbToBgr16(pSrc, pDst, rows.m_nWidth);
        } else {
            for (uint32_t x = 0; x < rows.m_nWidth; ++x) {
                pDst[3 * x + 0] = Sample8(pSrc, 3 * size_t(x) + 2, nDepth, false);
                pDst[3 * x + 1] = Sample8(pSrc, 3 * size_t(x) + 1, nDepth, false);
                pDst[3 * x + 2] = Sample8(pSrc, 3 * size_t(x) + 0, nDepth, false);
            }
        }
    }
}

void SampleLinesToChannel(const uint8_t* pData, size_t nLineBytes, int nDepth, bool bLineArt, int nChannel,
                          int nPixelBytes, CRowView rows) {
    for (uint32_t y = 0; y < rows.m_nHeight; ++y) {
        const uint8_t* pSrc = pData + y * nLineBytes;
        uint8_t* pDst = rows.Row(y) + nChannel;
        if (nDepth == 8 && nPixelBytes == 1) {
            std::memcpy(pDst, pSrc, rows.m_nWidth);
            continue;
        }
        for (uint32_t x = 0; x < rows.m_nWidth; ++x)
            pDst[size_t(x) * nPixelBytes] = Sample8(pSrc, x, nDepth, bLineArt);
    }
}
