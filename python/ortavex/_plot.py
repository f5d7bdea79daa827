"""plot(): the chart with matplotlib, in the layouts of ortavex-chart.

- "points": each point one box in sequence, evenly spaced, from the previous
  point's close to its own, green up and red down; dates under every n-th box.
- "time": the closes as a grey line over the bars, each point's box drawn
  from the previous point's bar to its own (needs the price frame).

The volume of each point is a bar beneath, on a twin axis scaled to the
lower fifth of the picture.
"""
import numpy as np
import pandas as pd

from ._frame import _find
from ._frame import points as _points

LAYOUTS = ("points", "time")
UP, DOWN, LINE = "#2e9d4a", "#d0392b", "#9a9a9a"


def _is_points(frame):
    return "bar" in frame.columns and "close" in frame.columns and "Close" not in frame.columns


def _labels(index, at):
    """Short text for the index labels at positions `at`."""
    values = index[at]
    if isinstance(index, pd.DatetimeIndex):
        return [v.strftime("%Y-%m-%d") for v in values]
    return [str(v) for v in values]


def plot(frame_or_points, ax=None, layout="points", log=False, close="Close", volume="Volume"):
    """Draws the chart of a price frame (or of what points() returned) on `ax`
    (a new figure's when None) and returns the Axes."""
    if layout not in LAYOUTS:
        raise ValueError("layout: %r is not one of %s" % (layout, ", ".join(map(repr, LAYOUTS))))
    if not isinstance(frame_or_points, pd.DataFrame):
        raise TypeError("frame_or_points: expected a pandas.DataFrame, got %s"
                        % type(frame_or_points).__name__)
    import matplotlib.pyplot as plt
    from matplotlib.patches import Rectangle
    from matplotlib.ticker import EngFormatter, LogLocator, MaxNLocator, NullFormatter, ScalarFormatter

    if _is_points(frame_or_points):
        found, prices = frame_or_points, None
        if layout == "time":
            raise ValueError("layout: 'time' draws the closes, so it needs the price frame, "
                             "not the points")
    else:
        prices = frame_or_points
        close = _find(prices, close, "close")
        try:
            volume = _find(prices, volume, "volume") if volume is not None else None
        except KeyError:
            if volume != "Volume":
                raise  # a column the caller named must be there
            volume = None  # no Volume column: the closes alone, without volume bars
        found = _points(prices, close=close, volume=volume)
    if ax is None:
        _, ax = plt.subplots(figsize=(10, 5))

    values = found["close"].to_numpy(dtype=np.float64)
    # Where the walk started, for the first box; a part of the points (a
    # slice keeps the attrs) starts from its own first close.
    whole = len(values) and found.attrs.get("first_bar") == found["bar"].iloc[0]
    start = found.attrs["start"] if whole and "start" in found.attrs else \
        (values[0] if len(values) else np.nan)
    previous = np.concatenate(([start], values[:-1]))
    colours = np.where(values >= previous, UP, DOWN)
    if layout == "points":
        x0 = np.arange(len(values), dtype=np.float64) - 0.4
        width = np.full(len(values), 0.8)
        ax.set_xlim(-1, max(len(values), 1))
    else:
        bars = found["bar"].to_numpy()
        x_prev = np.concatenate(([0], bars[:-1]))
        x0, width = x_prev.astype(np.float64), (bars - x_prev).astype(np.float64)
        ax.plot(np.arange(len(prices)), prices[close].to_numpy(dtype=np.float64, na_value=np.nan),
                color=LINE, linewidth=0.8, zorder=1)
        ax.set_xlim(-0.5, max(len(prices), 1) - 0.5)
    for x, w, low, high, colour in zip(x0, width, np.minimum(previous, values),
                                       np.maximum(previous, values), colours):
        if np.isfinite(low) and np.isfinite(high):
            ax.add_patch(Rectangle((x, low), w, high - low, facecolor=colour, edgecolor=colour,
                                   linewidth=0.5, alpha=0.8, zorder=2))
    finite = np.concatenate((values, [start]))
    finite = finite[np.isfinite(finite)]
    if log:
        finite = finite[finite > 0]
        ax.set_yscale("log")
        # Prices in plain numbers at 1, 2 and 5 of each decade, not powers of ten.
        ax.yaxis.set_major_locator(LogLocator(subs=(1.0, 2.0, 5.0)))
        ax.yaxis.set_major_formatter(ScalarFormatter())
        ax.yaxis.set_minor_formatter(NullFormatter())
    if len(finite):
        low, high = finite.min(), finite.max()
        pad = (high - low) * 0.05 or abs(high) * 0.05 or 1.0
        ax.set_ylim(low / 1.05 if log else low - pad, high * 1.05 if log else high + pad)

    if "volume" in found.columns and len(found):
        sums = found["volume"].to_numpy(dtype=np.float64)
        shown = np.where(np.isfinite(sums), sums, 0.0)
        twin = ax.twinx()
        centres = x0 + width / 2
        twin.bar(centres, shown, width=width * 0.9, color=colours, alpha=0.35, zorder=0)
        top = shown.max() if shown.max() > 0 else 1.0
        twin.set_ylim(0, top * 5)
        # A few round ticks over the bars' own height, in engineering units.
        ticks = [t for t in MaxNLocator(nbins=3).tick_values(0, top) if 0 <= t <= top]
        twin.set_yticks(ticks)
        twin.yaxis.set_major_formatter(EngFormatter(sep=""))
        twin.set_ylabel("volume")

    # Dates (or bar numbers) under every n-th box, eight or nine labels.
    if len(found):
        if layout == "points":
            step = max(1, len(found) // 8)
            ticks = np.arange(0, len(found), step)
            ax.set_xticks(ticks)
            ax.set_xticklabels(_labels(found.index, ticks), rotation=30, ha="right")
        elif prices is not None and len(prices):
            step = max(1, len(prices) // 8)
            ticks = np.arange(0, len(prices), step)
            ax.set_xticks(ticks)
            ax.set_xticklabels(_labels(prices.index, ticks), rotation=30, ha="right")
    ax.set_ylabel("price")
    ax.set_title("%d points%s" % (len(found), "" if prices is None else " of %d bars" % len(prices)))
    return ax
