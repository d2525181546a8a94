// "Batch Processing...": stitches the pairs of a left and a right folder into a result folder with
// the current settings and the automatic search, showing every pair's state, the overall progress
// and the time left. The folders are remembered in the settings record. The batch runs on a thread
// of its own; Cancel lets the result being written finish. GUI thread only.
#pragma once

#include "BatchJob.h"
#include "Options.h"

#include <QDialog>
#include <QElapsedTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

class CBatchDlg : public QDialog {
    Q_OBJECT
  public:
    // `options` is the live settings record; the batch works on a copy taken at Start.
    CBatchDlg(COptions& options, QWidget* pParent = nullptr);
    ~CBatchDlg() override;

    // Called with a finished result's path by "Open Result".
    void SetOpenResultFn(std::function<void(const QString&)> fn) { m_openResult = std::move(fn); }
    bool IsRunning() const { return m_thread.joinable(); }

    // Table columns.
    enum { COLUMN_PAIR, COLUMN_STATE, COLUMN_DETAIL, COLUMN_COUNT };

    QLineEdit* m_pFolders[3]; // left, right, result
    QComboBox* m_pLayout;
    QComboBox* m_pFormat;
    QPushButton* m_pFormatOptions;
    QCheckBox* m_pForce;
    QTableWidget* m_pTable;
    QProgressBar* m_pProgress;
    QLabel* m_pTimeLeft;
    QPushButton* m_pStart;
    QPushButton* m_pCancel;
    QPushButton* m_pOpenResult;
    QPushButton* m_pClose;

  signals:
    // The batch thread has ended (finished or cancelled); queued to the GUI thread.
    void runEnded();

  public slots:
    void Start();
    void Cancel();
    void OpenResult();
    void reject() override;

  private:
    void ShowRow(size_t nRow, const CBatchRow& row);
    void OnRunEnded();
    void UpdateButtons();
    QString FormatExtension() const;

    COptions& m_options;
    std::unique_ptr<CBatchJob> m_pJob;
    std::vector<CBatchRow> m_arrRows; // as last shown
    std::thread m_thread;
    std::atomic<bool> m_bCancel{false};
    QElapsedTimer m_clock;
    size_t m_nToDo = 0, m_nFinished = 0;
    std::function<void(const QString&)> m_openResult;
};
