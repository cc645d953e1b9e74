"""Everything the package hands out keeps alive what it uses: a function or
stream taken from a Module that is dropped at once still works after the
freed memory has been handed out again. Each case runs in a process of its
own, which a fault would end; the AddressSanitizer build runs this file
with the sanitizer's runtime loaded, which reports any read of freed memory."""

import array
import subprocess
import sys
import textwrap

import pytest

import velmorantix

# Makes the callable from a Module that no one keeps, lets the memory freed
# with it be allocated again and overwritten (as any later allocations
# would), then uses it and prints the result's repr.
USE_AFTER_DROP = textwrap.dedent("""
    import array, ctypes, gc, sys, velmorantix
    libc = ctypes.CDLL(None)
    libc.malloc.restype = ctypes.c_void_p
    libc.malloc.argtypes = [ctypes.c_size_t]
    libc.memset.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_size_t]
    made = eval(sys.argv[1].replace("MODULE", "velmorantix.Module()"))
    gc.collect()
    for size in range(16, 4097, 16):
        for _ in range(2):
            libc.memset(libc.malloc(size), 0xA5, size)  # kept: still in use
    print(repr(eval(sys.argv[2])))
""")

# (what is handed out, from MODULE; its use, of `made`)
CASES = {
    "encrypt, short bytes": ("MODULE.encrypt", "made(b'attack at dawn', b'01234567')"),
    "encrypt, a bytearray": ("MODULE.encrypt", "made(bytearray(b'attack at dawn'), b'k')"),
    "encrypt, long bytes": ("MODULE.encrypt", "made(bytes(range(256)) * 3, b'0123456789')"),
    "decrypt": ("MODULE.decrypt", "made(bytes(24), b'01234567')"),
    "decrypt, keeping the padding": ("MODULE.decrypt", "made(bytes(304), b'k', True)"),
    "encrypt_into": ("MODULE.encrypt_into",
                     "(lambda out: (made(b'attack', b'k', out), bytes(out)))(bytearray(8))"),
    "decrypt_into": ("MODULE.decrypt_into",
                     "(lambda out: (made(bytes(16), b'k', out), bytes(out)))(bytearray(16))"),
    "base64_encode": ("MODULE.base64_encode", "made(b'attack at dawn')"),
    "base64_decode": ("MODULE.base64_decode", "made('YXR0YWNrIGF0IGRhd24=')"),
    "encrypt_many": ("MODULE.encrypt_many", "made([b'attack', b'at', b'dawn'], b'k')"),
    "decrypt_many": ("MODULE.decrypt_many", "made([bytes(8), bytes(16)], b'k')"),
    "encrypt_records": ("MODULE.encrypt_records",
                        "made(b'attack at dawn', array.array('Q', [0, 6, 14]), b'k')"),
    "base64_decode_many": ("MODULE.base64_decode_many", "made(['YXQ=', 'ZGF3bg=='])"),
    "an encryptor": ("MODULE.encryptor(b'01234567')",
                     "made.update(b'attack at dawn') + made.finish()"),
    "a decryptor": ("MODULE.decryptor(b'01234567', keep_padding=True)",
                    "made.update(bytes(20)) + made.update(bytes(4)) + made.finish()"),
}


@pytest.fixture(scope="module")
def module() -> velmorantix.Module:
    return velmorantix.Module()


@pytest.mark.parametrize("make, use", CASES.values(), ids=CASES.keys())
def test_what_a_dropped_module_handed_out_still_works(module, make, use):
    names = {"array": array, "velmorantix": velmorantix, "module": module}
    names["made"] = eval(make.replace("MODULE", "module"), names)
    expected = repr(eval(use, names))
    ran = subprocess.run([sys.executable, "-c", USE_AFTER_DROP, make, use],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert ran.returncode == 0, ran.stderr[-3000:]
    assert ran.stdout.strip() == expected
