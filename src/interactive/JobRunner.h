// CJobRunner: the three long commands of a document window ("AutoSearch ref. points", "Stitch!",
// "Stitch side-by-side"). Each runs its job on one worker thread under the modal CProgressDlg;
// message boxes, questions and point updates the worker asks for are carried out on the GUI
// thread while the worker waits (blocking queued calls), so they show while the progress dialog
// is still open.
//
// One runner per application (the main frame owns it); one job at a time. After Cancel the
// command returns at once while the worker may still run until its next progress report: a new
// job first waits for it, and so must anything that would free the panes' images (closing a
// document window, quitting): call WaitIdle() first. The destructor waits too.
// Points are integer top-down image coordinates. GUI thread only, except where noted.
#pragma once

#include "Geometry.h"
#include "JobProgress.h"
#include "Options.h"
#include "RasterImage.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class CStitchView;
struct CSearchJobResult;
class QWidget;

// Every box the commands and jobs show; the defaults are the real modal boxes, tests script them.
// Called on the GUI thread.
struct CJobPrompts {
    // A message with an OK button; the icon is NoIcon or Information.
    std::function<void(QWidget*, const QString& strText, QMessageBox::Icon icon)> m_message;
    // A Yes/No question; true for Yes.
    std::function<bool(QWidget*, const QString& strText)> m_question;
    // The "You must setup reference points manually ..." box shown when no point is set.
    std::function<void(QWidget*)> m_refPointsNeeded;
    // The Settings dialog offered before a stitch; how it ends does not matter.
    std::function<void(QWidget*, COptions&)> m_settings;

    static CJobPrompts Interactive();
};

// The two panes a command works on: pane 1 is image 1, pane 2 image 2; nOrientation 0 side by
// side, 1 one above the other.
struct CJobPanes {
    CStitchView* m_pPane1 = nullptr;
    CStitchView* m_pPane2 = nullptr;
    int m_nOrientation = 0;
};

class CJobRunner {
  public:
    explicit CJobRunner(COptions& options, CJobPrompts prompts = CJobPrompts::Interactive());
    ~CJobRunner();
    CJobRunner(const CJobRunner&) = delete;
    CJobRunner& operator=(const CJobRunner&) = delete;

    // "AutoSearch ref. points": clears pane 1's first and pane 2's second point, runs the search;
    // true when the dialog ended with OK (both panes are repainted then).
    bool RunSearch(QWidget* pParent, const CJobPanes& panes);
    // "Stitch!": the point checks, the optional Settings dialog, the stitch. Returns the result
    // when the dialog ended with OK and the result is valid; the caller places it
    // (PlaceStitchResult) and then drops it.
    std::unique_ptr<CRasterImage> RunStitch(QWidget* pParent, const CJobPanes& panes);
    // "Stitch side-by-side": no checks; the result as for RunStitch.
    std::unique_ptr<CRasterImage> RunSideBySide(QWidget* pParent, const CJobPanes& panes);

    // A worker is still running (only possible after a Cancel).
    bool IsBusy() const { return m_bRunning; }
    // Waits for a running worker while serving its requests to the GUI thread.
    void WaitIdle();

    // Codes of the last jobs: a SearchJobResultCode and a StitchResult / SideBySideResult.
    int LastSearchResult() const { return m_nSearchResult; }
    int LastStitchResult() const { return m_nStitchResult; }

    // The progress function handed to the jobs (ReportJobProgress unless replaced); called on the
    // worker and its parallel threads.
    void SetProgressFn(JobProgressFn fn) { m_progressFn = std::move(fn); }
    const JobProgressFn& ProgressFn() const { return m_progressFn; }
    // Disables the dialog's Cancel button while a demonstration runs.
    void SetCancelEnabled(bool bEnabled) { m_bCancelEnabled = bEnabled; }

    // Starts `job` on the worker and shows the progress dialog (a JobMode); true for OK. After
    // Cancel the job may still run: whatever it writes must outlive this call.
    bool RunJob(QWidget* pParent, int nMode, std::function<void()> job);

  private:
    // Worker side: carried out on the GUI thread while the worker waits.
    void TellOnGui(const QString& strText, QMessageBox::Icon icon);
    bool AskOnGui(const QString& strText);

    // The search's messages and, when found, the four points set on the panes (worker side).
    void FinishSearch(const CSearchJobResult& found, const QPointer<CStitchView>& pView1,
                      const QPointer<CStitchView>& pView2, const COptions& options);
    void StitchJob(const CRasterImage* pImage1, const CRasterImage* pImage2,
                   const std::array<C2DPoint, 4>& points, int nOrientation, const COptions& options,
                   bool bSideBySide);
    std::unique_ptr<CRasterImage> TakeValidResult(bool bOk);

    COptions& m_options;
    CJobPrompts m_prompts;
    JobProgressFn m_progressFn;
    bool m_bCancelEnabled = true;
    QPointer<QWidget> m_pParent; // of the boxes the current worker shows; read on the GUI thread
    std::thread m_worker;
    std::atomic<bool> m_bRunning{false};
    std::atomic<int> m_nSearchResult{0};
    std::atomic<int> m_nStitchResult{0};
    std::unique_ptr<CRasterImage> m_pResult; // written by the worker; read once it has ended
};
