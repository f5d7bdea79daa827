"""Every kind of bad argument: the right exception, a message that names the
argument, and nothing written."""
import numpy as np
import pandas as pd
import pytest

import ortavex

GOOD = np.array([10, 10.5, 11, 9, 12], np.float32)


class Huge:
    """Looks like a series of 2^31 bars without holding one."""
    def __array__(self, dtype=None):
        return np.lib.stride_tricks.as_strided(np.zeros(1, np.float32), (2**31,), (0,))


class Unprintable:
    def __repr__(self):
        raise RuntimeError("no text")


def readonly(a):
    a = a.copy()
    a.flags.writeable = False
    return a


# (call, exception, words the message must hold)
CASES = [
    (lambda o: ortavex.close_points("12.5", out=o), TypeError, "close: expected real numbers"),
    (lambda o: ortavex.close_points(["1", "2", "3", "4", "5"], out=o), TypeError, "close:"),
    (lambda o: ortavex.close_points([1, None, 3, 4, 5], out=o), TypeError,
     "close: expected real numbers; bar 1 holds None (NoneType), not a number"),
    (lambda o: ortavex.close_points(pd.Series([10, 10.5, "1,000.5", 9, 12]), out=o), TypeError,
     "bar 2 holds '1,000.5' (str), not a number"),
    # numpy makes text of every element; the bad one is named, not the first.
    (lambda o: ortavex.close_points([1.0, 2.0, "1,000.5", 3.0, 4.0], out=o), TypeError,
     "bar 2 holds '1,000.5' (str), not a number"),
    (lambda o: ortavex.close_points(pd.Series(["10", "11", "12", "-", "9"]), out=o), TypeError,
     "bar 3 holds '-' (str), not a number"),
    (lambda o: ortavex.close_points(pd.Series(["10", "11", "12", "8", "9"]), out=o), TypeError,
     "bar 0 holds '10' (str), a number written as text; convert the series first"),
    (lambda o: ortavex.close_points(np.array([1.0, np.datetime64("2020-01-01"), 2, 3, 4],
                                             dtype=object), out=o), TypeError,
     "bar 1 holds numpy.datetime64('2020-01-01') (numpy.datetime64), not a number"),
    (lambda o: ortavex.close_points(np.array([1.0, np.timedelta64(5, "D"), 2, 3, 4],
                                             dtype=object), out=o), TypeError, "bar 1 holds"),
    (lambda o: ortavex.close_points([1.0, Unprintable(), 2, 3, 4], out=o), TypeError,
     "bar 1 holds a value (Unprintable), not a number"),
    (lambda o: ortavex.close_points(np.ones((1, 5), object), out=o), ValueError,
     "close: expected a 1-D series, got a 2-D array of shape (1, 5)"),
    (lambda o: ortavex.close_points(pd.DataFrame({"a": pd.array([1, None] * 2 + [3], "Int64")}),
                                    out=o), ValueError, "close: expected a 1-D series"),
    (lambda o: ortavex.points(pd.DataFrame({"Close": GOOD}), close=["Close"]), TypeError,
     "close: expected one column's label, got list"),
    (lambda o: ortavex.close_points([10**400, 1, 2, 3, 4], out=o), ValueError,
     "close: cannot be read as float numbers"),
    (lambda o: ortavex.close_points(np.ones(5, bool), out=o), TypeError, "boolean"),
    (lambda o: ortavex.close_points(np.ones(5, complex), out=o), TypeError, "complex"),
    (lambda o: ortavex.close_points(pd.date_range("2020", periods=5), out=o), TypeError, "close:"),
    (lambda o: ortavex.close_points(np.ones((5, 1), np.float32), out=o), ValueError,
     "close: expected a 1-D series, got a 2-D array of shape (5, 1)"),
    (lambda o: ortavex.close_points(np.float32(3), out=o), ValueError, "single number"),
    (lambda o: ortavex.close_points([[1, 2], [3]], out=o), ValueError, "close:"),
    (lambda o: ortavex.close_points(Huge()), ValueError, "2147483648 bars"),
    (lambda o: ortavex.volume_points(GOOD, Huge(), out=o), ValueError, "volume: 2147483648"),
    (lambda o: ortavex.volume_points(GOOD, "lots", out=o), TypeError, "volume:"),
    (lambda o: ortavex.volume_points(GOOD, np.ones((5, 2)), out=o), ValueError, "volume: expected a 1-D"),
    (lambda o: ortavex.volume_points(GOOD, np.ones(4), out=o), ValueError,
     "volume: 4 bars, but close has 5"),
    (lambda o: ortavex.close_points(GOOD, out=[0.0] * 5), ValueError, "out: expected a numpy.ndarray"),
    (lambda o: ortavex.close_points(GOOD, out=np.zeros(5)), ValueError, "out: expected dtype float32, got float64"),
    (lambda o: ortavex.close_points(GOOD, out=np.zeros(5, ">f4")), ValueError, "out: expected dtype float32"),
    (lambda o: ortavex.close_points(GOOD, out=np.zeros(4, np.float32)), ValueError,
     "out: 4 elements for a series of 5 bars"),
    (lambda o: ortavex.volume_points(GOOD, GOOD, out=np.zeros(6, np.float32)), ValueError, "out: 6 elements"),
    (lambda o: ortavex.close_points(GOOD, out=np.zeros((5, 1), np.float32)), ValueError, "out: expected a 1-D"),
    (lambda o: ortavex.close_points(GOOD, out=np.zeros(10, np.float32)[::2]), ValueError, "contiguous"),
    (lambda o: ortavex.close_points(GOOD, out=readonly(o)), ValueError, "out: is read-only"),
    (lambda o: ortavex.volume_points(GOOD, GOOD, out=readonly(o)), ValueError, "read-only"),
    (lambda o: ortavex.close_points(), TypeError, "close"),
    (lambda o: ortavex.close_points(GOOD, o, 3), TypeError, "at most"),
]


@pytest.mark.parametrize("call,error,words", CASES, ids=[c[2] for c in CASES])
def test_bad_arguments(call, error, words):
    out = np.full(5, 7.0, np.float32)
    close = GOOD.copy()
    with pytest.raises(error) as raised:
        call(out)
    assert words in str(raised.value)
    assert (out == 7.0).all(), "out written before the error"
    assert np.array_equal(close, GOOD)


STREAM_CASES = [
    ((("12",), {}), TypeError, "close: expected a real number, got str"),
    (((None,), {}), TypeError, "close: expected a real number, got NoneType"),
    (((True,), {}), TypeError, "got bool"),
    (((1.0, "9"), {}), TypeError, "volume: expected a real number, got str"),
    (((np.ones(2),), {}), TypeError, "got numpy.ndarray"),
    (((10**400,), {}), ValueError, "close:"),
    (((), {}), TypeError, "missing required argument 'close'"),
    (((1.0,), {"weight": 2}), TypeError, "unexpected keyword argument 'weight'"),
    (((1.0,), {"close": 2}), TypeError, "multiple values"),
    (((1.0, 2.0, 3.0), {}), TypeError, "at most 2"),
]


@pytest.mark.parametrize("args,error,words", STREAM_CASES, ids=[c[2] for c in STREAM_CASES])
def test_bad_stream_bars_change_nothing(args, error, words):
    stream = ortavex.Stream()
    stream.push(10.0, 1.0)
    with pytest.raises(error) as raised:
        stream.push(*args[0], **args[1])
    assert words in str(raised.value)
    assert stream.bars == 1 and stream.reference == np.float32(10)
    assert stream.push(10.5) == (np.float32(10.5), np.float32(0))


FRAME = pd.DataFrame({"Close": [10, 10.5, 11.0], "Volume": [1, 2, 3], "Name": list("abc")})
FRAME_CASES = [
    (lambda: ortavex.points(FRAME["Close"]), TypeError, "frame: expected a pandas.DataFrame, got Series"),
    (lambda: ortavex.points(FRAME, close="Adj Close"), KeyError, "close: no column 'Adj Close'"),
    (lambda: ortavex.points(FRAME, volume="Vol"), KeyError, "volume: no column 'Vol'"),
    (lambda: ortavex.points(FRAME[["Close"]]), KeyError, "volume=None leaves the volume out"),
    (lambda: ortavex.points(FRAME.assign(CLOSE=1.0), close="close"), ValueError,
     "columns 'Close', 'CLOSE' all match 'close'"),
    (lambda: ortavex.points(FRAME, close="Name"), TypeError, "close (column 'Name'): expected real numbers"),
    (lambda: ortavex.points(FRAME, volume="Name"), TypeError, "volume (column 'Name')"),
    (lambda: ortavex.points(pd.concat([FRAME, FRAME["Close"]], axis=1)), ValueError,
     "close: the frame has 2 columns named 'Close'"),
    (lambda: ortavex.plot(FRAME, layout="candles"), ValueError, "layout: 'candles' is not one of 'points', 'time'"),
    (lambda: ortavex.plot([1, 2, 3]), TypeError, "frame_or_points: expected a pandas.DataFrame"),
    (lambda: ortavex.plot(ortavex.points(FRAME), layout="time"), ValueError, "needs the price frame"),
]


@pytest.mark.parametrize("call,error,words", FRAME_CASES, ids=[c[2] for c in FRAME_CASES])
def test_bad_frames(call, error, words):
    with pytest.raises(error) as raised:
        call()
    assert words in str(raised.value)
