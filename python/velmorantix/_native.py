"""The C interface of libvelmorantix-host, declared for ctypes."""

from __future__ import annotations

import ctypes
import os
import threading
from typing import Any, Callable, Optional, Tuple, Union

from . import _location

BytesLike = Union[bytes, bytearray, memoryview]

OK = 0

_size = ctypes.c_size_t
_size_p = ctypes.POINTER(ctypes.c_size_t)
_void_p = ctypes.c_void_p
_handle_p = ctypes.POINTER(ctypes.c_void_p)

# name: (result type, argument types)
_PROTOTYPES = {
    "velmorantix_result_message": (ctypes.c_char_p, [ctypes.c_int]),
    "velmorantix_last_error": (ctypes.c_char_p, []),
    "velmorantix_open": (ctypes.c_int, [ctypes.c_char_p, _handle_p]),
    "velmorantix_close": (None, [_void_p]),
    "velmorantix_module_path": (ctypes.c_char_p, [_void_p]),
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
}

_library: Optional[ctypes.CDLL] = None
_library_lock = threading.Lock()


def host_library_path() -> str:
    """The host library this package was installed with."""
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, _location.HOST_LIBRARY))


def library() -> ctypes.CDLL:
    """The host library, loaded on first use. ctypes releases the GIL
    during each call into it."""
    global _library
    with _library_lock:
        if _library is None:
            loaded = ctypes.CDLL(host_library_path())
            for name, (restype, argtypes) in _PROTOTYPES.items():
                function = getattr(loaded, name)
                function.restype = restype
                function.argtypes = argtypes
            _library = loaded
        return _library


def message(result: int) -> str:
    """The particulars of this thread's last failure, else the code's text."""
    lib = library()
    detail = lib.velmorantix_last_error() or b""
    if not detail:
        detail = lib.velmorantix_result_message(result) or b""
    return detail.decode("utf-8", "replace")


def readable(data: Any, what: str) -> Tuple[Any, int]:
    """A pointer argument and a length for bytes-like data, without a copy
    where ctypes allows it."""
    if isinstance(data, bytes):
        return (data if data else None), len(data)
    if isinstance(data, str) or not _is_buffer(data):
        raise TypeError(f"{what} must be bytes-like (bytes, bytearray, memoryview), "
                        f"not {type(data).__name__}")
    view = memoryview(data)
    if view.nbytes == 0:
        return None, 0
    if view.readonly or not view.c_contiguous:
        copy = view.tobytes()
        return copy, len(copy)
    flat = view.cast("B")
    return (ctypes.c_char * flat.nbytes).from_buffer(flat), flat.nbytes


def _is_buffer(data: Any) -> bool:
    try:
        memoryview(data)
    except TypeError:
        return False
    return True


def produce(call: Callable[[Any, int, Any], int], raise_error: Callable[[int], None],
            room: Optional[int] = None) -> bytes:
    """Runs a call that writes into a buffer: asks the room with a size query
    unless it is given, makes it, calls, and returns the bytes written."""
    length = ctypes.c_size_t(0)
    if room is None:
        result = call(None, 0, ctypes.byref(length))
        if result != OK:
            raise_error(result)
        room = length.value
    # Never NULL: for a stream, NULL with room to fill is refused.
    buffer = bytearray(max(room, 1))
    pointer = (ctypes.c_char * len(buffer)).from_buffer(buffer)
    result = call(pointer, room, ctypes.byref(length))
    del pointer
    if result != OK:
        raise_error(result)
    del buffer[length.value:]
    return bytes(buffer)
