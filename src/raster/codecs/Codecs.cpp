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

const CCodecEntry* FindCodec(uint32_t format) {
    for (const CCodecEntry& c : kCodecs)
        if (c.nFormat == format) return &c;
    return nullptr;
}

uint32_t DetectFormat(const uint8_t* data, size_t size) {
    for (const CCodecEntry& c : kCodecs)
        if (c.detect && c.read && c.detect(data, size)) return c.nFormat;
    return FORMAT_NONE;
}

bool CheckDecodeSize(uint64_t width, uint64_t height, uint32_t bpp, size_t fileSize, double maxRatio,
                     std::string& error) {
    if (width == 0 || height == 0) {
        error = "The file declares an image of zero size";
        return false;
    }
    const uint64_t rowBytes = PaddedRowBytes(width, bpp);
    if (rowBytes == 0 || width > (1u << 30) || height > (1u << 30) || rowBytes > UINT64_MAX / height) {
        error = "The file declares an absurd image size";
        return false;
    }
    const double decoded = double(rowBytes) * double(height);
    if (decoded > double(fileSize) * maxRatio + 65536.0) {
        error = "The file is too short for the image size it declares (" + std::to_string(width) + " x " +
                std::to_string(height) + ")";
        return false;
    }
    if (!CanAllocateBytes(rowBytes * height)) {
        error = "Not enough memory to load an image of " + std::to_string(width) + " x " +
                std::to_string(height) + " pixels";
        return false;
    }
    return true;
}
