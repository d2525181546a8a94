// Test photographs for the automatic panorama: a generated busy scene and the views a camera at its
// centre sees when turned by known angles with a given exposure gain. Deterministic.
#pragma once

#include "RasterImage.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace panorama_scenes {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFocal = 400; // of the views and of the scene plane, pixels
constexpr uint32_t kViewW = 400, kViewH = 300;

// A busy scene like a photograph: a sky gradient, overlapping blobs and boxes in many colours
// and a fine grain; the same for every run and seed.
inline void MakeScene(CRasterImage& scene, uint32_t w, uint32_t h, unsigned nSeed) {
    scene.Create(w, h, 24);
    std::mt19937 rng(nSeed);
    std::vector<float> px(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            float* p = &px[(size_t(y) * w + x) * 3];
            p[0] = 180 + 60.f * y / h;
            p[1] = 140 + 40.f * y / h;
            p[2] = 90 + 30.f * x / w;
        }
    std::uniform_real_distribution<float> U(0, 1);
    // A larger scene is the same scene enlarged: 900 blobs on 1400 x 600.
    const float s = float(h) / 600;
    const int nBlobs = int(900.0 * w / 1400 / s);
    for (int n = 0; n < nBlobs; ++n) {
        const float cx = U(rng) * w, cy = U(rng) * h, rx = s * (4 + U(rng) * 40), ry = s * (4 + U(rng) * 40);
        const float c[3] = {U(rng) * 255, U(rng) * 255, U(rng) * 255};
        const bool bBox = n % 3 == 0;
        for (int y = std::max(0, int(cy - ry)); y < std::min(int(h), int(cy + ry)); ++y)
            for (int x = std::max(0, int(cx - rx)); x < std::min(int(w), int(cx + rx)); ++x) {
                const float dx = (x - cx) / rx, dy = (y - cy) / ry;
                if (!bBox && dx * dx + dy * dy > 1) continue;
                float* p = &px[(size_t(y) * w + size_t(x)) * 3];
                for (int k = 0; k < 3; ++k)
                    p[k] = 0.3f * p[k] + 0.7f * c[k];
            }
    }
    std::normal_distribution<float> grain(0, 6);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const float* p = &px[(size_t(y) * w + x) * 3];
            auto clamp = [&](float v) { return uint8_t(std::clamp(v + grain(rng), 0.f, 255.f)); };
            scene.SetPixelColor(long(x), long(y), RGBQUAD{clamp(p[0]), clamp(p[1]), clamp(p[2]), 0});
        }
}

// The view (w x h, focal length dFocal) of a camera at the scene's centre turned by yaw and roll
// (degrees), with the exposure gain: each view pixel's ray meets the scene plane at distance dFocal.
inline void MakeView(const CRasterImage& scene, double dYaw, double dRoll, double dGain, CRasterImage& view,
                     uint32_t w = kViewW, uint32_t h = kViewH, double dFocal = kFocal) {
    view.Create(w, h, 24);
    const double a = dYaw * kPi / 180, r = dRoll * kPi / 180;
    const double sw = scene.Width(), sh = scene.Height();
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Ray in camera space, rolled, then yawed about the vertical axis.
            const double vx = x - w / 2.0, vy = y - h / 2.0, vz = dFocal;
            const double rx = vx * std::cos(r) - vy * std::sin(r), ry = vx * std::sin(r) + vy * std::cos(r);
            const double wx = rx * std::cos(a) + vz * std::sin(a), wz = -rx * std::sin(a) + vz * std::cos(a);
            const double u = sw / 2 + dFocal * wx / wz, v = sh / 2 + dFocal * ry / wz;
            const long ux = std::clamp(long(std::lround(u)), 0L, long(sw) - 1);
            const long uy = std::clamp(long(std::lround(v)), 0L, long(sh) - 1);
            const RGBQUAD c = scene.PixelColor(ux, uy);
            auto gain = [dGain](uint8_t v) { return uint8_t(std::min(255.0, v * dGain)); };
            view.SetPixelColor(long(x), long(y),
                               RGBQUAD{gain(c.rgbBlue), gain(c.rgbGreen), gain(c.rgbRed), 0});
        }
}

// Writes view0.jpg, view1.jpg, view2.jpg (turned by -18, 0 and 18 degrees with small rolls and the
// exposure gains 0.9, 1.0, 1.12) and other.jpg (an unrelated scene) into strFolder.
inline bool WriteTestPhotos(const std::string& strFolder) {
    CRasterImage scene;
    MakeScene(scene, 1400, 600, 7);
    const double views[][3] = {{-18, 0, 0.9}, {0, 1.5, 1.0}, {18, -1, 1.12}};
    for (int i = 0; i < 3; ++i) {
        CRasterImage view;
        MakeView(scene, views[i][0], views[i][1], views[i][2], view);
        if (!view.SaveFile(strFolder + "/view" + std::to_string(i) + ".jpg", FORMAT_JPG)) return false;
    }
    CRasterImage other;
    MakeScene(other, kViewW, kViewH, 99);
    return other.SaveFile(strFolder + "/other.jpg", FORMAT_JPG);
}

} // namespace panorama_scenes
