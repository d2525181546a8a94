#include "Codec.h"

bool IsJp2(const uint8_t*, size_t) { return false; }
bool ReadJp2(const uint8_t*, size_t, CRasterImage&, std::string& error) {
    error = "Not implemented yet";
    return false;
}
bool WriteJp2(const CRasterImage&, const CCodecOptions&, FILE*, std::string& error) {
    error = "Not implemented yet";
    return false;
}
bool IsJ2k(const uint8_t*, size_t) { return false; }
bool ReadJ2k(const uint8_t*, size_t, CRasterImage&, std::string& error) {
    error = "Not implemented yet";
    return false;
}
bool WriteJ2k(const CRasterImage&, const CCodecOptions&, FILE*, std::string& error) {
    error = "Not implemented yet";
    return false;
}
