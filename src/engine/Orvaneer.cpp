/*
 * Runs one stitch job. SetUp stores the images, the first two point pairs, the options and the
 * callbacks. Stitch then fits the transform and its inverse, puts the seam through image 1's
 * points and bounds the canvas by each image's side of the seam. It creates the result with a mask
 * and optional alpha, runs the optional shift and colour analysis, and composites the rows through
 * a CCompositeJob snapshot. The side-by-side pair joins the images without points.
 */
#include "Orvaneer.h"

#include "Compositor.h"
#include "JobProgress.h"
#include "MemoryLimit.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Canvas bounds beyond this many pixels from the origin cannot be held by any machine.
constexpr double MAX_CANVAS_COORDINATE = double(1 << 30);

// Takes bits 16-23, 8-15 and 0-7 in that order, so a 0x00BBGGRR value yields BB, GG, RR, then
// alpha.
RGBQUAD ColorFromColorref(uint32_t colorref, uint8_t alpha) {
    return RGBQUAD{uint8_t(colorref >> 16), uint8_t(colorref >> 8), uint8_t(colorref), alpha};
}

} // namespace

const char* const COrvaneer::NO_MEMORY_QUESTION = "The images can't be stitched because lack of free "
                                                  "memory.\nDo you want try to stitch images without raster "
                                                  "smoothing?";

const char* const COrvaneer::CANCELLED_TEXT = "The stitch was cancelled";

COrvaneer::COrvaneer() = default;
COrvaneer::~COrvaneer() = default;

int COrvaneer::SetUp(const CRasterImage* image1, const CRasterImage* image2, CRasterImage* result,
                     int orientation, const C2DPoint* points1, const C2DPoint* points2,
                     const COptions& options, JobProgressFn progressFn, int progressOn) {
    // Cleared first: ComputeGeometry refuses a count below two, so an early return leaves no stale
    // points usable.
    m_nPointCount = 0;
    if (!image1 || !image1->IsValid()) return 1;
    if (!image2 || !image2->IsValid()) return 2;
    if (!result) return 3;
    if (!points1) return 4;
    if (!points2) return 5;
    if (progressOn && !progressFn) return 7;
    m_pImage1 = image1;
    m_pImage2 = image2;
    m_pResult = result;
    m_nOrientation = orientation;
    // Entries past the two copied ones are zeroed; only two points are read from each caller
    // array.
    std::fill(std::begin(m_points1), std::end(m_points1), C2DPoint{});
    std::fill(std::begin(m_points2), std::end(m_points2), C2DPoint{});
    std::copy(points1, points1 + 2, m_points1);
    std::copy(points2, points2 + 2, m_points2);
    m_nPointCount = 2;
    m_options = options;
    m_progressFn = std::move(progressFn);
    m_nProgressOn = progressOn;
    // A working copy: Stitch may turn it off for this job while m_options keeps the setting.
    m_bSmoothing = options.m_bIsSmoothStitchRaster;
    m_nBackground = uint32_t(options.m_nStitchBackgroundColor);
    // A transparent background is white with alpha 0; otherwise the options' colour is used,
    // opaque.
    m_backgroundPixel = options.m_nIsTransparentBackground ? RGBQUAD{255, 255, 255, 0}
                                                           : ColorFromColorref(m_nBackground, 255);
    return 0;
}

int COrvaneer::SetUpSideBySide(const CRasterImage* image1, const CRasterImage* image2, CRasterImage* result,
                               int orientation, const COptions& options) {
    // The point count stays zero, so Stitch after this setup returns STITCH_NO_TRANSFORM; progress
    // always goes through ReportJobProgress, so g_bJobCancel can stop the job.
    m_nPointCount = 0;
    if (!image1 || !image1->IsValid()) return 1;
    if (!image2 || !image2->IsValid()) return 2;
    if (!result) return 3;
    m_pImage1 = image1;
    m_pImage2 = image2;
    m_pResult = result;
    m_nOrientation = orientation;
    m_options = options;
    m_progressFn = ReportJobProgress;
    m_nProgressOn = 1;
    m_bSmoothing = options.m_bIsSmoothStitchRaster;
    m_nBackground = uint32_t(options.m_nStitchBackgroundColor);
    m_backgroundPixel = options.m_nIsTransparentBackground ? RGBQUAD{255, 255, 255, 0}
                                                           : ColorFromColorref(m_nBackground, 255);
    return 0;
}

bool COrvaneer::Progress(int percent) const {
    // True means carry on: always with reporting off or no function, otherwise until the function
    // returns 0.
    return !m_nProgressOn || !m_progressFn || m_progressFn(percent) != 0;
}

bool COrvaneer::ImagesSharePalette() const {
    const uint32_t n1 = m_pImage1->ColorCount();
    const uint32_t n2 = m_pImage2->ColorCount();
    // Images without colours never share; counts must match, palettes of up to two entries pass
    // without comparison, and larger ones must match entry by entry.
    if (n1 == 0 || n1 != n2) return false;
    return n1 <= 2 || std::equal(m_pImage1->Palette(), m_pImage1->Palette() + n1, m_pImage2->Palette());
}

void COrvaneer::ComputeBounds() {
    // With smoothing the box spans pixel edges, 0 to Width; without it, pixel centres, 0 to Width
    // - 1.
    const C2DRect box1 =
        (m_bSmoothing ? C2DRect{0, 0, double(m_pImage1->Width()), double(m_pImage1->Height())}
                      : C2DRect{0, 0, double(m_pImage1->Width()) - 1, double(m_pImage1->Height()) - 1})
            .Normalize();
    const C2DRect box2 =
        (m_bSmoothing ? C2DRect{0, 0, double(m_pImage2->Width()), double(m_pImage2->Height())}
                      : C2DRect{0, 0, double(m_pImage2->Width()) - 1, double(m_pImage2->Height()) - 1})
            .Normalize();
    C2DPointArr points;
    // The canvas takes image 1's corners on the seam's positive side plus the seam's crossings
    // with image 1's box.
    for (const C2DPoint& corner : {C2DPoint{box1.x0, box1.y1}, C2DPoint{box1.x1, box1.y1},
                                   C2DPoint{box1.x1, box1.y0}, C2DPoint{box1.x0, box1.y0}})
        if (m_seam.ValueAt(corner) > 0) points.push_back(corner);
    m_seam.IntersectRect(box1, points);

    C2DPolyline outline2;
    // Image 2's corners are mapped into image-1 coordinates, and those on the non-positive side
    // count; the outline is closed below so that all four edges are tested.
    for (const C2DPoint& corner : {C2DPoint{box2.x0, box2.y0}, C2DPoint{box2.x1, box2.y0},
                                   C2DPoint{box2.x1, box2.y1}, C2DPoint{box2.x0, box2.y1}}) {
        const C2DPoint p = m_toImage1.Apply(corner);
        outline2.push_back(p);
        if (m_seam.ValueAt(p) <= 0) points.push_back(p);
    }
    outline2.push_back(outline2.front());
    m_seam.IntersectPolyline(outline2, points);

    double minX = 1000000, minY = 1000000, maxX = -1000000, maxY = -1000000;
    for (const C2DPoint& p : points) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
    // Bounds are zeroed first, so an empty point set gives an empty canvas.
    m_nLeft = m_nTop = m_nRight = m_nBottom = 0;
    if (points.empty()) return;
    // A canvas this far out cannot be created; mark it so by an absurd size.
    for (double v : {minX, minY, maxX, maxY}) {
        // The negated test also catches NaN.
        if (!(std::fabs(v) < MAX_CANVAS_COORDINATE)) {
            m_nLeft = m_nTop = -int(MAX_CANVAS_COORDINATE);
            m_nRight = m_nBottom = int(MAX_CANVAS_COORDINATE);
            return;
        }
    }
    m_nLeft = int(RoundToNearest(minX));
    m_nRight = int(RoundToNearest(maxX));
    m_nTop = int(RoundToNearest(minY));
    m_nBottom = int(RoundToNearest(maxY));
    // Pixel-centre bounds end on the last pixel, so one is added to make Right and Bottom
    // exclusive: centres 0..99 give Right 100.
    if (!m_bSmoothing) {
        ++m_nRight;
        ++m_nBottom;
    }
}

bool COrvaneer::CreateCanvas(uint32_t bpp, bool& bNoMemory) {
    // 64-bit differences: the ±2^30 bounds give 2^31, which is beyond int.
    const int64_t width = int64_t(m_nRight) - m_nLeft;
    const int64_t height = int64_t(m_nBottom) - m_nTop;
    bNoMemory = false;
    if (width <= 0 || height <= 0) {
        m_pResult->Create(0, 0, bpp); // sets the container's text for an empty image
        return false;
    }
    // Canvas, mask and alpha are checked as a whole before any is made, so a result that cannot be
    // completed fails before it touches a page (the mask is written as soon as it exists).
    const uint64_t canvasBytes = PaddedRowBytes(uint64_t(width), bpp > 8 ? 24 : bpp) * uint64_t(height);
    const uint64_t maskBytes = PaddedRowBytes(uint64_t(width), 1) * uint64_t(height);
    const uint64_t alphaBytes = m_options.m_nIsTransparentBackground ? uint64_t(width) * uint64_t(height) : 0;
    // The double sum catches totals that would wrap in 64 bits: 2^31 x 2^31 pixels at 3 bytes is
    // about 1.4e19.
    if (double(canvasBytes) + double(maskBytes) + double(alphaBytes) > 1e18 ||
        !CanAllocateBytes(canvasBytes + maskBytes + alphaBytes)) {
        m_pResult->SetLastError("Not enough memory to create a result of " + std::to_string(width) + " x " +
                                std::to_string(height) + " pixels");
        bNoMemory = true;
        return false;
    }
    if (!m_pResult->Create(uint32_t(width), uint32_t(height), bpp, m_pResult->Format())) {
        // A non-empty size fails only for want of memory.
        bNoMemory = true;
        return false;
    }
    return true;
}

void COrvaneer::DiscardResult() {
    // A half-made result must not look valid to the caller; its error text stays.
    std::string strError = m_pResult->LastError();
    m_pResult->Destroy();
    m_pResult->SetLastError(std::move(strError));
}

bool COrvaneer::ComputeGeometry() {
    // Order matters: the inverse needs m_toImage2, and ComputeBounds reads m_seam and m_toImage1.
    if (m_nPointCount < 2 || m_toImage2.ComputeTransform(m_points1, m_points2, m_nPointCount) != TRANSFORM_OK)
        return false;
    m_toImage1 = m_toImage2.Invert();
    m_seam = C2DLine::Through(m_points1[0], m_points1[1]);
    ComputeBounds();
    return true;
}

bool COrvaneer::PlanCanvas(uint64_t& width, uint64_t& height, uint32_t& bpp) {
    if (!ComputeGeometry()) return false;
    // Uses the same geometry and depth rule as Stitch's first attempt, and negative extents count
    // as 0; the stage results are recomputed on the way.
    width = uint64_t(std::max<int64_t>(int64_t(m_nRight) - m_nLeft, 0));
    height = uint64_t(std::max<int64_t>(int64_t(m_nBottom) - m_nTop, 0));
    bpp = ImagesSharePalette() && !m_bSmoothing ? m_pImage1->Bpp() : 24;
    return true;
}

int COrvaneer::Cancelled() {
    // Nobody may take a half-composited canvas for a result.
    m_pResult->SetLastError(CANCELLED_TEXT);
    DiscardResult();
    return STITCH_CANCELLED;
}

int COrvaneer::Stitch() {
    try {
        if (!ComputeGeometry()) return STITCH_NO_TRANSFORM;

        const bool bSharePalette = ImagesSharePalette();
        // Palette depth is used only with matching palettes and smoothing off; otherwise the
        // canvas is 24 bits.
        uint32_t bpp = bSharePalette && !m_bSmoothing ? m_pImage1->Bpp() : 24;
        bool bNoMemory = false;
        if (!CreateCanvas(bpp, bNoMemory)) {
            if (!m_nProgressOn) return STITCH_NO_RESULT;
            if (m_options.m_bIsShowCxImageErrorReport && m_reportFn) m_reportFn(m_pResult->LastError());
            // Retries only after a memory failure, with shared palettes and smoothing on, when the
            // user answers Yes; the retry uses image 1's depth without smoothing.
            if (!(bNoMemory && bSharePalette && m_bSmoothing && m_questionFn &&
                  m_questionFn(NO_MEMORY_QUESTION)))
                return STITCH_NO_RESULT;
            m_bSmoothing = false; // this job only; the settings stay as they are
            bpp = m_pImage1->Bpp();
            if (!CreateCanvas(bpp, bNoMemory)) return STITCH_NO_RESULT;
        }
        if (bpp != 24) m_pResult->SetPalette(m_pImage1->Palette(), m_pImage1->ColorCount());
        const bool bTransparent = m_options.m_nIsTransparentBackground != 0;
        if (!m_pResult->CreateMask() || (bTransparent && !m_pResult->CreateAlpha())) {
            DiscardResult();
            return STITCH_NO_RESULT;
        }

        // A false return from FitShiftCurve means cancelled, so the result is emptied.
        if (m_options.m_bIsImageShift) {
            BuildProfiles(m_options.m_dProfileDelta);
            if (!FitShiftCurve()) return Cancelled();
        }
        if (m_options.m_nIsUseColorCorrection)
            BuildColorStatistics(m_options.m_dColorStatDistance, m_nStatRadius);

        // The job is built only now, after the shift and colour data exist.
        if (!CompositeAllRows(CompositeJob(), m_bSmoothing, m_progressFn, m_nProgressOn != 0))
            return Cancelled();

        m_pResult->SetDpi(m_pImage1->DpiX(), m_pImage1->DpiY());
        return STITCH_DONE;
    } catch (const std::bad_alloc&) {
        DiscardResult();
        m_pResult->SetLastError("Not enough memory to stitch the images");
        return STITCH_NO_RESULT;
    }
}

CCompositeJob COrvaneer::CompositeJob() const {
    // Holds pointers into m_diffR/G/B and m_shift, so those vectors must not be resized while the
    // job is in use.
    CCompositeJob job(*m_pImage1, *m_pImage2);
    job.m_pResult = m_pResult;
    job.m_nLeft = m_nLeft;
    job.m_nTop = m_nTop;
    job.m_nRight = m_nRight;
    job.m_nBottom = m_nBottom;
    job.m_seam = m_seam;
    job.m_toImage2 = m_toImage2;
    job.m_background = m_backgroundPixel;
    job.m_nOrientation = m_nOrientation;
    job.m_bFillCorners = m_options.m_bIsComboStitching;
    job.m_bTransparent = m_options.m_nIsTransparentBackground != 0;
    job.m_nSmooth = std::clamp(m_options.m_nSmoothValue, 1, MAX_SMOOTH_VALUE);
    // Without a fade distance the correction ratio is undefined: leave the colours alone.
    job.m_bColorCorrection = m_options.m_nIsUseColorCorrection != 0 && m_nCorrectionDistance > 0;
    job.m_nCorrectionDistance = m_nCorrectionDistance;
    job.m_pDiffR = m_diffR.data();
    job.m_pDiffG = m_diffG.data();
    job.m_pDiffB = m_diffB.data();
    // The shift rows span the truncated y of image 1's two points: 10.7 and 250.2 give 10 to 250.
    job.m_nShiftTop = int(std::trunc(std::min(m_points1[0].y, m_points1[1].y)));
    job.m_nShiftBottom = int(std::trunc(std::max(m_points1[0].y, m_points1[1].y)));
    // Equal rows of p11 and p12 leave the shift index undefined: no shift then.
    job.m_bImageShift =
        m_options.m_bIsImageShift && m_nShiftCount > 0 && job.m_nShiftBottom > job.m_nShiftTop;
    job.m_pShift = m_shift.data();
    job.m_nShiftCount = m_nShiftCount;
    return job;
}

int COrvaneer::StitchSideBySide() {
    if (!m_pImage1 || !m_pImage2 || !m_pResult) return SIDE_BY_SIDE_NO_RESULT;
    const int64_t W1 = m_pImage1->Width(), H1 = m_pImage1->Height();
    const int64_t W2 = m_pImage2->Width(), H2 = m_pImage2->Height();
    // The bounds treat image 2 as placed at (ox, oy), below image 1 for orientation 1 and to its
    // right otherwise. Example: 100x80 beside 60x120 gives ox = 100, oy = -20 and a canvas from
    // (0,-20) to (160,100).
    const int64_t ox = m_nOrientation == 1 ? (W1 - W2) / 2 : W1;
    const int64_t oy = m_nOrientation == 1 ? H1 : (H1 - H2) / 2;
    const int64_t left = std::min<int64_t>(0, ox), top = std::min<int64_t>(0, oy);
    const int64_t right = std::max(W1, ox + W2), bottom = std::max(H1, oy + H2);
    const int64_t limit = int64_t(MAX_CANVAS_COORDINATE);
    // Extents that cannot be represented fall back to 0..2^30 on each axis.
    const bool bRepresentable = -left < limit && -top < limit && right < limit && bottom < limit;
    m_nLeft = bRepresentable ? int(left) : 0;
    m_nTop = bRepresentable ? int(top) : 0;
    m_nRight = bRepresentable ? int(right) : int(limit);
    m_nBottom = bRepresentable ? int(bottom) : int(limit);

    // There is no smoothing here, so shared palettes always keep image 1's depth.
    const uint32_t bpp = ImagesSharePalette() ? m_pImage1->Bpp() : 24;
    bool bNoMemory = false;
    if (!CreateCanvas(bpp, bNoMemory)) {
        if (!m_nProgressOn) return SIDE_BY_SIDE_NO_RESULT;
        if (m_options.m_bIsShowCxImageErrorReport && m_reportFn) m_reportFn(m_pResult->LastError());
        return bNoMemory ? SIDE_BY_SIDE_NO_MEMORY : SIDE_BY_SIDE_NO_RESULT;
    }
    if (bpp != 24) m_pResult->SetPalette(m_pImage1->Palette(), m_pImage1->ColorCount());
    const bool bTransparent = m_options.m_nIsTransparentBackground != 0;
    if (!m_pResult->CreateMask() || (bTransparent && !m_pResult->CreateAlpha())) {
        DiscardResult();
        return SIDE_BY_SIDE_NO_MEMORY;
    }

    const CCompositeJob job = CompositeJob();
    CRowState state;
    CRowProgress progress(m_progressFn, m_nProgressOn && m_progressFn, m_nBottom - m_nTop);
    // Rows run only while BeforeRow allows; the cancel is checked once, after the loop.
    for (int y = m_nTop; y < m_nBottom; ++y)
        if (progress.BeforeRow(y)) CompositeSideBySideRow(job, y, int(ox), int(oy), state);
    if (progress.IsCancelled()) {
        // Cancelled's own code is dropped in favour of the side-by-side code.
        Cancelled();
        return SIDE_BY_SIDE_CANCELLED;
    }
    m_pResult->SetDpi(m_pImage1->DpiX(), m_pImage1->DpiY());
    return SIDE_BY_SIDE_DONE;
}
