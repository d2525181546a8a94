// Plain types shared by the stages of the automatic reference-point search: integer points,
// displacement vectors, the search parameters and the progress callback.
//
// Positions inside the search (corners, features, vectors before the turn) are search-raster
// coordinates: x = column, y = row with row 0 at the bottom of the picture, in pixels of the level
// they were found on unless stated otherwise. Everything here is a value type; no thread safety
// concerns beyond those of ordinary values.
#pragma once

#include <functional>

struct CIntPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const CIntPoint&, const CIntPoint&) = default;
};

// One accepted match: image-1 position (x1, y1), image-2 position (x2, y2), and the scale of the level
// it was found on (1, 0.5, 0.25, ...) once the driver has brought it to full resolution.
struct CMatchVector {
    double x1 = 0.0;
    double y1 = 0.0;
    double x2 = 0.0;
    double y2 = 0.0;
    double scale = 1.0;
    friend bool operator==(const CMatchVector&, const CMatchVector&) = default;
};

// Search parameters; the defaults are those of the settings record. The caller copies the settings
// values in (cornerMaskSize from m_nSDcornerMaskSize, and so on) and the search clamps them itself.
struct CSurfSearchParams {
    int cornerMaskSize = 3;           // side of the structure-tensor mask, pixels of the level
    double minCornerness = 10.0;      // smallest accepted cornerness, squared Sobel units
    int localMaxMask = 31;            // local-maximum window at the first level, pixels
    int nBestCorners = 5000;          // corners kept per image and level
    double searchDist = 1000000.0;    // largest displacement, thousands of full-resolution pixels
    int bestMatchesNumber = 1;        // carried along; at most one match per feature is made
    double descriptorThreshold = 0.3; // largest accepted descriptor distance (0 .. 2)
    double rmseThreshold = 3.0;       // filtration stops at this residual, full-resolution pixels
    int nScales = 3;                  // pyramid levels
    bool bRefinePoints = false;       // re-match the chosen image-2 points at full resolution

    // Brings out-of-range values to the nearest sane one: nScales to 1 .. 32, nBestCorners to
    // 1 .. 50000, cornerMaskSize to 1 .. 255, localMaxMask to 0 .. 255, negative searchDist and
    // rmseThreshold to 0; a non-finite real becomes its default. Returns true when anything changed.
    bool Clamp();
};

// Progress callback of the search: gets a percentage, returns 0 to stop the search. May be empty.
using SearchProgressFn = std::function<int(int)>;
