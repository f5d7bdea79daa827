"""An independent statement of what ortavex-chart must print for a price file.

It reads the file with Python's csv module, rounds every decimal to the
nearest single-precision value with exact fractions, and walks the bars with
each single-precision operation formed in double and rounded once (exact for
+, - and / of two floats). Used by the end-to-end tests; also runnable on any
price file:  python3 reference.py BARS.csv POINTS.csv  checks a program's output.
"""
import csv
import io
import math
import struct
import sys
from fractions import Fraction

MISSING = {"", "null", "nan", "n/a", "na", "#n/a", "-"}
DATE_NAMES = ["date", "time", "datetime", "timestamp"]
BOXES = [(10000, 200), (5000, 100), (2000, 50), (1000, 20), (500, 10), (200, 5),
         (100, 2), (20, 1), (5, 0.5), (1, 0.25), (0.5, 0.1), (0.25, 0.05)]


def f32(x):
    """x rounded to single precision (x is a double)."""
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def from_bits(b):
    return struct.unpack("<f", struct.pack("<I", b))[0]


def neighbours(f):
    b = bits(f)
    out = [f]
    for step in (-1, 1):
        if f == 0:
            nb = 1 if step > 0 else 0x80000001
        elif (b >> 31) == 0:
            nb = b + step
        else:
            nb = b - step
        out.append(from_bits(nb & 0xFFFFFFFF))
    return [c for c in out if math.isfinite(c)]


def parse_decimal(text):
    """The float nearest to the decimal text, ties to even; None if it is not
    a number, 'range' if it is beyond single precision."""
    t = text.strip(" \t")
    if t.lower() in ("inf", "+inf", "infinity", "+infinity"):
        return math.inf
    if t.lower() in ("-inf", "-infinity"):
        return -math.inf
    if t.startswith("+"):
        t = t[1:]
    if not t or t[0] not in "-0123456789.":
        return None
    try:
        exact = Fraction(t)
    except (ValueError, ZeroDivisionError):
        return None
    approx = f32(float(exact))
    if math.isinf(approx) or (approx == 0 and exact != 0):
        return "range"
    best = min(neighbours(approx),
               key=lambda c: (abs(Fraction(c) - exact), bits(c) & 1))
    if best == 0 and exact < 0:
        best = -0.0
    return best


def box(price):
    if math.isnan(price):
        return 200.0
    for bound, size in BOXES:
        if price >= bound:
            return f32(size)
    return f32(0.025)


def is_point(reference, close):
    b = box(close)
    q = f32(close / b) if b else math.nan
    r = f32(reference / b)
    return q >= f32(r + 1) or f32(r - 3) >= q


def number(cell, decimal_comma):
    """A cell's float, NaN for a missing value; European "1.234,5" when the
    file is split by semicolons or tabs."""
    text = cell.strip(" \t")
    if text.lower() in MISSING or text.lower().lstrip("+-").startswith("nan"):
        return math.nan
    if decimal_comma and ("," in text or text.count(".") > 1):
        text = text.replace(".", "").replace(",", ".")
    return parse_decimal(text)


def read_bars(data, close_name="Close", volume_name="Volume", date_names=None):
    """(dates, closes, volumes) from the bytes of a price file, in file
    order; volumes are None without a volume column."""
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    text = data.decode("utf-8", "surrogateescape")
    first, _, rest = text.partition("\n")
    if first.strip("\r").lower().startswith("sep="):
        delimiter, text = first.strip("\r")[4], rest
    else:
        delimiter = max(",;\t", key=lambda d: (first.count(d), d == ","))
    rows = list(csv.reader(io.StringIO(text, newline=""), delimiter=delimiter))
    header = [cell.strip(" \t").lower() for cell in rows[0]]
    close = header.index(close_name.lower())
    volume = header.index(volume_name.lower()) if volume_name.lower() in header else None
    if date_names is None:
        date_names = [n for n in ("date", "time") if n in header] or \
            [n for n in DATE_NAMES if n in header][:1]
    date = [header.index(n.lower()) for n in date_names]
    dates, closes, volumes = [], [], []
    for row in rows[1:]:
        if all(not cell.strip(" \t") for cell in row):  # a blank line, or empty cells alone
            continue
        dates.append(" ".join(row[d].strip(" \t") for d in date if row[d].strip(" \t")))
        closes.append(number(row[close], delimiter != ","))
        volumes.append(number(row[volume], delimiter != ",") if volume is not None else None)
    return dates, closes, volumes


def points(closes, volumes):
    """[(bar, close, volume)] as the chart prints them: the two entry points'
    walk from the first bar with a close."""
    found = []
    # The walk starts at the first bar with a close.
    start = next((i for i, close in enumerate(closes) if not math.isnan(close)), len(closes))
    if start == len(closes):
        return found
    reference, pending = closes[start], 0.0
    for i in range(start + 1, len(closes)):
        if volumes[i] is not None:
            pending = f32(pending + volumes[i])
        if is_point(reference, closes[i]):
            found.append((i, closes[i], pending if volumes[i] is not None else None))
            pending = 0.0
            reference = closes[i]
    return found


def expected_rows(data, close_name="Close", volume_name="Volume", newest_first=False, date=None):
    dates, closes, volumes = read_bars(data, close_name, volume_name, date and [date])
    if newest_first:
        dates, closes, volumes = dates[::-1], closes[::-1], volumes[::-1]
    return [(bar, dates[bar], close, volume) for bar, close, volume in points(closes, volumes)]


# Plain digits from 0.00001 to below 1e16, and for zero; the exponent form
# outside, where plain digits would run long.
PLAIN_FROM, PLAIN_BELOW = f32(1e-5), f32(1e16)


def number_problem(text):
    """Why `text` is not the text of its float, or None: plain digits in the
    plain range, else the exponent form, either with the fewest digits that
    read back to the same float."""
    if text in ("NaN", "inf", "-inf"):
        return None
    value = parse_decimal(text)
    if value == 0:
        return None if text in ("0", "-0") else "%s is zero" % text
    if PLAIN_FROM <= abs(value) < PLAIN_BELOW:
        want = next(plain for plain in ("%.*f" % (decimals, value) for decimals in range(64))
                    if parse_decimal(plain) == value)
    else:
        digits = next(p for p in range(1, 10) if parse_decimal("%.*e" % (p - 1, value)) == value)
        want = "%.*e" % (digits - 1, value)
    return None if text == want else "%s, expected %s" % (text, want)


def compare(data, output, close_name="Close", volume_name="Volume", newest_first=False, date=None):
    """A list of differences between a program's CSV output and the reference."""
    lines = output.decode("utf-8", "surrogateescape").split("\n")
    problems = []
    if lines[0] != "bar,date,close,volume":
        problems.append("header is %r" % lines[0])
    got = list(csv.reader(io.StringIO("\n".join(lines[1:]), newline="")))
    want = expected_rows(data, close_name, volume_name, newest_first, date)
    if len(got) != len(want):
        problems.append("%d points, expected %d" % (len(got), len(want)))
    for row, (bar, date, close, volume) in zip(got, want):
        if len(row) != 4 or row[0] != str(bar) or row[1] != date:
            problems.append("row %r, expected bar %d date %r" % (row, bar, date))
            continue
        if volume is None:
            if row[3] != "":
                problems.append("bar %d: volume %r, expected none" % (bar, row[3]))
            volume = close
            row = row[:3] + [row[2]]
        for text, value in ((row[2], close), (row[3], volume)):
            read = math.nan if text == "NaN" else parse_decimal(text)
            same = (math.isnan(value) and isinstance(read, float) and math.isnan(read)) or \
                (isinstance(read, float) and not math.isnan(value) and bits(read) == bits(value))
            if not same:
                problems.append("bar %d: %s, expected %r" % (bar, text, value))
            elif number_problem(text):
                problems.append("bar %d: %s" % (bar, number_problem(text)))
        if len(problems) > 10:
            break
    return problems


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as bars, open(sys.argv[2], "rb") as out:
        found = compare(bars.read(), out.read())
    print("\n".join(found) or "same points as the reference")
    sys.exit(1 if found else 0)
