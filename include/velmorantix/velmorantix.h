/* The C interface to the Velmorantix module, in libvelmorantix-host.
 *
 *   velmorantix_module *module;
 *   if (velmorantix_open(NULL, &module) != VELMORANTIX_OK) {
 *       fprintf(stderr, "%s\n", velmorantix_last_error());
 *   }
 *
 * C99, and usable from C++ and from any language that calls C. Nothing of
 * C++ crosses it: no exception, no std::string, no C++ type. Link with
 * -lvelmorantix-host; the library loads the module itself at run time.
 *
 * Every call that can fail returns a velmorantix_result. A failed call
 * changes nothing: it writes nothing to an output buffer and leaves a
 * stream as it was (except as velmorantix_stream_finish says).
 *
 * Output buffers and their size queries. The calls that produce bytes take
 * an output buffer `out` of `out_capacity` bytes and a `size_t *out_length`:
 * - With out NULL a whole-buffer call (encrypt, decrypt, Base64) is a size
 *   query: once its arguments are checked it sets *out_length to the room
 *   the call needs and returns VELMORANTIX_OK, doing nothing else. Streams,
 *   which keep state, have size functions instead.
 * - When out_capacity is less than the room needed, the call fails with
 *   VELMORANTIX_ERROR_BUFFER_TOO_SMALL and sets *out_length to the room
 *   needed (which velmorantix_last_error_needed gives too).
 * The whole-buffer calls' sizes are also functions of their own
 * (velmorantix_encrypted_size and the rest, below), for a buffer sized
 * before the call.
 * - On success *out_length is the number of bytes written.
 * Input pointers may be NULL when their length is 0; an empty key is the
 * all-zero key.
 *
 * Threads: a module handle may be used from any number of threads at once;
 * a stream from one thread at a time. The message of velmorantix_last_error
 * is kept per thread.
 *
 * The cipher: keys of 0 to 8 bytes select single mode, 9 to 16 bytes
 * two-key triple mode; the plaintext is padded with zero bytes to whole
 * 8-byte blocks, and blocks are encrypted independently (codebook order).
 * There is no integrity check: use it to read and write data stored in this
 * format, not to protect new data.
 */
#ifndef VELMORANTIX_VELMORANTIX_H
#define VELMORANTIX_VELMORANTIX_H

#include <stddef.h>
#include <stdint.h>

#if defined(VELMORANTIX_BUILDING_HOST_LIBRARY) && !defined(_WIN32)
#define VELMORANTIX_C_API __attribute__((visibility("default")))
#else
#define VELMORANTIX_C_API
#endif
/* What only the Windows library has: a name of its own, so the lists of
 * each platform's exports tell it from the rest. */
#define VELMORANTIX_C_API_WINDOWS VELMORANTIX_C_API

#ifdef __cplusplus
extern "C" {
#endif

/* VELMORANTIX_VERSION_STRING, VELMORANTIX_MAX_KEY_LENGTH,
 * VELMORANTIX_BLOCK_SIZE. */
#include "velmorantix/constants.h"

/* NOLINTBEGIN(modernize-use-using): C has no using. */
typedef enum velmorantix_result {
    VELMORANTIX_OK = 0,
    /* A pointer the call needs is NULL. */
    VELMORANTIX_ERROR_NULL_ARGUMENT = 1,
    /* The key is longer than VELMORANTIX_MAX_KEY_LENGTH bytes. */
    VELMORANTIX_ERROR_KEY_TOO_LONG = 2,
    /* Ciphertext that is not a whole number of 8-byte blocks. */
    VELMORANTIX_ERROR_NOT_WHOLE_BLOCKS = 3,
    /* out_capacity is less than the room the call needs (*out_length, and
     * velmorantix_last_error_needed). The C++ wrapper's kind of it is
     * Error::Kind::OutputTooSmall, Python's the Error of this code. */
    VELMORANTIX_ERROR_BUFFER_TOO_SMALL = 4,
    /* The output would be larger than a size_t can count. */
    VELMORANTIX_ERROR_TOO_LARGE = 5,
    /* The module could not be found or loaded, or offers no cipher. */
    VELMORANTIX_ERROR_LOAD = 6,
    /* Memory ran out. */
    VELMORANTIX_ERROR_NO_MEMORY = 7,
    /* The module refused a call that should have worked. */
    VELMORANTIX_ERROR_MODULE = 8,
    /* Text that is not Base64 as an encoder writes it; velmorantix_last_error
     * names the offset of the first fault, velmorantix_last_error_offset
     * gives it. */
    VELMORANTIX_ERROR_INVALID_BASE64 = 9,
    /* Record offsets that decrease or run past the end of the data. */
    VELMORANTIX_ERROR_BAD_OFFSETS = 10,
    /* A records call's two outputs, out and out_offsets, overlap each other
     * (output may overlap input in every call). */
    VELMORANTIX_ERROR_OVERLAP = 11
} velmorantix_result;

/* A loaded module. */
typedef struct velmorantix_module velmorantix_module;
/* One message being encrypted or decrypted in pieces. */
typedef struct velmorantix_stream velmorantix_stream;
/* NOLINTEND(modernize-use-using) */

/* A short fixed text that says what a result code means ("the key is longer
 * than 16 bytes"); never NULL, also for codes that are not listed. */
VELMORANTIX_C_API const char* velmorantix_result_message(int result);

/* The result code's name without its prefix ("OK", "ERROR_KEY_TOO_LONG"),
 * or NULL for a code that is not listed: languages that call C take the
 * codes from here. */
VELMORANTIX_C_API const char* velmorantix_result_name(int result);

/* This library's version, "1.0.0.1" (VELMORANTIX_VERSION_STRING of the
 * library that is loaded, which a program may have been built against an
 * older header of). */
VELMORANTIX_C_API const char* velmorantix_version(void);

/* VELMORANTIX_MAX_KEY_LENGTH and VELMORANTIX_BLOCK_SIZE, for languages that
 * read no C header. */
VELMORANTIX_C_API size_t velmorantix_max_key_length(void);
VELMORANTIX_C_API size_t velmorantix_block_size(void);

/* What went wrong in the last call on this thread that failed, with its
 * particulars (the file, the system's reason, the lengths); an empty string
 * when no call has failed on this thread. Valid until the next failing call
 * on this thread. */
VELMORANTIX_C_API const char* velmorantix_last_error(void);

/* The particulars of that failure as numbers, so that no program needs to
 * read them out of the message; kept per thread, as the message is:
 * - velmorantix_last_error_result: its result code (VELMORANTIX_OK when no
 *   call has failed on this thread);
 * - velmorantix_last_error_index: the record that failed a records call
 *   (not for a fault of the call as a whole: the key, the offsets, the
 *   room);
 * - velmorantix_last_error_offset: for VELMORANTIX_ERROR_INVALID_BASE64, the
 *   offset of the first fault in the text (in its record's text, for a
 *   records call);
 * - velmorantix_last_error_needed: for VELMORANTIX_ERROR_BUFFER_TOO_SMALL,
 *   the room the output needs, as the call set *out_length.
 * Each of the last three returns 1 and sets *value (unless value is NULL)
 * when the failure has that particular, and returns 0 and leaves *value as
 * it was when it has not. */
VELMORANTIX_C_API velmorantix_result velmorantix_last_error_result(void);
VELMORANTIX_C_API int velmorantix_last_error_index(uint64_t* value);
VELMORANTIX_C_API int velmorantix_last_error_offset(uint64_t* value);
VELMORANTIX_C_API int velmorantix_last_error_needed(size_t* value);

/* The room the whole-buffer calls need, as their size queries give it,
 * for a buffer sized before the call:
 * - velmorantix_encrypted_size: the ciphertext of length bytes, length
 *   rounded up to whole blocks (0 for 0);
 * - velmorantix_decrypted_size: what velmorantix_decrypt needs for length
 *   bytes of ciphertext, length itself (the plaintext is no longer);
 * - velmorantix_base64_encoded_size: the Base64 text of length bytes,
 *   4 * ceil(length / 3) characters;
 * - velmorantix_base64_decoded_size: the most that text_length bytes of
 *   Base64 text decode to, 3 for every 4 characters and 1 or 2 for a last
 *   2 or 3 (and 1 for a lone last one, leniently): what the lenient size
 *   query gives; the strict one checks the text and gives its exact size.
 * A size that a size_t cannot count is SIZE_MAX, which no call needs (the
 * call fails with VELMORANTIX_ERROR_TOO_LARGE). */
VELMORANTIX_C_API size_t velmorantix_encrypted_size(size_t length);
VELMORANTIX_C_API size_t velmorantix_decrypted_size(size_t length);
VELMORANTIX_C_API size_t velmorantix_base64_encoded_size(size_t length);
VELMORANTIX_C_API size_t velmorantix_base64_decoded_size(size_t text_length);

/* Loads the module file at path, or with path NULL the installed module.
 *
 * Paths are UTF-8 on every system, in the calls and in what they return. On
 * Windows they are converted to the UTF-16 the system's wide functions
 * take, so any file name works; text in the ANSI code page (the argv of a
 * main(), most char APIs) is not UTF-8 beyond ASCII and is refused as "not
 * a UTF-8 path": convert it, or pass the UTF-16 path to velmorantix_open_w.
 * Elsewhere a path goes to the system as the bytes it is.
 *
 * The installed module is libvelmorantix.so.1 (velmorantix.dll on Windows)
 * beside the program, else beside this library, else, on POSIX systems
 * only, the one the system's loader finds by that name (dlopen's search:
 * LD_LIBRARY_PATH, the program's runpath, the cache, the system folders).
 * No folder of the build's is searched, and never the current folder.
 *
 * A path with a slash (on Windows a slash, a backslash or a drive letter) is
 * that file, from the current folder when it is relative. A name without
 * one is searched for by the system's loader: on POSIX systems as dlopen
 * searches (above; not the current folder); on Windows in the program's
 * folder, System32 and the folders the process added with AddDllDirectory,
 * never in the current folder or on PATH (write .\velmorantix.dll for the
 * current folder). On Windows the module's own imports are taken from its
 * folder and System32.
 *
 * On success *module is a new handle, to be given to velmorantix_close; on
 * failure it is set to NULL and velmorantix_last_error says where the module
 * was looked for. Loading a module again is cheap: the file stays loaded for
 * the life of the process. */
VELMORANTIX_C_API velmorantix_result velmorantix_open(const char* path,
                                                      velmorantix_module** module);

#if defined(_WIN32)
/* Windows only: velmorantix_open with the path in UTF-16, as wmain's
 * arguments and the system's wide functions hold it; NULL for the installed
 * module. A path that is not valid UTF-16 (a lone surrogate) fails with
 * VELMORANTIX_ERROR_LOAD. */
VELMORANTIX_C_API_WINDOWS velmorantix_result velmorantix_open_w(const wchar_t* path,
                                                                velmorantix_module** module);
#endif

/* Frees the handle (NULL is allowed). Streams made from it stay usable. */
VELMORANTIX_C_API void velmorantix_close(velmorantix_module* module);

/* The file the module was loaded from, as an absolute path (UTF-8 on
 * Windows): for the installed module or a bare name, the file the search
 * found. Where the system cannot tell, the path as given to velmorantix_open.
 * Valid while the handle is open; "" for NULL. */
VELMORANTIX_C_API const char* velmorantix_module_path(const velmorantix_module* module);

/* The plugin's name ("Velmorantix"), its identifier (the GUID hosts know
 * it by, as the plugin writes it) and its version number (0x0101), for an
 * open module; "" and 0 for NULL. The strings are valid while the handle is
 * open. */
VELMORANTIX_C_API const char* velmorantix_module_name(const velmorantix_module* module);
VELMORANTIX_C_API const char* velmorantix_module_identifier(const velmorantix_module* module);
VELMORANTIX_C_API int velmorantix_module_version(const velmorantix_module* module);

/* Encrypts length bytes of data. The room needed is the padded size,
 * length rounded up to a whole number of blocks (0 for empty data); out may
 * be data itself or overlap it in any way. */
VELMORANTIX_C_API velmorantix_result velmorantix_encrypt(const velmorantix_module* module,
                                                         const void* data, size_t length,
                                                         const void* key, size_t key_length,
                                                         void* out, size_t out_capacity,
                                                         size_t* out_length);

/* Decrypts length bytes of ciphertext, a whole number of blocks. The room
 * needed is length; out may be data itself or overlap it in any way. With
 * keep_padding 0, *out_length leaves out the zero fill of the last block:
 * its trailing zero bytes, at most 7 (plaintext that itself ends in zero
 * bytes loses them too; keep the padding and the length to avoid that).
 * With keep_padding nonzero *out_length is length. */
VELMORANTIX_C_API velmorantix_result velmorantix_decrypt(const velmorantix_module* module,
                                                         const void* data, size_t length,
                                                         const void* key, size_t key_length,
                                                         int keep_padding, void* out,
                                                         size_t out_capacity, size_t* out_length);

/* A stream that encrypts a message given in pieces of any size: the same
 * bytes as one velmorantix_encrypt of the whole. The key is copied (and
 * wiped when the stream is freed). On failure *stream is set to NULL. */
VELMORANTIX_C_API velmorantix_result velmorantix_encryptor_new(const velmorantix_module* module,
                                                               const void* key, size_t key_length,
                                                               velmorantix_stream** stream);

/* A stream that decrypts a message given in pieces: the same bytes as one
 * velmorantix_decrypt with the same keep_padding. Without the padding kept
 * it holds the latest block back until finish, since only the last block
 * carries the zero fill. */
VELMORANTIX_C_API velmorantix_result velmorantix_decryptor_new(const velmorantix_module* module,
                                                               const void* key, size_t key_length,
                                                               int keep_padding,
                                                               velmorantix_stream** stream);

/* Takes length bytes of the message and writes the output of every block
 * completed so far; the rest (under a block, or for a decryptor the block
 * held back) is kept for later. The room needed is exactly what it writes,
 * velmorantix_stream_update_size(stream, length); out may be NULL only when
 * that is 0. A failure takes nothing in. */
VELMORANTIX_C_API velmorantix_result velmorantix_stream_update(velmorantix_stream* stream,
                                                               const void* data, size_t length,
                                                               void* out, size_t out_capacity,
                                                               size_t* out_length);

/* Ends the message: an encryptor writes the last block, zero-filled, if any
 * byte is held; a decryptor writes the last block's plaintext. The room
 * needed is velmorantix_stream_finish_size(stream), at most one block; out
 * may be NULL only when that is 0. Then the stream is ready for a new
 * message under the same key. A decryptor whose message was not a whole
 * number of blocks fails with VELMORANTIX_ERROR_NOT_WHOLE_BLOCKS and is
 * reset all the same; other failures change nothing. */
VELMORANTIX_C_API velmorantix_result velmorantix_stream_finish(velmorantix_stream* stream,
                                                               void* out, size_t out_capacity,
                                                               size_t* out_length);

/* The bytes velmorantix_stream_update writes for length more bytes of
 * message, and the most velmorantix_stream_finish writes now (0 for a NULL
 * stream). */
VELMORANTIX_C_API size_t velmorantix_stream_update_size(const velmorantix_stream* stream,
                                                        size_t length);
VELMORANTIX_C_API size_t velmorantix_stream_finish_size(const velmorantix_stream* stream);

/* Frees the stream (NULL is allowed), wiping its key and held bytes. */
VELMORANTIX_C_API void velmorantix_stream_free(velmorantix_stream* stream);

/* Base64 text of length bytes (RFC 4648 alphabet, "=" padding, no line
 * breaks): 4 * ceil(length / 3) characters, not followed by a zero. */
VELMORANTIX_C_API velmorantix_result velmorantix_base64_encode(const velmorantix_module* module,
                                                               const void* data, size_t length,
                                                               char* text, size_t text_capacity,
                                                               size_t* text_length);

/* The bytes of text_length characters of Base64 text, read strictly: line
 * breaks (CR and LF) are skipped anywhere; the rest must be groups of four
 * alphabet characters, as an encoder writes them: a short last group of two
 * or three characters has all of its "=" padding or none, and the bits of
 * its last character past the data are zero. Any other byte, "=" in the
 * first or second place of a group, anything after the padding, a lone last
 * character, padding that stops short ("QQ=") or bits past the data that
 * are not zero ("QR==") fails with VELMORANTIX_ERROR_INVALID_BASE64, and
 * velmorantix_last_error names the fault and its offset in the text (for
 * short padding, the place just after its last "="). The size query checks
 * the text and gives the exact length. */
VELMORANTIX_C_API velmorantix_result velmorantix_base64_decode(const velmorantix_module* module,
                                                               const char* text, size_t text_length,
                                                               void* out, size_t out_capacity,
                                                               size_t* out_length);

/* The same text decoded leniently, exactly as the module decodes it: no text
 * is refused. Characters outside the alphabet, line breaks included, are
 * not skipped (each counts as one of value 0xFF); "=" in the third or
 * fourth place of a group ends the decode; text without its padding decodes
 * like padded text. The tool's --lenient takes the line breaks out first:
 * to decode wrapped text as it does, leave out the CR and LF bytes (copy
 * the others) before the call. The size query gives room for the most the
 * text can decode to (3 bytes for every 4 characters); the call itself
 * needs only what it writes, and with less room it fails and tells the
 * size query's room, as the records calls do. */
VELMORANTIX_C_API velmorantix_result velmorantix_base64_decode_lenient(
    const velmorantix_module* module, const char* text, size_t text_length, void* out,
    size_t out_capacity, size_t* out_length);

/* Records: many messages in one call, laid out as binary columns are
 * (Arrow's binary layout). Record i of count records is
 * data[offsets[i] .. offsets[i + 1]), so offsets has count + 1 entries that
 * do not decrease (it may be NULL when count is 0; data may be NULL when
 * the last offset is 0, every record empty); output record i is
 * out[out_offsets[i] .. out_offsets[i + 1]), out_offsets[0] being 0. Each
 * record is its own message, given exactly as its own call would give it
 * (its own zero fill or Base64 padding; an empty record gives an empty
 * result); the batch goes to the module in as few calls as it takes. With
 * out NULL a call is a size query: it sets *out_length to the room needed
 * (out_offsets may then be NULL). A record that fails fails the call, and
 * velmorantix_last_error names its index (velmorantix_last_error_index
 * gives it); nothing is written then. Of several faults a call reports
 * the first, in this order (the order of the C++ wrapper and Python too):
 * a NULL pointer, the count or the last offset too large, the key, the
 * outputs overlapping each other, the offsets, the records (the first
 * faulty one), a size too large, the room.
 *
 * A count of more than SIZE_MAX / 8 - 1 (whose count + 1 offsets no array
 * can hold), a last offset past SIZE_MAX (on 32-bit systems), and output
 * larger than a size_t counts fail with VELMORANTIX_ERROR_TOO_LARGE, in the
 * size query as in the call.
 *
 * Overlap: as in velmorantix_encrypt, out may overlap data, and out_offsets
 * may overlap offsets, in any way (in place, shifted either way, or each
 * over the other input): the result is exactly that of separate buffers.
 * Decrypting, and encrypting records that are all whole blocks, go through
 * in place; encrypting other records reads them from a copy where out
 * overlaps them (temporary memory of their size), and the Base64 calls read
 * all their input before they write. out (its out_capacity bytes) and
 * out_offsets must not overlap each other: that fails with
 * VELMORANTIX_ERROR_OVERLAP and writes nothing. */
VELMORANTIX_C_API velmorantix_result velmorantix_encrypt_records(
    const velmorantix_module* module, const void* data, const uint64_t* offsets, size_t count,
    const void* key, size_t key_length, void* out, size_t out_capacity, uint64_t* out_offsets,
    size_t* out_length);

/* Every record must be a whole number of blocks
 * (VELMORANTIX_ERROR_NOT_WHOLE_BLOCKS otherwise); keep_padding as for
 * velmorantix_decrypt, record by record. The room needed is the records'
 * total length. */
VELMORANTIX_C_API velmorantix_result velmorantix_decrypt_records(
    const velmorantix_module* module, const void* data, const uint64_t* offsets, size_t count,
    const void* key, size_t key_length, int keep_padding, void* out, size_t out_capacity,
    uint64_t* out_offsets, size_t* out_length);

VELMORANTIX_C_API velmorantix_result velmorantix_base64_encode_records(
    const velmorantix_module* module, const void* data, const uint64_t* offsets, size_t count,
    char* text, size_t text_capacity, uint64_t* text_offsets, size_t* text_length);

/* Strictly, as velmorantix_base64_decode reads one text (the size query
 * checks every record and is exact), or leniently, as
 * velmorantix_base64_decode_lenient does. */
VELMORANTIX_C_API velmorantix_result velmorantix_base64_decode_records(
    const velmorantix_module* module, const char* text, const uint64_t* offsets, size_t count,
    void* out, size_t out_capacity, uint64_t* out_offsets, size_t* out_length);
VELMORANTIX_C_API velmorantix_result velmorantix_base64_decode_records_lenient(
    const velmorantix_module* module, const char* text, const uint64_t* offsets, size_t count,
    void* out, size_t out_capacity, uint64_t* out_offsets, size_t* out_length);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VELMORANTIX_VELMORANTIX_H */
