/*
 * Builds each COptions record's table of 72 registered items, one per setting, with its section,
 * key, type, default and pointer-to-member target. The record's defaults, copies and documents
 * folder are then handled by walking that table. The registrar stamps each item with the section
 * set last, so the order of section assignments and calls in RegisterItems is the order Items()
 * hands out. Construction registers and then applies defaults. Copying builds a fresh table first
 * and copies values through it. Folder defaults start from $HOME/Documents when it exists.
 */
#include "Options.h"

#include <cstdlib>
#include <sys/stat.h>

namespace {

// $HOME without its trailing "/" (empty for the root); "." when it is not set.
std::string HomeFolder() {
    // An unset or empty HOME falls back to ".", so the string is never empty before back() is
    // called; only "/" becomes empty, and callers append "/" to rebuild it.
    const char* home = std::getenv("HOME");
    std::string strHome = (home != nullptr && *home != '\0') ? home : ".";
    if (strHome.back() == '/') strHome.pop_back();
    return strHome;
}

} // namespace

// An empty argument, a failed stat or a path that is not a folder all yield HomeFolder() + "/".
// For example "/no/such" gives the home folder, while an existing "/data//" gives "/data/".
std::string ExistingFolderOrHome(std::string strFolder) {
    struct stat info {};
    if (strFolder.empty() || stat(strFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return HomeFolder() + "/";
    // Every trailing "/" is stripped so that the one appended below is the only one; "/" itself is
    // trimmed to empty and comes back as "/".
    while (!strFolder.empty() && strFolder.back() == '/')
        strFolder.pop_back();
    return strFolder + "/";
}

// When $HOME/Documents does not exist, ExistingFolderOrHome returns the home folder itself with a
// trailing "/".
std::string DefaultDocumentsFolder() {
    return ExistingFolderOrHome(HomeFolder() + "/Documents");
}

namespace {

// The settings whose default is the user's documents folder.
constexpr std::string COptions::*FOLDER_ITEMS[] = {
    &COptions::m_strSpecificStartFolderStr, &COptions::m_strLeftImageFolder, &COptions::m_strRightImageFolder,
    &COptions::m_strResultImageFolder};

// Appends to the table it was given; m_szSection is stamped on every item added until it is
// reassigned.
struct COptionRegistrar {
    std::vector<COptionItem>& m_items;
    const char* m_szSection = "";

    // The returned reference is to the element just appended and is used only before the next Add,
    // since a later emplace_back may move the vector's storage.
    COptionItem& Add(const char* key, int type) {
        COptionItem& item = m_items.emplace_back();
        item.m_strSection = m_szSection;
        item.m_strKey = key;
        item.m_nType = type;
        return item;
    }
    // Each typed helper fills only its own type's target and default; the other pointers stay
    // null, which is why every table walk switches on m_nType.
    void Int(const char* key, int COptions::*target, int def) {
        COptionItem& item = Add(key, OPTION_INT);
        item.m_pnTarget = target;
        item.m_nIntDefault = def;
    }
    void Bool(const char* key, bool COptions::*target, bool def) {
        COptionItem& item = Add(key, OPTION_BOOL);
        item.m_pbTarget = target;
        item.m_bBoolDefault = def;
    }
    void Real(const char* key, double COptions::*target, double def) {
        COptionItem& item = Add(key, OPTION_REAL);
        item.m_pdTarget = target;
        item.m_dRealDefault = def;
    }
    void Text(const char* key, std::string COptions::*target, std::string def) {
        COptionItem& item = Add(key, OPTION_TEXT);
        item.m_pstrTarget = target;
        item.m_strTextDefault = std::move(def);
    }
};

} // namespace

// Registration must come first: ApplyDefaults walks the table it fills and overwrites the fields'
// in-class initial values.
COptions::COptions() {
    RegisterItems();
    ApplyDefaults();
}

// Delegating to the default constructor gives the copy its own table, then the assignment copies
// values only.
COptions::COptions(const COptions& other) : COptions() {
    *this = other;
}

// The walk reads both records through this record's table. That works because every table binds
// the same members. Item defaults, including any replaced by SetDocumentsFolder, are not copied.
COptions& COptions::operator=(const COptions& other) {
    if (this == &other) return *this;
    for (const COptionItem& item : m_items) {
        switch (item.m_nType) {
        case OPTION_INT:
            item.IntIn(*this) = item.IntIn(other);
            break;
        case OPTION_BOOL:
            item.BoolIn(*this) = item.BoolIn(other);
            break;
        case OPTION_REAL:
            item.RealIn(*this) = item.RealIn(other);
            break;
        case OPTION_TEXT:
            item.TextIn(*this) = item.TextIn(other);
            break;
        }
    }
    return *this;
}

// After SetDocumentsFolder the four folder items reset to the folder given there, not to the
// registration default.
void COptions::ApplyDefaults() {
    for (const COptionItem& item : m_items) {
        switch (item.m_nType) {
        case OPTION_INT:
            item.IntIn(*this) = item.m_nIntDefault;
            break;
        case OPTION_BOOL:
            item.BoolIn(*this) = item.m_bBoolDefault;
            break;
        case OPTION_REAL:
            item.RealIn(*this) = item.m_dRealDefault;
            break;
        case OPTION_TEXT:
            item.TextIn(*this) = item.m_strTextDefault;
            break;
        }
    }
}

// Each text item's target is compared with the members in FOLDER_ITEMS. On a match, the folder
// becomes both the live value and the default, so a later ApplyDefaults keeps it. The string is
// stored as given, unchecked. LastOpenFolderStr and the other text items are untouched.
void COptions::SetDocumentsFolder(const std::string& strFolder) {
    for (COptionItem& item : m_items) {
        if (item.m_nType != OPTION_TEXT) continue;
        std::string& strValue = item.TextIn(*this);
        for (std::string COptions::*pFolder : FOLDER_ITEMS)
            if (item.m_pstrTarget == pFolder) item.m_strTextDefault = strValue = strFolder;
    }
}

void COptions::RegisterItems() {
    // Clearing first keeps a second registration from doubling the table.
    m_items.clear();
    m_items.reserve(71);
    const std::string strDocuments = DefaultDocumentsFolder();
    COptionRegistrar r{m_items};

    // Each section assignment covers the calls after it, so moving a call to another group changes
    // the section its key belongs to.
    r.m_szSection = "MainWindowOptions";
    r.Bool("IsAutoMode", &COptions::m_bIsAutoMode, false);
    r.Bool("IsArmMode", &COptions::m_bIsArmMode, true);
    r.Bool("IsSBMode", &COptions::m_bIsSBMode, true);
    r.Bool("IsCropMode", &COptions::m_bIsCropMode, false);
    r.Bool("IsScreenShotMode", &COptions::m_bIsScreenShotMode, false);
    r.Int("ScreenShotModeMainFrameWidth", &COptions::m_nScreenShotModeMainFrameWidth, 800);
    r.Int("ScreenShotModeMainFrameHeight", &COptions::m_nScreenShotModeMainFrameHeight, 600);
    r.Bool("IsSyncZoom", &COptions::m_bIsSyncZoom, false);

    r.m_szSection = "OpenSaveOptions";
    r.Int("OpenExtensionIndex", &COptions::m_nOpenExtensionIndex, -1);
    r.Int("SaveExtensionIndex", &COptions::m_nSaveExtensionIndex, -1);
    r.Text("LastOpenFolderStr", &COptions::m_strLastOpenFolderStr, "");
    r.Int("IsSaveToGrayScale", &COptions::m_nIsSaveToGrayScale, 0);
    r.Int("SaveGIFCompression", &COptions::m_nSaveGIFCompression, 0);
    r.Int("SaveJPEGQuality", &COptions::m_nSaveJPEGQuality, 10);
    r.Int("SaveJPEGFormatType", &COptions::m_nSaveJPEGFormatType, 0);
    r.Bool("IsSaveJPEGOptimize", &COptions::m_bIsSaveJPEGOptimize, false);
    r.Bool("IsSavePNGInterlace", &COptions::m_bIsSavePNGInterlace, false);
    r.Int("SaveTIFCompression", &COptions::m_nSaveTIFCompression, 0);
    r.Int("SaveTIF_JPEGQuality", &COptions::m_nSaveTIF_JPEGQuality, 10);
    r.Text("SpecificStartFolderStr", &COptions::m_strSpecificStartFolderStr, strDocuments);
    r.Bool("IsUseLastFolderWhenOpen", &COptions::m_bIsUseLastFolderWhenOpen, true);
    r.Int("MaxImageMegapixels", &COptions::m_nMaxImageMegapixels, DEFAULT_MAX_IMAGE_MEGAPIXELS);

    r.m_szSection = "ColorOptions";
    r.Int("StitchBackgroundColor", &COptions::m_nStitchBackgroundColor, 0xFFFFFF);
    r.Int("IsTransparentBackground", &COptions::m_nIsTransparentBackground, 0);
    r.Int("StitchLineColor", &COptions::m_nStitchLineColor, 0x0000FF);
    r.Int("StitchPixelFillColor", &COptions::m_nStitchPixelFillColor, 0x00FFFF);
    r.Int("ViewPortBackgroundColor", &COptions::m_nViewPortBackgroundColor, WORKSPACE_BACKGROUND_COLOR);
    r.Int("ActiveFrameHighLiteColor", &COptions::m_nActiveFrameHighLiteColor, 0x8080FF);

    r.m_szSection = "ChildWindowOptions";
    r.Bool("IsShowFullFilePath", &COptions::m_bIsShowFullFilePath, false);
    r.Int("IsPutResultInNewWindow", &COptions::m_nIsPutResultInNewWindow, 1);

    r.m_szSection = "ViewOptions";
    r.Bool("IsMinimizeEmptyView", &COptions::m_bIsMinimizeEmptyView, false);
    r.Bool("IsFitImageWhenOpen", &COptions::m_bIsFitImageWhenOpen, true);
    r.Bool("IsShowCropDialog", &COptions::m_bIsShowCropDialog, true);
    r.Int("MicroViewCellSizeNum", &COptions::m_nMicroViewCellSizeNum, 2);

    r.m_szSection = "StitchOptions";
    r.Bool("IsSmoothStitchRaster", &COptions::m_bIsSmoothStitchRaster, true);
    r.Int("SmoothValue", &COptions::m_nSmoothValue, 4);
    r.Bool("IsComboStitching", &COptions::m_bIsComboStitching, true);
    r.Real("ProfileDistance", &COptions::m_dProfileDistance, 1.0);
    r.Real("ProfileDelta", &COptions::m_dProfileDelta, 1.0);
    r.Bool("IsImageShift", &COptions::m_bIsImageShift, false);
    r.Int("IsUseColorCorrection", &COptions::m_nIsUseColorCorrection, 1);
    r.Real("ColorStatDistance", &COptions::m_dColorStatDistance, 1.0);

    r.m_szSection = "ResampleOptions";
    r.Int("ResampleMode", &COptions::m_nResampleMode, 1);
    r.Int("IsResampleKeepRatio", &COptions::m_nIsResampleKeepRatio, 1);
    r.Int("ResampleMethod", &COptions::m_nResampleMethod, 2);

    r.m_szSection = "MultiscaleSurfDetector";
    r.Int("SDcornerMaskSize", &COptions::m_nSDcornerMaskSize, 3);
    r.Real("SDminCornerness", &COptions::m_dSDminCornerness, 10.0);
    r.Int("SDlocalMaxMask", &COptions::m_nSDlocalMaxMask, 31);
    r.Int("SDnBestCorners", &COptions::m_nSDnBestCorners, 5000);
    r.Real("SDsearchDist", &COptions::m_dSDsearchDist, 1000000.0);
    r.Int("SDbestMatchesNumber", &COptions::m_nSDbestMatchesNumber, 1);
    r.Real("SDdescriptorThreshold", &COptions::m_dSDdescriptorThreshold, 0.3);
    r.Real("SDRMSE", &COptions::m_dSDRMSE, 3.0);
    r.Int("SDnScales", &COptions::m_nSDnScales, 3);
    r.Bool("IsRefineRefPoints", &COptions::m_bIsRefineRefPoints, false);

    r.m_szSection = "MessageOptions";
    r.Bool("IsShowCropInfo", &COptions::m_bIsShowCropInfo, true);
    r.Bool("IsShowSelectRefPointMethodInfo", &COptions::m_bIsShowSelectRefPointMethodInfo, true);
    r.Bool("IsShowSelectRefPointNeedInfo", &COptions::m_bIsShowSelectRefPointNeedInfo, true);
    r.Bool("IsShowCxImageErrorReport", &COptions::m_bIsShowCxImageErrorReport, false);
    r.Int("IsShowTimer", &COptions::m_nIsShowTimer, 0);
    r.Int("IsShowOptionsBeforeStitching", &COptions::m_nIsShowOptionsBeforeStitching, 1);
    r.Int("IsShowDemonstrationDlgAtStartup", &COptions::m_nIsShowDemonstrationDlgAtStartup, 1);
    r.Int("DemonstrationSpeed", &COptions::m_nDemonstrationSpeed, 1);

    r.m_szSection = "BatchProcessingOptions";
    r.Text("LeftImageFolder", &COptions::m_strLeftImageFolder, strDocuments);
    r.Text("RightImageFolder", &COptions::m_strRightImageFolder, strDocuments);
    r.Text("ResultImageFolder", &COptions::m_strResultImageFolder, strDocuments);

    r.m_szSection = "AutoStitch";
    r.Int("ThumbSize", &COptions::m_nThumbSize, 150);
    r.Text("OCVwork_megapix", &COptions::m_strOCVwork_megapix, "5.0");
    r.Text("OCVfeatures", &COptions::m_strOCVfeatures, "orb");
    r.Text("OCVmatch_conf", &COptions::m_strOCVmatch_conf, "0.35");
    r.Text("OCVwarp", &COptions::m_strOCVwarp, "spherical");
    r.Text("OCVcompose_megapix", &COptions::m_strOCVcompose_megapix, "10.0");
}
