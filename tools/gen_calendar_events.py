#!/usr/bin/env python3
"""Generate the calendar's event table: solar terms and new moons, 1898-12 .. 2101-03.

The 24 solar terms are the instants when the Sun's apparent geocentric ecliptic
longitude (true equinox and ecliptic of date) is a multiple of 15 degrees; the new
moons are the instants when the Moon's apparent longitude equals the Sun's. Each is
solved in Terrestrial Time to about a millisecond of its model and written in UT1 as
whole seconds since 1970-01-01 00:00 (UT1 stands in for UTC: they differ by less
than a second where civil time follows UTC).

- Sun: erfa (SOFA): Earth's position and velocity (epv00), light time, annual
  aberration (ab), frame bias and precession to the mean ecliptic of date (eqec06),
  nutation in longitude (nut06a).
- New moons: ephem (libastro), the Moon's and the Sun's apparent geocentric
  longitudes in one frame, so that the frame's own errors cancel in their difference;
  ephem's clock is driven in TT through its own delta-T so that only the model below
  decides UT.
- Delta-T (TT - UT1): skyfield's built-in timescale: the Morrison, Stephenson, Hohenkerk
  and Zawilski (2021) splines before 1973, IERS daily values from 1973 to the end of its
  shipped data (about 2026), then a spline from their last year's slope to the long-term
  parabola of Stephenson, Morrison and Hohenkerk (2016): a forecast.

The table starts at the winter solstice of 1898 so that the lunar year 1899, which
holds 1900-01-01, can be numbered, and ends in the spring of 2101 so that 2100-12-31 is
covered. Run inside the toolchain root (./dev python3 tools/gen_calendar_events.py):

    python3 tools/gen_calendar_events.py            # write the table
    python3 tools/gen_calendar_events.py --check    # exit 1 if the table is stale
"""

from __future__ import annotations

import argparse
import datetime as dt
import math
import pathlib
import sys
import warnings

import ephem
import erfa
import numpy as np
import skyfield
from skyfield.api import load

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "ziwei_astrology" / "calendar" / "event_table_data.cpp"

UNIX_EPOCH_JD = 2440587.5
# First term: the winter solstice of 1898 (270 degrees); terms every 15 degrees after it.
FIRST_TERM_LONGITUDE = 270
FIRST_TERM_GUESS_JD = 2414645.5  # 1898-12-22
END_JD = 2488493.5  # 2101-03-01
TOLERANCE_DAYS = 1e-8  # about a millisecond
TWO_PI = 2.0 * math.pi

_timescale = load.timescale(builtin=True)
# epv00 warns for the few dates of 1898-1899 and 2101 outside its fitted span; its error
# there still stays far below a second of solar motion.
warnings.filterwarnings("ignore", category=erfa.ErfaWarning)


def delta_t_days(jd_tt: np.ndarray) -> np.ndarray:
    """TT - UT1 in days at the given TT Julian dates, from skyfield's built-in model."""
    return np.asarray(_timescale.tt_jd(jd_tt).delta_t) / 86400.0


def sun_longitude(tt1: np.ndarray, tt2: np.ndarray) -> np.ndarray:
    """Apparent geocentric ecliptic longitude of the Sun (radians, 0..2pi), TT split dates."""
    pvh, pvb = erfa.epv00(tt1, tt2)  # TDB taken as TT: they differ by under 2 ms
    earth_h, earth_b = pvh["p"], pvb["p"]
    sun_b = earth_b - earth_h
    sun_v = pvb["v"] - pvh["v"]
    # The Sun where it was when its light left it, seen from where the Earth is now.
    dist = np.linalg.norm(sun_b - earth_b, axis=-1, keepdims=True)
    light_days = dist * erfa.AULT / erfa.DAYSEC
    p = sun_b - sun_v * light_days - earth_b
    s = np.linalg.norm(p, axis=-1, keepdims=True)
    v = pvb["v"] * erfa.AULT / erfa.DAYSEC  # Earth's velocity in units of c
    bm1 = np.sqrt(1.0 - np.sum(v * v, axis=-1))
    apparent = erfa.ab(p / s, v, s[..., 0], bm1)
    ra, dec = erfa.c2s(apparent)
    lon, _ = erfa.eqec06(tt1, tt2, ra, dec)
    dpsi, _ = erfa.nut06a(tt1, tt2)
    return erfa.anp(lon + dpsi)


def wrap(angle: np.ndarray) -> np.ndarray:
    """Angle folded into [-pi, pi)."""
    return (angle + math.pi) % TWO_PI - math.pi


def solve_terms() -> list[tuple[int, float]]:
    """(longitude in degrees, TT Julian date) of every term of the table's range."""
    count = int((END_JD - FIRST_TERM_GUESS_JD) / (365.2422 / 24.0)) + 1
    index = np.arange(count)
    longitudes = (FIRST_TERM_LONGITUDE + 15 * index) % 360
    target = np.radians(longitudes)
    base = np.floor(FIRST_TERM_GUESS_JD + index * 365.2422 / 24.0)
    offset = np.zeros(count)
    for _ in range(30):
        f = wrap(sun_longitude(base, offset) - target)
        rate = wrap(sun_longitude(base, offset + 1e-3) - sun_longitude(base, offset)) / 1e-3
        step = f / rate
        offset -= step
        if np.max(np.abs(step)) < TOLERANCE_DAYS:
            break
    else:
        raise SystemExit("gen_calendar_events: the solar terms did not converge")
    return [(int(lon), float(b) + float(o)) for lon, b, o in zip(longitudes, base, offset)]


def _ephem_ut(jd_tt: float) -> ephem.Date:
    """The ephem date whose own TT is jd_tt (ephem counts days from 1899-12-31 12:00)."""
    d = jd_tt - 2415020.0
    for _ in range(3):
        d = jd_tt - 2415020.0 - ephem.delta_t(ephem.Date(d)) / 86400.0
    return ephem.Date(d)


def moon_minus_sun(jd_tt: float) -> float:
    d = _ephem_ut(jd_tt)
    sun, moon = ephem.Sun(d, epoch=d), ephem.Moon(d, epoch=d)
    slon = ephem.Ecliptic(ephem.Equatorial(sun.g_ra, sun.g_dec, epoch=d), epoch=d).lon
    mlon = ephem.Ecliptic(ephem.Equatorial(moon.g_ra, moon.g_dec, epoch=d), epoch=d).lon
    return float(wrap(np.float64(mlon - slon)))


def solve_new_moons(first_jd_tt: float) -> list[float]:
    """TT Julian dates of the new moons from first_jd_tt to the end of the table."""
    out = []
    d = ephem.Date(first_jd_tt - 2415020.0 - 35.0)
    while True:
        d = ephem.next_new_moon(d)
        guess = d + 2415020.0 + ephem.delta_t(d) / 86400.0
        t = guess
        for _ in range(30):
            f = moon_minus_sun(t)
            rate = (moon_minus_sun(t + 1e-3) - f) / 1e-3
            step = f / rate
            t -= step
            if abs(step) < TOLERANCE_DAYS:
                break
        else:
            raise SystemExit(f"gen_calendar_events: the new moon near JD {guess} did not converge")
        if t >= first_jd_tt - 30.0:
            out.append(t)
        if t > END_JD:
            return out
        d = ephem.Date(d + 1.0)


def unix_seconds(jd_tt: list[float]) -> list[int]:
    tt = np.asarray(jd_tt)
    ut1 = tt - delta_t_days(tt)
    return [int(round((x - UNIX_EPOCH_JD) * 86400.0)) for x in ut1]


def iso(seconds: int) -> str:
    return (dt.datetime(1970, 1, 1) + dt.timedelta(seconds=seconds)).strftime("%Y-%m-%d %H:%M:%S")


def render(terms: list[int], moons: list[int]) -> str:
    out = [
        "// Generated by tools/gen_calendar_events.py; do not edit.",
        "//",
        "// Solar terms (the Sun's apparent geocentric ecliptic longitude a multiple of 15",
        "// degrees) and new moons, as UT1 seconds since 1970-01-01 00:00, solved to about a",
        "// millisecond of this model and rounded to the second:",
        f"//   Sun: erfa {erfa.__version__} (SOFA epv00, ab, eqec06, nut06a)",
        f"//   new moons: ephem {ephem.__version__} (libastro Moon and Sun, apparent of date)",
        f"//   delta-T: skyfield {skyfield.__version__} built-in timescale: Morrison-Stephenson-",
        "//     Hohenkerk-Zawilski 2021 splines before 1973, IERS daily values 1973 to the end of",
        "//     its data (about 2026), then a spline to the Stephenson-Morrison-Hohenkerk 2016",
        "//     long-term parabola (a forecast)",
        "#include \"calendar/event_table.hpp\"",
        "",
        "namespace veskor::ziwei::calendar::detail {",
        "",
        f"// Term k has longitude ({FIRST_TERM_LONGITUDE} + 15 k) mod 360; term 0 is the winter "
        f"solstice of {iso(terms[0])[:4]}.",
        f"const int first_term_longitude = {FIRST_TERM_LONGITUDE};",
        f"const std::size_t solar_term_count = {len(terms)};",
        "const std::int64_t solar_term_seconds[] = {",
    ]
    for k in range(0, len(terms), 6):
        row = terms[k:k + 6]
        out.append("    " + " ".join(f"{s}," for s in row) + f"  // {iso(row[0])[:10]}")
    out += ["};", "", f"const std::size_t new_moon_count = {len(moons)};",
            "const std::int64_t new_moon_seconds[] = {"]
    for k in range(0, len(moons), 6):
        row = moons[k:k + 6]
        out.append("    " + " ".join(f"{s}," for s in row) + f"  // {iso(row[0])[:10]}")
    out += ["};", "", "}  // namespace veskor::ziwei::calendar::detail", ""]
    return "\n".join(out)


def generate() -> str:
    terms = solve_terms()
    term_tt = [jd for _, jd in terms if jd <= END_JD]
    moons = solve_new_moons(term_tt[0])
    return render(unix_seconds(term_tt), unix_seconds(moons))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="exit with status 1 if the committed table differs from a fresh one")
    args = parser.parse_args()
    text = generate()
    if args.check:
        current = OUT.read_text(encoding="utf-8") if OUT.exists() else ""
        if current != text:
            print(f"gen_calendar_events: {OUT.relative_to(ROOT)} is stale; "
                  "run tools/gen_calendar_events.py", file=sys.stderr)
            return 1
        print(f"gen_calendar_events: {OUT.relative_to(ROOT)} is current")
        return 0
    OUT.parent.mkdir(parents=True, exist_ok=True)
    OUT.write_text(text, encoding="utf-8")
    print(f"gen_calendar_events: wrote {OUT.relative_to(ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
