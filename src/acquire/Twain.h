// CTwain: the program's side of the TWAIN protocol. It loads the data source manager at run time
// (none installed is the normal case on Linux: every call then fails quietly), opens it, picks a
// source, negotiates the transfer count, enables the source with its own interface and, when the
// source says an image is ready, transfers the images natively one after the other and hands
// each to the sink. The states follow the protocol: manager loaded, manager open, source open,
// source enabled, transfer.
//
// Sources report through the manager's callback, on any thread; the callback only queues the
// message to the GUI thread, where ProcessMessage does the work. A native transfer on Linux is a
// handle to a packed DIB (BITMAPINFOHEADER, palette, bottom-up rows) owned by the manager's
// memory functions. While a source is enabled, the program's shortcuts do not act.
//
// GUI thread only (construction, every call and the sink).
#pragma once

#include "RasterImage.h"
#include "SaneScanner.h"
#include "TwainDefs.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

// Where the images of a source go.
struct CTwainSink {
    // A transferred image (invalid when the source's data could not be read as an image); false
    // drops the transfers still pending.
    std::function<bool(CRasterImage& image)> m_deliver;
    // A transfer that failed at the source; `strReason` words the condition the source reported.
    std::function<void(ScanResult result, const std::string& strReason)> m_failed;
};

class CTwain {
  public:
    // `strLibrary`: the manager library to load; empty for the system's (libtwaindsm.so.2, then
    // libtwaindsm.so). Tests name a fake manager built with them.
    explicit CTwain(std::string strLibrary = {});
    ~CTwain();
    CTwain(const CTwain&) = delete;
    CTwain& operator=(const CTwain&) = delete;

    // Loads and opens the manager with pParent as the parent window; true when it is open
    // (already, or now). False without a manager library or a parent window.
    bool Open(QWidget* pParent);
    // Disables and closes an open source, closes the manager and unloads it.
    void Close();
    bool IsOpen() const { return m_bManagerOpen; }

    // The sources the manager knows.
    std::vector<TW_IDENTITY> Sources();
    // Asks the manager's selection for a source, proposing the one named (an open source is
    // closed first). True when one was selected.
    bool SelectSource(const std::string& strProductName);
    bool IsSourceSelected() const { return m_bSourceSelected; }
    const TW_IDENTITY& Source() const { return m_source; }

    // Opens the selected source (the manager's default when none is), asks it for as many images
    // as the user scans, and enables it with its interface shown. False when a step failed;
    // ReturnCode and ConditionCode tell why.
    bool Acquire(QWidget* pParent, CTwainSink sink);
    bool IsSourceEnabled() const { return m_bSourceEnabled; }
    // Whether the source's interface, as it reported when enabled, is modal.
    bool IsModalUI() const { return m_bModalUI; }
    // The count the source agreed to, -1 for as many as the user scans.
    int TransferCount() const { return m_nTransferCount; }

    // A message of the source: MSG_XFERREADY transfers the pending images, MSG_CLOSEDSREQ and
    // MSG_CLOSEDSOK disable and close the source.
    void ProcessMessage(TW_UINT16 nMessage);

    TW_UINT16 ReturnCode() const { return m_nReturnCode; }
    TW_UINT16 ConditionCode() const { return m_nConditionCode; }

  private:
    // Every manager call: the return code is kept and, on anything but success, the condition code
    // is fetched. True on TWRC_SUCCESS.
    bool Call(TW_IDENTITY* pDest, TW_UINT32 nDG, TW_UINT16 nDAT, TW_UINT16 nMSG, TW_MEMREF pData);
    bool NegotiateTransferCount();
    // Sets CAP_XFERCOUNT to one value of type nType; true when the source took it as it was.
    bool SetTransferCount(TW_UINT16 nType, TW_UINT32 nItem);
    void Transfer();
    // After a failure at the source: the pending transfers are dropped and the sink told why.
    void EndFailedTransfers();
    void CloseSource();
    // Lists the open source for the manager's callback, or takes it off the list.
    void Listen(bool bListen);
    void Unload();

    // Handles in the manager's memory (plain heap memory when it offers no functions).
    TW_HANDLE Allocate(TW_UINT32 nSize) const;
    void Free(TW_HANDLE hMemory) const;
    void* Lock(TW_HANDLE hMemory) const;
    void Unlock(TW_HANDLE hMemory) const;

    std::string m_strLibrary;
    void* m_pLibrary = nullptr;
    DSMENTRYPROC m_pEntry = nullptr;
    TW_ENTRYPOINT m_memory{};
    TW_IDENTITY m_app{};
    TW_IDENTITY m_source{};
    TW_HANDLE m_hParent = nullptr;
    TW_UINT16 m_nReturnCode = TWRC_SUCCESS;
    TW_UINT16 m_nConditionCode = TWCC_SUCCESS;
    bool m_bManagerOpen = false;
    bool m_bSourceSelected = false;
    bool m_bSourceOpen = false;
    bool m_bSourceEnabled = false;
    bool m_bModalUI = false;
    bool m_bTransferring = false;
    bool m_bCloseRequested = false;
    int m_nTransferCount = -1;
    CTwainSink m_sink;
    // Receives the source's messages on the GUI thread; queued ones die with it.
    std::unique_ptr<QObject> m_pReceiver;
    // Swallows the program's shortcuts while a source is enabled.
    std::unique_ptr<QObject> m_pShortcutBlock;
};

// How a condition code reads in a message, and what it means for the scan.
struct CTwainCondition {
    ScanResult m_nResult;
    const char* m_pszReason;
};
CTwainCondition TwainCondition(TW_UINT16 nConditionCode);

// The text of an identity field.
std::string TwainText(const TW_STR32& text);
