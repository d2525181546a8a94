/*
 * Carries out the scanner commands. Source selection merges SANE devices and TWAIN sources into
 * one list of remembered device names, with TWAIN names prefixed, and Acquire sends a prefixed
 * name to the TWAIN manager and any other to a SANE device. Both the SANE library and the TWAIN
 * manager object are created on first use and kept. For SANE, the remembered options are applied,
 * the scan dialog runs with a preview callback, and the options it leaves are stored back. Pages
 * then come one at a time through RunScan, which runs the device on a worker thread while the GUI
 * thread shows the progress dialog and waits. Every dialog goes through m_prompts.
 */
#include "Acquire.h"

#include "ProgressDlg.h"
#include "ScanDialog.h"
#include "Strings.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

// The remembered device of a TWAIN source: this prefix and its product name. SANE names its
// devices "backend:device", and it has no backend of this name.
constexpr std::string_view kTwainPrefix = "twain:";

// Any name without the prefix is treated as a SANE device.
bool IsTwainDevice(const std::string& strDevice) {
    return strDevice.starts_with(kTwainPrefix);
}

} // namespace

CScanPrompts CScanPrompts::Interactive() {
    CScanPrompts prompts;
    prompts.m_chooseSource = [](QWidget* pParent, const QStringList& arrCaptions, int nCurrent) {
        CSourceDialog dlg(arrCaptions, nCurrent, pParent);
        // A cancelled source list yields -1, which SelectSource treats as no choice.
        return dlg.exec() == QDialog::Accepted ? dlg.Chosen() : -1;
    };
    prompts.m_scanDialog = [](QWidget* pParent, CSaneDevice& device, const QString& strCaption,
                              const PreviewFn& preview) {
        CScanDialog dlg(device, strCaption, preview, pParent);
        return dlg.exec() == QDialog::Accepted;
    };
    prompts.m_tell = [](QWidget* pParent, const QString& strText) {
        QMessageBox box(QMessageBox::Warning, LoadString(IDS_APP_TITLE), strText, QMessageBox::Ok, pParent);
        box.setTextFormat(Qt::PlainText); // device names and library texts are never markup
        box.exec();
    };
    return prompts;
}

// An empty feeder and lack of memory have fixed texts that ignore strError. Any other result
// quotes strError, or "Error" when it is empty: SCAN_FAILED with "" on "X" gives Scanning with "X"
// failed: Error.
QString ScanErrorText(const QString& strDevice, ScanResult result, const std::string& strError) {
    switch (result) {
    case SCAN_NO_DOCUMENTS:
        return QStringLiteral("The document feeder of the scanner \"%1\" is empty.").arg(strDevice);
    case SCAN_NO_MEMORY:
        return QStringLiteral("The page scanned by \"%1\" is too large for the available memory.")
            .arg(strDevice);
    default:
        return QStringLiteral("Scanning with \"%1\" failed: %2.")
            .arg(strDevice, QString::fromStdString(strError.empty() ? std::string("Error") : strError));
    }
}

CAcquire::CAcquire(CScanPrompts prompts) : m_prompts(std::move(prompts)), m_progressFn(ReportJobProgress) {}

CAcquire::~CAcquire() = default;

CSaneLibrary& CAcquire::Library() {
    if (!m_pLibrary) m_pLibrary = std::make_unique<CSaneLibrary>();
    return *m_pLibrary;
}

// Looks in m_devices as SelectSource last listed them; before any listing, and for TWAIN names,
// the raw name is returned.
QString CAcquire::CaptionOf(const std::string& strName) {
    for (const CScanDeviceInfo& device : m_devices)
        if (device.m_strName == strName) return QString::fromStdString(device.Caption());
    return QString::fromStdString(strName);
}

CTwain* CAcquire::Twain(QWidget* pParent) {
    // Built once with m_strTwainLibrary, so a later SetTwainLibrary has no effect. Open is tried
    // on every call, and the object is kept even when Open fails.
    if (!m_pTwain) m_pTwain = std::make_unique<CTwain>(m_strTwainLibrary);
    return m_pTwain->Open(pParent) ? m_pTwain.get() : nullptr;
}

bool CAcquire::SelectSource(QWidget* pParent, CScannerSettings& settings) {
    // SANE devices come first, then TWAIN sources, appended in step so that arrNames[i] is the
    // device of arrCaptions[i].
    m_devices = Library().Devices();
    std::vector<std::string> arrNames; // the remembered device of each row
    QStringList arrCaptions;
    for (const CScanDeviceInfo& device : m_devices) {
        arrNames.push_back(device.m_strName);
        arrCaptions << QString::fromStdString(device.Caption());
    }
    CTwain* pTwain = Twain(pParent);
    if (pTwain) {
        for (const TW_IDENTITY& source : pTwain->Sources()) {
            arrNames.push_back(std::string(kTwainPrefix) + TwainText(source.ProductName));
            arrCaptions << QStringLiteral("%1 %2 (TWAIN)")
                               .arg(QString::fromStdString(TwainText(source.Manufacturer)),
                                    QString::fromStdString(TwainText(source.ProductName)));
        }
    }
    const auto current = std::find(arrNames.begin(), arrNames.end(), settings.m_strDevice);
    // The remembered device is preselected; when it is not listed, row 0 is.
    const int nCurrent = current == arrNames.end() ? 0 : int(current - arrNames.begin());
    const int nChosen = m_prompts.m_chooseSource(pParent, arrCaptions, nCurrent);
    // Cancel (-1) or an out-of-range index leaves settings unchanged.
    if (nChosen < 0 || nChosen >= int(arrNames.size())) return false;
    const std::string& strChosen = arrNames[size_t(nChosen)];
    // pTwain is non-null here, because prefixed names are only added when the manager opened.
    if (IsTwainDevice(strChosen) && !pTwain->SelectSource(strChosen.substr(kTwainPrefix.size()))) {
        const CTwainCondition condition = TwainCondition(pTwain->ConditionCode());
        m_prompts.m_tell(pParent,
                         ScanErrorText(arrCaptions[nChosen], condition.m_nResult, condition.m_pszReason));
        return false;
    }
    // Re-choosing the same device keeps its stored options.
    if (settings.m_strDevice != strChosen) {
        // Another device has other options.
        settings.m_strDevice = strChosen;
        settings.m_options.clear();
    }
    return true;
}

void CAcquire::AcquireTwain(QWidget* pParent, CTwain& twain, const std::string& strProduct,
                            const DeliverFn& deliver) {
    const QString strCaption = QString::fromStdString(strProduct);
    const auto tell = [this, pParent, strCaption](ScanResult result, const std::string& strReason) {
        m_prompts.m_tell(pParent, ScanErrorText(strCaption, result, strReason));
    };
    // A source is selected again only when none is selected or another product is.
    const bool bSelected = twain.IsSourceSelected() && TwainText(twain.Source().ProductName) == strProduct;
    if (!bSelected && !twain.SelectSource(strProduct)) {
        // The reason given is the one for the no-data-source condition.
        tell(SCAN_FAILED, TwainCondition(TWCC_NODS).m_pszReason);
        return;
    }
    if (!twain.Acquire(pParent, CTwainSink{deliver, tell})) {
        const CTwainCondition condition = TwainCondition(twain.ConditionCode());
        tell(condition.m_nResult, condition.m_pszReason);
    }
}

ScanResult CAcquire::RunScan(QWidget* pParent, CSaneDevice& device, CRasterImage& image, uint64_t nPixelLimit,
                             bool bPreview) {
    // Resets the shared job flags before the worker starts, so an earlier Cancel cannot stop this
    // scan.
    g_bJobCancel = false;
    g_nJobProgress = 0;
    std::atomic<bool> bRunning{true};
    ScanResult result = SCAN_FAILED;
    CProgressDlg dlg(JOB_SCAN, bRunning, pParent);
    std::thread worker;
    try {
        // The worker uses result, image and device by reference. They stay valid because RunScan
        // does not return before join.
        worker = std::thread([&] {
            result = device.ScanPage(image, m_progressFn, nPixelLimit, bPreview);
            bRunning = false;
            // Closes the dialog at once rather than at its next tick.
            QMetaObject::invokeMethod(&dlg, &QDialog::accept, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // If the thread cannot be started, this is reported as SCAN_NO_MEMORY and the dialog is
        // never shown.
        return SCAN_NO_MEMORY;
    }
    // Returns on the worker's queued accept or when the user closes the dialog.
    dlg.exec();
    // After Cancel the worker stops at its next progress report; the device is its until then.
    while (bRunning) {
        // Keeps events flowing while the worker finishes after a Cancel.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    worker.join();
    // Cleared again so that this scan's Cancel does not reach the next job.
    g_bJobCancel = false;
    return result;
}

int CAcquire::Acquire(QWidget* pParent, CScannerSettings& settings, uint64_t nPixelLimit,
                      const DeliverFn& deliver) {
    // With no device remembered, the source list comes first; cancelling it delivers nothing.
    if (settings.m_strDevice.empty() && !SelectSource(pParent, settings)) return 0;
    if (IsTwainDevice(settings.m_strDevice)) {
        if (CTwain* pTwain = Twain(pParent)) {
            AcquireTwain(pParent, *pTwain, settings.m_strDevice.substr(kTwainPrefix.size()), deliver);
            return 0;
        }
        // The manager is gone: the choice is made again among the scanners there are.
        if (!SelectSource(pParent, settings) || IsTwainDevice(settings.m_strDevice)) return 0;
    }
    const QString strCaption = CaptionOf(settings.m_strDevice);
    CSaneDevice device;
    // Either failure is reported with the device's error text and nothing is scanned.
    if (!Library().IsReady() || !device.Open(settings.m_strDevice)) {
        m_prompts.m_tell(pParent, ScanErrorText(strCaption, SCAN_FAILED, device.LastError()));
        return 0;
    }
    // In the order the dialog shows them: the source and mode decide which resolutions and
    // areas the device allows.
    for (const std::string& strName : OfferedScanOptions()) {
        const auto found = settings.m_options.find(strName);
        if (found != settings.m_options.end()) device.SetOption(strName, found->second);
    }
    const CScanPrompts::PreviewFn preview = [&](CRasterImage& image) {
        const ScanResult result = RunScan(pParent, device, image, nPixelLimit, true);
        // The batch is ended after every preview. A cancelled preview gives no message.
        device.EndBatch();
        if (result != SCAN_OK && result != SCAN_CANCELLED)
            m_prompts.m_tell(pParent, ScanErrorText(strCaption, result, device.LastError()));
        return result;
    };
    // Cancelling the dialog returns 0 and leaves the stored options as they were.
    if (!m_prompts.m_scanDialog(pParent, device, strCaption, preview)) return 0;
    // The stored options are replaced by every option the device now reports.
    settings.m_options.clear();
    for (const CScanOption& option : device.Options())
        settings.m_options[option.m_strName] = option.m_strValue;

    const bool bFeeder = device.IsFeederSource();
    int nPages = 0;
    for (;;) {
        CRasterImage page;
        const ScanResult result = RunScan(pParent, device, page, nPixelLimit, false);
        // An empty feeder after at least one page is the normal end. With three sheets, pages 1 to
        // 3 are delivered, the fourth scan finds no documents, and 3 is returned. An empty feeder
        // on the first page is reported as an error.
        if (result == SCAN_CANCELLED || (result == SCAN_NO_DOCUMENTS && nPages > 0)) break;
        if (result != SCAN_OK) {
            m_prompts.m_tell(pParent, ScanErrorText(strCaption, result, device.LastError()));
            break;
        }
        ++nPages;
        // Without a feeder only one page is taken; a false from deliver also stops.
        if (!deliver(page) || !bFeeder) break;
    }
    // Ends the batch once, whatever ended the loop.
    device.EndBatch();
    return nPages;
}
