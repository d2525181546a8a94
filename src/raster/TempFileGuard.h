// CTempFileGuard: removes the temporary file of an unfinished save when the process is ended by
// SIGINT, SIGTERM or SIGHUP, then lets the signal end the process as it would have.
//
// The handlers are installed once, at the first guard, for each of the three signals that is not
// ignored at that moment; a handler that was there before is called after the cleanup. The paths
// live in a small fixed table (the process-wide state the signal handler needs) that the handler
// reads without locks or allocation. A guard is used by one thread; guards of several threads may
// be armed at once, up to the table's size (beyond it a save simply goes unguarded).
#pragma once

#include <string>

class CTempFileGuard {
  public:
    // Arms the guard for `path`, an absolute or relative name of a file this process created.
    explicit CTempFileGuard(const std::string& path);
    // Disarms; the file itself is left as it is.
    ~CTempFileGuard();
    CTempFileGuard(const CTempFileGuard&) = delete;
    CTempFileGuard& operator=(const CTempFileGuard&) = delete;

    bool IsArmed() const { return m_nSlot >= 0; }

  private:
    int m_nSlot = -1;
};
