/* A C host of velmorantix-host.dll as a Windows program is: opens the module
 * named on the command line, or with none the installed module, and prints
 * "loaded PATH" (the file loaded) or "error MESSAGE".
 *   velmorantix_windows_c_host [NAME_OR_PATH] */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "velmorantix/velmorantix.h"

int main(int argc, char** argv) {
    velmorantix_module* module = NULL;
    /* Its lines as they are, without carriage returns. */
    _setmode(_fileno(stdout), _O_BINARY);
    if (velmorantix_open(argc > 1 ? argv[1] : NULL, &module) != VELMORANTIX_OK) {
        printf("error %s\n", velmorantix_last_error());
        return 1;
    }
    printf("loaded %s\n", velmorantix_module_path(module));
    velmorantix_close(module);
    return 0;
}
