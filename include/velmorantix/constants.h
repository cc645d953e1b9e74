/* The numbers every interface shares: the C library, the C++ wrapper and the
 * tool include this header, and other languages read the same values
 * through velmorantix_version(), velmorantix_max_key_length() and
 * velmorantix_block_size(). C89 and C++98 clean. */
#ifndef VELMORANTIX_CONSTANTS_H
#define VELMORANTIX_CONSTANTS_H

/* The release these headers belong to. */
#define VELMORANTIX_VERSION_STRING "1.0.0.1"

/* The longest key the cipher uses; longer keys are refused. */
#define VELMORANTIX_MAX_KEY_LENGTH 16
/* The block size: ciphertext is a whole number of blocks. */
#define VELMORANTIX_BLOCK_SIZE 8

#endif /* VELMORANTIX_CONSTANTS_H */
