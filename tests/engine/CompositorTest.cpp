// The optimised kernels against a slow per-pixel reference written plainly with the container's own
// pixel functions, bit for bit, over a table of small stitches (rotation and scale, palettes, mask
// holes, transparency, smoothing factors, blending, fill corners, image shift).
#include "Compositor.h"
#include "EngineFixtures.h"
#include "Orvaneer.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Rounds halves away from zero, as std::lround does, so 2.5 gives 3 and -2.5 gives -3. Magnitudes
// of 1e15 or more, and NaN (the comparison fails), map to LONG_MIN, which Inside rejects, so
// lround never gets a value it cannot represent.
long Nearest(double v) {
    return std::fabs(v) < 1e15 ? std::lround(v) : LONG_MIN;
}

// Casting the unsigned width and height to long keeps negative x or y from wrapping into large
// unsigned values that would pass the test.
bool Inside(const CRasterImage& image, long x, long y) {
    return x >= 0 && y >= 0 && x < long(image.Width()) && y < long(image.Height());
}

// Colour correction in its plain form: the fade ratio in 1024ths and a floored weighted difference.
RGBQUAD Correct(const COrvaneer& job, RGBQUAD c, int tag, double v, long k) {
    // A zero distance would divide by zero on the next step, and background pixels (tag 0) are
    // never corrected.
    const long D = job.CorrectionDistance();
    if (!job.Options().m_nIsUseColorCorrection || D == 0 || tag == 0) return c;
    // Example: D = 40, v = -12.7 truncates to 12, 12 * 1024 / 40 = 307, so r = 307 and w = (1024 -
    // 307) / 2 = 358. At or beyond D the ratio caps at 1024 and w becomes 0, leaving the colour as
    // it was.
    const long r = std::min(1024L, long(std::trunc(std::fabs(v))) * 1024 / D);
    const long w = (1024 - r) / 2;
    // Image 1 pixels get the weighted difference added and image 2 pixels get it subtracted, so
    // both sides move toward each other by equal halves.
    const long weight = tag == 1 ? w : -w;
    const auto apply = [&](uint8_t channel, int16_t diff) {
        // Flooring rather than truncating matters for negative products: weight * diff = -100
        // gives -0.098, which floors to -1, not 0. The sum is then clamped into 0..255.
        return uint8_t(
            std::clamp(long(channel) + long(std::floor(double(weight * diff) / 1024.0)), 0L, 255L));
    };
    // k is the column index for vertical orientation and the row index otherwise, so one
    // difference applies along a whole column or row.
    c.rgbRed = apply(c.rgbRed, job.DiffR()[size_t(k)]);
    c.rgbGreen = apply(c.rgbGreen, job.DiffG()[size_t(k)]);
    c.rgbBlue = apply(c.rgbBlue, job.DiffB()[size_t(k)]);
    return c;
}

// Bit 3 of i xor j decides the shade, so 8 by 8 squares of 255 and 221 alternate, all with alpha
// 0.
RGBQUAD Checker(long i, long j) {
    const uint8_t v = ((j ^ i) % 16) > 7 ? 255 : 221;
    return RGBQUAD{v, v, v, 0};
}

// The plain kernel's seam shift for row y.
double Sigma(const COrvaneer& job, const C2DPoint p1[2], long y) {
    const std::vector<double>& shift = job.Shift();
    const long yLo = long(std::trunc(std::min(p1[0].y, p1[1].y)));
    const long yHi = long(std::trunc(std::max(p1[0].y, p1[1].y)));
    // No shift applies in these cases: shifting is off, the table is empty, the row is outside the
    // span of image 1's two reference rows, or both reference points truncate to the same row
    // (which would divide by zero below).
    if (!job.Options().m_bIsImageShift || shift.empty() || yHi == yLo || y < yLo || y > yHi) return 0.0;
    // Maps the row linearly onto the table, minus one, floored at zero. Example: yLo = 3, yHi =
    // 26, 10 entries, y = 14 gives 11 / 23 * 10 - 1 = 3.78, so index 3. At y = yHi the index is
    // size - 1, so it never runs past the end.
    const long m = std::max(0L, long(double(y - yLo) / double(yHi - yLo) * double(shift.size()) - 1));
    return shift[size_t(m)];
}

// The mask bit is 1 for covered pixels and 0 for background, and it is written for every pixel
// passed here.
void Put(CRasterImage& out, long i, long j, RGBQUAD c, bool bTransparent, bool bCovered) {
    out.SetPixelColor(i, j, c, bTransparent);
    out.Mask()->SetPixelIndex(i, j, bCovered ? 1 : 0);
}

// Walks every canvas pixel between the job's Left/Right and Top/Bottom. x and y are canvas
// coordinates, i and j are output coordinates, and one source pixel is chosen per output pixel.
void ReferencePlain(const COrvaneer& job, const CRasterImage& im1, const CRasterImage& im2,
                    const C2DPoint p1[2], CRasterImage& out) {
    const COptions& o = job.Options();
    const bool bTransparent = o.m_nIsTransparentBackground != 0;
    const C2DLine seam = job.Seam();
    for (long y = job.Top(); y < job.Bottom(); ++y) {
        for (long x = job.Left(); x < job.Right(); ++x) {
            const long i = x - job.Left(), j = y - job.Top();
            // The sign of the seam value picks the side: positive is image 1's side, and zero or
            // negative is image 2's.
            const double v = seam.ValueAt(double(x), double(y));
            const bool bValid1 = Inside(im1, x, y) && im1.MaskBit(x, y);
            // Maps a canvas point into image 2 and rounds to the nearest pixel. It succeeds only
            // inside the image and on a set mask bit, and it writes c only on success, so c keeps
            // the background otherwise.
            const auto candidate2 = [&](double px, double py, RGBQUAD& c) {
                const C2DPoint q = job.ToImage2().Apply({px, py});
                const long x2 = Nearest(q.x), y2 = Nearest(q.y);
                if (!Inside(im2, x2, y2) || !im2.MaskBit(x2, y2)) return false;
                c = im2.PixelColor(x2, y2);
                return true;
            };
            int tag = 0;
            RGBQUAD c = job.BackgroundPixel();
            // In fill mode each side prefers its own image and falls back to the other where the
            // preferred one is outside or masked out, which fills holes.
            if (o.m_bIsComboStitching) {
                if (v > 0)
                    tag = bValid1 ? 1 : candidate2(x, y, c) ? 2 : 0;
                else
                    tag = candidate2(x, y, c) ? 2 : bValid1 ? 1 : 0;
            } else if (v > 0) {
                // Without fill, image 1's side shows only image 1, or background where image 1 is
                // absent or masked.
                tag = bValid1 ? 1 : 0;
            } else {
                // The shift applies only on image 2's side without fill. The sampling point is
                // offset by sigma times the seam's b and a coefficients before mapping into image
                // 2.
                const double sigma = Sigma(job, p1, y);
                const double px = sigma != 0.0 ? x - sigma * seam.b : double(x);
                const double py = sigma != 0.0 ? y - sigma * seam.a : double(y);
                tag = candidate2(px, py, c) ? 2 : 0;
            }
            // Image 1's colour is read only after the decision, because the lambdas write c only
            // for image 2.
            if (tag == 1) c = im1.PixelColor(x, y);
            if (tag == 0) c = job.BackgroundPixel();
            // Correction uses the unshifted seam value v even when the sample point was shifted.
            c = Correct(job, c, tag, v, job.Orientation() == 1 ? i : j);
            // Transparent output makes covered pixels fully opaque and replaces uncovered ones
            // with the checker, discarding the corrected background colour.
            if (bTransparent) {
                if (tag != 0)
                    c.rgbReserved = 255;
                else
                    c = Checker(i, j);
            }
            Put(out, i, j, c, bTransparent, tag != 0);
        }
    }
}

// Supersamples each output pixel on an n by n grid. Each sample is chosen and corrected
// independently, then the samples are averaged, and the background fraction sets alpha and the
// mask.
void ReferenceSmooth(const COrvaneer& job, const CRasterImage& im1, const CRasterImage& im2,
                     CRasterImage& out) {
    const COptions& o = job.Options();
    const bool bTransparent = o.m_nIsTransparentBackground != 0;
    const C2DLine seam = job.Seam();
    // A smoothing value of 0 or less becomes one sample at the pixel centre.
    const int n = std::max(1, o.m_nSmoothValue);
    const long D = job.CorrectionDistance();
    const double fastLimit = o.m_nIsUseColorCorrection && D > 0 ? double(D) : 1.0;
    for (long y = job.Top(); y < job.Bottom(); ++y) {
        for (long x = job.Left(); x < job.Right(); ++x) {
            const long i = x - job.Left(), j = y - job.Top();
            const long k = job.Orientation() == 1 ? i : j;
            const double h = seam.ValueAt(x + 0.5, y + 0.5);
            // A pixel whose centre lies beyond the limit on image 1's side, over a covered image 1
            // pixel, is copied straight from image 1 with alpha 255. It gets no sampling and no
            // correction.
            if (h > fastLimit && x + 0.5 >= 0 && x + 0.5 < im1.Width() && y + 0.5 >= 0 &&
                y + 0.5 < im1.Height() && im1.MaskBit(x, y)) {
                RGBQUAD c = im1.PixelColor(x, y);
                c.rgbReserved = 255;
                out.SetPixelColor(i, j, c, bTransparent);
                continue;
            }
            long sum[3] = {0, 0, 0};
            long nBackground = 0;
            // Sample offsets are (s + 0.5) / n, accumulated by repeated addition of 1/n. For n = 4
            // these are 0.125, 0.375, 0.625 and 0.875. The same floating-point steps are needed to
            // match bit for bit.
            double sy = y + 0.5 / n;
            for (int sj = 0; sj < n; ++sj) {
                double sx = x + 0.5 / n;
                for (int si = 0; si < n; ++si) {
                    const double hs = seam.ValueAt(sx, sy);
                    RGBQUAD c{};
                    const auto from1 = [&] {
                        // The bounds are checked on the double coordinates before truncating, so
                        // -0.3 is rejected rather than truncated to pixel 0. Unlike the plain
                        // kernel, samples take the containing pixel, not the nearest one.
                        if (!(sx >= 0 && sx < im1.Width() && sy >= 0 && sy < im1.Height())) return false;
                        if (!im1.MaskBit(long(sx), long(sy))) return false;
                        c = im1.PixelColor(long(sx), long(sy));
                        return true;
                    };
                    const auto from2 = [&] {
                        // Image 2 samples also use the containing pixel of the mapped point, with
                        // the same double-coordinate bounds check.
                        const C2DPoint q = job.ToImage2().Apply({sx, sy});
                        if (!(q.x >= 0 && q.x < im2.Width() && q.y >= 0 && q.y < im2.Height())) return false;
                        if (!im2.MaskBit(long(q.x), long(q.y))) return false;
                        c = im2.PixelColor(long(q.x), long(q.y));
                        return true;
                    };
                    // Without fill, the other image is never tried. A seam value of exactly zero
                    // tries image 2 first.
                    int tag = 0;
                    if (hs > 0)
                        tag = from1() ? 1 : (o.m_bIsComboStitching && from2()) ? 2 : 0;
                    else
                        tag = from2() ? 2 : (o.m_bIsComboStitching && from1()) ? 1 : 0;
                    // The number of background samples sets the pixel's coverage fraction below.
                    if (tag == 0) {
                        c = job.BackgroundPixel();
                        ++nBackground;
                    }
                    // Each sample is corrected with its own seam value, so the correction can vary
                    // within one pixel.
                    c = Correct(job, c, tag, hs, k);
                    sum[0] += c.rgbRed;
                    sum[1] += c.rgbGreen;
                    sum[2] += c.rgbBlue;
                    sx += 1.0 / n;
                }
                sy += 1.0 / n;
            }
            // Averages are rounded half up by truncating sum / n² + 0.5, which is safe because the
            // sums are never negative. Example, n = 3: 1000 / 9 = 111.11 gives 111.
            const double nn = double(n) * n;
            RGBQUAD c = Rgb(int(std::trunc(sum[0] / nn + 0.5)), int(std::trunc(sum[1] / nn + 0.5)),
                            int(std::trunc(sum[2] / nn + 0.5)));
            // Example: n = 4 with 4 of 16 samples background gives g = 0.25 and 0.25 * 255 =
            // 63.75, which rounds to 64, so alpha is 191. Only fully background pixels reach alpha
            // 0 and get the checker.
            const double g = nBackground / nn;
            if (bTransparent) {
                c.rgbReserved = uint8_t(255 - std::lround(g * 255));
                if (c.rgbReserved == 0) c = Checker(i, j);
            }
            // The mask is set only when fewer than half the samples are background, so exactly
            // half counts as uncovered.
            Put(out, i, j, c, bTransparent, g < 0.5);
        }
    }
}

// One row of the kernel test table. RunCase turns these fields into images, reference points and
// COptions.
struct CKernelCase {
    std::string m_strName;
    int m_nBpp1 = 24, m_nBpp2 = 24; // indexed images share one palette
    // 1 selects vertical orientation, which swaps both image sizes and the default reference
    // points.
    int m_nOrientation = 0;
    bool m_bSmoothing = false;
    // Used only when m_bSmoothing is set; the default is 4.
    int m_nSmooth = 4;
    bool m_bFill = false;
    bool m_bBlending = false;
    bool m_bTransparent = false;
    bool m_bShift = false;
    // When set, RunCase punches a mask hole at a fixed place in each image.
    bool m_bHoles = true;
    std::vector<C2DPoint> m_points; // p11, p12, p21, p22 when not the orientation's usual ones
};

// Holds the images, the result and the job together, because SetUp receives raw pointers to the
// images and to m_result. It is heap allocated by RunCase, so those addresses stay fixed after
// return.
struct CStitchRun {
    std::unique_ptr<CRasterImage> m_image1, m_image2;
    CRasterImage m_result;
    COrvaneer m_job;
    C2DPoint m_p1[2], m_p2[2];
    // Stays -1 until Stitch returns its code.
    int m_nCode = -1;
};

// Image 2 is a rotated (about 8 degrees), scaled (0.9) and colour-shifted view of the same scene.
std::unique_ptr<CStitchRun> RunCase(const CKernelCase& t) {
    auto run = std::make_unique<CStitchRun>();
    // Red follows a sinusoid, green rises with x and wraps at 256, and blue falls with y, masked
    // to 8 bits.
    const auto scene = [](double x, double y) {
        return Rgb(int(128 + 100 * std::sin(x * 0.31) * std::cos(y * 0.17)), int(40 + 3 * x) % 256,
                   int(200 - 4 * y + x) & 255);
    };
    // The true-colour image adds the offset to red, subtracts it from green and adds half of it to
    // blue, all clamped. The indexed image uses the index (7x + 3y + offset) / 5 over a
    // TestPalette of 1 << bpp entries.
    const auto make = [&](int w, int h, int bpp, int offset) {
        if (bpp == 24)
            return MakeTrueColor(w, h, [&](int x, int y) {
                RGBQUAD c = scene(x, y);
                c.rgbRed = uint8_t(std::clamp(c.rgbRed + offset, 0, 255));
                c.rgbGreen = uint8_t(std::clamp(c.rgbGreen - offset, 0, 255));
                c.rgbBlue = uint8_t(std::clamp(c.rgbBlue + offset / 2, 0, 255));
                return c;
            });
        return MakeIndexed(w, h, bpp, TestPalette(1 << bpp),
                           [&](int x, int y) { return (x * 7 + y * 3 + offset) / 5; });
    };
    const bool bVertical = t.m_nOrientation == 1;
    // Horizontal cases use a 34 by 30 image 1 and a 28 by 32 image 2. Vertical cases swap each
    // pair.
    run->m_image1 = make(bVertical ? 30 : 34, bVertical ? 34 : 30, t.m_nBpp1, 0);
    run->m_image2 = make(bVertical ? 32 : 28, bVertical ? 28 : 32, t.m_nBpp2, 25);
    if (t.m_bHoles) {
        // The holes sit at fixed places in each image, so the mask and fill paths get exercised.
        PunchMaskHole(*run->m_image1, 20, 5, 24, 9);
        PunchMaskHole(*run->m_image2, 3, 14, 7, 17);
    }
    if (!t.m_points.empty()) {
        run->m_p1[0] = t.m_points[0];
        run->m_p1[1] = t.m_points[1];
        run->m_p2[0] = t.m_points[2];
        run->m_p2[1] = t.m_points[3];
    } else if (bVertical) {
        run->m_p1[0] = {3, 24};
        run->m_p1[1] = {26, 22};
        run->m_p2[0] = {4, 3};
        run->m_p2[1] = {25, 4.5};
    } else {
        run->m_p1[0] = {25, 3};
        run->m_p1[1] = {24, 26};
        run->m_p2[0] = {4, 5};
        run->m_p2[1] = {6.5, 25.7};
    }
    COptions options;
    options.m_bIsSmoothStitchRaster = t.m_bSmoothing;
    options.m_nSmoothValue = t.m_nSmooth;
    options.m_bIsComboStitching = t.m_bFill;
    options.m_nIsUseColorCorrection = t.m_bBlending;
    options.m_nIsTransparentBackground = t.m_bTransparent;
    options.m_bIsImageShift = t.m_bShift;
    // A colour statistics distance of 2.0 and a fixed background colour are shared by every case.
    options.m_dColorStatDistance = 2.0;
    options.m_nStitchBackgroundColor = 0x203040;
    run->m_job.SetUp(run->m_image1.get(), run->m_image2.get(), &run->m_result, t.m_nOrientation, run->m_p1,
                     run->m_p2, options);
    // The run is returned even when Stitch fails, and the caller checks the code.
    run->m_nCode = run->m_job.Stitch();
    return run;
}

// Compares dimensions and bit depth, then each pixel's colour and mask bit. ASSERT failures return
// from this void function at once.
void ExpectSameImage(const CRasterImage& actual, const CRasterImage& expected) {
    ASSERT_EQ(actual.Width(), expected.Width());
    ASSERT_EQ(actual.Height(), expected.Height());
    ASSERT_EQ(actual.Bpp(), expected.Bpp());
    int nDiffering = 0;
    // Both loops stop once five pixels differ, which keeps the failure output short.
    for (uint32_t y = 0; y < actual.Height() && nDiffering < 5; ++y) {
        for (uint32_t x = 0; x < actual.Width() && nDiffering < 5; ++x) {
            const bool bSame = actual.PixelColor(x, y, true) == expected.PixelColor(x, y, true) &&
                               actual.MaskBit(x, y) == expected.MaskBit(x, y);
            if (!bSame) {
                ++nDiffering;
                // Each differing pixel reports both RGBA values and both mask bits.
                const RGBQUAD a = actual.PixelColor(x, y, true), e = expected.PixelColor(x, y, true);
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << int(a.rgbRed) << ","
                              << int(a.rgbGreen) << "," << int(a.rgbBlue) << "," << int(a.rgbReserved)
                              << " mask " << actual.MaskBit(x, y) << " expected " << int(e.rgbRed) << ","
                              << int(e.rgbGreen) << "," << int(e.rgbBlue) << "," << int(e.rgbReserved)
                              << " mask " << expected.MaskBit(x, y);
            }
        }
    }
}

// Each case starts from the defaults in CKernelCase, and its tweak lambda changes only the fields
// it names.
std::vector<CKernelCase> KernelCases() {
    std::vector<CKernelCase> cases;
    // The generic parameter lets every case pass its own closure type.
    const auto add = [&](std::string name, auto tweak) {
        CKernelCase t;
        t.m_strName = std::move(name);
        tweak(t);
        cases.push_back(t);
    };
    add("plain", [](CKernelCase&) {});
    add("plain fill", [](CKernelCase& t) { t.m_bFill = true; });
    add("plain blending", [](CKernelCase& t) { t.m_bBlending = true; });
    add("plain blending fill transparent",
        [](CKernelCase& t) { t.m_bBlending = t.m_bFill = t.m_bTransparent = true; });
    // The comma operator sets both fields in one statement.
    add("plain vertical blending", [](CKernelCase& t) { t.m_nOrientation = 1, t.m_bBlending = true; });
    add("plain shift", [](CKernelCase& t) { t.m_bShift = true; });
    // Seams whose image-1 side lies to the right (left of image 1, and diagonal), and a horizontal one.
    add("plain image 1 right", [](CKernelCase& t) {
        t.m_points = {{-3, 3}, {-4, 26}, {20, 5}, {22.5, 25.7}};
    });
    add("plain diagonal, image 1 right, blending", [](CKernelCase& t) {
        t.m_points = {{-3, 0}, {20, 30}, {10, 2}, {29, 29}};
        t.m_bBlending = true;
    });
    add("plain horizontal seam blending", [](CKernelCase& t) {
        t.m_nOrientation = 1;
        t.m_points = {{3, 24}, {26, 24}, {4, 3}, {25, 4.5}};
        t.m_bBlending = t.m_bTransparent = true;
    });
    add("plain 8-bit shared palette", [](CKernelCase& t) { t.m_nBpp1 = t.m_nBpp2 = 8; });
    add("plain 8-bit blending", [](CKernelCase& t) { t.m_nBpp1 = t.m_nBpp2 = 8, t.m_bBlending = true; });
    add("plain 4-bit transparent",
        [](CKernelCase& t) { t.m_nBpp1 = t.m_nBpp2 = 4, t.m_bTransparent = true; });
    add("plain 1-bit fill", [](CKernelCase& t) { t.m_nBpp1 = t.m_nBpp2 = 1, t.m_bFill = true; });
    add("plain 8-bit and 24-bit", [](CKernelCase& t) { t.m_nBpp1 = 8, t.m_bBlending = true; });
    // Each smoothing factor from 2 to 4 gets a plain, a fill-and-transparent, and a blending case.
    for (int n : {2, 3, 4}) {
        const std::string s = "smooth " + std::to_string(n);
        add(s, [n](CKernelCase& t) { t.m_bSmoothing = true, t.m_nSmooth = n; });
        add(s + " fill transparent", [n](CKernelCase& t) {
            t.m_bSmoothing = t.m_bFill = t.m_bTransparent = true;
            t.m_nSmooth = n;
        });
        add(s + " blending", [n](CKernelCase& t) { t.m_bSmoothing = t.m_bBlending = true, t.m_nSmooth = n; });
    }
    // The smoothing factor stays at the default 4.
    add("smooth 4 vertical blending transparent", [](CKernelCase& t) {
        t.m_bSmoothing = t.m_bBlending = t.m_bTransparent = true;
        t.m_nOrientation = 1;
    });
    add("smooth 3 palettes fill blending", [](CKernelCase& t) {
        t.m_bSmoothing = t.m_bFill = t.m_bBlending = true;
        t.m_nSmooth = 3;
        t.m_nBpp1 = 8;
        t.m_nBpp2 = 4;
    });
    // The reference clamps this to one sample per pixel.
    add("smooth value 0 acts as 1",
        [](CKernelCase& t) { t.m_bSmoothing = t.m_bTransparent = true, t.m_nSmooth = 0; });
    return cases;
}

// For each case, a reference image is built with the result's size, bit depth, palette, mask and
// alpha, then compared pixel for pixel. An ASSERT failure ends the whole test at the first bad
// case.
TEST(Compositor, KernelsMatchPerPixelReference) {
    for (const CKernelCase& t : KernelCases()) {
        SCOPED_TRACE(t.m_strName);
        auto run = RunCase(t);
        ASSERT_EQ(run->m_nCode, STITCH_DONE);
        const COrvaneer& job = run->m_job;
        if (t.m_bBlending) {
            // The case must exercise the correction, not just pass through it.
            ASSERT_GT(job.CorrectionDistance(), 0);
            // At least one nonzero red difference proves the correction has something to apply.
            ASSERT_TRUE(
                std::any_of(job.DiffR().begin(), job.DiffR().end(), [](int16_t d) { return d != 0; }));
        }
        if (t.m_bShift) {
            ASSERT_FALSE(job.Shift().empty());
        }
        CRasterImage expected;
        ASSERT_TRUE(expected.Create(run->m_result.Width(), run->m_result.Height(), run->m_result.Bpp()));
        // The palette is copied so indexed colour lookups on the reference resolve the same way as
        // on the result.
        if (expected.IsIndexed()) expected.SetPalette(run->m_result.Palette(), run->m_result.ColorCount());
        ASSERT_TRUE(expected.CreateMask());
        if (t.m_bTransparent) {
            ASSERT_TRUE(expected.CreateAlpha());
        }
        // The plain reference also needs image 1's reference points, because Sigma uses them.
        if (t.m_bSmoothing)
            ReferenceSmooth(job, *run->m_image1, *run->m_image2, expected);
        else
            ReferencePlain(job, *run->m_image1, *run->m_image2, run->m_p1, expected);
        ExpectSameImage(run->m_result, expected);
        // The result must carry an alpha channel exactly when transparency was requested.
        EXPECT_EQ(run->m_result.HasAlpha(), t.m_bTransparent);
    }
}

// A one-thread run is compared byte for byte with 2- and 3-thread runs, covering pixels, mask and
// alpha.
TEST(Compositor, ThreadCountDoesNotChangeTheResult) {
    for (const CKernelCase& t : KernelCases()) {
        SCOPED_TRACE(t.m_strName);
        // The caller's thread count is saved here and restored after each case.
        const int nThreads = omp_get_max_threads();
        omp_set_num_threads(1);
        auto serial = RunCase(t);
        for (int nParallel : {2, 3}) {
            omp_set_num_threads(nParallel);
            auto parallel = RunCase(t);
            const CRasterImage& a = serial->m_result;
            const CRasterImage& b = parallel->m_result;
            ASSERT_EQ(a.ImageBytes(), b.ImageBytes());
            EXPECT_EQ(0, std::memcmp(a.Bits(), b.Bits(), a.ImageBytes())) << nParallel << " threads";
            EXPECT_EQ(0, std::memcmp(a.Mask()->Bits(), b.Mask()->Bits(), a.Mask()->ImageBytes()));
            if (a.HasAlpha()) {
                // Alpha is compared as one contiguous block of Width * Height bytes starting at
                // row 0.
                EXPECT_EQ(0, std::memcmp(a.AlphaRow(0), b.AlphaRow(0), size_t(a.Width()) * a.Height()));
            }
        }
        omp_set_num_threads(nThreads);
    }
}

// The plain kernel decides whole runs of columns at once (the seam side, image 2's extent, rows of
// image 2, fully set masks), so its boundaries are checked against the reference on tiny images of
// every shape, with the seam and image 2 turned through many angles and placed at fractional
// positions.
TEST(Compositor, PlainKernelRunBoundariesMatchReference) {
    struct CShape {
        int m_nWidth1, m_nHeight1, m_nWidth2, m_nHeight2;
    };
    // The shapes include 1 by 1, single-column and single-row images, so runs start and end at
    // every edge.
    const CShape shapes[] = {{1, 1, 1, 1}, {1, 9, 1, 7}, {9, 1, 7, 1}, {2, 3, 3, 2}, {13, 9, 11, 10}};
    // Coverage holes: none (the mask is then skipped), the last pixel of a row whose last mask byte
    // is partial, and one pixel in the middle.
    enum { NO_HOLE, LAST_PIXEL_HOLE, MIDDLE_HOLE };
    const auto scene = [](int seed) {
        return [seed](int x, int y) { return Rgb(x * 19 + seed, y * 23 + seed, (x * y + seed) & 255); };
    };
    for (const CShape& shape : shapes) {
        // Angles go from 0 to 345 in steps of 23, which gives 16 placements per shape.
        for (int angle = 0; angle < 360; angle += 23) {
            for (int hole : {NO_HOLE, LAST_PIXEL_HOLE, MIDDLE_HOLE}) {
                for (bool bFill : {false, true}) {
                    SCOPED_TRACE("shape " + std::to_string(shape.m_nWidth1) + "x" +
                                 std::to_string(shape.m_nHeight1) + " angle " + std::to_string(angle) +
                                 " hole " + std::to_string(hole) + (bFill ? " fill" : ""));
                    auto image1 = MakeTrueColor(shape.m_nWidth1, shape.m_nHeight1, scene(0));
                    auto image2 = MakeTrueColor(shape.m_nWidth2, shape.m_nHeight2, scene(90));
                    if (hole == LAST_PIXEL_HOLE) {
                        // Uncovers only the last pixel of image 2's first row.
                        PunchMaskHole(*image2, shape.m_nWidth2 - 1, 0, shape.m_nWidth2 - 1, 0);
                    } else if (hole == MIDDLE_HOLE) {
                        PunchMaskHole(*image1, shape.m_nWidth1 / 2, shape.m_nHeight1 / 2, shape.m_nWidth1 / 2,
                                      shape.m_nHeight1 / 2);
                        PunchMaskHole(*image2, shape.m_nWidth2 / 2, shape.m_nHeight2 / 2, shape.m_nWidth2 / 2,
                                      shape.m_nHeight2 / 2);
                    }
                    // The seam crosses image 1 at the given angle; image 2 is turned by another angle
                    // and scaled a little, and both reference points sit between pixel centres.
                    const double phi = angle * M_PI / 180, theta = (angle * 7 % 360) * M_PI / 180;
                    // The scale goes from 0.8 to 1.1 in steps of 0.05, following angle mod 7.
                    // theta is the angle times 7, wrapped to a full turn.
                    const double scale = 0.8 + 0.05 * (angle % 7);
                    // Image 1's seam starts off pixel centres and runs 4 units along phi.
                    const C2DPoint p1[2] = {{shape.m_nWidth1 * 0.55 + 0.3, shape.m_nHeight1 * 0.45 + 0.2},
                                            {shape.m_nWidth1 * 0.55 + 0.3 + 4 * std::cos(phi),
                                             shape.m_nHeight1 * 0.45 + 0.2 + 4 * std::sin(phi)}};
                    // Image 2's line runs 4 * scale along phi + theta, which turns and scales
                    // image 2 relative to image 1.
                    const C2DPoint p2[2] = {
                        {0.37, shape.m_nHeight2 * 0.5 - 0.21},
                        {0.37 + 4 * scale * std::cos(phi + theta),
                         shape.m_nHeight2 * 0.5 - 0.21 + 4 * scale * std::sin(phi + theta)}};
                    COptions options;
                    options.m_bIsSmoothStitchRaster = false;
                    options.m_bIsComboStitching = bFill;
                    // With correction and shift off, Correct and Sigma leave colours and positions
                    // unchanged in the reference.
                    options.m_nIsUseColorCorrection = 0;
                    options.m_bIsImageShift = false;
                    options.m_nStitchBackgroundColor = 0x203040;
                    CRasterImage result;
                    COrvaneer job;
                    // All placements here use orientation 0.
                    job.SetUp(image1.get(), image2.get(), &result, 0, p1, p2, options);
                    ASSERT_EQ(job.Stitch(), STITCH_DONE);
                    CRasterImage expected;
                    ASSERT_TRUE(expected.Create(result.Width(), result.Height(), result.Bpp()));
                    ASSERT_TRUE(expected.CreateMask());
                    ReferencePlain(job, *image1, *image2, p1, expected);
                    ExpectSameImage(result, expected);
                }
            }
        }
    }
}

// Stitches image 2 onto image 1 with the smoothing kernel and compares with the reference.
void ExpectSmoothingMatchesReference(const CRasterImage& image1, const CRasterImage& image2,
                                     const C2DPoint p1[2], const C2DPoint p2[2], int n, bool bBlending) {
    // Fill and transparency stay at their COptions defaults, so only smoothing, factor and
    // blending vary.
    COptions options;
    options.m_bIsSmoothStitchRaster = true;
    options.m_nSmoothValue = n;
    options.m_nIsUseColorCorrection = bBlending;
    options.m_dColorStatDistance = 2.0;
    options.m_bIsImageShift = false;
    options.m_nStitchBackgroundColor = 0x203040;
    CRasterImage result;
    COrvaneer job;
    job.SetUp(&image1, &image2, &result, 0, p1, p2, options);
    ASSERT_EQ(job.Stitch(), STITCH_DONE);
    // A blending run must yield a positive distance, or the correction would go untested.
    if (bBlending) {
        ASSERT_GT(job.CorrectionDistance(), 0);
    }
    CRasterImage expected;
    ASSERT_TRUE(expected.Create(result.Width(), result.Height(), result.Bpp()));
    ASSERT_TRUE(expected.CreateMask());
    ReferenceSmooth(job, image1, image2, expected);
    ExpectSameImage(result, expected);
}

// The smoothing kernel takes whole pixels at once where all their sub-samples come from one image,
// and moves such a pixel's pattern of samples along the row while it provably holds, so it is
// checked against the reference through many turns and scales of image 2 (from one sample block
// per source pixel to blocks spread over more than three source pixels), each smoothing factor,
// with and without blending (sample distances from the seam spanning one or two whole pixels), and
// uncovered pixels inside both images.
TEST(Compositor, SmoothingKernelMatchesReferenceAtManyTurnsAndScales) {
    // The seeded scenes give image 1 and image 2 different colours at each position.
    const auto scene = [](int seed) {
        return [seed](int x, int y) { return Rgb(x * 19 + seed, y * 23 + 2 * seed, (x * y + seed) & 255); };
    };
    auto image1 = MakeTrueColor(26, 21, scene(0));
    auto image2 = MakeTrueColor(23, 25, scene(60));
    // The holes lie inside both images, away from their borders.
    PunchMaskHole(*image1, 14, 9, 14, 10);
    PunchMaskHole(*image2, 11, 12, 12, 12);
    // Angles go from 0 to 348 in steps of 29, which gives 13 turns.
    for (int angle = 0; angle < 360; angle += 29) {
        for (double scale : {0.45, 0.8, 1.3, 2.2}) {
            for (int n : {2, 3, 4}) {
                for (bool bBlending : {false, true}) {
                    SCOPED_TRACE("angle " + std::to_string(angle) + " scale " + std::to_string(scale) +
                                 " n " + std::to_string(n) + (bBlending ? " blending" : ""));
                    // phi lies between 80 and 119 degrees, so the seam is close to upright. theta
                    // turns image 2 through a full circle.
                    const double phi = (80 + angle % 40) * M_PI / 180, theta = angle * M_PI / 180;
                    // Image 1's seam is 9 units long, starting between pixel centres.
                    const C2DPoint p1[2] = {{14.3, 4.2}, {14.3 + 9 * std::cos(phi), 4.2 + 9 * std::sin(phi)}};
                    const C2DPoint p2[2] = {{3.37, 10.79},
                                            {3.37 + 9 * scale * std::cos(phi + theta),
                                             10.79 + 9 * scale * std::sin(phi + theta)}};
                    // Image 2's line is 9 * scale long, so the scale sets image 2's size relative
                    // to image 1.
                    ExpectSmoothingMatchesReference(*image1, *image2, p1, p2, n, bBlending);
                }
            }
        }
    }
}

// Placements that put sub-samples exactly on source pixel edges, on whole distances from the seam
// and on the seam itself, all along a row (shifts by fractions of a pixel that are exact in binary,
// exact scales and a quarter turn), image 2 reaching left of and above image 1 (negative canvas
// coordinates), a seam that is not quite straight up, and small turns; with uncovered pixels on
// image 2's border.
TEST(Compositor, SmoothingKernelExactPlacementsMatchReference) {
    struct CPlacement {
        const char* m_pszName;
        C2DPoint m_p1[2], m_p2[2];
    };
    const CPlacement placements[] = {
        {"whole-pixel shift", {{14, 4}, {14, 16}}, {{3, 5}, {3, 17}}},
        {"eighth-pixel shift", {{14, 4}, {14, 16}}, {{3.125, 5.125}, {3.125, 17.125}}},
        {"quarter-pixel shift", {{14, 4}, {14, 16}}, {{3.25, 5.75}, {3.25, 17.75}}},
        {"seam through sample columns", {{14.125, 4}, {14.125, 16}}, {{3.5, 5}, {3.5, 17}}},
        {"scale 2", {{14, 4}, {14, 12}}, {{1.5, 2}, {1.5, 18}}},
        {"scale 1/2", {{14, 4}, {14, 20}}, {{3.25, 5.5}, {3.25, 13.5}}},
        {"quarter turn", {{14, 4}, {14, 16}}, {{3, 5}, {15, 5}}},
        {"image 2 left of and above image 1", {{3, 2}, {3, 14}}, {{19.125, 9}, {19.125, 21}}},
        {"seam leaning by a hair", {{14, 4}, {14.000001, 16}}, {{3.125, 5.125}, {3.125, 17.125}}},
        // Turns and scales near whole ones, where patterns of samples are moved along the rows.
        {"turned by 3 degrees, scale 0.96", {{14, 4}, {14, 16}}, {{3.3, 5.1}, {3.3 - 0.603, 5.1 + 11.505}}},
        {"turned by 181 degrees, scale 1.02",
         {{14, 4}, {14, 16}},
         {{19.7, 20.2}, {19.7 + 0.214, 20.2 - 12.238}}},
    };
    // Smooth gradients make any sample taken from the wrong pixel show up as a colour difference.
    auto image1 = MakeTrueColor(26, 21, [](int x, int y) { return Rgb(x * 9, y * 11, 77); });
    auto image2 =
        MakeTrueColor(23, 25, [](int x, int y) { return Rgb(200 - y * 7, x * 10, 30 + x * y % 50); });
    // Uncovers a pixel pair on image 2's left border and its bottom-right corner.
    PunchMaskHole(*image2, 0, 9, 0, 10);
    PunchMaskHole(*image2, 22, 24, 22, 24);
    // Each placement runs with factors 2, 3 and 4, with and without blending.
    for (const CPlacement& placement : placements) {
        for (int n : {2, 3, 4}) {
            for (bool bBlending : {false, true}) {
                SCOPED_TRACE(std::string(placement.m_pszName) + " n " + std::to_string(n) +
                             (bBlending ? " blending" : ""));
                ExpectSmoothingMatchesReference(*image1, *image2, placement.m_p1, placement.m_p2, n,
                                                bBlending);
            }
        }
    }
}

// Colours at both ends of the range with a large colour difference between the images, so that the
// correction pushes samples beyond 0 and 255 on both sides of the seam; image 2 turned by small and
// large angles and scaled a little, as in real pairs. A seam along a pixel edge keeps each pixel's
// samples in one distance class; a slanting one off the edges spreads them over two, a diagonal one
// over three.
TEST(Compositor, SmoothingKernelCorrectionLimitsMatchReference) {
    // Mostly dark pixels with sparse bright ones, so channels sit near both ends of the range.
    auto image1 = MakeTrueColor(
        26, 21, [](int x, int y) { return (x + y) % 5 == 0 ? Rgb(255, 250, 245) : Rgb(5, 0, 10); });
    // Image 2 is the inverse, mostly bright with sparse dark pixels, which gives large differences
    // between the images.
    auto image2 = MakeTrueColor(
        23, 25, [](int x, int y) { return (x + 2 * y) % 7 == 0 ? Rgb(0, 5, 0) : Rgb(250, 255, 240); });
    const struct {
        C2DPoint p1[2];
    } seams[] = {{{{14, 4}, {14, 16}}}, {{{14.3, 4}, {12.9, 16}}}, {{{19.2, 3.1}, {8.7, 15.4}}}};
    for (const auto& seam : seams)
        for (double degrees : {0.5, 3.0, 20.0}) {
            for (double scale : {0.95, 1.0}) {
                // Degrees are converted to radians for the rotation below.
                const double turn = degrees * M_PI / 180;
                const C2DPoint* p1 = seam.p1;
                // Image 2's line is image 1's seam vector turned by the given angle and scaled,
                // starting at (3.3, 5.1).
                const double dx = p1[1].x - p1[0].x, dy = p1[1].y - p1[0].y;
                const C2DPoint p2[2] = {{3.3, 5.1},
                                        {3.3 + scale * (dx * std::cos(turn) - dy * std::sin(turn)),
                                         5.1 + scale * (dx * std::sin(turn) + dy * std::cos(turn))}};
                {
                    // The case must move colours by more than the darkest and brightest ones can take: a
                    // difference above 60 moves them by more than 30 near the seam.
                    COptions options;
                    // This check run sets only the options it needs and keeps the default
                    // background colour.
                    options.m_bIsSmoothStitchRaster = true;
                    options.m_nIsUseColorCorrection = 1;
                    options.m_dColorStatDistance = 2.0;
                    CRasterImage result;
                    COrvaneer job;
                    job.SetUp(image1.get(), image2.get(), &result, 0, p1, p2, options);
                    ASSERT_EQ(job.Stitch(), STITCH_DONE);
                    ASSERT_TRUE(std::any_of(job.DiffG().begin(), job.DiffG().end(),
                                            [](int16_t d) { return d > 60; }));
                }
                // Factors beyond the settings page's too (edited settings): counted up to 8, then sampled.
                for (int n : {2, 3, 4, 7, 8, 16}) {
                    // The trace names the seam by the x of its first point.
                    SCOPED_TRACE("seam x " + std::to_string(p1[0].x) + " turn " + std::to_string(degrees) +
                                 " scale " + std::to_string(scale) + " n " + std::to_string(n));
                    ExpectSmoothingMatchesReference(*image1, *image2, p1, p2, n, true);
                }
            }
        }
}

// The kernels look the correction's weights up in a table made once per run; distances beyond its end
// are worked out where needed, alike.
TEST(Compositor, CorrectionWeightsBeyondTheirTable) {
    // One 2 by 2 black image serves as both sides, since only CorrectColor is exercised.
    auto image = MakeTrueColor(2, 2, [](int, int) { return Rgb(0, 0, 0); });
    CCompositeJob job(*image, *image);
    job.m_bColorCorrection = true;
    // A distance of 3000 with a table of only 10 weights puts most tested distances beyond the
    // table's end.
    job.m_nCorrectionDistance = 3000;
    const int16_t diffR[1] = {-200}, diffG[1] = {37}, diffB[1] = {255};
    job.m_pDiffR = diffR, job.m_pDiffG = diffG, job.m_pDiffB = diffB;
    std::vector<int> weights(10);
    for (size_t level = 0; level < weights.size(); ++level)
        weights[level] = int((1024 - int(level) * 1024 / 3000) / 2);
    job.m_pWeights = weights.data();
    job.m_nWeightCount = int64_t(weights.size());
    // The values cover inside the table (0, 0.5, -9.9), its end (10.0, 10.2), far beyond it
    // (-1499.5), and the distance limit (2999.9, 3000, 7777).
    for (double v : {0.0, 0.5, -9.9, 10.0, 10.2, -1499.5, 2999.9, 3000.0, 7777.0}) {
        for (int tag : {TAG_IMAGE1, TAG_IMAGE2}) {
            SCOPED_TRACE(std::to_string(v) + " tag " + std::to_string(tag));
            const RGBQUAD c{120, 3, 250, 0};
            // Example: -1499.5 gives level 1499, 1499 * 1024 / 3000 = 511, and w = (1024 - 511) /
            // 2 = 256. Red's -200 then moves 120 by -50 to 70 for image 1, or by +50 to 170 for
            // image 2.
            const long level = long(std::fabs(v));
            // At 2999.9 the level 2999 already gives (1024 - 1023) / 2 = 0, so every level from
            // 2999 up leaves colours unchanged.
            const long w = level >= 3000 ? 0 : (1024 - level * 1024 / 3000) / 2;
            const long weight = tag == TAG_IMAGE1 ? w : -w;
            const auto expect = [&](uint8_t channel, int16_t diff) {
                return uint8_t(
                    std::clamp(long(channel) + long(std::floor(double(weight * diff) / 1024.0)), 0L, 255L));
            };
            // The last argument 0 selects the single entry of each difference array.
            const RGBQUAD corrected = CorrectColor(job, c, tag, v, 0);
            EXPECT_EQ(corrected.rgbRed, expect(c.rgbRed, diffR[0]));
            EXPECT_EQ(corrected.rgbGreen, expect(c.rgbGreen, diffG[0]));
            EXPECT_EQ(corrected.rgbBlue, expect(c.rgbBlue, diffB[0]));
        }
    }
}

// Placements whose image-2 positions fall exactly on or next to pixel boundaries all along a row:
// half-pixel shifts (every position a tie), whole-pixel shifts, exact scales of 2 and 1/2, and a
// shift a hair off a tie.
TEST(Compositor, PlainKernelExactPlacementsMatchReference) {
    struct CPlacement {
        const char* m_pszName;
        C2DPoint m_p1[2], m_p2[2];
    };
    // The scale cases stretch image 2's line to twice or half the length of image 1's seam.
    const CPlacement placements[] = {
        {"half-pixel shift", {{9, 1}, {9, 8}}, {{0.5, 1.5}, {0.5, 8.5}}},
        {"whole-pixel shift", {{9, 1}, {9, 8}}, {{2, 3}, {2, 10}}},
        {"scale 2", {{9, 1}, {9, 8}}, {{1, 0.5}, {1, 14.5}}},
        {"scale 1/2", {{9, 1}, {9, 9}}, {{1.5, 0.5}, {1.5, 4.5}}},
        {"next to a tie", {{9, 1}, {9, 8}}, {{0.5000000001, 1.4999999999}, {0.5000000001, 8.4999999999}}},
    };
    // Fresh images are made for each placement, with no holes.
    for (const CPlacement& placement : placements) {
        SCOPED_TRACE(placement.m_pszName);
        auto image1 = MakeTrueColor(12, 11, [](int x, int y) { return Rgb(x * 20, y * 20, 7); });
        auto image2 = MakeTrueColor(13, 16, [](int x, int y) { return Rgb(y * 15, 99, x * 19); });
        COptions options;
        // Only smoothing and the background are set, so fill, correction and shift keep their
        // COptions defaults.
        options.m_bIsSmoothStitchRaster = false;
        options.m_nStitchBackgroundColor = 0x203040;
        CRasterImage result;
        COrvaneer job;
        job.SetUp(image1.get(), image2.get(), &result, 0, placement.m_p1, placement.m_p2, options);
        ASSERT_EQ(job.Stitch(), STITCH_DONE);
        CRasterImage expected;
        ASSERT_TRUE(expected.Create(result.Width(), result.Height(), result.Bpp()));
        ASSERT_TRUE(expected.CreateMask());
        // The reference uses the same points the job was set up with.
        ReferencePlain(job, *image1, *image2, placement.m_p1, expected);
        ExpectSameImage(result, expected);
    }
}

} // namespace
