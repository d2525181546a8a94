#include "SurfMatch.h"

#include "ParallelRows.h"

#include <cmath>
#include <cstdio>
#include <cstring>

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

// Distances from `a` to four descriptors at once: the same arithmetic as DescriptorDistance, in
// four independent chains so that the additions of one do not wait for those of another.
void DescriptorDistances4(const float* a, const CSurfFeature* g, float* out) {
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

bool PickBestCandidate(const CMatchCandidate* candidates, int count, double threshold, CIntPoint& match) {
    if (count < 2) return false;
    float best = 1.0e6f, second = 1.0e6f;
    int bestIndex = -1;
    for (int k = 0; k < count; ++k) {
        const float d = candidates[k].distance;
        if (d < best) {
            second = best;
            best = d;
            bestIndex = k;
        } else if (d < second) {
            second = d;
        }
    }
    if (bestIndex < 0 || !(second > 0.0f)) return false;
    const float ratio = best / second;
    if (double(ratio) > 0.7 || double(best) > threshold) return false;
    match = {candidates[bestIndex].x, candidates[bestIndex].y};
    return true;
}

bool MatchFeature(const CSurfFeature& feature, const CSurfFeature* features2, int count2, double maxDistance,
                  double threshold, CMatchCandidate* candidates, CIntPoint& match) {
    const double limit = maxDistance * maxDistance;
    int g = 0;
    float distances[4];
    for (; g + 4 <= count2; g += 4) {
        DescriptorDistances4(feature.descriptor, features2 + g, distances);
        for (int k = 0; k < 4; ++k)
            candidates[g + k].distance = distances[k];
    }
    for (; g < count2; ++g)
        candidates[g].distance = DescriptorDistance(feature.descriptor, features2[g].descriptor);
    for (g = 0; g < count2; ++g) {
        const CSurfFeature& other = features2[g];
        const double dx = double(feature.x - other.x);
        const double dy = double(feature.y - other.y);
        candidates[g].x = other.x;
        candidates[g].y = other.y;
        if (dx * dx + dy * dy > limit) candidates[g].distance = 1.0e30f;
    }
    return PickBestCandidate(candidates, count2, threshold, match);
}

void MatchFeatureArrays(const CSurfFeatureArrays& arrays, double maxDistance, double threshold,
                        std::vector<CMatchVector>& vectors) {
    vectors.clear();
    const int count1 = int(arrays.features1.size());
    const int count2 = int(arrays.features2.size());
    // Slot i holds the answer for image-1 feature i, so the vectors come out in feature order.
    std::vector<uint8_t> matched(static_cast<size_t>(count1));
    std::vector<CIntPoint> positions(static_cast<size_t>(count1));
    std::vector<CMatchCandidate> candidates(size_t(ParallelThreadCount()) * size_t(count2));
    const CSurfFeature* features2 = arrays.features2.data();
    ParallelRows(0, count1, [&](int64_t i, int thread) {
        CMatchCandidate* own = candidates.data() + size_t(thread) * size_t(count2);
        matched[size_t(i)] = MatchFeature(arrays.features1[size_t(i)], features2, count2, maxDistance,
                                          threshold, own, positions[size_t(i)]);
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
