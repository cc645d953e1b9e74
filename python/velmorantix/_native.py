"""The C interface of libvelmorantix-host, declared for ctypes, and the
buffer handling the package's calls share: borrowing the memory of any
object with the buffer protocol, and making a bytes object to write into."""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from typing import TYPE_CHECKING, Any, Callable, Dict, Optional, Tuple, Union

from . import _location

if sys.version_info >= (3, 12):
    from collections.abc import Buffer
elif TYPE_CHECKING:
    import array
    import mmap

    Buffer = Union[bytes, bytearray, memoryview, "array.array[Any]", mmap.mmap]
else:
    # Any object with the buffer protocol is taken; these are the usual ones.
    Buffer = Union[bytes, bytearray, memoryview, "array.array", "mmap.mmap"]

OK = 0

_size = ctypes.c_size_t
_size_p = ctypes.POINTER(ctypes.c_size_t)
_void_p = ctypes.c_void_p
_handle_p = ctypes.POINTER(ctypes.c_void_p)

# name: (result type, argument types)
_PROTOTYPES = {
    "velmorantix_result_message": (ctypes.c_char_p, [ctypes.c_int]),
    "velmorantix_result_name": (ctypes.c_char_p, [ctypes.c_int]),
    "velmorantix_version": (ctypes.c_char_p, []),
    "velmorantix_max_key_length": (_size, []),
    "velmorantix_block_size": (_size, []),
    "velmorantix_last_error": (ctypes.c_char_p, []),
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


def message(result: int) -> str:
    """The particulars of this thread's last failure, else the code's text."""
    lib = library()
    detail = lib.velmorantix_last_error() or b""
    if not detail:
        detail = lib.velmorantix_result_message(result) or b""
    return detail.decode("utf-8", "replace")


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
        except BufferError as error:
            if writable:  # read-only, or not contiguous
                raise TypeError(f"{what} must be {kinds}; this {type(data).__name__} is not "
                                f"({error})") from None
            # Not contiguous (a strided memoryview, say): one copy, in order.
            self._copy = memoryview(data).tobytes()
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


def produce(call: Callable[[Any, int, Any], int], raise_error: Callable[[int], None],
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
