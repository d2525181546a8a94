// The windowed program's entry, started by main when there are no command-line arguments. The
// desktop library provides it; builds without one link a stand-in that says so and returns 0.
// Returns the process exit code. Main thread only.
#pragma once

struct CAppContext;

int RunDesktop(int argc, char** argv, CAppContext& app);
