"""How close the Python package runs to the C entries it wraps.

    build/python-venv/bin/python benchmarks/python_benchmark.py [--library build/native/lib/libortavex.so.0]

Every figure is a ratio to a baseline timed in the same run, each the best of
several rounds with the measures in shuffled order, so that a noisy moment on
a shared machine hits them alike. The baseline is Ortav_Close (or
Ortav_Volume) of libortavex.so called through ctypes on the same float32
array with a result array already made: the walk and nothing else.
"""
import argparse
import ctypes
import random
import statistics
import sys
from concurrent.futures import ThreadPoolExecutor
import time
from pathlib import Path

import numpy as np
import pandas as pd

import ortavex

ROOT = Path(__file__).resolve().parents[1]


def entries(path):
    library = ctypes.CDLL(str(path))
    for name in ("Ortav_Close", "Ortav_Volume"):
        getattr(library, name).argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32,
                                           ctypes.c_void_p]
        getattr(library, name).restype = None
    return library.Ortav_Close, library.Ortav_Volume


def reflect(steps, low, high):
    """A random walk of `steps` kept inside [low, high] by reflection."""
    span = high - low
    return low + np.abs(np.mod(np.cumsum(steps) + span, 2 * span) - span)


def make(kind, bars, rng):
    """(close as float64, volume as float64)."""
    if kind == "quiet":  # one ladder row (box 1), a point every thousand bars or so
        close = reflect(rng.normal(0, 0.03, bars), 21, 99)
    elif kind == "busy":  # a random walk about 40: a point every 18 bars or so
        close = np.exp(reflect(rng.uniform(-0.012, 0.012, bars), np.log(22), np.log(95)))
    elif kind == "dense":  # big moves: a point nearly every other bar
        close = np.exp(reflect(rng.uniform(-0.08, 0.08, bars), np.log(22), np.log(95)))
    else:  # the bundled sample, repeated
        sample = pd.read_csv(ROOT / "data" / "AAPL-daily-2004-2018.csv")["Close"].to_numpy()
        close = np.resize(sample, bars)
    volume = np.floor(np.exp(rng.uniform(0, 18, bars)))
    return close, volume


def best(measures, rounds):
    """{name: best seconds} over `rounds` rounds, in shuffled order each round."""
    times = {name: [] for name in measures}
    names = list(measures)
    for _ in range(rounds):
        random.shuffle(names)
        for name in names:
            start = time.perf_counter()
            measures[name]()
            times[name].append(time.perf_counter() - start)
    return {name: min(t) for name, t in times.items()}


def long_series(kind, bars, rounds, close_entry, volume_entry, rng):
    close64, volume64 = make(kind, bars, rng)
    close, volume = close64.astype(np.float32), volume64.astype(np.float32)
    frame = pd.DataFrame({"Close": close64, "Volume": volume64},
                         index=pd.date_range("1990-01-01", periods=bars, freq="min"))
    out = np.full(bars, np.nan, np.float32)
    c, v, o = close.ctypes.data, volume.ctypes.data, out.ctypes.data

    def entry_new():
        result = np.full(bars, np.nan, np.float32)
        close_entry(c, None, bars, result.ctypes.data)
        return result

    measures = {
        "entry": lambda: close_entry(c, None, bars, o),
        # a host that makes a new result of NaN for every call, as close_points(close) does
        "entry new": entry_new,
        "volume entry": lambda: volume_entry(c, v, bars, o),
        "f32 out": lambda: ortavex.close_points(close, out=out),
        "f32": lambda: ortavex.close_points(close),
        "f64 out": lambda: ortavex.close_points(close64, out=out),
        "f64": lambda: ortavex.close_points(close64),
        # the floor for a float64 series: its doubles read once, by numpy's max
        "read f64": close64.max,
        "volume f32 out": lambda: ortavex.volume_points(close, volume, out=out),
        "volume f64 out": lambda: ortavex.volume_points(close64, volume64, out=out),
        "points": lambda: ortavex.points(frame),
    }
    t = best(measures, rounds)
    found = int(np.count_nonzero(~np.isnan(ortavex.close_points(close))))
    return {
        "bars/point": bars / max(found, 1),
        "entry ns": t["entry"] / bars * 1e9,
        "f32 out": t["f32 out"] / t["entry"],
        "f32": t["f32"] / t["entry"],
        "f64 out": t["f64 out"] / t["entry"],
        "f64": t["f64"] / t["entry"],
        "read f64": t["read f64"] / t["entry"],
        "f32/new": t["f32"] / t["entry new"],
        "f64/new": t["f64"] / t["entry new"],
        "volume": t["volume f32 out"] / t["volume entry"],
        "vol f64": t["volume f64 out"] / t["volume entry"],
        "points": t["points"] / t["entry"],
        "points/2": t["points"] / (t["entry"] + t["volume entry"]),
    }


def short_calls(kind, bars, rng, calls=20000, rounds=7):
    """Microseconds a call, best of `rounds` batches of `calls` calls."""
    close64, volume64 = make(kind, bars, rng)
    close, volume = close64.astype(np.float32), volume64.astype(np.float32)
    out = np.empty(bars, np.float32)
    stream = ortavex.Stream()
    bars_to_push = np.resize(close, calls).tolist()
    measures = {
        "close_points(f32)": lambda: [ortavex.close_points(close) for _ in range(calls)],
        "close_points(f32, out)": lambda: [ortavex.close_points(close, out=out)
                                           for _ in range(calls)],
        "close_points(f64)": lambda: [ortavex.close_points(close64) for _ in range(calls)],
        "volume_points(f32)": lambda: [ortavex.volume_points(close, volume)
                                       for _ in range(calls)],
        "Stream.push": lambda: [stream.push(x) for x in bars_to_push],
    }
    t = best(measures, rounds)
    return {name: seconds / calls * 1e6 for name, seconds in t.items()}


def threads(bars, count, rounds, rng, function="volume_points"):
    """Time for `count` series on one thread over time on `count` threads of
    a pool started beforehand, as a host with a thread pool runs them; each
    task walks its series `repeat` times."""
    series = [make("busy", bars, rng) for _ in range(count)]
    series = [(c.astype(np.float32), v.astype(np.float32)) for c, v in series]
    outs = [np.empty(bars, np.float32) for _ in range(count)]
    repeat = max(1, 2 * 10**6 // bars)

    def task(i):
        for _ in range(repeat):
            if function == "volume_points":
                ortavex.volume_points(*series[i], out=outs[i])
            else:
                ortavex.close_points(series[i][0], out=outs[i])

    with ThreadPoolExecutor(1) as one, ThreadPoolExecutor(count) as many:
        list(many.map(task, range(count)))  # every worker started and warm
        t = best({"serial": lambda: one.submit(lambda: [task(i) for i in range(count)]).result(),
                  "parallel": lambda: list(many.map(task, range(count)))}, rounds)
    return t["serial"] / t["parallel"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", default=None, help="libortavex.so.0 to time as the baseline")
    parser.add_argument("--bars", type=int, default=10**7)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--threads", type=int, default=8)
    args = parser.parse_args()
    library = args.library or next(
        (p for p in (ROOT / "build/native/lib/libortavex.so.0",
                     ROOT / "build/linux/lib/libortavex.so.0") if p.exists()), None)
    if library is None:
        sys.exit("benchmark: no libortavex.so.0 in build/; build one or give --library")
    close_entry, volume_entry = entries(library)
    rng = np.random.default_rng(2024)

    print("%d bars, best of %d. Times over Ortav_Close on the same float32 array into an\n"
          "existing result (entry ns: its ns a bar); /new: over Ortav_Close into a new array of\n"
          "NaN made for the call; read f64: numpy's max of the float64 closes (the floor for\n"
          "float64); volume, vol f64: volume_points(out) of float32 and float64 over Ortav_Volume;\n"
          "points/2: points(frame) "
          "of float64 columns over Ortav_Close plus Ortav_Volume"
          % (args.bars, args.rounds))
    columns = ["bars/point", "entry ns", "f32 out", "f64 out", "read f64", "f32", "f64", "f32/new",
               "f64/new", "volume", "vol f64", "points", "points/2"]
    print("%-8s" % "series" + "".join("%11s" % c for c in columns))
    for kind in ("quiet", "busy", "dense", "sample"):
        row = long_series(kind, args.bars, args.rounds, close_entry, volume_entry, rng)
        print("%-8s" % kind + "".join("%11.2f" % row[c] for c in columns))

    print("\nmicroseconds a call")
    for bars in (2, 100, 10000):
        rows = [short_calls(kind, bars, rng, calls=max(200, 2000000 // max(bars, 100)))
                for kind in ("quiet", "busy", "dense")]
        for name in rows[0]:
            print("  %6d bars  %-24s" % (bars, name) +
                  "".join("%9.3f" % r[name] for r in rows) + "   (quiet, busy, dense)")

    print("\n%d threads on %d series at once, over one thread doing them in turn"
          % (args.threads, args.threads))
    for bars in (10**4, 10**5, 10**6, 4 * 10**6):
        print("  %8d bars: close_points %5.2fx   volume_points %5.2fx" % (
            bars, threads(bars, args.threads, args.rounds, rng, "close_points"),
            threads(bars, args.threads, args.rounds, rng, "volume_points")))


if __name__ == "__main__":
    main()
