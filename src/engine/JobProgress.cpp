/*
 * Holds the shared cancel flag and last progress, and reports progress.
 */
#include "JobProgress.h"

std::atomic<bool> g_bJobCancel{false};
std::atomic<int> g_nJobProgress{0};

int ReportJobProgress(int percent) {
    if (g_bJobCancel.load()) return 0;
    g_nJobProgress.store(percent);
    return 1;
}
