// WMF and EMF, read only: the metafile becomes SVG in memory (libwmf's SVG device for WMF,
// libemf2svg for EMF) and librsvg renders that into a cairo surface of the metafile's size at 96 DPI.
// Both converters trust their input, so the record structure is walked and checked here first.
#include "Codec.h"

#include "../MemoryLimit.h"
#include "CodecIo.h"

#include <cairo.h>
#include <emf2svg.h>
#include <librsvg/rsvg.h>
#include <libwmf/api.h>
#include <libwmf/svg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr double kScreenDpi = 96.0;
constexpr uint32_t kMaxRenderSide = 8000;  // larger pictures are scaled down to this
constexpr double kMaxDeclaredSide = 1.0e6; // beyond this a declared size is nonsense

constexpr uint32_t kWmfPlaceableKey = 0x9AC6CDD7;
constexpr uint32_t kEmfSignature = 0x464D4520; // " EMF"
constexpr size_t kWmfPlaceableSize = 22;
constexpr size_t kWmfHeaderSize = 18;
constexpr size_t kEmfHeaderMinSize = 88;

bool IsWmfHeader(const uint8_t* p, size_t size) {
    CByteReader r(p, size);
    const uint16_t type = r.U16LE(), headerWords = r.U16LE(), version = r.U16LE();
    return size >= kWmfHeaderSize && (type == 1 || type == 2) && headerWords == 9 &&
           (version == 0x0100 || version == 0x0300);
}

bool IsPlaceable(const uint8_t* data, size_t size) {
    return size >= kWmfPlaceableSize && CByteReader(data, size).U32LE() == kWmfPlaceableKey;
}

bool IsEmf(const uint8_t* data, size_t size) {
    if (size < kEmfHeaderMinSize) return false;
    CByteReader r(data, size);
    const uint32_t type = r.U32LE();
    r.Seek(40);
    return type == 1 && r.U32LE() == kEmfSignature;
}

// Whether the point list of a polygon, polyline or poly-polygon record fits inside the record's
// `paramWords` parameter words, which `r` stands at.
bool WmfPointsFit(CByteReader& r, uint16_t function, uint64_t paramWords) {
    if (paramWords < 1) return false;
    const uint64_t count = r.U16LE();
    if (function != 0x0538) return 1 + 2 * count <= paramWords; // count, points
    // count, point counts[count], points
    if (1 + count > paramWords) return false;
    uint64_t points = 0;
    for (uint64_t i = 0; i < count; ++i)
        points += r.U16LE();
    return 1 + count + 2 * points <= paramWords;
}

// WMF records: size in 16-bit words (at least 3: size and function), function 0 ends the file.
// Point lists must fit inside their record, as the converter reads them without looking.
// `maxWords` receives the size of the largest record.
bool CheckWmfRecords(const uint8_t* data, size_t size, size_t offset, uint32_t& maxWords,
                     std::string& error) {
    CByteReader r(data, size);
    maxWords = 0;
    while (r.Seek(offset) && r.Remaining() >= 6) {
        const uint64_t words = r.U32LE();
        const uint16_t function = r.U16LE();
        if (words < 3) {
            error = "The WMF file has a corrupt record";
            return false;
        }
        if (words * 2 > size - offset) {
            error = "The WMF file has a record that runs past its end";
            return false;
        }
        maxWords = std::max(maxWords, uint32_t(words));
        if (function == 0) return true;
        const bool points = function == 0x0324 || function == 0x0325 || function == 0x0538;
        if (points && !WmfPointsFit(r, function, words - 3)) {
            error = "The WMF file has a point list longer than its record";
            return false;
        }
        offset += size_t(words * 2);
    }
    error = "The WMF file is truncated";
    return false;
}

// EMF records: type and byte size (a multiple of 4, at least 8); type 14 ends the file.
bool CheckEmfRecords(const uint8_t* data, size_t size, std::string& error) {
    CByteReader r(data, size);
    while (r.Remaining() >= 8) {
        const uint32_t type = r.U32LE();
        const uint64_t bytes = r.U32LE();
        if (bytes < 8 || bytes % 4 != 0) {
            error = "The EMF file has a corrupt record";
            return false;
        }
        if (bytes - 8 > r.Remaining()) {
            error = "The EMF file has a record that runs past its end";
            return false;
        }
        if (type == 14) return true;
        r.Skip(size_t(bytes - 8));
    }
    error = "The EMF file is truncated";
    return false;
}

// Pixel size of a declared extent; false when it is empty or absurd.
bool DeclaredSize(double w, double h, double& outW, double& outH, std::string& error) {
    outW = std::fabs(w);
    outH = std::fabs(h);
    if (!(outW >= 0.5 && outH >= 0.5)) {
        error = "The metafile declares a picture of zero size";
        return false;
    }
    if (!(outW <= kMaxDeclaredSide && outH <= kMaxDeclaredSide)) {
        error = "The metafile declares an absurd picture size";
        return false;
    }
    return true;
}

struct CWmfApiDeleter {
    void operator()(wmfAPI* api) const { wmf_api_destroy(api); }
};

bool WmfToSvg(const uint8_t* data, size_t size, std::string& svg, double& width, double& height,
              std::string& error) {
    const size_t headerAt = IsPlaceable(data, size) ? kWmfPlaceableSize : 0;
    if (!IsWmfHeader(data + headerAt, size - headerAt)) {
        error = "The WMF header is corrupt";
        return false;
    }
    const size_t recordsAt = headerAt + kWmfHeaderSize;
    uint32_t maxWords = 0;
    if (!CheckWmfRecords(data, size, recordsAt, maxWords, error)) return false;

    wmfAPI_Options options;
    std::memset(&options, 0, sizeof(options));
    options.function = wmf_svg_function;
    // libwmf's reports would go to the terminal; our own error text says what matters.
    const unsigned long flags =
        WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    wmfAPI* raw = nullptr;
    const wmf_error_t created = wmf_api_create(&raw, flags, &options);
    std::unique_ptr<wmfAPI, CWmfApiDeleter> api(raw);
    if (created != wmf_E_None || !api) {
        error = "Can't start the WMF converter";
        return false;
    }
    // libwmf reads from a mutable buffer; give it its own copy. It sizes its record buffer by the
    // header's largest-record field, so that field gets the true value instead of a hostile one.
    std::vector<unsigned char> copy(data, data + size);
    for (size_t i = 0; i < 4; ++i)
        copy[headerAt + 12 + i] = uint8_t(maxWords >> (8 * i));
    wmfD_Rect bbox;
    if (wmf_mem_open(api.get(), copy.data(), long(copy.size())) != wmf_E_None ||
        wmf_scan(api.get(), 0, &bbox) != wmf_E_None) {
        error = "The WMF file is corrupt";
        return false;
    }
    unsigned int pxW = 0, pxH = 0;
    if (wmf_display_size(api.get(), &pxW, &pxH, kScreenDpi, kScreenDpi) != wmf_E_None) {
        error = "The WMF file declares no usable picture size";
        return false;
    }
    if (!DeclaredSize(pxW, pxH, width, height, error)) return false;

    wmf_svg_t* device = WMF_SVG_GetData(api.get());
    device->out = wmf_stream_create(api.get(), nullptr);
    if (!device->out) {
        error = "Not enough memory to convert the WMF file";
        return false;
    }
    char description[] = "wmf";
    device->Description = description;
    device->bbox = bbox;
    device->width = pxW;
    device->height = pxH;
    device->flags |= WMF_SVG_INLINE_IMAGES; // never write image files beside us
    const wmf_error_t played = wmf_play(api.get(), 0, &bbox);
    char* text = nullptr;
    unsigned long length = 0;
    wmf_stream_destroy(api.get(), device->out, &text, &length);
    device->out = nullptr;
    if (played != wmf_E_None || !text) {
        error = "The WMF file is corrupt";
        return false;
    }
    svg.assign(text, length);
    return true;
}

bool EmfToSvg(const uint8_t* data, size_t size, std::string& svg, double& width, double& height,
              std::string& error) {
    CByteReader r(data, size);
    r.Skip(4);
    if (r.U32LE() < kEmfHeaderMinSize) {
        error = "The EMF header is corrupt";
        return false;
    }
    if (!CheckEmfRecords(data, size, error)) return false;
    int32_t bounds[4], frame[4]; // left, top, right, bottom
    for (int32_t& v : bounds)
        v = int32_t(r.U32LE());
    for (int32_t& v : frame)
        v = int32_t(r.U32LE());
    // The frame is in hundredths of a millimetre; the bounds, in device pixels, serve without one.
    double w = (double(frame[2]) - frame[0]) * kScreenDpi / 2540.0;
    double h = (double(frame[3]) - frame[1]) * kScreenDpi / 2540.0;
    if (!(std::fabs(w) >= 0.5 && std::fabs(h) >= 0.5)) {
        w = double(bounds[2]) - bounds[0] + 1;
        h = double(bounds[3]) - bounds[1] + 1;
    }
    if (!DeclaredSize(w, h, width, height, error)) return false;

    generatorOptions options;
    std::memset(&options, 0, sizeof(options));
    options.verbose = false;
    options.emfplus = true;
    options.svgDelimiter = true;
    options.imgWidth = width;
    options.imgHeight = height;
    std::vector<char> copy(data, data + size);
    char* out = nullptr;
    size_t length = 0;
    const int ok = emf2svg(copy.data(), copy.size(), &out, &length, &options);
    std::unique_ptr<char, decltype(&std::free)> owned(out, &std::free);
    if (!ok || !out) {
        error = "The EMF file is corrupt";
        return false;
    }
    svg.assign(out, length);
    return true;
}

struct CGObjectDeleter {
    void operator()(void* p) const { g_object_unref(p); }
};
struct CSurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CCairoDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Renders the SVG into a w x h picture (scaled down to kMaxRenderSide) of 24 bpp plus alpha.
bool RenderSvg(const std::string& svg, double width, double height, CRasterImage& image, std::string& error) {
    const double scale = std::min(1.0, double(kMaxRenderSide) / std::max(width, height));
    const int w = std::max(1, int(std::lround(width * scale)));
    const int h = std::max(1, int(std::lround(height * scale)));
    if (!CanAllocateBytes(uint64_t(w) * h * 8)) {
        error = "Not enough memory to render the metafile";
        return false;
    }
    GError* gerror = nullptr;
    std::unique_ptr<RsvgHandle, CGObjectDeleter> handle(
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &gerror));
    if (!handle) {
        error = std::string("The converted metafile can't be rendered") +
                (gerror && gerror->message ? std::string(" (") + gerror->message + ")" : std::string());
        if (gerror) g_error_free(gerror);
        return false;
    }
    std::unique_ptr<cairo_surface_t, CSurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        error = "Not enough memory to render the metafile";
        return false;
    }
    {
        std::unique_ptr<cairo_t, CCairoDeleter> cr(cairo_create(surface.get()));
        const RsvgRectangle viewport{0, 0, double(w), double(h)};
        if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &gerror)) {
            error = std::string("The converted metafile can't be rendered") +
                    (gerror && gerror->message ? std::string(" (") + gerror->message + ")" : std::string());
            if (gerror) g_error_free(gerror);
            return false;
        }
    }
    cairo_surface_flush(surface.get());
    if (!image.Create(uint32_t(w), uint32_t(h), 24) || !image.CreateAlpha()) {
        error = image.LastError();
        return false;
    }
    const uint8_t* pixels = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < h; ++y) {
        const uint32_t* src = reinterpret_cast<const uint32_t*>(pixels + size_t(y) * stride);
        const uint32_t row = uint32_t(h - 1 - y);
        uint8_t* out = image.RowBits(row);
        uint8_t* alpha = image.AlphaRow(row);
        for (int x = 0; x < w; ++x) {
            // Premultiplied ARGB in native order; uncovered pixels become white and transparent.
            const uint32_t p = src[x];
            const uint32_t a = p >> 24;
            uint32_t r = 255, g = 255, b = 255;
            if (a != 0) {
                r = std::min<uint32_t>(255, (((p >> 16) & 0xFF) * 255 + a / 2) / a);
                g = std::min<uint32_t>(255, (((p >> 8) & 0xFF) * 255 + a / 2) / a);
                b = std::min<uint32_t>(255, ((p & 0xFF) * 255 + a / 2) / a);
            }
            out[3 * x] = uint8_t(b);
            out[3 * x + 1] = uint8_t(g);
            out[3 * x + 2] = uint8_t(r);
            alpha[x] = uint8_t(a);
        }
    }
    return true;
}

} // namespace

bool IsMetafile(const uint8_t* data, size_t size) {
    return IsPlaceable(data, size) || IsEmf(data, size) ||
           (IsWmfHeader(data, size) && size >= kWmfHeaderSize + 6);
}

bool ReadMetafile(const uint8_t* data, size_t size, CRasterImage& image, std::string& error) {
    std::string svg;
    double width = 0, height = 0;
    bool converted;
    if (IsEmf(data, size)) {
        converted = EmfToSvg(data, size, svg, width, height, error);
    } else if (IsPlaceable(data, size) || IsWmfHeader(data, size)) {
        converted = WmfToSvg(data, size, svg, width, height, error);
    } else {
        error = "Not a WMF or EMF file";
        return false;
    }
    return converted && RenderSvg(svg, width, height, image, error);
}
