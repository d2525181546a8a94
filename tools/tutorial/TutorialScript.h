// The steps of each tutorial task: what the caption says, which toolbar button it stands by and
// the request that carries the step out (protocol in TutorialProtocol.h). No widgets, no I/O.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

struct CTutorialStep {
    QString m_strCaption; // "" keeps the caption of the step before
    QString m_strAnchor;  // command name of the toolbar button the caption stands by; "" for none
    QString m_strRequest; // one protocol line; "" for a caption only
};

// The tutorial's command line as quiltmere gives it.
struct CTutorialArguments {
    qint64 m_nServerId = 0;
    QString m_strTask;
    bool m_bNeedsFreshWindow = false;
    int m_nSpeed = 1;
    bool m_bAutoModeAtStart = false;
};

// Parses the seven arguments after the program name; false when they are not that.
bool ParseTutorialArguments(const QStringList& arguments, CTutorialArguments& parsed);

// The steps of a task before any answer is known; empty for an unknown task. The photo task ends
// with the question whether auto mode is available; its answer chooses the next steps.
std::vector<CTutorialStep> TaskSteps(const CTutorialArguments& arguments);
// The photo task's steps after the question: in auto mode, or pair by pair in manual mode.
std::vector<CTutorialStep> PhotoSteps(bool bAutoModeAvailable);
// The request that asks whether auto mode is available.
QString AutoModeQuestion();

// Milliseconds a caption shows before its step is carried out.
int StepDelay(int nSpeed);
