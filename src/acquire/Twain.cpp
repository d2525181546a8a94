#include "Twain.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

namespace {

// The callback carries no pointer-sized context, so the sources open in this process are found
// through this list: an entry from a source's opening to its closing, guarded for callbacks that
// arrive on a source's own thread.
struct CListener {
    CTwain* m_pTwain;
    QObject* m_pReceiver;
    TW_UINT32 m_nAppId;
    TW_UINT32 m_nSourceId;
};
struct CRegistry {
    std::mutex m_lock;
    std::vector<CListener> m_listeners;
};
CRegistry& Registry() {
    static CRegistry registry;
    return registry;
}

// The manager's callback: the message goes to the GUI thread of the source's CTwain.
TW_UINT16 SourceCallback(TW_IDENTITY* pOrigin, TW_IDENTITY* pDest, TW_UINT32, TW_UINT16, TW_UINT16 nMSG,
                         TW_MEMREF) {
    if (nMSG != MSG_XFERREADY && nMSG != MSG_CLOSEDSREQ && nMSG != MSG_CLOSEDSOK) return TWRC_SUCCESS;
    const std::lock_guard lock(Registry().m_lock);
    for (const CListener& listener : Registry().m_listeners) {
        if (pDest ? pDest->Id != listener.m_nAppId : !pOrigin || pOrigin->Id != listener.m_nSourceId)
            continue;
        CTwain* pTwain = listener.m_pTwain;
        QMetaObject::invokeMethod(
            listener.m_pReceiver, [pTwain, nMSG] { pTwain->ProcessMessage(nMSG); }, Qt::QueuedConnection);
        break;
    }
    return TWRC_SUCCESS;
}

class CShortcutBlock : public QObject {
  protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override {
        return pEvent->type() == QEvent::Shortcut || QObject::eventFilter(pWatched, pEvent);
    }
};

void CopyText(TW_STR32& dst, const char* pszText) {
    std::memset(dst, 0, sizeof(dst));
    std::strncpy(dst, pszText, sizeof(dst) - 1);
}

uint32_t ReadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The size of the packed DIB a native transfer returned, 0 when its header is not one or does
// not describe the image the source announced. The block itself carries no size: a source that
// reports a finished transfer hands over at least the header, and the header is checked against
// the image information before anything past it is read.
size_t PackedDibSize(const uint8_t* pDib, const TW_IMAGEINFO& info) {
    const uint32_t nHeader = ReadLe32(pDib);
    if (nHeader != 40 && nHeader != 108 && nHeader != 124) return 0;
    const auto nWidth = int32_t(ReadLe32(pDib + 4));
    const auto nHeight = int32_t(ReadLe32(pDib + 8));
    const uint32_t nBpp = uint32_t(pDib[14]) | uint32_t(pDib[15]) << 8;
    const uint32_t nCompression = ReadLe32(pDib + 16);
    const uint32_t nColorsUsed = ReadLe32(pDib + 32);
    if (nWidth <= 0 || nHeight == 0 || nHeight == INT32_MIN) return 0;
    // A source may not know the length before the scan (-1); what it announced must match.
    if ((info.ImageWidth > 0 && nWidth != info.ImageWidth) ||
        (info.ImageLength > 0 && std::abs(nHeight) != info.ImageLength))
        return 0;
    if (nBpp != 1 && nBpp != 4 && nBpp != 8 && nBpp != 16 && nBpp != 24 && nBpp != 32) return 0;
    if (nCompression != 0 && nCompression != 3) return 0; // packed rows only
    uint64_t nPalette = 0;
    if (nBpp <= 8) nPalette = uint64_t(nColorsUsed ? std::min(nColorsUsed, 1u << nBpp) : 1u << nBpp) * 4;
    if (nCompression == 3 && nHeader == 40) nPalette += 12; // the three channel masks
    const uint64_t nStride = (uint64_t(nWidth) * nBpp + 31) / 32 * 4;
    const uint64_t nSize = nHeader + nPalette + nStride * uint64_t(std::abs(nHeight));
    return nSize <= SIZE_MAX / 2 ? size_t(nSize) : 0;
}

} // namespace

std::string TwainText(const TW_STR32& text) {
    return std::string(text, strnlen(text, sizeof(text)));
}

CTwainCondition TwainCondition(TW_UINT16 nConditionCode) {
    switch (nConditionCode) {
    case TWCC_LOWMEMORY:
        return {SCAN_NO_MEMORY, "Out of memory"};
    case TWCC_NODS:
        return {SCAN_FAILED, "The source is not available"};
    case TWCC_MAXCONNECTIONS:
        return {SCAN_FAILED, "Device busy"};
    case TWCC_OPERATIONERROR:
        return {SCAN_FAILED, "Error during device I/O"};
    case TWCC_DENIED:
        return {SCAN_FAILED, "Access to the device denied"};
    case TWCC_PAPERJAM:
        return {SCAN_FAILED, "Document feeder jammed"};
    case TWCC_PAPERDOUBLEFEED:
        return {SCAN_FAILED, "Double feed in the document feeder"};
    case TWCC_CHECKDEVICEONLINE:
        return {SCAN_FAILED, "The device is not online"};
    case TWCC_NOMEDIA:
        return {SCAN_NO_DOCUMENTS, "The document feeder is empty"};
    default:
        return {SCAN_FAILED, "Error"};
    }
}

CTwain::CTwain(std::string strLibrary)
    : m_strLibrary(std::move(strLibrary)), m_pReceiver(std::make_unique<QObject>()) {}

CTwain::~CTwain() {
    Close();
}

void CTwain::Listen(bool bListen) {
    const std::lock_guard lock(Registry().m_lock);
    std::erase_if(Registry().m_listeners,
                  [this](const CListener& listener) { return listener.m_pTwain == this; });
    if (bListen) Registry().m_listeners.push_back({this, m_pReceiver.get(), m_app.Id, m_source.Id});
}

bool CTwain::Open(QWidget* pParent) {
    if (m_pLibrary) return m_bManagerOpen;
    m_app = TW_IDENTITY{};
    if (!pParent) return false;
    const std::vector<std::string> arrNames =
        m_strLibrary.empty() ? std::vector<std::string>{"libtwaindsm.so.2", "libtwaindsm.so"}
                             : std::vector<std::string>{m_strLibrary};
    for (const std::string& strName : arrNames)
        if ((m_pLibrary = dlopen(strName.c_str(), RTLD_NOW | RTLD_LOCAL))) break;
    if (!m_pLibrary) return false;
    m_pEntry = reinterpret_cast<DSMENTRYPROC>(dlsym(m_pLibrary, "DSM_Entry"));
    if (!m_pEntry) {
        Unload();
        return false;
    }
    m_app.Version.MajorNum = 4;
    m_app.Version.MinorNum = 0;
    m_app.Version.Language = TWLG_ENGLISH_USA;
    m_app.Version.Country = TWCY_USA;
    CopyText(m_app.Version.Info, "4.0");
    m_app.ProtocolMajor = 2;
    m_app.ProtocolMinor = 3;
    // Protocol 2 on Linux: sources report through the callback, handles through the manager's
    // memory functions, both offered only to applications that say they speak it.
    m_app.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
    CopyText(m_app.Manufacturer, "Brenholt");
    CopyText(m_app.ProductFamily, "Generic");
    CopyText(m_app.ProductName, "Quiltmere x64");
    m_hParent = reinterpret_cast<TW_HANDLE>(pParent->winId());
    m_bManagerOpen = Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &m_hParent);
    if (m_bManagerOpen) {
        m_memory = TW_ENTRYPOINT{};
        m_memory.Size = sizeof(TW_ENTRYPOINT);
        if (!Call(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &m_memory)) m_memory = TW_ENTRYPOINT{};
    }
    return m_bManagerOpen;
}

void CTwain::Close() {
    if (!m_pLibrary) return;
    CloseSource();
    if (m_bManagerOpen) Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &m_hParent);
    m_bManagerOpen = false;
    Unload();
}

void CTwain::Unload() {
    dlclose(m_pLibrary);
    m_pLibrary = nullptr;
    m_pEntry = nullptr;
    m_memory = TW_ENTRYPOINT{};
    m_bSourceSelected = false;
}

bool CTwain::Call(TW_IDENTITY* pDest, TW_UINT32 nDG, TW_UINT16 nDAT, TW_UINT16 nMSG, TW_MEMREF pData) {
    if (!m_pEntry) {
        m_nReturnCode = TWRC_FAILURE;
        return false;
    }
    m_nReturnCode = m_pEntry(&m_app, pDest, nDG, nDAT, nMSG, pData);
    if (m_nReturnCode != TWRC_SUCCESS) {
        TW_STATUS status{};
        m_nConditionCode = m_pEntry(&m_app, pDest, DG_CONTROL, DAT_STATUS, MSG_GET, &status) == TWRC_SUCCESS
                               ? status.ConditionCode
                               : TW_UINT16(TWCC_BUMMER);
    }
    return m_nReturnCode == TWRC_SUCCESS;
}

std::vector<TW_IDENTITY> CTwain::Sources() {
    std::vector<TW_IDENTITY> arrSources;
    if (!m_bManagerOpen) return arrSources;
    TW_IDENTITY source{};
    for (bool bOk = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &source); bOk;
         bOk = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &source)) {
        arrSources.push_back(source);
        source = TW_IDENTITY{};
    }
    return arrSources;
}

bool CTwain::SelectSource(const std::string& strProductName) {
    if (!m_bManagerOpen) return false;
    if (m_bSourceOpen && TwainText(m_source.ProductName) != strProductName) CloseSource();
    if (m_bSourceOpen) return true;
    m_source = TW_IDENTITY{};
    if (!m_bSourceSelected) Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &m_source);
    // The proposal: a selection with an interface shows it chosen, one without takes it.
    m_source.Id = 0;
    CopyText(m_source.ProductName, strProductName.c_str());
    if (!Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &m_source)) {
        // A manager without a selection of its own: the source of that name from its list.
        const std::vector<TW_IDENTITY> arrSources = Sources();
        const auto found = std::find_if(arrSources.begin(), arrSources.end(), [&](const TW_IDENTITY& source) {
            return TwainText(source.ProductName) == strProductName;
        });
        if (strProductName.empty() || found == arrSources.end()) {
            m_source = TW_IDENTITY{};
            return m_bSourceSelected = false;
        }
        m_source = *found;
    }
    return m_bSourceSelected = true;
}

bool CTwain::Acquire(QWidget* pParent, CTwainSink sink) {
    if (!m_bManagerOpen) return false;
    m_sink = std::move(sink);
    if (m_bSourceEnabled) return true; // its interface is up already
    if (!m_bSourceOpen) {
        if (!m_bSourceSelected) {
            if (!Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &m_source)) return false;
            m_bSourceSelected = true;
        }
        if (!Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &m_source)) return false;
        m_bSourceOpen = true;
        Listen(true);
        TW_CALLBACK callback{reinterpret_cast<TW_MEMREF>(&SourceCallback), m_app.Id, 0};
        if (!Call(&m_source, DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &callback)) {
            // Such a source could never say that an image is ready.
            const TW_UINT16 nCondition = m_nConditionCode;
            CloseSource();
            m_nReturnCode = TWRC_FAILURE;
            m_nConditionCode = nCondition;
            return false;
        }
    }
    if (!NegotiateTransferCount()) return false;
    TW_USERINTERFACE ui{1, 0, pParent ? reinterpret_cast<TW_HANDLE>(pParent->winId()) : m_hParent};
    if (!Call(&m_source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui)) return false;
    m_bSourceEnabled = true;
    m_bModalUI = ui.ModalUI != 0;
    m_pShortcutBlock = std::make_unique<CShortcutBlock>();
    QCoreApplication::instance()->installEventFilter(m_pShortcutBlock.get());
    return true;
}

bool CTwain::SetTransferCount(TW_UINT16 nType, TW_UINT32 nItem) {
    TW_CAPABILITY cap{CAP_XFERCOUNT, TWON_ONEVALUE, Allocate(sizeof(TW_ONEVALUE))};
    auto* pValue = cap.hContainer ? static_cast<TW_ONEVALUE*>(Lock(cap.hContainer)) : nullptr;
    if (!pValue) {
        Free(cap.hContainer);
        m_nReturnCode = TWRC_FAILURE;
        m_nConditionCode = TWCC_LOWMEMORY;
        return false;
    }
    pValue->ItemType = nType;
    pValue->Item = nItem;
    Unlock(cap.hContainer);
    const bool bSet = Call(&m_source, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
    Free(cap.hContainer);
    return bSet;
}

bool CTwain::NegotiateTransferCount() {
    if (SetTransferCount(TWTY_INT16, TW_UINT32(-1))) { // -1 whether read as 16 or 32 bits
        m_nTransferCount = -1;
        return true;
    }
    // The source wants its own count (it may have changed ours): use the one in effect.
    TW_CAPABILITY current{CAP_XFERCOUNT, TWON_ONEVALUE, nullptr};
    if (!Call(&m_source, DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &current)) return false;
    std::optional<TW_UINT32> count;
    if (current.hContainer) {
        if (const auto* pCurrent = static_cast<const TW_ONEVALUE*>(Lock(current.hContainer));
            pCurrent && current.ConType == TWON_ONEVALUE)
            count = TW_UINT32{pCurrent->Item}; // a copy: the member is not aligned
        Unlock(current.hContainer);
        Free(current.hContainer);
    }
    if (!count || !SetTransferCount(TWTY_UINT16, TW_UINT16(*count))) return false;
    m_nTransferCount = TW_INT16(*count);
    return true;
}

void CTwain::ProcessMessage(TW_UINT16 nMessage) {
    if (!m_bSourceEnabled) return;
    if (m_bTransferring) {
        // A message arriving while an image is placed (the save question runs an event loop)
        // waits for the transfers to end: the source must not go in the middle of one.
        if (nMessage == MSG_CLOSEDSREQ || nMessage == MSG_CLOSEDSOK) m_bCloseRequested = true;
        return;
    }
    if (nMessage == MSG_XFERREADY) {
        m_bTransferring = true;
        Transfer();
        m_bTransferring = false;
    }
    if (nMessage == MSG_CLOSEDSREQ || nMessage == MSG_CLOSEDSOK || std::exchange(m_bCloseRequested, false))
        CloseSource();
}

void CTwain::Transfer() {
    for (;;) {
        TW_IMAGEINFO info{};
        // Without it the image cannot be read; the transfers end as after a failed one.
        if (!Call(&m_source, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info)) return EndFailedTransfers();
        TW_HANDLE hImage = nullptr;
        Call(&m_source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &hImage);
        if (m_nReturnCode == TWRC_FAILURE) {
            Free(hImage);
            return EndFailedTransfers();
        }
        bool bKeepOn = true;
        if (m_nReturnCode == TWRC_XFERDONE) {
            CRasterImage image;
            if (const auto* pDib = hImage ? static_cast<const uint8_t*>(Lock(hImage)) : nullptr) {
                if (const size_t nSize = PackedDibSize(pDib, info)) image.FromDib(pDib, nSize);
                Unlock(hImage);
            }
            Free(hImage);
            if (m_sink.m_deliver) bKeepOn = m_sink.m_deliver(image);
        } else {
            Free(hImage); // cancelled at the source: nothing to show
        }
        TW_PENDINGXFERS pending{};
        const bool bEnded = Call(&m_source, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
        if (pending.Count == 0) return;
        if (!bEnded || !bKeepOn) {
            Call(&m_source, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
            return;
        }
    }
}

void CTwain::EndFailedTransfers() {
    const CTwainCondition condition = TwainCondition(m_nConditionCode);
    TW_PENDINGXFERS pending{};
    Call(&m_source, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
    if (m_sink.m_failed) m_sink.m_failed(condition.m_nResult, condition.m_pszReason);
}

void CTwain::CloseSource() {
    if (m_bSourceEnabled) {
        TW_USERINTERFACE ui{0, 0, m_hParent};
        Call(&m_source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
        m_bSourceEnabled = false;
        m_pShortcutBlock.reset();
    }
    if (m_bSourceOpen) {
        Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &m_source);
        m_bSourceOpen = false;
        Listen(false);
    }
}

TW_HANDLE CTwain::Allocate(TW_UINT32 nSize) const {
    return m_memory.DSM_MemAllocate ? m_memory.DSM_MemAllocate(nSize) : std::calloc(1, nSize);
}

void CTwain::Free(TW_HANDLE hMemory) const {
    if (!hMemory) return;
    if (m_memory.DSM_MemFree)
        m_memory.DSM_MemFree(hMemory);
    else
        std::free(hMemory);
}

void* CTwain::Lock(TW_HANDLE hMemory) const {
    return m_memory.DSM_MemLock ? m_memory.DSM_MemLock(hMemory) : hMemory;
}

void CTwain::Unlock(TW_HANDLE hMemory) const {
    if (m_memory.DSM_MemUnlock) m_memory.DSM_MemUnlock(hMemory);
}
