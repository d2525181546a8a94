#include "AppContext.h"

#include "OptionsStore.h"

#include <QDir>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

namespace {

std::string ProgramFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path folder = ec ? std::filesystem::current_path(ec) : exe.parent_path();
    std::string str = folder.string();
    if (str.empty() || str.back() != '/') str += '/';
    return str;
}

// A missing or uncreatable data folder falls back to the program folder.
std::string DataFolder(const std::string& strProgramFolder) {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) return strProgramFolder;
    const QString folder = base + QStringLiteral("/Quiltmere x64");
    QDir().mkpath(folder);
    return folder.toStdString() + "/";
}

// An installed program keeps its shipped files in <prefix>/share/quiltmere beside <prefix>/bin;
// a build tree keeps them next to the executable.
std::string ResourceFolder(const std::string& strProgramFolder) {
    std::error_code ec;
    const std::filesystem::path shared =
        std::filesystem::path(strProgramFolder).parent_path().parent_path() / "share" / "quiltmere";
    if (std::filesystem::is_directory(shared, ec)) return shared.string() + "/";
    return strProgramFolder;
}

// The desktop's documents folder as the user's session names it (localized names included), or
// the home folder when it does not exist.
std::string DocumentsFolder() {
    return ExistingFolderOrHome(
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString());
}

} // namespace

void InitAppContext(CAppContext& app, const COptionsStore& store) {
    app.m_strProgramFolder = ProgramFolder();
    app.m_strDataFolder = DataFolder(app.m_strProgramFolder);
    app.m_strResourceFolder = ResourceFolder(app.m_strProgramFolder);
    app.m_arrProjectionNames = {"spherical", "cylindrical", "plane"};
    app.m_options.SetDocumentsFolder(DocumentsFolder());
    store.Load(app.m_options);
    app.m_options.m_bIsAutoMode = false;
    app.m_options.m_bIsArmMode = true;
    app.m_options.m_bIsCropMode = false;
}
