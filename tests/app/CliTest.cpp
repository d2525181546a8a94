// End-to-end runs of the quiltmere binary in a temporary folder, with its own settings folder.
#include "PanoramaScenes.h"
#include "RasterImage.h"
#include "Scene.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Every help run's log must start with this text byte for byte, and a bad command line must put it
// right after "Bad command line\n".
const char* const USAGE =
    "USAGE: Quiltmere.exe <-h|-v> <images...> [-res:<result image>]\n"
    "       Quiltmere.exe <-h|-v> <image1> <image2> [reference points] [-res:<result image>]\n\n"
    "-h:                  stitching of horizontal ordered images\n"
    "-v:                  stitching of vertical ordered images\n"
    "images...:           2 or more images for stitching, must be\n"
    "                     listed in order of stitching\n"
    "reference points:    <-x11:x11> <-y11:y11> <-x12:x12> <-y12:y12>\n"
    "                     <-x21:x21> <-y21:y21> <-x22:x22> <-y22:y22>\n"
    "-res:<result image>: result image file\n\n"
    "example:\n"
    "  Quiltmere.exe -h Image1.jpg Image2.jpg -res:pano.png\n"
    "  Quiltmere.exe -h Image1.jpg Image2.jpg -x11:-658 -y11:177 -x12:652 -y12:525 -x21:540 -y21:125 "
    "-x22:520 "
    "-y22:465\n";

// Settings that paint uncovered result pixels magenta (0x00BBGGRR), a colour the map never shows.
const char* const MAGENTA_BACKGROUND = "[ColorOptions]\nStitchBackgroundColor=16711935\n";

// Anchored at the end of the log, so the overall time must be the last line: seconds padded to at
// least two characters before the point, as in " 0.42" or "12.30", with exactly two decimals.
const std::regex OVERALL_LINE(R"(Overall time = [ 0-9]{2,}\.[0-9]{2} sec\n$)");

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Width and height as ImageMagick reads them, "" when it cannot.
std::string IdentifySize(const fs::path& path) {
    // The path is single-quoted and ImageMagick's errors are dropped, so a file it cannot read
    // yields an empty string.
    const std::string command = "identify -format '%w %h' '" + path.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "";
    char buf[64] = {};
    // At most 63 bytes, enough for "W H".
    const size_t n = std::fread(buf, 1, sizeof(buf) - 1, pipe);
    ::pclose(pipe);
    return std::string(buf, n);
}

std::set<std::string> FilesIn(const fs::path& folder) {
    std::set<std::string> names;
    // Names only, one level deep, to check that a run added or removed nothing.
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Pixels as ImageMagick decodes them: top-down rows of red, green, blue.
bool DecodeRgb(const fs::path& path, int& nWidth, int& nHeight, std::vector<uint8_t>& rgb) {
    // The size comes first so the buffer can be sized; a 680 x 360 picture needs 680 x 360 x 3 =
    // 734400 bytes.
    if (std::sscanf(IdentifySize(path).c_str(), "%d %d", &nWidth, &nHeight) != 2) return false;
    const std::string command = "convert '" + path.string() + "' -depth 8 rgb:- 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return false;
    rgb.assign(size_t(nWidth) * nHeight * 3, 0);
    const size_t n = std::fread(rgb.data(), 1, rgb.size(), pipe);
    ::pclose(pipe);
    // A short read, such as a decode that stops midway, makes the result false.
    return n == rgb.size();
}

struct CRun {
    // Stays -1 when the child did not exit normally, for instance after SIGKILL.
    int nExit = -1; // exit code, or -1 when killed
    std::string log;
};

class CliTest : public ::testing::Test {
  protected:
    // Three overlapping views of one map scene, left to right, made once for all tests.
    static void SetUpTestSuite() {
        // One fixture folder per process, named by its pid, so parallel test processes do not
        // share files.
        s_fixtures = fs::temp_directory_path() / ("qm-cli-fixtures-" + std::to_string(::getpid()));
        fs::create_directories(s_fixtures);
        std::vector<std::unique_ptr<CRasterImage>> views;
        // Seed 11, three 480 x 360 views overlapping by 0.45, left to right; s_scene and
        // s_placements keep the scene and where each view was cut, which MatchScene compares
        // against.
        ASSERT_TRUE(MakeViewChain(SCENE_MAP, 11, 3, VIEW_WIDTH, VIEW_HEIGHT, 0.45, false, views, &s_scene,
                                  &s_placements));
        // Saved as JPEG, so every run stitches lossy input.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(views[i]->SaveFile((s_fixtures / ("View" + std::to_string(i + 1) + ".jpg")).string(),
                                           FORMAT_JPG));
    }
    static void TearDownTestSuite() {
        fs::remove_all(s_fixtures);
        s_scene = {};
    }

    void SetUp() override {
        // Each test gets its own folder named by pid and test name, wiped first in case an earlier
        // run left one.
        m_dir = fs::temp_directory_path() / ("qm-cli-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        // config/Brenholt is where SettingsFile points, so the child reads settings only from
        // inside this folder.
        fs::create_directories(m_dir / "config" / "Brenholt");
        fs::create_directories(m_dir / "home");
        // Copied, not linked, so a test that overwrites an input leaves the shared fixtures as
        // they were.
        for (const char* name : {"View1.jpg", "View2.jpg", "View3.jpg"})
            fs::copy_file(s_fixtures / name, m_dir / name);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Spawn points XDG_CONFIG_HOME at m_dir/config, so this is the settings file the child reads.
    fs::path SettingsFile() const { return m_dir / "config" / "Brenholt" / "Quiltmere 4.0.ini"; }

    // Runs quiltmere in the test folder; a run that takes longer than a minute is killed.
    CRun Run(const std::vector<std::string>& args) { return Wait(Spawn(args)); }

    // Starts quiltmere in the test folder.
    pid_t Spawn(const std::vector<std::string>& args) {
        // argv[0] is the binary's path, which execve also takes as the file to run.
        std::vector<std::string> argv{QM_QUILTMERE_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        // Everything the child needs is built before fork: after it only exec-safe calls are made.
        std::vector<std::string> env{"XDG_CONFIG_HOME=" + (m_dir / "config").string(),
                                     "HOME=" + (m_dir / "home").string()};
        // The parent's environment goes along except the two overridden names and both display
        // variables, so the child gets no display.
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "XDG_CONFIG_HOME" && name != "HOME" && name != "DISPLAY" && name != "WAYLAND_DISPLAY")
                env.push_back(entry);
        }
        // The char* arrays point into argv and env, which live on in the parent and are copied
        // into the child by fork.
        std::vector<char*> rawArgs, rawEnv;
        for (auto& a : argv)
            rawArgs.push_back(a.data());
        rawArgs.push_back(nullptr);
        for (auto& e : env)
            rawEnv.push_back(e.data());
        rawEnv.push_back(nullptr);
        const pid_t pid = ::fork();
        // In the child only chdir, execve and _exit run; if the folder change or the exec fails,
        // the test sees exit code 121.
        if (pid == 0) {
            if (::chdir(m_dir.c_str()) == 0) ::execve(rawArgs[0], rawArgs.data(), rawEnv.data());
            ::_exit(121);
        }
        return pid;
    }

    // Waits for a started run; one that takes longer than a minute is killed.
    CRun Wait(pid_t pid) {
        CRun run;
        int status = 0;
        // Polled every 5 ms instead of a blocking wait, so a hung run can be killed after 60 s; a
        // blocking waitpid then collects the killed child.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << "quiltmere did not finish";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Only a normal exit sets nExit; a child ended by a signal keeps -1.
        if (WIFEXITED(status)) run.nExit = WEXITSTATUS(status);
        // Only a regular log is read: a FIFO there would wait for a writer.
        if (fs::is_regular_file(m_dir / "Quiltmere.log")) run.log = ReadFile(m_dir / "Quiltmere.log");
        return run;
    }

    struct CSceneMatch {
        double dMeanDiff = 1e9;  // mean over covered blocks of the largest channel difference
        double dBadShare = 1.0;  // share of covered blocks differing by more than 40
        double dCovered = 0.0;   // share of the picture in covered blocks
        double dShiftedDiff = 0; // dMeanDiff with the panorama moved by the shift, the smaller of x and y
    };

    // Where view `placement` shows the scene point (dSceneX, dSceneY): the inverse of CutView.
    static void ViewPosition(const CViewPlacement& placement, double dSceneX, double dSceneY, double& u,
                             double& v) {
        // Rotates by the view's angle and scales about its centre, then moves into the view, so
        // the centre scene point lands on (239.5, 179.5).
        const double a = placement.m_dAngleDeg * 3.14159265358979323846 / 180;
        const double dx = dSceneX - placement.m_dCenterX, dy = dSceneY - placement.m_dCenterY;
        u = (VIEW_WIDTH - 1) / 2.0 + placement.m_dScale * (std::cos(a) * dx + std::sin(a) * dy);
        v = (VIEW_HEIGHT - 1) / 2.0 + placement.m_dScale * (-std::sin(a) * dx + std::cos(a) * dy);
    }

    // Compares a result with a magenta background against the scene, block by block. The result is in
    // view-1 coordinates moved by the canvas corner (left, top); view 1 is neither turned nor scaled,
    // so result pixel (i, j) shows scene point origin + (left + i, top + j). The corner is the offset
    // that fits best.
    static CSceneMatch MatchScene(const fs::path& path, int nBlock, int nShift) {
        int nWidth = 0, nHeight = 0;
        std::vector<uint8_t> pano;
        if (!DecodeRgb(path, nWidth, nHeight, pano)) return {};
        // View 1 is neither turned nor scaled, so its pixel (0, 0) shows the scene point at its
        // centre minus (239.5, 179.5).
        const double dOriginX = s_placements[0].m_dCenterX - (VIEW_WIDTH - 1) / 2.0;
        const double dOriginY = s_placements[0].m_dCenterY - (VIEW_HEIGHT - 1) / 2.0;
        // Magenta (255, 0, 255) marks pixels the stitch left uncovered, which MAGENTA_BACKGROUND
        // sets up.
        const auto isBackground = [&](int i, int j) {
            const uint8_t* p = &pano[(size_t(j) * nWidth + i) * 3];
            return p[0] == 255 && p[1] == 0 && p[2] == 255;
        };
        // Scores the offset (nLeft, nTop) on whole nSize x nSize blocks; blocks cut off at the
        // right or bottom edge are left out.
        const auto compare = [&](int nLeft, int nTop, int nSize) {
            CSceneMatch match;
            double dSum = 0;
            long nBlocks = 0, nBad = 0;
            for (int by = 0; by + nSize <= nHeight; by += nSize) {
                for (int bx = 0; bx + nSize <= nWidth; bx += nSize) {
                    double got[3] = {}, want[3] = {};
                    bool bCovered = true;
                    // The loops stop at the first background pixel; that block's sums are then
                    // partial, but the block is dropped anyway.
                    for (int j = by; j < by + nSize && bCovered; ++j) {
                        for (int i = bx; i < bx + nSize && bCovered; ++i) {
                            bCovered = !isBackground(i, j);
                            uint8_t expected[3];
                            SampleScene(s_scene, dOriginX + nLeft + i, dOriginY + nTop + j, expected);
                            for (int k = 0; k < 3; ++k) {
                                got[k] += pano[(size_t(j) * nWidth + i) * 3 + k];
                                want[k] += expected[k];
                            }
                        }
                    }
                    if (!bCovered) continue;
                    double dDiff = 0;
                    for (int k = 0; k < 3; ++k)
                        dDiff = std::max(dDiff, std::abs(got[k] - want[k]) / (nSize * nSize));
                    dSum += dDiff;
                    nBad += dDiff > 40;
                    ++nBlocks;
                }
            }
            // With no covered block the match keeps its defaults (1e9, 1.0, 0), which fail every
            // threshold the tests use.
            if (nBlocks > 0)
                match = {dSum / nBlocks, double(nBad) / nBlocks,
                         double(nBlocks) * nSize * nSize / (double(nWidth) * nHeight)};
            return match;
        };
        // Coarse search on every 8th pixel, then the pixel-exact corner by blocks.
        const auto sampled = [&](int nLeft, int nTop) {
            // Adds the absolute differences of all three channels at every 8th pixel in both
            // directions, averaged per sampled pixel; 1e9 when every sample is background.
            double dSum = 0;
            long n = 0;
            for (int j = 0; j < nHeight; j += 8) {
                for (int i = 0; i < nWidth; i += 8) {
                    if (isBackground(i, j)) continue;
                    uint8_t expected[3];
                    SampleScene(s_scene, dOriginX + nLeft + i, dOriginY + nTop + j, expected);
                    for (int k = 0; k < 3; ++k)
                        dSum += std::abs(pano[(size_t(j) * nWidth + i) * 3 + k] - expected[k]);
                    ++n;
                }
            }
            return n ? dSum / n : 1e9;
        };
        int nBestLeft = 0, nBestTop = 0;
        double dBest = 1e9;
        // The coarse grid tries tops from -100 to 20 and lefts from -20 to 20 in steps of 2, 61 x
        // 21 = 1281 offsets.
        for (int nTop = -100; nTop <= 20; nTop += 2) {
            for (int nLeft = -20; nLeft <= 20; nLeft += 2) {
                if (const double d = sampled(nLeft, nTop); d < dBest) {
                    dBest = d;
                    nBestLeft = nLeft;
                    nBestTop = nTop;
                }
            }
        }
        const int nCoarseLeft = nBestLeft, nCoarseTop = nBestTop;
        dBest = 1e9;
        // The 5 x 5 offsets around the coarse winner are then scored by blocks, which recovers the
        // odd offsets that the steps of 2 skip.
        for (int nTop = nCoarseTop - 2; nTop <= nCoarseTop + 2; ++nTop) {
            for (int nLeft = nCoarseLeft - 2; nLeft <= nCoarseLeft + 2; ++nLeft) {
                if (const double d = compare(nLeft, nTop, nBlock).dMeanDiff; d < dBest) {
                    dBest = d;
                    nBestLeft = nLeft;
                    nBestTop = nTop;
                }
            }
        }
        CSceneMatch match = compare(nBestLeft, nBestTop, nBlock);
        // Moving the corner by nShift in x or in y must score worse, else a low difference would
        // not pin the placement down; the smaller of the two shifted scores is kept.
        match.dShiftedDiff = std::min(compare(nBestLeft + nShift, nBestTop, nBlock).dMeanDiff,
                                      compare(nBestLeft, nBestTop + nShift, nBlock).dMeanDiff);
        return match;
    }

    static constexpr int VIEW_WIDTH = 480;
    static constexpr int VIEW_HEIGHT = 360;
    static inline fs::path s_fixtures;
    static inline CSceneCanvas s_scene;
    static inline std::vector<CViewPlacement> s_placements;
    fs::path m_dir;
};

// Points that join View1 and View2 as if View2 were View1 moved 200 pixels to the right.
const std::vector<std::string> SHIFT_POINTS = {"-x11:300", "-y11:100", "-x12:300", "-y12:300",
                                               "-x21:100", "-y21:100", "-x22:100", "-y22:300"};

// Takes the arguments by value and appends the fixed points after them.
std::vector<std::string> WithPoints(std::vector<std::string> args) {
    args.insert(args.end(), SHIFT_POINTS.begin(), SHIFT_POINTS.end());
    return args;
}

TEST_F(CliTest, HelpWritesTheUsageAndExitsZero) {
    // The extra argument shows that a help flag ignores what follows it; the log must be the usage
    // text followed only by the overall time.
    for (const char* help : {"--help", "-?", "/?"}) {
        const CRun run = Run({help, "ignored"});
        EXPECT_EQ(run.nExit, 0) << help;
        EXPECT_EQ(run.log.substr(0, std::string(USAGE).size()), USAGE) << help;
        EXPECT_TRUE(std::regex_match(run.log.substr(std::string(USAGE).size()), OVERALL_LINE)) << run.log;
    }
}

TEST_F(CliTest, BadCommandLinesExitTwo) {
    // A single image with -h, flags in the wrong case or spelling, and an empty flag all count as
    // a bad command line.
    const std::vector<std::vector<std::string>> cases = {{"-h", "View1.jpg"},
                                                         {"-H", "View1.jpg", "View2.jpg"},
                                                         {"-help", "View1.jpg", "View2.jpg"},
                                                         {"/help", "View1.jpg", "View2.jpg"},
                                                         {"", "View1.jpg", "View2.jpg"}};
    for (const auto& args : cases) {
        const CRun run = Run(args);
        EXPECT_EQ(run.nExit, 2) << args[0];
        // 17 is the length of "Bad command line\n", which must come right before the usage text.
        EXPECT_EQ(run.log.substr(0, 17 + std::string(USAGE).size()),
                  "Bad command line\n" + std::string(USAGE));
        EXPECT_TRUE(std::regex_search(run.log, OVERALL_LINE));
    }
    // A rejected command line adds only the log to the folder.
    EXPECT_EQ(FilesIn(m_dir), (std::set<std::string>{"Quiltmere.log", "View1.jpg", "View2.jpg", "View3.jpg",
                                                     "config", "home"}));
}

TEST_F(CliTest, ImagesThatCannotBeLoadedBeforeAnyPairExitThreeOrFour) {
    // A folder named like an image.
    fs::create_directory(m_dir / "folder.jpg");
    std::mt19937 random(3);
    std::string noise(5000, '\0');
    for (char& c : noise)
        c = char(random());
    WriteFile(m_dir / "noise.jpg", noise);
    // A real JPEG cut off after 300 bytes.
    WriteFile(m_dir / "cut.jpg", ReadFile(m_dir / "View1.jpg").substr(0, 300));
    WriteFile(m_dir / "empty.png", "");
    ASSERT_EQ(::mkfifo((m_dir / "fifo.jpg").c_str(), 0600), 0); // opening it to read would wait
    const struct {
        std::vector<std::string> args;
        int nExit;
        const char* line;
    } cases[] = {
        // The loader's reason follows on its own line.
        {{"-h", "missing.jpg", "View2.jpg"},
         3,
         "Can't open file \"missing.jpg\" or unknown format.\nCan't open the file: No such file or "
         "directory\n"},
        {{"-h", "folder.jpg", "View2.jpg"}, 3, "Can't open file \"folder.jpg\" or unknown format.\n"},
        {{"-h", "fifo.jpg", "View2.jpg"},
         3,
         "Can't open file \"fifo.jpg\" or unknown format.\nNot a regular file\n"},
        {{"-h", "noise.jpg", "View2.jpg"}, 3, "Can't open file \"noise.jpg\" or unknown format.\n"},
        {{"-h", "cut.jpg", "View2.jpg"}, 3, "Can't open file \"cut.jpg\" or unknown format.\n"},
        {{"-h", "empty.png", "View2.jpg", "-res:out.png"},
         3,
         "Can't open file \"empty.png\" or unknown format.\n"},
        {{"-h", "-res:out.png", "-x11:5"}, 3, "Can't open file \"\" or unknown format.\n"},
        {{"-h", "View1.jpg", "missing.jpg"},
         4,
         "\nImage1 + Image2:\nCan't open file \"missing.jpg\" or unknown format.\n"},
        {{"-v", "View1.jpg", "noise.jpg", "View3.jpg"},
         4,
         "Can't open file \"noise.jpg\" or unknown format.\n"},
        {WithPoints({"-h", "View1.jpg", "cut.jpg"}), 4, "Can't open file \"cut.jpg\" or unknown format.\n"},
    };
    // The folder after all runs must match this snapshot apart from the log, so no failed run
    // leaves a result behind.
    const std::set<std::string> before = FilesIn(m_dir);
    for (const auto& c : cases) {
        const CRun run = Run(c.args);
        EXPECT_EQ(run.nExit, c.nExit) << c.args[1] << " " << c.args[2];
        EXPECT_NE(run.log.find(c.line), std::string::npos) << run.log;
        EXPECT_TRUE(std::regex_search(run.log, OVERALL_LINE));
        // No case here gets as far as the line that reports a saved result.
        EXPECT_EQ(run.log.find("Result image"), std::string::npos);
    }
    // Both inputs are decoded at once, but a failed image 1 ends the run before image 2's turn.
    const CRun both = Run({"-h", "missing.jpg", "noise.jpg"});
    // Exit 3 means image 1 failed; image 2's own error must not appear, nor any pair heading.
    EXPECT_EQ(both.nExit, 3);
    EXPECT_NE(both.log.find("Can't open file \"missing.jpg\""), std::string::npos) << both.log;
    EXPECT_EQ(both.log.find("noise.jpg\" or unknown"), std::string::npos) << both.log;
    EXPECT_EQ(both.log.find("Image1 + Image2"), std::string::npos) << both.log;
    std::set<std::string> after = FilesIn(m_dir);
    after.erase("Quiltmere.log");
    EXPECT_EQ(after, before);
}

TEST_F(CliTest, ChainOfThreeWithTheSearchWritesTheDefaultResult) {
    // Without -res, the result is named from the input stems joined by '+' with the first image's
    // extension, in the working folder.
    const CRun run = Run({"-h", "View1.jpg", "View2.jpg", "View3.jpg"});
    ASSERT_EQ(run.nExit, 0) << run.log;
    const std::string result = (m_dir / "View1+View2+View3.jpg").string();
    // Each pair logs the four points the search found and two timings; '+' and '.' in the result
    // path are escaped before it joins the pattern.
    const std::regex expected(
        "Image1 = View1.jpg\nImage2 = View2.jpg\nImage3 = View3.jpg\nOrientation = horizontal\n"
        "ResultImage = View1\\+View2\\+View3.jpg\n"
        "\nImage1 \\+ Image2:\n"
        "p11 = \\(\\d+, \\d+\\)\np12 = \\(\\d+, \\d+\\)\np21 = \\(\\d+, \\d+\\)\np22 = \\(\\d+, \\d+\\)\n"
        "Find ref. points time = [ 0-9]{2,}\\.\\d\\d sec\nStitching time = [ 0-9]{2,}\\.\\d\\d sec\n"
        "\n\\(Image1\\+Image2\\) \\+ Image3:\n"
        "p11 = \\(\\d+, \\d+\\)\np12 = \\(\\d+, \\d+\\)\np21 = \\(\\d+, \\d+\\)\np22 = \\(\\d+, \\d+\\)\n"
        "Find ref. points time = [ 0-9]{2,}\\.\\d\\d sec\nStitching time = [ 0-9]{2,}\\.\\d\\d sec\n"
        "Result image was saved to " +
        std::regex_replace(result, std::regex(R"([+.])"), R"(\$&)") +
        "\nOverall time = [ 0-9]{2,}\\.\\d\\d sec\n");
    // A full match: the log holds exactly these lines and nothing else.
    EXPECT_TRUE(std::regex_match(run.log, expected)) << run.log;
    // Three views of 480 pixels overlapping by about 45 %: the panorama is roughly 1.1 x 480 wider.
    int nWidth = 0, nHeight = 0;
    ASSERT_EQ(std::sscanf(IdentifySize(result).c_str(), "%d %d", &nWidth, &nHeight), 2);
    // A width of 900 to 1300 and a height of 330 to 480.
    EXPECT_GT(nWidth, 900);
    EXPECT_LT(nWidth, 1300);
    EXPECT_GT(nHeight, 330);
    EXPECT_LT(nHeight, 480);
}

TEST_F(CliTest, TheChainJoinedWithTheSearchShowsTheScene) {
    // The magenta background lets MatchScene tell uncovered pixels from scene pixels.
    WriteFile(SettingsFile(), MAGENTA_BACKGROUND);
    const CRun run = Run({"-h", "View1.jpg", "View2.jpg", "View3.jpg", "-res:pano.png"});
    ASSERT_EQ(run.nExit, 0) << run.log;
    // Points found on pyramid levels are a few pixels coarse, so blocks of 16 pixels are compared.
    const CSceneMatch match = MatchScene(m_dir / "pano.png", 16, 12);
    // At least 80 % of the picture must lie in fully covered blocks, with a mean block difference
    // below 8 and fewer than 2 % of blocks above 40.
    EXPECT_GT(match.dCovered, 0.8);
    EXPECT_LT(match.dMeanDiff, 8.0);
    EXPECT_LT(match.dBadShare, 0.02);
    // Moved by 12 pixels, the match must score at least 1.5 times worse, so the scene sits where
    // it was matched.
    EXPECT_GT(match.dShiftedDiff, 1.5 * match.dMeanDiff);
}

TEST_F(CliTest, GivenPointsPlaceTheSecondViewOnTheScene) {
    // Two scene points on the seam x = 400 of view 1, and where view 2 shows them.
    std::vector<std::string> args{"-h", "View1.jpg", "View2.jpg", "-res:pair.png"};
    const CViewPlacement& first = s_placements[0];
    const char* names[2][2] = {{"-x11:", "-y11:"}, {"-x12:", "-y12:"}};
    const char* names2[2][2] = {{"-x21:", "-y21:"}, {"-x22:", "-y22:"}};
    const int seamY[2] = {40, 320};
    for (int k = 0; k < 2; ++k) {
        // Scene x of view-1 column 400 is view 1's origin plus 400; the rows 40 and 320 are found
        // the same way.
        const double sceneX = first.m_dCenterX - (VIEW_WIDTH - 1) / 2.0 + 400;
        const double sceneY = first.m_dCenterY - (VIEW_HEIGHT - 1) / 2.0 + seamY[k];
        double u = 0, v = 0;
        // The view-2 pixel of the same scene point, rounded to whole pixels for the command line.
        ViewPosition(s_placements[1], sceneX, sceneY, u, v);
        args.push_back(names[k][0] + std::to_string(400));
        args.push_back(names[k][1] + std::to_string(seamY[k]));
        args.push_back(names2[k][0] + std::to_string(std::lround(u)));
        args.push_back(names2[k][1] + std::to_string(std::lround(v)));
    }
    WriteFile(SettingsFile(), MAGENTA_BACKGROUND);
    const CRun run = Run(args);
    ASSERT_EQ(run.nExit, 0) << run.log;
    // Points given exactly allow blocks of 4, a shift of 3 and stricter limits than the search
    // gets.
    const CSceneMatch match = MatchScene(m_dir / "pair.png", 4, 3);
    EXPECT_GT(match.dCovered, 0.8);
    EXPECT_LT(match.dMeanDiff, 4.0);
    EXPECT_LT(match.dBadShare, 0.01);
    EXPECT_GT(match.dShiftedDiff, 2 * match.dMeanDiff);
}

TEST_F(CliTest, AVerticalPairJoinsTopToBottom) {
    std::vector<std::unique_ptr<CRasterImage>> views;
    // Seed 23, two views placed top to bottom (true), saved as PNG so no compression loss is
    // added.
    ASSERT_TRUE(MakeViewChain(SCENE_MAP, 23, 2, VIEW_WIDTH, VIEW_HEIGHT, 0.45, true, views));
    ASSERT_TRUE(views[0]->SaveFile((m_dir / "Top.png").string(), FORMAT_PNG));
    ASSERT_TRUE(views[1]->SaveFile((m_dir / "Bottom.png").string(), FORMAT_PNG));
    const CRun run = Run({"-v", "Top.png", "Bottom.png"});
    ASSERT_EQ(run.nExit, 0) << run.log;
    // The default result name comes from the stems joined by '+', with the first image's
    // extension.
    EXPECT_NE(run.log.find("Orientation = vertical\nResultImage = Top+Bottom.png\n"), std::string::npos)
        << run.log;
    // The search spreads the points of a pair along the seam, here across the picture.
    long x11 = 0, y11 = 0, x12 = 0, y12 = 0;
    // Reads p11 and p12 from the first pair's lines.
    const size_t at = run.log.find("p11 = ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(run.log.c_str() + at, "p11 = (%ld, %ld)\np12 = (%ld, %ld)", &x11, &y11, &x12, &y12),
              4);
    // The points must lie at least three times farther apart across than down.
    EXPECT_GT(std::abs(x12 - x11), 3 * std::abs(y12 - y11));
    int nWidth = 0, nHeight = 0;
    ASSERT_EQ(std::sscanf(IdentifySize(m_dir / "Top+Bottom.png").c_str(), "%d %d", &nWidth, &nHeight), 2);
    // Two views of 360 rows overlapping by about 45 %.
    EXPECT_GT(nHeight, 500);
    EXPECT_LT(nHeight, 700);
    // The width stays near one view's 480.
    EXPECT_GT(nWidth, 440);
    EXPECT_LT(nWidth, 600);
}

TEST_F(CliTest, ALaterImageThatFailsStillSavesThePairsJoinedSoFar) {
    // A copy of View3 cut off after 200 bytes.
    WriteFile(m_dir / "broken.jpg", ReadFile(m_dir / "View3.jpg").substr(0, 200));
    const CRun run = Run({"-h", "View1.jpg", "View2.jpg", "broken.jpg", "-res:pano.png"});
    // Still exit 0: the pair joined before the failure is saved, and the log shows the error and
    // one reason line before the save line.
    EXPECT_EQ(run.nExit, 0) << run.log;
    EXPECT_TRUE(std::regex_search(run.log, std::regex("\n\\(Image1\\+Image2\\) \\+ Image3:\nCan't open file "
                                                      "\"broken\\.jpg\" or unknown format\\.\n[^\n]+\n"
                                                      "Result image was saved to [^\n]+/pano\\.png\n")))
        << run.log;
    int nWidth = 0, nHeight = 0;
    ASSERT_EQ(std::sscanf(IdentifySize(m_dir / "pano.png").c_str(), "%d %d", &nWidth, &nHeight), 2);
    // About the width of two views.
    EXPECT_GT(nWidth, 600);
    EXPECT_LT(nWidth, 900);
}

TEST_F(CliTest, GivenPointsStitchOnlyTheFirstPair) {
    // With points given, only the first pair is stitched and View3 is ignored.
    const CRun run = Run(WithPoints({"-h", "View1.jpg", "View2.jpg", "View3.jpg", "-res:pano.bmp"}));
    ASSERT_EQ(run.nExit, 0) << run.log;
    // The log echoes the points, then stitches without any point search, so no "p11 =" line
    // appears.
    EXPECT_NE(run.log.find("x11 = 300\ny11 = 100\nx12 = 300\ny12 = 300\n\nx21 = 100\ny21 = 100\nx22 = 100\n"
                           "y22 = 300\nResultImage = pano.bmp\n\nImage1 + Image2:\nStitching time = "),
              std::string::npos)
        << run.log;
    EXPECT_EQ(run.log.find("Image3:"), std::string::npos);
    EXPECT_EQ(run.log.find("p11 ="), std::string::npos);
    // Seam at x = 300 of image 1, image 2 placed 200 pixels to the right: 0 .. 680 by 0 .. 360.
    EXPECT_EQ(IdentifySize(m_dir / "pano.bmp"), "680 360");
}

TEST_F(CliTest, MinusOneAsTheFirstPointMeansNoPoints) {
    // x11 of -1 makes the run ignore the points, even the partial -x12:5, and the search takes
    // over.
    const CRun run = Run({"-h", "View1.jpg", "View2.jpg", "-x11:-1", "-y11:-1", "-x12:5", "-res:r.png"});
    ASSERT_EQ(run.nExit, 0) << run.log;
    EXPECT_EQ(run.log.find("x11 ="), std::string::npos);
    EXPECT_NE(run.log.find("\nImage1 + Image2:\np11 = ("), std::string::npos) << run.log;
}

TEST_F(CliTest, OneImageStitchesNothing) {
    // One image: the log lists only the settings and the overall time, and no result is written
    // even though -res names one.
    const CRun run = Run({"-h", "View1.jpg", "-res:r.png"});
    EXPECT_EQ(run.nExit, 0);
    EXPECT_TRUE(std::regex_match(run.log,
                                 std::regex("Image1 = View1.jpg\nOrientation = horizontal\n"
                                            "ResultImage = r.png\nOverall time = [ 0-9]{2,}\\.\\d\\d sec\n")))
        << run.log;
    EXPECT_FALSE(fs::exists(m_dir / "r.png"));
}

TEST_F(CliTest, AFailedSaveExitsSevenAndLeavesWhatWasThere) {
    // Existing files under target names must survive a failed save unchanged.
    WriteFile(m_dir / "pano", "precious");
    WriteFile(m_dir / "pano.xyz", "precious too");
    WriteFile(m_dir / "plain", "a file, not a folder");
    // Root writes into read-only folders, so the unwritable target is a path below a regular file.
    fs::create_directory(m_dir / "folder.png");
    // No extension, an unknown extension, a format the program does not write, a missing folder, a
    // path below a regular file, and an existing folder.
    const char* targets[] = {"pano",           "pano.xyz",  "pano.wmf", "nofolder/pano.png",
                             "plain/pano.png", "folder.png"};
    const std::set<std::string> before = FilesIn(m_dir);
    for (const char* target : targets) {
        const CRun run = Run(WithPoints({"-h", "View1.jpg", "View2.jpg", std::string("-res:") + target}));
        EXPECT_EQ(run.nExit, 7) << target;
        // The log names the target as an absolute path in the test folder.
        const std::string head = "Error! Can't save result image:\n" + (m_dir / target).string() + "\n";
        const size_t at = run.log.find(head);
        ASSERT_NE(at, std::string::npos) << run.log;
        // The container's reason on its own line, then the overall time.
        EXPECT_TRUE(std::regex_match(run.log.substr(at + head.size()),
                                     std::regex("[^\n]+\nOverall time = [ 0-9]{2,}\\.\\d\\d sec\n")))
            << run.log;
    }
    // No new file and no partial result is left behind.
    std::set<std::string> after = FilesIn(m_dir);
    after.erase("Quiltmere.log");
    EXPECT_EQ(after, before);
    EXPECT_EQ(ReadFile(m_dir / "pano"), "precious");
    EXPECT_EQ(ReadFile(m_dir / "pano.xyz"), "precious too");
}

TEST_F(CliTest, ImpossibleGeometryExitsSix) {
    // Extreme points, up to the limits of int, must end in exit 6 without writing a result.
    const std::vector<std::string> cases[] = {
        // Coincident points on image 1, then on image 2: no transform.
        {"-x11:50", "-y11:50", "-x12:50", "-y12:50", "-x21:10", "-y21:10", "-x22:10", "-y22:200"},
        {"-x11:50", "-y11:50", "-x12:50", "-y12:250", "-x21:10", "-y21:10", "-x22:10", "-y22:10"},
        // Image 2 magnified 100000 times: a canvas of billions of pixels.
        {"-x11:0", "-y11:0", "-x12:100000", "-y12:0", "-x21:0", "-y21:0", "-x22:1", "-y22:0"},
        {"-x11:0", "-y11:0", "-x12:2147483647", "-y12:0", "-x21:0", "-y21:0", "-x22:1", "-y22:0"},
        {"-x11:-2147483648", "-y11:0", "-x12:2147483647", "-y12:5", "-x21:3", "-y21:0", "-x22:3", "-y22:1"},
    };
    for (const auto& points : cases) {
        std::vector<std::string> args{"-h", "View1.jpg", "View2.jpg", "-res:pano.png"};
        args.insert(args.end(), points.begin(), points.end());
        const CRun run = Run(args);
        EXPECT_EQ(run.nExit, 6) << points[2] << " " << points[6] << "\n" << run.log;
        EXPECT_TRUE(run.log.find("\nCan't create resulting image\n") != std::string::npos ||
                    run.log.find("\nWrong reference point position\n") != std::string::npos)
            << run.log;
        EXPECT_FALSE(fs::exists(m_dir / "pano.png"));
    }
}

TEST_F(CliTest, BrokenSettingsNeitherStopTheRunNorGetWritten) {
    // Seed 5 noise for a settings file that cannot be parsed.
    std::mt19937 random(5);
    std::string noise(3000, '\0');
    for (char& c : noise)
        c = char(random());
    // Out-of-range values still run; only the corner settings that leave no corners end in exit 5.
    const struct {
        std::string ini;
        int nExit;
    } cases[] = {
        {"[StitchOptions]\nSmoothValue=0\n", 0},
        {"[StitchOptions]\nSmoothValue=-3\nProfileDelta=-1\nColorStatDistance=1e300\n", 0},
        {"[MultiscaleSurfDetector]\nSDnScales=0\n", 0},
        {"[MultiscaleSurfDetector]\nSDnScales=1000\n", 0},
        // A one-pixel mask measures no corner at all.
        {"[MultiscaleSurfDetector]\nSDcornerMaskSize=0\n", 5},
        {"[MultiscaleSurfDetector]\nSDnBestCorners=-5\n", 5},
        {noise, 0},
    };
    for (const auto& c : cases) {
        WriteFile(SettingsFile(), c.ini);
        const CRun run = Run({"-h", "View1.jpg", "View2.jpg", "-res:pano.jpg"});
        EXPECT_EQ(run.nExit, c.nExit) << c.ini.substr(0, 40) << "\n" << run.log;
        if (c.nExit == 5)
            EXPECT_NE(run.log.find(
                          "\nCan't found reference points! You may try to set reference points manually.\n"),
                      std::string::npos)
                << run.log;
        else
            EXPECT_NE(run.log.find("Result image was saved to "), std::string::npos) << run.log;
        // The settings file is never rewritten: its bytes stay exactly as written.
        EXPECT_EQ(ReadFile(SettingsFile()), c.ini);
        // Removed so each case has to write its result afresh.
        fs::remove(m_dir / "pano.jpg");
    }
}

TEST_F(CliTest, RefinementIsOffByDefaultAndLogsEachPairWhenOn) {
    // With the default settings no refinement line appears.
    const CRun plain = Run({"-h", "View1.jpg", "View2.jpg", "-res:plain.jpg"});
    ASSERT_EQ(plain.nExit, 0) << plain.log;
    EXPECT_EQ(plain.log.find("Refined"), std::string::npos) << plain.log;

    WriteFile(SettingsFile(), "[MultiscaleSurfDetector]\nIsRefineRefPoints=1\n");
    const CRun refined = Run({"-h", "View1.jpg", "View2.jpg", "-res:refined.jpg"});
    ASSERT_EQ(refined.nExit, 0) << refined.log;
    // With refinement on, each of the two points gets one line before the points: unchanged, or
    // moved by a distance given to two decimals.
    const std::regex lines("\nImage1 \\+ Image2:\n"
                           "Refined pair 1: (unchanged|p11 .* moved by \\d+\\.\\d\\d px against the fit)\n"
                           "Refined pair 2: (unchanged|p12 .* moved by \\d+\\.\\d\\d px against the fit)\n"
                           "p11 = ");
    EXPECT_TRUE(std::regex_search(refined.log, lines)) << refined.log;
}

TEST_F(CliTest, TheSameImageTwiceJoinsIntoItself) {
    // An image joined with itself keeps one view's size, and the input stays untouched.
    const CRun run = Run({"-v", "View2.jpg", "View2.jpg"});
    EXPECT_EQ(run.nExit, 0) << run.log;
    EXPECT_EQ(IdentifySize(m_dir / "View2+View2.jpg"), "480 360");
    EXPECT_EQ(ReadFile(m_dir / "View2.jpg"), ReadFile(s_fixtures / "View2.jpg"));
}

TEST_F(CliTest, ALogThatIsNoRegularFileGoesToStandardErrorAndTheRunGoesOn) {
    // A folder cannot be created as the log; a symlink there must not lead the log (truncating)
    // into another file; a FIFO without a reader would block the run.
    const fs::path log = m_dir / "Quiltmere.log", victim = m_dir / "victim.txt";
    const std::function<void()> makeLog[] = {
        [&] { fs::create_directory(log); },
        [&] { fs::create_symlink("victim.txt", log); },
        [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); },
    };
    for (const auto& make : makeLog) {
        WriteFile(victim, "precious");
        make();
        // The type before the run, to check that the program leaves the log path as it found it.
        const fs::file_type type = fs::symlink_status(log).type();
        const CRun run = Run(WithPoints({"-h", "View1.jpg", "View2.jpg", "-res:pano.png"}));
        EXPECT_EQ(run.nExit, 0) << int(type);
        EXPECT_TRUE(fs::exists(m_dir / "pano.png"));
        // The victim is untouched, so the symlink was not followed for writing.
        EXPECT_EQ(ReadFile(victim), "precious");
        EXPECT_EQ(fs::symlink_status(log).type(), type);
        fs::remove_all(log);
        fs::remove(m_dir / "pano.png");
    }
}

TEST_F(CliTest, AFifoAsTheSettingsFileGivesTheDefaults) {
    // The run must not block on the FIFO; with default settings the shift points again give 680 x
    // 360.
    ASSERT_EQ(::mkfifo(SettingsFile().c_str(), 0600), 0);
    const CRun run = Run(WithPoints({"-h", "View1.jpg", "View2.jpg", "-res:pano.bmp"}));
    EXPECT_EQ(run.nExit, 0) << run.log;
    EXPECT_EQ(IdentifySize(m_dir / "pano.bmp"), "680 360");
    // Still a FIFO: the settings path was neither replaced nor written.
    EXPECT_TRUE(fs::is_fifo(SettingsFile()));
}

TEST_F(CliTest, ControlCharactersInPathsCannotForgeLogLines) {
    // A failed run whose image name would add a line claiming success.
    const std::string name = "x.jpg\nResult image was saved to fake.png";
    const CRun run = Run({"-h", name, "View2.jpg", "-res:pano.png"});
    // Exit 3, as no such image exists.
    EXPECT_EQ(run.nExit, 3);
    // The newline is shown as a backslash and "n", both in the echoed name and in the error.
    EXPECT_NE(run.log.find("Image1 = x.jpg\\nResult image was saved to fake.png\n"), std::string::npos)
        << run.log;
    EXPECT_NE(
        run.log.find("Can't open file \"x.jpg\\nResult image was saved to fake.png\" or unknown format.\n"),
        std::string::npos)
        << run.log;
    // No line begins with "Result image", so the forged claim never stands on a line of its own.
    EXPECT_EQ(run.log.find("\nResult image"), std::string::npos) << run.log;
}

TEST_F(CliTest, AResultTooLargeForItsFormatFailsBeforeTheStitch) {
    // Two grey strips 40000 pixels wide, the second placed 39980 pixels to the right of the first:
    // a result about 80000 pixels wide, more than a JPEG file holds and well within PNG's limit.
    const std::string strip = "P5 40000 4 255\n" + std::string(40000 * 4, '\x60');
    WriteFile(m_dir / "strip1.pgm", strip);
    WriteFile(m_dir / "strip2.pgm", strip);
    // x11 39990 matches x21 10, so the second strip lies 39980 to the right and the result is
    // 39980 + 40000 = 79980 wide.
    const std::vector<std::string> points = {"-x11:39990", "-y11:0", "-x12:39990", "-y12:3",
                                             "-x21:10",    "-y21:0", "-x22:10",    "-y22:3"};
    std::vector<std::string> args{"-h", "strip1.pgm", "strip2.pgm", "-res:wide.jpg"};
    args.insert(args.end(), points.begin(), points.end());
    CRun run = Run(args);
    EXPECT_EQ(run.nExit, 7) << run.log;
    EXPECT_TRUE(
        std::regex_search(run.log, std::regex("\nImage1 \\+ Image2:\nError! Can't save result image:\n"
                                              "[^\n]+/wide\\.jpg\n[^\n]*too large for a JPEG file[^\n]*\n"
                                              "Overall time")))
        << run.log;
    // Rejected before stitching: no stitching time and no file.
    EXPECT_EQ(run.log.find("Stitching time"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_dir / "wide.jpg"));

    // The same points with a PNG target succeed.
    args[3] = "-res:wide.png";
    run = Run(args);
    EXPECT_EQ(run.nExit, 0) << run.log;
    CRasterImage wide; // wider than ImageMagick's default policy lets it read
    ASSERT_TRUE(wide.LoadFile((m_dir / "wide.png").string())) << wide.LastError();
    // The width traced above, checked after loading with CRasterImage.
    EXPECT_EQ(wide.Width(), 79980u);
    EXPECT_EQ(wide.Height(), 4u);
}

} // namespace

// Folder batches from the command line: pairs of views in a left and a right folder.
class BatchCliTest : public CliTest {
  protected:
    // Pairs p1..pN alternating (View1, View2) and (View2, View3); "bad" is a pair that cannot load.
    void MakeFolders(int nPairs, bool bBadPair) {
        fs::create_directories(m_dir / "left");
        fs::create_directories(m_dir / "right");
        for (int i = 1; i <= nPairs; ++i) {
            const std::string name = "p" + std::to_string(i) + ".jpg";
            // Odd i gives (View1, View2) and even i gives (View2, View3), so neighbouring pairs
            // differ.
            fs::copy_file(m_dir / (i % 2 ? "View1.jpg" : "View2.jpg"), m_dir / "left" / name);
            fs::copy_file(m_dir / (i % 2 ? "View2.jpg" : "View3.jpg"), m_dir / "right" / name);
        }
        if (bBadPair) {
            // Plain text in both folders, so neither side of the pair can be loaded.
            WriteFile(m_dir / "left" / "bad.jpg", "no image");
            WriteFile(m_dir / "right" / "bad.jpg", "no image");
        }
    }

    // Report rows as pair -> status.
    std::map<std::string, std::string> Report(const fs::path& path) const {
        std::map<std::string, std::string> rows;
        std::istringstream lines(ReadFile(path));
        // Takes pair and status from each JSON line; every line must match, and no pair may appear
        // twice.
        const std::regex row(R"re(^\{"pair":"([^"]*)",.*"status":"([a-z]+)",)re");
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            EXPECT_TRUE(std::regex_search(line, match, row)) << line;
            EXPECT_TRUE(rows.emplace(match[1], match[2]).second) << "twice: " << line;
        }
        return rows;
    }
};

TEST_F(BatchCliTest, StitchesEveryPairRecordsTheFailureAndExitsEight) {
    MakeFolders(2, true);
    // Exit 8 when any pair fails while the others are still stitched.
    const CRun run = Run({"--batch", "left", "right", "out", "--format", "png"});
    EXPECT_EQ(run.nExit, 8);
    // Batch runs write no Quiltmere.log; the report goes into the output folder by default.
    EXPECT_FALSE(fs::exists(m_dir / "Quiltmere.log"));
    EXPECT_EQ(Report(m_dir / "out" / "quiltmere-batch.jsonl"),
              (std::map<std::string, std::string>{{"bad", "failed"}, {"p1", "done"}, {"p2", "done"}}));
    for (const char* name : {"p1.png", "p2.png"}) {
        int nWidth = 0, nHeight = 0;
        ASSERT_EQ(std::sscanf(IdentifySize(m_dir / "out" / name).c_str(), "%d %d", &nWidth, &nHeight), 2)
            << name;
        // About the width of one stitched pair.
        EXPECT_GT(nWidth, 600);
        EXPECT_LT(nWidth, 960);
    }
    // Without the failing pair a second run skips both and succeeds.
    fs::remove(m_dir / "left" / "bad.jpg");
    fs::remove(m_dir / "right" / "bad.jpg");
    // A rerun skips pairs whose results already exist.
    EXPECT_EQ(Run({"--batch", "left", "right", "out", "--format", "png"}).nExit, 0);
    EXPECT_EQ(Report(m_dir / "out" / "quiltmere-batch.jsonl"),
              (std::map<std::string, std::string>{{"p1", "skipped"}, {"p2", "skipped"}}));
    // --force redoes them, and --report writes the report at a path relative to the working
    // folder.
    EXPECT_EQ(
        Run({"--batch", "left", "right", "out", "--format", "png", "--force", "--report", "r.jsonl"}).nExit,
        0);
    EXPECT_EQ(Report(m_dir / "r.jsonl"),
              (std::map<std::string, std::string>{{"p1", "done"}, {"p2", "done"}}));
}

TEST_F(BatchCliTest, BadBatchCommandLinesExitTwoAndUnusableFoldersNine) {
    MakeFolders(1, false);
    // A missing output, an extra argument, an unknown format, a missing value, a shard index equal
    // to the count, a zero count, a shard with no slash, a quality above 100, and an unknown
    // option.
    const std::vector<std::vector<std::string>> bad = {
        {"--batch", "left", "right"},
        {"--batch", "left", "right", "out", "extra"},
        {"--batch", "left", "right", "out", "--format", "gif"},
        {"--batch", "left", "right", "out", "--format"},
        {"--batch", "left", "right", "out", "--shard", "3/3"},
        {"--batch", "left", "right", "out", "--shard", "1/0"},
        {"--batch", "left", "right", "out", "--shard", "x"},
        {"--batch", "left", "right", "out", "--quality", "101"},
        {"--batch", "left", "right", "out", "--frobnicate"},
    };
    for (const auto& args : bad)
        EXPECT_EQ(Run(args).nExit, 2) << args.back();
    // Exit 9 for a missing input folder, or for an output folder that is also an input.
    EXPECT_EQ(Run({"--batch", "missing", "right", "out"}).nExit, 9);
    EXPECT_EQ(Run({"--batch", "left", "right", "right"}).nExit, 9);
    // None of these runs creates the output folder.
    EXPECT_FALSE(fs::exists(m_dir / "out"));
}

TEST_F(BatchCliTest, ShardReportsConcatenateIntoTheWholeBatch) {
    MakeFolders(5, false);
    std::map<std::string, std::string> all;
    for (int i = 0; i < 3; ++i) {
        // Shards 0/3 to 2/3 each write a report of their own; together they must list every pair
        // exactly once.
        const std::string shard = std::to_string(i) + "/3";
        ASSERT_EQ(Run({"--batch", "left", "right", "out", "--shard", shard}).nExit, 0) << shard;
        const fs::path report = m_dir / "out" / ("quiltmere-batch-" + std::to_string(i) + "-of-3.jsonl");
        for (const auto& [name, status] : Report(report))
            EXPECT_TRUE(all.emplace(name, status).second) << name << " in two shards";
    }
    // All five pairs are done, each with a .jpg, the format used when none is given.
    EXPECT_EQ(all.size(), 5u);
    for (const auto& [name, status] : all) {
        EXPECT_EQ(status, "done") << name;
        EXPECT_TRUE(fs::is_regular_file(m_dir / "out" / (name + ".jpg"))) << name;
    }
}

TEST_F(BatchCliTest, AKilledBatchLeavesCompleteResultsAndResumes) {
    MakeFolders(8, false);
    // Spawned rather than Run, so the test can kill it in mid-batch.
    const pid_t pid = Spawn({"--batch", "left", "right", "out", "--format", "png"});
    // Killed outright as soon as the first result is there.
    const auto firstResult = [&] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(m_dir / "out", ec))
            if (entry.path().extension() == ".png" && entry.path().filename().string()[0] != '.') return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!firstResult() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(pid, SIGKILL);
    // SIGKILL is no normal exit, so Wait returns -1.
    EXPECT_EQ(Wait(pid).nExit, -1);

    // Every file under a result's name is a whole image.
    std::set<std::string> finished;
    // Every PNG under a result's name must load as a whole image.
    for (const auto& entry : fs::directory_iterator(m_dir / "out")) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.' || entry.path().extension() != ".png") continue;
        finished.insert(entry.path().stem().string());
        CRasterImage image;
        EXPECT_TRUE(image.LoadFile(entry.path().string())) << name << ": " << image.LastError();
    }
    ASSERT_FALSE(finished.empty());
    // Some pairs finished and some did not, or the kill proves nothing.
    ASSERT_LT(finished.size(), 8u) << "the batch ended before it was killed";

    // Resuming reports all eight pairs: skipped for those already finished, done for the rest.
    ASSERT_EQ(Run({"--batch", "left", "right", "out", "--format", "png"}).nExit, 0);
    const std::map<std::string, std::string> rows = Report(m_dir / "out" / "quiltmere-batch.jsonl");
    EXPECT_EQ(rows.size(), 8u);
    for (const auto& [name, status] : rows)
        EXPECT_EQ(status, finished.count(name) ? "skipped" : "done") << name;
}

TEST_F(CliTest, PanoramaOfThePhotosThatOverlapIsSavedAndLogged) {
    ASSERT_TRUE(panorama_scenes::WriteTestPhotos(m_dir.string()));
    // Lower working and composing sizes and a lower match confidence for the panorama stage.
    WriteFile(SettingsFile(),
              "[AutoStitch]\nOCVwork_megapix=0.5\nOCVcompose_megapix=1.0\nOCVmatch_conf=0.3\n");
    const CRun run = Run({"--panorama", "view0.jpg", "other.jpg", "view1.jpg", "view2.jpg", "-res:pano.png",
                          "--warp", "cylindrical"});
    ASSERT_EQ(run.nExit, 0) << run.log;
    EXPECT_NE(run.log.find("Projection = cylindrical\n"), std::string::npos) << run.log;
    // other.jpg, Image2, does not overlap and is left out.
    EXPECT_NE(run.log.find("Used: Image1 Image3 Image4\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("Result image was saved to "), std::string::npos) << run.log;
    EXPECT_TRUE(std::regex_search(run.log, OVERALL_LINE)) << run.log;
    CRasterImage pano;
    ASSERT_TRUE(pano.LoadFile((m_dir / "pano.png").string()));
    // Wider than 500 pixels.
    EXPECT_GT(pano.Width(), 500u);
    // The settings are read, never written.
    EXPECT_EQ(ReadFile(SettingsFile()),
              "[AutoStitch]\nOCVwork_megapix=0.5\nOCVcompose_megapix=1.0\nOCVmatch_conf=0.3\n");
}

TEST_F(CliTest, PanoramaFailuresHaveTheirExitCodes) {
    ASSERT_TRUE(panorama_scenes::WriteTestPhotos(m_dir.string()));
    WriteFile(SettingsFile(),
              "[AutoStitch]\nOCVwork_megapix=0.5\nOCVcompose_megapix=1.0\nOCVmatch_conf=0.3\n");
    // Exit 2 for bad command lines (too few photos, no -res, an unknown extension, an unknown
    // option), 4 for a missing photo, 8 when fewer than two overlap, 7 for a save that fails.
    const struct {
        std::vector<std::string> args;
        int nExit;
        const char* pszLog;
    } cases[] = {
        {{"--panorama", "view0.jpg", "view1.jpg"}, 2, "Bad command line\n"},
        {{"--panorama", "view0.jpg", "-res:pano.jpg"}, 2, "Bad command line\n"},
        {{"--panorama", "view0.jpg", "view1.jpg", "-res:pano.xyz"}, 2, "Bad command line\n"},
        {{"--panorama", "view0.jpg", "view1.jpg", "-x", "-res:pano.jpg"}, 2, "Bad command line\n"},
        {{"--panorama", "view0.jpg", "missing.jpg", "-res:pano.jpg"},
         4,
         "Can't open file or unknown format: "},
        {{"--panorama", "view0.jpg", "other.jpg", "-res:pano.jpg"},
         8,
         "Fewer than two of the photographs overlap"},
        {{"--panorama", "view0.jpg", "view1.jpg", "-res:no/such/folder/pano.jpg"},
         7,
         "Error! Can't save result image"},
    };
    for (const auto& c : cases) {
        const CRun run = Run(c.args);
        EXPECT_EQ(run.nExit, c.nExit) << c.args.back() << "\n" << run.log;
        EXPECT_NE(run.log.find(c.pszLog), std::string::npos) << run.log;
        // No case may leave pano.jpg behind.
        EXPECT_FALSE(fs::exists(m_dir / "pano.jpg"));
    }
}
