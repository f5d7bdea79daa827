"""points(frame): the point bars of a price frame as a frame of their own."""
import warnings

import numpy as np
import pandas as pd

from ._core import point_bars


def _names(column):
    """The names a column answers to: its label, or each level of a label
    with levels (("Close", "AAPL") from a download of one symbol)."""
    return column if isinstance(column, tuple) else (column,)


def _find(frame, label, argument):
    """The frame's column for `label`: the exact label, else the one column
    whose name (or a level of it) is `label`, else the one whose name is
    `label` in another case, as ortavex-chart finds columns."""
    try:
        hash(label)
    except TypeError:
        raise TypeError("%s: expected one column's label, got %s"
                        % (argument, type(label).__name__)) from None
    levels = isinstance(frame.columns, pd.MultiIndex)
    if (isinstance(label, tuple) or not levels) and label in frame.columns:
        return label
    if isinstance(label, str):
        for same in (lambda name: name == label,
                     lambda name: isinstance(name, str) and name.lower() == label.lower()):
            found = [c for c in frame.columns if any(same(name) for name in _names(c))]
            if len(found) == 1:
                return found[0]
            if found:
                raise ValueError("%s: columns %s all match %r; name one exactly"
                                 % (argument, ", ".join(map(repr, found)), label))
    hint = "; volume=None leaves the volume out" if argument == "volume" else ""
    raise KeyError("%s: no column %r in the frame (columns: %s)%s"
                   % (argument, label, ", ".join(map(repr, frame.columns)), hint))


def _column(frame, label, argument):
    """The column's values as a numpy array; errors name the argument and label."""
    values = frame[_find(frame, label, argument)]
    if isinstance(values, pd.DataFrame):
        raise ValueError("%s: the frame has %d columns named %r"
                         % (argument, values.shape[1], label))
    dtype = values.dtype
    if pd.api.types.is_extension_array_dtype(dtype) and pd.api.types.is_numeric_dtype(dtype) \
            and not pd.api.types.is_bool_dtype(dtype):
        # Nullable numbers (Float64, Int64): a missing value is NaN, which is
        # never a point and makes a volume sum NaN.
        return values.to_numpy(dtype=np.float64, na_value=np.nan)
    return values.to_numpy()


def _plain_labels(index):
    """The index's labels as numpy holds them when they are 8-byte numbers,
    dates or durations (a date index, in UTC for one with a time zone), to be
    taken at the points beside the walk: numpy's own take of millions of
    labels costs more than the walk. None for any other index."""
    if isinstance(index, (pd.MultiIndex, pd.RangeIndex, pd.CategoricalIndex)):
        return None
    values = index.values
    if isinstance(values, np.ndarray) and values.ndim == 1 and values.dtype.kind in "iufmM" \
            and values.dtype.itemsize == 8:
        return np.ascontiguousarray(values)
    return None


def _index_of(index, bars, taken):
    """The frame's index at `bars`: from the labels taken beside the walk, or
    by the index itself."""
    if taken is None:
        return index[bars]
    found = pd.Index(taken, name=index.name)
    if isinstance(index, pd.DatetimeIndex) and index.tz is not None:
        found = found.tz_localize("UTC").tz_convert(index.tz)
    return found


def points(frame, close="Close", volume="Volume"):
    """One row per point bar of `frame`, in bar order.

    The index holds the frame's index labels at the point bars (a date index
    stays a date index). Columns: `bar`, the bar's position (int64); `close`,
    its close; `volume`, the volume since the previous point (both float32).
    `close` and `volume` name the frame's columns (an exact name first, else
    the one column with that name as a level of its label, else the one of
    that name in any case); `volume=None` leaves the volume column out.
    """
    if not isinstance(frame, pd.DataFrame):
        raise TypeError("frame: expected a pandas.DataFrame, got %s" % type(frame).__name__)
    index = frame.index
    if isinstance(index, pd.DatetimeIndex) and not index.is_monotonic_increasing:
        # The walk goes in row order; rows out of time order give another chart.
        warnings.warn("frame: its dates are not in time order (%s); the walk takes the rows as "
                      "they stand, so sort them first (frame.sort_index())"
                      % ("newest first" if index.is_monotonic_decreasing else "out of order"),
                      stacklevel=2)
    close_values = _column(frame, close, "close")
    volume_values = None if volume is None else _column(frame, volume, "volume")
    labels = _plain_labels(index)
    bars, closes, volumes, taken = point_bars(
        close_values, volume_values,
        "close (column %r)" % (close,),
        "volume (column %r)" % (volume,),
        labels)
    columns = {"bar": bars, "close": closes}
    if volumes is not None:
        columns["volume"] = volumes
    result = pd.DataFrame(columns, index=_index_of(index, bars, taken), copy=False)
    if len(close_values):
        # Where the walk started: the first point's box is drawn from here.
        result.attrs["start"] = float(np.float32(close_values[0]))
        if len(bars):
            result.attrs["first_bar"] = int(bars[0])
    return result
