"""Stream: bar by bar, the same points and bits as the batch walks; its
state pickles mid-series."""
import pickle

import numpy as np
import pandas as pd
import pytest

import ortavex
from conftest import KINDS, make_series, same_bits


def pushed(stream, close, volume, start=0):
    got = {}
    for i in range(start, len(close)):
        point = stream.push(close[i], volume[i])
        if point is not None:
            got[i] = point
    return got


@pytest.mark.parametrize("kind", KINDS)
def test_same_bits_as_the_batch(kind):
    for seed, count in enumerate([1, 2, 50, 6000]):
        close, volume = make_series(kind, 100 + seed, count)
        closes = ortavex.close_points(close)
        volumes = ortavex.volume_points(close, volume)
        bars = np.flatnonzero(~np.isnan(closes))
        # Half of the bars as numpy scalars, half as Python floats and a pickle between.
        stream = ortavex.Stream()
        half = count // 2
        got = pushed(stream, close[:half], volume[:half])
        stream = pickle.loads(pickle.dumps(stream))
        assert stream.bars == half
        got.update(pushed(stream, [float(c) for c in close], [float(v) for v in volume], half))
        assert sorted(got) == bars.tolist(), "kind=%s count=%d" % (kind, count)
        for bar, (c, v) in got.items():
            assert type(c) is np.float32 and type(v) is np.float32
            assert same_bits(c, closes[bar]) and same_bits(v, volumes[bar]), (kind, count, bar)


def test_worked_case_and_state():
    stream = ortavex.Stream()
    assert stream.bars == 0 and stream.reference is None
    closes = [10, 10.2, 10.5, 9.5, 9, 8.5, 8, 9]
    volumes = [100, 1, 2, 4, 8, 16, 32, 64]
    results = [stream.push(c, volume=v) for c, v in zip(closes, volumes)]
    assert results == [None, None, (10.5, 3), None, (9, 12), None, None, None]
    assert stream.bars == 8 and stream.reference == 9
    assert "bars=8" in repr(stream)
    # Volume defaults to 0; integers and numpy scalars are real numbers too.
    other = ortavex.Stream()
    assert other.push(np.int64(10)) is None
    assert other.push(np.float64(10.5)) == (10.5, 0.0)


def test_streams_are_independent():
    a, b = ortavex.Stream(), ortavex.Stream()
    a.push(10.0)
    b.push(100.0)
    # 11 is two boxes of 0.5 above 10, and far more than three below 100.
    assert a.push(11.0) is not None and b.push(11.0) is not None
    assert a.reference == 11 and b.reference == 11


@pytest.mark.parametrize("big", [2**60 + 2**36 + 1, -(2**60 + 2**36 + 1), 2**64 - 2**39 - 1])
def test_integers_rounded_once_as_in_the_batch(big):
    # Through a double these would be rounded twice, to another float32.
    dtype = np.uint64 if big >= 2**63 else np.int64
    want = ortavex.close_points(np.array([10, big], dtype))[1]
    for value in (big, dtype(big)):
        stream = ortavex.Stream()
        stream.push(10)
        assert stream.push(value)[0] == want
    assert want != np.float32(float(big))


def test_numpy_scalars_and_missing_values_as_the_batch_reads_them():
    # A long double rounded once, as numpy casts the series; pandas' NA is NaN.
    wide = np.longdouble
    bars = np.array([wide(9.5) + wide(2) ** -20, wide(10) + wide(2) ** -21 + wide(2) ** -60],
                    dtype=np.longdouble)
    batch = ortavex.close_points(bars)
    stream = ortavex.Stream()
    assert stream.push(bars[0]) is None
    point = stream.push(bars[1])
    assert (point is None) == np.isnan(batch[1])
    if point is not None:
        assert point[0] == batch[1]
    stream = ortavex.Stream()
    stream.push(10.0)
    assert stream.push(pd.NA) is None
    point = stream.push(11.0, pd.NA)
    assert point[0] == 11 and np.isnan(point[1])
    for value in (np.timedelta64(5, "D"), np.datetime64("2020-01-01")):
        with pytest.raises(TypeError, match="close: expected a real number, got numpy"):
            stream.push(value)
