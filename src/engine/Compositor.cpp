#include "Compositor.h"

#include <algorithm>
#include <cstring>

CSourceView::CSourceView(const CRasterImage& image)
    : m_pBits(image.Bits()), m_nStride(image.RowBytes()), m_nWidth(int(image.Width())),
      m_nHeight(int(image.Height())), m_nBpp(int(image.Bpp())), m_pPalette(image.Palette()) {
    if (const CRasterImage* mask = image.Mask()) {
        m_pMaskBits = mask->Bits();
        m_nMaskStride = mask->RowBytes();
    }
}

uint8_t CPaletteIndexCache::IndexOf(const CRasterImage& result, RGBQUAD c) {
    const uint32_t rgb = (uint32_t(c.rgbRed) << 16) | (uint32_t(c.rgbGreen) << 8) | c.rgbBlue;
    const uint32_t slot = (rgb ^ (rgb >> 12)) & (SIZE - 1);
    const uint32_t key = rgb | 0x1000000u;
    if (m_keys[slot] != key) {
        m_keys[slot] = key;
        m_indices[slot] = result.NearestIndex(c);
    }
    return m_indices[slot];
}

namespace {

uint8_t ClampChannel(int v) {
    return uint8_t(std::clamp(v, 0, 255));
}

// Writer of one result row (top-down row j): colour, alpha and coverage bit per column. The
// result's mask starts with every bit 1 (CreateMask), so only uncovered pixels need a write.
class CResultRow {
  public:
    CResultRow(const CCompositeJob& job, int j, CRowState& state)
        : m_result(*job.m_pResult), m_palette(state.m_palette), m_nJ(j) {
        const uint32_t row = m_result.Height() - 1 - uint32_t(j);
        m_pBits = m_result.RowBits(row);
        m_pMask = m_result.Mask()->RowBits(row);
        m_pAlpha = job.m_bTransparent && m_result.HasAlpha() ? m_result.AlphaRow(row) : nullptr;
        m_bTrueColor = m_result.Bpp() == 24;
    }
    void Put(int i, RGBQUAD c) {
        if (m_bTrueColor) {
            uint8_t* p = m_pBits + 3 * size_t(i);
            p[0] = c.rgbBlue;
            p[1] = c.rgbGreen;
            p[2] = c.rgbRed;
        } else {
            m_result.SetPixelIndex(i, m_nJ, m_palette.IndexOf(m_result, c));
        }
        if (m_pAlpha) m_pAlpha[i] = c.rgbReserved;
    }
    void SetUncovered(int i) { m_pMask[i >> 3] &= uint8_t(~(0x80 >> (i & 7))); }
    bool IsTrueColor() const { return m_bTrueColor; }
    // Copies `count` true-colour pixels into columns i, i + 1, ...
    void CopyTrueColor(int i, const uint8_t* pixels, int count) {
        std::memcpy(m_pBits + 3 * size_t(i), pixels, 3 * size_t(count));
    }

  private:
    CRasterImage& m_result;
    CPaletteIndexCache& m_palette;
    int m_nJ;
    uint8_t* m_pBits;
    uint8_t* m_pMask;
    uint8_t* m_pAlpha;
    bool m_bTrueColor;
};

// Image-2 candidate of the plain kernel at image-1 position (x, y): the nearest pixel.
inline bool PlainImage2Sample(const CSourceView& image2, const CStitchTransform& toImage2, double x, double y,
                              RGBQUAD& color) {
    const C2DPoint p = toImage2.Apply({x, y});
    const int64_t x2 = RoundToNearest(p.x);
    const int64_t y2 = RoundToNearest(p.y);
    if (!image2.Contains(x2, y2) || !image2.Covered(int(x2), int(y2))) return false;
    color = image2.Color(int(x2), int(y2));
    return true;
}

// First column in [lo, hi) where `holds` is true, for a test that turns from false to true at most
// once along the row; hi when it never holds.
template <class TTest> int FirstColumnWhere(int lo, int hi, const TTest& holds) {
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (holds(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Seam shift (pixels along the seam) of the plain kernel for row y.
double ShiftAt(const CCompositeJob& job, int y) {
    if (!job.m_bImageShift || y < job.m_nShiftTop || y > job.m_nShiftBottom) return 0.0;
    const double ratio = double(y - job.m_nShiftTop) / double(job.m_nShiftBottom - job.m_nShiftTop);
    const int m = std::clamp(int(ratio * job.m_nShiftCount - 1), 0, job.m_nShiftCount - 1);
    return job.m_pShift[m];
}

// Sub-sample from one image at real position (sx, sy) of that image, pixel by truncation; `color`
// is set only when the pixel is covered.
bool SmoothSample(const CSourceView& image, double sx, double sy, CPixelCache& last, RGBQUAD& color) {
    if (!(sx >= 0.0 && sy >= 0.0 && sx < image.m_nWidth && sy < image.m_nHeight)) return false;
    const int px = int(sx);
    const int py = int(sy);
    if (px != last.m_nX || py != last.m_nY) {
        last.m_nX = px;
        last.m_nY = py;
        last.m_bCovered = image.Covered(px, py);
        if (last.m_bCovered) last.m_color = image.Color(px, py);
    }
    if (last.m_bCovered) color = last.m_color;
    return last.m_bCovered;
}

} // namespace

RGBQUAD CorrectColor(const CCompositeJob& job, RGBQUAD color, int tag, double v, int64_t k) {
    const double distance = std::fabs(v);
    const int64_t D = job.m_nCorrectionDistance;
    if (distance >= double(D)) // truncation(|v|) >= D: the full ratio, no change
        return color;
    const int64_t r = int64_t(distance) * 1024 / D;
    const int w = int((1024 - r) / 2);
    const int weight = tag == TAG_IMAGE1 ? w : -w;
    color.rgbRed = ClampChannel(color.rgbRed + ((weight * job.m_pDiffR[k]) >> 10));
    color.rgbGreen = ClampChannel(color.rgbGreen + ((weight * job.m_pDiffG[k]) >> 10));
    color.rgbBlue = ClampChannel(color.rgbBlue + ((weight * job.m_pDiffB[k]) >> 10));
    return color;
}

void CompositePlainRow(const CCompositeJob& job, int y, CRowState& state) {
    // Local copies: stores through the result's byte pointers would otherwise make the compiler
    // reload every job field after each pixel.
    const CSourceView image1 = job.m_image1;
    const CSourceView image2 = job.m_image2;
    const C2DLine seam = job.m_seam;
    const CStitchTransform toImage2 = job.m_toImage2;
    const RGBQUAD background = job.m_background;
    const bool bFill = job.m_bFillCorners;
    const bool bTransparent = job.m_bTransparent;
    const bool bCorrection = job.m_bColorCorrection;
    const int left = job.m_nLeft;
    const int j = y - job.m_nTop;
    // The image shift moves image 2 along the seam; fill corners overrides it.
    const double sigma = bFill ? 0.0 : ShiftAt(job, y);
    const bool bRowInImage1 = y >= 0 && y < image1.m_nHeight;
    CResultRow out(job, j, state);

    // On image 1's side of the seam (beyond the fade-out when blending) a covered pixel of image 1
    // is taken as it is. The seam value is monotone along a row, so inside image 1 these columns
    // form one run, found with the loop's own expression; for true colour it is one copy.
    int copyBegin = 0, copyEnd = 0;
    if (bRowInImage1 && image1.m_nBpp == 24 && out.IsTrueColor()) {
        const double D = job.m_nCorrectionDistance;
        const auto unchanged = [&](int x) {
            const double v = seam.ValueAt(x, y);
            return bCorrection ? v >= D : v > 0;
        };
        const int lo = std::max(left, 0), hi = std::min(job.m_nRight, image1.m_nWidth);
        if (seam.a > 0) {
            copyBegin = FirstColumnWhere(lo, hi, unchanged);
            copyEnd = hi;
        } else if (seam.a < 0) {
            copyBegin = lo;
            copyEnd = FirstColumnWhere(lo, hi, [&](int x) { return !unchanged(x); });
        } else if (lo < hi && unchanged(lo)) {
            copyBegin = lo;
            copyEnd = hi;
        }
        if (copyBegin < copyEnd)
            out.CopyTrueColor(copyBegin - left, image1.Row(y) + 3 * size_t(copyBegin), copyEnd - copyBegin);
    }
    for (int x = left; x < job.m_nRight; ++x) {
        if (x >= copyBegin && x < copyEnd && image1.Covered(x, y)) continue; // copied above
        const double v = seam.ValueAt(x, y);
        const auto valid1 = [&] {
            return bRowInImage1 && x >= 0 && x < image1.m_nWidth && image1.Covered(x, y);
        };
        int tag = TAG_BACKGROUND;
        RGBQUAD color = background;
        if (v > 0) {
            if (valid1())
                tag = TAG_IMAGE1;
            else if (bFill && PlainImage2Sample(image2, toImage2, x, y, color))
                tag = TAG_IMAGE2;
        } else {
            if (PlainImage2Sample(image2, toImage2, x - sigma * seam.b, y - sigma * seam.a, color))
                tag = TAG_IMAGE2;
            else if (bFill && valid1())
                tag = TAG_IMAGE1;
        }
        if (tag == TAG_IMAGE1) color = image1.Color(x, y);
        const int i = x - left;
        if (tag != TAG_BACKGROUND && bCorrection)
            color = CorrectColor(job, color, tag, v, job.m_nOrientation == 1 ? i : j);
        if (bTransparent)
            color = tag != TAG_BACKGROUND ? RGBQUAD{color.rgbBlue, color.rgbGreen, color.rgbRed, 255}
                                          : CheckerboardColor(i, j);
        out.Put(i, color);
        if (tag == TAG_BACKGROUND) out.SetUncovered(i);
    }
}

void CompositeSmoothRow(const CCompositeJob& job, int y, CRowState& state) {
    // Local copies, as in the plain kernel; the caches go back to the thread's state at the end.
    const CSourceView image1 = job.m_image1;
    const CSourceView image2 = job.m_image2;
    const C2DLine seam = job.m_seam;
    const CStitchTransform toImage2 = job.m_toImage2;
    const RGBQUAD background = job.m_background;
    const bool bFill = job.m_bFillCorners;
    const bool bTransparent = job.m_bTransparent;
    const bool bCorrection = job.m_bColorCorrection;
    CPixelCache last1 = state.m_last1;
    CPixelCache last2 = state.m_last2;
    const int left = job.m_nLeft;
    const int j = y - job.m_nTop;
    const int n = job.m_nSmooth;
    const int nSamples = n * n;
    const double step = 1.0 / n;
    const double first = 0.5 / n;
    const double fastLimit = bCorrection ? double(job.m_nCorrectionDistance) : 1.0;
    const bool bRowInImage1 = y >= 0 && y < image1.m_nHeight;
    CResultRow out(job, j, state);
    for (int x = left; x < job.m_nRight; ++x) {
        const int i = x - left;
        const double h = seam.ValueAt(x + 0.5, y + 0.5);
        // Well inside image 1's side one read is enough: the correction has faded out there.
        if (h > fastLimit && bRowInImage1 && x >= 0 && x < image1.m_nWidth && image1.Covered(x, y)) {
            RGBQUAD color = image1.Color(x, y);
            color.rgbReserved = 255;
            out.Put(i, color);
            continue;
        }
        const int64_t k = job.m_nOrientation == 1 ? i : j;
        int sumR = 0, sumG = 0, sumB = 0, nBackground = 0;
        double sy = y + first;
        for (int sj = 0; sj < n; ++sj, sy += step) {
            double sx = x + first;
            for (int si = 0; si < n; ++si, sx += step) {
                const double hs = seam.ValueAt(sx, sy);
                RGBQUAD color = background;
                const auto fromImage1 = [&] { return SmoothSample(image1, sx, sy, last1, color); };
                const auto fromImage2 = [&] {
                    const C2DPoint p = toImage2.Apply({sx, sy});
                    return SmoothSample(image2, p.x, p.y, last2, color);
                };
                int tag = TAG_BACKGROUND;
                if (hs > 0) {
                    if (fromImage1())
                        tag = TAG_IMAGE1;
                    else if (bFill && fromImage2())
                        tag = TAG_IMAGE2;
                } else {
                    if (fromImage2())
                        tag = TAG_IMAGE2;
                    else if (bFill && fromImage1())
                        tag = TAG_IMAGE1;
                }
                if (tag == TAG_BACKGROUND)
                    ++nBackground;
                else if (bCorrection)
                    color = CorrectColor(job, color, tag, hs, k);
                sumR += color.rgbRed;
                sumG += color.rgbGreen;
                sumB += color.rgbBlue;
            }
        }
        RGBQUAD color{uint8_t(int(sumB / double(nSamples) + 0.5)),
                      uint8_t(int(sumG / double(nSamples) + 0.5)),
                      uint8_t(int(sumR / double(nSamples) + 0.5)), 255};
        const double g = nBackground / double(nSamples);
        if (bTransparent) {
            color.rgbReserved = uint8_t(255 - RoundToNearest(g * 255));
            if (color.rgbReserved == 0) color = CheckerboardColor(i, j);
        }
        out.Put(i, color);
        if (!(g < 0.5)) out.SetUncovered(i);
    }
    state.m_last1 = last1;
    state.m_last2 = last2;
}

void CompositeSideBySideRow(const CCompositeJob& job, int y, int ox, int oy, CRowState& state) {
    // Local copies, as in the stitch kernels.
    const CSourceView image1 = job.m_image1;
    const CSourceView image2 = job.m_image2;
    const RGBQUAD background = job.m_background;
    const bool bTransparent = job.m_bTransparent;
    const int left = job.m_nLeft;
    const int j = y - job.m_nTop;
    CResultRow out(job, j, state);
    for (int x = left; x < job.m_nRight; ++x) {
        const int i = x - left;
        int tag = TAG_BACKGROUND;
        RGBQUAD color = background;
        if (image1.Contains(x, y)) {
            tag = TAG_IMAGE1;
            color = image1.Color(x, y);
        } else if (image2.Contains(int64_t(x) - ox, int64_t(y) - oy)) {
            tag = TAG_IMAGE2;
            color = image2.Color(x - ox, y - oy);
        }
        if (bTransparent)
            color = tag != TAG_BACKGROUND ? RGBQUAD{color.rgbBlue, color.rgbGreen, color.rgbRed, 255}
                                          : CheckerboardColor(i, j);
        out.Put(i, color);
        if (tag == TAG_BACKGROUND) out.SetUncovered(i);
    }
}

bool CRowProgress::BeforeRow(int y) {
    if (m_bCancel.load(std::memory_order_relaxed)) return false;
    if (y % 10 == 0) {
        const int counter = m_nCounter.fetch_add(10) + 10;
        if (m_bProgressOn && m_progressFn(int(int64_t(counter) * 100 / m_nHeight)) == 0) {
            m_bCancel.store(true, std::memory_order_relaxed);
            return false;
        }
    }
    return true;
}

bool CompositeAllRows(const CCompositeJob& job, bool bSmoothing, const JobProgressFn& progressFn,
                      bool bProgressOn) {
    CRowProgress progress(progressFn, bProgressOn && progressFn, job.m_nBottom - job.m_nTop);
#pragma omp parallel
    {
        CRowState state;
#pragma omp for schedule(static)
        for (int y = job.m_nTop; y < job.m_nBottom; ++y) {
            if (!progress.BeforeRow(y)) continue;
            if (bSmoothing)
                CompositeSmoothRow(job, y, state);
            else
                CompositePlainRow(job, y, state);
        }
    }
    return !progress.IsCancelled();
}
