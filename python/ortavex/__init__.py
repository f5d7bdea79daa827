"""Ortavex for Python: the points of a chart that advances in whole price
boxes, from numpy arrays and pandas frames, computed by the Ortavex core.

    close_points(close, out=None)           the close at each point bar
    volume_points(close, volume, out=None)  the volume since the previous point
    points(frame, close="Close", volume="Volume")   one row per point
    Stream()                                the same walk, one bar at a time
    plot(frame_or_points, ax=None, layout="points", log=False)
"""
from ._core import Stream, close_points, volume_points
from ._frame import points
from ._plot import plot

__version__ = "0.1.0"
__all__ = ["Stream", "close_points", "volume_points", "points", "plot", "__version__"]
