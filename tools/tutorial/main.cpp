// quiltmere-tutorial: the guided tutorial quiltmere's demonstration browser starts.
//   quiltmere-tutorial <id> <task> <TRUE|FALSE> SPLITTER_VERT <speed 0..2> <TRUE|FALSE> <TRUE|FALSE>
// It talks to the program on the local socket "quiltmere-<id>" (see TutorialProtocol.h).
#include "TutorialPlayer.h"
#include "TutorialScript.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quiltmere-tutorial"));
    CTutorialArguments arguments;
    if (!ParseTutorialArguments(QApplication::arguments().mid(1), arguments)) {
        std::fprintf(stderr, "usage: quiltmere-tutorial <id> <task> <TRUE|FALSE> SPLITTER_VERT <speed 0..2> "
                             "<TRUE|FALSE> <TRUE|FALSE>\n(started by quiltmere's demonstration browser)\n");
        return 2;
    }
    CTutorialPlayer player(arguments);
    player.Start();
    return QApplication::exec();
}
