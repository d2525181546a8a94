// CAcquire: the scanner commands of the main window over SANE. "Select TWAIN Source..." lists the
// scanners the system finds and remembers the choice; "TWAIN Acquire..." opens the chosen one,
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

    // "Select TWAIN Source...": true when a device was chosen; it is stored in `settings`.
    bool SelectSource(QWidget* pParent, CScannerSettings& settings);

    // Takes one scanned page; false stops the scan (no further pages are pulled).
    using DeliverFn = std::function<bool(CRasterImage& image)>;
    // "TWAIN Acquire...": without a chosen device the source list comes first. The device's
    // remembered options are applied before the scan dialog and stored again after it.
    // nPixelLimit bounds each page (0: memory only). Returns the number of pages delivered.
    int Acquire(QWidget* pParent, CScannerSettings& settings, uint64_t nPixelLimit, const DeliverFn& deliver);

    // Scans one page on the worker thread under the progress dialog.
    ScanResult RunScan(QWidget* pParent, CSaneDevice& device, CRasterImage& image, uint64_t nPixelLimit,
                       bool bPreview);

  private:
    CSaneLibrary& Library();
    // "vendor model (name)" of a known device, else its name.
    QString CaptionOf(const std::string& strName);

    CScanPrompts m_prompts;
    JobProgressFn m_progressFn;
    std::unique_ptr<CSaneLibrary> m_pLibrary;
    std::vector<CScanDeviceInfo> m_devices; // as last listed
};

// The message for a scan that ended with `result` on the named device.
QString ScanErrorText(const QString& strDevice, ScanResult result, const std::string& strError);
