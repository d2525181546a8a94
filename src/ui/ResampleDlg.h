// CResampleDlg: the "Resample" dialog of the Resize command. The new size is given either as a
// percentage of the current one or as a pixel width and height, optionally tied to the current
// aspect ratio; the list chooses the interpolation. Sizes are image pixels, 1 to 30000 a side.
// GUI thread only.
#pragma once

#include <QDialog>
#include <QSize>

class QCheckBox;
class QComboBox;
class QRadioButton;
class QSpinBox;

// How a chosen list entry resizes an image from one size to another.
struct CResampleChoice {
    enum Kind : int { NEAREST_FAST, SHRINK_FAST, FILTERED };
    Kind m_nKind = FILTERED;
    int m_nInterpolation = 0; // ResampleInterpolation for FILTERED
    friend bool operator==(const CResampleChoice&, const CResampleChoice&) = default;
};
CResampleChoice ChooseResample(int nMethod, QSize sizeFrom, QSize sizeTo);

class CResampleDlg : public QDialog {
    Q_OBJECT
  public:
    // Control ids (object names of the controls).
    enum ControlId : int {
        IDC_MODE_FACTOR = 10088,
        IDC_MODE_PIXELS = 10089,
        IDC_FACTOR = 10110,
        IDC_WIDTH = 10114,
        IDC_HEIGHT = 10115,
        IDC_METHOD = 10116,
        IDC_KEEP_RATIO = 10118,
    };
    static constexpr int m_nMaxSide = 30000;

    // The image is nWidth x nHeight; mode 0 (factor) or 1 (pixels), list entry nMethod 0..5.
    CResampleDlg(int nWidth, int nHeight, int nMode, bool bKeepRatio, int nMethod,
                 QWidget* pParent = nullptr);

    // The largest factor in percent that keeps both sides within the limit.
    static int MaxFactor(int nWidth, int nHeight);

    int Mode() const;
    int Factor() const;
    bool KeepRatio() const;
    int Method() const;
    // The size chosen: the factor applied (halves away from zero) in mode 0, width x height in mode 1.
    QSize ResultSize() const;

  private:
    void UpdateEnabled();
    void OnWidthEdited();
    void OnHeightEdited();

    int m_nWidth;
    int m_nHeight;
    double m_dRatio;
    QRadioButton* m_pFactorMode = nullptr;
    QRadioButton* m_pPixelMode = nullptr;
    QSpinBox* m_pFactor = nullptr;
    QSpinBox* m_pNewWidth = nullptr;
    QSpinBox* m_pNewHeight = nullptr;
    QCheckBox* m_pKeepRatio = nullptr;
    QComboBox* m_pMethod = nullptr;
};
