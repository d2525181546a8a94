#include "SearchJob.h"

#include "AffineFit.h"
#include "FindRefPoints.h"
#include "GrayRaster.h"
#include "RasterImage.h"

#include <chrono>
#include <new>
#include <vector>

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
