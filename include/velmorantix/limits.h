/* The cipher's limits, the same for every interface: C, the C++ wrapper and
 * the languages that read them through velmorantix_max_key_length() and
 * velmorantix_block_size(). C89 and C++98 clean. */
#ifndef VELMORANTIX_LIMITS_H
#define VELMORANTIX_LIMITS_H

/* The longest key the cipher uses; longer keys are refused. */
#define VELMORANTIX_MAX_KEY_LENGTH 16
/* The block size: ciphertext is a whole number of blocks. */
#define VELMORANTIX_BLOCK_SIZE 8

#endif /* VELMORANTIX_LIMITS_H */
