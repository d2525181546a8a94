// quiltmere-screenshots: draws the real windows into PNG files for the user's manual: the main window
// with two overlapping example views and their reference points, the General settings page and the
// reference-point explanation. Needs a display (scripts/screenshots runs it under xvfb-run) and a
// settings folder of its own (XDG_CONFIG_HOME), whose defaults it shows.
//   quiltmere-screenshots <output folder> [--main-only] [--fill-screen] [--suffix <text>]
// --fill-screen: the main window takes the screen as at a normal start, instead of a fixed size.
#include "AppContext.h"
#include "ChildFrame.h"
#include "CommandPictures.h"
#include "HintDialogs.h"
#include "MainFrame.h"
#include "OptionsStore.h"
#include "RasterImage.h"
#include "Scene.h"
#include "SettingsDlg.h"
#include "StitchView.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Where scene point (dX, dY) shows in a view cut at `place` of the given size (CutView inverted).
QPoint ViewPoint(const CViewPlacement& place, uint32_t nWidth, uint32_t nHeight, double dX, double dY) {
    const double a = place.m_dAngleDeg * 3.14159265358979323846 / 180.0;
    const double dx = dX - place.m_dCenterX, dy = dY - place.m_dCenterY;
    const double du = place.m_dScale * (std::cos(a) * dx + std::sin(a) * dy);
    const double dv = place.m_dScale * (-std::sin(a) * dx + std::cos(a) * dy);
    return QPoint(int(std::lround(du + (nWidth - 1) / 2.0)), int(std::lround(dv + (nHeight - 1) / 2.0)));
}

// Lets pending layouts and paints happen before a widget is grabbed.
void Settle() {
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

bool Save(QWidget& widget, const QString& strPath) {
    Settle();
    if (widget.grab().save(strPath)) return true;
    std::fprintf(stderr, "quiltmere-screenshots: cannot write %s\n", qPrintable(strPath));
    return false;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quiltmere x64"));
    QApplication::setWindowIcon(AppIcon());
    if (argc < 2) {
        std::fprintf(
            stderr,
            "usage: quiltmere-screenshots <output folder> [--main-only] [--fill-screen] [--suffix <text>]\n");
        return 2;
    }
    const QString strOut = QString::fromLocal8Bit(argv[1]);
    bool bMainOnly = false;
    bool bFillScreen = false;
    QString strSuffix;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--main-only") == 0)
            bMainOnly = true;
        else if (std::strcmp(argv[i], "--fill-screen") == 0)
            bFillScreen = true;
        else if (std::strcmp(argv[i], "--suffix") == 0 && i + 1 < argc)
            strSuffix = QString::fromLocal8Bit(argv[++i]);
    }
    if (!QDir().mkpath(strOut)) return 1;

    // Two overlapping views of a map, the second slightly turned and scaled.
    const uint32_t nWidth = 560, nHeight = 420;
    std::vector<std::unique_ptr<CRasterImage>> views;
    std::vector<CViewPlacement> places;
    if (!MakeViewChain(SCENE_MAP, 11, 2, nWidth, nHeight, 0.45, false, views, nullptr, &places)) return 1;
    QTemporaryDir temp;
    const QString strView1 = temp.filePath(QStringLiteral("Map-west.jpg"));
    const QString strView2 = temp.filePath(QStringLiteral("Map-east.jpg"));
    if (!views[0]->SaveFile(strView1.toStdString(), FORMAT_JPG) ||
        !views[1]->SaveFile(strView2.toStdString(), FORMAT_JPG))
        return 1;

    CAppContext app;
    InitAppContext(app, COptionsStore());
    app.m_options.m_bIsScreenShotMode = !bFillScreen;
    app.m_options.m_nScreenShotModeMainFrameWidth = 1040;
    app.m_options.m_nScreenShotModeMainFrameHeight = 700;
    app.m_options.m_nIsShowDemonstrationDlgAtStartup = 0; // the browser would wait for a click
    CMainFrame frame(app);
    // Nothing may wait for an answer here.
    frame.Prompts().m_tell = [](QWidget*, const QString&) {};
    frame.Prompts().m_hint = [](QWidget*, int, const QString&, bool&) {};
    frame.Prompts().m_whyRefPoints = [](QWidget*, bool&) {};
    frame.StartUp();
    CChildFrame* pChild = frame.ActiveChild();
    if (!pChild || pChild->OpenImageFile(pChild->PaneView(1), strView1) != 0 ||
        pChild->OpenImageFile(pChild->PaneView(2), strView2) != 0)
        return 1;
    pChild->showMaximized();
    // Two features in the middle of the overlap, one above the other.
    const double dMidX = (places[0].m_dCenterX + places[1].m_dCenterX) / 2.0;
    const double dTopY = places[0].m_dCenterY - nHeight * 0.25,
                 dBottomY = places[0].m_dCenterY + nHeight * 0.25;
    for (int nPane = 1; nPane <= 2; ++nPane) {
        const CViewPlacement& place = places[size_t(nPane - 1)];
        pChild->PaneView(nPane)->SetFirstPoint(ViewPoint(place, nWidth, nHeight, dMidX, dTopY));
        pChild->PaneView(nPane)->SetSecondPoint(ViewPoint(place, nWidth, nHeight, dMidX, dBottomY));
    }
    frame.Tools().TogglePoint(1);
    bool bOk = Save(frame, strOut + QStringLiteral("/main-window") + strSuffix + QStringLiteral(".png"));
    if (!bMainOnly) {
        CSettingsSheet sheet(app.m_options, &frame);
        sheet.show();
        bOk =
            Save(sheet, strOut + QStringLiteral("/settings-general") + strSuffix + QStringLiteral(".png")) &&
            bOk;
        sheet.hide();
        CMsgWhyRefPointsNeed why(&frame);
        why.show();
        bOk = Save(why,
                   strOut + QStringLiteral("/reference-points-hint") + strSuffix + QStringLiteral(".png")) &&
              bOk;
        why.hide();
    }
    return bOk ? 0 : 1;
}
