/*
 * Builds the prompt set that shows the real dialogs: question and warning boxes captioned with the
 * application title, the hint dialogs, the micro view, the job prompts, Qt file dialogs and the
 * format options dialog. The three file prompts share one helper that sets up a QFileDialog from a
 * CFileDialogRequest and writes the chosen filter back into it. The single-file prompts keep only
 * the first selected path, so an empty list becomes an empty text.
 */
#include "Prompts.h"

#include "FormatOptionsDlg.h"
#include "HintDialogs.h"
#include "MicroView.h"
#include "Strings.h"

#include <QFileDialog>

namespace {

// Caption of every message box built below, read from the string table on each call.
QString AppTitle() {
    return QString::fromUtf8(LoadString(IDS_APP_TITLE));
}

// Shared by the three file prompts. Only an accepted dialog writes the chosen filter's index back
// into request.m_nFilter; a cancelled dialog leaves request as it was and yields an empty list.
QStringList RunFileDialog(QWidget* pParent, CFileDialogRequest& request, QFileDialog::AcceptMode mode,
                          QFileDialog::FileMode fileMode) {
    QFileDialog dialog(pParent, request.m_strTitle, request.m_strFolder);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(fileMode);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setNameFilters(request.m_arrFilters);
    // An out-of-range index, such as the -1 that indexOf leaves when no filter matched, keeps the
    // dialog's own default filter.
    if (request.m_nFilter >= 0 && request.m_nFilter < request.m_arrFilters.size())
        dialog.selectNameFilter(request.m_arrFilters[request.m_nFilter]);
    dialog.setDefaultSuffix(request.m_strDefaultSuffix);
    if (!request.m_strFileName.isEmpty()) dialog.selectFile(request.m_strFileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QStringList();
    request.m_nFilter = int(request.m_arrFilters.indexOf(dialog.selectedNameFilter()));
    return dialog.selectedFiles();
}

} // namespace

CUiPrompts CUiPrompts::Interactive() {
    CUiPrompts prompts;
    prompts.m_ask = [](QWidget* pParent, const QString& strText, QMessageBox::StandardButtons buttons) {
        return QMessageBox::question(pParent, AppTitle(), strText, buttons);
    };
    prompts.m_tell = [](QWidget* pParent, const QString& strText) {
        QMessageBox::warning(pParent, AppTitle(), strText);
    };
    prompts.m_hint = ShowHintWithCheck;
    prompts.m_whyRefPoints = ShowWhyRefPointsNeed;
    prompts.m_microView = [](QWidget* pParent, const CMicroViewRequest& request, COptions& options,
                             QPoint& ptPane1, QPoint& ptPane2) {
        return RunMicroView(request, options, pParent, ptPane1, ptPane2);
    };
    prompts.m_jobs = CJobPrompts::Interactive();
    prompts.m_openFile = [](QWidget* pParent, CFileDialogRequest& request) {
        // value(0) turns the empty list of Cancel into an empty path.
        return RunFileDialog(pParent, request, QFileDialog::AcceptOpen, QFileDialog::ExistingFile).value(0);
    };
    prompts.m_openFiles = [](QWidget* pParent, CFileDialogRequest& request) {
        return RunFileDialog(pParent, request, QFileDialog::AcceptOpen, QFileDialog::ExistingFiles);
    };
    prompts.m_saveFile = [](QWidget* pParent, CFileDialogRequest& request) {
        return RunFileDialog(pParent, request, QFileDialog::AcceptSave, QFileDialog::AnyFile).value(0);
    };
    prompts.m_formatOptions = [](QWidget* pParent, int nFormat, COptions& options) {
        return RunFormatOptionsDialog(nFormat, options, pParent);
    };
    return prompts;
}
