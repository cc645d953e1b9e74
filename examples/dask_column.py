#!/usr/bin/env python3
"""Encrypts a column of a table kept in CSV files, with Dask: each worker
reads its own files, encrypts the column a partition at a time in two
calls (encrypt_many, then base64_encode_many: not one call a row) and
writes the result as CSV files of its own. Neither the data nor the result
passes through the client, which only sends the task graph and gets the
names of the files written; that is what makes more workers pay (data that
starts in the client would first be shipped to them, which costs more than
encrypting it).

    python3 examples/dask_column.py                     # 4 local workers, a temporary folder
    python3 examples/dask_column.py scheduler:8786 DIR  # a cluster, a folder its workers share

The example writes sample input (made on the workers, as if read from
storage), encrypts its "name" column into sealed-*.csv, then reads that
back on the workers, decrypts it and compares it with the input there. The
Module given to map_partitions travels to the workers as what it was opened
from and is opened again there, so the package must be installed on every
worker (and the module file at that path, when one was given). Needs dask,
distributed and pandas (Debian: python3-dask python3-distributed
python3-pandas).
"""

from __future__ import annotations

import logging
import os
import sys
import tempfile
from typing import List, Optional

import dask.dataframe as dd
import pandas as pd

import velmorantix

KEY = b"0123456789abcdef"  # stands for a key each worker would read from its own store

# Read every field as the text it is: an empty name stays "" (not a
# missing value), and a name such as "NA" stays "NA".
CSV_READ = {"dtype": {"id": "int64", "name": object}, "keep_default_na": False,
            "na_filter": False}


def sample_partition(number: int, rows: int) -> pd.DataFrame:
    """One partition of sample input: ids and names of lengths that vary,
    some of them empty."""
    first = number * rows
    names = ["customer %d %s" % (i, "x" * (i % 23)) if i % 97 else "" for i in
             range(first, first + rows)]
    return pd.DataFrame({"id": range(first, first + rows), "name": names})


# Files are numbered with leading zeros, so that their names sort in the
# order of the partitions they hold.
NUMBERED = "{:05d}".format


def write_sample(folder: str, partitions: int, rows: int) -> List[str]:
    """Sample input as CSV files, each made and written by a worker; with a
    distributed Client active, on its cluster."""
    frame = dd.from_map(sample_partition, range(partitions), rows=rows,
                        meta=sample_partition(0, 0))
    return frame.to_csv(os.path.join(folder, "plain-*.csv"), index=False,
                        name_function=NUMBERED)


def encrypt_partition(frame: pd.DataFrame, column: str, module: velmorantix.Module,
                      key: bytes) -> pd.DataFrame:
    """The partition with its column replaced by the Base64 text of its
    ciphertext, each value encrypted on its own (UTF-8)."""
    plain = [text.encode("utf-8") for text in frame[column]]
    sealed = module.base64_encode_many(module.encrypt_many(plain, key))
    return frame.assign(**{column: pd.Series(sealed, index=frame.index, dtype=object)})


def decrypt_partition(frame: pd.DataFrame, column: str, module: velmorantix.Module,
                      key: bytes) -> pd.DataFrame:
    """The reverse of encrypt_partition."""
    plain = module.decrypt_many(module.base64_decode_many(frame[column]), key)
    texts = [value.decode("utf-8") for value in plain]
    return frame.assign(**{column: pd.Series(texts, index=frame.index, dtype=object)})


def encrypt_files(inputs: str, outputs: str, column: str, key: bytes,
                  module: Optional[velmorantix.Module] = None) -> List[str]:
    """Encrypts column of the CSV files that the pattern inputs names (a
    partition a file, in the order of their names) into the files of the
    pattern outputs (one "*" for the partition's number), each where it is
    read; returns the names written."""
    module = module if module is not None else velmorantix.Module()
    frame = dd.read_csv(inputs, blocksize=None, **CSV_READ)
    sealed = frame.map_partitions(encrypt_partition, column, module, key, meta=frame)
    return sealed.to_csv(outputs, index=False, name_function=NUMBERED)


def encrypt_file(source: str, target: str, column: str, key: bytes,
                 module: velmorantix.Module) -> None:
    """What one task does, in one process with pandas alone: one file read,
    encrypted and written."""
    frame = pd.read_csv(source, **CSV_READ)
    encrypt_partition(frame, column, module, key).to_csv(target, index=False)


def mismatches(plain: pd.DataFrame, sealed: pd.DataFrame, column: str,
               module: velmorantix.Module, key: bytes) -> pd.DataFrame:
    opened = decrypt_partition(sealed, column, module, key)
    same = opened["id"].equals(plain["id"]) and opened[column].equals(plain[column])
    return pd.DataFrame({"rows": [len(plain)], "wrong": [0 if same else len(plain)]})


def check_files(inputs: str, outputs: str, column: str, key: bytes,
                module: Optional[velmorantix.Module] = None) -> pd.DataFrame:
    """Decrypts the encrypted files where they are read and compares them
    with the input files there: one row a partition, its count of rows and
    of wrong ones (all of it, if any value differs)."""
    module = module if module is not None else velmorantix.Module()
    plain = dd.read_csv(inputs, blocksize=None, **CSV_READ)
    sealed = dd.read_csv(outputs, blocksize=None, **CSV_READ)
    meta = pd.DataFrame({"rows": pd.Series(dtype="int64"), "wrong": pd.Series(dtype="int64")})
    return dd.map_partitions(mismatches, plain, sealed, column, module, key, meta=meta,
                             align_dataframes=False).compute()


def run(folder: str, partitions: int = 8, rows: int = 25_000) -> bool:
    """The whole example on the active Client's cluster: sample input,
    encrypted, then checked against itself."""
    write_sample(folder, partitions, rows)
    inputs, outputs = (os.path.join(folder, name) for name in ("plain-*.csv", "sealed-*.csv"))
    written = encrypt_files(inputs, outputs, "name", KEY)
    counts = check_files(inputs, outputs, "name", KEY)
    return len(written) == partitions and int(counts["rows"].sum()) == partitions * rows \
        and int(counts["wrong"].sum()) == 0


def main(argv: list) -> int:
    import distributed

    if len(argv) > 2:
        with distributed.Client(argv[1], timeout=30):
            same = run(argv[2])
    else:
        with distributed.LocalCluster(n_workers=4, processes=True, threads_per_worker=1,
                                      dashboard_address=None,
                                      silence_logs=logging.ERROR) as cluster, \
                distributed.Client(cluster), \
                tempfile.TemporaryDirectory(prefix="velmorantix-dask-") as folder:
            same = run(folder)
    print("encrypted on the cluster and read back right" if same
          else "the encrypted files do not read back as the input")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
