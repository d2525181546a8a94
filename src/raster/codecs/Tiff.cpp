#include "Codec.h"

bool IsTiff(const uint8_t*, size_t) { return false; }
bool ReadTiff(const uint8_t*, size_t, CRasterImage&, std::string& error) {
    error = "Not implemented yet";
    return false;
}
bool WriteTiff(const CRasterImage&, const CCodecOptions&, FILE*, std::string& error) {
    error = "Not implemented yet";
    return false;
}
