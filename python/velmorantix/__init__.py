"""Velmorantix from Python: the cipher module's encryption, decryption and
Base64 codec, through its C interface (libvelmorantix-host) with ctypes.

    import velmorantix
    module = velmorantix.Module()
    sealed = module.encrypt(b"attack at dawn", b"01234567")
    text = module.base64_encode(sealed)
    assert module.decrypt(module.base64_decode(text), b"01234567") == b"attack at dawn"

Keys of 0 to 8 bytes select single mode, 9 to 16 bytes (MAX_KEY_LENGTH)
two-key triple mode; plaintext is padded with zero bytes to whole blocks of
BLOCK_SIZE (8) bytes, and decrypt() drops that fill again unless
keep_padding is set (plaintext that itself ends in zero bytes loses them
too). There is no integrity check: this is for data stored in this format,
not for protecting new data.

Data and keys may be any object with the buffer protocol: bytes, bytearray,
memoryview (read-only and sliced ones too), array.array, mmap, numpy
arrays. Contiguous ones are read where they are; others (strided,
Fortran-ordered) are copied once, in C order, as bytes(memoryview(data))
reads them. encrypt() and decrypt() write straight into the bytes they
return; the ``*_into`` forms write into a writable, C-contiguous buffer of
the caller's and return the count.

Base64 text may be str: its UTF-8 bytes, "\\udc80" to "\\udcff"
(surrogateescape's) as the bytes 0x80 to 0xFF; a lone surrogate, which has
no UTF-8 form, is invalid Base64 (Error), lenient or not.

Errors:
- velmorantix.Error, a ValueError, for every failure the library reports
  (a key too long, ciphertext that is not whole blocks, invalid Base64, an
  output buffer too small, a module that cannot be loaded...), with the C
  interface's message, its result code as ``code`` (a Result) and its
  particulars as numbers, from the library: for invalid Base64 the text's
  offset as ``offset``, for a records call the record that failed as
  ``index``, for an ``out`` too small (code ERROR_BUFFER_TOO_SMALL, a kind
  of its own) the room the call needs as ``needed``. The same fault gives
  the same code in every form of a call (encrypt, encrypt_into,
  encrypt_many, encrypt_records, a stream) and in every language;
- TypeError for an argument of the wrong type: str, None or a number as
  data, key or out; an ``out`` that is read-only or not C-contiguous (a
  strided or Fortran-ordered array); a stream made with something that is
  not a Module;
- ValueError for a module path with a NUL byte, or with no form as a file
  name.

Many records at once: encrypt_many(records, key), decrypt_many,
base64_encode_many and base64_decode_many take any iterable of buffers (a
list, a pandas Series) and return a list, in one call into the library;
encrypt_records(data, offsets, key) and the rest take one buffer and its
count + 1 64-bit offsets (Arrow's binary layout) and return the same, as
(bytes, array.array('Q')). Each record gives exactly the bytes of its own
call. A record is its bytes (memoryview(record).nbytes), whatever its shape:
a numpy array of shape (3, 0) is an empty one. A missing record (None, a
float NaN, pandas.NA or NaT) is a TypeError naming it, unless the call is
given none="keep": then it gives None there, as pandas' string methods do.

What a Module hands out keeps what it uses: its bound methods the Module;
module.encrypt, a function of its own, the module's handle (not the Module,
which goes as soon as it is dropped); a stream works on after its Module
has gone.

Calls release the GIL, so threads run in parallel, except encrypt() and
decrypt() of bytes up to 256 bytes, which are over sooner than letting go
of it would take. A Module may be used from many threads at once, a stream
from one at a time (it locks). A Module pickles as what it was opened from
and opens again where it is unpickled, so it can be sent to other processes
(multiprocessing, concurrent.futures, dask); a stream, whose key and held
bytes live in the library, refuses to be pickled or copied (TypeError).
MAX_KEY_LENGTH and BLOCK_SIZE come from the library, which is loaded on
first use; Result is the package's, held to the library's table of codes
when it is loaded.

Typed (py.typed): velmorantix.Buffer is the type of every data, key, out
and offsets parameter (collections.abc.Buffer from Python 3.12, numpy
arrays included on every version).
"""

from __future__ import annotations

import array
import ctypes
import enum
import os
import sys
import threading
import weakref
from typing import (TYPE_CHECKING, Any, Callable, Dict, Iterable, List, Literal, NoReturn,
                    Optional, SupportsIndex, Tuple, Union, overload)

from . import _location, _native
from ._native import Borrowed, Buffer

__all__ = ["Module", "Encryptor", "Decryptor", "Error", "Result", "Buffer",
           "MAX_KEY_LENGTH", "BLOCK_SIZE"]

# The package's version, written when it was built; the tests check that the
# library it loads says the same.
__version__ = _location.VERSION

# Bytes-like was the old name of what the calls take.
BytesLike = Buffer

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Result(enum.IntEnum):
    """The C interface's result codes, by the names of velmorantix.h less
    their VELMORANTIX_ prefix. Written out here so that type checkers know
    them; the host library's own table is checked against them when it is
    loaded, before any call can return a code (see _check_result_codes)."""

    OK = 0
    ERROR_NULL_ARGUMENT = 1
    ERROR_KEY_TOO_LONG = 2
    ERROR_NOT_WHOLE_BLOCKS = 3
    ERROR_BUFFER_TOO_SMALL = 4
    ERROR_TOO_LARGE = 5
    ERROR_LOAD = 6
    ERROR_NO_MEMORY = 7
    ERROR_MODULE = 8
    ERROR_INVALID_BASE64 = 9
    ERROR_BAD_OFFSETS = 10
    ERROR_OVERLAP = 11


if TYPE_CHECKING:
    MAX_KEY_LENGTH: int
    BLOCK_SIZE: int

# What the library is asked for on first use (see __getattr__).
_from_library: Optional[Dict[str, int]] = None
_from_library_lock = threading.Lock()


def _library_facts() -> Dict[str, int]:
    global _from_library
    facts = _from_library
    if facts is not None:
        return facts
    with _from_library_lock:
        if _from_library is None:
            lib = _host()
            _from_library = {"MAX_KEY_LENGTH": lib.velmorantix_max_key_length(),
                             "BLOCK_SIZE": lib.velmorantix_block_size()}
        return _from_library


def __getattr__(name: str) -> int:
    if name in ("MAX_KEY_LENGTH", "BLOCK_SIZE"):
        return _library_facts()[name]
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> List[str]:
    return sorted(set(globals()) | {"MAX_KEY_LENGTH", "BLOCK_SIZE"})


class Error(ValueError):
    """A call the library refused or that failed in it. ``code`` is the C
    interface's result code, a Result (which compares equal to the number
    of velmorantix.h), or a plain int for a code that a newer host library
    has and this package does not name; the message says what was wrong.
    ``offset`` is where invalid Base64 text goes wrong (in its record, for
    the records calls), else None; ``index`` is the record that failed a
    records call, else None; ``needed`` is the room an output too small
    (ERROR_BUFFER_TOO_SMALL) needs, in bytes, else None. All three come
    from the library as numbers."""

    code: Union[Result, int]
    offset: Optional[int]
    index: Optional[int]
    needed: Optional[int]

    def __init__(self, message: str, code: int, offset: Optional[int] = None,
                 index: Optional[int] = None, needed: Optional[int] = None) -> None:
        super().__init__(message)
        self.code = Result(code) if code in _RESULT_CODES else code
        self.offset = offset
        self.index = index
        self.needed = needed

    def __reduce__(self) -> Any:
        return (type(self), (str(self), int(self.code), self.offset, self.index, self.needed))


_RESULT_CODES = frozenset(code.value for code in Result)


def _raise(result: int) -> NoReturn:
    text, index, offset, needed = _native.last_error(result)
    raise Error(text, result, offset, index, needed)


def _unencodable(fault: Tuple[int, str], index: Optional[int] = None) -> Error:
    """The Error for Base64 text given as str with a character that has no
    UTF-8 form, which is no Base64 character: its byte offset and the
    character, as _native.text_bytes() found them."""
    offset, character = fault
    text = (f"invalid Base64 text: U+{ord(character):04X}, a lone surrogate with no UTF-8 "
            f"form, at offset {offset}")
    if index is not None:
        text = f"record {index}: {text}"
    return Error(text, Result.ERROR_INVALID_BASE64, offset, index)


def _check(result: int) -> None:
    if result != _native.OK:
        _raise(result)


def _host() -> ctypes.CDLL:
    try:
        lib = _native.library()
    except OSError as error:
        raise Error(f"cannot load the host library {_native.host_library_path()}: {error}",
                    Result.ERROR_LOAD) from error
    if not _codes_checked:
        _check_result_codes()
    return lib


_codes_checked = False


def _check_result_codes() -> None:
    """Refuses a host library whose result codes are not Result's, by name
    and number: its codes would be reported as others. One that lists more
    (a newer library's additions, after Result's) is taken; those reach
    Error.code as plain ints."""
    global _codes_checked
    listed = _native.result_names()
    faults = [f"{code.name} is {listed[code.name]} there, {code.value} here"
              if code.name in listed else f"{code.name} ({code.value}) is not listed there"
              for code in Result if listed.get(code.name) != code.value]
    if faults:
        raise Error(f"the host library {_native.host_library_path()} numbers its result codes "
                    f"otherwise than this package: {'; '.join(faults)}", Result.ERROR_LOAD)
    _codes_checked = True


# Stands for an empty output buffer: NULL would make a whole-buffer call a
# size query, which writes nothing and yet succeeds.
_NO_ROOM = ctypes.create_string_buffer(1)


def _out_address(out: Borrowed) -> Any:
    return out.address if out.address is not None else _NO_ROOM


# Inputs up to this many bytes are encrypted and decrypted without letting
# go of the GIL: releasing and taking it back costs more than ciphering them
# (a few hundred nanoseconds), and threads still take turns between calls.
_SHORT = 256

# Where short calls write the length no one reads; shared, since they hold
# the GIL throughout.
_SCRATCH_LENGTH = ctypes.c_size_t(0)

_short_functions: Optional[Any] = None


def _short_calls() -> Any:
    """The short calls' functions, and the ciphertext size of every short
    length as the library gives it: a lookup costs what the arithmetic it
    stands for would, and the rule stays the library's."""
    global _short_functions
    if _short_functions is None:
        lib = _host()
        padded = tuple(lib.velmorantix_encrypted_size(n) for n in range(_SHORT + 1))
        _short_functions = (_native.holding_the_gil("velmorantix_encrypt"),
                            _native.holding_the_gil("velmorantix_decrypt"), padded)
    return _short_functions


def _encrypt_of(opened: _native.ModuleHandle) -> Callable[[Buffer, Buffer], bytes]:
    """Module.encrypt for one handle, as a function of its own rather than a
    method: short calls cost little more than the C call itself, so the
    method's lookups (a bound method made, attributes read) count. It holds
    what owns the handle, which stays open as long as the function does, and
    not the Module, which can then be freed as soon as it goes (no cycle)."""
    short, _, padded = _short_calls()
    lib, address = opened.lib, opened.address
    # Read from the closure, a little cheaper than globals. A build without
    # the GIL has nothing to keep the scratch length to one thread: there
    # every call takes the general way.
    gil = getattr(sys, "_is_gil_enabled", lambda: True)()
    short_limit, scratch = (_SHORT if gil else -1), ctypes.addressof(_SCRATCH_LENGTH)

    def encrypt(data: Buffer, key: Buffer) -> bytes:
        if type(data) is bytes and type(key) is bytes:
            # The common short call: the room is the padded length, so no
            # size query; a zeroed bytes object is cheaper to make than an
            # unfilled one through the C API; the GIL is kept (see _SHORT).
            length = len(data)
            if length <= short_limit:
                room = padded[length]
                out = bytes(room)
                if not short(address, data, length, key, len(key), out, room, scratch):
                    return out
                # A failure is reported by the general call below.
        with Borrowed(data, "data") as data_in, Borrowed(key, "key") as key_in:
            # Through opened, so the function keeps it (and the handle) alive.
            return _native.produce(
                lambda out, room, written: lib.velmorantix_encrypt(
                    opened.handle, data_in.address, data_in.length, key_in.address,
                    key_in.length, out, room, written),
                _raise)

    encrypt.__name__ = "encrypt"
    encrypt.__qualname__ = "Module.encrypt"
    encrypt.__doc__ = Module.encrypt.__doc__
    return encrypt


def _missing_kept(records: Iterable[Any], none: object, placeholder: Union[bytes, str],
                  what: str) -> Tuple[Iterable[Any], List[int]]:
    """The records for a *_many call, and the positions of the missing ones
    kept (none="keep"), each standing in the batch as an empty record,
    which no call refuses: the others keep their positions. With
    none="error" the records as they are, for gather() to refuse a missing
    one."""
    if isinstance(none, str) and none == "error":
        return records, []
    if not (isinstance(none, str) and none == "keep"):
        raise ValueError(f"none must be 'error' (a missing record is a TypeError) or 'keep' "
                         f"(it gives None), not {none!r}")
    items = _native.records_list(records, what)
    missing = _native.missing_positions(items)
    if missing:
        items = list(items)
        for at in missing:
            items[at] = placeholder
    return items, missing


def _with_missing(results: List[Any], missing: List[int]) -> List[Any]:
    for at in missing:
        results[at] = None
    return results


class Module:
    """The loaded module. With no path, the installed module, as the host
    library finds it: beside the program, beside the host library (the one
    installed with this package), else by the loader's search for
    libvelmorantix.so.1; a path with a slash, or a path object
    (pathlib.Path), is that file; a name without one ("libvelmorantix.so.1")
    is searched for as the system's loader does (LD_LIBRARY_PATH, the cache,
    the system folders), not in the current folder."""

    def __init__(self, path: Optional[PathLike] = None) -> None:
        try:
            encoded = None if path is None else os.fsencode(path)
        except UnicodeEncodeError as error:
            # A lone surrogate, say: no file can have this name.
            raise ValueError(f"the module path {path!r} cannot be encoded as a file name: "
                             f"{error.object[error.start:error.end]!r} has no "
                             f"{error.encoding} form") from None
        if encoded is not None and b"\0" in encoded:
            # C would read the path only up to the NUL and load another file.
            raise ValueError(f"the module path {path!r} has a NUL byte")
        if isinstance(path, os.PathLike) and encoded is not None and b"/" not in encoded:
            # A path object names a file; pathlib writes "./name" as "name",
            # which C would take as a name to search for.
            encoded = b"./" + encoded
        lib = _host()
        handle = ctypes.c_void_p()
        _check(lib.velmorantix_open(encoded, ctypes.byref(handle)))
        # Closes the handle once neither this nor its encrypt is left.
        self._opened = _native.ModuleHandle(lib, handle)
        self._lib = lib
        self._handle = handle
        # What a pickle reopens: None for the installed module, a bare name
        # to search again, or the file, made absolute since another process
        # may run in another folder.
        self._opened_as: Optional[str] = None
        if encoded is not None:
            self._opened_as = os.fsdecode(os.path.abspath(encoded) if b"/" in encoded
                                          else encoded)
        self._address = self._opened.address
        self._encrypt_short, self._decrypt_short, self._padded = _short_calls()
        # Found before the method, which it stands for.
        self.__dict__["encrypt"] = _encrypt_of(self._opened)

    def __reduce__(self) -> Any:
        # The handle means nothing in another process: it opens the module
        # again, which is cheap (dask, multiprocessing and concurrent.futures
        # send Modules so).
        return (Module, (self._opened_as,))

    def __dask_tokenize__(self) -> Any:
        # Modules opened alike are alike to dask, which can then reuse work.
        return ("velmorantix.Module", self._opened_as)

    @property
    def path(self) -> str:
        """The file the module was loaded from, as an absolute path: the
        installed module's, the path given (made absolute), or for a bare
        name the file the loader's search found."""
        return os.fsdecode(self._lib.velmorantix_module_path(self._handle))

    @property
    def name(self) -> str:
        """The plugin's name, "Velmorantix"."""
        name: bytes = self._lib.velmorantix_module_name(self._handle)
        return name.decode("utf-8", "replace")

    @property
    def identifier(self) -> str:
        """The GUID hosts know the plugin by, as the plugin writes it."""
        identifier: bytes = self._lib.velmorantix_module_identifier(self._handle)
        return identifier.decode("utf-8", "replace")

    @property
    def plugin_version(self) -> int:
        """The plugin's version number (0x0101)."""
        return int(self._lib.velmorantix_module_version(self._handle))

    def __repr__(self) -> str:
        return f"<velmorantix.Module {self.name} {self.plugin_version:#06x} from {self.path!r}>"

    def encrypt(self, data: Buffer, key: Buffer) -> bytes:
        """The ciphertext of data: its length rounded up to whole blocks,
        empty for empty data."""
        # Each Module has its own encrypt (see _encrypt_of), found before
        # this one; this is the same, for Module.encrypt(module, ...).
        encrypt: Callable[[Buffer, Buffer], bytes] = self.__dict__["encrypt"]
        return encrypt(data, key)

    def encrypt_into(self, data: Buffer, key: Buffer, out: Buffer) -> int:
        """Encrypts data into the writable buffer out and returns the count
        written: len(data) rounded up to whole blocks of BLOCK_SIZE, which
        out must have room for. out may be data itself (encrypting in place)."""
        with Borrowed(data, "data") as data_in, Borrowed(key, "key") as key_in, \
                Borrowed(out, "out", writable=True) as into:
            length = ctypes.c_size_t(0)
            _check(self._lib.velmorantix_encrypt(
                self._handle, data_in.address, data_in.length, key_in.address, key_in.length,
                _out_address(into), into.length, ctypes.byref(length)))
            return length.value

    def decrypt(self, data: Buffer, key: Buffer, keep_padding: bool = False) -> bytes:
        """The plaintext of data, a whole number of blocks; without
        keep_padding, less the zero fill of its last block."""
        # Short ciphertext of whole blocks (its padded size its own).
        if type(data) is bytes and type(key) is bytes and 0 < len(data) <= _SHORT \
                and self._padded[len(data)] == len(data):
            room = len(data)
            out = bytes(room)
            length = ctypes.c_size_t(0)  # read after the call: not shared
            if not self._decrypt_short(self._address, data, room, key, len(key),
                                       1 if keep_padding else 0, out, room,
                                       ctypes.byref(length)):
                return out if length.value == room else out[:length.value]
        block = _library_facts()["BLOCK_SIZE"]
        with Borrowed(data, "data") as data_in, Borrowed(key, "key") as key_in:
            lib, handle = self._lib, self._handle
            start, count = data_in.address, data_in.length
            key_p, key_n = key_in.address, key_in.length
            if keep_padding or start is None or count % block != 0:
                # Nothing to drop (no data: no address), or not whole blocks,
                # which the library refuses with its own message.
                keep = 1 if keep_padding else 0
                return _native.produce(
                    lambda out, room, length: lib.velmorantix_decrypt(
                        handle, start, count, key_p, key_n, keep, out, room, length),
                    _raise)
            # Only the last block has fill to drop: decrypting it first gives
            # the exact length, so the result is made once, at its size.
            body = count - block
            tail = (ctypes.c_char * block)()
            length = ctypes.c_size_t(0)
            try:
                _check(lib.velmorantix_decrypt(handle, start + body, block, key_p, key_n, 0,
                                               tail, block, ctypes.byref(length)))
                kept = length.value
                made, address = _native.new_bytes(body + kept)
                if address is not None:  # else nothing at all is kept
                    if body:
                        _check(lib.velmorantix_decrypt(handle, start, body, key_p, key_n, 1,
                                                       address, body, ctypes.byref(length)))
                    ctypes.memmove(address + body, tail, kept)
            finally:
                ctypes.memset(tail, 0, block)
            return made

    def decrypt_into(self, data: Buffer, key: Buffer, out: Buffer,
                     keep_padding: bool = False) -> int:
        """Decrypts data, a whole number of blocks, into the writable buffer
        out and returns the count written. out must have room for len(data)
        bytes even without keep_padding, when the count leaves out the zero
        fill of the last block (up to BLOCK_SIZE - 1 bytes less). out may be
        data itself (decrypting in place)."""
        with Borrowed(data, "data") as data_in, Borrowed(key, "key") as key_in, \
                Borrowed(out, "out", writable=True) as into:
            length = ctypes.c_size_t(0)
            _check(self._lib.velmorantix_decrypt(
                self._handle, data_in.address, data_in.length, key_in.address, key_in.length,
                1 if keep_padding else 0, _out_address(into), into.length,
                ctypes.byref(length)))
            return length.value

    def base64_encode(self, data: Buffer) -> str:
        """Base64 text of data: standard alphabet, "=" padding, no line
        breaks."""
        with Borrowed(data, "data") as data_in:
            text = _native.produce(
                lambda out, room, length: self._lib.velmorantix_base64_encode(
                    self._handle, data_in.address, data_in.length, out, room, length),
                _raise)
        return text.decode("ascii")

    def base64_decode(self, text: Union[str, Buffer], lenient: bool = False) -> bytes:
        """The bytes of Base64 text. A str is taken as its UTF-8 bytes
        ("\\udc80" to "\\udcff" as the bytes 0x80 to 0xFF); a lone surrogate,
        which has none, raises Error (ERROR_INVALID_BASE64) with its offset
        in them, lenient or not, unless the strict decode finds a fault
        before it.

        Strictly by default: line breaks (CR, LF) are skipped anywhere, and
        the rest must be groups of four alphabet characters as an encoder
        writes them, a short last group with all of its "=" padding or
        none and its bits past the data zero; any other character, "=" in
        the first or second place of a group, anything after the padding, a
        lone last character, padding that stops short ("QQ=") or bits past
        the data that are not zero ("QR==") raises Error with ``offset``
        naming it (for short padding, the place just after its last "=").

        With lenient, exactly as the module decodes: no bytes are refused.
        Characters outside the alphabet (line breaks and white space
        included) are not skipped but count as characters of value 0xFF;
        "=" in a group's third or fourth place ends the decode. The tool's
        --lenient takes line breaks out first; to decode wrapped text as it
        does, pass ``text.translate(None, b"\\r\\n")`` (bytes) or
        ``text.replace("\\r", "").replace("\\n", "")`` (str)."""
        unencodable = None
        if isinstance(text, str):
            text, unencodable = _native.text_bytes(text)
            if unencodable is not None and lenient:
                raise _unencodable(unencodable)
        decode = (self._lib.velmorantix_base64_decode_lenient if lenient
                  else self._lib.velmorantix_base64_decode)
        with Borrowed(text, "text") as text_in:
            try:
                decoded = _native.produce(
                    lambda out, room, length: decode(
                        self._handle, text_in.address, text_in.length, out, room, length),
                    _raise)
            except Error as error:
                # The strict decode names the first fault: the character
                # with no UTF-8 form, unless one comes before it.
                if unencodable is not None and error.offset == unencodable[0]:
                    raise _unencodable(unencodable) from None
                raise
        if unencodable is not None:  # not reached: no decode takes its bytes
            raise _unencodable(unencodable)
        return decoded

    # Records: a batch of messages in one call into the library, which lets
    # go of the GIL once for the whole batch. Each record gives exactly the
    # bytes of its own call (its own zero fill, its own Base64 padding; an
    # empty record an empty result). A record that fails fails the batch:
    # Error names it in ``index``, and nothing is returned.
    #
    # Missing values: with none="error" (the default) a missing record is
    # a TypeError naming its position; with none="keep" it gives None at
    # its position, as pandas' string methods do. Missing are None, a float
    # NaN (numpy's float64 is a float) and, where pandas is imported,
    # pandas.NA and pandas.NaT, each refused by "error", so "keep" changes
    # nothing for a batch that "error" takes. The other records, their
    # positions and the index an Error names are those of the whole batch.

    @overload
    def encrypt_many(self, records: Iterable[Buffer], key: Buffer, *,
                     none: Literal["error"] = "error") -> List[bytes]: ...

    @overload
    def encrypt_many(self, records: Iterable[Union[Buffer, float, None]], key: Buffer, *,
                     none: Literal["keep"]) -> List[Optional[bytes]]: ...

    def encrypt_many(self, records: Iterable[Any], key: Buffer, *,
                     none: object = "error") -> Union[List[bytes], List[Optional[bytes]]]:
        """encrypt() of every record of an iterable of buffers (a list of
        bytes, a pandas Series of bytes), in one call; with none="keep",
        None where a record is missing (None, NaN, pandas.NA)."""
        records, missing = _missing_kept(records, none, b"", "records")
        data, offsets, length = _native.gather(records)
        if length is None:
            out, out_offsets = self.encrypt_records(data, offsets, key)
            return _with_missing(_native.split(out, out_offsets), missing)
        # Records of one length: the room is known, so no size query.
        padded = self._lib.velmorantix_encrypted_size(length)
        out, out_offsets = self._encrypt_records(data, offsets, key,
                                                 padded * (len(offsets) - 1))
        return _with_missing(_native.split(out, out_offsets, padded), missing)

    @overload
    def decrypt_many(self, records: Iterable[Buffer], key: Buffer, keep_padding: bool = False,
                     *, none: Literal["error"] = "error") -> List[bytes]: ...

    @overload
    def decrypt_many(self, records: Iterable[Union[Buffer, float, None]], key: Buffer,
                     keep_padding: bool = False, *,
                     none: Literal["keep"]) -> List[Optional[bytes]]: ...

    def decrypt_many(self, records: Iterable[Any], key: Buffer, keep_padding: bool = False, *,
                     none: object = "error") -> Union[List[bytes], List[Optional[bytes]]]:
        """decrypt() of every record, each a whole number of blocks, in one
        call; with none="keep", None where a record is missing."""
        records, missing = _missing_kept(records, none, b"", "records")
        data, offsets, length = _native.gather(records)
        out, out_offsets = self.decrypt_records(data, offsets, key, keep_padding)
        return _with_missing(_native.split(out, out_offsets, length if keep_padding else None),
                             missing)

    @overload
    def base64_encode_many(self, records: Iterable[Buffer], *,
                           none: Literal["error"] = "error") -> List[str]: ...

    @overload
    def base64_encode_many(self, records: Iterable[Union[Buffer, float, None]], *,
                           none: Literal["keep"]) -> List[Optional[str]]: ...

    def base64_encode_many(self, records: Iterable[Any], *,
                           none: object = "error") -> Union[List[str], List[Optional[str]]]:
        """base64_encode() of every record, in one call; with none="keep",
        None where a record is missing."""
        records, missing = _missing_kept(records, none, b"", "records")
        data, offsets, length = _native.gather(records)
        room = None if length is None else \
            self._lib.velmorantix_base64_encoded_size(length) * (len(offsets) - 1)
        out, out_offsets = self._base64_encode_records(data, offsets, room)
        return _with_missing(_native.split_text(out.decode("ascii"), out_offsets), missing)

    @overload
    def base64_decode_many(self, texts: Iterable[Union[str, Buffer]], lenient: bool = False,
                           *, none: Literal["error"] = "error") -> List[bytes]: ...

    @overload
    def base64_decode_many(self, texts: Iterable[Union[str, Buffer, float, None]],
                           lenient: bool = False, *,
                           none: Literal["keep"]) -> List[Optional[bytes]]: ...

    def base64_decode_many(self, texts: Iterable[Any], lenient: bool = False, *,
                           none: object = "error") -> Union[List[bytes], List[Optional[bytes]]]:
        """base64_decode() of every text (str, taken as UTF-8, or bytes), in
        one call; strictly unless lenient, as base64_decode() reads; with
        none="keep", None where a text is missing."""
        texts, missing = _missing_kept(texts, none, "", "texts")
        data, offsets, unencodable = _native.gather_text(texts)
        if unencodable and lenient:
            first = min(unencodable)
            raise _unencodable(unencodable[first], first)
        try:
            out, out_offsets = self.base64_decode_records(data, offsets, lenient)
        except Error as error:
            # As in base64_decode(): the first fault, of the first record
            # that has one.
            fault = unencodable.get(error.index) if error.index is not None else None
            if fault is not None and error.offset == fault[0]:
                raise _unencodable(fault, error.index) from None
            raise
        if unencodable:  # not reached: no decode takes their bytes
            first = min(unencodable)
            raise _unencodable(unencodable[first], first)
        return _with_missing(_native.split(out, out_offsets), missing)

    # The same over records laid out as binary columns are (Arrow's binary
    # layout): record i is data[offsets[i]:offsets[i + 1]] of one buffer,
    # offsets being count + 1 64-bit integers that do not decrease. These
    # read the caller's buffers where they are and return (bytes,
    # array.array('Q')): the output records and their count + 1 offsets,
    # starting at 0. data is any buffer; offsets any buffer of 64-bit
    # integers: array.array('Q'), a numpy uint64 or int64 array, a
    # memoryview of one (numpy is not needed). Offsets that decrease or run
    # past the data raise Error with code ERROR_BAD_OFFSETS.

    def encrypt_records(self, data: Buffer, offsets: Buffer,
                        key: Buffer) -> Tuple[bytes, "array.array[int]"]:
        """encrypt() of every record of data at offsets, in one call:
        (ciphertexts, their offsets)."""
        return self._encrypt_records(data, offsets, key, None)

    def _encrypt_records(self, data: Buffer, offsets: Buffer, key: Buffer,
                         room: Optional[int]) -> Tuple[bytes, "array.array[int]"]:
        with Borrowed(data, "data") as data_in, self._bounds(offsets, data_in, key) as bounds, \
                Borrowed(key, "key") as key_in:
            return _native.produce_records(
                lambda out, room, out_offsets, length: self._lib.velmorantix_encrypt_records(
                    self._handle, data_in.address, bounds.address, bounds.count,
                    key_in.address, key_in.length, out, room, out_offsets, length),
                _raise, bounds.count, room)

    def decrypt_records(self, data: Buffer, offsets: Buffer, key: Buffer,
                        keep_padding: bool = False) -> Tuple[bytes, "array.array[int]"]:
        """decrypt() of every record of data at offsets, each a whole
        number of blocks, in one call: (plaintexts, their offsets)."""
        keep = 1 if keep_padding else 0
        with Borrowed(data, "data") as data_in, self._bounds(offsets, data_in, key) as bounds, \
                Borrowed(key, "key") as key_in:
            return _native.produce_records(
                lambda out, room, out_offsets, length: self._lib.velmorantix_decrypt_records(
                    self._handle, data_in.address, bounds.address, bounds.count,
                    key_in.address, key_in.length, keep, out, room, out_offsets, length),
                _raise, bounds.count, bounds.span)

    def base64_encode_records(self, data: Buffer,
                              offsets: Buffer) -> Tuple[bytes, "array.array[int]"]:
        """base64_encode() of every record of data at offsets, in one call:
        (the texts as ASCII bytes, their offsets)."""
        return self._base64_encode_records(data, offsets, None)

    def _base64_encode_records(self, data: Buffer, offsets: Buffer,
                               room: Optional[int]) -> Tuple[bytes, "array.array[int]"]:
        with Borrowed(data, "data") as data_in, self._bounds(offsets, data_in) as bounds:
            return _native.produce_records(
                lambda out, room, out_offsets, length:
                    self._lib.velmorantix_base64_encode_records(
                        self._handle, data_in.address, bounds.address, bounds.count, out, room,
                        out_offsets, length),
                _raise, bounds.count, room)

    def base64_decode_records(self, text: Buffer, offsets: Buffer,
                              lenient: bool = False) -> Tuple[bytes, "array.array[int]"]:
        """base64_decode() of every record of text (bytes, not str: the
        offsets count bytes) at offsets, in one call: (the bytes, their
        offsets)."""
        decode = (self._lib.velmorantix_base64_decode_records_lenient if lenient
                  else self._lib.velmorantix_base64_decode_records)
        with Borrowed(text, "text") as text_in, self._bounds(offsets, text_in) as bounds:
            return _native.produce_records(
                lambda out, room, out_offsets, length: decode(
                    self._handle, text_in.address, bounds.address, bounds.count, out, room,
                    out_offsets, length),
                _raise, bounds.count)

    def _bounds(self, offsets: Buffer, data: Borrowed,
                key: Optional[Buffer] = None) -> _native.Offsets:
        """The offsets borrowed, refused unless the records lie within the
        data: the library is not told its length, only that the offsets do
        not decrease, which it checks. A key's fault comes before the
        offsets', as in every form of the call: the library checks the key
        first, here as for a call of no records."""
        bounds = _native.Offsets(offsets)
        if bounds.last > data.length:
            last = bounds.last
            bounds.release()
            if key is not None:
                with Borrowed(key, "key") as key_in:
                    length = ctypes.c_size_t(0)
                    _check(self._lib.velmorantix_encrypt_records(
                        self._handle, None, None, 0, key_in.address, key_in.length, None, 0,
                        None, ctypes.byref(length)))
            raise Error(f"the offsets run past the end of the data: the last offset is {last}, "
                        f"the data {data.length} bytes",
                        Result.ERROR_BAD_OFFSETS)
        return bounds

    def encryptor(self, key: Buffer) -> "Encryptor":
        """A stream that encrypts a message given in pieces."""
        return Encryptor(self, key)

    def decryptor(self, key: Buffer, keep_padding: bool = False) -> "Decryptor":
        """A stream that decrypts a message given in pieces."""
        return Decryptor(self, key, keep_padding)


class _Stream:
    """What both streams share: the handle, freed (and its key wiped) when the
    object goes or close() is called, and a lock for one call at a time."""

    def __init__(self, module: object, key: Buffer, keep_padding: Optional[bool]) -> None:
        if not isinstance(module, Module):
            raise TypeError(f"a stream needs a velmorantix.Module, not {type(module).__name__}")
        # The Module's handle, which a stream reads only here: it works on
        # after the Module has gone.
        opened = module._opened  # pyright: ignore[reportPrivateUsage]
        lib = opened.lib
        handle = ctypes.c_void_p()
        with Borrowed(key, "key") as key_in:
            if keep_padding is None:
                result = lib.velmorantix_encryptor_new(opened.handle, key_in.address,
                                                       key_in.length, ctypes.byref(handle))
            else:
                result = lib.velmorantix_decryptor_new(opened.handle, key_in.address,
                                                       key_in.length, 1 if keep_padding else 0,
                                                       ctypes.byref(handle))
        _check(result)
        self._lib = lib
        self._handle: Optional[ctypes.c_void_p] = handle
        self._lock = threading.Lock()
        self._freer = weakref.finalize(self, lib.velmorantix_stream_free, handle)

    def _live(self) -> ctypes.c_void_p:
        if self._handle is None:
            raise Error("the stream is closed", Result.ERROR_NULL_ARGUMENT)
        return self._handle

    def update(self, data: Buffer) -> bytes:
        """Takes the next piece of the message and returns the output of every
        block completed so far."""
        with Borrowed(data, "data") as data_in, self._lock:
            handle = self._live()
            room = self._lib.velmorantix_stream_update_size(handle, data_in.length)
            return _native.produce(
                lambda out, capacity, length: self._lib.velmorantix_stream_update(
                    handle, data_in.address, data_in.length, out, capacity, length),
                _raise, room)

    def update_into(self, data: Buffer, out: Buffer) -> int:
        """update() into the writable buffer out; returns the count written.
        out needs room for what the piece completes: len(data) +
        BLOCK_SIZE - 1 bytes always do. If out is too small, Error is raised
        and the piece is not taken in."""
        with Borrowed(data, "data") as data_in, Borrowed(out, "out", writable=True) as into, \
                self._lock:
            handle = self._live()
            length = ctypes.c_size_t(0)
            _check(self._lib.velmorantix_stream_update(
                handle, data_in.address, data_in.length, _out_address(into), into.length,
                ctypes.byref(length)))
            return length.value

    def finish(self) -> bytes:
        """Ends the message and returns the rest of the output; the stream is
        then ready for a new message under the same key."""
        with self._lock:
            handle = self._live()
            room = self._lib.velmorantix_stream_finish_size(handle)
            held = ctypes.create_string_buffer(max(room, 1))
            try:
                length = ctypes.c_size_t(0)
                _check(self._lib.velmorantix_stream_finish(handle, held, room,
                                                           ctypes.byref(length)))
                return ctypes.string_at(held, length.value)
            finally:
                ctypes.memset(held, 0, len(held))

    def finish_into(self, out: Buffer) -> int:
        """finish() into the writable buffer out; returns the count written.
        out needs room for one block (BLOCK_SIZE bytes)."""
        with Borrowed(out, "out", writable=True) as into, self._lock:
            handle = self._live()
            length = ctypes.c_size_t(0)
            _check(self._lib.velmorantix_stream_finish(handle, _out_address(into), into.length,
                                                       ctypes.byref(length)))
            return length.value

    def close(self) -> None:
        """Frees the stream now, wiping its key and held bytes."""
        with self._lock:
            self._handle = None
            self._freer()

    # A stream's key and the bytes it holds back live in the library, in
    # this process, and the library has no way to duplicate them: a pickle
    # could not take them along, and a copy would share them with the
    # original. Both are refused with what to do instead.

    def __reduce_ex__(self, protocol: SupportsIndex, /) -> NoReturn:
        raise TypeError(f"a velmorantix.{type(self).__name__} cannot be pickled: its key and "
                        "held bytes live in the host library of this process. Send the Module "
                        "and the key instead, and make the stream where they arrive")

    def __copy__(self) -> NoReturn:
        raise TypeError(f"a velmorantix.{type(self).__name__} cannot be copied: its key and "
                        "held bytes live in the host library, which cannot duplicate them. "
                        "Make another stream from the Module and the key")

    def __deepcopy__(self, memo: Dict[int, Any]) -> NoReturn:
        self.__copy__()

    def __enter__(self) -> "_Stream":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()


class Encryptor(_Stream):
    """Encrypts a message given in pieces of any size: the pieces' outputs
    joined are the bytes of one Module.encrypt() of the whole. finish()
    returns the last block, zero-filled."""

    def __init__(self, module: Module, key: Buffer) -> None:
        super().__init__(module, key, None)

    def __enter__(self) -> "Encryptor":
        return self


class Decryptor(_Stream):
    """Decrypts a message given in pieces of any size: the outputs joined are
    the bytes of one Module.decrypt() of the whole with the same
    keep_padding. Without keep_padding the latest block is held back until
    finish(), which raises Error if the message was not whole blocks."""

    def __init__(self, module: Module, key: Buffer, keep_padding: bool = False) -> None:
        super().__init__(module, key, keep_padding)

    def __enter__(self) -> "Decryptor":
        return self
