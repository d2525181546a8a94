// How much memory images may take. Image-sized buffers reserve their bytes from one budget before
// they are allocated and give them back when freed, so a run of allocations is checked as a whole
// (pixels come from calloc, whose pages count only once written: checking each allocation on its
// own against the free memory lets several large ones pass together).
//
// The budget is the free memory the system reports (MemAvailable, and the headroom of this
// process's memory cgroup when that is smaller), less a reserve for everything that is not an
// image, less what has been reserved but not yet written. It is the one piece of process-wide
// state of the raster module: a single atomic counter, safe to use from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

class CMemoryBudget {
  public:
    // What the system can still give this process right now.
    struct CState {
        uint64_t m_nFreeBytes = 0;     // memory that can still be committed
        uint64_t m_nResidentBytes = 0; // anonymous memory of this process already written
    };
    using ProbeFn = std::function<CState()>;

    explicit CMemoryBudget(ProbeFn probe);
    CMemoryBudget(const CMemoryBudget&) = delete;
    CMemoryBudget& operator=(const CMemoryBudget&) = delete;

    // The budget of this process, probing /proc and the memory cgroup on every request.
    static CMemoryBudget& Process();

    // Takes `bytes` from the budget; false (and nothing taken) when they do not fit.
    bool Reserve(uint64_t bytes);
    void Release(uint64_t bytes);
    // True when `bytes` would fit now; takes nothing (for short-lived scratch buffers).
    bool Fits(uint64_t bytes) const { return bytes <= Headroom(); }
    // Bytes one more reservation may take now.
    uint64_t Headroom() const;
    uint64_t Reserved() const { return m_nReserved.load(std::memory_order_relaxed); }

  private:
    static uint64_t HeadroomOf(const CState& state, uint64_t reserved);

    ProbeFn m_probe;
    std::atomic<uint64_t> m_nReserved{0};
};

// Bytes held from a budget for as long as the object lives; movable, not copyable.
class CMemoryReservation {
  public:
    CMemoryReservation() = default;
    ~CMemoryReservation() { Reset(); }
    CMemoryReservation(CMemoryReservation&& other) noexcept;
    CMemoryReservation& operator=(CMemoryReservation&& other) noexcept;
    CMemoryReservation(const CMemoryReservation&) = delete;
    CMemoryReservation& operator=(const CMemoryReservation&) = delete;

    // Gives back what was held and reserves `bytes`; false (holding nothing) when they do not fit.
    bool Reserve(uint64_t bytes, CMemoryBudget& budget = CMemoryBudget::Process());
    void Reset();
    uint64_t Bytes() const { return m_nBytes; }

  private:
    CMemoryBudget* m_pBudget = nullptr;
    uint64_t m_nBytes = 0;
};

// calloc for image-sized blocks. Large blocks are also offered to the kernel for huge pages: their
// first writes then fault in 2 MB at a time, not 4 KB. Freed with std::free.
void* AllocateZeroed(size_t bytes);
// True when `bytes` more fit into the process's budget now (see CMemoryBudget::Fits).
bool CanAllocateBytes(uint64_t bytes);
// Bytes of one row of `width` pixels at `bpp`, padded to 4 bytes; 0 on overflow.
uint64_t PaddedRowBytes(uint64_t width, uint32_t bpp);
