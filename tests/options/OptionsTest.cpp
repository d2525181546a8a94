/*
 * Checks the option table and the values of COptions. The table must hold 72 items with unique
 * keys, each bound to a target of its own type. The tests cover the values set on construction and
 * again by ApplyDefaults, the pixel limit derived from the megapixel option, and the documents
 * folder chosen from HOME. They also check that copies whose items are written through change the
 * copy and leave the source alone. ItemOf finds an item by key so a test can write through it into
 * a given object.
 */
#include "Options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace {

// Searches the items in order by key; the first item with an equal key is returned.
const COptionItem& ItemOf(const COptions& options, const std::string& key) {
    for (const COptionItem& item : options.Items())
        if (item.m_strKey == key) return item;
    ADD_FAILURE() << "no item " << key;
    // ADD_FAILURE records the miss without leaving the function, which must still return a
    // reference, so the first item is handed back; that needs a non-empty table.
    return options.Items().front();
}

TEST(Options, TableHasSeventyTwoUniqueItemsInOrder) {
    COptions options;
    const auto& items = options.Items();
    ASSERT_EQ(items.size(), 72u);
    EXPECT_EQ(items.front().m_strKey, "IsAutoMode");
    // Positions 21, 34 and the last one fix the order of the table, not only which keys are in it.
    EXPECT_EQ(items[21].m_strKey, "MaxImageMegapixels");
    EXPECT_EQ(items[21].m_strSection, "OpenSaveOptions");
    EXPECT_EQ(items[34].m_strKey, "IsSmoothStitchRaster");
    EXPECT_EQ(items[34].m_strSection, "StitchOptions");
    EXPECT_EQ(items.back().m_strKey, "OCVcompose_megapix");
    EXPECT_EQ(items.back().m_strSection, "AutoStitch");

    std::set<std::string> keys;
    for (const COptionItem& item : items) {
        EXPECT_TRUE(keys.insert(item.m_strKey).second) << item.m_strKey;
        // The item's type decides which of its four target pointers must be set; an OPTION_INT
        // item with only m_pbTarget set, for example, fails here.
        const bool bBound = (item.m_nType == OPTION_INT && item.m_pnTarget) ||
                            (item.m_nType == OPTION_BOOL && item.m_pbTarget) ||
                            (item.m_nType == OPTION_REAL && item.m_pdTarget) ||
                            (item.m_nType == OPTION_TEXT && item.m_pstrTarget);
        EXPECT_TRUE(bBound) << item.m_strKey;
    }
}

TEST(Options, ConstructionAppliesDefaults) {
    COptions o;
    EXPECT_FALSE(o.m_bIsAutoMode);
    EXPECT_TRUE(o.m_bIsArmMode);
    EXPECT_EQ(o.m_nScreenShotModeMainFrameWidth, 800);
    EXPECT_EQ(o.m_nOpenExtensionIndex, -1);
    EXPECT_EQ(o.m_nStitchBackgroundColor, 0xFFFFFF);
    EXPECT_EQ(o.m_nStitchLineColor, 0x0000FF);
    EXPECT_EQ(o.m_nActiveFrameHighLiteColor, 0x8080FF);
    EXPECT_EQ(o.m_nViewPortBackgroundColor, 0xABABAB);
    EXPECT_TRUE(o.m_bIsSmoothStitchRaster);
    EXPECT_EQ(o.m_nSmoothValue, 4);
    EXPECT_DOUBLE_EQ(o.m_dProfileDelta, 1.0);
    EXPECT_DOUBLE_EQ(o.m_dSDsearchDist, 1000000.0);
    EXPECT_DOUBLE_EQ(o.m_dSDdescriptorThreshold, 0.3);
    EXPECT_EQ(o.m_nSDnBestCorners, 5000);
    EXPECT_EQ(o.m_strLastOpenFolderStr, "");
    EXPECT_EQ(o.m_strOCVwarp, "spherical");
    EXPECT_EQ(o.m_strOCVmatch_conf, "0.35");
    EXPECT_EQ(o.m_nThumbSize, 150);
    EXPECT_EQ(o.m_nMaxImageMegapixels, 1000);
    // 1000 megapixels times 1 000 000 gives 1 000 000 000 pixels.
    EXPECT_EQ(ImagePixelLimit(o), 1000000000u);
    o.m_nMaxImageMegapixels = -5; // a hand-edited value below one megapixel still opens small images
    // At -5 the limit comes out as 1 000 000, the same as for one megapixel.
    EXPECT_EQ(ImagePixelLimit(o), 1000000u);
    ASSERT_FALSE(o.m_strSpecificStartFolderStr.empty());
    // The default start folder ends with a slash, and the result folder starts out equal to it.
    EXPECT_EQ(o.m_strSpecificStartFolderStr.back(), '/');
    EXPECT_EQ(o.m_strResultImageFolder, o.m_strSpecificStartFolderStr);
}

TEST(Options, DocumentsFolderFallsBackToHome) {
    const char* oldHome = std::getenv("HOME");
    const std::string strOld = oldHome ? oldHome : "";
    // A fixed folder name under the system temp directory; remove_all first clears whatever an
    // earlier run left there.
    const auto dir = std::filesystem::temp_directory_path() / "qm_options_home";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    setenv("HOME", dir.c_str(), 1);
    // Without a Documents subfolder the home folder itself is returned, with a trailing slash.
    EXPECT_EQ(DefaultDocumentsFolder(), dir.string() + "/");
    std::filesystem::create_directories(dir / "Documents");
    // Once HOME/Documents exists it is preferred over the home folder.
    EXPECT_EQ(DefaultDocumentsFolder(), dir.string() + "/Documents/");
    // Puts back the earlier HOME so later tests run with the usual environment.
    setenv("HOME", strOld.c_str(), 1);
    std::filesystem::remove_all(dir);
}

TEST(Options, CopyCopiesValuesAndKeepsItemsBound) {
    COptions a;
    a.m_nSmoothValue = 3;
    a.m_bIsArmMode = false;
    a.m_dProfileDelta = 2.5;
    a.m_strOCVwarp = "plane";

    COptions b;
    // Assignment is checked here, the copy constructor further down.
    b = a;
    EXPECT_EQ(b.m_nSmoothValue, 3);
    EXPECT_FALSE(b.m_bIsArmMode);
    EXPECT_DOUBLE_EQ(b.m_dProfileDelta, 2.5);
    EXPECT_EQ(b.m_strOCVwarp, "plane");

    // Writing through b's items must change b and leave a alone.
    ItemOf(b, "SmoothValue").IntIn(b) = 2;
    ItemOf(b, "OCVwarp").TextIn(b) = "cylindrical";
    EXPECT_EQ(b.m_nSmoothValue, 2);
    EXPECT_EQ(b.m_strOCVwarp, "cylindrical");
    // a keeps its own values, so writing through b's items reached none of a's fields.
    EXPECT_EQ(a.m_nSmoothValue, 3);
    EXPECT_EQ(a.m_strOCVwarp, "plane");

    COptions c(a);
    EXPECT_EQ(c.m_nSmoothValue, 3);
    // The same check through a copy-constructed object and a real-valued item.
    ItemOf(c, "ProfileDelta").RealIn(c) = 7.0;
    EXPECT_DOUBLE_EQ(c.m_dProfileDelta, 7.0);
    EXPECT_DOUBLE_EQ(a.m_dProfileDelta, 2.5);

    // ApplyDefaults brings the changed fields back to their construction values: 3 back to 4,
    // false to true, plane to spherical.
    c.ApplyDefaults();
    EXPECT_EQ(c.m_nSmoothValue, 4);
    EXPECT_TRUE(c.m_bIsArmMode);
    EXPECT_EQ(c.m_strOCVwarp, "spherical");
}

} // namespace
