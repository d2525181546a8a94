// quiltmere: with arguments the command-line driver runs before anything of the GUI exists, so it
// works without a display; without arguments the desktop program starts.
#include "AppContext.h"
#include "CommandLine.h"
#include "Desktop.h"
#include "JobProgress.h"
#include "OptionsStore.h"
#include "metafile/MetafileRenderer.h"

int main(int argc, char** argv) {
    // Cancelling a job also stops a metafile render it is waiting for.
    SetMetafileCancelFlag(&g_bJobCancel);
    CAppContext app;
    InitAppContext(app, COptionsStore());
    int nExitCode = 0;
    if (RunCommandLine(argc, argv, app, nExitCode)) return nExitCode;
    return RunDesktop(argc, argv, app);
}
