#!/usr/bin/env python3
"""Records per second from Python: the batch calls (encrypt_records over one
buffer and its offsets, encrypt_many over a list of bytes) beside a loop of
Module.encrypt and the per-record loops of pycryptodome and pyca/cryptography
where they are installed (python3-pycryptodome, python3-cryptography), for
records of 8, 16 and 40 bytes under a single and a triple key. pyca/cryptography
has no single DES: under the single key its subject is triple DES with that
key three times, which gives single DES's ciphertext at three times its work,
and is named so.

    PYTHONPATH=PREFIX/lib/python3/dist-packages python3 bench/python_records.py
    python3 bench/python_records.py --records 200000 --runs 3 --cpus 10,11

Each figure is the median of --runs timed runs, with the spread (lowest and
highest) beside it; the subjects of one size and key take turns, run by run,
so a slow spell of the machine falls on all of them. The process is pinned to --cpus where the system allows,
so runs do not wander between cores. A single 16-byte encrypt() is also
timed against pycryptodome's encrypt() on a cipher object made once.
"""

from __future__ import annotations

import argparse
import array
import itertools
import os
import statistics
import sys
import time
import timeit
from typing import Callable, Dict, List, Optional, Tuple

import velmorantix

KEYS = {"single": b"01234567", "triple": b"0123456789abcdef"}
SIZES = (8, 16, 40)


def records_of(count: int, size: int) -> List[bytes]:
    # Distinct records, so nothing can be shared between them.
    pattern = bytes(range(256)) * 2
    return [(i.to_bytes(8, "little") + pattern[i % 256:])[:size] for i in range(count)]


def pycryptodome_des():
    for name in ("Crypto.Cipher.DES", "Cryptodome.Cipher.DES"):  # Debian's is Cryptodome
        try:
            module = __import__(name, fromlist=["DES"])
        except ImportError:
            continue
        return module
    return None


def peers(key: bytes) -> Dict[str, Callable[[], Callable[[bytes], bytes]]]:
    """Per-record encrypt functions of the other libraries, their cipher
    objects made once, as a careful caller would."""
    found: Dict[str, Callable[[], Callable[[bytes], bytes]]] = {}
    des = pycryptodome_des()
    if des is not None:
        if len(key) <= 8:
            cipher = des.new(key.ljust(8, b"\0"), des.MODE_ECB)
        else:
            des3 = __import__(des.__name__.replace(".DES", ".DES3"), fromlist=["DES3"])
            try:
                cipher = des3.new(key, des3.MODE_ECB)
            except ValueError:  # refuses keys that degrade to single DES
                cipher = None
        if cipher is not None:
            found["pycryptodome loop"] = lambda c=cipher: c.encrypt
    try:
        from cryptography.hazmat.primitives.ciphers import Cipher, modes
        try:
            from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
        except ImportError:
            from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            whole = key.ljust(8, b"\0") if len(key) <= 8 else key
            encryptor = Cipher(TripleDES(whole), modes.ECB()).encryptor()
        name = "cryptography loop" if len(key) > 8 else "cryptography 3DES loop (K1=K2=K3)"
        found[name] = lambda e=encryptor: e.update
    except ImportError:
        pass
    return found


def padded(records: List[bytes]) -> List[bytes]:
    # The peers take whole blocks only; padding is left out of their time.
    return [r + bytes(-len(r) % 8) for r in records]


def time_interleaved(calls: Dict[str, Callable[[], object]], runs: int) -> Dict[str, List[float]]:
    """Each call's times, the calls taking turns in each round."""
    for call in calls.values():
        call()  # untimed: the first run also pays for the process's first touch of its memory
    times: Dict[str, List[float]] = {name: [] for name in calls}
    for _ in range(runs):
        for name, call in calls.items():
            start = time.perf_counter()
            call()
            times[name].append(time.perf_counter() - start)
    return times


def pin(cpus: Optional[str]) -> str:
    if not cpus or not hasattr(os, "sched_setaffinity"):
        return "not pinned"
    wanted = {int(c) for part in cpus.split(",") for c in
              (range(int(part.split("-")[0]), int(part.split("-")[1]) + 1) if "-" in part
               else [int(part)])}
    try:
        os.sched_setaffinity(0, wanted)
    except OSError as error:
        return f"not pinned ({error})"
    return "pinned to CPUs " + ",".join(map(str, sorted(os.sched_getaffinity(0))))


def rate(count: int, seconds: float) -> float:
    return count / seconds / 1e6


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--records", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cpus", default="10,11", help="CPUs to pin to (10,11 or 10-11)")
    args = parser.parse_args()

    where = pin(args.cpus)
    module = velmorantix.Module()
    print(f"Python {sys.version.split()[0]}, velmorantix {velmorantix.__version__}, "
          f"{args.records} records, {args.runs} runs, {where}")
    print("M records/s: median (lowest-highest)")
    print(f"{'size':>4} {'mode':<7} {'call':<34} {'median':>8}  spread")

    table: Dict[Tuple[int, str, str], float] = {}
    for size, (mode, key) in itertools.product(SIZES, KEYS.items()):
        records = records_of(args.records, size)
        data = b"".join(records)
        offsets = array.array("Q", range(0, len(data) + 1, size))
        blocks = padded(records)
        expected = module.encrypt_many(records, key)
        encrypt = module.encrypt
        calls: Dict[str, Callable[[], object]] = {
            "encrypt_records": lambda: module.encrypt_records(data, offsets, key),
            "encrypt_many": lambda: module.encrypt_many(records, key),
            "Module.encrypt loop": lambda: [encrypt(r, key) for r in records],
        }
        for name, make in peers(key).items():
            calls[name] = lambda f=make(): [f(b) for b in blocks]
        assert module.encrypt_records(data, offsets, key)[0] == b"".join(expected)
        for name, times in time_interleaved(calls, args.runs).items():
            median = rate(args.records, statistics.median(times))
            table[(size, mode, name)] = median
            print(f"{size:>4} {mode:<7} {name:<34} {median:8.2f}  "
                  f"({rate(args.records, max(times)):.2f}-{rate(args.records, min(times)):.2f})")
            sys.stdout.flush()

    # One short call, pycryptodome's reused cipher object beside it, taken
    # in turns so both see the same machine.
    des = pycryptodome_des()
    block, key = bytes(range(16)), KEYS["single"]
    singles: Dict[str, List[float]] = {"Module.encrypt": []}
    if des is not None:
        cipher = des.new(key, des.MODE_ECB)
        singles["pycryptodome encrypt"] = []
    number = 100_000
    for _ in range(args.runs):
        singles["Module.encrypt"].append(
            timeit.timeit(lambda: module.encrypt(block, key), number=number) / number)
        if des is not None:
            singles["pycryptodome encrypt"].append(
                timeit.timeit(lambda: cipher.encrypt(block), number=number) / number)
    print("\nOne 16-byte encrypt, single key: ns a call, median (lowest-highest)")
    for name, times in singles.items():
        print(f"  {name:<22} {statistics.median(times) * 1e9:7.0f}  "
              f"({min(times) * 1e9:.0f}-{max(times) * 1e9:.0f})")

    print("\nGoals")
    print(f"  encrypt_records, 16 bytes single: {table[(16, 'single', 'encrypt_records')]:.1f} "
          "M records/s (goal 25)")
    peer = table.get((16, "single", "pycryptodome loop"))
    if peer:
        for size, mode in itertools.product(SIZES, KEYS):
            theirs = table.get((size, mode, "pycryptodome loop"))
            if theirs:
                print(f"  encrypt_many / pycryptodome loop, {size} bytes {mode}: "
                      f"{table[(size, mode, 'encrypt_many')] / theirs:.1f}x (goal 10x)")
        ours = statistics.median(singles["Module.encrypt"])
        theirs_single = statistics.median(singles["pycryptodome encrypt"])
        print(f"  one 16-byte encrypt: {theirs_single / ours:.2f}x pycryptodome's speed "
              "(goal 1x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
