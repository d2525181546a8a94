/*
 * Keeps one table of each format's detect, read and write functions and looks codecs up by format
 * id or by signature. It also vets declared sizes before a decode and before a save.
 * CheckDecodeSize tests in a fixed order (zero size, absurd sides or overflow, the pixel limit, a
 * file too short for its size, memory) and stops at the first failure, writing its reason into
 * `error`. CheckSaveSize applies per-format side limits, then a 32-bit file-size bound for BMP and
 * Sun raster.
 */
#include "Codec.h"

#include "../MemoryLimit.h"

#include <iterator>

namespace {

// Detection order: strong signatures first; TGA has none and WBMP almost none, so they come last.
const CCodecEntry kCodecs[] = {
    {FORMAT_BMP, "BMP", IsBmp, ReadBmp, WriteBmp},
    {FORMAT_JPG, "JPEG", IsJpeg, ReadJpeg, WriteJpeg},
    {FORMAT_PNG, "PNG", IsPng, ReadPng, WritePng},
    {FORMAT_GIF, "GIF", IsGif, ReadGif, WriteGif},
    {FORMAT_TIF, "TIFF", IsTiff, ReadTiff, WriteTiff},
    {FORMAT_JP2, "JPEG 2000", IsJp2, ReadJp2, WriteJp2},
    {FORMAT_J2K, "JPEG 2000 code stream", IsJ2k, ReadJ2k, WriteJ2k},
    {FORMAT_PGX, "PGX", IsPgx, ReadPgx, WritePgx},
    {FORMAT_PNM, "PNM", IsPnm, ReadPnm, WritePnm},
    {FORMAT_RAS, "Sun raster", IsRas, ReadRas, WriteRas},
    {FORMAT_PCX, "PCX", IsPcx, ReadPcx, WritePcx},
    {FORMAT_ICO, "ICO", IsIco, ReadIco, nullptr},
    {FORMAT_WMF, "WMF/EMF", IsMetafile, ReadMetafile, nullptr},
    {FORMAT_TGA, "TGA", IsTga, ReadTga, WriteTga},
    {FORMAT_WBMP, "WBMP", IsWbmp, ReadWbmp, WriteWbmp},
};

} // namespace

// Returns a pointer into the static table, valid for the whole run, or nullptr for a format id not
// listed.
const CCodecEntry* FindCodec(uint32_t format) {
    for (const CCodecEntry& c : kCodecs)
        if (c.nFormat == format) return &c;
    return nullptr;
}

uint32_t DetectFormat(const uint8_t* data, size_t size) {
    // An entry whose detector matches but which has no read function is passed over, so detection
    // only ever names a format that can be opened.
    for (const CCodecEntry& c : kCodecs)
        if (c.detect && c.read && c.detect(data, size)) return c.nFormat;
    return FORMAT_NONE;
}

bool CheckDecodeSize(const CRasterImage& image, uint64_t width, uint64_t height, uint32_t bpp,
                     size_t fileSize, double maxRatio, std::string& error) {
    if (width == 0 || height == 0) {
        error = "The file declares an image of zero size";
        return false;
    }
    const uint64_t rowBytes = PaddedRowBytes(width, bpp);
    // Sides above 2^30 are refused outright; the last test keeps rowBytes * height below from
    // overflowing 64 bits.
    if (rowBytes == 0 || width > (1u << 30) || height > (1u << 30) || rowBytes > UINT64_MAX / height) {
        error = "The file declares an absurd image size";
        return false;
    }
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    // Both sides are at most 2^30 here, so the product fits in 64 bits.
    if (width * height > image.PixelLimit()) {
        error = "The image is " + size + " pixels, more than the MaxImageMegapixels limit of " +
                std::to_string(image.PixelLimit() / 1000000) +
                " megapixels; to open it, raise that value in the hidden parameters (Ctrl+H) or in the "
                "settings file";
        return false;
    }
    // Files hold rows unpadded (or padded less than in memory), so compare the bare pixel bytes.
    const double decoded = double((width * bpp + 7) / 8) * double(height);
    // The 64 KB slack lets small files with large headers pass. Example: 1000 x 1000 at 8 bpp is
    // 1,000,000 bytes; with GIF's ratio of 4096 a file under about 229 bytes is refused.
    if (decoded > double(fileSize) * maxRatio + 65536.0) {
        error = "The file is too short for the image size it declares (" + size + ")";
        return false;
    }
    // Memory is checked for the padded in-memory size, not the bare pixel bytes.
    if (!CanAllocateBytes(rowBytes * height)) {
        error = "Not enough memory to load an image of " + size + " pixels";
        return false;
    }
    return true;
}

bool CheckSaveSize(uint32_t format, uint32_t option, uint64_t width, uint64_t height, uint32_t bpp,
                   std::string& error) {
    // The largest side each format (or its library) accepts; 0 where only the file size limits.
    uint64_t maxSide = 0;
    const char* name = "";
    switch (format) {
    case FORMAT_JPG:
        maxSide = 65500, name = "JPEG";
        break;
    case FORMAT_TIF:
        if (option == TIFF_JPEG) maxSide = 65500, name = "JPEG-compressed TIFF";
        break;
    case FORMAT_PNG:
        maxSide = 1000000, name = "PNG";
        break;
    case FORMAT_GIF:
        maxSide = 65535, name = "GIF";
        break;
    case FORMAT_TGA:
        maxSide = 65535, name = "TGA";
        break;
    case FORMAT_PCX:
        // Lines hold an even number of bytes, at most 65535.
        maxSide = bpp == 1 ? 65536 : 65534, name = "PCX";
        break;
    default:
        break;
    }
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (maxSide != 0 && (width > maxSide || height > maxSide)) {
        error = "An image of " + size + " is too large for a " + name + " file (at most " +
                std::to_string(maxSide) + " pixels each way)";
        return false;
    }
    // Formats whose headers hold the file or pixel size in 32 bits.
    const auto product = [](uint64_t a, uint64_t b) {
        // Saturates at UINT64_MAX instead of wrapping, so the 4 GB test below still fails an
        // enormous image.
        return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
    };
    uint64_t bytes = 0;
    if (format == FORMAT_BMP) {
        const uint64_t colors = bpp <= 8 ? (uint64_t(1) << bpp) : 0;
        bytes = product(PaddedRowBytes(width, bpp), height);
        // Adds the 54 header bytes and 4 bytes per palette entry, 1024 at 8 bpp. An oversized
        // value is left as it is so a saturated product cannot wrap.
        bytes = bytes > UINT32_MAX ? bytes : bytes + 54 + 4 * colors;
        name = "BMP";
    } else if (format == FORMAT_RAS) {
        const uint64_t depth = bpp == 1 ? 1 : (bpp <= 8 ? 8 : 24);
        // Rows are padded to a multiple of 16 bits: width 10 at depth 1 gives (10 + 15) / 16 * 2 =
        // 2 bytes.
        bytes = product((product(width, depth) + 15) / 16 * 2, height);
        name = "Sun raster";
    }
    // Formats other than BMP and Sun raster leave bytes at 0 and always pass this test.
    if (bytes > UINT32_MAX) {
        error = "An image of " + size + " is too large for a " + std::string(name) + " file (at most 4 GB)";
        return false;
    }
    return true;
}
