// The option dialogs shown before an image is saved as GIF, JPEG, PNG or TIFF. Each shows the
// stored save options of its format from a settings record and writes the user's choice back into
// that record on OK only; Cancel leaves it untouched. Qualities are on the stored 0..12 scale.
// GUI thread only; the record must outlive the dialog.
#pragma once

#include <QDialog>

class COptions;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;

// Index of the quality preset ("Low", "Medium", "High", "Maximum") shown for a stored quality,
// and the quality a preset sets.
int QualityPresetOf(int nQuality);
int QualityOfPreset(int nPreset);

// The quality edit, preset list and slider shared by the JPEG and TIFF dialogs.
class CQualityControls : public QObject {
    Q_OBJECT
  public:
    CQualityControls(QWidget* pParent, int nQuality);

    // False (with a message) when the edit does not hold an integer from 0 to 12.
    bool Validate(QWidget* pDialog, int& nQuality) const;
    void SetEnabled(bool bEnabled);

    QLabel* m_pLabel;
    QLineEdit* m_pEdit;
    QComboBox* m_pPresets;
    QSlider* m_pSlider;
    QLabel* m_pSmall;
    QLabel* m_pLarge;
};

class CFormatOptionsGIF : public QDialog {
    Q_OBJECT
  public:
    CFormatOptionsGIF(COptions& options, QWidget* pParent = nullptr);
    void accept() override;
    QButtonGroup* m_pCompression;

  private:
    COptions& m_options;
};

class CFormatOptionsJPEG : public QDialog {
    Q_OBJECT
  public:
    CFormatOptionsJPEG(COptions& options, QWidget* pParent = nullptr);
    void accept() override;
    CQualityControls* m_pQuality;
    QButtonGroup* m_pFormatType;
    QCheckBox* m_pOptimize;

  private:
    COptions& m_options;
};

class CFormatOptionsPNG : public QDialog {
    Q_OBJECT
  public:
    CFormatOptionsPNG(COptions& options, QWidget* pParent = nullptr);
    void accept() override;
    QButtonGroup* m_pInterlace;

  private:
    COptions& m_options;
};

class CFormatOptionsTIFF : public QDialog {
    Q_OBJECT
  public:
    CFormatOptionsTIFF(COptions& options, QWidget* pParent = nullptr);
    void accept() override;
    QButtonGroup* m_pCompression;
    CQualityControls* m_pQuality;

  private:
    COptions& m_options;
};

// GIF, JPEG, PNG and TIFF have an options dialog; other formats save without one.
bool HasFormatOptionsDialog(int nFormat);
// Runs the options dialog of nFormat modally on `options`; true for OK and for formats without a
// dialog, false for Cancel.
bool RunFormatOptionsDialog(int nFormat, COptions& options, QWidget* pParent);
