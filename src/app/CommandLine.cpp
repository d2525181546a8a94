/*
 * Runs the program from the command line instead of the window. RunCommandLine looks at the first
 * argument: "--batch" goes to the folder batch, "--panorama" to RunPanoramaCommand, and anything
 * else to CDriver. CDriver parses a -h or -v list of images with optional reference points, finds
 * the points when none were given, stitches the images pair by pair into one accumulated image and
 * saves it. The last two paths write every message through one CCommandLog, to Quiltmere.log in
 * the current folder or else to standard error, and end with the overall time.
 */
#include "CommandLine.h"

#include "AppContext.h"
#include "BatchCommand.h"
#include "MemoryLimit.h"
#include "Orvaneer.h"
#include "Panorama.h"
#include "RasterImage.h"
#include "SearchJob.h"
#include "SearchSettings.h"
#include "Strings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// Logged for a help request and after any command line that ParseStitchArgs refuses.
const char* const USAGE_TEXT =
    "USAGE: Quiltmere.exe <-h|-v> <images...> [-res:<result image>]\n"
    "       Quiltmere.exe <-h|-v> <image1> <image2> [reference points] [-res:<result image>]\n"
    "\n"
    "-h:                  stitching of horizontal ordered images\n"
    "-v:                  stitching of vertical ordered images\n"
    "images...:           2 or more images for stitching, must be\n"
    "                     listed in order of stitching\n"
    "reference points:    <-x11:x11> <-y11:y11> <-x12:x12> <-y12:y12>\n"
    "                     <-x21:x21> <-y21:y21> <-x22:x22> <-y22:y22>\n"
    "-res:<result image>: result image file\n"
    "\n"
    "example:\n"
    "  Quiltmere.exe -h Image1.jpg Image2.jpg -res:pano.png\n"
    "  Quiltmere.exe -h Image1.jpg Image2.jpg -x11:-658 -y11:177 -x12:652 -y12:525 -x21:540 -y21:125 "
    "-x22:520 -y22:465";

// Elapsed wall time in seconds with millisecond resolution.
class CStopwatch {
  public:
    CStopwatch() : m_nStartMs(Now()) {}
    double Seconds() const { return double(Now() - m_nStartMs) / 1000.0; }

  private:
    // steady_clock is used so that a clock change during a run can never make a time negative or
    // too large.
    static long long Now() {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    long long m_nStartMs;
};

// File name without folder: "dir/a.b.jpg" -> "a.b.jpg".
std::string FileNameOf(const std::string& path) {
    // Only '/' separates folders, so a backslash stays part of the name.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Splits a file name at its last dot: title "a.b", extension ".jpg" (empty without a dot).
void SplitFileName(const std::string& path, std::string& title, std::string& extension) {
    const std::string name = FileNameOf(path);
    // The last dot decides. "dir/.hidden" gives an empty title and the extension ".hidden".
    // "a.tar.gz" gives "a.tar" and ".gz".
    const size_t dot = name.find_last_of('.');
    title = dot == std::string::npos ? name : name.substr(0, dot);
    extension = dot == std::string::npos ? std::string() : name.substr(dot);
}

// A regular file that can be read. Opened without blocking so that a FIFO never stalls the run.
bool CanOpenForReading(const std::string& path) {
    // O_NONBLOCK makes opening a FIFO for reading return at once instead of waiting for a writer.
    // The descriptor is closed again, since only the check is wanted.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool bRegular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return bRegular;
}

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(path, ec);
    // lexically_normal drops "." and "x/.." parts without touching the file system. When absolute
    // fails, the path is used as given.
    return ec ? path : abs.lexically_normal().string();
}

class CDriver {
  public:
    CDriver(const COptions& options, CCommandLog& log) : m_options(options), m_log(log) {}

    // Everything but the overall-time line; returns the exit code.
    int Run(int argc, char** argv);

  private:
    void LogArgs(const CStitchArgs& args);
    // Decodes with format detection and a full coverage mask, logging nothing (safe on any thread).
    bool DecodeImage(CRasterImage& image, const std::string& path) const;
    void LogLoadFailure(CRasterImage& image, const std::string& path);
    bool LoadImage(CRasterImage& image, const std::string& path);
    // Finds the points of the current pair; 0 when found, else the exit code.
    int FindPoints(const CRasterImage& image2, int nOrientation, CPairPoints& points);
    // Stitches the accumulated image with image2 into m_result; 0 on success, else the exit code.
    // A result the result file's format cannot hold is refused before the work, as a failed save.
    int StitchPair(CRasterImage& image2, int nOrientation, const CPairPoints& points,
                   const std::string& resultPath);
    void LogSaveError(const std::string& absolutePath, const std::string& reason);
    int SaveResult(const std::string& resultPath);

    const COptions& m_options;
    CCommandLog& m_log;
    // m_accumulated holds image 1 and then every result so far. m_next holds the image being
    // added. m_result holds the current pair's output until the accumulated image takes it over.
    CRasterImage m_accumulated;
    CRasterImage m_next;
    CRasterImage m_result;
};

void CDriver::LogArgs(const CStitchArgs& args) {
    for (size_t i = 0; i < args.m_arrImages.size(); ++i)
        m_log.LogLine("%s%li = %s", "Image", long(i + 1), LogSafe(args.m_arrImages[i]).c_str());
    m_log.LogLine("Orientation = %s", args.m_nOrientation == 0 ? "horizontal" : "vertical");
    if (args.m_bPointsGiven) {
        m_log.LogLine("x11 = %li", long(args.m_nX11));
        m_log.LogLine("y11 = %li", long(args.m_nY11));
        m_log.LogLine("x12 = %li", long(args.m_nX12));
        m_log.LogLine("y12 = %li\n", long(args.m_nY12));
        m_log.LogLine("x21 = %li", long(args.m_nX21));
        m_log.LogLine("y21 = %li", long(args.m_nY21));
        m_log.LogLine("x22 = %li", long(args.m_nX22));
        m_log.LogLine("y22 = %li", long(args.m_nY22));
    }
    m_log.LogLine("ResultImage = %s", LogSafe(args.m_strResultPath).c_str());
}

bool CDriver::DecodeImage(CRasterImage& image, const std::string& path) const {
    return LoadStitchInput(image, path, ImagePixelLimit(m_options));
}

// The failed image is released; the log gets the loader's reason.
void CDriver::LogLoadFailure(CRasterImage& image, const std::string& path) {
    image.Destroy();
    m_log.LogLine("Can't open file \"%s\" or unknown format.", LogSafe(FileNameOf(path)).c_str());
    m_log.LogLine("%s", LogSafe(image.LastError()).c_str());
}

bool CDriver::LoadImage(CRasterImage& image, const std::string& path) {
    if (DecodeImage(image, path)) return true;
    LogLoadFailure(image, path);
    return false;
}

int CDriver::FindPoints(const CRasterImage& image2, int nOrientation, CPairPoints& points) {

    const CStopwatch watch;
    const CSearchJobResult found =
        RunSearchJob(m_accumulated, image2, SearchParamsOf(m_options), nOrientation, [](int) { return 1; });
    const double dSeconds = watch.Seconds();
    // Out of memory is checked first. It and both search outcomes below end the run with
    // EXIT_NO_REF_POINTS; only the logged line differs.
    if (found.m_bOutOfMemory) {
        m_log.LogLine("%s", LogSafe(found.m_strError).c_str());
        return EXIT_NO_REF_POINTS;
    }
    if (found.m_nResult == SEARCH_TOO_FEW_VECTORS) {
        m_log.LogLine("%s", LoadString(IDS_REF_POINTS_NOT_FOUND));
        return EXIT_NO_REF_POINTS;
    }
    if (found.m_nResult != SEARCH_POINTS_FOUND) {
        m_log.LogLine("%s", LoadString(IDS_CANT_SELECT_REF_POINTS));
        return EXIT_NO_REF_POINTS;
    }
    // The refinement's lines (whether and how far each pair moved) come before the final points.
    for (size_t start = 0; start < found.m_strRefineReport.size();) {
        // Split at each "\r\n": "a\r\nb" logs "a" and "b". A trailing "\r\n" moves start to the
        // end, so no empty line is logged. Setting start to size + 2 after the last piece ends the
        // loop.
        const size_t end = found.m_strRefineReport.find("\r\n", start);
        const size_t stop = end == std::string::npos ? found.m_strRefineReport.size() : end;
        m_log.LogLine("%s", found.m_strRefineReport.substr(start, stop - start).c_str());
        start = stop + 2;
    }
    points = {found.p11.x, found.p11.y, found.p12.x, found.p12.y,
              found.p21.x, found.p21.y, found.p22.x, found.p22.y};
    m_log.LogLine("p11 = (%li, %li)", long(points.m_nX11), long(points.m_nY11));
    m_log.LogLine("p12 = (%li, %li)", long(points.m_nX12), long(points.m_nY12));
    m_log.LogLine("p21 = (%li, %li)", long(points.m_nX21), long(points.m_nY21));
    m_log.LogLine("p22 = (%li, %li)", long(points.m_nX22), long(points.m_nY22));
    // The string resource is itself the format that takes the seconds.
    m_log.LogLine(LoadString(IDS_FIND_REF_POINTS_TIME), dSeconds);
    return EXIT_DONE;
}

int CDriver::StitchPair(CRasterImage& image2, int nOrientation, const CPairPoints& points,
                        const std::string& resultPath) {
    const CStopwatch watch;
    std::string reason;
    const int nResult = StitchImagePair(m_accumulated, image2, m_result, nOrientation, points, m_options,
                                        ResultFormatOf(resultPath), reason);
    // This case is logged like a failed save and gets no timing line.
    if (nResult == PAIR_NOT_SAVABLE) {
        LogSaveError(AbsolutePath(resultPath), reason);
        return EXIT_NOT_SAVED;
    }
    m_log.LogLine("Stitching time = %5.2lf sec", watch.Seconds());
    if (nResult == PAIR_STITCHED) return EXIT_DONE;
    // Coincident points leave no transform; everything else is a result that could not be made.
    m_log.LogLine("%s", nResult == PAIR_NO_TRANSFORM ? "Wrong reference point position"
                                                     : LoadString(IDS_CANT_CREATE_RESULT));
    return EXIT_NO_RESULT;
}

int CDriver::SaveResult(const std::string& resultPath) {
    const std::string absolute = AbsolutePath(resultPath);
    // The container's own defaults, whatever the inputs carried.
    const uint32_t nFormat = ResultFormatOf(resultPath);
    m_accumulated.SetJpegQuality(90);
    m_accumulated.SetCodecOption(0, nFormat);
    if (m_accumulated.SaveFile(absolute, nFormat)) {
        m_log.LogLine("Result image was saved to %s", LogSafe(absolute).c_str());
        return EXIT_DONE;
    }
    // The container writes through a temporary file it removes on failure, so nothing at the
    // result path was touched and nothing is left to delete.
    LogSaveError(absolute, m_accumulated.LastError());
    return EXIT_NOT_SAVED;
}

void CDriver::LogSaveError(const std::string& absolutePath, const std::string& reason) {
    m_log.LogLine("Error! Can't save result image:\n%s", LogSafe(absolutePath).c_str());
    m_log.LogLine("%s", LogSafe(reason).c_str());
}

int CDriver::Run(int argc, char** argv) {
    // argv[1] exists because RunCommandLine only calls in with more than one argument.
    if (std::strcmp(argv[1], "/?") == 0 || std::strcmp(argv[1], "-?") == 0 ||
        std::strcmp(argv[1], "--help") == 0) {
        m_log.LogLine("%s", USAGE_TEXT);
        return EXIT_DONE;
    }
    CStitchArgs args;
    if (ParseStitchArgs(argv, argc, args) != 0) {
        m_log.LogLine("Bad command line");
        m_log.LogLine("%s", USAGE_TEXT);
        return EXIT_BAD_COMMAND_LINE;
    }
    LogArgs(args);

    // Image 2 is decoded on a thread of its own while image 1 is decoded here; the log lines of
    // both loads keep their places. Without a thread image 2 is decoded when its turn comes.
    const bool bSecond = args.m_arrImages.size() >= 2;
    bool bDecoded2 = false;
    std::thread decoder2;
    if (bSecond) {
        try {
            // The thread writes only m_next and bDecoded2, captured by reference. This thread
            // reads them only after the join below.
            decoder2 = std::thread([&] { bDecoded2 = DecodeImage(m_next, args.m_arrImages[1]); });
        } catch (const std::system_error&) {
        }
    }
    // A thread that could not be started leaves decoder2 not joinable. Image 2 is then loaded in
    // the loop, like every later image.
    const bool bPreloaded2 = decoder2.joinable();
    // Options alone name no image: image 1 is then the empty name, which cannot be loaded.
    const std::string path1 = args.m_arrImages.empty() ? std::string() : args.m_arrImages[0];
    const bool bLoaded1 = DecodeImage(m_accumulated, path1);
    // Joined before a failure of image 1 is handled, so the thread never outlives m_next or args.
    if (bPreloaded2) decoder2.join();
    if (!bLoaded1) {
        LogLoadFailure(m_accumulated, path1);
        return EXIT_IMAGE1_NOT_LOADED;
    }

    // Stays false when no pair was stitched. The run then saves nothing and returns nFailure,
    // which is EXIT_DONE when only one image was named and the loop never ran.
    bool bStitched = false;
    int nFailure = EXIT_DONE;
    // k is the 1-based number of the image added in this round; images 1..k-1 are already in
    // m_accumulated.
    for (size_t k = 2; k <= args.m_arrImages.size(); ++k) {
        if (k == 2) {
            m_log.LogLine("\nImage%li + Image%li:", 1L, 2L);
        } else {
            // For k = 4 the header reads "(Image1+Image2+Image3) + Image4:".
            std::string header = "\n(";
            for (size_t i = 1; i + 2 <= k; ++i)
                header += "Image" + std::to_string(i) + "+";
            m_log.LogLine("%sImage%li) + Image%li:", header.c_str(), long(k - 1), long(k));
        }
        // bDecoded2 counts only for a preloaded image 2. Every other image is loaded here, and
        // LoadImage logs its own failure.
        bool bLoaded = bDecoded2;
        if (k == 2 && bPreloaded2) {
            if (!bLoaded) LogLoadFailure(m_next, args.m_arrImages[1]);
        } else {
            bLoaded = LoadImage(m_next, args.m_arrImages[k - 1]);
        }
        if (!bLoaded) {
            nFailure = EXIT_IMAGE_NOT_LOADED;
            break;
        }
        // Rebuilt each round from the given points. Without given points, FindPoints fills it for
        // this pair.
        CPairPoints points{args.m_nX11, args.m_nY11, args.m_nX12, args.m_nY12,
                           args.m_nX21, args.m_nY21, args.m_nX22, args.m_nY22};
        if (!args.m_bPointsGiven) {
            nFailure = FindPoints(m_next, args.m_nOrientation, points);
            if (nFailure != EXIT_DONE) break;
        }
        nFailure = StitchPair(m_next, args.m_nOrientation, points, args.m_strResultPath);
        if (nFailure != EXIT_DONE) break;
        bStitched = true;
        // The result becomes the accumulated image; the old one and image k are released.
        m_accumulated.TakeFrom(m_result);
        m_next.Destroy();
        // Given points describe one pair, so only images 1 and 2 are stitched and any further
        // image is ignored.
        if (args.m_bPointsGiven) break;
    }
    m_next.Destroy();
    m_result.Destroy();
    // A result too large for its format fails the run as its save would, with nothing written.
    if (!bStitched || nFailure == EXIT_NOT_SAVED) return nFailure;
    // Reached once at least one pair was stitched. A later pair's failure still saves the result
    // so far, and the exit code becomes the save's.
    return SaveResult(args.m_strResultPath);
}

} // namespace

// Keeps printable bytes, including every byte from 0x80 up so UTF-8 names stay readable. Newline,
// CR and tab become \n, \r and \t, and any other control byte becomes \xHH (ESC gives \x1B). A
// name therefore cannot split a log line or send terminal codes.
std::string LogSafe(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F) {
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

int32_t ReadLong(const char* psz) {
    // Space, tab, newline, vertical tab, form feed and CR are skipped. Reading stops at the first
    // non-digit, so "12px" gives 12 and "" gives 0.
    while (*psz == ' ' || (*psz >= '\t' && *psz <= '\r'))
        ++psz;
    bool bNegative = false;
    if (*psz == '+' || *psz == '-') bNegative = *psz++ == '-';
    long long n = 0;
    for (; *psz >= '0' && *psz <= '9'; ++psz) {
        n = n * 10 + (*psz - '0');
        // Capping at 2147483648 rather than INT32_MAX lets "-2147483648" come out exactly.
        // "99999999999" becomes 2147483648 and is then clamped to INT32_MAX; "-99999999999" ends
        // at INT32_MIN.
        if (n > 1LL + INT32_MAX) n = 1LL + INT32_MAX; // saturate instead of overflowing
    }
    if (bNegative) n = -n;
    return int32_t(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
}

// Joins with "+" the titles of the inputs that are readable regular files and adds the extension
// of the first such input. "a/x.jpg b/y.png" gives "x+y.jpg", which has no folder, so the result
// lands in the current folder. With no readable input the path is empty.
std::string DefaultResultPath(const std::vector<std::string>& images) {
    std::string path;
    std::string firstExtension;
    bool bAny = false;
    for (const std::string& image : images) {
        if (!CanOpenForReading(image)) continue;
        std::string title, extension;
        SplitFileName(image, title, extension);
        if (bAny) {
            path += "+";
        } else {
            firstExtension = extension;
            bAny = true;
        }
        path += title;
    }
    return path + firstExtension;
}

int ParseStitchArgs(const char* const* argv, int argc, CStitchArgs& args) {
    // An orientation and at least two more arguments are needed; 2 is the only failure code.
    if (argc < 4) return 2;
    if (std::strcmp(argv[1], "-h") == 0)
        args.m_nOrientation = 0;
    else if (std::strcmp(argv[1], "-v") == 0)
        args.m_nOrientation = 1;
    else
        return 2;
    const struct {
        const char* m_pszPrefix;
        // A pointer to member, so one loop stores each prefix's number in its own field.
        int32_t CStitchArgs::*m_pField;
    } points[] = {
        {"-x11:", &CStitchArgs::m_nX11}, {"-y11:", &CStitchArgs::m_nY11}, {"-x12:", &CStitchArgs::m_nX12},
        {"-y12:", &CStitchArgs::m_nY12}, {"-x21:", &CStitchArgs::m_nX21}, {"-y21:", &CStitchArgs::m_nY21},
        {"-x22:", &CStitchArgs::m_nX22}, {"-y22:", &CStitchArgs::m_nY22},
    };
    for (int i = 2; i < argc; ++i) {
        const char* arg = argv[i];
        // A later -res: replaces an earlier one.
        if (std::strncmp(arg, "-res:", 5) == 0) {
            args.m_strResultPath = arg + 5;
            continue;
        }
        bool bPoint = false;
        for (const auto& point : points) {
            // Every prefix is five characters, so comparing five matches it exactly. An argument
            // that matches none, an unknown option included, is taken as an image path.
            if (std::strncmp(arg, point.m_pszPrefix, 5) == 0) {
                args.*point.m_pField = ReadLong(arg + 5);
                bPoint = true;
                break;
            }
        }
        if (!bPoint) args.m_arrImages.push_back(arg);
    }
    // Points count as given when x11 or y11 differs from -1; the other six are not looked at. So
    // "-x11:-1 -y11:-1" alone reads as no points.
    args.m_bPointsGiven = args.m_nX11 != -1 || args.m_nY11 != -1;
    if (args.m_strResultPath.empty()) args.m_strResultPath = DefaultResultPath(args.m_arrImages);
    return 0;
}

CCommandLog::~CCommandLog() {
    if (m_pFile) std::fclose(m_pFile);
}

bool CCommandLog::Open(const char* pszPath) {
    // Never through a symlink and never into anything but a regular file (a FIFO would block, a
    // device is not ours to write): those send the log to standard error.
    int nError = 0;
    // O_NOFOLLOW makes a symbolic link fail with ELOOP. O_TRUNC is left out so the file is emptied
    // only after fstat has shown it is regular.
    const int fd = ::open(pszPath, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        nError = errno;
    } else {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            nError = EINVAL;
        else if (::ftruncate(fd, 0) != 0)
            nError = errno;
        else
            m_pFile = ::fdopen(fd, "w");
        // On success the FILE owns fd. Otherwise fd is closed here and the first error seen is
        // kept.
        if (!m_pFile) {
            if (nError == 0) nError = errno;
            ::close(fd);
        }
    }
    if (m_pFile) return true;
    std::fprintf(stderr, "Can't create the log file %s: %s; the log goes to standard error.\n", pszPath,
                 nError == ELOOP    ? "it is a symbolic link"
                 : nError == EINVAL ? "it is not a regular file"
                                    : std::strerror(nError));
    return false;
}

void CCommandLog::LogLine(const char* pszFormat, ...) {
    char buf[1024];
    va_list args;
    va_start(args, pszFormat);
    va_list again;
    va_copy(again, args);
    // vsnprintf consumes args, so a copy is kept for a second pass when the line does not fit.
    const int n = std::vsnprintf(buf, sizeof(buf), pszFormat, args);
    va_end(args);
    std::string line;
    const char* text = buf;
    // n is the full length. A 1500-character line first fills buf with 1023 characters, is then
    // formatted again into a 1501-byte string and is cut back to 1500 to drop the terminator.
    if (n >= int(sizeof(buf))) {
        // Long paths are written whole rather than cut.
        line.resize(size_t(n) + 1);
        std::vsnprintf(line.data(), line.size(), pszFormat, again);
        line.resize(size_t(n));
        text = line.c_str();
    }
    va_end(again);
    FILE* out = m_pFile ? m_pFile : stderr;
    std::fputs(text, out);
    std::fputc('\n', out);
    // Flushed after each line, so the log is complete up to its last line even if the process ends
    // abruptly.
    std::fflush(out);
}

int RunPanoramaCommand(int argc, const char* const* argv, const COptions& options, CCommandLog& log) {
    std::vector<std::string> paths;
    std::string strResult, strWarp = options.m_strOCVwarp;
    bool bBad = false;
    // Scanned from argv[2], past the program name and "--panorama". The warp defaults to the saved
    // option.
    for (int i = 2; i < argc; ++i) {
        const std::string strArg = argv[i];
        if (strArg.rfind("-res:", 0) == 0)
            strResult = strArg.substr(5);
        else if (strArg == "--warp" && i + 1 < argc)
            strWarp = argv[++i];
        else if (!strArg.empty() && strArg[0] == '-')
            bBad = true;
        else
            paths.push_back(strArg);
    }
    // Refused for any unknown option (including a --warp with no value after it), no -res:, a
    // result that ResultFormatOf maps to 0, or fewer than two images.
    if (bBad || strResult.empty() || ResultFormatOf(strResult) == 0 || paths.size() < 2) {
        log.LogLine("Bad command line");
        log.LogLine("Usage: quiltmere --panorama image1 image2 [image3 ...] -res:result [--warp "
                    "spherical|cylindrical|plane]");
        return EXIT_BAD_COMMAND_LINE;
    }
    for (size_t i = 0; i < paths.size(); ++i)
        log.LogLine("Image%li = %s", long(i + 1), LogSafe(paths[i]).c_str());
    log.LogLine("ResultImage = %s", LogSafe(strResult).c_str());
    std::vector<std::string> messages;
    // Warnings from turning the option strings into parameters come back in messages and are
    // logged before the work starts.
    const CPanoramaParams params =
        PanoramaParamsFrom(options.m_strOCVwork_megapix, options.m_strOCVfeatures, options.m_strOCVmatch_conf,
                           strWarp, options.m_strOCVcompose_megapix, messages);
    for (const std::string& strMessage : messages)
        log.LogLine("%s", LogSafe(strMessage).c_str());
    log.LogLine("Projection = %s", params.m_strWarp.c_str());
    const CStopwatch watch;
    CPanoramaResult result;
    // An exception from MakePanorama becomes an ordinary PANORAMA_FAILED result, so its log lines
    // and the timing are still written.
    try {
        MakePanorama(paths, params, nullptr, result);
    } catch (const std::exception& e) {
        result.m_nCode = PANORAMA_FAILED;
        result.m_strError = e.what();
    }
    for (const std::string& strLine : result.m_log)
        log.LogLine("%s", LogSafe(strLine).c_str());
    log.LogLine("Stitching time = %5.2lf sec", watch.Seconds());
    switch (result.m_nCode) {
    case PANORAMA_CANT_READ:
        log.LogLine("Can't open file or unknown format: %s", LogSafe(result.m_strError).c_str());
        return EXIT_IMAGE_NOT_LOADED;
    case PANORAMA_TOO_FEW:
        log.LogLine("Fewer than two of the photographs overlap: no panorama.");
        return EXIT_PANORAMA_TOO_FEW;
    case PANORAMA_OK:
        break;
    default:
        log.LogLine("%s", LogSafe(result.m_strError).c_str());
        return EXIT_PANORAMA_FAILED;
    }
    std::string strUsed;
    // m_used holds 0-based indexes of the photographs in the panorama, logged 1-based: {0, 2}
    // gives "Used: Image1 Image3".
    for (size_t i : result.m_used)
        strUsed += " Image" + std::to_string(i + 1);
    log.LogLine("Used:%s", strUsed.c_str());
    const std::string absolute = AbsolutePath(strResult);
    const uint32_t nFormat = ResultFormatOf(strResult);
    result.m_image.SetJpegQuality(90);
    if (!result.m_image.SaveFile(absolute, nFormat)) {
        log.LogLine("Error! Can't save result image:\n%s", LogSafe(absolute).c_str());
        log.LogLine("%s", LogSafe(result.m_image.LastError()).c_str());
        return EXIT_NOT_SAVED;
    }
    log.LogLine("Result image was saved to %s", LogSafe(absolute).c_str());
    return EXIT_DONE;
}

bool RunCommandLine(int argc, char** argv, CAppContext& app, int& nExitCode) {
    // With no arguments it returns false and leaves nExitCode untouched.
    if (argc <= 1) return false;
    app.m_bCommandLineRun = true;
    // The folder batch reports into its own files, so shards sharing a folder never clash on a log.
    if (std::strcmp(argv[1], "--batch") == 0) {
        nExitCode = RunBatchCommand(argc, argv, app.m_options);
        return true;
    }
    CCommandLog log;
    // The log goes to the current folder; when Open fails, LogLine writes to standard error
    // instead.
    log.Open("Quiltmere.log");
    const CStopwatch overall;
    if (std::strcmp(argv[1], "--panorama") == 0) {
        nExitCode = RunPanoramaCommand(argc, argv, app.m_options, log);
    } else {
        CDriver driver(app.m_options, log);
        nExitCode = driver.Run(argc, argv);
    }
    log.LogLine("Overall time = %5.2lf sec", overall.Seconds());
    return true;
}
