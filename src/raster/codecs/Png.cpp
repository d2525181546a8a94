// PNG through libpng. Palette files keep their indices (1, 2->4, 4, 8 bpp), grey files become 8 bpp
// with a grey palette (1-bit grey stays 1 bpp black/white), colour files 24 bpp BGR; 16-bit samples
// are scaled to 8. Alpha of any kind (RGBA, grey+alpha, tRNS) goes to the alpha plane. libpng's
// longjmp never leaves this file.
#include "Codec.h"
#include "PaletteIndex.h"

#include "../MemoryLimit.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <png.h>

namespace {

// Deflate cannot expand data by more than about 1032 times.
constexpr double kMaxPngRatio = 1100.0;

// Passed to libpng as both error and I/O pointer: the read callback walks pData with nPos, and
// PngError leaves its text in szMessage for the setjmp handler.
struct CPngContext {
    const uint8_t* pData = nullptr;
    size_t nSize = 0;
    size_t nPos = 0;
    char szMessage[256] = {};
};

// Must not return: it formats the message and longjmps back to the setjmp in DecodePng or
// EncodePng.
void PngError(png_structp png, png_const_charp message) {
    auto* ctx = static_cast<CPngContext*>(png_get_error_ptr(png));
    std::snprintf(ctx->szMessage, sizeof ctx->szMessage, "PNG: %s", message);
    png_longjmp(png, 1);
}

// Warnings are ignored.
void PngWarning(png_structp, png_const_charp) {}

void PngReadData(png_structp png, png_bytep out, size_t length) {
    auto* ctx = static_cast<CPngContext*>(png_get_io_ptr(png));
    // nPos never exceeds nSize, so the subtraction cannot wrap; a short read becomes a PNG error
    // through the longjmp.
    if (length > ctx->nSize - ctx->nPos) png_error(png, "the file is truncated");
    std::memcpy(out, ctx->pData + ctx->nPos, length);
    ctx->nPos += length;
}

// How a decoded libpng row becomes a container row.
enum class CRowLayout {
    Direct,       // libpng's row is the container's row
    TwoBitToFour, // 2-bit indices widened to nibbles
    GreyAlpha,    // grey, alpha pairs split into the 8 bpp row and the alpha plane
    Bgra,         // BGRA split into the 24 bpp row and the alpha plane
};

void ConvertRow(CRowLayout layout, const uint8_t* src, uint8_t* dst, uint8_t* alpha, uint32_t width) {
    switch (layout) {
    // libpng already wrote straight into the container row.
    case CRowLayout::Direct:
        break;
    case CRowLayout::TwoBitToFour:
        // png_set_packing gives one index per byte; each pair becomes a byte, indices 3 and 1
        // giving 0x31, with a zero low nibble on an odd last pixel.
        for (uint32_t x = 0; x < width; x += 2) {
            const uint8_t hi = src[x], lo = x + 1 < width ? src[x + 1] : 0;
            dst[x / 2] = uint8_t(hi << 4 | lo);
        }
        break;
    case CRowLayout::GreyAlpha:
        for (uint32_t x = 0; x < width; ++x) {
            dst[x] = src[2 * x];
            alpha[x] = src[2 * x + 1];
        }
        break;
    // png_set_bgr makes libpng hand over blue, green, red, alpha.
    case CRowLayout::Bgra:
        for (uint32_t x = 0; x < width; ++x, src += 4, dst += 3) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            alpha[x] = src[3];
        }
        break;
    }
}

// Palette transparency is per index: look every pixel's index up once the row is in place.
void PaletteAlphaRow(const uint8_t* indices, uint32_t bpp, const uint8_t* indexAlpha, uint8_t* alpha,
                     uint32_t width) {
    // Reads the indices back from the finished container row, so it must run after ConvertRow.
    for (uint32_t x = 0; x < width; ++x)
        alpha[x] = indexAlpha[PackedIndex(indices, bpp, x)];
}

uint32_t DpiFromMetres(png_uint_32 perMetre) {
    // 0.0254 metres per inch: 3780 pixels per metre gives 96.012, rounded to 96.
    return uint32_t(std::lround(perMetre * 0.0254));
}

// The part of the decode libpng may jump out of. Owned buffers come from the caller.
bool DecodePng(png_structp png, png_infop info, CPngContext& ctx, CRasterImage& image,
               std::unique_ptr<uint8_t[]>& scratch, std::string& error) {
    // Every png_error, including a truncated read, lands here; buffers owned by the caller are
    // freed after the jump.
    if (setjmp(png_jmpbuf(png))) {
        error = ctx.szMessage;
        return false;
    }
    png_set_read_fn(png, &ctx, PngReadData);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    const int channels = png_get_channels(png, info);
    // Weighs the file size against the source bits per pixel (depth times channels) under the
    // deflate bound.
    if (!CheckDecodeSize(image, width, height, uint32_t(depth * channels), ctx.nSize, kMaxPngRatio, error))
        return false;

    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    uint32_t bpp = 24;
    CRowLayout layout = CRowLayout::Direct;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        // 1, 4 and 8-bit indices are kept as they are; 2-bit indices become 4 bpp through the row
        // conversion.
        bpp = depth == 2 ? 4 : uint32_t(depth);
        if (depth == 2) {
            png_set_packing(png);
            layout = CRowLayout::TwoBitToFour;
        }
    } else {
        // 16-bit samples are scaled to 8, and a tRNS chunk on grey or colour becomes a full alpha
        // channel.
        png_set_scale_16(png);
        if (hasTrns) png_set_tRNS_to_alpha(png);
        const bool alpha = hasTrns || (colorType & PNG_COLOR_MASK_ALPHA);
        if (colorType & PNG_COLOR_MASK_COLOR) {
            png_set_bgr(png);
            layout = alpha ? CRowLayout::Bgra : CRowLayout::Direct;
        } else if (depth == 1 && !alpha) {
            bpp = 1;
        } else {
            bpp = 8;
            // 1, 2 and 4-bit grey are expanded to 8-bit levels, so the grey palette matches them.
            png_set_expand_gray_1_2_4_to_8(png);
            layout = alpha ? CRowLayout::GreyAlpha : CRowLayout::Direct;
        }
    }
    // Returns 7 for Adam7 and 1 otherwise; png_read_update_info must come after all transforms so
    // row sizes reflect them.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    if (!image.Create(width, height, bpp)) {
        error = image.LastError();
        return false;
    }
    uint8_t indexAlpha[256];
    bool paletteAlpha = false;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp colors = nullptr;
        int count = 0;
        // A palette image without PLTE is refused through the longjmp.
        if (png_get_PLTE(png, info, &colors, &count) == 0) png_error(png, "the palette is missing");
        RGBQUAD pal[256] = {};
        for (int i = 0; i < count && i < 256; ++i)
            pal[i] = RGBQUAD{colors[i].blue, colors[i].green, colors[i].red, 0};
        image.SetPalette(pal, uint32_t(count));
        // Indices start opaque; tRNS overrides only its first transCount entries.
        std::memset(indexAlpha, 255, sizeof indexAlpha);
        png_bytep trans = nullptr;
        int transCount = 0;
        if (hasTrns && png_get_tRNS(png, info, &trans, &transCount, nullptr) && trans && transCount > 0) {
            std::memcpy(indexAlpha, trans, size_t(std::min(transCount, 256)));
            paletteAlpha = true;
        }
    } else if (bpp <= 8) {
        image.SetGrayPalette();
    }
    const bool withAlpha = paletteAlpha || layout == CRowLayout::GreyAlpha || layout == CRowLayout::Bgra;
    if (withAlpha && !image.CreateAlpha()) {
        error = image.LastError();
        return false;
    }
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    // Only a resolution in metres is used; a bare aspect ratio leaves DPI unchanged.
    if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER)
        image.SetDpi(long(DpiFromMetres(resX)), long(DpiFromMetres(resY)));

    // Interlaced files fill rows over several passes, so a converted layout needs the whole image
    // in libpng's form first; plain files need one row.
    const size_t rowBytes = png_get_rowbytes(png, info);
    // For Direct layout libpng combines the passes in the container row itself, so no scratch is
    // needed.
    const bool keepAll = layout != CRowLayout::Direct && passes > 1;
    if (layout != CRowLayout::Direct) {
        // One row suffices unless the whole image must be kept: 1000 RGBA pixels give 4000 bytes
        // per row, 4,000,000 for 1000 rows.
        const uint64_t scratchBytes = uint64_t(rowBytes) * (keepAll ? height : 1);
        if (!CanAllocateBytes(scratchBytes)) png_error(png, "not enough memory for an interlaced image");
        scratch.reset(new (std::nothrow) uint8_t[scratchBytes]);
        if (!scratch) png_error(png, "not enough memory for an interlaced image");
    }
    const auto convert = [&](uint32_t y, const uint8_t* src) {
        const uint32_t row = height - 1 - y;
        ConvertRow(layout, src, image.RowBits(row), withAlpha ? image.AlphaRow(row) : nullptr, width);
        if (paletteAlpha) PaletteAlphaRow(image.RowBits(row), bpp, indexAlpha, image.AlphaRow(row), width);
    };
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t* dst = layout == CRowLayout::Direct ? image.RowBits(height - 1 - y)
                                                        : scratch.get() + (keepAll ? y * rowBytes : 0);
            png_read_row(png, dst, nullptr);
            // A row is complete only after the last pass, so conversion and palette alpha run
            // then.
            if (!keepAll && (layout != CRowLayout::Direct || paletteAlpha) && pass == passes - 1)
                convert(y, dst);
        }
    }
    if (keepAll)
        for (uint32_t y = 0; y < height; ++y)
            convert(y, scratch.get() + y * rowBytes);
    return true;
}

// How container rows become libpng rows (libpng takes BGR(A) through png_set_bgr).
enum class CWriteLayout {
    Direct,    // the stored row: 24 bpp BGR, indices, or grey levels of a grey ramp
    GreyAlpha, // 8 bpp grey ramp interleaved with the alpha plane
    Bgra,      // colours (palette looked up) interleaved with the alpha plane
};

// For Direct the container row is returned as it is; otherwise buffer, at least 4 bytes per pixel,
// is filled with interleaved samples and returned.
const uint8_t* EncoderRow(const CRasterImage& image, CWriteLayout layout, uint32_t y, uint8_t* buffer) {
    const uint32_t row = image.Height() - 1 - y;
    const uint8_t* src = image.RowBits(row);
    if (layout == CWriteLayout::Direct) return src;
    const uint8_t* alpha = image.AlphaRow(row);
    const uint32_t width = image.Width();
    if (layout == CWriteLayout::GreyAlpha) {
        for (uint32_t x = 0; x < width; ++x) {
            buffer[2 * x] = src[x];
            buffer[2 * x + 1] = alpha[x];
        }
    } else if (image.IsIndexed()) {
        const RGBQUAD* pal = image.Palette();
        const uint32_t bpp = image.Bpp();
        for (uint32_t x = 0; x < width; ++x) {
            const RGBQUAD c = pal[PackedIndex(src, bpp, x)];
            uint8_t* d = buffer + 4 * x;
            d[0] = c.rgbBlue;
            d[1] = c.rgbGreen;
            d[2] = c.rgbRed;
            d[3] = alpha[x];
        }
    } else {
        for (uint32_t x = 0; x < width; ++x, src += 3) {
            uint8_t* d = buffer + 4 * x;
            d[0] = src[0];
            d[1] = src[1];
            d[2] = src[2];
            d[3] = alpha[x];
        }
    }
    return buffer;
}

bool EncodePng(png_structp png, png_infop info, CPngContext& ctx, const CRasterImage& image,
               const CCodecOptions& options, FILE* out, std::unique_ptr<uint8_t[]>& buffer,
               std::string& error) {
    if (setjmp(png_jmpbuf(png))) {
        error = ctx.szMessage;
        return false;
    }
    png_init_io(png, out);
    const uint32_t width = image.Width(), height = image.Height();
    // A grey ramp is written as grey, since its indices are already grey levels.
    const bool grey = IsGreyRamp(image);
    int colorType = PNG_COLOR_TYPE_RGB, depth = 8;
    CWriteLayout layout = CWriteLayout::Direct;
    if (image.HasAlpha()) {
        // Per-pixel alpha does not fit a palette, so indexed colour images with alpha go out as RGBA.
        const bool greyAlpha = grey && image.Bpp() == 8;
        colorType = greyAlpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_RGBA;
        layout = greyAlpha ? CWriteLayout::GreyAlpha : CWriteLayout::Bgra;
    } else if (image.IsIndexed()) {
        colorType = grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE;
        depth = int(image.Bpp());
    }
    const int interlace = (options.nOption & PNG_INTERLACED) ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
    png_set_IHDR(png, info, width, height, depth, colorType, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        // The palette is reordered from blue, green, red to libpng's red, green, blue.
        png_color colors[256];
        const RGBQUAD* pal = image.Palette();
        for (uint32_t i = 0; i < image.ColorCount(); ++i)
            colors[i] = png_color{pal[i].rgbRed, pal[i].rgbGreen, pal[i].rgbBlue};
        png_set_PLTE(png, info, colors, int(image.ColorCount()));
    }
    // Inches to metres: 96 DPI gives 3779.53, rounded to 3780 pixels per metre.
    png_set_pHYs(png, info, png_uint_32(std::lround(image.DpiX() / 0.0254)),
                 png_uint_32(std::lround(image.DpiY() / 0.0254)), PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // Set after png_write_info and only for colour types, so libpng takes the container's BGR(A)
    // rows; grey and palette rows are unaffected.
    if (colorType == PNG_COLOR_TYPE_RGB || colorType == PNG_COLOR_TYPE_RGBA) png_set_bgr(png);
    const int passes = png_set_interlace_handling(png);
    if (layout != CWriteLayout::Direct) {
        // Four bytes per pixel fits both GreyAlpha (two) and Bgra (four).
        buffer.reset(new (std::nothrow) uint8_t[size_t(width) * 4]);
        if (!buffer) png_error(png, "not enough memory");
    }
    // Interlaced output feeds every row once per pass; libpng picks out each pass's pixels.
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < height; ++y)
            png_write_row(png, EncoderRow(image, layout, y, buffer.get()));
    png_write_end(png, info);
    return true;
}

} // namespace

bool IsPng(const uint8_t* data, size_t size) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Compares the fixed 8-byte PNG signature.
    return size >= 8 && std::memcmp(data, kSignature, 8) == 0;
}

bool ReadPng(const uint8_t* data, size_t size, CRasterImage& image, std::string& error) {
    CPngContext ctx;
    ctx.pData = data;
    ctx.nSize = size;
    // ctx serves as the error pointer here; DecodePng also makes it the read I/O pointer.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "Not enough memory to read the PNG file";
        return false;
    }
    // Declared outside DecodePng so it is freed here even when libpng jumps out.
    std::unique_ptr<uint8_t[]> scratch;
    const bool ok = DecodePng(png, info, ctx, image, scratch, error);
    // Runs on success and failure alike, freeing both structs.
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

bool WritePng(const CRasterImage& image, const CCodecOptions& options, FILE* out, std::string& error) {
    CPngContext ctx;
    // Output goes to the FILE through png_init_io; ctx only carries error text.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "Not enough memory to write the PNG file";
        return false;
    }
    std::unique_ptr<uint8_t[]> buffer;
    const bool ok = EncodePng(png, info, ctx, image, options, out, buffer, error);
    // Runs on success and failure alike, freeing both structs.
    png_destroy_write_struct(&png, &info);
    return ok;
}
