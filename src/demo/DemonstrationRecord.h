// The demonstration record: what a tutorial task is started with (task, its settings, the flags
// and the speed of its command line), the settings of each task, the tutorial's argument list and
// the example files. No widgets; GUI thread only like its owner.
#pragma once

#include "Options.h"

#include <QPoint>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

enum DemoTask : int {
    DEMO_TASK_DRAWING = 0,
    DEMO_TASK_PHOTO = 1,
    DEMO_TASK_PHOTO_AUTO = 2,
    DEMO_TASK_MAP = 3,
    DEMO_TASK_MANUAL = 4,
};

struct CDemonstrationRecord {
    qint64 m_nServerId = 0; // the number on the tutorial's command line, naming the local server
    int m_nTask = DEMO_TASK_DRAWING;
    COptions m_settings; // defaults plus the task's changes
    bool m_bNeedsFreshWindow = false;
    bool m_bFifthFlag = false;
    bool m_bAutoModeAtStart = false;
    int m_nSpeed = 1;

    // Back to the idle state: task 0, default settings, flags false, the given speed.
    void Reset(qint64 nServerId, int nSpeed);
};

// The task of a browser button (1..4): 0, 1, 3, 4; -1 for another number.
int TaskOfButton(int nButton);
// Puts the settings task nTask changes into `settings`.
void ApplyTaskSettings(int nTask, COptions& settings);
// "Stitch Drawing", "Stitch Photo", ... ; "Unknown Task" for another number.
QString TaskToken(int nTask);
// The tutorial program's arguments (after its path) for the record.
QStringList TutorialArguments(const CDemonstrationRecord& record);
// The tutorial program beside the quiltmere executable.
QString TutorialProgram(const QString& strProgramFolder);

// One example of message 1125: the pane it opens into (0 for the thumbnail list), its files
// below the example folder and the named points the pane then publishes.
struct CExampleFile {
    int m_nPane = 0;
    QStringList m_files;
    std::vector<std::pair<QString, QPoint>> m_points;
};
// The example of id 1126..1137; false for another id.
bool ExampleFile(int nId, CExampleFile& example);
