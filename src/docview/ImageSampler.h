// Nearest-pixel sampling of a CRasterImage into 32-bit screen rows (0xAARRGGBB, alpha 255), the one
// kernel behind painting and printing. Reads only the image rows the area needs; the cost follows
// the area, not the image. Concurrent calls on the same image are fine (read only).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

class CRasterImage;

// The image column or row shown at zoomed coordinate `nZoomed` (whole pixels, towards minus infinity).
inline long ZoomedToPixel(long nZoomed, double dZoom) {
    return long(std::floor(double(nZoomed) / dZoom));
}

// Fills nWidth x nHeight pixels at pDst (row stride nDstStride bytes) with the image pixels shown at
// zoomed coordinates (nLeft + i, nTop + j), clamped to the image. The image must be valid.
void SampleNearest(const CRasterImage& image, double dZoom, long nLeft, long nTop, int nWidth, int nHeight,
                   uint8_t* pDst, size_t nDstStride);
