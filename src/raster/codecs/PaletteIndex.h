// Palette helpers shared by the codecs that read or write indexed rows through a library (PNG, TIFF,
// JPEG): the index of one pixel of a packed row, and the test for a plain grey palette.
#pragma once

#include "../RasterImage.h"

#include <cstdint>

// Palette index of pixel x in a row packed at bpp = 1, 2, 4 or 8 bits per pixel, the leftmost pixel
// in the high bits of each byte (the container's and these formats' order).
inline uint32_t PackedIndex(const uint8_t* row, uint32_t bpp, uint32_t x) {
    const uint32_t perByte = 8 / bpp;
    return (row[x / perByte] >> (8 - bpp * (x % perByte + 1))) & ((1u << bpp) - 1);
}

// True for an indexed image whose palette is the plain grey ramp of its depth: entry i is
// i * 255 / (count - 1) in every channel, so the indices are themselves grey levels.
inline bool IsGreyRamp(const CRasterImage& image) {
    const RGBQUAD* pal = image.Palette();
    const uint32_t n = image.ColorCount();
    if (!image.IsIndexed() || n < 2) return false;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = i * 255 / (n - 1);
        if (pal[i].rgbRed != v || pal[i].rgbGreen != v || pal[i].rgbBlue != v) return false;
    }
    return true;
}
