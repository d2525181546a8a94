// CDemonstrationDlg: the demonstration browser. Four task buttons (a picture and a link each), the
// speed radios and the start-up check box, bound to the live settings: speed and check box are
// written when a task is chosen, the check box also whenever it is clicked; "Close" writes nothing
// more. A task button ends the dialog with Accepted and ChosenButton() 1..4. GUI thread only; the
// settings outlive the dialog.
#pragma once

#include <QDialog>
#include <QPixmap>

class COptions;
class CHyperlink;
class QAbstractButton;
class QCheckBox;
class QRadioButton;
class QToolButton;

class CDemonstrationDlg : public QDialog {
    Q_OBJECT
  public:
    CDemonstrationDlg(COptions& options, QWidget* pParent = nullptr);

    // 1..4 after a task button, 0 otherwise.
    int ChosenButton() const { return m_nChosen; }
    QToolButton* PictureButton(int nButton) const { return m_pPictures[nButton - 1]; }
    CHyperlink* Link(int nButton) const { return m_pLinks[nButton - 1]; }
    QRadioButton* SpeedRadio(int nSpeed) const { return m_pSpeeds[nSpeed]; }
    QCheckBox* StartupCheck() const { return m_pStartup; }
    QAbstractButton* CloseButton() const { return m_pClose; }

    // The picture of task button nButton (1..4), drawn here.
    static QPixmap TaskPicture(int nButton);

  private:
    void Choose(int nButton);

    COptions& m_options;
    int m_nChosen = 0;
    QToolButton* m_pPictures[4] = {};
    CHyperlink* m_pLinks[4] = {};
    QRadioButton* m_pSpeeds[3] = {};
    QCheckBox* m_pStartup = nullptr;
    QAbstractButton* m_pClose = nullptr;
};
