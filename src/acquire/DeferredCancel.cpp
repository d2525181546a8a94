// SANE's thread helper switches the reader threads of many backends (the test backend among them)
// to asynchronous cancellation and cancels them at the end of every page. A thread cancelled that
// way inside malloc or free dies holding the allocator's lock, and the scan then waits for it
// forever. Here every thread keeps deferred cancellation, which takes effect at the reader's next
// blocking call (a read, a write to its pipe). The executable exports this definition (see
// CMakeLists.txt) so that the backends, which SANE loads at run time, call it instead of the C
// library's; the test tree also builds it as a library to preload into scanimage.
#include <cerrno>
#include <pthread.h>

extern "C" int pthread_setcanceltype(int nType, int* pOldType) noexcept {
    if (nType != PTHREAD_CANCEL_DEFERRED && nType != PTHREAD_CANCEL_ASYNCHRONOUS) return EINVAL;
    if (pOldType) *pOldType = PTHREAD_CANCEL_DEFERRED;
    return 0;
}

// Named by the link options (-u) so that the linker takes this file into every program that scans:
// naming pthread_setcanceltype itself would not do where a sanitizer's run-time library, which
// defines it too, comes first.
extern "C" const char qm_deferred_cancel_anchor = 0;
