/* The module's file name as the platform's loader knows it (on ELF systems
 * its soname): the same in every build of this major version, so that the
 * installed headers are alike on every architecture. C89 and C++98 clean. */
#ifndef VELMORANTIX_MODULE_FILE_H
#define VELMORANTIX_MODULE_FILE_H

#if defined(_WIN32)
#define VELMORANTIX_MODULE_FILE_NAME "velmorantix.dll"
#elif defined(__APPLE__)
#define VELMORANTIX_MODULE_FILE_NAME "libvelmorantix.1.dylib"
#else
#define VELMORANTIX_MODULE_FILE_NAME "libvelmorantix.so.1"
#endif

#endif /* VELMORANTIX_MODULE_FILE_H */
