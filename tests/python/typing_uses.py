"""Uses of the package as its documentation gives them, for a type checker:
each must check clean with the package's own type hints (numpy arrays as
data, out and offsets; bytearray, memoryview, array.array and mmap; the
result codes; Error's particulars; missing values kept), and each line
marked "type: ignore" is a use the checker must refuse, as the call does
at run time (the checkers are run so that an ignore that is not needed is
itself an error). The python_types_hold tests check this file, then run
it, so every use here works as well as it checks."""

from __future__ import annotations

import array
import copy
import mmap
import pathlib
import pickle
from typing import Callable, List, Optional, Tuple

import numpy as np
import numpy.typing as npt

import velmorantix
from velmorantix import BLOCK_SIZE, MAX_KEY_LENGTH, Error, Module, Result

KEY = b"0123456789abcdef"


def buffers(module: Module) -> None:
    """Every kind of buffer the documentation names, as data, key and out."""
    data = np.arange(20, dtype=np.uint8)
    key: npt.NDArray[np.uint8] = np.frombuffer(KEY, dtype=np.uint8)
    sealed: bytes = module.encrypt(data, key)
    out = np.zeros(len(sealed), dtype=np.uint8)
    count: int = module.encrypt_into(data, key, out)
    assert count == len(sealed) and out.tobytes() == sealed
    assert module.decrypt(out, key) == data.tobytes()
    assert module.decrypt_into(out, key, out) == len(data)
    # A 2-D array, a numpy scalar and a strided array: read as their bytes.
    assert module.encrypt(data.reshape(4, 5), KEY) == sealed
    assert module.base64_encode(np.uint64(7)) == module.base64_encode((7).to_bytes(8, "little"))
    assert module.encrypt(np.arange(40, dtype=np.uint8)[::2], KEY) == \
        module.encrypt(bytes(range(0, 40, 2)), KEY)

    room = bytearray(len(sealed))
    assert module.encrypt_into(bytearray(data.tobytes()), memoryview(KEY), room) == len(sealed)
    view = memoryview(room)[:BLOCK_SIZE]
    assert module.encrypt_into(b"x", KEY, view) == BLOCK_SIZE
    assert module.encrypt(array.array("H", [1, 2, 3]), KEY) == \
        module.encrypt(array.array("H", [1, 2, 3]).tobytes(), KEY)
    with mmap.mmap(-1, 16) as mapped:
        assert module.encrypt_into(mapped, KEY, mapped) == 16
    text: str = module.base64_encode(data)
    assert module.base64_decode(text) == module.base64_decode(text.encode("ascii"))


def records(module: Module) -> None:
    """The records calls, with numpy arrays as data and offsets."""
    values = np.frombuffer(b"onetwothree", dtype=np.uint8)
    offsets = np.array([0, 3, 6, 11], dtype=np.uint64)
    sealed, sealed_offsets = module.encrypt_records(values, offsets, KEY)
    kept: Tuple[bytes, array.array[int]] = module.decrypt_records(
        sealed, np.frombuffer(sealed_offsets, dtype=np.int64), KEY)
    assert kept == (b"onetwothree", array.array("Q", [0, 3, 6, 11]))
    texts, text_offsets = module.base64_encode_records(values, array.array("Q", [0, 3, 6, 11]))
    assert module.base64_decode_records(texts, memoryview(text_offsets))[0] == b"onetwothree"

    many: List[bytes] = module.encrypt_many([b"one", bytearray(b"two"), values[6:]], KEY)
    assert module.decrypt_many(many, KEY) == [b"one", b"two", b"three"]
    encoded: List[str] = module.base64_encode_many(many)
    assert module.base64_decode_many(encoded) == many


def missing(module: Module) -> None:
    """none="keep": None where a record is missing, typed as such."""
    column = [b"one", None, float("nan"), b"four"]
    sealed: List[Optional[bytes]] = module.encrypt_many(column, KEY, none="keep")
    plain: List[Optional[bytes]] = module.decrypt_many(sealed, KEY, none="keep")
    assert plain == [b"one", None, None, b"four"]
    text: List[Optional[str]] = module.base64_encode_many(plain, none="keep")
    again: List[Optional[bytes]] = module.base64_decode_many(text, none="keep")
    assert again == plain
    # Without it the result holds no None, and says so.
    whole: List[bytes] = module.encrypt_many([b"one"], KEY, none="error")
    assert len(whole) == 1
    try:
        module.encrypt_many([b"one", None], KEY)  # type: ignore[list-item]
    except TypeError:
        pass
    else:
        raise AssertionError("a missing record was taken without none='keep'")
    try:
        module.encrypt_many([b"one"], KEY, none="drop")  # type: ignore[call-overload]
    except ValueError:
        pass
    else:
        raise AssertionError("none='drop' was taken")


def results(module: Module) -> None:
    """Result's members and Error's particulars."""
    assert Result.ERROR_KEY_TOO_LONG == 2 and Result.OK.name == "OK"
    try:
        module.encrypt(b"data", bytes(MAX_KEY_LENGTH + 1))
    except Error as error:
        code = error.code
        assert code is Result.ERROR_KEY_TOO_LONG
        assert isinstance(code, Result) and code.name == "ERROR_KEY_TOO_LONG"
        offset: Optional[int] = error.offset
        index: Optional[int] = error.index
        needed: Optional[int] = error.needed
        assert (offset, index, needed) == (None, None, None)
    try:
        module.encrypt_into(b"data", KEY, bytearray(2))
    except Error as error:
        assert error.code == Result.ERROR_BUFFER_TOO_SMALL
        room: int = error.needed if error.needed is not None else 0
        assert room == BLOCK_SIZE
    try:
        module.base64_decode_many(["QUJD", "QU@D"])
    except Error as error:
        assert (error.index, error.offset) == (1, 2)


def streams(module: Module) -> None:
    encryptor = module.encryptor(np.frombuffer(KEY, dtype=np.uint8))
    with encryptor, module.decryptor(KEY, keep_padding=True) as decryptor:
        sealed = encryptor.update(np.arange(5, dtype=np.uint8)) + encryptor.finish()
        out = np.zeros(2 * BLOCK_SIZE, dtype=np.uint8)
        count = decryptor.update_into(sealed, out)
        count += decryptor.finish_into(out[count:])
        assert out[:count].tobytes() == bytes(range(5)) + bytes(3)
        attempts: Tuple[Callable[[object], object], ...] = (pickle.dumps, copy.copy,
                                                             copy.deepcopy)
        for attempt in attempts:
            try:
                attempt(encryptor)
            except TypeError:
                pass
            else:
                raise AssertionError(f"{attempt} took a stream")


def refused(module: Module) -> None:
    """What the calls refuse at run time, the checker refuses too."""
    for call in (lambda: module.encrypt("text", KEY),  # type: ignore[arg-type]
                 lambda: module.encrypt(b"data", None),  # type: ignore[arg-type]
                 lambda: module.encrypt_into(b"data", KEY, 5),  # type: ignore[arg-type]
                 lambda: module.encrypt_records(b"data", [0, 4], KEY)):  # type: ignore[arg-type]
        try:
            call()
        except TypeError:
            pass
        else:
            raise AssertionError("a wrong argument was taken")


def main() -> None:
    module = velmorantix.Module()
    assert Module(pathlib.Path(module.path)).path == module.path
    assert pickle.loads(pickle.dumps(module)).path == module.path
    for uses in (buffers, records, missing, results, streams, refused):
        uses(module)
    print("typing uses ran against", module.path, "on", velmorantix.__version__)


if __name__ == "__main__":
    main()
