// TIFF through libtiff, first image of the file. The common layouts (bilevel, 4/8/16-bit grey,
// 1/4/8-bit palette, 8-bit RGB with or without alpha, JPEG-compressed YCbCr) are decoded strip by
// strip or tile by tile straight into the container; every other layout goes through libtiff's RGBA
// reader. Errors are collected by per-handle handlers, so loads on several threads do not meet.
#include "Codec.h"
#include "PaletteIndex.h"

#include "../MemoryLimit.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include <tiffio.h>

namespace {

// One of these is passed as the client handle and as handler user data for each open, holding the
// in-memory file and read position for reading or the output stream for writing. Each load has its
// own message buffer, so errors from loads on several threads stay apart.
struct CTiffIo {
    const uint8_t* pData = nullptr; // reading: the file in memory
    size_t nSize = 0;
    // May pass nSize after a seek beyond the end; MemRead then returns 0 rather than reading out
    // of bounds.
    uint64_t nPos = 0;
    FILE* pFile = nullptr; // writing
    // Stays empty until TiffError fills it; TiffMessage then uses it in place of its fallback
    // text.
    char szMessage[256] = {};
};

// Keeps only the first error, prefixed with "TIFF: ", and vsnprintf truncates it to the buffer.
// Returning nonzero tells libtiff the message was handled, so the process-wide handler is not
// called too.
int TiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* io = static_cast<CTiffIo*>(user);
    if (io->szMessage[0] == '\0') { // the first error says what went wrong, later ones follow from it
        const int n = std::snprintf(io->szMessage, sizeof io->szMessage, "TIFF: ");
        std::vsnprintf(io->szMessage + n, sizeof io->szMessage - size_t(n), fmt, ap);
    }
    return 1;
}

// Warnings are dropped; returning nonzero likewise keeps them from the process-wide handler.
int TiffWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// Copies at most what remains after nPos, so a read near the end comes back short: 100 bytes asked
// with 40 left gives 40. A read at or past the end gives 0.
tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
    auto* io = static_cast<CTiffIo*>(h);
    if (n <= 0 || io->nPos >= io->nSize) return 0;
    const size_t count = std::min<size_t>(size_t(n), io->nSize - size_t(io->nPos));
    std::memcpy(buf, io->pData + io->nPos, count);
    io->nPos += count;
    return tmsize_t(count);
}
// The in-memory handle is opened read-only, and any write attempt fails with -1.
tmsize_t MemWrite(thandle_t, void*, tmsize_t) {
    return -1;
}
// whence picks the base: the current position, the end, or the start. Offsets are unsigned, so
// only a sum that overflows 64 bits is refused. Seeking past the end is allowed, and later reads
// there return 0.
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* io = static_cast<CTiffIo*>(h);
    const uint64_t base = whence == SEEK_CUR ? io->nPos : whence == SEEK_END ? io->nSize : 0;
    if (off > UINT64_MAX - base) return toff_t(-1);
    io->nPos = base + off;
    return io->nPos;
}
// Closing does nothing: the memory belongs to the caller of ReadTiff and the stream to the caller
// of WriteTiff.
int NoClose(thandle_t) {
    return 0;
}
toff_t MemSize(thandle_t h) {
    return static_cast<CTiffIo*>(h)->nSize;
}
// libtiff reads mapped files without copying and never writes into them.
int MemMap(thandle_t h, void** base, toff_t* size) {
    auto* io = static_cast<CTiffIo*>(h);
    *base = const_cast<uint8_t*>(io->pData);
    *size = io->nSize;
    return 1;
}
void MemUnmap(thandle_t, void*, toff_t) {}

// Returns the byte count from fread; a short count is how libtiff learns of the failure.
tmsize_t FileRead(thandle_t h, void* buf, tmsize_t n) {
    return tmsize_t(std::fread(buf, 1, size_t(n), static_cast<CTiffIo*>(h)->pFile));
}
// Same for fwrite: a count below n reports the failed write.
tmsize_t FileWrite(thandle_t h, void* buf, tmsize_t n) {
    return tmsize_t(std::fwrite(buf, 1, size_t(n), static_cast<CTiffIo*>(h)->pFile));
}
// Offsets that do not fit a signed off_t are refused before fseeko. The new position comes from
// ftello, and failure returns -1 as toff_t.
toff_t FileSeek(thandle_t h, toff_t off, int whence) {
    FILE* f = static_cast<CTiffIo*>(h)->pFile;
    if (off > uint64_t(INT64_MAX) || fseeko(f, off_t(off), whence) != 0) return toff_t(-1);
    return toff_t(ftello(f));
}
// Through the stream alone: the stream a save writes to has no descriptor of its own.
toff_t FileSize(thandle_t h) {
    FILE* f = static_cast<CTiffIo*>(h)->pFile;
    // Remember the position, seek to the end to measure, then return to the remembered position.
    // Any failed step reports size 0.
    const off_t at = ftello(f);
    if (at < 0 || fseeko(f, 0, SEEK_END) != 0) return 0;
    const off_t end = ftello(f);
    return fseeko(f, at, SEEK_SET) == 0 && end >= 0 ? toff_t(end) : 0;
}
// Returning 0 makes libtiff read the output through FileRead instead of mapping it.
int NoMap(thandle_t, void**, toff_t*) {
    return 0;
}

// The per-handle options: our error handlers and a cap on any single allocation libtiff makes.
std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> MakeOptions(CTiffIo& io) {
    // Null on allocation failure, which both callers report as lack of memory. The handlers keep
    // &io, so io must outlive any TIFF handle opened with these options.
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(),
                                                                      TIFFOpenOptionsFree);
    if (!opts) return opts;
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), TiffError, &io);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), TiffWarning, &io);
    // Start at 2 GiB and halve while CanAllocateBytes refuses it, never below 16 MiB. For example,
    // if 512 MiB is accepted but 1 GiB is not, the cap ends at 512 MiB.
    tmsize_t cap = tmsize_t(1) << 31;
    while (cap > (tmsize_t(1) << 24) && !CanAllocateBytes(uint64_t(cap)))
        cap /= 2;
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), cap);
    return opts;
}

// Lets CTiffPtr close the handle on every return path. Through NoClose, closing leaves the
// caller's data or stream open.
struct CTiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using CTiffPtr = std::unique_ptr<TIFF, CTiffCloser>;

// libtiff's own first error is more specific than the caller's generic text, so it wins whenever
// one was recorded.
std::string TiffMessage(const CTiffIo& io, const char* fallback) {
    return io.szMessage[0] ? std::string(io.szMessage) : std::string(fallback);
}

// ---- Reading ----

// How decoded samples of one strip or tile row become container pixels.
enum class CSampleKind {
    Bits,      // 1, 4 or 8 bits per pixel as stored (indices or grey levels)
    Grey16,    // 16-bit grey scaled to 8
    GreyAlpha, // 8-bit grey + alpha
    Rgb,       // 8-bit RGB (and ignored extra samples) to BGR
    RgbAlpha,  // 8-bit RGB + alpha to BGR and the alpha plane
};

// Filled by DirectLayout and read by ConvertSamples for every strip or tile row.
struct CSampleLayout {
    CSampleKind kind = CSampleKind::Bits;
    uint32_t nBpp = 0;    // container depth
    // For example: 2 for 8-bit grey plus alpha, and 4 for RGB plus one extra sample. With a fourth
    // unspecified sample, that sample is skipped.
    uint32_t nStride = 0; // bytes per source pixel for the byte kinds
    bool bInvert = false; // min-is-white grey
    bool bPremultiplied = false;
};

// Undoes premultiplication with rounding. It is clamped because a damaged file may store colour
// above alpha, and zero alpha gives black. Example: c=64, a=128 gives (16320+64)/128 = 128.
uint8_t Unpremultiply(uint8_t c, uint8_t a) {
    if (a == 0) return 0;
    return uint8_t(std::min(255u, (c * 255u + a / 2) / a));
}

// Converts `count` pixels starting at column x0 (a multiple of 8 for sub-byte depths: tiles are
// multiples of 16 wide) from src into the container row and its alpha row.
void ConvertSamples(const CSampleLayout& lay, const uint8_t* src, uint8_t* row, uint8_t* alpha, uint32_t x0,
                    uint32_t count) {
    // Writes pixels x0 to x0+count-1 of one container row. The row and alpha pointers come from
    // the caller, already flipped to the container's bottom-up order.
    switch (lay.kind) {
    case CSampleKind::Bits: {
        // Sub-byte rows are copied byte for byte, so x0*nBpp must fall on a byte boundary. At 1
        // bpp, x0=16 starts at byte 2, and count=10 copies 2 bytes, with the last one partly
        // padding.
        uint8_t* dst = row + size_t(x0) * lay.nBpp / 8;
        const size_t bytes = (size_t(count) * lay.nBpp + 7) / 8;
        if (!lay.bInvert) {
            std::memcpy(dst, src, bytes);
        } else {
            // Complementing whole bytes flips each packed 1-, 4- or 8-bit level at once; a 4-bit
            // level 3 becomes 12.
            for (size_t i = 0; i < bytes; ++i)
                dst[i] = uint8_t(~src[i]);
        }
        break;
    }
    case CSampleKind::Grey16: {
        uint8_t* dst = row + x0;
        // XOR with 255 equals 255 minus the level, which gives min-is-white inversion on the 8-bit
        // result.
        const uint8_t flip = lay.bInvert ? 255 : 0;
        for (uint32_t x = 0; x < count; ++x) {
            uint16_t v;
            std::memcpy(&v, src + 2 * x, 2); // libtiff hands samples over in native byte order
            // Rounded scaling to 8 bits: 65535 maps to 255, and 32768 gives (8355840+32767)/65535
            // = 128.
            dst[x] = uint8_t(((v * 255u + 32767u) / 65535u) ^ flip);
        }
        break;
    }
    case CSampleKind::GreyAlpha: {
        uint8_t* dst = row + x0;
        uint8_t* a = alpha + x0;
        const uint8_t flip = lay.bInvert ? 255 : 0;
        for (uint32_t x = 0; x < count; ++x, src += lay.nStride) {
            // Sample 0 is the grey level and sample 1 the alpha; nStride steps over any further
            // extra samples.
            const uint8_t g = lay.bPremultiplied ? Unpremultiply(src[0], src[1]) : src[0];
            dst[x] = g ^ flip;
            a[x] = src[1];
        }
        break;
    }
    case CSampleKind::Rgb: {
        uint8_t* dst = row + size_t(x0) * 3;
        for (uint32_t x = 0; x < count; ++x, src += lay.nStride, dst += 3) {
            // File order is RGB, and the container stores BGR.
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
        break;
    }
    case CSampleKind::RgbAlpha: {
        uint8_t* dst = row + size_t(x0) * 3;
        uint8_t* a = alpha + x0;
        for (uint32_t x = 0; x < count; ++x, src += lay.nStride, dst += 3) {
            // Alpha is the fourth sample, after the three colour samples.
            const uint8_t al = src[3];
            if (lay.bPremultiplied) {
                dst[0] = Unpremultiply(src[2], al);
                dst[1] = Unpremultiply(src[1], al);
                dst[2] = Unpremultiply(src[0], al);
            } else {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
            a[x] = al;
        }
        break;
    }
    }
}

// Tags of the first directory, with libtiff's defaults filled in for absent tags, except
// Photometric and ExtraSamples.
struct CTiffInfo {
    uint32_t nWidth = 0, nHeight = 0;
    uint16_t nSpp = 1, nBps = 1, nPhotometric = PHOTOMETRIC_MINISBLACK, nPlanar = PLANARCONFIG_CONTIG;
    uint16_t nCompression = COMPRESSION_NONE, nOrientation = ORIENTATION_TOPLEFT,
             nSampleFormat = SAMPLEFORMAT_UINT;
    uint16_t nExtra = 0;
    // Stays unspecified when the file has no ExtraSamples tag, and later code reads that as no
    // alpha.
    uint16_t nFirstExtra = EXTRASAMPLE_UNSPECIFIED; // the kind of the first extra sample
    // Without a Photometric tag, ReadTiff never takes the direct path, and the file goes to the
    // RGBA reader.
    bool bHasPhotometric = false;
};

// Fails only when width or height is missing. ExtraSamples yields a count and an array of kinds,
// and only the first kind is kept.
bool ReadInfo(TIFF* tif, CTiffInfo& info) {
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &info.nWidth) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &info.nHeight))
        return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &info.nSpp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &info.nBps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &info.nPlanar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &info.nCompression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &info.nOrientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &info.nSampleFormat);
    info.bHasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &info.nPhotometric) != 0;
    uint16_t* extraKinds = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &info.nExtra, &extraKinds) && info.nExtra > 0 && extraKinds)
        info.nFirstExtra = extraKinds[0];
    return true;
}

// Layouts decoded without libtiff's RGBA reader; false sends the file there.
bool DirectLayout(const CTiffInfo& info, CSampleLayout& lay) {
    // Anything but unsigned samples in top-left order is left to the RGBA reader, as is a
    // multi-sample planar file.
    if (info.nSampleFormat != SAMPLEFORMAT_UINT || info.nOrientation != ORIENTATION_TOPLEFT) return false;
    if (info.nSpp > 1 && info.nPlanar != PLANARCONFIG_CONTIG) return false;
    // Only an associated or unassociated first extra sample counts as alpha; unspecified extras
    // are ignored.
    const bool alpha = info.nExtra > 0 && info.nFirstExtra != EXTRASAMPLE_UNSPECIFIED;
    lay.bPremultiplied = info.nFirstExtra == EXTRASAMPLE_ASSOCALPHA;
    // Samples that are not extras. The min keeps a bad nExtra above nSpp from wrapping: 4 samples
    // with 1 extra gives 3.
    const uint32_t colour = info.nSpp - std::min<uint32_t>(info.nSpp, info.nExtra);
    switch (info.nPhotometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        if (colour != 1) return false;
        lay.bInvert = info.nPhotometric == PHOTOMETRIC_MINISWHITE;
        // A single grey sample of 1, 4 or 8 bits is kept as stored and shown through a grey
        // palette.
        if (info.nSpp == 1 && (info.nBps == 1 || info.nBps == 4 || info.nBps == 8)) {
            lay.kind = CSampleKind::Bits;
            lay.nBpp = info.nBps;
        } else if (info.nSpp == 1 && info.nBps == 16) {
            lay.kind = CSampleKind::Grey16;
            lay.nBpp = 8;
        } else if (info.nBps == 8 && alpha) {
            lay.kind = CSampleKind::GreyAlpha;
            lay.nBpp = 8;
        } else {
            return false;
        }
        // For 1- and 4-bit single samples this rounds down to 0 bytes, which the Bits kind never
        // reads.
        lay.nStride = info.nSpp * info.nBps / 8;
        return true;
    case PHOTOMETRIC_PALETTE:
        // The colours come from the ColorMap, which ReadTiff loads through SetTiffPalette.
        if (info.nSpp != 1 || (info.nBps != 1 && info.nBps != 4 && info.nBps != 8)) return false;
        lay.kind = CSampleKind::Bits;
        lay.nBpp = info.nBps;
        return true;
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR: // only reaches here JPEG-compressed, with libjpeg converting to RGB
        // Needs exactly three 8-bit colour samples; 4 samples with one unspecified extra still
        // qualifies, as Rgb with stride 4.
        if (info.nBps != 8 || colour != 3) return false;
        // ReadTiff sets JPEGCOLORMODE_RGB only for JPEG YCbCr, so any other YCbCr must go to the
        // RGBA reader.
        if (info.nPhotometric == PHOTOMETRIC_YCBCR && info.nCompression != COMPRESSION_JPEG) return false;
        lay.kind = alpha ? CSampleKind::RgbAlpha : CSampleKind::Rgb;
        lay.nBpp = 24;
        lay.nStride = info.nSpp;
        return true;
    default:
        return false;
    }
}

// A missing colour map fails the load with a message instead of leaving the palette unset.
bool SetTiffPalette(TIFF* tif, const CTiffInfo& info, CRasterImage& image, std::string& error) {
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) {
        error = "The TIFF file has no colour map";
        return false;
    }
    // DirectLayout admits only 1, 4 or 8 bits here, so n is 2, 16 or 256.
    const uint32_t n = 1u << info.nBps;
    // Some writers store 8-bit values in the 16-bit colour map; take those as they are.
    bool eightBit = true;
    // The scan stops at the first entry of 256 or more; if every entry fits in 8 bits, the map is
    // treated as 8-bit values.
    for (uint32_t i = 0; i < n && eightBit; ++i)
        eightBit = r[i] < 256 && g[i] < 256 && b[i] < 256;
    const auto level = [eightBit](uint16_t v) {
        // Otherwise 16-bit values are scaled with rounding: 65535 gives 255 and 257 gives 1.
        return uint8_t(eightBit ? v : (v * 255u + 32767u) / 65535u);
    };
    RGBQUAD pal[256];
    for (uint32_t i = 0; i < n; ++i)
        pal[i] = RGBQUAD{level(b[i]), level(g[i]), level(r[i]), 0};
    image.SetPalette(pal, n);
    return true;
}

// Bytes of the container per file byte a compression can reach; uncompressed rows may be shorter
// than the container's 4-byte padded ones. Fax codings code a blank row in a bit or two.
double MaxRatio(uint16_t compression) {
    // Compressions not listed (LZW, Deflate, JPEG and others) share the default ratio.
    switch (compression) {
    case COMPRESSION_NONE:
        return 4.0;
    case COMPRESSION_PACKBITS:
        return 256.0;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
        return 65536.0;
    default:
        return 4096.0;
    }
}

// Decodes into an already created image with palette set. One buffer holds one strip or tile at a
// time, and each file row y lands in stored row height-1-y because the container is bottom-up.
bool ReadDirect(TIFF* tif, const CTiffInfo& info, const CSampleLayout& lay, CTiffIo& io, CRasterImage& image,
                std::string& error) {
    const uint32_t width = info.nWidth, height = info.nHeight;
    const bool withAlpha = lay.kind == CSampleKind::GreyAlpha || lay.kind == CSampleKind::RgbAlpha;
    if (withAlpha && !image.CreateAlpha()) {
        error = image.LastError();
        return false;
    }
    const bool tiled = TIFFIsTiled(tif) != 0;
    // Sizes come from libtiff's own computation; zero means the tags are bad or the size
    // overflowed.
    const uint64_t bufBytes = tiled ? uint64_t(TIFFTileSize64(tif)) : uint64_t(TIFFStripSize64(tif));
    if (bufBytes == 0 || !CanAllocateBytes(bufBytes)) {
        error = TiffMessage(io, "The TIFF file declares an absurd strip or tile size");
        return false;
    }
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[bufBytes]);
    if (!buf) {
        error = "Not enough memory to read the TIFF file";
        return false;
    }
    // Prefers the message libtiff recorded during the failing call.
    const auto decodeFailed = [&] {
        error = TiffMessage(io, "The TIFF file is damaged");
        return false;
    };
    if (tiled) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        const uint64_t tileRow = uint64_t(TIFFTileRowSize64(tif));
        // Sub-byte tiles need a width that is a multiple of 8 for the byte-aligned copies in
        // ConvertSamples. A tile whose rows exceed the buffer would be read past its end.
        if (tw == 0 || th == 0 || (lay.nBpp < 8 && tw % 8 != 0) || tileRow * th > bufBytes)
            return decodeFailed();
        for (uint32_t ty = 0; ty < height; ty += th) {
            for (uint32_t tx = 0; tx < width; tx += tw) {
                // TIFFComputeTile turns the tile's top-left pixel into its tile index.
                if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0), buf.get(),
                                        tmsize_t(bufBytes)) < 0)
                    return decodeFailed();
                // Edge tiles are clipped to the image. With width 100 and tile width 64, the tile
                // at tx=64 converts 36 columns and ignores the padding.
                const uint32_t rows = std::min(th, height - ty), cols = std::min(tw, width - tx);
                for (uint32_t r = 0; r < rows; ++r) {
                    const uint32_t stored = height - 1 - (ty + r);
                    ConvertSamples(lay, buf.get() + r * tileRow, image.RowBits(stored),
                                   withAlpha ? image.AlphaRow(stored) : nullptr, tx, cols);
                }
            }
        }
        return true;
    }
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // A zero RowsPerStrip becomes 1, and counts above the height, such as the default for a
    // single-strip file, become the height.
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, height);
    const uint64_t scanline = uint64_t(TIFFScanlineSize64(tif));
    // A whole strip of scanlines must fit the buffer, since the conversion below indexes it row by
    // row.
    if (scanline == 0 || scanline * rowsPerStrip > bufBytes) return decodeFailed();
    for (uint32_t y0 = 0; y0 < height; y0 += rowsPerStrip) {
        const uint32_t rows = std::min(rowsPerStrip, height - y0);
        // Only this strip's rows are requested, as the last strip may be shorter: height 10 with 4
        // rows per strip gives strips of 4, 4 and 2.
        if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, 0), buf.get(), tmsize_t(scanline * rows)) < 0)
            return decodeFailed();
        for (uint32_t r = 0; r < rows; ++r) {
            const uint32_t stored = height - 1 - (y0 + r);
            ConvertSamples(lay, buf.get() + r * scanline, image.RowBits(stored),
                           withAlpha ? image.AlphaRow(stored) : nullptr, 0, width);
        }
    }
    return true;
}

// Anything else (planar files, YCbCr, CMYK, Lab, 2-bit, 16-bit colour, other orientations, old JPEG).
bool ReadThroughRgba(TIFF* tif, const CTiffInfo& info, CTiffIo& io, CRasterImage& image, std::string& error) {
    char message[1024] = {};
    // TIFFRGBAImageOK explains in message why a layout cannot be read.
    if (!TIFFRGBAImageOK(tif, message)) {
        error = std::string("Unsupported TIFF layout: ") + message;
        return false;
    }
    const uint32_t width = info.nWidth, height = info.nHeight;
    // The temporary raster and the image are checked together, as both are held at once.
    const uint64_t rasterBytes = uint64_t(width) * height * 4;
    if (!CanAllocateBytes(rasterBytes + image.ImageBytes())) {
        error = "Not enough memory to load a TIFF image of " + std::to_string(width) + " x " +
                std::to_string(height) + " pixels";
        return false;
    }
    std::unique_ptr<uint32_t[]> raster(new (std::nothrow) uint32_t[size_t(width) * height]);
    if (!raster) {
        error = "Not enough memory to read the TIFF file";
        return false;
    }
    // Bottom-left origin gives the container's bottom-up row order.
    if (!TIFFReadRGBAImageOriented(tif, width, height, raster.get(), ORIENTATION_BOTLEFT, 1)) {
        error = TiffMessage(io, "The TIFF file is damaged");
        return false;
    }
    // Same alpha rule as DirectLayout: an unspecified first extra sample is not treated as alpha.
    const bool alpha = info.nExtra > 0 && info.nFirstExtra != EXTRASAMPLE_UNSPECIFIED;
    if (alpha && !image.CreateAlpha()) {
        error = image.LastError();
        return false;
    }
    for (uint32_t row = 0; row < height; ++row) {
        const uint32_t* src = raster.get() + size_t(row) * width;
        uint8_t* dst = image.RowBits(row);
        uint8_t* a = alpha ? image.AlphaRow(row) : nullptr;
        for (uint32_t x = 0; x < width; ++x, dst += 3) {
            const uint32_t p = src[x];
            // The macros pull the channel bytes out of libtiff's packed 32-bit pixel.
            const auto r = uint8_t(TIFFGetR(p)), g = uint8_t(TIFFGetG(p)), b = uint8_t(TIFFGetB(p));
            if (a) {
                // libtiff's RGBA output is premultiplied.
                const auto al = uint8_t(TIFFGetA(p));
                dst[0] = Unpremultiply(b, al);
                dst[1] = Unpremultiply(g, al);
                dst[2] = Unpremultiply(r, al);
                a[x] = al;
            } else {
                dst[0] = b;
                dst[1] = g;
                dst[2] = r;
            }
        }
    }
    return true;
}

// Units other than inch and centimetre, including none, leave the image's DPI as it was.
void ReadResolution(TIFF* tif, CRasterImage& image) {
    float xres = 0, yres = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit != RESUNIT_INCH && unit != RESUNIT_CENTIMETER) return;
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) || !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres))
        return;
    // Pixels per centimetre become DPI: 118.11 times 2.54 gives 300.
    const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    const auto dpi = [&](float v) {
        const double d = double(v) * scale;
        // Non-finite values, values below 1 and values of a million or more become 0.
        return std::isfinite(d) && d >= 1.0 && d < 1e6 ? long(std::lround(d)) : 0L;
    };
    image.SetDpi(dpi(xres), dpi(yres));
}

// ---- Writing ----

// Row formats handed to libtiff; the stored row is used as is where it already fits.
enum class CTiffRow {
    Stored,    // indices or grey levels as stored
    Grey,      // grey level of each palette entry, 8 bits
    Rgb,       // 24 bpp or palette colours as RGB
    Rgba,      // the same plus the alpha plane
    GreyAlpha, // 8-bit grey ramp plus the alpha plane
};

// y counts rows from the top as written to the file; the container is bottom-up. The result is
// either the stored row itself or buffer, which must hold width*4 bytes.
const uint8_t* TiffRowOf(const CRasterImage& image, CTiffRow kind, uint32_t y, uint8_t* buffer) {
    const uint32_t row = image.Height() - 1 - y;
    const uint8_t* src = image.RowBits(row);
    if (kind == CTiffRow::Stored) return src;
    const uint8_t* alpha = image.HasAlpha() ? image.AlphaRow(row) : nullptr;
    const uint32_t width = image.Width();
    // PlanTiff picks GreyAlpha only for 8-bit grey-ramp images, so the stored index byte is
    // already the grey level.
    if (kind == CTiffRow::GreyAlpha) {
        for (uint32_t x = 0; x < width; ++x) {
            buffer[2 * x] = src[x];
            buffer[2 * x + 1] = alpha[x];
        }
        return buffer;
    }
    // Bytes per output pixel: 1 for grey, 3 for RGB, 4 for RGBA.
    const uint32_t step = kind == CTiffRow::Grey ? 1 : kind == CTiffRow::Rgb ? 3 : 4;
    if (image.IsIndexed()) {
        const RGBQUAD* pal = image.Palette();
        const uint32_t bpp = image.Bpp();
        uint8_t* d = buffer;
        for (uint32_t x = 0; x < width; ++x, d += step) {
            // PackedIndex takes pixel x out of a row packed at bpp bits per pixel.
            const RGBQUAD c = pal[PackedIndex(src, bpp, x)];
            d[0] = c.rgbRed;
            // Grey output writes the red component alone as the level.
            if (step == 1) continue;
            d[1] = c.rgbGreen;
            d[2] = c.rgbBlue;
            if (step == 4) d[3] = alpha[x];
        }
    } else {
        uint8_t* d = buffer;
        for (uint32_t x = 0; x < width; ++x, d += step, src += 3) {
            // The container's BGR becomes RGB for the file.
            d[0] = src[2];
            d[1] = src[1];
            d[2] = src[0];
            if (step == 4) d[3] = alpha[x];
        }
    }
    return buffer;
}

// The defaults describe 8-bit RGB with LZW; PlanTiff overrides what differs.
struct CTiffPlan {
    CTiffRow row = CTiffRow::Stored;
    uint16_t nCompression = COMPRESSION_LZW;
    uint16_t nPhotometric = PHOTOMETRIC_RGB;
    uint16_t nBps = 8;
    uint16_t nSpp = 3;
    bool bPredictor = false;
};

// TIFF_AUTO: LZW for everything; 24 bpp images also get the horizontal predictor, which is what makes
// LZW pay off on photographs. JPEG cannot carry alpha or palettes: those images go out as grey or RGB.
CTiffPlan PlanTiff(const CRasterImage& image, uint32_t option) {
    // Any option other than TIFF_NONE or TIFF_JPEG gets LZW.
    CTiffPlan plan;
    plan.nCompression = option == TIFF_NONE   ? COMPRESSION_NONE
                        : option == TIFF_JPEG ? COMPRESSION_JPEG
                                              : COMPRESSION_LZW;
    const bool jpeg = plan.nCompression == COMPRESSION_JPEG;
    // JPEG drops the alpha plane, because these JPEG layouts carry no extra sample.
    const bool alpha = image.HasAlpha() && !jpeg;
    if (!image.IsIndexed()) {
        plan.row = alpha ? CTiffRow::Rgba : CTiffRow::Rgb;
        plan.nSpp = alpha ? 4 : 3;
        plan.bPredictor = plan.nCompression == COMPRESSION_LZW;
    } else if (jpeg) {
        const bool grey = image.IsGrayScale();
        // Indexed grey images are written as 8-bit grey: the stored row if it is already an 8-bit
        // ramp, otherwise levels looked up per pixel. Colour palettes are expanded to RGB.
        plan.row = grey ? (image.Bpp() == 8 && IsGreyRamp(image) ? CTiffRow::Stored : CTiffRow::Grey)
                        : CTiffRow::Rgb;
        plan.nSpp = grey ? 1 : 3;
        plan.nPhotometric = grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    } else if (alpha) {
        // An 8-bit grey ramp with alpha goes out as two samples; any other palette with alpha is
        // expanded to RGBA.
        const bool greyAlpha = image.Bpp() == 8 && IsGreyRamp(image);
        plan.row = greyAlpha ? CTiffRow::GreyAlpha : CTiffRow::Rgba;
        plan.nSpp = greyAlpha ? 2 : 4;
        plan.nPhotometric = greyAlpha ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    } else {
        // Indexed images without alpha keep their bit depth and rows; a grey ramp needs no colour
        // map and is marked min-is-black.
        plan.row = CTiffRow::Stored;
        plan.nSpp = 1;
        plan.nBps = uint16_t(image.Bpp());
        plan.nPhotometric = IsGreyRamp(image) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_PALETTE;
    }
    if (jpeg && plan.nSpp == 3) plan.nPhotometric = PHOTOMETRIC_YCBCR; // libjpeg converts our RGB rows
    return plan;
}

// The chain stops at the first tag libtiff rejects and returns false. RowsPerStrip comes last,
// because libtiff derives its default from the size tags set before it.
bool SetTags(TIFF* tif, const CRasterImage& image, const CTiffPlan& plan, int quality) {
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.Width()) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.Height()) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, plan.nBps) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, plan.nSpp) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, plan.nCompression) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, plan.nPhotometric) &&
              TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
              TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(image.DpiX())) &&
              TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(image.DpiY()));
    if (ok && plan.bPredictor) ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // Two or four samples always mean one extra sample, marked as unassociated because TiffRowOf
    // writes straight alpha.
    if (ok && (plan.nSpp == 2 || plan.nSpp == 4)) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    if (ok && plan.nPhotometric == PHOTOMETRIC_PALETTE) {
        uint16_t r[256], g[256], b[256];
        const RGBQUAD* pal = image.Palette();
        for (uint32_t i = 0; i < image.ColorCount(); ++i) {
            // Multiplying by 257 spreads 0 to 255 over the 16-bit range: 128 gives 32896 and 255
            // gives 65535.
            r[i] = uint16_t(pal[i].rgbRed * 257);
            g[i] = uint16_t(pal[i].rgbGreen * 257);
            b[i] = uint16_t(pal[i].rgbBlue * 257);
        }
        ok = TIFFSetField(tif, TIFFTAG_COLORMAP, r, g, b);
    }
    if (ok && plan.nCompression == COMPRESSION_JPEG) {
        // Quality is clamped to the 1 to 100 range that JPEG accepts.
        ok = TIFFSetField(tif, TIFFTAG_JPEGQUALITY, std::clamp(quality, 1, 100));
        if (ok && plan.nPhotometric == PHOTOMETRIC_YCBCR)
            ok = TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    return ok && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
}

} // namespace

// Checks the byte-order mark II or MM, then 42 for classic TIFF or 43 for BigTIFF, stored in that
// byte order.
bool IsTiff(const uint8_t* data, size_t size) {
    if (size < 4) return false;
    const bool little = data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0;
    const bool big = data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43);
    return little || big;
}

// Steps are ordered: open, read tags, bound the decode size, create the image and palette, then
// decode by one of two paths. Each failure sets error and returns false.
bool ReadTiff(const uint8_t* data, size_t size, CRasterImage& image, std::string& error) {
    CTiffIo io;
    io.pData = data;
    io.nSize = size;
    // opts and io are declared before tif, so they are destroyed after it, as the handlers need.
    auto opts = MakeOptions(io);
    if (!opts) {
        error = "Not enough memory to read the TIFF file";
        return false;
    }
    CTiffPtr tif(TIFFClientOpenExt("TIFF", "r", &io, MemRead, MemWrite, MemSeek, NoClose, MemSize, MemMap,
                                   MemUnmap, opts.get()));
    if (!tif) {
        error = TiffMessage(io, "Can't read the TIFF file");
        return false;
    }
    CTiffInfo info;
    if (!ReadInfo(tif.get(), info)) {
        error = TiffMessage(io, "The TIFF file has no image size");
        return false;
    }
    // Set before any decoding, so JPEG YCbCr comes out as 3 bytes of RGB per pixel, matching the
    // Rgb layout that DirectLayout chooses.
    if (info.nCompression == COMPRESSION_JPEG && info.nPhotometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    // Bits per pixel across all samples; 0 means the file has no samples to decode.
    const uint32_t bits = uint32_t(info.nBps) * info.nSpp;
    if (bits == 0 ||
        !CheckDecodeSize(image, info.nWidth, info.nHeight, bits, size, MaxRatio(info.nCompression), error)) {
        if (bits == 0) error = "The TIFF file declares no samples";
        return false;
    }
    CSampleLayout lay;
    // The direct path is taken only when the Photometric tag is present and DirectLayout accepts
    // the layout.
    const bool direct = info.bHasPhotometric && DirectLayout(info, lay);
    // The RGBA path always fills a 24 bpp image.
    if (!image.Create(info.nWidth, info.nHeight, direct ? lay.nBpp : 24)) {
        error = image.LastError();
        return false;
    }
    // Direct images of 8 bpp or less need a palette: the file's colour map for palette images, a
    // grey ramp otherwise.
    if (direct && lay.nBpp <= 8) {
        if (info.nPhotometric == PHOTOMETRIC_PALETTE) {
            if (!SetTiffPalette(tif.get(), info, image, error)) return false;
        } else {
            image.SetGrayPalette();
        }
    }
    ReadResolution(tif.get(), image);
    return direct ? ReadDirect(tif.get(), info, lay, io, image, error)
                  : ReadThroughRgba(tif.get(), info, io, image, error);
}

// Rows are written top-down with TIFFWriteScanline, and the file becomes valid only once
// TIFFWriteDirectory succeeds.
bool WriteTiff(const CRasterImage& image, const CCodecOptions& options, FILE* out, std::string& error) {
    CTiffIo io;
    io.pFile = out;
    auto opts = MakeOptions(io);
    if (!opts) {
        error = "Not enough memory to write the TIFF file";
        return false;
    }
    const CTiffPlan plan = PlanTiff(image, options.nOption);
    // Classic TIFF offsets are 32-bit; larger files need BigTIFF.
    const uint64_t rowBytes = (uint64_t(image.Width()) * plan.nBps * plan.nSpp + 7) / 8;
    const bool big = rowBytes * image.Height() > 0xF0000000ull;
    CTiffPtr tif(TIFFClientOpenExt("TIFF", big ? "w8" : "w", &io, FileRead, FileWrite, FileSeek, NoClose,
                                   FileSize, NoMap, MemUnmap, opts.get()));
    if (!tif) {
        error = TiffMessage(io, "Can't write the TIFF file");
        return false;
    }
    if (!SetTags(tif.get(), image, plan, options.nJpegQuality)) {
        error = TiffMessage(io, "Can't write the TIFF tags");
        return false;
    }
    std::unique_ptr<uint8_t[]> buffer;
    if (plan.row != CTiffRow::Stored) {
        // Four bytes per pixel covers the widest converted row, RGBA.
        buffer.reset(new (std::nothrow) uint8_t[size_t(image.Width()) * 4]);
        if (!buffer) {
            error = "Not enough memory to write the TIFF file";
            return false;
        }
    }
    for (uint32_t y = 0; y < image.Height(); ++y) {
        // libtiff only reads the row unless a predictor is set, and rows with a predictor are our copies.
        auto* row = const_cast<uint8_t*>(TiffRowOf(image, plan.row, y, buffer.get()));
        // Rows go in increasing y, which scanline writing with compression requires.
        if (TIFFWriteScanline(tif.get(), row, y, 0) < 0) {
            error = TiffMessage(io, "Can't write the TIFF image data");
            return false;
        }
    }
    if (!TIFFWriteDirectory(tif.get())) {
        error = TiffMessage(io, "Can't write the TIFF directory");
        return false;
    }
    return true;
}
