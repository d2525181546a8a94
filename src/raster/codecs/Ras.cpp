#include "Codec.h"

bool IsRas(const uint8_t*, size_t) { return false; }
bool ReadRas(const uint8_t*, size_t, CRasterImage&, std::string& error) {
    error = "Not implemented yet";
    return false;
}
bool WriteRas(const CRasterImage&, const CCodecOptions&, FILE*, std::string& error) {
    error = "Not implemented yet";
    return false;
}
