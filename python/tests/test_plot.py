"""plot(): both layouts rendered with Agg, one box per point."""
import io

import matplotlib
import numpy as np
import pandas as pd
import pytest
from matplotlib.patches import Rectangle

import ortavex


@pytest.mark.parametrize("layout", ["points", "time"])
@pytest.mark.parametrize("log", [False, True])
def test_both_layouts_render(sample_frame, layout, log):
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    frame = sample_frame.iloc[:800]
    ax = ortavex.plot(frame, layout=layout, log=log)
    found = ortavex.points(frame)
    boxes = [p for p in ax.patches if isinstance(p, Rectangle)]
    assert len(boxes) == len(found)
    colours = {tuple(np.round(b.get_facecolor()[:3], 3)) for b in boxes}
    assert len(colours) == 2  # up and down
    assert ax.get_yscale() == ("log" if log else "linear")
    if layout == "time":
        assert len(ax.lines) == 1 and len(ax.lines[0].get_xdata()) == len(frame)
    png = io.BytesIO()
    ax.figure.savefig(png, format="png")
    assert png.getvalue()[:8] == b"\x89PNG\r\n\x1a\n"
    # Prices can be read off: two or more labelled ticks in view, in plain
    # numbers on the log scale too; the volume axis in round units.
    low, high = ax.get_ylim()
    shown = [t.get_text() for t, at in zip(ax.get_yticklabels(), ax.get_yticks())
             if t.get_text() and low <= at <= high]
    assert len(shown) >= 2 and not any("^" in text for text in shown), shown
    volume_labels = [t.get_text() for t in ax.figure.axes[1].get_yticklabels()]
    assert len(volume_labels) >= 2 and not any("e+" in text for text in volume_labels), volume_labels
    plt.close(ax.figure)


def test_points_frame_onto_a_given_axes(sample_frame):
    import matplotlib.pyplot as plt
    figure, (top, bottom) = plt.subplots(2)
    found = ortavex.points(sample_frame, volume=None)
    assert ortavex.plot(found, ax=bottom) is bottom
    assert len(bottom.patches) == len(found) and not top.patches
    figure.savefig(io.BytesIO(), format="svg")
    plt.close(figure)


def test_a_frame_without_volume_and_in_lower_case(sample_frame):
    import matplotlib.pyplot as plt
    frame = sample_frame[["Close"]].rename(columns=str.lower).iloc[:300]
    ax = ortavex.plot(frame, layout="time")
    assert len(ax.patches) == len(ortavex.points(frame, volume=None))
    assert len(ax.figure.axes) == 1  # no volume axis
    plt.close(ax.figure)


def test_what_users_pass_plot(sample_frame):
    import matplotlib.pyplot as plt
    # Nullable closes with gaps, in both layouts.
    frame = sample_frame.iloc[:400].astype({"Close": "Float64"})
    frame.loc[frame.index[50:60], "Close"] = pd.NA
    for layout in ("points", "time"):
        ax = ortavex.plot(frame, layout=layout)
        assert len(ax.patches) == len(ortavex.points(frame))
        plt.close(ax.figure)
    # A volume column named wrong is an error, as in points(); the default
    # name may be missing.
    with pytest.raises(KeyError, match="volume: no column 'Vol'"):
        ortavex.plot(frame, volume="Vol")
    # A slice of the points starts its first box from its own first close.
    found = ortavex.points(sample_frame)
    ax = ortavex.plot(found.iloc[100:])
    first = min(ax.patches, key=lambda box: box.get_x())
    assert first.get_y() == np.float32(found["close"].iloc[100]) and first.get_height() == 0
    assert ax.get_ylim()[0] > 0
    plt.close(ax.figure)


def test_points_warns_of_dates_out_of_order(sample_frame):
    with pytest.warns(UserWarning, match="newest first"):
        backwards = ortavex.points(sample_frame.iloc[::-1])
    assert len(backwards) != len(ortavex.points(sample_frame))
