#!/usr/bin/env python3
"""Decrypts a column of Base64 ciphertext in a Dask dataframe: each worker
takes a partition at a time and decrypts the whole of it in two calls
(base64_decode_many, then decrypt_many), not one call a row.

    python3 examples/dask_column.py                  # a local cluster, 2 worker processes
    python3 examples/dask_column.py scheduler:8786   # a running cluster

The Module given to map_partitions travels to the workers as what it was
opened from and is opened again there, so the package must be installed on
every worker (and the module file at that path, when one was given).
Needs dask, distributed and pandas (Debian: python3-dask python3-distributed
python3-pandas).
"""

from __future__ import annotations

import logging
import sys
from typing import Optional

import dask.dataframe as dd
import pandas as pd

import velmorantix

KEY = b"0123456789abcdef"  # stands for a key each worker would read from its own store


def decrypt_partition(texts: pd.Series, module: velmorantix.Module, key: bytes) -> pd.Series:
    """One partition's column, decrypted: a Series of bytes on the same index."""
    plain = module.decrypt_many(module.base64_decode_many(texts), key)
    return pd.Series(plain, index=texts.index, name=texts.name, dtype=object)


def decrypt_column(column: dd.Series, key: bytes,
                   module: Optional[velmorantix.Module] = None) -> dd.Series:
    """The column decrypted, lazily, partition by partition."""
    module = module if module is not None else velmorantix.Module()
    return column.map_partitions(decrypt_partition, module, key, meta=(column.name, object))


def sample_frame(count: int, key: bytes, module: velmorantix.Module) -> pd.DataFrame:
    """count rows of an id and its sealed name (Base64 of its ciphertext),
    of lengths that vary, some empty."""
    names = [b"customer %d " % i + b"x" * (i % 23) if i % 97 else b"" for i in range(count)]
    sealed = module.base64_encode_many(module.encrypt_many(names, key))
    return pd.DataFrame({"id": range(count), "sealed": sealed})


def run(client, count: int = 200_000, partitions: int = 8, timeout: float = 120) -> bool:
    """Decrypts a sample frame on the client's cluster and compares the
    result with decrypting it here in one go."""
    module = velmorantix.Module()
    frame = sample_frame(count, KEY, module)
    distributed_frame = dd.from_pandas(frame, npartitions=partitions)
    plain = decrypt_column(distributed_frame["sealed"], KEY, module)
    computed = client.compute(plain).result(timeout=timeout)
    local = decrypt_partition(frame["sealed"], module, KEY)
    return computed.sort_index().equals(local)


def main(argv: list) -> int:
    import distributed

    if len(argv) > 1:
        client = distributed.Client(argv[1], timeout=30)
    else:
        cluster = distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                                           dashboard_address=None,
                                           silence_logs=logging.ERROR)
        client = distributed.Client(cluster)
    with client:
        same = run(client)
    print("the cluster's result equals the local one" if same else "the results differ")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
