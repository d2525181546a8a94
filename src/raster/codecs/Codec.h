// The one small interface every file format implements. Readers decode a whole file held in
// memory; writers encode to an open file. Both report failures through `error` and never throw;
// a library's own error mechanism (longjmp and the like) stays inside the codec's file.
#pragma once

#include "../RasterImage.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct CCodecOptions {
    int nJpegQuality = 90; // 0..100
    uint32_t nOption = 0;  // the format's option word (see CodecOption)
};

// Fills `image` (which the caller passes empty) from `data`; on failure `image` may be left in any
// state and `error` holds a readable text.
using CodecReadFn = bool (*)(const uint8_t* data, size_t size, CRasterImage& image, std::string& error);
// Writes `image` to `out`; on failure `error` holds a readable text.
using CodecWriteFn = bool (*)(const CRasterImage& image, const CCodecOptions& options, FILE* out,
                              std::string& error);
// True when the first bytes look like this format.
using CodecDetectFn = bool (*)(const uint8_t* data, size_t size);

struct CCodecEntry {
    uint32_t nFormat;
    const char* pszName;
    CodecDetectFn detect; // nullptr: never detected (the format must be named)
    CodecReadFn read;     // nullptr: cannot be read
    CodecWriteFn write;   // nullptr: cannot be written
};

const CCodecEntry* FindCodec(uint32_t format);
// The format whose signature matches, FORMAT_NONE when none does. Signatures are tested in a fixed
// order, strongest first, so weak ones (TGA, WBMP) are only tried last.
uint32_t DetectFormat(const uint8_t* data, size_t size);

// Checks that width x height at bpp may be decoded into `image` (whose PixelLimit() applies) from a
// file of `fileSize` bytes whose format cannot compress better than `maxRatio` (unpadded decoded
// bytes per file byte), and that memory allows it; fills `error` when not.
bool CheckDecodeSize(const CRasterImage& image, uint64_t width, uint64_t height, uint32_t bpp,
                     size_t fileSize, double maxRatio, std::string& error);

// The formats. Each pair lives in codecs/<Name>.cpp.
bool IsBmp(const uint8_t* data, size_t size);
bool ReadBmp(const uint8_t* data, size_t size, CRasterImage& image, std::string& error);
bool WriteBmp(const CRasterImage& image, const CCodecOptions& options, FILE* out, std::string& error);
bool IsGif(const uint8_t* data, size_t size);
bool ReadGif(const uint8_t* data, size_t size, CRasterImage& image, std::string& error);
bool WriteGif(const CRasterImage& image, const CCodecOptions& options, FILE* out, std::string& error);
bool IsJpeg(const uint8_t* data, size_t size);
bool ReadJpeg(const uint8_t* data, size_t size, CRasterImage& image, std::string& error);
bool WriteJpeg(const CRasterImage& image, const CCodecOptions& options, FILE* out, std::string& error);
// What a reduced JPEG decode must keep: at least nMinWidth x nMinHeight, and a scale of at least
// sqrt(nMinPixels / stored pixels). Zero asks nothing.
struct CJpegReduction {
    uint32_t nMinWidth = 0;
    uint32_t nMinHeight = 0;
    uint64_t nMinPixels = 0;
};
// A JPEG reduced by the decoder's DCT scaling to the smallest size that keeps `reduction` (or the
// full size); fullWidth and fullHeight receive the stored size.
bool ReadJpegReduced(const uint8_t* data, size_t size, const CJpegReduction& reduction, CRasterImage& image,
                     uint32_t& fullWidth, uint32_t& fullHeight, std::string& error);
bool IsPng(const uint8_t* data, size_t size);
bool ReadPng(const uint8_t* data, size_t size, CRasterImage& image, std::string& error);
bool WritePng(const CRasterImage& image, const CCodecOptions& options, FILE* out, std::string& error);
bool IsIco(const uint8_t* data, size_t size);
bool ReadIco(const uint8_t* data, size_t size, CRasterImage& image, std::string& error);
bool IsTiff(const uint8_t* data, size_t size);
bool ReadTiff(const uint8_t* data, size_t size, CRasterImage& image, std::string& error);
bool WriteTiff(const CRasterImage& image, const CCodecOptions& options, FILE* out, std::string& error);
bool IsTga(const uint8_t* data, size_t size);
bool ReadTga(const uint8_t* data, size_t size, CRasterImage& image, std::string& error);
bool WriteTga(const CRasterImage& image, const CCodecOptions& options, FILE* out, std::string& error);
bool IsPcx(const uint8_t* data, size_t size);
bool ReadPcx(const uint8_t* data, size_t size, CRasterImage& image, std::string& error);
bool WritePcx(const CRasterImage& image, const CCodecOptions& options, FILE* out, std::string& error);
bool IsWbmp(const uint8_t* data, size_t size);
bool ReadWbmp(const uint8_t* data, size_t size, CRasterImage& image, std::string& error);
bool WriteWbmp(const CRasterImage& image, const CCodecOptions& options, FILE* out, std::string& error);
bool IsMetafile(const uint8_t* data, size_t size);
bool ReadMetafile(const uint8_t* data, size_t size, CRasterImage& image, std::string& error);
bool IsJp2(const uint8_t* data, size_t size);
bool ReadJp2(const uint8_t* data, size_t size, CRasterImage& image, std::string& error);
bool WriteJp2(const CRasterImage& image, const CCodecOptions& options, FILE* out, std::string& error);
bool IsJ2k(const uint8_t* data, size_t size);
bool ReadJ2k(const uint8_t* data, size_t size, CRasterImage& image, std::string& error);
bool WriteJ2k(const CRasterImage& image, const CCodecOptions& options, FILE* out, std::string& error);
bool IsPgx(const uint8_t* data, size_t size);
bool ReadPgx(const uint8_t* data, size_t size, CRasterImage& image, std::string& error);
bool WritePgx(const CRasterImage& image, const CCodecOptions& options, FILE* out, std::string& error);
bool IsPnm(const uint8_t* data, size_t size);
bool ReadPnm(const uint8_t* data, size_t size, CRasterImage& image, std::string& error);
bool WritePnm(const CRasterImage& image, const CCodecOptions& options, FILE* out, std::string& error);
bool IsRas(const uint8_t* data, size_t size);
bool ReadRas(const uint8_t* data, size_t size, CRasterImage& image, std::string& error);
bool WriteRas(const CRasterImage& image, const CCodecOptions& options, FILE* out, std::string& error);
