#include "GrayRaster.h"

#include "MemoryLimit.h"
#include "RasterImage.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <omp.h>
#include <vector>

void CPlaneFree::operator()(void* p) const noexcept {
    std::free(p);
}

template <class T> void CSearchPlane<T>::SetSize(int newHeight, int newWidth) {
    data.reset();
    height = 0;
    width = 0;
    if (newHeight <= 0 || newWidth <= 0) return;
    const uint64_t count = uint64_t(newHeight) * uint64_t(newWidth);
    // Checked first: a zero-filled array the machine cannot back would be killed when touched.
    if (count > uint64_t(SIZE_MAX) / sizeof(T) || !CanAllocateBytes(count * sizeof(T)))
        throw std::bad_alloc();
    // calloc: large blocks come as untouched zero pages, so the first writes (in the parallel row
    // loops) fault them in instead of a serial clearing pass here.
    data.reset(static_cast<T*>(std::calloc(size_t(count), sizeof(T))));
    if (!data) throw std::bad_alloc();
    height = newHeight;
    width = newWidth;
}

template struct CSearchPlane<uint8_t>;
template struct CSearchPlane<float>;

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
#pragma omp parallel for schedule(static)
    for (int r = 0; r < height; ++r) {
        const long y = long(height) - 1 - r; // raster row r is stored row r
        const uint8_t* src = image.RowBits(uint32_t(r));
        uint8_t* dst = raster.Row(r);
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
    }
    return raster;
}

namespace {

// One output row of the smoothing over the interior columns [h, width - h). The sum of every pixel
// runs over kernel rows outer, columns inner; the loop over pixels is innermost so that it vectorises
// without changing any pixel's order of additions.
void SmoothRow(const CGrayRaster& src, int i, int size, const double* kernel, double kernelSum, double* acc,
               uint8_t* out) {
    const int h = size / 2;
    const int count = src.width - 2 * h;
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
    dst.SetSize(src.height, src.width);
    const int h = size / 2;
    if (size < 1 || src.height - 2 * h < 1 || src.width - 2 * h < 1) {
        if (src.data) std::memcpy(dst.data.get(), src.data.get(), size_t(src.height) * size_t(src.width));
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
    const int threads = omp_get_max_threads();
    std::vector<double> accs(size_t(threads) * size_t(src.width));
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int i = 0; i < src.height; ++i) {
        // The outermost h rows and columns keep their values.
        const uint8_t* in = src.Row(i);
        uint8_t* out = dst.Row(i);
        if (i < h || i >= src.height - h) {
            std::memcpy(out, in, size_t(src.width));
            continue;
        }
        std::memcpy(out, in, size_t(h));
        std::memcpy(out + src.width - h, in + src.width - h, size_t(h));
        double* acc = accs.data() + size_t(omp_get_thread_num()) * size_t(src.width);
        SmoothRow(src, i, size, kernel.data(), kernelSum, acc, out);
    }
    return dst;
}

CGrayRaster HalveRaster(const CGrayRaster& src) {
    CGrayRaster dst;
    dst.SetSize(src.height / 2, src.width / 2);
#pragma omp parallel for schedule(static)
    for (int i = 0; i < dst.height; ++i) {
        const uint8_t* a = src.Row(2 * i);
        const uint8_t* b = src.Row(2 * i + 1);
        uint8_t* out = dst.Row(i);
        for (int j = 0; j < dst.width; ++j)
            out[j] = uint8_t((a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1]) >> 2);
    }
    return dst;
}
