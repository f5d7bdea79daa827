"""End-to-end tests of one ortavex-chart program (native, or the Windows one
under an emulator): points against the reference, pictures checked as XML,
bad input and bad usage, and output files that are never left half-written.

  check_chart.py --program PATH [--emulator CMD] --sample CSV --work DIR
                 [--same-as NATIVE_PATH]
"""
import argparse
import os
import random
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

import reference

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
SVG = "{http://www.w3.org/2000/svg}"
ARGS = None


def run(program, args, stdin=None, cwd=None):
    command = shlex.split(ARGS.emulator) + [program] + args if ARGS.emulator else [program] + args
    for attempt in range(3):
        result = subprocess.run(command, input=stdin, capture_output=True, cwd=cwd or ARGS.work,
                                env=dict(os.environ, WINEDEBUG="-all"), timeout=240)
        # Every failure of the program itself says so on stderr under its
        # own name; one without it under an emulator is the emulator's (a
        # loaded machine can make Wine fail to start a process), so retry.
        if not ARGS.emulator or result.returncode == 0 or b"ortavex-chart" in result.stderr:
            break
        sys.stderr.write("%s exited %d without a word of its own (%r); running it again\n"
                         % (" ".join(command), result.returncode, result.stderr[-300:]))
    return result


def chart(args, stdin=None, program=None):
    return run(program or ARGS.program, args, stdin)


def write(name, data):
    path = os.path.join(ARGS.work, name)
    with open(path, "wb") as f:
        f.write(data)
    return name


def read(name):
    with open(os.path.join(ARGS.work, name), "rb") as f:
        return f.read()


def random_walk(bars, seed):
    """A price file of `bars` random bars with decimals of varying length."""
    rng = random.Random(seed)
    price, lines = 40.0, ["Date,Close,Volume"]
    for i in range(bars):
        price = max(0.01, price * (1 + rng.gauss(0, 0.02)))
        digits = rng.choice([2, 4, 6, 9])
        volume = rng.choice(["%d" % rng.randrange(1, 5 * 10**9), "%.3e" % rng.uniform(0, 1e7), ""])
        lines.append("b%06d,%.*f,%s" % (i, digits, price, volume))
    return ("\n".join(lines) + "\n").encode()


class Points(unittest.TestCase):
    def check_points(self, name, extra=(), close="Close", volume="Volume", newest_first=False,
                     layout="points", date=None):
        result = chart([name, "-o", "points.csv", "--svg", "chart.svg", "--layout", layout]
                       + list(extra))
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        data = read(name) if os.path.exists(os.path.join(ARGS.work, name)) else open(name, "rb").read()
        problems = reference.compare(data, read("points.csv"), close, volume, newest_first, date)
        self.assertEqual(problems, [], name)
        self.check_svg(read("chart.svg"),
                       len(reference.expected_rows(data, close, volume, newest_first, date)), layout)
        return result

    def check_svg(self, picture, point_count, layout="points"):
        """One box and one volume bar per point, or fewer marks that say in
        the title how many points they merge; axes with labels."""
        self.assertLess(len(picture), 10 * 2**20)
        root = ET.fromstring(picture)
        self.assertEqual(root.tag, SVG + "svg")
        series = root.find(".//%spolyline[@id='close-series']" % SVG)
        if layout == "time":
            self.assertIsNotNone(series)
            self.assertGreater(len(series.get("points").split()), 1 if point_count else 0)
        boxes = root.findall(".//%sg[@id='points']/%srect" % (SVG, SVG))
        volumes = root.findall(".//%sg[@id='volumes']/%srect" % (SVG, SVG))
        merged = sum(int(box.find(SVG + "title").text.split()[0].replace(",", ""))
                     for box in boxes if box.find(SVG + "title") is not None)
        self.assertEqual(len(boxes) - len([b for b in boxes if b.find(SVG + "title") is not None])
                         + merged, point_count)
        self.assertLessEqual(len(boxes), 540)
        if volumes:
            self.assertEqual(len(volumes), len(boxes))
        title = root.find(SVG + "title").text
        self.assertIn("%s points" % format(point_count, ","), title)
        if len(boxes) < point_count:
            self.assertIn("merged into %s marks" % format(len(boxes), ","), title)
        for axis in ("price-axis", "date-axis"):
            labels = root.findall(".//%sg[@id='%s']/%stext" % (SVG, axis, SVG))
            self.assertGreaterEqual(len(labels), 2 if point_count else 1, axis)
        return root

    def test_sample(self):
        result = self.check_points(ARGS.sample)
        self.assertIn(b"0 missing values", result.stderr)

    def test_broker_style_file(self):
        # BOM, CRLF, quotes, a quoted date with a comma and one with quotes,
        # every spelling of a missing value, volumes above 2^31.
        shutil_copy("brokers.csv")
        result = self.check_points("brokers.csv")
        self.assertIn(b"4 missing values", result.stderr)
        self.assertIn(b'2,"Jan 5, 2005",10.5,3\n', read("points.csv"))
        self.assertIn(b'"2005-01-17 ""late"""', read("points.csv"))

    def test_rows_ending_in_a_delimiter(self):
        # Some exports end every row with a delimiter: empty cells past the
        # header's are no fault.
        write("trailing.csv", b"Date,Close,Volume\n1,10,1,\n2,10.5,2,,\n3,10,4,\t\n")
        result = chart(["trailing.csv"])
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(result.stdout, b"bar,date,close,volume\n1,2,10.5,2\n")

    def test_rounding_and_no_date_column(self):
        shutil_copy("no_dates.csv")
        self.check_points("no_dates.csv")
        self.assertTrue(read("points.csv").startswith(b"bar,date,close,volume\n2,,0.25,"))

    def test_columns_chosen_by_name(self):
        shutil_copy("timestamps.csv")
        self.check_points("timestamps.csv", ["--close", "price", "--volume", "SIZE"], "price", "size")

    def test_standard_input_and_output(self):
        data = random_walk(500, 7)
        result = chart(["-"], stdin=data)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(reference.compare(data, result.stdout), [])
        self.assertIn(b"<stdin>: 500 bars", result.stderr)

    def test_random_files(self):
        for bars, seed in ((3000, 1), (20000, 2), (100000, 3)):
            for layout in ("points", "time"):
                self.check_points(write("walk%d.csv" % bars, random_walk(bars, seed)), layout=layout)

    def test_files_traders_have(self):
        # (fixture, arguments, what the reference reads, what standard error says)
        cases = [
            ("european.csv", ["--close", "Schlusskurs", "--volume", "Volumen", "--date", "Datum"],
             dict(close="Schlusskurs", volume="Volumen", date="Datum"), 'cells split by ";", decimal commas read'),
            # Decimal points: the note must not claim commas.
            ("intraday.tsv", [], {}, "cells split by tab\n"),
            ("newest_first.csv", [], dict(newest_first=True), "the file lists the newest bar first"),
            ("excel_no_volume.csv", [], dict(volume="Volume"), "no Volume column"),
        ]
        for name, extra, expect, note in cases:
            with self.subTest(name):
                shutil_copy(name)
                for layout in ("points", "time"):
                    result = self.check_points(name, extra, layout=layout, **expect)
                    self.assertIn(note, result.stderr.decode())
        # Dates joined with times; European dates as they stood.
        shutil_copy("intraday.tsv")
        chart(["intraday.tsv", "-o", "points.csv"])
        self.assertRegex(read("points.csv").decode(), r"\n\d+,1998-08-\d\d \d\d:\d\d,")
        result = chart(["newest_first.csv"])
        self.assertIn(b"5 missing values", result.stderr)
        first_point = result.stdout.split(b"\n")[1]
        self.assertTrue(first_point.split(b",")[1].startswith(b"1999-"), first_point)

    def test_dates_as_exporters_write_them(self):
        # (the rows under Date,Close,Volume; the points printed; what standard
        #  error must say, or must not)
        cases = [
            # Day first, shown by a day above 12: in time order, not reversed.
            ("13/01/2020,10,1\n14/01/2020,11,2\n04/03/2020,12,3\n05/03/2020,9,4\n",
             "1,14/01/2020,11,2\n2,04/03/2020,12,3\n3,05/03/2020,9,4\n", "!newest bar first"),
            # Spreadsheet rows of empty cells below a newest-first file.
            ("2020-02-04,13,4\n2020-02-03,12,3\n2020-02-01,11,2\n2020-01-31,10,1\n,,\n,,\n",
             "1,2020-02-01,11,2\n2,2020-02-03,12,3\n3,2020-02-04,13,4\n", "4 bars, 3 points"),
            # No close at the start: the chart starts from the first one.
            ("2020-01-01,null,\n2020-01-02,10,1\n2020-01-03,20,5\n2020-01-04,21,7\n",
             "2,2020-01-03,20,5\n3,2020-01-04,21,7\n", "bar 0 has no close: the chart starts at bar 1"),
            # Unix time, and dates neither forwards nor backwards.
            ("1425168000,10,1\n1425254400,11,2\n", "1,1425254400,11,2\n", "!not in time order"),
            ("2020-01-02,10,1\n2020-01-01,11,2\n2020-01-03,12,3\n",
             "1,2020-01-01,11,2\n2,2020-01-03,12,3\n", "the dates are not in time order"),
        ]
        for rows, points, said in cases:
            with self.subTest(rows):
                data = ("Date,Close,Volume\n" + rows).encode()
                result = chart([write("dates.csv", data)])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.decode(), "bar,date,close,volume\n" + points)
                if said.startswith("!"):
                    self.assertNotIn(said[1:], result.stderr.decode())
                else:
                    self.assertIn(said, result.stderr.decode())
                self.assertEqual(reference.compare(data, result.stdout, newest_first="newest" in
                                                   result.stderr.decode()), [])

    def test_dots_read_as_the_file_writes_numbers(self):
        # "999.000" is 999000 in a file of decimal commas, 999 in one of points.
        cases = [
            (b"Date;Close;Volume\n1;10;1\n2;10,5;999.000\n3;12;1.234.567\n",
             b"1,2,10.5,999000\n2,3,12,1234567\n", b"read with the dot grouping thousands"),
            (b"Date;Close;Volume\n1;10;1\n2;10.500;999.000\n3;12.125;2\n",
             b"1,2,10.5,999\n2,3,12.125,2\n", b"cells split by"),
        ]
        for data, points, said in cases:
            with self.subTest(data):
                result = chart([write("dots.csv", data)])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, b"bar,date,close,volume\n" + points)
                self.assertIn(said, result.stderr)

    def test_view_by_the_files_own_dates(self):
        # (the file's dates, --from and --to, the bars drawn or the usage error)
        days = ["2016-01-%02d" % d for d in (1, 4, 5, 6)]
        cases = [
            (["%02d/%02d/2015" % (d, m) for m, d in ((2, 27), (3, 2), (3, 3))],
             ["--from", "2015-03-01"], "bars 1 to 2"),
            (["%d" % (1425168000 + 86400 * k) for k in range(4)], ["--from", "2015-03-02"], "bars 1 to 3"),
            (["201603%02d" % d for d in (1, 2, 3)], ["--from", "20160302"], "bars 1 to 2"),
            (days, ["--from", "2016-01-04 00:00", "--to", "2016-01-05T00:00:00Z"], "bars 1 to 2"),
            (days, ["--from", "2016-01-02", "--to", "2016-01-03"], "have no bar between them"),
            (days, ["--from", "2016-13-45"], "is neither a bar number nor a date"),
            (days, ["--from", "-5"], "bars are numbered from 0"),
            (days[::2] + days[1::2], ["--from", "2016-01-04"], "are not in time order"),
        ]
        for dates, extra, said in cases:
            with self.subTest(extra):
                rows = "".join("%s,%d,1\n" % (date, 10 + k) for k, date in enumerate(dates))
                write("view.csv", ("Date,Close,Volume\n" + rows).encode())
                result = chart(["view.csv", "--svg", "chart.svg"] + extra)
                if said.startswith("bars ") and said[5].isdigit():
                    self.assertEqual(result.returncode, 0, result.stderr)
                    first, last = said.split()[1::2]
                    title = ET.fromstring(read("chart.svg")).find(SVG + "title").text
                    self.assertIn("%s to %s" % (dates[int(first)], dates[int(last)]), title)
                else:
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn(said, result.stderr.decode())

    def test_pictures_stay_small(self):
        # Every bar a point: the marks are merged to fit, and the title says so.
        rows = "".join("%d,%s,7\n" % (i, "12" if i % 2 else "10") for i in range(300000))
        write("dense.csv", ("Date,Close,Volume\n" + rows).encode())
        for layout in ("points", "time"):
            with self.subTest(layout):
                result = chart(["dense.csv", "-o", "points.csv", "--svg", "chart.svg",
                                "--layout", layout])
                self.assertEqual(result.returncode, 0, result.stderr)
                root = self.check_svg(read("chart.svg"), 299999, layout)
                self.assertLess(len(read("chart.svg")), 400000)
                self.assertIn("merged into", root.find(SVG + "title").text)
        # Dates of 100 kB each are cut short in the labels and the title.
        write("long_dates.csv", b"Date,Close,Volume\n" + b"".join(
            b"%s%d,%d,1\n" % (b"y" * 100000, i, 10 + 2 * (i % 2)) for i in range(20)))
        for layout in ("points", "time"):
            result = chart(["long_dates.csv", "--svg", "chart.svg", "--layout", layout])
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertLess(len(read("chart.svg")), 100000)
            self.check_svg(read("chart.svg"), 19, layout)
        # A volume sum beyond single precision: the axis from the finite sums.
        write("huge.csv", b"Date,Close,Volume\n1,10,1\n2,10.1,3e38\n3,10.2,3e38\n4,12,1\n"
                          b"5,14,100\n")
        result = chart(["huge.csv", "--svg", "chart.svg", "--layout", "time"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"\n3,4,12,inf\n", result.stdout)
        root = ET.fromstring(read("chart.svg"))
        labels = [t.text for t in root.findall(".//%sg[@id='volume-axis']/%stext" % (SVG, SVG))]
        self.assertIn("100", labels)
        self.assertEqual(len(root.findall(".//%srect[@class='beyond']" % SVG)), 1)

    def test_zoom_and_log_scale(self):
        shutil_copy("newest_first.csv")
        whole = chart(["newest_first.csv", "--svg", "chart.svg"])
        self.assertEqual(whole.returncode, 0, whole.stderr)
        cases = [(["--from", "1999-10-01", "--to", "1999-12-31"], "1999-10-04 to 1999-12-31"),
                 (["--from", "1999-11"], "1999-11-01 to 2000-02-24"),
                 (["--from", "10", "--to", "20"], None),
                 (["--log"], "log price scale")]
        for extra, said in cases:
            with self.subTest(extra):
                result = chart(["newest_first.csv", "--svg", "chart.svg"] + extra)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, whole.stdout, "the points do not depend on the view")
                title = ET.fromstring(read("chart.svg")).find(SVG + "title").text
                if said:
                    self.assertIn(said, title)
                else:
                    self.assertIn("11 bars", title)
        for extra in (["--from", "2001-01-01"], ["--to", "1990"], ["--from", "someday"],
                      ["--from", "50", "--to", "10"], ["--to", "100"]):
            with self.subTest(extra):
                result = chart(["newest_first.csv", "--svg", "chart.svg"] + extra)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertTrue(result.stderr.startswith(b"ortavex-chart: --"), result.stderr)

    def test_numbers_in_plain_digits(self):
        # Whole volumes stay whole numbers, as a spreadsheet or int() reads
        # them; the exponent form only far outside the range of prices.
        write("millions.csv", b"Date,Close,Volume\n1,10,1\n2,11,1000000\n3,12,5e6\n4,13,2.5e9\n"
                              b"5,14,1e20\n6,15,0.00002\n7,16,2e-7\n")
        result = chart(["millions.csv"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"bar,date,close,volume\n1,2,11,1000000\n2,3,12,5000000\n"
                                        b"3,4,13,2500000000\n4,5,14,1e+20\n5,6,15,0.00002\n6,7,16,2e-07\n")

    def test_delimiter_forced(self):
        write("pipes.csv", b"Date|Close|Volume\n1|10|1\n2|11|1\n3|12,5|2\n")
        result = chart(["pipes.csv", "--delimiter", "|"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"bar,date,close,volume\n1,2,11,1\n2,3,12.5,2\n")
        write("semi.csv", b"Date;Close;Volume\n1;10;1\n2;11;1\n")
        self.assertEqual(chart(["semi.csv", "--delimiter", ","]).returncode, 1)

def shutil_copy(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        write(name, f.read())


# (file name, content or None for no file, extra arguments, exit status,
#  what standard error must say)
BAD_INPUT = [
    ("missing.csv", None, [], 1, "missing.csv: cannot open"),
    ("empty.csv", b"", [], 1, "empty.csv:1: the file is empty"),
    ("header.csv", b"Date,Close,Volume\r\n", [], 1, "header.csv:2: no bars"),
    ("noclose.csv", b"Date,Price,Volume\n1,2,3\n", [], 1,
     'noclose.csv:1: no column named "Close" in the header ("Date", "Price", "Volume")'),
    ("novolume.csv", b"Date,Close\n1,2\n", ["--volume", "Size"], 1,
     'novolume.csv:1: no column named "Size"'),
    ("numbers.csv", b"1,2,3\n", [], 1, "numbers.csv:1: the first row must be a header"),
    ("short.csv", b"Date,Close,Volume\n1,2,3\n2,3\n", [], 1,
     "short.csv:3: the row has 2 cells, the header has 3"),
    # More cells than the header has: the cells would not stand under their
    # names (a decimal comma in a comma file shifts the volume into view).
    ("shifted.csv", b"Date,Close,Volume\n1,2,3\n2,12,5,100\n", [], 1,
     "shifted.csv:3: the row has 4 cells, the header has 3 (in a file split by commas"),
    ("extra.csv", b'Date,Close,Volume\n1,2,3\n2,"3",4,"x"\n', [], 1,
     "extra.csv:3: the row has 4 cells, the header has 3"),
    ("nan.csv", b"Date,Close,Volume\n1,2,3\n2,12.3x,4\n", [], 1,
     'nan.csv:3: column "Close": "12.3x" is not a number'),
    ("range.csv", b"Date,Close,Volume\n1,2,3\n2,3,1e60\n", [], 1,
     'range.csv:3: column "Volume": "1e60" is beyond single precision'),
    ("quote.csv", b'Date,Close,Volume\n1,2,3\n"2,3,4\n', [], 1,
     "quote.csv:3: a quoted cell that starts on this line is not closed"),
    ("other.csv", b"Date,Close,Volume\n1,2,3\n", ["--close", "Last"], 1,
     'no column named "Last"'),
    # Infinities are no prices and no volumes; a volume is never negative.
    ("inf.csv", b"Date,Close,Volume\n1,2,3\n2,inf,4\n", [], 1,
     'inf.csv:3: column "Close": "inf" is not a finite number'),
    ("infinity.csv", b"Date,Close,Volume\n1,2,3\n2,3,-Infinity\n", [], 1,
     'infinity.csv:3: column "Volume": "-Infinity" is not a finite number'),
    ("negative.csv", b"Date,Close,Volume\n1,2,3\n2,3,-5\n", [], 1,
     'negative.csv:3: column "Volume": "-5" is negative'),
    # An exact name wins over one that differs in case; two equal are an error.
    ("twice.csv", b"Date,Close,Close,Volume\n1,2,3,4\n", [], 1,
     'twice.csv:1: two columns match "Close": column 2 "Close" and column 3 "Close"'),
    ("cases.csv", b"Date,CLOSE,close,Volume\n1,2,3,4\n", [], 1,
     'cases.csv:1: two columns match "Close": column 2 "CLOSE" and column 3 "close"'),
    # Bytes from the file are shown escaped, never sent to the terminal.
    ("escape.csv", b"Date,Close,Volume\n1,2,3\n2,\x1b[2J\x07\xff,4\n", [], 1,
     'escape.csv:3: column "Close": "\\x1B[2J\\x07\\xFF" is not a number'),
    ("utf16.csv", "Date,Close,Volume\r\n1,2,3\r\n".encode("utf-16"), [], 1,
     "utf16.csv:1: the file is UTF-16 text; save it as UTF-8"),
    ("utf16le.csv", "Date,Close,Volume\r\n1,2,3\r\n".encode("utf-16-le"), [], 1,
     "utf16le.csv:1: the file is UTF-16 text"),
    ("prices.xlsx", b"PK\x03\x04\x14\x00\x06\x00" + bytes(range(256)) * 4, [], 1,
     "prices.xlsx:1: the file is a zip archive, such as an Excel workbook (.xlsx)"),
    ("binary.csv", b"Date,Close\x00\x01\x02\x03" + bytes(200), [], 1,
     "binary.csv:1: the file holds binary data"),
    ("comma.tsv", b"Date\tClose\tVolume\n1\t2\t3\n", ["--delimiter", ","], 1,
     'comma.tsv:1: no column named "Close"'),
    ("semi.csv", b"Date,Close,Volume\n1,2,3\n", ["--delimiter", ";"], 1,
     'the header has no ";", but is split by ",": leave out --delimiter'),
    ("prices.csv.gz", b"\x1f\x8b\x08\x00" + bytes(range(256)), [], 1,
     "prices.csv.gz:1: the file is compressed with gzip; unpack it first"),
    ("folder", None, [], 1, "folder: cannot open: it is a folder"),
    ("mac.csv", b"Date,Close,Volume\r1,2,3\r2,4,5\r", [], 1,
     "mac.csv:1: the lines end in a carriage return alone"),
    ("thousands.csv", b'Date,Close,Volume\n1,"1,234.50",3\n', [], 1,
     'thousands.csv:2: column "Close": "1,234.50" is not a number (thousands separators'),
    ("comma.csv", b'Date,Close,Volume\n1,"12,5",3\n', [], 1,
     "(a decimal comma is read only in files split by semicolons or tabs)"),
    ("grouped.csv", b'Date,Close,Volume\n1,12.5,"1,234,567"\n', [], 1,
     'grouped.csv:2: column "Volume": "1,234,567" is not a number (neither thousands separators'),
]

BAD_USAGE = [[], ["a.csv", "b.csv"], ["--frobnicate", "a.csv"], ["a.csv", "--close"], ["-o"],
             ["a.csv", "--layout", "bars"], ["a.csv", "--delimiter", "ab"], ["a.csv", "--log"],
             ["a.csv", "--svg", "-"]]

# Bad usage whose message must name the option: (arguments, what it says)
NAMED_USAGE = [
    (["a.csv", "--svg", ""], "--svg needs a file name"),
    (["a.csv", "-o", ""], "-o needs a file name"),
    (["a.csv", "-o", "", "--svg", "chart.svg"], "-o needs a file name"),
    (["a.csv", "--layout", "time"], "--layout, --log, --from and --to shape the picture"),
    (["a.csv", "--layout", "points"], "--layout, --log, --from and --to shape the picture"),
    (["a.csv", "--to", "2015"], "give --svg FILE too"),
]


class BadInput(unittest.TestCase):
    def test_messages_and_status(self):
        os.makedirs(os.path.join(ARGS.work, "folder"), exist_ok=True)
        for name, content, extra, status, message in BAD_INPUT:
            with self.subTest(name):
                if content is not None:
                    write(name, content)
                result = chart([name] + extra)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr.decode())
                self.assertEqual(result.stdout, b"")
                self.assertNotIn(b"\x1b", result.stderr)

    def test_every_missing_value_counted(self):
        cells = ["", "null", "NaN", "N/A", "NA", "#N/A", "-", "nan(123)", "-nan", " na "]
        rows = "".join("%d,%s,1\n" % (i, cell) for i, cell in enumerate(cells))
        write("blanks.csv", ("Date,Close,Volume\n0,10,1\n" + rows).encode())
        result = chart(["blanks.csv"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"%d missing values read as NaN" % len(cells), result.stderr)

    def test_same_file_refused(self):
        """An output that is the input or the other output, however spelled,
        is refused before anything is read or written."""
        prices = b"Date,Close,Volume\n1,2,3\n2,4,5\n"
        write("same.csv", prices)
        for stale in ("hard.csv", "soft.csv", "both.out"):
            if os.path.lexists(os.path.join(ARGS.work, stale)):
                os.remove(os.path.join(ARGS.work, stale))
        os.link(os.path.join(ARGS.work, "same.csv"), os.path.join(ARGS.work, "hard.csv"))
        os.symlink("same.csv", os.path.join(ARGS.work, "soft.csv"))
        write("other.svg", b"earlier")
        cases = [
            ["same.csv", "-o", "same.csv"],
            ["same.csv", "-o", "./same.csv"],
            ["same.csv", "-o", os.path.join(ARGS.work, "same.csv")],
            ["same.csv", "-o", "hard.csv"],
            ["same.csv", "-o", "soft.csv"],
            ["same.csv", "--svg", "hard.csv"],
            ["same.csv", "-o", "other.svg", "--svg", "./other.svg"],
            ["same.csv", "-o", "both.out", "--svg", "both.out"],
            ["same.csv", "-o", "both.out", "--svg", "./both.out"],
        ]
        for args in cases:
            with self.subTest(args):
                before = sorted(os.listdir(ARGS.work))
                result = chart(args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("ortavex-chart: ", result.stderr.decode())
                self.assertEqual(read("same.csv"), prices)
                self.assertEqual(read("other.svg"), b"earlier")
                self.assertEqual(sorted(os.listdir(ARGS.work)), before)
        result = chart(["-", "--svg", "same.csv"], stdin=prices)
        self.assertEqual(result.returncode, 0, "a different file from standard input is fine")

    def test_bad_usage(self):
        for args, said in [(args, "") for args in BAD_USAGE] + NAMED_USAGE:
            with self.subTest(args):
                result = chart(args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertTrue(result.stderr.startswith(b"ortavex-chart: "), result.stderr)
                self.assertIn(said.encode(), result.stderr)
                self.assertIn(b".\nRun 'ortavex-chart --help'", result.stderr)
        result = chart(["--help"])
        self.assertEqual(result.returncode, 0)
        for said in (b"Close and Volume", b"Date", b"semicolon or tab", b"#N/A",
                     b"Exit status: 0 done, 1 bad input", b"Example:"):
            self.assertIn(said, result.stdout)
        result = chart(["--version"])
        self.assertEqual((result.returncode, result.stdout.strip()[:14]), (0, b"ortavex-chart "))

    def test_outputs_left_alone_on_failure(self):
        write("points.csv", b"earlier")
        write("chart.svg", b"earlier")
        write("broken.csv", b"Date,Close,Volume\n1,2,3\n" * 1000 + b"2,x,3\n")
        result = chart(["broken.csv", "-o", "points.csv", "--svg", "chart.svg"])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(read("points.csv"), b"earlier")
        self.assertEqual(read("chart.svg"), b"earlier")
        self.assertEqual([f for f in os.listdir(ARGS.work) if ".tmp" in f], [])
        # A good input, and one output that cannot be made: nothing written,
        # not even to standard output.
        write("ok.csv", b"Date,Close,Volume\n1,2,3\n2,4,5\n")
        for out in ("points.csv", "-"):
            result = chart(["ok.csv", "-o", out, "--svg", os.path.join("no-such-dir", "chart.svg")])
            self.assertEqual(result.returncode, 1)
            self.assertIn("the folder no-such-dir does not exist", result.stderr.decode())
            self.assertEqual(result.stdout, b"")
            self.assertEqual(read("points.csv"), b"earlier")
        self.assertEqual([f for f in os.listdir(ARGS.work) if ".tmp" in f], [])

    def test_unicode_names(self):
        write("株価.csv", b"Date,Close,Volume\n1,2,3\n2,4,5\n")
        result = chart(["株価.csv", "-o", "données.csv", "--svg", "株価.svg"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("株価.csv: 2 bars, 1 point,".encode(), result.stderr)
        self.assertEqual(read("données.csv"), b"bar,date,close,volume\n1,2,4,5\n")
        self.assertIn("株価.csv".encode(), read("株価.svg"))
        result = chart(["café.csv"])
        self.assertIn("café.csv: cannot open".encode(), result.stderr)

    @unittest.skipIf(os.name != "posix", "POSIX files")
    def test_pipe_and_link_targets_are_not_replaced(self):
        if ARGS.emulator:
            self.skipTest("native program only")
        write("ok.csv", b"Date,Close,Volume\n1,2,3\n2,4,5\n")
        write("real.csv", b"earlier")
        link = os.path.join(ARGS.work, "link.csv")
        pipe = os.path.join(ARGS.work, "pipe")
        for path in (link, pipe):
            if os.path.lexists(path):
                os.remove(path)
        os.symlink("real.csv", link)
        self.assertEqual(chart(["ok.csv", "-o", "link.csv"]).returncode, 0)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(read("real.csv"), b"bar,date,close,volume\n1,2,4,5\n")
        os.mkfifo(pipe)
        reader = subprocess.Popen(["cat", pipe], stdout=subprocess.PIPE)
        self.assertEqual(chart(["ok.csv", "-o", "pipe"]).returncode, 0)
        self.assertEqual(reader.communicate(timeout=60)[0], b"bar,date,close,volume\n1,2,4,5\n")
        self.assertTrue(stat.S_ISFIFO(os.stat(pipe).st_mode))

    @unittest.skipIf(os.name != "posix", "POSIX device names")
    def test_outputs_in_one_place_refused(self):
        """Both outputs into one pipe, terminal or file, by any names, are
        refused before anything is written; the null device mixes nothing."""
        if ARGS.emulator:
            self.skipTest("native program only")
        write("ok.csv", b"Date,Close,Volume\n1,2,3\n2,4,5\n")
        cases = [["--svg", "/dev/stdout"],
                 ["--svg", "-", "-o", "/dev/stdout"],
                 ["-o", "/dev/stdout", "--svg", "/dev/stdout"],
                 ["-o", "/dev/stdout", "--svg", "/proc/self/fd/1"]]
        for kind in ("pipe", "file", "terminal"):
            for args in cases:
                with self.subTest(kind=kind, args=args):
                    status, stdout, stderr = self.run_with_stdout(["ok.csv"] + args, kind)
                    self.assertEqual(status, 2, stderr)
                    self.assertIn(b"give each output a place of its own", stderr)
                    self.assertEqual(stdout, b"")
        result = chart(["ok.csv", "-o", "/dev/null", "--svg", "/dev/null"])
        self.assertEqual(result.returncode, 0, result.stderr)
        result = subprocess.run([ARGS.program, "ok.csv", "--svg", "/dev/null"], cwd=ARGS.work,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.assertEqual(result.returncode, 0, result.stderr)
        result = chart(["ok.csv", "--svg", "/dev/stdout", "-o", "points.csv"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith(b"<?xml"), result.stdout[:100])

    def run_with_stdout(self, args, kind):
        """Runs the program with standard output a pipe, a regular file or a
        terminal; returns its status, what reached standard output, and
        standard error."""
        if kind == "pipe":
            result = chart(args)
            return result.returncode, result.stdout, result.stderr
        if kind == "file":
            with open(os.path.join(ARGS.work, "stdout.txt"), "w+b") as out:
                result = subprocess.run([ARGS.program] + args, stdout=out, stderr=subprocess.PIPE,
                                        cwd=ARGS.work)
                out.seek(0)
                return result.returncode, out.read(), result.stderr
        try:
            master, slave = os.openpty()
        except OSError as error:
            self.skipTest("no terminal: %s" % error)
        try:
            result = subprocess.run([ARGS.program] + args, stdout=slave, stderr=subprocess.PIPE,
                                    cwd=ARGS.work)
            os.set_blocking(master, False)
            try:
                arrived = os.read(master, 1 << 16)
            except (BlockingIOError, OSError):
                arrived = b""
            return result.returncode, arrived, result.stderr
        finally:
            os.close(master)
            os.close(slave)

    @unittest.skipIf(not os.path.exists("/dev/full"), "no /dev/full")
    def test_output_failing_late_leaves_files_alone(self):
        """A device that fails as it is written (a full disk, here /dev/full)
        fails the run, and no file output replaces its target."""
        if ARGS.emulator:
            self.skipTest("native program only")
        write("ok.csv", b"Date,Close,Volume\n1,2,3\n2,4,5\n")
        # (arguments, standard output to /dev/full)
        cases = [(["--svg", "chart.svg", "-o", "/dev/full"], False),
                 (["-o", "points.csv", "--svg", "/dev/full"], False),
                 (["--svg", "chart.svg"], True),
                 (["-o", "points.csv", "--svg", "-"], True)]
        for args, to_full in cases:
            with self.subTest(args=args, stdout_full=to_full):
                write("points.csv", b"earlier")
                write("chart.svg", b"earlier")
                with open("/dev/full", "wb") as full:
                    result = subprocess.run([ARGS.program, "ok.csv"] + args, cwd=ARGS.work,
                                            stdout=full if to_full else subprocess.PIPE,
                                            stderr=subprocess.PIPE)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(b"No space left on device", result.stderr)
                self.assertEqual(read("points.csv"), b"earlier")
                self.assertEqual(read("chart.svg"), b"earlier")
                self.assertEqual([f for f in os.listdir(ARGS.work) if ".tmp" in f], [])

    @unittest.skipIf(os.name != "posix", "POSIX signals and modes")
    def test_interrupt_mode_and_folder(self):
        if ARGS.emulator:
            self.skipTest("native program only")
        # Interrupted while waiting for its input: no temporary file left.
        write("points.csv", b"earlier")
        for signal_number in (2, 15):
            with self.subTest(signal=signal_number):
                command = [ARGS.program, "-", "-o", "points.csv", "--svg", "chart.svg"]
                process = subprocess.Popen(command, stdin=subprocess.PIPE, stderr=subprocess.PIPE,
                                           cwd=ARGS.work)
                process.stdin.write(b"Date,Close,Volume\n1,2,3\n")
                process.stdin.flush()
                for _ in range(100):
                    if [f for f in os.listdir(ARGS.work) if ".tmp" in f]:
                        break
                    time.sleep(0.05)
                process.send_signal(signal_number)
                process.wait(timeout=60)
                process.stdin.close()
                process.stderr.close()
                self.assertEqual([f for f in os.listdir(ARGS.work) if ".tmp" in f], [])
                self.assertEqual(read("points.csv"), b"earlier")
        # Replacing a file keeps its permissions.
        write("ok.csv", b"Date,Close,Volume\n1,2,3\n2,4,5\n")
        os.chmod(os.path.join(ARGS.work, "points.csv"), 0o640)
        self.assertEqual(chart(["ok.csv", "-o", "points.csv"]).returncode, 0)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(ARGS.work, "points.csv")).st_mode), 0o640)
        # A read-only folder is named as what refuses, not the target.
        folder = os.path.join(ARGS.work, "locked")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "points.csv"), "wb") as f:
            f.write(b"earlier")
        os.chmod(os.path.join(folder, "points.csv"), 0o666)
        os.chmod(folder, 0o555)
        command = [ARGS.program, "ok.csv", "-o", os.path.join("locked", "points.csv")]
        if os.geteuid() == 0:  # root writes anywhere: run as nobody
            os.chmod(ARGS.work, 0o777)
            os.chmod(os.path.join(ARGS.work, "ok.csv"), 0o644)
            # The checkout may sit in a folder nobody cannot enter (mktemp -d
            # makes it 0700): run a copy of the program and its library.
            copy = tempfile.mkdtemp(prefix="ortavex-chart-")
            os.chmod(copy, 0o755)
            self.addCleanup(shutil.rmtree, copy)
            program = os.path.realpath(ARGS.program)
            library = os.path.join(os.path.dirname(os.path.dirname(program)), "lib")
            shutil.copy(program, copy)
            for name in os.listdir(library):
                if name.startswith("libortavex.so"):
                    shutil.copy(os.path.join(library, name), copy)
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                       "env", "LD_LIBRARY_PATH=" + copy,
                       os.path.join(copy, os.path.basename(program))] + command[1:]
        result = subprocess.run(command, capture_output=True, cwd=ARGS.work)
        os.chmod(folder, 0o755)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("cannot create files in the folder locked", result.stderr.decode())

    def test_unwritable_output(self):
        write("ok.csv", b"Date,Close,Volume\n1,2,3\n2,4,5\n")
        result = chart(["ok.csv", "-o", os.path.join("no-such-dir", "points.csv")])
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot write", result.stderr.decode())
        # What stands in the way is named: a missing folder, a file where a
        # folder should be, a folder that takes no new files.
        write("plain.txt", b"earlier")
        cases = [(["-o", "no-such-dir/points.csv"], "the folder no-such-dir does not exist"),
                 (["-o", "no-such-dir/deeper/points.csv"], "the folder no-such-dir/deeper does not exist"),
                 (["-o", "plain.txt/points.csv"], "plain.txt is a file, not a folder"),
                 (["--svg", "plain.txt/deeper/chart.svg"], "plain.txt is a file, not a folder")]
        if not ARGS.emulator and os.path.isdir("/proc/self"):
            cases.append((["-o", "/proc/points.csv"], "cannot create files in the folder /proc: "))
        for args, said in cases:
            with self.subTest(args):
                result = chart(["ok.csv"] + args)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("cannot write %s: %s" % (args[1], said), result.stderr.decode())
                self.assertEqual(read("plain.txt"), b"earlier")


class SameAsNative(unittest.TestCase):
    def test_byte_identical(self):
        if not ARGS.same_as:
            self.skipTest("no native program given")
        write("walk.csv", random_walk(20000, 11))
        cases = [[ARGS.sample], ["walk.csv"], [ARGS.sample, "--layout", "time", "--log"],
                 [ARGS.sample, "--from", "2010", "--to", "2011-06"]]
        german = ["--close", "Schlusskurs", "--volume", "Volumen", "--date", "Datum"]
        for name in ("brokers.csv", "european.csv", "intraday.tsv", "newest_first.csv",
                     "excel_no_volume.csv"):
            shutil_copy(name)
            extra = german if name == "european.csv" else []
            cases += [[name] + extra, [name, "--layout", "time"] + extra]
        cases += [[name] + extra for name, content, extra, _, _ in BAD_INPUT if content]
        for args in cases:
            with self.subTest(args):
                ours = chart(args + ["--svg", "ours.svg"])
                ours_svg = read("ours.svg") if ours.returncode == 0 else b""
                native = subprocess.run([ARGS.same_as] + args + ["--svg", "native.svg"],
                                        capture_output=True, cwd=ARGS.work)
                native_svg = read("native.svg") if native.returncode == 0 else b""
                self.assertEqual(ours.returncode, native.returncode)
                self.assertEqual(ours.stdout, native.stdout)
                # Messages end lines the way of their system; the rest is the same.
                self.assertEqual(ours.stderr.replace(b"\r\n", b"\n"), native.stderr)
                self.assertEqual(ours_svg, native_svg)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--sample", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--same-as", default="")
    ARGS, rest = parser.parse_known_args()
    ARGS.sample = os.path.abspath(ARGS.sample)
    os.makedirs(ARGS.work, exist_ok=True)
    if ARGS.same_as and not os.path.exists(ARGS.same_as):
        print("native ortavex-chart not found at %s: build the native preset first" % ARGS.same_as)
        sys.exit(77)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
