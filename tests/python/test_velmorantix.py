"""The Python package, as installed: run with PYTHONPATH naming the
installed dist-packages folder and VELMORANTIX_TEST_TOOL the installed
tool, which gives the bytes to compare with."""

import array
import copy
import ctypes
import json
import mmap
import os
import pathlib
import pickle
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import threading

import pytest

import velmorantix

TOOL = os.environ["VELMORANTIX_TEST_TOOL"]
KEYS = [b"", b"k", b"01234567", b"012345678", b"secret-key!", b"0123456789abcdef"]
LENGTHS = [0, 1, 7, 8, 9, 255, 256, 2049, 4097]


def message(n: int) -> bytes:
    return bytes((i * 7 + 1 + (i >> 8)) % 255 + 1 for i in range(n))


def tool(*args: str, data: bytes) -> bytes:
    return subprocess.run([TOOL, *args], input=data, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=True).stdout


@pytest.fixture
def key_args(tmp_path):
    def args(key: bytes):
        path = tmp_path / "key"
        path.write_bytes(key)
        return ["--key-file", str(path)] + ([] if key else ["--empty-key"])
    return args


@pytest.fixture(scope="module")
def module() -> velmorantix.Module:
    return velmorantix.Module()


def test_finds_the_module_installed_beside_it(module):
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(velmorantix.__file__)))
    prefix = os.path.abspath(os.path.join(package_root, "..", "..", ".."))
    assert module.path.startswith(prefix + os.sep)
    assert module.path.endswith("/libvelmorantix.so.1")
    assert module.encrypt(b"hi", b"01234567").hex() == "ec3ea08cd79ce547"


@pytest.mark.parametrize("key", KEYS)
@pytest.mark.parametrize("n", [0, 5, 8, 100, 4097])
def test_bytes_equal_the_tools(module, key_args, key, n):
    data = message(n)
    sealed = module.encrypt(data, key)
    assert sealed == tool("encrypt", *key_args(key), data=data)
    assert module.decrypt(sealed, key) == tool("decrypt", *key_args(key), data=sealed) == data
    text = module.base64_encode(sealed)
    assert text.encode() == tool("base64", "--wrap", "0", data=sealed).rstrip(b"\n")
    assert module.base64_decode(text) == sealed


@pytest.mark.parametrize("n", LENGTHS)
def test_round_trips_and_padding(module, n):
    data = message(n)
    for key in KEYS:
        sealed = module.encrypt(data, key)
        assert len(sealed) == (n + 7) // 8 * 8
        assert module.decrypt(sealed, key) == data
        assert module.decrypt(sealed, key, keep_padding=True) == data + bytes(len(sealed) - n)
    # Plaintext that ends in zero bytes loses them unless the fill is kept.
    sealed = module.encrypt(b"ab\0", b"01234567")
    assert module.decrypt(sealed, b"01234567") == b"ab"
    assert module.decrypt(sealed, b"01234567", keep_padding=True) == b"ab" + bytes(6)


def test_takes_every_bytes_like_input(module):
    data = message(40)
    key = b"0123456789"
    expected = module.encrypt(data, key)
    words = array.array("I")
    words.frombytes(data)
    for form in (bytearray(data), memoryview(data), memoryview(bytearray(data)),
                 memoryview(words), words):
        assert module.encrypt(form, bytearray(key)) == expected
        assert module.encrypt(data, memoryview(key)) == expected
        assert module.base64_encode(form) == module.base64_encode(data)
    # Not contiguous: every other byte of a longer buffer.
    spread = memoryview(bytes(b for pair in zip(data, bytes(40)) for b in pair))[::2]
    assert module.encrypt(spread, key) == expected
    assert module.decrypt(memoryview(expected), key) == data
    with pytest.raises(TypeError):
        module.encrypt("text", key)
    with pytest.raises(TypeError):
        module.encrypt(data, 12345)


def test_base64_lenient_is_as_the_module(module):
    cases = [
        ("QQ", b"A"), ("QQ==", b"A"), ("QUI", b"AB"), ("Q", b"C"), ("QQ==QUJD", b"A"),
        ("QUJD=RUY", b"ABC\xfd\x15\x18"), ("Q Q=", b"C\xf4"), ("", b""),
        # Line breaks count as characters too, where the strict decode skips them.
        ("QUJD\r\n", b"ABC\xff"),
    ]
    for text, expected in cases:
        assert module.base64_decode(text, lenient=True) == expected
        assert module.base64_decode(text.encode(), lenient=True) == expected
        assert module.base64_decode(bytearray(text.encode()), lenient=True) == expected
    everything = bytes(range(256))
    assert module.base64_decode(module.base64_encode(everything), lenient=True) == everything
    assert module.base64_encode(b"\xff\x80\xfe") == "/4D+"
    # A str is read as its UTF-8 bytes: each of them counts.
    assert module.base64_decode("QUJD\u00e9", lenient=True) == \
        module.base64_decode(b"QUJD\xc3\xa9", lenient=True)


@pytest.mark.parametrize("call", [
    lambda m: m.encrypt(b"hi", bytes(17)),
    lambda m: m.decrypt(bytes(16), bytes(17)),
    lambda m: m.encryptor(bytes(17)),
    lambda m: m.decryptor(bytes(17)),
])
def test_long_keys_are_refused(module, call):
    with pytest.raises(velmorantix.Error, match="17") as raised:
        call(module)
    assert isinstance(raised.value, ValueError)
    assert raised.value.code == 2


def test_failures_raise_with_the_c_interfaces_message(module):
    with pytest.raises(velmorantix.Error, match="not a whole number of 8-byte blocks") as raised:
        module.decrypt(bytes(12), b"01234567")
    assert raised.value.code == 3
    with pytest.raises(velmorantix.Error, match="/nonexistent/libvelmorantix.so.1") as raised:
        velmorantix.Module("/nonexistent/libvelmorantix.so.1")
    assert raised.value.code == 6


@pytest.mark.parametrize("piece", [1, 3, 8, 13, 64, 1000, 5000])
def test_streams_give_the_bytes_of_one_call(module, piece):
    data = message(4097)
    key = b"secret-key!"
    sealed = module.encrypt(data, key)
    encryptor = module.encryptor(key)
    for _ in range(2):  # finish readies the stream for the next message
        out = b"".join(encryptor.update(data[i:i + piece]) for i in range(0, len(data), piece))
        assert out + encryptor.finish() == sealed
    for keep in (False, True):
        with module.decryptor(key, keep_padding=keep) as decryptor:
            out = b"".join(decryptor.update(memoryview(sealed)[i:i + piece])
                           for i in range(0, len(sealed), piece))
            assert out + decryptor.finish() == module.decrypt(sealed, key, keep_padding=keep)


def test_a_stream_reports_a_broken_message_and_goes_on(module):
    key = b"01234567"
    decryptor = module.decryptor(key)
    decryptor.update(bytes(12))
    with pytest.raises(velmorantix.Error, match="12 bytes"):
        decryptor.finish()
    sealed = module.encrypt(b"next message", key)
    assert decryptor.update(sealed) + decryptor.finish() == b"next message"
    decryptor.close()
    with pytest.raises(velmorantix.Error, match="closed"):
        decryptor.update(sealed)


# A stream's key and held bytes live in the library: a pickle could not take
# them along and a copy would share them, so both are refused, by name, and
# the stream goes on as it was.
@pytest.mark.parametrize("attempt, refused", [
    (pickle.dumps, "pickled"),
    (lambda stream: pickle.dumps(stream, protocol=0), "pickled"),
    (lambda stream: pickle.dumps(stream, protocol=pickle.HIGHEST_PROTOCOL), "pickled"),
    (copy.copy, "copied"),
    (copy.deepcopy, "copied"),
    (lambda stream: copy.deepcopy([stream]), "copied"),
], ids=["pickle", "pickle protocol 0", "pickle highest protocol", "copy", "deepcopy",
        "deepcopy of a list holding one"])
def test_streams_refuse_pickling_and_copying_and_go_on(module, attempt, refused):
    key = b"secret-key!"
    data = message(21)
    sealed = module.encrypt(data, key)
    encryptor, decryptor = module.encryptor(key), module.decryptor(key)
    head = encryptor.update(data[:13]), decryptor.update(sealed[:13])  # each holds some back
    for stream, name in ((encryptor, "Encryptor"), (decryptor, "Decryptor")):
        with pytest.raises(TypeError, match=rf"^a velmorantix\.{name} cannot be {refused}: "):
            attempt(stream)
    assert head[0] + encryptor.update(data[13:]) + encryptor.finish() == sealed
    assert head[1] + decryptor.update(sealed[13:]) + decryptor.finish() == data
    decryptor.close()
    with pytest.raises(TypeError, match="cannot be"):
        attempt(decryptor)


def test_eight_threads_at_once(module):
    data = message(3001)
    key = b"0123456789abcdef"
    sealed = module.encrypt(data, key)
    text = module.base64_encode(sealed)
    problems = []
    start = threading.Barrier(8)

    def work(index: int) -> None:
        start.wait()
        stream = module.encryptor(key)
        for round_ in range(100):
            piece = 1 + (index * 37 + round_) % 700
            streamed = b"".join(stream.update(data[i:i + piece])
                                for i in range(0, len(data), piece)) + stream.finish()
            if (module.encrypt(data, key) != sealed or streamed != sealed
                    or module.decrypt(sealed, key) != data
                    or module.base64_encode(sealed) != text
                    or module.base64_decode(text) != sealed):
                problems.append((index, round_))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert problems == []


# --- Buffers: every form is read where it is, and the *_into forms ---------

ROOT = pathlib.Path(__file__).resolve().parents[2]
KEY = b"secret-key!"


def anonymous_mmap(data: bytes) -> mmap.mmap:
    mapped = mmap.mmap(-1, len(data))
    mapped.write(data)
    return mapped


def read_only_mmap(data: bytes) -> mmap.mmap:
    with tempfile.TemporaryFile() as file:
        file.write(data)
        file.flush()
        return mmap.mmap(file.fileno(), len(data), access=mmap.ACCESS_READ)


def words(data: bytes) -> array.array:
    made = array.array("H")
    made.frombytes(data)
    return made


# Each form holds exactly the given bytes (of an even length, for "H").
INPUT_FORMS = {
    "bytes": bytes,
    "bytearray": bytearray,
    "read-only memoryview": memoryview,
    "memoryview of a bytearray": lambda b: memoryview(bytearray(b)),
    "sliced read-only memoryview": lambda b: memoryview(b"<<<" + b + b">>")[3:-2],
    "memoryview cast to 2-D": lambda b: memoryview(b).cast("B", [2, len(b) // 2]),
    "array.array": words,
    "anonymous mmap": anonymous_mmap,
    "read-only mmap": read_only_mmap,
    "strided memoryview": lambda b: memoryview(bytes(x for c in b for x in (c, 0)))[::2],
}


@pytest.mark.parametrize("form", INPUT_FORMS.values(), ids=INPUT_FORMS.keys())
@pytest.mark.parametrize("n", [2, 40, 4098])
def test_every_buffer_form_is_taken(module, form, n):
    key = b"0123456789"
    data = message(n)
    sealed = module.encrypt(data, key)
    text = module.base64_encode(sealed)
    assert module.encrypt(form(data), form(key)) == sealed
    assert module.decrypt(form(sealed), form(key)) == data
    assert module.decrypt(form(sealed), key, keep_padding=True) == data + bytes(-n % 8)
    assert module.base64_encode(form(sealed)) == text
    assert module.base64_decode(form(text.encode())) == sealed
    assert module.base64_decode(form(text.encode()), lenient=True) == sealed
    encryptor = module.encryptor(form(key))
    assert encryptor.update(form(data)) + encryptor.finish() == sealed
    decryptor = module.decryptor(key)
    assert decryptor.update(form(sealed)) + decryptor.finish() == data
    out = bytearray(len(sealed))
    assert module.encrypt_into(form(data), key, out) == len(sealed) and out == sealed


WRITABLE_FORMS = {
    "bytearray": bytearray,
    "memoryview of a bytearray": lambda b: memoryview(bytearray(b)),
    "array.array": words,
    "anonymous mmap": anonymous_mmap,
}


@pytest.mark.parametrize("form", WRITABLE_FORMS.values(), ids=WRITABLE_FORMS.keys())
@pytest.mark.parametrize("n", [0, 1, 8, 13, 4098])
def test_into_forms_write_into_the_callers_buffer(module, form, n):
    data = message(n)
    sealed = module.encrypt(data, KEY)
    room = len(sealed) + 8  # more than needed: the rest stays as it was
    out = form(b"\xee" * room)
    assert module.encrypt_into(data, KEY, out) == len(sealed)
    assert bytes(out) == sealed + b"\xee" * 8
    out = form(b"\xee" * room)
    assert module.decrypt_into(sealed, KEY, out, keep_padding=True) == len(sealed)
    assert bytes(out) == data + bytes(len(sealed) - n) + b"\xee" * 8
    out = form(b"\xee" * room)
    count = module.decrypt_into(sealed, KEY, out)
    assert bytes(out)[:count] == data
    for stream, expected in ((module.encryptor(KEY), sealed), (module.decryptor(KEY), data)):
        source = data if expected is sealed else sealed
        out = form(b"\xee" * room)
        count = stream.update_into(source, out)
        count += stream.finish_into(memoryview(out).cast("B")[count:])
        assert bytes(out)[:count] == expected


@pytest.mark.parametrize("n", [8, 13, 64])
def test_into_forms_work_in_place(module, n):
    data = message(n)
    sealed = module.encrypt(data, KEY)
    buffer = bytearray(data + bytes(-n % 8))
    view = memoryview(buffer)
    assert module.encrypt_into(view[:n], KEY, buffer) == len(sealed)
    assert buffer == sealed
    assert module.decrypt_into(buffer, KEY, buffer) == n
    assert buffer[:n] == data


@pytest.mark.parametrize("piece", [1, 5, 8, 9, 17, 700])
@pytest.mark.parametrize("keep", [None, False, True], ids=["encryptor", "decryptor",
                                                           "decryptor keeping the padding"])
def test_update_into_needs_no_more_than_a_block_less_one_over_the_piece(module, piece, keep):
    data = module.encrypt(message(3001), KEY)
    stream = module.encryptor(KEY) if keep is None else module.decryptor(KEY, keep)
    whole = module.encrypt(data, KEY) if keep is None else module.decrypt(data, KEY, keep)
    written = bytearray()
    for i in range(0, len(data), piece):
        out = bytearray(piece + velmorantix.BLOCK_SIZE - 1)
        written += out[:stream.update_into(data[i:i + piece], out)]
    out = bytearray(velmorantix.BLOCK_SIZE)
    written += out[:stream.finish_into(out)]
    assert written == whole


@pytest.mark.parametrize("call, room", [
    (lambda m, out: m.encrypt_into(b"abc", KEY, out), 8),
    (lambda m, out: m.encrypt_into(bytes(9), KEY, out), 16),
    (lambda m, out: m.decrypt_into(bytes(16), KEY, out), 16),
    (lambda m, out: m.decrypt_into(bytes(16), KEY, out, keep_padding=True), 16),
    (lambda m, out: m.encryptor(KEY).update_into(bytes(20), out), 16),
    (lambda m, out: m.decryptor(KEY).update_into(bytes(24), out), 16),
])
@pytest.mark.parametrize("short", [1, 8, None], ids=["one short", "a block short", "empty"])
def test_a_too_small_out_is_refused_and_left_alone(module, call, room, short):
    out = bytearray(b"\xee" * (0 if short is None else max(room - short, 0)))
    before = bytes(out)
    with pytest.raises(velmorantix.Error, match=str(room)) as raised:
        call(module, out)
    assert raised.value.code == velmorantix.Result.ERROR_BUFFER_TOO_SMALL
    assert out == before


def test_a_refused_update_takes_nothing_in(module):
    data = message(30)
    stream = module.encryptor(KEY)
    with pytest.raises(velmorantix.Error):
        stream.update_into(data, bytearray(23))
    out = bytearray(37)
    count = stream.update_into(data, out)
    assert bytes(out[:count]) + stream.finish() == module.encrypt(data, KEY)


@pytest.mark.parametrize("out", [
    b"\0" * 16, memoryview(bytes(16)), read_only_mmap(bytes(16)),
    memoryview(bytearray(32))[::2], "0123456789abcdef", None, 16, [0] * 16,
], ids=["bytes", "read-only memoryview", "read-only mmap", "strided memoryview", "str", "None",
        "int", "list"])
def test_out_must_be_a_writable_contiguous_buffer(module, out):
    for call in (lambda: module.encrypt_into(b"abc", KEY, out),
                 lambda: module.decrypt_into(bytes(16), KEY, out),
                 lambda: module.encryptor(KEY).update_into(bytes(16), out),
                 lambda: module.decryptor(KEY).finish_into(out)):
        with pytest.raises(TypeError, match="out must be"):
            call()
    if isinstance(out, bytes):
        assert out == bytes(16)


@pytest.mark.parametrize("call", [
    lambda m, b: m.encrypt(b, b),
    lambda m, b: m.decrypt(b, KEY),
    lambda m, b: m.decrypt(b + bytes(4), b),
    lambda m, b: m.encrypt(b, bytes(17)),
    lambda m, b: m.encrypt_into(b"abc", b, b),
    lambda m, b: m.encrypt_into(b, KEY, b),
    lambda m, b: m.encrypt_into(b, KEY, bytes(16)),
    lambda m, b: m.decrypt_into(b, KEY, b),
    lambda m, b: m.base64_decode(b),
    lambda m, b: m.encryptor(b).update(b),
    lambda m, b: m.decryptor(KEY).update_into(b, b),
], ids=["encrypt", "decrypt of a part block", "decrypt", "encrypt with a long key",
        "encrypt_into", "encrypt_into too small", "encrypt_into a read-only out",
        "decrypt_into of a part block", "base64_decode of invalid text", "stream update",
        "update_into"])
def test_every_call_lets_go_of_the_buffers_it_borrowed(module, call):
    # A bytearray cannot be resized while a call holds its memory.
    buffer = bytearray(message(12))
    try:
        call(module, buffer)
    except (velmorantix.Error, TypeError):
        pass
    buffer.extend(b"more")
    assert len(buffer) == 16


# --- Errors: Error for what the library refuses, TypeError for wrong types --

@pytest.mark.parametrize("call, what", [
    (lambda m: m.encrypt("text", KEY), "data must be .* not str"),
    (lambda m: m.encrypt(None, KEY), "data must be .* not NoneType"),
    (lambda m: m.encrypt(b"data", 12345), "key must be .* not int"),
    (lambda m: m.encrypt(b"data", "key"), "key must be .* not str"),
    (lambda m: m.decrypt([0] * 8, KEY), "data must be .* not list"),
    (lambda m: m.base64_encode("text"), "data must be .* not str"),
    (lambda m: m.base64_decode(None), "text must be .* not NoneType"),
    (lambda m: m.base64_decode(64, lenient=True), "text must be .* not int"),
    (lambda m: m.encryptor("key"), "key must be .* not str"),
    (lambda m: m.decryptor(None), "key must be .* not NoneType"),
    (lambda m: m.encryptor(KEY).update("text"), "data must be .* not str"),
    (lambda m: m.decryptor(KEY).update_into(None, bytearray(8)), "data must be .* not NoneType"),
    (lambda m: velmorantix.Encryptor(None, KEY), "needs a velmorantix.Module, not NoneType"),
    (lambda m: velmorantix.Decryptor("module", KEY), "needs a velmorantix.Module, not str"),
    (lambda m: velmorantix.Module(5), "int"),
])
def test_wrong_types_raise_type_error(module, call, what):
    with pytest.raises(TypeError, match=what):
        call(module)


@pytest.mark.parametrize("path", ["a\0b", b"/nonexistent\0/libvelmorantix.so.1",
                                  pathlib.Path("libvelmorantix.so.1\0")])
def test_a_module_path_with_a_nul_byte_is_refused(tmp_path, monkeypatch, path):
    # Read up to the NUL, "a\0b" would be a bare "a" (and once a file in the
    # current folder): there is one here, which must not be loaded.
    monkeypatch.chdir(tmp_path)
    (tmp_path / "a").write_bytes(b"")
    with pytest.raises(ValueError, match="NUL") as raised:
        velmorantix.Module(path)
    assert not isinstance(raised.value, velmorantix.Error)


@pytest.mark.parametrize("call, name", [
    (lambda m: m.encrypt(b"hi", bytes(17)), "ERROR_KEY_TOO_LONG"),
    (lambda m: m.decrypt(bytes(12), KEY), "ERROR_NOT_WHOLE_BLOCKS"),
    (lambda m: m.decrypt_into(bytes(8), KEY, bytearray(7)), "ERROR_BUFFER_TOO_SMALL"),
    (lambda m: m.base64_decode("QU@D"), "ERROR_INVALID_BASE64"),
    (lambda m: velmorantix.Module("/nonexistent/libvelmorantix.so.1"), "ERROR_LOAD"),
])
def test_errors_carry_the_librarys_result_code(module, call, name):
    with pytest.raises(velmorantix.Error) as raised:
        call(module)
    assert raised.value.code is velmorantix.Result[name]
    assert raised.value.code == HEADER_RESULTS[name]
    again = pickle.loads(pickle.dumps(raised.value))
    assert (str(again), again.code, again.offset) == \
        (str(raised.value), raised.value.code, raised.value.offset)


# --- Versions, limits and codes: the library's own ---------------------------

HEADER = (ROOT / "include" / "velmorantix" / "velmorantix.h").read_text()
CONSTANTS = dict(re.findall(r'^#define VELMORANTIX_(\w+) "?([^"\s]+)"?$',
                            (ROOT / "include" / "velmorantix" / "constants.h").read_text(), re.M))
HEADER_RESULTS = {name: int(value) for name, value in
                  re.findall(r"^\s*VELMORANTIX_((?:OK|ERROR_\w+)) = (\d+)", HEADER, re.M)}


def host_library() -> ctypes.CDLL:
    lib = ctypes.CDLL(velmorantix._native.host_library_path())
    for name in ("velmorantix_version", "velmorantix_result_name"):
        getattr(lib, name).restype = ctypes.c_char_p
    lib.velmorantix_max_key_length.restype = ctypes.c_size_t
    lib.velmorantix_block_size.restype = ctypes.c_size_t
    return lib


def test_the_version_is_the_librarys():
    assert velmorantix.__version__ == host_library().velmorantix_version().decode()
    assert velmorantix.__version__ == CONSTANTS["VERSION_STRING"]


def test_limits_and_result_codes_come_from_the_library(module):
    from velmorantix import BLOCK_SIZE, MAX_KEY_LENGTH, Result
    lib = host_library()
    assert (MAX_KEY_LENGTH, BLOCK_SIZE) == (lib.velmorantix_max_key_length(),
                                            lib.velmorantix_block_size()) == \
        (int(CONSTANTS["MAX_KEY_LENGTH"]), int(CONSTANTS["BLOCK_SIZE"])) == (16, 8)
    assert {code.name: code.value for code in Result} == HEADER_RESULTS
    assert lib.velmorantix_result_name(len(Result)) is None
    # The limits are the ones the cipher keeps.
    assert len(module.encrypt(b"x", bytes(MAX_KEY_LENGTH))) == BLOCK_SIZE
    with pytest.raises(velmorantix.Error):
        module.encrypt(b"x", bytes(MAX_KEY_LENGTH + 1))


# Result is written out in the package, for type checkers; the library's own
# table is held to it when the library is loaded, so that no code can be
# reported as another. One that lists more codes (a newer library) is taken.
RENUMBERED = {name: code + (name == "ERROR_OVERLAP") for name, code in HEADER_RESULTS.items()}
UNLISTED = {name: code for name, code in HEADER_RESULTS.items() if name != "ERROR_BAD_OFFSETS"}


@pytest.mark.parametrize("listed, expected", [
    (RENUMBERED, "ERROR_OVERLAP is 12 there, 11 here"),
    (UNLISTED, "ERROR_BAD_OFFSETS (10) is not listed there"),
    (dict(HEADER_RESULTS, ERROR_NEW=len(HEADER_RESULTS)), None),
], ids=["renumbered", "one missing", "one more"])
def test_a_library_whose_codes_are_not_results_is_refused(listed, expected):
    probe = textwrap.dedent("""
        import json, sys, velmorantix
        velmorantix._native.result_names = lambda: json.loads(sys.argv[1])
        for attempt in (velmorantix.Module, lambda: velmorantix.BLOCK_SIZE):
            try:
                attempt()
                print("taken")
            except velmorantix.Error as error:
                print(int(error.code), error)
    """)
    out = subprocess.run([sys.executable, "-c", probe, json.dumps(listed)],
                         stdout=subprocess.PIPE, check=True, text=True).stdout
    if expected is None:
        assert out.splitlines() == ["taken", "taken"]
        return
    for line in out.splitlines():
        code, text = line.split(" ", 1)
        assert int(code) == HEADER_RESULTS["ERROR_LOAD"]
        assert "numbers its result codes otherwise than this package" in text
        assert expected in text


def test_a_code_that_result_does_not_name_stays_a_number():
    known, unknown = velmorantix.Error("m", 2), velmorantix.Error("m", len(HEADER_RESULTS))
    assert known.code is velmorantix.Result.ERROR_KEY_TOO_LONG
    assert type(unknown.code) is int and unknown.code == len(HEADER_RESULTS)
    assert pickle.loads(pickle.dumps(known)).code is velmorantix.Result.ERROR_KEY_TOO_LONG


def test_a_missing_host_library_is_an_error_naming_it():
    probe = textwrap.dedent("""
        import velmorantix
        velmorantix._native.host_library_path = lambda: "/nonexistent/libvelmorantix-host.so.1"
        for attempt in (velmorantix.Module, lambda: velmorantix.BLOCK_SIZE):
            try:
                attempt()
            except velmorantix.Error as error:
                print(int(error.code), "/nonexistent/libvelmorantix-host.so.1" in str(error))
    """)
    out = subprocess.run([sys.executable, "-c", probe], stdout=subprocess.PIPE, check=True,
                         text=True).stdout
    load = str(HEADER_RESULTS["ERROR_LOAD"])
    assert out.split() == [load, "True", load, "True"]


def test_the_library_is_loaded_on_first_use():
    probe = textwrap.dedent("""
        import velmorantix
        def loaded():
            with open("/proc/self/maps") as maps:
                return "libvelmorantix-host" in maps.read()
        print(loaded(), velmorantix.__version__)
        print(velmorantix.BLOCK_SIZE, loaded())
    """)
    out = subprocess.run([sys.executable, "-c", probe], stdout=subprocess.PIPE, check=True,
                         text=True).stdout
    assert out.split() == ["False", velmorantix.__version__, "8", "True"]


def test_the_plugins_identity(module):
    identity = (ROOT / "plugin" / "identity.hpp").read_text()
    assert module.name == re.search(r'kPluginName = "([^"]+)"', identity).group(1)
    assert module.identifier == re.search(r'kPluginGuid = "([^"]+)"', identity).group(1)
    assert module.plugin_version == int(re.search(r"kPluginVersion = (0x[0-9a-fA-F]+)",
                                                  identity).group(1), 16) == 0x0101
    assert repr(module) == f"<velmorantix.Module Velmorantix 0x0101 from {module.path!r}>"


# --- Base64: strict by default ----------------------------------------------

@pytest.mark.parametrize("text, expected", [
    ("", b""),
    ("QQ==", b"A"),
    ("QQ", b"A"),
    ("QUI=", b"AB"),
    ("QUI", b"AB"),
    ("QUJD", b"ABC"),
    ("QUJDRA==", b"ABCD"),
    ("QU\r\nJD\nRA=\r\n=\n", b"ABCD"),
    ("\n\n", b""),
    ("/4D+", b"\xff\x80\xfe"),
])
def test_base64_strict_takes_what_an_encoder_writes(module, text, expected):
    assert module.base64_decode(text) == expected
    assert module.base64_decode(text.encode()) == expected
    assert tool("base64", "-d", data=text.encode()) == expected


@pytest.mark.parametrize("text, offset", [
    ("Q", 0),
    ("QUJDR", 4),
    ("QUJD\nR\n", 5),
    ("=QQQ", 0),
    ("Q===", 1),
    ("QU@D", 2),
    ("QUJD RUY=", 4),
    ("QUJD\tRUY=", 4),
    ("QQ==QUJD", 4),
    ("QQ==\n=", 5),
    ("QUJD\u00e9", 4),
    ("QUJD\0", 4),
])
def test_base64_strict_names_the_offset_of_the_first_fault(module, text, offset):
    with pytest.raises(velmorantix.Error, match=f"offset {offset}") as raised:
        module.base64_decode(text)
    assert raised.value.code == velmorantix.Result.ERROR_INVALID_BASE64
    assert raised.value.offset == offset
    # The tool says the same, and the lenient decode takes the text.
    failed = subprocess.run([TOOL, "base64", "-d"], input=text.encode(), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    assert f"offset {offset}".encode() in failed.stderr
    assert isinstance(module.base64_decode(text, lenient=True), bytes)


@pytest.mark.parametrize("n", [0, 1, 2, 3, 100, 3001])
def test_base64_lenient_is_the_modules_decode(module, n):
    # The tool's --lenient decodes as the module does once it has taken out
    # the line breaks, so the texts here have none.
    text = module.base64_encode(message(n))
    for variant in (text, text[:-1], text + "Q", text.replace("=", "") + "@=QQ", " " + text):
        assert module.base64_decode(variant, lenient=True) == \
            tool("base64", "-d", "--lenient", data=variant.encode())


# --- Finding the module -------------------------------------------------------

# Opens the module as the argument says, in a process of its own (the
# loader's search path is read when a process starts), and prints the module
# file the system mapped and the path the module says it was loaded from, or
# the error.
OPEN_AND_SAY = textwrap.dedent("""
    import pathlib, sys, velmorantix
    try:
        module = velmorantix.Module(eval(sys.argv[1]))
    except velmorantix.Error as error:
        print("Error", error.code.name)
    else:
        with open("/proc/self/maps") as maps:
            mapped = [line.split(None, 5)[5].strip() for line in maps
                      if "/libvelmorantix.so" in line]
        print("loaded", mapped[0], module.path, module.encrypt(b"hi", b"01234567").hex())
""")


def open_elsewhere(argument: str, cwd: pathlib.Path, **env: str):
    environment = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    environment.update(env)
    said = subprocess.run([sys.executable, "-c", OPEN_AND_SAY, argument], cwd=cwd,
                          env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)
    assert said.returncode == 0, said.stderr
    return said.stdout.split()


@pytest.fixture
def copies(module, tmp_path):
    """Two copies of the module: in the folder "here", the processes' working
    folder, and in "elsewhere"."""
    folders = {}
    for name in ("here", "elsewhere"):
        folders[name] = tmp_path / name
        folders[name].mkdir()
        shutil.copy(module.path, folders[name] / "libvelmorantix.so.1")
    return folders


def test_a_bare_name_is_searched_as_the_loader_does(copies):
    here, elsewhere = copies["here"], copies["elsewhere"]
    said = open_elsewhere("'libvelmorantix.so.1'", here, LD_LIBRARY_PATH=str(elsewhere))
    # The path is the file the search found, not the name given.
    found = os.path.realpath(elsewhere / "libvelmorantix.so.1")
    assert said == ["loaded", found, found, "ec3ea08cd79ce547"]
    # Without the search path the copy in the working folder is not taken:
    # the loader finds none, or one on its own path.
    said = open_elsewhere("'libvelmorantix.so.1'", here)
    assert said == ["Error", "ERROR_LOAD"] or \
        (said[0] == "loaded" and not os.path.samefile(said[1], here / "libvelmorantix.so.1"))


@pytest.mark.parametrize("argument", [
    "'./libvelmorantix.so.1'",
    "b'./libvelmorantix.so.1'",
    "str(pathlib.Path.cwd() / 'libvelmorantix.so.1')",
    "pathlib.Path('.') / 'libvelmorantix.so.1'",
    "pathlib.Path('libvelmorantix.so.1')",
], ids=["relative", "bytes", "absolute", "path object", "path object of a bare name"])
def test_a_path_with_a_slash_is_that_file(copies, argument):
    # Even with the search path leading elsewhere. A path object is a file's
    # path even where pathlib writes no slash.
    here = copies["here"]
    said = open_elsewhere(argument, here, LD_LIBRARY_PATH=str(copies["elsewhere"]))
    # The path says where the file is, also when it was given relative.
    loaded = os.path.realpath(here / "libvelmorantix.so.1")
    assert said == ["loaded", loaded, loaded, "ec3ea08cd79ce547"]


# --- Memory and the GIL -----------------------------------------------------

MiB = 1 << 20
BIG = 256 * MiB


def available_memory() -> int:
    try:
        with open("/proc/meminfo") as info:
            for line in info:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


# The probe's own peak before the input is made, then after one call: the
# call may add its output and little else (16 MiB of slack for the
# allocator and the interpreter).
PEAK_PROBE = textwrap.dedent("""
    import resource, sys, velmorantix
    def peak():
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    module = velmorantix.Module()
    module.encrypt(b"warm up", b"01234567")
    form, operation, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
    before = peak()
    data = b"\\x5a" * size  # written, so its pages count
    if form == "read-only memoryview":
        data = memoryview(data)
    key = b"01234567"
    if operation == "encrypt":
        out = module.encrypt(data, key)
    elif operation == "decrypt":
        out = module.decrypt(data, key)
    else:
        out = module.decrypt(data, key, keep_padding=True)
    print(peak() - before, len(data), len(out))
""")


@pytest.mark.skipif(available_memory() < 3 * BIG + 512 * MiB,
                    reason="needs about 1.3 GiB of free memory")
@pytest.mark.parametrize("form, operation", [
    ("bytes", "encrypt"),
    ("bytes", "decrypt"),
    ("bytes", "decrypt keeping the padding"),
    ("read-only memoryview", "encrypt"),
])
def test_a_big_call_adds_only_its_output_to_peak_memory(form, operation):
    said = subprocess.run([sys.executable, "-c", PEAK_PROBE, form, operation, str(BIG)],
                          stdout=subprocess.PIPE, check=True, text=True).stdout.split()
    grown, in_length, out_length = map(int, said)
    assert in_length == BIG and out_length >= BIG - 7
    assert grown <= in_length + out_length + 16 * MiB, f"peak grew by {grown / MiB:.1f} MiB"


@pytest.mark.parametrize("call", [
    lambda m, data, out: m.encrypt_into(data, b"01234567", out),
    lambda m, data, out: m.decrypt_into(data, b"01234567", out, keep_padding=True),
    lambda m, data, out: m.encryptor(b"01234567").update_into(data, out),
], ids=["encrypt_into", "decrypt_into", "update_into"])
def test_a_long_call_lets_python_threads_run(module, call):
    # A thread that runs Python while the call is under way can see the
    # output half written; while a call holds the GIL, a look taken in one
    # step (one slice, which holds the GIL throughout) sees it untouched or
    # whole.
    data = os.urandom(64 * MiB)
    expected = bytearray(len(data))
    call(module, data, expected)
    unwritten = expected.translate(bytes(255 - b for b in range(256)))  # every byte differs
    step = len(data) // 64 + 1
    places = expected[::step]
    out = bytearray(unwritten)
    seen = []

    def watch() -> None:
        started.set()
        while not done.is_set():
            look = out[::step]
            written = sum(a == b for a, b in zip(look, places))
            if 0 < written < len(places):
                seen.append(written)
                return

    for _ in range(3):  # a thread the system did not run at all is no proof
        out[:] = unwritten
        started, done = threading.Event(), threading.Event()
        watcher = threading.Thread(target=watch)
        watcher.start()
        started.wait()
        call(module, data, out)
        done.set()
        watcher.join()
        assert out == expected
        if seen:
            break
    assert seen, "no Python thread ran while the call was under way"
