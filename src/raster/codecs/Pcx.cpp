#include "Codec.h"

bool IsPcx(const uint8_t*, size_t) { return false; }
bool ReadPcx(const uint8_t*, size_t, CRasterImage&, std::string& error) {
    error = "Not implemented yet";
    return false;
}
bool WritePcx(const CRasterImage&, const CCodecOptions&, FILE*, std::string& error) {
    error = "Not implemented yet";
    return false;
}
