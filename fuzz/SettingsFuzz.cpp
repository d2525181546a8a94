// Feeds arbitrary bytes to the settings loader as the settings file. Whatever the file holds, loading
// must not crash, and what a load gives must survive a save and a second load unchanged.
#include "OptionsStore.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string ScratchFolder() {
    static const std::string folder = [] {
        char tmpl[] = "/tmp/qm-fuzz-settings-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        if (!made) std::abort();
        return std::string(made);
    }();
    return folder;
}

std::string ReadText(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = ScratchFolder() + "/input.ini";
    const std::string first = ScratchFolder() + "/first.ini";
    const std::string second = ScratchFolder() + "/second.ini";
    if (FILE* f = std::fopen(input.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    COptions loaded;
    COptionsStore(input).Load(loaded);
    // A saved record reads back as itself: saving it again writes the same file.
    std::remove(first.c_str());
    std::remove(second.c_str());
    if (!COptionsStore(first).Save(loaded)) std::abort();
    COptions again;
    COptionsStore(first).Load(again);
    if (!COptionsStore(second).Save(again)) std::abort();
    if (ReadText(first) != ReadText(second)) std::abort();
    return 0;
}
