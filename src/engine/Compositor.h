// Compositing kernels: fill the rows of a stitch result from image 1, image 2 and the background.
//
// A CCompositeJob is a read-only description of one compositing run (plain pointers into the images
// and the seam analysis arrays, which must not change during the run). The row kernels know nothing
// of threads: each writes exactly one canvas row y (image-1 coordinates, top <= y < bottom) of the
// result, its coverage mask and its alpha plane, so rows may be filled concurrently.
#pragma once

#include "Geometry.h"
#include "JobProgress.h"
#include "RasterImage.h"
#include "RowView.h"

#include <atomic>
#include <cmath>
#include <cstdint>

// Rounds halves away from zero. Values that do not fit comfortably in 64 bits (and NaN) give
// INT64_MIN, which lies outside every image.
inline int64_t RoundToNearest(double v) {
    if (!(std::fabs(v) < 4.0e18)) return INT64_MIN;
    const int64_t n = int64_t(v); // truncation
    const double frac = v - double(n);
    // Comparisons as values, not branches: the fraction is as good as random per pixel.
    return n + int64_t(frac >= 0.5) - int64_t(frac <= -0.5);
}

// Read access to one source image: top-down coordinates, no bounds checks.
struct CSourceView {
    CConstRowView m_pixels;
    CConstRowView m_mask; // 1 bpp; no rows (m_pRow0 nullptr): every pixel covered, also when the
                          // image's mask has every bit set
    const RGBQUAD* m_pPalette = nullptr;

    explicit CSourceView(const CRasterImage& image);

    int Width() const { return int(m_pixels.m_nWidth); }
    int Height() const { return int(m_pixels.m_nHeight); }
    int Bpp() const { return int(m_pixels.m_nBpp); }
    bool HasMask() const { return m_mask.m_pRow0 != nullptr; }
    bool Contains(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < Width() && y < Height(); }
    bool Covered(int x, int y) const { return CoveredIn(MaskRow(y), x); }
    const uint8_t* Row(int y) const { return m_pixels.Row(y); }
    RGBQUAD Color(int x, int y) const { return ColorIn(Row(y), x); }

    // The same reads within one row fetched once, for kernels that stay on a row: MaskRow is
    // nullptr without a mask, and CoveredIn takes it so.
    const uint8_t* MaskRow(int y) const { return HasMask() ? m_mask.Row(y) : nullptr; }
    static bool CoveredIn(const uint8_t* maskRow, int x) {
        return !maskRow || ((maskRow[x >> 3] >> (7 - (x & 7))) & 1);
    }
    RGBQUAD ColorIn(const uint8_t* row, int x) const {
        switch (m_pixels.m_nBpp) {
        case 24:
            return RGBQUAD{row[3 * x], row[3 * x + 1], row[3 * x + 2], 0};
        case 8:
            return m_pPalette[row[x]];
        case 4:
            return m_pPalette[(x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4)];
        default:
            return m_pPalette[(row[x >> 3] >> (7 - (x & 7))) & 1];
        }
    }
};

// Source of one pixel or sub-sample.
enum SourceTag : int { TAG_BACKGROUND = 0, TAG_IMAGE1 = 1, TAG_IMAGE2 = 2 };

struct CCompositeJob {
    CSourceView m_image1;
    CSourceView m_image2;
    // Canvas-sized result with a fresh coverage mask (all 1: kernels clear only uncovered pixels) and,
    // when transparent, an alpha plane.
    CRasterImage* m_pResult = nullptr;
    int m_nLeft = 0, m_nTop = 0, m_nRight = 0, m_nBottom = 0;
    C2DLine m_seam;
    CStitchTransform m_toImage2;
    RGBQUAD m_background{};
    int m_nOrientation = 0;
    bool m_bFillCorners = false;
    bool m_bTransparent = false;
    int m_nSmooth = 1; // sub-samples per axis
    // Colour correction; off when the correction distance is 0.
    bool m_bColorCorrection = false;
    int m_nCorrectionDistance = 0;
    const int16_t* m_pDiffR = nullptr; // one entry per seam index
    const int16_t* m_pDiffG = nullptr;
    const int16_t* m_pDiffB = nullptr;
    // Weights of the correction (image 1's sign) of the whole distances 0 .. m_nWeightCount - 1, for
    // the kernels to look up rather than divide; none: each is worked out where needed.
    const int* m_pWeights = nullptr;
    int64_t m_nWeightCount = 0;
    // Image shift of the plain kernel along rows m_nShiftTop..m_nShiftBottom; off without a curve.
    bool m_bImageShift = false;
    const double* m_pShift = nullptr;
    int m_nShiftCount = 0;
    int m_nShiftTop = 0, m_nShiftBottom = 0;

    CCompositeJob(const CRasterImage& image1, const CRasterImage& image2)
        : m_image1(image1), m_image2(image2) {}
};

// Colour of a background pixel of a transparent result at canvas offset (i, j): 8 x 8 squares.
inline RGBQUAD CheckerboardColor(int64_t i, int64_t j) {
    const uint8_t v = ((i ^ j) & 15) > 7 ? 255 : 221;
    return RGBQUAD{v, v, v, 0};
}

// Moves an image colour towards the other image's by the seam difference at index k, fading out
// with the distance |v| from the seam.
RGBQUAD CorrectColor(const CCompositeJob& job, RGBQUAD color, int tag, double v, int64_t k);

// The last source pixel read from one image, reused while samples stay in it.
struct CPixelCache {
    int m_nX = -1, m_nY = -1;
    RGBQUAD m_color{};
    bool m_bCovered = false;
};

// Nearest palette index of recently written colours, for indexed results (direct-mapped).
struct CPaletteIndexCache {
    static constexpr int SIZE = 4096;
    uint32_t m_keys[SIZE] = {}; // 0x01RRGGBB when filled
    uint8_t m_indices[SIZE] = {};
    uint8_t IndexOf(const CRasterImage& result, RGBQUAD c);
};

// Per-thread scratch of the row kernels; starts empty for each thread of a run. A cache line of its
// own, so that the states of neighbouring threads (kept side by side) never share one.
struct alignas(64) CRowState {
    CPixelCache m_last1;
    CPixelCache m_last2;
    CPaletteIndexCache m_palette;
};

void CompositePlainRow(const CCompositeJob& job, int y, CRowState& state);
void CompositeSmoothRow(const CCompositeJob& job, int y, CRowState& state);
// Side-by-side join: image 1 at the origin, image 2 at (ox, oy), no seam; input masks not consulted.
void CompositeSideBySideRow(const CCompositeJob& job, int y, int ox, int oy, CRowState& state);

// Progress of a row loop: every row y that is a multiple of 10 adds 10 to the row counter and
// reports counter * 100 / height. Shared by the threads of one run.
class CRowProgress {
  public:
    CRowProgress(const JobProgressFn& progressFn, bool bProgressOn, int height)
        : m_progressFn(progressFn), m_bProgressOn(bProgressOn), m_nHeight(height) {}
    // False when row y is to be skipped because the job has been cancelled.
    bool BeforeRow(int y);
    bool IsCancelled() const { return m_bCancel.load(std::memory_order_relaxed); }

  private:
    const JobProgressFn& m_progressFn;
    bool m_bProgressOn;
    int m_nHeight;
    std::atomic<int> m_nCounter{0};
    std::atomic<bool> m_bCancel{false};
};

// Fills every canvas row with the plain or the smoothing kernel, rows split over the threads by
// ParallelRows. False when cancelled (the result then holds a partial picture).
bool CompositeAllRows(const CCompositeJob& job, bool bSmoothing, const JobProgressFn& progressFn,
                      bool bProgressOn);
