// JPEG 2000 through OpenJPEG: the JP2 file format and the bare code stream share one reader and one
// writer. Reading goes through a stream over the memory buffer, writing through one over the FILE*.
#include "Codec.h"

#include "../MemoryLimit.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// A nearly empty code stream can declare a large flat image (4000 x 4000 grey fits in under 200
// bytes), so the file-size bound is loose; the memory check is the one that protects.
constexpr double kJ2kMaxRatio = 1.0e6;
constexpr uint32_t kJ2kMaxTiles = 65535;

// Each deleter lets a unique_ptr release its OpenJPEG object, so every early return in the reader
// and writer frees what was made so far.
struct CCodecDeleter {
    void operator()(opj_codec_t* p) const { opj_destroy_codec(p); }
};
struct CStreamDeleter {
    void operator()(opj_stream_t* p) const { opj_stream_destroy(p); }
};
struct CImageDeleter {
    void operator()(opj_image_t* p) const { opj_image_destroy(p); }
};
struct CInfoDeleter {
    // opj_destroy_cstr_info takes a pointer to the pointer, so the deleter passes the address of
    // its own copy.
    void operator()(opj_codestream_info_v2_t* p) const { opj_destroy_cstr_info(&p); }
};
using CCodecPtr = std::unique_ptr<opj_codec_t, CCodecDeleter>;
using CStreamPtr = std::unique_ptr<opj_stream_t, CStreamDeleter>;
using CImagePtr = std::unique_ptr<opj_image_t, CImageDeleter>;

// Keeps the library's first error message for our error text.
void KeepFirstError(const char* msg, void* user) {
    // `user` is the string given to SetHandlers. Only the first message is kept, and its trailing
    // newlines and spaces are cut so that it fits inside the parentheses LibraryText adds; "Stream
    // too short\n" becomes "Stream too short".
    auto* text = static_cast<std::string*>(user);
    if (text->empty() && msg) {
        *text = msg;
        while (!text->empty() && (text->back() == '\n' || text->back() == ' '))
            text->pop_back();
    }
}
void IgnoreMessage(const char*, void*) {}

// Called before setup, so that errors raised by opj_setup_decoder or opj_setup_encoder already
// reach `errorText`; warnings and info messages are dropped.
void SetHandlers(opj_codec_t* codec, std::string* errorText) {
    opj_set_error_handler(codec, KeepFirstError, errorText);
    opj_set_warning_handler(codec, IgnoreMessage, nullptr);
    opj_set_info_handler(codec, IgnoreMessage, nullptr);
}

// A cursor over the caller's buffer. The three callbacks below keep m_nPos within 0..m_nSize.
struct CMemoryReader {
    const uint8_t* m_pData;
    size_t m_nSize;
    size_t m_nPos;
};

// At the end of the buffer this returns OPJ_SIZE_T(-1) and never 0; a request that runs past the
// end gets only the bytes that are left.
OPJ_SIZE_T ReadMemory(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* r = static_cast<CMemoryReader*>(user);
    const size_t n = std::min(size_t(count), r->m_nSize - r->m_nPos);
    if (n == 0) return OPJ_SIZE_T(-1);
    std::memcpy(buffer, r->m_pData + r->m_nPos, n);
    r->m_nPos += n;
    return n;
}
// Negative skips and skips past the end return -1 and leave the position as it was. With 100 bytes
// and the position at 90, a skip of 10 ends at 100, while a skip of 11 fails.
OPJ_OFF_T SkipMemory(OPJ_OFF_T count, void* user) {
    auto* r = static_cast<CMemoryReader*>(user);
    if (count < 0 || uint64_t(count) > r->m_nSize - r->m_nPos) return -1;
    r->m_nPos += size_t(count);
    return count;
}
// Seeking to exactly m_nSize is allowed; the next read then reports the end of the data.
OPJ_BOOL SeekMemory(OPJ_OFF_T offset, void* user) {
    auto* r = static_cast<CMemoryReader*>(user);
    if (offset < 0 || uint64_t(offset) > r->m_nSize) return OPJ_FALSE;
    r->m_nPos = size_t(offset);
    return OPJ_TRUE;
}

// A short write is reported as -1 rather than as the partial count, so the library sees it as a
// failure.
OPJ_SIZE_T WriteFile(void* buffer, OPJ_SIZE_T count, void* user) {
    const size_t n = std::fwrite(buffer, 1, count, static_cast<FILE*>(user));
    return n == count ? n : OPJ_SIZE_T(-1);
}
// Returns `count` on success and -1 on failure, like SkipMemory.
OPJ_OFF_T SkipFile(OPJ_OFF_T count, void* user) {
    return fseeko(static_cast<FILE*>(user), off_t(count), SEEK_CUR) == 0 ? count : -1;
}
OPJ_BOOL SeekFile(OPJ_OFF_T offset, void* user) {
    return fseeko(static_cast<FILE*>(user), off_t(offset), SEEK_SET) == 0 ? OPJ_TRUE : OPJ_FALSE;
}

// Adds the library's message when there is one: "Can't write the JPEG 2000 file" with "Stream
// error" gives "Can't write the JPEG 2000 file (Stream error)".
std::string LibraryText(const std::string& what, const std::string& library) {
    return library.empty() ? what : what + " (" + library + ")";
}

// One sample scaled to 8 bits: signed samples are shifted to unsigned first.
inline uint8_t To8Bits(int32_t v, const opj_image_comp_t& c) {
    // Signed 12-bit samples from -2048 to 2047 become 0..4095. With maxv 4095, a sample of 2048
    // maps to (2048*255 + 2047) / 4095 = 128, which rounds to the nearest level. Out-of-range
    // samples are clamped first, and 8-bit samples skip the scaling.
    int64_t s = v;
    if (c.sgnd) s += int64_t(1) << (c.prec - 1);
    const int64_t maxv = (int64_t(1) << c.prec) - 1;
    s = std::clamp<int64_t>(s, 0, maxv);
    return c.prec == 8 ? uint8_t(s) : uint8_t((s * 255 + maxv / 2) / maxv);
}

// Copies the decoded components into `image`: 1 -> grey, 2 -> grey + alpha, 3 -> colour,
// 4 or more -> colour + alpha (further components are dropped).
bool ConvertDecoded(const opj_image_t& dec, uint32_t width, uint32_t height, CRasterImage& image,
                    std::string& error) {
    const uint32_t n = dec.numcomps;
    if (n == 0) {
        error = "The JPEG 2000 file holds no image components";
        return false;
    }
    // Components past the fourth are ignored.
    const uint32_t used = std::min(n, 4u);
    for (uint32_t i = 0; i < used; ++i) {
        const opj_image_comp_t& c = dec.comps[i];
        // Every used component must cover the full image, so one index `base + x` addresses the
        // same pixel in each of them.
        if (c.dx != 1 || c.dy != 1 || c.w != width || c.h != height) {
            error = "JPEG 2000 files with subsampled components are not supported";
            return false;
        }
        // The precision bound keeps the shifts in To8Bits within int64.
        if (!c.data || c.prec < 1 || c.prec > 31) {
            error = "The JPEG 2000 file has an unsupported sample precision";
            return false;
        }
    }
    // These spaces are refused rather than converted. Any other colour space is copied as it is.
    if (dec.color_space == OPJ_CLRSPC_SYCC || dec.color_space == OPJ_CLRSPC_EYCC ||
        dec.color_space == OPJ_CLRSPC_CMYK) {
        error = "The colour space of this JPEG 2000 file is not supported";
        return false;
    }
    const bool colour = used >= 3;
    const bool alpha = used == 2 || used == 4;
    if (!image.Create(width, height, colour ? 24 : 8)) {
        error = image.LastError();
        return false;
    }
    if (!colour) image.SetGrayPalette();
    if (alpha && !image.CreateAlpha()) {
        error = image.LastError();
        return false;
    }
    const opj_image_comp_t* comps = dec.comps;
    // The last used component is the alpha: index 1 for grey + alpha, 3 for colour + alpha.
    const opj_image_comp_t& a = comps[used - 1];
    for (uint32_t y = 0; y < height; ++y) {
        // OpenJPEG rows run top-down and the container's rows bottom-up. Component 2 is written
        // first because the row is BGR.
        const uint32_t row = height - 1 - y;
        uint8_t* out = image.RowBits(row);
        const size_t base = size_t(y) * width;
        if (colour) {
            for (uint32_t x = 0; x < width; ++x) {
                out[3 * x + 0] = To8Bits(comps[2].data[base + x], comps[2]);
                out[3 * x + 1] = To8Bits(comps[1].data[base + x], comps[1]);
                out[3 * x + 2] = To8Bits(comps[0].data[base + x], comps[0]);
            }
        } else {
            for (uint32_t x = 0; x < width; ++x)
                out[x] = To8Bits(comps[0].data[base + x], comps[0]);
        }
        if (alpha) {
            uint8_t* arow = image.AlphaRow(row);
            for (uint32_t x = 0; x < width; ++x)
                arow[x] = To8Bits(a.data[base + x], a);
        }
    }
    return true;
}

// The order is: header, size and memory checks, tile count, decode, then convert. The checks run
// before opj_decode allocates the sample planes.
bool ReadJpeg2000(OPJ_CODEC_FORMAT format, const uint8_t* data, size_t size, CRasterImage& image,
                  std::string& error) {
    std::string libraryText;
    CCodecPtr codec(opj_create_decompress(format));
    if (!codec) {
        error = "Can't start the JPEG 2000 decoder";
        return false;
    }
    SetHandlers(codec.get(), &libraryText);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(codec.get(), &params)) {
        error = LibraryText("Can't start the JPEG 2000 decoder", libraryText);
        return false;
    }
    // Truncated data is an error rather than a silently partial picture.
    opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);

    // `reader` is declared before `stream`, so it outlives it. The null free function keeps the
    // stream from releasing it.
    CMemoryReader reader{data, size, 0};
    CStreamPtr stream(opj_stream_create(64 * 1024, OPJ_TRUE));
    if (!stream) {
        error = "Not enough memory to read the JPEG 2000 file";
        return false;
    }
    opj_stream_set_user_data(stream.get(), &reader, nullptr);
    opj_stream_set_user_data_length(stream.get(), size);
    opj_stream_set_read_function(stream.get(), ReadMemory);
    opj_stream_set_skip_function(stream.get(), SkipMemory);
    opj_stream_set_seek_function(stream.get(), SeekMemory);

    opj_image_t* header = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &header)) {
        // The header is not yet owned by a CImagePtr, so a failed read frees it here.
        opj_image_destroy(header);
        error = LibraryText("The JPEG 2000 header is corrupt or truncated", libraryText);
        return false;
    }
    CImagePtr decoded(header);
    if (decoded->x1 <= decoded->x0 || decoded->y1 <= decoded->y0 || decoded->numcomps == 0) {
        error = "The JPEG 2000 file declares an empty image";
        return false;
    }
    const uint32_t width = decoded->x1 - decoded->x0, height = decoded->y1 - decoded->y0;
    // Counts an alpha plane beside 24-bit colour or 8-bit grey, the largest output ConvertDecoded
    // can make.
    const uint32_t outBpp = decoded->numcomps >= 3 ? 32 : 16;
    if (!CheckDecodeSize(image, width, height, outBpp, size, kJ2kMaxRatio, error)) return false;
    // The decoder keeps every sample as a 32-bit integer; a palette box expands one component to
    // three, so reckon with at least that.
    const uint64_t working = uint64_t(width) * height * 4 * std::max<uint32_t>(decoded->numcomps, 3);
    // A 1000 x 1000 grey file needs 1000 * 1000 * 4 * 3 = 12,000,000 bytes of working memory, plus
    // the output rows.
    if (!CanAllocateBytes(working + PaddedRowBytes(width, outBpp) * height)) {
        error = "Not enough memory to decode a JPEG 2000 image of " + std::to_string(width) + " x " +
                std::to_string(height) + " pixels";
        return false;
    }
    {
        // The block frees the info before decoding starts. A null result counts as too many tiles.
        std::unique_ptr<opj_codestream_info_v2_t, CInfoDeleter> info(opj_get_cstr_info(codec.get()));
        if (!info || uint64_t(info->tw) * info->th > kJ2kMaxTiles) {
            error = "The JPEG 2000 file declares too many tiles";
            return false;
        }
    }
    if (!opj_decode(codec.get(), stream.get(), decoded.get()) ||
        !opj_end_decompress(codec.get(), stream.get())) {
        error = LibraryText("The JPEG 2000 data is corrupt or truncated", libraryText);
        return false;
    }
    return ConvertDecoded(*decoded, width, height, image, error);
}

bool WriteJpeg2000(OPJ_CODEC_FORMAT format, const CRasterImage& image, FILE* out, std::string& error) {
    if (!image.IsValid()) {
        error = "There is no image to save";
        return false;
    }
    const uint32_t width = image.Width(), height = image.Height();
    // Only indexed grey images are written as one component; every other image gets three.
    const bool grey = image.IsIndexed() && image.IsGrayScale();
    const uint32_t colourComps = grey ? 1 : 3;
    const uint32_t comps = colourComps + (image.HasAlpha() ? 1 : 0);
    // A 1000 x 1000 image with alpha asks for 1000 * 1000 * 4 * 4 * 2 = 32,000,000 bytes.
    if (!CanAllocateBytes(uint64_t(width) * height * 4 * comps * 2)) {
        error = "Not enough memory to save the JPEG 2000 file";
        return false;
    }
    // Four entries are enough, since `comps` is at most 3 + 1.
    opj_image_cmptparm_t parms[4];
    std::memset(parms, 0, sizeof(parms));
    for (uint32_t i = 0; i < comps; ++i) {
        parms[i].dx = parms[i].dy = 1;
        parms[i].w = width;
        parms[i].h = height;
        parms[i].prec = 8;
        parms[i].sgnd = 0;
    }
    CImagePtr j2k(opj_image_create(comps, parms, grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
    if (!j2k) {
        error = "Not enough memory to save the JPEG 2000 file";
        return false;
    }
    j2k->x0 = j2k->y0 = 0;
    j2k->x1 = width;
    j2k->y1 = height;
    // Marks the last component as opacity.
    if (image.HasAlpha()) j2k->comps[comps - 1].alpha = 1;
    opj_image_comp_t* c = j2k->comps;
    const RGBQUAD* palette = image.Palette();
    const bool indexed = image.IsIndexed();
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t row = height - 1 - y;
        const uint8_t* bits = image.RowBits(row);
        // `y` indexes the top-down sample planes, while `row` is the container's bottom-up row.
        const size_t base = size_t(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t b, g, r;
            if (indexed) {
                const RGBQUAD q = palette[image.PixelIndex(long(x), long(y))];
                b = q.rgbBlue, g = q.rgbGreen, r = q.rgbRed;
            } else {
                // Non-indexed images are read as three bytes per pixel in BGR order.
                b = bits[3 * x], g = bits[3 * x + 1], r = bits[3 * x + 2];
            }
            if (grey) {
                // For grey output the red value of the palette entry is taken as the level.
                c[0].data[base + x] = r;
            } else {
                c[0].data[base + x] = r;
                c[1].data[base + x] = g;
                c[2].data[base + x] = b;
            }
        }
        if (image.HasAlpha()) {
            const uint8_t* a = image.AlphaRow(row);
            for (uint32_t x = 0; x < width; ++x)
                c[comps - 1].data[base + x] = a[x];
        }
    }

    // Lossless: one layer, reversible 5/3 wavelet and, for colour, the reversible colour transform.
    opj_cparameters_t params;
    opj_set_default_encoder_parameters(&params);
    params.tcp_numlayers = 1;
    params.tcp_rates[0] = 0;
    params.cp_disto_alloc = 1;
    params.irreversible = 0;
    // The colour transform is used only when there are three colour components; it is not applied
    // to grey.
    params.tcp_mct = colourComps == 3 ? 1 : 0;
    // The smallest side must hold every resolution level.
    int levels = 1;
    // The count grows while the shorter side, halved `levels` times, stays above zero, with 6 at
    // most. A side of 40 gives 6 levels, and a side of 3 gives 2.
    while (levels < 6 && (std::min(width, height) >> levels) > 0)
        ++levels;
    params.numresolution = levels;

    std::string libraryText;
    CCodecPtr codec(opj_create_compress(format));
    if (!codec) {
        error = "Can't start the JPEG 2000 encoder";
        return false;
    }
    SetHandlers(codec.get(), &libraryText);
    if (!opj_setup_encoder(codec.get(), &params, j2k.get())) {
        error = LibraryText("Can't set up the JPEG 2000 encoder", libraryText);
        return false;
    }
    // OPJ_FALSE makes this an output stream with a 1 MiB buffer. No length is set, and the FILE
    // stays the caller's.
    CStreamPtr stream(opj_stream_create(1 << 20, OPJ_FALSE));
    if (!stream) {
        error = "Not enough memory to save the JPEG 2000 file";
        return false;
    }
    opj_stream_set_user_data(stream.get(), out, nullptr);
    opj_stream_set_write_function(stream.get(), WriteFile);
    opj_stream_set_skip_function(stream.get(), SkipFile);
    opj_stream_set_seek_function(stream.get(), SeekFile);
    // These three calls must run in this order; the first failure ends the write.
    if (!opj_start_compress(codec.get(), j2k.get(), stream.get()) || !opj_encode(codec.get(), stream.get()) ||
        !opj_end_compress(codec.get(), stream.get())) {
        error = LibraryText("Can't write the JPEG 2000 file", libraryText);
        return false;
    }
    return true;
}

} // namespace

// The 12-byte JP2 signature box that opens every JP2 file.
bool IsJp2(const uint8_t* data, size_t size) {
    static const uint8_t kSignature[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    return size >= sizeof(kSignature) && std::memcmp(data, kSignature, sizeof(kSignature)) == 0;
}
bool ReadJp2(const uint8_t* data, size_t size, CRasterImage& image, std::string& error) {
    return ReadJpeg2000(OPJ_CODEC_JP2, data, size, image, error);
}
// The options are not used: the output is always lossless.
bool WriteJp2(const CRasterImage& image, const CCodecOptions&, FILE* out, std::string& error) {
    return WriteJpeg2000(OPJ_CODEC_JP2, image, out, error);
}

// A bare code stream starts with the SOC marker (FF 4F) followed by SIZ (FF 51).
bool IsJ2k(const uint8_t* data, size_t size) {
    return size >= 4 && data[0] == 0xFF && data[1] == 0x4F && data[2] == 0xFF && data[3] == 0x51;
}
bool ReadJ2k(const uint8_t* data, size_t size, CRasterImage& image, std::string& error) {
    return ReadJpeg2000(OPJ_CODEC_J2K, data, size, image, error);
}
bool WriteJ2k(const CRasterImage& image, const CCodecOptions&, FILE* out, std::string& error) {
    return WriteJpeg2000(OPJ_CODEC_J2K, image, out, error);
}
