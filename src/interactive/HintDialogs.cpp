/*
 * Builds the reference-point hint dialogs from four small layout helpers: Picture, Text, Sentence
 * and AddCheckAndOk. Sentence lines up wrapped texts and button pictures in one row, so an
 * explanation can show the real buttons inline. The two dialogs with a check box keep a pointer to
 * it from AddCheckAndOk, and IsDontShowChecked reads it after exec. ShowHintWithCheck and
 * ShowWhyRefPointsNeed open their dialog only while the caller's flag is set, then store the
 * inverse of the check box in that flag, so ticking it ends all later showings.
 */
#include "HintDialogs.h"

#include "Pictures.h"
#include "Strings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Fixing the label to the pixmap's size keeps layouts from stretching or squeezing the picture.
QLabel* Picture(const QPixmap& pixmap, QWidget* pParent) {
    auto* pLabel = new QLabel(pParent);
    pLabel->setPixmap(pixmap);
    pLabel->setFixedSize(pixmap.size());
    return pLabel;
}

// Word wrap lets a long text break inside a row instead of widening the dialog.
QLabel* Text(const QString& strText, QWidget* pParent) {
    auto* pLabel = new QLabel(strText, pParent);
    pLabel->setWordWrap(true);
    return pLabel;
}

// A row of texts and pictures read as one sentence.
QHBoxLayout* Sentence(std::initializer_list<QWidget*> parts) {
    auto* pRow = new QHBoxLayout;
    for (QWidget* pPart : parts)
        pRow->addWidget(pPart, 0, Qt::AlignVCenter);
    // The trailing stretch keeps the parts packed together on the left instead of spread across
    // the row.
    pRow->addStretch();
    return pRow;
}

// The check box sits on the left and OK on the right. OK accepts, which ends exec. The returned
// check box is what IsDontShowChecked reads.
QCheckBox* AddCheckAndOk(QDialog* pDlg, QVBoxLayout* pLayout) {
    auto* pCheck = new QCheckBox("Don't show this message again.", pDlg);
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok, pDlg);
    QObject::connect(pButtons, &QDialogButtonBox::accepted, pDlg, &QDialog::accept);
    auto* pRow = new QHBoxLayout;
    pRow->addWidget(pCheck);
    pRow->addStretch();
    pRow->addWidget(pButtons);
    pLayout->addLayout(pRow);
    return pCheck;
}

} // namespace

// The caption comes from the string table. With no check box here, OK is the only way out besides
// closing the window.
CRefPointsNeededDlg::CRefPointsNeededDlg(QWidget* pParent) : QDialog(pParent) {
    setWindowTitle(LoadString(IDS_APP_TITLE));
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(Sentence({Text("You must setup reference points manually or use", this),
                                 Picture(AutoSearchButtonPicture(), this),
                                 Text("button for automatic reference points detection!", this)}));
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    pLayout->addWidget(pButtons, 0, Qt::AlignHCenter);
}

CMsgWhyRefPointsNeed::CMsgWhyRefPointsNeed(QWidget* pParent) : QDialog(pParent) {
    setWindowTitle("Quiltmere Panorama - Reference Point Info");
    auto* pLayout = new QVBoxLayout(this);
    auto* pTop = new QHBoxLayout;
    pTop->addWidget(Picture(PanoramaPicture(), this), 0, Qt::AlignTop);
    // Stretch factor 1 gives the text the width left over beside the fixed-size picture.
    pTop->addWidget(Text("To stitch two images together, you will need to set two pairs of the common "
                         "(reference) points. To set reference points, select identical areas on the "
                         "first and the second images.",
                         this),
                    1);
    pLayout->addLayout(pTop);
    pLayout->addWidget(Picture(ReferencePointsIllustration(), this), 0, Qt::AlignHCenter);
    pLayout->addWidget(Text("The reference points are to be set in the places that are easily traceable and "
                            "identifiable on each of the two images. It is a common practice to select "
                            "intersections or sharp bends (angles) of lines.",
                            this));
    pLayout->addLayout(
        Sentence({Text("You may try to use automatic detection of reference points by pressing", this),
                  Picture(AutoSearchButtonPicture(), this)}));
    // A Sentence holding only a text keeps the same left alignment as the rows with pictures.
    pLayout->addLayout(Sentence({Text("button. To set the reference points manually, select the", this)}));
    pLayout->addLayout(
        Sentence({Text("number of the point to be set with the", this), Picture(PointButtonPicture(1), this),
                  Text("or", this), Picture(PointButtonPicture(2), this)}));
    pLayout->addWidget(
        Text("button and then double-click on the area of the image where the point is to be set.", this));
    // m_pCheck must be set here, because IsDontShowChecked dereferences it without a check.
    m_pCheck = AddCheckAndOk(this, pLayout);
}

bool CMsgWhyRefPointsNeed::IsDontShowChecked() const {
    return m_pCheck->isChecked();
}

CWarningWithCheckDlg::CWarningWithCheckDlg(int nTextId, const QString& strCaption, QMessageBox::Icon icon,
                                           QWidget* pParent)
    : QDialog(pParent) {
    setWindowTitle(strCaption);
    auto* pLayout = new QVBoxLayout(this);
    auto* pRow = new QHBoxLayout;
    // Warning, Critical and Question get their own standard pixmaps; any other icon falls back to
    // the information pixmap. NoIcon shows no picture at all, as tested below.
    const QStyle::StandardPixmap standard = icon == QMessageBox::Warning    ? QStyle::SP_MessageBoxWarning
                                            : icon == QMessageBox::Critical ? QStyle::SP_MessageBoxCritical
                                            : icon == QMessageBox::Question
                                                ? QStyle::SP_MessageBoxQuestion
                                                : QStyle::SP_MessageBoxInformation;
    if (icon != QMessageBox::NoIcon)
        pRow->addWidget(Picture(style()->standardIcon(standard).pixmap(32, 32), this), 0, Qt::AlignTop);
    pRow->addWidget(Text(LoadString(nTextId), this), 1);
    pLayout->addLayout(pRow);
    m_pCheck = AddCheckAndOk(this, pLayout);
}

bool CWarningWithCheckDlg::IsDontShowChecked() const {
    return m_pCheck->isChecked();
}

// Does nothing while bShow is false. Otherwise exec blocks until OK or close, and bShow becomes
// false only if the box was ticked.
void ShowHintWithCheck(QWidget* pParent, int nTextId, const QString& strCaption, bool& bShow) {
    if (!bShow) return;
    CWarningWithCheckDlg dlg(nTextId, strCaption, QMessageBox::Information, pParent);
    dlg.exec();
    bShow = !dlg.IsDontShowChecked();
}

// Follows the same rule as ShowHintWithCheck, using the reference-point explanation dialog.
void ShowWhyRefPointsNeed(QWidget* pParent, bool& bShow) {
    if (!bShow) return;
    CMsgWhyRefPointsNeed dlg(pParent);
    dlg.exec();
    bShow = !dlg.IsDontShowChecked();
}
