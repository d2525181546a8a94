// CAppContext: the program-wide state that exists before any window: the live and backup settings,
// the program and data folders and the command-line-run flag. Owned by main; the GUI and the
// command-line driver borrow it. Used on the main thread only.
#pragma once

#include "Options.h"

#include <string>
#include <vector>

class COptionsStore;

struct CAppContext {
    COptions m_options;       // live settings
    COptions m_backupOptions; // values kept while a demonstration task runs
    std::vector<std::string> m_arrProjectionNames;
    std::string m_strProgramFolder; // folder of the executable, ending in "/"
    std::string m_strDataFolder;    // per-user data folder + "Quiltmere x64/", or the program folder
    // Shipped read-only files (manual "help/", "Example_images/"): <prefix>/share/quiltmere/ when
    // installed, the program folder when run from the build tree. Ends in "/".
    std::string m_strResourceFolder;
    bool m_bCommandLineRun = false;
};

// The start-up steps before the command-line driver: folders, projection names, the documents
// folder as the default of the folder settings, settings loaded from `store` and the three
// start-up overrides (manual mode, pan tool on, crop tool off).
void InitAppContext(CAppContext& app, const COptionsStore& store);
