#!/usr/bin/env python3
"""Independent reference of one whole lysiproc run, used to produce the expected files of the
whole-run fixtures in tests/run/fixtures. It is a test-data generator, not part of the product,
and it is not run in CI.

It is written as a plain transcription of the run: literal loops, the same order of floating-point
operations as the tool's documentation states, printf-style formatting ("%.5f", "%f" and "%.1f"
round exactly like C's printf), glibc's texts for non-finite values, CR LF line ends in files.

Usage:
  python3 tests/run/reference.py WORKDIR TZ
      runs in WORKDIR (param.dat, input/, an existing output/), writes WORKDIR/output/*,
      prints the run's standard output and standard error and exits with its status.
  python3 tests/run/reference.py --regen FIXTURES [CASE ...]
      for every case directory below FIXTURES (or the named ones) and for TZ in UTC0 and CET-1:
      copies param.dat and input/ into a scratch directory, runs there and (re)writes
      CASE/expected/<TZ>/{stdout.txt,stderr.txt,status,output/*}.
"""

import math
import os
import re
import shutil
import struct
import sys
import tempfile
import time

MISSINGVALUE = -9.999e14
DENSITY_DIVISOR = 0.9982
DAY_STEPS = 1440
DAY_ZERO = 1293840000  # 2011-01-01 00:00:00 in the tool's time scale
INT32_MIN = -(2 ** 31)
INT32_MAX = 2 ** 31 - 1
SPACE = b" \t\n\v\f\r"
FIELD_SEPARATORS = b"\t,;"
DEFAULT_NAN = struct.unpack(">d", bytes.fromhex("fff8000000000000"))[0]  # x86's 0/0


class Abort(Exception):
    def __init__(self, message, status):
        super().__init__(message)
        self.message = message
        self.status = status


# ---------------------------------------------------------------- numbers and texts

def c_div(a, b):
    """a / b with IEEE semantics (Python raises on a zero divisor)."""
    if b != 0.0:
        return a / b
    if math.isnan(a):
        return a
    if a == 0.0:
        return DEFAULT_NAN
    negative = (math.copysign(1.0, a) < 0) != (math.copysign(1.0, b) < 0)
    return -math.inf if negative else math.inf


def fmt(x, decimals):
    """printf("%.<decimals>f") as glibc prints it, non-finite values included."""
    if math.isnan(x):
        return "-nan" if math.copysign(1.0, x) < 0 else "nan"
    if math.isinf(x):
        return "-inf" if x < 0 else "inf"
    return "%.*f" % (decimals, x)


def is_space(c):
    return c in SPACE


_DEC = re.compile(rb"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
_HEX = re.compile(rb"([+-]?)0[xX]((?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)(?:[pP][+-]?[0-9]+)?)")
_INF = re.compile(rb"([+-]?)(?:infinity|inf)", re.IGNORECASE)
_NAN = re.compile(rb"([+-]?)nan(?:\([0-9A-Za-z_]*\))?", re.IGNORECASE)


def strtod_prefix(text, pos=0):
    """strtod: skips leading white space, reads the longest number; returns (value, end) or None."""
    while pos < len(text) and is_space(text[pos]):
        pos += 1
    m = _HEX.match(text, pos)
    if m:
        value = float.fromhex(("-" if m.group(1) == b"-" else "") + "0x" + m.group(2).decode())
        return value, m.end()
    m = _INF.match(text, pos)
    if m:
        return (-math.inf if m.group(1) == b"-" else math.inf), m.end()
    m = _NAN.match(text, pos)
    if m:
        return (math.copysign(math.nan, -1.0) if m.group(1) == b"-" else math.nan), m.end()
    m = _DEC.match(text, pos)
    if m:
        return float(m.group(0)), m.end()
    return None


def scan_int_prefix(text, pos=0):
    """scanf("%d"): skips white space, optional sign and digits; returns (value, end) or None."""
    while pos < len(text) and is_space(text[pos]):
        pos += 1
    m = re.compile(rb"[+-]?[0-9]+").match(text, pos)
    if not m:
        return None
    return int(m.group(0)), m.end()


def atoi(text):
    m = re.compile(rb"[ \t\n\v\f\r]*([+-]?[0-9]+)").match(text)
    return int(m.group(1)) if m else 0


def stamp_pieces(text):
    """strtok(text, "/.:,_"): runs of separators count as one, empty pieces never appear."""
    return [p for p in re.split(rb"[/.:,_]+", text) if p != b""]


def local_standard_seconds(year, month, day, hour, minute, second):
    """mktime in the host's local time with the daylight flag 0 (TZ is set by the caller)."""
    return int(time.mktime((year, month, day, hour, minute, second, 0, 1, 0)))


def utc_parts(t):
    g = time.gmtime(t)
    return g.tm_year, g.tm_mon, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec


def date_text(t):
    return "%d/%02d/%02d_%02d:%02d:%02d" % utc_parts(t)


# ---------------------------------------------------------------- lines of input files

def skip_line(data, pos):
    """nextline: position after the next LF, or the end of the data."""
    i = data.find(b"\n", pos)
    return len(data) if i < 0 else i + 1


def split_lines(data, pos):
    """The lines from pos on, each without its line end (LF, or CR LF)."""
    lines = []
    while pos < len(data):
        i = data.find(b"\n", pos)
        if i < 0:
            lines.append(data[pos:])
            break
        line = data[pos:i]
        if line.endswith(b"\r"):
            line = line[:-1]
        lines.append(line)
        pos = i + 1
    return lines


def datalines(data, pos):
    """Lines from pos through the last one that holds a character besides its line end."""
    count = 0
    for n, line in enumerate(split_lines(data, pos), start=1):
        if line != b"":
            count = n
    return count


# ---------------------------------------------------------------- the run

class Run:
    def __init__(self, workdir):
        self.workdir = workdir
        self.out = []
        self.err = []

    def say(self, text):
        self.out.append(text)

    def fail(self, text, status=1):
        raise Abort(text, status)

    def open_failure(self, path):
        return "\n\nDatei %s kann nicht geöffnet werden!\n\n" % path

    def write_output(self, path, text):
        """Creates the file and writes text with CR LF line ends."""
        full = os.path.join(self.workdir, path)
        try:
            f = open(full, "wb")
        except OSError:
            self.fail(self.open_failure(path))
        with f:
            f.write(text.replace("\n", "\r\n").encode("utf-8"))

    # ------------------------------------------------------------ parameters

    def findkey(self, data, nlines, key, integer):
        pos = 0
        for _ in range(nlines):
            while pos < len(data) and is_space(data[pos]):
                pos += 1
            if pos >= len(data):
                break
            start = pos
            while pos < len(data) and not is_space(data[pos]):
                pos += 1
            token = data[start:pos]
            if key.encode() in token:
                got = scan_int_prefix(data, pos) if integer else strtod_prefix(data, pos)
                if got is None:
                    self.fail("\n\nKEYWORD %s has no numeric value.\n FILTERING ABORTED!!!\n\n" % key)
                value = got[0]
                if integer:
                    value = ((value + 2 ** 31) % 2 ** 32) - 2 ** 31
                return value
            pos = skip_line(data, pos)
        self.fail("\n\nKEYWORD %s not found.\n FILTERING ABORTED!!!\n\n" % key)

    def read_params(self):
        path = os.path.join(self.workdir, "param.dat")
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            self.fail(self.open_failure("param.dat"))
        nlines = datalines(data, 0)
        p = {}
        for key, integer in (("ntimecols", True), ("nlys", True), ("maxSPF", False), ("minSPF", False),
                             ("maxLF", False), ("minLF", False), ("median_n", True), ("runmean_n", True),
                             ("noisethresh", False), ("synchro", True), ("verbose", True),
                             ("printinter", True), ("printlog", True)):
            p[key] = self.findkey(data, nlines, key, integer)
        return p

    # ------------------------------------------------------------ mass data

    def readmassdata(self, lines, n, nlys, ntimecols):
        sw = [[0.0] * n for _ in range(nlys)]
        lys = [[0.0] * n for _ in range(nlys)]
        times = [0] * n
        for r in range(n):
            line = lines[r] if r < len(lines) else b""
            lineno = r + 2
            pos = 0
            if ntimecols == 2:
                got = strtod_prefix(line, 0)
                if got is None or got[1] >= len(line) or line[got[1]] not in FIELD_SEPARATORS:
                    self.fail("\n\nLINE %d OF input/mass.dat HAS NO LEADING NUMBER\n\nABORT PROCESS\n\n" % lineno)
                pos = got[1] + 1
            fields = []
            needed = 1 + 2 * nlys
            for f in range(needed):
                end = pos
                while end < len(line) and line[end] not in FIELD_SEPARATORS:
                    end += 1
                fields.append(line[pos:end])
                if f < needed - 1:
                    if end >= len(line):
                        self.fail("\n\nLINE %d OF input/mass.dat HAS TOO FEW FIELDS\n\nABORT PROCESS\n\n" % lineno)
                    pos = end + 1
            pieces = stamp_pieces(fields[0])
            stored = None
            if len(pieces) >= 6:
                y, mo, d, h, mi, s = (atoi(x) for x in pieces[:6])
                try:
                    stored = local_standard_seconds(y, mo, d, h, mi, s) + 3600
                except (OverflowError, ValueError):
                    stored = None
            if stored is None or not INT32_MIN <= stored <= INT32_MAX:
                self.fail("\n\nINVALID TIME STAMP IN LINE %d OF input/mass.dat "
                          "(expected year/month/day_hour:minute:second)\n\nABORT PROCESS\n\n" % lineno)
            times[r] = stored
            for i in range(nlys):
                sw[i][r] = self.mass_value(fields[1 + 2 * i])
                lys[i][r] = self.mass_value(fields[2 + 2 * i])
        return times, lys, sw

    @staticmethod
    def mass_value(field):
        got = strtod_prefix(field, 0)
        return MISSINGVALUE if got is None else got[0]

    # ------------------------------------------------------------ tables and fluxes

    @staticmethod
    def printdatatofile(times, series, nlys, n):
        rows = []
        for r in range(n):
            t = times[r]
            row = fmt((t - DAY_ZERO) / 86400.0, 6) + "\t" + date_text(t)
            for i in range(nlys):
                row += "\t" + fmt(series[i][r], 5)
            rows.append(row + "\n")
        return "".join(rows)

    @staticmethod
    def printdataNN(times, series, nlys, n):
        rows = []
        for r in range(n):
            t = times[r]
            row = fmt((t - DAY_ZERO) / 86400.0, 6) + "\t" + date_text(t)
            for i in range(nlys):
                v = series[i][r]
                row += "\t" + (fmt(v, 5) if v > 0 else "NaN")  # NaN is not > 0
            rows.append(row + "\n")
        return "".join(rows)

    @staticmethod
    def printnonzerotofile(times, series, nlys, n):
        rows = []
        for r in range(n):
            if not any(series[i][r] != 0 for i in range(nlys)):  # NaN != 0 holds
                continue
            t = times[r]
            row = fmt(float(t - times[0]) / 3600.0 / 24.0, 6) + "\t" + date_text(t)
            for i in range(nlys):
                row += "\t" + fmt(series[i][r], 5)
            rows.append(row + "\n")
        return "".join(rows)

    @staticmethod
    def getfluxes(n, nlys, total, sw, step):
        top = [[0.0] * n for _ in range(nlys)]
        bottom = [[0.0] * n for _ in range(nlys)]
        for i in range(nlys):
            top[i][0] = 0.0
            bottom[i][0] = 0.0
            for r in range(1, n):
                bottom[i][r] = (sw[i][r] - sw[i][r - 1]) * 1000.0 / 998.2 / step * 60.0
                top[i][r] = (total[i][r] - total[i][r - 1]) * 1000.0 / 998.2 / step * 60.0
        return top, bottom

    def write_tables(self, times, n, nlys, entries, total, sw):
        """entries: (path, writer or None for a flux) in order; fluxes computed once before the first."""
        top = bottom = None
        for path, what in entries:
            if what in ("topflux", "bottomflux"):
                if top is None:
                    top, bottom = self.getfluxes(n, nlys, total, sw, 1.0)
                self.write_output(path, self.printdatatofile(times, top if what == "topflux" else bottom, nlys, n))
            else:
                writer, series = what
                self.write_output(path, writer(times, series, nlys, n))

    # ------------------------------------------------------------ manual filter

    @staticmethod
    def clearnovalues(v):
        count = len(v)
        for i in range(count):
            if not math.isnan(v[i]):
                continue
            j = i + 1
            while j < count and math.isnan(v[j]):
                j += 1
            if i == 0:
                if j < count:  # a leading run takes the first number after it
                    for k in range(0, j):
                        v[k] = v[j]
                else:
                    return  # no number at all: the row stays as it is
                continue
            if j >= count:  # a trailing run keeps the last number before it
                v[i] = v[i - 1]
                continue
            v[i] = v[i - 1] + (v[j] - v[i - 1]) / float(j - i + 1)

    def filter_time(self, word, lineno):
        pieces = stamp_pieces(word)
        if len(pieces) < 5:
            self.invalid_filter_line(lineno)
        y, mo, d, h, mi = (atoi(x) for x in pieces[:5])
        try:
            t = local_standard_seconds(y, mo, d, h, mi, 0) + 3600
        except (OverflowError, ValueError):
            t = INT32_MAX
        return min(max(t, INT32_MIN), INT32_MAX)

    def invalid_filter_line(self, lineno):
        self.fail("\n\nINVALID FILTER LINE %d IN input/filterfile_mass.dat\n\nABORT PROCESS\n\n" % lineno)

    def removebadmass(self, times, lys, sw, nlys, nrows, data):
        pos = skip_line(data, 0)
        count = datalines(data, pos)
        self.say("     Filterlines=%d\n" % count)
        lines = split_lines(data, pos)
        entries = []
        for idx in range(count):
            lineno = idx + 2
            line = lines[idx] if idx < len(lines) else b""
            tokens = line.split()
            if len(tokens) < 4 or not re.fullmatch(rb"[+-]?[0-9]+", tokens[0]) \
                    or not re.fullmatch(rb"[+-]?[0-9]+", tokens[1]):
                self.invalid_filter_line(lineno)
            number, code = int(tokens[0]), int(tokens[1])
            if not (1 <= number <= nlys or number == 7):
                self.invalid_filter_line(lineno)
            start = self.filter_time(tokens[2], lineno)
            end = self.filter_time(tokens[3], lineno)
            entries.append((number, code, start, end))
        for number, code, start, end in entries:
            rows = range(nlys) if number == 7 else [number - 1]
            k = 0
            while k < nrows and not times[k] >= start:
                k += 1
            while k < nrows and times[k] <= end:
                for l in rows:
                    if code in (0, 2):
                        sw[l][k] = math.nan
                    if code in (1, 2):
                        lys[l][k] = math.nan
                k += 1
        for l in range(nlys):
            self.clearnovalues(lys[l])
            self.clearnovalues(sw[l])

    # ------------------------------------------------------------ rate filters

    @staticmethod
    def flatten_unreadable_start(row):
        def unreadable(x):
            return math.isnan(x) or x == MISSINGVALUE
        j = 0
        while j < len(row) and unreadable(row[j]):
            j += 1
        if j < len(row):
            for k in range(j):
                row[k] = row[j]

    @staticmethod
    def thresholdfilter_vartime(m, times, log, nlys, nrows, lower, upper):
        rates = [[0.0] * nrows for _ in range(nlys)]
        for l in range(nlys):
            for j in range(nrows - 1):
                if times[j + 1] == times[j]:
                    rates[l][j] = 0.0
                else:
                    rates[l][j] = (m[l][j + 1] - m[l][j]) / float(times[j + 1] - times[j]) * 60.0
        for l in range(nlys):
            for j in range(nrows):
                log[l][j] = 0.0
        for l in range(nlys):
            for j in range(nrows - 1):
                rate = rates[l][j]
                if math.isnan(rate) or lower > rate or rate > upper:
                    log[l][j] = ((60.0 * rate) * 1000.0) / 998.2
                    rates[l][j] = 0.0
        for l in range(nlys):
            for j in range(1, nrows):
                m[l][j] = float(times[j] - times[j - 1]) * (rates[l][j - 1] / 60.0) + m[l][j - 1]

    @staticmethod
    def thresholdfilter2_vartime(m, times, log, nlys, nrows, lower, upper):
        for l in range(nlys):
            a = 0
            for j in range(1, nrows):
                rate = c_div(m[l][j] - m[l][a], float(times[j] - times[a])) * 60.0
                if math.isnan(m[l][j]) or lower > rate or rate > upper:
                    m[l][j] = MISSINGVALUE
                    log[l][j] = ((60.0 * rate) * 1000.0) / 998.2
                else:
                    a = j
        for l in range(nlys):
            row = m[l]
            k = 1
            while k < nrows:
                if row[k] != MISSINGVALUE:
                    k += 1
                    continue
                left = k - 1
                right = k + 1
                while right < nrows and row[right] == MISSINGVALUE:
                    right += 1
                if right >= nrows:
                    for p in range(left + 1, nrows):
                        row[p] = row[left]
                    break
                if times[right] == times[left]:
                    for p in range(left + 1, right):
                        row[p] = row[left]
                else:
                    slope = (row[right] - row[left]) / float(times[right] - times[left])
                    for p in range(left + 1, right):
                        row[p] = float(times[p] - times[left]) * slope + row[left]
                k = right + 1

    # ------------------------------------------------------------ resampling

    def equaltimestep(self, times, n, total, sw, nlys, verbose):
        g_count = int(float(times[n - 1] - times[0]) / 60.0) + 1
        if verbose:
            self.say("\nCalculated datapoints: %d\n\n" % g_count)
        self.say("Calculate equal timestep-data...\n")
        grid = [0] * g_count
        grid[0] = times[0]
        for i in range(1, g_count):
            grid[i] = grid[i - 1] + 60
        labels = [date_text(t) for t in grid]
        sum_grid = [[0.0] * g_count for _ in range(nlys)]
        sw_grid = [[0.0] * g_count for _ in range(nlys)]
        for l in range(nlys):
            sum_grid[l][0] = total[l][0]
            sw_grid[l][0] = sw[l][0]
        k = 0
        for i in range(1, g_count):
            while times[k] < grid[i]:
                k += 1
            if times[k] == grid[i]:
                for l in range(nlys):
                    sum_grid[l][i] = total[l][k]
                    sw_grid[l][i] = sw[l][k]
            else:
                w = (float(grid[i]) - float(times[k - 1])) / (float(times[k]) - float(times[k - 1]))
                for l in range(nlys):
                    sum_grid[l][i] = (total[l][k] - total[l][k - 1]) * w + total[l][k - 1]
                    sw_grid[l][i] = (sw[l][k] - sw[l][k - 1]) * w + sw[l][k - 1]
            k -= 1
        return g_count, grid, labels, sum_grid, sw_grid

    # ------------------------------------------------------------ smoothing

    def check_window(self, m, n):
        if m < 1:
            self.fail("ERROR IN USING GLIDING MEAN. n is not in the valid range. Only values n>=1 are valid.\n\nABORT")
        if m > n:
            self.fail("ERROR IN USING GLIDING MEAN. n is greater than the number of datapoints\n\nABORT")

    @staticmethod
    def window(i, n, m):
        if m % 2 == 1:
            p = q = (m - 1) // 2
        else:
            p, q = m // 2 - 1, m // 2
        if i < p:
            return 0, i + q
        if i < n - q:
            return i - p, i + q
        return i - p, n - 1

    @staticmethod
    def shellsort(c, a):
        h = 1
        while h <= c:
            h = 3 * h + 1
        while True:
            h //= 3
            for i in range(h + 1, c + 1):
                v = a[i]
                j = i
                while a[j - h] > v:  # a NaN on either side stops the move
                    a[j] = a[j - h]
                    j -= h
                    if j <= h:
                        break
                a[j] = v
            if h <= 1:
                break

    def runmedian(self, v, n, m):
        self.check_window(m, n)
        result = [0.0] * n
        for i in range(n):
            lo, hi = self.window(i, n, m)
            c = hi - lo + 1
            buf = [0.0] * (m + 1)
            for k in range(c):
                buf[k + 1] = v[lo + k]
            self.shellsort(c, buf)
            result[i] = buf[(c + 1) // 2] if c % 2 == 1 else buf[c // 2]
        v[:] = result

    def runmean(self, v, n, m):
        self.check_window(m, n)
        result = [0.0] * n
        for i in range(n):
            lo, hi = self.window(i, n, m)
            s = 0.0
            for k in range(lo, hi + 1):
                s += v[k]
            result[i] = s / float(hi - lo + 1)
        v[:] = result

    # ------------------------------------------------------------ noise thresholds

    @staticmethod
    def noisethreshold(v, n, x):
        a = 0
        while a < n:
            k = a + 1
            while k < n and not (abs(v[a] - v[k]) >= x):  # a NaN distance never ends a band
                k += 1
            e = k - 1
            if e >= a + 2:
                s = (v[e] - v[a]) / float(e - a)
                for j in range(a + 1, e):
                    v[j] = float(j - a) * s + v[a]
            if k == n:
                break
            a = k

    def noisethreshold_variabel(self, v, n, t, d):
        held = [False] * n
        for i in range(1, n):
            if t[i] > abs(v[i] - v[i - 1]):  # a NaN change does not hold
                v[i] = v[i - 1]
                held[i] = True
        for i in range(1, n - 1):
            if held[i]:
                v[i] = math.nan
        self.clearnovalues(v)
        for i in range(1, n):
            d[i] = v[i] - v[i - 1]

    def synchrothreshold(self, rows, n, nlys, thresholds, variant):
        for j in range(n):
            thresholds[j] = 0.01
        big_t = 0.0
        while True:
            big_t = big_t + 0.01
            self.err.append("thresh=%s\n" % fmt(big_t, 6))
            work = [list(rows[l]) for l in range(nlys)]
            diffs = [[0.0] * n for _ in range(nlys)]
            for l in range(nlys):
                self.noisethreshold_variabel(work[l], n, thresholds, diffs[l])
            disagreement = False
            for j in range(1, n):
                if variant == 1:
                    lo = hi = diffs[0][j]
                    for l in range(nlys):
                        if diffs[l][j] < lo:
                            lo = diffs[l][j]
                        if diffs[l][j] > hi:
                            hi = diffs[l][j]
                    agree = True
                    if not hi <= 0:
                        agree = not (lo / hi < 0)
                else:
                    ge = le = 0
                    for l in range(1, nlys):
                        if diffs[l][j] >= 0:
                            ge += 1
                        if diffs[l][j] <= 0:
                            le += 1
                    agree = ge > 4 or le > 4
                if not agree:
                    thresholds[j] = big_t
                    disagreement = True
            if not disagreement:
                break
            if variant == 1 and big_t >= 0.2:
                break
            if variant == 2 and big_t > 0.099:
                break
        scratch = [0.0] * n
        for l in range(nlys):
            self.noisethreshold_variabel(rows[l], n, thresholds, scratch)

    # ------------------------------------------------------------ water balance

    @staticmethod
    def getETPSS(g, nlys, total, sw):
        et = [[0.0] * g for _ in range(nlys)]
        p = [[0.0] * g for _ in range(nlys)]
        st = [[0.0] * g for _ in range(nlys)]
        se = [[0.0] * g for _ in range(nlys)]
        for l in range(nlys):
            for j in range(1, g):
                dw = total[l][j] - total[l][j - 1]
                ds = sw[l][j] - sw[l][j - 1]
                st[l][j] = st[l][j - 1] + (dw - ds) / DENSITY_DIVISOR
                se[l][j] = se[l][j - 1] + ds / DENSITY_DIVISOR
                w = dw / DENSITY_DIVISOR
                if w >= 0:  # a NaN goes to ET
                    p[l][j] = p[l][j - 1] + w
                    et[l][j] = et[l][j - 1]
                else:
                    et[l][j] = et[l][j - 1] - w
                    p[l][j] = p[l][j - 1]
        return et, p, st, se

    @staticmethod
    def printwaterbalance(labels, et, p, st, se, nlys, g):
        text = "date"
        for r in range(1, nlys + 1):
            text += "\tET_L%d(mm)\tP_L%d(mm)\tStorage_L%d(mm)\tseepage_L%d(mm)" % (r, r, r, r)
        text += "\n"
        for j in range(g):
            text += labels[j]
            for l in range(nlys):
                text += "\t%s\t%s\t%s\t%s" % (fmt(et[l][j], 6), fmt(p[l][j], 6), fmt(st[l][j], 6), fmt(se[l][j], 6))
            text += "\n"
        return text

    @staticmethod
    def printendvalues(labels, et, p, st, se, nlys, g):
        text = "waterbalance for time period from %s to %s\n\n" % (labels[0], labels[g - 1])
        for l in range(nlys):
            text += "Lysimeter_%d:\n" % (l + 1)
            text += "Precipitation  (P): %s\n" % fmt(p[l][g - 1], 1)
            text += "Evapotranspir.(ET): %s\n" % fmt(et[l][g - 1], 1)
            text += "Storage       (St): %s\n" % fmt(st[l][g - 1], 1)
            text += "Seepagewater  (Sw): %s\n\n" % fmt(se[l][g - 1], 1)
        return text

    def getdailyprecip(self, g, nlys, labels, p):
        text = "date"
        for r in range(1, nlys + 1):
            text += "\tPrecip_L%d" % r
        text += "\n"
        l = 0
        while l < g and "_00:00" not in labels[l]:
            l += 1
        if l < g:
            self.say("    ... starting new day in line l=%d\t%s\n" % (l, labels[l]))
            while l + DAY_STEPS < g:
                text += labels[l]
                for i in range(nlys):
                    text += "\t" + fmt(p[i][l + DAY_STEPS] - p[i][l], 6)
                text += "\n"
                l += DAY_STEPS
        else:
            self.say("\n\nDAILYPRECIP: KEINE TAGESANFANGSZEIT gefunden! ABBRUCH!\n\n")
        return text

    # ------------------------------------------------------------ the stage sequence

    def execute(self):
        prm = self.read_params()
        nlys = prm["nlys"]
        self.say("Read parameters:\nntimecols=%d\tnlys=%d\nAutomatic Threshold\n" % (prm["ntimecols"], nlys))
        self.say("maxSPF=%s\tminSPF=%s\nmaxLF=%s\tminLF=%s\n"
                 % (fmt(prm["maxSPF"], 6), fmt(prm["minSPF"], 6), fmt(prm["maxLF"], 6), fmt(prm["minLF"], 6)))
        self.say("Median and moving mean:\nmedian_n=%d\nrunmean_n=%d\n" % (prm["median_n"], prm["runmean_n"]))
        synchro = prm["synchro"]
        if synchro == 0:
            self.say("Oscillation threshold:\nnoisethresh=%s\n" % fmt(prm["noisethresh"], 6))
        if synchro > 0:
            self.say("ATTENTION: Synchro-Filter is activated with synchro=%d\n" % synchro)
        if prm["ntimecols"] not in (1, 2):
            self.fail("\n\nPARAMETER %s=%d IS NOT VALID\n FILTERING ABORTED!!!\n\n" % ("ntimecols", prm["ntimecols"]))
        if nlys < 1:
            self.fail("\n\nPARAMETER %s=%d IS NOT VALID\n FILTERING ABORTED!!!\n\n" % ("nlys", nlys))
        verbose, printinter, printlog = prm["verbose"], prm["printinter"], prm["printlog"]

        try:
            with open(os.path.join(self.workdir, "input", "mass.dat"), "rb") as f:
                mass = f.read()
        except OSError:
            self.fail(self.open_failure("input/mass.dat"))
        body = skip_line(mass, 0)
        n = datalines(mass, body)
        if verbose:
            self.say("\nnumber of datalines=%d\n" % n)
        if n == 0:
            self.fail("\n\nNO DATA LINES IN input/mass.dat\n\nABORT PROCESS\n\n")
        times, lys, sw = self.readmassdata(split_lines(mass, body), n, nlys, prm["ntimecols"])
        total = [[sw[l][r] + lys[l][r] for r in range(n)] for l in range(nlys)]
        for i in range(n - 1):
            if times[i + 1] < times[i]:
                self.fail("\n\nTIMES ARE NOT IN RIGHT ORDER (line %d and %d)\n\nABORT PROCESS\n\n" % (i + 2, i + 3))
            if times[i + 1] == times[i]:
                self.say("\n\nEQUAL TIMESTEPS IN DIFFERENT LINES: (line %d and %d)\n\nSTAY ALERT\n\n" % (i + 2, i + 3))

        pdf, pnn, pnz = self.printdatatofile, self.printdataNN, self.printnonzerotofile
        self.write_tables(times, n, nlys, [
            ("output/00_signal_Sw.dat", (pdf, sw)),
            ("output/00_signal_Lys.dat", (pdf, lys)),
            ("output/00_signal_sum.dat", (pdf, total)),
            ("output/00_signal_topflux.dat", "topflux"),
            ("output/00_signal_bottomflux.dat", "bottomflux")], total, sw)

        self.say("Manual filtering...\n")
        filter_path = os.path.join(self.workdir, "input", "filterfile_mass.dat")
        try:
            with open(filter_path, "rb") as f:
                filter_data = f.read()
        except OSError:
            filter_data = None
        if filter_data is not None:
            self.removebadmass(times, lys, sw, nlys, n, filter_data)
        else:
            self.say("\n\nDatei input/filterfile_mass.dat kann nicht geöffnet werden!\nSkip manual filtering...\n\n")
        total = [[sw[l][r] + lys[l][r] for r in range(n)] for l in range(nlys)]
        if printinter:
            self.write_tables(times, n, nlys, [
                ("output/01_manual_Sw.dat", (pnn, sw)),
                ("output/01_manual_Lys.dat", (pnn, lys)),
                ("output/01_manual_sum.dat", (pnn, total)),
                ("output/01_manual_topflux.dat", "topflux"),
                ("output/01_manual_bottomflux.dat", "bottomflux")], total, sw)

        self.say("Thresholdfilter...\n")
        for l in range(nlys):
            self.flatten_unreadable_start(sw[l])
            self.flatten_unreadable_start(lys[l])
        log = [[0.0] * n for _ in range(nlys)]
        self.thresholdfilter_vartime(sw, times, log, nlys, n, prm["minSPF"] / 1000.0, prm["maxSPF"] / 1000.0)
        if printinter:
            self.write_tables(times, n, nlys, [
                ("output/02_logfile_thresh_Sw_all.log", (pdf, log)),
                ("output/02_logfile_thresh_Sw_points.log", (pnz, log))], total, sw)
        total = [[sw[l][r] + lys[l][r] for r in range(n)] for l in range(nlys)]
        self.thresholdfilter2_vartime(total, times, log, nlys, n, prm["minLF"] / 1000.0, prm["maxLF"] / 1000.0)
        if printlog:
            self.write_tables(times, n, nlys, [
                ("output/02_logfile_thresh_Lys_all.log", (pdf, log)),
                ("output/02_logfile_thresh_Lys_points.log", (pnz, log))], total, sw)
        if printinter:
            self.write_tables(times, n, nlys, [
                ("output/02_threshold_Sw.dat", (pdf, sw)),
                ("output/02_threshold_sum.dat", (pdf, total)),
                ("output/02_threshold_topflux.dat", "topflux"),
                ("output/02_threshold_bottomflux.dat", "bottomflux")], total, sw)

        g, grid, labels, sum_grid, sw_grid = self.equaltimestep(times, n, total, sw, nlys, verbose)

        self.say("Medianfilter...\n")
        for l in range(nlys):
            self.runmedian(sw_grid[l], g, prm["median_n"])
            self.runmedian(sum_grid[l], g, prm["median_n"])
        if printinter:
            self.write_tables(grid, g, nlys, [
                ("output/03a_median_Sw.dat", (pdf, sw_grid)),
                ("output/03a_median_sum.dat", (pdf, sum_grid)),
                ("output/03a_median_topflux.dat", "topflux"),
                ("output/03a_median_bottomflux.dat", "bottomflux")], sum_grid, sw_grid)
        self.say("Runmean...\n")
        for l in range(nlys):
            self.runmean(sw_grid[l], g, prm["runmean_n"])
            self.runmean(sum_grid[l], g, prm["runmean_n"])
        if printinter:
            self.write_tables(grid, g, nlys, [
                ("output/03b_runmean_Sw.dat", (pdf, sw_grid)),
                ("output/03b_runmean_sum.dat", (pdf, sum_grid)),
                ("output/03b_runmean_topflux.dat", "topflux"),
                ("output/03b_runmean_bottomflux.dat", "bottomflux")], sum_grid, sw_grid)

        thresholds = [0.0] * g
        if synchro == 0:
            self.say("Noisethreshold with fixed value (standard method)...\n")
            for l in range(nlys):
                self.noisethreshold(sum_grid[l], g, prm["noisethresh"])
        elif synchro == 1:
            self.say("Adaptive noisethreshold, using parallel lysimeters...\n")
            self.synchrothreshold(sum_grid, g, nlys, thresholds, 1)
        elif synchro == 2:
            self.say("Adaptive noisethreshold, using parallel lysimeters with a reduced parallelity of only 5 lysimeters...\n")
            self.synchrothreshold(sum_grid, g, nlys, thresholds, 2)

        self.write_tables(grid, g, nlys, [
            ("output/Filtered_01_Sw_mass.dat", (pdf, sw_grid)),
            ("output/Filtered_02_masssum.dat", (pdf, sum_grid)),
            ("output/Filtered_03_topflux.dat", "topflux"),
            ("output/Filtered_04_bottomflux.dat", "bottomflux")], sum_grid, sw_grid)

        self.say("Calculate cumulative waterbalance...\n")
        et, p, st, se = self.getETPSS(g, nlys, sum_grid, sw_grid)
        self.write_output("output/waterbalance.dat", self.printwaterbalance(labels, et, p, st, se, nlys, g))
        self.write_output("output/waterbalance_end_values.dat", self.printendvalues(labels, et, p, st, se, nlys, g))
        self.say("Calculate daily precipitation...\n")
        daily_path = os.path.join(self.workdir, "output", "dailyprecipitation.dat")
        try:
            open(daily_path, "wb").close()
        except OSError:
            self.fail(self.open_failure("output/dailyprecipitation.dat"))
        self.write_output("output/dailyprecipitation.dat", self.getdailyprecip(g, nlys, labels, p))
        return 0


def run(workdir, tz):
    """Runs in workdir under the time zone tz; returns (stdout bytes, stderr bytes, status)."""
    os.environ["TZ"] = tz
    time.tzset()
    r = Run(workdir)
    try:
        status = r.execute()
    except Abort as a:
        r.say(a.message)
        status = a.status
    return "".join(r.out).encode("utf-8"), "".join(r.err).encode("utf-8"), status


TIME_ZONES = ("UTC0", "CET-1")


def regenerate(fixtures, names):
    cases = names or sorted(d for d in os.listdir(fixtures) if os.path.isdir(os.path.join(fixtures, d)))
    for case in cases:
        case_dir = os.path.join(fixtures, case)
        for tz in TIME_ZONES:
            with tempfile.TemporaryDirectory() as scratch:
                if os.path.exists(os.path.join(case_dir, "param.dat")):
                    shutil.copy(os.path.join(case_dir, "param.dat"), scratch)
                if os.path.isdir(os.path.join(case_dir, "input")):
                    shutil.copytree(os.path.join(case_dir, "input"), os.path.join(scratch, "input"))
                os.mkdir(os.path.join(scratch, "output"))
                out, err, status = run(scratch, tz)
                target = os.path.join(case_dir, "expected", tz)
                shutil.rmtree(target, ignore_errors=True)
                os.makedirs(os.path.join(target, "output"))
                with open(os.path.join(target, "stdout.txt"), "wb") as f:
                    f.write(out)
                with open(os.path.join(target, "stderr.txt"), "wb") as f:
                    f.write(err)
                with open(os.path.join(target, "status"), "w") as f:
                    f.write("%d\n" % status)
                for name in sorted(os.listdir(os.path.join(scratch, "output"))):
                    shutil.copy(os.path.join(scratch, "output", name), os.path.join(target, "output", name))
                print("%s %s: status %d, %d files" % (case, tz, status,
                                                      len(os.listdir(os.path.join(target, "output")))))


def main(argv):
    if len(argv) >= 2 and argv[0] == "--regen":
        regenerate(argv[1], argv[2:])
        return 0
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    out, err, status = run(argv[0], argv[1])
    sys.stdout.buffer.write(out)
    sys.stderr.buffer.write(err)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
