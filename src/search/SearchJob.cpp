#include "SearchJob.h"

#include "AffineFit.h"
#include "FindRefPoints.h"
#include "GrayRaster.h"
#include "RasterImage.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

namespace {

// How far the refinement moved image 2's point relative to image 1's: the change of the pair's
// displacement, which is what the stitch sees.
double MoveAgainstFit(const CAffineFit& fit, const CRefinedPoint& r) {
    const double dx = r.m_to1.x - r.m_from1.x, dy = r.m_to1.y - r.m_from1.y;
    const double ex = (r.m_to.x - r.m_from.x) - (fit.a1 * dx + fit.a2 * dy);
    const double ey = (r.m_to.y - r.m_from.y) - (fit.b1 * dx + fit.b2 * dy);
    return std::hypot(ex, ey);
}

// Re-matches p21 and p22 at full resolution against the transform fitted to all filtered vectors
// (top-down coordinates) and writes one line per point.
void RefineJobPoints(const CRasterImage& image1, const CRasterImage& image2,
                     const std::vector<CMatchVector>& vectors, CSearchJobResult& result) {
    CAffineFit fit;
    fit.SetPairs(vectors);
    FitAffine(fit);
    const std::array<CRefinedPoint, 2> refined =
        RefinePairs(image1, image2, fit, {result.p11, result.p12}, {result.p21, result.p22});
    CIntPoint* firsts[2] = {&result.p11, &result.p12};
    CIntPoint* seconds[2] = {&result.p21, &result.p22};
    for (int k = 0; k < 2; ++k) {
        CRefinedPoint& r = result.m_refined[k];
        r = refined[size_t(k)];
        *firsts[k] = r.m_to1;
        *seconds[k] = r.m_to;
        char line[256];
        if (r.Moved())
            std::snprintf(
                line, sizeof line,
                "Refined pair %i: p1%i (%i, %i) -> (%i, %i), p2%i (%i, %i) -> (%i, %i), moved by %.2lf px "
                "against the fit\r\n",
                k + 1, k + 1, r.m_from1.x, r.m_from1.y, r.m_to1.x, r.m_to1.y, k + 1, r.m_from.x, r.m_from.y,
                r.m_to.x, r.m_to.y, MoveAgainstFit(fit, r));
        else
            std::snprintf(line, sizeof line, "Refined pair %i: unchanged\r\n", k + 1);
        result.m_strRefineReport += line;
    }
    result.m_bRefined = true;
    result.m_strReport += "\r\n" + result.m_strRefineReport;
}

} // namespace

CSearchJobResult RunSearchJob(const CRasterImage& image1, const CRasterImage& image2,
                              const CSurfSearchParams& params, int nOrientation,
                              const SearchProgressFn& progress) {
    CSearchJobResult result;
    std::vector<CMatchVector> vectors;
    bool completed = true;
    try {
        CGrayRaster raster1 = MakeSearchRaster(image1);
        CGrayRaster raster2 = MakeSearchRaster(image2);
        const auto start = std::chrono::steady_clock::now();
        try {
            completed = FindRefPoints(raster1, raster2, params, vectors, result.m_strReport, progress);
        } catch (const std::bad_alloc&) {
            // Carried on with the vectors of the levels completed so far.
            result.m_bOutOfMemory = true;
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        result.m_dSeconds =
            double(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) / 1000.0;
    } catch (const std::bad_alloc&) {
        result.m_bOutOfMemory = true; // no room for the search rasters: nothing was searched
    }
    if (result.m_bOutOfMemory) result.m_strError = "Memory allocation error!";
    if (!completed) {
        result.m_nResult = SEARCH_CANCELED;
        return result;
    }
    TurnVectors(vectors, int(image1.Height()), int(image2.Height()));
    ChooseJobPoints(vectors, nOrientation, result);
    if (params.bRefinePoints && result.m_nResult == SEARCH_POINTS_FOUND) {
        const auto start = std::chrono::steady_clock::now();
        try {
            RefineJobPoints(image1, image2, vectors, result);
        } catch (const std::bad_alloc&) {
            // No room for the refinement's few small windows: the points stay as found, and the
            // search's own result stands.
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        result.m_dSeconds +=
            double(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) / 1000.0;
        result.m_dRefineSeconds = std::chrono::duration<double>(elapsed).count();
    }
    return result;
}

void ChooseJobPoints(const std::vector<CMatchVector>& vectors, int nOrientation, CSearchJobResult& result) {
    result.m_nVectors = int(vectors.size());
    if (vectors.size() <= 5) {
        result.m_nResult = SEARCH_TOO_FEW_VECTORS;
    } else if (ChooseReferencePoints(vectors, nOrientation, result.p11, result.p12, result.p21, result.p22)) {
        result.m_nResult = SEARCH_POINTS_FOUND;
    } else {
        result.m_nResult = SEARCH_NOT_SELECTABLE;
    }
}
