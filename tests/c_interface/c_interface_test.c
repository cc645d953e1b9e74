/* The C interface, used as a C99 program uses it: every function, every
 * result code it can give, the known answers, and streams against one call.
 *   c_interface_test MODULE_PATH VECTOR_FILE */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "velmorantix/velmorantix.h"

#if defined(_WIN32)
#include <direct.h>
#include <wchar.h>
#endif

/* Drives the module through its C functions and compares results with fixed answers, with sizes
   worked out here, and between one-call and streamed use. A failed check prints its place, adds to
   one shared counter and lets the run go on, so a single run reports many faults; main turns the
   counter into the exit status. The tests share one module handle, which test_open fills and main
   closes, so the tests that encrypt or decode through it must come after test_open. Opening from
   several threads at once has to come before every other use of the module. Threads report through
   their own argument, since the counter has no lock. */
static int failures = 0;

/* The do-while wrapper makes the macro a single statement, so it can stand before a semicolon in
   an unbraced if. The condition is evaluated once, and its source text is printed when it is
   false. Nothing returns or aborts, so code after a failed check still runs and must itself guard
   any pointer it goes on to use. Use it on the main thread only, because the increment is not
   synchronized. */
#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition);                \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* The call is evaluated once, into got_, and the message names both the code received and the one
   expected. The last error is printed as well, which helps only because no other library call that
   could fail comes between the call and the print. A local named got_ in the caller would be
   hidden by the one declared here. */
#define CHECK_RESULT(call, expected)                                                               \
    do {                                                                                           \
        velmorantix_result got_ = (call);                                                          \
        if (got_ != (expected)) {                                                                  \
            fprintf(stderr, "%s:%d: %s gave %d (%s), expected %s; last error: %s\n", __FILE__,     \
                    __LINE__, #call, (int)got_, velmorantix_result_message(got_), #expected,       \
                    velmorantix_last_error());                                                     \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* Set once by main before the first thread starts and not changed afterwards, so the opener
   threads read it without a lock. */
static const char* module_path;

/* The module file as the installed module is found beside this library. */
#if defined(_WIN32)
static const char* const kModuleBeside = "\\velmorantix.dll";
#else
/* The leading separator is part of the suffix, so a comparison with the end of a path matches the
   whole file name and not merely the tail of a longer one. */
static const char* const kModuleBeside = "/libvelmorantix.so.1";
#endif
/* Starts as NULL because it is static, and stays so until test_open succeeds. main tests it for
   NULL before it runs the tests that need a handle. The worker threads share it without a lock of
   their own. */
static velmorantix_module* module;

/* Eight characters with no terminating zero, so it has to be passed with its length and cannot be
   handed to a string function. */
static const unsigned char key8[8] = {'0', '1', '2', '3', '4', '5', '6', '7'};
/* The literal has exactly 16 characters, and C lets the array drop the terminating zero. Shorter
   keys are made by passing a smaller length, such as 11, with the same array. */
static const unsigned char key16[16] = "consumer key 16b";

/* A message of n bytes that is different at every offset and ends in a
 * nonzero byte. */
static void fill_message(unsigned char* p, size_t n) {
    size_t i;
    for (i = 0; i < n; ++i) {
        /* 7 * 256 is a multiple of 256, so without the i >> 8 term the pattern would repeat every
           256 bytes and a block taken from the wrong place could go unnoticed. With it, offset 0
           gives 1 and offset 256 gives 2. */
        p[i] = (unsigned char)(i * 7 + 1 + (i >> 8));
        /* Offset 73 gives 7 * 73 + 1 = 512, which is 0 as a byte, and becomes 1. With no zero
           anywhere, a message cut at any length keeps its last byte when decryption drops the zero
           fill. */
        if (p[i] == 0) {
            p[i] = 1;
        }
    }
}

/* Rounds up to whole 8-byte blocks: 0 stays 0, 8 stays 8 and 9 becomes 16, so a message of whole
   blocks gains nothing. The sum would wrap within 7 of SIZE_MAX; the callers pass small lengths
   only. */
static size_t padded(size_t n) {
    return (n + 7) / 8 * 8;
}

static void test_result_messages(void) {
    int code;
    /* Relies on the codes being consecutive from VELMORANTIX_OK to VELMORANTIX_ERROR_OVERLAP. A
       code added after the last one needs this bound moved, here and in test_versions_and_limits. */
    for (code = VELMORANTIX_OK; code <= VELMORANTIX_ERROR_OVERLAP; ++code) {
        int other;
        const char* text = velmorantix_result_message(code);
        CHECK(text != NULL && text[0] != '\0');
        /* Compares each message with those of all lower codes, which covers every pair once and
           catches two codes that share a text. */
        for (other = VELMORANTIX_OK; other < code; ++other) {
            CHECK(strcmp(text, velmorantix_result_message(other)) != 0);
        }
    }
    /* Codes outside the range, on either side, must still give a printable text and not NULL,
       unlike velmorantix_result_name, which gives NULL for them. */
    CHECK(strcmp(velmorantix_result_message(99), "unknown result code") == 0);
    CHECK(strcmp(velmorantix_result_message(-1), "unknown result code") == 0);
}

static void test_open(void) {
    static const struct {
        const char* path;
        const char* error_mentions;
    } refused[] = {
        {"/nonexistent/libvelmorantix.so.1", "/nonexistent/libvelmorantix.so.1"},
        /* A name alone is searched as the loader searches. */
        {"libvelmorantix-none.so.1", "libvelmorantix-none.so.1"},
        /* A library, but not the module: it has no CreatePlugin. */
        {HOST_LIBRARY_PATH, "CreatePlugin"},
    };
    size_t i;
    velmorantix_module* opened;
    const char* path;
    size_t length;

    for (i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
        /* The variable's own address serves as a value that is certainly not NULL and is never
           dereferenced. It shows that a failed open stores NULL itself, where a variable that was
           NULL already would prove nothing. */
        opened = (velmorantix_module*)&opened;
        CHECK_RESULT(velmorantix_open(refused[i].path, &opened), VELMORANTIX_ERROR_LOAD);
        CHECK(opened == NULL);
        /* The caller can only tell which file or symbol was at fault from this text, so the path
           or the absent function's name must appear in it. */
        if (strstr(velmorantix_last_error(), refused[i].error_mentions) == NULL) {
            fprintf(stderr, "opening %s: the error does not mention %s: %s\n", refused[i].path,
                    refused[i].error_mentions, velmorantix_last_error());
            ++failures;
        }
    }
    CHECK_RESULT(velmorantix_open(module_path, NULL), VELMORANTIX_ERROR_NULL_ARGUMENT);

    /* With no path, the module beside this library. */
    CHECK_RESULT(velmorantix_open(NULL, &opened), VELMORANTIX_OK);
    path = velmorantix_module_path(opened);
    length = strlen(path);
    /* The length is compared first, because the subtraction would otherwise point before the start
       of a short path. A strict comparison also demands some directory in front of the separator. */
    CHECK(length > strlen(kModuleBeside) &&
          strcmp(path + length - strlen(kModuleBeside), kModuleBeside) == 0);
    velmorantix_close(opened);
    /* Closing NULL does nothing, which lets the tests close a handle without first asking whether
       the open succeeded. */
    velmorantix_close(NULL);
    CHECK(strcmp(velmorantix_module_path(NULL), "") == 0);

    /* This handle is kept open for the tests that follow; the one opened above was only for the
       default path and is closed already. */
    CHECK_RESULT(velmorantix_open(module_path, &module), VELMORANTIX_OK);
#if defined(_WIN32)
    /* The file as Windows names it, a full path (X:\...), whatever form it
     * was given in. */
    path = velmorantix_module_path(module);
    length = strlen(path);
    CHECK(length > strlen(kModuleBeside) && path[1] == ':' && path[2] == '\\' &&
          strcmp(path + length - strlen(kModuleBeside), kModuleBeside) == 0);
#else
    /* Here the path comes back exactly as it was given, with no change to a full path, so a
       relative argument has to compare equal too. */
    CHECK(strcmp(velmorantix_module_path(module), module_path) == 0);
#endif
    CHECK(strcmp(velmorantix_module_name(module), "Velmorantix") == 0);
    CHECK(strcmp(velmorantix_module_identifier(module), "29615389-7F1E-457b-BE24-EA04A507306E") ==
          0);
    CHECK(velmorantix_module_version(module) == 0x0101);
    /* The getters accept a NULL handle and answer with an empty string or 0, so the text can go
       straight to strcmp or printf. */
    CHECK(strcmp(velmorantix_module_name(NULL), "") == 0);
    CHECK(strcmp(velmorantix_module_identifier(NULL), "") == 0);
    CHECK(velmorantix_module_version(NULL) == 0);
}

/* The library's own numbers agree with its header. */
#if defined(_WIN32)
/* Paths are UTF-8, or UTF-16 through velmorantix_open_w: a copy of the
 * module in a folder whose name no single code page holds is opened both
 * ways and named in UTF-8; the same name in a code page's bytes, and a
 * path that is not UTF-16, are refused. */
static void test_open_unicode_folder(void) {
    /* Mixes an accented Latin letter, Cyrillic letters and a Chinese character. A hexadecimal
       escape runs on for as long as hexadecimal digits follow, so the hyphens and separators after
       the escapes also end them; a letter from a to f put there would change the character. */
    static const wchar_t folder[] = L"unicode-\x00e9-\x043a\x043b\x044e\x0447-\x4e2d";
    static const wchar_t wide_path[] =
        L".\\unicode-\x00e9-\x043a\x043b\x044e\x0447-\x4e2d\\velmorantix.dll";
    static const char utf8_path[] = "./unicode-\xc3\xa9-\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87-"
                                    "\xe4\xb8\xad/velmorantix.dll";
    /* Written with backslashes although utf8_path uses forward slashes, because the module is
       named by the full path Windows gives it, not by the spelling passed in. Only the tail is
       compared, as the working directory is not known here. */
    static const char utf8_tail[] = "\\unicode-\xc3\xa9-\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87-"
                                    "\xe4\xb8\xad\\velmorantix.dll";
    /* 0xE9 announces a three-byte UTF-8 sequence, but a slash follows where a continuation byte
       would have to be, so the path is malformed as UTF-8. */
    static const char latin1_path[] = "./unicode-\xe9/velmorantix.dll";
    /* 0xD800 is the first half of a surrogate pair and a backslash follows in place of the second
       half, so this is not well-formed UTF-16. */
    static const wchar_t lone_surrogate[] = L".\\broken-\xd800\\velmorantix.dll";
    unsigned char buffer[65536];
    size_t n;
    FILE* from;
    FILE* to;
    velmorantix_module* opened;
    const char* path;
    size_t length;

    _wmkdir(folder); /* already there from an earlier run is fine */
    from = fopen(module_path, "rb");
    to = _wfopen(wide_path, L"wb");
    CHECK(from != NULL && to != NULL);
    /* CHECK has already counted the failure but does not leave the function, so this closes
       whichever file did open and returns before the copy would use a NULL stream. */
    if (from == NULL || to == NULL) {
        if (from != NULL) {
            fclose(from);
        }
        if (to != NULL) {
            fclose(to);
        }
        return;
    }
    while ((n = fread(buffer, 1, sizeof buffer, from)) > 0) {
        CHECK(fwrite(buffer, 1, n, to) == n);
    }
    fclose(from);
    /* The result of closing counts here, because buffered data may be written only now and a full
       disk would show up at this point. The copy must also be complete and closed before it is
       loaded below. */
    CHECK(fclose(to) == 0);

    CHECK_RESULT(velmorantix_open_w(wide_path, &opened), VELMORANTIX_OK);
    if (opened != NULL) {
        path = velmorantix_module_path(opened);
        length = strlen(path);
        CHECK(length > strlen(utf8_tail) &&
              strcmp(path + length - strlen(utf8_tail), utf8_tail) == 0);
        velmorantix_close(opened);
    }
    /* The same file again, now by its UTF-8 name. The close needs no guard, since a failed open
       leaves NULL. */
    CHECK_RESULT(velmorantix_open(utf8_path, &opened), VELMORANTIX_OK);
    velmorantix_close(opened);

    CHECK_RESULT(velmorantix_open(latin1_path, &opened), VELMORANTIX_ERROR_LOAD);
    CHECK(opened == NULL && strstr(velmorantix_last_error(), "not a UTF-8 path") != NULL);
    CHECK_RESULT(velmorantix_open_w(lone_surrogate, &opened), VELMORANTIX_ERROR_LOAD);
    CHECK(opened == NULL && strstr(velmorantix_last_error(), "not valid UTF-16") != NULL);
    CHECK_RESULT(velmorantix_open_w(wide_path, NULL), VELMORANTIX_ERROR_NULL_ARGUMENT);
    /* A NULL wide path means the module beside this library, just as in velmorantix_open, and is
       not an argument error. */
    CHECK_RESULT(velmorantix_open_w(NULL, &opened), VELMORANTIX_OK);
    velmorantix_close(opened);
}
#endif

static void test_versions_and_limits(void) {
    int code;
    /* Compares the string built into the library with the header this program was compiled with,
       which catches a library paired with another header. The literal on the next line has to be
       changed along with the version. */
    CHECK(strcmp(velmorantix_version(), VELMORANTIX_VERSION_STRING) == 0);
    CHECK(strcmp(velmorantix_version(), "1.0.0.1") == 0);
    CHECK(velmorantix_max_key_length() == VELMORANTIX_MAX_KEY_LENGTH);
    CHECK(velmorantix_block_size() == VELMORANTIX_BLOCK_SIZE);
    CHECK(strcmp(velmorantix_result_name(VELMORANTIX_OK), "OK") == 0);
    CHECK(strcmp(velmorantix_result_name(VELMORANTIX_ERROR_KEY_TOO_LONG), "ERROR_KEY_TOO_LONG") ==
          0);
    CHECK(strcmp(velmorantix_result_name(VELMORANTIX_ERROR_INVALID_BASE64),
                 "ERROR_INVALID_BASE64") == 0);
    /* Every code up to the last has a name, and none after it. */
    for (code = VELMORANTIX_OK; code <= VELMORANTIX_ERROR_OVERLAP; ++code) {
        CHECK(velmorantix_result_name(code) != NULL);
    }
    CHECK(velmorantix_result_name(VELMORANTIX_ERROR_OVERLAP + 1) == NULL);
    CHECK(velmorantix_result_name(-1) == NULL);
}

/* The size functions give what the size queries give, and SIZE_MAX where
 * no size_t counts the size, as the calls then fail. */
static void test_sizes(void) {
    /* Lengths on both sides of multiples of 3 and 8, since Base64 sizes step at the first and
       cipher sizes at the second. */
    static const size_t lengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 255, 256, 4097};
    const unsigned char byte = 0;
    char text[5462];
    size_t i, n;
    /* Q is a character of the Base64 alphabet, so the same buffer serves as plaintext and as text
       for the lenient size query. */
    memset(text, 'Q', sizeof text);
    for (i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
        const size_t length = lengths[i];
        /* A NULL output with room 0 asks for the size only: the call succeeds, writes no bytes and
           stores the size in n. */
        CHECK_RESULT(velmorantix_encrypt(module, text, length, key8, 8, NULL, 0, &n),
                     VELMORANTIX_OK);
        CHECK(velmorantix_encrypted_size(length) == n);
        CHECK(velmorantix_encrypted_size(length) == padded(length));
        /* Decryption never needs more room than its input, so the size is the length itself, also
           for a length such as 9 that a decrypt call would refuse as not whole blocks. */
        CHECK(velmorantix_decrypted_size(length) == length);
        CHECK_RESULT(velmorantix_base64_encode(module, text, length, NULL, 0, &n), VELMORANTIX_OK);
        CHECK(velmorantix_base64_encoded_size(length) == n);
        CHECK(velmorantix_base64_encoded_size(length) == (length + 2) / 3 * 4);
        /* The most any text of that length decodes to, as the lenient size
         * query says. */
        CHECK_RESULT(velmorantix_base64_decode_lenient(module, text, length, NULL, 0, &n),
                     VELMORANTIX_OK);
        CHECK(velmorantix_base64_decoded_size(length) == n);
    }
    CHECK(velmorantix_base64_decoded_size(5) == 4); /* a lone last character: one byte */
    /* SIZE_MAX - 7 is the largest multiple of 8 a size_t can hold, so it stays as it is. One byte
       more would round up to SIZE_MAX + 1, which does not fit, and SIZE_MAX stands for that. */
    CHECK(velmorantix_encrypted_size(SIZE_MAX - 7) == SIZE_MAX - 7);
    CHECK(velmorantix_encrypted_size(SIZE_MAX - 6) == SIZE_MAX);
    /* Only one byte stands behind the pointer, so the length has to be refused before any data is
       read. */
    CHECK_RESULT(velmorantix_encrypt(module, &byte, SIZE_MAX - 6, key8, 8, NULL, 0, &n),
                 VELMORANTIX_ERROR_TOO_LARGE);
    /* With q = SIZE_MAX / 4, 3q bytes fill q groups and give 4q characters, the largest size that
       fits. One more byte starts another group, and 4q + 4 is SIZE_MAX + 1. */
    CHECK(velmorantix_base64_encoded_size(SIZE_MAX / 4 * 3) == SIZE_MAX / 4 * 4);
    CHECK(velmorantix_base64_encoded_size(SIZE_MAX / 4 * 3 + 1) == SIZE_MAX);
    CHECK_RESULT(velmorantix_base64_encode(module, &byte, SIZE_MAX, NULL, 0, &n),
                 VELMORANTIX_ERROR_TOO_LARGE);
    CHECK(velmorantix_decrypted_size(SIZE_MAX) == SIZE_MAX);
}

/* What the last error's getters say: for each failure the particulars it
 * has, none of another failure's, and nothing before any failure. */
static void* fresh_thread_particulars(void* arg) {
    /* The value 7 marks the variables so the test can tell that a getter returning 0 left them
       alone. The main thread has had failures by now, so finding none here shows that the last
       error belongs to a thread and not to the process. */
    uint64_t number = 7;
    size_t needed = 7;
    int* bad = (int*)arg;
    *bad = velmorantix_last_error_result() != VELMORANTIX_OK ||
           velmorantix_last_error()[0] != '\0' || velmorantix_last_error_index(&number) != 0 ||
           velmorantix_last_error_offset(&number) != 0 ||
           velmorantix_last_error_needed(&needed) != 0 || number != 7 || needed != 7;
    return NULL;
}

static void test_last_error_particulars(void) {
    /* Three records take four offsets: record i runs from offsets[i] up to offsets[i + 1]. Each
       record here is 4 bytes. */
    static const uint64_t offsets[4] = {0, 4, 8, 12};
    static const unsigned char long_key[17] = {0};
    /* The records are "QUJD", "QU D" and "QUJD". The space is at 6 in the whole text but at 2 in
       its record, and the checks below expect record 1 and offset 2, so the offset counts from the
       record's start. */
    const char* texts = "QUJDQU DQUJD";
    unsigned char out[32];
    uint64_t out_offsets[4];
    uint64_t number;
    size_t n, needed;
    pthread_t thread;
    /* Starts as a failure, so a thread that never ran cannot pass as a good one. It is read only
       after the join. */
    int bad = 1;

    CHECK(pthread_create(&thread, NULL, fresh_thread_particulars, &bad) == 0);
    pthread_join(thread, NULL);
    CHECK(bad == 0);

    /* Invalid Base64: the offset, and for a records call the record. */
    CHECK_RESULT(velmorantix_base64_decode(module, "QU D", 4, out, sizeof out, &n),
                 VELMORANTIX_ERROR_INVALID_BASE64);
    CHECK(velmorantix_last_error_result() == VELMORANTIX_ERROR_INVALID_BASE64);
    /* 99 must give way to the offset 2. The index getter then returns 0 for this single call and
       must leave that 2 in place; && fixes the order of the getters and the comparisons. */
    number = 99;
    CHECK(velmorantix_last_error_offset(&number) == 1 && number == 2);
    CHECK(velmorantix_last_error_index(&number) == 0 && number == 2);
    CHECK(velmorantix_last_error_needed(&needed) == 0);
    CHECK_RESULT(velmorantix_base64_decode_records(module, texts, offsets, 3, out, sizeof out,
                                                   out_offsets, &n),
                 VELMORANTIX_ERROR_INVALID_BASE64);
    CHECK(velmorantix_last_error_index(&number) == 1 && number == 1);
    CHECK(velmorantix_last_error_offset(&number) == 1 && number == 2);
    /* A NULL destination asks only whether the value is there. */
    CHECK(velmorantix_last_error_offset(NULL) == 1);

    /* Short room: the room needed, as *out_length says, also for records. */
    CHECK_RESULT(velmorantix_encrypt(module, "abc", 3, key8, 8, out, 7, &n),
                 VELMORANTIX_ERROR_BUFFER_TOO_SMALL);
    /* 3 bytes take one block of 8, one more than the room of 7. The getter and n must agree, so a
       caller can use either to size the next attempt. */
    CHECK(velmorantix_last_error_needed(&needed) == 1 && needed == 8 && n == 8);
    CHECK(velmorantix_last_error_index(&number) == 0 &&
          velmorantix_last_error_offset(&number) == 0);
    /* Each record is filled to whole blocks by itself, so three records of 4 bytes need 3 * 8 = 24
       bytes, where the 12 bytes as one message would need 16. A room of 23 is short by one. */
    CHECK_RESULT(velmorantix_encrypt_records(module, "abcdefghijkl", offsets, 3, key8, 8, out, 23,
                                             out_offsets, &n),
                 VELMORANTIX_ERROR_BUFFER_TOO_SMALL);
    CHECK(velmorantix_last_error_needed(&needed) == 1 && needed == 24 && n == 24);
    CHECK(velmorantix_last_error_index(NULL) == 0);

    /* A record's own fault, and then one with no particulars at all. */
    CHECK_RESULT(velmorantix_decrypt_records(module, "abcdefghijkl", offsets, 3, key8, 8, 0, out,
                                             sizeof out, out_offsets, &n),
                 VELMORANTIX_ERROR_NOT_WHOLE_BLOCKS);
    /* Each record of 4 bytes is less than a block, and the first one is reported. The index is 0,
       so only the return value 1 tells a found index from an absent one. */
    CHECK(velmorantix_last_error_index(&number) == 1 && number == 0);
    CHECK(velmorantix_last_error_offset(NULL) == 0 && velmorantix_last_error_needed(NULL) == 0);
    CHECK_RESULT(velmorantix_encrypt(module, "abc", 3, long_key, 17, out, sizeof out, &n),
                 VELMORANTIX_ERROR_KEY_TOO_LONG);
    CHECK(velmorantix_last_error_result() == VELMORANTIX_ERROR_KEY_TOO_LONG);
    /* A fault of the key concerns no record, offset or size. The fives must survive, which also
       shows that nothing from the failures above lingers. */
    number = 5;
    needed = 5;
    CHECK(velmorantix_last_error_index(&number) == 0 &&
          velmorantix_last_error_offset(&number) == 0 &&
          velmorantix_last_error_needed(&needed) == 0 && number == 5 && needed == 5);
}

/* Converts pairs of hexadecimal digits and returns the number of bytes. Testing both characters
   keeps hex += 2 from stepping over the terminator, so an odd last digit is dropped; text that is
   not hexadecimal ends the loop. There is no bound on out, so the caller must provide half the
   text's length. */
static size_t from_hex(const char* hex, unsigned char* out) {
    size_t n = 0;
    while (hex[0] != '\0' && hex[1] != '\0') {
        unsigned int byte;
        if (sscanf(hex, "%2x", &byte) != 1) {
            break;
        }
        out[n++] = (unsigned char)byte;
        hex += 2;
    }
    return n;
}

/* Every known answer, in both directions, with and without the fill. */
static void test_known_answers(const char* vector_file) {
    char line[512];
    int answers = 0;
    FILE* file = fopen(vector_file, "r");
    CHECK(file != NULL);
    if (file == NULL) {
        return;
    }
    while (fgets(line, sizeof line, file) != NULL) {
        /* The widths in the sscanf call below leave room for the terminator: at most 79 and 199
           characters are stored. They become at most 39 and 99 bytes, which is why key[40] and
           plain[100] suffice. Change widths and arrays together. */
        char key_hex[80], plain_hex[200], cipher_hex[200];
        unsigned char key[40], plain[100], cipher[100], out[100];
        size_t key_n, plain_n, cipher_n, out_n = 0;
        /* Comment lines and lines without three fields, such as blank ones, are passed over
           without an error. Since %s matches no empty field, a vector with an empty key or message
           cannot be written in this format. */
        if (line[0] == '#' ||
            sscanf(line, "%79s %199s %199s", key_hex, plain_hex, cipher_hex) != 3) {
            continue;
        }
        key_n = from_hex(key_hex, key);
        plain_n = from_hex(plain_hex, plain);
        cipher_n = from_hex(cipher_hex, cipher);
        ++answers;

        CHECK_RESULT(velmorantix_encrypt(module, plain, plain_n, key, key_n, NULL, 0, &out_n),
                     VELMORANTIX_OK);
        CHECK(out_n == cipher_n);
        CHECK_RESULT(
            velmorantix_encrypt(module, plain, plain_n, key, key_n, out, sizeof out, &out_n),
            VELMORANTIX_OK);
        CHECK(out_n == cipher_n && memcmp(out, cipher, cipher_n) == 0);

        /* With the fill kept, the result is as long as the ciphertext, so the length is compared
           with cipher_n and only the first plain_n bytes with the message. */
        CHECK_RESULT(
            velmorantix_decrypt(module, cipher, cipher_n, key, key_n, 1, out, sizeof out, &out_n),
            VELMORANTIX_OK);
        CHECK(out_n == cipher_n && memcmp(out, plain, plain_n) == 0);
        /* Zero bytes at the end of a message cannot be told from the fill and are dropped with it.
           Only a message that ends in another byte comes back at its own length, so only that is
           checked here. */
        if (plain[plain_n - 1] != 0) {
            CHECK_RESULT(velmorantix_decrypt(module, cipher, cipher_n, key, key_n, 0, out,
                                             sizeof out, &out_n),
                         VELMORANTIX_OK);
            CHECK(out_n == plain_n && memcmp(out, plain, plain_n) == 0);
        }
    }
    fclose(file);
    /* Guards against a file that opens but yields no usable lines, which would otherwise pass with
       nothing tested. */
    CHECK(answers >= 4);
}

/* Lengths around the block and the engine's batch sizes, every kind of key,
 * out of place, in place and overlapping either way. */
static void test_round_trips(void) {
    static const size_t lengths[] = {0, 1, 7, 8, 9, 255, 256, 2049, 4097};
    static const size_t key_lengths[] = {0, 1, 8, 9, 11, 16};
    static const int shifts[] = {0, 3, -3, 8, -8};
    /* The longest message, 4097 bytes, seals to 4104, which fits in kRoom = 4121. The work
       buffer's further 16 bytes leave space for 8 on either side of the input. */
    enum { kRoom = 4097 + 8 + 16 };
    unsigned char message[kRoom], sealed[kRoom], opened[kRoom], work[kRoom + 16];
    size_t l, k, s;
    for (l = 0; l < sizeof lengths / sizeof lengths[0]; ++l) {
        for (k = 0; k < sizeof key_lengths / sizeof key_lengths[0]; ++k) {
            const size_t n = lengths[l];
            const size_t key_n = key_lengths[k];
            /* Set to 99 so that a call on empty data must store the 0 itself. */
            size_t sealed_n = 99, opened_n = 99, work_n = 0;
            fill_message(message, n);
            /* For length 0 the data pointer is NULL, which is accepted because there is nothing to
               read. */
            CHECK_RESULT(velmorantix_encrypt(module, n ? message : NULL, n, key16, key_n, sealed,
                                             sizeof sealed, &sealed_n),
                         VELMORANTIX_OK);
            CHECK(sealed_n == padded(n));
            CHECK_RESULT(velmorantix_decrypt(module, sealed, sealed_n, key16, key_n, 0, opened,
                                             sizeof opened, &opened_n),
                         VELMORANTIX_OK);
            CHECK(opened_n == n && memcmp(opened, message, n) == 0);

            for (s = 0; s < sizeof shifts / sizeof shifts[0]; ++s) {
                /* The input at offset 8 of the work buffer, the output shifted. */
                unsigned char* in = work + 8;
                /* Shift 0 works in place, a positive shift writes over input that comes later, and
                   a negative one writes behind the reading position. The extremes stay inside the
                   buffer: -8 gives its first byte, and 8 ends at 16 + 4104 = 4120. */
                unsigned char* out = in + shifts[s];
                /* The previous shift has overwritten the input, so the message is laid down again
                   each time. */
                memcpy(in, message, n);
                CHECK_RESULT(
                    velmorantix_encrypt(module, in, n, key16, key_n, out, padded(n), &work_n),
                    VELMORANTIX_OK);
                CHECK(work_n == sealed_n && memcmp(out, sealed, sealed_n) == 0);
                /* memmove and not memcpy, because the two ranges overlap or are the same. The
                   ciphertext goes back to the input's place so that decryption meets the same
                   shift. */
                memmove(in, out, sealed_n);
                CHECK_RESULT(velmorantix_decrypt(module, in, sealed_n, key16, key_n, 1, out,
                                                 sealed_n, &work_n),
                             VELMORANTIX_OK);
                CHECK(work_n == sealed_n && memcmp(out, message, n) == 0);
            }
        }
    }
    /* An empty key is the all-zero key, as is a NULL one. */
    {
        static const unsigned char zeros[8] = {0};
        unsigned char a[8], b[8];
        size_t a_n, b_n;
        CHECK_RESULT(velmorantix_encrypt(module, "hi", 2, NULL, 0, a, 8, &a_n), VELMORANTIX_OK);
        CHECK_RESULT(velmorantix_encrypt(module, "hi", 2, zeros, 8, b, 8, &b_n), VELMORANTIX_OK);
        CHECK(a_n == 8 && b_n == 8 && memcmp(a, b, 8) == 0);
    }
    /* Plaintext that ends in zero bytes loses them unless the fill is kept. */
    {
        /* The third byte, a zero, merges with the five bytes of fill, so decryption without the
           fill gives 2 bytes and not 3. */
        unsigned char sealed_ab[8], out[8];
        size_t n;
        CHECK_RESULT(velmorantix_encrypt(module, "ab\0", 3, key8, 8, sealed_ab, 8, &n),
                     VELMORANTIX_OK);
        CHECK_RESULT(velmorantix_decrypt(module, sealed_ab, 8, key8, 8, 0, out, 8, &n),
                     VELMORANTIX_OK);
        CHECK(n == 2 && memcmp(out, "ab", 2) == 0);
    }
}

/* Each refusal: its code, untouched output, and a message with the
 * particulars. */
static void test_cipher_errors(void) {
    unsigned char out[16];
    unsigned char untouched[16];
    size_t n = 12345;
    const unsigned char key17[17] = {0};
    /* Holds up to twelve cases; CASE does not check the bound, so the array has to grow before the
       list passes that number. */
    struct {
        const char* what;
        velmorantix_result got;
        velmorantix_result expected;
        const char* mentions;
    } cases[12];
    size_t count = 0, i;
    memset(out, 0xAA, sizeof out);
    memcpy(untouched, out, sizeof out);

/* The error text is examined at once, because the next failing call replaces it. The result code
   is only stored and is compared in the loop further down. The call is executed once; its other
   use turns it into text. */
#define CASE(call, code, text)                                                                     \
    do {                                                                                           \
        cases[count].what = #call;                                                                 \
        cases[count].got = (call);                                                                 \
        cases[count].expected = (code);                                                            \
        cases[count].mentions = (text);                                                            \
        if (strstr(velmorantix_last_error(), text) == NULL) {                                      \
            fprintf(stderr, "%s: the error does not mention \"%s\": %s\n", #call, text,            \
                    velmorantix_last_error());                                                     \
            ++failures;                                                                            \
        }                                                                                          \
        ++count;                                                                                   \
    } while (0)

    CASE(velmorantix_encrypt(NULL, "hi", 2, key8, 8, out, 16, &n), VELMORANTIX_ERROR_NULL_ARGUMENT,
         "module");
    CASE(velmorantix_encrypt(module, "hi", 2, key8, 8, out, 16, NULL),
         VELMORANTIX_ERROR_NULL_ARGUMENT, "out_length");
    CASE(velmorantix_encrypt(module, NULL, 2, key8, 8, out, 16, &n),
         VELMORANTIX_ERROR_NULL_ARGUMENT, "data");
    CASE(velmorantix_encrypt(module, "hi", 2, NULL, 3, out, 16, &n),
         VELMORANTIX_ERROR_NULL_ARGUMENT, "key");
    CASE(velmorantix_encrypt(module, "hi", 2, key17, 17, out, 16, &n),
         VELMORANTIX_ERROR_KEY_TOO_LONG, "17");
    /* (size_t)-3 is SIZE_MAX - 2, which cannot be rounded up to whole blocks without wrapping.
       Although this is a size query with no output, it must be refused too. */
    CASE(velmorantix_encrypt(module, "hi", (size_t)-3, key8, 8, NULL, 0, &n),
         VELMORANTIX_ERROR_TOO_LARGE, "bytes");
    /* The buffer is both input and output, so a refusal that came after some decryption would show
       up in the comparison with untouched. */
    CASE(velmorantix_decrypt(module, out, 12, key8, 8, 0, out, 16, &n),
         VELMORANTIX_ERROR_NOT_WHOLE_BLOCKS, "12");
    CASE(velmorantix_decrypt(module, out, 16, key17, 17, 0, out, 16, &n),
         VELMORANTIX_ERROR_KEY_TOO_LONG, "17");
    CASE(velmorantix_decrypt(NULL, out, 16, key8, 8, 0, out, 16, &n),
         VELMORANTIX_ERROR_NULL_ARGUMENT, "module");
    for (i = 0; i < count; ++i) {
        if (cases[i].got != cases[i].expected) {
            fprintf(stderr, "%s gave %d, expected %d\n", cases[i].what, (int)cases[i].got,
                    (int)cases[i].expected);
            ++failures;
        }
    }
    CHECK(memcmp(out, untouched, sizeof out) == 0);
#undef CASE

    /* Short room: says how much is needed and writes nothing. */
    CHECK_RESULT(velmorantix_encrypt(module, "nine byte", 9, key8, 8, out, 15, &n),
                 VELMORANTIX_ERROR_BUFFER_TOO_SMALL);
    /* 9 bytes need 16, so the room of 15 is one short. n carries the size although the call
       failed, and not even the first block, which would have fitted, is written. */
    CHECK(n == 16 && memcmp(out, untouched, sizeof out) == 0);
    CHECK_RESULT(velmorantix_decrypt(module, untouched, 16, key8, 8, 1, out, 8, &n),
                 VELMORANTIX_ERROR_BUFFER_TOO_SMALL);
    CHECK(n == 16 && memcmp(out, untouched, sizeof out) == 0);
    /* Empty data needs no room, and no buffer. */
    n = 99;
    /* The room is 0 and yet no size error arises, because the result of empty data is empty too. n
       must still be set. */
    CHECK_RESULT(velmorantix_encrypt(module, NULL, 0, key8, 8, out, 0, &n), VELMORANTIX_OK);
    CHECK(n == 0);
    CHECK_RESULT(velmorantix_decrypt(module, NULL, 0, key8, 8, 0, NULL, 0, &n), VELMORANTIX_OK);
    CHECK(n == 0);
}

/* Feeds a message to a stream in pieces of `piece` bytes and returns the
 * length of all it wrote; -1 when a call failed. */
static long run_stream(velmorantix_stream* stream, const unsigned char* message, size_t n,
                       size_t piece, unsigned char* out, size_t room) {
    size_t done = 0, written = 0, step;
    while (done < n) {
        const size_t take = n - done < piece ? n - done : piece;
        /* Asked before the update, because the answer depends on the bytes the stream holds and
           the update changes those. It must be exact for an update. */
        const size_t expected = velmorantix_stream_update_size(stream, take);
        if (velmorantix_stream_update(stream, message + done, take, out + written, room - written,
                                      &step) != VELMORANTIX_OK ||
            step != expected) {
            return -1;
        }
        written += step;
        done += take;
    }
    {
        /* For finish the size is only an upper bound: a decryptor that drops the fill may write
           less, so the test is for more than expected, not for a difference. */
        const size_t expected = velmorantix_stream_finish_size(stream);
        if (velmorantix_stream_finish(stream, out + written, room - written, &step) !=
                VELMORANTIX_OK ||
            step > expected) {
            return -1;
        }
    }
    return (long)(written + step);
}

static void test_streams(void) {
    /* Pieces smaller than a block, equal to one, out of step with it, and larger than the whole
       message, so held bytes occur in many amounts and 5000 arrives in a single update. */
    static const size_t pieces[] = {1, 3, 7, 8, 13, 64, 1000, 5000};
    /* 1003 is 125 blocks and 3 bytes, so the last block needs fill and the sealed message is 1008
       bytes. */
    enum { kLength = 1003, kRoom = kLength + 16 };
    unsigned char message[kLength], whole[kRoom], plain[kRoom], out[kRoom];
    size_t whole_n, plain_n, p;
    int keep;
    velmorantix_stream *encryptor, *decryptor;

    fill_message(message, kLength);
    CHECK_RESULT(velmorantix_encrypt(module, message, kLength, key16, 16, whole, kRoom, &whole_n),
                 VELMORANTIX_OK);
    CHECK_RESULT(velmorantix_encryptor_new(module, key16, 16, &encryptor), VELMORANTIX_OK);
    for (p = 0; p < sizeof pieces / sizeof pieces[0]; ++p) {
        /* One stream for every message: finish readies it for the next. */
        const long n = run_stream(encryptor, message, kLength, pieces[p], out, kRoom);
        CHECK(n == (long)whole_n && memcmp(out, whole, whole_n) == 0);
    }
    /* With keep 0 the plaintext is 1003 bytes, with keep 1 it is 1008. The one-call result serves
       as the model for both, and each decryptor takes all the piece sizes in turn. */
    for (keep = 0; keep <= 1; ++keep) {
        CHECK_RESULT(
            velmorantix_decrypt(module, whole, whole_n, key16, 16, keep, plain, kRoom, &plain_n),
            VELMORANTIX_OK);
        CHECK_RESULT(velmorantix_decryptor_new(module, key16, 16, keep, &decryptor),
                     VELMORANTIX_OK);
        for (p = 0; p < sizeof pieces / sizeof pieces[0]; ++p) {
            const long n = run_stream(decryptor, whole, whole_n, pieces[p], out, kRoom);
            CHECK(n == (long)plain_n && memcmp(out, plain, plain_n) == 0);
        }
        velmorantix_stream_free(decryptor);
    }

    /* Refused updates take nothing in: the message still comes out whole. */
    {
        size_t n = 0, total = 0;
        /* 5 bytes do not complete a block, so the update only holds them and can do without an
           output buffer. */
        CHECK(velmorantix_stream_update_size(encryptor, 5) == 0);
        CHECK_RESULT(velmorantix_stream_update(encryptor, message, 5, NULL, 0, &n), VELMORANTIX_OK);
        CHECK(n == 0);
        /* 5 held bytes and 11 new ones make 16, two whole blocks. The four calls refused here must
           leave the 5 bytes as they were, or the same update would not succeed afterwards with the
           right output. */
        CHECK_RESULT(velmorantix_stream_update(encryptor, message + 5, 11, NULL, 16, &n),
                     VELMORANTIX_ERROR_NULL_ARGUMENT);
        CHECK_RESULT(velmorantix_stream_update(encryptor, message + 5, 11, out, 7, &n),
                     VELMORANTIX_ERROR_BUFFER_TOO_SMALL);
        CHECK(n == 16);
        CHECK_RESULT(velmorantix_stream_update(encryptor, NULL, 11, out, 16, &n),
                     VELMORANTIX_ERROR_NULL_ARGUMENT);
        CHECK_RESULT(velmorantix_stream_update(encryptor, message + 5, 11, out, 16, NULL),
                     VELMORANTIX_ERROR_NULL_ARGUMENT);
        CHECK_RESULT(velmorantix_stream_update(encryptor, message + 5, 11, out, 16, &n),
                     VELMORANTIX_OK);
        total += n;
        CHECK_RESULT(velmorantix_stream_update(encryptor, message + 16, kLength - 16, out + total,
                                               kRoom - total, &n),
                     VELMORANTIX_OK);
        total += n;
        /* 987 bytes follow the first 16; 984 of them come out as blocks and 3 stay held, which
           finish fills to 8. The total is 16 + 984 + 8 = 1008. */
        CHECK(velmorantix_stream_finish_size(encryptor) == 8);
        /* A refused finish keeps the held bytes and does not end the message, so it can be
           repeated with enough room. */
        CHECK_RESULT(velmorantix_stream_finish(encryptor, out + total, 7, &n),
                     VELMORANTIX_ERROR_BUFFER_TOO_SMALL);
        CHECK_RESULT(velmorantix_stream_finish(encryptor, NULL, 8, &n),
                     VELMORANTIX_ERROR_NULL_ARGUMENT);
        CHECK_RESULT(velmorantix_stream_finish(encryptor, out + total, 8, &n), VELMORANTIX_OK);
        total += n;
        CHECK(total == whole_n && memcmp(out, whole, whole_n) == 0);
        /* Nothing held: finish writes nothing and needs no buffer. */
        CHECK(velmorantix_stream_finish_size(encryptor) == 0);
        CHECK_RESULT(velmorantix_stream_finish(encryptor, NULL, 0, &n), VELMORANTIX_OK);
        CHECK(n == 0);
    }

    /* A message that is not whole blocks fails at finish, and the stream
     * takes the next message afresh. */
    {
        size_t n = 0, total = 0;
        CHECK_RESULT(velmorantix_decryptor_new(module, key16, 16, 0, &decryptor), VELMORANTIX_OK);
        /* One whole block and 4 bytes. An update cannot know whether more will follow, so it
           succeeds and the fault appears only at finish. */
        CHECK_RESULT(velmorantix_stream_update(decryptor, whole, 12, out, kRoom, &n),
                     VELMORANTIX_OK);
        CHECK_RESULT(velmorantix_stream_finish(decryptor, out, kRoom, &n),
                     VELMORANTIX_ERROR_NOT_WHOLE_BLOCKS);
        /* The message reports the length of the whole message, not just the 4 bytes left over. */
        CHECK(strstr(velmorantix_last_error(), "12 bytes") != NULL);
        CHECK_RESULT(velmorantix_stream_update(decryptor, whole, whole_n, out, kRoom, &n),
                     VELMORANTIX_OK);
        total = n;
        CHECK_RESULT(velmorantix_stream_finish(decryptor, out + total, kRoom - total, &n),
                     VELMORANTIX_OK);
        total += n;
        CHECK(total == kLength && memcmp(out, message, kLength) == 0);
        velmorantix_stream_free(decryptor);
    }

    /* Streams outlive the handle of the module they came from. */
    {
        velmorantix_module* second;
        velmorantix_stream* lasting;
        CHECK_RESULT(velmorantix_open(module_path, &second), VELMORANTIX_OK);
        CHECK_RESULT(velmorantix_encryptor_new(second, key16, 16, &lasting), VELMORANTIX_OK);
        /* The handle is closed before the stream has taken a single byte, so the whole message
           depends on the stream alone keeping the module usable. */
        velmorantix_close(second);
        CHECK(run_stream(lasting, message, kLength, 100, out, kRoom) == (long)whole_n);
        CHECK(memcmp(out, whole, whole_n) == 0);
        velmorantix_stream_free(lasting);
    }

    /* Refused streams. */
    {
        const unsigned char key17[17] = {0};
        /* Set to its own address so that the NULL after a refused creation is seen to come from
           the call. It is set again for the next refusal, since by then it is NULL. */
        velmorantix_stream* none = (velmorantix_stream*)&none;
        size_t n;
        CHECK_RESULT(velmorantix_encryptor_new(module, key17, 17, &none),
                     VELMORANTIX_ERROR_KEY_TOO_LONG);
        CHECK(none == NULL);
        none = (velmorantix_stream*)&none;
        CHECK_RESULT(velmorantix_decryptor_new(module, NULL, 4, 0, &none),
                     VELMORANTIX_ERROR_NULL_ARGUMENT);
        CHECK(none == NULL);
        CHECK_RESULT(velmorantix_decryptor_new(NULL, key8, 8, 0, &none),
                     VELMORANTIX_ERROR_NULL_ARGUMENT);
        CHECK_RESULT(velmorantix_encryptor_new(module, key8, 8, NULL),
                     VELMORANTIX_ERROR_NULL_ARGUMENT);
        CHECK_RESULT(velmorantix_stream_update(NULL, "x", 1, out, kRoom, &n),
                     VELMORANTIX_ERROR_NULL_ARGUMENT);
        CHECK_RESULT(velmorantix_stream_finish(NULL, out, kRoom, &n),
                     VELMORANTIX_ERROR_NULL_ARGUMENT);
        /* Size queries have no result code, so a NULL stream simply gives 0. */
        CHECK(velmorantix_stream_update_size(NULL, 100) == 0);
        CHECK(velmorantix_stream_finish_size(NULL) == 0);
        velmorantix_stream_free(NULL);
    }
    /* Freed at the very end, because the block on refused updates still uses the stream made
       before the loops. */
    velmorantix_stream_free(encryptor);
}

static void test_base64(void) {
    static const struct {
        const char* bytes;
        /* The length stands beside the bytes because some contain a zero, where strlen would stop:
           "a\0b" counts as 3. */
        size_t length;
        const char* text;
    } encodings[] = {
        {"", 0, ""},         {"f", 1, "Zg=="},        {"fo", 2, "Zm8="},
        {"foo", 3, "Zm9v"},  {"foob", 4, "Zm9vYg=="}, {"\xff\x80\xfe", 3, "/4D+"},
        {"a\0b", 3, "YQBi"},
    };
    /* The lenient decoder's rules: what the module makes of any text. */
    static const struct {
        const char* text;
        const char* bytes;
        size_t length;
    } decodings[] = {
        {"QQ", "A", 1},       {"QQ=", "A", 1},      {"QUI", "AB", 2},
        {"Q", "C", 1},        {"QQ==QUJD", "A", 1}, {"QUJD=RUY", "ABC\xfd\x15\x18", 6},
        {"Q Q=", "C\xf4", 2}, {"", "", 0},
    };
    static const struct {
        const char* text;
        const char* error;
    } strict_refusals[] = {
        {"QUJD RA==", "byte 0x20 at offset 4"},
        {"QQ==QUJD", "after the end of the encoded data at offset 4"},
        {"QUJD=UJD", "\"=\" in place 1 of a group at offset 4"},
        {"QUJDR\n", "a lone character ends the text at offset 4"},
    };
    char text[64];
    unsigned char bytes[64];
    size_t i, n;
    for (i = 0; i < sizeof encodings / sizeof encodings[0]; ++i) {
        const size_t text_n = strlen(encodings[i].text);
        CHECK_RESULT(
            velmorantix_base64_encode(module, encodings[i].bytes, encodings[i].length, NULL, 0, &n),
            VELMORANTIX_OK);
        CHECK(n == text_n);
        CHECK_RESULT(velmorantix_base64_encode(module, encodings[i].bytes, encodings[i].length,
                                               text, sizeof text, &n),
                     VELMORANTIX_OK);
        CHECK(n == text_n && memcmp(text, encodings[i].text, n) == 0);
        CHECK_RESULT(
            velmorantix_base64_decode(module, encodings[i].text, text_n, bytes, sizeof bytes, &n),
            VELMORANTIX_OK);
        CHECK(n == encodings[i].length && memcmp(bytes, encodings[i].bytes, n) == 0);
    }
    for (i = 0; i < sizeof decodings / sizeof decodings[0]; ++i) {
        const size_t text_n = strlen(decodings[i].text);
        CHECK_RESULT(
            velmorantix_base64_decode_lenient(module, decodings[i].text, text_n, NULL, 0, &n),
            VELMORANTIX_OK);
        /* The lenient size query gives an upper bound, as it need not find where the data ends:
           "QQ==QUJD" decodes to a single byte. The call after it gets exactly the true length as
           room, less than the query may have asked for. */
        CHECK(n >= decodings[i].length && n <= text_n);
        /* Room for exactly what it decodes to is enough. */
        CHECK_RESULT(velmorantix_base64_decode_lenient(module, decodings[i].text, text_n, bytes,
                                                       decodings[i].length, &n),
                     VELMORANTIX_OK);
        CHECK(n == decodings[i].length && memcmp(bytes, decodings[i].bytes, n) == 0);
    }
    /* Strict decoding refuses what the lenient one would take, names the
     * offset, and writes nothing; its size query checks too. */
    for (i = 0; i < sizeof strict_refusals / sizeof strict_refusals[0]; ++i) {
        const size_t text_n = strlen(strict_refusals[i].text);
        /* Both marks must survive, the # in the output and 12345 in n, which shows that the text
           is checked before anything is stored. */
        memset(bytes, '#', sizeof bytes);
        n = 12345;
        CHECK_RESULT(velmorantix_base64_decode(module, strict_refusals[i].text, text_n, bytes,
                                               sizeof bytes, &n),
                     VELMORANTIX_ERROR_INVALID_BASE64);
        CHECK(bytes[0] == '#' && n == 12345);
        if (strstr(velmorantix_last_error(), strict_refusals[i].error) == NULL) {
            fprintf(stderr, "decoding \"%s\": the error does not say \"%s\": %s\n",
                    strict_refusals[i].text, strict_refusals[i].error, velmorantix_last_error());
            ++failures;
        }
        CHECK_RESULT(
            velmorantix_base64_decode(module, strict_refusals[i].text, text_n, NULL, 0, &n),
            VELMORANTIX_ERROR_INVALID_BASE64);
    }
    /* Line breaks are skipped, in the padding too, and the size query is
     * exact. */
    CHECK_RESULT(velmorantix_base64_decode(module, "Zm9v\r\nYg=\n=\n", 12, NULL, 0, &n),
                 VELMORANTIX_OK);
    /* The text has 12 characters, 4 of them line breaks, and decodes to "foob". The strict query
       says exactly 4, so a buffer of that size is enough in the next call. */
    CHECK(n == 4);
    CHECK_RESULT(velmorantix_base64_decode(module, "Zm9v\r\nYg=\n=\n", 12, bytes, 4, &n),
                 VELMORANTIX_OK);
    CHECK(n == 4 && memcmp(bytes, "foob", 4) == 0);
    /* Every byte value, there and back. */
    {
        unsigned char all[256];
        /* 256 bytes make 86 groups, the last one padded, so 86 * 4 = 344 characters. The array has
           no place for a terminator, and the encoder must not write one. */
        char all_text[344];
        unsigned char back[256];
        for (i = 0; i < 256; ++i) {
            all[i] = (unsigned char)i;
        }
        CHECK_RESULT(velmorantix_base64_encode(module, all, 256, all_text, sizeof all_text, &n),
                     VELMORANTIX_OK);
        CHECK(n == 344);
        CHECK_RESULT(velmorantix_base64_decode(module, all_text, n, back, sizeof back, &n),
                     VELMORANTIX_OK);
        CHECK(n == 256 && memcmp(back, all, 256) == 0);
    }
    /* Refusals. */
    memset(text, '#', sizeof text);
    /* 4 bytes encode to 8 characters, one more than the room. n reports 8 and the text stays
       unwritten. */
    CHECK_RESULT(velmorantix_base64_encode(module, "foob", 4, text, 7, &n),
                 VELMORANTIX_ERROR_BUFFER_TOO_SMALL);
    CHECK(n == 8 && text[0] == '#');
    CHECK_RESULT(velmorantix_base64_decode(module, "Zm9vYg==", 8, bytes, 3, &n),
                 VELMORANTIX_ERROR_BUFFER_TOO_SMALL);
    CHECK(n == 4);
    CHECK_RESULT(velmorantix_base64_encode(module, NULL, 4, text, 8, &n),
                 VELMORANTIX_ERROR_NULL_ARGUMENT);
    CHECK_RESULT(velmorantix_base64_decode(module, NULL, 4, bytes, 8, &n),
                 VELMORANTIX_ERROR_NULL_ARGUMENT);
    CHECK_RESULT(velmorantix_base64_encode(NULL, "f", 1, text, 8, &n),
                 VELMORANTIX_ERROR_NULL_ARGUMENT);
    CHECK_RESULT(velmorantix_base64_decode(module, "Zg==", 4, bytes, 8, NULL),
                 VELMORANTIX_ERROR_NULL_ARGUMENT);
    CHECK_RESULT(velmorantix_base64_encode(module, "f", (size_t)-1, NULL, 0, &n),
                 VELMORANTIX_ERROR_TOO_LARGE);
}

/* Eight threads that open the module at the same moment, before anything
 * else in the process has: each gets a working handle (and ThreadSanitizer
 * sees any race in creating the module's plugin and service). */
enum { kOpeners = 8 };
/* Guards gate_waiting and goes with gate_open. Together they form a gate that holds the openers
   until all of them have arrived. */
static pthread_mutex_t gate_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gate_open = PTHREAD_COND_INITIALIZER;
/* Never set back to 0, so the gate works once in a process; a second use would let its threads
   straight through. */
static int gate_waiting = 0;

static void* opener(void* arg) {
    velmorantix_module** opened = (velmorantix_module**)arg;
    pthread_mutex_lock(&gate_lock);
    /* The last thread to arrive wakes the others and skips the wait itself. The number of threads
       started must therefore equal kOpeners, or those waiting are never released. */
    if (++gate_waiting == kOpeners) {
        pthread_cond_broadcast(&gate_open);
    }
    /* A loop and not an if, because a condition wait may return without a signal. */
    while (gate_waiting < kOpeners) {
        pthread_cond_wait(&gate_open, &gate_lock);
    }
    pthread_mutex_unlock(&gate_lock);
    /* Called after the unlock, as opening while holding the lock would put the threads back in
       line and lose the overlap this test wants. */
    if (velmorantix_open(module_path, opened) != VELMORANTIX_OK) {
        *opened = NULL;
    }
    return NULL;
}

static void test_first_opens_at_once(void) {
    pthread_t threads[kOpeners];
    velmorantix_module* opened[kOpeners];
    unsigned char sealed[8], first[8];
    size_t i, n;
    int have_first = 0;
    for (i = 0; i < kOpeners; ++i) {
        CHECK(pthread_create(&threads[i], NULL, opener, &opened[i]) == 0);
    }
    /* All threads are joined before any element of opened is read. Each thread writes only its own
       element, so the array needs no lock. */
    for (i = 0; i < kOpeners; ++i) {
        pthread_join(threads[i], NULL);
    }
    for (i = 0; i < kOpeners; ++i) {
        CHECK(opened[i] != NULL);
        if (opened[i] == NULL) {
            continue;
        }
        CHECK_RESULT(velmorantix_encrypt(opened[i], "x", 1, key8, 8, sealed, 8, &n),
                     VELMORANTIX_OK);
        /* The first handle that works supplies the reference, and the others must produce the same
           block, so that no thread received a half-made module. */
        if (!have_first) {
            memcpy(first, sealed, 8);
            have_first = 1;
        }
        CHECK(memcmp(sealed, first, 8) == 0);
        velmorantix_close(opened[i]);
    }
}

/* Eight threads on one module handle, each with its own stream too. */
enum { kThreads = 8, kThreadRounds = 200 };
/* Filled by test_threads before the workers start and only read by them, which is why no lock is
   needed. 777 bytes round up to 98 blocks, the 784 of shared_sealed. */
static unsigned char shared_message[777];
static unsigned char shared_sealed[784];

static void* worker(void* arg) {
    unsigned char out[800], back[800];
    size_t n, m, round;
    velmorantix_stream* stream;
    /* Each worker counts into its own element, so that the threads do not race on the shared
       failure counter. */
    long* bad = (long*)arg;
    if (velmorantix_encryptor_new(module, key16, 11, &stream) != VELMORANTIX_OK) {
        ++*bad;
        return NULL;
    }
    for (round = 0; round < kThreadRounds; ++round) {
        /* The conditions run in order and stop at the first fault: encrypt, compare, decrypt what
           was just written, compare, then seal the same message through the stream. The piece size
           grows with the round from 1 to 200, so the workers' streams pass through many amounts of
           held bytes. */
        if (velmorantix_encrypt(module, shared_message, sizeof shared_message, key16, 11, out,
                                sizeof out, &n) != VELMORANTIX_OK ||
            n != sizeof shared_sealed || memcmp(out, shared_sealed, n) != 0 ||
            velmorantix_decrypt(module, out, n, key16, 11, 0, back, sizeof back, &m) !=
                VELMORANTIX_OK ||
            m != sizeof shared_message || memcmp(back, shared_message, m) != 0 ||
            run_stream(stream, shared_message, sizeof shared_message, round + 1, out, sizeof out) !=
                (long)sizeof shared_sealed ||
            memcmp(out, shared_sealed, sizeof shared_sealed) != 0) {
            ++*bad;
        }
    }
    velmorantix_stream_free(stream);
    return NULL;
}

static void test_threads(void) {
    pthread_t threads[kThreads];
    long bad[kThreads] = {0};
    size_t n, i;
    /* The message and its sealed form must be ready before the first thread is created, since the
       workers compare against them from their first round. */
    fill_message(shared_message, sizeof shared_message);
    CHECK_RESULT(velmorantix_encrypt(module, shared_message, sizeof shared_message, key16, 11,
                                     shared_sealed, sizeof shared_sealed, &n),
                 VELMORANTIX_OK);
    for (i = 0; i < kThreads; ++i) {
        CHECK(pthread_create(&threads[i], NULL, worker, &bad[i]) == 0);
    }
    for (i = 0; i < kThreads; ++i) {
        pthread_join(threads[i], NULL);
        /* Read only after the join of that thread, when its count is final. */
        CHECK(bad[i] == 0);
    }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s MODULE_PATH VECTOR_FILE\n", argv[0]);
        /* Status 2 marks a wrong command line, apart from 1 for failed checks. */
        return 2;
    }
    module_path = argv[1];
    /* Must stay first. Any earlier open would already have loaded the module and created its
       plugin and service, and the race this test looks for could no longer happen. */
    test_first_opens_at_once();
    test_result_messages();
    test_open();
#if defined(_WIN32)
    test_open_unicode_folder();
#endif
    test_versions_and_limits();
    /* The tests above need no shared handle. Those below do, so without one the run ends here and
       not in a long list of failures that follow from it. */
    if (module == NULL) {
        fprintf(stderr, "the module did not open: %s\n", velmorantix_last_error());
        return 1;
    }
    test_known_answers(argv[2]);
    test_sizes();
    test_last_error_particulars();
    test_round_trips();
    test_cipher_errors();
    test_streams();
    test_base64();
    test_threads();
    velmorantix_close(module);
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
