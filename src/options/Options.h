// COptions: the settings record every part of the program reads, and its table of registered items.
//
// Each option has one public field named m_ + type letter + its key (m_bIsArmMode, m_nSmoothValue,
// m_dProfileDelta, m_strOCVwarp). Colours are ints laid out 0x00BBGGRR. The item table binds every
// option to its field through a pointer-to-member, so a table walk works on any record and a copy
// never leaves items pointing into another record. Storage lives elsewhere: this record only holds
// values, defaults and the table. Not thread safe; a record is owned by whoever declares it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

class COptions;

enum OptionType : int {
    OPTION_INT = 0,
    OPTION_BOOL = 1,
    OPTION_REAL = 2,
    OPTION_TEXT = 3,
};

// One registered option: where it is stored, its type, its default and the field holding it.
// Exactly the target and the default of the item's type are meaningful.
struct COptionItem {
    std::string m_strSection;
    std::string m_strKey;
    int m_nType = OPTION_INT;
    int COptions::*m_pnTarget = nullptr;
    bool COptions::*m_pbTarget = nullptr;
    double COptions::*m_pdTarget = nullptr;
    std::string COptions::*m_pstrTarget = nullptr;
    int m_nIntDefault = 0;
    bool m_bBoolDefault = false;
    double m_dRealDefault = 0.0;
    std::string m_strTextDefault;

    // The field of `options` this item is bound to (use only the accessor of the item's type).
    int& IntIn(COptions& options) const;
    bool& BoolIn(COptions& options) const;
    double& RealIn(COptions& options) const;
    std::string& TextIn(COptions& options) const;
    const int& IntIn(const COptions& options) const;
    const bool& BoolIn(const COptions& options) const;
    const double& RealIn(const COptions& options) const;
    const std::string& TextIn(const COptions& options) const;
};

class COptions {
  public:
    // Registers the 72 items in table order and applies their defaults.
    COptions();
    COptions(const COptions& other);
    // Copies the option values only; each record keeps its own item list.
    COptions& operator=(const COptions& other);

    // Every field receives its item's default.
    void ApplyDefaults();
    // Makes strFolder (ending in "/") the default and the value of the four folder settings
    // (SpecificStartFolderStr and the three batch folders). The start-up gives it the platform's
    // documents folder before loading the stored settings.
    void SetDocumentsFolder(const std::string& strFolder);
    // The registered items in registration order (also the order of loading and saving).
    const std::vector<COptionItem>& Items() const { return m_items; }

    // MainWindowOptions
    bool m_bIsAutoMode = false;
    bool m_bIsArmMode = false;
    bool m_bIsSBMode = false;
    bool m_bIsCropMode = false;
    bool m_bIsScreenShotMode = false;
    int m_nScreenShotModeMainFrameWidth = 0;
    int m_nScreenShotModeMainFrameHeight = 0;
    bool m_bIsSyncZoom = false;
    // OpenSaveOptions
    int m_nOpenExtensionIndex = 0;
    int m_nSaveExtensionIndex = 0;
    std::string m_strLastOpenFolderStr;
    int m_nIsSaveToGrayScale = 0;
    int m_nSaveGIFCompression = 0;
    int m_nSaveJPEGQuality = 0;
    int m_nSaveJPEGFormatType = 0;
    bool m_bIsSaveJPEGOptimize = false;
    bool m_bIsSavePNGInterlace = false;
    int m_nSaveTIFCompression = 0;
    int m_nSaveTIF_JPEGQuality = 0;
    std::string m_strSpecificStartFolderStr;
    bool m_bIsUseLastFolderWhenOpen = false;
    int m_nMaxImageMegapixels = 0; // larger images are refused when opened (see ImagePixelLimit)
    // ColorOptions
    int m_nStitchBackgroundColor = 0;
    int m_nIsTransparentBackground = 0;
    int m_nStitchLineColor = 0;
    int m_nStitchPixelFillColor = 0;
    int m_nViewPortBackgroundColor = 0;
    int m_nActiveFrameHighLiteColor = 0;
    // ChildWindowOptions
    bool m_bIsShowFullFilePath = false;
    int m_nIsPutResultInNewWindow = 0;
    // ViewOptions
    bool m_bIsMinimizeEmptyView = false;
    bool m_bIsFitImageWhenOpen = false;
    bool m_bIsShowCropDialog = false;
    int m_nMicroViewCellSizeNum = 0;
    // StitchOptions
    bool m_bIsSmoothStitchRaster = false;
    int m_nSmoothValue = 0;
    bool m_bIsComboStitching = false;
    double m_dProfileDistance = 0.0;
    double m_dProfileDelta = 0.0;
    bool m_bIsImageShift = false;
    int m_nIsUseColorCorrection = 0;
    double m_dColorStatDistance = 0.0;
    // ResampleOptions
    int m_nResampleMode = 0;
    int m_nIsResampleKeepRatio = 0;
    int m_nResampleMethod = 0;
    // MultiscaleSurfDetector
    int m_nSDcornerMaskSize = 0;
    double m_dSDminCornerness = 0.0;
    int m_nSDlocalMaxMask = 0;
    int m_nSDnBestCorners = 0;
    double m_dSDsearchDist = 0.0;
    int m_nSDbestMatchesNumber = 0;
    double m_dSDdescriptorThreshold = 0.0;
    double m_dSDRMSE = 0.0;
    int m_nSDnScales = 0;
    bool m_bIsRefineRefPoints = false; // re-match found points at full resolution
    // MessageOptions
    bool m_bIsShowCropInfo = false;
    bool m_bIsShowSelectRefPointMethodInfo = false;
    bool m_bIsShowSelectRefPointNeedInfo = false;
    bool m_bIsShowCxImageErrorReport = false;
    int m_nIsShowTimer = 0;
    int m_nIsShowOptionsBeforeStitching = 0;
    int m_nIsShowDemonstrationDlgAtStartup = 0;
    int m_nDemonstrationSpeed = 0;
    // BatchProcessingOptions
    std::string m_strLeftImageFolder;
    std::string m_strRightImageFolder;
    std::string m_strResultImageFolder;
    // AutoStitch
    int m_nThumbSize = 0;
    std::string m_strOCVwork_megapix;
    std::string m_strOCVfeatures;
    std::string m_strOCVmatch_conf;
    std::string m_strOCVwarp;
    std::string m_strOCVcompose_megapix;

  private:
    void RegisterItems();

    std::vector<COptionItem> m_items;
};

// Default of MaxImageMegapixels: one gigapixel.
constexpr int DEFAULT_MAX_IMAGE_MEGAPIXELS = 1000;
// The pixel limit for opened images that MaxImageMegapixels sets; at least one megapixel.
inline uint64_t ImagePixelLimit(const COptions& options) {
    return uint64_t(std::max(options.m_nMaxImageMegapixels, 1)) * 1000000;
}

// strFolder followed by one "/" when it names an existing folder, else $HOME followed by "/".
std::string ExistingFolderOrHome(std::string strFolder);
// ExistingFolderOrHome($HOME/Documents): the folder defaults of a record until the desktop's own
// documents folder is given to SetDocumentsFolder.
std::string DefaultDocumentsFolder();
// The colour used for the workspace behind images (0x00BBGGRR); a neutral workspace grey.
constexpr int WORKSPACE_BACKGROUND_COLOR = 0xABABAB;

inline int& COptionItem::IntIn(COptions& options) const {
    return options.*m_pnTarget;
}
inline bool& COptionItem::BoolIn(COptions& options) const {
    return options.*m_pbTarget;
}
inline double& COptionItem::RealIn(COptions& options) const {
    return options.*m_pdTarget;
}
inline std::string& COptionItem::TextIn(COptions& options) const {
    return options.*m_pstrTarget;
}
inline const int& COptionItem::IntIn(const COptions& options) const {
    return options.*m_pnTarget;
}
inline const bool& COptionItem::BoolIn(const COptions& options) const {
    return options.*m_pbTarget;
}
inline const double& COptionItem::RealIn(const COptions& options) const {
    return options.*m_pdTarget;
}
inline const std::string& COptionItem::TextIn(const COptions& options) const {
    return options.*m_pstrTarget;
}
