#include "MemoryLimit.h"

#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

uint64_t AvailableBytes() {
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return UINT64_MAX;
    char line[256];
    unsigned long long kb = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
            found = true;
            break;
        }
    }
    std::fclose(f);
    return found ? uint64_t(kb) * 1024 : UINT64_MAX;
}

} // namespace

bool CanAllocateBytes(uint64_t bytes) {
    // Leave a reserve for the rest of the program (views, codecs, the other images of a job).
    const uint64_t available = AvailableBytes();
    const uint64_t usable = available == UINT64_MAX ? available : available - available / 8;
    if (bytes > usable) return false;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && bytes > limit.rlim_cur)
        return false;
    return true;
}

uint64_t PaddedRowBytes(uint64_t width, uint32_t bpp) {
    if (width > (UINT64_MAX - 31) / 32) return 0;
    return ((width * bpp + 31) / 32) * 4;
}
