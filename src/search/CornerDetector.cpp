#include "CornerDetector.h"

#include "ParallelRows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace {

// Scratch of one thread of the cornerness loop: the gradient products of one raster row, a ring of
// the last maskSize rows of mask-wide row sums, and the running sums over the mask's rows.
struct CCornernessScratch {
    std::vector<int32_t> products; // 3 x width: gx², gx·gy, gy²
    std::vector<int32_t> ring;     // maskSize rows of 3 x count row sums
    std::vector<double> sums;      // 3 x count, whole numbers held exactly
    std::vector<int32_t> unsure;   // count flags of CornernessOfSumRows
};

// Products of the Sobel gradients along raster row y; rows and columns on the outermost edge of the
// raster contribute zero gradients. The three outputs are distinct arrays, none of them the raster:
// saying so lets the loop run on vectors (too many pointers to check for overlap at run time).
void GradientProducts(CRowViewOf<const uint8_t> raster, int y, int32_t* __restrict xx, int32_t* __restrict xy,
                      int32_t* __restrict yy) {
    const int width = int(raster.m_nWidth);
    if (y < 1 || y > int(raster.m_nHeight) - 2 || width < 3) {
        std::fill(xx, xx + width, 0);
        std::fill(xy, xy + width, 0);
        std::fill(yy, yy + width, 0);
        return;
    }
    xx[0] = xy[0] = yy[0] = 0;
    xx[width - 1] = xy[width - 1] = yy[width - 1] = 0;
    const uint8_t* below = raster.Row(y - 1);
    const uint8_t* row = raster.Row(y);
    const uint8_t* above = raster.Row(y + 1);
    // A gradient is at most 4 x 255 either way: 16 bits hold it, and the products are widening
    // 16-bit multiplications.
    for (int x = 1; x < width - 1; ++x) {
        const int16_t gx = int16_t(2 * (row[x + 1] - row[x - 1]) + below[x + 1] + above[x + 1] -
                                   below[x - 1] - above[x - 1]);
        const int16_t gy =
            int16_t(2 * (above[x] - below[x]) + above[x - 1] + above[x + 1] - below[x - 1] - below[x + 1]);
        xx[x] = int32_t(gx) * gx;
        xy[x] = int32_t(gx) * gy;
        yy[x] = int32_t(gy) * gy;
    }
}

// out[k] = p[k] + ... + p[k + maskSize - 1] for k in [0, count).
void MaskRowSums(const int32_t* p, int maskSize, int count, int32_t* out) {
    if (maskSize < 2) {
        std::copy_n(p, count, out);
        return;
    }
    // The first two terms in one pass rather than a copy and an addition.
    for (int k = 0; k < count; ++k)
        out[k] = p[k] + p[k + 1];
    for (int l = 2; l < maskSize; ++l) {
        for (int k = 0; k < count; ++k)
            out[k] += p[k + l];
    }
}

// Cornerness of output rows [i0, i1). The mask sums are whole numbers far below 2^53, so they are
// exact in doubles in any order of addition: a running sum over the rows gives the same numbers as
// adding up every mask pixel.
void CornernessRows(CRowViewOf<const uint8_t> raster, int maskSize, int i0, int i1, CCornernessScratch& s,
                    CRowViewOf<float> map) {
    const int hm = maskSize / 2;
    const int width = int(raster.m_nWidth);
    const int count = width - 2 * hm;
    int32_t* xx = s.products.data();
    int32_t* xy = xx + width;
    int32_t* yy = xy + width;
    double* sxx = s.sums.data();
    double* sxy = sxx + count;
    double* syy = sxy + count;
    std::fill(s.sums.begin(), s.sums.end(), 0.0);
    const int yFirst = i0 - hm;
    auto slot = [&](int y) { return s.ring.data() + size_t((y - yFirst) % maskSize) * 3 * size_t(count); };
    auto addRow = [&](int y) {
        GradientProducts(raster, y, xx, xy, yy);
        int32_t* rs = slot(y);
        MaskRowSums(xx, maskSize, count, rs);
        MaskRowSums(xy, maskSize, count, rs + count);
        MaskRowSums(yy, maskSize, count, rs + 2 * count);
        for (int k = 0; k < count; ++k) {
            sxx[k] += rs[k];
            sxy[k] += rs[count + k];
            syy[k] += rs[2 * count + k];
        }
    };
    for (int y = yFirst; y < yFirst + maskSize - 1; ++y)
        addRow(y);

    const double area = double(maskSize * maskSize);
    for (int i = i0; i < i1; ++i) {
        addRow(i - hm + maskSize - 1);
        CornernessOfSumRows(sxx, sxy, syy, count, area, s.unsure.data(), map.Row(i) + hm);
        const int32_t* old = slot(i - hm);
        for (int k = 0; k < count; ++k) {
            sxx[k] -= old[k];
            sxy[k] -= old[count + k];
            syy[k] -= old[2 * count + k];
        }
    }
}

inline float Max(float a, float b) {
    return a > b ? a : b;
}

// out[c] = max(a[c - r .. c + r]) for c in [r, n - r), in three comparisons per element whatever r:
// blocks of 2r + 1 elements with running maxima from each block's start and end.
void WindowMax(const float* a, int n, int r, float* fromStart, float* fromEnd, float* out) {
    const int w = 2 * r + 1;
    for (int b = 0; b < n; b += w) {
        const int e = std::min(b + w, n);
        fromStart[b] = a[b];
        for (int j = b + 1; j < e; ++j)
            fromStart[j] = Max(fromStart[j - 1], a[j]);
        fromEnd[e - 1] = a[e - 1];
        for (int j = e - 2; j >= b; --j)
            fromEnd[j] = Max(fromEnd[j + 1], a[j]);
    }
    for (int c = r; c < n - r; ++c)
        out[c] = Max(fromEnd[c - r], fromStart[c + r]);
}

// Sets the bit of every pixel j in [lo, hi) of a map row that reaches t and has no greater value in
// its window (windowMax[j], which includes the pixel itself). Eight decisions go into a byte held in
// a register: stores through a byte pointer could change anything, so storing bit by bit made the
// compiler reload the row, the window maxima and t for every pixel.
void DecideRow(const float* row, const float* windowMax, int lo, int hi, float t, uint8_t* bits) {
    const auto decide = [=](int j) { return uint32_t(row[j] >= t) & uint32_t(!(windowMax[j] > row[j])); };
    int j = lo;
    for (; j < hi && (j & 7) != 0; ++j)
        bits[j >> 3] |= uint8_t(decide(j) << (j & 7));
    for (; j + 8 <= hi; j += 8) {
#if defined(__SSE2__)
        // Four decisions per comparison, their signs gathered into bits; the same tests (false on NaN).
        const __m128 threshold = _mm_set1_ps(t);
        const auto four = [&](int at) {
            const __m128 value = _mm_loadu_ps(row + at), greatest = _mm_loadu_ps(windowMax + at);
            return uint32_t(_mm_movemask_ps(
                _mm_andnot_ps(_mm_cmpgt_ps(greatest, value), _mm_cmpge_ps(value, threshold))));
        };
        const uint32_t byte = four(j) | four(j + 4) << 4;
#else
        uint32_t byte = 0;
        for (int l = 0; l < 8; ++l)
            byte |= decide(j + l) << l;
#endif
        bits[j >> 3] |= uint8_t(byte);
    }
    for (; j < hi; ++j)
        bits[j >> 3] |= uint8_t(decide(j) << (j & 7));
}

// For the block of w map rows from `first`: fromEnd row k = the column maxima of rows first + k ..
// first + w - 1, and fromStart row k = those of rows first + w .. first + w + k (the next block; rows
// past the map's end are left out).
void ColumnMaxima(const CFloatRaster& map, int first, int w, float* fromEnd, float* fromStart) {
    const int width = map.Width();
    const int height = map.Height();
    const int last = std::min(first + w, height) - 1;
    std::copy_n(map.Row(last), width, fromEnd + size_t(last - first) * size_t(width));
    for (int y = last - 1; y >= first; --y) {
        const float* row = map.Row(y);
        const float* below = fromEnd + size_t(y + 1 - first) * size_t(width);
        float* out = fromEnd + size_t(y - first) * size_t(width);
        for (int j = 0; j < width; ++j)
            out[j] = Max(row[j], below[j]);
    }
    const int next = first + w;
    for (int y = next; y < std::min(next + w, height); ++y) {
        const float* row = map.Row(y);
        float* out = fromStart + size_t(y - next) * size_t(width);
        if (y == next) {
            std::copy_n(row, width, out);
        } else {
            const float* above = out - width;
            for (int j = 0; j < width; ++j)
                out[j] = Max(above[j], row[j]);
        }
    }
}

} // namespace

float CornernessOfSums(double sxx, double sxy, double syy, double area) {
    const double a = sxx / area;
    const double b = sxy / area;
    const double c = syy / area;
    return float(((a + c) - std::sqrt((a - c) * (a - c) + 4.0 * b * b)) * 0.5);
}

// The divisions cost most, so the formula first runs on the sums times 1 / area. Each result is
// within 20 u (a + c) of the true eigenvalue (u = 2^-53: the sums are exact, the means at most 2 u
// off, and the further roundings add a few u (a + c) each, the root near zero included), so the
// exact result lies within e = 2^-44 (a + c) of the fast one v, with room to spare for the roundings
// of v - e and v + e. Where those two round to the same float, so does every value between them,
// the exact result too; only the rare other pixels are computed again with the divisions.
void CornernessOfSumRows(const double* sxx, const double* sxy, const double* syy, int count, double area,
                         int32_t* unsure, float* out) {
    const double inverse = 1.0 / area;
    constexpr double MARGIN = 0x1p-44;
    int32_t anyUnsure = 0;
    for (int k = 0; k < count; ++k) {
        const double a = sxx[k] * inverse;
        const double b = sxy[k] * inverse;
        const double c = syy[k] * inverse;
        const double v = ((a + c) - std::sqrt((a - c) * (a - c) + 4.0 * b * b)) * 0.5;
        const double e = (a + c) * MARGIN;
        out[k] = float(v);
        unsure[k] = float(v - e) != float(v + e);
        anyUnsure |= unsure[k];
    }
    if (!anyUnsure) return; // most rows: a scan of the flags would cost more than the measure
    // The flags are scanned sixteen at a time, as the rows that have any have very few.
    constexpr int GROUP = 16;
    for (int k0 = 0; k0 < count; k0 += GROUP) {
        const int end = std::min(k0 + GROUP, count);
        int32_t any = 0;
        for (int k = k0; k < end; ++k)
            any |= unsure[k];
        if (!any) continue;
        for (int k = k0; k < end; ++k)
            if (unsure[k]) out[k] = CornernessOfSums(sxx[k], sxy[k], syy[k], area);
    }
}

CFloatRaster MeasureCornerness(const CGrayRaster& raster, int maskSize) {
    CFloatRaster map;
    map.SetSize(raster.Height(), raster.Width());
    const int hm = maskSize / 2;
    const int rows = raster.Height() - 2 * hm;
    const int count = raster.Width() - 2 * hm;
    if (maskSize >= 1 && rows > 0 && count > 0) {
        std::vector<CCornernessScratch> scratch(static_cast<size_t>(ParallelThreadCount()));
        for (CCornernessScratch& s : scratch) {
            s.products.resize(3 * size_t(raster.Width()));
            s.ring.resize(size_t(maskSize) * 3 * size_t(count));
            s.sums.resize(3 * size_t(count));
            s.unsure.resize(size_t(count));
        }
        // Each block starts its running sums afresh.
        ParallelRowBlocks(hm, hm + rows, [&](int64_t i0, int64_t i1, int thread) {
            CornernessRows(raster.View(), maskSize, int(i0), int(i1), scratch[size_t(thread)], map.View());
        });
    }
    return map;
}

CFloatRaster ComputeCornerness(const CGrayRaster& raster, int maskSize, int window, double threshold) {
    CFloatRaster map = MeasureCornerness(raster, maskSize);
    SuppressNonMaxima(map, window, threshold);
    return map;
}

void SuppressNonMaxima(CFloatRaster& map, int window, double threshold) {
    const int r = window > 0 ? window / 2 : 0;
    const float t = float(threshold);
    const int width = map.Width();
    const int height = map.Height();
    const size_t bitRow = (size_t(width) + 7) / 8;
    std::vector<uint8_t> keep(bitRow * size_t(height));
    if (height > 2 * r && width > 2 * r) {
        // Rows decide independently and each sets only its own bits, so they may run on any number
        // of threads; the map is cleared only after every decision.
        const int w = 2 * r + 1;
        const size_t perThread = (2 * size_t(w) + 4) * size_t(width);
        std::vector<float> scratch(size_t(ParallelThreadCount()) * perThread);
        ParallelRowBlocks(r, height - r, [&](int64_t i0, int64_t i1, int thread) {
            float* fromEnd = scratch.data() + size_t(thread) * perThread; // block kEnd, w rows
            float* fromStart = fromEnd + size_t(w) * size_t(width);       // block kEnd + 1, w rows
            float* columnMax = fromStart + size_t(w) * size_t(width);
            float* rowStart = columnMax + width;
            float* rowEnd = rowStart + width;
            float* windowMax = rowEnd + width;
            int kEnd = -1;
            for (int i = int(i0); i < int(i1); ++i) {
                // The window's rows [i - r, i + r] span at most two blocks of w rows: the maxima from
                // i - r to the end of its block and from the start of the next block to i + r.
                const int lo = i - r, hi = i + r;
                if (lo / w != kEnd) {
                    kEnd = lo / w;
                    ColumnMaxima(map, kEnd * w, w, fromEnd, fromStart);
                }
                const float* end = fromEnd + size_t(lo - kEnd * w) * size_t(width);
                if (hi / w == kEnd) {
                    std::copy_n(end, width, columnMax);
                } else {
                    const float* start = fromStart + size_t(hi - (kEnd + 1) * w) * size_t(width);
                    for (int j = 0; j < width; ++j)
                        columnMax[j] = Max(end[j], start[j]);
                }
                WindowMax(columnMax, width, r, rowStart, rowEnd, windowMax);
                DecideRow(map.Row(i), windowMax, r, width - r, t, keep.data() + size_t(i) * bitRow);
            }
        });
    }
    ParallelRows(0, height, [&](int64_t i, int) {
        float* row = map.Row(int(i));
        const uint8_t* bits = keep.data() + size_t(i) * bitRow;
        // Survivors are rare: whole bytes of clear bits clear eight pixels at once.
        for (int j0 = 0; j0 < width; j0 += 8) {
            const uint8_t byte = bits[j0 >> 3];
            const int n = std::min(8, width - j0);
            if (byte == 0) {
                std::fill_n(row + j0, n, 0.0f);
                continue;
            }
            for (int l = 0; l < n; ++l) {
                if (!(byte & (1u << l))) row[j0 + l] = 0.0f;
            }
        }
    });
}

namespace {

// Calls fn(x) for the columns x of a map row with row[x] > 0, in order: four tested at a time where
// vector comparisons are at hand, as survivors of the suppression are rare.
template <class F> void ForEachPositive(const float* row, int width, F&& fn) {
    int x = 0;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    for (; x + 4 <= width; x += 4) {
        for (unsigned bits = unsigned(_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(row + x), zero))); bits != 0;
             bits &= bits - 1)
            fn(x + __builtin_ctz(bits));
    }
#endif
    for (; x < width; ++x)
        if (row[x] > 0.0f) fn(x);
}

} // namespace

void SelectCorners(const CFloatRaster& map, int nBestCorners, std::vector<CIntPoint>& corners) {
    corners.clear();
    // Count the survivors of every row, then let every row write them at its own offset: row-major
    // order with the scan split over the threads and nothing allocated inside the loops.
    const int width = map.Width();
    std::vector<size_t> offsets(size_t(map.Height()) + 1);
    ParallelRows(0, map.Height(), [&](int64_t y, int) {
        size_t n = 0;
        ForEachPositive(map.Row(int(y)), width, [&](int) { ++n; });
        offsets[size_t(y) + 1] = n;
    });
    for (size_t y = 1; y < offsets.size(); ++y)
        offsets[y] += offsets[y - 1];
    std::vector<CCornerScore> candidates(offsets.back());
    ParallelRows(0, map.Height(), [&](int64_t y, int) {
        const float* row = map.Row(int(y));
        CCornerScore* out = candidates.data() + offsets[size_t(y)];
        ForEachPositive(row, width, [&](int x) { *out++ = {x, int(y), row[x]}; });
    });
    const size_t keep = std::min(candidates.size(), size_t(std::max(nBestCorners, 0)));
    auto stronger = [](const CCornerScore& a, const CCornerScore& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.y != b.y ? a.y > b.y : a.x > b.x;
    };
    std::partial_sort(candidates.begin(), candidates.begin() + std::ptrdiff_t(keep), candidates.end(),
                      stronger);
    corners.reserve(keep);
    for (size_t k = 0; k < keep; ++k)
        corners.push_back({candidates[k].x, candidates[k].y});
}

void DetectCorners(const CGrayRaster& raster, int maskSize, double minCornerness, int window,
                   int nBestCorners, std::vector<CIntPoint>& corners) {
    SelectCorners(ComputeCornerness(raster, maskSize, window, minCornerness), nBestCorners, corners);
}
