/* What the hosts built as MSVC builds them print with: kernel32's
 * WriteFile on the standard handles. Neither Microsoft's C runtime nor the
 * Windows SDK is at hand where the tests run, so the hosts declare the
 * three kernel32 functions they call, link no C runtime, start at their own
 * entry point and end with ExitProcess. */
#ifndef VELMORANTIX_TEST_HOST_OUTPUT_H
#define VELMORANTIX_TEST_HOST_OUTPUT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long length,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);
#ifdef __cplusplus
}
#endif

#define HOST_STDOUT ((unsigned long)-11)
#define HOST_STDERR ((unsigned long)-12)

static void HostWrite(unsigned long which, const char* text) {
    unsigned long length = 0;
    unsigned long written = 0;
    while (text[length] != '\0') {
        ++length;
    }
    WriteFile(GetStdHandle(which), text, length, &written, NULL);
}

static void HostPrint(const char* text) {
    HostWrite(HOST_STDOUT, text);
}

static void HostFail(const char* what, const char* why) {
    HostWrite(HOST_STDERR, what);
    HostWrite(HOST_STDERR, ": ");
    HostWrite(HOST_STDERR, why);
    HostWrite(HOST_STDERR, "\n");
    ExitProcess(1);
}

static void HostPrintHex(const unsigned char* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    char pair[3] = {0, 0, 0};
    size_t i;
    for (i = 0; i < n; ++i) {
        pair[0] = digits[bytes[i] >> 4];
        pair[1] = digits[bytes[i] & 15];
        HostPrint(pair);
    }
}

#endif
