// The progress and cancel values shared by the running job and whoever watches it (one job at a time).
// Both are atomics: the job's parallel threads write them while the user interface reads them.
#pragma once

#include <atomic>
#include <functional>

// Percent in, 0 back to stop the job. Must not throw; may be called from several threads at once.
using JobProgressFn = std::function<int(int percent)>;

// Set when the user cancelled; the job stops at its next progress report.
extern std::atomic<bool> g_bJobCancel;
// Last percent reported by the running job.
extern std::atomic<int> g_nJobProgress;

// The progress function of every job: 0 when the job is to stop, otherwise stores `percent` in
// g_nJobProgress and returns 1. Safe to call from several threads at once.
int ReportJobProgress(int percent);
