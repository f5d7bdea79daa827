"""points(frame) on the bundled sample and on frames as users hold them."""
import numpy as np
import pandas as pd
import pytest

import ortavex
from conftest import SAMPLE, make_series, reference, reference_points, same_bits


def test_the_sample_as_the_reference_reads_it(sample_frame):
    # The reference parses the file's decimals straight to float32.
    want = reference.expected_rows(SAMPLE.read_bytes())
    got = ortavex.points(sample_frame)
    assert len(got) == len(want) > 100
    assert got["bar"].tolist() == [bar for bar, _, _, _ in want]
    assert list(got.index.strftime("%Y-%m-%d")) == [date for _, date, _, _ in want]
    assert same_bits(got["close"], [c for _, _, c, _ in want]).all()
    assert same_bits(got["volume"], [v for _, _, _, v in want]).all()
    assert isinstance(got.index, pd.DatetimeIndex) and got.index.name == "Date"
    assert got.dtypes.to_dict() == {"bar": np.int64, "close": np.float32, "volume": np.float32}


def test_labels_columns_and_no_volume():
    close, volume = make_series("dense", 11, 3000)
    index = pd.Index(["row%d" % i for i in range(3000)], name="id")
    qty = np.nan_to_num(volume, posinf=0, neginf=0).clip(0, 2**40).astype(np.int64)
    frame = pd.DataFrame({"px": close.astype(np.float64), "qty": qty, "other": 1}, index=index)
    found = reference_points(close, frame["qty"].to_numpy().astype(np.float32))
    got = ortavex.points(frame, close="px", volume="qty")
    assert got.index.tolist() == ["row%d" % b for b, _, _ in found]
    assert same_bits(got["volume"], [v for _, _, v in found]).all()
    # Names in another case find the one column of that name.
    renamed = ortavex.points(frame.rename(columns={"px": "Close", "qty": "VOLUME"}),
                             close="close", volume="Volume")
    pd.testing.assert_frame_equal(renamed, got)
    closes_only = ortavex.points(frame, close="px", volume=None)
    assert list(closes_only.columns) == ["bar", "close"]
    assert closes_only["bar"].tolist() == got["bar"].tolist()


def test_nullable_and_empty_frames():
    frame = pd.DataFrame({"Close": pd.array([10, None, 11, 9, None, 12], dtype="Float64"),
                          "Volume": pd.array([1, 2, None, 4, 5, 6], dtype="Int64")})
    got = ortavex.points(frame)
    # A missing close is NaN, never a point; a missing volume makes the sum NaN.
    assert got["bar"].tolist() == [2, 3, 5]
    assert np.isnan(got["volume"].iloc[0]) and got["volume"].iloc[1:].tolist() == [4, 11]
    empty = ortavex.points(pd.DataFrame({"Close": [], "Volume": []}))
    assert len(empty) == 0 and list(empty.columns) == ["bar", "close", "volume"]


def test_columns_with_levels_as_a_download_gives_them(sample_frame):
    # Price and symbol levels, ("Close", "AAPL"): the symbol's own columns.
    one = pd.concat({"AAPL": sample_frame}, axis=1).swaplevel(axis=1)
    want = ortavex.points(sample_frame)
    pd.testing.assert_frame_equal(ortavex.points(one), want)
    two = pd.concat({"AAPL": sample_frame, "MSFT": sample_frame * 2}, axis=1).swaplevel(axis=1)
    with pytest.raises(ValueError, match=r"close: columns \('Close', 'AAPL'\), "
                                         r"\('Close', 'MSFT'\) all match 'Close'"):
        ortavex.points(two)
    pd.testing.assert_frame_equal(
        ortavex.points(two, close=("Close", "AAPL"), volume=("Volume", "AAPL")), want)


@pytest.mark.parametrize("index", [
    pd.date_range("2001-01-01", periods=5000, freq="min", name="Datetime"),
    pd.date_range("2001-01-01", periods=5000, freq="h", tz="America/New_York"),
    pd.Index(np.arange(5000, dtype=np.int64) * 7 - 100, name="id"),
    pd.Index(np.linspace(0.5, 99.5, 5000), name="t"),
    pd.to_timedelta(np.arange(5000), unit="s"),
    pd.RangeIndex(10, 10 + 2 * 5000, 2),
    pd.Index(["r%d" % i for i in range(5000)]),
    pd.MultiIndex.from_arrays([np.arange(5000) % 3, np.arange(5000)]),
], ids=["dates", "dates-tz", "int64", "float64", "timedelta", "range", "text", "levels"])
def test_the_index_at_the_points_as_the_frame_has_it(index):
    # Labels that are 8-byte numbers are taken beside the walk, the rest by
    # the index: either way what frame.index[bars] gives.
    close, volume = make_series("dense", 3, len(index))
    frame = pd.DataFrame({"Close": close, "Volume": volume}, index=index)
    got = ortavex.points(frame)
    assert len(got) > 100
    pd.testing.assert_index_equal(got.index, frame.index[got["bar"].to_numpy()], exact=True)
