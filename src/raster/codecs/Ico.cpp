// Windows icon files (read only). Of the icon's images the largest, then the deepest, is loaded;
// when it cannot be decoded the next best ones are tried. Bitmap entries carry an AND mask that
// becomes the alpha plane (32-bit entries use their own alpha); PNG entries go to the PNG codec.
#include "Codec.h"
#include "CodecIo.h"

#include <algorithm>
#include <vector>

namespace {

constexpr size_t kDirHeaderSize = 6;
constexpr size_t kEntrySize = 16;
// Candidates tried before giving up, so a directory of many broken entries cannot stall a load.
constexpr size_t kMaxAttempts = 8;

struct CIconEntry {
    uint32_t nWidth, nHeight, nBitCount, nBytes, nOffset;
};

bool IsPngData(const uint8_t* p, size_t n) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return n >= 8 && std::equal(kSignature, kSignature + 8, p);
}

} // namespace

bool IsIco(const uint8_t* data, size_t size) {
    return size >= kDirHeaderSize && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0 &&
           (data[4] | data[5]) != 0;
}

bool ReadIco(const uint8_t* data, size_t size, CRasterImage& image, std::string& error) {
    if (!IsIco(data, size)) {
        error = "Not an icon file";
        return false;
    }
    CByteReader r(data, size);
    r.Skip(4);
    const uint32_t count = r.U16LE();
    if (uint64_t(count) * kEntrySize > r.Remaining()) {
        error = "The icon file is truncated (image directory)";
        return false;
    }
    std::vector<CIconEntry> entries(count);
    for (CIconEntry& e : entries) {
        e.nWidth = r.U8();
        e.nHeight = r.U8();
        r.Skip(4); // colour count, reserved, planes
        e.nBitCount = r.U16LE();
        e.nBytes = r.U32LE();
        e.nOffset = r.U32LE();
        if (e.nWidth == 0) e.nWidth = 256;
        if (e.nHeight == 0) e.nHeight = 256;
    }
    std::stable_sort(entries.begin(), entries.end(), [](const CIconEntry& a, const CIconEntry& b) {
        const uint32_t areaA = a.nWidth * a.nHeight, areaB = b.nWidth * b.nHeight;
        return areaA != areaB ? areaA > areaB : a.nBitCount > b.nBitCount;
    });
    std::string firstError;
    entries.resize(std::min(entries.size(), kMaxAttempts));
    for (const CIconEntry& e : entries) {
        std::string entryError;
        if (e.nOffset >= size || e.nBytes == 0) {
            entryError = "The icon's image data lies outside the file";
        } else {
            // A size running past the end is common in damaged icons; the decoders check what they need.
            const size_t bytes = std::min<size_t>(e.nBytes, size - e.nOffset);
            const uint8_t* p = data + e.nOffset;
            image.Destroy();
            if (IsPngData(p, bytes) ? ReadPng(p, bytes, image, entryError)
                                    : ReadDib(p, bytes, 0, true, image, entryError))
                return true;
        }
        if (firstError.empty()) firstError = entryError;
    }
    error = firstError.empty() ? "The icon file holds no image" : firstError;
    return false;
}
