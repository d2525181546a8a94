// JPEG through libjpeg-turbo. Colour files decode straight into the container's bottom-up BGR rows,
// grey files into 8 bpp with a grey palette, CMYK/YCCK files are converted to BGR. libjpeg's
// longjmp error exit never leaves this file.
#include "Codec.h"
#include "PaletteIndex.h"

#include "../MemoryLimit.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace {

// Most scans a real progressive file has is about a dozen; a file with hundreds only costs time.
constexpr int kMaxScans = 300;
// A JPEG of a flat image codes a block in a couple of bits; 4:2:0 colour then decodes to about a
// kilobyte per file byte. Arithmetic coding can do better still, hence the margin.
constexpr double kMaxJpegRatio = 4096.0;

struct CJpegErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char szMessage[JMSG_LENGTH_MAX + 8];
};

void JpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<CJpegErrorMgr*>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    std::snprintf(err->szMessage, sizeof err->szMessage, "JPEG: %s", text);
    std::longjmp(err->jump, 1);
}

// Warnings are silent, except a file that ends before its image data does: that is a failed load,
// not a picture with a grey lower half.
void JpegEmitMessage(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
        auto* err = reinterpret_cast<CJpegErrorMgr*>(cinfo->err);
        std::snprintf(err->szMessage, sizeof err->szMessage, "The JPEG file is truncated");
        std::longjmp(err->jump, 1);
    }
}

void JpegScanLimit(j_common_ptr cinfo) {
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->is_decompressor && dinfo->input_scan_number > kMaxScans) {
        auto* err = reinterpret_cast<CJpegErrorMgr*>(cinfo->err);
        std::snprintf(err->szMessage, sizeof err->szMessage, "The JPEG file has too many scans");
        std::longjmp(err->jump, 1);
    }
}

void InitErrorMgr(CJpegErrorMgr& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    err.pub.emit_message = JpegEmitMessage;
    err.szMessage[0] = '\0';
}

// CMYK as Adobe writes it is stored inverted (0 = full ink), which is what nearly every CMYK JPEG
// is; the plain convention is the other way round.
void CmykToBgr(const uint8_t* cmyk, uint8_t* bgr, uint32_t width, bool inverted) {
    const uint8_t flip = inverted ? 0 : 255;
    for (uint32_t x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const unsigned c = cmyk[0] ^ flip, m = cmyk[1] ^ flip, y = cmyk[2] ^ flip, k = cmyk[3] ^ flip;
        bgr[0] = uint8_t((y * k + 127) / 255);
        bgr[1] = uint8_t((m * k + 127) / 255);
        bgr[2] = uint8_t((c * k + 127) / 255);
    }
}

uint32_t DpiFromJfif(unsigned unit, unsigned density) {
    if (density == 0) return 0;
    if (unit == 1) return density;
    if (unit == 2) return uint32_t(std::lround(density * 2.54));
    return 0; // aspect ratio only
}

// The part of the decode that libjpeg may jump out of. Only plain data lives in this frame; the
// buffers with destructors belong to the caller.
// reduction: the decoder's DCT scaling (1/2, 1/4, 1/8) reduces the image as far as it stays at
// least that large; all zero decodes the full size.
bool DecodeJpeg(jpeg_decompress_struct& cinfo, CJpegErrorMgr& err, const uint8_t* data, size_t size,
                CRasterImage& image, std::vector<uint8_t>& cmykRow, std::string& error,
                const CJpegReduction& reduction = {}) {
    jpeg_progress_mgr progress{};
    if (setjmp(err.jump)) {
        error = err.szMessage;
        return false;
    }
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    progress.progress_monitor = JpegScanLimit;
    cinfo.progress = &progress;

    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGR;
    const uint32_t bpp = grey ? 8 : 24;
    if (!CheckDecodeSize(image, cinfo.image_width, cinfo.image_height, bpp, size, kMaxJpegRatio, error))
        return false;
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1;
    const bool reduce = reduction.nMinWidth || reduction.nMinHeight || reduction.nMinPixels;
    for (unsigned denom = 8; denom > 1 && reduce; denom /= 2) {
        // The pixel count is taken before rounding up, so the scale itself is at least the asked one.
        if ((cinfo.image_width + denom - 1) / denom >= reduction.nMinWidth &&
            (cinfo.image_height + denom - 1) / denom >= reduction.nMinHeight &&
            uint64_t(cinfo.image_width) * cinfo.image_height / (denom * denom) >= reduction.nMinPixels) {
            cinfo.scale_denom = denom;
            break;
        }
    }
    jpeg_calc_output_dimensions(&cinfo);
    // A progressive file keeps every coefficient (2 bytes each) until the last scan.
    if (jpeg_has_multiple_scans(&cinfo)) {
        uint64_t coefBytes = 0;
        for (int c = 0; c < cinfo.num_components; ++c) {
            const jpeg_component_info& comp = cinfo.comp_info[c];
            const uint64_t bw =
                (uint64_t(cinfo.image_width) * comp.h_samp_factor + 8 * cinfo.max_h_samp_factor - 1) /
                (8 * cinfo.max_h_samp_factor);
            const uint64_t bh =
                (uint64_t(cinfo.image_height) * comp.v_samp_factor + 8 * cinfo.max_v_samp_factor - 1) /
                (8 * cinfo.max_v_samp_factor);
            coefBytes += (bw + comp.h_samp_factor) * (bh + comp.v_samp_factor) * 128;
        }
        if (!CanAllocateBytes(coefBytes + PaddedRowBytes(cinfo.image_width, bpp) * cinfo.image_height)) {
            // No string temporaries between setjmp and a possible longjmp: they could be clobbered.
            char text[96];
            std::snprintf(text, sizeof text, "Not enough memory to load a progressive JPEG of %u x %u pixels",
                          unsigned(cinfo.image_width), unsigned(cinfo.image_height));
            error = text;
            return false;
        }
    }
    if (!image.Create(cinfo.output_width, cinfo.output_height, bpp)) {
        error = image.LastError();
        return false;
    }
    if (grey) image.SetGrayPalette();
    if (cmyk) cmykRow.resize(size_t(cinfo.output_width) * 4);
    const uint32_t dpiX = DpiFromJfif(cinfo.density_unit, cinfo.X_density);
    const uint32_t dpiY = DpiFromJfif(cinfo.density_unit, cinfo.Y_density);
    image.SetDpi(dpiX ? dpiX : dpiY, dpiY ? dpiY : dpiX);

    jpeg_start_decompress(&cinfo);
    const uint32_t height = image.Height();
    while (cinfo.output_scanline < cinfo.output_height) {
        const uint32_t y = cinfo.output_scanline;
        uint8_t* dst = image.RowBits(height - 1 - y);
        if (cmyk) {
            JSAMPROW row = cmykRow.data();
            jpeg_read_scanlines(&cinfo, &row, 1);
            CmykToBgr(cmykRow.data(), dst, cinfo.output_width, cinfo.saw_Adobe_marker);
        } else {
            // Several rows per call where the decoder produces them together (4:2:0 gives two).
            JSAMPROW rows[4];
            const uint32_t n = std::min<uint32_t>(4, cinfo.output_height - y);
            for (uint32_t i = 0; i < n; ++i)
                rows[i] = image.RowBits(height - 1 - y - i);
            jpeg_read_scanlines(&cinfo, rows, n);
        }
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

// Rows the encoder takes for one image row: the stored row itself without a buffer (24 bpp, identity
// grey 8 bpp), else the row expanded into `buffer` (palette colours, or the level of a grey palette).
const uint8_t* EncoderRow(const CRasterImage& image, uint32_t y, bool greyOut, uint8_t* buffer) {
    const uint8_t* src = image.RowBits(image.Height() - 1 - y);
    if (!buffer) return src;
    const RGBQUAD* pal = image.Palette();
    const uint32_t bpp = image.Bpp(), width = image.Width();
    for (uint32_t x = 0; x < width; ++x) {
        const RGBQUAD c = pal[PackedIndex(src, bpp, x)];
        if (greyOut) {
            buffer[x] = c.rgbRed;
        } else {
            buffer[3 * x] = c.rgbBlue;
            buffer[3 * x + 1] = c.rgbGreen;
            buffer[3 * x + 2] = c.rgbRed;
        }
    }
    return buffer;
}

bool EncodeJpeg(jpeg_compress_struct& cinfo, CJpegErrorMgr& err, const CRasterImage& image,
                const CCodecOptions& options, FILE* out, std::vector<uint8_t>& buffer, std::string& error) {
    if (setjmp(err.jump)) {
        error = err.szMessage;
        return false;
    }
    const bool greyOut = image.IsGrayScale();
    const bool direct = !image.IsIndexed() || (image.Bpp() == 8 && IsGreyRamp(image));
    if (!direct) buffer.resize(size_t(image.Width()) * 3);

    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = image.Width();
    cinfo.image_height = image.Height();
    cinfo.input_components = greyOut ? 1 : 3;
    cinfo.in_color_space = greyOut ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(options.nJpegQuality, 0, 100), TRUE);
    if (options.nOption & JPEG_PROGRESSIVE) jpeg_simple_progression(&cinfo);
    if (options.nOption & JPEG_OPTIMIZE) cinfo.optimize_coding = TRUE;
    cinfo.density_unit = 1;
    cinfo.X_density = uint16_t(std::min<uint32_t>(image.DpiX(), 65535));
    cinfo.Y_density = uint16_t(std::min<uint32_t>(image.DpiY(), 65535));

    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg only reads the rows it is given.
        JSAMPROW row = const_cast<uint8_t*>(
            EncoderRow(image, cinfo.next_scanline, greyOut, direct ? nullptr : buffer.data()));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

} // namespace

bool IsJpeg(const uint8_t* data, size_t size) {
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool ReadJpegReduced(const uint8_t* data, size_t size, const CJpegReduction& reduction, CRasterImage& image,
                     uint32_t& fullWidth, uint32_t& fullHeight, std::string& error) {
    jpeg_decompress_struct cinfo{};
    CJpegErrorMgr err;
    InitErrorMgr(err);
    cinfo.err = &err.pub;
    jpeg_create_decompress(&cinfo);
    std::vector<uint8_t> cmykRow;
    const bool ok = DecodeJpeg(cinfo, err, data, size, image, cmykRow, error, reduction);
    fullWidth = cinfo.image_width;
    fullHeight = cinfo.image_height;
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

bool ReadJpeg(const uint8_t* data, size_t size, CRasterImage& image, std::string& error) {
    uint32_t fullWidth = 0, fullHeight = 0;
    return ReadJpegReduced(data, size, {}, image, fullWidth, fullHeight, error);
}

bool WriteJpeg(const CRasterImage& image, const CCodecOptions& options, FILE* out, std::string& error) {
    jpeg_compress_struct cinfo{};
    CJpegErrorMgr err;
    InitErrorMgr(err);
    cinfo.err = &err.pub;
    jpeg_create_compress(&cinfo);
    std::vector<uint8_t> buffer;
    const bool ok = EncodeJpeg(cinfo, err, image, options, out, buffer, error);
    jpeg_destroy_compress(&cinfo);
    return ok;
}
