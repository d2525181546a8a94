// A fake TWAIN data source manager for the tests: a shared library with its own DSM_Entry that
// plays a manager with two sources ("Fakeware Fake Scanner", the default, and "Fakeware Fake
// Camera"). It keeps a log of every call it gets, one line each, and hands out its handles through
// memory functions that count the ones not yet freed. The test loads the same library by the same
// path (so both see one instance) and drives the source through the functions below.
#pragma once

#include "TwainDefs.h"

struct CFakeDsmScript {
    int m_nPages = 1;     // images pending after MSG_XFERREADY (3 x 2 pixels, 24 bits)
    int m_nFailPage = -1; // the native transfer of this page (0-based) fails
    TW_UINT16 m_nFailCondition = TWCC_PAPERJAM;
    bool m_bCheckStatus = false;        // a count of -1 answers TWRC_CHECKSTATUS (it keeps m_nPages)
    bool m_bReadyOnEnable = false;      // MSG_ENABLEDS reports MSG_XFERREADY at once, from inside the call
    TW_UINT16 m_nOpenFailCondition = 0; // MSG_OPENDS fails with this condition; 0: it opens
    bool m_bBadImage = false;           // the transfers return something that is no DIB
    bool m_bUnknownLength = false;      // the image information gives the length as unknown (-1)
};

// The pixel of page nPage at (x, y), top-down: (40 * page + 10 * x, 100 + 50 * y, 7).
constexpr int kFakePageWidth = 3;
constexpr int kFakePageHeight = 2;

extern "C" {
// Starts afresh: the script, an empty log, no manager open.
void FakeDsm_Start(const CFakeDsmScript* pScript);
// The log so far, lines separated by '\n'.
const char* FakeDsm_Log();
// The source sends a message through the callback (from a thread of its own when bFromThread).
// MSG_XFERREADY makes the script's pages pending.
void FakeDsm_Send(TW_UINT16 nMessage, bool bFromThread);
// Handles handed out and not yet freed.
int FakeDsm_OpenHandles();
}
