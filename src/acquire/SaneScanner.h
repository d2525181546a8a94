// Scanning through the system's SANE library: the device list, the few options the scan dialog
// offers (source, mode, resolution, scan area, preview) and the scan of one page into a raster
// image.
//
// CSaneLibrary initialises the library for its lifetime (one at a time per process; the library
// itself is process-wide). CSaneDevice is one open device; its calls may run on any one thread at a
// time (the scan runs on a worker while the GUI thread waits). Device names and option texts come
// from the system and are only ever shown or passed back to the library: never executed, never
// used as paths. Scan area values are in the device's own unit (millimetres for most devices).
#pragma once

#include "JobProgress.h"
#include "RasterImage.h"

#include <cstdint>
#include <string>
#include <vector>

// How a scan call ended.
enum ScanResult : int {
    SCAN_OK = 0,
    SCAN_CANCELLED = 1,    // by the user through the progress function
    SCAN_NO_DOCUMENTS = 2, // the feeder is empty
    SCAN_FAILED = 3,       // the device reported an error; see LastError
    SCAN_NO_MEMORY = 4,    // the page is larger than the memory or the pixel limit allows
};

struct CScanDeviceInfo {
    std::string m_strName; // the library's name of the device, e.g. "test:0"
    std::string m_strVendor;
    std::string m_strModel;
    std::string m_strType;
    // "vendor model (name)", the text the source list shows.
    std::string Caption() const;
};

// One device option as the scan dialog shows it. Values travel as text: a string option's value,
// a number in C-locale decimal notation, or "0"/"1" for a switch.
struct CScanOption {
    enum Kind { SWITCH, NUMBER, TEXT };
    std::string m_strName;  // the library's option name ("mode", "resolution", "tl-x", ...)
    std::string m_strTitle; // the device's caption for it
    Kind m_nKind = TEXT;
    bool m_bInteger = true;                     // NUMBER: whole numbers only
    std::string m_strUnit;                      // "mm", "dpi", "%" or empty
    std::vector<std::string> m_arrChoices;      // a list of allowed values (texts or numbers), or empty
    double m_dMin = 0, m_dMax = 0, m_dStep = 0; // NUMBER without choices: the allowed range
    std::string m_strValue;                     // the current value
};

// The names of the options the scan dialog offers, in the order they are shown and set.
const std::vector<std::string>& OfferedScanOptions();

class CSaneLibrary {
  public:
    CSaneLibrary();
    ~CSaneLibrary();
    CSaneLibrary(const CSaneLibrary&) = delete;
    CSaneLibrary& operator=(const CSaneLibrary&) = delete;

    bool IsReady() const { return m_bReady; }
    // The devices the library finds now (local and network ones).
    std::vector<CScanDeviceInfo> Devices() const;

  private:
    bool m_bReady = false;
};

class CSaneDevice {
  public:
    CSaneDevice() = default;
    ~CSaneDevice() { Close(); }
    CSaneDevice(const CSaneDevice&) = delete;
    CSaneDevice& operator=(const CSaneDevice&) = delete;

    // Opens the named device (closing any other); false with LastError on failure.
    bool Open(const std::string& strName);
    void Close();
    bool IsOpen() const { return m_pHandle != nullptr; }
    const std::string& Name() const { return m_strName; }

    // The options the scan dialog offers that the device has, active and settable, in a fixed
    // order: source, mode, resolution, tl-x, tl-y, br-x, br-y. Read afresh on every call (setting
    // one option may change the others).
    std::vector<CScanOption> Options() const;
    // Whether the device has a preview mode of its own (without one, a preview scans at a low
    // resolution).
    bool HasPreview() const;
    // Sets one option from its value text (numbers are rounded to the device's step by the
    // device; a switch also takes "yes" and "no"); false when the device has no such settable option or
    // refuses the value.
    bool SetOption(const std::string& strName, const std::string& strValue);
    // The current value text of an option, empty when there is none.
    std::string OptionValue(const std::string& strName) const;
    // True when the chosen source is a document feeder, whose pages are scanned one after the
    // other until it runs empty.
    bool IsFeederSource() const;

    // Scans one page into `image`: 24-bit colour for colour frames, 8-bit grey for grey ones, 1-bit
    // black and white for line art. `progress` gets the percent of the page read so far; 0 back
    // cancels the scan. `nPixelLimit` bounds the pixels of the page (0: no bound beyond memory).
    // `image` is only changed on SCAN_OK. With bPreview the page is a quick, coarse preview; the
    // options are as before afterwards.
    ScanResult ScanPage(CRasterImage& image, const JobProgressFn& progress, uint64_t nPixelLimit = 0,
                        bool bPreview = false);
    // Ends a feeder batch: the device may stop pulling paper.
    void EndBatch();

    // The last error as the library words it, e.g. "Device busy".
    const std::string& LastError() const { return m_strError; }

  private:
    int FindOption(const std::string& strName) const;
    // The resolution of a preview on a device without a preview mode: about 30 dpi.
    std::string PreviewResolution() const;
    ScanResult ReadPage(CRasterImage& image, const JobProgressFn& progress, uint64_t nPixelLimit);

    void* m_pHandle = nullptr;
    std::string m_strName;
    std::string m_strError;
};
