// The windowed program: main frame, one empty document window in manual mode, the message loop,
// and the settings and recent files saved at exit.
#include "Desktop.h"
#include "AppContext.h"
#include "CommandPictures.h"
#include "MainFrame.h"
#include "OptionsStore.h"

#include <QApplication>

int RunDesktop(int argc, char** argv, CAppContext& app) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quiltmere x64"));
    // The desktop matches the windows to the menu entry and shows its icon, not the toolkit's.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kAppId));
    QApplication::setWindowIcon(AppIcon());
    CMainFrame frame(app);
    frame.StartUp();
    const int nExitCode = QApplication::exec();
    COptionsStore().Save(app.m_options);
    frame.SaveRecentFiles();
    return nExitCode;
}
