/*
 * Builds the tutorial example images from seeded synthetic scenes and writes them below one root
 * folder. WriteTutorialExamples runs four writers in order (drawings, photographs, map sheet,
 * bomber) and stops at the first that fails; that writer's message is left in strError through
 * Fail. The drawings and photographs come from MakeViewChain. The map sheet cuts four views with
 * CutView from the scene RenderMapSheet renders. The bomber is painted onto a photo scene, and
 * SampleView samples the two views from it, the right one through the similarity BomberSimilarity
 * derives from the marked points.
 */
#include "TutorialExamples.h"

#include "RasterImage.h"
#include "Scene.h"

#include <array>
#include <complex>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace {

using CPoint2 = std::complex<double>;

struct CRgb {
    uint8_t r, g, b;
};

// Scene pixels whose centre lies inside the polygon (even-odd rule) take the colour.
void FillPolygon(CSceneCanvas& scene, const std::vector<CPoint2>& polygon, CRgb c) {
    // The bounds start inverted (top at the height, bottom at 0) so that any vertex narrows them;
    // an empty polygon leaves no row to scan.
    double dTop = scene.m_nHeight, dBottom = 0;
    for (const CPoint2& p : polygon) {
        dTop = std::min(dTop, p.imag());
        dBottom = std::max(dBottom, p.imag());
    }
    // The + 1 makes up for int() truncating dBottom. Rows are clamped to the canvas, and every
    // column of each row is tested.
    for (int y = std::max(0, int(dTop)); y <= std::min(scene.m_nHeight - 1, int(dBottom) + 1); ++y) {
        for (int x = 0; x < scene.m_nWidth; ++x) {
            bool bInside = false;
            // Crossing-number test: j trails i around the ring, starting at the last vertex. Each
            // edge that straddles row y and crosses it to the right of x toggles bInside. An edge
            // with equal end heights never straddles, so the division never has a zero
            // denominator.
            for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
                const CPoint2 a = polygon[i], b = polygon[j];
                if ((a.imag() > y) != (b.imag() > y) &&
                    x < (b.real() - a.real()) * (y - a.imag()) / (b.imag() - a.imag()) + a.real())
                    bInside = !bInside;
            }
            if (!bInside) continue;
            uint8_t* px = scene.Row(y) + 3 * x;
            px[0] = c.r;
            px[1] = c.g;
            px[2] = c.b;
        }
    }
}

// Pixels with (dx / dRx)^2 + (dy / dRy)^2 at most 1 take the colour; only the ellipse's bounding
// box, clamped to the canvas, is scanned. Both radii must be nonzero.
void FillEllipse(CSceneCanvas& scene, CPoint2 centre, double dRx, double dRy, CRgb c) {
    for (int y = std::max(0, int(centre.imag() - dRy));
         y <= std::min(scene.m_nHeight - 1, int(centre.imag() + dRy) + 1); ++y)
        for (int x = std::max(0, int(centre.real() - dRx));
             x <= std::min(scene.m_nWidth - 1, int(centre.real() + dRx) + 1); ++x) {
            const double dx = (x - centre.real()) / dRx, dy = (y - centre.imag()) / dRy;
            if (dx * dx + dy * dy > 1.0) continue;
            uint8_t* px = scene.Row(y) + 3 * x;
            px[0] = c.r;
            px[1] = c.g;
            px[2] = c.b;
        }
}

// Stores the message and returns false so that callers can write `return Fail(...)`.
bool Fail(std::string& strError, const std::string& strWhat) {
    strError = strWhat;
    return false;
}

bool Save(CRasterImage& image, const std::filesystem::path& path, uint32_t nFormat, std::string& strError) {
    std::error_code ec;
    // With an error_code overload, a folder that already exists is not an error; other failures
    // are reported before any write is tried.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Fail(strError, path.parent_path().string() + ": " + ec.message());
    if (!image.SaveFile(path.string(), nFormat))
        return Fail(strError, path.string() + ": " + image.LastError());
    return true;
}

// A view whose pixel (u, v) shows the scene at where(u, v).
template <typename Where>
bool SampleView(const CSceneCanvas& scene, int nWidth, int nHeight, Where where, CRasterImage& out) {
    // Each view row v is written to RowBits(nHeight - 1 - v), so top-down view row 0 is the
    // image's last stored row; bytes go in blue, green, red order.
    if (!out.Create(uint32_t(nWidth), uint32_t(nHeight), 24, FORMAT_NONE)) return false;
    for (int v = 0; v < nHeight; ++v) {
        uint8_t* row = out.RowBits(uint32_t(nHeight - 1 - v));
        for (int u = 0; u < nWidth; ++u) {
            const CPoint2 p = where(u, v);
            uint8_t rgb[3];
            SampleScene(scene, p.real(), p.imag(), rgb);
            row[3 * u] = rgb[2];
            row[3 * u + 1] = rgb[1];
            row[3 * u + 2] = rgb[0];
        }
    }
    return true;
}

// Similarity z -> a z + b taking the right view's marked points onto the left view's.
std::pair<CPoint2, CPoint2> BomberSimilarity() {
    const CPoint2 l1(kBomberLeftPoints.m_nX1, kBomberLeftPoints.m_nY1);
    const CPoint2 l2(kBomberLeftPoints.m_nX2, kBomberLeftPoints.m_nY2);
    const CPoint2 r1(kBomberRightPoints.m_nX1, kBomberRightPoints.m_nY1);
    const CPoint2 r2(kBomberRightPoints.m_nX2, kBomberRightPoints.m_nY2);
    // As complex numbers, a is the rotation and scale taking r2 - r1 onto l2 - l1, and b makes r1
    // land on l1. Here a = (2 + 231i) / (2 + 235i), about 0.983 - 0.000145i, and b is about
    // (279.76, -0.02). The right point (45, 57) thus goes to (324, 56).
    const CPoint2 a = (l2 - l1) / (r2 - r1);
    return {a, l1 - a * r1};
}

// A roundel centred on a marked point: its centre pixel is the feature.
void Roundel(CSceneCanvas& scene, CPoint2 centre) {
    // Discs go largest first, so each smaller one covers the centre of the one before: a blue
    // ring, then white, then a red centre.
    FillEllipse(scene, centre, 7.5, 7.5, {20, 40, 150});
    FillEllipse(scene, centre, 4.8, 4.8, {245, 245, 245});
    FillEllipse(scene, centre, 2.2, 2.2, {200, 20, 30});
}

// A bomber seen from above, flying left, over a landscape; drawn in left-view coordinates
// shifted by `offset`. Its wing tips carry the roundels at the left view's marked points.
void PaintBomber(CSceneCanvas& scene, CPoint2 offset) {
    const CRgb body{88, 98, 62}, dark{52, 58, 38}, glass{150, 190, 210};
    // Each outline is shifted by offset before filling, so the drawing keeps left-view
    // coordinates.
    auto shape = [&](std::initializer_list<CPoint2> points, CRgb c) {
        std::vector<CPoint2> polygon;
        for (const CPoint2& p : points)
            polygon.push_back(p + offset);
        FillPolygon(scene, polygon, c);
    };
    // Wings, tailplane, fuselage, engines, cockpit.
    shape({{286, 160}, {372, 160}, {338, 44}, {312, 44}}, body);
    shape({{286, 184}, {372, 184}, {340, 299}, {314, 299}}, body);
    shape({{560, 166}, {604, 166}, {596, 116}, {578, 116}}, body);
    shape({{560, 178}, {604, 178}, {596, 228}, {578, 228}}, body);
    FillEllipse(scene, CPoint2(380, 172) + offset, 262, 20, body);
    // Four engine nacelles: two at y 104 and 132 on the upper wing, two at y 212 and 240 on the
    // lower wing.
    for (const double dY : {104.0, 132.0, 212.0, 240.0})
        FillEllipse(scene, CPoint2(296, dY) + offset, 22, 7, dark);
    FillEllipse(scene, CPoint2(146, 172) + offset, 22, 11, glass);
    shape({{300, 170}, {600, 170}, {600, 174}, {300, 174}}, dark);
    // The roundels are painted last, so nothing drawn later covers the marked points.
    Roundel(scene, CPoint2(kBomberLeftPoints.m_nX1, kBomberLeftPoints.m_nY1) + offset);
    Roundel(scene, CPoint2(kBomberLeftPoints.m_nX2, kBomberLeftPoints.m_nY2) + offset);
}

bool WriteBomber(const std::filesystem::path& folder, std::string& strError) {
    // The scene is 768 x 408. The left view spans about 24..423 in x, and the right view, through
    // a and b, about 304..696. The margin therefore keeps both views inside the scene, where
    // SampleScene need not clamp.
    constexpr int nMargin = 24;
    const CPoint2 offset(nMargin, nMargin);
    CSceneCanvas scene;
    // The fixed seed gives the same pixels on every run.
    if (!RenderScene(scene, 720 + 2 * nMargin, kBomberHeight + 2 * nMargin, SCENE_PHOTO, 1944))
        return Fail(strError, "not enough memory for the bomber scene");
    PaintBomber(scene, offset);
    CRasterImage left, right;
    const auto [a, b] = BomberSimilarity();
    // Left pixel p shows scene point p + offset, and right pixel q shows a q + b + offset. So
    // right q and left a q + b are the same scene point, which is what BomberRightToLeft returns.
    if (!SampleView(
            scene, kBomberWidth, kBomberHeight, [&](int u, int v) { return CPoint2(u, v) + offset; }, left) ||
        !SampleView(
            scene, kBomberWidth, kBomberHeight,
            [&, a = a, b = b](int u, int v) { return a * CPoint2(u, v) + b + offset; }, right))
        return Fail(strError, "not enough memory for the bomber views");
    // The right file is not written if the left one fails.
    return Save(left, folder / "bomber_left.tif", FORMAT_TIF, strError) &&
           Save(right, folder / "bomber_right.tif", FORMAT_TIF, strError);
}

// Four views of one map in a 2x2 grid, each overlapping its neighbours by about 30 %, as if the
// sheet had been scanned in four slightly skewed parts.
bool WriteMapSheet(const std::filesystem::path& folder, std::string& strError) {
    CSceneCanvas scene;
    if (!RenderMapSheet(scene)) return Fail(strError, "not enough memory for the map sheet");
    const std::array<const char*, 4> names = {"topLeft.jpg", "topRight.jpg", "bottomLeft.jpg",
                                              "bottomRight.jpg"};
    for (int i = 0; i < 4; ++i) {
        CRasterImage view;
        // Views step 448 across and 336 down, leaving 192 of 640 and 144 of 480 pixels shared, 30
        // % each way. For i = 3 the centre is (32 + 320 + 448, 32 + 240 + 336) = (800, 608).
        const double dCx = kMapMargin + kMapViewWidth / 2.0 + (i % 2) * kMapStepX;
        const double dCy = kMapMargin + kMapViewHeight / 2.0 + (i / 2) * kMapStepY;
        if (!CutView(scene, dCx, dCy, kMapAngles[i], 1.0, kMapViewWidth, kMapViewHeight, view))
            return Fail(strError, "not enough memory for the map views");
        // The names follow i % 2 for the column and i / 2 for the row.
        if (!Save(view, folder / names[size_t(i)], FORMAT_JPG, strError)) return false;
    }
    return true;
}

bool WritePhotos(const std::filesystem::path& folder, std::string& strError) {
    std::vector<std::unique_ptr<CRasterImage>> views;
    // Three 800 x 600 views, left to right, overlapping by 35 %; they are saved as 1.jpg to 3.jpg.
    if (!MakeViewChain(SCENE_PHOTO, 1453, 3, 800, 600, 0.35, false, views))
        return Fail(strError, "not enough memory for the photographs");
    for (size_t i = 0; i < views.size(); ++i)
        if (!Save(*views[i], folder / (std::to_string(i + 1) + ".jpg"), FORMAT_JPG, strError)) return false;
    return true;
}

// A 6 x 6 x 6 colour cube and 40 greys: enough for the printed look of a plan.
std::array<RGBQUAD, 256> DrawingPalette() {
    // The cube uses levels 0, 51, …, 255 in RGBQUAD order (blue, green, red, reserved) for entries
    // 0..215. Entries 216..255 are the greys 6, 12, …, 240, which leave out black and white
    // because the cube already has them.
    std::array<RGBQUAD, 256> palette{};
    size_t n = 0;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                palette[n++] = RGBQUAD{uint8_t(b * 51), uint8_t(g * 51), uint8_t(r * 51), 0};
    for (int i = 0; n < palette.size(); ++i, ++n) {
        const uint8_t v = uint8_t(6 + i * 6);
        palette[n] = RGBQUAD{v, v, v, 0};
    }
    return palette;
}

bool WriteDrawings(const std::filesystem::path& folder, std::string& strError) {
    std::vector<std::unique_ptr<CRasterImage>> views;
    // Two 640 x 480 map views overlapping by 40 %. Each is reduced to the 8-bit palette before it
    // is saved as GIF.
    if (!MakeViewChain(SCENE_MAP, 1606, 2, 640, 480, 0.4, false, views))
        return Fail(strError, "not enough memory for the drawings");
    const std::array<RGBQUAD, 256> palette = DrawingPalette();
    for (size_t i = 0; i < views.size(); ++i) {
        const std::filesystem::path path = folder / ("town_plan_" + std::to_string(i + 1) + ".gif");
        if (!views[i]->ReduceBpp(8, palette.data()))
            return Fail(strError, path.string() + ": " + views[i]->LastError());
        if (!Save(*views[i], path, FORMAT_GIF, strError)) return false;
    }
    return true;
}

} // namespace

bool RenderMapSheet(CSceneCanvas& scene) {
    // Size 640 + 448 + 64 by 480 + 336 + 64, i.e. 1152 x 880: the 2x2 view grid plus kMapMargin on
    // every side. The fixed seed renders the same scene every call, matching the saved views.
    return RenderScene(scene, kMapViewWidth + kMapStepX + 2 * kMapMargin,
                       kMapViewHeight + kMapStepY + 2 * kMapMargin, SCENE_MAP, 1871);
}

void BomberRightToLeft(double dX, double dY, double& dLeftX, double& dLeftY) {
    // Recomputed on each call from the constant marked points.
    const auto [a, b] = BomberSimilarity();
    const CPoint2 p = a * CPoint2(dX, dY) + b;
    dLeftX = p.real();
    dLeftY = p.imag();
}

bool WriteTutorialExamples(const std::string& strFolder, std::string& strError) {
    const std::filesystem::path root(strFolder);
    // Folders are written in this order, and the first failure stops the rest; files already
    // written stay.
    return WriteDrawings(root / "Drawing" / "Town plan", strError) &&
           WritePhotos(root / "Photo" / "Golden Horn Bay", strError) &&
           WriteMapSheet(root / "Map" / "Germany", strError) &&
           WriteBomber(root / "Manual" / "Bomber", strError);
}
