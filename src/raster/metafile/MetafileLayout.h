// Structural check of WMF and EMF files, done on the bytes alone before any converter library sees
// them: every record's size against the file and against what its type needs, offsets and lengths
// of the strings, bitmaps, regions and point lists inside their record, object indices against the
// header's table size, record counts against the header, and a terminating end record.
// Pure functions; safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the check learned about a metafile that passed it.
struct CMetafileLayout {
    bool m_bEmf = false;
    // WMF: where the standard header starts (22 after a placeable header, else 0).
    size_t m_nWmfHeaderAt = 0;
    // Bytes from the file start through the end record; the converters get no more than these.
    size_t m_nBytes = 0;
    // Records between the header and the end record.
    uint64_t m_nRecords = 0;
    // WMF: the largest record, in 16-bit words (the converter sizes its record buffer by it).
    uint32_t m_nMaxRecordWords = 0;
};

bool IsWmfPlaceable(const uint8_t* data, size_t size);
bool IsWmfStandardHeader(const uint8_t* data, size_t size);
bool IsEmfHeader(const uint8_t* data, size_t size);

// True when `data` is a WMF or EMF whose records are all sound; otherwise `error` says what is wrong.
bool CheckMetafileLayout(const uint8_t* data, size_t size, CMetafileLayout& layout, std::string& error);
