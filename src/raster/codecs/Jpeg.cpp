#include "Codec.h"

bool IsJpeg(const uint8_t*, size_t) { return false; }
bool ReadJpeg(const uint8_t*, size_t, CRasterImage&, std::string& error) {
    error = "Not implemented yet";
    return false;
}
bool WriteJpeg(const CRasterImage&, const CCodecOptions&, FILE*, std::string& error) {
    error = "Not implemented yet";
    return false;
}
