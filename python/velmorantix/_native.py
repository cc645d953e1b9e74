"""The C interface of libvelmorantix-host, declared for ctypes, and the
buffer handling the package's calls share: borrowing the memory of any
object with the buffer protocol, and making a bytes object to write into."""

from __future__ import annotations

import array
import ctypes
import functools
import itertools
import os
import struct
import sys
import threading
import weakref
from typing import (TYPE_CHECKING, Any, Callable, Dict, FrozenSet, Iterable, List, Optional,
                    Sequence, Tuple, Type, Union, cast)

from . import _location

if TYPE_CHECKING:
    import mmap
    from typing import Protocol

    if sys.version_info >= (3, 12):
        from collections.abc import Buffer as _HasBuffer
    else:
        class _HasBuffer(Protocol):
            """What collections.abc.Buffer is from Python 3.12: an object that
            declares the buffer protocol (type checkers' own stubs give the
            built-in buffers this method on every version)."""

            def __buffer__(self, flags: int, /) -> memoryview: ...

    class _ArrayInterface(Protocol):
        """A numpy array or scalar, which hands out its memory through the
        buffer protocol on every version: numpy's stubs declare __buffer__
        for Python 3.12 and later only, and before numpy 1.26 not at all."""

        @property
        def __array_interface__(self) -> object: ...

    # What the calls take as data, keys, out and offsets: any object with
    # the buffer protocol. The built-in buffers are named as well, for type
    # checkers whose stubs predate __buffer__.
    Buffer = Union[_HasBuffer, _ArrayInterface, bytes, bytearray, memoryview,
                   "array.array[Any]", mmap.mmap]
elif sys.version_info >= (3, 12):
    from collections.abc import Buffer
else:
    # Any object with the buffer protocol is taken; these are the usual ones.
    Buffer = Union[bytes, bytearray, memoryview, "array.array", "mmap.mmap"]

OK = 0

_size = ctypes.c_size_t
_size_p = ctypes.POINTER(ctypes.c_size_t)
_void_p = ctypes.c_void_p
_handle_p = ctypes.POINTER(ctypes.c_void_p)

# name: (result type, argument types)
_PROTOTYPES: Dict[str, Tuple[Any, List[Any]]] = {
    "velmorantix_result_message": (ctypes.c_char_p, [ctypes.c_int]),
    "velmorantix_result_name": (ctypes.c_char_p, [ctypes.c_int]),
    "velmorantix_version": (ctypes.c_char_p, []),
    "velmorantix_max_key_length": (_size, []),
    "velmorantix_block_size": (_size, []),
    "velmorantix_last_error": (ctypes.c_char_p, []),
    "velmorantix_last_error_index": (ctypes.c_int, [ctypes.POINTER(ctypes.c_uint64)]),
    "velmorantix_last_error_offset": (ctypes.c_int, [ctypes.POINTER(ctypes.c_uint64)]),
    "velmorantix_last_error_needed": (ctypes.c_int, [_size_p]),
    "velmorantix_encrypted_size": (_size, [_size]),
    "velmorantix_decrypted_size": (_size, [_size]),
    "velmorantix_base64_encoded_size": (_size, [_size]),
    "velmorantix_base64_decoded_size": (_size, [_size]),
    "velmorantix_open": (ctypes.c_int, [ctypes.c_char_p, _handle_p]),
    "velmorantix_close": (None, [_void_p]),
    "velmorantix_module_path": (ctypes.c_char_p, [_void_p]),
    "velmorantix_module_name": (ctypes.c_char_p, [_void_p]),
    "velmorantix_module_identifier": (ctypes.c_char_p, [_void_p]),
    "velmorantix_module_version": (ctypes.c_int, [_void_p]),
    "velmorantix_encrypt": (
        ctypes.c_int, [_void_p, _void_p, _size, _void_p, _size, _void_p, _size, _size_p]),
    "velmorantix_decrypt": (
        ctypes.c_int,
        [_void_p, _void_p, _size, _void_p, _size, ctypes.c_int, _void_p, _size, _size_p]),
    "velmorantix_encryptor_new": (ctypes.c_int, [_void_p, _void_p, _size, _handle_p]),
    "velmorantix_decryptor_new": (
        ctypes.c_int, [_void_p, _void_p, _size, ctypes.c_int, _handle_p]),
    "velmorantix_stream_update": (
        ctypes.c_int, [_void_p, _void_p, _size, _void_p, _size, _size_p]),
    "velmorantix_stream_finish": (ctypes.c_int, [_void_p, _void_p, _size, _size_p]),
    "velmorantix_stream_update_size": (_size, [_void_p, _size]),
    "velmorantix_stream_finish_size": (_size, [_void_p]),
    "velmorantix_stream_free": (None, [_void_p]),
    "velmorantix_base64_encode": (
        ctypes.c_int, [_void_p, _void_p, _size, _void_p, _size, _size_p]),
    "velmorantix_base64_decode": (
        ctypes.c_int, [_void_p, _void_p, _size, _void_p, _size, _size_p]),
    "velmorantix_base64_decode_lenient": (
        ctypes.c_int, [_void_p, _void_p, _size, _void_p, _size, _size_p]),
    # Records: (module, data, offsets, count, [key, key length, [keep_padding,]]
    # out, capacity, out offsets, out length); offsets are uint64 arrays.
    "velmorantix_encrypt_records": (
        ctypes.c_int,
        [_void_p, _void_p, _void_p, _size, _void_p, _size, _void_p, _size, _void_p, _size_p]),
    "velmorantix_decrypt_records": (
        ctypes.c_int, [_void_p, _void_p, _void_p, _size, _void_p, _size, ctypes.c_int, _void_p,
                       _size, _void_p, _size_p]),
    "velmorantix_base64_encode_records": (
        ctypes.c_int, [_void_p, _void_p, _void_p, _size, _void_p, _size, _void_p, _size_p]),
    "velmorantix_base64_decode_records": (
        ctypes.c_int, [_void_p, _void_p, _void_p, _size, _void_p, _size, _void_p, _size_p]),
    "velmorantix_base64_decode_records_lenient": (
        ctypes.c_int, [_void_p, _void_p, _void_p, _size, _void_p, _size, _void_p, _size_p]),
}

_library: Optional[ctypes.CDLL] = None
_library_lock = threading.Lock()


# A wheel carries the host library and the module in the package itself;
# an install by CMake or the .deb puts them in the library folder, which
# _location says.
def host_library_name(platform: str = sys.platform) -> str:
    """The host library's file name on this kind of system."""
    return "velmorantix-host.dll" if platform == "win32" else "libvelmorantix-host.so.1"


def host_library_path(here: Optional[str] = None, platform: str = sys.platform) -> str:
    """The host library this package was installed with: the one in the
    package's _lib folder (a wheel), else where _location says (an install
    by CMake or a system package)."""
    if here is None:
        here = os.path.dirname(os.path.abspath(__file__))
    bundled = os.path.join(here, "_lib", host_library_name(platform))
    if os.path.exists(bundled):
        return bundled
    # A bare soname (a system package's) is the loader's to find.
    if os.path.basename(_location.HOST_LIBRARY) == _location.HOST_LIBRARY:
        return _location.HOST_LIBRARY
    return os.path.normpath(os.path.join(here, _location.HOST_LIBRARY))


# On Windows a DLL's own imports are looked for in the folders the process
# names, not beside it; the host DLL's folder, which holds the module too,
# is added once and kept.
_dll_directory: Any = None


def _load(path: str) -> ctypes.CDLL:
    global _dll_directory
    if sys.platform == "win32" and _dll_directory is None:
        _dll_directory = os.add_dll_directory(os.path.dirname(path))
    return ctypes.CDLL(path)


def library() -> ctypes.CDLL:
    """The host library, loaded on first use. ctypes releases the GIL
    during each call into it (a CDLL, unlike ctypes.pythonapi)."""
    global _library
    with _library_lock:
        if _library is None:
            loaded = _load(host_library_path())
            for name, (restype, argtypes) in _PROTOTYPES.items():
                function = getattr(loaded, name)
                function.restype = restype
                function.argtypes = argtypes
            _library = loaded
        return _library


class ModuleHandle:
    """An open module's C handle, closed when the last object holding this
    goes. A Module holds it, and so does everything the Module hands out
    that calls with the handle once the Module may be gone (its encrypt
    function): a bare pointer would be closed under them."""

    __slots__ = ("lib", "handle", "address", "__weakref__")

    def __init__(self, lib: ctypes.CDLL, handle: ctypes.c_void_p) -> None:
        self.lib = lib
        self.handle = handle
        self.address: int = handle.value  # type: ignore[assignment]
        weakref.finalize(self, lib.velmorantix_close, handle)


def holding_the_gil(name: str) -> Any:
    """The library's function of that name called without releasing the
    GIL: for short inputs, where letting go of it and taking it back costs
    more than the work. Nothing else can then run in this interpreter during
    the call, which is what lets callers share scratch memory between calls."""
    function = getattr(library(), name)
    # Sizes and pointers as void *, which ctypes converts fastest from an
    # int, bytes or byref(): they are the same word wherever size_t is as
    # wide as a pointer.
    widen = ctypes.sizeof(ctypes.c_size_t) == ctypes.sizeof(ctypes.c_void_p)
    words = [ctypes.c_void_p if widen and (argument is ctypes.c_size_t or
                                           argument.__name__.startswith("LP_")) else argument
             for argument in function.argtypes]
    prototype = ctypes.PYFUNCTYPE(function.restype, *words)
    address = ctypes.cast(function, ctypes.c_void_p).value
    if address is None:  # not reached: ctypes found the symbol
        raise OSError(f"the host library's {name} is NULL")
    return prototype(address)


def result_names() -> Dict[str, int]:
    """Every result code the library lists, by name ("OK", "ERROR_LOAD")."""
    lib = library()
    names: Dict[str, int] = {}
    code = 0
    while True:
        name = lib.velmorantix_result_name(code)
        if name is None:
            return names
        names[name.decode("ascii")] = code
        code += 1


def last_error(result: int) -> Tuple[str, Optional[int], Optional[int], Optional[int]]:
    """This thread's last failure, which gave result: its message (else the
    code's text), and the record it names, the offset of its Base64 fault
    and the room its output needs, each None where it has none. The library
    gives them as numbers; nothing is read out of the message."""
    lib = library()
    detail = lib.velmorantix_last_error() or b""
    if not detail:
        detail = lib.velmorantix_result_message(result) or b""
    index, offset, needed = ctypes.c_uint64(0), ctypes.c_uint64(0), ctypes.c_size_t(0)
    has_index = lib.velmorantix_last_error_index(ctypes.byref(index))
    has_offset = lib.velmorantix_last_error_offset(ctypes.byref(offset))
    has_needed = lib.velmorantix_last_error_needed(ctypes.byref(needed))
    return (detail.decode("utf-8", "replace"), index.value if has_index else None,
            offset.value if has_offset else None, needed.value if has_needed else None)


# The buffer protocol through the C API itself: ctypes' from_buffer takes
# only writable memory, and memoryview gives no address.
class _PyBuffer(ctypes.Structure):
    _fields_ = [
        ("buf", ctypes.c_void_p),
        ("obj", ctypes.c_void_p),  # a reference PyBuffer_Release gives back
        ("len", ctypes.c_ssize_t),
        ("itemsize", ctypes.c_ssize_t),
        ("readonly", ctypes.c_int),
        ("ndim", ctypes.c_int),
        ("format", ctypes.c_void_p),
        ("shape", ctypes.c_void_p),
        ("strides", ctypes.c_void_p),
        ("suboffsets", ctypes.c_void_p),
        ("internal", ctypes.c_void_p),
    ]


_PyBUF_SIMPLE = 0  # C-contiguous bytes, read-only allowed
_PyBUF_WRITABLE = 1

_api = ctypes.pythonapi
_get_buffer = _api.PyObject_GetBuffer
_get_buffer.restype = ctypes.c_int
_get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(_PyBuffer), ctypes.c_int]
_release_buffer = _api.PyBuffer_Release
_release_buffer.restype = None
_release_buffer.argtypes = [ctypes.POINTER(_PyBuffer)]
_new_bytes = _api.PyBytes_FromStringAndSize
_new_bytes.restype = ctypes.py_object
_new_bytes.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
_bytes_address = _api.PyBytes_AsString
_bytes_address.restype = ctypes.c_void_p
_bytes_address.argtypes = [ctypes.py_object]

_BUFFER_KINDS = "bytes, bytearray, memoryview, array.array, mmap"


def _copy_of(data: Any, what: str, kinds: str) -> bytes:
    """The bytes of a buffer that is not contiguous, in C order, as
    bytes(memoryview(data)) reads them; TypeError for one that has no
    general form either (a numpy datetime64 array)."""
    try:
        with memoryview(data) as view:
            return view.tobytes()
    except (TypeError, BufferError, ValueError) as error:
        raise TypeError(f"{what} must be {kinds}; this {type(data).__name__} is not "
                        f"({error})") from None


class Borrowed:
    """The memory of a buffer-protocol object, held (so a bytearray cannot be
    resized meanwhile) until release(). Contiguous memory is used where it
    is; anything else is copied once into bytes. ``address`` is None for an
    empty buffer, as the C interface allows."""

    __slots__ = ("address", "length", "_view", "_copy")  # _copy: bytes kept alive

    def __init__(self, data: Any, what: str, writable: bool = False) -> None:
        self._view: Optional[_PyBuffer] = None
        self._copy: Optional[bytes] = None
        if type(data) is bytes and not writable:
            # Immutable, so its memory needs no holding: the cheap common case.
            self._copy = data
            self.length = len(data)
            self.address = _bytes_address(data) if data else None
            return
        kinds = ("a writable contiguous buffer (bytearray, memoryview of one, array.array, "
                 "mmap)") if writable else f"bytes or another buffer ({_BUFFER_KINDS})"
        if isinstance(data, str):
            # str has no buffer; say so rather than "a bytes-like object is
            # required"
            raise TypeError(f"{what} must be {kinds}, not str: encode text first")
        view = _PyBuffer()
        try:
            _get_buffer(data, ctypes.byref(view), _PyBUF_WRITABLE if writable else _PyBUF_SIMPLE)
        except TypeError:
            raise TypeError(f"{what} must be {kinds}, not {type(data).__name__}") from None
        except (BufferError, ValueError) as error:
            # Read-only or not C-contiguous: memoryview says BufferError,
            # numpy ValueError.
            if writable:
                raise TypeError(f"{what} must be {kinds}; this {type(data).__name__} is not "
                                f"({error})") from None
            # Not contiguous (strided, Fortran order): one copy, in C order.
            self._copy = _copy_of(data, what, kinds)
            self.length = len(self._copy)
            self.address = _bytes_address(self._copy) if self._copy else None
            return
        self._view = view
        self.length = view.len
        self.address = view.buf if view.len else None

    def release(self) -> None:
        if self._view is not None:
            _release_buffer(ctypes.byref(self._view))
            self._view = None
        self._copy = None

    def __enter__(self) -> "Borrowed":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.release()


def new_bytes(length: int) -> Tuple[bytes, Optional[int]]:
    """A bytes object of length bytes, not filled in, and the address to
    write them at. It must be filled before anything else sees it; the empty
    one is shared and never written (its address is None)."""
    made = _new_bytes(None, length)
    return made, (_bytes_address(made) if length else None)


# The calls' results are the C functions', which ctypes gives untyped.
def produce(call: Callable[[Any, int, Any], Any], raise_error: Callable[[int], None],
            room: Optional[int] = None) -> bytes:
    """Runs a call that writes into a buffer: asks the room with a size query
    unless it is given, makes a bytes object of that size, and has the call
    write into it. Only a call that writes less than the room (lenient
    Base64) costs a copy of what it wrote."""
    length = ctypes.c_size_t(0)
    if room is None:
        result = call(None, 0, ctypes.byref(length))
        if result != OK:
            raise_error(result)
        room = length.value
    made, address = new_bytes(room)
    result = call(address, room, ctypes.byref(length))
    if result != OK:
        raise_error(result)
    if length.value != room:
        return made[:length.value]
    return made


# Records: a batch of messages as one buffer and count + 1 uint64 offsets,
# record i being data[offsets[i]:offsets[i + 1]], as the C interface takes it.

_OFFSET_FORMATS = {"Q", "q", "L", "l"}  # 64-bit where itemsize is 8
_BYTE_ORDER_MARKS = "@=" + ("<" if sys.byteorder == "little" else ">")


class Offsets:
    """A buffer of count + 1 64-bit offsets, borrowed as Borrowed borrows
    data: array.array('Q'), numpy uint64 or int64 arrays and memoryviews of
    them are read where they are (a negative int64 is a huge offset, which
    the library refuses); misaligned or strided ones are copied once."""

    __slots__ = ("address", "count", "_held", "_view")

    def __init__(self, offsets: Any) -> None:
        kind = type(offsets).__name__
        if isinstance(offsets, (list, tuple)):
            raise TypeError("offsets must be a buffer of 64-bit integers (array.array('Q'), a "
                            f"numpy uint64 array), not a {kind}: array.array('Q', offsets) "
                            "makes one")
        try:
            view = memoryview(offsets)
        except (TypeError, BufferError, ValueError):  # numpy: ValueError for datetime64
            raise TypeError("offsets must be a buffer of 64-bit integers (array.array('Q'), a "
                            f"numpy uint64 array), not {kind}") from None
        form = view.format
        if len(form) == 2 and form[0] in _BYTE_ORDER_MARKS:
            form = form[1]
        if view.itemsize != 8 or form not in _OFFSET_FORMATS:
            found = f"items of format {view.format!r} and {view.itemsize} bytes"
            view.release()
            raise TypeError("offsets must be 64-bit integers (array.array('Q'), numpy uint64 "
                            f"or int64), not {found}")
        entries = view.nbytes // 8
        if entries == 0:
            view.release()
            raise ValueError("offsets must have count + 1 entries, at least one (a 0 for no "
                             "records)")
        held = Borrowed(view, "offsets")
        if (held.address or 0) % 8:
            # A slice at an odd place: uint64_t needs its alignment, which a
            # fresh array has.
            copy = array.array("Q")
            copy.frombytes(view.tobytes())
            held.release()
            held = Borrowed(copy, "offsets")
        address = held.address
        assert address is not None  # at least one entry
        self._view = view
        self._held = held
        self.address: int = address
        self.count = entries - 1

    @property
    def first(self) -> int:
        return ctypes.c_uint64.from_address(self.address).value

    @property
    def last(self) -> int:
        """The last offset, the end of the last record (a negative int64
        reads as a huge one)."""
        return ctypes.c_uint64.from_address(self.address + 8 * self.count).value

    @property
    def span(self) -> Optional[int]:
        """The bytes the records cover, or None for offsets that decrease
        from the first to the last (which the library reports)."""
        first, last = self.first, self.last
        return last - first if last >= first else None

    def release(self) -> None:
        self._held.release()
        self._view.release()

    def __enter__(self) -> "Offsets":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.release()


_STRINGS = (str, bytes, bytearray, memoryview)


def records_list(records: object, what: str) -> Sequence[Any]:
    """The records of a batch call as a list (a list or tuple as it is), or
    TypeError for what is not an iterable of records."""
    kind = type(records)
    if isinstance(records, _STRINGS) or not hasattr(records, "__iter__"):
        raise TypeError(f"{what} must be an iterable of records (a list of bytes, a pandas "
                        f"Series), not {kind.__name__}")
    if kind is list or kind is tuple:
        return cast("Sequence[Any]", records)
    return list(cast("Iterable[Any]", records))


_NEVER_MISSING: FrozenSet[Type[Any]] = frozenset((bytes, bytearray, memoryview, str))


def _is_nan(item: object) -> bool:
    return isinstance(item, float) and item != item


def _is_missing(item: object) -> bool:
    if item is None or _is_nan(item):
        return True
    # pandas' own missing values, if pandas is in use (it is never imported
    # here: a caller with none has none of its values).
    pandas = sys.modules.get("pandas")
    return pandas is not None and (item is getattr(pandas, "NA", None)
                                   or item is getattr(pandas, "NaT", None))


def missing_positions(items: Any) -> List[int]:
    """The positions of the missing values among items, as pandas has them:
    None, a float NaN (numpy's float64 is a float), pandas.NA and
    pandas.NaT. A batch of bytes or str alone costs one look at each item's
    type."""
    if set(map(type, items)) <= _NEVER_MISSING:
        return []
    return [at for at, item in enumerate(items) if _is_missing(item)]


def _record_bytes(item: Any, what: str, index: int) -> Any:
    """One record as join takes it, or TypeError naming the record."""
    if isinstance(item, str):
        raise TypeError(f"{what} {index} must be bytes or another buffer ({_BUFFER_KINDS}), "
                        "not str: encode text first")
    if _is_nan(item):
        # numpy's NaN has a buffer, but is as missing as Python's.
        raise TypeError(f"{what} {index} must be bytes or another buffer ({_BUFFER_KINDS}), "
                        f"not a missing value ({type(item).__name__} NaN); none=\"keep\" "
                        f"gives None for a missing {what}")
    try:
        view = memoryview(item)
    except TypeError:
        hint = (f"; none=\"keep\" gives None for a missing {what}" if _is_missing(item)
                else "")
        raise TypeError(f"{what} {index} must be bytes or another buffer ({_BUFFER_KINDS}), "
                        f"not {type(item).__name__}{hint}") from None
    except (BufferError, ValueError) as error:  # numpy: ValueError for datetime64
        raise TypeError(f"{what} {index} must be bytes or another buffer ({_BUFFER_KINDS}); "
                        f"this {type(item).__name__} is not ({error})") from None
    return view if view.c_contiguous else view.tobytes()


def even_offsets(count: int, length: int) -> "array.array[int]":
    """The offsets of count records of length bytes each."""
    if length == 0:
        return new_offsets(count)
    return array.array("Q", range(0, count * length + 1, length))


def _join(items: Any, total: int) -> bytes:
    """b"".join(items), in runs: join takes 80 bytes of bookkeeping an item,
    fresh memory for a long list, which costs more than the copying. Runs
    of up to 4096 items and about 64 KiB reuse the memory of the last one,
    below the size that malloc maps afresh each time."""
    run = min(4096, max(256, (65536 * len(items)) // (total or 1)))
    if len(items) <= run:
        return b"".join(items)
    return b"".join([b"".join(items[at:at + run]) for at in range(0, len(items), run)])


# The kinds of record whose len() is their byte count. Any other is measured
# by its buffer: a numpy array's len() is its first dimension (3 for a 3 x 0
# array, which has no bytes), an array.array's its items.
_SIZED_BY_LEN: FrozenSet[Type[Any]] = frozenset((bytes, bytearray))


def _joined_by_len(items: Any) -> Optional[Tuple[bytes, int, Optional[List[int]]]]:
    """items joined, if all are bytes or bytearray (else None), with their
    one length if they share it, else their lengths. In runs as _join()
    makes them, each run's items looked at while they are in the cache:
    their kind, their length, their bytes (passes over a million records
    would each fetch them from memory again). A batch of one length needs
    no list of its lengths."""
    parts: List[bytes] = []
    length = 0  # the one length, while lengths is None
    lengths: Optional[List[int]] = None
    run = 256
    at = 0
    while at < len(items):
        chunk = items[at:at + run]
        if not set(map(type, chunk)) <= _SIZED_BY_LEN:  # a set is quicker than issuperset
            return None
        if lengths is not None:
            lengths += map(len, chunk)
        else:
            sizes = set(map(len, chunk))
            if at:
                sizes.add(length)
            if len(sizes) == 1:
                length = sizes.pop()
            else:  # the first that differ: every length from here on
                lengths = [length] * at
                lengths += map(len, chunk)
        part = b"".join(chunk)
        parts.append(part)
        at += run
        run = min(4096, max(256, (65536 * len(chunk)) // (len(part) or 1)))
    return (parts[0] if len(parts) == 1 else b"".join(parts)), length, lengths


def gather(records: Any, what: str = "record") -> Tuple[bytes, "array.array[int]", Optional[int]]:
    """The records (an iterable of buffer-protocol objects) joined into one
    bytes object, their offsets, and their length in bytes if all have the
    same one (which lets split() cut the output faster), else None."""
    items = records_list(records, what + "s")
    found = _joined_by_len(items)
    if found is not None:
        # Each way checks the joined length: a bytearray that another thread
        # resized meanwhile is measured again below.
        joined, length, lengths = found
        if lengths is None:  # the common even batch
            if len(joined) == length * len(items):
                return joined, even_offsets(len(items), length), length
        else:
            offsets = array.array("Q", itertools.accumulate(lengths, initial=0))
            if offsets[-1] == len(joined):
                return joined, offsets, None
    views = [_record_bytes(item, what, index) for index, item in enumerate(items)]
    offsets = array.array("Q", itertools.accumulate(
        (memoryview(view).nbytes for view in views), initial=0))
    return _join(views, offsets[-1]), offsets, None


def text_bytes(text: str) -> Tuple[bytes, Optional[Tuple[int, str]]]:
    """The bytes of Base64 text given as str: its UTF-8, the escaped bytes
    "\\udc80" to "\\udcff" (what a decode with surrogateescape makes of
    bytes 0x80 to 0xFF, as os.fsdecode does) as those bytes. A character
    with no such form (a lone surrogate) goes in as its three-byte form,
    which no Base64 decode takes; the first one's byte offset and the
    character come back beside the bytes, else None, for the caller to
    report."""
    try:
        return text.encode("utf-8", "surrogateescape"), None
    except UnicodeEncodeError:
        pass
    pieces: List[bytes] = []
    first = None
    rest = text
    while rest:
        try:
            pieces.append(rest.encode("utf-8", "surrogateescape"))
            break
        except UnicodeEncodeError as error:
            pieces.append(rest[:error.start].encode("utf-8", "surrogateescape"))
            if first is None:
                first = (sum(map(len, pieces)), rest[error.start])
            pieces.append(rest[error.start:error.end].encode("utf-8", "surrogatepass"))
            rest = rest[error.end:]
    return b"".join(pieces), first


def gather_text(texts: Any) -> Tuple[bytes, "array.array[int]", Dict[int, Tuple[int, str]]]:
    """gather() for Base64 texts, which may be str (taken as text_bytes()
    takes them) as well as bytes; beside the data and the offsets, the
    records that have a character with no UTF-8 form, as text_bytes() says
    where."""
    items = records_list(texts, "texts")
    try:
        joined_text = "".join(items)
    except TypeError:  # not all str
        pass
    else:
        if joined_text.isascii():  # one byte a character, so the lengths hold
            offsets = array.array("Q", itertools.accumulate(map(len, items), initial=0))
            if offsets[-1] == len(joined_text):  # else a str subclass miscounts itself
                return joined_text.encode("ascii"), offsets, {}
    records: List[Any] = []
    unencodable: Dict[int, Tuple[int, str]] = {}
    for index, item in enumerate(items):
        if isinstance(item, str):
            item, fault = text_bytes(item)
            if fault is not None:
                unencodable[index] = fault
        records.append(item)
    data, offsets, _ = gather(records, "text")
    return data, offsets, unencodable


def new_offsets(count: int) -> "array.array[int]":
    return array.array("Q", bytes(8 * (count + 1)))


def produce_records(call: Callable[[Any, int, Any, Any], Any],
                    raise_error: Callable[[int], None],
                    count: int, room: Optional[int] = None) -> Tuple[bytes, "array.array[int]"]:
    """Runs a records call: a size query unless the room is given, then the
    call into a bytes object of that room and a fresh offsets array. Only a
    call that writes less than the room (padding dropped, lenient Base64)
    costs a copy."""
    length = ctypes.c_size_t(0)
    if room is None:
        result = call(None, 0, None, ctypes.byref(length))
        if result != OK:
            raise_error(result)
        room = length.value
    made, address = new_bytes(room)
    out_offsets = new_offsets(count)
    # A NULL out would be another size query: an empty output still needs
    # its offsets written.
    result = call(address if room else _NO_ROOM, room, out_offsets.buffer_info()[0],
                  ctypes.byref(length))
    if result != OK:
        raise_error(result)
    if length.value != room:
        made = made[:length.value]
    return made, out_offsets


_NO_ROOM = ctypes.create_string_buffer(1)


_EVEN_RUN = 256  # records a struct cuts at once


@functools.lru_cache(maxsize=8)
def _even_struct(length: int) -> struct.Struct:
    return struct.Struct(f"{length}s" * _EVEN_RUN)


def split(joined: bytes, offsets: "array.array[int]",
          length: Optional[int] = None) -> List[bytes]:
    """joined cut at offsets: a list of its records. length, when the
    caller knows every record has it, takes a faster way."""
    count = len(offsets) - 1
    if length and length * count == len(joined):
        # struct makes a run of bytes objects in one call, at about half
        # the cost of slicing them one by one.
        whole = count - count % _EVEN_RUN
        with memoryview(joined) as view, view[:whole * length] as runs:
            parts: List[bytes] = list(
                itertools.chain.from_iterable(_even_struct(length).iter_unpack(runs)))
        parts.extend(joined[at:at + length] for at in range(whole * length, len(joined), length))
        return parts
    bounds = offsets.tolist()
    return [joined[start:end] for start, end in zip(bounds, bounds[1:])]


def split_text(joined: str, offsets: "array.array[int]") -> List[str]:
    """split() for text."""
    bounds = offsets.tolist()
    return [joined[start:end] for start, end in zip(bounds, bounds[1:])]
