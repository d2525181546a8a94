#include "Codec.h"

bool IsPng(const uint8_t*, size_t) { return false; }
bool ReadPng(const uint8_t*, size_t, CRasterImage&, std::string& error) {
    error = "Not implemented yet";
    return false;
}
bool WritePng(const CRasterImage&, const CCodecOptions&, FILE*, std::string& error) {
    error = "Not implemented yet";
    return false;
}
