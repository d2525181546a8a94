// CAcquire: the scanner commands of the main window over SANE, and over TWAIN where a TWAIN data
// source manager is installed. "Select TWAIN Source..." lists the scanners the system finds (TWAIN
// sources marked as such) and remembers the choice; "TWAIN Acquire..." opens the chosen one,
// shows the scan dialog built from its options and scans page after page (a feeder's pages one
// after the other) on a worker thread under the progress dialog, handing each finished page to the
// caller. A page reaches the caller only when it was read completely, so an error or a Cancel
// never leaves a pane half-replaced. Errors are reported in a message that names the device.
//
// The library is initialised on first use and kept until the object goes. GUI thread only; the
// worker touches only the open device while the GUI thread waits for it.
#pragma once

#include "JobProgress.h"
#include "OptionsStore.h"
#include "RasterImage.h"
#include "SaneScanner.h"
#include "Twain.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

// Every dialog the commands show; the defaults are the real ones, tests script them.
struct CScanPrompts {
    // The source list: the index of the chosen caption, -1 for Cancel.
    std::function<int(QWidget*, const QStringList& arrCaptions, int nCurrent)> m_chooseSource;
    // The scan dialog on the open device (which it may change): true for Scan. `preview` scans a
    // preview page under the progress dialog.
    using PreviewFn = std::function<ScanResult(CRasterImage& image)>;
    std::function<bool(QWidget*, CSaneDevice& device, const QString& strCaption, const PreviewFn& preview)>
        m_scanDialog;
    // A message with OK.
    std::function<void(QWidget*, const QString& strText)> m_tell;

    static CScanPrompts Interactive();
};

class CAcquire {
  public:
    explicit CAcquire(CScanPrompts prompts = CScanPrompts::Interactive());
    ~CAcquire();
    CAcquire(const CAcquire&) = delete;
    CAcquire& operator=(const CAcquire&) = delete;

    CScanPrompts& Prompts() { return m_prompts; }
    // The progress function of the scan worker (ReportJobProgress unless replaced).
    void SetProgressFn(JobProgressFn fn) { m_progressFn = std::move(fn); }
    // The TWAIN manager library to load instead of the system's; for tests, before the first
    // scanner command.
    void SetTwainLibrary(std::string strPath) { m_strTwainLibrary = std::move(strPath); }
    // A TWAIN source's own interface is open; the program's shortcuts do not act meanwhile.
    bool IsSourceInterfaceOpen() const { return m_pTwain && m_pTwain->IsSourceEnabled(); }

    // "Select TWAIN Source...": true when a device was chosen; it is stored in `settings`.
    bool SelectSource(QWidget* pParent, CScannerSettings& settings);

    // Takes one scanned page; false stops the scan (no further pages are pulled).
    using DeliverFn = std::function<bool(CRasterImage& image)>;
    // "TWAIN Acquire...": without a chosen device the source list comes first. The device's
    // remembered options are applied before the scan dialog and stored again after it.
    // nPixelLimit bounds each page (0: memory only). Returns the number of pages delivered. A
    // TWAIN source is enabled and the call returns at once (0): `deliver` is kept and takes its
    // pages as they come.
    int Acquire(QWidget* pParent, CScannerSettings& settings, uint64_t nPixelLimit, const DeliverFn& deliver);

    // Scans one page on the worker thread under the progress dialog.
    ScanResult RunScan(QWidget* pParent, CSaneDevice& device, CRasterImage& image, uint64_t nPixelLimit,
                       bool bPreview);

  private:
    CSaneLibrary& Library();
    // The open TWAIN manager, nullptr when there is none.
    CTwain* Twain(QWidget* pParent);
    void AcquireTwain(QWidget* pParent, CTwain& twain, const std::string& strProduct,
                      const DeliverFn& deliver);
    // "vendor model (name)" of a known device, else its name.
    QString CaptionOf(const std::string& strName);

    CScanPrompts m_prompts;
    JobProgressFn m_progressFn;
    std::unique_ptr<CSaneLibrary> m_pLibrary;
    std::vector<CScanDeviceInfo> m_devices; // as last listed
    std::string m_strTwainLibrary;
    std::unique_ptr<CTwain> m_pTwain;
};

// The message for a scan that ended with `result` on the named device.
QString ScanErrorText(const QString& strDevice, ScanResult result, const std::string& strError);
