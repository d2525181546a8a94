// Help, Web Page and About, the toolbar pictures and the main toolbar on a narrow screen.
#include "UiFixture.h"

#include "About.h"
#include "CommandPictures.h"
#include "CommandTable.h"
#include "Commands.h"
#include "Pictures.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <filesystem>
#include <fstream>

namespace {

// Takes the URLs QDesktopServices would hand to the desktop, so no browser starts.
class CUrlCatcher : public QObject {
    Q_OBJECT
  public:
    // Registers this object as the handler for each scheme, so QDesktopServices::openUrl calls
    // Open by name instead of the desktop. This is why Open is Q_INVOKABLE.
    explicit CUrlCatcher(const QStringList& schemes) : m_schemes(schemes) {
        for (const QString& strScheme : m_schemes)
            QDesktopServices::setUrlHandler(strScheme, this, "Open");
    }
    // The handlers are removed on destruction, so later URLs are not routed to a deleted object.
    ~CUrlCatcher() override {
        for (const QString& strScheme : m_schemes)
            QDesktopServices::unsetUrlHandler(strScheme);
    }
    // Each URL is recorded in call order, so a test can check both how many URLs were opened and
    // which ones.
    Q_INVOKABLE void Open(const QUrl& url) { m_opened << url; }

    QList<QUrl> m_opened;

  private:
    QStringList m_schemes;
};

// Whether any pixel of column x is not transparent.
bool ColumnHasInk(const QImage& image, int x) {
    // Alpha above 64 of 255 counts as ink, so faint edge pixels alone do not make a column count.
    for (int y = 0; y < image.height(); ++y)
        if (qAlpha(image.pixel(x, y)) > 64) return true;
    return false;
}

} // namespace

// The manual is created under the resource folder, which is given with a trailing separator. Help
// must open it as a local file URL and show no message.
TEST_F(CUiTest, HelpOpensTheManualInTheResourceFolder) {
    std::filesystem::create_directories(m_dir / "share" / "help");
    std::ofstream(m_dir / "share" / "help" / "index.html") << "<html></html>";
    m_app.m_strResourceFolder = (m_dir / "share").string() + "/";
    NewFrame();
    Start();
    CUrlCatcher catcher({QStringLiteral("file")});
    m_pFrame->OnCommand(ID_HELP);
    ASSERT_EQ(catcher.m_opened.size(), 1);
    EXPECT_EQ(catcher.m_opened[0].toLocalFile(),
              QString::fromStdString((m_dir / "share/help/index.html").string()));
    EXPECT_TRUE(m_told.isEmpty()) << m_told.join('\n').toStdString();
}

TEST_F(CUiTest, HelpWithoutTheManualSaysWhereItShouldBe) {
    // The "empty" folder is never created, so the manual cannot be found there.
    m_app.m_strResourceFolder = (m_dir / "empty").string() + "/";
    NewFrame();
    Start();
    CUrlCatcher catcher({QStringLiteral("file")});
    m_pFrame->OnCommand(ID_HELP);
    // Nothing is opened. Exactly one message is shown, and it contains the full path where the
    // manual was looked for.
    EXPECT_TRUE(catcher.m_opened.isEmpty());
    ASSERT_EQ(m_told.size(), 1);
    EXPECT_TRUE(m_told[0].contains(QString::fromStdString((m_dir / "empty/help/index.html").string())))
        << m_told[0].toStdString();
}

// The expected outcome depends on what ProjectUrl() gives for this build. Both http and https are
// caught, so the page is intercepted whichever scheme it uses.
TEST_F(CUiTest, WebPageOpensTheProjectPageOrSaysTheBuildHasNone) {
    Start();
    CUrlCatcher catcher({QStringLiteral("http"), QStringLiteral("https")});
    m_pFrame->OnCommand(ID_HELP_WEB_PAGE);
    const QString strUrl = QString::fromUtf8(ProjectUrl());
    if (strUrl.isEmpty()) {
        EXPECT_TRUE(catcher.m_opened.isEmpty());
        ASSERT_EQ(m_told.size(), 1);
        EXPECT_TRUE(m_told[0].contains(QStringLiteral("no project web page"))) << m_told[0].toStdString();
    } else {
        ASSERT_EQ(catcher.m_opened.size(), 1);
        EXPECT_EQ(catcher.m_opened[0], QUrl(strUrl));
        EXPECT_TRUE(m_told.isEmpty());
    }
}

TEST_F(CUiTest, AboutNamesVersionLicenceAndLinks) {
    // The manual path contains a space and angle brackets, so both the URL escaping and the
    // rich-text escaping are exercised.
    const QString strText =
        AboutText(QStringLiteral("Quiltmere x64"), QStringLiteral("/opt/q <1>/help/index.html"));
    EXPECT_TRUE(strText.contains(QStringLiteral("<b>Quiltmere x64</b> Version 4.0")))
        << strText.toStdString();
    // Any non-blank word after "Licence: " passes, so the licence name itself is not fixed.
    EXPECT_TRUE(strText.contains(QRegularExpression(QStringLiteral("Licence: \\S+"))))
        << strText.toStdString();
    // The manual's link is a file URL, its shown path escaped for rich text.
    EXPECT_TRUE(strText.contains(QStringLiteral("href=\"file:///opt/q%20%3C1%3E/help/index.html\"")))
        << strText.toStdString();
    // The shown path turns < and > into entities but keeps the space. The link's URL
    // percent-encodes all three.
    EXPECT_TRUE(strText.contains(QStringLiteral("/opt/q &lt;1&gt;/help/index.html")));
}

TEST(CommandPictures, EveryNamedToolbarPictureExistsAndTheAppIconDraws) {
    // A glyph written like a picture name must name one: a typo would show as letters.
    const QRegularExpression name(QStringLiteral("^[a-z0-9]+(-[a-z0-9]+)+$|^[a-z]{3,}$"));
    // The pattern accepts hyphenated lowercase names such as "point-1", or a single lowercase word
    // of three or more letters. Glyphs that do not match, like a digit, count as plain text and
    // are skipped.
    for (const CCommand& command : MainFrameCommands()) {
        if (!command.m_pszGlyph) continue;
        const QString strGlyph = QString::fromUtf8(command.m_pszGlyph);
        if (!name.match(strGlyph).hasMatch()) continue;
        EXPECT_FALSE(OwnCommandPicture(strGlyph).isNull()) << command.m_nId << " " << command.m_pszGlyph;
    }
    // These two pictures are looked up by name as well.
    for (const char* pszSwap : {"swap-side-by-side", "swap-stacked"})
        EXPECT_FALSE(OwnCommandPicture(QString::fromLatin1(pszSwap)).isNull()) << pszSwap;
    // An unknown name gives a null icon, which is what lets the checks above fail.
    EXPECT_TRUE(OwnCommandPicture(QStringLiteral("no-such-picture")).isNull());
    // Drawn, not just found: the SVG support the pictures need is there.
    const QImage icon = AppIcon().pixmap(QSize(48, 48)).toImage();
    // The icon is rendered at 48×48. Column 24 runs through the middle, so a blank render would
    // fail.
    ASSERT_FALSE(icon.isNull());
    EXPECT_TRUE(ColumnHasInk(icon, 24));
}

// Each toolbar picture rendered at 26×24 must reach column 25, the last one. The picture used in
// the explanation must match it pixel for pixel.
TEST(CommandPictures, PointToolGlyphsReachTheRightEdgeAndTheExplanationShowsTheSameButtons) {
    // The label continues the glyph ("1" + "'st point"): the glyph must end at the picture's edge.
    const std::pair<const char*, QPixmap> pictures[] = {{"point-1", PointButtonPicture(1)},
                                                        {"point-2", PointButtonPicture(2)},
                                                        {"auto-point", AutoSearchButtonPicture()}};
    for (const auto& [pszName, explained] : pictures) {
        const QImage toolbar =
            OwnCommandPicture(QString::fromLatin1(pszName)).pixmap(QSize(26, 24)).toImage();
        ASSERT_EQ(toolbar.size(), QSize(26, 24)) << pszName;
        EXPECT_TRUE(ColumnHasInk(toolbar, 25)) << pszName;
        EXPECT_EQ(explained.toImage(), toolbar) << pszName;
    }
}

TEST_F(CUiTest, EveryMainToolbarButtonStaysOnTheToolbarWhenTheWindowIsNarrow) {
    Start();
    QToolBar* pBar = m_pFrame->MainToolBar();
    // Labelled means each button shows its text beside its icon.
    const auto labelled = [pBar] { return pBar->toolButtonStyle() == Qt::ToolButtonTextBesideIcon; };
    // Every action except a separator must have a button that is visible on the bar.
    const auto allShown = [pBar] {
        for (QAction* pAction : pBar->actions()) {
            QWidget* pButton = pBar->widgetForAction(pAction);
            if (!pAction->isSeparator() && (!pButton || !pButton->isVisible())) return false;
        }
        return true;
    };
    // At 1400 pixels wide the labels fit.
    m_pFrame->resize(1400, 700);
    // QTRY_VERIFY keeps processing events until the condition holds or it times out, because the
    // bar changes its style only after the resize has been handled.
    QTRY_VERIFY(labelled());
    QTRY_VERIFY(allShown());
    // The label is what follows the "1" drawn in the glyph.
    EXPECT_EQ(m_pFrame->Action(ID_STITCH_SET_PIXEL_1)->iconText(), "'st point");
    // As on a small screen at scale factor 2: the labels go, the buttons stay.
    m_pFrame->resize(420, 500);
    QTRY_VERIFY(!labelled());
    QTRY_VERIFY(allShown());
    // Widening again must bring the labels back, so the switch works both ways.
    m_pFrame->resize(1400, 700);
    QTRY_VERIFY(labelled());
}

#include "HelpAndPicturesTest.moc"
