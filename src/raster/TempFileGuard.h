// CTempFileGuard: removes the temporary file of an unfinished save when the process is ended by
// SIGINT, SIGTERM or SIGHUP, then lets the signal end the process as it would have.
//
// The handlers are installed once, at the first guard, for each of the three signals that is not
// ignored at that moment; a handler that was there before is called after the cleanup. The paths
// live in a small fixed table (the process-wide state the signal handler needs) that the handler
// reads without locks or allocation. A guard is used by one thread; guards of several threads may
// be armed at once, up to the table's size (beyond it a save simply goes unguarded). Arm a guard
// with a name before creating the file, so that no moment exists in which the file is there but
// unguarded.
#pragma once

#include <string>

class CTempFileGuard {
  public:
    CTempFileGuard() = default;
    // Disarms; the file itself is left as it is.
    ~CTempFileGuard();
    // Guards `path`, an absolute or relative name of a file this process is about to create or has
    // created; a guard already armed moves to the new name.
    void Arm(const std::string& path);
    // Stops guarding (the file was not created after all, or is finished).
    void Disarm();
    CTempFileGuard(const CTempFileGuard&) = delete;
    CTempFileGuard& operator=(const CTempFileGuard&) = delete;

    bool IsArmed() const { return m_nSlot >= 0; }

  private:
    int m_nSlot = -1;
};
