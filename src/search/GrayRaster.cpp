#include "GrayRaster.h"

#include "MemoryLimit.h"
#include "ParallelRows.h"
#include "RasterImage.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <vector>

void CPlaneFree::operator()(void* p) const noexcept {
    std::free(p);
}

template <class T> void CSearchRaster<T>::SetSize(int newHeight, int newWidth) {
    m_pData.reset();
    m_reservation.Reset();
    m_rows = {};
    if (newHeight <= 0 || newWidth <= 0) return;
    const uint64_t count = uint64_t(newHeight) * uint64_t(newWidth);
    // Checked first: a zero-filled array the machine cannot back would be killed when touched.
    if (count > uint64_t(SIZE_MAX) / sizeof(T) || !m_reservation.Reserve(count * sizeof(T)))
        throw std::bad_alloc();
    // calloc: large blocks come as untouched zero pages, so the first writes (in the parallel row
    // loops) fault them in instead of a serial clearing pass here.
    m_pData.reset(static_cast<T*>(AllocateZeroed(size_t(count) * sizeof(T))));
    if (!m_pData) throw std::bad_alloc();
    m_rows = ArrayRows(m_pData.get(), uint32_t(newWidth), uint32_t(newHeight));
}

template class CSearchRaster<uint8_t>;
template class CSearchRaster<float>;

CGrayRaster MakeSearchRaster(const CRasterImage& image) {
    return MakeSearchWindow(image, 0, 0, INT_MAX, INT_MAX).raster; // clipped to the whole image
}

CGrayWindow MakeSearchWindow(const CRasterImage& image, int left, int top, int width, int height) {
    CGrayWindow window;
    if (!image.IsValid()) return window;
    // Search coordinates are ints and the corner stage multiplies sizes: keep well inside int.
    if (image.Width() > INT_MAX / 4 || image.Height() > INT_MAX / 4) throw std::bad_alloc();
    const int imageWidth = int(image.Width()), imageHeight = int(image.Height());
    window.imageWidth = imageWidth;
    window.imageHeight = imageHeight;
    // Clipped in 64 bits: the rectangle may come from far outside the image.
    const int64_t x0 = std::clamp<int64_t>(left, 0, imageWidth),
                  y0 = std::clamp<int64_t>(top, 0, imageHeight);
    const int64_t x1 = std::clamp<int64_t>(int64_t(left) + std::max(width, 0), x0, imageWidth);
    const int64_t y1 = std::clamp<int64_t>(int64_t(top) + std::max(height, 0), y0, imageHeight);
    window.left = int(x0);
    window.top = int(y0);
    const int rows = int(y1 - y0);
    window.raster.SetSize(rows, int(x1 - x0));
    if (rows == 0 || x1 == x0) return window;

    uint8_t paletteGray[256] = {};
    for (uint32_t i = 0; i < image.ColorCount() && i < 256; ++i) {
        const RGBQUAD c = image.Palette()[i];
        paletteGray[i] = uint8_t((306 * c.rgbRed + 601 * c.rgbGreen + 117 * c.rgbBlue) >> 10);
    }
    const CRasterImage* mask = image.Mask();
    const int first = int(x0), end = int(x1);
    // Whole mask bytes inside [first, end): the ones a row's quick test reads.
    const int firstByte = (first + 7) / 8, endByte = std::max(firstByte, end / 8);
    ParallelRows(
        0, rows,
        [&](int64_t r, int) {
            const long y = long(y1) - 1 - long(r); // window row r is this top-down image row
            const uint32_t stored = uint32_t(imageHeight - 1 - y);
            const uint8_t* src = image.RowBits(stored);
            const uint8_t* maskBits = mask ? mask->RowBits(stored) : nullptr; // 1 bpp, the same stored row
            uint8_t* dst = window.raster.Row(int(r)); // dst[i] is image column first + i
            const int n = end - first; // a local: the stores through dst could change what a reference reads
            // Grey of every pixel first, in a loop without tests; the pixels outside the mask then
            // become white.
            if (image.Bpp() == 24) {
                const uint8_t* pixels = src + size_t(first) * 3;
                for (int i = 0; i < n; ++i) {
                    const uint8_t* p = pixels + size_t(i) * 3;
                    dst[i] = uint8_t((306 * p[2] + 601 * p[1] + 117 * p[0]) >> 10);
                }
            } else {
                for (int i = 0; i < n; ++i)
                    dst[i] = paletteGray[image.PixelIndex(first + i, y)];
            }
            if (!maskBits) return;
            // Masks are mostly full: a row whose whole bytes are all set needs a look at its partial
            // bytes only.
            uint8_t all = 0xFF;
            for (int b = firstByte; b < endByte; ++b)
                all &= maskBits[b];
            const auto whiten = [&](int from, int to) {
                for (int x = from; x < to; ++x)
                    if (((maskBits[x >> 3] >> (7 - (x & 7))) & 1) == 0) dst[x - first] = 255;
            };
            if (all != 0xFF) {
                whiten(first, end);
            } else {
                whiten(first, std::min(end, firstByte * 8));
                whiten(std::max(first, endByte * 8), end);
            }
        },
        int64_t(rows) * (x1 - x0) >= 65536); // a small window is not worth waking the thread team
    return window;
}

namespace {

// Output pixel (i, j) as the 2-D kernel defines it: the sum over kernel rows outer, columns inner,
// divided by the kernel's sum and rounded.
uint8_t SmoothPixel(CRowViewOf<const uint8_t> src, int i, int j, int size, const double* kernel,
                    double kernelSum) {
    const int h = size / 2;
    double acc = 0.0;
    for (int r = 0; r < size; ++r) {
        const uint8_t* in = src.Row(i - h + r) + (j - h);
        for (int c = 0; c < size; ++c)
            acc += double(in[c]) * kernel[r * size + c];
    }
    return uint8_t(std::trunc(acc / kernelSum + 0.5));
}

// The kernel's weights are products g[r] * g[c] of one-dimensional ones (times a constant that
// cancels in the normalisation), so a row pass and a column pass give the same sums in 2 * size
// products instead of size². Their roundings, and scaling by the reciprocal of the weight sum rather
// than dividing by it, differ from the 2-D sum's by less than 1e-11 of a grey level; a pixel whose
// scaled sum lies within kTieMargin of a rounding edge is redone exactly as the 2-D kernel defines it,
// so every byte equals SmoothPixel's.
constexpr double kTieMargin = 1e-4;

struct CSmoothing {
    int size = 0;
    std::vector<double> weights;  // g[0 .. size - 1]
    double weightSquareSum = 0.0; // (sum of g)²
    std::vector<double> kernel;   // the 2-D kernel
    double kernelSum = 0.0;
};

// Columns go in chunks that stay in the first-level cache while every term is added to them.
constexpr int SMOOTH_CHUNK = 512;

// Row sums of input row y for output columns [h, width - h), into `sums`. The kernel is symmetric
// (g[c] = g[size - 1 - c]): the two pixels of a pair are added as integers and weighted once.
void SmoothRowPass(const uint8_t* in, int count, const CSmoothing& k, double* sums) {
    const int size = k.size;
    for (int j0 = 0; j0 < count; j0 += SMOOTH_CHUNK) {
        const int n = std::min(SMOOTH_CHUNK, count - j0);
        double* s = sums + j0;
        const uint8_t* p = in + j0;
        std::fill_n(s, n, 0.0);
        for (int c = 0; c < size - 1 - c; ++c) {
            const double g = k.weights[size_t(c)];
            const uint8_t* mirror = p + (size - 1 - c);
            for (int j = 0; j < n; ++j)
                s[j] += double(p[j + c] + mirror[j]) * g;
        }
        if (size % 2 == 1) {
            const double g = k.weights[size_t(size / 2)];
            for (int j = 0; j < n; ++j)
                s[j] += double(p[j + size / 2]) * g;
        }
    }
}

// Output rows [i0, i1) from a ring of the last `size` row passes; acc holds SMOOTH_CHUNK sums.
void SmoothRows(CRowViewOf<const uint8_t> src, int i0, int i1, const CSmoothing& k, double* ring, double* acc,
                CRowViewOf<uint8_t> dst) {
    const int size = k.size;
    const int h = size / 2;
    const int width = int(src.m_nWidth);
    const int count = width - 2 * h;
    const double inverse = 1.0 / k.weightSquareSum;
    auto slot = [&](int y) { return ring + size_t((y - (i0 - h)) % size) * size_t(count); };
    for (int y = i0 - h; y < i0 + h; ++y)
        SmoothRowPass(src.Row(y), count, k, slot(y));
    for (int i = i0; i < i1; ++i) {
        SmoothRowPass(src.Row(i + h), count, k, slot(i + h));
        uint8_t* out = dst.Row(i);
        const uint8_t* in = src.Row(i);
        std::memcpy(out, in, size_t(h));
        std::memcpy(out + width - h, in + width - h, size_t(h));
        for (int j0 = 0; j0 < count; j0 += SMOOTH_CHUNK) {
            const int n = std::min(SMOOTH_CHUNK, count - j0);
            std::fill_n(acc, n, 0.0);
            for (int r = 0; r < size - 1 - r; ++r) {
                const double g = k.weights[size_t(r)];
                const double* sums = slot(i - h + r) + j0;
                const double* mirror = slot(i - h + size - 1 - r) + j0;
                for (int j = 0; j < n; ++j)
                    acc[j] += (sums[j] + mirror[j]) * g;
            }
            if (size % 2 == 1) {
                const double g = k.weights[size_t(h)];
                const double* sums = slot(i) + j0;
                for (int j = 0; j < n; ++j)
                    acc[j] += sums[j] * g;
            }
            // The exact sum is needed for about one pixel in 5000: its branch is as good as never
            // taken.
            for (int j = 0; j < n; ++j) {
                const double v = acc[j] * inverse + 0.5; // non-negative: truncation is int()
                const int t = int(v);
                const double fraction = v - double(t);
                out[h + j0 + j] = fraction < kTieMargin || fraction > 1.0 - kTieMargin
                                      ? SmoothPixel(src, i, h + j0 + j, size, k.kernel.data(), k.kernelSum)
                                      : uint8_t(t);
            }
        }
    }
}

} // namespace

CGrayRaster GaussianSmooth(const CGrayRaster& src, int size, double sigma) {
    CGrayRaster dst;
    const int width = src.Width(), height = src.Height();
    dst.SetSize(height, width);
    const int h = size / 2;
    if (size < 1 || height - 2 * h < 1 || width - 2 * h < 1) {
        if (src.Data()) std::memcpy(dst.Data(), src.Data(), size_t(height) * size_t(width));
        return dst;
    }

    CSmoothing k;
    k.size = size;
    k.weights.resize(size_t(size));
    k.kernel.resize(size_t(size) * size_t(size));
    double weightSum = 0.0;
    for (int c = 0; c < size; ++c) {
        k.weights[size_t(c)] = std::exp(double((h - c) * (h - c)) / (-2.0 * sigma * sigma));
        weightSum += k.weights[size_t(c)];
    }
    k.weightSquareSum = weightSum * weightSum;
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            const double d2 = double((h - c) * (h - c) + (h - r) * (h - r));
            const double w =
                std::exp(d2 / (-2.0 * sigma * sigma)) / (sigma * std::sqrt(2.0 * std::numbers::pi));
            k.kernel[size_t(r) * size_t(size) + size_t(c)] = w;
            k.kernelSum += w;
        }
    }
    // The outermost h rows keep their values.
    for (int i = 0; i < h; ++i) {
        std::memcpy(dst.Row(i), src.Row(i), size_t(width));
        std::memcpy(dst.Row(height - 1 - i), src.Row(height - 1 - i), size_t(width));
    }
    const int count = width - 2 * h;
    const size_t perThread = size_t(size) * size_t(count) + SMOOTH_CHUNK;
    std::vector<double> scratch(size_t(ParallelThreadCount()) * perThread);
    // Each block starts its ring afresh.
    ParallelRowBlocks(h, height - h, [&](int64_t i0, int64_t i1, int thread) {
        double* ring = scratch.data() + size_t(thread) * perThread;
        SmoothRows(src.View(), int(i0), int(i1), k, ring, ring + size_t(size) * size_t(count), dst.View());
    });
    return dst;
}

CGrayRaster HalveRaster(const CGrayRaster& src) {
    CGrayRaster dst;
    dst.SetSize(src.Height() / 2, src.Width() / 2);
    ParallelRows(0, dst.Height(), [&](int64_t i, int) {
        const int width = dst.Width(); // a local, so that the loop's length is known to stay put
        const uint8_t* a = src.Row(int(2 * i));
        const uint8_t* b = src.Row(int(2 * i + 1));
        uint8_t* out = dst.Row(int(i));
        for (int j = 0; j < width; ++j)
            out[j] = uint8_t((a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1]) >> 2);
    });
    return dst;
}
