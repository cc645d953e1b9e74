"""What the calls take as the documentation says: arrays that are not
contiguous (copied once, in C order), a wrong `out` refused with TypeError,
records measured in bytes, and text with no UTF-8 form refused with the
package's own Error. The AddressSanitizer build runs this file too, with
the sanitizer's runtime loaded, which checks every buffer handed to C."""

import array

import pytest

import velmorantix

KEY = b"0123456789ab"


def numpy():
    return pytest.importorskip("numpy", reason="numpy is not installed (python3-numpy)")


@pytest.fixture(scope="module")
def module() -> velmorantix.Module:
    return velmorantix.Module()


def message(n: int) -> bytes:
    return bytes((i * 7 + 3) % 251 for i in range(n))


def fortran(data: bytes, dtype: str = "u1"):
    """A Fortran-ordered 2-D array whose bytes in C order are data."""
    np = numpy()
    return np.asfortranarray(np.frombuffer(data, dtype).reshape(2, -1))


def spread(data: bytes):
    """Every other byte of a longer array."""
    np = numpy()
    wide = np.zeros(2 * len(data), np.uint8)
    wide[::2] = np.frombuffer(data, np.uint8)
    return wide[::2]


def read_only(made):
    made.flags.writeable = False
    return made


# Each form holds the given bytes (a multiple of 4 in length) in C order,
# and none is C-contiguous.
FORMS = {
    "numpy, Fortran order": fortran,
    "numpy, Fortran order, 16-bit items": lambda b: fortran(b, "<u2"),
    "numpy, every other byte": spread,
    "numpy, reversed": lambda b: numpy().frombuffer(b[::-1], numpy().uint8)[::-1],
    "numpy, read-only, every other byte": lambda b: read_only(spread(b)),
    "memoryview of a Fortran-ordered array": lambda b: memoryview(fortran(b)),
    "memoryview, every other byte": lambda b: memoryview(bytes(x for c in b for x in (c, 0)))[::2],
}

# Every call that takes data, as (call of form, data) -> result.
CALLS = {
    "encrypt": lambda m, f, d: m.encrypt(f(d), f(KEY)),
    "decrypt": lambda m, f, d: m.decrypt(f(m.encrypt(d, KEY)), f(KEY)),
    "decrypt keeping the padding": lambda m, f, d: m.decrypt(f(m.encrypt(d, KEY)), KEY, True),
    "encrypt_into": lambda m, f, d: (lambda out: (m.encrypt_into(f(d), f(KEY), out),
                                                  bytes(out)))(bytearray(len(d) + 8)),
    "decrypt_into": lambda m, f, d: (lambda out: (m.decrypt_into(f(m.encrypt(d, KEY)), KEY, out),
                                                  bytes(out)))(bytearray(len(d) + 8)),
    "base64_encode": lambda m, f, d: m.base64_encode(f(d)),
    "base64_decode": lambda m, f, d: m.base64_decode(f(m.base64_encode(d + b"..").encode())),
    "base64_decode, lenient": lambda m, f, d: m.base64_decode(f(d), lenient=True),
    "encryptor": lambda m, f, d: (lambda s: s.update(f(d)) + s.finish())(m.encryptor(f(KEY))),
    "decryptor": lambda m, f, d: (lambda s: s.update(f(m.encrypt(d, KEY))) + s.finish())(
        m.decryptor(f(KEY))),
    "update_into": lambda m, f, d: (lambda out: (m.encryptor(KEY).update_into(f(d), out),
                                                 bytes(out)))(bytearray(len(d) + 7)),
    "encrypt_many": lambda m, f, d: m.encrypt_many([f(d), b"x", f(d[:4])], f(KEY)),
    "base64_encode_many": lambda m, f, d: m.base64_encode_many([f(d), f(d + d[:4])]),
    "encrypt_records": lambda m, f, d: m.encrypt_records(
        f(d), array.array("Q", [0, 3, len(d)]), KEY),
    "base64_decode_records": lambda m, f, d: m.base64_decode_records(
        f(d), array.array("Q", [0, 4, len(d)]), lenient=True),
}


@pytest.mark.parametrize("form", FORMS.values(), ids=FORMS.keys())
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
@pytest.mark.parametrize("n", [4, 40, 4100])
def test_data_that_is_not_contiguous_is_taken_as_its_bytes(module, call, form, n):
    data = message(n)
    assert call(module, form, data) == call(module, bytes, data)


# None of these can be written where it is.
BAD_OUTS = {
    "numpy, every other byte": lambda: numpy().zeros(64, numpy().uint8)[::2],
    "numpy, Fortran order": lambda: numpy().zeros((4, 8), numpy().uint8, order="F"),
    "numpy, read-only": lambda: read_only(numpy().zeros(32, numpy().uint8)),
}

OUT_CALLS = {
    "encrypt_into": lambda m, out: m.encrypt_into(b"attack", KEY, out),
    "decrypt_into": lambda m, out: m.decrypt_into(bytes(16), KEY, out),
    "update_into": lambda m, out: m.encryptor(KEY).update_into(bytes(16), out),
    "finish_into": lambda m, out: (lambda s: (s.update(b"abc"), s.finish_into(out)))(
        m.encryptor(KEY)),
}


@pytest.mark.parametrize("out", BAD_OUTS.values(), ids=BAD_OUTS.keys())
@pytest.mark.parametrize("call", OUT_CALLS.values(), ids=OUT_CALLS.keys())
def test_an_out_that_cannot_be_written_in_place_is_a_type_error(module, call, out):
    made = out()
    before = bytes(memoryview(made))
    with pytest.raises(TypeError, match="out must be a writable contiguous buffer"):
        call(module, made)
    assert bytes(memoryview(made)) == before


def zero_rows(rows: int):
    """A numpy array of rows rows and no columns: len() rows, no bytes."""
    return numpy().zeros((rows, 0), numpy().uint8)


def words(values, code="H"):
    return array.array(code, values)


# Batches whose records' len() is not their byte count; the first three
# have len()s that add up as the bytes do, the first and the third all alike.
BATCHES = {
    "no columns, then 16-bit items": lambda: [zero_rows(4), words([1, 2, 3, 4])],
    "no columns, a byte, 16-bit items": lambda: [zero_rows(3), b"x", words([1, 2, 3])],
    "the same after runs of bytes": lambda: [message(8)] * 5000 + [zero_rows(8),
                                                                   words(range(8))],
    "a 2-D view": lambda: [memoryview(message(16)).cast("B", [2, 8]), b"ab"],
    "16-bit items after runs of bytes": lambda: [b"ab"] * 5000 + [words([1, 2, 3])],
    "64-bit items": lambda: [words([7], "Q"), words([1, 2], "Q"), b""],
}

# (the batch call, the single call it must match, whether it takes only
# whole blocks)
MANY = {
    "encrypt_many": (lambda m, rs: m.encrypt_many(rs, KEY), lambda m, r: m.encrypt(r, KEY),
                     False),
    "decrypt_many": (lambda m, rs: m.decrypt_many(rs, KEY), lambda m, r: m.decrypt(r, KEY),
                     True),
    "decrypt_many keeping the padding": (lambda m, rs: m.decrypt_many(rs, KEY, True),
                                         lambda m, r: m.decrypt(r, KEY, True), True),
    "base64_encode_many": (lambda m, rs: m.base64_encode_many(rs),
                           lambda m, r: m.base64_encode(r), False),
    "base64_decode_many": (lambda m, rs: m.base64_decode_many(rs, lenient=True),
                           lambda m, r: m.base64_decode(r, lenient=True), False),
}


@pytest.mark.parametrize("batch", BATCHES.values(), ids=BATCHES.keys())
@pytest.mark.parametrize("many, single, blocks", MANY.values(), ids=MANY.keys())
def test_a_record_is_measured_in_bytes(module, many, single, blocks, batch):
    records = [r for r in batch() if not blocks or memoryview(r).nbytes % 8 == 0]
    expected = [single(module, r) for r in records]
    assert many(module, records) == expected
    assert many(module, records * 3) == expected * 3


# (text, what is decoded, strictly and leniently: the offset of the fault)
UNENCODABLE = {
    "a lone high surrogate": ("QQ\ud800==", 2, 2),
    "a lone low surrogate after a group": ("QUJD\udc00", 4, 4),
    "two of them": ("QUJD\ud800Q\udbff", 4, 4),
    # "\udc80" to "\udcff" are the bytes 0x80 to 0xFF (surrogateescape):
    # here 0xFF, the strict decode's first fault.
    "an escaped byte before it": ("QUJD\udcffQ\ud800", 4, 6),
    # The strict decode names the first fault, here the "\u00e9" before it.
    "after another fault": ("\u00e9QQ\ud800", 0, 4),
    "after padding": ("QQ==\ud800", 4, 4),
}


@pytest.mark.parametrize("text, strict, lenient", UNENCODABLE.values(), ids=UNENCODABLE.keys())
def test_text_with_no_utf8_form_is_invalid_base64(module, text, strict, lenient):
    for mode, offset in ((False, strict), (True, lenient)):
        with pytest.raises(velmorantix.Error, match=f"offset {offset}") as raised:
            module.base64_decode(text, lenient=mode)
        assert (raised.value.code, raised.value.offset, raised.value.index) == \
            (velmorantix.Result.ERROR_INVALID_BASE64, offset, None)
        for index, texts in ((1, ["QUJD", text]), (0, [text, b"QQ==", "QUJD\u00e9"])):
            with pytest.raises(velmorantix.Error, match=f"^record {index}: .*offset {offset}") \
                    as raised:
                module.base64_decode_many(texts, lenient=mode)
            assert (raised.value.code, raised.value.offset, raised.value.index) == \
                (velmorantix.Result.ERROR_INVALID_BASE64, offset, index)
        assert ("surrogate" in str(raised.value)) == (mode or strict == lenient)


def test_escaped_bytes_in_text_stay_those_bytes(module):
    # "\udc80" to "\udcff" stand for the bytes 0x80 to 0xFF that a decode
    # with surrogateescape met (os.fsdecode, sys.stdin): they are those bytes.
    text = b"QUJD\xff".decode("ascii", "surrogateescape")
    with pytest.raises(velmorantix.Error, match="0xff at offset 4"):
        module.base64_decode(text)
    assert module.base64_decode(text, lenient=True) == \
        module.base64_decode(b"QUJD\xff", lenient=True)
    assert module.base64_decode_many([text], lenient=True) == \
        [module.base64_decode(b"QUJD\xff", lenient=True)]


def test_a_module_path_with_no_byte_form_is_a_value_error():
    with pytest.raises(ValueError, match="cannot be encoded") as raised:
        velmorantix.Module("/nonexistent/\ud800/libvelmorantix.so.1")
    assert not isinstance(raised.value, (velmorantix.Error, UnicodeError))
