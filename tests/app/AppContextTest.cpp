#include "AppContext.h"
#include "OptionsStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST(AppContext, StartsInManualModeWithThePanToolWhateverWasStored) {
    const fs::path file = fs::temp_directory_path() / ("qm-context-" + std::to_string(::getpid()) + ".ini");
    std::ofstream(file) << "[MainWindowOptions]\nIsAutoMode=1\nIsArmMode=0\nIsCropMode=1\nIsSBMode=0\n"
                           "[StitchOptions]\nSmoothValue=2\n";
    CAppContext app;
    InitAppContext(app, COptionsStore(file.string()));
    fs::remove(file);
    EXPECT_FALSE(app.m_options.m_bIsAutoMode);
    EXPECT_TRUE(app.m_options.m_bIsArmMode);
    EXPECT_FALSE(app.m_options.m_bIsCropMode);
    EXPECT_FALSE(app.m_options.m_bIsSBMode); // everything else as stored
    EXPECT_EQ(app.m_options.m_nSmoothValue, 2);
    EXPECT_FALSE(app.m_bCommandLineRun);
    EXPECT_EQ(app.m_arrProjectionNames, (std::vector<std::string>{"spherical", "cylindrical", "plane"}));

    // The program folder holds this test; the data folder exists and ends in the program's name.
    EXPECT_TRUE(fs::exists(fs::path(app.m_strProgramFolder) / "app_tests"));
    EXPECT_EQ(app.m_strProgramFolder.back(), '/');
    EXPECT_TRUE(fs::is_directory(app.m_strDataFolder));
    EXPECT_TRUE(app.m_strDataFolder.ends_with("/Quiltmere x64/")) << app.m_strDataFolder;
}

// Points HOME and XDG_CONFIG_HOME at a fresh folder for the life of the object.
class CFakeHome {
  public:
    CFakeHome() : m_dir(fs::temp_directory_path() / ("qm-home-" + std::to_string(::getpid()))) {
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "config");
        for (auto& [pszName, old] : m_old)
            if (const char* pszOld = std::getenv(pszName)) old = pszOld;
        setenv("HOME", m_dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    }
    ~CFakeHome() {
        for (const auto& [pszName, old] : m_old) {
            if (old)
                setenv(pszName, old->c_str(), 1);
            else
                unsetenv(pszName);
        }
        fs::remove_all(m_dir);
    }
    const fs::path& Dir() const { return m_dir; }

  private:
    fs::path m_dir;
    std::pair<const char*, std::optional<std::string>> m_old[2] = {{"HOME", {}}, {"XDG_CONFIG_HOME", {}}};
};

TEST(AppContext, FolderSettingsDefaultToTheSessionsDocumentsFolder) {
    struct {
        const char* pszUserDirs; // the session's user-dirs.dirs, nullptr: none
        const char* pszCreate;   // folder made under the home folder, nullptr: none
        const char* pszExpected; // under the home folder
    } const cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "Dokumente",
         "Dokumente/"},
        {nullptr, "Documents", "Documents/"},
        // A documents folder that is not there leaves the home folder.
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszExpected);
        const CFakeHome home;
        if (c.pszUserDirs) std::ofstream(home.Dir() / "config" / "user-dirs.dirs") << c.pszUserDirs;
        if (c.pszCreate) fs::create_directories(home.Dir() / c.pszCreate);
        const fs::path file = home.Dir() / "settings.ini";
        std::ofstream(file) << "[BatchProcessingOptions]\nLeftImageFolder=/stored/\n";
        CAppContext app;
        InitAppContext(app, COptionsStore(file.string()));
        const std::string strExpected = home.Dir().string() + "/" + c.pszExpected;
        EXPECT_EQ(app.m_options.m_strSpecificStartFolderStr, strExpected);
        EXPECT_EQ(app.m_options.m_strRightImageFolder, strExpected);
        EXPECT_EQ(app.m_options.m_strResultImageFolder, strExpected);
        EXPECT_EQ(app.m_options.m_strLeftImageFolder, "/stored/"); // a stored value wins
        // The record's own defaults follow, so a reset gives the same folder.
        app.m_options.ApplyDefaults();
        EXPECT_EQ(app.m_options.m_strLeftImageFolder, strExpected);
    }
}

} // namespace
