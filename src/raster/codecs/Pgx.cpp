#include "Codec.h"

bool IsPgx(const uint8_t*, size_t) { return false; }
bool ReadPgx(const uint8_t*, size_t, CRasterImage&, std::string& error) {
    error = "Not implemented yet";
    return false;
}
bool WritePgx(const CRasterImage&, const CCodecOptions&, FILE*, std::string& error) {
    error = "Not implemented yet";
    return false;
}
