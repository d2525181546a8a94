/*
 * Brings the search parameters back into range in place, and reports whether any of them had to
 * change.
 */
#include "SearchTypes.h"

#include <cmath>

bool CSurfSearchParams::Clamp() {
    const CSurfSearchParams defaults;
    const CSurfSearchParams before = *this;
    auto clampInt = [](int& v, int lo, int hi) { v = v < lo ? lo : (v > hi ? hi : v); };
    clampInt(nScales, 1, 32);
    clampInt(nBestCorners, 1, 50000);
    clampInt(cornerMaskSize, 1, 255);
    clampInt(localMaxMask, 0, 255);
    auto finite = [](double& v, double fallback) {
        if (!std::isfinite(v)) v = fallback;
    };
    finite(minCornerness, defaults.minCornerness);
    finite(searchDist, defaults.searchDist);
    finite(descriptorThreshold, defaults.descriptorThreshold);
    finite(rmseThreshold, defaults.rmseThreshold);
    // Non-finite values are replaced before the sign checks, so a searchDist of -infinity becomes
    // the default 1000000.0 rather than 0.
    if (searchDist < 0.0) searchDist = 0.0;
    if (rmseThreshold < 0.0) rmseThreshold = 0.0;
    // A field that held NaN compares unequal to its replaced value, so the call returns true.
    return !(before.nScales == nScales && before.nBestCorners == nBestCorners &&
             before.cornerMaskSize == cornerMaskSize && before.localMaxMask == localMaxMask &&
             before.minCornerness == minCornerness && before.searchDist == searchDist &&
             before.descriptorThreshold == descriptorThreshold && before.rmseThreshold == rmseThreshold);
}
