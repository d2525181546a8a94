// JPEG through libjpeg-turbo. Colour files decode straight into the container's bottom-up BGR rows,
// grey files into 8 bpp with a grey palette, CMYK/YCCK files are converted to BGR. libjpeg's
// longjmp error exit never leaves this file.
#include "Codec.h"
#include "PaletteIndex.h"

#include "../MemoryLimit.h"
#include "../ParallelRows.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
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

// A destination in memory that grows as the coder fills it. pData is always the live block (realloc
// leaves it in place on failure), so the owner frees it whatever happened.
struct CMemoryDestination {
    jpeg_destination_mgr pub{};
    uint8_t* pData = nullptr;
    size_t nCapacity = 0;
    size_t nSize = 0; // set when the coder finishes

    CMemoryDestination() {
        pub.init_destination = [](j_compress_ptr cinfo) { Grow(cinfo, size_t(1) << 16); };
        pub.empty_output_buffer = [](j_compress_ptr cinfo) -> boolean {
            Grow(cinfo, Of(cinfo).nCapacity * 2);
            return TRUE;
        };
        pub.term_destination = [](j_compress_ptr cinfo) {
            CMemoryDestination& d = Of(cinfo);
            d.nSize = d.nCapacity - d.pub.free_in_buffer;
        };
    }
    CMemoryDestination(const CMemoryDestination&) = delete;
    CMemoryDestination& operator=(const CMemoryDestination&) = delete;
    ~CMemoryDestination() { std::free(pData); }

    static CMemoryDestination& Of(j_compress_ptr cinfo) {
        return *reinterpret_cast<CMemoryDestination*>(cinfo->dest);
    }
    // The whole block is full when this is called; the coder goes on past what it holds.
    static void Grow(j_compress_ptr cinfo, size_t capacity) {
        CMemoryDestination& d = Of(cinfo);
        auto* p = static_cast<uint8_t*>(std::realloc(d.pData, capacity));
        if (!p) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
        d.pData = p;
        d.pub.next_output_byte = p + d.nCapacity;
        d.pub.free_in_buffer = capacity - d.nCapacity;
        d.nCapacity = capacity;
    }
};

// What one coder writes: `rows` rows of the image from row `first`, to a file or into memory, with a
// restart marker every `restartInterval` MCUs (0: none).
struct CJpegPart {
    uint32_t nFirstRow = 0, nRows = 0;
    unsigned int nRestartInterval = 0;
    FILE* pFile = nullptr; // or else
    CMemoryDestination* pMemory = nullptr;
};

// The settings every coder of `image` shares; `height` rows of it are coded.
void ConfigureEncoder(jpeg_compress_struct& cinfo, const CRasterImage& image, const CCodecOptions& options,
                      uint32_t height) {
    const bool greyOut = image.IsGrayScale();
    cinfo.image_width = image.Width();
    cinfo.image_height = height;
    cinfo.input_components = greyOut ? 1 : 3;
    cinfo.in_color_space = greyOut ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(options.nJpegQuality, 0, 100), TRUE);
    if (options.nOption & JPEG_PROGRESSIVE) jpeg_simple_progression(&cinfo);
    if (options.nOption & JPEG_OPTIMIZE) cinfo.optimize_coding = TRUE;
    cinfo.density_unit = 1;
    cinfo.X_density = uint16_t(std::min<uint32_t>(image.DpiX(), 65535));
    cinfo.Y_density = uint16_t(std::min<uint32_t>(image.DpiY(), 65535));
}

bool DirectRows(const CRasterImage& image) {
    return !image.IsIndexed() || (image.Bpp() == 8 && IsGreyRamp(image));
}

// Codes `part` of `image`. `buffer` holds a row for images the coder cannot read directly. The error
// text goes to `error` (at least JMSG_LENGTH_MAX + 8 chars), so that no allocation happens here.
bool EncodePart(jpeg_compress_struct& cinfo, CJpegErrorMgr& err, const CRasterImage& image,
                const CCodecOptions& options, const CJpegPart& part, uint8_t* buffer, char* error) {
    if (setjmp(err.jump)) {
        std::memcpy(error, err.szMessage, sizeof err.szMessage);
        return false;
    }
    if (part.pMemory)
        cinfo.dest = &part.pMemory->pub;
    else
        jpeg_stdio_dest(&cinfo, part.pFile);
    ConfigureEncoder(cinfo, image, options, part.nRows);
    cinfo.restart_interval = part.nRestartInterval;
    const bool greyOut = image.IsGrayScale();
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg only reads the rows it is given.
        JSAMPROW row =
            const_cast<uint8_t*>(EncoderRow(image, part.nFirstRow + cinfo.next_scanline, greyOut, buffer));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

bool WritePart(const CRasterImage& image, const CCodecOptions& options, const CJpegPart& part,
               uint8_t* buffer, char* error) {
    jpeg_compress_struct cinfo{};
    CJpegErrorMgr err;
    InitErrorMgr(err);
    cinfo.err = &err.pub;
    jpeg_create_compress(&cinfo);
    const bool ok = EncodePart(cinfo, err, image, options, part, buffer, error);
    jpeg_destroy_compress(&cinfo);
    return ok;
}

// The largest sampling factors of the coder's components when set up for `image`; false when the
// settings cannot be made.
bool LargestSampling(jpeg_compress_struct& cinfo, CJpegErrorMgr& err, const CRasterImage& image,
                     const CCodecOptions& options, int& maxH, int& maxV) {
    if (setjmp(err.jump)) return false;
    ConfigureEncoder(cinfo, image, options, image.Height());
    for (int c = 0; c < cinfo.num_components; ++c) {
        maxH = std::max(maxH, cinfo.comp_info[c].h_samp_factor);
        maxV = std::max(maxV, cinfo.comp_info[c].v_samp_factor);
    }
    return true;
}

// The size in pixels of the coder's MCU for `image` (grey: one block; colour: the largest sampling),
// 0 x 0 when the settings cannot be made.
void McuSize(const CRasterImage& image, const CCodecOptions& options, uint32_t& width, uint32_t& height) {
    jpeg_compress_struct cinfo{};
    CJpegErrorMgr err;
    InitErrorMgr(err);
    cinfo.err = &err.pub;
    jpeg_create_compress(&cinfo);
    int maxH = 0, maxV = 0;
    const bool ok = LargestSampling(cinfo, err, image, options, maxH, maxV);
    jpeg_destroy_compress(&cinfo);
    width = ok ? 8 * uint32_t(maxH) : 0;
    height = ok ? 8 * uint32_t(maxV) : 0;
}

// The offset just past the start-of-scan segment of a file libjpeg wrote (its scan data starts
// there), and the offset of the frame header's height; 0 when the headers are not as expected.
size_t ScanDataOffset(const uint8_t* data, size_t size, size_t& heightAt) {
    size_t at = 2; // past SOI
    while (at + 4 <= size && data[at] == 0xFF) {
        const uint8_t marker = data[at + 1];
        const size_t length = size_t(data[at + 2]) << 8 | data[at + 3];
        if (length < 2 || at + 2 + length > size) return 0;
        if (marker == 0xC0 || marker == 0xC1) heightAt = at + 5; // past the length and the precision
        if (marker == 0xDA) return at + 2 + length;
        at += 2 + length;
    }
    return 0;
}

// Large baseline files are coded in bands of whole MCU rows on all threads, each band one restart
// interval: a band's coder starts with the fresh DC predictions a restart gives, and its scan data
// ends flushed as at a restart, so the bands joined with restart markers between them are byte for
// byte the file one coder with that restart interval writes. False with `error` empty when the image
// is not coded this way: progressive or optimised files (their passes span the whole image), small
// images, one thread, or too little memory to hold the coded bands (about the image's own size at
// most) until they are written.
bool WriteJpegBands(const CRasterImage& image, const CCodecOptions& options, FILE* out, std::string& error) {
    constexpr uint64_t MIN_PIXELS = uint64_t(1) << 21;
    const int threads = ParallelThreadCount();
    const uint64_t pixels = uint64_t(image.Width()) * image.Height();
    // Sizes the format cannot hold are left to the single coder to refuse.
    if (threads < 2 || (options.nOption & (JPEG_PROGRESSIVE | JPEG_OPTIMIZE)) || pixels < MIN_PIXELS ||
        image.Width() > JPEG_MAX_DIMENSION || image.Height() > JPEG_MAX_DIMENSION ||
        !CanAllocateBytes(3 * pixels))
        return false;
    uint32_t mcuWidth = 0, mcuHeight = 0;
    McuSize(image, options, mcuWidth, mcuHeight);
    if (mcuHeight == 0 || mcuWidth == 0) return false;
    const uint32_t mcusPerRow = (image.Width() + mcuWidth - 1) / mcuWidth;
    const uint32_t mcuRows = (image.Height() + mcuHeight - 1) / mcuHeight;
    // A restart interval counts at most 65535 MCUs.
    const uint32_t bandMcuRows =
        std::min<uint32_t>((mcuRows + uint32_t(threads) - 1) / uint32_t(threads), 65535 / mcusPerRow);
    if (bandMcuRows == 0 || bandMcuRows >= mcuRows) return false;
    const size_t count = (mcuRows + bandMcuRows - 1) / bandMcuRows;
    std::vector<CMemoryDestination> memory(count);
    std::vector<CJpegPart> parts(count);
    for (size_t b = 0; b < count; ++b) {
        parts[b].nFirstRow = uint32_t(b) * bandMcuRows * mcuHeight;
        parts[b].nRows = std::min(bandMcuRows * mcuHeight, image.Height() - parts[b].nFirstRow);
        parts[b].nRestartInterval = mcusPerRow * bandMcuRows;
        parts[b].pMemory = &memory[b];
    }
    const size_t rowBytes = DirectRows(image) ? 0 : size_t(image.Width()) * 3;
    std::vector<uint8_t> buffers(size_t(threads) * rowBytes);
    std::vector<char> errors(count * sizeof CJpegErrorMgr::szMessage);
    std::vector<uint8_t> failed(count);
    ParallelRows(0, int64_t(count), [&](int64_t b, int thread) {
        failed[size_t(b)] = !WritePart(image, options, parts[size_t(b)],
                                       rowBytes ? buffers.data() + size_t(thread) * rowBytes : nullptr,
                                       errors.data() + size_t(b) * sizeof CJpegErrorMgr::szMessage);
    });
    for (size_t b = 0; b < count; ++b)
        if (failed[b]) {
            error = errors.data() + b * sizeof CJpegErrorMgr::szMessage;
            return false;
        }
    // Each band's scan data lies between its headers and its end-of-image marker.
    bool bWritten = true;
    for (size_t b = 0; b < count && bWritten; ++b) {
        uint8_t* data = memory[b].pData;
        const size_t size = memory[b].nSize;
        size_t heightAt = 0;
        const size_t scan = ScanDataOffset(data, size, heightAt);
        if (scan == 0 || heightAt == 0 || size < scan + 2 || data[size - 2] != 0xFF ||
            data[size - 1] != 0xD9) {
            error = "JPEG: the coder wrote an unexpected layout";
            return false;
        }
        if (b == 0) {
            // The first band's headers, with the height of the whole image.
            data[heightAt] = uint8_t(image.Height() >> 8);
            data[heightAt + 1] = uint8_t(image.Height() & 0xFF);
            bWritten = std::fwrite(data, 1, scan, out) == scan;
        } else {
            const uint8_t restart[2] = {0xFF, uint8_t(0xD0 + (b - 1) % 8)};
            bWritten = std::fwrite(restart, 1, 2, out) == 2;
        }
        bWritten = bWritten && std::fwrite(data + scan, 1, size - 2 - scan, out) == size - 2 - scan;
    }
    const uint8_t end[2] = {0xFF, 0xD9};
    bWritten = bWritten && std::fwrite(end, 1, 2, out) == 2;
    if (!bWritten) error = "JPEG: the file could not be written";
    return bWritten;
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
    if (WriteJpegBands(image, options, out, error)) return true;
    if (!error.empty()) return false;
    std::vector<uint8_t> buffer(DirectRows(image) ? 0 : size_t(image.Width()) * 3);
    CJpegPart whole;
    whole.nRows = image.Height();
    whole.pFile = out;
    char message[sizeof CJpegErrorMgr::szMessage];
    if (WritePart(image, options, whole, buffer.empty() ? nullptr : buffer.data(), message)) return true;
    error = message;
    return false;
}
