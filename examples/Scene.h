// Synthetic test scenes for the examples, the demo, the benchmarks and the end-to-end tests: a
// detailed map-like drawing or a photograph-like landscape rendered from a seed, and overlapping
// views cut from it with a small rotation and scale. Same seed, same pixels, whatever the thread
// count. Coordinates are top-down scene pixels. Functions are reentrant.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class CRasterImage;

// An RGB picture in top-down rows of 3 * width bytes (red, green, blue).
struct CSceneCanvas {
    int m_nWidth = 0;
    int m_nHeight = 0;
    std::vector<uint8_t> m_pixels;

    uint8_t* Row(int y) { return m_pixels.data() + size_t(y) * m_nWidth * 3; }
    const uint8_t* Row(int y) const { return m_pixels.data() + size_t(y) * m_nWidth * 3; }
};

enum SceneKind : int {
    SCENE_MAP = 0,   // paper, contour lines, land use, rivers, roads, buildings, labels, grid, noise
    SCENE_PHOTO = 1, // sky with clouds, mountain ridges, textured ground, trees, sensor noise
};

// Renders a scene of the given kind and size; false when the size is zero or too large to hold.
bool RenderScene(CSceneCanvas& canvas, int nWidth, int nHeight, int nKind, uint32_t nSeed);

// Bilinear colour of the scene at (dX, dY), clamped to the scene: rgb = red, green, blue.
void SampleScene(const CSceneCanvas& scene, double dX, double dY, uint8_t rgb[3]);

// One view of the scene: `out` (width x height, 24 bpp) shows the scene around the scene point
// (dCenterX, dCenterY), turned by dAngleDeg (counter-clockwise) and magnified by dScale, sampled
// bilinearly. View pixel (u, v) shows scene point centre + R(-angle) * (u - (width - 1) / 2,
// v - (height - 1) / 2) / scale. False when `out` cannot be created.
bool CutView(const CSceneCanvas& scene, double dCenterX, double dCenterY, double dAngleDeg, double dScale,
             uint32_t nWidth, uint32_t nHeight, CRasterImage& out);

// Where a view of MakeViewChain was cut (the arguments of CutView).
struct CViewPlacement {
    double m_dCenterX = 0.0;
    double m_dCenterY = 0.0;
    double m_dAngleDeg = 0.0;
    double m_dScale = 1.0;
};

// Cuts nViews views of nWidth x nHeight in a row (left to right, or top to bottom when bVertical),
// neighbours overlapping by about dOverlap (0..1) of a view, each with its own small rotation and
// scale (the first view is neither turned nor scaled), from a scene rendered just large enough.
// pScene and pPlacements, when given, receive the scene and where each view came from. False when
// anything cannot be created.
bool MakeViewChain(int nKind, uint32_t nSeed, int nViews, uint32_t nWidth, uint32_t nHeight, double dOverlap,
                   bool bVertical, std::vector<std::unique_ptr<CRasterImage>>& views,
                   CSceneCanvas* pScene = nullptr, std::vector<CViewPlacement>* pPlacements = nullptr);
