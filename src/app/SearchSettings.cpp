/*
 * Copies the detector settings from the options record, field by field, into one search parameter
 * set.
 */
#include "SearchSettings.h"

CSurfSearchParams SearchParamsOf(const COptions& options) {
    CSurfSearchParams params;
    params.cornerMaskSize = options.m_nSDcornerMaskSize;
    params.minCornerness = options.m_dSDminCornerness;
    // Fixed at 31 whatever the settings record holds, so editing the stored window never changes
    // the search.
    params.localMaxMask = 31;
    params.nBestCorners = options.m_nSDnBestCorners;
    params.searchDist = options.m_dSDsearchDist;
    params.bestMatchesNumber = options.m_nSDbestMatchesNumber;
    params.descriptorThreshold = options.m_dSDdescriptorThreshold;
    params.rmseThreshold = options.m_dSDRMSE;
    params.nScales = options.m_nSDnScales;
    params.bRefinePoints = options.m_bIsRefineRefPoints;
    return params;
}
