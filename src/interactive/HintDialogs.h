// The hint dialogs around reference points: the box shown when "Stitch!" finds no point at all,
// the explanation of why two pairs of points are needed, and the general message box with a
// "Don't show this message again." check box. Modal, created for one use. GUI thread only.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>

class QCheckBox;

// "You must setup reference points manually or use [button] button for automatic reference points
// detection!" with OK.
class CRefPointsNeededDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CRefPointsNeededDlg(QWidget* pParent = nullptr);
};

// Why two pairs of reference points are needed and how to set them; with the check box.
class CMsgWhyRefPointsNeed : public QDialog {
    Q_OBJECT
  public:
    explicit CMsgWhyRefPointsNeed(QWidget* pParent = nullptr);
    bool IsDontShowChecked() const;

  private:
    QCheckBox* m_pCheck = nullptr;
};

// A message from the string table (nTextId) with a caption, a standard icon and the check box.
class CWarningWithCheckDlg : public QDialog {
    Q_OBJECT
  public:
    CWarningWithCheckDlg(int nTextId, const QString& strCaption, QMessageBox::Icon icon,
                         QWidget* pParent = nullptr);
    bool IsDontShowChecked() const;

  private:
    QCheckBox* m_pCheck = nullptr;
};

// Shows the hint when bShow is set and stores the opposite of its check box in bShow
// (IsShowSelectRefPointMethodInfo, IsShowCropInfo).
void ShowHintWithCheck(QWidget* pParent, int nTextId, const QString& strCaption, bool& bShow);
// Shows CMsgWhyRefPointsNeed when bShow (IsShowSelectRefPointNeedInfo) is set and stores the
// opposite of its check box in it.
void ShowWhyRefPointsNeed(QWidget* pParent, bool& bShow);
