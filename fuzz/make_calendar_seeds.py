#!/usr/bin/env python3
"""Writes the calendar fuzzer's seeds (fuzz/corpus/calendar_fuzz/) from named moments.

The harness reads its input with libFuzzer's FuzzedDataProvider, which takes integers from the
end of the data, most significant byte first; `Seed` writes values in the harness's order of
reading. The moments are the shapes that found faults or sit on a rule's edge: leap months,
terms near midnight and in the late rat hour, the range's ends, the int64 edges.

    fuzz/make_calendar_seeds.py [--check]
"""

from __future__ import annotations

import datetime as dt
import pathlib
import sys
from fractions import Fraction

import seed_files  # beside this script

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus" / "calendar_fuzz"
UTC = dt.timezone.utc
DAY = 86400
LO = int(dt.datetime(1899, 12, 31, tzinfo=UTC).timestamp())
HI = int(dt.datetime(2101, 1, 2, tzinfo=UTC).timestamp())


class Seed:
    def __init__(self) -> None:
        self.taken: list[int] = []  # bytes in the order the harness reads them

    def int_in(self, low: int, high: int, value: int) -> "Seed":
        assert low <= value <= high
        span, v, n = high - low, value - low, 0
        while n < 8 and span >> (8 * n) > 0:
            n += 1
        self.taken += [(v >> (8 * (n - 1 - i))) & 0xFF for i in range(n)]
        return self

    def uint64(self, value: int) -> "Seed":
        return self.int_in(0, 2**64 - 1, value % 2**64)

    def int64(self, value: int) -> "Seed":
        return self.int_in(-(2**63), 2**63 - 1, value)

    def data(self) -> bytes:
        return bytes(reversed(self.taken))


def moment(utc: int | None = None, raw_utc: int | None = None, clock: int = 0, late_rat: int = 0,
           leap_flow: int = 0, offset: int = 8 * 3600, longitude: float = 0.0) -> bytes:
    s = Seed().int_in(0, 3, 1).int_in(0, 15, 1)
    s.int_in(0, 2, clock).int_in(0, 1, late_rat).int_in(0, 1, leap_flow)
    s.int_in(0, 7, 1).int_in(-14 * 3600, 14 * 3600, offset)
    # A longitude in -180 .. 180: the low end plus 360 times a 64-bit fraction.
    s.int_in(0, 7, 2).uint64(round((Fraction(longitude) + 180) / 360 * (2**64 - 1)))
    if raw_utc is not None:
        s.int_in(0, 5, 0).int64(raw_utc)
    else:
        s.int_in(0, 5, 3).int_in(LO, HI, utc)
    return s.data()


def lunar(year: int, month: int, day: int, leap: bool) -> bytes:
    s = Seed().int_in(0, 3, 0).int_in(0, 7, 1)
    s.int_in(1898, 2102, year).int_in(-1, 14, month).int_in(-1, 31, day)
    return s.int_in(0, 3, 0 if leap else 1).data()


def at(text: str, hours: float = 8) -> int:
    """A civil time at a UTC offset in hours, as a UTC instant."""
    zone = dt.timezone(dt.timedelta(hours=hours))
    return int(dt.datetime.fromisoformat(text).replace(tzinfo=zone).timestamp())


SEEDS = {
    # Leap months of the calendar tests: 2023 leap 2nd, 2020 leap 4th, 2033 leap 11th, 1984 leap 10th.
    "leap-2023-2nd-month": moment(at("2023-03-22 12:00")),
    "leap-2020-4th-month-by-number": moment(at("2020-05-23 12:00"), leap_flow=1),
    "leap-2033-11th-month": moment(at("2033-12-22 12:00")),
    "lunar-leap-2023-2-30": lunar(2023, 2, 29, True),
    "lunar-leap-1984-10-1": lunar(1984, 10, 1, True),
    "lunar-no-leap-2024-6": lunar(2024, 6, 1, True),
    "lunar-month-13": lunar(2024, 13, 1, False),
    "lunar-day-30-of-29": lunar(2023, 1, 30, False),
    # Late rat hour on a term's evening, both conventions; a near-midnight new moon.
    "late-rat-next-day": moment(at("2024-02-04 23:30"), late_rat=0),
    "late-rat-same-day": moment(at("2024-02-04 23:30"), late_rat=1),
    "new-moon-near-midnight-2057": moment(at("2057-09-29 00:00:30")),
    # The range's ends, and a late rat hour that counts in a day past the end.
    "first-day": moment(at("1900-01-01 00:00")),
    "before-first-day": moment(at("1899-12-31 23:59")),
    "last-evening-late-rat": moment(at("2100-12-31 23:30")),
    "after-last-day": moment(at("2101-01-01 00:00")),
    # Solar clocks at the date line; a summer-time zone's gap hour (civil offset -4 h).
    "true-solar-west-180": moment(at("2000-06-21 12:00", 0), clock=2, longitude=-180.0),
    "mean-solar-east-180": moment(at("2000-12-21 11:00", 0), clock=1, longitude=180.0),
    "new-york-dst-gap": moment(at("2021-03-14 03:30", -4), offset=-4 * 3600),
    "new-york-dst-fold": moment(at("2021-11-07 01:30", -5), offset=-5 * 3600),
    # The int64 edges.
    "int64-min": moment(raw_utc=-(2**63)),
    "int64-max": moment(raw_utc=2**63 - 1),
}


def main() -> int:
    return seed_files.main(__doc__.splitlines()[0], CORPUS, SEEDS)


if __name__ == "__main__":
    sys.exit(main())
