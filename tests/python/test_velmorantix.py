"""The Python package, as installed: run with PYTHONPATH naming the
installed dist-packages folder and VELMORANTIX_TEST_TOOL the installed
tool, which gives the bytes to compare with."""

import array
import os
import subprocess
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


def test_base64_is_lenient_as_the_module(module):
    cases = [
        ("QQ", b"A"), ("QQ==", b"A"), ("QUI", b"AB"), ("Q", b"C"), ("QQ==QUJD", b"A"),
        ("QUJD=RUY", b"ABC\xfd\x15\x18"), ("Q Q=", b"C\xf4"), ("", b""),
    ]
    for text, expected in cases:
        assert module.base64_decode(text) == expected
        assert module.base64_decode(text.encode()) == expected
        assert module.base64_decode(bytearray(text.encode())) == expected
    everything = bytes(range(256))
    assert module.base64_decode(module.base64_encode(everything)) == everything
    assert module.base64_encode(b"\xff\x80\xfe") == "/4D+"
    # A str is read as its UTF-8 bytes: each of them counts.
    assert module.base64_decode("QUJD\u00e9") == module.base64_decode(b"QUJD\xc3\xa9")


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
