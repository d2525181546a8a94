/*
 * Tests for the patch descriptor, the descriptor distance, the best-two ratio test and the feature
 * matchers. Most tests compare the matchers against PlainMatch, which measures every candidate in
 * full, on random, clustered and real-texture descriptors, so that any pruning inside
 * MatchFeature, CSurfMatcher or MatchFeatureArrays shows up as a different choice. The fixtures'
 * fixed generator makes every run draw the same data. BuildFeatures is also checked to keep corner
 * order and give identical descriptors whatever the OpenMP thread count.
 */
#include "SurfMatch.h"
#include "SearchFixtures.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <omp.h>

TEST(Descriptor, UniformPatchIsAllZeroAndARampIsHandComputed) {
    float d[64];
    // A 21 by 21 patch of one grey value, read with a row stride of 21, has no gradient anywhere.
    std::vector<uint8_t> flat(21 * 21, 200);
    ComputeDescriptor(flat.data(), 21, d);
    for (float v : d)
        EXPECT_EQ(v, 0.0f);

    // P(r, c) = 3c: every h = -3, every v = 0. Each cell sums to (-75, 0, 75, 0); 32 components of
    // magnitude 75 normalise to 1 / sqrt(32).
    std::vector<uint8_t> ramp(21 * 30);
    // The ramp buffer is 30 wide but only its first 21 columns are filled, so the descriptor must
    // step rows by the given stride; columns 21 to 29 stay zero and lie outside the patch.
    for (int r = 0; r < 21; ++r)
        for (int c = 0; c < 21; ++c)
            ramp[size_t(r) * 30 + c] = uint8_t(3 * c);
    ComputeDescriptor(ramp.data(), 30, d);
    const float unit = 1.0f / std::sqrt(32.0f);
    // Sixteen cells of four components each. Components 1 and 3 must be exactly zero, while 0 and
    // 2 pass through normalisation and are compared with float tolerance.
    for (int k = 0; k < 64; k += 4) {
        EXPECT_FLOAT_EQ(d[k], -unit);
        EXPECT_EQ(d[k + 1], 0.0f);
        EXPECT_FLOAT_EQ(d[k + 2], unit);
        EXPECT_EQ(d[k + 3], 0.0f);
    }
}

TEST(Descriptor, DistanceUsesFourInterleavedSinglePrecisionSums) {
    // Components are uniform in -1..1 in steps of 1e-4: Below(20001) gives 0..20000, which is
    // divided by 10000 and shifted down by 1.
    CTestRandom rnd(9);
    alignas(16) float a[64], b[64];
    for (int k = 0; k < 64; ++k) {
        a[k] = float(rnd.Below(20001)) / 10000.0f - 1.0f;
        b[k] = float(rnd.Below(20001)) / 10000.0f - 1.0f;
    }
    float s[4] = {0, 0, 0, 0};
    // Lane k % 4 accumulates components k, k+4, k+8 and so on, mirroring four parallel
    // single-precision sums.
    for (int k = 0; k < 64; ++k)
        s[k % 4] += (a[k] - b[k]) * (a[k] - b[k]);
    // Exact equality needs the same summation order: the lanes are added left to right in float,
    // the square root is taken in double and the result is narrowed back to float.
    EXPECT_EQ(DescriptorDistance(a, b), float(std::sqrt(double(s[0] + s[1] + s[2] + s[3]))));
    double exact = 0;
    for (int k = 0; k < 64; ++k)
        exact += (double(a[k]) - b[k]) * (double(a[k]) - b[k]);
    // The lane order only changes rounding; the result stays within 1e-5 of the exact
    // double-precision distance.
    EXPECT_NEAR(DescriptorDistance(a, b), std::sqrt(exact), 1e-5);
}

TEST(RatioTest, CasesOfTheBestAndSecondDistances) {
    const float justBelow = std::nextafter(0.3f, 0.0f); // the float nearest 0.3 lies above it
    const struct {
        std::vector<float> distances;
        double threshold;
        int expected; // index of the matched candidate, -1 for none
    } cases[] = {
        {{0.2f, 0.1f, 0.5f}, 0.3, 1},   // 0.1 / 0.2 passes
        {{0.1f, 0.3f, 0.1f}, 0.3, -1},  // equal best distances: ratio 1
        {{0.0f, 0.0f}, 0.3, -1},        // second must be above 0
        {{0.0f, 1.0f}, 0.3, 0},         // exact match, clear runner-up
        {{0.25f, 0.3f}, 0.3, -1},       // ratio 0.83
        {{0.2f, 1e30f, 1e30f}, 0.3, 0}, // only one candidate within the limit: threshold decides
        {{0.5f, 1e30f}, 0.3, -1},       // ... and rejects
        {{1e30f, 1e30f}, 0.3, -1},      // none within the limit
        {{0.3f, 1.0f}, 0.3, -1},        // threshold compared in double: 0.30000001 > 0.3
        {{justBelow, 1.0f}, 0.3, 0},    {{0.7f, 1.0f}, 2.0, 0}, // ratio 0.7f / 1 = 0.69999999
    };
    // Each case is offered in index order; the chosen index is checked only when the test accepts.
    for (const auto& c : cases) {
        CBestTwo two;
        for (size_t k = 0; k < c.distances.size(); ++k)
            two.Offer(c.distances[k], int(k));
        const bool ok = two.Accepts(c.threshold);
        EXPECT_EQ(ok, c.expected >= 0) << c.distances[0] << " " << c.distances.size();
        if (ok) {
            EXPECT_EQ(two.m_nIndex, c.expected);
        }
    }
}

TEST(Matching, PositionalLimitOfOnePixelComparesOnlyDirectNeighbours) {
    // The query sits at (50, 50) with descriptor (1, 0, ...).
    CSurfFeature f;
    f.x = 50, f.y = 50;
    f.descriptor[0] = 1.0f;
    // Identical descriptor one diagonal step away, a worse one straight above, others far.
    std::vector<CSurfFeature> others(4);
    others[0].x = 51, others[0].y = 51, others[0].descriptor[0] = 1.0f;
    others[1].x = 50, others[1].y = 51, others[1].descriptor[0] = 0.9f, others[1].descriptor[1] = 0.1f;
    others[2].x = 80, others[2].y = 50, others[2].descriptor[1] = 1.0f;
    others[3].x = 10, others[3].y = 50, others[3].descriptor[1] = 1.0f;
    CIntPoint match;
    // With a limit of 1 only others[1] at distance exactly 1 is in range (the diagonal is about
    // 1.414). Its descriptor distance, sqrt(0.02) or about 0.141, is within 0.3, so a lone
    // in-range candidate can still match.
    ASSERT_TRUE(MatchFeature(f, others.data(), 4, 1.0, 0.3, match));
    EXPECT_EQ(match, (CIntPoint{50, 51})); // the diagonal twin lies beyond distance 1
    // Without a positional limit the twin at distance 0 wins and others[1], at 0.141, is
    // runner-up, giving ratio 0.
    ASSERT_TRUE(MatchFeature(f, others.data(), 4, 1e9, 0.3, match));
    EXPECT_EQ(match, (CIntPoint{51, 51}));
    // With an array of one candidate the matcher refuses outright, whatever the distances.
    EXPECT_FALSE(MatchFeature(f, others.data(), 1, 1e9, 0.3, match)); // one candidate
    // A second array of zero or one feature matches nothing, and the entry already in vectors must
    // be gone afterwards, so MatchFeatureArrays replaces its output rather than appending.
    for (const size_t count2 : {0u, 1u}) {
        std::vector<CMatchVector> vectors = {{1, 2, 3, 4, 1}};
        MatchFeatureArrays({{f}, std::vector<CSurfFeature>(others.begin(), others.begin() + long(count2))},
                           1e9, 0.3, vectors);
        EXPECT_TRUE(vectors.empty()) << count2;
    }
}

// The straightforward matcher: every distance measured in full, offered in array order.
bool PlainMatch(const CSurfFeature& f, const std::vector<CSurfFeature>& others, double maxDistance,
                double threshold, CIntPoint& match) {
    // Fewer than two candidates in the array refuse even when the positional limit would leave
    // one.
    if (others.size() < 2) return false;
    // The 1e6 sentinels stand for no candidate yet; with a single candidate in range the second
    // stays 1e6 and the ratio is tiny.
    float best = 1.0e6f, second = 1.0e6f;
    int index = -1;
    for (size_t k = 0; k < others.size(); ++k) {
        const double dx = f.x - others[k].x, dy = f.y - others[k].y;
        // Squared distances are compared, so a candidate exactly at maxDistance stays in range.
        if (dx * dx + dy * dy > maxDistance * maxDistance) continue;
        const float d = DescriptorDistance(f.descriptor, others[k].descriptor);
        // Strict less-than keeps the earliest index among equal best distances and sends the later
        // tie to second, so exact ties give ratio 1 and a refusal.
        if (d < best)
            second = best, best = d, index = int(k);
        else if (d < second)
            second = d;
    }
    // The ratio is formed in float and widened, the threshold is compared in double, and !(second
    // > 0) also catches NaN. A NaN threshold never rejects here, since best > NaN is false.
    if (index < 0 || !(second > 0.0f) || double(best / second) > 0.7 || double(best) > threshold)
        return false;
    match = {others[size_t(index)].x, others[size_t(index)].y};
    return true;
}

// The matcher stops measuring candidates that cannot win: its answer must be that of every distance
// measured in full. Descriptors are drawn around a few centres so that near ties, clear winners and
// hopeless candidates all occur; counts not divisible by four reach the single-candidate tail.
TEST(Matching, SameChoiceAsEveryDistanceMeasuredInFull) {
    CTestRandom rnd(12);
    // A feature at a random position in 0..99 with each component of the centre moved by up to
    // spread, in steps of spread / 1000.
    const auto randomFeature = [&](const CSurfFeature& centre, float spread) {
        CSurfFeature g;
        g.x = int(rnd.Below(100)), g.y = int(rnd.Below(100));
        for (int k = 0; k < 64; ++k)
            g.descriptor[k] = centre.descriptor[k] + spread * (float(rnd.Below(2001)) / 1000.0f - 1.0f);
        return g;
    };
    CSurfFeature zero;
    int nMatched = 0, nRefused = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<CSurfFeature> centres;
        for (int c = 0; c < 3; ++c)
            centres.push_back(randomFeature(zero, 0.2f));
        std::vector<CSurfFeature> others;
        // Counts of 0..22 reach the refusals for fewer than two candidates and every remainder
        // modulo four.
        const int count = int(rnd.Below(23));
        for (int k = 0; k < count; ++k)
            others.push_back(randomFeature(centres[rnd.Below(3)], k % 5 == 0 ? 0.01f : 0.05f));
        const CSurfFeature f = randomFeature(centres[0], 0.01f);
        // 1e9 disables the positional limit; 40 pixels leaves part of the 100 by 100 area in
        // range.
        for (const double maxDistance : {1e9, 40.0}) {
            for (const double threshold : {0.3, 2.0}) {
                CIntPoint expected{-1, -1}, actual{-1, -1};
                const bool bExpected = PlainMatch(f, others, maxDistance, threshold, expected);
                ASSERT_EQ(MatchFeature(f, others.data(), count, maxDistance, threshold, actual), bExpected)
                    << round;
                EXPECT_EQ(actual, expected) << round;
                ++(bExpected ? nMatched : nRefused);
            }
        }
    }
    // Both outcomes must have been exercised.
    EXPECT_GT(nMatched, 100);
    EXPECT_GT(nRefused, 100);
}

// Corners without a whole 21 by 21 patch are dropped; the rest keep their input order.
TEST(Features, OnlyCornersWithAWholePatchInCornerOrderOnAnyThreadCount) {
    CTestRandom rnd(4);
    std::vector<uint8_t> pixels(40 * 30);
    for (uint8_t& p : pixels)
        p = uint8_t(rnd.Below(256));
    const CGrayRaster raster = MakeRaster(40, 30, pixels);
    // Width 40, height 30: x in 10 .. 29 and y in 10 .. 19 have a whole patch.
    const std::vector<CIntPoint> corners = {{29, 19}, {9, 15}, {10, 10}, {30, 15},
                                            {20, 20}, {15, 9}, {12, 14}};
    const std::vector<CIntPoint> expected = {{29, 19}, {10, 10}, {12, 14}};
    std::vector<CSurfFeature> first;
    for (int threads : {1, 2, 3}) {
        // Each thread count must give the same three features in the same order.
        omp_set_num_threads(threads);
        std::vector<CSurfFeature> features;
        ASSERT_EQ(BuildFeatures(raster, corners, features), 3);
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ((CIntPoint{features[k].x, features[k].y}), expected[k]);
            float d[64];
            // The reference descriptor is read from the patch whose first pixel is at raster row y
            // - 10 and column x - 10, with the raster's width of 40 as stride.
            ComputeDescriptor(raster.Row(expected[k].y - 10) + expected[k].x - 10, 40, d);
            EXPECT_TRUE(std::equal(d, d + 64, features[k].descriptor));
        }
    }
    // Restores the thread count so later tests run with all processors.
    omp_set_num_threads(omp_get_num_procs());
}

// Descriptors of real corners, the kind the bounds were built for, on two textures: one shared
// (plenty of clear matches), one unrelated (mostly refusals), and a third array holding copies of
// some features, so that exact ties of the best distance occur.
TEST(Matching, RealDescriptorsMatchAsEveryDistanceMeasuredInFull) {
    const auto features = [](uint32_t seed, int shift) {
        // Each texture is 260 by 200; shift moves the picture left by that many columns, repeating
        // the last column at the right edge.
        const CTestPicture t = MakeTexture(260, 200, seed);
        std::vector<uint8_t> pixels(size_t(t.width) * size_t(t.height));
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x)
                pixels[size_t(y) * size_t(t.width) + size_t(x)] =
                    uint8_t(t.At(std::min(x + shift, t.width - 1), y));
        const CGrayRaster raster = MakeRaster(t.width, t.height, pixels);
        std::vector<CIntPoint> corners;
        // Corners on a 5-pixel grid, kept only where x + 10 and y + 10 still lie inside, so every
        // patch is whole: 48 by 36 of them.
        for (int y = 10; y + 11 <= t.height; y += 5)
            for (int x = 10; x + 11 <= t.width; x += 5)
                corners.push_back({x, y});
        std::vector<CSurfFeature> f;
        BuildFeatures(raster, corners, f);
        return f;
    };
    const std::vector<CSurfFeature> image1 = features(7, 0);
    // The same texture shifted by 2 columns, so most image-1 features have a near twin here.
    std::vector<CSurfFeature> image2 = features(7, 2);
    const std::vector<CSurfFeature> unrelated = features(8, 0);
    // Truncated to 601 candidates, one more than a multiple of four.
    image2.resize(601); // not a multiple of four
    std::vector<CSurfFeature> withTwins = image2;
    // Indices divisible by 35 are appended twice, once by each loop, so equal best distances arise
    // among the copies too.
    for (size_t k = 0; k < image1.size(); k += 7)
        withTwins.push_back(image1[k]);
    for (size_t k = 0; k < image1.size(); k += 5)
        withTwins.push_back(image1[k]);
    using CFeatures = const std::vector<CSurfFeature>;
    // The casts give the initializer list a single pointer type.
    for (CFeatures* others :
         {static_cast<CFeatures*>(&image2), &unrelated, static_cast<CFeatures*>(&withTwins)}) {
        CSurfFeatureArrays arrays{image1, *others};
        const CSurfMatcher narrow(others->data(), int(others->size()), false);
        for (const double maxDistance : {1e9, 30.0}) {
            std::vector<CMatchVector> vectors;
            MatchFeatureArrays(arrays, maxDistance, 0.3, vectors);
            std::vector<CMatchVector> expected;
            for (const CSurfFeature& f : image1) {
                CIntPoint m, n{-1, -1};
                const bool bMatched = PlainMatch(f, *others, maxDistance, 0.3, m);
                // MatchFeatureArrays must list its matches in image-1 order with weight 1.0,
                // exactly as built here.
                if (bMatched) expected.push_back({double(f.x), double(f.y), double(m.x), double(m.y), 1.0});
                ASSERT_EQ(narrow.Match(f, maxDistance, 0.3, n), bMatched);
                if (bMatched) {
                    EXPECT_EQ(n, m);
                }
            }
            EXPECT_EQ(vectors, expected);
            // The unrelated texture needs at least one match; the shared ones need more than 100.
            EXPECT_GT(expected.size(), others == &unrelated ? 0u : 100u);
        }
    }
}

// Offering in any order leaves the state that offering in index order leaves.
TEST(RatioTest, OrderOfOfferingDoesNotMatter) {
    // Three candidates tie at 0.2, at indices 1, 3 and 6.
    const std::vector<float> distances = {0.5f, 0.2f, 0.9f, 0.2f, 0.4f, 1e30f, 0.2f, 0.3f};
    CBestTwo inOrder;
    for (size_t k = 0; k < distances.size(); ++k)
        inOrder.Offer(distances[k], int(k));
    // Offered in index order, the earliest of the tied indices wins.
    ASSERT_EQ(inOrder.m_nIndex, 1);
    std::vector<int> order(distances.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = int(k);
    CTestRandom rnd(3);
    for (int round = 0; round < 50; ++round) {
        // A Fisher-Yates shuffle of the offering order.
        for (size_t k = order.size() - 1; k > 0; --k)
            std::swap(order[k], order[size_t(rnd.Below(int(k) + 1))]);
        CBestTwo two;
        for (int k : order)
            two.Offer(distances[size_t(k)], k);
        EXPECT_EQ(two.m_fBest, inOrder.m_fBest);
        EXPECT_EQ(two.m_fSecond, inOrder.m_fSecond);
        // Ties must resolve to the same index in every order, so Offer cannot simply keep
        // whichever equal distance came first.
        EXPECT_EQ(two.m_nIndex, inOrder.m_nIndex);
    }
}

// Unit-length descriptors close to a space of a few dimensions (which the projections capture
// nearly whole, so that many candidates are ruled out without being measured), in clusters, with
// exact copies at other indices, matched with thresholds set right at the best and second-best
// distances, where leaving out a candidate that matters would first show.
TEST(Matching, ThresholdsAtTheDecidingDistances) {
    CTestRandom rnd(31);
    const auto uniform = [&] { return float(rnd.Below(2001)) / 1000.0f - 1.0f; };
    constexpr int kSpan = 12;
    // Twelve random 64-component directions span the space the descriptors lie close to.
    float basis[kSpan][64];
    for (auto& row : basis)
        for (float& v : row)
            v = uniform();
    // Builds a unit descriptor from twelve coefficients around centre (zero when null), plus noise
    // of up to 0.01 per component, and returns the coefficients with it.
    const auto unit = [&](const float* centre, float spread) {
        CSurfFeature g;
        float c[kSpan], squares = 0.0f;
        for (int j = 0; j < kSpan; ++j)
            c[j] = (centre ? centre[j] : 0.0f) + spread * uniform();
        for (int k = 0; k < 64; ++k) {
            g.descriptor[k] = 0.01f * uniform();
            for (int j = 0; j < kSpan; ++j)
                g.descriptor[k] += c[j] * basis[j][k];
            squares += g.descriptor[k] * g.descriptor[k];
        }
        for (float& v : g.descriptor)
            v /= std::sqrt(squares);
        return std::make_pair(g, std::vector<float>(c, c + kSpan));
    };
    int nMatched = 0, nRefused = 0;
    for (int round = 0; round < 6; ++round) {
        std::vector<std::vector<float>> centres;
        for (int c = 0; c < 8; ++c)
            centres.push_back(unit(nullptr, 1.0f).second);
        std::vector<CSurfFeature> others;
        std::vector<std::vector<float>> coefficients;
        // 200..699 clustered candidates, then count / 10 exact copies appended at new indices.
        const int count = 200 + rnd.Below(500);
        for (int k = 0; k < count; ++k) {
            const auto made = unit(centres[size_t(rnd.Below(8))].data(), 0.3f);
            others.push_back(made.first);
            coefficients.push_back(made.second);
        }
        for (int k = 0; k < count / 10; ++k) {
            const int copied = rnd.Below(count);
            others.push_back(others[size_t(copied)]);
            coefficients.push_back(coefficients[size_t(copied)]);
        }
        for (size_t k = 0; k < others.size(); ++k)
            others[k].x = int(k % 97), others[k].y = int(k / 97); // positions tell the indices apart
        // The default matcher and the one built with false are each checked against PlainMatch.
        const CSurfMatcher wide(others.data(), int(others.size()));
        const CSurfMatcher narrow(others.data(), int(others.size()), false);
        for (int q = 0; q < 40; ++q) {
            const size_t near = size_t(rnd.Below(int(others.size())));
            // Every fourth query is an exact copy of a candidate, so the best distance is 0; the
            // others perturb a candidate's coefficients by 0.03, 0.06 or 0.09.
            CSurfFeature f =
                q % 4 == 0 ? others[near] : unit(coefficients[near].data(), 0.03f * float(q % 4)).first;
            f.x = rnd.Below(97), f.y = rnd.Below(int(others.size()) / 97 + 1);
            std::vector<float> d;
            for (const CSurfFeature& g : others)
                d.push_back(DescriptorDistance(f.descriptor, g.descriptor));
            std::sort(d.begin(), d.end());
            // The best and second distances over all candidates, without a positional limit.
            const double b = d[0], s = d[1];
            // b accepts and the float just below it rejects on the threshold alone. The values
            // around 0.7 s sit where the threshold test and the ratio test of 0.7 meet. -1 refuses
            // everything, and NaN, given PlainMatch's comparison, never rejects on the threshold.
            for (const double threshold : {b, double(std::nextafter(d[0], 0.0f)), s * 0.7, s * 0.7 / 1.0001,
                                           s * 0.7 * 1.00001, 0.3, 2.0, -1.0, std::nan("")}) {
                // A 3-pixel limit leaves only a few candidates in range, often one or none.
                for (const double maxDistance : {1e9, 3.0}) {
                    CIntPoint expected{-1, -1};
                    const bool bExpected = PlainMatch(f, others, maxDistance, threshold, expected);
                    for (const CSurfMatcher* matcher : {&wide, &narrow}) {
                        CIntPoint actual{-1, -1};
                        ASSERT_EQ(matcher->Match(f, maxDistance, threshold, actual), bExpected)
                            << round << " " << q << " " << threshold;
                        EXPECT_EQ(actual, expected) << round << " " << q << " " << threshold;
                    }
                    ++(bExpected ? nMatched : nRefused);
                }
            }
        }
    }
    EXPECT_GT(nMatched, 300);
    EXPECT_GT(nRefused, 300);
}
