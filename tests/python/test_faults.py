"""The same fault is the same Error in every form of a call: the cases of
tests/interfaces/faults.txt through the Python package's calls, their
_into forms and streams, its records calls and their _many forms. The C++
wrapper and the C interface run the same file in tests/faults_test.cpp."""

import array
import pathlib
from typing import Callable, List, NamedTuple, Optional, Tuple

import pytest

import velmorantix

FAULTS_FILE = pathlib.Path(__file__).resolve().parents[1] / "interfaces" / "faults.txt"


class Outcome(NamedTuple):
    result: str
    index: Optional[int] = None
    offset: Optional[int] = None
    needed: Optional[int] = None


OK = Outcome("OK")


def number(field: str) -> Optional[int]:
    return None if field == "-" else int(field)


def text(field: str) -> bytes:
    """Text with \\xNN escapes."""
    out = bytearray()
    i = 0
    while i < len(field):
        if field.startswith("\\x", i):
            out.append(int(field[i + 2:i + 4], 16))
            i += 4
        else:
            out += field[i].encode()
            i += 1
    return bytes(out)


class Fault(NamedTuple):
    call: str
    key: bytes
    records: List[bytes]
    offsets: Optional[List[int]]
    room: Optional[str]  # None for enough, "overlap" or a number
    expected: Outcome

    @property
    def data(self) -> bytes:
        return b"".join(self.records)

    @property
    def bounds(self) -> "array.array[int]":
        if self.offsets is not None:
            return array.array("Q", self.offsets)
        at = [0]
        for record in self.records:
            at.append(at[-1] + len(record))
        return array.array("Q", at)

    @property
    def single(self) -> bool:
        """Whether the single calls run: records of their own, and a room
        only for one."""
        return self.offsets is None and self.room != "overlap" and \
            (self.room is None or len(self.records) == 1)


def read_faults() -> list:
    faults = []
    for line_number, line in enumerate(FAULTS_FILE.read_text().splitlines(), 1):
        if not line or line.startswith("#"):
            continue
        fields = line.split(" | ")
        assert len(fields) == 9, f"faults.txt line {line_number} is not a case: {line}"
        call = fields[0]
        decoding = call.startswith("base64-decode")
        records = [text(word) if decoding else bytes.fromhex(word) for word in fields[2].split()]
        fault = Fault(call, b"" if fields[1] == "-" else fields[1].encode(), records,
                      None if fields[3] == "-" else [int(w) for w in fields[3].split()],
                      None if fields[4] == "-" else fields[4],
                      Outcome(fields[5], number(fields[6]), number(fields[7]), number(fields[8])))
        faults.append(pytest.param(fault, id=f"line {line_number}"))
    return faults


FAULTS = read_faults()


def outcome(call: Callable[[], object]) -> Outcome:
    try:
        call()
    except velmorantix.Error as error:
        return Outcome(error.code.name, error.index, error.offset, error.needed)
    return OK


def first_fault(fault: Fault, call: Callable[[bytes], object]) -> Outcome:
    """The first record's fault among single calls of each record."""
    for record in fault.records:
        got = outcome(lambda: call(record))
        if got != OK:
            return got
    return OK


def stream(made: Callable[[], "velmorantix.Encryptor"], record: bytes) -> None:
    with made() as s:
        s.update(record)
        s.finish()


def forms(module: velmorantix.Module, fault: Fault) -> List[Tuple[str, Outcome]]:
    """Each form of the call that Python has, by name, with what it gave."""
    got = []
    key, room = fault.key, fault.room
    lenient = fault.call == "base64-decode-lenient"
    sized = room not in (None, "overlap")

    def into(call: Callable[[bytes, bytearray], object]) -> Callable[[bytes], object]:
        return lambda record: call(record, bytearray(int(room)))

    if room == "overlap":
        return got  # no Python call takes a place for its output offsets
    if fault.call in ("encrypt", "decrypt"):
        encrypting = fault.call == "encrypt"
        if fault.single:
            if sized:
                if encrypting:
                    call = into(lambda r, out: module.encrypt_into(r, key, out))
                else:
                    call = into(lambda r, out: module.decrypt_into(r, key, out))
                got.append(("into", first_fault(fault, call)))
            else:
                if encrypting:
                    got.append(("encrypt", first_fault(fault, lambda r: module.encrypt(r, key))))
                    got.append(("stream", first_fault(
                        fault, lambda r: stream(lambda: module.encryptor(key), r))))
                    got.append(("into", first_fault(fault, lambda r: module.encrypt_into(
                        r, key, bytearray(len(r) + 8)))))
                else:
                    got.append(("decrypt", first_fault(fault, lambda r: module.decrypt(r, key))))
                    got.append(("stream", first_fault(
                        fault, lambda r: stream(lambda: module.decryptor(key), r))))
                    got.append(("into", first_fault(fault, lambda r: module.decrypt_into(
                        r, key, bytearray(len(r))))))
        if not sized:
            records = module.encrypt_records if encrypting else module.decrypt_records
            many = module.encrypt_many if encrypting else module.decrypt_many
            got.append(("records", outcome(lambda: records(fault.data, fault.bounds, key))))
            if fault.offsets is None:
                got.append(("many", outcome(lambda: many(fault.records, key))))
    elif fault.call == "base64-encode":
        if not sized:
            got.append(("records", outcome(
                lambda: module.base64_encode_records(fault.data, fault.bounds))))
            if fault.offsets is None:
                got.append(("many", outcome(lambda: module.base64_encode_many(fault.records))))
    else:
        if fault.single and not sized:
            got.append(("decode", first_fault(
                fault, lambda r: module.base64_decode(r, lenient=lenient))))
            got.append(("decode str", first_fault(
                fault, lambda r: module.base64_decode(r.decode("latin-1"), lenient=lenient))))
        if not sized:
            got.append(("records", outcome(
                lambda: module.base64_decode_records(fault.data, fault.bounds, lenient))))
            if fault.offsets is None:
                got.append(("many", outcome(
                    lambda: module.base64_decode_many(fault.records, lenient))))
    return got


@pytest.fixture(scope="module")
def module() -> velmorantix.Module:
    return velmorantix.Module()


@pytest.mark.parametrize("fault", FAULTS)
def test_every_form_of_a_call_reports_the_same_fault(module, fault):
    found = forms(module, fault)
    if not found:
        # Python's calls of records, and of Base64, make their own output.
        pytest.skip("no Python form of this call takes an output of this room")
    for name, got in found:
        expected = fault.expected
        if name not in ("records", "many"):
            expected = expected._replace(index=None)
        assert got == expected, name
