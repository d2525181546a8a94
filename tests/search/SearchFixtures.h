// Small generated pictures for the search tests: a deterministic texture of overlapping rectangles,
// lines and noise, and a bilinear warp of it by a similarity transform.
#pragma once

#include "GrayRaster.h"
#include "RasterImage.h"

#include <cmath>
#include <cstdint>
#include <vector>

// A fixed linear congruential generator: the same numbers on every platform.
class CTestRandom {
  public:
    explicit CTestRandom(uint32_t seed) : m_nState(seed) {}
    uint32_t Next() {
        m_nState = m_nState * 1664525u + 1013904223u;
        return m_nState >> 8;
    }
    int Below(int n) { return int(Next() % uint32_t(n)); }

  private:
    uint32_t m_nState;
};

// Grey picture in top-down rows (row 0 at the top), values 0..255 as doubles for sampling.
struct CTestPicture {
    int width = 0;
    int height = 0;
    std::vector<double> pixels;
    double At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    // Bilinear sample at a real top-down position; outside the picture the nearest edge pixel.
    double Sample(double x, double y) const {
        x = std::fmin(std::fmax(x, 0.0), width - 1.0);
        y = std::fmin(std::fmax(y, 0.0), height - 1.0);
        const int x0 = std::min(int(x), width - 2), y0 = std::min(int(y), height - 2);
        const double fx = x - x0, fy = y - y0;
        return (1 - fy) * ((1 - fx) * At(x0, y0) + fx * At(x0 + 1, y0)) +
               fy * ((1 - fx) * At(x0, y0 + 1) + fx * At(x0 + 1, y0 + 1));
    }
};

inline CTestPicture MakeTexture(int width, int height, uint32_t seed) {
    CTestPicture p{width, height, std::vector<double>(size_t(width) * size_t(height), 128.0)};
    CTestRandom rnd(seed);
    for (int k = 0; k < width * height / 300; ++k) {
        const int w = 4 + rnd.Below(30), h = 4 + rnd.Below(30);
        const int x0 = rnd.Below(width), y0 = rnd.Below(height);
        const double value = rnd.Below(256);
        for (int y = y0; y < std::min(y0 + h, height); ++y)
            for (int x = x0; x < std::min(x0 + w, width); ++x)
                p.pixels[size_t(y) * width + x] = value;
    }
    for (int k = 0; k < width / 10; ++k) { // thin diagonal lines
        const int x0 = rnd.Below(width), y0 = rnd.Below(height), len = 10 + rnd.Below(60);
        const double value = rnd.Below(256);
        for (int t = 0; t < len && x0 + t < width && y0 + t / 2 < height; ++t)
            p.pixels[size_t(y0 + t / 2) * width + x0 + t] = value;
    }
    for (double& v : p.pixels)
        v = std::fmin(255.0, std::fmax(0.0, v + rnd.Below(9) - 4.0));
    return p;
}

// 24-bit image whose top-down pixel (x, y) is grey sample(x, y), rounded.
template <class F> bool MakeGrayImage(CRasterImage& image, int width, int height, F sample) {
    if (!image.Create(uint32_t(width), uint32_t(height), 24)) return false;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t g = uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, sample(x, y)))));
            image.SetPixelColor(x, y, RGBQUAD{g, g, g, 0});
        }
    }
    return true;
}

inline CGrayRaster MakeRaster(int width, int height, const std::vector<uint8_t>& rowsBottomUp) {
    CGrayRaster r;
    r.SetSize(height, width);
    for (size_t k = 0; k < rowsBottomUp.size(); ++k)
        r.Data()[k] = rowsBottomUp[k];
    return r;
}
