/*
 * Runs the search, stitch and side-by-side jobs on one worker thread while a modal progress dialog
 * runs on the GUI thread. m_bRunning is shared between them: RunJob sets it before the thread
 * starts, and the worker clears it as its last step, which ends the dialog. WaitIdle keeps the
 * runs one at a time. The worker never touches widgets directly; messages, questions and pane
 * updates go through OnGuiThread, which blocks until the GUI thread has run them. Each job works
 * on a copy of the options taken at launch and leaves its outcome in m_nSearchResult,
 * m_nStitchResult and m_pResult. TakeValidResult hands the stitched image over.
 */
#include "JobRunner.h"

#include "HintDialogs.h"
#include "Orvaneer.h"
#include "ProgressDlg.h"
#include "SearchJob.h"
#include "SearchSettings.h"
#include "SettingsDlg.h"
#include "StitchView.h"
#include "Strings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>
#include <cstdio>
#include <new>
#include <system_error>

namespace {

QString Printf(const char* pszFormat, double dValue) {
    char buffer[64];
    // Output longer than 63 characters is cut off.
    std::snprintf(buffer, sizeof buffer, pszFormat, dValue);
    return QString::fromUtf8(buffer);
}

// Runs fn on the GUI thread and waits for it.
void OnGuiThread(const std::function<void()>& fn) {
    // A blocking queued call waits for the GUI thread, so this must only be called from the
    // worker; from the GUI thread it would deadlock.
    QMetaObject::invokeMethod(QCoreApplication::instance(), fn, Qt::BlockingQueuedConnection);
}

C2DPoint ToPoint(QPoint pt) {
    return C2DPoint{double(pt.x()), double(pt.y())};
}

} // namespace

CJobPrompts CJobPrompts::Interactive() {
    CJobPrompts prompts;
    prompts.m_message = [](QWidget* pParent, const QString& strText, QMessageBox::Icon icon) {
        QMessageBox box(icon, LoadString(IDS_APP_TITLE), strText, QMessageBox::Ok, pParent);
        box.exec();
    };
    prompts.m_question = [](QWidget* pParent, const QString& strText) {
        return QMessageBox::question(pParent, LoadString(IDS_APP_TITLE), strText,
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    prompts.m_refPointsNeeded = [](QWidget* pParent) {
        CRefPointsNeededDlg dlg(pParent);
        dlg.exec();
    };
    // The options change only when the settings sheet is accepted.
    prompts.m_settings = [](QWidget* pParent, COptions& options) {
        CSettingsSheet sheet(options, pParent);
        if (sheet.exec() == QDialog::Accepted) sheet.WriteTo(options);
    };
    return prompts;
}

CJobRunner::CJobRunner(COptions& options, CJobPrompts prompts)
    : m_options(options), m_prompts(std::move(prompts)), m_progressFn(ReportJobProgress) {}

// Waiting here keeps the worker from outliving the members its lambda uses.
CJobRunner::~CJobRunner() {
    WaitIdle();
}

void CJobRunner::WaitIdle() {
    // The worker may be waiting for the GUI thread to show a box: keep serving events.
    while (m_bRunning) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // The flag drops at the worker's last step, so this join returns quickly.
    if (m_worker.joinable()) m_worker.join();
}

bool CJobRunner::RunJob(QWidget* pParent, int nMode, std::function<void()> job) {
    // Assigning to a still-joinable std::thread would terminate the program, so the previous
    // worker is reaped first.
    WaitIdle();
    m_pParent = pParent;
    // Set before the thread starts, so that the first tick cannot see a job that has not begun
    // and a Cancel pressed at once is not wiped out by the job's start.
    g_bJobCancel = false;
    g_nJobProgress = 0;
    m_bRunning = true;
    CProgressDlg dlg(nMode, m_bRunning, pParent);
    dlg.CancelButton()->setEnabled(m_bCancelEnabled);
    try {
        m_worker = std::thread([this, job = std::move(job)] {
            job();
            // Clearing the cancel flag before m_bRunning means that whoever sees the job end also
            // sees no stale Cancel.
            g_bJobCancel = false;
            m_bRunning = false;
        });
    } catch (const std::system_error&) {
        // No thread to be had: the job does not run and nothing is placed.
        m_bRunning = false;
        // With no worker started, m_bRunning is already false and no progress dialog is shown.
        m_prompts.m_message(pParent, LoadString(IDS_MEMORY_ALLOCATION_ERROR), QMessageBox::NoIcon);
        return false;
    }
    return dlg.exec() == QDialog::Accepted;
}

void CJobRunner::TellOnGui(const QString& strText, QMessageBox::Icon icon) {
    // The text and icon are copied into the call. m_pParent is read on the GUI thread and gives
    // null if the parent window is gone.
    OnGuiThread([this, strText, icon] { m_prompts.m_message(m_pParent.data(), strText, icon); });
}

bool CJobRunner::AskOnGui(const QString& strText) {
    bool bYes = false;
    // Capturing bYes by reference works because OnGuiThread returns only after the question has
    // been answered.
    OnGuiThread([this, strText, &bYes] { bYes = m_prompts.m_question(m_pParent.data(), strText); });
    return bYes;
}

bool CJobRunner::RunSearch(QWidget* pParent, const CJobPanes& panes) {
    if (!panes.m_pPane1 || !panes.m_pPane2) return false;
    panes.m_pPane1->ClearFirstPoint();
    panes.m_pPane2->ClearSecondPoint();
    // An empty pane is searched as an empty image, which ends in too few vectors.
    static const CRasterImage emptyImage;
    const CRasterImage* pImage1 = panes.m_pPane1->HasImage() ? panes.m_pPane1->Image() : &emptyImage;
    const CRasterImage* pImage2 = panes.m_pPane2->HasImage() ? panes.m_pPane2->Image() : &emptyImage;
    const QPointer<CStitchView> pView1(panes.m_pPane1), pView2(panes.m_pPane2);
    // The job uses this copy, so changing the settings while it runs has no effect on it.
    const COptions options = m_options;
    const bool bOk = RunJob(pParent, JOB_SEARCH, [=, this] {
        const CSearchJobResult found =
            RunSearchJob(*pImage1, *pImage2, SearchParamsOf(options), panes.m_nOrientation, m_progressFn);
        FinishSearch(found, pView1, pView2, options);
    });
    if (bOk) {
        panes.m_pPane1->viewport()->update();
        panes.m_pPane2->viewport()->update();
    }
    return bOk;
}

void CJobRunner::FinishSearch(const CSearchJobResult& found, const QPointer<CStitchView>& pView1,
                              const QPointer<CStitchView>& pView2, const COptions& options) {
    if (options.m_nIsShowTimer)
        TellOnGui(Printf(LoadString(IDS_FIND_REF_POINTS_TIME), found.m_dSeconds), QMessageBox::Information);
    if (found.m_bOutOfMemory) TellOnGui(QString::fromStdString(found.m_strError), QMessageBox::NoIcon);
    if (found.m_nResult == SEARCH_POINTS_FOUND) {
        // found is captured by reference, which works because the call blocks until the lambda has
        // run.
        OnGuiThread([&] {
            // The panes are checked here, on their own thread.
            if (!pView1 || !pView2) return;
            pView1->SetFirstPoint(QPoint(found.p11.x, found.p11.y));
            pView2->SetFirstPoint(QPoint(found.p21.x, found.p21.y));
            pView1->SetSecondPoint(QPoint(found.p12.x, found.p12.y));
            pView2->SetSecondPoint(QPoint(found.p22.x, found.p22.y));
        });
    } else {
        // Any result other than cancelled or too few vectors reports that reference points could
        // not be selected.
        const int nText = found.m_nResult == SEARCH_CANCELED          ? IDS_SEARCH_CANCELED
                          : found.m_nResult == SEARCH_TOO_FEW_VECTORS ? IDS_REF_POINTS_NOT_FOUND
                                                                      : IDS_CANT_SELECT_REF_POINTS;
        TellOnGui(LoadString(nText), QMessageBox::NoIcon);
    }
    m_nSearchResult = found.m_nResult;
}

std::unique_ptr<CRasterImage> CJobRunner::RunStitch(QWidget* pParent, const CJobPanes& panes) {
    if (!panes.m_pPane1 || !panes.m_pPane2) return nullptr;
    CStitchView& pane1 = *panes.m_pPane1;
    CStitchView& pane2 = *panes.m_pPane2;
    const bool set[4] = {pane1.IsFirstPointSet(), pane1.IsSecondPointSet(), pane2.IsFirstPointSet(),
                         pane2.IsSecondPointSet()};
    // With no point set at all, the user gets the button hint. With only some set, the user gets a
    // plain message.
    if (!set[0] && !set[1] && !set[2] && !set[3]) {
        m_prompts.m_refPointsNeeded(pParent);
        return nullptr;
    }
    if (!(set[0] && set[1] && set[2] && set[3])) {
        m_prompts.m_message(pParent, "You must set two pairs of reference points before stitching.",
                            QMessageBox::Information);
        return nullptr;
    }
    // The settings sheet may change m_options, so the job's copy is taken after it.
    if (m_options.m_nIsShowOptionsBeforeStitching) m_prompts.m_settings(pParent, m_options);
    if (!pane1.HasImage() || !pane2.HasImage()) return nullptr;
    // Order: pane 1's first and second points, then pane 2's; StitchJob splits them at index 2.
    const std::array<C2DPoint, 4> points = {ToPoint(pane1.FirstPoint()), ToPoint(pane1.SecondPoint()),
                                            ToPoint(pane2.FirstPoint()), ToPoint(pane2.SecondPoint())};
    const COptions options = m_options;
    const CRasterImage* pImage1 = pane1.Image();
    const CRasterImage* pImage2 = pane2.Image();
    const bool bOk = RunJob(pParent, JOB_STITCH, [=, this] {
        StitchJob(pImage1, pImage2, points, panes.m_nOrientation, options, false);
    });
    return TakeValidResult(bOk);
}

std::unique_ptr<CRasterImage> CJobRunner::RunSideBySide(QWidget* pParent, const CJobPanes& panes) {
    if (!panes.m_pPane1 || !panes.m_pPane2 || !panes.m_pPane1->HasImage() || !panes.m_pPane2->HasImage())
        return nullptr;
    const COptions options = m_options;
    const CRasterImage* pImage1 = panes.m_pPane1->Image();
    const CRasterImage* pImage2 = panes.m_pPane2->Image();
    const bool bOk = RunJob(pParent, JOB_SIDE_BY_SIDE, [=, this] {
        StitchJob(pImage1, pImage2, {}, panes.m_nOrientation, options, true);
    });
    return TakeValidResult(bOk);
}

std::unique_ptr<CRasterImage> CJobRunner::TakeValidResult(bool bOk) {
    // Only reached with the worker ended when bOk: the dialog closes after the flag dropped.
    if (!bOk || m_bRunning) return nullptr;
    // Reaps the finished worker before m_pResult is moved out.
    if (m_worker.joinable()) m_worker.join();
    if (m_nStitchResult != STITCH_DONE || !m_pResult || !m_pResult->IsValid()) return nullptr;
    return std::move(m_pResult);
}

void CJobRunner::StitchJob(const CRasterImage* pImage1, const CRasterImage* pImage2,
                           const std::array<C2DPoint, 4>& points, int nOrientation, const COptions& options,
                           bool bSideBySide) {
    m_nStitchResult = STITCH_DONE;
    int nResult = STITCH_NO_RESULT;
    QElapsedTimer watch;
    watch.start();
    try {
        // The result image is created anew for each run and takes image 1's format.
        m_pResult = std::make_unique<CRasterImage>();
        m_pResult->SetFormat(pImage1->Format());
        COrvaneer job;
        job.SetQuestionFn(
            [this](const std::string& strText) { return AskOnGui(QString::fromStdString(strText)); });
        job.SetErrorReportFn([this](const std::string& strText) {
            TellOnGui(QString::fromStdString(strText), QMessageBox::NoIcon);
        });
        if (bSideBySide) {
            job.SetUpSideBySide(pImage1, pImage2, m_pResult.get(), nOrientation, options);
        } else {
            const C2DPoint points1[2] = {points[0], points[1]};
            const C2DPoint points2[2] = {points[2], points[3]};
            job.SetUp(pImage1, pImage2, m_pResult.get(), nOrientation, points1, points2, options,
                      m_progressFn, 1);
        }
        // The restart leaves setup out, so the reported time covers only the stitching call.
        watch.restart();
        nResult = bSideBySide ? job.StitchSideBySide() : job.Stitch();
    } catch (const std::bad_alloc&) {
        // A half-made result is of no use; the code below reports the failure.
        if (m_pResult) {
            m_pResult->Destroy();
            m_pResult->SetLastError(LoadString(IDS_MEMORY_ALLOCATION_ERROR));
        }
        nResult = STITCH_NO_RESULT;
    }
    if (options.m_nIsShowTimer)
        TellOnGui(Printf("Stitching time = %5.2lf sec", double(watch.elapsed()) / 1000.0),
                  QMessageBox::Information);
    QString strMessage;
    // A side-by-side out-of-memory result has its own message. A NO_RESULT with an empty last
    // error falls back to the generic cannot-create text.
    if (bSideBySide && nResult == SIDE_BY_SIDE_NO_MEMORY)
        strMessage = LoadString(IDS_MEMORY_ALLOCATION_ERROR);
    else if (nResult == STITCH_NO_TRANSFORM)
        strMessage = "Wrong reference point position";
    else if (nResult == STITCH_NO_RESULT)
        strMessage = m_pResult && !m_pResult->LastError().empty()
                         ? QString::fromStdString(m_pResult->LastError())
                         : LoadString(IDS_CANT_CREATE_RESULT);
    else if (nResult == STITCH_CANCELLED)
        strMessage = "Stitching was canceled by user";
    if (!strMessage.isEmpty()) TellOnGui(strMessage, QMessageBox::NoIcon);
    // The result is stored only after the messages have been shown, because each TellOnGui blocks
    // until its box is closed.
    m_nStitchResult = nResult;
}
