#include "ScanLines.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
#define QM_SHUFFLE_VERSIONS 1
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

// Red and blue of 8-bit pixels swap places.
inline void SwapRedBlue(const uint8_t* __restrict pSrc, uint8_t* __restrict pDst, size_t nPixels) {
    for (size_t x = 0; x < nPixels; ++x) {
        pDst[3 * x + 0] = pSrc[3 * x + 2];
        pDst[3 * x + 1] = pSrc[3 * x + 1];
        pDst[3 * x + 2] = pSrc[3 * x + 0];
    }
}

// The byte shuffle of 8-bit colour lines is the one conversion per pixel of every colour scan. The
// x86-64 baseline has no byte shuffle; where the processor has SSSE3, one shuffle swaps five pixels
// at a time (the version is chosen once, when the program is loaded).
#ifdef QM_SHUFFLE_VERSIONS
__attribute__((target("default"))) void RgbToBgr8(const uint8_t* pSrc, uint8_t* pDst, size_t nPixels) {
    SwapRedBlue(pSrc, pDst, nPixels);
}

__attribute__((target("ssse3"))) void RgbToBgr8(const uint8_t* pSrc, uint8_t* pDst, size_t nPixels) {
    const __m128i swap = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    size_t x = 0;
    // 16 bytes in and out for 15 bytes of pixels: the last byte written is the first of the next
    // step, which writes it again. Six pixels left at least keep both inside the line.
    for (; x + 6 <= nPixels; x += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst + 3 * x), _mm_shuffle_epi8(v, swap));
    }
    SwapRedBlue(pSrc + 3 * x, pDst + 3 * x, nPixels - x);
}
#else
void RgbToBgr8(const uint8_t* pSrc, uint8_t* pDst, size_t nPixels) {
    SwapRedBlue(pSrc, pDst, nPixels);
}
#endif

} // namespace

void RgbLinesToBgr(const uint8_t* pData, size_t nLineBytes, int nDepth, CRowView rows) {
    for (uint32_t y = 0; y < rows.m_nHeight; ++y) {
        const uint8_t* pSrc = pData + y * nLineBytes;
        uint8_t* pDst = rows.Row(y);
        if (nDepth == 8) {
            RgbToBgr8(pSrc, pDst, rows.m_nWidth);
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
