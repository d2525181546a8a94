// The SANE layer against the real library and its "test" backend: devices, options, pages in every
// frame layout checked pixel for pixel against scanimage's file of the same scan, feeder pages,
// failures the device reports, Cancel inside a page and the pixel limit.
#include "SaneScanner.h"
#include "GuiTest.h"
#include "SaneTestBackend.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>

#include <map>
#include <memory>
#include <thread>

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// Each test gets its own library and a device opened on "test:0". The library is declared first,
// so it is built before the device and destroyed after it.
class SaneScannerTest : public testing::Test {
  protected:
    // The asserts run in order. The first one that fails ends SetUp, and gtest then skips the test
    // body, so no test runs against a device that failed to open.
    void SetUp() override {
        ASSERT_TRUE(KeepSaneTestBackendLoaded()) << QM_SANE_TEST_BACKEND;
        ASSERT_TRUE(m_library.IsReady());
        ASSERT_TRUE(m_device.Open("test:0")) << m_device.LastError();
    }
    // Options are set in the order given. An ASSERT that fails here returns only from Apply, but
    // gtest still records the failure against the test.
    void Apply(const Settings& settings) {
        for (const auto& [name, value] : settings)
            ASSERT_TRUE(m_device.SetOption(name, value)) << name << "=" << value;
    }

    CSaneLibrary m_library;
    CSaneDevice m_device;
};

// scanimage's picture of the same scan (a PNM file read back by our own decoder).
bool ScanimageReference(const Settings& settings, const QString& strFile, CRasterImage& image) {
    // This builds the scanimage command line from the same settings the test gave the device, so
    // both scans see the same options.
    QStringList args{QStringLiteral("-d"), QStringLiteral("test:0"), QStringLiteral("--format=pnm")};
    // scanimage takes the scan area as left, top, width and height.
    std::map<std::string, double> area{{"tl-x", 0}, {"tl-y", 0}, {"br-x", 80}, {"br-y", 100}};
    // The four corner options are held back in area and turned into scanimage's offset and size
    // flags below. Every other setting is passed through as --name=value. A corner the caller did
    // not set keeps its default from area.
    for (const auto& [name, value] : settings) {
        if (area.count(name))
            area[name] = std::stod(value);
        else
            args << QStringLiteral("--%1=%2").arg(QString::fromStdString(name),
                                                  QString::fromStdString(value));
    }
    // Corners become offset plus size. For example, tl-x 10, tl-y 20, br-x 60 and br-y 50 give -l
    // 10 -t 20 -x 50 -y 30.
    args << QStringLiteral("-l") << QString::number(area["tl-x"]) << QStringLiteral("-t")
         << QString::number(area["tl-y"]) << QStringLiteral("-x")
         << QString::number(area["br-x"] - area["tl-x"]) << QStringLiteral("-y")
         << QString::number(area["br-y"] - area["tl-y"]);
    QProcess process;
    // The child inherits this process's environment, with QM_DEFERRED_CANCEL_PRELOAD added as
    // LD_PRELOAD.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QM_DEFERRED_CANCEL_PRELOAD));
    process.setProcessEnvironment(env);
    // scanimage writes the PNM to standard output, so its bytes land in strFile inside the
    // caller's temporary directory.
    process.setStandardOutputFile(strFile);
    process.start(QStringLiteral("scanimage"), args);
    // A start failure, a 60-second timeout or a nonzero exit code all give false before any
    // decoding.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) return false;
    return image.LoadFile(strFile.toStdString());
}

// This returns the largest absolute difference in any one colour channel over all pixels, so 0
// means identical. For example, (10,20,30) against (11,20,28) gives 2. It walks only a's size, so
// callers check that the sizes match first.
int LargestDifference(const CRasterImage& a, const CRasterImage& b) {
    int nLargest = 0;
    for (long y = 0; y < long(a.Height()); ++y)
        for (long x = 0; x < long(a.Width()); ++x) {
            const RGBQUAD c = a.PixelColor(x, y), d = b.PixelColor(x, y);
            nLargest = std::max({nLargest, std::abs(c.rgbRed - d.rgbRed), std::abs(c.rgbGreen - d.rgbGreen),
                                 std::abs(c.rgbBlue - d.rgbBlue)});
        }
    return nLargest;
}

} // namespace

TEST_F(SaneScannerTest, ListsTheTestDevicesAndOffersTheDialogOptionsInOrder) {
    const std::vector<CScanDeviceInfo> devices = m_library.Devices();
    std::vector<std::string> names;
    for (const CScanDeviceInfo& device : devices)
        names.push_back(device.m_strName);
    // The test backend lists its two devices in this order.
    EXPECT_EQ(names, (std::vector<std::string>{"test:0", "test:1"}));
    EXPECT_EQ(devices.at(0).Caption(), "Noname frontend-tester (test:0)");

    std::vector<std::string> offered;
    std::map<std::string, CScanOption> byName;
    for (const CScanOption& option : m_device.Options()) {
        offered.push_back(option.m_strName);
        byName[option.m_strName] = option;
    }
    // Only these seven options are offered, yet Apply sets "test-picture", "depth" and others by
    // name elsewhere. SetOption therefore accepts names that Options() does not list.
    EXPECT_EQ(offered,
              (std::vector<std::string>{"source", "mode", "resolution", "tl-x", "tl-y", "br-x", "br-y"}));
    EXPECT_EQ(byName["mode"].m_arrChoices, (std::vector<std::string>{"Gray", "Color"}));
    EXPECT_EQ(byName["mode"].m_strValue, "Gray");
    EXPECT_EQ(byName["resolution"].m_strUnit, "dpi");
    EXPECT_EQ(byName["br-x"].m_strUnit, "mm");
    EXPECT_EQ(byName["br-x"].m_dMax, 200);
    EXPECT_FALSE(m_device.HasPreview()); // a preview is a low-resolution scan then
    EXPECT_FALSE(m_device.IsFeederSource());
}

TEST_F(SaneScannerTest, SetsOptionsFromTextAndRefusesWhatTheDeviceDoesNotHave) {
    EXPECT_TRUE(m_device.SetOption("mode", "Color"));
    EXPECT_EQ(m_device.OptionValue("mode"), "Color");
    EXPECT_TRUE(m_device.SetOption("resolution", "75"));
    EXPECT_EQ(m_device.OptionValue("resolution"), "75");
    EXPECT_TRUE(m_device.SetOption("br-x", "42.4")); // in whole millimetres
    EXPECT_EQ(m_device.OptionValue("br-x"), "42");
    EXPECT_TRUE(m_device.SetOption("source", "Automatic Document Feeder"));
    EXPECT_TRUE(m_device.IsFeederSource());

    // Each of these is refused: an unknown name, a choice not in the list, text that is not a
    // number, a number out of range and an overlong string.
    EXPECT_FALSE(m_device.SetOption("no-such-option", "1"));
    EXPECT_FALSE(m_device.SetOption("mode", "Ultraviolet"));
    EXPECT_FALSE(m_device.SetOption("resolution", "many"));
    EXPECT_FALSE(m_device.SetOption("resolution", "1e300"));
    EXPECT_FALSE(m_device.SetOption("mode", std::string(4096, 'x')));
    // After all the refusals the value set earlier is still in place, so a refused SetOption
    // leaves the option unchanged.
    EXPECT_EQ(m_device.OptionValue("mode"), "Color");
}

// This is one frame layout to check. m_pszName becomes the test name suffix, m_settings are
// applied after the common area and resolution, and m_nBpp is the bit depth expected in our image.
struct CPageCase {
    const char* m_pszName;
    Settings m_settings;
    uint32_t m_nBpp;
    int m_nTolerance; // 16-bit samples: scanimage's file is scaled, ours takes the high byte
};

class SanePageTest : public SaneScannerTest, public testing::WithParamInterface<CPageCase> {};

TEST_P(SanePageTest, MatchesScanimagesPictureOfTheSameScan) {
    const CPageCase& page = GetParam();
    Settings settings = page.m_settings;
    // The common resolution and area go first, ahead of the case's own options. The same full list
    // is later given to scanimage.
    settings.insert(settings.begin(),
                    {{"resolution", "40"}, {"tl-x", "10"}, {"tl-y", "20"}, {"br-x", "60"}, {"br-y", "50"}});
    Apply(settings);
    CRasterImage image;
    ASSERT_EQ(m_device.ScanPage(image, {}), SCAN_OK) << m_device.LastError();
    EXPECT_EQ(image.Bpp(), page.m_nBpp);
    // 50 x 30 mm at 40 dpi.
    EXPECT_EQ(image.Width(), 78u);
    EXPECT_EQ(image.Height(), 47u);

    QTemporaryDir dir;
    CRasterImage reference;
    // The sizes must match before LargestDifference, which walks only our image's size.
    ASSERT_TRUE(ScanimageReference(settings, dir.filePath(QStringLiteral("ref.pnm")), reference));
    ASSERT_EQ(reference.Width(), image.Width());
    ASSERT_EQ(reference.Height(), image.Height());
    EXPECT_LE(LargestDifference(image, reference), page.m_nTolerance);
}

// The lambda names each instance after m_pszName, for example
// Frames/SanePageTest.MatchesScanimagesPictureOfTheSameScan/Grey16. The 16-bit cases still expect
// 8 or 24 bpp. The three-pass case with order GBR must give the same 24-bit picture as the
// single-pass colour case.
INSTANTIATE_TEST_SUITE_P(
    Frames, SanePageTest,
    testing::Values(
        CPageCase{"Colour", {{"mode", "Color"}, {"test-picture", "Color pattern"}}, 24, 0},
        CPageCase{"Grey", {{"mode", "Gray"}, {"test-picture", "Color pattern"}}, 8, 0},
        CPageCase{"LineArt", {{"mode", "Gray"}, {"depth", "1"}, {"test-picture", "Grid"}}, 1, 0},
        CPageCase{"Grey16", {{"mode", "Gray"}, {"depth", "16"}, {"test-picture", "Color pattern"}}, 8, 1},
        CPageCase{"Colour16", {{"mode", "Color"}, {"depth", "16"}, {"test-picture", "Color pattern"}}, 24, 1},
        CPageCase{"ThreePass",
                  {{"mode", "Color"},
                   {"three-pass", "yes"},
                   {"three-pass-order", "GBR"},
                   {"test-picture", "Color pattern"}},
                  24,
                  0}),
    [](const testing::TestParamInfo<CPageCase>& info) { return std::string(info.param.m_pszName); });

TEST_F(SaneScannerTest, ReadsAPageOfUnknownLength) {
    Apply({{"hand-scanner", "yes"}, {"resolution", "30"}});
    CRasterImage image;
    ASSERT_EQ(m_device.ScanPage(image, {}), SCAN_OK) << m_device.LastError();
    // With no fixed length, the test only checks that some rows arrived.
    EXPECT_GT(image.Height(), 0u);
    // 110 / 25.4 × 30 ≈ 129.9, which comes out as 129.
    EXPECT_EQ(image.Width(), 129u); // the hand scanner's 110 mm at 30 dpi, as the device rounds
}

TEST_F(SaneScannerTest, FeederDeliversItsTenPagesThenRunsEmpty) {
    Apply({{"source", "Automatic Document Feeder"}, {"resolution", "25"}});
    for (int nPage = 0; nPage < 10; ++nPage) {
        CRasterImage image;
        // Each of the ten feeder pages must scan; the loop stops at the first one that does not.
        ASSERT_EQ(m_device.ScanPage(image, {}), SCAN_OK) << "page " << nPage << ": " << m_device.LastError();
    }
    CRasterImage image;
    // The eleventh request finds the feeder empty and gives SCAN_NO_DOCUMENTS rather than
    // SCAN_FAILED, leaving the fresh image invalid.
    EXPECT_EQ(m_device.ScanPage(image, {}), SCAN_NO_DOCUMENTS);
    EXPECT_FALSE(image.IsValid());
}

TEST_F(SaneScannerTest, DeviceErrorsEndThePageWithTheLibrarysTextAndNoImage) {
    const std::pair<const char*, const char*> cases[] = {
        {"SANE_STATUS_JAMMED", "Document feeder jammed"},
        {"SANE_STATUS_DEVICE_BUSY", "Device busy"},
        {"SANE_STATUS_IO_ERROR", "Error during device I/O"},
        {"SANE_STATUS_CANCELLED", "Operation was canceled"},
        {"SANE_STATUS_COVER_OPEN", "Scanner cover is open"},
    };
    // Each status is made the backend's read result in turn. The 3 × 3 image made beforehand shows
    // that a failed ScanPage does not replace what the caller passed in. LastError must equal the
    // library's own status text.
    for (const auto& [pszStatus, pszText] : cases) {
        SCOPED_TRACE(pszStatus);
        Apply({{"read-return-value", pszStatus}});
        CRasterImage image;
        image.Create(3, 3, 24);
        EXPECT_EQ(m_device.ScanPage(image, {}), SCAN_FAILED);
        EXPECT_EQ(m_device.LastError(), pszText);
        EXPECT_EQ(image.Width(), 3u); // untouched
    }
    // The device scans again once it behaves.
    Apply({{"read-return-value", "Default"}});
    CRasterImage image;
    EXPECT_EQ(m_device.ScanPage(image, {}), SCAN_OK);
}

TEST_F(SaneScannerTest, CancelInsideAPageLeavesTheImageAndTheDeviceScansAgain) {
    // A read limit of 1000 bytes splits the page into many reads, so progress is reported many
    // times before the end.
    Apply({{"read-limit", "yes"}, {"read-limit-size", "1000"}, {"resolution", "100"}});
    CRasterImage image;
    int nLastPercent = 0;
    EXPECT_EQ(m_device.ScanPage(image,
                                [&](int nPercent) {
                                    nLastPercent = nPercent;
                                    // Returning 1 lets the scan continue. The first report at or
                                    // above 40 percent returns 0, which cancels inside the page.
                                    return nPercent < 40 ? 1 : 0;
                                }),
              SCAN_CANCELLED);
    // These bounds prove that the cancel came from the callback and not from the end of the page.
    EXPECT_GE(nLastPercent, 40);
    EXPECT_LT(nLastPercent, 100);
    EXPECT_FALSE(image.IsValid());
    // The same open device must scan a full page right after the cancel.
    EXPECT_EQ(m_device.ScanPage(image, {}), SCAN_OK);
    EXPECT_TRUE(image.IsValid());
}

TEST_F(SaneScannerTest, PageAbovePixelLimitIsRefusedBeforeItIsRead) {
    Apply({{"resolution", "100"}}); // 315 x 394 pixels
    CRasterImage image;
    // The third argument is the pixel limit. 315 × 394 = 124110 pixels, which is above 100000 and
    // so refused, and below 200000 and so scanned.
    EXPECT_EQ(m_device.ScanPage(image, {}, 100000), SCAN_NO_MEMORY);
    EXPECT_EQ(m_device.ScanPage(image, {}, 200000), SCAN_OK);
    // Resolution 100 from the first Apply is still in effect. With no known length, the limit can
    // only be checked while rows arrive.
    Apply({{"hand-scanner", "yes"}}); // unknown length: stopped once the limit is reached
    EXPECT_EQ(m_device.ScanPage(image, {}, 20000), SCAN_NO_MEMORY);
}

TEST_F(SaneScannerTest, PreviewScanIsCoarseAndLeavesTheResolutionAsItWas) {
    Apply({{"resolution", "300"}, {"br-x", "40"}, {"br-y", "40"}});
    CRasterImage preview, full;
    // true asks for a preview scan, while the device's resolution option is still 300.
    ASSERT_EQ(m_device.ScanPage(preview, {}, 0, true), SCAN_OK);
    EXPECT_EQ(preview.Width(), 47u); // 40 mm at 30 dpi
    EXPECT_EQ(m_device.OptionValue("resolution"), "300");
    ASSERT_EQ(m_device.ScanPage(full, {}), SCAN_OK);
    // 40 / 25.4 × 300 ≈ 472.4, truncated to 472, which is ten times the preview width.
    EXPECT_EQ(full.Width(), 472u);
}

// There is no fixture here: the library is made directly and the device is never opened.
TEST(SaneDeviceOpen, UnknownDeviceFailsWithTheLibrarysText) {
    ASSERT_TRUE(KeepSaneTestBackendLoaded());
    CSaneLibrary library;
    CSaneDevice device;
    EXPECT_FALSE(device.Open("nosuch:device"));
    EXPECT_FALSE(device.LastError().empty());
    EXPECT_FALSE(device.IsOpen());
    CRasterImage image;
    // A device whose Open failed must refuse to scan, with SCAN_FAILED.
    EXPECT_EQ(device.ScanPage(image, {}), SCAN_FAILED);
}

// Backends that SANE loads at run time resolve pthread_setcanceltype to the program's own, which
// keeps a thread's cancellation deferred: an asynchronous cancel at the end of a page could leave
// the allocator's lock held and the scan waiting forever.
TEST(SaneReaderThreads, AskingForAsynchronousCancellationKeepsItDeferred) {
    using SetCancelType = int (*)(int, int*);
    // Looking the symbol up through RTLD_DEFAULT gives the definition that global symbol
    // resolution picks, which is the same one a backend loaded at run time would get.
    const auto setCancelType = reinterpret_cast<SetCancelType>(dlsym(RTLD_DEFAULT, "pthread_setcanceltype"));
    ASSERT_NE(setCancelType, nullptr);
    int nType = -1;
    // This runs in a new thread, which starts deferred, so the test's own thread is left
    // unchanged. The second call stores in nType the type that the first call actually left. If
    // the first call fails or reports a different old type, nType stays -1 and the expectation
    // fails.
    std::thread([&] {
        int nOld = -1;
        if (setCancelType(PTHREAD_CANCEL_ASYNCHRONOUS, &nOld) == 0 && nOld == PTHREAD_CANCEL_DEFERRED)
            setCancelType(PTHREAD_CANCEL_DEFERRED, &nType);
    }).join();
    EXPECT_EQ(nType, PTHREAD_CANCEL_DEFERRED);
    // A type value that is neither of the two constants must still be rejected with EINVAL.
    EXPECT_EQ(setCancelType(42, nullptr), EINVAL);
}
