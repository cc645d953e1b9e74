"""Velmorantix from Python: the cipher module's encryption, decryption and
Base64 codec, through its C interface (libvelmorantix-host) with ctypes.

    import velmorantix
    module = velmorantix.Module()
    sealed = module.encrypt(b"attack at dawn", b"01234567")
    text = module.base64_encode(sealed)
    assert module.decrypt(module.base64_decode(text), b"01234567") == b"attack at dawn"

Keys of 0 to 8 bytes select single mode, 9 to 16 bytes two-key triple mode;
plaintext is padded with zero bytes to whole 8-byte blocks, and decrypt()
drops that fill again unless keep_padding is set (plaintext that itself ends
in zero bytes loses them too). There is no integrity check: this is for data
stored in this format, not for protecting new data.

Data and keys may be any bytes-like object (bytes, bytearray, memoryview).
Every failure raises velmorantix.Error, a ValueError, with the C interface's
message. Calls release the GIL, so threads run in parallel; a Module may be
used from many threads at once, a stream from one at a time (it locks).
"""

from __future__ import annotations

import ctypes
import os
import threading
import weakref
from typing import Optional, Union

from . import _native
from ._native import BytesLike

__all__ = ["Module", "Encryptor", "Decryptor", "Error", "MAX_KEY_LENGTH", "BLOCK_SIZE"]

MAX_KEY_LENGTH = 16
BLOCK_SIZE = 8

# Result codes of velmorantix.h that Python raises itself.
_NULL_ARGUMENT = 1
_LOAD = 6

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Error(ValueError):
    """A call that failed. ``code`` is the C interface's result code (see
    velmorantix.h); the message says what was wrong."""

    def __init__(self, message: str, code: int) -> None:
        super().__init__(message)
        self.code = code


def _raise(result: int) -> None:
    raise Error(_native.message(result), result)


class Module:
    """The loaded module. With no path, the module installed with this
    package; a path names that file (a bare file name means the file in the
    current folder)."""

    def __init__(self, path: Optional[PathLike] = None) -> None:
        try:
            lib = _native.library()
        except OSError as error:
            raise Error(f"cannot load the host library {_native.host_library_path()}: {error}",
                        _LOAD) from error
        handle = ctypes.c_void_p()
        encoded = None if path is None else os.fsencode(path)
        result = lib.velmorantix_open(encoded, ctypes.byref(handle))
        if result != _native.OK:
            _raise(result)
        self._lib = lib
        self._handle = handle
        self._closer = weakref.finalize(self, lib.velmorantix_close, handle)

    @property
    def path(self) -> str:
        """The file the module was loaded from."""
        return os.fsdecode(self._lib.velmorantix_module_path(self._handle))

    def encrypt(self, data: BytesLike, key: BytesLike) -> bytes:
        """The ciphertext of data: its length rounded up to whole blocks,
        empty for empty data."""
        data_p, data_n = _native.readable(data, "data")
        key_p, key_n = _native.readable(key, "key")
        return _native.produce(
            lambda out, room, length: self._lib.velmorantix_encrypt(
                self._handle, data_p, data_n, key_p, key_n, out, room, length),
            _raise)

    def decrypt(self, data: BytesLike, key: BytesLike, keep_padding: bool = False) -> bytes:
        """The plaintext of data, a whole number of blocks; without
        keep_padding, less the zero fill of its last block."""
        data_p, data_n = _native.readable(data, "data")
        key_p, key_n = _native.readable(key, "key")
        keep = 1 if keep_padding else 0
        return _native.produce(
            lambda out, room, length: self._lib.velmorantix_decrypt(
                self._handle, data_p, data_n, key_p, key_n, keep, out, room, length),
            _raise)

    def base64_encode(self, data: BytesLike) -> str:
        """Base64 text of data: standard alphabet, "=" padding, no line
        breaks."""
        data_p, data_n = _native.readable(data, "data")
        text = _native.produce(
            lambda out, room, length: self._lib.velmorantix_base64_encode(
                self._handle, data_p, data_n, out, room, length),
            _raise)
        return text.decode("ascii")

    def base64_decode(self, text: Union[str, BytesLike]) -> bytes:
        """The bytes of Base64 text, decoded leniently as the module does: no
        text is refused. Characters outside the alphabet (white space
        included) are not skipped but count as characters of value 0xFF; "="
        in a group's third or fourth place ends the decode. A str is taken as
        its UTF-8 bytes."""
        if isinstance(text, str):
            text = text.encode("utf-8", "surrogateescape")
        text_p, text_n = _native.readable(text, "text")
        return _native.produce(
            lambda out, room, length: self._lib.velmorantix_base64_decode(
                self._handle, text_p, text_n, out, room, length),
            _raise)

    def encryptor(self, key: BytesLike) -> "Encryptor":
        """A stream that encrypts a message given in pieces."""
        return Encryptor(self, key)

    def decryptor(self, key: BytesLike, keep_padding: bool = False) -> "Decryptor":
        """A stream that decrypts a message given in pieces."""
        return Decryptor(self, key, keep_padding)


class _Stream:
    """What both streams share: the handle, freed (and its key wiped) when the
    object goes or close() is called, and a lock for one call at a time."""

    def __init__(self, module: Module, key: BytesLike, keep_padding: Optional[bool]) -> None:
        lib = module._lib
        key_p, key_n = _native.readable(key, "key")
        handle = ctypes.c_void_p()
        if keep_padding is None:
            result = lib.velmorantix_encryptor_new(module._handle, key_p, key_n,
                                                   ctypes.byref(handle))
        else:
            result = lib.velmorantix_decryptor_new(module._handle, key_p, key_n,
                                                   1 if keep_padding else 0,
                                                   ctypes.byref(handle))
        if result != _native.OK:
            _raise(result)
        self._lib = lib
        self._handle: Optional[ctypes.c_void_p] = handle
        self._lock = threading.Lock()
        self._freer = weakref.finalize(self, lib.velmorantix_stream_free, handle)

    def _live(self) -> ctypes.c_void_p:
        if self._handle is None:
            raise Error("the stream is closed", _NULL_ARGUMENT)
        return self._handle

    def update(self, data: BytesLike) -> bytes:
        """Takes the next piece of the message and returns the output of every
        block completed so far."""
        data_p, data_n = _native.readable(data, "data")
        with self._lock:
            handle = self._live()
            room = self._lib.velmorantix_stream_update_size(handle, data_n)
            return _native.produce(
                lambda out, capacity, length: self._lib.velmorantix_stream_update(
                    handle, data_p, data_n, out, capacity, length),
                _raise, room)

    def finish(self) -> bytes:
        """Ends the message and returns the rest of the output; the stream is
        then ready for a new message under the same key."""
        with self._lock:
            handle = self._live()
            room = self._lib.velmorantix_stream_finish_size(handle)
            return _native.produce(
                lambda out, capacity, length: self._lib.velmorantix_stream_finish(
                    handle, out, capacity, length),
                _raise, room)

    def close(self) -> None:
        """Frees the stream now, wiping its key and held bytes."""
        with self._lock:
            self._handle = None
            self._freer()

    def __enter__(self) -> "_Stream":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()


class Encryptor(_Stream):
    """Encrypts a message given in pieces of any size: the pieces' outputs
    joined are the bytes of one Module.encrypt() of the whole. finish()
    returns the last block, zero-filled."""

    def __init__(self, module: Module, key: BytesLike) -> None:
        super().__init__(module, key, None)

    def __enter__(self) -> "Encryptor":
        return self


class Decryptor(_Stream):
    """Decrypts a message given in pieces of any size: the outputs joined are
    the bytes of one Module.decrypt() of the whole with the same
    keep_padding. Without keep_padding the latest block is held back until
    finish(), which raises Error if the message was not whole blocks."""

    def __init__(self, module: Module, key: BytesLike, keep_padding: bool = False) -> None:
        super().__init__(module, key, keep_padding)

    def __enter__(self) -> "Decryptor":
        return self
