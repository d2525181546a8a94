// Small generated images for the engine tests.
#pragma once

#include "RasterImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A true-colour image with coverage mask, colour(x, y) in top-down coordinates.
inline std::unique_ptr<CRasterImage> MakeTrueColor(int w, int h,
                                                   const std::function<RGBQUAD(int, int)>& colour) {
    auto image = std::make_unique<CRasterImage>();
    EXPECT_TRUE(image->Create(uint32_t(w), uint32_t(h), 24));
    EXPECT_TRUE(image->CreateMask());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->SetPixelColor(x, y, colour(x, y));
    return image;
}

// An indexed image (1, 4 or 8 bpp) with the given palette and coverage mask.
inline std::unique_ptr<CRasterImage> MakeIndexed(int w, int h, int bpp, const std::vector<RGBQUAD>& palette,
                                                 const std::function<int(int, int)>& index) {
    auto image = std::make_unique<CRasterImage>();
    EXPECT_TRUE(image->Create(uint32_t(w), uint32_t(h), uint32_t(bpp)));
    image->SetPalette(palette.data(), uint32_t(palette.size()));
    EXPECT_TRUE(image->CreateMask());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->SetPixelIndex(x, y, uint8_t(index(x, y) % (1 << bpp)));
    return image;
}

inline std::vector<RGBQUAD> TestPalette(int count) {
    std::vector<RGBQUAD> palette;
    for (int i = 0; i < count; ++i)
        palette.push_back(
            RGBQUAD{uint8_t(i * 37 % 256), uint8_t(i * 91 % 256), uint8_t(255 - i * 13 % 256), 0});
    return palette;
}

// Clears the coverage mask in the inclusive top-down rectangle.
inline void PunchMaskHole(CRasterImage& image, int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            image.Mask()->SetPixelIndex(x, y, 0);
}

inline RGBQUAD Rgb(int r, int g, int b) {
    return RGBQUAD{uint8_t(b), uint8_t(g), uint8_t(r), 0};
}
