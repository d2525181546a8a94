// Runs "TWAIN Acquire..." three times on a main frame with the remembered device and options given on
// the command line (device, then name=value pairs) and prints how long each command took until the
// page was in the pane, and how often the GUI's event loop ran meanwhile (a 20 ms timer).
// Usage: scan_bench device name=value...   (SANE_CONFIG_DIR and XDG_CONFIG_HOME set by the caller)
#include "AppContext.h"
#include "Commands.h"
#include "MainFrame.h"
#include "OptionsStore.h"
#include "StitchView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: scan_bench device [name=value...]\n");
        return 2;
    }
    CScannerSettings scanner{argv[1], {}};
    for (int i = 2; i < argc; ++i) {
        const std::string strPair = argv[i];
        const size_t nEquals = strPair.find('=');
        if (nEquals != std::string::npos)
            scanner.m_options[strPair.substr(0, nEquals)] = strPair.substr(nEquals + 1);
    }
    if (!COptionsStore().SaveScanner(scanner)) return 1;

    CAppContext context;
    context.m_arrProjectionNames = {"spherical", "cylindrical", "plane"};
    context.m_options.m_nIsShowDemonstrationDlgAtStartup = 0; // the browser would wait for a click
    CMainFrame frame(context);
    CScanPrompts& prompts = frame.Acquisition().Prompts();
    prompts.m_scanDialog = [](QWidget*, CSaneDevice&, const QString&, const CScanPrompts::PreviewFn&) {
        return true;
    };
    prompts.m_tell = [](QWidget*, const QString& strText) {
        std::fprintf(stderr, "%s\n", qPrintable(strText));
    };
    frame.StartUp();
    QApplication::processEvents();

    // The first command also starts the scanner library and shows the first dialog of the
    // program; the later ones are the steady state.
    for (const char* pszRun : {"first", "second", "third"}) {
        int nTicks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&nTicks] { ++nTicks; });
        ticker.start(20);
        QElapsedTimer timer;
        timer.start();
        frame.OnCommand(ID_TWAIN_ACQUIRE);
        const double dSeconds = timer.nsecsElapsed() / 1e9;
        ticker.stop();
        CStitchView* pPane = frame.ActivePane();
        if (!CMainFrame::HasValidImage(pPane)) return 1;
        std::printf("%s_pane_seconds=%.3f width=%u height=%u gui_ticks=%d\n", pszRun, dSeconds,
                    pPane->Image()->Width(), pPane->Image()->Height(), nTicks);
        pPane->SetModified(false);
    }
    return 0;
}
