/*
 * Turns the tutorial's command-line arguments into settings and builds each task's list of steps.
 * Every step holds a caption, an optional toolbar anchor and a request line for the player to
 * send. The helpers in the anonymous namespace format those request lines. The photo tasks start
 * with one question step; PhotoSteps gives the rest once the player has its answer. StepDelay
 * turns the speed setting into the pause in milliseconds.
 */
#include "TutorialScript.h"

#include "TutorialProtocol.h"

using namespace TutorialProtocol;

namespace {

// Command numbers of the main window the tutorials use.
enum : int {
    CMD_NEW_WINDOW = 57600,
    CMD_SPLIT_HORIZONTAL = 32841,
    CMD_FIRST_POINT = 32851,
    CMD_SECOND_POINT = 32852,
    CMD_AUTO_SEARCH = 32853,
    CMD_STITCH = 32854,
    CMD_THUMB_ADD_IMAGES = 32876,
    CMD_AUTO_MODE = 32878,
};

// No anchor: the caption shows wherever the previous one stood. The request is the message number
// and the example number.
CTutorialStep Load(int nExample, const QString& strCaption) {
    return {strCaption, QString(), QStringLiteral("%1 %2").arg(int(MSG_LOAD_EXAMPLE)).arg(nExample)};
}

// Only these steps carry an anchor, so only they ask the player for the layout first.
CTutorialStep Command(int nId, const QString& strAnchor, const QString& strCaption) {
    return {strCaption, strAnchor, QStringLiteral("command %1").arg(nId)};
}

// The message goes with a zero argument, as the player's layout request does.
CTutorialStep SendMessage(int nMessage, const QString& strCaption) {
    return {strCaption, QString(), QStringLiteral("%1 0").arg(nMessage)};
}

CTutorialStep Search() {
    return Command(
        CMD_AUTO_SEARCH, QStringLiteral("ID_STITCH_SET_PIXEL_AUTO"),
        QStringLiteral("\"Auto point\" lets the program find two pairs of matching reference points."));
}

CTutorialStep Stitch(const QString& strCaption) {
    return Command(CMD_STITCH, QStringLiteral("ID_STITCH_GO"), strCaption);
}

// Pane 1 or 2 of the active window becomes the one Copy and Paste act on.
CTutorialStep ActivatePane(int nPane, const QString& strCaption = QString()) {
    // The request is "pane" and the pane number.
    return {strCaption, QString(), QStringLiteral("pane %1").arg(nPane)};
}

// The request line is "setpoint <pane> <point> <name>".
CTutorialStep SetPoint(int nPane, int nPoint, const QString& strName, const QString& strCaption) {
    return {strCaption, QString(), QStringLiteral("setpoint %1 %2 %3").arg(nPane).arg(nPoint).arg(strName)};
}

void Append(std::vector<CTutorialStep>& steps, std::initializer_list<CTutorialStep> more) {
    steps.insert(steps.end(), more);
}

} // namespace

// Exactly seven arguments, the fourth being "SPLITTER_VERT": server id, task, fresh-window flag,
// the fixed word, speed, another flag and the auto-mode flag.
bool ParseTutorialArguments(const QStringList& arguments, CTutorialArguments& parsed) {
    if (arguments.size() != 7 || arguments[3] != QStringLiteral("SPLITTER_VERT")) return false;
    bool bId = false, bSpeed = false;
    parsed.m_nServerId = arguments[0].toLongLong(&bId);
    parsed.m_strTask = arguments[1];
    parsed.m_nSpeed = arguments[4].toInt(&bSpeed);
    // Sets b true only for "TRUE" and fails for anything other than "TRUE" or "FALSE".
    const auto flag = [](const QString& str, bool& b) {
        b = str == QStringLiteral("TRUE");
        return b || str == QStringLiteral("FALSE");
    };
    bool bFifth = false;
    // Evaluated left to right and stopped at the first failure, so on false some fields of parsed
    // may be set and others untouched.
    return bId && bSpeed && parsed.m_nSpeed >= 0 && parsed.m_nSpeed <= 2 &&
           flag(arguments[2], parsed.m_bNeedsFreshWindow) && flag(arguments[5], bFifth) &&
           flag(arguments[6], parsed.m_bAutoModeAtStart);
}

// The player recognises this request by text and reads the reply as the yes/no answer about auto
// mode.
QString AutoModeQuestion() {
    return QStringLiteral("available %1").arg(int(CMD_THUMB_ADD_IMAGES));
}

std::vector<CTutorialStep> TaskSteps(const CTutorialArguments& arguments) {
    std::vector<CTutorialStep> steps;
    const QString& strTask = arguments.m_strTask;
    // Any other task gives an empty list, which the player reports as unknown.
    const bool bKnown = strTask == QStringLiteral("Stitch Drawing") ||
                        strTask == QStringLiteral("Stitch Photo") ||
                        strTask == QStringLiteral("Stitch Photo Auto Mode") ||
                        strTask == QStringLiteral("Stitch Map") || strTask == QStringLiteral("Stitch Manual");
    if (!bKnown) return steps;
    // Covers both "Stitch Photo" and "Stitch Photo Auto Mode".
    const bool bPhoto = strTask.startsWith(QStringLiteral("Stitch Photo"));
    // The new window comes before any other step, so the examples load into empty panes.
    if (arguments.m_bNeedsFreshWindow)
        steps.push_back(Command(CMD_NEW_WINDOW, QStringLiteral("ID_FILE_NEW"),
                                QStringLiteral("A new window with two empty panes for this example.")));
    if (strTask == QStringLiteral("Stitch Drawing")) {
        Append(steps,
               {Load(EXAMPLE_DRAWING_1,
                     QStringLiteral("The first part of a town plan goes into the left pane.")),
                Load(EXAMPLE_DRAWING_2,
                     QStringLiteral("Its second part, which overlaps the first, goes into the right pane.")),
                Search(), Stitch(QStringLiteral("\"Stitch!\" joins the two parts into one plan."))});
    } else if (bPhoto) {
        // One question step only; its answer decides which PhotoSteps are inserted after it.
        steps.push_back(
            {QStringLiteral("Three photographs of a bay make one panorama."), QString(), AutoModeQuestion()});
    } else if (strTask == QStringLiteral("Stitch Map")) {
        // Two halves are stitched in turn, the bottom result is copied and pasted into the second
        // pane of the top result's window, and the split is made horizontal before the final
        // stitch.
        Append(
            steps,
            {Load(EXAMPLE_MAP_TOP_LEFT,
                  QStringLiteral("A map scanned in four parts: first the top left part...")),
             Load(EXAMPLE_MAP_TOP_RIGHT, QStringLiteral("...and the top right part.")), Search(),
             Stitch(QStringLiteral("The top half of the map opens in a new window.")),
             SendMessage(MSG_ACTIVATE_TOP_PAIR, QStringLiteral("Back to the window of the two top parts.")),
             Load(EXAMPLE_MAP_BOTTOM_LEFT, QStringLiteral("Now the bottom left part...")),
             Load(EXAMPLE_MAP_BOTTOM_RIGHT, QStringLiteral("...and the bottom right part.")), Search(),
             Stitch(QStringLiteral("The bottom half opens in a window of its own.")),
             ActivatePane(1, QStringLiteral("Copy the bottom half.")), SendMessage(MSG_COPY, QString()),
             SendMessage(MSG_ACTIVATE_TOP_RESULT, QStringLiteral("Go to the window of the top half.")),
             ActivatePane(2, QStringLiteral("Its second pane...")),
             SendMessage(MSG_PASTE, QStringLiteral("...takes the bottom half.")),
             Command(CMD_SPLIT_HORIZONTAL, QStringLiteral("ID_VIEW_SPLIT_HORIZONTAL"),
                     QStringLiteral("One half above the other.")),
             Search(), Stitch(QStringLiteral("The whole map in one piece."))});
    } else {
        // Only "Stitch Manual" reaches here; the points are set by name instead of searched.
        Append(
            steps,
            {Load(EXAMPLE_BOMBER_LEFT, QStringLiteral("The left half of an aircraft photograph.")),
             Load(EXAMPLE_BOMBER_RIGHT, QStringLiteral("Its right half.")),
             Command(CMD_FIRST_POINT, QStringLiteral("ID_STITCH_SET_PIXEL_1"),
                     QStringLiteral(
                         "The first point tool: a double-click marks the same feature in both panes.")),
             SetPoint(1, 1, QStringLiteral("stitchP1"),
                      QStringLiteral("The upper wing tip's roundel in the left pane...")),
             SetPoint(2, 1, QStringLiteral("stitchP1"), QStringLiteral("...and in the right pane.")),
             Command(CMD_SECOND_POINT, QStringLiteral("ID_STITCH_SET_PIXEL_2"),
                     QStringLiteral("The second point tool, for a second feature far from the first.")),
             SetPoint(1, 2, QStringLiteral("stitchP2"),
                      QStringLiteral("The lower wing tip's roundel in the left pane...")),
             SetPoint(2, 2, QStringLiteral("stitchP2"), QStringLiteral("...and in the right pane.")),
             Stitch(QStringLiteral("\"Stitch!\" joins the halves along the line through the two points."))});
    }
    return steps;
}

std::vector<CTutorialStep> PhotoSteps(bool bAutoModeAvailable) {
    // Three steps when the program offers auto mode, otherwise seven that stitch two photographs
    // and then add the third.
    if (bAutoModeAvailable)
        return {
            Command(CMD_AUTO_MODE, QStringLiteral("ID_FILE_MODE_AUTO"),
                    QStringLiteral("Auto mode collects photographs in a list.")),
            Load(EXAMPLE_PHOTO_THUMBNAILS, QStringLiteral("The three photographs of the bay join the list.")),
            Stitch(QStringLiteral("\"Stitch!\" makes the panorama of all of them."))};
    return {Load(EXAMPLE_PHOTO_1, QStringLiteral("The first photograph goes into the left pane...")),
            Load(EXAMPLE_PHOTO_2, QStringLiteral("...the second one into the right pane.")),
            Search(),
            Stitch(QStringLiteral("The first two photographs make one picture.")),
            Load(EXAMPLE_PHOTO_3, QStringLiteral("The third photograph joins it in the right pane.")),
            Search(),
            Stitch(QStringLiteral("All three photographs in one panorama."))};
}

// Speed 0 is 3000 ms, 1 is 1500 ms and any other value 100 ms.
int StepDelay(int nSpeed) {
    switch (nSpeed) {
    case 0:
        return 3000;
    case 1:
        return 1500;
    default:
        return 100;
    }
}
