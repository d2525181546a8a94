#include "AppContext.h"
#include "OptionsStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

} // namespace
