// quiltmere: with arguments the command-line driver runs before anything of the GUI exists, so it
// works without a display; without arguments the desktop program starts.
#include "AppContext.h"
#include "CommandLine.h"
#include "Desktop.h"
#include "OptionsStore.h"

int main(int argc, char** argv) {
    CAppContext app;
    InitAppContext(app, COptionsStore());
    int nExitCode = 0;
    if (RunCommandLine(argc, argv, app, nExitCode)) return nExitCode;
    return RunDesktop(argc, argv, app);
}
