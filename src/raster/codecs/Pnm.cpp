#include "Codec.h"

bool IsPnm(const uint8_t*, size_t) { return false; }
bool ReadPnm(const uint8_t*, size_t, CRasterImage&, std::string& error) {
    error = "Not implemented yet";
    return false;
}
bool WritePnm(const CRasterImage&, const CCodecOptions&, FILE*, std::string& error) {
    error = "Not implemented yet";
    return false;
}
