/*
 * Holds the data side of a tutorial task, free of widgets. CDemonstrationRecord keeps what a task
 * starts with, Reset returns it to idle, and the free functions map browser buttons to tasks, set
 * each task's settings, write the tutorial's command line and look up the example files that
 * tutorial requests name.
 */
#include "DemonstrationRecord.h"

#include "TutorialProtocol.h"

using namespace TutorialProtocol;

void CDemonstrationRecord::Reset(qint64 nServerId, int nSpeed) {
    m_nServerId = nServerId;
    m_nTask = DEMO_TASK_DRAWING;
    // Defaults here mean the record never carries a previous task's settings into the next one.
    m_settings.ApplyDefaults();
    m_bNeedsFreshWindow = false;
    m_bFifthFlag = false;
    m_bAutoModeAtStart = false;
    m_nSpeed = nSpeed;
}

// Button 2 maps to the photo task; the auto photo task is never reached from a button and comes
// only through StartTask directly.
int TaskOfButton(int nButton) {
    switch (nButton) {
    case 1:
        return DEMO_TASK_DRAWING;
    case 2:
        return DEMO_TASK_PHOTO;
    case 3:
        return DEMO_TASK_MAP;
    case 4:
        return DEMO_TASK_MANUAL;
    default:
        return -1;
    }
}

void ApplyTaskSettings(int nTask, COptions& settings) {
    // The manual task returns early, so combo stitching, crop info and result window keep the
    // values already in `settings`, which StartTask sets to defaults first.
    if (nTask == DEMO_TASK_MANUAL) {
        settings.m_bIsSmoothStitchRaster = false;
        settings.m_nIsUseColorCorrection = 0;
        settings.m_nIsShowOptionsBeforeStitching = 0;
        settings.m_bIsFitImageWhenOpen = false;
        settings.m_bIsShowSelectRefPointNeedInfo = false;
        settings.m_bIsShowSelectRefPointMethodInfo = false;
        return;
    }
    settings.m_bIsSmoothStitchRaster = true;
    settings.m_bIsComboStitching = true;
    settings.m_nIsUseColorCorrection = 1;
    settings.m_nIsShowOptionsBeforeStitching = 0;
    settings.m_bIsShowSelectRefPointNeedInfo = false;
    if (nTask == DEMO_TASK_PHOTO || nTask == DEMO_TASK_MAP) settings.m_bIsShowCropInfo = false;
    // Only the map task puts the result into a new window, so the tutorial can find the result
    // window by its title.
    if (nTask == DEMO_TASK_MAP) settings.m_nIsPutResultInNewWindow = 1;
}

QString TaskToken(int nTask) {
    switch (nTask) {
    case DEMO_TASK_DRAWING:
        return QStringLiteral("Stitch Drawing");
    case DEMO_TASK_PHOTO:
        return QStringLiteral("Stitch Photo");
    case DEMO_TASK_PHOTO_AUTO:
        return QStringLiteral("Stitch Photo Auto Mode");
    case DEMO_TASK_MAP:
        return QStringLiteral("Stitch Map");
    case DEMO_TASK_MANUAL:
        return QStringLiteral("Stitch Manual");
    default:
        return QStringLiteral("Unknown Task");
    }
}

// Seven arguments in a fixed order the tutorial reads by position: for server 4242, the map task,
// a fresh window and speed 1 the list is "4242", "Stitch Map", "TRUE", "SPLITTER_VERT", "1",
// "FALSE", "FALSE".
QStringList TutorialArguments(const CDemonstrationRecord& record) {
    const auto flag = [](bool b) { return b ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); };
    return {QString::number(record.m_nServerId), TaskToken(record.m_nTask),
            flag(record.m_bNeedsFreshWindow),    QStringLiteral("SPLITTER_VERT"),
            QString::number(record.m_nSpeed),    flag(record.m_bFifthFlag),
            flag(record.m_bAutoModeAtStart)};
}

QString TutorialProgram(const QString& strProgramFolder) {
    // Plain concatenation: the folder must already end with a separator.
    return strProgramFolder + QStringLiteral("quiltmere-tutorial");
}

bool ExampleFile(int nId, CExampleFile& example) {
    const QString strPhotos = QStringLiteral("Photo/Golden Horn Bay/");
    const QString strMap = QStringLiteral("Map/Germany/");
    const QString strBomber = QStringLiteral("Manual/Bomber/");
    switch (nId) {
    case EXAMPLE_DRAWING_1:
        // Each example is {pane, files, named points}; paths are relative to the example folder
        // that LoadExample prepends.
        example = {1, {QStringLiteral("Drawing/Town plan/town_plan_1.gif")}, {}};
        return true;
    case EXAMPLE_DRAWING_2:
        example = {2, {QStringLiteral("Drawing/Town plan/town_plan_2.gif")}, {}};
        return true;
    case EXAMPLE_PHOTO_1:
        example = {1, {strPhotos + QStringLiteral("1.jpg")}, {}};
        return true;
    case EXAMPLE_PHOTO_2:
        example = {2, {strPhotos + QStringLiteral("2.jpg")}, {}};
        return true;
    case EXAMPLE_PHOTO_3:
        example = {2, {strPhotos + QStringLiteral("3.jpg")}, {}};
        return true;
    case EXAMPLE_MAP_TOP_LEFT:
        example = {1, {strMap + QStringLiteral("topLeft.jpg")}, {}};
        return true;
    case EXAMPLE_MAP_TOP_RIGHT:
        example = {2, {strMap + QStringLiteral("topRight.jpg")}, {}};
        return true;
    case EXAMPLE_MAP_BOTTOM_LEFT:
        example = {1, {strMap + QStringLiteral("bottomLeft.jpg")}, {}};
        return true;
    case EXAMPLE_MAP_BOTTOM_RIGHT:
        example = {2, {strMap + QStringLiteral("bottomRight.jpg")}, {}};
        return true;
    case EXAMPLE_BOMBER_LEFT:
        // Only the manual example publishes named points: pixel positions on each image where the
        // tutorial sets reference points 1 and 2 through "setpoint".
        example = {
            1,
            {strBomber + QStringLiteral("bomber_left.tif")},
            {{QStringLiteral("stitchP1"), QPoint(324, 56)}, {QStringLiteral("stitchP2"), QPoint(326, 287)}}};
        return true;
    case EXAMPLE_BOMBER_RIGHT:
        example = {
            2,
            {strBomber + QStringLiteral("bomber_right.tif")},
            {{QStringLiteral("stitchP1"), QPoint(45, 57)}, {QStringLiteral("stitchP2"), QPoint(47, 292)}}};
        return true;
    case EXAMPLE_PHOTO_THUMBNAILS:
        // Pane 0 sends all three photos to the thumbnail list instead of opening one.
        example = {0,
                   {strPhotos + QStringLiteral("1.jpg"), strPhotos + QStringLiteral("2.jpg"),
                    strPhotos + QStringLiteral("3.jpg")},
                   {}};
        return true;
    default:
        return false;
    }
}
