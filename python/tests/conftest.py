"""Shared pieces of the package's tests: the checkout's paths, the
independent reference walk, and random series that print their parameters."""
import os
import sys
from pathlib import Path

import numpy as np
import pytest

os.environ.setdefault("MPLBACKEND", "Agg")  # pictures are rendered off-screen
ROOT = Path(__file__).resolve().parents[2]
SAMPLE = ROOT / "data" / "AAPL-daily-2004-2018.csv"
sys.path.insert(0, str(ROOT / "tests" / "chart"))

import reference  # noqa: E402  (tests/chart/reference.py: exact float32 steps in Python)

BOUNDS = np.array([0.25, 0.5, 1, 5, 20, 100, 200, 500, 1000, 2000, 5000, 10000], np.float32)
SPECIALS = np.array([np.nan, np.inf, -np.inf, 0.0, -0.0, 1e-45, -1.1754942e-38, 3.4028235e38,
                     -3.4028235e38, 200.0 * 2**25, -(2**25) * 0.025], np.float32)
KINDS = ["random-walk", "dense", "ladder", "specials", "raw-bits", "hover", "flat", "huge"]


def make_series(kind, seed, count):
    """(close, volume) as float32 arrays; the same for the same parameters."""
    rng = np.random.default_rng([seed, KINDS.index(kind)])
    start = np.exp(rng.uniform(-5, 11))
    if kind == "raw-bits":
        return (rng.integers(0, 2**32, count, dtype=np.uint64).astype(np.uint32).view(np.float32),
                rng.integers(0, 2**32, count, dtype=np.uint64).astype(np.uint32).view(np.float32))
    if kind in ("random-walk", "dense", "specials"):
        sigma = 0.08 if kind == "dense" else 0.012
        close = (start * np.exp(np.cumsum(rng.uniform(-sigma, sigma, count)))).astype(np.float32)
        if kind == "specials":
            salt = rng.random(count) < 0.05
            close[salt] = rng.choice(SPECIALS, salt.sum())
    elif kind == "ladder":
        close = rng.choice(BOUNDS, count)
        steps = rng.integers(-4, 5, count)
        for _ in range(4):
            move = steps != 0
            close[move] = np.nextafter(close[move], np.where(steps[move] > 0, np.inf, 0)
                                       .astype(np.float32))
            steps = steps - np.sign(steps)
    elif kind == "hover":
        bound = rng.choice(BOUNDS[2:8])
        close = (bound * (1 + rng.uniform(-0.002, 0.002, count))).astype(np.float32)
    elif kind == "flat":
        level = np.exp(rng.uniform(-5, 11, count // 500 + 1))
        close = np.repeat(level, 500)[:count].astype(np.float32)
        close[rng.random(count) < 1 / 300] = np.nan
    else:  # huge: quotients past 2^24, where one box is lost in the rounding
        close = (rng.choice([-1.0, 1.0], count) * np.ldexp(1.0, rng.integers(20, 32, count))
                 * (1 + rng.integers(0, 4, count) * 0.25)).astype(np.float32)
    volume = np.floor(np.exp(rng.uniform(0, 22, count))).astype(np.float32)
    if kind != "random-walk":
        salt = rng.random(count) < 0.02
        volume[salt] = rng.choice(SPECIALS, salt.sum())
    return close, volume


def reference_points(close, volume):
    """[(bar, close, volume)] from the independent walk."""
    return reference.points([float(c) for c in close], [float(v) for v in volume])


def same_bits(a, b):
    """Elementwise: the same float32 bits; any NaN matches any NaN."""
    a = np.asarray(a, np.float32)
    b = np.asarray(b, np.float32)
    return (a.view(np.uint32) == b.view(np.uint32)) | (np.isnan(a) & np.isnan(b))


def assert_written(result, before, expected, what):
    """`result` holds each expected (bar, value) and `before`'s bits at every
    other bar."""
    want = np.array(before, np.float32, copy=True)
    for bar, value in expected:
        want[bar] = value
    wrong = np.flatnonzero(~same_bits(result, want))
    assert not wrong.size, "%s: %d differences, first at bars %s: %r, expected %r" % (
        what, wrong.size, wrong[:5].tolist(), np.asarray(result)[wrong[:5]].tolist(),
        want[wrong[:5]].tolist())


@pytest.fixture(scope="session")
def sample_frame():
    import pandas as pd
    frame = pd.read_csv(SAMPLE, float_precision="round_trip")
    frame["Date"] = pd.to_datetime(frame["Date"])
    return frame.set_index("Date")
