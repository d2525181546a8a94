// The Settings sheet (pages General, View Settings, System Settings) and the hidden parameters
// box, with the commands that run them. Colours are 0x00BBGGRR ints as in COptions. GUI thread
// only.
#pragma once

#include <QDialog>
#include <QToolButton>
#include <string>

class COptions;
class COptionsStore;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTabWidget;

// A colour button with a menu: "Default" (the automatic colour) and "Other..." (the colour dialog).
class CMyColorButton : public QToolButton {
    Q_OBJECT
  public:
    CMyColorButton(int nAutomaticColor, QWidget* pParent = nullptr);
    void SetColor(int nColor);
    // The chosen colour, the automatic one while "Default" is chosen.
    int Color() const { return m_bAutomatic ? m_nAutomatic : m_nColor; }
    bool IsAutomatic() const { return m_bAutomatic; }
    void ChooseAutomatic();

  private:
    void ShowSwatch();
    int m_nAutomatic;
    int m_nColor = 0;
    bool m_bAutomatic = false;
};

class CPropPageGeneral : public QWidget {
    Q_OBJECT
  public:
    explicit CPropPageGeneral(const COptions& options, QWidget* pParent = nullptr);
    void WriteTo(COptions& options) const;
    void UpdateControls(); // enable rules and pictures

    QCheckBox* m_pSmoothing = nullptr;
    QRadioButton* m_pSmooth[3] = {};
    QLabel* m_pSmoothPicture = nullptr;
    QCheckBox* m_pFillCorners = nullptr;
    QLabel* m_pFillPicture = nullptr;
    QCheckBox* m_pBlending = nullptr;
    QLabel* m_pBlendPicture = nullptr;
    QCheckBox* m_pTransparent = nullptr;
    QLabel* m_pBackgroundLabel = nullptr;
    CMyColorButton* m_pBackground = nullptr;
    QCheckBox* m_pShowBefore = nullptr;
    QCheckBox* m_pRefine = nullptr;
};

class CPropPageViewSettings : public QWidget {
    Q_OBJECT
  public:
    explicit CPropPageViewSettings(const COptions& options, QWidget* pParent = nullptr);
    void WriteTo(COptions& options) const;

    CMyColorButton* m_pViewBackground = nullptr;
    CMyColorButton* m_pHighlight = nullptr;
    CMyColorButton* m_pStitchLine = nullptr;
    CMyColorButton* m_pStitchPixel = nullptr;
    QCheckBox* m_pFitWhenOpen = nullptr;
    QCheckBox* m_pMinimizeEmpty = nullptr;
    QCheckBox* m_pResultInNewWindow = nullptr;
    QCheckBox* m_pShowCropDialog = nullptr;
    QRadioButton* m_pFileName = nullptr;
    QRadioButton* m_pFullPath = nullptr;
};

class CPropPageSystem : public QWidget {
    Q_OBJECT
  public:
    explicit CPropPageSystem(const COptions& options, QWidget* pParent = nullptr);
    void WriteTo(COptions& options) const;

    QRadioButton* m_pLastUsed = nullptr;
    QRadioButton* m_pSpecific = nullptr;
    QLineEdit* m_pFolder = nullptr;
    QToolButton* m_pBrowse = nullptr;
};

// The sheet: caption "Settings   ", the three pages in order, OK and Cancel.
class CSettingsSheet : public QDialog {
    Q_OBJECT
  public:
    explicit CSettingsSheet(const COptions& options, QWidget* pParent = nullptr);
    // Every page writes its settings (after OK).
    void WriteTo(COptions& options) const;

    QTabWidget* Tabs() const { return m_pTabs; }
    CPropPageGeneral* General() const { return m_pGeneral; }
    CPropPageViewSettings* ViewSettings() const { return m_pView; }
    CPropPageSystem* System() const { return m_pSystem; }

  private:
    QTabWidget* m_pTabs = nullptr;
    CPropPageGeneral* m_pGeneral = nullptr;
    CPropPageViewSettings* m_pView = nullptr;
    CPropPageSystem* m_pSystem = nullptr;
};

// What the main frame does after OK to bring every open window and pane in line.
class ISettingsHost {
  public:
    virtual ~ISettingsHost() = default;
    virtual bool IsAutoMode() const = 0;
    // The sheet is open (pSheet) or closed (none); a demonstration may close it.
    virtual void SetOpenSheet(CSettingsSheet* pSheet) = 0;
    // IsShowFullFilePath changed: rebuild both pane titles of every window from their paths and
    // set each document title to its active pane's title.
    virtual void RetitleAllWindows() = 0;
    // IsMinimizeEmptyView changed: lay every window out again.
    virtual void RelayoutAllWindows() = 0;
    // A colour changed: every pane gets ViewPortBackgroundColor, every splitter
    // ActiveFrameHighLiteColor, and is repainted.
    virtual void RecolorAllPanes() = 0;
    // IsShowCropDialog changed: pass the value to every pane.
    virtual void SetShowCropDialogAll(bool bShow) = 0;
};

// The Settings command. Returns true when the sheet ended with OK. The settings are not saved.
bool RunSettingsCommand(QWidget* pParent, COptions& options, ISettingsHost& host);

// The hidden values as the input box edits them, and their clamps on OK.
struct CHiddenParams {
    int m_nScreenShotMode = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nShowTimer = 0;
    int m_nSyncZoom = 0;
    int m_nThumbSize = 0;
    int m_nMaxImageMegapixels = 0;
    int m_nRefineRefPoints = 0;
    std::string m_strFeatures, m_strMatchConf, m_strWarp, m_strComposeMegapix, m_strWorkMegapix;

    static CHiddenParams From(const COptions& options);
    void ApplyTo(COptions& options) const;
};

// The hidden parameters command (Ctrl+H): the input box "Set Hidden Params"; on OK the clamped
// values are stored and all settings saved through `store`. Returns true for OK. While a box of
// pParent's is open, another call only brings that box to the front and returns false.
bool RunHiddenParamsCommand(QWidget* pParent, COptions& options, const COptionsStore& store);
