// Minimum-eigenvalue corner detector of the search: the cornerness map of a grey raster, the
// suppression of everything but local maxima, and the selection of the strongest corners.
//
// Positions are search-raster coordinates of the level (x = column, y = row, row 0 at the bottom).
// Functions are reentrant and split their rows over the OpenMP team; the numbers never depend on
// the split. Allocation failure throws std::bad_alloc.
#pragma once

#include "GrayRaster.h"
#include "SearchTypes.h"

#include <cstdint>
#include <vector>

struct CCornerScore {
    int x = 0;
    int y = 0;
    float score = 0.0f;
};

// Smaller eigenvalue of the mean Sobel structure tensor over a maskSize x maskSize mask (maskSize of
// at least 1) at every pixel whose mask lies inside the raster, 0 elsewhere. Rows are split over the
// OpenMP team; the numbers do not depend on the split.
CFloatRaster MeasureCornerness(const CGrayRaster& raster, int maskSize);

// The measure of one pixel from its mask sums (Sxx, Sxy, Syy of the Sobel products over `area` mask
// pixels): the smaller eigenvalue of their mean, as a float.
float CornernessOfSums(double sxx, double sxy, double syy, double area);

// CornernessOfSums of `count` pixels into `out`: the same numbers, most of them found without the
// divisions. `unsure` is room for `count` flags.
void CornernessOfSumRows(const double* sxx, const double* sxy, const double* syy, int count, double area,
                         int32_t* unsure, float* out);

// MeasureCornerness followed by SuppressNonMaxima with the window and threshold.
CFloatRaster ComputeCornerness(const CGrayRaster& raster, int maskSize, int window, double threshold);

// Keeps a pixel at least window / 2 away from every edge whose value reaches float(threshold) and
// has no strictly greater value in the window centred on it (equal maxima all stay); every other
// pixel becomes 0. Decisions are taken on the unchanged map.
void SuppressNonMaxima(CFloatRaster& map, int window, double threshold);

// Replaces `corners` by at most nBestCorners positions of a suppressed cornerness map with a value
// above 0, strongest first. Among equal scores the later one in row-major order (rows from 0) comes
// first, so the result never depends on the sort implementation.
void SelectCorners(const CFloatRaster& map, int nBestCorners, std::vector<CIntPoint>& corners);

// ComputeCornerness followed by SelectCorners.
void DetectCorners(const CGrayRaster& raster, int maskSize, double minCornerness, int window,
                   int nBestCorners, std::vector<CIntPoint>& corners);
