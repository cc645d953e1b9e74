/* A C99 program built against an installed Velmorantix: it opens the
 * installed module through the host library and prints the ciphertext of
 * "hi" under the key "01234567" in hex. */
#include <stdio.h>

#include <velmorantix/velmorantix.h>

int main(void) {
    velmorantix_module* module;
    unsigned char sealed[8];
    size_t n, i;
    if (velmorantix_open(NULL, &module) != VELMORANTIX_OK) {
        fprintf(stderr, "%s\n", velmorantix_last_error());
        return 1;
    }
    if (velmorantix_encrypt(module, "hi", 2, "01234567", 8, sealed, sizeof sealed, &n) !=
        VELMORANTIX_OK) {
        fprintf(stderr, "%s\n", velmorantix_last_error());
        return 1;
    }
    for (i = 0; i < n; ++i) {
        printf("%02x", sealed[i]);
    }
    printf(" %s\n", velmorantix_module_path(module));
    velmorantix_close(module);
    return 0;
}
