/*
 * Prints a pointer to the command-line mode and returns exit code zero.
 */
#include "Desktop.h"

#include <cstdio>

int RunDesktop(int, char**, CAppContext&) {
    std::printf("The desktop program is not available in this build; run quiltmere with arguments "
                "to stitch from the command line (quiltmere --help).\n");
    return 0;
}
