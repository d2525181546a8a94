// The text protocol between quiltmere and its tutorial program quiltmere-tutorial.
//
// quiltmere starts the tutorial with the argument list
//   <id> <task token> <TRUE|FALSE needs fresh window> SPLITTER_VERT <speed 0..2> <FALSE> <TRUE|FALSE auto
//   mode at start>
// and listens on the local socket named "quiltmere-<id>". The tutorial connects and sends one line
// per request, ASCII, ended by "\n"; quiltmere answers every line with exactly one line, in order.
// Requests are refused (answer "refused") unless they come from the process quiltmere started and
// a task is running. Requests that change the program run to completion before their answer is
// sent, so a tutorial may simply wait for it.
//
// Messages (numbers as text, "<message> <wParam>"):
//   1125 <1126..1137>  load an example into pane 1 or 2 of the active window, or fill the thumbnail
//                      list (1137)                                  -> "ok" | "failed"
//   1174 0             activate the window of topLeft.jpg / topRight.jpg with all points set -> "ok"
//   1175 0             activate the window whose pane 1 is "topLeft.jpg+topRight.jpg"       -> "ok"
//   1184 0             Copy                                                      -> "ok" | "disabled"
//   1185 0             Paste                                                     -> "ok" | "disabled"
//   1186 0             the toolbar layout text, also shown as the caption -> "layout <text>"
// where the layout text is "<command name>=<left>,<top>,<right>,<bottom>;" per toolbar button in
// screen pixels, main toolbar first, then the active window's file toolbar.
// Further requests:
//   command <id>               run a command of the main window -> "ok" | "disabled"
//   available <id>             the command is enabled and does something -> "yes" | "no"
//   pane <1|2>                 that pane of the active window becomes the active pane -> "ok" | "failed"
//   points <pane>              the pane's named points "<name>=<x>,<y>;..." in screen pixels
//                              -> "points <text>"
//   setpoint <pane> <1|2> <name>  set that reference point of the pane at its named point
//                              -> "ok" | "failed"
// Anything else -> "unknown". The tutorial ends by exiting; quiltmere then restores its settings.
#pragma once

namespace TutorialProtocol {

constexpr const char* kServerPrefix = "quiltmere-";

enum Message : int {
    MSG_TUTORIAL_ENDED = 1124,
    MSG_LOAD_EXAMPLE = 1125,
    MSG_ACTIVATE_TOP_PAIR = 1174,
    MSG_ACTIVATE_TOP_RESULT = 1175,
    MSG_COPY = 1184,
    MSG_PASTE = 1185,
    MSG_PUBLISH_LAYOUT = 1186,
};

enum Example : int {
    EXAMPLE_DRAWING_1 = 1126,
    EXAMPLE_DRAWING_2 = 1127,
    EXAMPLE_PHOTO_1 = 1128,
    EXAMPLE_PHOTO_2 = 1129,
    EXAMPLE_PHOTO_3 = 1130,
    EXAMPLE_MAP_TOP_LEFT = 1131,
    EXAMPLE_MAP_TOP_RIGHT = 1132,
    EXAMPLE_MAP_BOTTOM_LEFT = 1133,
    EXAMPLE_MAP_BOTTOM_RIGHT = 1134,
    EXAMPLE_BOMBER_LEFT = 1135,
    EXAMPLE_BOMBER_RIGHT = 1136,
    EXAMPLE_PHOTO_THUMBNAILS = 1137,
};

} // namespace TutorialProtocol
