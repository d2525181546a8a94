#include "MemoryLimit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>

namespace {

constexpr uint64_t kUnlimited = UINT64_MAX;
// Limits at or above this are the cgroup's way of saying "none".
constexpr uint64_t kNoCgroupLimit = uint64_t(1) << 60;

// The number after `key` on the first line of `path` that starts with it; false when absent.
bool ReadKeyed(const char* path, const char* key, uint64_t& value) {
    FILE* f = std::fopen(path, "re");
    if (!f) return false;
    char line[512];
    const size_t keyLength = std::strlen(key);
    bool found = false;
    unsigned long long n = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, key, keyLength) == 0 && std::sscanf(line + keyLength, "%llu", &n) == 1) {
            found = true;
            break;
        }
    }
    std::fclose(f);
    value = n;
    return found;
}

// The single number a cgroup file holds; "max" and absurd values count as no limit.
uint64_t ReadCgroupNumber(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return kUnlimited;
    unsigned long long n = 0;
    const bool ok = std::fscanf(f, "%llu", &n) == 1;
    std::fclose(f);
    return ok && n < kNoCgroupLimit ? uint64_t(n) : kUnlimited;
}

// The folder of this process's memory cgroup: v2 ("0::/path") or the v1 memory controller.
bool CgroupFolder(std::string& folder, bool& v2) {
    FILE* f = std::fopen("/proc/self/cgroup", "re");
    if (!f) return false;
    char line[1024];
    bool found = false;
    while (std::fgets(line, sizeof line, f)) {
        line[std::strcspn(line, "\n")] = '\0';
        const char* controllers = std::strchr(line, ':');
        const char* path = controllers ? std::strchr(controllers + 1, ':') : nullptr;
        if (!path) continue;
        const std::string list(controllers + 1, path);
        if (list.empty() && std::strncmp(line, "0:", 2) == 0) {
            folder = std::string("/sys/fs/cgroup") + (path + 1);
            v2 = true;
            found = true; // keep looking: a v1 memory controller, when mounted, is the one enforced
        } else if (("," + list + ",").find(",memory,") != std::string::npos) {
            folder = std::string("/sys/fs/cgroup/memory") + (path + 1);
            v2 = false;
            found = true;
            break;
        }
    }
    std::fclose(f);
    return found;
}

// What the memory cgroup of this process and its parents still allow; kUnlimited without limits.
uint64_t CgroupHeadroom() {
    std::string folder;
    bool v2 = false;
    if (!CgroupFolder(folder, v2)) return kUnlimited;
    const std::string root = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
    uint64_t headroom = kUnlimited;
    while (folder.size() >= root.size()) {
        const uint64_t limit = ReadCgroupNumber(folder + (v2 ? "/memory.max" : "/memory.limit_in_bytes"));
        if (limit != kUnlimited) {
            const uint64_t used =
                ReadCgroupNumber(folder + (v2 ? "/memory.current" : "/memory.usage_in_bytes"));
            // Page cache counts as used but is given back before the cgroup runs out.
            uint64_t cache = 0;
            ReadKeyed((folder + "/memory.stat").c_str(), "inactive_file ", cache);
            const uint64_t taken = used == kUnlimited ? 0 : used - std::min(used, cache);
            headroom = std::min(headroom, limit - std::min(limit, taken));
        }
        if (folder.size() == root.size()) break;
        folder.resize(std::max(folder.find_last_of('/'), root.size()));
    }
    return headroom;
}

CMemoryBudget::CState ProbeProcess() {
    CMemoryBudget::CState state;
    uint64_t kb = 0;
    state.m_nFreeBytes = ReadKeyed("/proc/meminfo", "MemAvailable:", kb) ? kb * 1024 : kUnlimited;
    state.m_nFreeBytes = std::min(state.m_nFreeBytes, CgroupHeadroom());
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        state.m_nFreeBytes = std::min<uint64_t>(state.m_nFreeBytes, limit.rlim_cur);
    state.m_nResidentBytes = ReadKeyed("/proc/self/status", "RssAnon:", kb) ? kb * 1024 : 0;
    return state;
}

} // namespace

CMemoryBudget::CMemoryBudget(ProbeFn probe) : m_probe(std::move(probe)) {}

CMemoryBudget& CMemoryBudget::Process() {
    static CMemoryBudget budget(ProbeProcess);
    return budget;
}

uint64_t CMemoryBudget::HeadroomOf(const CState& state, uint64_t reserved) {
    if (state.m_nFreeBytes == kUnlimited) return kUnlimited;
    // Leave a reserve for what is not an image (views, codecs' own buffers, the libraries).
    const uint64_t usable = state.m_nFreeBytes - state.m_nFreeBytes / 8;
    // Reserved pages already written are part of the process's resident memory and no longer
    // part of the free memory; only the rest is still to come.
    const uint64_t pending = reserved - std::min(reserved, state.m_nResidentBytes);
    return usable > pending ? usable - pending : 0;
}

uint64_t CMemoryBudget::Headroom() const {
    return HeadroomOf(m_probe(), Reserved());
}

bool CMemoryBudget::Reserve(uint64_t bytes) {
    const CState state = m_probe();
    uint64_t reserved = m_nReserved.load(std::memory_order_relaxed);
    do {
        if (bytes > HeadroomOf(state, reserved) || bytes > UINT64_MAX - reserved) return false;
    } while (!m_nReserved.compare_exchange_weak(reserved, reserved + bytes, std::memory_order_relaxed));
    return true;
}

void CMemoryBudget::Release(uint64_t bytes) {
    m_nReserved.fetch_sub(bytes, std::memory_order_relaxed);
}

CMemoryReservation::CMemoryReservation(CMemoryReservation&& other) noexcept
    : m_pBudget(other.m_pBudget), m_nBytes(other.m_nBytes) {
    other.m_pBudget = nullptr;
    other.m_nBytes = 0;
}

CMemoryReservation& CMemoryReservation::operator=(CMemoryReservation&& other) noexcept {
    if (this != &other) {
        Reset();
        m_pBudget = other.m_pBudget;
        m_nBytes = other.m_nBytes;
        other.m_pBudget = nullptr;
        other.m_nBytes = 0;
    }
    return *this;
}

bool CMemoryReservation::Reserve(uint64_t bytes, CMemoryBudget& budget) {
    Reset();
    if (!budget.Reserve(bytes)) return false;
    m_pBudget = &budget;
    m_nBytes = bytes;
    return true;
}

void CMemoryReservation::Reset() {
    if (m_pBudget) m_pBudget->Release(m_nBytes);
    m_pBudget = nullptr;
    m_nBytes = 0;
}

void* AllocateZeroed(size_t bytes) {
    void* p = std::calloc(bytes, 1);
    // Below a few huge pages the rounding to whole ones leaves too little to gain.
    constexpr size_t HUGE_PAGE = size_t(2) << 20;
    if (p && bytes >= 4 * HUGE_PAGE) {
        const uintptr_t first = (uintptr_t(p) + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
        const uintptr_t end = (uintptr_t(p) + bytes) & ~uintptr_t(HUGE_PAGE - 1);
        if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE); // only a hint
    }
    return p;
}

bool CanAllocateBytes(uint64_t bytes) {
    return CMemoryBudget::Process().Fits(bytes);
}

uint64_t PaddedRowBytes(uint64_t width, uint32_t bpp) {
    if (width > (UINT64_MAX - 31) / 32) return 0;
    return ((width * bpp + 31) / 32) * 4;
}
