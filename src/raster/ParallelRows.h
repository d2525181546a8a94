// ParallelRows: the one place where loops over rows (or over any list of independent items) are split
// over the OpenMP threads.
//
// Which thread takes which row is not fixed, so callers make results independent of it: each call
// writes only its own row's output, and scratch is per thread, indexed by the `thread` argument, which
// lies in [0, ParallelThreadCount()). Size such scratch before the loop: nothing inside may throw.
// Kernels called from here know nothing of threads.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstdint>

// The most threads a following ParallelRows call uses.
inline int ParallelThreadCount() {
    return std::max(1, omp_get_max_threads());
}

// Calls fn(row, thread) once for every row in [begin, end). bParallel false keeps the loop on the
// calling thread (as thread 0): for ranges too small to be worth waking the team. Each thread takes
// runs of rows, in order, as it comes free: rows differ in cost, and on a shared machine either
// thread may be held up, so halves fixed in advance leave one thread waiting for the other.
template <class F> void ParallelRows(int64_t begin, int64_t end, F&& fn, bool bParallel = true) {
    const int threads = ParallelThreadCount();
    const int64_t run = std::max<int64_t>(1, (end - begin) / (int64_t(threads) * 64));
#pragma omp parallel for schedule(dynamic, run) num_threads(threads) if (bParallel)
    for (int64_t row = begin; row < end; ++row)
        fn(row, omp_get_thread_num());
}

// Calls fn(first, last, thread) once per thread with its block [first, last) of [begin, end), for
// kernels that carry running state from row to row inside a block. Blocks are never empty.
template <class F> void ParallelRowBlocks(int64_t begin, int64_t end, F&& fn) {
    const int threads = ParallelThreadCount();
#pragma omp parallel num_threads(threads)
    {
        const int64_t n = omp_get_num_threads();
        const int64_t t = omp_get_thread_num();
        const int64_t first = begin + (end - begin) * t / n;
        const int64_t last = begin + (end - begin) * (t + 1) / n;
        if (first < last) fn(first, last, int(t));
    }
}
