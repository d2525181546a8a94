// libFuzzer entry point. With QM_FUZZ_FORMAT set to a format, the input goes straight to that
// codec, and an image it accepts is written back with the same codec and read again: that must
// work and give the same size. With FORMAT_NONE the input goes through CRasterImage::LoadMemory,
// so detection and every codec of the library are exercised.
#include "RasterImage.h"
#include "codecs/Codec.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void RoundTrip(const CCodecEntry& codec, const CRasterImage& image) {
    char* buffer = nullptr;
    size_t length = 0;
    FILE* out = ::open_memstream(&buffer, &length);
    if (!out) return;
    std::string error;
    const bool written = codec.write(image, CCodecOptions{}, out, error);
    std::fclose(out);
    if (written) {
        CRasterImage again;
        if (!codec.read(reinterpret_cast<const uint8_t*>(buffer), length, again, error) ||
            again.Width() != image.Width() || again.Height() != image.Height())
            std::abort();
    } else if (error.empty()) {
        std::abort(); // a failure must say why
    }
    std::free(buffer);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CRasterImage image;
    if (QM_FUZZ_FORMAT == FORMAT_NONE) {
        if (!image.LoadMemory(data, size, FORMAT_NONE) && image.LastError().empty()) std::abort();
        return 0;
    }
    const CCodecEntry* codec = FindCodec(QM_FUZZ_FORMAT);
    std::string error;
    if (!codec->read(data, size, image, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (codec->write) RoundTrip(*codec, image);
    return 0;
}
