#include "Codec.h"

bool IsWbmp(const uint8_t*, size_t) { return false; }
bool ReadWbmp(const uint8_t*, size_t, CRasterImage&, std::string& error) {
    error = "Not implemented yet";
    return false;
}
bool WriteWbmp(const CRasterImage&, const CCodecOptions&, FILE*, std::string& error) {
    error = "Not implemented yet";
    return false;
}
