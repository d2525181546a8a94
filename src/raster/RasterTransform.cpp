// Depth conversions, geometric transforms and resampling; alpha and mask follow every transform. Each
// operation builds its result in a temporary image and takes it over only when complete, so a failure leaves
// the image as it was.
#include "RasterImage.h"

#include "MemoryLimit.h"
#include "ParallelRows.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <type_traits>

namespace {

// Runs fn(y, thread) for every row; rows are independent, so the split never changes the result.
// A handful of rows is not worth waking the thread team.
template <class F> void TransformRows(uint32_t nRows, F&& fn) {
    ParallelRows(
        0, nRows, [&](int64_t y, int thread) { fn(uint32_t(y), thread); }, nRows >= 32);
}

// Calls fn with the depth as a compile-time constant, so kernels dispatch once per row, not per pixel.
template <class F> void WithBpp(uint32_t bpp, F&& fn) {
    switch (bpp) {
    case 1:
        fn(std::integral_constant<uint32_t, 1>{});
        break;
    case 4:
        fn(std::integral_constant<uint32_t, 4>{});
        break;
    case 8:
        fn(std::integral_constant<uint32_t, 8>{});
        break;
    default:
        fn(std::integral_constant<uint32_t, 24>{});
        break;
    }
}

// A sample is a palette index, or blue | green << 8 | red << 16 at 24 bpp.
template <uint32_t Bpp> uint32_t GetSample(const uint8_t* row, uint32_t x) {
    if constexpr (Bpp == 1)
        return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    else if constexpr (Bpp == 4)
        return (x & 1) ? (row[x >> 1] & 0x0Fu) : (row[x >> 1] >> 4);
    else if constexpr (Bpp == 8)
        return row[x];
    else
        return row[3 * size_t(x)] | uint32_t(row[3 * size_t(x) + 1]) << 8 |
               uint32_t(row[3 * size_t(x) + 2]) << 16;
}

template <uint32_t Bpp> void PutSample(uint8_t* row, uint32_t x, uint32_t v) {
    if constexpr (Bpp == 1) {
        const auto bit = uint8_t(0x80u >> (x & 7));
        row[x >> 3] = (v & 1) ? uint8_t(row[x >> 3] | bit) : uint8_t(row[x >> 3] & ~bit);
    } else if constexpr (Bpp == 4) {
        uint8_t& b = row[x >> 1];
        b = (x & 1) ? uint8_t((b & 0xF0) | (v & 0x0F)) : uint8_t((b & 0x0F) | ((v & 0x0F) << 4));
    } else if constexpr (Bpp == 8) {
        row[x] = uint8_t(v);
    } else {
        uint8_t* p = row + 3 * size_t(x);
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
    }
}

uint32_t PackColor(RGBQUAD c) {
    return c.rgbBlue | uint32_t(c.rgbGreen) << 8 | uint32_t(c.rgbRed) << 16;
}

RGBQUAD UnpackColor(uint32_t v) {
    return RGBQUAD{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), 0};
}

uint8_t GrayOf(uint32_t v) {
    return uint8_t((306 * ((v >> 16) & 255) + 601 * ((v >> 8) & 255) + 117 * (v & 255)) >> 10);
}

// out(x) = sample(x) for x in [x0, x1), x0 a multiple of the pixels per byte. Pixels of less than a
// byte are gathered into whole bytes, each stored once instead of read and written per pixel; the
// bits of a last byte past x1 keep what they held.
template <uint32_t B, class F> void StoreSamples(uint8_t* out, uint32_t x0, uint32_t x1, F&& sample) {
    if constexpr (B >= 8) {
        for (uint32_t x = x0; x < x1; ++x)
            PutSample<B>(out, x, sample(x));
    } else {
        constexpr uint32_t P = 8 / B;
        for (uint32_t x = x0; x < x1; x += P) {
            const uint32_t n = std::min(P, x1 - x);
            uint32_t byte = out[x / P] & ((1u << (8 - B * n)) - 1);
            for (uint32_t j = 0; j < n; ++j)
                byte |= sample(x + j) << (8 - B * (j + 1));
            out[x / P] = uint8_t(byte);
        }
    }
}

// How a row of destination pixels reads its source row: any order, a run of neighbours copied as
// they are (flip, crop), or the same run backwards (mirror).
enum RowOrder { ROW_ANY, ROW_FORWARD, ROW_BACKWARD };

RowOrder OrderOf(const std::vector<uint32_t>& srcX) {
    bool forward = true, backward = true;
    for (size_t x = 1; x < srcX.size() && (forward || backward); ++x) {
        forward = forward && srcX[x] == srcX[x - 1] + 1;
        backward = backward && srcX[x] + 1 == srcX[x - 1];
    }
    return forward ? ROW_FORWARD : backward ? ROW_BACKWARD : ROW_ANY;
}

// The byte of pixels lo, lo + 1, ... of a row at a depth below 8, lo in the high bits; all of them
// lie in the row.
template <uint32_t B> uint32_t PackedByte(const uint8_t* row, uint32_t lo) {
    const size_t bit = size_t(lo) * B;
    const uint32_t shift = bit & 7;
    const uint8_t* p = row + bit / 8;
    return shift ? uint8_t(p[0] << shift | p[1] >> (8 - shift)) : p[0];
}

// The pixels of a byte in reverse order.
template <uint32_t B> uint8_t ReversePixels(uint32_t v) {
    v = (v & 0xF0) >> 4 | (v & 0x0F) << 4;
    if constexpr (B == 1) {
        v = (v & 0xCC) >> 2 | (v & 0x33) << 2;
        v = (v & 0xAA) >> 1 | (v & 0x55) << 1;
    }
    return uint8_t(v);
}

// out(x) = in(srcX[x]) for x < width.
template <uint32_t B>
void RemapRow(const uint8_t* in, uint8_t* out, const uint32_t* srcX, uint32_t width, RowOrder order) {
    uint32_t x = 0;
    if (order == ROW_FORWARD && size_t(srcX[0]) * B % 8 == 0) {
        // Whole bytes at once; a partly used last byte goes pixel by pixel so that its unused bits
        // stay as they are.
        const size_t bytes = size_t(width) * B / 8;
        std::memcpy(out, in + size_t(srcX[0]) * B / 8, bytes);
        x = uint32_t(bytes * 8 / B);
    } else if (order == ROW_BACKWARD) {
        if constexpr (B % 8 == 0) {
            constexpr size_t N = B / 8;
            const uint8_t* p = in + srcX[0] * N;
            for (; x < width; ++x, p -= N)
                std::memcpy(out + x * N, p, N);
        } else {
            constexpr uint32_t P = 8 / B;
            for (; x + P <= width; x += P)
                out[x / P] = ReversePixels<B>(PackedByte<B>(in, srcX[x + P - 1]));
        }
    }
    StoreSamples<B>(out, x, width, [&](uint32_t i) { return GetSample<B>(in, srcX[i]); });
}

// Square tiles of the transposed remap: the source rows one tile reads and the destination rows it
// writes stay in the first-level cache while it runs, where a whole destination row would read one
// pixel from every source row. A multiple of 8, so that no byte of a 1-bit row spans two tiles.
constexpr uint32_t kTile = 64;

// Transposes the 8 x 8 bit matrix whose row r is byte r of m counted from the high end, column c
// being bit 7 - c of each byte.
uint64_t TransposeBits8x8(uint64_t m) {
    uint64_t t = (m ^ (m >> 7)) & 0x00AA00AA00AA00AAull;
    m ^= t ^ (t << 7);
    t = (m ^ (m >> 14)) & 0x0000CCCC0000CCCCull;
    m ^= t ^ (t << 14);
    t = (m ^ (m >> 28)) & 0x00000000F0F0F0F0ull;
    m ^= t ^ (t << 28);
    return m;
}

// The 1-bit case of a tile, eight destination rows at once where they read eight neighbouring source
// columns (as rotations do): eight bytes in, one bit matrix transposed, eight bytes out, instead of
// a load and a shift per pixel. False, with nothing written, where the columns are no such run.
bool TransposeBitRows(const uint8_t* const* rows, uint32_t n, CRowView dst, uint32_t x0, const uint32_t* srcX,
                      uint32_t y) {
    const int64_t step = int64_t(srcX[1]) - int64_t(srcX[0]);
    for (uint32_t j = 1; j < 8; ++j)
        if (step * step != 1 || int64_t(srcX[j]) != int64_t(srcX[0]) + step * j) return false;
    const uint32_t lo = std::min(srcX[0], srcX[7]);
    for (uint32_t k = 0; k < n; k += 8) {
        const uint32_t nRows = std::min(8u, n - k);
        uint64_t m = 0;
        for (uint32_t r = 0; r < nRows; ++r)
            m |= uint64_t(PackedByte<1>(rows[k + r], lo)) << (56 - 8 * r);
        m = TransposeBits8x8(m);
        const auto keep = uint8_t((1u << (8 - nRows)) - 1); // bits past the row's end stay
        for (uint32_t c = 0; c < 8; ++c) {
            uint8_t* out = dst.Row(step > 0 ? y + c : y + 7 - c) + (x0 + k) / 8;
            *out = uint8_t((*out & keep) | uint8_t(m >> (56 - 8 * c)));
        }
    }
    return true;
}

// dst(x, y) = src(srcX[y], srcY[x]) for the destination rows of one band of tiles.
template <uint32_t B>
void TransposeBand(CConstRowView src, CRowView dst, const uint32_t* srcX, const uint32_t* srcY, uint32_t y0,
                   uint32_t y1) {
    const uint8_t* rows[kTile];
    for (uint32_t x0 = 0; x0 < dst.m_nWidth; x0 += kTile) {
        const uint32_t n = std::min(kTile, dst.m_nWidth - x0);
        for (uint32_t k = 0; k < n; ++k)
            rows[k] = src.Row(srcY[x0 + k]);
        for (uint32_t y = y0; y < y1; ++y) {
            if constexpr (B == 1) {
                if (y + 8 <= y1 && TransposeBitRows(rows, n, dst, x0, srcX + y, y)) {
                    y += 7;
                    continue;
                }
            }
            uint8_t* out = dst.Row(y);
            const uint32_t sx = srcX[y];
            if constexpr (B % 8 == 0) {
                constexpr size_t N = B / 8;
                out += size_t(x0) * N;
                for (uint32_t k = 0; k < n; ++k)
                    std::memcpy(out + k * N, rows[k] + size_t(sx) * N, N);
            } else {
                StoreSamples<B>(out, x0, x0 + n, [&](uint32_t x) { return GetSample<B>(rows[x - x0], sx); });
            }
        }
    }
}

// dst(x, y) = src(srcX[x], srcY[y]); transposed: dst(x, y) = src(srcX[y], srcY[x]).
void RemapPlane(CConstRowView src, CRowView dst, const std::vector<uint32_t>& srcX,
                const std::vector<uint32_t>& srcY, bool transposed) {
    WithBpp(dst.m_nBpp, [&](auto bpp) {
        constexpr uint32_t B = decltype(bpp)::value;
        if (!transposed) {
            const RowOrder order = OrderOf(srcX);
            TransformRows(dst.m_nHeight, [&](uint32_t y, int) {
                RemapRow<B>(src.Row(srcY[y]), dst.Row(y), srcX.data(), dst.m_nWidth, order);
            });
            return;
        }
        // A small picture is not worth waking the thread team for.
        const uint32_t nBands = (dst.m_nHeight + kTile - 1) / kTile;
        ParallelRows(
            0, nBands,
            [&](int64_t band, int) {
                const auto y0 = uint32_t(band) * kTile;
                TransposeBand<B>(src, dst, srcX.data(), srcY.data(), y0, std::min(dst.m_nHeight, y0 + kTile));
            },
            uint64_t(dst.m_nWidth) * dst.m_nHeight >= 65536);
    });
}

// Source index whose pixel centre is nearest to the centre of destination index i.
uint32_t NearestSource(uint32_t i, uint32_t srcSize, uint32_t dstSize) {
    return uint32_t((2 * uint64_t(i) + 1) * srcSize / (2 * uint64_t(dstSize)));
}

std::vector<uint32_t> NearestMap(uint32_t srcSize, uint32_t dstSize) {
    std::vector<uint32_t> map(dstSize);
    for (uint32_t i = 0; i < dstSize; ++i)
        map[i] = NearestSource(i, srcSize, dstSize);
    return map;
}

// Colour (and alpha) of top-down row y as `channels` bytes per pixel: blue, green, red[, alpha].
void GatherRow(const CRasterImage& img, uint32_t y, int channels, uint8_t* out) {
    const CConstRowView plane = img.PixelRows();
    const uint8_t* row = plane.Row(y);
    const RGBQUAD* palette = img.Palette();
    WithBpp(plane.m_nBpp, [&](auto bpp) {
        constexpr uint32_t B = decltype(bpp)::value;
        for (uint32_t x = 0; x < plane.m_nWidth; ++x) {
            const uint32_t v = GetSample<B>(row, x);
            const RGBQUAD c = B == 24 ? UnpackColor(v) : palette[v];
            uint8_t* p = out + size_t(x) * channels;
            p[0] = c.rgbBlue;
            p[1] = c.rgbGreen;
            p[2] = c.rgbRed;
        }
    });
    if (channels == 4) {
        const uint8_t* alpha = img.AlphaRows().Row(y);
        for (uint32_t x = 0; x < plane.m_nWidth; ++x)
            out[size_t(x) * 4 + 3] = alpha[x];
    }
}

uint8_t ClampToByte(float v) {
    return v <= 0.0f ? 0 : v >= 255.0f ? 255 : uint8_t(v + 0.5f);
}

// Writes `channels` values per pixel (blue, green, red[, alpha]) into top-down row y of a 24-bit image.
template <class T> void ScatterRow(CRasterImage& img, uint32_t y, int channels, const T* in) {
    uint8_t* row = img.PixelRows().Row(y);
    uint8_t* alpha = channels == 4 ? img.AlphaRows().Row(y) : nullptr;
    for (uint32_t x = 0; x < img.Width(); ++x) {
        const T* p = in + size_t(x) * channels;
        for (int c = 0; c < 3; ++c)
            row[3 * size_t(x) + c] = ClampToByte(float(p[c]));
        if (alpha) alpha[x] = ClampToByte(float(p[3]));
    }
}

// Resampling kernels, as functions of the distance in source pixels (before widening).
double KernelRadius(int interpolation) {
    switch (interpolation) {
    case RESAMPLE_NEAREST:
        return 0.5;
    case RESAMPLE_BILINEAR:
        return 1.0;
    case RESAMPLE_LANCZOS:
        return 3.0;
    default:
        return 2.0;
    }
}

double Sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// Mitchell-Netravali family; B = 1, C = 0 is the cubic B-spline.
double BcCubic(double x, double b, double c) {
    if (x < 1.0) return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
    if (x < 2.0)
        return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x +
                (8 * b + 24 * c)) /
               6;
    return 0.0;
}

double KernelValue(int interpolation, double x) {
    // Half-open so that a centre halfway between two pixels takes the right one, as rounding does.
    if (interpolation == RESAMPLE_NEAREST) return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0;
    x = std::fabs(x);
    switch (interpolation) {
    case RESAMPLE_BILINEAR:
        return x < 1.0 ? 1.0 - x : 0.0;
    case RESAMPLE_BSPLINE:
        return BcCubic(x, 1.0, 0.0);
    case RESAMPLE_BICUBIC: {
        constexpr double a = -0.5; // Catmull-Rom
        if (x < 1.0) return ((a + 2) * x - (a + 3)) * x * x + 1;
        if (x < 2.0) return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
        return 0.0;
    }
    case RESAMPLE_BICUBIC2:
        return BcCubic(x, 1.0 / 3, 1.0 / 3);
    case RESAMPLE_LANCZOS:
        return x < 3.0 ? Sinc(x) * Sinc(x / 3) : 0.0;
    default:
        return 0.0;
    }
}

// Weights of one axis: destination index i reads m_count[i] source indices from m_first[i].
// Sources beyond the border repeat the edge pixel, so their weight is added to the edge tap.
struct CTaps {
    std::vector<uint32_t> m_first;
    std::vector<uint32_t> m_count;
    std::vector<float> m_weights; // m_nStride per destination index
    uint32_t m_nStride = 0;
};

CTaps BuildTaps(uint32_t srcSize, uint32_t dstSize, int interpolation) {
    const double scale = double(srcSize) / dstSize;
    const double widen = std::max(1.0, scale); // downscaling stretches the kernel so it filters
    const double radius = KernelRadius(interpolation) * widen;
    CTaps taps;
    taps.m_nStride = uint32_t(std::min<double>(srcSize, std::ceil(2 * radius) + 3));
    taps.m_first.resize(dstSize);
    taps.m_count.resize(dstSize);
    taps.m_weights.assign(size_t(dstSize) * taps.m_nStride, 0.0f);
    std::vector<double> w(taps.m_nStride);
    const int64_t last = int64_t(srcSize) - 1;
    for (uint32_t i = 0; i < dstSize; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const auto lo = int64_t(std::floor(centre - radius));
        const auto hi = int64_t(std::ceil(centre + radius));
        int64_t first = std::clamp<int64_t>(lo, 0, last);
        int64_t count = std::clamp<int64_t>(hi, 0, last) - first + 1;
        std::fill(w.begin(), w.end(), 0.0);
        double sum = 0.0;
        for (int64_t j = lo; j <= hi; ++j) {
            const double k = KernelValue(interpolation, (double(j) - centre) / widen);
            w[size_t(std::clamp<int64_t>(j, 0, last) - first)] += k;
            sum += k;
        }
        if (std::fabs(sum) < 1e-9) { // cannot happen with these kernels; keep the nearest pixel
            std::fill(w.begin(), w.end(), 0.0);
            w[size_t(std::clamp<int64_t>(std::llround(centre), 0, last) - first)] = sum = 1.0;
        }
        // Zero weights at either end (the kernel's own zeros) cost time and add nothing.
        int64_t skip = 0;
        while (count > 1 && w[size_t(skip)] == 0.0)
            ++skip, --count;
        while (count > 1 && w[size_t(skip + count - 1)] == 0.0)
            --count;
        float* out = &taps.m_weights[size_t(i) * taps.m_nStride];
        for (int64_t k = 0; k < count; ++k)
            out[k] = float(w[size_t(skip + k)] / sum);
        taps.m_first[i] = uint32_t(first + skip);
        taps.m_count[i] = uint32_t(count);
    }
    return taps;
}

// One row through the horizontal filter: Channels bytes per source pixel in, as many floats per
// destination pixel out.
template <int Channels> void FilterRow(const uint8_t* in, const CTaps& taps, float* out) {
    for (size_t x = 0; x < taps.m_first.size(); ++x) {
        const float* w = &taps.m_weights[x * taps.m_nStride];
        const uint8_t* p = in + size_t(taps.m_first[x]) * Channels;
        float acc[Channels] = {};
        for (uint32_t k = 0; k < taps.m_count[x]; ++k, p += Channels)
            for (int c = 0; c < Channels; ++c)
                acc[c] += w[k] * p[c];
        std::copy_n(acc, Channels, out + x * Channels);
    }
}

// Destination row y of the vertical filter over intermediate rows of `stride` floats.
void FilterColumns(const float* rows, size_t stride, const CTaps& taps, uint32_t y, float* out) {
    std::fill_n(out, stride, 0.0f);
    const float* w = &taps.m_weights[size_t(y) * taps.m_nStride];
    for (uint32_t k = 0; k < taps.m_count[y]; ++k) {
        const float* row = rows + stride * (taps.m_first[y] + k);
        for (size_t i = 0; i < stride; ++i)
            out[i] += w[k] * row[i];
    }
}

// Adds one gathered source row into the box sums; destination pixel x covers source columns
// [columnStart[x], columnStart[x + 1]).
void AddBoxRow(const uint8_t* in, int channels, const std::vector<uint32_t>& columnStart, uint64_t* sums) {
    for (size_t x = 0; x + 1 < columnStart.size(); ++x)
        for (uint32_t sx = columnStart[x]; sx < columnStart[x + 1]; ++sx)
            for (int c = 0; c < channels; ++c)
                sums[x * channels + c] += in[size_t(sx) * channels + c];
}

} // namespace

bool CRasterImage::CheckValid() {
    if (IsValid()) return true;
    m_strLastError = "No image to transform";
    return false;
}

bool CRasterImage::CreateResult(CRasterImage& dst, uint32_t width, uint32_t height, uint32_t bpp,
                                bool withPlanes) {
    if (!dst.Create(width, height, bpp, m_nFormat) || (withPlanes && m_alpha && !dst.CreateAlpha()) ||
        (withPlanes && m_mask && !dst.CreateMask())) {
        m_strLastError = dst.m_strLastError;
        return false;
    }
    if (dst.m_nBpp == m_nBpp) dst.m_palette = m_palette;
    dst.m_nSavedFormat = m_nSavedFormat;
    dst.m_nDpiX = m_nDpiX;
    dst.m_nDpiY = m_nDpiY;
    dst.m_nJpegQuality = m_nJpegQuality;
    std::copy(std::begin(m_codecOptions), std::end(m_codecOptions), dst.m_codecOptions);
    return true;
}

bool CRasterImage::RemapInto(uint32_t width, uint32_t height, const std::function<uint32_t(uint32_t)>& mapX,
                             const std::function<uint32_t(uint32_t)>& mapY, bool transposed) {
    if (!CheckValid()) return false;
    CRasterImage dst;
    if (!CreateResult(dst, width, height, m_nBpp, true)) return false;
    std::vector<uint32_t> srcX, srcY;
    try {
        srcX.resize(transposed ? height : width);
        srcY.resize(transposed ? width : height);
    } catch (const std::bad_alloc&) {
        m_strLastError = "Not enough memory to transform the image";
        return false;
    }
    for (uint32_t i = 0; i < srcX.size(); ++i)
        srcX[i] = mapX(i);
    for (uint32_t i = 0; i < srcY.size(); ++i)
        srcY[i] = mapY(i);
    RemapPlane(PixelRows(), dst.PixelRows(), srcX, srcY, transposed);
    if (m_alpha) RemapPlane(AlphaRows(), dst.AlphaRows(), srcX, srcY, transposed);
    if (m_mask) RemapPlane(m_mask->PixelRows(), dst.m_mask->PixelRows(), srcX, srcY, transposed);
    TakeFrom(dst);
    return true;
}

bool CRasterImage::ConvertDepth(uint32_t bpp, const RGBQUAD* palette, DepthRule rule) {
    if (!CheckValid()) return false;
    CRasterImage dst;
    if (!CreateResult(dst, m_nWidth, m_nHeight, bpp, false)) return false;
    if (dst.IsIndexed()) {
        if (palette)
            dst.SetPalette(palette, dst.ColorCount());
        else
            dst.SetGrayPalette();
    }
    // The value a source colour becomes: a destination index, or the packed colour at 24 bpp.
    auto convert = [&](uint32_t color) -> uint32_t {
        switch (rule) {
        case DEPTH_NEAREST:
            return dst.NearestIndex(UnpackColor(color));
        case DEPTH_GRAY:
            return GrayOf(color);
        default:
            return color;
        }
    };
    const CConstRowView src = PixelRows();
    const CRowView out = dst.PixelRows();
    std::vector<uint32_t> lut;
    constexpr uint32_t kCacheSize = 4096; // direct-mapped, per thread: photos repeat colours a lot
    struct CCacheEntry {
        uint32_t m_nColor = UINT32_MAX;
        uint32_t m_nValue = 0;
    };
    std::vector<CCacheEntry> cache;
    std::vector<uint32_t> rows;
    try {
        for (const RGBQUAD& c : m_palette)
            lut.push_back(convert(PackColor(c)));
        if (!IsIndexed() && rule == DEPTH_NEAREST) cache.resize(size_t(ParallelThreadCount()) * kCacheSize);
        rows.resize(size_t(ParallelThreadCount()) * m_nWidth);
    } catch (const std::bad_alloc&) {
        m_strLastError = "Not enough memory to convert the image";
        return false;
    }
    TransformRows(m_nHeight, [&](uint32_t y, int thread) {
        uint32_t* values = rows.data() + size_t(thread) * m_nWidth;
        const uint8_t* in = src.Row(y);
        WithBpp(src.m_nBpp, [&](auto b) {
            constexpr uint32_t B = decltype(b)::value;
            for (uint32_t x = 0; x < m_nWidth; ++x)
                values[x] = GetSample<B>(in, x);
        });
        if (IsIndexed()) {
            for (uint32_t x = 0; x < m_nWidth; ++x)
                values[x] = lut[values[x]];
        } else if (rule == DEPTH_NEAREST) {
            CCacheEntry* slots = cache.data() + size_t(thread) * kCacheSize;
            for (uint32_t x = 0; x < m_nWidth; ++x) {
                CCacheEntry& e = slots[(values[x] * 2654435761u) >> 20];
                if (e.m_nColor != values[x]) e = CCacheEntry{values[x], convert(values[x])};
                values[x] = e.m_nValue;
            }
        } else {
            for (uint32_t x = 0; x < m_nWidth; ++x)
                values[x] = convert(values[x]);
        }
        uint8_t* row = out.Row(y);
        WithBpp(out.m_nBpp, [&](auto b) {
            constexpr uint32_t B = decltype(b)::value;
            for (uint32_t x = 0; x < m_nWidth; ++x)
                PutSample<B>(row, x, values[x]);
        });
    });
    // Same geometry: alpha and mask move over unchanged.
    dst.m_alpha = std::move(m_alpha);
    dst.m_alphaReservation = std::move(m_alphaReservation);
    dst.m_mask = std::move(m_mask);
    TakeFrom(dst);
    return true;
}

bool CRasterImage::ReduceBpp(uint32_t bpp, const RGBQUAD* palette) {
    if (bpp != 1 && bpp != 4 && bpp != 8) {
        m_strLastError = "Cannot reduce to " + std::to_string(bpp) + " bits per pixel: 1, 4 or 8 expected";
        return false;
    }
    return ConvertDepth(bpp, palette, DEPTH_NEAREST);
}

bool CRasterImage::IncreaseBpp(uint32_t bpp) {
    if (!CheckValid()) return false;
    const uint32_t target = bpp > 8 ? 24 : bpp > 4 ? 8 : bpp > 1 ? 4 : 1;
    if (target < m_nBpp) {
        m_strLastError =
            "Cannot increase " + std::to_string(m_nBpp) + " bits per pixel to " + std::to_string(bpp);
        return false;
    }
    if (target == m_nBpp) return true;
    if (target == 24) return ConvertDepth(24, nullptr, DEPTH_RGB);
    // A larger palette that starts with the current one: every pixel finds its own colour.
    std::vector<RGBQUAD> palette(size_t(1) << target);
    std::copy(m_palette.begin(), m_palette.end(), palette.begin());
    return ConvertDepth(target, palette.data(), DEPTH_NEAREST);
}

bool CRasterImage::ToGrayScale() {
    if (!CheckValid()) return false;
    if (IsIndexed() && IsGrayScale()) return true;
    return ConvertDepth(8, nullptr, DEPTH_GRAY);
}

bool CRasterImage::RotateLeft() {
    const uint32_t w = m_nWidth;
    if (!RemapInto(
            m_nHeight, m_nWidth, [w](uint32_t y) { return w - 1 - y; }, [](uint32_t x) { return x; }, true))
        return false;
    std::swap(m_nDpiX, m_nDpiY);
    return true;
}

bool CRasterImage::RotateRight() {
    const uint32_t h = m_nHeight;
    if (!RemapInto(
            m_nHeight, m_nWidth, [](uint32_t y) { return y; }, [h](uint32_t x) { return h - 1 - x; }, true))
        return false;
    std::swap(m_nDpiX, m_nDpiY);
    return true;
}

bool CRasterImage::Rotate180() {
    const uint32_t w = m_nWidth, h = m_nHeight;
    return RemapInto(
        w, h, [w](uint32_t x) { return w - 1 - x; }, [h](uint32_t y) { return h - 1 - y; }, false);
}

bool CRasterImage::FlipVertical() {
    const uint32_t h = m_nHeight;
    return RemapInto(
        m_nWidth, h, [](uint32_t x) { return x; }, [h](uint32_t y) { return h - 1 - y; }, false);
}

bool CRasterImage::MirrorHorizontal() {
    const uint32_t w = m_nWidth;
    return RemapInto(
        w, m_nHeight, [w](uint32_t x) { return w - 1 - x; }, [](uint32_t y) { return y; }, false);
}

bool CRasterImage::Crop(long left, long top, long right, long bottom) {
    if (!CheckValid()) return false;
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    left = std::max(left, 0L);
    top = std::max(top, 0L);
    right = std::min(right, long(m_nWidth) - 1);
    bottom = std::min(bottom, long(m_nHeight) - 1);
    if (left > right || top > bottom) {
        m_strLastError = "The crop rectangle lies outside the image";
        return false;
    }
    const auto x0 = uint32_t(left), y0 = uint32_t(top);
    return RemapInto(
        uint32_t(right - left + 1), uint32_t(bottom - top + 1), [x0](uint32_t x) { return x0 + x; },
        [y0](uint32_t y) { return y0 + y; }, false);
}

bool CRasterImage::ResampleFast(uint32_t width, uint32_t height) {
    const uint32_t w = m_nWidth, h = m_nHeight;
    return RemapInto(
        width, height, [=](uint32_t x) { return NearestSource(x, w, width); },
        [=](uint32_t y) { return NearestSource(y, h, height); }, false);
}

bool CRasterImage::Resample(uint32_t width, uint32_t height, int interpolation, int edgeMode) {
    // Every edge mode repeats the edge pixels: the program asks for nothing else.
    if (!CheckValid()) return false;
    if (interpolation < RESAMPLE_NEAREST || interpolation > RESAMPLE_LANCZOS) {
        m_strLastError = "Unknown interpolation " + std::to_string(interpolation);
        return false;
    }
    CRasterImage dst;
    if (!CreateResult(dst, width, height, 24, true)) return false;
    const int channels = m_alpha ? 4 : 3;
    const size_t stride = size_t(width) * channels; // floats per intermediate row
    // The result already holds its share of the memory budget; the intermediate rows come on top.
    if (double(stride) * m_nHeight * sizeof(float) > 1e18 ||
        !CanAllocateBytes(stride * m_nHeight * sizeof(float))) {
        m_strLastError = "Not enough memory to resample the image to " + std::to_string(width) + " x " +
                         std::to_string(height) + " pixels";
        return false;
    }
    CTaps tapsX, tapsY;
    std::vector<float> mid, sums;
    std::vector<uint8_t> gathered;
    std::vector<uint32_t> nearestX, nearestY;
    const int threads = ParallelThreadCount();
    try {
        tapsX = BuildTaps(m_nWidth, width, interpolation);
        tapsY = BuildTaps(m_nHeight, height, interpolation);
        mid.resize(stride * m_nHeight);
        sums.resize(stride * threads);
        gathered.resize(size_t(m_nWidth) * channels * threads);
        if (m_mask) {
            nearestX = NearestMap(m_nWidth, width);
            nearestY = NearestMap(m_nHeight, height);
        }
    } catch (const std::bad_alloc&) {
        m_strLastError = "Not enough memory to resample the image";
        return false;
    }
    // Horizontal pass: every source row to `width` columns of floats; then the vertical pass.
    TransformRows(m_nHeight, [&](uint32_t y, int thread) {
        uint8_t* in = gathered.data() + size_t(m_nWidth) * channels * thread;
        GatherRow(*this, y, channels, in);
        if (channels == 4)
            FilterRow<4>(in, tapsX, mid.data() + stride * y);
        else
            FilterRow<3>(in, tapsX, mid.data() + stride * y);
    });
    TransformRows(height, [&](uint32_t y, int thread) {
        float* out = sums.data() + stride * thread;
        FilterColumns(mid.data(), stride, tapsY, y, out);
        ScatterRow(dst, y, channels, out);
    });
    if (m_mask) RemapPlane(m_mask->PixelRows(), dst.m_mask->PixelRows(), nearestX, nearestY, false);
    TakeFrom(dst);
    return true;
}

bool CRasterImage::ShrinkFast(uint32_t width, uint32_t height) {
    if (!CheckValid()) return false;
    if (width > m_nWidth || height > m_nHeight) return Resample(width, height, RESAMPLE_BILINEAR);
    CRasterImage dst;
    if (!CreateResult(dst, width, height, 24, true)) return false;
    const int channels = m_alpha ? 4 : 3;
    const int threads = ParallelThreadCount();
    std::vector<uint32_t> columnStart(size_t(width) + 1), nearestX, nearestY;
    std::vector<uint64_t> sums;
    std::vector<uint8_t> gathered;
    try {
        sums.resize(size_t(width) * channels * threads);
        gathered.resize(size_t(m_nWidth) * channels * threads);
        if (m_mask) {
            nearestX = NearestMap(m_nWidth, width);
            nearestY = NearestMap(m_nHeight, height);
        }
    } catch (const std::bad_alloc&) {
        m_strLastError = "Not enough memory to shrink the image";
        return false;
    }
    // Destination pixel x averages source columns [columnStart[x], columnStart[x + 1]); never empty
    // because the image only shrinks.
    for (uint32_t x = 0; x <= width; ++x)
        columnStart[x] = uint32_t(uint64_t(x) * m_nWidth / width);
    TransformRows(height, [&](uint32_t y, int thread) {
        const auto y0 = uint32_t(uint64_t(y) * m_nHeight / height);
        const auto y1 = uint32_t(uint64_t(y + 1) * m_nHeight / height);
        uint64_t* acc = sums.data() + size_t(width) * channels * thread;
        uint8_t* in = gathered.data() + size_t(m_nWidth) * channels * thread;
        std::fill_n(acc, size_t(width) * channels, 0);
        for (uint32_t sy = y0; sy < y1; ++sy) {
            GatherRow(*this, sy, channels, in);
            AddBoxRow(in, channels, columnStart, acc);
        }
        for (uint32_t x = 0; x < width; ++x) {
            const uint64_t n = uint64_t(columnStart[x + 1] - columnStart[x]) * (y1 - y0);
            for (int c = 0; c < channels; ++c)
                acc[size_t(x) * channels + c] = (acc[size_t(x) * channels + c] + n / 2) / n;
        }
        ScatterRow(dst, y, channels, acc);
    });
    if (m_mask) RemapPlane(m_mask->PixelRows(), dst.m_mask->PixelRows(), nearestX, nearestY, false);
    TakeFrom(dst);
    return true;
}
