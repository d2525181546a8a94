// The command-line driver: stitches a chain of image files into one result file without a window,
// writes "Quiltmere.log" in the current folder and ends with an exit code.
// Paths are UTF-8 as given on the command line; reference points are top-down pixel coordinates.
// Runs the jobs on the calling thread; not reentrant (one run per process).
#pragma once

#include "PairStitch.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct CAppContext;
class COptions;
class CCommandLog;

// Exit codes of a command-line run.
enum CommandLineExit : int {
    EXIT_DONE = 0,
    EXIT_BAD_COMMAND_LINE = 2,
    EXIT_IMAGE1_NOT_LOADED = 3,
    EXIT_IMAGE_NOT_LOADED = 4,
    EXIT_NO_REF_POINTS = 5,
    EXIT_NO_RESULT = 6,
    EXIT_NOT_SAVED = 7,
    EXIT_PANORAMA_TOO_FEW = 8, // --panorama: fewer than two photos overlap
    EXIT_PANORAMA_FAILED = 9,  // --panorama: the cameras could not be estimated
};

struct CStitchArgs {
    int m_nOrientation = 0; // 0 "-h": left to right, 1 "-v": top to bottom
    std::vector<std::string> m_arrImages;
    std::string m_strResultPath;
    int32_t m_nX11 = -1, m_nY11 = -1, m_nX12 = -1, m_nY12 = -1;
    int32_t m_nX21 = -1, m_nY21 = -1, m_nX22 = -1, m_nY22 = -1;
    bool m_bPointsGiven = false; // decided by x11 and y11 alone
};

// Fills `args` from argv (argv[0] is the program). Returns 0, or 2 for a bad command line. An empty
// result path is replaced by the default name built from the images that can be opened.
int ParseStitchArgs(const char* const* argv, int argc, CStitchArgs& args);
// Decimal integer read the way atol does (blanks, sign, digits up to the first non-digit, 0 when
// there are none), saturated to the 32-bit range.
int32_t ReadLong(const char* psz);
// "<title1>+<title2>+...<.ext of the first openable image>" over the images that can be opened.
std::string DefaultResultPath(const std::vector<std::string>& images);
// `text` with control characters written as \n, \r, \t or \xNN, so a path or message written into
// the log stays on its line and cannot forge another.
std::string LogSafe(const std::string& text);

// The driver's log: one line per call, flushed at once. Falls back to standard error when the log
// file cannot be created or is a symbolic link or no regular file, so a run never loses its report.
class CCommandLog {
  public:
    CCommandLog() = default;
    ~CCommandLog();
    CCommandLog(const CCommandLog&) = delete;
    CCommandLog& operator=(const CCommandLog&) = delete;

    // Creates (truncates) the log file; false when it could not be created or is a symbolic link or
    // anything but a regular file.
    bool Open(const char* pszPath);
    // printf-style; the line is written in full followed by a newline.
    void LogLine(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

  private:
    FILE* m_pFile = nullptr;
};

// The automatic panorama: "--panorama A.jpg B.jpg ... -res:result [--warp spherical|cylindrical|plane]",
// with the other parameters from the settings. argv[1] is "--panorama". Returns the exit code:
// 0, 2 (bad command line), 4 (a photo not read), 7 (not saved), 8, 9.
int RunPanoramaCommand(int argc, const char* const* argv, const COptions& options, CCommandLog& log);

// The whole driver. Returns false at once when there are no arguments (argc 1). Otherwise sets the
// context's command-line-run flag, does its work, stores the exit code and returns true.
bool RunCommandLine(int argc, char** argv, CAppContext& app, int& nExitCode);
