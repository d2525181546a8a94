// GIF: giflib reads the first frame; writing uses giflib's LZW encoder, or hand-made code streams
// (runs only, or literals only) passed through giflib's raw code-block calls.
#include "Codec.h"

#include "../MemoryLimit.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// LZW never packs more than about 2730 pixels into one byte (12-bit codes of at most 4096 pixels).
constexpr double kGifMaxRatio = 4096.0;
constexpr int kGifMaxCode = 4096;

struct CGifMemorySource {
    const uint8_t* m_pData;
    size_t m_nSize;
    size_t m_nPos;
};

int ReadGifMemory(GifFileType* gif, GifByteType* buf, int len) {
    auto* src = static_cast<CGifMemorySource*>(gif->UserData);
    const size_t n = std::min(size_t(std::max(len, 0)), src->m_nSize - src->m_nPos);
    std::memcpy(buf, src->m_pData + src->m_nPos, n);
    src->m_nPos += n;
    return int(n);
}

int WriteGifFile(GifFileType* gif, const GifByteType* buf, int len) {
    return int(std::fwrite(buf, 1, size_t(std::max(len, 0)), static_cast<FILE*>(gif->UserData)));
}

struct CGifDecoderCloser {
    void operator()(GifFileType* gif) const {
        int err = 0;
        DGifCloseFile(gif, &err);
    }
};

std::string GifErrorText(const char* what, int code) {
    const char* text = GifErrorString(code);
    return std::string(what) + ": " + (text ? text : "unknown GIF error");
}

// Reads the rows of the frame into an 8-bit image at (left, top), de-interlacing when asked.
bool ReadGifFrame(GifFileType* gif, CRasterImage& canvas, std::string& error) {
    const GifImageDesc& desc = gif->Image;
    static const int kPassStart[4] = {0, 4, 2, 1};
    static const int kPassStep[4] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = desc.Interlace ? kPassStart[pass] : 0;
        const int step = desc.Interlace ? kPassStep[pass] : 1;
        for (int r = start; r < desc.Height; r += step) {
            const uint32_t y = uint32_t(desc.Top + r);
            uint8_t* row = canvas.RowBits(canvas.Height() - 1 - y) + desc.Left;
            if (DGifGetLine(gif, row, desc.Width) != GIF_OK) {
                error = GifErrorText("The GIF image data is truncated or corrupt", gif->Error);
                return false;
            }
        }
    }
    return true;
}

// Repacks an 8-bit canvas into the smallest of 1, 4 or 8 bpp that holds every index used.
bool PackSmallest(CRasterImage& canvas, uint32_t maxIndex, std::string& error) {
    const uint32_t bpp = maxIndex < 2 ? 1 : maxIndex < 16 ? 4 : 8;
    if (bpp == 8) return true;
    CRasterImage packed;
    if (!packed.Create(canvas.Width(), canvas.Height(), bpp)) {
        error = packed.LastError();
        return false;
    }
    packed.SetPalette(canvas.Palette(), canvas.ColorCount());
    for (uint32_t y = 0; y < canvas.Height(); ++y)
        for (uint32_t x = 0; x < canvas.Width(); ++x)
            packed.SetPixelIndex(long(x), long(y), canvas.PixelIndex(long(x), long(y)));
    if (canvas.HasAlpha()) {
        if (!packed.CreateAlpha()) {
            error = packed.LastError();
            return false;
        }
        std::memcpy(packed.AlphaRow(0), canvas.AlphaRow(0), size_t(canvas.Width()) * canvas.Height());
    }
    canvas.TakeFrom(packed);
    return true;
}

} // namespace

bool IsGif(const uint8_t* data, size_t size) {
    return size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0);
}

bool ReadGif(const uint8_t* data, size_t size, CRasterImage& image, std::string& error) {
    CGifMemorySource src{data, size, 0};
    int err = 0;
    std::unique_ptr<GifFileType, CGifDecoderCloser> gif(DGifOpen(&src, ReadGifMemory, &err));
    if (!gif) {
        error = GifErrorText("Not a readable GIF file", err);
        return false;
    }
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) != GIF_OK) {
            error = GifErrorText("The GIF file is truncated or corrupt", gif->Error);
            return false;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) break;
        if (type != EXTENSION_RECORD_TYPE) {
            error = "The GIF file holds no image";
            return false;
        }
        int code = 0;
        GifByteType* ext = nullptr;
        if (DGifGetExtension(gif.get(), &code, &ext) != GIF_OK) {
            error = GifErrorText("The GIF file is truncated or corrupt", gif->Error);
            return false;
        }
        // Only the control block just before the first image counts.
        if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) transparent = (ext[1] & 1) ? ext[4] : -1;
        while (ext) {
            if (DGifGetExtensionNext(gif.get(), &ext) != GIF_OK) {
                error = GifErrorText("The GIF file is truncated or corrupt", gif->Error);
                return false;
            }
        }
    }
    if (DGifGetImageDesc(gif.get()) != GIF_OK) {
        error = GifErrorText("The GIF image header is corrupt", gif->Error);
        return false;
    }
    const GifImageDesc& desc = gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0) {
        error = "The GIF file declares an empty or misplaced image";
        return false;
    }
    // A frame reaching beyond the logical screen widens the canvas rather than losing pixels.
    const uint32_t width = uint32_t(std::max(gif->SWidth, desc.Left + desc.Width));
    const uint32_t height = uint32_t(std::max(gif->SHeight, desc.Top + desc.Height));
    if (!CheckDecodeSize(image, width, height, 8, size, kGifMaxRatio, error)) return false;

    CRasterImage canvas;
    if (!canvas.Create(width, height, 8)) {
        error = canvas.LastError();
        return false;
    }
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (map && map->Colors) {
        const int count = std::min(map->ColorCount, 256);
        for (int i = 0; i < count; ++i)
            canvas.Palette()[i] = RGBQUAD{map->Colors[i].Blue, map->Colors[i].Green, map->Colors[i].Red, 0};
    } else {
        canvas.SetGrayPalette(); // no colour table at all: the customary grey ramp
    }
    const bool covers =
        desc.Left == 0 && desc.Top == 0 && uint32_t(desc.Width) == width && uint32_t(desc.Height) == height;
    const uint8_t fill = uint8_t(transparent >= 0 ? transparent : gif->SBackGroundColor);
    if (!covers) std::memset(canvas.Bits(), fill, canvas.ImageBytes());
    if (!ReadGifFrame(gif.get(), canvas, error)) return false;

    // Transparent where the frame says so, and on screen area the frame does not cover.
    if (transparent >= 0 || !covers) {
        if (!canvas.CreateAlpha()) {
            error = canvas.LastError();
            return false;
        }
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* row = canvas.RowBits(height - 1 - y);
            uint8_t* alpha = canvas.AlphaRow(height - 1 - y);
            const bool rowIn = y >= uint32_t(desc.Top) && y < uint32_t(desc.Top + desc.Height);
            for (uint32_t x = 0; x < width; ++x) {
                const bool in = rowIn && x >= uint32_t(desc.Left) && x < uint32_t(desc.Left + desc.Width);
                alpha[x] = (!in || row[x] == transparent) ? 0 : 255;
            }
        }
    }
    uint32_t maxIndex = 0;
    for (uint32_t r = 0; r < height; ++r) {
        const uint8_t* row = canvas.RowBits(r);
        maxIndex = std::max<uint32_t>(maxIndex, *std::max_element(row, row + width));
    }
    if (!PackSmallest(canvas, maxIndex, error)) return false;
    image.TakeFrom(canvas);
    return true;
}

namespace {

// Collects variable-width codes LSB first and hands them to giflib in blocks of up to 255 bytes.
class CGifCodeSink {
  public:
    explicit CGifCodeSink(GifFileType* gif) : m_pGif(gif) {}

    void Put(uint32_t code, int width) {
        m_nAcc |= code << m_nBits;
        m_nBits += width;
        while (m_nBits >= 8) {
            PutByte(uint8_t(m_nAcc & 0xFF));
            m_nAcc >>= 8;
            m_nBits -= 8;
        }
    }
    bool Finish() {
        if (m_nBits > 0) PutByte(uint8_t(m_nAcc & 0xFF));
        m_nBits = 0;
        Flush();
        if (m_bOk && EGifPutCodeNext(m_pGif, nullptr) != GIF_OK) m_bOk = false;
        return m_bOk;
    }

  private:
    void PutByte(uint8_t b) {
        m_block[1 + m_block[0]++] = b;
        if (m_block[0] == 255) Flush();
    }
    void Flush() {
        if (m_block[0] == 0 || !m_bOk) return;
        // The code size byte was already written when the image descriptor was put.
        const int rc = m_bFirst ? EGifPutCode(m_pGif, 0, m_block) : EGifPutCodeNext(m_pGif, m_block);
        m_bFirst = false;
        m_bOk = rc == GIF_OK;
        m_block[0] = 0;
    }

    GifFileType* m_pGif;
    GifByteType m_block[256] = {};
    uint32_t m_nAcc = 0;
    int m_nBits = 0;
    bool m_bFirst = true;
    bool m_bOk = true;
};

// Tracks the code table a standard GIF decoder builds from the codes we emit, so that codes are
// written at the width the decoder expects and hand-picked codes mean what we intend.
class CGifCodeStream {
  public:
    CGifCodeStream(GifFileType* gif, int minCodeSize) : m_sink(gif), m_nClear(1 << minCodeSize) {}

    int ClearCode() const { return m_nClear; }
    int NextCode() const { return m_nNext; }
    bool AfterClear() const { return m_bAfterClear; }
    // True when emitting one more ordinary code would widen the codes.
    bool NextWidens() const { return !m_bAfterClear && m_nNext + 1 == (1 << m_nWidth); }

    void Clear() {
        m_sink.Put(uint32_t(m_nClear), m_nWidth);
        m_nNext = m_nClear + 2;
        m_nWidth = MinWidth();
        m_bAfterClear = true;
    }
    // Emits a code; the decoder then adds a table entry unless this is the first code after a clear.
    void Emit(int code) {
        m_sink.Put(uint32_t(code), m_nWidth);
        if (!m_bAfterClear && m_nNext < kGifMaxCode) {
            ++m_nNext;
            if (m_nNext == (1 << m_nWidth) && m_nWidth < 12) ++m_nWidth;
        }
        m_bAfterClear = false;
    }
    bool Finish() {
        m_sink.Put(uint32_t(m_nClear + 1), m_nWidth);
        return m_sink.Finish();
    }

  private:
    int MinWidth() const {
        int w = 1;
        while ((1 << (w - 1)) < m_nClear)
            ++w;
        return w;
    }

    CGifCodeSink m_sink;
    int m_nClear;
    int m_nNext = 0;
    int m_nWidth = MinWidth();
    bool m_bAfterClear = true;
};

// Literal codes only, with a clear code whenever the table would make the codes wider.
bool EncodeGifUncompressed(const std::vector<uint8_t>& pixels, CGifCodeStream& stream) {
    stream.Clear();
    for (uint8_t p : pixels) {
        if (stream.NextWidens()) stream.Clear();
        stream.Emit(p);
    }
    return stream.Finish();
}

// Codes that each stand for a run of one colour. The decoder adds "previous string + first pixel of
// the current one" after each code; when both are runs of one colour that entry is a run one pixel
// longer, so the run lengths known per colour always form 1..n and can be kept as a plain list.
bool EncodeGifRuns(const std::vector<uint8_t>& pixels, CGifCodeStream& stream) {
    std::vector<std::vector<uint16_t>> runs(size_t(stream.ClearCode()));
    int prevColour = -1;
    size_t prevLen = 0;
    auto restart = [&] {
        stream.Clear();
        for (size_t c = 0; c < runs.size(); ++c)
            runs[c].assign(1, uint16_t(c));
        prevColour = -1;
        prevLen = 0;
    };
    restart();
    const size_t n = pixels.size();
    for (size_t i = 0; i < n;) {
        // Clear a little before the table fills so no decoder's end-of-table rule matters.
        if (stream.NextCode() >= kGifMaxCode - 3) restart();
        const uint8_t c = pixels[i];
        std::vector<uint16_t>& known = runs[c];
        const size_t limit = known.size() + 1;
        size_t avail = 1;
        while (avail < limit && i + avail < n && pixels[i + avail] == c)
            ++avail;

        size_t len = std::min(avail, known.size());
        int code = known[len - 1];
        // The code not yet in the table means previous string + its own first pixel.
        if (prevColour == c && prevLen == known.size() && prevLen + 1 <= avail) {
            code = stream.NextCode();
            len = prevLen + 1;
        }
        const int entry = stream.NextCode();
        const bool adds = !stream.AfterClear();
        stream.Emit(code);
        if (adds && prevColour == c && prevLen == known.size()) known.push_back(uint16_t(entry));
        prevColour = c;
        prevLen = len;
        i += len;
    }
    return stream.Finish();
}

struct CGifEncoderCloser {
    void operator()(GifFileType* gif) const {
        int err = 0;
        EGifCloseFile(gif, &err);
    }
};

} // namespace

bool WriteGif(const CRasterImage& image, const CCodecOptions& options, FILE* out, std::string& error) {
    if (!image.IsValid()) {
        error = "There is no image to save";
        return false;
    }
    if (!image.IsIndexed()) {
        error = "GIF holds only palette images of 1, 4 or 8 bits per pixel: reduce the colours first";
        return false;
    }
    if (options.nOption != GIF_LZW && options.nOption != GIF_RLE && options.nOption != GIF_NONE) {
        error = "Unknown GIF compression option " + std::to_string(options.nOption);
        return false;
    }
    const uint32_t width = image.Width(), height = image.Height();
    if (width > 65535 || height > 65535) {
        error = "GIF images are limited to 65535 x 65535 pixels";
        return false;
    }
    const uint64_t count = uint64_t(width) * height;
    if (!CanAllocateBytes(count)) {
        error = "Not enough memory to save the GIF file";
        return false;
    }
    std::vector<uint8_t> pixels(count); // top-down indices, the order GIF stores them
    bool used[256] = {};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t idx = image.PixelIndex(long(x), long(y));
            pixels[size_t(y) * width + x] = idx;
            used[idx] = true;
        }

    // Pixels with alpha below 128 take an index no pixel uses; a 1 or 4 bpp image gains one by a
    // table twice as large. A full 256-colour table has no room, and then alpha is not saved.
    int tableBits = int(image.Bpp());
    int transparent = -1;
    if (image.HasAlpha()) {
        bool anyClear = false;
        for (uint32_t r = 0; r < height && !anyClear; ++r) {
            const uint8_t* a = image.AlphaRow(r);
            anyClear = std::any_of(a, a + width, [](uint8_t v) { return v < 128; });
        }
        if (anyClear) {
            const int slots = 1 << tableBits;
            for (int i = 0; i < slots && transparent < 0; ++i)
                if (!used[i]) transparent = i;
            if (transparent < 0 && tableBits < 8) transparent = 1 << tableBits++;
        }
        if (transparent >= 0)
            for (uint32_t y = 0; y < height; ++y) {
                const uint8_t* a = image.AlphaRow(height - 1 - y);
                for (uint32_t x = 0; x < width; ++x)
                    if (a[x] < 128) pixels[size_t(y) * width + x] = uint8_t(transparent);
            }
    }

    GifColorType colours[256] = {};
    for (uint32_t i = 0; i < image.ColorCount(); ++i) {
        const RGBQUAD q = image.Palette()[i];
        colours[i] = GifColorType{q.rgbRed, q.rgbGreen, q.rgbBlue};
    }
    ColorMapObject* map = GifMakeMapObject(1 << tableBits, colours);
    if (!map) {
        error = "Not enough memory to save the GIF file";
        return false;
    }
    int err = 0;
    std::unique_ptr<GifFileType, CGifEncoderCloser> gif(EGifOpen(out, WriteGifFile, &err));
    if (!gif) {
        GifFreeMapObject(map);
        error = GifErrorText("Can't start the GIF file", err);
        return false;
    }
    EGifSetGifVersion(gif.get(), transparent >= 0);
    bool ok = EGifPutScreenDesc(gif.get(), int(width), int(height), tableBits, 0, map) == GIF_OK;
    GifFreeMapObject(map); // giflib keeps its own copy
    if (ok && transparent >= 0) {
        GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, transparent};
        GifByteType ext[4];
        const size_t len = EGifGCBToExtension(&gcb, ext);
        ok = EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, int(len), ext) == GIF_OK;
    }
    ok = ok && EGifPutImageDesc(gif.get(), 0, 0, int(width), int(height), false, nullptr) == GIF_OK;
    if (ok && options.nOption == GIF_LZW) {
        for (uint32_t y = 0; y < height && ok; ++y)
            ok = EGifPutLine(gif.get(), pixels.data() + size_t(y) * width, int(width)) == GIF_OK;
    } else if (ok) {
        CGifCodeStream stream(gif.get(), std::max(2, tableBits));
        ok = options.nOption == GIF_RLE ? EncodeGifRuns(pixels, stream)
                                        : EncodeGifUncompressed(pixels, stream);
    }
    if (!ok) {
        error = GifErrorText("Can't write the GIF file", gif->Error);
        return false;
    }
    const int closed = EGifCloseFile(gif.release(), &err);
    if (closed != GIF_OK || std::ferror(out)) {
        error = GifErrorText("Can't write the GIF file", err);
        return false;
    }
    return true;
}
