/*
 * Builds the modal task browser and its drawn task pictures. The constructor lays out four task
 * buttons, each a picture button and a link that both call Choose with the same number, above the
 * speed radios and the start-up check box. Choose copies the speed and check box into the live
 * settings, records the button and accepts, while Close only rejects. TaskPicture paints each
 * picture with small painters for photo sheets, plan sheets and numbered points.
 */
#include "DemonstrationDlg.h"

#include "Hyperlink.h"
#include "Options.h"
#include "Strings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kPictureWidth = 160;
constexpr int kPictureHeight = 110;

// A sheet with a landscape: sky, two ridges, a sun.
void PaintPhoto(QPainter& p, QRectF rc) {
    // Sky fill first; the ridge polygon below covers its lower part.
    p.fillRect(rc, QColor(140, 185, 230));
    QPainterPath ridge;
    // The path runs from the bottom-left corner up through four ridge points to the bottom-right
    // corner, so filling it closes it along the bottom edge.
    ridge.moveTo(rc.bottomLeft());
    ridge.lineTo(rc.left(), rc.top() + rc.height() * 0.6);
    ridge.lineTo(rc.left() + rc.width() * 0.35, rc.top() + rc.height() * 0.3);
    ridge.lineTo(rc.left() + rc.width() * 0.6, rc.top() + rc.height() * 0.55);
    ridge.lineTo(rc.right(), rc.top() + rc.height() * 0.35);
    ridge.lineTo(rc.bottomRight());
    p.fillPath(ridge, QColor(70, 110, 70));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 220, 90));
    // The sun sits one fifth of the width in from the right and one fifth of the height down, with
    // a 5 px radius.
    p.drawEllipse(QPointF(rc.right() - rc.width() * 0.2, rc.top() + rc.height() * 0.2), 5, 5);
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rc);
}

// A sheet of a plan: paper, blocks and streets.
void PaintPlan(QPainter& p, QRectF rc, const QColor& paper) {
    p.fillRect(rc, paper);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    // Three inner lines each way divide the sheet into quarters; the verticals lean 6 px left at
    // the bottom and the horizontals drop 4 px across, so streets are not square.
    for (int i = 1; i < 4; ++i) {
        p.drawLine(QPointF(rc.left() + rc.width() * i / 4, rc.top()),
                   QPointF(rc.left() + rc.width() * i / 4 - 6, rc.bottom()));
        p.drawLine(QPointF(rc.left(), rc.top() + rc.height() * i / 4),
                   QPointF(rc.right(), rc.top() + rc.height() * i / 4 + 4));
    }
    p.setPen(QPen(QColor(40, 90, 190), 2));
    // Angles count in sixteenths of a degree, so 90 * 16 draws a quarter arc, from 0 to 90
    // degrees, as the river.
    p.drawArc(rc.adjusted(-rc.width() * 0.3, rc.height() * 0.3, -rc.width() * 0.2, rc.height() * 0.9), 0,
              90 * 16);
    p.setPen(QPen(Qt::black, 1));
    p.drawRect(rc);
}

void PaintPoint(QPainter& p, QPointF pt, const QString& strDigit) {
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(QColor(255, 60, 60));
    p.drawEllipse(pt, 4, 4);
    p.setPen(Qt::white);
    // The digit sits 5 px right and 3 px above the dot's centre.
    p.drawText(pt + QPointF(5, -3), strDigit);
}

} // namespace

QPixmap CDemonstrationDlg::TaskPicture(int nButton) {
    QPixmap pixmap(kPictureWidth, kPictureHeight);
    // The light grey fill shows in the margins the sheets leave uncovered.
    pixmap.fill(QColor(235, 235, 235));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (nButton) {
    case 1: // two overlapping sheets of a drawing
        PaintPlan(p, QRectF(12, 14, 84, 70), QColor(250, 250, 240));
        PaintPlan(p, QRectF(62, 26, 84, 70), QColor(245, 245, 232));
        break;
    case 2: // three overlapping photographs
        for (int i = 0; i < 3; ++i)
            PaintPhoto(p, QRectF(8 + i * 46, 18 + (i % 2) * 10, 62, 64));
        break;
    case 3: // a map in four overlapping parts
        for (int i = 0; i < 4; ++i)
            PaintPlan(p, QRectF(18 + (i % 2) * 60, 8 + (i / 2) * 46, 68, 52), QColor(236, 230, 200));
        break;
    default: { // two pictures joined by two point pairs
        PaintPhoto(p, QRectF(10, 16, 76, 78));
        PaintPhoto(p, QRectF(74, 16, 76, 78));
        // Both points lie at x = 80, inside the 10 px overlap of the two photos (74..86), where a
        // reference pair joins them.
        PaintPoint(p, QPointF(80, 30), QStringLiteral("1"));
        PaintPoint(p, QPointF(80, 80), QStringLiteral("2"));
        p.setPen(QPen(QColor(255, 60, 60), 2, Qt::DashLine));
        p.drawLine(QPointF(80, 30), QPointF(80, 80));
        break;
    }
    }
    return pixmap;
}

CDemonstrationDlg::CDemonstrationDlg(COptions& options, QWidget* pParent)
    : QDialog(pParent), m_options(options) {
    setWindowTitle(QStringLiteral("Quiltmere Panorama Demonstration"));
    const QString texts[4] = {QStringLiteral("Semi-automatic drawing stitching"),
                              QString::fromUtf8(LoadString(IDS_DEMO_PHOTO_TASK)),
                              QStringLiteral("Semi-automatic map stitching (2x2)"),
                              QStringLiteral("Stitch Manual")};
    auto* pTasks = new QGridLayout;
    // Button number i + 1 is what ChosenButton later reports, matching TaskPicture and the text
    // order.
    for (int i = 0; i < 4; ++i) {
        auto* pPicture = new QToolButton;
        pPicture->setIcon(QIcon(TaskPicture(i + 1)));
        pPicture->setIconSize(QSize(kPictureWidth, kPictureHeight));
        pPicture->setAutoRaise(true);
        auto* pLink = new CHyperlink(texts[i]);
        connect(pPicture, &QToolButton::clicked, this, [this, i] { Choose(i + 1); });
        connect(pLink, &CHyperlink::activated, this, [this, i] { Choose(i + 1); });
        // Each task takes two grid rows, picture then link: task 3 (i = 2) lands in rows 2 and 3
        // of column 0.
        pTasks->addWidget(pPicture, (i / 2) * 2, i % 2, Qt::AlignCenter);
        pTasks->addWidget(pLink, (i / 2) * 2 + 1, i % 2, Qt::AlignCenter);
        m_pPictures[i] = pPicture;
        m_pLinks[i] = pLink;
    }

    auto* pSpeedBox = new QGroupBox(QStringLiteral("Demonstration Speed"));
    auto* pSpeedLayout = new QHBoxLayout(pSpeedBox);
    const char* speeds[3] = {"Slow", "Medium", "Fast"};
    for (int i = 0; i < 3; ++i) {
        m_pSpeeds[i] = new QRadioButton(QString::fromLatin1(speeds[i]));
        pSpeedLayout->addWidget(m_pSpeeds[i]);
    }
    // Clamping lets a stored speed outside 0..2 still check one radio: 5 checks "Fast", -1 checks
    // "Slow".
    m_pSpeeds[std::clamp(options.m_nDemonstrationSpeed, 0, 2)]->setChecked(true);

    m_pStartup = new QCheckBox(QStringLiteral("Show Demonstration dialog at startup"));
    m_pStartup->setChecked(options.m_nIsShowDemonstrationDlgAtStartup != 0);
    // Written on every click, so the check box setting stays even when the dialog is closed
    // without a task.
    connect(m_pStartup, &QCheckBox::clicked, this,
            [this](bool bChecked) { m_options.m_nIsShowDemonstrationDlgAtStartup = bChecked ? 1 : 0; });

    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Close);
    m_pClose = pButtons->button(QDialogButtonBox::Close);
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(pTasks);
    pLayout->addWidget(pSpeedBox);
    pLayout->addWidget(m_pStartup);
    pLayout->addWidget(pButtons);
}

void CDemonstrationDlg::Choose(int nButton) {
    for (int i = 0; i < 3; ++i)
        if (m_pSpeeds[i]->isChecked()) m_options.m_nDemonstrationSpeed = i;
    m_options.m_nIsShowDemonstrationDlgAtStartup = m_pStartup->isChecked() ? 1 : 0;
    m_nChosen = nButton;
    accept();
}
