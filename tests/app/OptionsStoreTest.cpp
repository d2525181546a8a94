/*
 * Tests how COptionsStore reads COptions from an INI file and writes them back, and how it keeps
 * the scanner settings in a group of their own. Each test gets a private folder and settings path
 * from the fixture. Write plants raw file text, and ReadValues parses what Save wrote without
 * going through the store, so the stored text itself is checked. The cases cover defaults for
 * missing, garbled and unusable files, typed reading with fallbacks per value, text round trips,
 * the default file location and the number format of real values.
 */
#include "OptionsStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class OptionsStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder is named by process id and test name and is cleared first, so no test sees a
        // file from another test or from an earlier run.
        m_folder =
            fs::temp_directory_path() / ("qm-store-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        m_file = (m_folder / "settings.ini").string();
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // Binary mode writes the bytes exactly, embedded NULs included.
    void Write(const std::string& text) { std::ofstream(m_file, std::ios::binary) << text; }
    std::string Read() const {
        std::ifstream in(m_file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // "Section/Key" -> value text, read from the file as plain INI text.
    std::map<std::string, std::string> ReadValues() const {
        std::map<std::string, std::string> values;
        std::istringstream in(Read());
        std::string line, section;
        while (std::getline(in, line)) {
            // A header needs at least one character between the brackets, so "[]" leaves the
            // current section in place. Keys before any header get an empty section name, and a
            // repeated key keeps its last value.
            if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
                section = line.substr(1, line.size() - 2);
            } else if (const size_t eq = line.find('='); eq != std::string::npos) {
                values[section + "/" + line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
        return values;
    }

    fs::path m_folder;
    std::string m_file;
};

TEST_F(OptionsStoreTest, MissingFileGivesDefaultsAndSaveWritesEveryValue) {
    COptions options;
    // Preset values that Load must overwrite with defaults, since no file exists yet.
    options.m_nSmoothValue = 2;
    options.m_dProfileDelta = 9.5;
    options.m_strOCVwarp = "plane";
    COptionsStore store(m_file);
    store.Load(options);
    const COptions defaults;
    EXPECT_EQ(options.m_nSmoothValue, 4);
    EXPECT_EQ(options.m_dProfileDelta, 1.0);
    EXPECT_EQ(options.m_strOCVwarp, "spherical");
    EXPECT_EQ(options.m_nStitchBackgroundColor, 0xFFFFFF);

    ASSERT_TRUE(store.Save(options));
    const auto values = ReadValues();
    // Save writes 72 values, one line each. Bools are 0 or 1, reals have six decimals and the
    // colour is a decimal number, while OCVmatch_conf is written as "0.35".
    EXPECT_EQ(values.size(), 72u);
    EXPECT_EQ(values.at("MultiscaleSurfDetector/IsRefineRefPoints"), "0");
    EXPECT_EQ(values.at("OpenSaveOptions/MaxImageMegapixels"), "1000");
    EXPECT_EQ(values.at("StitchOptions/ProfileDelta"), "1.000000");
    EXPECT_EQ(values.at("MultiscaleSurfDetector/SDsearchDist"), "1000000.000000");
    EXPECT_EQ(values.at("StitchOptions/IsSmoothStitchRaster"), "1");
    EXPECT_EQ(values.at("ColorOptions/StitchBackgroundColor"), "16777215");
    EXPECT_EQ(values.at("OpenSaveOptions/OpenExtensionIndex"), "-1");
    EXPECT_EQ(values.at("AutoStitch/OCVmatch_conf"), "0.35");
}

TEST_F(OptionsStoreTest, ValuesAreReadByTypeAndNormalisedWhenWrittenBack) {
    Write("[StitchOptions]\n"
          "ProfileDelta=2.5\n"
          "ColorStatDistance=abc\n"
          "ProfileDistance=\n"
          "SmoothValue=3\n"
          "[MainWindowOptions]\n"
          "IsSyncZoom=7\n"
          "IsSBMode=0\n"
          "ScreenShotModeMainFrameWidth=4294967295\n"
          "ScreenShotModeMainFrameHeight=12x\n"
          "[MultiscaleSurfDetector]\n"
          "SDminCornerness=  -4.25e1junk\n"
          "SDRMSE=nan\n"
          "SDnBestCorners=99999999999\n"
          "[AutoStitch]\n"
          "OCVwarp=\"plane, not quite\"\n");
    COptions options;
    COptionsStore store(m_file);
    store.Load(options);
    EXPECT_EQ(options.m_dProfileDelta, 2.5);
    EXPECT_EQ(options.m_dColorStatDistance, 1.0); // no number: default
    EXPECT_EQ(options.m_dProfileDistance, 1.0);   // empty: default
    EXPECT_EQ(options.m_dSDminCornerness, -42.5); // blanks skipped, trailing junk ignored
    EXPECT_EQ(options.m_dSDRMSE, 3.0);            // not finite: default
    EXPECT_EQ(options.m_nSmoothValue, 3);
    // The stored 7 is nonzero and reads as true.
    EXPECT_TRUE(options.m_bIsSyncZoom);
    EXPECT_FALSE(options.m_bIsSBMode);
    EXPECT_EQ(options.m_nScreenShotModeMainFrameWidth, -1); // a 32-bit value read into a signed field
    // Integers, unlike reals, fall back to the default when anything follows the digits, as in
    // "12x".
    EXPECT_EQ(options.m_nScreenShotModeMainFrameHeight, 600);
    // The stored number does not fit in 32 bits, so the default is kept.
    EXPECT_EQ(options.m_nSDnBestCorners, 5000);
    // The surrounding double quotes are removed and the comma inside them is kept.
    EXPECT_EQ(options.m_strOCVwarp, "plane, not quite");

    ASSERT_TRUE(store.Save(options));
    const auto values = ReadValues();
    // Saving writes the loaded values in normal form: 2.5 as "2.500000", the unreadable
    // ColorStatDistance as its default, and 7 as "1".
    EXPECT_EQ(values.at("StitchOptions/ProfileDelta"), "2.500000");
    EXPECT_EQ(values.at("StitchOptions/ColorStatDistance"), "1.000000");
    EXPECT_EQ(values.at("MainWindowOptions/IsSyncZoom"), "1");
    EXPECT_EQ(values.at("MultiscaleSurfDetector/SDminCornerness"), "-42.500000");

    // What was written reads back to the same record.
    COptions again;
    store.Load(again);
    // Items() lists every stored value with its key and type. The accessor that matches the type
    // reads that field from either record, so every value is compared without naming it.
    for (const COptionItem& item : options.Items()) {
        SCOPED_TRACE(item.m_strKey);
        switch (item.m_nType) {
        case OPTION_INT:
            EXPECT_EQ(item.IntIn(again), item.IntIn(options));
            break;
        case OPTION_BOOL:
            EXPECT_EQ(item.BoolIn(again), item.BoolIn(options));
            break;
        case OPTION_REAL:
            EXPECT_EQ(item.RealIn(again), item.RealIn(options));
            break;
        case OPTION_TEXT:
            EXPECT_EQ(item.TextIn(again), item.TextIn(options));
            break;
        }
    }
}

TEST_F(OptionsStoreTest, TextsSurviveARoundTrip) {
    COptions options;
    // Spaces, non-ASCII letters, commas, semicolons, '=', a leading '@', the empty string,
    // backslashes and double quotes must each come back unchanged.
    const std::string texts[] = {"/home/a b/Ünïcode, with comma/", "semi;colon = equals", "@at start", "",
                                 "back\\slash \"quoted\""};
    COptionsStore store(m_file);
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        options.m_strLastOpenFolderStr = text;
        // The same store is saved again for each text, so each load sees only the latest file.
        ASSERT_TRUE(store.Save(options));
        COptions loaded;
        store.Load(loaded);
        EXPECT_EQ(loaded.m_strLastOpenFolderStr, text);
    }
}

TEST_F(OptionsStoreTest, GarbledFilesGiveDefaults) {
    // The fixed seed makes the noise the same on every run.
    std::mt19937 random(7);
    std::string noise(4096, '\0');
    for (char& c : noise)
        c = char(random());
    // Besides the noise: a header without its closing bracket followed by a key without '=', NULs
    // before a bracket, and empty keys with an empty header.
    const std::string files[] = {noise, "[StitchOptions\nSmoothValue", std::string("\0\0\0[", 4),
                                 "=\n=\n[]\n"};
    for (const std::string& text : files) {
        Write(text);
        COptions options;
        COptionsStore(m_file).Load(options);
        EXPECT_EQ(options.m_nSmoothValue, 4);
        EXPECT_EQ(options.m_dSDRMSE, 3.0);
        EXPECT_EQ(options.m_strOCVfeatures, "orb");
    }
}

TEST_F(OptionsStoreTest, UnusableLocationsGiveDefaultsAndAreLeftAlone) {
    // A path below a regular file cannot exist, for root neither; reading a FIFO would wait for a
    // writer forever; a folder is no settings file.
    Write("x");
    const fs::path fifo = m_folder / "fifo.ini", folder = m_folder / "folder.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);
    // The first path lies below m_file, which Write made into a regular file.
    for (const fs::path& path : {fs::path(m_file) / "settings.ini", fifo, folder}) {
        COptions options;
        options.m_nSDnScales = 9;
        const COptionsStore store(path.string());
        store.Load(options);
        // Load replaces the preset 9 with the default 3 although nothing could be read. That the
        // test finishes at all shows the FIFO did not block the load.
        EXPECT_EQ(options.m_nSDnScales, 3) << path;
        EXPECT_FALSE(store.Save(options)) << path;
    }
    // A failed Save leaves each location as it was: the FIFO is not replaced and nothing is
    // written into the folder.
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(OptionsStoreTest, ScannerGroupIsReplacedWholeAndLeavesTheOtherGroups) {
    COptions options;
    options.m_nSDnScales = 5;
    const COptionsStore store(m_file);
    ASSERT_TRUE(store.Save(options));
    // A file without a scanner group gives empty scanner settings.
    EXPECT_EQ(store.LoadScanner(), CScannerSettings{});
    const CScannerSettings scanner{"vendor:usb:001:002", {{"mode", "Color, 24 bit"}, {"br-x", "215.9"}}};
    ASSERT_TRUE(store.SaveScanner(scanner));
    EXPECT_EQ(store.LoadScanner(), scanner);
    // The device is stored under Device in the Scanner section.
    EXPECT_EQ(ReadValues()["Scanner/Device"], "vendor:usb:001:002");
    // Options of a device chosen later do not mix with the old ones.
    ASSERT_TRUE(store.SaveScanner({"test:1", {{"source", "Flatbed"}}}));
    // The second save drops "mode" and "br-x" of the earlier device instead of merging them with
    // the new options.
    EXPECT_EQ(store.LoadScanner(), (CScannerSettings{"test:1", {{"source", "Flatbed"}}}));
    COptions loaded;
    store.Load(loaded);
    // Saving the scanner settings keeps the COptions values in the same file.
    EXPECT_EQ(loaded.m_nSDnScales, 5);

    const fs::path fifo = m_folder / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The FIFO gives empty settings on load and a failed save, just as it does for COptions.
    EXPECT_EQ(COptionsStore(fifo.string()).LoadScanner(), CScannerSettings{});
    EXPECT_FALSE(COptionsStore(fifo.string()).SaveScanner(scanner));
}

TEST(OptionsStoreLocation, UserFileLivesUnderTheConfigFolder) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // The test needs XDG_CONFIG_HOME set in its environment, and the settings file has a fixed
    // name below that folder.
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(COptionsStore::DefaultFileName(), std::string(config) + "/Brenholt/Quiltmere 4.0.ini");
}

TEST(StoredReal, FormatsLikePercentLf) {
    const double values[] = {0.0, 1.0, 2.5, -42.5, 1000000.0, 0.3, 1e-7, 123456789.123456789, -0.0000004};
    for (double d : values) {
        char expected[64];
        std::snprintf(expected, sizeof(expected), "%lf", d); // tests run in the C locale
        // As a result, a value smaller than 0.0000005 in size is stored as zero: 1e-7 becomes
        // "0.000000" and -0.0000004 becomes "-0.000000".
        EXPECT_EQ(FormatStoredReal(d), expected);
    }
}

} // namespace
