#include "Codec.h"

bool IsIco(const uint8_t*, size_t) { return false; }
bool ReadIco(const uint8_t*, size_t, CRasterImage&, std::string& error) {
    error = "Not implemented yet";
    return false;
}
