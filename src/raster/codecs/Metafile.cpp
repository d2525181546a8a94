#include "Codec.h"

bool IsMetafile(const uint8_t*, size_t) { return false; }
bool ReadMetafile(const uint8_t*, size_t, CRasterImage&, std::string& error) {
    error = "Not implemented yet";
    return false;
}
