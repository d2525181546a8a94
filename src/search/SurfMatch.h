// Descriptors and matching of the search: a 64-component gradient descriptor for every corner of a
// level, and the matching of image-1 features against image-2 features by descriptor distance with
// a best-to-second-best ratio test, an absolute threshold and a limit on the displacement.
//
// Positions are search-raster coordinates of the level (x = column, y = row, row 0 at the bottom).
// The feature arrays belong to the caller (one search run); functions are reentrant and split their
// loops over the OpenMP team with results in the order of a serial loop. Allocation failure throws
// std::bad_alloc.
#pragma once

#include "GrayRaster.h"
#include "SearchTypes.h"

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

struct CSurfFeature {
    int x = 0;
    int y = 0;
    alignas(16) float descriptor[64] = {};
};

// Descriptor of the 21 x 21 patch whose row 0, column 0 is at `patch`; rows are `stride` bytes apart
// and follow the raster's order. Single precision throughout; unit length, or all zero when the
// patch is uniform.
void ComputeDescriptor(const uint8_t* patch, size_t stride, float descriptor[64]);

// Replaces `features` by the features of the corners whose whole patch lies inside the raster, in
// corner-list order; returns their count.
int BuildFeatures(const CGrayRaster& raster, const std::vector<CIntPoint>& corners,
                  std::vector<CSurfFeature>& features);

// Euclidean distance of two descriptors: squared differences summed in four single-precision partial
// sums (components 0, 1, 2, 3 modulo 4), the partial sums added in order, the root taken in double.
float DescriptorDistance(const float* a, const float* b);

// Ratio test over candidate distances offered in any order: the best and the second best (both
// start at 1e6; a smaller distance, or an equal one of a smaller candidate index, takes the best).
// The outcome is that of offering in index order with only strictly smaller distances moving
// either: the smallest distance, the smallest index among the candidates at it, and the second
// smallest distance counting duplicates. Accepted when a best exists, best / second <= 0.7 and
// best <= threshold (compared in double).
struct CBestTwo {
    static constexpr double kMaxRatio = 0.7;
    float m_fBest = 1.0e6f;
    float m_fSecond = 1.0e6f;
    int m_nIndex = -1; // candidate of the best distance

    void Offer(float d, int k);
    bool Accepts(double threshold) const;
};

// The image-2 features of one level prepared for matching image-1 features against them: besides
// the features (borrowed, not copied), their projections onto a few orthonormal directions, which
// give cheap lower bounds of descriptor distances. The features are arranged in blocks of nearby
// projections, each with its bounding box, so that a whole block can be ruled out at once; the
// nearest block is measured first. Match is const and may run on many threads.
class CSurfMatcher {
  public:
    // bWide false keeps to the baseline instructions even where AVX2 is at hand (the answers are
    // the same either way).
    CSurfMatcher(const CSurfFeature* features2, int count2, bool bWide = true);

    // Matches one image-1 feature against the image-2 features (at least two are needed; those
    // beyond the positional limit maxDistance, in pixels of the level, take no part) with the ratio
    // test; the answer is that of every distance measured in full, offered in array order.
    // `scratch` holds BlockCount() entries; the overload without it allocates them.
    bool Match(const CSurfFeature& feature, double maxDistance, double threshold, uint64_t* scratch,
               CIntPoint& match) const;
    bool Match(const CSurfFeature& feature, double maxDistance, double threshold, CIntPoint& match) const;
    int BlockCount() const { return m_nStride / kBlock; }

  private:
    // Directions of the projected bound. More rule out more candidates before their full distance
    // but cost more each: on a pair of 12-megapixel photographs 40 leave the matching a quarter
    // fewer instructions than 24; 48 gain nothing more and 64 lose again.
    static constexpr int kDims = 40;
    static constexpr int kBlock = 32; // candidates bounded together
    // The blocks are split along the leading directions, so only there are their boxes narrow:
    // the bound of a box stops after these.
    static constexpr int kBoxDims = 12;

    void PrincipalDirections();
    void Project(const float* descriptor, float* out) const;
    void ProjectWide(const float* descriptor, float* out) const;
    void Arrange(const std::vector<float>& projections, int first, int last);
    template <class CLanes>
    bool MatchIn(const CSurfFeature& feature, double maxDistance, double threshold, uint64_t* scratch,
                 CIntPoint& match) const;
    bool MatchWide(const CSurfFeature& feature, double maxDistance, double threshold, uint64_t* scratch,
                   CIntPoint& match) const;

    const CSurfFeature* m_pFeatures;
    int m_nCount;
    int m_nStride;                     // m_nCount rounded up to a multiple of kBlock
    int m_nBoxStride;                  // BlockCount() rounded up to a multiple of eight
    bool m_bWide;                      // AVX2 at hand: bounds eight lanes wide, else four
    double m_dBasis[kDims][64] = {};   // orthonormal rows
    double m_dAxes[64][kDims] = {};    // the same by component, for projecting
    std::vector<int> m_vOrder;         // feature index of every slot; only the last block is partial
    std::vector<float> m_vProjections; // kDims rows of m_nStride slots, zero beyond m_nCount
    std::vector<float> m_vBoxLow;      // kBoxDims rows of m_nBoxStride: each block's smallest projection
    std::vector<float> m_vBoxHigh;     // ... and largest
    double m_dMaxNorm = 0.0;           // longest image-2 descriptor
    int m_nMinX = INT_MAX, m_nMaxX = INT_MIN, m_nMinY = INT_MAX, m_nMaxY = INT_MIN; // their bounding box
};

// One image-1 feature against `count2` image-2 features: CSurfMatcher::Match.
bool MatchFeature(const CSurfFeature& feature, const CSurfFeature* features2, int count2, double maxDistance,
                  double threshold, CIntPoint& match);

// Feature arrays of one search run, refilled at every level.
struct CSurfFeatureArrays {
    std::vector<CSurfFeature> features1;
    std::vector<CSurfFeature> features2;
};

// Matches every feature of arrays.features1 against arrays.features2 (positional limit in pixels of
// the level) and replaces `vectors` by the matches in the order of the image-1 features.
void MatchFeatureArrays(const CSurfFeatureArrays& arrays, double maxDistance, double threshold,
                        std::vector<CMatchVector>& vectors);

// One level: features of both rasters, the matching, and the line "Vectors on this scale = %i\r\n"
// appended to the report. `vectors` is replaced by the matches (x1, y1, x2, y2 in pixels of the
// level, scale 1) in the order of the image-1 features. searchDist is the level's limit in thousands
// of its pixels; bestMatchesNumber has no effect (at most one match per feature).
void MatchScale(const CGrayRaster& raster1, const CGrayRaster& raster2, double searchDist,
                int bestMatchesNumber, double descriptorThreshold, const std::vector<CIntPoint>& corners1,
                const std::vector<CIntPoint>& corners2, CSurfFeatureArrays& arrays,
                std::vector<CMatchVector>& vectors, std::string& report);
