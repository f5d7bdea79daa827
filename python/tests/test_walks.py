"""close_points and volume_points against the independent reference walk, on
random and adversarial series, every input type and layout."""
import numpy as np
import pandas as pd
import pytest

import ortavex
from conftest import KINDS, assert_written, make_series, reference_points, same_bits

# Short series take the plain walk, long ones the vector lanes (several
# blocks, and several float64 conversion windows).
LENGTHS = [1, 2, 3, 9, 100, 4097, 20011]
CASES = [(kind, seed, count) for seed, (kind, count) in
         enumerate((k, n) for k in KINDS for n in LENGTHS)]


@pytest.mark.parametrize("kind,seed,count", CASES)
def test_same_points_as_the_reference(kind, seed, count):
    what = "kind=%s seed=%d count=%d" % (kind, seed, count)
    close, volume = make_series(kind, seed, count)
    found = reference_points(close, volume)
    nan = np.full(count, np.nan, np.float32)
    closes = [(bar, c) for bar, c, _ in found]
    volumes = [(bar, v) for bar, _, v in found]

    assert_written(ortavex.close_points(close), nan, closes, what + " close")
    assert_written(ortavex.volume_points(close, volume), nan, volumes, what + " volume")

    # float64 as pandas holds it: the windowed conversion gives the same.
    with np.errstate(invalid="ignore"):  # signalling NaNs of raw bits
        close64, volume64 = close.astype(np.float64), volume.astype(np.float64)
    assert_written(ortavex.close_points(close64), nan, closes, what + " f64")
    assert_written(ortavex.volume_points(close64, volume64), nan, volumes, what + " volume f64")

    # A prefilled out keeps every element that is not a point.
    before = np.arange(count, dtype=np.float32) - 7.5
    out = before.copy()
    assert ortavex.close_points(close, out=out) is out
    assert_written(out, before, closes, what + " out")
    out = before.copy()
    assert ortavex.volume_points(close, volume, out=out) is out
    assert_written(out, before, volumes, what + " volume out")


def test_result_over_an_input_as_in_c():
    close, volume = make_series("dense", 5, 30000)
    found = reference_points(close, volume)
    same = close.copy()
    ortavex.close_points(same, out=same)
    assert_written(same, close, [(b, c) for b, c, _ in found], "out=close")
    for over in ("close", "volume"):
        c, v = close.copy(), volume.copy()
        ortavex.volume_points(c, v, out=c if over == "close" else v)
        assert_written(c if over == "close" else v, close if over == "close" else volume,
                       [(b, s) for b, _, s in found], "volume out=" + over)


@pytest.mark.parametrize("shift", [1, -1, 3])
def test_out_overlapping_an_input_shifted(shift):
    # out a shifted view of the close's memory: the walk must still read the
    # closes as they were, as if out were separate memory.
    close, _ = make_series("dense", 9, 10000)
    memory = np.zeros(len(close) + 8, np.float32)
    memory[4:4 + len(close)] = close
    view = memory[4:4 + len(close)]
    out = memory[4 + shift:4 + shift + len(close)]
    expected = ortavex.close_points(close.copy())
    before = out.copy()
    ortavex.close_points(view, out=out)
    points = np.flatnonzero(~np.isnan(expected))
    assert np.array_equal(out[points], close[points])
    keep = np.setdiff1d(np.arange(len(out)), points)
    assert np.array_equal(out[keep].view(np.uint32), before[keep].view(np.uint32))


@pytest.mark.parametrize("make", [
    pytest.param(lambda c: list(map(float, c)), id="list"),
    pytest.param(lambda c: pd.Series(c.astype(np.float64)), id="series-f64"),
    pytest.param(lambda c: pd.Series(c.astype(np.float64)).astype(object), id="series-object"),
    pytest.param(lambda c: c.astype(">f4"), id="big-endian"),
    pytest.param(lambda c: np.repeat(c, 2)[::2], id="strided"),
    pytest.param(lambda c: c.astype(np.float16), id="float16"),
    pytest.param(lambda c: np.array(c, np.longdouble), id="longdouble"),
])
@pytest.mark.filterwarnings("ignore:overflow encountered in cast")  # float16
def test_every_real_input_type(make):
    close, volume = make_series("random-walk", 3, 5000)
    want = ortavex.close_points(close)
    rounded = np.asarray(make(close)).astype(np.float32)
    assert np.array_equal(ortavex.close_points(make(close)), ortavex.close_points(rounded),
                          equal_nan=True)
    if np.asarray(make(close)).dtype.itemsize >= 4:  # float16 rounds the closes further
        assert np.array_equal(ortavex.close_points(make(close)), want, equal_nan=True)
    assert np.array_equal(ortavex.volume_points(make(close), make(volume)),
                          ortavex.volume_points(rounded, np.asarray(make(volume)).astype(np.float32)),
                          equal_nan=True)


def test_pandas_nullable_numbers_read_as_points_reads_them():
    # Float64 and Int64 (convert_dtypes, dtype_backend="numpy_nullable"):
    # numpy sees objects; a missing value is NaN, as in points(frame).
    close, volume = make_series("random-walk", 5, 3000)
    close[[10, 11, 500]] = np.nan
    qty = np.nan_to_num(volume, posinf=0, neginf=0).clip(0, 2**40).astype(np.int64)
    nullable_close = pd.Series(close.astype(np.float64), dtype="Float64")
    nullable_qty = pd.Series(qty, dtype="Int64")
    nullable_qty[7] = pd.NA
    assert nullable_close.isna().sum() == 3
    plain_qty = qty.astype(np.float64)
    plain_qty[7] = np.nan
    for got in (ortavex.close_points(nullable_close),
                ortavex.close_points(pd.array(close.astype(np.float64), dtype="Float64"))):
        assert np.array_equal(got, ortavex.close_points(close), equal_nan=True)
    assert np.array_equal(ortavex.volume_points(nullable_close, nullable_qty),
                          ortavex.volume_points(close, plain_qty), equal_nan=True)
    with pytest.raises(TypeError, match="close: expected real numbers"):
        ortavex.close_points(pd.Series([True, None], dtype="boolean"))


def test_masked_values_are_missing():
    # numpy.ma: a masked close is NaN, never a point; a masked volume makes
    # the sum NaN, as a missing value does.
    close = np.ma.masked_array([10, 11, 12, 8, 20, 9], mask=[0, 0, 0, 1, 0, 0])
    volume = np.ma.masked_array([1.0, 2, 3, 4, 5, 6], mask=[0, 0, 0, 0, 0, 1])
    plain = np.array([10, 11, 12, np.nan, 20, 9])
    assert np.array_equal(ortavex.close_points(close), ortavex.close_points(plain), equal_nan=True)
    got = ortavex.volume_points(close, volume)
    assert got[4] == 4 + 5 and np.isnan(got[5])  # bar 3's volume counts, its close does not


@pytest.mark.parametrize("dtype", [np.int8, np.int32, np.int64, np.uint16, np.uint64])
def test_integers_are_rounded_as_numpy_rounds_them(dtype):
    info = np.iinfo(dtype)
    rng = np.random.default_rng(int(info.max % 1000))
    close = rng.integers(max(info.min, -5000), min(info.max, 2**40), 3000, dtype=dtype, endpoint=True)
    close[::97] = info.max  # past 2^24 for the wide types: rounds
    volume = rng.integers(0, min(info.max, 10**6), 3000, dtype=dtype)
    as_f32 = close.astype(np.float32)
    found = reference_points(as_f32, volume.astype(np.float32))
    nan = np.full(len(close), np.nan, np.float32)
    assert_written(ortavex.close_points(close), nan, [(b, c) for b, c, _ in found], str(dtype))
    assert_written(ortavex.volume_points(close, volume), nan, [(b, v) for b, _, v in found],
                   str(dtype))


@pytest.mark.parametrize("dtype,most", [(np.float32, 0.1), (np.float64, 1.6)])
def test_no_copy_of_a_float32_series_and_none_whole_of_float64(dtype, most):
    # numpy's allocations are traced: a float32 copy of 10^6 bars would be 4 MB;
    # float64 is rounded a window (256 KB a series) at a time, into two sets
    # when a second thread rounds one ahead.
    import tracemalloc
    close, volume = (a.astype(dtype) for a in make_series("random-walk", 4, 10**6))
    close.flags.writeable = volume.flags.writeable = False  # an input is only read
    out = np.zeros(len(close), np.float32)
    tracemalloc.start()
    try:
        ortavex.close_points(close, out=out)
        ortavex.volume_points(close, volume, out=out)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < most * 2**20, "%d bytes at the peak" % peak


def test_worked_cases():
    # Box 0.5 throughout: one box up at bar 2, three down at bar 4; bar 0's
    # volume never counts and bars 5-7's is dropped.
    close = [10, 10.2, 10.5, 9.5, 9, 8.5, 8, 9]
    volume = [100, 1, 2, 4, 8, 16, 32, 64]
    c = ortavex.close_points(close)
    v = ortavex.volume_points(close, volume)
    assert np.flatnonzero(~np.isnan(c)).tolist() == [2, 4]
    assert c[[2, 4]].tolist() == [10.5, 9] and v[[2, 4]].tolist() == [3, 12]
    # In single precision 0.85 -> 0.95 is one box up; in double it is not.
    assert ortavex.close_points([0.85, 0.95])[1] == np.float32(0.95)
    # +0 after a point, not -0.
    v = ortavex.volume_points([10, 10.5, 11], [5, -0.0, -0.0])
    assert v[1:].view(np.uint32).tolist() == [0, 0]
    assert ortavex.close_points([]).shape == (0,)
    # A first close of NaN: the reference never moves, nothing is written.
    assert np.isnan(ortavex.close_points([np.nan, 1, 100, 1e4])).all()


WINDOW = 65536  # bars a float64 series is rounded at a time, and point_bars walks at a time


@pytest.mark.parametrize("windows,rounding", [(3, None), (9, "thread"), (9, "here"), (9, None)])
@pytest.mark.parametrize("kind", KINDS)
def test_windows_of_float64_and_of_points_meet_exactly(kind, windows, rounding, monkeypatch):
    # Series of several windows, against the float32 walk over the whole
    # series in one call; specials placed on and beside every window edge.
    # From eight windows on a second thread rounds the doubles ahead, into
    # three sets of buffers in turn: nine windows go round them three times.
    # ORTAVEX_ROUND_AHEAD forces it either way.
    if rounding:
        monkeypatch.setenv("ORTAVEX_ROUND_AHEAD", rounding)
    count = windows * WINDOW + 17
    close, volume = make_series(kind, 77, count)
    edges = np.array([w * WINDOW + d for w in range(1, windows + 1) for d in (-1, 0, 1, 2)])
    rng = np.random.default_rng(len(kind))
    close[edges] = rng.choice([np.nan, np.inf, -np.inf, 0.0, close[edges[0]]], len(edges))
    volume[edges] = rng.choice([np.nan, -0.0, 1e30, np.inf], len(edges))
    want_close = ortavex.close_points(close)
    want_volume = ortavex.volume_points(close, volume)
    with np.errstate(invalid="ignore"):
        close64, volume64 = close.astype(np.float64), volume.astype(np.float64)

    assert_written(ortavex.close_points(close64), want_close, [], kind + " f64")
    before = np.full(count, 3.0, np.float32)
    out = before.copy()
    ortavex.close_points(close64, out=out)
    bars = np.flatnonzero(~np.isnan(want_close))
    assert_written(out, before, zip(bars, want_close[bars]), kind + " f64 out")

    for c, v in ((close64, volume64), (close, volume64), (close64, volume)):
        assert_written(ortavex.volume_points(c, v), want_volume, [], kind + " volume f64")
        out = before.copy()
        ortavex.volume_points(c, v, out=out)
        assert_written(out, before, zip(bars, want_volume[bars]), kind + " volume f64 out")

    for c, v in ((close, volume), (close64, volume64)):
        got = ortavex.points(pd.DataFrame({"Close": c, "Volume": v}))
        assert got["bar"].tolist() == bars.tolist(), kind
        assert same_bits(got["close"], want_close[bars]).all(), kind
        assert same_bits(got["volume"], want_volume[bars]).all(), kind


BLOCK = 256  # bars of a float64 close series passed at once where quiet
PART = 64  # a quarter of a block: those that leave the quiet span are walked


def quiet_doubles(count, rng, busy_from=None):
    """A quiet walk in one row, as doubles between the floats, with runs of
    NaN, lone specials at block edges and, from `busy_from` on, big moves."""
    steps = rng.normal(0, 0.004, count)
    if busy_from is not None:
        steps[busy_from:] = rng.normal(0, 0.3, count - busy_from)
    close = 60 + 30 * np.sin(np.cumsum(steps) / 8)
    for start in rng.integers(0, count - 3000, 6):
        close[start:start + rng.integers(1, 3000)] = np.nan
    edges = np.arange(PART, count, PART)
    picked = rng.choice(edges, 24) + rng.integers(-1, 2, 24)
    close[picked] = rng.choice([np.inf, -np.inf, 0.0, 1e300, -1e300, 5e-324, 1e4], 24)
    # Points in the last blocks: a staircase up, a step of 1.5 boxes.
    close[-1500:] = 61 + 1.5 * (np.arange(1500) // 300)
    return close


@pytest.mark.parametrize("rounding", [None, "here"])
@pytest.mark.parametrize("layout", ["quiet", "quiet, then busy", "busy, then quiet"])
def test_quiet_float64_blocks_give_the_float32_walk(layout, rounding, monkeypatch):
    # A quiet float64 series is passed a block at a time where no close of a
    # block leaves the quiet span, found by this thread and helpers taking
    # runs of blocks in turn; elsewhere the quarters of a block that leave it
    # are rounded and walked. Lengths that end inside a
    # block, inside a quarter of it and inside a window; a series that turns
    # busy goes on in windows.
    if rounding:
        monkeypatch.setenv("ORTAVEX_ROUND_AHEAD", rounding)
    rng = np.random.default_rng(len(layout))
    for count in (4 * WINDOW, 9 * WINDOW + 3 * BLOCK + 2 * PART + 17):
        busy_from = {"quiet": None, "quiet, then busy": count // 2 + 99,
                     "busy, then quiet": None}[layout]
        close = quiet_doubles(count, rng, busy_from)
        if layout == "busy, then quiet":
            close[:WINDOW + 5] = 60 * np.exp(np.cumsum(rng.normal(0, 0.05, WINDOW + 5)))
        with np.errstate(over="ignore"):
            rounded = close.astype(np.float32)
        want = ortavex.close_points(rounded)
        assert np.count_nonzero(~np.isnan(want)) > 20
        what = "%s, %d bars" % (layout, count)
        assert_written(ortavex.close_points(close), want, [], what)
        before = np.full(count, 3.0, np.float32)
        out = before.copy()
        ortavex.close_points(close, out=out)
        bars = np.flatnonzero(~np.isnan(want))
        assert_written(out, before, zip(bars, want[bars]), what + ", out")


def test_points_carries_the_pending_volume_across_windows():
    # One point before the first window edge and the next long after: the
    # volume between them is summed over both windows, in bar order.
    count = 2 * WINDOW + 100
    close = np.full(count, 50.0, np.float32)
    close[10:] = 52
    close[count - 5:] = 55
    volume = np.full(count, 0.1, np.float32)
    volume[WINDOW - 3:WINDOW + 3] = [-0.0, 1e9, 0.3, -1e9, 7, 2**-30]
    want = ortavex.volume_points(close, volume)
    got = ortavex.points(pd.DataFrame({"Close": close.astype(np.float64), "Volume": volume}))
    assert got["bar"].tolist() == [10, count - 5]
    assert same_bits(got["volume"], want[[10, count - 5]]).all()
    assert_written(ortavex.volume_points(close.astype(np.float64), volume), want, [], "f64")
    # The sum itself, in bar order: what the one-call walk gives.
    assert want[count - 5] == np.add.accumulate(volume[11:count - 4], dtype=np.float32)[-1]


def test_points_whatever_the_volumes_hold():
    # point_bars tells the bars a volume walk wrote from the rest by a
    # signalling NaN in its buffer, which no sum can be: volumes that are
    # signalling NaNs of every payload (that one too) neither hide a point
    # nor make one.
    close, volume = make_series("dense", 9, WINDOW + 500)
    rng = np.random.default_rng(9)
    salt = rng.random(len(volume)) < 0.3
    signalling = rng.integers(0x7F800001, 0x7FC00000, salt.sum()) | rng.choice(
        [0, 0x80000000], salt.sum())
    volume.view(np.uint32)[salt] = signalling.astype(np.uint32)
    volume.view(np.uint32)[:40] = 0x7F80DEAD
    want_close = ortavex.close_points(close)
    want_volume = ortavex.volume_points(close, volume)
    bars = np.flatnonzero(~np.isnan(want_close))
    assert len(bars) > WINDOW / 2
    got = ortavex.points(pd.DataFrame({"Close": close, "Volume": volume}))
    assert got["bar"].tolist() == bars.tolist()
    assert same_bits(got["close"], want_close[bars]).all()
    assert same_bits(got["volume"], want_volume[bars]).all()
