/*
 * Checks the command-line helpers of the stitcher: parsing arguments into CStitchArgs with an exit
 * code, the integer reader that clamps instead of wrapping, the mapping from a result path's
 * extension to a format number, the default result name built from the input files, and the
 * escaping of text before it is logged. Each test calls one helper directly and compares its
 * output with fixed expectations.
 */
#include "CommandLine.h"
#include "RasterImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Puts a program name in front as argv[0], so each case lists only the real arguments; the
// vector's storage serves as argv for the call.
int Parse(std::vector<const char*> args, CStitchArgs& out) {
    args.insert(args.begin(), "quiltmere");
    return ParseStitchArgs(args.data(), int(args.size()), out);
}

TEST(ParseStitchArgs, RejectsBadCommandLines) {
    // By these cases the first argument must be exactly -h or -v, and at least two images must
    // follow it. Near-miss spellings, a missing orientation or too few images all give exit code
    // 2.
    const std::vector<std::vector<const char*>> bad = {
        {},
        {"-h"},
        {"-h", "a.jpg"},
        {"-H", "a.jpg", "b.jpg"},
        {"-help", "a.jpg", "b.jpg"},
        {"/help", "a.jpg", "b.jpg"},
        {"h", "a.jpg", "b.jpg"},
        {"-hv", "a.jpg", "b.jpg"},
        {"a.jpg", "-h", "b.jpg"},
    };
    for (const auto& args : bad) {
        CStitchArgs parsed;
        EXPECT_EQ(Parse(args, parsed), 2) << (args.empty() ? "(none)" : args[0]);
    }
}

TEST(ParseStitchArgs, ReadsOptionsImagesAndPoints) {
    CStitchArgs args;
    // Options may sit anywhere after the orientation. An option's value is read like atol, so
    // "-y11:-7abc" gives -7 and "-y22:" gives 0. "-res" without a colon and the unknown "-X12:4"
    // are kept as image names.
    ASSERT_EQ(Parse({"-v", "a.jpg", "-x11:12", "-res:out/r.png", "b.png", "-y11:-7abc", "-x22:+5",
                     "-y22:", "-x11:13", "c.tif", "-res", "-X12:4"},
                    args),
              0);
    EXPECT_EQ(args.m_nOrientation, 1);
    EXPECT_EQ(args.m_arrImages, (std::vector<std::string>{"a.jpg", "b.png", "c.tif", "-res", "-X12:4"}));
    EXPECT_EQ(args.m_strResultPath, "out/r.png");
    EXPECT_EQ(args.m_nX11, 13); // the last value of a repeated option
    EXPECT_EQ(args.m_nY11, -7);
    // Never set by these arguments, so it keeps its default of -1.
    EXPECT_EQ(args.m_nX12, -1);
    EXPECT_EQ(args.m_nX22, 5);
    EXPECT_EQ(args.m_nY22, 0);
    EXPECT_TRUE(args.m_bPointsGiven);
}

TEST(ParseStitchArgs, OnlyTheFirstPointOfImageOneDecidesWhetherPointsAreGiven) {
    // Per these cases only -x11 and -y11 count, and a value of -1 counts as not given. Setting
    // either one to anything else, 0 included, marks the points as given, whatever the other
    // coordinates hold.
    struct {
        std::vector<const char*> args;
        bool bGiven;
    } cases[] = {
        {{"-h", "a", "b", "-x11:-1", "-y11:-1", "-x12:5", "-x21:1", "-y22:9"}, false},
        {{"-h", "a", "b", "-x11:-1", "-y11:0"}, true},
        {{"-h", "a", "b", "-y11:3"}, true},
        {{"-h", "a", "b", "-x12:3", "-y12:3", "-x21:3", "-y21:3", "-x22:3", "-y22:3"}, false},
    };
    for (const auto& c : cases) {
        CStitchArgs args;
        ASSERT_EQ(Parse(c.args, args), 0);
        // c.args[3] is the first coordinate option of each case, so a failure names the case.
        EXPECT_EQ(args.m_bPointsGiven, c.bGiven) << c.args[3];
    }
}

TEST(ReadLong, MatchesAtolWithinRange) {
    const char* inputs[] = {"0", "42", "-42", "+17", "  12",       "\t-3x",       "12.9", "abc",
                            "",  "-",  "+",   "007", "2147483647", "-2147483648", "1e5",  " - 4"};
    // Every input here, whether with blanks, a sign, junk after the digits or no digits at all,
    // must match std::atol. Only values outside 32 bits differ, because they are clamped to
    // INT32_MAX or INT32_MIN.
    for (const char* text : inputs)
        EXPECT_EQ(ReadLong(text), std::atol(text)) << '"' << text << '"';
    // Out of range saturates instead of wrapping.
    EXPECT_EQ(ReadLong("99999999999999999999"), INT32_MAX);
    EXPECT_EQ(ReadLong("-99999999999999999999"), INT32_MIN);
}

TEST(ResultFormatOf, MapsTheLastExtensionCaseInsensitively) {
    const struct {
        const char* path;
        uint32_t nFormat;
    } cases[] = {
        {"a.bmp", 1},     {"a.JPG", 3},     {"a.jpeg", 3}, {"x.y.gif", 2}, {"a.png", 4},  {"a.ico", 5},
        {"a.tif", 6},     {"a.TIFF", 6},    {"a.tga", 7},  {"a.pcx", 8},   {"a.wbmp", 9}, {"a.wmf", 10},
        {"a.emf", 10},    {"a.j2k", 11},    {"a.jp2", 11}, {"a.jpc", 12},  {"a.j2c", 12}, {"a.pgx", 13},
        {"a.pnm", 14},    {"a.pgm", 14},    {"a.ppm", 14}, {"a.ras", 15},  {"a.xyz", 0},  {"pano", 0},
        {"dir.png/a", 0}, {"a.png.bak", 0}, {"a.", 0},     {".png", 4},
    };
    // Only the extension of the last path component counts. "dir.png/a" and "a.png.bak" give 0, a
    // bare ".png" still gives the png number, and a trailing dot or an unknown suffix gives 0.
    for (const auto& c : cases)
        EXPECT_EQ(ResultFormatOf(c.path), c.nFormat) << c.path;
}

TEST(DefaultResultPath, JoinsTheTitlesOfReadableImages) {
    // The process id keeps concurrent runs from sharing a folder.
    const fs::path folder = fs::temp_directory_path() / ("qm-default-" + std::to_string(::getpid()));
    fs::create_directories(folder / "sub.d");
    for (const char* name : {"one.png", "sub.d/two.tar.jpg", "noext"})
        std::ofstream(folder / name) << "x";
    const std::string f = folder.string() + "/";
    // A title is a file name without its last extension, and titles are joined by '+'. The
    // extension comes from the first readable file, so "one.png" then "two.tar.jpg" gives
    // "one+two.tar.png".
    EXPECT_EQ(DefaultResultPath({f + "one.png", f + "sub.d/two.tar.jpg"}), "one+two.tar.png");
    EXPECT_EQ(DefaultResultPath({f + "missing.bmp", f + "sub.d/two.tar.jpg", f + "one.png"}),
              "two.tar+one.jpg");
    // Missing files and folders are skipped. A first file without an extension gives a name
    // without one, and when nothing is readable the result is empty.
    EXPECT_EQ(DefaultResultPath({f + "noext", f + "one.png"}), "noext+one");
    EXPECT_EQ(DefaultResultPath({f + "sub.d", f + "missing.png"}), "");
    // A FIFO is no image file, and looking at it must not wait for a writer.
    ASSERT_EQ(::mkfifo((folder / "pipe.gif").c_str(), 0600), 0);
    // With only one readable file left, its name is kept whole, extension included, and no '+' is
    // added.
    EXPECT_EQ(DefaultResultPath({f + "pipe.gif", f + "one.png"}), "one.png");
    fs::remove_all(folder);
}

TEST(LogSafe, ControlCharactersStayOnTheirLine) {
    const struct {
        std::string text, logged;
    } cases[] = {
        {"back\\slash/p\xC3\xA4th.jpg", "back\\slash/p\xC3\xA4th.jpg"}, // UTF-8 and backslashes stay
        {"a\nResult image was saved to /x.png", "a\\nResult image was saved to /x.png"},
        {"cr\rtab\t", "cr\\rtab\\t"},
        {std::string("nul\0bell\a\x1b[2J\x7f", 14), "nul\\x00bell\\x07\\x1B[2J\\x7F"},
    };
    // Control bytes, DEL included, become \n, \r, \t or \xHH with upper-case hex. Backslashes and
    // bytes above 0x7F pass unchanged, so a newline inside a path cannot start a second log line.
    for (const auto& c : cases)
        EXPECT_EQ(LogSafe(c.text), c.logged);
}

} // namespace
