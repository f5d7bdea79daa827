"""Past one thread and one process: the GIL is let go during the walks, the
functions pickle, and a many-symbol frame runs through Dask on worker
processes with the result pandas gets."""
import os
import pickle
import threading

import numpy as np
import pandas as pd
import pytest

import ortavex
from conftest import make_series


def test_functions_pickle():
    for function in (ortavex.close_points, ortavex.volume_points, ortavex.points, ortavex.plot):
        assert pickle.loads(pickle.dumps(function)) is function


def test_threads_at_once_give_the_same_points(monkeypatch):
    # float32, and float64 long enough that each call rounds it on a thread
    # of its own besides, into sets of buffers that calls take from one
    # another.
    monkeypatch.setenv("ORTAVEX_ROUND_AHEAD", "thread")
    series = [make_series(kind, 7, 200000) for kind in ("random-walk", "dense", "flat", "hover")] * 2
    series += [(c.astype(np.float64), v.astype(np.float64))
               for c, v in (make_series(kind, 8, 600000) for kind in ("random-walk", "dense"))] * 3
    want = [ortavex.volume_points(c, v) for c, v in series]
    got = [None] * len(series)

    def run(i):
        for _ in range(3):
            got[i] = ortavex.volume_points(*series[i])

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(series))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for a, b in zip(want, got):
        assert np.array_equal(a, b, equal_nan=True)


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork here")
def test_a_forked_child_walks_with_threads_of_its_own():
    # The helpers' threads are kept between calls; a forked child has none
    # of them, and a call there that handed its work to them would wait for
    # ever.
    rng = np.random.default_rng(9)
    close = 60 + 30 * np.sin(np.cumsum(rng.normal(0, 0.004, 3_000_000)) / 8)  # quiet
    volume = rng.uniform(0, 1e6, close.size)
    want = ortavex.close_points(close), ortavex.volume_points(close, volume)
    read, write = os.pipe()
    child = os.fork()
    if child == 0:
        ok = (np.array_equal(ortavex.close_points(close), want[0], equal_nan=True) and
              np.array_equal(ortavex.volume_points(close, volume), want[1], equal_nan=True))
        os.write(write, b"1" if ok else b"0")
        os._exit(0)
    os.close(write)
    try:
        import select
        ready, _, _ = select.select([read], [], [], 60)
        assert ready, "the child's walks did not finish within a minute"
        assert os.read(read, 1) == b"1"
    finally:
        os.close(read)
        if not ready:
            os.kill(child, 9)
        os.waitpid(child, 0)


def symbol_frame(symbols=24, bars=3000):
    parts = []
    for s in range(symbols):
        close, volume = make_series(["random-walk", "dense", "specials"][s % 3], s, bars)
        parts.append(pd.DataFrame({
            "symbol": "S%02d" % s,
            "Date": pd.date_range("2001-01-01", periods=bars, freq="D"),
            "Close": close.astype(np.float64), "Volume": np.nan_to_num(volume).astype(np.float64)}))
    return pd.concat(parts, ignore_index=True)


def points_of(group):
    # A group's rows may come in any order from the shuffle: walk them in time order.
    found = ortavex.points(group.set_index("Date").sort_index())
    return found.assign(symbol=group["symbol"].iloc[0]).reset_index()


def in_order(frame):
    return frame.sort_values(["symbol", "bar"]).reset_index(drop=True)


META = pd.DataFrame({"Date": pd.Series(dtype="datetime64[ns]"), "bar": pd.Series(dtype=np.int64),
                     "close": pd.Series(dtype=np.float32), "volume": pd.Series(dtype=np.float32),
                     "symbol": pd.Series(dtype=object)})


def test_dask_on_worker_processes():
    dd = pytest.importorskip("dask.dataframe")
    distributed = pytest.importorskip("distributed")
    frame = symbol_frame()
    want = in_order(frame.groupby("symbol", group_keys=False).apply(points_of))
    assert want["symbol"].nunique() >= 20  # a specials series may start at NaN: no points
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                  dashboard_address=None, silence_logs=40) as cluster, \
            distributed.Client(cluster) as client:
        assert all(w["nthreads"] == 2 for w in client.scheduler_info()["workers"].values())
        # Rows in no order, as files read in pieces and shuffled give them.
        parts = dd.from_pandas(frame.sample(frac=1, random_state=1), npartitions=6, sort=False)
        got = parts.groupby("symbol").apply(points_of, meta=META).compute()
        # Worker processes run the compiled walks too, not only the client.
        pids = client.run(lambda: __import__("os").getpid())
        assert len(set(pids.values())) == 2
    pd.testing.assert_frame_equal(in_order(got), want)
