/* A C host built as MSVC builds one (clang-cl /W4, linked by lld-link with
 * velmorantix-host.lib from the ZIP): it opens the module beside the host
 * library and prints the ciphertext of "hi" under "01234567" in hex, the
 * Base64 of three bytes and the module's file. */
#include <velmorantix/velmorantix.h>

#include "host_output.h"

void __cdecl HostEntry(void) {
    velmorantix_module* module = NULL;
    unsigned char sealed[8];
    char text[8];
    size_t n = 0;
    if (velmorantix_open(NULL, &module) != VELMORANTIX_OK) {
        HostFail("velmorantix_open", velmorantix_last_error());
    }
    if (velmorantix_encrypt(module, "hi", 2, "01234567", 8, sealed, sizeof sealed, &n) !=
        VELMORANTIX_OK) {
        HostFail("velmorantix_encrypt", velmorantix_last_error());
    }
    HostPrintHex(sealed, n);
    if (velmorantix_base64_encode(module, "abc", 3, text, sizeof text, &n) != VELMORANTIX_OK) {
        HostFail("velmorantix_base64_encode", velmorantix_last_error());
    }
    text[n] = '\0';
    HostPrint(" ");
    HostPrint(text);
    HostPrint(" ");
    HostPrint(velmorantix_module_path(module));
    HostPrint("\n");
    velmorantix_close(module);
    ExitProcess(0);
}
