"""The records calls from Python: many messages in one call, each giving
exactly the bytes of its own single call; and Modules sent to other
processes, as batches of records are."""

import array
import concurrent.futures
import multiprocessing
import os
import pickle
import subprocess
import sys

import pytest

import velmorantix

KEYS = {"single": b"01234567", "triple": b"0123456789abcdef"}
LENGTHS = list(range(41)) + [63, 64, 65, 1000]


def message(n: int, seed: int = 0) -> bytes:
    return bytes((i * 7 + 1 + seed) % 251 + 1 for i in range(n))


# Every length of the table, in a batch that mixes them, zero-ending ones
# among them (which lose their zeros without keep_padding, as one call does).
RECORDS = [message(n, n) for n in LENGTHS] + [b"\0", b"ab\0\0", bytes(16), b""]


@pytest.fixture(scope="module")
def module() -> velmorantix.Module:
    return velmorantix.Module()


def offsets_of(records) -> array.array:
    bounds = array.array("Q", [0])
    for record in records:
        bounds.append(bounds[-1] + len(record))
    return bounds


def as_records(data: bytes, bounds) -> list:
    bounds = list(bounds)
    assert bounds[0] == 0 and bounds[-1] == len(data)
    return [data[start:end] for start, end in zip(bounds, bounds[1:])]


def by_records(call):
    """A list-of-records call made through the buffer-and-offsets form."""
    def through_records(module, records, *args):
        data, bounds = call(module)(b"".join(records), offsets_of(records), *args)
        assert type(data) is bytes and type(bounds) is array.array and bounds.typecode == "Q"
        return as_records(data, bounds)
    return through_records


# Each: the batch call in both forms, and the single call it must match.
CALLS = {
    "encrypt": (lambda m, rs, k: m.encrypt_many(rs, k),
                by_records(lambda m: m.encrypt_records),
                lambda m, r, k: m.encrypt(r, k)),
    "decrypt": (lambda m, rs, k: m.decrypt_many(rs, k),
                by_records(lambda m: m.decrypt_records),
                lambda m, r, k: m.decrypt(r, k)),
    "decrypt keeping the padding": (
        lambda m, rs, k: m.decrypt_many(rs, k, keep_padding=True),
        lambda m, rs, k: by_records(lambda m: m.decrypt_records)(m, rs, k, True),
        lambda m, r, k: m.decrypt(r, k, keep_padding=True)),
}


def sealed(module, key):
    return [module.encrypt(record, key) for record in RECORDS]


@pytest.mark.parametrize("mode", KEYS)
@pytest.mark.parametrize("form", ["many", "records"])
@pytest.mark.parametrize("call", CALLS)
def test_each_record_gives_the_bytes_of_its_own_call(module, mode, form, call):
    key = KEYS[mode]
    many, records, single = CALLS[call]
    batch = many if form == "many" else records
    inputs = RECORDS if call == "encrypt" else sealed(module, key)
    assert batch(module, inputs, key) == [single(module, r, key) for r in inputs]
    # One at a time and shuffled, the same record gives the same bytes.
    for i in (0, 9, len(inputs) - 1):
        assert batch(module, [inputs[i]], key) == [single(module, inputs[i], key)]
    assert batch(module, inputs[::-3], key) == [single(module, r, key) for r in inputs[::-3]]
    # Records all of one length, which take a quicker way; and a few thousand
    # of one length (runs of them) before one of another, at the end or not.
    for i in (0, 9, 44):
        assert batch(module, [inputs[i]] * 300, key) == [single(module, inputs[i], key)] * 300
    for other in (10, 44):
        mixed = [inputs[9]] * 5000 + [inputs[other]] + [inputs[9]] * (other - 10)
        assert batch(module, mixed, key) == [single(module, r, key) for r in mixed]


@pytest.mark.parametrize("form", ["many", "records"])
@pytest.mark.parametrize("lenient", [False, True])
def test_base64_both_ways_record_by_record(module, form, lenient):
    texts = [module.base64_encode(record) for record in RECORDS]
    if form == "many":
        assert module.base64_encode_many(RECORDS) == texts
        assert module.base64_decode_many(texts, lenient=lenient) == RECORDS
        assert module.base64_decode_many([t.encode() for t in texts], lenient) == RECORDS
    else:
        text, bounds = module.base64_encode_records(b"".join(RECORDS), offsets_of(RECORDS))
        assert as_records(text, bounds) == [t.encode() for t in texts]
        plain, bounds = module.base64_decode_records(text, bounds, lenient)
        assert as_records(plain, bounds) == RECORDS
    # Line breaks: skipped by the strict decode, bytes of value 0xFF to the
    # module's own, in a batch as in one call.
    broken = [t[:4] + "\r\n" + t[4:] for t in texts if len(t) > 4]
    assert module.base64_decode_many(broken, lenient) == \
        [module.base64_decode(t, lenient) for t in broken]


EMPTY_BATCHES = {
    "encrypt_many": (lambda m: m.encrypt_many([], KEYS["single"]), []),
    "decrypt_many": (lambda m: m.decrypt_many([], KEYS["triple"], keep_padding=True), []),
    "base64_encode_many": (lambda m: m.base64_encode_many(iter(())), []),
    "base64_decode_many": (lambda m: m.base64_decode_many(()), []),
    "encrypt_many of empty records": (lambda m: m.encrypt_many([b""] * 3, b""), [b""] * 3),
    "decrypt_many of empty records": (lambda m: m.decrypt_many([b""] * 2, b""), [b""] * 2),
    "base64_encode_many of empty records": (
        lambda m: m.base64_encode_many([bytearray()] * 3), [""] * 3),
    "base64_decode_many of empty texts": (lambda m: m.base64_decode_many(["", ""]), [b""] * 2),
}


@pytest.mark.parametrize("call, expected", EMPTY_BATCHES.values(), ids=EMPTY_BATCHES.keys())
def test_empty_batches_and_empty_records_give_empty_results(module, call, expected):
    assert call(module) == expected


@pytest.mark.parametrize("call", [
    lambda m, d, o: m.encrypt_records(d, o, KEYS["single"]),
    lambda m, d, o: m.decrypt_records(d, o, KEYS["triple"]),
    lambda m, d, o: m.base64_encode_records(d, o),
    lambda m, d, o: m.base64_decode_records(d, o, lenient=True),
], ids=["encrypt", "decrypt", "base64_encode", "base64_decode"])
@pytest.mark.parametrize("count", [0, 1, 5])
def test_empty_records_give_empty_records(module, call, count):
    data, bounds = call(module, b"", array.array("Q", [0] * (count + 1)))
    assert (data, list(bounds)) == (b"", [0] * (count + 1))


# A faulty record at the start, in the middle and at the end fails the whole
# call, the Error naming it.
FAULTS = {
    "ciphertext not whole blocks": (
        lambda m, rs: m.decrypt_many(rs, KEYS["single"]), bytes(16), bytes(7),
        "ERROR_NOT_WHOLE_BLOCKS", None),
    "ciphertext not whole blocks, records": (
        lambda m, rs: m.decrypt_records(b"".join(rs), offsets_of(rs), KEYS["triple"], True),
        bytes(8), bytes(9), "ERROR_NOT_WHOLE_BLOCKS", None),
    "strict Base64": (
        lambda m, rs: m.base64_decode_many(rs), "QUJD", "QU*D", "ERROR_INVALID_BASE64", 2),
    "strict Base64, records": (
        lambda m, rs: m.base64_decode_records(b"".join(rs), offsets_of(rs)), b"QQ==",
        b"QQ=A", "ERROR_INVALID_BASE64", 3),
}


@pytest.mark.parametrize("where", ["start", "middle", "end"])
@pytest.mark.parametrize("fault", FAULTS.values(), ids=FAULTS.keys())
def test_a_faulty_record_fails_the_call_naming_its_index(module, fault, where):
    call, good, bad, name, offset = fault
    records = [good] * 9
    index = {"start": 0, "middle": 4, "end": 8}[where]
    records[index] = bad
    with pytest.raises(velmorantix.Error, match=rf"^record {index}: ") as raised:
        call(module, records)
    assert raised.value.code is velmorantix.Result[name]
    assert raised.value.index == index
    assert raised.value.offset == offset  # in the record
    again = pickle.loads(pickle.dumps(raised.value))
    assert (again.index, again.code) == (index, raised.value.code)


def test_a_key_too_long_fails_a_batch(module):
    with pytest.raises(velmorantix.Error) as raised:
        module.encrypt_many([b"a", b"b"], bytes(17))
    assert raised.value.code is velmorantix.Result.ERROR_KEY_TOO_LONG


def numpy_offsets(kind):
    numpy = pytest.importorskip("numpy", reason="numpy is not installed (python3-numpy)")
    return lambda values: numpy.array(values, dtype=kind)


def misaligned(values):
    # 64-bit offsets one byte into a buffer: copied to aligned memory.
    raw = bytearray(1) + array.array("Q", values).tobytes()
    return memoryview(raw)[1:].cast("Q")


OFFSET_FORMS = {
    "array Q": lambda values: array.array("Q", values),
    "array q": lambda values: array.array("q", values),
    "memoryview": lambda values: memoryview(array.array("Q", values)),
    "misaligned memoryview": misaligned,
    "every other entry": lambda values: memoryview(
        array.array("Q", [v for value in values for v in (value, 99)]))[::2],
    "numpy uint64": lambda values: numpy_offsets("uint64")(values),
    "numpy int64": lambda values: numpy_offsets("int64")(values),
}


@pytest.mark.parametrize("form", OFFSET_FORMS.values(), ids=OFFSET_FORMS.keys())
def test_offsets_are_taken_in_every_64_bit_form(module, form):
    data = message(30)
    values = [0, 3, 3, 11, 30]
    expected = [module.encrypt(data[a:b], KEYS["single"]) for a, b in zip(values, values[1:])]
    out, bounds = module.encrypt_records(data, form(values), KEYS["single"])
    assert as_records(out, bounds) == expected
    # Records need not start at 0, as in a slice of a column.
    out, bounds = module.encrypt_records(data, form(values[1:]), KEYS["single"])
    assert as_records(out, bounds) == expected[1:]


RECORD_FORMS = {
    "list": list,
    "tuple": tuple,
    "generator": lambda records: (r for r in records),
    "bytearrays": lambda records: [bytearray(r) for r in records],
    "memoryviews": lambda records: [memoryview(r) for r in records],
    "strided memoryviews": lambda records: [memoryview(bytes(b for x in r for b in (x, 0)))[::2]
                                            for r in records],
}


@pytest.mark.parametrize("form", RECORD_FORMS.values(), ids=RECORD_FORMS.keys())
def test_records_may_be_any_buffers_in_any_iterable(module, form):
    key = KEYS["triple"]
    expected = [module.encrypt(r, key) for r in RECORDS]
    assert module.encrypt_many(form(RECORDS), key) == expected
    assert module.base64_encode_many(form(RECORDS)) == [module.base64_encode(r)
                                                        for r in RECORDS]
    # Arrays of wider items count their bytes.
    words = array.array("I", range(5))
    assert module.encrypt_many([words, b"x"], key) == [module.encrypt(words.tobytes(), key),
                                                       module.encrypt(b"x", key)]


def test_a_pandas_series_goes_through_unchanged(module):
    pandas = pytest.importorskip("pandas", reason="pandas is not installed (python3-pandas)")
    key = KEYS["single"]
    column = pandas.Series(RECORDS, index=range(100, 100 + len(RECORDS)))
    sealed = module.encrypt_many(column, key)
    assert sealed == [module.encrypt(r, key) for r in RECORDS]
    texts = pandas.Series(module.base64_encode_many(sealed))
    assert module.decrypt_many(module.base64_decode_many(texts), key) == \
        [module.decrypt(s, key) for s in sealed]


# --- Missing values: none="keep" gives None where pandas has a missing value -

def missing_values():
    """None and NaN, and where they are installed numpy's NaN and pandas'
    NA and NaT (each imported here, never by the package)."""
    values = [None, float("nan")]
    try:
        import numpy
        values.append(numpy.float64("nan"))
    except ImportError:
        pass
    try:
        import pandas
        values += [pandas.NA, pandas.NaT]
    except ImportError:
        pass
    return values


MISSING = missing_values()


def is_missing(value) -> bool:
    return any(value is missing for missing in MISSING)


# Each: the batch call with none given, its single call, and the records it
# takes, made by the module.
MANY_CALLS = {
    "encrypt_many": (lambda m, rs, **none: m.encrypt_many(rs, KEYS["single"], **none),
                     lambda m, r: m.encrypt(r, KEYS["single"]), lambda m: RECORDS),
    "decrypt_many": (lambda m, rs, **none: m.decrypt_many(rs, KEYS["triple"], **none),
                     lambda m, r: m.decrypt(r, KEYS["triple"]),
                     lambda m: sealed(m, KEYS["triple"])),
    "decrypt_many, keeping the padding": (
        lambda m, rs, **none: m.decrypt_many(rs, KEYS["single"], True, **none),
        lambda m, r: m.decrypt(r, KEYS["single"], keep_padding=True),
        lambda m: sealed(m, KEYS["single"])),
    "base64_encode_many": (lambda m, rs, **none: m.base64_encode_many(rs, **none),
                           lambda m, r: m.base64_encode(r), lambda m: RECORDS),
    "base64_decode_many": (lambda m, rs, **none: m.base64_decode_many(rs, **none),
                           lambda m, r: m.base64_decode(r),
                           lambda m: [m.base64_encode(r) for r in RECORDS]),
    "base64_decode_many, lenient, bytes": (
        lambda m, rs, **none: m.base64_decode_many(rs, True, **none),
        lambda m, r: m.base64_decode(r, lenient=True),
        lambda m: [m.base64_encode(r).encode() for r in RECORDS]),
}


def with_missing(records, layout):
    """records with missing values at the start, in the middle, at the end,
    everywhere, or nowhere; of every kind in turn."""
    count = len(records)
    places = {"start": [0, 1], "middle": [count // 2], "end": [count - 1],
              "start, middle and end": [0, count // 2, count - 1],
              "every other": list(range(0, count, 2)), "all": list(range(count)),
              "none": []}[layout]
    made = list(records)
    for number, at in enumerate(places):
        made[at] = MISSING[number % len(MISSING)]
    return made


LAYOUTS = ["start", "middle", "end", "start, middle and end", "every other", "all", "none"]


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("call", MANY_CALLS)
def test_kept_missing_values_give_none_and_the_others_their_own_bytes(module, call, layout):
    many, single, inputs = MANY_CALLS[call]
    records = inputs(module)
    batch = with_missing(records, layout)
    expected = [None if is_missing(r) else single(module, r) for r in batch]
    assert many(module, batch, none="keep") == expected
    assert many(module, tuple(batch), none="keep") == expected
    assert many(module, iter(batch), none="keep") == expected
    # Records of one length, which take a quicker way.
    even = with_missing([records[9]] * 300, layout)
    assert many(module, even, none="keep") == \
        [None if is_missing(r) else single(module, r) for r in even]
    assert many(module, [], none="keep") == []
    if layout == "none":  # what "error" takes, "keep" gives alike
        assert many(module, batch) == many(module, batch, none="error") == expected


@pytest.mark.parametrize("layout", ["start", "middle", "end", "all"])
@pytest.mark.parametrize("call", MANY_CALLS)
def test_a_missing_value_is_a_type_error_naming_it_by_default(module, call, layout):
    many, _, inputs = MANY_CALLS[call]
    batch = with_missing(inputs(module), layout)
    first = next(at for at, record in enumerate(batch) if is_missing(record))
    for none in ({}, {"none": "error"}):
        with pytest.raises(TypeError, match=rf"^(record|text) {first} must be bytes.*"
                                            r"none=\"keep\" gives None") as raised:
            many(module, batch, **none)
        assert not isinstance(raised.value, velmorantix.Error)


def test_a_faulty_record_among_missing_ones_is_named_by_its_place_in_the_batch(module):
    with pytest.raises(velmorantix.Error, match=r"^record 3: ") as raised:
        module.decrypt_many([None, bytes(8), float("nan"), bytes(7)], b"k", none="keep")
    assert (raised.value.code, raised.value.index) == \
        (velmorantix.Result.ERROR_NOT_WHOLE_BLOCKS, 3)
    with pytest.raises(velmorantix.Error, match=r"^record 3: ") as raised:
        module.base64_decode_many([None, None, "QUJD", "QU*D"], none="keep")
    assert (raised.value.index, raised.value.offset) == (3, 2)
    with pytest.raises(velmorantix.Error) as raised:
        module.base64_decode_many([None, "QUJD", "QU\ud800D"], lenient=True, none="keep")
    assert (raised.value.index, raised.value.offset) == (2, 2)
    # The key is the call's, refused however many records are missing.
    with pytest.raises(velmorantix.Error) as raised:
        module.encrypt_many([None, None], bytes(17), none="keep")
    assert raised.value.code is velmorantix.Result.ERROR_KEY_TOO_LONG


@pytest.mark.parametrize("none", ["drop", "KEEP", "", None, True, b"keep", ["keep"]])
@pytest.mark.parametrize("call", MANY_CALLS)
def test_none_is_error_or_keep_and_nothing_else(module, call, none):
    many, _, inputs = MANY_CALLS[call]
    for batch in (inputs(module)[:3], [None], []):
        with pytest.raises(ValueError, match="none must be 'error'.* or 'keep'"):
            many(module, batch, none=none)


def test_a_pandas_column_with_missing_values_keeps_them(module):
    pandas = pytest.importorskip("pandas", reason="pandas is not installed (python3-pandas)")
    key = KEYS["triple"]
    column = pandas.Series([b"one", None, b"three", float("nan"), pandas.NA, b""],
                           index=range(10, 16))
    sealed = module.encrypt_many(column, key, none="keep")
    assert sealed == [module.encrypt(b"one", key), None, module.encrypt(b"three", key),
                      None, None, b""]
    texts = pandas.Series(module.base64_encode_many(sealed, none="keep"))
    assert texts.isna().tolist() == column.isna().tolist()
    assert module.decrypt_many(module.base64_decode_many(texts, none="keep"), key,
                               none="keep") == [b"one", None, b"three", None, None, b""]


def test_the_package_does_not_import_pandas_to_find_missing_values():
    probe = ("import sys, velmorantix\n"
             "m = velmorantix.Module()\n"
             "print(m.encrypt_many([b'a', None, float('nan')], b'k', none='keep')[1:],"
             " 'pandas' in sys.modules)")
    out = subprocess.run([sys.executable, "-c", probe], stdout=subprocess.PIPE, check=True,
                         text=True).stdout
    assert out.split() == ["[None,", "None]", "False"]


BAD_RECORDS = {
    "a str record": (lambda m: m.encrypt_many([b"a", "b"], KEYS["single"]), TypeError,
                     "record 1 must be bytes.*not str"),
    "a number": (lambda m: m.base64_encode_many([b"a", b"b", 3]), TypeError,
                 "record 2 must be bytes.*not int"),
    "one bytes object": (lambda m: m.encrypt_many(b"abc", KEYS["single"]), TypeError,
                         "records must be an iterable"),
    "not iterable": (lambda m: m.decrypt_many(5, KEYS["single"]), TypeError,
                     "records must be an iterable"),
    "a number among texts": (lambda m: m.base64_decode_many(["QQ==", None]), TypeError,
                             "text 1 must be bytes.*not NoneType"),
    "a list as offsets": (lambda m: m.encrypt_records(b"abc", [0, 3], KEYS["single"]),
                          TypeError, "offsets must be a buffer of 64-bit integers"),
    "32-bit offsets": (lambda m: m.encrypt_records(b"abc", array.array("I", [0, 3]),
                                                   KEYS["single"]),
                       TypeError, "not items of format 'I' and 4 bytes"),
    "bytes as offsets": (lambda m: m.base64_encode_records(b"abc", bytes(16)), TypeError,
                         "not items of format 'B'"),
    "no offsets at all": (lambda m: m.base64_encode_records(b"", array.array("Q")),
                          ValueError, "count \\+ 1 entries"),
    "str as data": (lambda m: m.encrypt_records("abc", array.array("Q", [0, 3]),
                                                KEYS["single"]), TypeError, "not str"),
}


@pytest.mark.parametrize("call, kind, text", BAD_RECORDS.values(), ids=BAD_RECORDS.keys())
def test_wrong_types_are_refused_naming_what(module, call, kind, text):
    with pytest.raises(kind, match=text) as raised:
        call(module)
    assert not isinstance(raised.value, velmorantix.Error) or kind is ValueError


@pytest.mark.parametrize("values", [[0, 5], [0, 2, 1, 3], [4, 0], [0, 3, 2 ** 64 - 1]],
                         ids=["past the end", "decreasing", "decreasing from the start",
                              "huge"])
@pytest.mark.parametrize("call", [
    lambda m, d, o: m.encrypt_records(d, o, KEYS["single"]),
    lambda m, d, o: m.decrypt_records(d, o, KEYS["single"]),
    lambda m, d, o: m.base64_encode_records(d, o),
    lambda m, d, o: m.base64_decode_records(d, o),
], ids=["encrypt", "decrypt", "base64_encode", "base64_decode"])
def test_bad_offsets_are_refused_and_nothing_read_past_the_data(module, call, values):
    data = bytearray(b"QUJD")
    bounds = array.array("Q", values)
    with pytest.raises(velmorantix.Error) as raised:
        call(module, data, bounds)
    assert raised.value.code is velmorantix.Result.ERROR_BAD_OFFSETS
    assert (data, list(bounds)) == (bytearray(b"QUJD"), values)


def test_negative_numpy_offsets_are_refused(module):
    numpy = pytest.importorskip("numpy", reason="numpy is not installed (python3-numpy)")
    for values in ([0, -1, 4], [0, -1]):
        with pytest.raises(velmorantix.Error) as raised:
            module.encrypt_records(b"QUJD", numpy.array(values, dtype="int64"), b"k")
        assert raised.value.code is velmorantix.Result.ERROR_BAD_OFFSETS


def test_the_callers_buffers_are_let_go_after_a_call_and_after_a_failure(module):
    data = bytearray(message(20))
    bounds = array.array("Q", [0, 7, 20])
    module.encrypt_records(data, bounds, KEYS["single"])
    with pytest.raises(velmorantix.Error):
        module.decrypt_records(data, bounds, KEYS["single"])
    # Resizing works only when no export of them is left.
    data.extend(b"more")
    bounds.append(24)


# --- Modules in other processes ----------------------------------------------

def test_a_module_pickles_as_what_it_was_opened_from(module, tmp_path, monkeypatch):
    again = pickle.loads(pickle.dumps(module))
    assert again is not module and again.path == module.path
    assert again.encrypt(b"hi", KEYS["single"]) == module.encrypt(b"hi", KEYS["single"])
    assert pickle.loads(pickle.dumps(again)).path == module.path  # still the installed one
    folder, name = os.path.split(module.path)
    # A relative path is made absolute, for a process in another folder.
    monkeypatch.chdir(folder)
    relative = velmorantix.Module(os.path.join(".", name))
    monkeypatch.chdir(tmp_path)
    assert pickle.loads(pickle.dumps(relative)).path == module.path


def test_a_module_that_cannot_reopen_says_why(module, tmp_path):
    copy = tmp_path / "libvelmorantix.so.1"
    copy.write_bytes(open(module.path, "rb").read())
    pickled = pickle.dumps(velmorantix.Module(copy))
    copy.unlink()
    # In a fresh process: this one keeps a module file loaded once.
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=context) as pool:
        with pytest.raises(velmorantix.Error, match=str(copy)) as raised:
            pool.submit(pickle.loads, pickled).result(timeout=60)
    assert raised.value.code == velmorantix.Result.ERROR_LOAD  # a plain int, once pickled


# Fresh interpreters both (fork would copy this one, threads that other
# tests left included).
@pytest.mark.parametrize("start", ["spawn", "forkserver"])
def test_batches_run_in_a_process_pool(module, start):
    key = KEYS["triple"]
    batches = [[message(n, seed) for n in range(seed, seed + 30)] for seed in range(6)]
    context = multiprocessing.get_context(start)
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=context) as pool:
        # The bound method pickles its Module, which opens again there.
        sealed = list(pool.map(module.encrypt_many, batches, [key] * len(batches), timeout=60))
        opened = pool.submit(pickle.loads, pickle.dumps(module)).result(timeout=60)
    assert sealed == [module.encrypt_many(batch, key) for batch in batches]
    assert opened.path == module.path


# --- Short calls: bytes in, the quick way; anything else, the general one ---

@pytest.mark.parametrize("mode", KEYS)
def test_short_bytes_calls_give_what_any_buffer_gives(module, mode):
    key = KEYS[mode]
    for n in list(range(0, 24)) + [248, 255, 256, 257, 264, 300]:
        data = message(n)
        sealed = module.encrypt(data, key)
        assert sealed == module.encrypt(bytearray(data), memoryview(key)) == \
            velmorantix.Module.encrypt(module, data, key)
        assert module.decrypt(sealed, key) == module.decrypt(bytearray(sealed), key) == data
        assert module.decrypt(sealed, key, keep_padding=True) == \
            module.decrypt(memoryview(sealed), key, keep_padding=True)
    with pytest.raises(velmorantix.Error, match="17"):
        module.encrypt(b"short", bytes(17))
    with pytest.raises(velmorantix.Error) as raised:
        module.decrypt(bytes(8), bytes(17))
    assert raised.value.code is velmorantix.Result.ERROR_KEY_TOO_LONG


def test_a_module_goes_as_soon_as_it_is_dropped():
    import weakref
    dropped = velmorantix.Module()
    assert dropped.encrypt(b"x", b"") == velmorantix.Module().encrypt(b"x", b"")
    gone = weakref.ref(dropped)
    del dropped  # no cycle through its encrypt keeps it
    assert gone() is None
