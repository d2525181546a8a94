#include "SurfMatch.h"

#include "ParallelRows.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

void ComputeDescriptor(const uint8_t* patch, size_t stride, float descriptor[64]) {
    for (int cy = 0; cy < 4; ++cy) {
        for (int cx = 0; cx < 4; ++cx) {
            float sumH = 0.0f, sumV = 0.0f, sumAbsH = 0.0f, sumAbsV = 0.0f;
            for (int r = 5 * cy; r < 5 * cy + 5; ++r) {
                const uint8_t* row = patch + size_t(r) * stride;
                const uint8_t* next = row + stride;
                for (int c = 5 * cx; c < 5 * cx + 5; ++c) {
                    const float h = float(row[c] - row[c + 1]);
                    const float v = float(row[c] - next[c]);
                    sumH += h;
                    sumV += v;
                    sumAbsH += std::fabs(h);
                    sumAbsV += std::fabs(v);
                }
            }
            float* cell = descriptor + 4 * (4 * cy + cx);
            cell[0] = sumH;
            cell[1] = sumV;
            cell[2] = sumAbsH;
            cell[3] = sumAbsV;
        }
    }
    float squares = 0.0f;
    for (int k = 0; k < 64; ++k)
        squares += descriptor[k] * descriptor[k];
    if (squares > 0.0f) {
        const float length = std::sqrt(squares);
        for (int k = 0; k < 64; ++k)
            descriptor[k] /= length;
    }
}

int BuildFeatures(const CGrayRaster& raster, const std::vector<CIntPoint>& corners,
                  std::vector<CSurfFeature>& features) {
    const int count = int(corners.size());
    features.resize(size_t(count));
    // Each corner owns slot i; compacting the filled slots afterwards keeps the corner-list order
    // whatever the number of threads.
    std::vector<uint8_t> made(static_cast<size_t>(count));
    ParallelRows(0, count, [&](int64_t i, int) {
        const CIntPoint c = corners[size_t(i)];
        if (c.x < 10 || c.y < 10 || c.x + 11 > raster.Width() || c.y + 11 > raster.Height()) return;
        CSurfFeature& f = features[size_t(i)];
        f.x = c.x;
        f.y = c.y;
        ComputeDescriptor(raster.Row(c.y - 10) + (c.x - 10), size_t(raster.Width()), f.descriptor);
        made[size_t(i)] = 1;
    });
    size_t kept = 0;
    for (size_t i = 0; i < size_t(count); ++i) {
        if (!made[i]) continue;
        if (kept != i) features[kept] = features[i];
        ++kept;
    }
    features.resize(kept);
    return int(kept);
}

namespace {

// Four lanes hold the four interleaved partial sums (components 0, 1, 2, 3 modulo 4).
typedef float CFloat4 __attribute__((vector_size(16)));
// The bounds run in lanes of one vector register: eight floats where the processor has AVX2, else
// four.
typedef float CFloat8 __attribute__((vector_size(32)));
typedef double CDouble2 __attribute__((vector_size(16)));
typedef double CDouble4 __attribute__((vector_size(32)));
constexpr int kMaxLanes = 8;

CFloat4 Load4(const float* p) {
    CFloat4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

float RootOfSum(CFloat4 sum) {
    return float(std::sqrt(double(((sum[0] + sum[1]) + sum[2]) + sum[3])));
}

// The smallest float not below `second` squared (exact in double): a total at or above it has a
// distance at or above `second`, as the root and the rounding to float keep order.
float SquareBound(float second) {
    const double square = double(second) * double(second);
    float bound = float(square);
    if (double(bound) < square) bound = std::nextafter(bound, std::numeric_limits<float>::infinity());
    return bound;
}

// A distance beyond which no candidate can change the outcome of the ratio test, given that the
// smallest distance b counts only when it is at most `most` (the threshold, or the best found so
// far, as b can only be smaller). Leaving out candidates farther than this (or than the second
// best) keeps the answer: when b exceeds the threshold, no match either way. Otherwise b <= most;
// every candidate at b is measured, so the best and its index are kept; if the true second best s
// lies within the distance, every candidate up to s is measured and s is kept too; if not, the
// second best found is beyond it as well, and b / s stays below the ratio limit in both cases, as s
// > most / 0.7 with a margin far above the rounding of the quotient. An unusable `most` (not a
// number, or beyond every distance) sets no limit.
float RelevantDistance(double most) {
    const double distance = std::max(most, 0.0) / CBestTwo::kMaxRatio * 1.0001;
    if (!(distance < 4.0)) return CBestTwo().m_fSecond;
    float bound = float(distance);
    if (double(bound) < distance) bound = std::nextafter(bound, std::numeric_limits<float>::infinity());
    return bound;
}

// Distances from `a` to four descriptors: the arithmetic of DescriptorDistance in four independent
// chains.
void DescriptorDistances4(const float* a, const CSurfFeature* const* g, float* out) {
    CFloat4 s0 = {}, s1 = {}, s2 = {}, s3 = {};
    for (int k = 0; k < 64; k += 4) {
        const CFloat4 va = Load4(a + k);
        const CFloat4 d0 = va - Load4(g[0]->descriptor + k);
        const CFloat4 d1 = va - Load4(g[1]->descriptor + k);
        const CFloat4 d2 = va - Load4(g[2]->descriptor + k);
        const CFloat4 d3 = va - Load4(g[3]->descriptor + k);
        s0 += d0 * d0;
        s1 += d1 * d1;
        s2 += d2 * d2;
        s3 += d3 * d3;
    }
    out[0] = RootOfSum(s0);
    out[1] = RootOfSum(s1);
    out[2] = RootOfSum(s2);
    out[3] = RootOfSum(s3);
}

double Norm(const float* descriptor) {
    double sum = 0.0;
    for (int k = 0; k < 64; ++k)
        sum += double(descriptor[k]) * double(descriptor[k]);
    return std::sqrt(sum);
}

// Modified Gram-Schmidt, run twice so that the rows come out orthonormal to double precision.
// The rows are linearly independent (see PrincipalDirections).
void Orthonormalize(double (*rows)[64], int count) {
    for (int pass = 0; pass < 2; ++pass) {
        for (int d = 0; d < count; ++d) {
            for (int e = 0; e < d; ++e) {
                double dot = 0.0;
                for (int k = 0; k < 64; ++k)
                    dot += rows[d][k] * rows[e][k];
                for (int k = 0; k < 64; ++k)
                    rows[d][k] -= dot * rows[e][k];
            }
            double length = 0.0;
            for (int k = 0; k < 64; ++k)
                length += rows[d][k] * rows[d][k];
            length = std::sqrt(length);
            for (int k = 0; k < 64; ++k)
                rows[d][k] /= length;
        }
    }
}

// One key per block: the bits of its bound (a non-negative float, so they sort as the bound does)
// above the block number. The bound is the squared projected distance to the block's box over the
// leading kDims directions, summed in the order of OpenLanes: every term is at most that of any
// member (rounding keeps order), so the bound is at most any member's partial sum and so its whole
// sum, and a block whose bound reaches pruneAt opens nothing.
template <int kDims, class CLanes>
[[gnu::always_inline]] inline void BoundLanes(const CLanes* projected, const float* low, const float* high,
                                              size_t stride, int blocks, uint64_t* keys) {
    constexpr int kLanes = int(sizeof(CLanes) / sizeof(float));
    typedef decltype(CLanes{} < 0.0f) CIntLanes;
    for (int q = 0; q < blocks; q += kLanes) {
        CLanes sum = {};
        for (int d = 0; d < kDims; ++d) {
            const size_t at = size_t(d) * stride + size_t(q);
            CLanes lowest, highest;
            std::memcpy(&lowest, low + at, sizeof lowest);
            std::memcpy(&highest, high + at, sizeof highest);
            CLanes below = lowest - projected[d], above = projected[d] - highest;
            below = CLanes(CIntLanes(below) & CIntLanes(below > 0.0f)); // one of the two is 0
            above = CLanes(CIntLanes(above) & CIntLanes(above > 0.0f));
            sum += below * below + above * above;
        }
        for (int t = 0; t < kLanes && q + t < blocks; ++t)
            keys[q + t] = uint64_t(std::bit_cast<uint32_t>(sum[t])) << 32 | uint32_t(q + t);
    }
}

// Bit k set when the squared projected distance of candidate k (k < kBlock; rows[k] is its first
// projection, the next ones follow `stride` floats apart) is below `pruneAt`. The groups of lanes
// go side by side in independent chains, so that the additions of one do not wait for those of
// another. The sums of non-negative terms only grow, so the block is given up as soon as a partial
// sum over the leading directions rules out all of its candidates.
template <int kDims, int kBlock, class CLanes>
[[gnu::always_inline]] inline uint32_t OpenLanes(const CLanes* projected, const float* rows, size_t stride,
                                                 float pruneAt) {
    constexpr int kLanes = int(sizeof(CLanes) / sizeof(float));
    typedef decltype(CLanes{} < 0.0f) CIntLanes;
    constexpr int kGroups = kBlock / kLanes;
    constexpr int kStage = 4; // directions between two checks
    static_assert(kDims % kStage == 0);
    CLanes sums[kGroups] = {};
    for (int stage = 0; stage < kDims; stage += kStage) {
#pragma GCC unroll 4
        for (int d = stage; d < stage + kStage; ++d) {
            const float* row = rows + size_t(d) * stride;
#pragma GCC unroll 8
            for (int q = 0; q < kGroups; ++q) {
                CLanes value;
                std::memcpy(&value, row + kLanes * q, sizeof value);
                const CLanes diff = projected[d] - value;
                sums[q] += diff * diff;
            }
        }
        CIntLanes open = sums[0] < pruneAt;
        for (int q = 1; q < kGroups; ++q)
            open |= sums[q] < pruneAt;
        int any = 0;
        for (int t = 0; t < kLanes; ++t)
            any |= open[t];
        if (!any) return 0;
    }
    uint32_t bits = 0;
    for (int q = 0; q < kGroups; ++q) {
        const CIntLanes below = sums[q] < pruneAt;
        for (int t = 0; t < kLanes; ++t)
            bits |= uint32_t(below[t] & 1) << (kLanes * q + t);
    }
    return bits;
}

// One sum per direction over the components in order, all kDims side by side in vector lanes.
template <int kDims, class CLanes>
[[gnu::always_inline]] inline void ProjectLanes(const double (*axes)[kDims], const float* descriptor,
                                                float* out) {
    constexpr int kLanes = int(sizeof(CLanes) / sizeof(double));
    constexpr int kGroups = kDims / kLanes;
    static_assert(kDims % kLanes == 0);
    CLanes sums[kGroups] = {};
    for (int k = 0; k < 64; ++k) {
        const double v = descriptor[k];
#pragma GCC unroll 12
        for (int q = 0; q < kGroups; ++q) {
            CLanes axis;
            std::memcpy(&axis, &axes[k][kLanes * q], sizeof axis);
            sums[q] += axis * v;
        }
    }
    for (int q = 0; q < kGroups; ++q)
        for (int t = 0; t < kLanes; ++t)
            out[kLanes * q + t] = float(sums[q][t]);
}

// Both widths as functions of their own: the narrow ones run anywhere, the wide ones only where the
// processor has AVX2. Every lane computes the same in both.
template <int kDims>
[[gnu::noinline]] void BoundNarrow(const CFloat4* projected, const float* low, const float* high,
                                   size_t stride, int blocks, uint64_t* keys) {
    BoundLanes<kDims>(projected, low, high, stride, blocks, keys);
}

template <int kDims>
[[gnu::noinline]] __attribute__((target("avx2"))) void BoundWide(const CFloat8* projected, const float* low,
                                                                 const float* high, size_t stride, int blocks,
                                                                 uint64_t* keys) {
    BoundLanes<kDims>(projected, low, high, stride, blocks, keys);
}

template <int kDims, int kBlock>
[[gnu::noinline]] uint32_t OpenNarrow(const CFloat4* projected, const float* rows, size_t stride,
                                      float pruneAt) {
    return OpenLanes<kDims, kBlock>(projected, rows, stride, pruneAt);
}

template <int kDims, int kBlock>
[[gnu::noinline]] __attribute__((target("avx2"))) uint32_t
OpenWide(const CFloat8* projected, const float* rows, size_t stride, float pruneAt) {
    return OpenLanes<kDims, kBlock>(projected, rows, stride, pruneAt);
}

} // namespace

// Orthonormal directions along which the descriptors spread most: a few rounds of subspace
// iteration on their covariance (from an even sample of at most 1024 of them). Only the rows'
// orthonormality matters for the bounds; how close they come to the principal axes only decides how
// many candidates the bounds rule out.
void CSurfMatcher::PrincipalDirections() {
    // A handful of candidates is measured in full in no time. The rows stay zero: the bound 0 rules
    // nothing out.
    if (m_nCount < 64) return;

    const int step = std::max(1, m_nCount / 1024);
    double mean[64] = {};
    int samples = 0;
    for (int i = 0; i < m_nCount; i += step, ++samples) {
        for (int k = 0; k < 64; ++k)
            mean[k] += m_pFeatures[i].descriptor[k];
    }
    for (int k = 0; k < 64; ++k)
        mean[k] /= samples;
    std::vector<double> covariance(64 * 64);
    for (int i = 0; i < m_nCount; i += step) {
        double centred[64];
        for (int k = 0; k < 64; ++k)
            centred[k] = m_pFeatures[i].descriptor[k] - mean[k];
        for (int r = 0; r < 64; ++r)
            for (int c = r; c < 64; ++c)
                covariance[size_t(r * 64 + c)] += centred[r] * centred[c];
    }
    // The products are the same either way round, so the lower half equals the upper one.
    for (int r = 1; r < 64; ++r)
        for (int c = 0; c < r; ++c)
            covariance[size_t(r * 64 + c)] = covariance[size_t(c * 64 + r)];
    // A small positive shift keeps the iterated map invertible, so the rows never collapse, even on
    // identical descriptors.
    double trace = 0.0;
    for (int k = 0; k < 64; ++k)
        trace += covariance[size_t(k * 65)];
    const double shift = trace * 1e-4 + 1e-12;
    uint32_t state = 1;
    for (int d = 0; d < kDims; ++d) {
        for (int k = 0; k < 64; ++k) {
            state = state * 1664525u + 1013904223u;
            m_dBasis[d][k] = double(state >> 8) / double(1u << 24) - 0.5;
        }
    }
    Orthonormalize(m_dBasis, kDims);
    for (int round = 0; round < 8; ++round) {
        for (int d = 0; d < kDims; ++d) {
            // The covariance is symmetric: column c is row c. Every sum runs over c in order, all
            // 64 side by side.
            double next[64];
            for (int r = 0; r < 64; ++r)
                next[r] = shift * m_dBasis[d][r];
            for (int c = 0; c < 64; ++c) {
                const double* column = &covariance[size_t(c * 64)];
                for (int r = 0; r < 64; ++r)
                    next[r] += column[r] * m_dBasis[d][c];
            }
            std::copy_n(next, 64, m_dBasis[d]);
        }
        Orthonormalize(m_dBasis, kDims);
    }
    for (int d = 0; d < kDims; ++d)
        for (int k = 0; k < 64; ++k)
            m_dAxes[k][d] = m_dBasis[d][k];
}

void CSurfMatcher::Project(const float* descriptor, float* out) const {
    ProjectLanes<kDims, CDouble2>(m_dAxes, descriptor, out);
}

__attribute__((target("avx2"))) void CSurfMatcher::ProjectWide(const float* descriptor, float* out) const {
    ProjectLanes<kDims, CDouble4>(m_dAxes, descriptor, out);
}

CSurfMatcher::CSurfMatcher(const CSurfFeature* features2, int count2, bool bWide)
    : m_pFeatures(features2), m_nCount(std::max(count2, 0)),
      m_nStride((m_nCount + kBlock - 1) / kBlock * kBlock),
      m_nBoxStride((BlockCount() + kMaxLanes - 1) / kMaxLanes * kMaxLanes),
      m_bWide(bWide && __builtin_cpu_supports("avx2")) {
    PrincipalDirections();
    std::vector<float> projections(size_t(m_nCount) * kDims); // kDims per feature
    std::vector<double> norms(static_cast<size_t>(m_nCount));
    ParallelRows(
        0, m_nCount,
        [&](int64_t g, int) {
            float* out = &projections[size_t(g) * kDims];
            if (m_bWide)
                ProjectWide(m_pFeatures[g].descriptor, out);
            else
                Project(m_pFeatures[g].descriptor, out);
            norms[size_t(g)] = Norm(m_pFeatures[g].descriptor);
        },
        m_nCount >= 1024);
    for (double n : norms)
        m_dMaxNorm = std::max(m_dMaxNorm, n);
    for (int g = 0; g < m_nCount; ++g) {
        m_nMinX = std::min(m_nMinX, m_pFeatures[g].x);
        m_nMaxX = std::max(m_nMaxX, m_pFeatures[g].x);
        m_nMinY = std::min(m_nMinY, m_pFeatures[g].y);
        m_nMaxY = std::max(m_nMaxY, m_pFeatures[g].y);
    }

    m_vOrder.resize(size_t(m_nCount));
    for (int g = 0; g < m_nCount; ++g)
        m_vOrder[size_t(g)] = g;
    Arrange(projections, 0, m_nCount);
    m_vProjections.assign(size_t(kDims) * size_t(m_nStride), 0.0f);
    m_vBoxLow.assign(size_t(kBoxDims) * size_t(m_nBoxStride), 0.0f);
    m_vBoxHigh.assign(size_t(kBoxDims) * size_t(m_nBoxStride), 0.0f);
    for (int slot = 0; slot < m_nCount; ++slot) {
        const float* p = &projections[size_t(m_vOrder[size_t(slot)]) * kDims];
        const size_t block = size_t(slot / kBlock);
        for (int d = 0; d < kDims; ++d)
            m_vProjections[size_t(d) * size_t(m_nStride) + size_t(slot)] = p[d];
        for (int d = 0; d < kBoxDims; ++d) {
            float& low = m_vBoxLow[size_t(d) * size_t(m_nBoxStride) + block];
            float& high = m_vBoxHigh[size_t(d) * size_t(m_nBoxStride) + block];
            low = slot % kBlock == 0 ? p[d] : std::min(low, p[d]);
            high = slot % kBlock == 0 ? p[d] : std::max(high, p[d]);
        }
    }
}

// Splits the slots [first, last) in two along the direction of their widest spread, at a whole
// number of blocks, until every part is one block: nearby projections share a block, which keeps
// its box small.
void CSurfMatcher::Arrange(const std::vector<float>& projections, int first, int last) {
    if (last - first <= kBlock) return;
    double sums[kDims] = {}, squares[kDims] = {};
    for (int slot = first; slot < last; ++slot) {
        const float* p = &projections[size_t(m_vOrder[size_t(slot)]) * kDims];
        for (int d = 0; d < kDims; ++d) {
            const double v = p[d];
            sums[d] += v;
            squares[d] += v * v;
        }
    }
    int axis = 0;
    double widest = -1.0;
    for (int d = 0; d < kDims; ++d) {
        const double spread = squares[d] - sums[d] * sums[d] / (last - first);
        if (spread > widest) widest = spread, axis = d;
    }
    const int middle = first + (last - first + kBlock - 1) / kBlock / 2 * kBlock;
    std::nth_element(m_vOrder.begin() + first, m_vOrder.begin() + middle, m_vOrder.begin() + last,
                     [&](int a, int b) {
                         const float pa = projections[size_t(a) * kDims + size_t(axis)];
                         const float pb = projections[size_t(b) * kDims + size_t(axis)];
                         return pa < pb || (pa == pb && a < b);
                     });
    Arrange(projections, first, middle);
    Arrange(projections, middle, last);
}

// The squared distance of the projections onto orthonormal rows is at most the squared distance of
// the descriptors, so a candidate whose projected distance reaches the square of the second best
// (or of RelevantDistance) cannot change the outcome and is not measured. The margin covers the
// float roundings of both sides (a few 1e-6 of the squared norms) many times over, so only
// candidates that would have lost anyway are left out and the answer is that of every distance
// measured in full.
template <class CLanes>
[[gnu::always_inline]] inline bool CSurfMatcher::MatchIn(const CSurfFeature& feature, double maxDistance,
                                                         double threshold, uint64_t* scratch,
                                                         CIntPoint& match) const {
    if (m_nCount < 2) return false;
    const double limit = maxDistance * maxDistance;
    float p[kDims];
    constexpr bool bWide = sizeof(CLanes) == sizeof(CFloat8);
    if constexpr (bWide)
        ProjectWide(feature.descriptor, p);
    else
        Project(feature.descriptor, p);
    CLanes projected[kDims];
    for (int d = 0; d < kDims; ++d)
        projected[d] = CLanes{} + p[d];
    const double reach = 1.0 + Norm(feature.descriptor) + m_dMaxNorm;
    const float margin = float(1e-4 * reach * reach);
    CBestTwo two;
    float relevant = RelevantDistance(threshold);
    float pruneAt = SquareBound(std::min(two.m_fSecond, relevant)) + margin;
    // When no image-2 feature can lie beyond the positional limit, none needs checking (the
    // roundings of the squares keep order, so the farthest corner of their bounding box decides).
    const auto square = [](double d) { return d * d; };
    const double farX =
        std::max(std::fabs(double(feature.x) - m_nMinX), std::fabs(double(feature.x) - m_nMaxX));
    const double farY =
        std::max(std::fabs(double(feature.y) - m_nMinY), std::fabs(double(feature.y) - m_nMaxY));
    const bool bLimited = square(farX) + square(farY) > limit;
    // The nearest box first: its candidates bring the second best down at once, which rules out
    // more of the rest (sorting all blocks by their bound costs more than it saves).
    const int blocks = BlockCount();
    if constexpr (bWide)
        BoundWide<kBoxDims>(projected, m_vBoxLow.data(), m_vBoxHigh.data(), size_t(m_nBoxStride), blocks,
                            scratch);
    else
        BoundNarrow<kBoxDims>(projected, m_vBoxLow.data(), m_vBoxHigh.data(), size_t(m_nBoxStride), blocks,
                              scratch);
    std::iter_swap(scratch, std::min_element(scratch, scratch + blocks));
    for (int v = 0; v < blocks; ++v) {
        if (std::bit_cast<float>(uint32_t(scratch[v] >> 32)) >= pruneAt) continue;
        const int b = int(uint32_t(scratch[v])) * kBlock;
        // The candidates still open; the positional limit closes some more.
        const float* rows = m_vProjections.data() + b;
        uint32_t openBits = 0;
        if constexpr (bWide)
            openBits = OpenWide<kDims, kBlock>(projected, rows, size_t(m_nStride), pruneAt);
        else
            openBits = OpenNarrow<kDims, kBlock>(projected, rows, size_t(m_nStride), pruneAt);
        if (m_nCount - b < kBlock) openBits &= (1u << (m_nCount - b)) - 1u;
        int open[kBlock];
        int n = 0;
        for (; openBits != 0; openBits &= openBits - 1u) {
            const int g = m_vOrder[size_t(b + __builtin_ctz(openBits))];
            if (bLimited) {
                const CSurfFeature& other = m_pFeatures[g];
                const double dx = double(feature.x - other.x);
                const double dy = double(feature.y - other.y);
                if (dx * dx + dy * dy > limit) continue;
            }
            open[n++] = g;
        }
        // Measured four at a time.
        for (int q = 0; q < n; q += 4) {
            const CSurfFeature* group[4];
            for (int t = 0; t < 4; ++t)
                group[t] = &m_pFeatures[open[std::min(q + t, n - 1)]];
            float distances[4];
            DescriptorDistances4(feature.descriptor, group, distances);
            for (int t = 0; t < 4 && q + t < n; ++t) {
                const float best = two.m_fBest, second = two.m_fSecond;
                two.Offer(distances[t], open[q + t]);
                if (two.m_fBest == best && two.m_fSecond == second) continue;
                if (double(two.m_fBest) < threshold) relevant = RelevantDistance(two.m_fBest);
                pruneAt = SquareBound(std::min(two.m_fSecond, relevant)) + margin;
            }
        }
    }
    if (!two.Accepts(threshold)) return false;
    match = {m_pFeatures[two.m_nIndex].x, m_pFeatures[two.m_nIndex].y};
    return true;
}

// The same arithmetic in wider registers: every lane computes what it computes in narrow ones.
__attribute__((target("avx2"))) bool CSurfMatcher::MatchWide(const CSurfFeature& feature, double maxDistance,
                                                             double threshold, uint64_t* scratch,
                                                             CIntPoint& match) const {
    return MatchIn<CFloat8>(feature, maxDistance, threshold, scratch, match);
}

bool CSurfMatcher::Match(const CSurfFeature& feature, double maxDistance, double threshold, uint64_t* scratch,
                         CIntPoint& match) const {
    return m_bWide ? MatchWide(feature, maxDistance, threshold, scratch, match)
                   : MatchIn<CFloat4>(feature, maxDistance, threshold, scratch, match);
}

bool CSurfMatcher::Match(const CSurfFeature& feature, double maxDistance, double threshold,
                         CIntPoint& match) const {
    std::vector<uint64_t> scratch(static_cast<size_t>(BlockCount()));
    return Match(feature, maxDistance, threshold, scratch.data(), match);
}

float DescriptorDistance(const float* a, const float* b) {
    CFloat4 sum = {};
    for (int k = 0; k < 64; k += 4) {
        const CFloat4 d = Load4(a + k) - Load4(b + k);
        sum += d * d;
    }
    return RootOfSum(sum);
}

void CBestTwo::Offer(float d, int k) {
    if (d < m_fBest || (d == m_fBest && k < m_nIndex)) {
        m_fSecond = m_fBest;
        m_fBest = d;
        m_nIndex = k;
    } else if (d < m_fSecond) {
        m_fSecond = d;
    }
}

bool CBestTwo::Accepts(double threshold) const {
    if (m_nIndex < 0 || !(m_fSecond > 0.0f)) return false;
    const float ratio = m_fBest / m_fSecond;
    return !(double(ratio) > kMaxRatio || double(m_fBest) > threshold);
}

bool MatchFeature(const CSurfFeature& feature, const CSurfFeature* features2, int count2, double maxDistance,
                  double threshold, CIntPoint& match) {
    return CSurfMatcher(features2, count2).Match(feature, maxDistance, threshold, match);
}

void MatchFeatureArrays(const CSurfFeatureArrays& arrays, double maxDistance, double threshold,
                        std::vector<CMatchVector>& vectors) {
    vectors.clear();
    const int count1 = int(arrays.features1.size());
    const int count2 = int(arrays.features2.size());
    // Slot i holds the answer for image-1 feature i, so the vectors come out in feature order.
    std::vector<uint8_t> matched(static_cast<size_t>(count1));
    std::vector<CIntPoint> positions(static_cast<size_t>(count1));
    const CSurfMatcher matcher(arrays.features2.data(), count2);
    std::vector<uint64_t> scratch(size_t(ParallelThreadCount()) * size_t(matcher.BlockCount()));
    ParallelRows(0, count1, [&](int64_t i, int thread) {
        matched[size_t(i)] = matcher.Match(arrays.features1[size_t(i)], maxDistance, threshold,
                                           scratch.data() + size_t(thread) * size_t(matcher.BlockCount()),
                                           positions[size_t(i)]);
    });
    for (int i = 0; i < count1; ++i) {
        if (!matched[size_t(i)]) continue;
        const CSurfFeature& f = arrays.features1[size_t(i)];
        vectors.push_back(
            {double(f.x), double(f.y), double(positions[size_t(i)].x), double(positions[size_t(i)].y), 1.0});
    }
}

void MatchScale(const CGrayRaster& raster1, const CGrayRaster& raster2, double searchDist,
                int bestMatchesNumber, double descriptorThreshold, const std::vector<CIntPoint>& corners1,
                const std::vector<CIntPoint>& corners2, CSurfFeatureArrays& arrays,
                std::vector<CMatchVector>& vectors, std::string& report) {
    BuildFeatures(raster1, corners1, arrays.features1);
    BuildFeatures(raster2, corners2, arrays.features2);
    MatchFeatureArrays(arrays, searchDist * 1000.0, descriptorThreshold, vectors);
    char line[64];
    std::snprintf(line, sizeof line, "Vectors on this scale = %i\r\n", int(vectors.size()));
    report += line;
}
