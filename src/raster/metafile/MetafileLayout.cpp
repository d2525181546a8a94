#include "MetafileLayout.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace {

constexpr uint32_t kWmfPlaceableKey = 0x9AC6CDD7;
constexpr uint32_t kEmfSignature = 0x464D4520;     // " EMF"
constexpr uint32_t kEmfPlusSignature = 0x2B464D45; // "EMF+" at the start of a comment's data
constexpr size_t kWmfPlaceableSize = 22;
constexpr size_t kWmfHeaderSize = 18;
constexpr size_t kEmfHeaderMinSize = 88;
constexpr uint32_t kEmfStockObject = 0x80000000;
// A bitmap inside a metafile larger than this is refused: the converters decode it whole.
constexpr uint64_t kMaxBitmapPixels = uint64_t(1) << 26;

// Bounds-checked little-endian reads inside one record; `at` is relative to the record start.
class CRecordView {
  public:
    CRecordView(const uint8_t* data, size_t size) : m_pData(data), m_nSize(size) {}

    uint64_t Size() const { return m_nSize; }
    bool Holds(uint64_t at, uint64_t bytes) const { return at <= m_nSize && bytes <= m_nSize - at; }
    uint16_t U16(uint64_t at) const {
        return Holds(at, 2) ? uint16_t(m_pData[at] | m_pData[at + 1] << 8) : 0;
    }
    uint32_t U32(uint64_t at) const {
        return Holds(at, 4) ? uint32_t(U16(at)) | uint32_t(U16(at + 2)) << 16 : 0;
    }
    int16_t I16(uint64_t at) const { return int16_t(U16(at)); }
    int32_t I32(uint64_t at) const { return int32_t(U32(at)); }
    // True when a 16-bit zero lies in [at, at + 2 * chars) (or its 8-bit counterpart).
    bool HasNul16(uint64_t at, uint64_t chars) const {
        for (uint64_t i = 0; i < chars && Holds(at + 2 * i, 2); ++i)
            if (U16(at + 2 * i) == 0) return true;
        return false;
    }
    bool HasNul8(uint64_t at, uint64_t bytes) const {
        for (uint64_t i = 0; i < bytes && Holds(at + i, 1); ++i)
            if (m_pData[at + i] == 0) return true;
        return false;
    }

  private:
    const uint8_t* m_pData;
    uint64_t m_nSize;
};

// ------------------------------------------------------------------------------------------ bitmaps

// Bytes of a bitmap's info header with its colour masks and colour table, starting at `at`; 0 when the
// header is not one the converters understand or its size is absurd.
uint64_t DibInfoBytes(const CRecordView& r, uint64_t at, uint64_t& width, uint64_t& height, uint32_t& bpp,
                      uint32_t& compression) {
    const uint32_t headerSize = r.U32(at);
    uint64_t colours = 0, colourBytes = 4, masks = 0;
    compression = 0;
    if (headerSize == 12) { // core header: 16-bit sizes, 3-byte colours
        width = r.U16(at + 4);
        height = r.U16(at + 6);
        bpp = r.U16(at + 10);
        colourBytes = 3;
    } else if (headerSize >= 40 && r.Holds(at, 40)) {
        const int32_t w = r.I32(at + 4), h = r.I32(at + 8);
        if (w <= 0 || h == 0 || h == INT32_MIN) return 0;
        width = uint64_t(w);
        height = uint64_t(h < 0 ? -int64_t(h) : h);
        bpp = r.U16(at + 14);
        compression = r.U32(at + 16);
        colours = r.U32(at + 32);
        if (headerSize == 40) masks = compression == 3 ? 12 : compression == 6 ? 16 : 0;
    } else {
        return 0;
    }
    if (width == 0 || height == 0 || width * height > kMaxBitmapPixels) return 0;
    if (colours == 0 && bpp <= 8 && bpp != 0) colours = uint64_t(1) << bpp;
    if (colours > 65536) return 0;
    return headerSize + masks + colours * colourBytes;
}

// Whether the pixel bytes a bitmap header declares fit in `bitsBytes`.
bool DibBitsFit(uint64_t width, uint64_t height, uint32_t bpp, uint32_t compression, uint64_t bitsBytes) {
    switch (compression) {
    case 0: // uncompressed
    case 3: // bit fields
    case 6: // bit fields with alpha
        if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
        return (width * bpp + 31) / 32 * 4 * height <= bitsBytes;
    case 1: // run-length encoded 8 bpp
        return bpp == 8 && bitsBytes > 0;
    case 2: // run-length encoded 4 bpp
        return bpp == 4 && bitsBytes > 0;
    case 4: // embedded JPEG
    case 5: // embedded PNG
        return bitsBytes > 0;
    default:
        return false;
    }
}

// A bitmap whose info (header and colour table) and pixels lie at the given places of the record.
// No info means no bitmap.
bool DibFits(const CRecordView& r, uint64_t infoAt, uint64_t infoBytes, uint64_t bitsAt, uint64_t bitsBytes) {
    if (infoBytes == 0) return true;
    if (!r.Holds(infoAt, infoBytes) || !r.Holds(bitsAt, bitsBytes)) return false;
    uint64_t width = 0, height = 0;
    uint32_t bpp = 0, compression = 0;
    const uint64_t needed = DibInfoBytes(r, infoAt, width, height, bpp, compression);
    return needed != 0 && needed <= infoBytes && DibBitsFit(width, height, bpp, compression, bitsBytes);
}

// A bitmap stored as header, colour table and pixels back to back from `at` to the record's end.
bool PackedDibFits(const CRecordView& r, uint64_t at) {
    uint64_t width = 0, height = 0;
    uint32_t bpp = 0, compression = 0;
    const uint64_t info = DibInfoBytes(r, at, width, height, bpp, compression);
    return info != 0 && r.Holds(at, info) &&
           DibBitsFit(width, height, bpp, compression, r.Size() - at - info);
}

// An old device-dependent bitmap: a 10-byte header (type, width, height, bytes per row, planes, bits
// per pixel), then, `gap` bytes on, its rows.
bool Bitmap16Fits(const CRecordView& r, uint64_t at, uint64_t gap) {
    if (!r.Holds(at, gap)) return false;
    const int16_t width = r.I16(at + 2), height = r.I16(at + 4), rowBytes = r.I16(at + 6);
    return width > 0 && height > 0 && rowBytes > 0 &&
           uint64_t(rowBytes) * uint64_t(height) <= r.Size() - at - gap;
}

// ---------------------------------------------------------------------------------------------- EMF

// Smallest size of each EMF record type 1..122 in bytes (fixed fields only).
constexpr uint16_t kEmfMinSize[123] = {
    0,                                        // (no type 0)
    88,  28, 28, 28,  28,  28,  32,  32,      // 1 header, 2..6 poly lines, 7..8 poly-poly
    16,  16, 16, 16,  16,                     // 9..13 window and viewport extents and origins
    20,  20, 12, 12,  12,  12,  12,  12,  12, // 14 end, 15 pixel, 16..22 modes
    32,  12, 12, 16,  16,  8,   24,  24,      // 23 colour adjustment .. 30 intersect clip
    24,  24, 8,  12,  32,  36,  12,  28,      // 31 scale viewport .. 38 create pen
    24,  12, 28, 24,  24,  32,  40,  40,      // 39 create brush .. 46 chord
    40,  12, 16, 20,  16,  8,   24,  16,      // 47 pie .. 54 line to
    40,  28, 12, 12,  8,   8,   8,   24,      // 55 arc to .. 62 fill path
    24,  24, 8,  8,   12,  8,   8,   12,      // 63 stroke and fill path .. 70 comment
    32,  40, 28, 28,  16,  100, 108, 128,     // 71 fill region .. 78 mask blit
    140, 76, 80, 104, 76,  76,  28,  28,      // 79 parallelogram blit .. 86 polygon16
    28,  28, 28, 32,  32,  28,  32,  32,      // 87 polyline16 .. 94 DIB pattern brush
    52,  36, 36, 12,  340, 12,  12,  12,      // 95 extended pen .. 102 GL record
    28,  48, 16, 16,  8,   36,  16,  20,      // 103 bounded GL record .. 110 named escape
    24,  20, 20, 108, 12,  108, 8,   36,      // 111 colour correct palette .. 118 gradient fill
    12,  16, 24, 608,                         // 119 linked fonts .. 122 create colour space W
};

// Header fields the records are checked against.
struct CEmfHeader {
    uint32_t m_nHandles = 0;
};

// A text run (EMRTEXT) at `at` whose string and character spacing must lie inside the record.
bool EmfTextFits(const CRecordView& r, uint64_t at, uint64_t charBytes) {
    const uint64_t chars = r.U32(at + 8), stringAt = r.U32(at + 12), options = r.U32(at + 16);
    const uint64_t dxAt = r.U32(at + 36);
    if (chars == 0) return true;
    if (!r.Holds(stringAt, chars * charBytes)) return false;
    const uint64_t dxPerChar = options & 0x2000 ? 8 : 4; // with vertical spacing too
    return dxAt == 0 || r.Holds(dxAt, chars * dxPerChar);
}

// A region (header of 32 bytes, then its rectangles) of `bytes` at `at`.
bool EmfRegionFits(const CRecordView& r, uint64_t at, uint64_t bytes) {
    return bytes >= 32 && r.Holds(at, bytes) && 32 + uint64_t(r.U32(at + 8)) * 16 <= bytes;
}

// EMF+ records inside a comment: each a 12-byte header (type, flags, size, data size) and its data.
bool EmfPlusRecordsFit(const CRecordView& r, uint64_t at, uint64_t end) {
    while (at < end) {
        if (end - at < 12) return false;
        const uint64_t size = r.U32(at + 4), dataSize = r.U32(at + 8);
        if (size < 12 || size > end - at || dataSize > size - 12) return false;
        at += size;
    }
    return true;
}

// Checks one record after the header; `error` gets the reason when it fails.
bool CheckEmfRecord(uint32_t type, const CRecordView& r, const CEmfHeader& header, std::string& error) {
    if (type == 1) return error = "a second header", false;
    if (type >= std::size(kEmfMinSize)) return true; // unknown types are skipped by the converter
    if (r.Size() < kEmfMinSize[type]) return error = "a record shorter than its type needs", false;

    // Object indices: a created object needs a slot of the table the header declares; a used one must
    // be a stock object or within the table.
    auto created = [&](uint32_t index) { return index != 0 && index < header.m_nHandles; };
    auto used = [&](uint32_t index) { return (index & kEmfStockObject) != 0 || index < header.m_nHandles; };
    bool objectsOk = true;
    switch (type) {
    case 38:
    case 39:
    case 49:
    case 82:
    case 93:
    case 94:
    case 95:
    case 99:
    case 122:
        objectsOk = created(r.U32(8));
        break;
    case 37:
    case 40:
    case 48:
    case 50:
    case 51:
    case 100:
    case 101:
    case 111:
        objectsOk = used(r.U32(8));
        break;
    case 71:
    case 72:
        objectsOk = used(r.U32(28));
        break;
    default:
        break;
    }
    if (!objectsOk) return error = "an object index outside the header's object table", false;

    uint64_t needed = 0; // bytes the variable part needs, from the record start
    bool inside = true;  // whether offsets and contents fit the record
    switch (type) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: // points of 8 bytes
        needed = 28 + uint64_t(r.U32(24)) * 8;
        break;
    case 85:
    case 86:
    case 87:
    case 88:
    case 89: // points of 4 bytes
        needed = 28 + uint64_t(r.U32(24)) * 4;
        break;
    case 7:
    case 8:
    case 90:
    case 91: { // poly-poly: per-polygon counts, then all points
        const uint64_t polygons = r.U32(24), points = r.U32(28);
        needed = 32 + polygons * 4 + points * (type < 90 ? 8 : 4);
        if (needed > r.Size()) break;
        uint64_t sum = 0;
        for (uint64_t i = 0; i < polygons; ++i)
            sum += r.U32(32 + 4 * i);
        inside = sum <= points;
        break;
    }
    case 56: // points and one type byte each
        needed = 28 + uint64_t(r.U32(24)) * 9;
        break;
    case 92:
        needed = 28 + uint64_t(r.U32(24)) * 5;
        break;
    case 14: { // end: an optional palette
        const uint64_t entries = r.U32(8);
        inside = entries == 0 || r.Holds(r.U32(12), entries * 4);
        break;
    }
    case 49: // palette: 16-bit count at 14
        needed = 16 + uint64_t(r.U16(14)) * 4;
        break;
    case 50:
        needed = 20 + uint64_t(r.U32(16)) * 4;
        break;
    case 70: { // comment, possibly holding EMF+ records
        const uint64_t bytes = r.U32(8);
        needed = 12 + bytes;
        if (needed <= r.Size() && bytes >= 4 && r.U32(12) == kEmfPlusSignature)
            inside = EmfPlusRecordsFit(r, 16, 12 + bytes);
        break;
    }
    case 71:
    case 72:
    case 73:
    case 74: { // regions after fixed fields of 32, 40, 28, 28 bytes
        const uint64_t at = type == 71 ? 32 : type == 72 ? 40 : 28;
        inside = EmfRegionFits(r, at, r.U32(24));
        break;
    }
    case 75: { // clip region; none means the default clip
        const uint64_t bytes = r.U32(8);
        inside = bytes == 0 || EmfRegionFits(r, 16, bytes);
        break;
    }
    case 76:
    case 77:
    case 114:
    case 116:
        inside = DibFits(r, r.U32(84), r.U32(88), r.U32(92), r.U32(96));
        break;
    case 78:
        inside = DibFits(r, r.U32(84), r.U32(88), r.U32(92), r.U32(96)) &&
                 DibFits(r, r.U32(112), r.U32(116), r.U32(120), r.U32(124));
        break;
    case 79:
        inside = DibFits(r, r.U32(96), r.U32(100), r.U32(104), r.U32(108)) &&
                 DibFits(r, r.U32(124), r.U32(128), r.U32(132), r.U32(136));
        break;
    case 80:
    case 81:
        inside = DibFits(r, r.U32(48), r.U32(52), r.U32(56), r.U32(60));
        break;
    case 93:
    case 94:
        inside = DibFits(r, r.U32(16), r.U32(20), r.U32(24), r.U32(28));
        break;
    case 95: // extended pen: bitmap, then a style entry array
        inside = DibFits(r, r.U32(12), r.U32(16), r.U32(20), r.U32(24));
        needed = 52 + uint64_t(r.U32(48)) * 4;
        break;
    case 82: // font: the 32-character face name must end inside it
        inside = r.HasNul16(40, 32);
        break;
    case 83:
    case 84:
        inside = EmfTextFits(r, 36, type == 83 ? 1 : 2);
        break;
    case 96:
    case 97: { // several text runs of 40 bytes each
        const uint64_t runs = r.U32(36);
        needed = 40 + runs * 40;
        for (uint64_t i = 0; inside && needed <= r.Size() && i < runs; ++i)
            inside = EmfTextFits(r, 40 + 40 * i, type == 96 ? 1 : 2);
        break;
    }
    case 108: { // small text: bounds unless "no rectangle", 8-bit characters with "small chars"
        const uint32_t options = r.U32(20);
        needed = 36 + (options & 0x100 ? 0 : 16) + uint64_t(r.U32(16)) * (options & 0x200 ? 1 : 2);
        break;
    }
    case 118: { // gradient: vertices of 16 bytes, then rectangles (2 indices) or triangles (3)
        const uint64_t vertices = r.U32(24), shapes = r.U32(28);
        const uint32_t mode = r.U32(32);
        if (mode > 2) return error = "an unknown gradient mode", false;
        const uint64_t corners = mode == 2 ? 3 : 2;
        needed = 36 + vertices * 16 + shapes * corners * 4;
        for (uint64_t i = 0; inside && needed <= r.Size() && i < shapes * corners; ++i)
            inside = r.U32(36 + vertices * 16 + 4 * i) < vertices;
        break;
    }
    case 102:
        needed = 12 + uint64_t(r.U32(8));
        break;
    case 103:
        needed = 28 + uint64_t(r.U32(24));
        break;
    case 105:
    case 106:
        needed = 16 + uint64_t(r.U32(12));
        break;
    case 110:
        needed = 20 + uint64_t(r.U32(12)) + r.U32(16);
        break;
    case 112:
    case 113:
        needed = 20 + uint64_t(r.U32(12)) + r.U32(16);
        break;
    case 121:
        needed = 24 + uint64_t(r.U32(16)) + r.U32(20);
        break;
    case 119:
        needed = 12 + uint64_t(r.U32(8)) * 8;
        break;
    case 122:
        needed = 608 + uint64_t(r.U32(604));
        break;
    default:
        break;
    }
    if (needed > r.Size()) return error = "a count larger than its record", false;
    if (!inside) return error = "an offset or length outside its record", false;
    return true;
}

bool CheckEmf(const uint8_t* data, size_t size, CMetafileLayout& layout, std::string& error) {
    const CRecordView file(data, size);
    const uint64_t headerSize = file.U32(4);
    if (headerSize < kEmfHeaderMinSize || headerSize % 4 != 0 || headerSize > size) {
        error = "The EMF header is corrupt";
        return false;
    }
    const CRecordView h(data, size_t(headerSize));
    const uint64_t totalBytes = h.U32(48), totalRecords = h.U32(52);
    const uint64_t descriptionChars = h.U32(60), descriptionAt = h.U32(64);
    // The description is read as a zero-terminated string: it must end inside the header.
    if (descriptionChars != 0 &&
        (descriptionAt < kEmfHeaderMinSize || !h.Holds(descriptionAt, descriptionChars * 2) ||
         !h.HasNul16(descriptionAt, descriptionChars))) {
        error = "The EMF header has a description that does not end inside it";
        return false;
    }
    if (headerSize >= 100) {
        const uint64_t formatBytes = h.U32(88), formatAt = h.U32(92);
        if (formatBytes != 0 &&
            (formatBytes < 40 || formatAt < kEmfHeaderMinSize || !h.Holds(formatAt, formatBytes))) {
            error = "The EMF header has a pixel format outside it";
            return false;
        }
    }
    if (totalBytes > size) {
        error = "The EMF file is shorter than its header says";
        return false;
    }
    if (totalBytes < headerSize) {
        error = "The EMF header is corrupt";
        return false;
    }
    CEmfHeader header;
    header.m_nHandles = h.U16(56);

    uint64_t at = headerSize, records = 1;
    while (true) {
        if (totalBytes - at < 8) {
            error = "The EMF file has no end record";
            return false;
        }
        const CRecordView head(data + at, size_t(totalBytes - at));
        const uint32_t type = head.U32(0);
        const uint64_t bytes = head.U32(4);
        if (bytes < 8 || bytes % 4 != 0) {
            error = "The EMF file has a corrupt record (record " + std::to_string(records) + ")";
            return false;
        }
        if (bytes > totalBytes - at) {
            error =
                "The EMF file has a record that runs past its end (record " + std::to_string(records) + ")";
            return false;
        }
        std::string why;
        if (!CheckEmfRecord(type, CRecordView(data + at, size_t(bytes)), header, why)) {
            error = "The EMF file has " + why + " (record " + std::to_string(records) + ", type " +
                    std::to_string(type) + ")";
            return false;
        }
        at += bytes;
        ++records;
        if (type == 14) break;
    }
    if (at != totalBytes || records != totalRecords) {
        error = "The EMF file's records do not match the counts in its header";
        return false;
    }
    layout.m_bEmf = true;
    layout.m_nBytes = size_t(totalBytes);
    layout.m_nRecords = records - 2;
    return true;
}

// ---------------------------------------------------------------------------------------------- WMF

// How a WMF record uses the object table.
// WMF_OBJ_INDEX: an index inside the table, which may name no object (a clip region of 0 does).
enum EWmfObjectUse : uint8_t {
    WMF_OBJ_NONE,
    WMF_OBJ_CREATE,
    WMF_OBJ_INDEX,
    WMF_OBJ_USE,
    WMF_OBJ_USE2,
    WMF_OBJ_DELETE
};

struct CWmfFunction {
    uint16_t nFunction;
    uint16_t nMinWords; // size with the record header
    EWmfObjectUse nObjects;
};

// The record functions the converter reads parameters of.
constexpr CWmfFunction kWmfFunctions[] = {
    {0x0000, 3, WMF_OBJ_NONE},    {0x001E, 3, WMF_OBJ_NONE},    {0x0035, 3, WMF_OBJ_NONE},
    {0x0037, 5, WMF_OBJ_NONE},    {0x00F7, 5, WMF_OBJ_CREATE},  {0x0102, 4, WMF_OBJ_NONE},
    {0x0103, 4, WMF_OBJ_NONE},    {0x0104, 4, WMF_OBJ_NONE},    {0x0106, 4, WMF_OBJ_NONE},
    {0x0107, 4, WMF_OBJ_NONE},    {0x0108, 4, WMF_OBJ_NONE},    {0x0127, 4, WMF_OBJ_NONE},
    {0x012A, 4, WMF_OBJ_USE},     {0x012B, 4, WMF_OBJ_USE},     {0x012C, 4, WMF_OBJ_INDEX},
    {0x012D, 4, WMF_OBJ_USE},     {0x012E, 4, WMF_OBJ_NONE},    {0x0139, 4, WMF_OBJ_NONE},
    {0x0142, 5, WMF_OBJ_CREATE},  {0x0149, 5, WMF_OBJ_NONE},    {0x01F0, 4, WMF_OBJ_DELETE},
    {0x01F9, 19, WMF_OBJ_CREATE}, {0x0201, 5, WMF_OBJ_NONE},    {0x0209, 5, WMF_OBJ_NONE},
    {0x020A, 5, WMF_OBJ_NONE},    {0x020B, 5, WMF_OBJ_NONE},    {0x020C, 5, WMF_OBJ_NONE},
    {0x020D, 5, WMF_OBJ_NONE},    {0x020E, 5, WMF_OBJ_NONE},    {0x020F, 5, WMF_OBJ_NONE},
    {0x0211, 5, WMF_OBJ_NONE},    {0x0213, 5, WMF_OBJ_NONE},    {0x0214, 5, WMF_OBJ_NONE},
    {0x0220, 5, WMF_OBJ_NONE},    {0x0228, 5, WMF_OBJ_USE2},    {0x0231, 5, WMF_OBJ_NONE},
    {0x0234, 4, WMF_OBJ_USE},     {0x02FA, 8, WMF_OBJ_CREATE},  {0x02FB, 12, WMF_OBJ_CREATE},
    {0x02FC, 7, WMF_OBJ_CREATE},  {0x0324, 4, WMF_OBJ_NONE},    {0x0325, 4, WMF_OBJ_NONE},
    {0x0410, 7, WMF_OBJ_NONE},    {0x0412, 7, WMF_OBJ_NONE},    {0x0415, 7, WMF_OBJ_NONE},
    {0x0416, 7, WMF_OBJ_NONE},    {0x0418, 7, WMF_OBJ_NONE},    {0x0419, 7, WMF_OBJ_NONE},
    {0x041B, 7, WMF_OBJ_NONE},    {0x041F, 7, WMF_OBJ_NONE},    {0x0429, 7, WMF_OBJ_USE2},
    {0x0436, 5, WMF_OBJ_NONE},    {0x0521, 6, WMF_OBJ_NONE},    {0x0538, 4, WMF_OBJ_NONE},
    {0x0548, 8, WMF_OBJ_NONE},    {0x061C, 9, WMF_OBJ_NONE},    {0x061D, 9, WMF_OBJ_NONE},
    {0x0626, 5, WMF_OBJ_NONE},    {0x06FF, 14, WMF_OBJ_CREATE}, {0x0817, 11, WMF_OBJ_NONE},
    {0x081A, 11, WMF_OBJ_NONE},   {0x0830, 11, WMF_OBJ_NONE},   {0x0922, 11, WMF_OBJ_NONE},
    {0x0940, 11, WMF_OBJ_NONE},   {0x0A32, 7, WMF_OBJ_NONE},    {0x0B23, 13, WMF_OBJ_NONE},
    {0x0B41, 13, WMF_OBJ_NONE},   {0x0D33, 12, WMF_OBJ_NONE},   {0x0F43, 14, WMF_OBJ_NONE},
};

// The object table as the converter fills it: a new object takes the lowest free slot.
class CWmfObjects {
  public:
    explicit CWmfObjects(size_t slots) : m_used(slots, false) {}
    bool Create() {
        for (size_t i = 0; i < m_used.size(); ++i)
            if (!m_used[i]) return m_used[i] = true, true;
        return false;
    }
    bool Holds(uint32_t index) const { return index < m_used.size(); }
    bool Exists(uint32_t index) const { return Holds(index) && m_used[index]; }
    bool Delete(uint32_t index) {
        if (!Exists(index)) return false;
        m_used[index] = false;
        return true;
    }

  private:
    std::vector<bool> m_used;
};

// Words the variable part of a record needs, beyond what the table's minimum covers; `inside` false
// when an embedded structure does not fit.
uint64_t WmfNeededWords(uint16_t function, const CRecordView& r, bool& inside) {
    auto param = [&](uint64_t i) -> uint64_t { return r.U16(6 + 2 * i); };
    const uint64_t words = r.Size() / 2;
    switch (function) {
    case 0x0037: // palette entries of 4 bytes after start and count
    case 0x00F7:
    case 0x0436:
        return 5 + 2 * param(1);
    case 0x0324: // points after their count
    case 0x0325:
        return 4 + 2 * param(0);
    case 0x0538: { // polygon count, point counts, points
        const uint64_t polygons = param(0);
        if (4 + polygons > words) return 4 + polygons;
        uint64_t points = 0;
        for (uint64_t i = 0; i < polygons; ++i)
            points += param(1 + i);
        return 4 + polygons + 2 * points;
    }
    case 0x0521: // length, string padded to words, y, x
        return 6 + (param(0) + 1) / 2;
    case 0x0A32: { // y, x, length, options, optional rectangle, string
        const bool rect = (param(3) & 0x0006) != 0;
        return 7 + (rect ? 4 : 0) + (param(2) + 1) / 2;
    }
    case 0x0626: // escape: function, byte count, data
        return 5 + (param(1) + 1) / 2;
    case 0x02FB: // font: the face name after the fixed fields is read up to its terminator
        inside = r.HasNul8(24, r.Size() - 24);
        return 12;
    case 0x0142: // pattern brush: style, colour usage, then a bitmap (old style for style 3)
        inside = param(0) == 3 ? Bitmap16Fits(r, 10, 10) : PackedDibFits(r, 10);
        return 5;
    case 0x01F9:
        inside = Bitmap16Fits(r, 6, 32);
        return 19;
    case 0x06FF: { // region: 22-byte header, then scans of (count, top, bottom, count x-values, count)
        const uint64_t scans = param(5);
        uint64_t at = 6 + 22;
        for (uint64_t i = 0; i < scans && inside; ++i) {
            inside = r.Holds(at, 8) && r.Holds(at, 8 + 2 * uint64_t(r.U16(at)));
            at += 8 + 2 * uint64_t(r.U16(at));
        }
        return 14;
    }
    case 0x0922: // bit blit: without a bitmap when the size matches the parameter count
    case 0x0B23:
        if (words == uint64_t(function >> 8) + 3) return words;
        inside = Bitmap16Fits(r, function == 0x0922 ? 22 : 26, 10);
        return 11;
    case 0x0940:
    case 0x0B41:
        if (words == uint64_t(function >> 8) + 3) return words;
        inside = PackedDibFits(r, function == 0x0940 ? 22 : 26);
        return 11;
    case 0x0D33:
        inside = PackedDibFits(r, 24);
        return 12;
    case 0x0F43:
        inside = PackedDibFits(r, 28);
        return 14;
    default:
        return 0;
    }
}

bool CheckWmf(const uint8_t* data, size_t size, CMetafileLayout& layout, std::string& error) {
    const size_t headerAt = IsWmfPlaceable(data, size) ? kWmfPlaceableSize : 0;
    const CRecordView file(data, size);
    if (headerAt && file.U16(14) == 0) {
        error = "The WMF file declares zero units per inch";
        return false;
    }
    if (!IsWmfStandardHeader(data + headerAt, size - headerAt)) {
        error = "The WMF header is corrupt";
        return false;
    }
    CWmfObjects objects(file.U16(headerAt + 10));
    uint64_t at = headerAt + kWmfHeaderSize, records = 0;
    uint32_t maxWords = 0;
    while (true) {
        if (size - at < 6) {
            error = "The WMF file has no end record";
            return false;
        }
        const uint64_t words = file.U32(at);
        const uint16_t function = file.U16(at + 4);
        const std::string where = " (record " + std::to_string(records + 1) + ")";
        if (words < 3) {
            error = "The WMF file has a corrupt record" + where;
            return false;
        }
        if (words > (size - at) / 2) {
            error = "The WMF file has a record that runs past its end" + where;
            return false;
        }
        maxWords = std::max(maxWords, uint32_t(words));
        const CRecordView r(data + at, size_t(words * 2));
        at += words * 2;
        if (function == 0) break;
        ++records;

        const CWmfFunction* known = nullptr;
        for (const CWmfFunction& f : kWmfFunctions)
            if (f.nFunction == function) known = &f;
        if (!known) continue; // the converter skips records it does not know
        bool inside = true;
        const uint64_t needed = std::max<uint64_t>(known->nMinWords, WmfNeededWords(function, r, inside));
        if (needed > words) {
            error = "The WMF file has a record shorter than its contents" + where;
            return false;
        }
        if (!inside) {
            error = "The WMF file has a bitmap, name or region that does not fit its record" + where;
            return false;
        }
        bool objectsOk = true;
        switch (known->nObjects) {
        case WMF_OBJ_CREATE:
            objectsOk = objects.Create();
            break;
        case WMF_OBJ_INDEX:
            objectsOk = objects.Holds(r.U16(6));
            break;
        case WMF_OBJ_USE:
            objectsOk = objects.Exists(r.U16(6));
            break;
        case WMF_OBJ_USE2:
            objectsOk = objects.Exists(r.U16(6)) && objects.Exists(r.U16(8));
            break;
        case WMF_OBJ_DELETE:
            objectsOk = objects.Delete(r.U16(6));
            break;
        case WMF_OBJ_NONE:
            break;
        }
        if (!objectsOk) {
            error = "The WMF file uses more objects, or other objects, than its header declares" + where;
            return false;
        }
    }
    // The converter allocates its record buffer by the largest record the header declares.
    if (file.U32(headerAt + 12) > (at - headerAt) / 2) {
        error = "The WMF header declares a record larger than the file";
        return false;
    }
    layout.m_bEmf = false;
    layout.m_nWmfHeaderAt = headerAt;
    layout.m_nBytes = size_t(at);
    layout.m_nRecords = records;
    layout.m_nMaxRecordWords = maxWords;
    return true;
}

} // namespace

bool IsWmfPlaceable(const uint8_t* data, size_t size) {
    return size >= kWmfPlaceableSize && CRecordView(data, size).U32(0) == kWmfPlaceableKey;
}

bool IsWmfStandardHeader(const uint8_t* data, size_t size) {
    const CRecordView r(data, size);
    const uint16_t type = r.U16(0), headerWords = r.U16(2), version = r.U16(4);
    return size >= kWmfHeaderSize && (type == 1 || type == 2) && headerWords == 9 &&
           (version == 0x0100 || version == 0x0300);
}

bool IsEmfHeader(const uint8_t* data, size_t size) {
    const CRecordView r(data, size);
    return size >= kEmfHeaderMinSize && r.U32(0) == 1 && r.U32(40) == kEmfSignature;
}

bool CheckMetafileLayout(const uint8_t* data, size_t size, CMetafileLayout& layout, std::string& error) {
    layout = CMetafileLayout();
    if (IsEmfHeader(data, size)) return CheckEmf(data, size, layout, error);
    if (IsWmfPlaceable(data, size) || IsWmfStandardHeader(data, size))
        return CheckWmf(data, size, layout, error);
    error = "Not a WMF or EMF file";
    return false;
}
