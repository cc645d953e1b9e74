"""examples/dask_column.py: a column of CSV files encrypted where the files
are read, on a real (local) cluster of worker processes and partition by
partition, and the check that reads it back."""

import glob
import logging
import os

import pytest

for needed in ("dask", "distributed", "pandas"):
    pytest.importorskip(needed, reason=f"{needed} is not installed (Debian: python3-dask "
                                       "python3-distributed python3-pandas)")

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")


@pytest.fixture
def example(monkeypatch):
    # The workers are spawned with this process's sys.path, so they import
    # the example's functions by name as this process does.
    monkeypatch.syspath_prepend(os.path.normpath(EXAMPLES))
    import dask_column
    return dask_column


# distributed's own use of tornado, not this package's.
@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_two_worker_processes_encrypt_the_files_and_read_them_back(example, tmp_path):
    import distributed

    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                                  dashboard_address=None, silence_logs=logging.ERROR,
                                  timeout=60) as cluster, \
            distributed.Client(cluster, timeout=60) as client:
        assert example.run(str(tmp_path), partitions=8, rows=25_000)
        assert len(client.scheduler_info()["workers"]) == 2
    assert len(glob.glob(str(tmp_path / "sealed-*.csv"))) == 8


@pytest.fixture
def sample(example, tmp_path):
    import dask

    with dask.config.set(scheduler="sync"):
        example.write_sample(str(tmp_path), partitions=3, rows=400)
    return str(tmp_path / "plain-*.csv"), str(tmp_path / "sealed-*.csv")


def test_each_value_is_encrypted_as_one_call_would(example, sample):
    import dask
    import pandas as pd
    import velmorantix

    inputs, outputs = sample
    with dask.config.set(scheduler="sync"):
        written = example.encrypt_files(inputs, outputs, "name", example.KEY)
    assert [os.path.basename(name) for name in written] == \
        ["sealed-00000.csv", "sealed-00001.csv", "sealed-00002.csv"]
    module = velmorantix.Module()
    plain = pd.concat(pd.read_csv(name, **example.CSV_READ) for name in sorted(glob.glob(inputs)))
    sealed = pd.concat(pd.read_csv(name, **example.CSV_READ) for name in written)
    assert list(sealed["id"]) == list(plain["id"]) == list(range(1200))
    assert list(sealed["name"]) == [module.base64_encode(module.encrypt(text.encode(), example.KEY))
                                    for text in plain["name"]]
    # Empty names stay empty values through the CSV files both ways.
    assert plain["name"].iloc[97 * 5] == "" and sealed["name"].iloc[97 * 5] == ""


def test_the_check_finds_a_value_altered_after_encryption(example, sample):
    import dask
    import pandas as pd

    inputs, outputs = sample
    with dask.config.set(scheduler="sync"):
        example.encrypt_files(inputs, outputs, "name", example.KEY)
        assert list(example.check_files(inputs, outputs, "name", example.KEY)["wrong"]) == [0] * 3
        second = sorted(glob.glob(outputs))[1]
        frame = pd.read_csv(second, **example.CSV_READ)
        frame.loc[5, "name"] = frame.loc[6, "name"]
        frame.to_csv(second, index=False)
        counts = example.check_files(inputs, outputs, "name", example.KEY)
    assert list(counts["rows"]) == [400] * 3 and list(counts["wrong"]) == [0, 400, 0]
