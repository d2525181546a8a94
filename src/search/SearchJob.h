// The reference-point search job shared by the command-line driver and the interactive program:
// grey search rasters of both images, the multi-scale search, the turn to top-down coordinates and
// the choice of two well-spread pairs of reference points.
//
// The job reads the two images (it never changes or keeps them) and owns everything it allocates;
// jobs share no state. The progress callback is called on the calling thread only.
#pragma once

#include "RefinePoints.h"
#include "SearchTypes.h"

#include <string>
#include <vector>

class CRasterImage;

enum SearchJobResultCode : int {
    SEARCH_POINTS_FOUND = 0,    // p11, p12, p21, p22 are set
    SEARCH_CANCELED = 1,        // the progress callback asked to stop
    SEARCH_TOO_FEW_VECTORS = 2, // 5 or fewer vectors survived the filtration
    SEARCH_NOT_SELECTABLE = 3,  // no pair of vectors could be chosen
};

struct CSearchJobResult {
    int m_nResult = SEARCH_CANCELED; // a SearchJobResultCode
    // Reference points in top-down pixel coordinates of image 1 (p11, p12) and image 2 (p21, p22);
    // meaningful for SEARCH_POINTS_FOUND only, (-1, -1) otherwise.
    CIntPoint p11{-1, -1};
    CIntPoint p12{-1, -1};
    CIntPoint p21{-1, -1};
    CIntPoint p22{-1, -1};
    double m_dSeconds = 0.0;       // time of the search proper (without making the rasters), seconds
    double m_dRefineSeconds = 0.0; // of which the refinement's (to the microsecond)
    // The search ran out of memory. The job then carries on with the vectors found until that moment,
    // so m_nResult is still meaningful; m_strError holds the text to show or log.
    bool m_bOutOfMemory = false;
    std::string m_strError;
    int m_nVectors = 0;      // vectors the choice was made from
    std::string m_strReport; // the search's diagnostic report (lines end with "\r\n")
    // With params.bRefinePoints and points found: p21 and p22 as found and as refined (the points
    // above are the refined ones), and one report line per point saying whether and how far it moved.
    bool m_bRefined = false;
    CRefinedPoint m_refined[2];
    std::string m_strRefineReport;
};

// Runs the whole job. nOrientation: 0 panes side by side, 1 one above the other. The parameters are
// clamped (CSurfSearchParams::Clamp) on a copy; the first window is params.localMaxMask, to which
// callers pass 31. progress may be empty. Never throws.
CSearchJobResult RunSearchJob(const CRasterImage& image1, const CRasterImage& image2,
                              const CSurfSearchParams& params, int nOrientation,
                              const SearchProgressFn& progress);

// The job's last step on the filtered vectors (top-down coordinates): 5 or fewer give
// SEARCH_TOO_FEW_VECTORS, otherwise the choice of a pair sets the points or fails.
void ChooseJobPoints(const std::vector<CMatchVector>& vectors, int nOrientation, CSearchJobResult& result);
