/*
 * Runs the batch dialog. Start copies the form into the settings record and builds a CBatchJob
 * from it. The job's Run executes on m_thread and reports each row through queued calls to ShowRow
 * on the GUI thread. When Run returns, the thread emits runEnded, which is queued to OnRunEnded;
 * that joins the thread and replays the job's final rows. IsRunning is simply whether m_thread is
 * still joinable, so the thread must be joined before the dialog counts as idle again. Cancel, the
 * destructor and reject all go through the shared atomic m_bCancel flag, which the job reads.
 */
#include "BatchDlg.h"

#include "FileTypes.h"
#include "FormatOptionsDlg.h"
#include "RasterImage.h"
#include "SearchSettings.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Indexed by the format combo's position, so the order must match the items added to m_pFormat.
const char* const FORMAT_EXTENSIONS[] = {"jpg", "png", "tif"};

} // namespace

CBatchDlg::CBatchDlg(COptions& options, QWidget* pParent) : QDialog(pParent), m_options(options) {
    setWindowTitle("Batch Processing");
    auto* pForm = new QFormLayout;
    const char* const captions[] = {"Left images:", "Right images:", "Results:"};
    const std::string* folders[] = {&options.m_strLeftImageFolder, &options.m_strRightImageFolder,
                                    &options.m_strResultImageFolder};
    for (int i = 0; i < 3; ++i) {
        m_pFolders[i] = new QLineEdit(QString::fromStdString(*folders[i]));
        auto* pBrowse = new QPushButton("...");
        pBrowse->setMaximumWidth(32);
        // Each browse button captures its own index; an abandoned folder dialog returns an empty
        // string and leaves the field unchanged.
        connect(pBrowse, &QPushButton::clicked, this, [this, i] {
            const QString strFolder =
                QFileDialog::getExistingDirectory(this, QString(), m_pFolders[i]->text());
            if (!strFolder.isEmpty()) m_pFolders[i]->setText(strFolder);
        });
        auto* pRow = new QHBoxLayout;
        pRow->addWidget(m_pFolders[i]);
        pRow->addWidget(pBrowse);
        pForm->addRow(captions[i], pRow);
    }
    m_pLayout = new QComboBox;
    m_pLayout->addItems({"Side by side (left | right)", "One above the other (left over right)"});
    pForm->addRow("Layout:", m_pLayout);
    m_pFormat = new QComboBox;
    m_pFormat->addItems({"JPEG (*.jpg)", "PNG (*.png)", "TIFF (*.tif)"});
    m_pFormatOptions = new QPushButton("Options...");
    // The options dialog is for the format currently selected, mapped from its extension with a
    // leading dot as ResultFormatOf expects.
    connect(m_pFormatOptions, &QPushButton::clicked, this, [this] {
        RunFormatOptionsDialog(ResultFormatOf("." + FormatExtension().toStdString()), m_options, this);
    });
    auto* pFormatRow = new QHBoxLayout;
    pFormatRow->addWidget(m_pFormat, 1);
    pFormatRow->addWidget(m_pFormatOptions);
    pForm->addRow("Result format:", pFormatRow);
    m_pForce = new QCheckBox("Redo pairs whose result is up to date");
    pForm->addRow(QString(), m_pForce);

    // The table is read-only with single-row selection; a selection change re-checks whether Open
    // Result applies, and a double-click opens the row's result.
    m_pTable = new QTableWidget(0, COLUMN_COUNT);
    m_pTable->setHorizontalHeaderLabels({"Pair", "State", "Result or reason"});
    m_pTable->horizontalHeader()->setStretchLastSection(true);
    m_pTable->verticalHeader()->hide();
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTable->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(m_pTable, &QTableWidget::itemSelectionChanged, this, &CBatchDlg::UpdateButtons);
    connect(m_pTable, &QTableWidget::cellDoubleClicked, this, &CBatchDlg::OpenResult);

    m_pProgress = new QProgressBar;
    // A range of 0..1 at 0 shows an empty bar; a range of 0..0 would turn the bar into a busy
    // indicator.
    m_pProgress->setRange(0, 1);
    m_pProgress->setValue(0);
    m_pTimeLeft = new QLabel;
    auto* pProgressRow = new QHBoxLayout;
    pProgressRow->addWidget(m_pProgress, 1);
    pProgressRow->addWidget(m_pTimeLeft);

    m_pStart = new QPushButton("Start");
    m_pCancel = new QPushButton("Cancel");
    m_pOpenResult = new QPushButton("Open Result");
    m_pClose = new QPushButton("Close");
    connect(m_pStart, &QPushButton::clicked, this, &CBatchDlg::Start);
    connect(m_pCancel, &QPushButton::clicked, this, &CBatchDlg::Cancel);
    connect(m_pOpenResult, &QPushButton::clicked, this, &CBatchDlg::OpenResult);
    connect(m_pClose, &QPushButton::clicked, this, &CBatchDlg::reject);
    // runEnded is emitted on the batch thread; the queued connection makes OnRunEnded run on the
    // GUI thread.
    connect(this, &CBatchDlg::runEnded, this, &CBatchDlg::OnRunEnded, Qt::QueuedConnection);
    auto* pButtons = new QHBoxLayout;
    pButtons->addWidget(m_pStart);
    pButtons->addWidget(m_pCancel);
    pButtons->addStretch(1);
    pButtons->addWidget(m_pOpenResult);
    pButtons->addWidget(m_pClose);

    auto* pMain = new QVBoxLayout(this);
    pMain->addLayout(pForm);
    pMain->addWidget(m_pTable, 1);
    pMain->addLayout(pProgressRow);
    pMain->addLayout(pButtons);
    resize(640, 480);
    UpdateButtons();
}

// The thread's function captures this, so a running batch is cancelled and waited for before the
// dialog's members go away.
CBatchDlg::~CBatchDlg() {
    if (m_thread.joinable()) {
        m_bCancel = true;
        m_thread.join();
    }
}

QString CBatchDlg::FormatExtension() const {
    // A combo with no current item reports -1, which the clamp turns into index 0, "jpg".
    return FORMAT_EXTENSIONS[std::clamp(m_pFormat->currentIndex(), 0, 2)];
}

// Does nothing while a batch runs. The edited folders are written into the live settings record
// before the job's settings are taken from it, so they are remembered even if Prepare fails.
void CBatchDlg::Start() {
    if (IsRunning()) return;
    std::string* folders[] = {&m_options.m_strLeftImageFolder, &m_options.m_strRightImageFolder,
                              &m_options.m_strResultImageFolder};
    for (int i = 0; i < 3; ++i)
        *folders[i] = m_pFolders[i]->text().toStdString();
    CBatchSettings settings;
    settings.m_strLeftFolder = m_options.m_strLeftImageFolder;
    settings.m_strRightFolder = m_options.m_strRightImageFolder;
    settings.m_strResultFolder = m_options.m_strResultImageFolder;
    settings.m_nOrientation = m_pLayout->currentIndex();
    settings.m_strExtension = FormatExtension().toStdString();
    settings.m_bForce = m_pForce->isChecked();
    // The save options of the format, as a save from a document window applies them.
    const uint32_t nFormat = ResultFormatOf("." + settings.m_strExtension);
    CRasterImage probe;
    ApplySaveOptions(probe, int(nFormat), m_options);
    settings.m_nJpegQuality = probe.JpegQuality();
    settings.m_nCodecOption = probe.CodecOptionOf(nFormat);

    m_pJob = std::make_unique<CBatchJob>(settings, m_options, SearchParamsOf(m_options));
    std::string error;
    // A failed Prepare drops the job and shows its error; no thread is started and the table keeps
    // its old rows.
    if (m_pJob->Prepare(error) != BATCH_OK) {
        m_pJob.reset();
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(error));
        return;
    }
    m_arrRows = m_pJob->Rows();
    m_pTable->setRowCount(int(m_arrRows.size()));
    m_nToDo = m_nFinished = 0;
    for (size_t i = 0; i < m_arrRows.size(); ++i) {
        // Only rows that are still waiting count toward progress; rows already final at Prepare,
        // such as up-to-date pairs being skipped, are shown but not counted.
        m_nToDo += m_arrRows[i].m_nStatus == BATCH_WAITING;
        ShowRow(i, m_arrRows[i]);
    }
    // The maximum is at least 1, so with nothing to do the bar is 0 of 1 rather than a busy
    // indicator.
    m_pProgress->setRange(0, int(std::max<size_t>(m_nToDo, 1)));
    m_pProgress->setValue(0);
    m_pTimeLeft->setText(m_nToDo ? "" : "Nothing to do");
    m_bCancel = false;
    m_clock.start();
    // The row callback posts a copy of each row to the GUI thread, so the batch thread never
    // touches widgets. The job gets the address of m_bCancel, so Cancel reaches it while it runs.
    m_thread = std::thread([this] {
        m_pJob->Run(
            [this](size_t nRow, const CBatchRow& row) {
                QMetaObject::invokeMethod(
                    this, [this, nRow, row] { ShowRow(nRow, row); }, Qt::QueuedConnection);
            },
            &m_bCancel);
        emit runEnded();
    });
    UpdateButtons();
}

// Rows outside the current table are ignored.
void CBatchDlg::ShowRow(size_t nRow, const CBatchRow& row) {
    if (nRow >= m_arrRows.size()) return;
    const int nBefore = m_arrRows[nRow].m_nStatus;
    m_arrRows[nRow] = row;
    const bool bFinal = row.m_nStatus != BATCH_WAITING && row.m_nStatus != BATCH_RUNNING;
    // A pair counts as finished only on its change from waiting or running to a final state while
    // the thread is alive. This keeps the replay in OnRunEnded, which runs after the join, and any
    // repeated final row from counting twice.
    if (bFinal && (nBefore == BATCH_WAITING || nBefore == BATCH_RUNNING) && IsRunning()) {
        ++m_nFinished;
        m_pProgress->setValue(int(m_nFinished));
        if (m_nFinished < m_nToDo) {
            // Remaining time is the mean time per finished pair times the pairs left: 30 s elapsed
            // with 3 of 10 done gives 30 × 7 / 3 = 70 s.
            const double dLeft =
                double(m_clock.elapsed()) / 1000.0 * double(m_nToDo - m_nFinished) / double(m_nFinished);
            m_pTimeLeft->setText(QString("About %1 left").arg(QString::fromStdString(FormatDuration(dLeft))));
        } else {
            m_pTimeLeft->clear();
        }
    }
    // Done and skipped rows show their result path; the other states show the reason.
    const QString detail = row.m_nStatus == BATCH_DONE || row.m_nStatus == BATCH_SKIPPED
                               ? QString::fromStdString(row.m_strResultPath)
                               : QString::fromStdString(row.m_strReason);
    const QString texts[COLUMN_COUNT] = {QString::fromStdString(row.m_strName),
                                         BatchStatusName(row.m_nStatus), detail};
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        QTableWidgetItem* pItem = m_pTable->item(int(nRow), c);
        // Cells are created the first time a row is shown and reused afterwards.
        if (!pItem) m_pTable->setItem(int(nRow), c, pItem = new QTableWidgetItem);
        pItem->setText(texts[c]);
    }
    UpdateButtons();
}

// Only raises the flag; the thread keeps going until the job notices it. Disabling the button
// means the request is made once.
void CBatchDlg::Cancel() {
    m_bCancel = true;
    m_pCancel->setEnabled(false);
    m_pTimeLeft->setText("Finishing the result being written...");
}

void CBatchDlg::OnRunEnded() {
    // The thread emits runEnded as its last act, so this join returns promptly; afterwards
    // IsRunning is false and the replay below no longer advances the progress.
    if (m_thread.joinable()) m_thread.join();
    // Rows still queued to the GUI thread arrive before this point only if posted earlier; the
    // job's own rows are final now.
    if (m_pJob) {
        const std::vector<CBatchRow>& rows = m_pJob->Rows();
        for (size_t i = 0; i < rows.size(); ++i)
            ShowRow(i, rows[i]);
    }
    // Reads "Cancelled" whenever the flag was raised, even if the job had already finished every
    // pair.
    m_pTimeLeft->setText(m_bCancel ? "Cancelled" : "Finished");
    UpdateButtons();
}

// Needs a selected row inside the table, an open-result callback, and a row that is done or
// skipped.
void CBatchDlg::OpenResult() {
    const int nRow = m_pTable->currentRow();
    if (nRow < 0 || size_t(nRow) >= m_arrRows.size() || !m_openResult) return;
    const CBatchRow& row = m_arrRows[size_t(nRow)];
    if (row.m_nStatus == BATCH_DONE || row.m_nStatus == BATCH_SKIPPED)
        m_openResult(QString::fromStdString(row.m_strResultPath));
}

void CBatchDlg::reject() {
    // Closing while running cancels and waits for the result being written.
    if (IsRunning()) {
        // Cancel comes first so the job can stop. The join then blocks the GUI thread until the
        // batch thread ends, and OnRunEnded shows the final states before the dialog closes.
        Cancel();
        m_thread.join();
        OnRunEnded();
    }
    QDialog::reject();
}

// While a batch runs, every setting is locked and only Cancel can be used, until the cancel is
// requested; Open Result also needs a callback and a finished or skipped row selected.
void CBatchDlg::UpdateButtons() {
    const bool bRunning = IsRunning();
    m_pStart->setEnabled(!bRunning);
    m_pCancel->setEnabled(bRunning && !m_bCancel);
    for (QWidget* pWidget : {static_cast<QWidget*>(m_pLayout), static_cast<QWidget*>(m_pFormat),
                             static_cast<QWidget*>(m_pFormatOptions), static_cast<QWidget*>(m_pForce)})
        pWidget->setEnabled(!bRunning);
    for (QLineEdit* pEdit : m_pFolders)
        pEdit->setEnabled(!bRunning);
    const int nRow = m_pTable->currentRow();
    const bool bOpenable = nRow >= 0 && size_t(nRow) < m_arrRows.size() &&
                           (m_arrRows[size_t(nRow)].m_nStatus == BATCH_DONE ||
                            m_arrRows[size_t(nRow)].m_nStatus == BATCH_SKIPPED);
    m_pOpenResult->setEnabled(bOpenable && m_openResult);
}
