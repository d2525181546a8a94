#include "GrayRaster.h"

#include "MemoryLimit.h"
#include "ParallelRows.h"
#include "RasterImage.h"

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
    m_pData.reset(static_cast<T*>(std::calloc(size_t(count), sizeof(T))));
    if (!m_pData) throw std::bad_alloc();
    m_rows = ArrayRows(m_pData.get(), uint32_t(newWidth), uint32_t(newHeight));
}

template class CSearchRaster<uint8_t>;
template class CSearchRaster<float>;

CGrayRaster MakeSearchRaster(const CRasterImage& image) {
    CGrayRaster raster;
    if (!image.IsValid()) return raster;
    // Search coordinates are ints and the corner stage multiplies sizes: keep well inside int.
    if (image.Width() > INT_MAX / 4 || image.Height() > INT_MAX / 4) throw std::bad_alloc();
    const int width = int(image.Width());
    const int height = int(image.Height());
    raster.SetSize(height, width);

    uint8_t paletteGray[256] = {};
    for (uint32_t i = 0; i < image.ColorCount() && i < 256; ++i) {
        const RGBQUAD c = image.Palette()[i];
        paletteGray[i] = uint8_t((306 * c.rgbRed + 601 * c.rgbGreen + 117 * c.rgbBlue) >> 10);
    }
    const CRasterImage* mask = image.Mask();
    ParallelRows(0, height, [&](int64_t r, int) {
        const long y = long(height) - 1 - long(r); // raster row r is stored row r
        const uint8_t* src = image.RowBits(uint32_t(r));
        uint8_t* dst = raster.Row(int(r));
        for (int x = 0; x < width; ++x) {
            if (mask && mask->PixelIndex(x, y) == 0) {
                dst[x] = 255;
            } else if (image.Bpp() == 24) {
                const uint8_t* p = src + size_t(x) * 3;
                dst[x] = uint8_t((306 * p[2] + 601 * p[1] + 117 * p[0]) >> 10);
            } else {
                dst[x] = paletteGray[image.PixelIndex(x, y)];
            }
        }
    });
    return raster;
}

namespace {

// One output row of the smoothing over the interior columns [h, width - h). The sum of every pixel
// runs over kernel rows outer, columns inner; the loop over pixels is innermost so that it vectorises
// without changing any pixel's order of additions.
void SmoothRow(CRowViewOf<const uint8_t> src, int i, int size, const double* kernel, double kernelSum,
               double* acc, uint8_t* out) {
    const int h = size / 2;
    const int count = int(src.m_nWidth) - 2 * h;
    for (int j = 0; j < count; ++j)
        acc[j] = 0.0;
    for (int r = 0; r < size; ++r) {
        const uint8_t* in = src.Row(i - h + r);
        for (int c = 0; c < size; ++c) {
            const double k = kernel[r * size + c];
            const uint8_t* p = in + c; // column j - h + c for output column j = h + index
            for (int j = 0; j < count; ++j)
                acc[j] += double(p[j]) * k;
        }
    }
    for (int j = 0; j < count; ++j)
        out[h + j] = uint8_t(std::trunc(acc[j] / kernelSum + 0.5));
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

    std::vector<double> kernel(size_t(size) * size_t(size));
    double kernelSum = 0.0;
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            const double d2 = double((h - c) * (h - c) + (h - r) * (h - r));
            const double k =
                std::exp(d2 / (-2.0 * sigma * sigma)) / (sigma * std::sqrt(2.0 * std::numbers::pi));
            kernel[size_t(r) * size_t(size) + size_t(c)] = k;
            kernelSum += k;
        }
    }
    std::vector<double> accs(size_t(ParallelThreadCount()) * size_t(width));
    ParallelRows(0, height, [&](int64_t row, int thread) {
        // The outermost h rows and columns keep their values.
        const int i = int(row);
        const uint8_t* in = src.Row(i);
        uint8_t* out = dst.Row(i);
        if (i < h || i >= height - h) {
            std::memcpy(out, in, size_t(width));
            return;
        }
        std::memcpy(out, in, size_t(h));
        std::memcpy(out + width - h, in + width - h, size_t(h));
        double* acc = accs.data() + size_t(thread) * size_t(width);
        SmoothRow(src.View(), i, size, kernel.data(), kernelSum, acc, out);
    });
    return dst;
}

CGrayRaster HalveRaster(const CGrayRaster& src) {
    CGrayRaster dst;
    dst.SetSize(src.Height() / 2, src.Width() / 2);
    const int width = dst.Width();
    ParallelRows(0, dst.Height(), [&](int64_t i, int) {
        const uint8_t* a = src.Row(int(2 * i));
        const uint8_t* b = src.Row(int(2 * i + 1));
        uint8_t* out = dst.Row(int(i));
        for (int j = 0; j < width; ++j)
            out[j] = uint8_t((a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1]) >> 2);
    });
    return dst;
}
