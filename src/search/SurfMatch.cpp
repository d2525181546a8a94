#include "SurfMatch.h"

#include "ParallelRows.h"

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

CFloat4 Load4(const float* p) {
    CFloat4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

float RootOfSum(CFloat4 sum) {
    return float(std::sqrt(double(((sum[0] + sum[1]) + sum[2]) + sum[3])));
}

// Lanes I0..I3 of the eight lanes of a (0-3) and b (4-7); GCC and Clang spell it differently.
template <int I0, int I1, int I2, int I3> CFloat4 Shuffle(CFloat4 a, CFloat4 b) {
#if defined(__clang__)
    return __builtin_shufflevector(a, b, I0, I1, I2, I3);
#else
    typedef int CInt4 __attribute__((vector_size(16)));
    return __builtin_shuffle(a, b, CInt4{I0, I1, I2, I3});
#endif
}

// The four totals ((s[0] + s[1]) + s[2]) + s[3] of four partial-sum vectors side by side in one
// vector: the same additions in the same order, after a transpose.
CFloat4 Totals4(CFloat4 s0, CFloat4 s1, CFloat4 s2, CFloat4 s3) {
    const CFloat4 lo01 = Shuffle<0, 4, 1, 5>(s0, s1);
    const CFloat4 hi01 = Shuffle<2, 6, 3, 7>(s0, s1);
    const CFloat4 lo23 = Shuffle<0, 4, 1, 5>(s2, s3);
    const CFloat4 hi23 = Shuffle<2, 6, 3, 7>(s2, s3);
    const CFloat4 c0 = Shuffle<0, 1, 4, 5>(lo01, lo23);
    const CFloat4 c1 = Shuffle<2, 3, 6, 7>(lo01, lo23);
    const CFloat4 c2 = Shuffle<0, 1, 4, 5>(hi01, hi23);
    const CFloat4 c3 = Shuffle<2, 3, 6, 7>(hi01, hi23);
    return ((c0 + c1) + c2) + c3;
}

// The smallest float not below `second` squared (exact in double): a total at or above it has a
// distance at or above `second`, as the root and the rounding to float keep order.
float SquareBound(float second) {
    const double square = double(second) * double(second);
    float bound = float(square);
    if (double(bound) < square) bound = std::nextafter(bound, std::numeric_limits<float>::infinity());
    return bound;
}

// Distances from `a` to four descriptors at once: the same arithmetic as DescriptorDistance, in
// four independent chains so that the additions of one do not wait for those of another. When the
// partial totals of all four already reach `bound` (a SquareBound), they all get +infinity instead:
// their sums only grow (non-negative terms, rounding keeps order), so none could fall below it.
void DescriptorDistances4(const float* a, const CSurfFeature* g, float bound, float* out) {
    CFloat4 s0 = {}, s1 = {}, s2 = {}, s3 = {};
    for (int k = 0; k < 64; k += 4) {
        const CFloat4 va = Load4(a + k);
        const CFloat4 d0 = va - Load4(g[0].descriptor + k);
        const CFloat4 d1 = va - Load4(g[1].descriptor + k);
        const CFloat4 d2 = va - Load4(g[2].descriptor + k);
        const CFloat4 d3 = va - Load4(g[3].descriptor + k);
        s0 += d0 * d0;
        s1 += d1 * d1;
        s2 += d2 * d2;
        s3 += d3 * d3;
        if (k % 16 == 12 && k < 60) {
            const CFloat4 totals = Totals4(s0, s1, s2, s3);
            if (totals[0] >= bound && totals[1] >= bound && totals[2] >= bound && totals[3] >= bound) {
                out[0] = out[1] = out[2] = out[3] = std::numeric_limits<float>::infinity();
                return;
            }
        }
    }
    out[0] = RootOfSum(s0);
    out[1] = RootOfSum(s1);
    out[2] = RootOfSum(s2);
    out[3] = RootOfSum(s3);
}

} // namespace

float DescriptorDistance(const float* a, const float* b) {
    CFloat4 sum = {};
    for (int k = 0; k < 64; k += 4) {
        const CFloat4 d = Load4(a + k) - Load4(b + k);
        sum += d * d;
    }
    return RootOfSum(sum);
}

void CBestTwo::Offer(float d, int k) {
    if (d < m_fBest) {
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
    return !(double(ratio) > 0.7 || double(m_fBest) > threshold);
}

bool MatchFeature(const CSurfFeature& feature, const CSurfFeature* features2, int count2, double maxDistance,
                  double threshold, CIntPoint& match) {
    if (count2 < 2) return false;
    const double limit = maxDistance * maxDistance;
    // A candidate beyond the positional limit counts as infinitely far; one that cannot beat the
    // second best so far is not measured to the end. Neither could have changed the choice.
    const auto beyondLimit = [&](const CSurfFeature& other) {
        const double dx = double(feature.x - other.x);
        const double dy = double(feature.y - other.y);
        return dx * dx + dy * dy > limit;
    };
    CBestTwo two;
    int g = 0;
    float distances[4];
    for (; g + 4 <= count2; g += 4) {
        const CSurfFeature* group = features2 + g;
        if (beyondLimit(group[0]) && beyondLimit(group[1]) && beyondLimit(group[2]) && beyondLimit(group[3]))
            continue;
        DescriptorDistances4(feature.descriptor, group, SquareBound(two.m_fSecond), distances);
        for (int k = 0; k < 4; ++k)
            if (!beyondLimit(group[k])) two.Offer(distances[k], g + k);
    }
    for (; g < count2; ++g)
        if (!beyondLimit(features2[g]))
            two.Offer(DescriptorDistance(feature.descriptor, features2[g].descriptor), g);
    if (!two.Accepts(threshold)) return false;
    match = {features2[two.m_nIndex].x, features2[two.m_nIndex].y};
    return true;
}

void MatchFeatureArrays(const CSurfFeatureArrays& arrays, double maxDistance, double threshold,
                        std::vector<CMatchVector>& vectors) {
    vectors.clear();
    const int count1 = int(arrays.features1.size());
    const int count2 = int(arrays.features2.size());
    // Slot i holds the answer for image-1 feature i, so the vectors come out in feature order.
    std::vector<uint8_t> matched(static_cast<size_t>(count1));
    std::vector<CIntPoint> positions(static_cast<size_t>(count1));
    const CSurfFeature* features2 = arrays.features2.data();
    ParallelRows(0, count1, [&](int64_t i, int) {
        matched[size_t(i)] = MatchFeature(arrays.features1[size_t(i)], features2, count2, maxDistance,
                                          threshold, positions[size_t(i)]);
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
