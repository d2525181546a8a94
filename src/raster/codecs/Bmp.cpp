#include "Codec.h"

bool IsBmp(const uint8_t*, size_t) { return false; }
bool ReadBmp(const uint8_t*, size_t, CRasterImage&, std::string& error) {
    error = "Not implemented yet";
    return false;
}
bool WriteBmp(const CRasterImage&, const CCodecOptions&, FILE*, std::string& error) {
    error = "Not implemented yet";
    return false;
}
