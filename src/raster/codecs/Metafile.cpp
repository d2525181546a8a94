// WMF and EMF, read only. The record structure is checked here first, so a broken file is refused
// with a precise reason at once; the picture itself comes from the renderer process (see
// metafile/MetafileRenderer.h), which runs the converter libraries apart from the program.
#include "Codec.h"

#include "../metafile/MetafileLayout.h"
#include "../metafile/MetafileRenderer.h"

bool IsMetafile(const uint8_t* data, size_t size) {
    // A bare WMF header is weak evidence: ask for room for at least one record after it.
    constexpr size_t kWmfHeaderAndRecord = 18 + 6;
    return IsWmfPlaceable(data, size) || IsEmfHeader(data, size) ||
           (IsWmfStandardHeader(data, size) && size >= kWmfHeaderAndRecord);
}

bool ReadMetafile(const uint8_t* data, size_t size, CRasterImage& image, std::string& error) {
    CMetafileLayout layout;
    return CheckMetafileLayout(data, size, layout, error) &&
           RenderMetafile(data, layout.m_nBytes, DefaultMetafileRenderer(), image, error);
}
