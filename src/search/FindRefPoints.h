// Driver of the automatic reference-point search: pre-smoothing, corners and matches on every level
// of the halving pyramid, the affine filtration of all vectors, the diagnostic report and progress.
//
// Runs on the calling thread (its stages fan out over the OpenMP team). The rasters, the vector list
// and the report belong to the caller; the feature arrays live for one call. Allocation failure
// leaves as std::bad_alloc, with the vectors of the completed levels left in the list.
#pragma once

#include "GrayRaster.h"
#include "SearchTypes.h"

#include <string>
#include <vector>

// Appends the vectors (full-resolution search-raster coordinates, row 0 at the bottom) and the report
// lines ("\r\n" line ends). The input rasters are emptied as soon as their smoothed versions exist.
// The parameters are clamped on a copy. Progress: 10 after the smoothing, then twice per level, 100
// at the end; a callback answer of 0 stops the run (false is returned, the list holds the unfiltered
// vectors of the completed levels).
bool FindRefPoints(CGrayRaster& input1, CGrayRaster& input2, const CSurfSearchParams& params,
                   std::vector<CMatchVector>& vectors, std::string& report, const SearchProgressFn& progress);
