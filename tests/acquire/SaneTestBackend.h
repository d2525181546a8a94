// SANE's test backend leaks its transfer buffer when a page is cancelled in the middle. Keeping it
// loaded after the library's exit lets the leak checker name it, and lsan.supp suppresses it by
// that name. Every test that scans calls this first.
#pragma once

#include <dlfcn.h>

inline bool KeepSaneTestBackendLoaded() {
    static void* const pBackend = dlopen(QM_SANE_TEST_BACKEND, RTLD_NOW | RTLD_NODELETE);
    return pBackend != nullptr;
}
