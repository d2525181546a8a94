#include "Compositor.h"

#include "ParallelRows.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// True when every pixel bit of the 1-bpp mask is 1 (the padding bits of a row are not looked at).
bool MaskFullyCovered(const CRasterImage& mask) {
    const uint32_t width = mask.Width();
    const uint32_t fullBytes = width / 8;
    const uint8_t lastBits = uint8_t(0xFF00 >> (width % 8)); // pixels in the partial last byte
    for (uint32_t row = 0; row < mask.Height(); ++row) {
        const uint8_t* bits = mask.RowBits(row);
        for (uint32_t i = 0; i < fullBytes; ++i)
            if (bits[i] != 0xFF) return false;
        if (lastBits && (bits[fullBytes] & lastBits) != lastBits) return false;
    }
    return true;
}

} // namespace

CSourceView::CSourceView(const CRasterImage& image)
    : m_pixels(image.PixelRows()), m_pPalette(image.Palette()) {
    // A mask with every bit set says nothing: leaving it out spares the kernels a test per read.
    const CRasterImage* mask = image.Mask();
    if (mask && !MaskFullyCovered(*mask)) m_mask = mask->PixelRows();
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
    // Bytes of column i of a true-colour row.
    uint8_t* TrueColorPixel(int i) { return m_pBits + 3 * size_t(i); }
    // Columns [i0, i1) of a true-colour row: `color`, not covered.
    void FillTrueColorUncovered(int i0, int i1, RGBQUAD color) {
        for (int i = i0; i < i1; ++i) {
            uint8_t* p = TrueColorPixel(i);
            p[0] = color.rgbBlue;
            p[1] = color.rgbGreen;
            p[2] = color.rgbRed;
            SetUncovered(i);
        }
    }
    // Copies `count` true-colour pixels into columns i, i + 1, ...
    void CopyTrueColor(int i, const uint8_t* pixels, int count) {
        std::memcpy(TrueColorPixel(i), pixels, 3 * size_t(count));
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

// Sub-sample from one image (width x height pixels) at real position (sx, sy) of that image, pixel
// by truncation; `color` is set only when the pixel is covered. The size comes as reals from the
// caller, who converts it once per row rather than twice per sub-sample.
bool SmoothSample(const CSourceView& image, double width, double height, double sx, double sy,
                  CPixelCache& last, RGBQUAD& color) {
    if (!(sx >= 0.0 && sy >= 0.0 && sx < width && sy < height)) return false;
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

// Columns of [lo, hi) where `holds` is true, for a test that changes at most once along the row:
// from false to true when bRising, else from true to false.
template <class TTest> std::pair<int, int> ColumnsWhere(int lo, int hi, bool bRising, const TTest& holds) {
    if (bRising) return {FirstColumnWhere(lo, hi, holds), hi};
    return {lo, FirstColumnWhere(lo, hi, [&](int x) { return !holds(x); })};
}

// The part of r that lies in s; an empty result still lies within r.
std::pair<int, int> Intersect(std::pair<int, int> r, std::pair<int, int> s) {
    const int lo = std::clamp(s.first, r.first, r.second);
    return {lo, std::clamp(s.second, lo, r.second)};
}

// The nearest integer (halves away from zero) of a value known to lie in (-0.5, INT_MAX): the same
// result as RoundToNearest without its range guard. Adding 1.5 * 2^52 leaves no fraction bits, so
// the sum rounds to the nearest integer exactly (ties to even); a tie rounded down is then moved
// up (this needs the default rounding mode and no fast-math reassociation). Double arithmetic only,
// which keeps a loop of these vectorised and off the conversion units.
inline int RoundInRange(double v) {
    constexpr double SNAP = 6755399441055744.0; // 1.5 * 2^52
    const double n = (v + SNAP) - SNAP;
    return int(n + (v - n == 0.5 ? 1.0 : 0.0));
}

// Image-2 position (real) of the plain kernel's primary candidate along one canvas row: the same
// products and sums as CStitchTransform::Apply at (x - sigma * b, y - sigma * a), with the row's
// terms computed once.
struct CRowToImage2 {
    CStitchTransform m_t;
    double m_dShiftX = 0.0;          // sigma * b of the seam
    double m_dBy = 0.0, m_dEy = 0.0; // b * py and e * py

    CRowToImage2(const CStitchTransform& t, const C2DLine& seam, double sigma, int y)
        : m_t(t), m_dShiftX(sigma * seam.b) {
        const double py = y - sigma * seam.a;
        m_dBy = t.b * py;
        m_dEy = t.e * py;
    }
    double X(int x) const { return m_t.a * (double(x) - m_dShiftX) + m_dBy + m_t.c; }
    double Y(int x) const { return m_t.d * (double(x) - m_dShiftX) + m_dEy + m_t.f; }
};

// One canvas row of the plain kernel. The seam value and the transformed position are monotone
// along a row, so the columns on each side of the seam, and the columns whose primary source pixel
// lies inside its image, are intervals found once per row with the per-pixel expressions
// themselves; the loops over them test only the coverage masks.
class CPlainRow {
  public:
    CPlainRow(const CCompositeJob& job, int y, CRowState& state)
        // Local copies: stores through the result's byte pointers would otherwise make the compiler
        // reload every job field after each pixel.
        : m_job(job), m_image1(job.m_image1), m_image2(job.m_image2), m_seam(job.m_seam),
          m_toImage2(job.m_toImage2), m_background(job.m_background), m_bFill(job.m_bFillCorners),
          m_bTransparent(job.m_bTransparent), m_bCorrection(job.m_bColorCorrection), m_nLeft(job.m_nLeft),
          m_nRight(job.m_nRight), m_nY(y), m_nJ(y - job.m_nTop),
          // The image shift moves image 2 along the seam; fill corners overrides it.
          m_dSigma(job.m_bFillCorners ? 0.0 : ShiftAt(job, y)),
          m_bRowInImage1(y >= 0 && y < job.m_image1.Height()), m_map(job.m_toImage2, job.m_seam, m_dSigma, y),
          m_out(job, y - job.m_nTop, state) {}

    void Fill() {
        const bool bRising = m_seam.a >= 0;
        const std::pair<int, int> side1 =
            ColumnsWhere(m_nLeft, m_nRight, bRising, [&](int x) { return SeamValue(x) > 0; });
        FillImage1First(side1.first, side1.second, m_bFill);
        if (side1.first == m_nLeft)
            FillImage2First(side1.second, m_nRight, m_bFill);
        else
            FillImage2First(m_nLeft, side1.first, m_bFill);
    }

  private:
    double SeamValue(int x) const { return m_seam.ValueAt(x, m_nY); }
    bool Valid1(int x) const {
        return m_bRowInImage1 && x >= 0 && x < m_image1.Width() && m_image1.Covered(x, m_nY);
    }

    // Colour correction, transparency and the write of one pixel.
    void Emit(int x, int tag, RGBQUAD color) {
        const int i = x - m_nLeft;
        if (tag != TAG_BACKGROUND && m_bCorrection)
            color = CorrectColor(m_job, color, tag, SeamValue(x), m_job.m_nOrientation == 1 ? i : m_nJ);
        if (m_bTransparent)
            color = tag != TAG_BACKGROUND ? RGBQUAD{color.rgbBlue, color.rgbGreen, color.rgbRed, 255}
                                          : CheckerboardColor(i, m_nJ);
        m_out.Put(i, color);
        if (tag == TAG_BACKGROUND) m_out.SetUncovered(i);
    }
    // Column x whose first choice is not valid: the other image when it is to be tried (the
    // unshifted candidate: fill corners turns the shift off), else the background.
    void EmitSecondary(int x, bool bImage1First, bool bTryOther) {
        RGBQUAD color = m_background;
        if (bTryOther) {
            if (!bImage1First && Valid1(x)) return Emit(x, TAG_IMAGE1, m_image1.Color(x, m_nY));
            if (bImage1First && PlainImage2Sample(m_image2, m_toImage2, x, m_nY, color))
                return Emit(x, TAG_IMAGE2, color);
        }
        Emit(x, TAG_BACKGROUND, m_background);
    }

    // Columns [x0, x1) where the first choice lies outside its image: the other image when it is
    // to be tried, else the background.
    void FillOutside(int x0, int x1, bool bImage1First, bool bTryOther) {
        if (x0 >= x1) return;
        if (bTryOther) return bImage1First ? FillImage2First(x0, x1, false) : FillImage1First(x0, x1, false);
        if (!m_bTransparent && m_out.IsTrueColor())
            return m_out.FillTrueColorUncovered(x0 - m_nLeft, x1 - m_nLeft, m_background);
        for (int x = x0; x < x1; ++x)
            Emit(x, TAG_BACKGROUND, m_background);
    }

    // Columns [x0, x1) taken from image 1 where it is valid (v > 0, or fill corners on the other
    // side), else from image 2 when bTryImage2, else the background.
    void FillImage1First(int x0, int x1, bool bTryImage2) {
        std::pair<int, int> inside{x0, x0};
        if (m_bRowInImage1) inside = Intersect({x0, x1}, {0, m_image1.Width()});
        // Beyond the correction's fade-out image 1 is taken unchanged: one copy for true colour.
        std::pair<int, int> copy{inside.first, inside.first};
        if (m_image1.Bpp() == 24 && m_out.IsTrueColor()) {
            copy = inside;
            if (m_bCorrection) {
                const double D = m_job.m_nCorrectionDistance;
                copy = ColumnsWhere(inside.first, inside.second, m_seam.a >= 0,
                                    [&](int x) { return SeamValue(x) >= D; });
            }
        }
        FillOutside(x0, inside.first, true, bTryImage2);
        SampleImage1(inside.first, copy.first, bTryImage2);
        CopyImage1(copy.first, copy.second, bTryImage2);
        SampleImage1(copy.second, inside.second, bTryImage2);
        FillOutside(inside.second, x1, true, bTryImage2);
    }
    void SampleImage1(int x0, int x1, bool bTryImage2) {
        for (int x = x0; x < x1; ++x) {
            if (m_image1.Covered(x, m_nY))
                Emit(x, TAG_IMAGE1, m_image1.Color(x, m_nY));
            else
                EmitSecondary(x, true, bTryImage2);
        }
    }
    void CopyImage1(int x0, int x1, bool bTryImage2) {
        if (x0 >= x1) return;
        m_out.CopyTrueColor(x0 - m_nLeft, m_image1.Row(m_nY) + 3 * size_t(x0), x1 - x0);
        if (m_image1.HasMask())
            for (int x = x0; x < x1; ++x)
                if (!m_image1.Covered(x, m_nY)) EmitSecondary(x, true, bTryImage2);
    }

    // Columns [x0, x1) taken from image 2 where it is valid (v <= 0, or fill corners on the other
    // side), else from image 1 when bTryImage1, else the background.
    void FillImage2First(int x0, int x1, bool bTryImage1) {
        // Rounded coordinates inside [0, W2) x [0, H2) are the real ones inside (-0.5, W2 - 0.5) x
        // (-0.5, H2 - 0.5); each coordinate is monotone in x, rising with its x coefficient.
        const double W2 = m_image2.Width(), H2 = m_image2.Height();
        const bool bRisingX = m_toImage2.a >= 0, bRisingY = m_toImage2.d >= 0;
        std::pair<int, int> inside{x0, x1};
        inside = Intersect(inside, ColumnsWhere(x0, x1, bRisingX, [&](int x) { return m_map.X(x) > -0.5; }));
        inside =
            Intersect(inside, ColumnsWhere(x0, x1, !bRisingX, [&](int x) { return m_map.X(x) < W2 - 0.5; }));
        inside = Intersect(inside, ColumnsWhere(x0, x1, bRisingY, [&](int x) { return m_map.Y(x) > -0.5; }));
        inside =
            Intersect(inside, ColumnsWhere(x0, x1, !bRisingY, [&](int x) { return m_map.Y(x) < H2 - 0.5; }));
        // The loop below indexes image 2 unchecked: confirm the ends with the per-pixel rule (by
        // monotonicity the columns between them follow).
        const auto contains = [&](int x) {
            return m_image2.Contains(RoundToNearest(m_map.X(x)), RoundToNearest(m_map.Y(x)));
        };
        while (inside.first < inside.second && !contains(inside.first))
            ++inside.first;
        while (inside.first < inside.second && !contains(inside.second - 1))
            --inside.second;

        FillOutside(x0, inside.first, false, bTryImage1);
        // Plain true-colour pixels are copied as they are; anything else goes through Emit.
        const bool bCopyPixels =
            m_image2.Bpp() == 24 && m_out.IsTrueColor() && !m_bCorrection && !m_bTransparent;
        if (bCopyPixels && !m_image2.HasMask())
            CopyImage2Pieces(inside.first, inside.second);
        else if (bCopyPixels)
            SampleImage2<true>(inside.first, inside.second, bTryImage1);
        else
            SampleImage2<false>(inside.first, inside.second, bTryImage1);
        FillOutside(inside.second, x1, false, bTryImage1);
    }
    // Columns [x0, x1) whose image-2 position is known to lie inside image 2, in chunks: first the
    // positions of a chunk (a loop the compiler can vectorise), then the pixels.
    template <bool bCopyPixels> void SampleImage2(int x0, int x1, bool bTryImage1) {
        // Locals, as the result's byte stores could alias the members.
        const CSourceView image2 = m_image2;
        uint8_t* const pRow = m_out.TrueColorPixel(0);
        const int left = m_nLeft;
        int xs[MAP_CHUNK], ys[MAP_CHUNK];
        for (int c0 = x0; c0 < x1; c0 += MAP_CHUNK) {
            const int count = std::min(MAP_CHUNK, x1 - c0);
            MapToImage2(c0, count, xs, ys);
            // A turned image 2 is read in short pieces of many rows, which the hardware does not
            // foresee: ask for the chunk's lines at once so that their fetches overlap.
            for (int k = 0; k < count; k += PREFETCH_STEP)
                __builtin_prefetch(image2.Row(ys[k]) + 3 * size_t(xs[k]));
            for (int k = 0; k < count; ++k) {
                const int x = c0 + k, x2 = xs[k], y2 = ys[k];
                if (!image2.Covered(x2, y2))
                    EmitSecondary(x, false, bTryImage1);
                else if constexpr (bCopyPixels)
                    std::memcpy(pRow + 3 * size_t(x - left), image2.Row(y2) + 3 * size_t(x2), 3);
                else
                    Emit(x, TAG_IMAGE2, image2.Color(x2, y2));
            }
        }
    }
    static constexpr int MAP_CHUNK = 256;
    static constexpr int PIECES_AHEAD = 4;
    static constexpr int PREFETCH_STEP = 8; // pixels; at most 24 bytes, less than a cache line
    // Rounded image-2 positions of the columns x0 ... x0 + count - 1, known to lie inside image 2.
    void MapToImage2(int x0, int count, int* xs, int* ys) const {
        const CRowToImage2 map = m_map;
#pragma omp simd
        for (int k = 0; k < count; ++k)
            xs[k] = RoundInRange(map.X(x0 + k));
        // The row changes seldom along a canvas row and only ever one way: each run of equal rows
        // is found by doubling steps and a bisection, with the per-pixel expression.
        const auto rowAt = [&](int k) { return RoundInRange(map.Y(x0 + k)); };
        for (int k = 0; k < count;) {
            const int y2 = rowAt(k);
            int last = k, step = 1; // rowAt(last) == y2
            while (last + step < count && rowAt(last + step) == y2) {
                last += step;
                step *= 2;
            }
            const int end = FirstColumnWhere(last + 1, std::min(last + step, count),
                                             [&](int i) { return rowAt(i) != y2; });
            std::fill(ys + k, ys + end, y2);
            k = end;
        }
    }

    // Columns [x0, x1) inside image 2, all covered, true colour to true colour: copies of straight
    // source pieces (one source row, the source column advancing by one per column).
    //
    // Each computed position lies within `error` of the exact affine value, whose slope along the
    // row is exactly (a, d): `error` bounds the rounding of the products and sums from the
    // magnitudes of all terms (four roundings of at most half an ulp each), taken 32 times over.
    // A piece starts with the position computed at its first column and extends only while the
    // exact values, widened by twice that error, stay inside the rounding cells of that column's
    // pixel moved by one column per column; a pixel near a cell boundary forms a piece of its own.
    void CopyImage2Pieces(int x0, int x1) {
        const CRowToImage2 map = m_map;
        const CSourceView image2 = m_image2;
        uint8_t* const pRow = m_out.TrueColorPixel(0);
        const int left = m_nLeft;
        const double a = map.m_t.a, d = map.m_t.d;
        const double pxMax =
            std::max(std::fabs(double(x0)), std::fabs(double(x1))) + std::fabs(map.m_dShiftX);
        const double magnitude =
            pxMax + std::max(std::fabs(a) * pxMax + std::fabs(map.m_dBy) + std::fabs(map.m_t.c),
                             std::fabs(d) * pxMax + std::fabs(map.m_dEy) + std::fabs(map.m_t.f));
        const double margin = 4 * magnitude * 0x1p-48; // twice the error bound, and as much again
        // Columns k = 0, 1, ... after the first for which value + slope * k stays inside
        // (low + margin, high - margin): at least the first.
        const auto columnsInside = [&](double value, double slope, double low, double high) {
            const double below = value - low - margin, above = high - value - margin;
            if (!(below > 0 && above > 0)) return 1.0;
            if (slope > 0) return std::ceil(above / slope);
            if (slope < 0) return std::ceil(below / -slope);
            return double(x1 - x0);
        };
        for (int x = x0; x < x1;) {
            const double X = map.X(x), Y = map.Y(x);
            const int x2 = RoundInRange(X), y2 = RoundInRange(Y);
            // The column's drift from x2 moves by a - 1 per column (exact near 1), the row by d.
            const double count = std::min({double(x1 - x), columnsInside(X, a - 1, x2 - 0.5, x2 + 0.5),
                                           columnsInside(Y, d, y2 - 0.5, y2 + 0.5)});
            int end = x + std::max(1, int(count));
            // A check of the piece's last column with the per-pixel expressions.
            if (RoundInRange(map.X(end - 1)) != x2 + (end - 1 - x) || RoundInRange(map.Y(end - 1)) != y2)
                end = x + 1;
            // Pieces of a turned image 2 come from ever other source rows, reads the hardware does
            // not foresee: ask now for the piece a few ahead (most likely the same length, as many
            // rows on), so that its fetch overlaps the copies in between.
            const int length = end - x;
            const int aheadRow = y2 + PIECES_AHEAD * ((d > 0) - (d < 0));
            const int64_t aheadColumn = x2 + int64_t(PIECES_AHEAD) * length;
            if (aheadRow >= 0 && aheadRow < image2.Height() && aheadColumn + length <= image2.Width()) {
                const uint8_t* ahead = image2.Row(aheadRow) + 3 * size_t(aheadColumn);
                for (int offset = 0; offset < 3 * length; offset += 64)
                    __builtin_prefetch(ahead + offset);
            }
            std::memcpy(pRow + 3 * size_t(x - left), image2.Row(y2) + 3 * size_t(x2), 3 * size_t(end - x));
            x = end;
        }
    }

    const CCompositeJob& m_job;
    const CSourceView m_image1;
    const CSourceView m_image2;
    const C2DLine m_seam;
    const CStitchTransform m_toImage2;
    const RGBQUAD m_background;
    const bool m_bFill;
    const bool m_bTransparent;
    const bool m_bCorrection;
    const int m_nLeft, m_nRight;
    const int m_nY, m_nJ;
    const double m_dSigma;
    const bool m_bRowInImage1;
    const CRowToImage2 m_map;
    CResultRow m_out;
};

} // namespace

namespace {

// Weight of the colour correction at truncated seam distance `level` (below D), signed for the image.
int CorrectionWeight(int64_t level, int64_t D, int tag) {
    const int w = int((1024 - level * 1024 / D) / 2);
    return tag == TAG_IMAGE1 ? w : -w;
}

// Whole distances whose weights CompositeAllRows tabulates at most (4 MB).
constexpr int64_t MAX_TABULATED_WEIGHTS = int64_t(1) << 20;

// The same from the job's table where it reaches.
int TabulatedWeight(const CCompositeJob& job, int64_t level, int tag) {
    if (level >= job.m_nWeightCount) return CorrectionWeight(level, job.m_nCorrectionDistance, tag);
    const int w = job.m_pWeights[level];
    return tag == TAG_IMAGE1 ? w : -w;
}

// The corrected colour for a weight at seam index k.
RGBQUAD ApplyCorrection(const CCompositeJob& job, RGBQUAD color, int weight, int64_t k) {
    color.rgbRed = ClampChannel(color.rgbRed + ((weight * job.m_pDiffR[k]) >> 10));
    color.rgbGreen = ClampChannel(color.rgbGreen + ((weight * job.m_pDiffG[k]) >> 10));
    color.rgbBlue = ClampChannel(color.rgbBlue + ((weight * job.m_pDiffB[k]) >> 10));
    return color;
}

} // namespace

RGBQUAD CorrectColor(const CCompositeJob& job, RGBQUAD color, int tag, double v, int64_t k) {
    const double distance = std::fabs(v);
    const int64_t D = job.m_nCorrectionDistance;
    if (distance >= double(D)) // truncation(|v|) >= D: the full ratio, no change
        return color;
    return ApplyCorrection(job, color, TabulatedWeight(job, int64_t(distance), tag), k);
}

void CompositePlainRow(const CCompositeJob& job, int y, CRowState& state) {
    CPlainRow(job, y, state).Fill();
}

namespace {

// Sub-samples per axis up to which a pixel's samples are counted per cell: the channel sums of
// 8 x 8 samples of at most 255 each stay within the 16-bit lanes of one word.
constexpr int MAX_COUNTED_SMOOTH = 8;
// Source pixels per axis, and distance classes, that the samples of one counted pixel may span.
// The samples lie less than (|a| + |b|) * 7 / 8 < 1.25 apart along the seam normal, so three
// distance classes always suffice; more source pixels (a scale well below 1) take the per-sample loop.
constexpr int MAX_CELLS = 3;

// Sub-sample positions in one source image, split into a part that depends on the sample column i
// and one that depends on the sample row j: X = (m_ux[i] + m_vx[j]) + m_cx, Y likewise. These are
// the very products and sums of CStitchTransform::Apply (and, for image 1, the position itself plus
// zeros: factors 1 and 0), so every sample lands on the pixel the per-sample loop reads.
struct CSampleAxes {
    double m_dA = 1.0, m_dD = 0.0;                             // factors of the sample column
    double m_ux[MAX_COUNTED_SMOOTH], m_uy[MAX_COUNTED_SMOOTH]; // per sample column, of one pixel
    double m_vx[MAX_COUNTED_SMOOTH], m_vy[MAX_COUNTED_SMOOTH]; // per sample row, of one canvas row
    double m_cx = 0.0, m_cy = 0.0;
    // The sample (column, row) of the least X and of the least Y of a pixel; the opposite corner has
    // the greatest. Positions are monotone in the sample column and in the sample row (products with
    // one factor fixed and sums keep order under rounding), the same way for every pixel of a row.
    int m_nLowXi = 0, m_nLowXj = 0, m_nLowYi = 0, m_nLowYj = 0;
    void FindCorners(int last) {
        m_nLowXi = m_dA >= 0.0 ? 0 : last, m_nLowXj = m_vx[0] <= m_vx[last] ? 0 : last;
        m_nLowYi = m_dD >= 0.0 ? 0 : last, m_nLowYj = m_vy[0] <= m_vy[last] ? 0 : last;
    }
    void SetColumn(int i, double sx) { m_ux[i] = m_dA * sx, m_uy[i] = m_dD * sx; }
    double X(int i, int j) const { return (m_ux[i] + m_vx[j]) + m_cx; }
    double Y(int i, int j) const { return (m_uy[i] + m_vy[j]) + m_cy; }
};

// The sample column terms of a pixel's samples and their seam terms hx (seam factor `seamA`), the
// first sample column at sx and each next one `step` further, two columns at a time.
inline void SetColumns(CSampleAxes& axes, double* hx, double seamA, double sx, double step, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128d a = _mm_set1_pd(axes.m_dA), d = _mm_set1_pd(axes.m_dD), h = _mm_set1_pd(seamA);
    for (; i + 2 <= n; i += 2) {
        const double next = sx + step; // the sums a column at a time makes
        const __m128d columns = _mm_setr_pd(sx, next);
        sx = next + step;
        _mm_storeu_pd(axes.m_ux + i, _mm_mul_pd(a, columns));
        _mm_storeu_pd(axes.m_uy + i, _mm_mul_pd(d, columns));
        _mm_storeu_pd(hx + i, _mm_mul_pd(h, columns));
    }
#endif
    for (; i < n; ++i, sx += step) {
        axes.SetColumn(i, sx);
        hx[i] = seamA * sx;
    }
}

// Blue, green and red in 16-bit lanes of one word, so that one addition sums all three.
inline uint64_t PackChannels(int blue, int green, int red) {
    return uint64_t(blue) | uint64_t(green) << 16 | uint64_t(red) << 32;
}

// The colour correction's moves of the three channels, packed as above with 256 added to each lane:
// added to a packed colour, every lane stays within 1 ... 766 (moves beyond 255 either way end at
// 0 or 255 whatever the colour, so they are cut there), and no carry crosses lanes.
[[gnu::always_inline]] inline uint64_t PackMoves(int blue, int green, int red) {
    const auto lane = [](int move) { return std::clamp(move, -255, 255) + 256; };
    return PackChannels(lane(blue), lane(green), lane(red));
}

// Each lane of a packed colour plus packed moves, less 256 and limited to 0 ... 255: the lanes in
// 256 ... 511 keep their low byte, those above become 255 and those below 0.
inline uint64_t ClampLanes(uint64_t biased) {
    constexpr uint64_t LOW_BITS = 0x0000000100010001; // bit 0 of each lane
    const uint64_t inRange = (biased >> 8) & LOW_BITS;
    const uint64_t above = (biased >> 9) & LOW_BITS;
    return (biased & (inRange * 0xFF)) | (above * 0xFF);
}

// Corrected colours (packed) of the cells of a block of BLOCK x BLOCK source pixels from (x0, y0) in
// BLOCK distance classes, at colors[column + MAX_CELLS * (row + MAX_CELLS * class)]. Columns, rows and
// classes beyond the last ones sampled (lastX, lastY, lastClass) repeat those, so that the loops have
// a fixed length; without bCorrected no class moves a colour and only class 0 is filled. False when a
// source pixel is uncovered.
// bPlain: a true-colour image without a mask, read without the per-pixel depth and coverage tests.
template <int BLOCK, bool bCorrected, bool bPlain>
bool CellColorsOf(const CSourceView& image, int x0, int y0, int lastX, int lastY, int lastClass,
                  const uint64_t* moves, uint64_t* colors) {
    // The columns and the class moves of the offsets, the same in every row of the block.
    int columns[BLOCK];
    uint64_t classMoves[BLOCK];
    for (int d = 0; d < BLOCK; ++d)
        columns[d] = x0 + std::min(d, lastX), classMoves[d] = bCorrected ? moves[std::min(d, lastClass)] : 0;
    for (int dy = 0; dy < BLOCK; ++dy) {
        const int py = y0 + std::min(dy, lastY);
        const uint8_t* row = image.Row(py);
        const uint8_t* maskRow = bPlain ? nullptr : image.MaskRow(py);
        for (int dx = 0; dx < BLOCK; ++dx) {
            const int px = columns[dx];
            if (!CSourceView::CoveredIn(maskRow, px)) return false;
            const RGBQUAD c =
                bPlain ? RGBQUAD{row[3 * px], row[3 * px + 1], row[3 * px + 2], 0} : image.ColorIn(row, px);
            const uint64_t packed = PackChannels(c.rgbBlue, c.rgbGreen, c.rgbRed);
            if constexpr (bCorrected) {
                for (int dl = 0; dl < BLOCK; ++dl)
                    colors[dx + MAX_CELLS * (dy + MAX_CELLS * dl)] = ClampLanes(packed + classMoves[dl]);
            } else {
                colors[dx + MAX_CELLS * dy] = packed;
            }
        }
    }
    return true;
}
template <int BLOCK, bool bCorrected>
bool CellColors(const CSourceView& image, int x0, int y0, int lastX, int lastY, int lastClass,
                const uint64_t* moves, uint64_t* colors) {
    if (image.Bpp() == 24 && !image.HasMask())
        return CellColorsOf<BLOCK, bCorrected, true>(image, x0, y0, lastX, lastY, lastClass, moves, colors);
    return CellColorsOf<BLOCK, bCorrected, false>(image, x0, y0, lastX, lastY, lastClass, moves, colors);
}

#if defined(__SSE2__)
// A colour in 16-bit lanes (blue, green, red, then a lane that is never read) of a vector, so that one
// addition sums or moves all channels.
inline __m128i WidenPixel(const uint8_t* p) { // reads the byte after the pixel too, which must exist
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(word)), _mm_setzero_si128());
}

// u[0] + v and u[1] + v, each plus c, truncated as int() truncates: two samples' source columns (or
// rows) in the low two lanes, zeros above.
[[gnu::always_inline]] inline __m128i TruncatedPair(const double* u, __m128d v, __m128d c) {
    return _mm_cvttpd_epi32(_mm_add_pd(_mm_add_pd(_mm_loadu_pd(u), v), c));
}

// Two samples' whole distances on the side `sign` gives, (hx[0] + hy) + c and (hx[1] + hy) + c, every
// distance from dD on alike (min(u, dD) takes the smaller value either way, as the distances are
// numbers), in the low two lanes; SampleClass does the same for one sample.
[[gnu::always_inline]] inline __m128i ClassPair(const double* hx, __m128d hy, __m128d c, __m128d sign,
                                                __m128d dD) {
    return _mm_cvttpd_epi32(
        _mm_min_pd(_mm_mul_pd(sign, _mm_add_pd(_mm_add_pd(_mm_loadu_pd(hx), hy), c)), dD));
}

inline int SampleClass(double hx, double hy, double c, double sign, double dD) {
    return int(std::min(sign * ((hx + hy) + c), dD));
}

// The address of every sample's source pixel, sample row j's column i at n * j + i: the sums of X and
// Y two samples at a time, truncated as int() truncates (the caller has checked that every position
// lies inside the image).
inline void SampleAddresses(const CSourceView& image, const CSampleAxes& axes, int n, const uint8_t** at) {
    const __m128d cx = _mm_set1_pd(axes.m_cx), cy = _mm_set1_pd(axes.m_cy);
    for (int j = 0; j < n; ++j) {
        const __m128d vx = _mm_set1_pd(axes.m_vx[j]), vy = _mm_set1_pd(axes.m_vy[j]);
        const uint8_t** out = at + n * j;
        int i = 0;
        for (; i + 2 <= n; i += 2) {
            const __m128i xs = TruncatedPair(axes.m_ux + i, vx, cx);
            const __m128i ys = TruncatedPair(axes.m_uy + i, vy, cy);
            out[i] = image.Row(_mm_cvtsi128_si32(ys)) + 3 * size_t(_mm_cvtsi128_si32(xs));
            out[i + 1] = image.Row(_mm_cvtsi128_si32(_mm_srli_si128(ys, 4))) +
                         3 * size_t(_mm_cvtsi128_si32(_mm_srli_si128(xs, 4)));
        }
        for (; i < n; ++i)
            out[i] = image.Row(int(axes.Y(i, j))) + 3 * size_t(int(axes.X(i, j)));
    }
}

// How many samples lie in source column x0 + 1, in source row y0 + 1, and in both, where every sample
// lies in columns x0, x0 + 1 and rows y0, y0 + 1 (x0, y0 >= 0): the positions two samples at a time,
// truncated as int() truncates.
inline void CountUpperCells(const CSampleAxes& axes, int n, int x0, int y0, int& inX1, int& inY1,
                            int& inBoth) {
    const __m128d cx = _mm_set1_pd(axes.m_cx), cy = _mm_set1_pd(axes.m_cy);
    const __m128i vx0 = _mm_set1_epi32(x0), vy0 = _mm_set1_epi32(y0);
    // A compare that holds is all ones (-1). The conversions leave zeros in the upper two lanes,
    // which are never above x0 or y0.
    __m128i countX = _mm_setzero_si128(), countY = _mm_setzero_si128(), countBoth = _mm_setzero_si128();
    const int i0 = n & ~1;
    for (int j = 0; j < n; ++j) {
        const __m128d vx = _mm_set1_pd(axes.m_vx[j]), vy = _mm_set1_pd(axes.m_vy[j]);
        for (int i = 0; i < i0; i += 2) {
            const __m128i xs = TruncatedPair(axes.m_ux + i, vx, cx);
            const __m128i ys = TruncatedPair(axes.m_uy + i, vy, cy);
            const __m128i bx = _mm_cmpgt_epi32(xs, vx0), by = _mm_cmpgt_epi32(ys, vy0);
            countX = _mm_sub_epi32(countX, bx);
            countY = _mm_sub_epi32(countY, by);
            countBoth = _mm_sub_epi32(countBoth, _mm_and_si128(bx, by));
        }
    }
    const auto total = [](__m128i v) {
        return _mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 4));
    };
    inX1 = total(countX), inY1 = total(countY), inBoth = total(countBoth);
    for (int j = 0; j < n; ++j)
        for (int i = i0; i < n; ++i) {
            const bool bx = int(axes.X(i, j)) > x0, by = int(axes.Y(i, j)) > y0;
            inX1 += bx, inY1 += by, inBoth += bx && by;
        }
}

// Every sample's cell, at n * j + i: its distance class less l0 plus MAX_CELLS times its pixel among
// the 2 x 2 from column x0 and row y0 (0: x0, y0; 1: x0 + 1, y0; 2: x0, y0 + 1; 3: x0 + 1, y0 + 1), where
// every sample lies in those pixels (x0, y0 >= 0). Positions as CountUpperCells, classes as
// SampleClasses work them out, two samples at a time.
inline void SampleCells(const CSampleAxes& axes, const double* hx, const double* hy, double c, double sign,
                        double dD, int n, int x0, int y0, int l0, int* cells) {
    const __m128d cx = _mm_set1_pd(axes.m_cx), cy = _mm_set1_pd(axes.m_cy);
    const __m128d vc = _mm_set1_pd(c), vsign = _mm_set1_pd(sign), vD = _mm_set1_pd(dD);
    const __m128i vx0 = _mm_set1_epi32(x0), vy0 = _mm_set1_epi32(y0), vl0 = _mm_set1_epi32(l0);
    const __m128i right = _mm_set1_epi32(MAX_CELLS), below = _mm_set1_epi32(2 * MAX_CELLS);
    const int i0 = n & ~1;
    for (int j = 0; j < n; ++j) {
        const __m128d vx = _mm_set1_pd(axes.m_vx[j]), vy = _mm_set1_pd(axes.m_vy[j]), vh = _mm_set1_pd(hy[j]);
        int* out = cells + n * j;
        for (int i = 0; i < i0; i += 2) {
            const __m128i xs = TruncatedPair(axes.m_ux + i, vx, cx);
            const __m128i ys = TruncatedPair(axes.m_uy + i, vy, cy);
            const __m128i l = _mm_sub_epi32(ClassPair(hx + i, vh, vc, vsign, vD), vl0);
            const __m128i cell =
                _mm_add_epi32(_mm_add_epi32(l, _mm_and_si128(_mm_cmpgt_epi32(xs, vx0), right)),
                              _mm_and_si128(_mm_cmpgt_epi32(ys, vy0), below));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), cell);
        }
        for (int i = i0; i < n; ++i)
            out[i] = SampleClass(hx[i], hy[j], c, sign, dD) - l0 + (int(axes.X(i, j)) > x0 ? MAX_CELLS : 0) +
                     (int(axes.Y(i, j)) > y0 ? 2 * MAX_CELLS : 0);
    }
}

// Every sample's distance class less l0, at n * j + i as above, two samples at a time.
inline void SampleClasses(const double* hx, const double* hy, double c, double sign, double dD, int l0, int n,
                          int* classes) {
    const __m128d vc = _mm_set1_pd(c), vsign = _mm_set1_pd(sign), vD = _mm_set1_pd(dD);
    for (int j = 0; j < n; ++j) {
        const __m128d vy = _mm_set1_pd(hy[j]);
        int* out = classes + n * j;
        int i = 0;
        for (; i + 2 <= n; i += 2) {
            const __m128i l = ClassPair(hx + i, vy, vc, vsign, vD);
            out[i] = _mm_cvtsi128_si32(l) - l0;
            out[i + 1] = _mm_cvtsi128_si32(_mm_srli_si128(l, 4)) - l0;
        }
        for (; i < n; ++i)
            out[i] = SampleClass(hx[i], hy[j], c, sign, dD) - l0;
    }
}
#endif

// The number of samples whose distance (hx[i] + hy[j]) + c reaches `from`.
inline int CountSamplesFrom(const double* hx, const double* hy, double c, int n, double from) {
    int i0 = 0, count = 0;
#if defined(__SSE2__)
    // Two samples at a time; a lane's compare is all ones (-1) where it holds.
    const __m128d vc = _mm_set1_pd(c), vfrom = _mm_set1_pd(from);
    __m128i counts = _mm_setzero_si128();
    i0 = n & ~1;
    for (int j = 0; j < n; ++j) {
        const __m128d vy = _mm_set1_pd(hy[j]);
        for (int i = 0; i < i0; i += 2) {
            const __m128d d = _mm_add_pd(_mm_add_pd(_mm_loadu_pd(hx + i), vy), vc);
            counts = _mm_sub_epi64(counts, _mm_castpd_si128(_mm_cmpge_pd(d, vfrom)));
        }
    }
    count = _mm_cvtsi128_si32(_mm_add_epi64(counts, _mm_unpackhi_epi64(counts, counts)));
#endif
    for (int j = 0; j < n; ++j)
        for (int i = i0; i < n; ++i)
            count += (hx[i] + hy[j]) + c >= from;
    return count;
}

// Channel sums (red, green, blue) of a packed sum.
void UnpackSums(uint64_t sum, int sums[3]) {
    sums[0] = int((sum >> 32) & 0xFFFF), sums[1] = int((sum >> 16) & 0xFFFF), sums[2] = int(sum & 0xFFFF);
}

// The correction's moves (packed, as PackMoves) of image `tag`'s distance class l at seam index k: the
// correction fades with the distance and ends at D.
[[gnu::always_inline]] inline uint64_t ClassMoves(const CCompositeJob& job, int l, int D, int tag,
                                                  int64_t k) {
    if (l >= D) return PackMoves(0, 0, 0); // also without the correction (D = 0), which has no differences
    const int weight = TabulatedWeight(job, l, tag);
    return PackMoves((weight * job.m_pDiffB[k]) >> 10, (weight * job.m_pDiffG[k]) >> 10,
                     (weight * job.m_pDiffR[k]) >> 10);
}

// The moves (as ClassMoves) of the MAX_CELLS classes from m_l0 at seam index m_k, kept from pixel to
// pixel of a row: there the nearest class mostly stays or steps by one, so most moves carry over.
struct CMoveWindow {
    int64_t m_k = -1; // none yet (seam indices are never negative)
    int m_l0 = 0;
    uint64_t m_moves[MAX_CELLS] = {};

    [[gnu::always_inline]] const uint64_t* From(const CCompositeJob& job, int l0, int D, int tag, int64_t k) {
        if (k == m_k && l0 == m_l0 + 1) {
            for (int c = 0; c + 1 < MAX_CELLS; ++c)
                m_moves[c] = m_moves[c + 1];
            m_moves[MAX_CELLS - 1] = ClassMoves(job, l0 + MAX_CELLS - 1, D, tag, k);
        } else if (k == m_k && l0 == m_l0 - 1) {
            for (int c = MAX_CELLS - 1; c > 0; --c)
                m_moves[c] = m_moves[c - 1];
            m_moves[0] = ClassMoves(job, l0, D, tag, k);
        } else if (k != m_k || l0 != m_l0) {
            Refill(job, l0, D, tag, k);
        }
        m_l0 = l0;
        return m_moves;
    }
    [[gnu::noinline]] void Refill(const CCompositeJob& job, int l0, int D, int tag, int64_t k) {
        for (int c = 0; c < MAX_CELLS; ++c)
            m_moves[c] = ClassMoves(job, l0 + c, D, tag, k);
        m_k = k;
    }
};

// Distance from the seam, on the side `sign` gives (image 1: 1, image 2: -1), of the sample nearest to
// it: a corner sample, as the distance is monotone in the sample column and in the sample row
// (products with one factor fixed and sums keep order under rounding).
inline double NearestDistance(double sign, const double* hx, const double* hy, double c, int last) {
    return sign * ((hx[sign * hx[0] <= sign * hx[last] ? 0 : last] +
                    hy[sign * hy[0] <= sign * hy[last] ? 0 : last]) +
                   c);
}

// Channel sums of `count` samples, each adding the colour of its cell (an index into CellColors').
template <int BLOCK, bool bCorrected>
bool SumCells(const CSourceView& image, int x0, int y0, int lastX, int lastY, int lastClass,
              const uint64_t* moves, const int* cells, int count, int sums[3]) {
    uint64_t colors[MAX_CELLS * MAX_CELLS * MAX_CELLS];
    if (!CellColors<BLOCK, bCorrected>(image, x0, y0, lastX, lastY, lastClass, moves, colors)) return false;
    uint64_t sum = 0;
    for (int s = 0; s < count; ++s)
        sum += colors[cells[s]];
    UnpackSums(sum, sums);
    return true;
}

// The same for n x n samples whose cell is the sum of a part of their sample column (source column
// and class) and one of their sample row (source row): each row offset's colours weighted by the
// number of sample rows there make a column's colour, and each sample column adds its column's.
template <int BLOCK, bool bCorrected>
bool SumSeparableCells(const CSourceView& image, int x0, int y0, int lastX, int lastY, int lastClass,
                       const uint64_t* moves, const int* columnCells, const int* rowCounts, int n,
                       int sums[3]) {
    uint64_t colors[MAX_CELLS * MAX_CELLS * MAX_CELLS];
    if (!CellColors<BLOCK, bCorrected>(image, x0, y0, lastX, lastY, lastClass, moves, colors)) return false;
    constexpr int CLASSES = bCorrected ? BLOCK : 1;
    uint64_t columns[MAX_CELLS * MAX_CELLS * MAX_CELLS];
    for (int dl = 0; dl < CLASSES; ++dl)
        for (int dx = 0; dx < BLOCK; ++dx) {
            uint64_t column = 0;
            for (int dy = 0; dy < BLOCK; ++dy)
                column += uint64_t(rowCounts[dy]) * colors[dx + MAX_CELLS * (dy + MAX_CELLS * dl)];
            columns[dx + MAX_CELLS * MAX_CELLS * dl] = column;
        }
    uint64_t sum = 0;
    for (int i = 0; i < n; ++i)
        sum += columns[columnCells[i]];
    UnpackSums(sum, sums);
    return true;
}

// The same where one source pixel lies under every sample (an unturned image at its own scale): its
// colour is read once, and each sample column adds it in its class `rows` times.
template <bool bCorrected>
bool SumOneCell(const CSourceView& image, int x0, int y0, const uint64_t* moves, const int* columnCells,
                int rows, int n, int sums[3]) {
    const uint8_t* maskRow = image.MaskRow(y0);
    if (!CSourceView::CoveredIn(maskRow, x0)) return false;
    const RGBQUAD c = image.ColorIn(image.Row(y0), x0);
    const uint64_t packed = PackChannels(c.rgbBlue, c.rgbGreen, c.rgbRed);
    uint64_t sum = 0;
    for (int i = 0; i < n; ++i)
        sum += bCorrected ? ClampLanes(packed + moves[columnCells[i] / (MAX_CELLS * MAX_CELLS)]) : packed;
    UnpackSums(sum * uint64_t(rows), sums);
    return true;
}

// Axes of a sample's cell: source column, source row, distance class.
enum SampleAxis : int { AXIS_X = 0, AXIS_Y = 1, AXIS_CLASS = 2 };

// The cells of the last separable pixel of a row, to be moved to the next pixels while they provably
// hold: along a row the map is affine, so neighbouring pixels mostly have the same cells moved by
// whole cells (always so for a turn of a degree or less).
struct CSeparablePattern {
    int m_nTag = TAG_BACKGROUND; // the image sampled; background: no pattern
    bool m_bOneClass = false;    // every sample from D on (or no classes): moved, it stays so while the
                                 // nearest sample does
    int m_base[3] = {};          // x0, y0, l0
    int m_last[3] = {};          // the last offset sampled per axis
    int m_columnCells[MAX_COUNTED_SMOOTH] = {};
    int m_rowCounts[MAX_CELLS] = {};
    // Per axis, the value of sample (0, 0) and the least room of any sample above the lower and below
    // the upper edge of its cell.
    double m_corner[3] = {}, m_below[3] = {}, m_above[3] = {};
};

// The whole number of cells s by which every sample of `p` moves on `axis` when sample (0, 0) takes
// the value `corner`: each sample moves with the corner up to the rounding of both positions, less than
// `margin`. False when a sample comes that close to a cell edge.
bool MoveAxis(const CSeparablePattern& p, int axis, double corner, double margin, int& base) {
    const double t = corner - p.m_corner[axis];
    // Every sample stays inside its moved cell: lowest < s <= highest.
    const double highest = t + p.m_below[axis] - margin, lowest = t - p.m_above[axis] + margin;
    if (!(std::fabs(highest) < 1.0e9)) return false;
    const int64_t truncated = int64_t(highest);
    const int64_t s = truncated - int64_t(double(truncated) > highest); // floor
    if (!(double(s) > lowest)) return false;
    base = p.m_base[axis] + int(s);
    return true;
}

#if defined(__SSE2__)
// Channel sums of a pixel of a plain true-colour image (no mask) whose samples all lie on image `tag`'s
// side of the seam, the nearest at distance `near` from it; D is the correction's distance (0: none).
// Where no layout carries over to the next pixels (a turn or scale moves the samples by fractions of
// cells), counting or reading the samples in one pass without branches costs less than sorting them
// into cells, whose tests the processor cannot predict. Every sampled pixel must have a right
// neighbour in its row, so that its colour is read as one word: false, with nothing summed, when a
// sample leaves the image or lands in its last column. Inlined into the row loops, which keep the
// row's terms at hand from pixel to pixel.
template <int N>
[[gnu::always_inline]] inline bool SumPlainSamples(const CCompositeJob& job, const CSourceView& image,
                                                   int tag, const CSampleAxes& axes, const double* hx,
                                                   const double* hy, double c, int nRuntime, int D, int64_t k,
                                                   double near, CMoveWindow& window, int sums[3]) {
    const int n = N > 0 ? N : nRuntime;
    const int last = n - 1;
    const int xi = axes.m_nLowXi, xj = axes.m_nLowXj, yi = axes.m_nLowYi, yj = axes.m_nLowYj;
    const double minX = axes.X(xi, xj), maxX = axes.X(last - xi, last - xj);
    const double minY = axes.Y(yi, yj), maxY = axes.Y(last - yi, last - yj);
    if (!(minX >= 0.0 && minY >= 0.0 && maxX < double(image.Width() - 1) && maxY < double(image.Height())))
        return false;
    // The sampled pixels, sample row j's column i at n * j + i, filled only where every sample is read
    // (samples counted into 2 x 2 pixels are not).
    const uint8_t* at[MAX_COUNTED_SMOOTH * MAX_COUNTED_SMOOTH];
    const auto read = [&](int i, int j) { return WidenPixel(at[n * j + i]); };
    __m128i sum = _mm_setzero_si128();
    const double dD = D;
    if (near >= dD) { // every sample from D on: no correction
        // When the samples span two source columns and two source rows at most, each of those 2 x 2
        // pixels counts as many times as samples fall on it; only the counts are needed, not the
        // samples' addresses. Else (a scale well below 1) every sample is read.
        // The least source column and row, as positions are monotone.
        const int x0 = int(minX), y0 = int(minY);
        if (int(maxX) - x0 <= 1 && int(maxY) - y0 <= 1) {
            int inX1 = 0, inY1 = 0, inBoth = 0;
            CountUpperCells(axes, n, x0, y0, inX1, inY1, inBoth);
            // Only sampled pixels are read.
            const size_t x1 = inX1 > 0 ? size_t(x0) + 1 : size_t(x0);
            const uint8_t* row0 = image.Row(y0);
            const uint8_t* row1 = image.Row(inY1 > 0 ? y0 + 1 : y0);
            const auto weighted = [](const uint8_t* p, int count) {
                return _mm_mullo_epi16(WidenPixel(p), _mm_set1_epi16(short(count)));
            };
            sum = _mm_add_epi16(_mm_add_epi16(weighted(row0 + 3 * size_t(x0), n * n - inX1 - inY1 + inBoth),
                                              weighted(row0 + 3 * x1, inX1 - inBoth)),
                                _mm_add_epi16(weighted(row1 + 3 * size_t(x0), inY1 - inBoth),
                                              weighted(row1 + 3 * x1, inBoth)));
        } else {
            SampleAddresses(image, axes, n, at);
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                    sum = _mm_add_epi16(sum, read(i, j));
        }
    } else {
        // As in the cell path: the distance on the image's own side, whole distances from D on alike.
        const double sign = tag == TAG_IMAGE1 ? 1.0 : -1.0;
        // The samples span fewer than MAX_CELLS classes from the nearest one's.
        const int l0 = int(std::min(near, dD));
        // The packed moves less their bias of 256 are the moves of the lanes (the fourth is never read).
        const __m128i bias = _mm_setr_epi16(256, 256, 256, 0, 0, 0, 0, 0);
        const uint64_t* packed = window.From(job, l0, D, tag, k);
        __m128i moves[MAX_CELLS];
        for (int l = 0; l < MAX_CELLS; ++l)
            moves[l] = _mm_sub_epi16(_mm_set_epi64x(0, int64_t(packed[l])), bias);
        const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255);
        const auto corrected = [&](__m128i color, int l) {
            return _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(color, moves[l]), zero), full);
        };
        int cells[MAX_COUNTED_SMOOTH * MAX_COUNTED_SMOOTH];
        const int x0 = int(minX), y0 = int(minY); // as in the uncorrected case
        if (int(maxX) - x0 <= 1 && int(maxY) - y0 <= 1) {
            // Each sample's corrected colour is one of the 2 x 2 pixels' in one of the classes: those
            // are worked out once, and each sample adds its own.
            SampleCells(axes, hx, hy, c, sign, dD, n, x0, y0, l0, cells);
            // Only sampled columns and rows are read.
            const size_t x1 = int(maxX) > x0 ? size_t(x0) + 1 : size_t(x0);
            const uint8_t* row0 = image.Row(y0);
            const uint8_t* row1 = image.Row(int(maxY) > y0 ? y0 + 1 : y0);
            const uint8_t* pixels[4] = {row0 + 3 * size_t(x0), row0 + 3 * x1, row1 + 3 * size_t(x0),
                                        row1 + 3 * x1};
            __m128i colors[4 * MAX_CELLS];
            for (int e = 0; e < 4; ++e) {
                const __m128i color = WidenPixel(pixels[e]);
                for (int l = 0; l < MAX_CELLS; ++l)
                    colors[MAX_CELLS * e + l] = corrected(color, l);
            }
            for (int s = 0; s < n * n; ++s)
                sum = _mm_add_epi16(sum, colors[cells[s]]);
        } else {
            SampleClasses(hx, hy, c, sign, dD, l0, n, cells);
            SampleAddresses(image, axes, n, at);
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                    sum = _mm_add_epi16(sum, corrected(read(i, j), cells[n * j + i]));
        }
    }
    sums[0] = _mm_extract_epi16(sum, 2), sums[1] = _mm_extract_epi16(sum, 1),
    sums[2] = _mm_extract_epi16(sum, 0);
    return true;
}
#endif

// Channel sums of a pixel whose n x n sub-samples all lie on image `tag`'s side of the seam and inside
// `image`: each sample's cell (source pixel and distance class) comes from the per-sample expressions,
// each cell's corrected colour is worked out once, and the sum takes one look-up per sample. False,
// with nothing summed, when a sample leaves the side or the image, the samples span more than
// MAX_CELLS source pixels on an axis, or a source pixel among those spanned is uncovered: the
// per-sample loop takes such a pixel. Distances are classed only when bLevels; N is the number of
// sub-samples per axis when known at compile time (its loops then unroll), else 0.
template <int N>
bool SumOneSidePixel(const CCompositeJob& job, const CSourceView& image, int tag, const CSampleAxes& axes,
                     const double* hx, const double* hy, double c, int nRuntime, bool bLevels, int64_t k,
                     const double* margins, bool bMovable, CSeparablePattern& pattern, int sums[3]) {
    const int n = N > 0 ? N : nRuntime;
    if (n < 1) return false;
    const int last = n - 1;
    constexpr int MAX_SAMPLES = MAX_COUNTED_SMOOTH * MAX_COUNTED_SMOOTH;
    // The distance on the image's own side: image 1 takes h > 0, image 2 h <= 0, that is -h >= 0.
    const double sign = tag == TAG_IMAGE1 ? 1.0 : -1.0;
    const auto distance = [&](int i, int j) { return sign * ((hx[i] + hy[j]) + c); };
    // Distance class: the whole distance, every distance from D on alike (no correction there).
    const int D = bLevels ? job.m_nCorrectionDistance : 0;
    const double dD = D;
    const auto level = [dD](double u) { return int(std::min(u, dD)); };
    // The samples' positions are monotone in the sample column and row like their distances, so the
    // corner samples bound them too.
    const double near = NearestDistance(sign, hx, hy, c, last);
    if (tag == TAG_IMAGE1 ? !(near > 0) : !(near >= 0)) return false;

    // The channel moves of the classes l0 ... l0 + lastClass: the correction fades with the distance
    // and ends at D.
    const auto classMoves = [&](int l0, int lastClass, uint64_t* moves) {
        for (int l = l0; l <= l0 + lastClass; ++l)
            moves[l - l0] = ClassMoves(job, l, D, tag, k);
    };
    // Sums of samples in a block from (x0, y0) in classes from l0, the sample column i adding its
    // column's cells (columnCells[i]) in every row offset r weighted by rowCounts[r].
    const auto sumSeparable = [&](int x0, int y0, int l0, const int* last3, const int* columnCells,
                                  const int* rowCounts) {
        uint64_t moves[MAX_CELLS];
        classMoves(l0, last3[AXIS_CLASS], moves);
        const auto sum = [&](auto block, auto corrected) {
            return SumSeparableCells<decltype(block)::value, decltype(corrected)::value>(
                image, x0, y0, last3[AXIS_X], last3[AXIS_Y], last3[AXIS_CLASS], moves, columnCells, rowCounts,
                n, sums);
        };
        // Blocks of up to 2 x 2 source pixels and two classes are by far the most common; from D on
        // no class moves a colour (the pixel then has one class).
        const bool bCorrected = l0 < D;
        if (last3[AXIS_X] == 0 && last3[AXIS_Y] == 0)
            return bCorrected ? SumOneCell<true>(image, x0, y0, moves, columnCells, rowCounts[0], n, sums)
                              : SumOneCell<false>(image, x0, y0, moves, columnCells, rowCounts[0], n, sums);
        const bool bSmall = last3[AXIS_X] < 2 && last3[AXIS_Y] < 2 && last3[AXIS_CLASS] < 2;
        if (bSmall)
            return bCorrected ? sum(std::integral_constant<int, 2>(), std::true_type())
                              : sum(std::integral_constant<int, 2>(), std::false_type());
        return bCorrected ? sum(std::integral_constant<int, MAX_CELLS>(), std::true_type())
                          : sum(std::integral_constant<int, MAX_CELLS>(), std::false_type());
    };

    // The last separable pixel's cells, moved here, when they provably hold.
    if (pattern.m_nTag == tag) {
        int base[3];
        const bool bMoved = MoveAxis(pattern, AXIS_X, axes.X(0, 0), margins[AXIS_X], base[AXIS_X]) &&
                            MoveAxis(pattern, AXIS_Y, axes.Y(0, 0), margins[AXIS_Y], base[AXIS_Y]) &&
                            (pattern.m_bOneClass ? (base[AXIS_CLASS] = D, near >= dD)
                                                 : MoveAxis(pattern, AXIS_CLASS, distance(0, 0),
                                                            margins[AXIS_CLASS], base[AXIS_CLASS]) &&
                                                       base[AXIS_CLASS] + pattern.m_last[AXIS_CLASS] < D) &&
                            base[AXIS_X] >= 0 && base[AXIS_X] + pattern.m_last[AXIS_X] < image.Width() &&
                            base[AXIS_Y] >= 0 && base[AXIS_Y] + pattern.m_last[AXIS_Y] < image.Height();
        if (bMoved)
            return sumSeparable(base[AXIS_X], base[AXIS_Y], base[AXIS_CLASS], pattern.m_last,
                                pattern.m_columnCells, pattern.m_rowCounts);
    }
    pattern.m_nTag = TAG_BACKGROUND;

#if defined(__SSE2__)
    if (!bMovable && image.Bpp() == 24 && !image.HasMask()) {
        CMoveWindow window; // pixels come here one by one, so nothing carries over
        return SumPlainSamples<N>(job, image, tag, axes, hx, hy, c, n, D, k, near, window, sums);
    }
#endif

    // The pixel measured afresh. With its nearest sample from D on (or without the correction) every
    // sample is in one class, and no other distance is needed.
    const auto measure = [&](auto classes) {
        constexpr bool bClasses = decltype(classes)::value;
        // The samples on the pixel's edges: columns and distances along the first and the last sample row,
        // rows along the first and the last sample column.
        double edgeX[2][MAX_COUNTED_SMOOTH], edgeY[2][MAX_COUNTED_SMOOTH], edgeU[2][MAX_COUNTED_SMOOTH];
        for (int i = 0; i < n; ++i) {
            edgeX[0][i] = axes.X(i, 0), edgeX[1][i] = axes.X(i, last);
            if constexpr (bClasses) edgeU[0][i] = distance(i, 0), edgeU[1][i] = distance(i, last);
            edgeY[0][i] = axes.Y(0, i), edgeY[1][i] = axes.Y(last, i);
        }
        // The extremes lie in corner samples (monotone, as above).
        const auto least = [&](const double(&edge)[2][MAX_COUNTED_SMOOTH]) {
            return std::min(std::min(edge[0][0], edge[0][last]), std::min(edge[1][0], edge[1][last]));
        };
        const auto greatest = [&](const double(&edge)[2][MAX_COUNTED_SMOOTH]) {
            return std::max(std::max(edge[0][0], edge[0][last]), std::max(edge[1][0], edge[1][last]));
        };
        const double minX = least(edgeX), maxX = greatest(edgeX), minY = least(edgeY), maxY = greatest(edgeY);
        if (!(minX >= 0.0 && minY >= 0.0 && maxX < double(image.Width()) && maxY < double(image.Height())))
            return false;
        const int x0 = int(minX), x1 = int(maxX), y0 = int(minY), y1 = int(maxY);
        const int l0 = level(near);
        int l1 = l0;
        if constexpr (bClasses) l1 = level(greatest(edgeU));
        if (x1 - x0 >= MAX_CELLS || y1 - y0 >= MAX_CELLS || l1 - l0 >= MAX_CELLS) return false;
        const int last3[3] = {x1 - x0, y1 - y0, l1 - l0};

        // Cell of every sample: column offset + MAX_CELLS * (row offset + MAX_CELLS * class offset). Where
        // both ends of each sample column share the source column and the distance class, and both ends
        // of each sample row share the source row, so do all samples between them (monotone): the cells
        // then follow from the edges alone, as they mostly do for a turn of a few degrees.
        int columnCells[MAX_COUNTED_SMOOTH], rowCells[MAX_COUNTED_SMOOTH];
        bool bSeparable = true;
        for (int i = 0; i < n; ++i) {
            const int cx = int(edgeX[0][i]), cy = int(edgeY[0][i]);
            bSeparable &= (cx == int(edgeX[1][i])) & (cy == int(edgeY[1][i]));
            int cu = l0;
            if constexpr (bClasses) {
                cu = level(edgeU[0][i]);
                bSeparable &= cu == level(edgeU[1][i]);
            }
            columnCells[i] = (cx - x0) + MAX_CELLS * MAX_CELLS * (cu - l0);
            rowCells[i] = cy - y0;
        }
        if (bSeparable) {
            int rowCounts[MAX_CELLS] = {};
            for (int j = 0; j < n; ++j)
                ++rowCounts[rowCells[j]];
            // Kept for the next pixels when every sample is in a class below D, or all in class D; with
            // the rooms of the samples in their cells, which the edges bound (monotone within a column or
            // a row of samples, whose cells are alike).
            const bool bOneClass = l0 == D;
            if (bMovable && (bOneClass || l1 < D)) {
                pattern.m_nTag = tag;
                pattern.m_bOneClass = bOneClass;
                pattern.m_base[AXIS_X] = x0, pattern.m_base[AXIS_Y] = y0, pattern.m_base[AXIS_CLASS] = l0;
                for (int axis = 0; axis < 3; ++axis)
                    pattern.m_last[axis] = last3[axis], pattern.m_below[axis] = 1.0,
                    pattern.m_above[axis] = 1.0;
                const auto room = [&](int axis, double v, int cell) {
                    const double f = v - cell; // exact: v >= 0 and cell = floor(v)
                    pattern.m_below[axis] = std::min(pattern.m_below[axis], f);
                    pattern.m_above[axis] = std::min(pattern.m_above[axis], 1.0 - f);
                };
                for (int e = 0; e < 2; ++e)
                    for (int i = 0; i < n; ++i) {
                        room(AXIS_X, edgeX[e][i], int(edgeX[e][i]));
                        room(AXIS_Y, edgeY[e][i], int(edgeY[e][i]));
                        if constexpr (bClasses)
                            if (!bOneClass) room(AXIS_CLASS, edgeU[e][i], int(edgeU[e][i]));
                    }
                pattern.m_corner[AXIS_X] = edgeX[0][0], pattern.m_corner[AXIS_Y] = edgeY[0][0];
                if constexpr (bClasses) pattern.m_corner[AXIS_CLASS] = edgeU[0][0];
                for (int i = 0; i < n; ++i)
                    pattern.m_columnCells[i] = columnCells[i];
                for (int r = 0; r < MAX_CELLS; ++r)
                    pattern.m_rowCounts[r] = rowCounts[r];
            }
            return sumSeparable(x0, y0, l0, last3, columnCells, rowCounts);
        }
        int cells[MAX_SAMPLES];
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                cells[j * n + i] = (int(axes.X(i, j)) - x0) + MAX_CELLS * (int(axes.Y(i, j)) - y0) +
                                   (bClasses ? MAX_CELLS * MAX_CELLS * (level(distance(i, j)) - l0) : 0);
        uint64_t moves[MAX_CELLS];
        classMoves(l0, last3[AXIS_CLASS], moves);
        if (last3[AXIS_X] < 2 && last3[AXIS_Y] < 2 && last3[AXIS_CLASS] < 2)
            return SumCells<2, true>(image, x0, y0, last3[AXIS_X], last3[AXIS_Y], last3[AXIS_CLASS], moves,
                                     cells, n * n, sums);
        return SumCells<MAX_CELLS, true>(image, x0, y0, last3[AXIS_X], last3[AXIS_Y], last3[AXIS_CLASS],
                                         moves, cells, n * n, sums);
    };
    if (near >= dD) return measure(std::false_type());
    return measure(std::true_type());
}

// One canvas row of the smoothing kernel; N is the smoothing factor when known at compile time, else 0.
template <int N> void SmoothRow(const CCompositeJob& job, int y, CRowState& state) {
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
    const int n = N > 0 ? N : job.m_nSmooth;
    const int nSamples = n * n;
    const double step = 1.0 / n;
    const double first = 0.5 / n;
    const double fastLimit = bCorrection ? double(job.m_nCorrectionDistance) : 1.0;
    // Image 1's row y, when the row has one: the fast path reads only there.
    const bool bRowInImage1 = y >= 0 && y < image1.Height();
    const int rowWidth1 = bRowInImage1 ? image1.Width() : 0;
    const uint8_t* row1 = bRowInImage1 ? image1.Row(y) : nullptr;
    const uint8_t* maskRow1 = bRowInImage1 ? image1.MaskRow(y) : nullptr;
    const int right = job.m_nRight;
    const bool bAlongColumns = job.m_nOrientation == 1; // seam index: column, else row
    const double width1 = image1.Width(), height1 = image1.Height();
    const double width2 = image2.Width(), height2 = image2.Height();
    // The sample rows' terms of the counted path, the same for every pixel of the row.
    const bool bCounted = n <= MAX_COUNTED_SMOOTH;
    CSampleAxes axes1, axes2;
    axes2.m_dA = toImage2.a, axes2.m_dD = toImage2.d;
    double hx[MAX_COUNTED_SMOOTH], hy[MAX_COUNTED_SMOOTH];
    if (bCounted) {
        axes2.m_cx = toImage2.c, axes2.m_cy = toImage2.f;
        double sy = y + first;
        for (int sj = 0; sj < n; ++sj, sy += step) {
            axes1.m_vx[sj] = 0.0, axes1.m_vy[sj] = sy;
            axes2.m_vx[sj] = toImage2.b * sy, axes2.m_vy[sj] = toImage2.e * sy;
            hy[sj] = seam.b * sy;
        }
        axes1.FindCorners(n - 1);
        axes2.FindCorners(n - 1);
    }
    // The sample (column, row) nearest to the seam on image 1's side, the same for every pixel of the
    // row (as NearestDistance finds it); the opposite corner is the nearest on image 2's side and the
    // farthest on image 1's.
    const int near1i = seam.a >= 0.0 ? 0 : n - 1, near1j = bCounted && hy[0] > hy[n - 1] ? n - 1 : 0;
    // Whether any sample of the pixel in column x may fall inside image 1 or image 2 (a sample of
    // image 1 lies within its pixel; image 2's positions are bounded by those of the corner samples).
    const auto lastOf = [&](double v) {
        for (int s = 1; s < n; ++s)
            v += step;
        return v;
    };
    const double syFirst = y + first, syLast = lastOf(syFirst);
    const bool bRowMayHit1 = y >= 0 && y < image1.Height();
    const auto samplesMayHit = [&](int x) {
        if (bRowMayHit1 && x >= 0 && x < image1.Width()) return true;
        const double sxFirst = x + first, sxLast = lastOf(sxFirst);
        const C2DPoint corners[4] = {toImage2.Apply({sxFirst, syFirst}), toImage2.Apply({sxLast, syFirst}),
                                     toImage2.Apply({sxFirst, syLast}), toImage2.Apply({sxLast, syLast})};
        double minX = HUGE_VAL, maxX = -HUGE_VAL, minY = HUGE_VAL, maxY = -HUGE_VAL;
        for (const C2DPoint& p : corners) {
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
        }
        return maxX >= 0.0 && minX < width2 && maxY >= 0.0 && minY < height2;
    };
    // Room a moved pattern keeps from cell edges, per axis: far above the rounding of the positions
    // (a few units in the last place of their largest term) and far below any real distance.
    const double px = std::max(std::fabs(double(left)), std::fabs(double(right))) + 1.0;
    const double py = std::fabs(double(y)) + 1.0;
    const auto margin = [&](double fx, double fy, double f) {
        return (std::fabs(fx) * px + std::fabs(fy) * py + std::fabs(f) + 1.0) * 0x1p-40;
    };
    const double margins[3] = {std::max(margin(1.0, 0.0, 0.0), margin(toImage2.a, toImage2.b, toImage2.c)),
                               std::max(margin(0.0, 1.0, 0.0), margin(toImage2.d, toImage2.e, toImage2.f)),
                               margin(seam.a, seam.b, seam.c)};
    // Patterns are moved on a side only where each pixel moves the samples by very nearly whole cells
    // on every axis; elsewhere hardly a pattern would outlive its pixel.
    const auto nearlyWhole = [&](double slope) { return std::fabs(slope - std::round(slope)) <= 0.1 / n; };
    const bool bMovable1 = !bCorrection || nearlyWhole(seam.a);
    const bool bMovable2 = bMovable1 && nearlyWhole(toImage2.a) && nearlyWhole(toImage2.d);
    CSeparablePattern pattern;
    CResultRow out(job, j, state);
    // The fast path's columns form one block, as the seam value is monotone along the row; a
    // true-colour image 1 that is covered everywhere is copied there in one go.
    std::pair<int, int> copy{right, right};
    if (bRowInImage1 && image1.Bpp() == 24 && !image1.HasMask() && out.IsTrueColor() && !bTransparent)
        copy = Intersect(ColumnsWhere(left, right, seam.a >= 0,
                                      [&](int x) { return seam.ValueAt(x + 0.5, y + 0.5) > fastLimit; }),
                         {0, rowWidth1});
    // truncation(sum / n^2 + 0.5) in integers: the quotient is a multiple of 1 / (2 n^2), so no
    // rounding of the real division ever moved it across a whole number.
    const auto average = [&](int sum) { return uint8_t((2 * sum + nSamples) / (2 * nSamples)); };
    const int correctionDistance = bCorrection ? job.m_nCorrectionDistance : 0;
    // Image-1 pixels whose samples all lie on its side, near enough to the seam for the correction,
    // one after the other from x; the first pixel not done is returned. Image 1 is never turned or
    // scaled, so every sample of the pixel in column x reads the image's own pixel (x, y): its colour,
    // corrected per distance class, counts as many times as samples fall into the class.
    const bool bRun1 = bCounted && n >= 1 && bCorrection && bRowInImage1;
    CMoveWindow window1, window2; // the correction's moves on each side, from pixel to pixel
    const auto run1 = [&](int x) {
        const int stop = std::min(copy.first > x && copy.first < copy.second ? copy.first : right, rowWidth1);
        const int last = n - 1;
        const int D = correctionDistance;
        const double dD = D;
        for (; x < stop && x >= 0 && CSourceView::CoveredIn(maskRow1, x); ++x) {
            double sx = x + first;
            for (int si = 0; si < n; ++si, sx += step)
                hx[si] = seam.a * sx;
            const double near = (hx[near1i] + hy[near1j]) + seam.c;
            if (!(near > 0)) break;
            RGBQUAD color = image1.ColorIn(row1, x);
            const int l0 = int(std::min(near, dD));
            if (l0 < D) {
                // Samples in the classes from l0 + 1 and from l0 + 2 (there are fewer than MAX_CELLS
                // classes): a sample's class min(truncation(distance), D) reaches l <= D exactly where
                // its distance reaches l.
                const double from1 = l0 + 1, from2 = l0 + 2 <= D ? l0 + 2 : HUGE_VAL;
                // No sample is farther than the farthest corner.
                const double far = (hx[last - near1i] + hy[last - near1j]) + seam.c;
                const int above1 = far >= from1 ? CountSamplesFrom(hx, hy, seam.c, n, from1) : 0;
                const int above2 = far >= from2 ? CountSamplesFrom(hx, hy, seam.c, n, from2) : 0;
                const int64_t k = bAlongColumns ? x - left : j;
                const int counts[MAX_CELLS] = {nSamples - above1, above1 - above2, above2};
                const uint64_t packed = PackChannels(color.rgbBlue, color.rgbGreen, color.rgbRed);
                const uint64_t* moves = window1.From(job, l0, D, TAG_IMAGE1, k);
                uint64_t sum = 0;
                for (int l = 0; l < MAX_CELLS; ++l)
                    sum += uint64_t(counts[l]) * ClampLanes(packed + moves[l]);
                int sums[3];
                UnpackSums(sum, sums);
                color = RGBQUAD{average(sums[2]), average(sums[1]), average(sums[0]), 0};
            }
            color.rgbReserved = 255;
            out.Put(x - left, color);
            pattern.m_nTag = TAG_BACKGROUND;
        }
        return x;
    };
#if defined(__SSE2__)
    // Image-2 pixels whose samples all lie on its side and inside it, read sample by sample, one after
    // the other from x without choosing each pixel's path afresh; the first pixel not done is returned.
    const bool bPlainRun2 = bCounted && n >= 1 && !bMovable2 && image2.Bpp() == 24 && !image2.HasMask();
    const auto plainRun2 = [&](int x) {
        const int stop = copy.first > x && copy.first < copy.second ? copy.first : right;
        const int last = n - 1;
        for (; x < stop; ++x) {
            SetColumns(axes2, hx, seam.a, x + first, step, n);
            const double near = -((hx[last - near1i] + hy[last - near1j]) + seam.c); // on image 2's side
            if (!(near >= 0)) break;
            const int64_t k = bAlongColumns ? x - left : j;
            int sums[3];
            if (!SumPlainSamples<N>(job, image2, TAG_IMAGE2, axes2, hx, hy, seam.c, n, correctionDistance, k,
                                    near, window2, sums))
                break;
            out.Put(x - left, RGBQUAD{average(sums[2]), average(sums[1]), average(sums[0]), 255});
            pattern.m_nTag = TAG_BACKGROUND;
        }
        return x;
    };
#endif
    for (int x = left; x < right; ++x) {
        const int i = x - left;
        if (x == copy.first && copy.first < copy.second) {
            out.CopyTrueColor(i, row1 + 3 * size_t(x), copy.second - x);
            x = copy.second - 1;
            continue;
        }
        const double h = seam.ValueAt(x + 0.5, y + 0.5);
        // Well inside image 1's side one read is enough: the correction has faded out there.
        if (h > fastLimit && x >= 0 && x < rowWidth1 && CSourceView::CoveredIn(maskRow1, x)) {
            RGBQUAD color = image1.ColorIn(row1, x);
            color.rgbReserved = 255;
            out.Put(i, color);
            continue;
        }
        if (bRun1 && h > 0) {
            const int end = run1(x);
            if (end > x) {
                x = end - 1;
                continue;
            }
        }
#if defined(__SSE2__)
        if (bPlainRun2 && !(h > 0)) {
            const int end = plainRun2(x);
            if (end > x) {
                x = end - 1;
                continue;
            }
        }
#endif
        const int64_t k = bAlongColumns ? i : j;
        int sums[3] = {0, 0, 0}, nBackground = 0;
        bool bDone = false;
        // A pixel whose samples all miss both images (beyond image 2's turned edges, rows above or
        // below image 1) is background throughout. Such pixels come in long runs and no image can
        // give them a sample, so they are told apart before any image is tried.
        if (!samplesMayHit(x)) {
            sums[0] = nSamples * background.rgbRed;
            sums[1] = nSamples * background.rgbGreen;
            sums[2] = nSamples * background.rgbBlue;
            nBackground = nSamples;
            bDone = true;
            pattern.m_nTag = TAG_BACKGROUND;
        }
        if (!bDone && bCounted) {
            const bool bSide1 = h > 0;
            const CSourceView& image = bSide1 ? image1 : image2;
            CSampleAxes& axes = bSide1 ? axes1 : axes2;
            const int tag = bSide1 ? TAG_IMAGE1 : TAG_IMAGE2;
            SetColumns(axes, hx, seam.a, x + first, step, n);
            bDone = SumOneSidePixel<N>(job, image, tag, axes, hx, hy, seam.c, n, bCorrection, k, margins,
                                       bSide1 ? bMovable1 : bMovable2, pattern, sums);
        }
        double sy = y + first;
        for (int sj = 0; sj < n && !bDone; ++sj, sy += step) {
            double sx = x + first;
            for (int si = 0; si < n; ++si, sx += step) {
                const double hs = seam.ValueAt(sx, sy);
                RGBQUAD color = background;
                const auto fromImage1 = [&] {
                    return SmoothSample(image1, width1, height1, sx, sy, last1, color);
                };
                const auto fromImage2 = [&] {
                    const C2DPoint p = toImage2.Apply({sx, sy});
                    return SmoothSample(image2, width2, height2, p.x, p.y, last2, color);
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
                sums[0] += color.rgbRed;
                sums[1] += color.rgbGreen;
                sums[2] += color.rgbBlue;
            }
        }
        RGBQUAD color{average(sums[2]), average(sums[1]), average(sums[0]), 255};
        if (bTransparent) {
            const double g = nBackground / double(nSamples);
            color.rgbReserved = uint8_t(255 - RoundToNearest(g * 255));
            if (color.rgbReserved == 0) color = CheckerboardColor(i, j);
        }
        out.Put(i, color);
        if (2 * nBackground >= nSamples) out.SetUncovered(i); // g = background share, not below 0.5
    }
    state.m_last1 = last1;
    state.m_last2 = last2;
}

} // namespace

void CompositeSmoothRow(const CCompositeJob& job, int y, CRowState& state) {
    switch (job.m_nSmooth) { // the factors the settings page offers, unrolled
    case 2:
        return SmoothRow<2>(job, y, state);
    case 3:
        return SmoothRow<3>(job, y, state);
    case 4:
        return SmoothRow<4>(job, y, state);
    default:
        return SmoothRow<0>(job, y, state);
    }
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
    // The correction's weight of every whole distance a canvas can hold, worked out once.
    std::vector<int> weights;
    CCompositeJob tabulated = job;
    if (job.m_bColorCorrection) {
        weights.resize(size_t(std::min<int64_t>(job.m_nCorrectionDistance, MAX_TABULATED_WEIGHTS)));
        for (size_t level = 0; level < weights.size(); ++level)
            weights[level] = CorrectionWeight(int64_t(level), job.m_nCorrectionDistance, TAG_IMAGE1);
        tabulated.m_pWeights = weights.data();
        tabulated.m_nWeightCount = int64_t(weights.size());
    }
    // Each thread's caches start empty; made here, as nothing inside the loop may throw.
    std::vector<CRowState> states(static_cast<size_t>(ParallelThreadCount()));
    ParallelRows(job.m_nTop, job.m_nBottom, [&](int64_t row, int thread) {
        const int y = int(row);
        if (!progress.BeforeRow(y)) return;
        if (bSmoothing)
            CompositeSmoothRow(tabulated, y, states[size_t(thread)]);
        else
            CompositePlainRow(tabulated, y, states[size_t(thread)]);
    });
    return !progress.IsCancelled();
}
