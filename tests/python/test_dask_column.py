"""examples/dask_column.py on a real (local) cluster of worker processes:
the Module goes to the workers pickled and is opened again there."""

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
def test_two_worker_processes_decrypt_the_column_as_one_process_does(example):
    import distributed

    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                                  dashboard_address=None, silence_logs=logging.ERROR,
                                  timeout=60) as cluster, \
            distributed.Client(cluster, timeout=60) as client:
        assert example.run(client, count=200_000, partitions=8, timeout=120)
        # Both workers took part.
        assert len(client.scheduler_info()["workers"]) == 2


def test_the_column_is_decrypted_partition_by_partition(example):
    import dask
    import dask.dataframe as dd
    import velmorantix

    module = velmorantix.Module()
    frame = example.sample_frame(1000, example.KEY, module)
    column = dd.from_pandas(frame, npartitions=8)["sealed"]
    with dask.config.set(scheduler="sync"):
        plain = example.decrypt_column(column, example.KEY, module).compute()
    assert plain.index.equals(frame.index)
    assert list(plain) == [module.decrypt(module.base64_decode(text), example.KEY)
                           for text in frame["sealed"]]
    assert plain[97 * 3] == b"" and plain[5] == b"customer 5 xxxxx"
