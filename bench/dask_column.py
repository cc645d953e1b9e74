#!/usr/bin/env python3
"""One process against local Dask clusters of 2 and 4 worker processes, on
the recipe of examples/dask_column.py: a column of CSV files encrypted
(encrypt_many, then base64_encode_many, a partition at a time) into CSV
files, each file read, encrypted and written where its task runs. The one
process does the same with pandas alone, file by file, in a process of its
own (timed from inside, without its start).

For contrast, the way that does not pay: a frame held by the client,
encrypted in that one process, against the same frame shipped to 4
workers and the result shipped back (dd.from_pandas, compute).

    PYTHONPATH=PREFIX/lib/python3/dist-packages python3 bench/dask_column.py
    python3 bench/dask_column.py --records 8000000 --partitions 32 --rounds 5 --cpus 2-6

The CPUs of --cpus (five) are one each: the client and the scheduler on the
first, the one process and each worker on one of the others (pinned from
inside each worker process, every thread). Each cluster is started and
warmed before its run is timed, as a cluster that is already there, and
closed after it; each round runs every subject once, in an order that
turns round by round, so a slow spell of the machine falls on all of them.
The figures are medians over the rounds, with the lowest and highest; the
ratios are those of each round's pair.
Needs dask, distributed and pandas (Debian: python3-dask python3-distributed
python3-pandas).
"""

from __future__ import annotations

import argparse
import contextlib
import glob
import logging
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple

import dask.dataframe as dd
import distributed
import pandas as pd

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
import dask_column  # noqa: E402  (the recipe itself)

import velmorantix  # noqa: E402


def cpu_list(text: str) -> List[int]:
    cpus: List[int] = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus += range(int(first), int(last or first) + 1)
    return cpus


def pin(cpu: int) -> int:
    """Pins every thread of this process to one CPU (threads made later
    inherit it from the one that makes them)."""
    for thread in os.listdir("/proc/self/task"):
        os.sched_setaffinity(int(thread), {cpu})
    return cpu


def warm() -> None:
    """What a worker that has run tasks before has done already."""
    import dask_column  # noqa: F401
    velmorantix.Module()


@contextlib.contextmanager
def cluster_of(workers: int, cpus: List[int]) -> Iterator[Optional[distributed.Client]]:
    """A local cluster of that many worker processes (none: no cluster),
    each pinned to one of cpus and warmed, as the current client's."""
    if not workers:
        yield None
        return
    with distributed.LocalCluster(n_workers=workers, processes=True, threads_per_worker=1,
                                  dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
            distributed.Client(cluster) as client:
        addresses = sorted(client.scheduler_info()["workers"])
        for address, cpu in zip(addresses, cpus):
            client.run(pin, cpu, workers=[address])
        client.run(warm)
        with client.as_current():
            yield client


def run_one_process(folder: str) -> None:
    """The one process's run, in a process of its own: prints its time."""
    module = velmorantix.Module()
    inputs = sorted(glob.glob(os.path.join(folder, "plain-*.csv")))
    start = time.perf_counter()
    for source in inputs:
        target = os.path.join(folder, "sealed-" + os.path.basename(source)[len("plain-"):])
        dask_column.encrypt_file(source, target, "name", dask_column.KEY, module)
    print(time.perf_counter() - start)


def main() -> int:
    if sys.argv[1:2] == ["--one-process"]:
        run_one_process(sys.argv[2])
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--records", type=int, default=8_000_000)
    parser.add_argument("--partitions", type=int, default=32)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cpus", default="", help="five CPUs, as 2-6 or 2,4,6,8,10")
    parser.add_argument("--folder", default=None,
                        help="where the files go (default: a temporary one)")
    options = parser.parse_args()
    cpus = cpu_list(options.cpus) if options.cpus else sorted(os.sched_getaffinity(0))[:5]
    if len(cpus) < 5:
        sys.exit("needs five CPUs (--cpus)")
    rows = options.records // options.partitions
    records = rows * options.partitions
    folder = tempfile.mkdtemp(prefix="velmorantix-dask-bench-", dir=options.folder)
    module = velmorantix.Module()
    key = dask_column.KEY
    pin(cpus[0])
    try:
        with cluster_of(4, cpus[1:]) as client:
            dask_column.write_sample(folder, options.partitions, rows)
        inputs = sorted(glob.glob(os.path.join(folder, "plain-*.csv")))
        held = pd.concat((pd.read_csv(name, **dask_column.CSV_READ) for name in inputs),
                         ignore_index=True)
        print(f"{records:,} records in {options.partitions} CSV files"
              f" ({sum(os.path.getsize(name) for name in inputs) / 2**20:.0f} MiB) in {folder};"
              f" client on CPU {cpus[0]}, one process and workers on {cpus[1:]}")

        def one_process(client: None) -> float:
            # A process of its own, as a script with pandas alone would be;
            # timed inside, without its start.
            done = subprocess.run(
                [sys.executable, os.path.abspath(__file__), "--one-process", folder],
                preexec_fn=lambda: os.sched_setaffinity(0, {cpus[1]}), check=True,
                capture_output=True, text=True)
            return float(done.stdout)

        def on_workers(client: distributed.Client) -> None:
            dask_column.encrypt_files(os.path.join(folder, "plain-*.csv"),
                                      os.path.join(folder, "sealed-*.csv"), "name", key, module)

        def held_in_one_process(client: None) -> None:
            os.sched_setaffinity(0, {cpus[1]})
            try:
                dask_column.encrypt_partition(held, "name", module, key)
            finally:
                os.sched_setaffinity(0, {cpus[0]})

        def shipped_to_workers(client: distributed.Client) -> None:
            frame = dd.from_pandas(held, npartitions=options.partitions)
            frame.map_partitions(dask_column.encrypt_partition, "name", module, key,
                                 meta=frame).compute()

        # name: (workers, what is timed)
        subjects: Dict[str, Tuple[int, Callable[[Any], Optional[float]]]] = {
            "files: one process": (0, one_process),
            "files: 2 workers": (2, on_workers),
            "files: 4 workers": (4, on_workers),
            "held by the client: one process": (0, held_in_one_process),
            "held by the client: shipped to 4 workers": (4, shipped_to_workers),
        }
        names = list(subjects)
        times: Dict[str, List[float]] = {name: [] for name in names}
        for round_number in range(options.rounds + 1):
            order = names[round_number % len(names):] + names[:round_number % len(names)]
            for name in order:
                workers, subject = subjects[name]
                # Each cluster only for its own runs: even idle, a worker's
                # periodic work (its heartbeats, its profiler) takes a share
                # of its CPU from whatever else runs there.
                with cluster_of(workers, cpus[1:]) as client:
                    start = time.perf_counter()
                    measured = subject(client)
                    elapsed = time.perf_counter() - start if measured is None else measured
                if round_number:  # the first round only warms up
                    times[name].append(elapsed)
            print(f"round {round_number}{' (warm-up)' if not round_number else ''}: " +
                  ", ".join(f"{name} {times[name][-1]:.2f} s" if round_number else name
                            for name in names), flush=True)

        # The last run's files read back right.
        with cluster_of(4, cpus[1:]):
            counts = dask_column.check_files(os.path.join(folder, "plain-*.csv"),
                                             os.path.join(folder, "sealed-*.csv"), "name", key)
        if int(counts["rows"].sum()) != records or int(counts["wrong"].sum()):
            sys.exit("the encrypted files do not read back as the input")

        def spread(values: List[float]) -> str:
            return f"{statistics.median(values):.2f} ({min(values):.2f}-{max(values):.2f})"

        print(f"\n{'subject':42} {'seconds, median (range)':>24} {'M records/s':>12}"
              f" {'vs one process, median (range)':>32}")
        pairs = {"files": "files: one process",
                 "held by the client": "held by the client: one process"}
        for name in names:
            base = times[pairs[name.split(":")[0]]]
            ratios = [b / t for b, t in zip(base, times[name])]
            print(f"{name:42} {spread(times[name]):>24}"
                  f" {records / statistics.median(times[name]) / 1e6:>12.2f}"
                  f" {spread(ratios) + 'x':>32}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
