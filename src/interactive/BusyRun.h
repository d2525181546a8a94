// RunBusy: runs one piece of work (loading a file, say) on a worker thread while the windows keep
// painting. User input is held back while it runs; when it runs longer than a moment, a modal
// dialog with the given text and a Cancel button shows. Cancel sets g_bJobCancel, which stops a
// metafile render at once; other work runs to its end and its outcome is to be thrown away.
// Either way RunBusy returns only when the worker has finished. GUI thread only, and only while
// no job runs: it owns g_bJobCancel meanwhile.
#pragma once

#include <QString>
#include <functional>

class QWidget;

// True when the work ran to its end without a Cancel.
bool RunBusy(QWidget* pParent, const QString& strText, const std::function<void()>& work,
             int nDialogAfterMs = 400);
