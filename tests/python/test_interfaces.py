"""The cases every interface must answer alike (tests/interfaces/cases.txt),
through the Python package as installed: the tool, the C++ wrapper and the
C interface run the same file in tests/interfaces_test.cpp."""

import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

import velmorantix
from velmorantix import _native

CASES_FILE = pathlib.Path(__file__).resolve().parents[1] / "interfaces" / "cases.txt"
FIELDS = {"decrypt": 5, "sealed": 4, "base64": 4, "module": 2}


def read_cases():
    cases = []
    for number, line in enumerate(CASES_FILE.read_text().splitlines(), 1):
        if line and not line.startswith("#"):
            cases.append(pytest.param(line.split(" | "), id=f"line {number}"))
    return cases


CASES = read_cases()


def cases_of(kind):
    return [case for case in CASES if case.values[0][0] == kind]


def text(field: str) -> bytes:
    """A text field: "-" is empty; \\n, \\r, \\\\ and \\xNN stand for their
    bytes."""
    if field == "-":
        return b""
    out = bytearray()
    i = 0
    while i < len(field):
        c = field[i]
        if c != "\\" or i + 1 == len(field):
            out += c.encode()
            i += 1
            continue
        escaped = field[i + 1]
        if escaped == "x":
            out.append(int(field[i + 2:i + 4], 16))
            i += 4
            continue
        out += {"n": b"\n", "r": b"\r"}.get(escaped, escaped.encode())
        i += 2
    return bytes(out)


def hex_field(field: str) -> bytes:
    return b"" if field == "-" else bytes.fromhex(field)


@pytest.fixture(scope="module")
def module() -> velmorantix.Module:
    return velmorantix.Module()


@pytest.mark.parametrize("fields", CASES)
def test_every_line_is_a_case_this_file_reads(fields):
    assert FIELDS.get(fields[0]) == len(fields), fields


@pytest.mark.parametrize("fields", cases_of("decrypt"))
def test_decrypt(module, fields):
    _, key, ciphertext, padding, plaintext = fields
    assert padding in ("drop", "keep")
    assert module.decrypt(hex_field(ciphertext), text(key),
                          keep_padding=padding == "keep") == hex_field(plaintext)
    # The same through the caller's buffer and a stream.
    out = bytearray(len(hex_field(ciphertext)))
    count = module.decrypt_into(hex_field(ciphertext), text(key), out,
                                keep_padding=padding == "keep")
    assert bytes(out[:count]) == hex_field(plaintext)
    with module.decryptor(text(key), keep_padding=padding == "keep") as stream:
        assert stream.update(hex_field(ciphertext)) + stream.finish() == hex_field(plaintext)


@pytest.mark.parametrize("fields", cases_of("sealed"))
def test_sealed(module, fields):
    _, key, sealed_text, plaintext = fields
    assert module.decrypt(module.base64_decode(text(sealed_text)), text(key)) == \
        hex_field(plaintext)


@pytest.mark.parametrize("fields", cases_of("base64"))
def test_base64(module, fields):
    _, mode, encoded, expected = fields
    assert mode in ("strict", "lenient", "wrapped")
    lenient = mode != "strict"
    if mode == "wrapped":
        # Text in lines decoded leniently as base64_decode's docstring says:
        # its line breaks taken out first.
        raw = text(encoded)
        assert module.base64_decode(raw.translate(None, b"\r\n"), lenient=True) == \
            hex_field(expected)
        as_str = raw.decode("ascii").replace("\r", "").replace("\n", "")
        assert module.base64_decode(as_str, lenient=True) == hex_field(expected)
        return
    if not expected.startswith("error "):
        assert module.base64_decode(text(encoded), lenient=lenient) == hex_field(expected)
        return
    assert not lenient
    offset, words = expected[len("error "):].split(" ", 1)
    with pytest.raises(velmorantix.Error) as raised:
        module.base64_decode(text(encoded))
    assert raised.value.code == velmorantix.Result.ERROR_INVALID_BASE64
    assert raised.value.offset == int(offset)
    assert f"{words} at offset {offset}" in str(raised.value)


# Opens the module in a process of its own (the loader's search path is read
# when a process starts) and prints the plugin's name, the module file the
# system mapped and the path the module says it was loaded from, as the C++
# probe does; or the error.
FIND_AND_SAY = textwrap.dedent("""
    import sys, velmorantix
    try:
        module = velmorantix.Module(*sys.argv[1:])
    except velmorantix.Error as error:
        print("Error", error)
        sys.exit(1)
    with open("/proc/self/maps") as maps:
        mapped = [line.split(None, 5)[5].strip() for line in maps
                  if "/libvelmorantix.so" in line]
    print(module.name, mapped[0], module.path)
""")


def package_without_the_module(folder: pathlib.Path) -> pathlib.Path:
    """A copy of this package whose host library, in its _lib folder, has
    no module beside it; the folder to put on PYTHONPATH."""
    package = folder / "velmorantix"
    shutil.copytree(os.path.dirname(os.path.abspath(velmorantix.__file__)), package,
                    ignore=shutil.ignore_patterns("__pycache__", "_lib"))
    (package / "_lib").mkdir()
    shutil.copy(_native.host_library_path(), package / "_lib" / _native.host_library_name())
    return folder


@pytest.mark.parametrize("fields", cases_of("module"))
def test_module(module, fields, tmp_path):
    how = fields[1]
    installed = module.path
    # The library path leads to a copy of the module elsewhere; the working
    # folder holds another, which is never taken.
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    shutil.copy(installed, elsewhere / "libvelmorantix.so.1")
    # Found there, the file is named by that folder's real path.
    found_elsewhere = os.path.join(os.path.realpath(elsewhere), "libvelmorantix.so.1")
    working = tmp_path / "working"
    working.mkdir()
    shutil.copy(installed, working / "libvelmorantix.so.1")
    environment = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    expected = installed
    named = []
    if how == "name":
        named = ["libvelmorantix.so.1"]
        environment["LD_LIBRARY_PATH"] = str(elsewhere)
        expected = found_elsewhere
    elif how == "path":
        named = [installed]
    elif how in ("loader", "nowhere"):
        # The package's host library in a folder without the module.
        environment["PYTHONPATH"] = str(package_without_the_module(tmp_path / "lonely"))
        if how == "loader":
            environment["LD_LIBRARY_PATH"] = str(elsewhere)
            expected = found_elsewhere
        else:
            expected = None
    else:
        assert how == "default", f"no such way to find the module: {how}"
    said = subprocess.run([sys.executable, "-c", FIND_AND_SAY, *named], cwd=working,
                          env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)
    if expected is None:
        # Not found; or, where the module is installed on the system, the
        # system's, never the working folder's.
        if said.returncode != 0:
            assert "cannot find the installed module" in said.stdout, said.stdout + said.stderr
        else:
            assert str(working) not in said.stdout
        return
    assert said.returncode == 0, said.stdout + said.stderr
    assert said.stdout == f"Velmorantix {os.path.realpath(expected)} {expected}\n"
