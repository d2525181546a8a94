// CSelRectDlg: the crop rectangle's coordinates dialog, a small modeless tool window that belongs
// to one CxView. It shows the rectangle's inclusive image corners, its width and height and the
// four corner points, and moves the view's rectangle when the user edits a number. Values are
// image pixels; the limits are the image size (0, 0 without image). GUI thread only.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>

class CxView;
class QLabel;
class QSpinBox;

class CSelRectDlg : public QDialog {
    Q_OBJECT
  public:
    // Control ids of the six numbers and the four corner texts (object names of the controls).
    enum ControlId : int {
        IDC_TOP = 3000,
        IDC_RIGHT = 3002,
        IDC_BOTTOM = 3004,
        IDC_LEFT = 3006,
        IDC_WIDTH = 3008,
        IDC_HEIGHT = 3010,
        IDC_TOP_LEFT = 3012,
        IDC_TOP_RIGHT = 3013,
        IDC_BOTTOM_LEFT = 3014,
        IDC_BOTTOM_RIGHT = 3015,
    };
    static constexpr int m_nMaxValue = 999999;

    // Starts hidden; pView gets SetCropRectFromDialog for every edit and outlives the dialog.
    explicit CSelRectDlg(CxView* pView);

    void SetLimits(int nWidth, int nHeight);
    // Fills the six numbers and the corner texts from the view's normalised image rectangle.
    void SetRectFromView(const QRect& rcImage);
    QRect Rect() const { return QRect(QPoint(m_x1, m_y1), QPoint(m_x2, m_y2)); }
    QSpinBox* Edit(int nId) const;
    QLabel* CornerLabel(int nId) const;

    // Where the dialog of size d goes beside the view's client rectangle V (screen coordinates)
    // for a press at P on a screen of size S.
    static QPoint Placement(const QRect& rcView, QPoint ptPress, QSize sizeDialog, QSize sizeScreen);

  protected:
    void closeEvent(QCloseEvent* pEvent) override; // the close box stops the view showing it

  private:
    void OnEdit(int nId, int nValue);
    void WriteBack();

    CxView* m_pView;
    int m_x1 = 0, m_y1 = 0, m_x2 = 0, m_y2 = 0, m_nWidth = 0, m_nHeight = 0;
    int m_nLimitW = 0, m_nLimitH = 0;
};
