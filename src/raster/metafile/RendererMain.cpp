// quiltmere-metafile: renders one WMF or EMF given on standard input and answers on standard output
// (the reply is described in MetafileRenderer.h). The metafile becomes SVG in memory (libwmf's SVG
// device for WMF, libemf2svg for EMF) and librsvg renders that into a cairo surface at 96 DPI. It
// limits itself before reading anything, because the libraries it runs trust their input.
#include "MetafileLayout.h"
#include "MetafileRenderer.h"

#include <cairo.h>
#include <emf2svg.h>
#include <librsvg/rsvg.h>
#include <libwmf/api.h>
#include <libwmf/svg.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QM_RENDERER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_RENDERER_SANITIZED 1
#endif
#endif

namespace {

constexpr double kScreenDpi = 96.0;
constexpr double kMaxDeclaredSide = 1.0e6; // beyond this a declared size is nonsense
// Drawing work allowed: records times rendered pixels. Filling an 8000 x 8000 canvas takes about
// 12 ms, so this allows about a thousand such records, or far more on a smaller picture.
constexpr double kMaxDrawingWork = 68719476736.0; // 2^36

// Rendered pixel size of a declared extent; false when it is empty or absurd.
bool RenderSize(double declaredW, double declaredH, uint32_t& w, uint32_t& h, std::string& error) {
    declaredW = std::fabs(declaredW);
    declaredH = std::fabs(declaredH);
    if (!(declaredW >= 0.5 && declaredH >= 0.5)) {
        error = "The metafile declares a picture of zero size";
        return false;
    }
    if (!(declaredW <= kMaxDeclaredSide && declaredH <= kMaxDeclaredSide)) {
        error = "The metafile declares an absurd picture size";
        return false;
    }
    const double scale = std::min(1.0, double(kMaxMetafileRenderSide) / std::max(declaredW, declaredH));
    w = uint32_t(std::max(1L, std::lround(declaredW * scale)));
    h = uint32_t(std::max(1L, std::lround(declaredH * scale)));
    return true;
}

// Refuses files whose records would take too long to draw at the rendered size.
bool WithinDrawingWork(const CMetafileLayout& layout, uint32_t w, uint32_t h, std::string& error) {
    if (double(layout.m_nRecords) * w * h <= kMaxDrawingWork) return true;
    error = "The metafile has too many records (" + std::to_string(layout.m_nRecords) + ") to draw at " +
            std::to_string(w) + " x " + std::to_string(h) + " pixels";
    return false;
}

// libwmf's SVG for embedded bitmaps has two faults: xlink:href without that namespace declared (the
// document is then not valid XML), and an image placed twice, by its rectangle and again by a
// transform scaling the bitmap to that rectangle, which throws it far off the picture. The
// rectangle alone is right.
void MendWmfImages(std::string& svg) {
    const size_t root = svg.find("<svg");
    if (root != std::string::npos && svg.find("xmlns:xlink") == std::string::npos)
        svg.insert(root + 4, " xmlns:xlink=\"http://www.w3.org/1999/xlink\"");
    for (size_t at = svg.find("<image"); at != std::string::npos; at = svg.find("<image", at + 1)) {
        const size_t end = svg.find('>', at);
        const size_t transform = svg.find("transform=\"", at);
        if (end == std::string::npos || transform == std::string::npos || transform > end) continue;
        const size_t close = svg.find('"', transform + 11);
        if (close == std::string::npos || close > end) continue;
        svg.erase(transform, close + 1 - transform);
    }
}

struct CWmfApiDeleter {
    void operator()(wmfAPI* api) const { wmf_api_destroy(api); }
};

bool WmfToSvg(std::vector<uint8_t>& bytes, const CMetafileLayout& layout, std::string& svg, uint32_t& w,
              uint32_t& h, std::string& error) {
    wmfAPI_Options options;
    std::memset(&options, 0, sizeof(options));
    options.function = wmf_svg_function;
    // libwmf's reports would go nowhere useful; our own error text says what matters.
    const unsigned long flags =
        WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    wmfAPI* raw = nullptr;
    const wmf_error_t created = wmf_api_create(&raw, flags, &options);
    std::unique_ptr<wmfAPI, CWmfApiDeleter> api(raw);
    if (created != wmf_E_None || !api) {
        error = "Can't start the WMF converter";
        return false;
    }
    // libwmf sizes its buffers by the header's file size and largest record; those fields get the
    // true values instead of whatever the file claims.
    const size_t headerAt = layout.m_nWmfHeaderAt;
    const uint32_t fileWords = uint32_t((layout.m_nBytes - headerAt) / 2);
    for (size_t i = 0; i < 4; ++i) {
        bytes[headerAt + 6 + i] = uint8_t(fileWords >> (8 * i));
        bytes[headerAt + 12 + i] = uint8_t(layout.m_nMaxRecordWords >> (8 * i));
    }
    wmfD_Rect bbox;
    if (wmf_mem_open(api.get(), bytes.data(), long(layout.m_nBytes)) != wmf_E_None ||
        wmf_scan(api.get(), 0, &bbox) != wmf_E_None) {
        error = "The WMF file is corrupt";
        return false;
    }
    unsigned int pxW = 0, pxH = 0;
    if (wmf_display_size(api.get(), &pxW, &pxH, kScreenDpi, kScreenDpi) != wmf_E_None) {
        error = "The WMF file declares no usable picture size";
        return false;
    }
    if (!RenderSize(pxW, pxH, w, h, error) || !WithinDrawingWork(layout, w, h, error)) return false;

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
    device->flags |= WMF_SVG_INLINE_IMAGES; // never write image files anywhere
    const wmf_error_t played = wmf_play(api.get(), 0, &bbox);
    char* text = nullptr;
    unsigned long length = 0;
    wmf_stream_destroy(api.get(), device->out, &text, &length);
    device->out = nullptr; // the text belongs to the converter and goes with it
    if (played != wmf_E_None || !text) {
        error = "The WMF file is corrupt";
        return false;
    }
    svg.assign(text, length);
    MendWmfImages(svg);
    return true;
}

bool EmfToSvg(std::vector<uint8_t>& bytes, const CMetafileLayout& layout, std::string& svg, uint32_t& w,
              uint32_t& h, std::string& error) {
    auto i32 = [&](size_t at) {
        return int32_t(uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                       uint32_t(bytes[at + 3]) << 24);
    };
    // The frame is in hundredths of a millimetre; the bounds, in device pixels, serve without one.
    double declaredW = (double(i32(32)) - i32(24)) * kScreenDpi / 2540.0;
    double declaredH = (double(i32(36)) - i32(28)) * kScreenDpi / 2540.0;
    if (!(std::fabs(declaredW) >= 0.5 && std::fabs(declaredH) >= 0.5)) {
        declaredW = double(i32(16)) - i32(8) + 1;
        declaredH = double(i32(20)) - i32(12) + 1;
    }
    if (!RenderSize(declaredW, declaredH, w, h, error) || !WithinDrawingWork(layout, w, h, error))
        return false;

    generatorOptions options;
    std::memset(&options, 0, sizeof(options));
    options.verbose = false;
    options.emfplus = true;
    options.svgDelimiter = true;
    options.imgWidth = w;
    options.imgHeight = h;
    char* out = nullptr;
    size_t length = 0;
    const int ok = emf2svg(reinterpret_cast<char*>(bytes.data()), layout.m_nBytes, &out, &length, &options);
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

std::string RenderFailure(GError* gerror) {
    std::string text = "The converted metafile can't be rendered";
    if (gerror && gerror->message) text += std::string(" (") + gerror->message + ")";
    if (gerror) g_error_free(gerror);
    return text;
}

// Renders the SVG into a w x h premultiplied ARGB surface.
cairo_surface_t* RenderSvg(const std::string& svg, uint32_t w, uint32_t h, std::string& error) {
    GError* gerror = nullptr;
    std::unique_ptr<RsvgHandle, CGObjectDeleter> handle(
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &gerror));
    if (!handle) {
        error = RenderFailure(gerror);
        return nullptr;
    }
    std::unique_ptr<cairo_surface_t, CSurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        error = "Not enough memory to render the metafile";
        return nullptr;
    }
    std::unique_ptr<cairo_t, CCairoDeleter> cr(cairo_create(surface.get()));
    const RsvgRectangle viewport{0, 0, double(w), double(h)};
    if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &gerror)) {
        error = RenderFailure(gerror);
        return nullptr;
    }
    cairo_surface_flush(surface.get());
    return surface.release();
}

bool WriteAll(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t put = ::write(1, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= size_t(put);
    }
    return true;
}

int ReplyMessage(std::string text) {
    text.resize(std::min<size_t>(text.size(), kMaxMetafileMessage));
    const uint32_t head[3] = {kMetafileReplyMagic, kMetafileReplyMessage, uint32_t(text.size())};
    return WriteAll(head, sizeof head) && WriteAll(text.data(), text.size()) ? 1 : 2;
}

int ReplyPicture(cairo_surface_t* surface, uint32_t w, uint32_t h) {
    const uint32_t head[4] = {kMetafileReplyMagic, kMetafileReplyPicture, w, h};
    if (!WriteAll(head, sizeof head)) return 2;
    const uint8_t* pixels = cairo_image_surface_get_data(surface);
    const size_t stride = size_t(cairo_image_surface_get_stride(surface));
    for (uint32_t y = 0; y < h; ++y)
        if (!WriteAll(pixels + y * stride, size_t(w) * 4)) return 2;
    return 0;
}

void LimitSelf(uint64_t memoryBytes, uint64_t cpuSeconds) {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none); // a crash leaves no core file behind
    const rlimit cpu{rlim_t(cpuSeconds), rlim_t(cpuSeconds + 2)};
    setrlimit(RLIMIT_CPU, &cpu);
#ifndef QM_RENDERER_SANITIZED // the sanitizer's shadow memory needs the whole address space
    const rlimit memory{rlim_t(memoryBytes), rlim_t(memoryBytes)};
    setrlimit(RLIMIT_AS, &memory);
#endif
}

int Render(int argc, char** argv) {
    if (argc != 3) {
        static const char usage[] = "usage: quiltmere-metafile <memory-bytes> <cpu-seconds> < metafile\n";
        return ::write(2, usage, sizeof usage - 1) < 0 ? 2 : 2;
    }
    LimitSelf(std::strtoull(argv[1], nullptr, 10), std::strtoull(argv[2], nullptr, 10));

    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (ssize_t got; (got = ::read(0, chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return ReplyMessage("Can't read the metafile");
        bytes.insert(bytes.end(), chunk, chunk + got);
    }

    CMetafileLayout layout;
    std::string error, svg;
    if (!CheckMetafileLayout(bytes.data(), bytes.size(), layout, error)) return ReplyMessage(error);
    uint32_t w = 0, h = 0;
    const bool converted =
        layout.m_bEmf ? EmfToSvg(bytes, layout, svg, w, h, error) : WmfToSvg(bytes, layout, svg, w, h, error);
    if (!converted) return ReplyMessage(error);
    std::unique_ptr<cairo_surface_t, CSurfaceDeleter> surface(RenderSvg(svg, w, h, error));
    if (!surface) return ReplyMessage(error);
    return ReplyPicture(surface.get(), w, h);
}

} // namespace

int main(int argc, char** argv) {
    // The reply is written unbuffered, so nothing is left to tear down: ending here skips the
    // libraries' exit work (and a sanitizer's leak report of their process-lifetime caches).
    ::_exit(Render(argc, argv));
}
