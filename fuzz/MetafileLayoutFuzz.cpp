// libFuzzer entry point for the metafile record check. It must never read outside the input, must
// say why it refuses, and must judge the bytes it hands on to the renderer exactly as it judged the
// whole input (the renderer checks them again and has to agree).
#include "MetafileLayout.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMetafileLayout layout;
    std::string error;
    if (!CheckMetafileLayout(data, size, layout, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (layout.m_nBytes > size) std::abort();
    CMetafileLayout again;
    if (!CheckMetafileLayout(data, layout.m_nBytes, again, error) || again.m_nBytes != layout.m_nBytes ||
        again.m_nRecords != layout.m_nRecords || again.m_nMaxRecordWords != layout.m_nMaxRecordWords)
        std::abort();
    return 0;
}
