// Loading and saving at the file level: what is opened, the pixel limit, what a save replaces and
// keeps, the formats' size limits, and saves cut short by a signal or a full disk.
#include "RasterImage.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Fills a w × h 8-bit grey image with index x * 7 + y * 3, truncated to a byte, so neighbouring
// pixels differ: (2, 1) gets 17 and (40, 0) gets 280 - 256 = 24. A failed Create ends only this
// helper through ASSERT_TRUE, and the caller goes on with an unfilled image.
void MakeGrey(CRasterImage& img, uint32_t w, uint32_t h) {
    ASSERT_TRUE(img.Create(w, h, 8));
    img.SetGrayPalette();
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            img.SetPixelIndex(long(x), long(y), uint8_t(x * 7 + y * 3));
}

// Names in `folder` that a save left behind.
std::vector<std::string> Litter(const std::string& folder) {
    std::vector<std::string> names;
    // rfind with start position 0 can only match at the very beginning, so this keeps the entries
    // whose names start with the save's temporary-file prefix; only the folder itself is listed,
    // not its subfolders.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".quiltmere-save-", 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

// A FIFO, a directory and a device are each refused with a message naming a regular file, and the
// image made before the load stays 3 pixels wide.
TEST(RasterFile, OnlyRegularFilesAreRead) {
    CTempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0); // reading it would wait for a writer
    fs::create_directory(dir / "folder.png");
    // /dev/zero would otherwise yield zero bytes without end.
    for (const std::string& path : {dir / "pipe.png", dir / "folder.png", std::string("/dev/zero")}) {
        CRasterImage img;
        MakeGrey(img, 3, 2);
        EXPECT_FALSE(img.LoadFile(path));
        EXPECT_NE(img.LastError().find("regular file"), std::string::npos) << path << ": " << img.LastError();
        EXPECT_EQ(img.Width(), 3u); // a failed load keeps the image
    }
}

// The source has 2000 × 1000 = 2 000 000 pixels and is written in three formats. A limit equal to
// that count loads, while 1 999 999 or 1 000 000 refuses.
TEST(RasterFile, PixelLimitRefusesLargerImagesBeforeDecoding) {
    CTempDir dir;
    CRasterImage src;
    MakeGrey(src, 2000, 1000);
    ASSERT_TRUE(src.SaveFile(dir / "two.png", FORMAT_PNG));
    ASSERT_TRUE(src.SaveFile(dir / "two.pgm", FORMAT_PNM));
    ASSERT_TRUE(src.SaveFile(dir / "two.tif", FORMAT_TIF));
    const struct {
        const char* pszFile;
        uint64_t nLimit;
        bool bLoads;
    } cases[] = {
        {"two.png", 1000000, false}, {"two.png", 2000000, true},  {"two.pgm", 1999999, false},
        {"two.pgm", 2000000, true},  {"two.tif", 1000000, false}, {"two.tif", DEFAULT_PIXEL_LIMIT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszFile) + " " + std::to_string(c.nLimit));
        CRasterImage img;
        img.SetPixelLimit(c.nLimit);
        EXPECT_EQ(img.LoadFile(dir / c.pszFile), c.bLoads) << img.LastError();
        if (!c.bLoads) {
            // The megapixel figure in the message is the limit divided by 1 000 000 in integer
            // arithmetic, so a limit of 1 999 999 is reported as 1 megapixels.
            EXPECT_NE(img.LastError().find("2000 x 1000 pixels, more than the MaxImageMegapixels limit of " +
                                           std::to_string(c.nLimit / 1000000) + " megapixels"),
                      std::string::npos)
                << img.LastError();
        }
        EXPECT_EQ(img.PixelLimit(), c.nLimit); // the loaded image keeps the limit it was given
    }
}

// Every case saves to dir/"target" and then checks the file that actually received the image, its
// mode, its owner and that no temporary file is left.
TEST(RasterFile, SaveReplacesTheFileBehindALinkAndKeepsModeAndOwner) {
    CTempDir dir;
    CRasterImage img;
    MakeGrey(img, 5, 4);
    const auto contentOf = [](const std::string& path) {
        const std::vector<uint8_t> bytes = ReadFileBytes(path);
        return std::string(bytes.begin(), bytes.end());
    };
    const auto isOurPng = [&](const std::string& path) {
        CRasterImage back;
        return back.LoadFile(path) && back.Format() == FORMAT_PNG && back.Width() == 5;
    };
    // As root the file is handed to ids unlike the process's own, so keeping the owner means more
    // than creating a new file; without root the test only chowns to the process's own ids.
    const bool bRoot = ::geteuid() == 0;
    const uid_t owner = bRoot ? 4321 : ::geteuid();
    const gid_t group = bRoot ? 8765 : ::getegid();

    const struct {
        const char* pszName;
        std::function<void()> setUp; // makes dir/"target" (and what it points to)
        const char* pszReplaced;     // the file that receives the image
        mode_t nMode;                // its permission bits afterwards
    } cases[] = {
        {"a private file stays private",
         [&] {
             std::ofstream(dir / "target") << "old";
             ::chmod((dir / "target").c_str(), 0600);
         },
         "target", 0600},
        {"group-writable with another owner",
         [&] {
             std::ofstream(dir / "target") << "old";
             ::chmod((dir / "target").c_str(), 0664);
             (void)!::chown((dir / "target").c_str(), owner, group);
         },
         "target", 0664},
        {"a symlink: its target is replaced",
         [&] {
             std::ofstream(dir / "real.png") << "old";
             ::chmod((dir / "real.png").c_str(), 0640);
             fs::create_symlink("real.png", dir / "target");
         },
         "real.png", 0640},
        {"a dangling symlink: its target is created", [&] { fs::create_symlink("new.png", dir / "target"); },
         "new.png", 0640},
        {"a new file takes the umask", [] {}, "target", 0640},
    };
    // With umask 027 a newly created file gets 0666 & ~027 = 0640, the mode expected where no file
    // existed before (the dangling symlink and the plain new file); the old mask is put back after
    // the loop.
    const mode_t oldMask = ::umask(027);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Each case starts from an empty folder; fs::remove deletes a symlink itself, not what it
        // points to.
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            fs::remove(entry.path());
        c.setUp();
        struct stat before {};
        // stat follows symlinks, so before describes the file behind the link; in the dangling and
        // new-file cases it fails, and the owner comparison below is skipped.
        const bool bExisted = ::stat((dir / c.pszReplaced).c_str(), &before) == 0;
        ASSERT_TRUE(img.SaveFile(dir / "target", FORMAT_PNG)) << img.LastError();
        EXPECT_TRUE(isOurPng(dir / c.pszReplaced));
        struct stat after {};
        ASSERT_EQ(::stat((dir / c.pszReplaced).c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.nMode);
        if (bExisted) {
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_gid, before.st_gid);
        }
        // When the image landed in another file, target must still be the link, written through
        // rather than replaced.
        if (std::string(c.pszReplaced) != "target") {
            EXPECT_TRUE(fs::is_symlink(dir / "target"));
        }
        EXPECT_TRUE(Litter(dir.Path()).empty());
    }
    ::umask(oldMask);

    // A file with a second hard link is replaced at the saved name only; the other name keeps the
    // old image, as a failed write could otherwise damage both.
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        fs::remove(entry.path());
    std::ofstream(dir / "one.png") << "old";
    fs::create_hard_link(dir / "one.png", dir / "two.png");
    // After the save one.png is a different file, while two.png still holds the shared original's
    // bytes "old".
    ASSERT_TRUE(img.SaveFile(dir / "one.png", FORMAT_PNG)) << img.LastError();
    EXPECT_TRUE(isOurPng(dir / "one.png"));
    EXPECT_EQ(contentOf(dir / "two.png"), "old");

    // What is not a regular file is not replaced.
    ::mkfifo((dir / "pipe.png").c_str(), 0600);
    // The FIFO is refused with a message and stays a FIFO rather than being swapped for a regular
    // file.
    EXPECT_FALSE(img.SaveFile(dir / "pipe.png", FORMAT_PNG));
    EXPECT_NE(img.LastError().find("not a regular file"), std::string::npos) << img.LastError();
    EXPECT_TRUE(fs::is_fifo(dir / "pipe.png"));
}

// CheckSaveSize decides from format, option, size and depth alone, with no image or file. The
// cases sit on both sides of each limit: PNG width 1 000 000 fits and 1 000 001 does not, and JPEG
// 65 500 fits while 65 501 does not. GIF stops below 65 536, and PCX width 65 535 is refused at 8
// bpp but fits at 1 bpp.
TEST(RasterFile, FormatSizeLimitsAreKnownBeforeWriting) {
    const struct {
        uint32_t nFormat, nOption;
        uint64_t nWidth, nHeight;
        uint32_t nBpp;
        const char* pszRefusal; // nullptr: fits
    } cases[] = {
        {FORMAT_PNG, 0, 1000000, 3, 24, nullptr},
        {FORMAT_PNG, 0, 1000001, 3, 24, "too large for a PNG file"},
        {FORMAT_JPG, 0, 65500, 65500, 24, nullptr},
        {FORMAT_JPG, 0, 3, 65501, 24, "too large for a JPEG file"},
        {FORMAT_TIF, TIFF_JPEG, 65501, 3, 24, "JPEG-compressed TIFF"},
        {FORMAT_TIF, TIFF_LZW, 200000, 200000, 24, nullptr},
        {FORMAT_GIF, 0, 65536, 1, 8, "too large for a GIF file"},
        {FORMAT_TGA, 0, 65535, 65535, 24, nullptr},
        {FORMAT_PCX, 0, 65535, 1, 8, "too large for a PCX file"},
        {FORMAT_PCX, 0, 65535, 1, 1, nullptr},
        // 4-byte header fields: BMP's file size, Sun raster's pixel bytes.
        {FORMAT_BMP, 0, 40000, 36000, 24, "too large for a BMP file"},
        {FORMAT_BMP, 0, 40000, 36000, 8, nullptr},
        {FORMAT_RAS, 0, 70000, 70000, 8, "too large for a Sun raster file"},
        {FORMAT_PNM, 0, 200000, 200000, 24, nullptr},
    };
    // BMP at 40 000 × 36 000 is 1.44 billion pixels: at 24 bpp that is 4.32 billion bytes, more
    // than four bytes can count (4 294 967 296), while at 8 bpp it is 1.44 billion. The Sun raster
    // case is 70 000² = 4.9 billion bytes at 8 bpp.
    for (const auto& c : cases) {
        std::string error;
        // A true result means the size fits; on a refusal the error must contain the expected
        // phrase.
        EXPECT_EQ(CheckSaveSize(c.nFormat, c.nOption, c.nWidth, c.nHeight, c.nBpp, error),
                  c.pszRefusal == nullptr)
            << c.nFormat << " " << c.nWidth << " x " << c.nHeight;
        if (c.pszRefusal) {
            EXPECT_NE(error.find(c.pszRefusal), std::string::npos) << error;
        }
    }

    // A save refuses such an image before it creates anything.
    CTempDir dir;
    // 1 000 001 × 1 grey pixels is one column past the PNG limit above. The save must fail with
    // the size in its message and leave the folder empty, so neither a temporary file nor the
    // target was created.
    CRasterImage wide;
    MakeGrey(wide, 1000001, 1);
    EXPECT_FALSE(wide.SaveFile(dir / "wide.png", FORMAT_PNG));
    EXPECT_NE(wide.LastError().find("1000001 x 1 pixels is too large for a PNG file"), std::string::npos)
        << wide.LastError();
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

// Runs `body` in a child process and returns its wait status; the child ends with _exit(0) after it.
int InChild(const std::function<void()>& body) {
    // The parent blocks in waitpid until the child ends; _exit skips static destructors and atexit
    // handlers in the child.
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// The target holds "old". For each of three signals, a child is killed in the middle of a save,
// and afterwards no temporary file may remain and old.png must be unchanged.
TEST(RasterFile, ATerminatedSaveLeavesNoTemporaryFile) {
    CTempDir dir;
    std::ofstream(dir / "old.png") << "old";
    for (const int nSignal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(nSignal));
        // The child saves a large noisy image (seconds of PNG compression) and is signalled as soon
        // as its temporary file appears.
        const pid_t pid = ::fork();
        if (pid == 0) {
            CRasterImage img;
            // Exit code 2 marks a failed Create and 3 a failed save, both distinct from the
            // signalled end checked below.
            if (!img.Create(6000, 6000, 24)) ::_exit(2);
            // A linear congruential generator fills every byte with the top byte of its state,
            // noise that PNG compresses slowly.
            uint32_t seed = 12345;
            for (uint32_t row = 0; row < img.Height(); ++row) {
                uint8_t* p = img.RowBits(row);
                for (uint32_t i = 0; i < img.RowBytes(); ++i)
                    p[i] = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
            }
            ::_exit(img.SaveFile(dir / "old.png", FORMAT_PNG) ? 0 : 3);
        }
        int status = 0;
        // Polls every 2 ms until a temporary file appears or the child has already ended; with
        // WNOHANG, waitpid returns 0 while the child still runs.
        while (Litter(dir.Path()).empty() && ::waitpid(pid, &status, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_FALSE(Litter(dir.Path()).empty()) << "the save ended before it could be interrupted";
        ::kill(pid, nSignal);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The child must end by that very signal, not by a normal exit, and yet leave no temporary
        // file.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == nSignal) << status;
        EXPECT_TRUE(Litter(dir.Path()).empty());
        // The interrupted save must leave the old content, the three bytes "old".
        const std::vector<uint8_t> kept = ReadFileBytes(dir / "old.png");
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "old");
    }
}

// The child reports through a pipe, so the parent, outside the small file system, judges the
// result.
TEST(RasterFile, AFullDiskIsReportedAsSuch) {
    // A 64 KiB tmpfs in a mount namespace of a child process; needs the right to mount.
    CTempDir dir;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int status = InChild([&] {
        ::close(pipeFds[0]);
        // Writes the text and ends the child with status 0, so every outcome arrives as text and
        // the parent only needs WIFEXITED.
        const auto report = [&](const std::string& text) {
            (void)!::write(pipeFds[1], text.data(), text.size());
            ::_exit(0);
        };
        // A private mount namespace, with / marked recursively private so nothing propagates back,
        // lets the child mount a 64 KiB tmpfs over the temporary folder that the parent never
        // sees; any failure here reports "skip".
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir.Path().c_str(), "tmpfs", 0, "size=64k") != 0)
            report("skip");
        // keep.tif is written inside the tmpfs, so it is the file the full disk must not damage.
        std::ofstream(dir / "keep.tif") << "old";
        CRasterImage img;
        MakeGrey(img, 400, 400); // 160 000 bytes, written uncompressed
        // Without compression the 160 000 bytes cannot fit under 65 536.
        img.SetCodecOption(TIFF_NONE, FORMAT_TIF);
        if (img.SaveFile(dir / "keep.tif", FORMAT_TIF)) report("saved");
        const std::vector<uint8_t> kept = ReadFileBytes(dir / "keep.tif");
        // The reply joins the error text with |kept or |damaged and |clean or |litter, e.g. an
        // error followed by "|kept|clean" when all went as required.
        report(img.LastError() + (std::string(kept.begin(), kept.end()) == "old" ? "|kept" : "|damaged") +
               (Litter(dir.Path()).empty() ? "|clean" : "|litter"));
    });
    ::close(pipeFds[1]);
    // The parent's write end is already closed, so read returns 0 once the child's copy closes at
    // exit, ending the loop below.
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    ::close(pipeFds[0]);
    ASSERT_TRUE(WIFEXITED(status));
    // "skip" means the child could not set up the mount.
    if (text == "skip") GTEST_SKIP() << "no permission to mount a small file system";
    EXPECT_NE(text.find("the disk is full"), std::string::npos) << text;
    EXPECT_NE(text.find("|kept|clean"), std::string::npos) << text;
}

} // namespace
