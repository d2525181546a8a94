/*
 * Plays a TWAIN data source manager and its open source inside the test process. Every DSM_Entry
 * call goes through Entry, which answers status queries at once and opens or closes the manager.
 * It also hands out identities and the memory entry points, and passes the rest to handlers for
 * capabilities, the user interface, image information, transfers and pending transfers. All state
 * lives in one function-local CFakeDsm that FakeDsm_Start resets to the script's values, and a
 * failing call stores its condition for the next DAT_STATUS. Memory from MemAllocate is tracked in
 * a set so FakeDsm_OpenHandles can count what the caller has not freed. MSG_OPENDSM must come
 * before any other session call, MSG_OPENDS before any source call, and FakeDsm_Send reaches the
 * application only through the callback it registered.
 */
#include "FakeDsm.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Declared ahead so DAT_ENTRYPOINT, inside the anonymous namespace, can hand out the address of
// the exported entry point; default visibility keeps it exported from the shared library even when
// other symbols are hidden.
extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_Entry(TW_IDENTITY* pOrigin,
                                                                      TW_IDENTITY* pDest, TW_UINT32 nDG,
                                                                      TW_UINT16 nDAT, TW_UINT16 nMSG,
                                                                      TW_MEMREF pData);

namespace {

// One source the manager lists: the product name that FindSource matches with strcmp, and the Id
// written into its identity.
struct CFakeSource {
    const char* m_pszProduct;
    TW_UINT32 m_nId;
};
// Listed in this order by GETFIRST/GETNEXT; the first entry is what GETDEFAULT returns.
constexpr CFakeSource kSources[] = {{"Fake Scanner", 11}, {"Fake Camera", 12}};

struct CFakeDsm {
    // Taken by Log, MemAllocate, MemFree and FakeDsm_OpenHandles; every other field is read and
    // written without it.
    std::mutex m_lock;
    CFakeDsmScript m_script;
    std::string m_strLog;
    // Pointers from MemAllocate not yet passed to MemFree.
    std::set<void*> m_handles;
    // The application's identity as it was at MSG_OPENDSM, with Id forced to 7; every later call
    // must carry that Id.
    TW_IDENTITY m_app{};
    // The identity passed to MSG_OPENDS, Id included; source calls must name that Id, and
    // callbacks send this identity as their origin.
    TW_IDENTITY m_source{};
    bool m_bOpen = false;
    bool m_bSourceOpen = false;
    // Cursor for IDENTITY GETNEXT; only GETFIRST sets it back to 0.
    size_t m_nNextSource = 0;
    // Condition of the last failure, reported and cleared by the next DAT_STATUS.
    TW_UINT16 m_nCondition = TWCC_SUCCESS;
    // Images still pending: set to m_nPages by MSG_XFERREADY, lowered by ENDXFER, zeroed by RESET;
    // image info and native transfers fail with TWCC_SEQERROR while it is 0.
    int m_nPending = 0;
    // 0-based index of the page the next native transfer delivers; ENDXFER advances it.
    int m_nPage = 0;
    // Last value set for CAP_XFERCOUNT, -1 until one is set; GETCURRENT returns it.
    int m_nCount = -1;
    DSMENTRYPROC m_pCallback = nullptr;
};
// A function-local static, so the state is built on first use and shared by DSM_Entry and the
// exported C functions alike.
CFakeDsm& Dsm() {
    static CFakeDsm dsm;
    return dsm;
}

void Log(const std::string& strLine) {
    const std::lock_guard lock(Dsm().m_lock);
    Dsm().m_strLog += strLine + "\n";
}

TW_HANDLE MemAllocate(TW_UINT32 nSize) {
    // calloc zero-fills, so a buffer nobody writes reads as zeros; the 64-byte bad image relies on
    // that.
    void* p = std::calloc(1, nSize);
    const std::lock_guard lock(Dsm().m_lock);
    Dsm().m_handles.insert(p);
    return p;
}
void MemFree(TW_HANDLE h) {
    {
        const std::lock_guard lock(Dsm().m_lock);
        // The set entry is dropped under the lock; the memory itself is freed after the lock is
        // released.
        if (Dsm().m_handles.erase(h) == 0) std::abort(); // freed twice, or never ours
    }
    std::free(h);
}
// Handles are plain pointers, so locking returns the handle itself and unlocking does nothing.
TW_MEMREF MemLock(TW_HANDLE h) {
    return h;
}
void MemUnlock(TW_HANDLE) {}

void FillIdentity(TW_IDENTITY& identity, const CFakeSource& source) {
    // Cleared first so version fields are zero and the copied names stay terminated.
    identity = TW_IDENTITY{};
    identity.Id = source.m_nId;
    identity.ProtocolMajor = 2;
    identity.ProtocolMinor = 3;
    identity.SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::strcpy(identity.Manufacturer, "Fakeware");
    std::strcpy(identity.ProductFamily, "Fakes");
    std::strcpy(identity.ProductName, source.m_pszProduct);
}

// nullptr for a name that is not in kSources, which USERSELECT and OPENDS turn into TWCC_NODS.
const CFakeSource* FindSource(const char* pszProduct) {
    for (const CFakeSource& source : kSources)
        if (std::strcmp(source.m_pszProduct, pszProduct) == 0) return &source;
    return nullptr;
}

// A packed 24-bit DIB of page nPage.
TW_HANDLE MakePage(int nPage) {
    // Rows are padded to a multiple of 4 bytes: 3 pixels x 3 bytes = 9, rounded up to 12.
    const int nStride = (kFakePageWidth * 3 + 3) / 4 * 4;
    // A 40-byte header, then the pixels: 40 + 12 x 2 = 64 bytes.
    const TW_UINT32 nSize = 40 + nStride * kFakePageHeight;
    auto* p = static_cast<uint8_t*>(MemAllocate(nSize));
    // Little-endian, byte by byte, whatever the host order.
    const auto put32 = [](uint8_t* q, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            q[i] = uint8_t(v >> (8 * i));
    };
    // Header size, width, and a positive height, which marks the rows as bottom-up; planes 1 at
    // offset 12 and 24 bits at offset 14; compression at 16 stays 0 from calloc; the image size
    // goes at offset 20.
    put32(p, 40);
    put32(p + 4, kFakePageWidth);
    put32(p + 8, kFakePageHeight);
    p[12] = 1;
    p[14] = 24;
    put32(p + 20, TW_UINT32(nStride * kFakePageHeight));
    for (int y = 0; y < kFakePageHeight; ++y) {
        // Scene row 0 goes last in memory: with a height of 2 its offset is 40 + 12 x 1 = 52.
        uint8_t* pRow = p + 40 + nStride * (kFakePageHeight - 1 - y); // bottom-up
        for (int x = 0; x < kFakePageWidth; ++x) {
            pRow[3 * x] = 7;                                // blue
            pRow[3 * x + 1] = uint8_t(100 + 50 * y);        // green
            // For example, page 1 at pixel (2, 1) gives red 40 + 20 = 60, green 150 and blue 7,
            // stored in the order blue, green, red.
            pRow[3 * x + 2] = uint8_t(40 * nPage + 10 * x); // red
        }
    }
    return p;
}

// Records why the call failed for the next DAT_STATUS and returns the generic failure code.
TW_UINT16 Fail(TW_UINT16 nCondition) {
    Dsm().m_nCondition = nCondition;
    return TWRC_FAILURE;
}

const char* TypeName(TW_UINT16 nType) {
    // Names only the two item types that SET tells apart, for the log line.
    return nType == TWTY_INT16 ? "INT16" : nType == TWTY_UINT16 ? "UINT16" : "?";
}

TW_UINT16 Capability(TW_UINT16 nMSG, TW_CAPABILITY& cap) {
    CFakeDsm& dsm = Dsm();
    // Any capability other than the transfer count fails, whatever the message.
    if (cap.Cap != CAP_XFERCOUNT) return Fail(TWCC_CAPUNSUPPORTED);
    if (nMSG == MSG_GETCURRENT) {
        Log("CAPABILITY GETCURRENT");
        cap.ConType = TWON_ONEVALUE;
        // Allocated through MemAllocate, so the container counts as an open handle until the
        // caller frees it with the manager's MemFree.
        cap.hContainer = MemAllocate(sizeof(TW_ONEVALUE));
        auto* pValue = static_cast<TW_ONEVALUE*>(cap.hContainer);
        pValue->ItemType = TWTY_INT16;
        // A count of -1 becomes 0xFFFFFFFF in the 32-bit Item; read back as INT16 it is -1 again.
        pValue->Item = TW_UINT32(dsm.m_nCount);
        return TWRC_SUCCESS;
    }
    // Besides GETCURRENT, only MSG_SET with a one-value container is accepted.
    if (nMSG != MSG_SET || cap.ConType != TWON_ONEVALUE || !cap.hContainer) return Fail(TWCC_BADVALUE);
    const auto* pValue = static_cast<const TW_ONEVALUE*>(cap.hContainer);
    // INT16 items are sign-extended, so an Item of 0xFFFF gives -1; any other type is read as
    // UINT16, giving 65535 for the same bits.
    const int nValue =
        pValue->ItemType == TWTY_INT16 ? int(TW_INT16(pValue->Item)) : int(TW_UINT16(pValue->Item));
    Log("CAPABILITY SET " + std::string(TypeName(pValue->ItemType)) + " " + std::to_string(nValue));
    // With m_bCheckStatus, asking for all pages (-1) is answered as if the source had put the
    // script's page count in its place, and TWRC_CHECKSTATUS tells the caller to read the value
    // back.
    if (dsm.m_script.m_bCheckStatus && nValue == -1) {
        dsm.m_nCount = dsm.m_script.m_nPages;
        return TWRC_CHECKSTATUS;
    }
    dsm.m_nCount = nValue;
    return TWRC_SUCCESS;
}

TW_UINT16 Identity(TW_UINT16 nMSG, TW_IDENTITY& identity) {
    CFakeDsm& dsm = Dsm();
    switch (nMSG) {
    case MSG_GETFIRST:
    case MSG_GETNEXT:
        Log(nMSG == MSG_GETFIRST ? "IDENTITY GETFIRST" : "IDENTITY GETNEXT");
        // GETFIRST restarts the walk; a GETNEXT without it goes on from where the last walk
        // stopped.
        if (nMSG == MSG_GETFIRST) dsm.m_nNextSource = 0;
        // After two sources the list ends, and every further GETNEXT answers ENDOFLIST.
        if (dsm.m_nNextSource >= std::size(kSources)) return TWRC_ENDOFLIST;
        FillIdentity(identity, kSources[dsm.m_nNextSource++]);
        return TWRC_SUCCESS;
    case MSG_GETDEFAULT:
        Log("IDENTITY GETDEFAULT");
        FillIdentity(identity, kSources[0]);
        return TWRC_SUCCESS;
    case MSG_USERSELECT: {
        Log("IDENTITY USERSELECT " + std::string(identity.ProductName));
        // The caller's ProductName picks the source; the rest of the identity is overwritten.
        const CFakeSource* pSource = FindSource(identity.ProductName);
        if (!pSource) return Fail(TWCC_NODS);
        FillIdentity(identity, *pSource);
        return TWRC_SUCCESS;
    }
    case MSG_OPENDS:
        Log("IDENTITY OPENDS " + std::string(identity.ProductName));
        // A scripted open failure wins even for a known source.
        if (dsm.m_script.m_nOpenFailCondition) return Fail(dsm.m_script.m_nOpenFailCondition);
        if (!FindSource(identity.ProductName)) return Fail(TWCC_NODS);
        // Keeps the caller's identity as given, so later source calls are checked against the Id
        // the caller put there.
        dsm.m_source = identity;
        dsm.m_bSourceOpen = true;
        return TWRC_SUCCESS;
    case MSG_CLOSEDS:
        Log("IDENTITY CLOSEDS");
        dsm.m_bSourceOpen = false;
        // Closing drops the callback, so later FakeDsm_Send calls only change the counters.
        dsm.m_pCallback = nullptr;
        return TWRC_SUCCESS;
    default:
        return Fail(TWCC_BADPROTOCOL);
    }
}

void SendToApp(TW_UINT16 nMessage) {
    CFakeDsm& dsm = Dsm();
    if (nMessage == MSG_XFERREADY) {
        // XFERREADY starts a new batch: the script's pages become pending and numbering restarts
        // at page 0 before the application hears of it, so it can transfer from inside the
        // callback.
        dsm.m_nPending = dsm.m_script.m_nPages;
        dsm.m_nPage = 0;
    }
    // Sent from the source to the application; with no callback registered, only the counters
    // above change.
    if (dsm.m_pCallback) dsm.m_pCallback(&dsm.m_source, &dsm.m_app, DG_CONTROL, DAT_NULL, nMessage, nullptr);
}

TW_UINT16 Entry(TW_IDENTITY* pOrigin, TW_IDENTITY* pDest, TW_UINT32 nDG, TW_UINT16 nDAT, TW_UINT16 nMSG,
                TW_MEMREF pData) {
    CFakeDsm& dsm = Dsm();
    // nDG is never read: routing goes by nDAT and nMSG alone.
    if (!pOrigin) return Fail(TWCC_BADPROTOCOL);
    // Status is answered before any session check, so it works before the manager is open; reading
    // it clears the stored condition.
    if (nDAT == DAT_STATUS) {
        Log("STATUS GET");
        static_cast<TW_STATUS*>(pData)->ConditionCode = dsm.m_nCondition;
        dsm.m_nCondition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    // Opening writes Id 7 into the caller's identity and logs the fields it announced, so tests
    // can check them.
    if (nDAT == DAT_PARENT && nMSG == MSG_OPENDSM) {
        pOrigin->Id = 7;
        dsm.m_app = *pOrigin;
        dsm.m_bOpen = true;
        char szLine[200];
        std::snprintf(szLine, sizeof(szLine), "PARENT OPENDSM %s/%s/%s %u.%u %s %u/%u %u.%u 0x%08x",
                      pOrigin->Manufacturer, pOrigin->ProductFamily, pOrigin->ProductName,
                      pOrigin->Version.MajorNum, pOrigin->Version.MinorNum, pOrigin->Version.Info,
                      pOrigin->Version.Language, pOrigin->Version.Country, pOrigin->ProtocolMajor,
                      pOrigin->ProtocolMinor, pOrigin->SupportedGroups);
        Log(szLine);
        return TWRC_SUCCESS;
    }
    // Every other call needs an open manager and the Id handed out at open.
    if (!dsm.m_bOpen || pOrigin->Id != dsm.m_app.Id) return Fail(TWCC_SEQERROR);
    switch (nDAT) {
    // Any DAT_PARENT message other than MSG_OPENDSM closes the manager; the source state is left
    // as it was.
    case DAT_PARENT:
        Log("PARENT CLOSEDSM");
        dsm.m_bOpen = false;
        return TWRC_SUCCESS;
    case DAT_ENTRYPOINT: {
        Log("ENTRYPOINT GET");
        auto* pEntry = static_cast<TW_ENTRYPOINT*>(pData);
        // Hands out the exported DSM_Entry and the tracked memory functions, so memory the caller
        // allocates through them is counted too.
        pEntry->DSM_Entry = reinterpret_cast<TW_MEMREF>(&DSM_Entry);
        pEntry->DSM_MemAllocate = MemAllocate;
        pEntry->DSM_MemFree = MemFree;
        pEntry->DSM_MemLock = MemLock;
        pEntry->DSM_MemUnlock = MemUnlock;
        return TWRC_SUCCESS;
    }
    case DAT_IDENTITY:
        return Identity(nMSG, *static_cast<TW_IDENTITY*>(pData));
    default:
        break;
    }
    // The rest is for the open source.
    if (!dsm.m_bSourceOpen || !pDest || pDest->Id != dsm.m_source.Id) return Fail(TWCC_BADDEST);
    switch (nDAT) {
    case DAT_CALLBACK:
        Log("CALLBACK REGISTER_CALLBACK");
        // Stored as given; SendToApp calls it with DG_CONTROL and DAT_NULL.
        dsm.m_pCallback = reinterpret_cast<DSMENTRYPROC>(static_cast<TW_CALLBACK*>(pData)->CallBackProc);
        return TWRC_SUCCESS;
    case DAT_CAPABILITY:
        return Capability(nMSG, *static_cast<TW_CAPABILITY*>(pData));
    case DAT_USERINTERFACE:
        // MSG_DISABLEDS just succeeds; every other message here is handled as an enable.
        if (nMSG == MSG_DISABLEDS) {
            Log("USERINTERFACE DISABLEDS");
            return TWRC_SUCCESS;
        }
        Log("USERINTERFACE ENABLEDS ShowUI=" + std::to_string(static_cast<TW_USERINTERFACE*>(pData)->ShowUI));
        // ModalUI is set to 0 on the way out, and the caller then waits for a callback message.
        static_cast<TW_USERINTERFACE*>(pData)->ModalUI = 0;
        // With m_bReadyOnEnable the callback runs before this call returns, so the caller is
        // re-entered from inside MSG_ENABLEDS.
        if (dsm.m_script.m_bReadyOnEnable) SendToApp(MSG_XFERREADY);
        return TWRC_SUCCESS;
    case DAT_IMAGEINFO: {
        Log("IMAGEINFO GET");
        if (dsm.m_nPending == 0) return Fail(TWCC_SEQERROR);
        auto* pInfo = static_cast<TW_IMAGEINFO*>(pData);
        pInfo->ImageWidth = kFakePageWidth;
        // TWAIN gives -1 for a length that is not known in advance.
        pInfo->ImageLength = dsm.m_script.m_bUnknownLength ? -1 : kFakePageHeight;
        pInfo->SamplesPerPixel = 3;
        pInfo->BitsPerPixel = 24;
        return TWRC_SUCCESS;
    }
    case DAT_IMAGENATIVEXFER:
        Log("IMAGENATIVEXFER GET");
        if (dsm.m_nPending == 0) return Fail(TWCC_SEQERROR);
        // The default m_nFailPage of -1 never matches, because m_nPage starts at 0 and only grows.
        if (dsm.m_nPage == dsm.m_script.m_nFailPage) return Fail(dsm.m_script.m_nFailCondition);
        if (dsm.m_script.m_bBadImage) {
            *static_cast<TW_HANDLE*>(pData) = MemAllocate(64); // zeros: no header
            return TWRC_XFERDONE;
        }
        *static_cast<TW_HANDLE*>(pData) = MakePage(dsm.m_nPage);
        return TWRC_XFERDONE;
    case DAT_PENDINGXFERS: {
        auto* pPending = static_cast<TW_PENDINGXFERS*>(pData);
        if (nMSG == MSG_ENDXFER) {
            Log("PENDINGXFERS ENDXFER");
            // Pending never drops below 0, but the page index advances even with nothing pending.
            if (dsm.m_nPending > 0) --dsm.m_nPending;
            ++dsm.m_nPage;
        } else {
            Log("PENDINGXFERS RESET");
            dsm.m_nPending = 0;
        }
        // The remaining count is returned either way, and 0 tells the caller the batch is over.
        pPending->Count = TW_UINT16(dsm.m_nPending);
        return TWRC_SUCCESS;
    }
    default:
        return Fail(TWCC_BADPROTOCOL);
    }
}

} // namespace

extern "C" {

TW_UINT16 DSM_Entry(TW_IDENTITY* pOrigin, TW_IDENTITY* pDest, TW_UINT32 nDG, TW_UINT16 nDAT, TW_UINT16 nMSG,
                    TW_MEMREF pData) {
    return Entry(pOrigin, pDest, nDG, nDAT, nMSG, pData);
}

void FakeDsm_Start(const CFakeDsmScript* pScript) {
    CFakeDsm& dsm = Dsm();
    // The handle set, the source cursor and the stored identities are not reset here, so the
    // open-handle count carries across starts.
    dsm.m_script = *pScript;
    dsm.m_strLog.clear();
    dsm.m_bOpen = dsm.m_bSourceOpen = false;
    dsm.m_pCallback = nullptr;
    dsm.m_nPending = dsm.m_nPage = 0;
    dsm.m_nCount = -1;
    dsm.m_nCondition = TWCC_SUCCESS;
}

const char* FakeDsm_Log() {
    return Dsm().m_strLog.c_str();
}

void FakeDsm_Send(TW_UINT16 nMessage, bool bFromThread) {
    // The thread is joined at once: the message arrives on another thread, but this call returns
    // only after the callback has finished.
    if (bFromThread)
        std::thread([nMessage] { SendToApp(nMessage); }).join();
    else
        SendToApp(nMessage);
}

int FakeDsm_OpenHandles() {
    // Counted under the same lock that MemAllocate and MemFree take.
    const std::lock_guard lock(Dsm().m_lock);
    return int(Dsm().m_handles.size());
}
}
