/*
 * Keeps a process-wide table of file paths that a handler for SIGINT, SIGTERM and SIGHUP unlinks
 * before passing the signal on. Arm installs the handlers once, makes the path absolute, claims a
 * free slot (or reuses the guard's own) by compare-exchange, and publishes the path with a release
 * store that pairs with the handler's acquire load. Disarm and the destructor free the slot. A
 * slot moves FREE → FILLING → ARMED, and the handler touches only ARMED slots, so it never reads a
 * path while it is being copied.
 */
#include "TempFileGuard.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unistd.h>

namespace {

enum : int { SLOT_FREE = 0, SLOT_FILLING = 1, SLOT_ARMED = 2 };

struct CGuardSlot {
    std::atomic<int> nState{SLOT_FREE};
    char szPath[PATH_MAX] = {};
};

constexpr int kSlotCount = 8;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Written before the handlers are installed and only read by them afterwards.
struct CGuardTable {
    CGuardSlot slots[kSlotCount];
    struct sigaction previous[std::size(kSignals)] = {};
};

CGuardTable& Table() {
    static CGuardTable table;
    return table;
}

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slot states");

// Unlinks every armed path, then hands the signal to the disposition saved at install time, or to
// the default action. errno is saved and restored because unlink can change it under the
// interrupted code.
void OnTerminatingSignal(int nSignal, siginfo_t* pInfo, void* pContext) {
    const int nSavedErrno = errno;
    CGuardTable& table = Table();
    for (CGuardSlot& slot : table.slots)
        if (slot.nState.load(std::memory_order_acquire) == SLOT_ARMED) ::unlink(slot.szPath);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        if (kSignals[i] != nSignal) continue;
        const struct sigaction& previous = table.previous[i];
        if (previous.sa_flags & SA_SIGINFO) {
            previous.sa_sigaction(nSignal, pInfo, pContext);
        } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            previous.sa_handler(nSignal);
        } else {
            // End the process as the signal asks: the default action, delivered once this handler
            // returns and the signal is unblocked again.
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            sigemptyset(&dfl.sa_mask);
            ::sigaction(nSignal, &dfl, nullptr);
            ::raise(nSignal);
        }
    }
    errno = nSavedErrno;
}

void InstallHandlers() {
    CGuardTable& table = Table();
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction current {};
        // If the current disposition cannot be read, that signal is left alone and has no guard.
        if (::sigaction(kSignals[i], nullptr, &current) != 0) continue;
        // An ignored signal (nohup's SIGHUP) must stay harmless.
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
        // Kept so the handler can chain to it; a slot of `previous` for a skipped signal is never
        // read, since no handler runs for it.
        table.previous[i] = current;
        struct sigaction action {};
        action.sa_sigaction = OnTerminatingSignal;
        // With SA_RESTART, system calls interrupted by this handler resume instead of failing with
        // EINTR when a chained handler returns without ending the process.
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(kSignals[i], &action, nullptr);
    }
}

} // namespace

void CTempFileGuard::Arm(const std::string& path) {
    static std::once_flag installed;
    std::call_once(installed, InstallHandlers);
    std::string absolute = path;
    // A relative name is resolved against the working directory now, so a later chdir does not
    // change which file the handler removes.
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        // On failure the guard ends up disarmed, and a slot it already held is freed, so a stale
        // path is not unlinked.
        if (!::getcwd(cwd, sizeof cwd)) return Disarm();
        absolute = std::string(cwd) + "/" + path;
    }
    if (absolute.size() >= PATH_MAX) return Disarm();
    CGuardTable& table = Table();
    if (m_nSlot >= 0) {
        // The handler skips the slot while its path changes.
        table.slots[m_nSlot].nState.store(SLOT_FILLING, std::memory_order_release);
    } else {
        // The compare-exchange lets only one guard, across threads, take a given free slot.
        for (int i = 0; i < kSlotCount && m_nSlot < 0; ++i) {
            int nFree = SLOT_FREE;
            if (table.slots[i].nState.compare_exchange_strong(nFree, SLOT_FILLING, std::memory_order_acquire))
                m_nSlot = i;
        }
        // Table full: the guard stays unarmed and the save goes unguarded.
        if (m_nSlot < 0) return;
    }
    // The terminator is copied too; the size check above keeps it within PATH_MAX.
    std::memcpy(table.slots[m_nSlot].szPath, absolute.c_str(), absolute.size() + 1);
    table.slots[m_nSlot].nState.store(SLOT_ARMED, std::memory_order_release);
}

void CTempFileGuard::Disarm() {
    if (m_nSlot >= 0) Table().slots[m_nSlot].nState.store(SLOT_FREE, std::memory_order_release);
    m_nSlot = -1;
}

CTempFileGuard::~CTempFileGuard() {
    Disarm();
}
