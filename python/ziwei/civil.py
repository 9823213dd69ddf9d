"""Moments from a civil date, time and place: every calendar fact comes from _ziwei_calendar.

    moment = moment_from_civil("1985-03-21 14:30", "Asia/Shanghai", gender="male")
    moment = moment_from_lunar(1985, 2, 1, "14:30", "Asia/Shanghai", gender="male")

Time zones come from the IANA database (zoneinfo with the system's tzdata), so summer
time and historical offsets are right; a fixed offset ("+08:00", "UTC") works too.
"""

from __future__ import annotations

import datetime as dt
import math
import re

from .errors import ZiweiError
from .moment import CHART_OPTIONS, FLOW_OPTIONS, Moment

# The conventions and their defaults (README.md explains each).
CLOCKS = ("civil", "mean_solar", "true_solar")
LATE_RAT_HOURS = ("next_day", "same_day")
LEAP_MONTH_FLOWS = ("by_position", "by_number")
GENDERS = {"male": 0, "m": 0, "man": 0, "男": 0, "female": 1, "f": 1, "woman": 1, "女": 1}

_CLOCK_CODES = {name: code for code, name in enumerate(CLOCKS)}
_LATE_RAT_CODES = {name: code for code, name in enumerate(LATE_RAT_HOURS)}
_LEAP_FLOW_CODES = {name: code for code, name in enumerate(LEAP_MONTH_FLOWS)}
_EPOCH_ORDINAL = dt.date(1970, 1, 1).toordinal()
_DATE_TIME = re.compile(r"\s*(\d{1,4})-(\d{1,2})-(\d{1,2})"
                        r"(?:[ T]+(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?)?\s*$")
_TIME = re.compile(r"\s*(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?\s*$")
_OFFSET = re.compile(r"\s*(?:UTC|GMT)?\s*([+-])(\d{1,2})(?::?(\d{2}))?\s*$", re.IGNORECASE)


def _calendar():
    import _ziwei_calendar

    return _ziwei_calendar


def _moment_facts(*args):
    global _moment_facts
    _moment_facts = _calendar().moment_facts  # imported on first use, then called directly
    return _moment_facts(*args)


def parse_date_time(text: str, field: str = "date") -> dt.datetime:
    """A naive datetime from "YYYY-MM-DD HH:MM[:SS]" (the time defaults to 00:00)."""
    m = _DATE_TIME.match(text) if isinstance(text, str) else None
    if m is None:
        raise ZiweiError(f"{field}: {text!r} is not a date and time "
                         "(expected YYYY-MM-DD HH:MM, seconds optional)")
    y, mo, d, h, mi, s = (int(v) if v is not None else 0 for v in m.groups())
    return _make_datetime(y, mo, d, h, mi, s, field, text)


def parse_lunar_date_time(text: str, field: str = "lunar date") -> tuple[int, int, int, dt.time]:
    """Year, month, day and wall-clock time from "YYYY-MM-DD HH:MM[:SS]" of a lunar date.

    Only the time is checked here: a lunar month may have a 30th day in a civil month that
    has none (the 30th of the second month), so the calendar judges the date."""
    m = _DATE_TIME.match(text) if isinstance(text, str) else None
    if m is None:
        raise ZiweiError(f"{field}: {text!r} is not a date and time "
                         "(expected YYYY-MM-DD HH:MM, seconds optional)")
    y, mo, d, h, mi, s = (int(v) if v is not None else 0 for v in m.groups())
    return y, mo, d, _make_datetime(2000, 1, 1, h, mi, s, field, text).time()


def _make_datetime(y, mo, d, h, mi, s, field, text) -> dt.datetime:
    try:
        return dt.datetime(y, mo, d, h, mi, s)
    except ValueError as e:
        raise ZiweiError(f"{field}: {text!r} is not a valid date and time: {e}") from None


def parse_zone(zone: object, field: str = "zone") -> dt.tzinfo:
    """An IANA zone name ("Asia/Shanghai"), a UTC offset ("+08:00", "UTC-5") or a tzinfo."""
    if isinstance(zone, dt.tzinfo):
        return zone
    if not isinstance(zone, str) or not zone.strip():
        raise ZiweiError(f"{field}: a time zone is needed: an IANA name such as Asia/Shanghai "
                         "or a UTC offset such as +08:00")
    text = zone.strip()
    if text.upper() in ("UTC", "GMT", "Z"):
        return dt.timezone.utc
    m = _OFFSET.match(text)
    if m:
        sign, hours, minutes = m.group(1), int(m.group(2)), int(m.group(3) or 0)
        if hours > 14 or minutes > 59:
            raise ZiweiError(f"{field}: UTC offset {text!r} is outside -14:00 .. +14:00")
        delta = dt.timedelta(hours=hours, minutes=minutes)
        return dt.timezone(-delta if sign == "-" else delta)
    import zoneinfo  # here, not at the top: a chart from a JSON file needs no zone database

    try:
        return zoneinfo.ZoneInfo(text)
    except (zoneinfo.ZoneInfoNotFoundError, ValueError, OSError):
        raise ZiweiError(f"{field}: unknown time zone {text!r} (expected an IANA name such as "
                         "Asia/Shanghai, or a UTC offset such as +08:00)") from None


def parse_gender(value: object, field: str = "gender") -> int:
    if value in (0, 1) and type(value) is int:
        return value
    if isinstance(value, str) and value.strip().lower() in GENDERS:
        return GENDERS[value.strip().lower()]
    if isinstance(value, int) and not isinstance(value, bool) and value in (0, 1):
        return value
    raise ZiweiError(f"{field}: unknown gender {value!r} (expected male or female, or 0 or 1)")


def _choice(value: str, codes: dict[str, int], source: str, what: str) -> int:
    code = codes.get(value) if isinstance(value, str) else None
    if code is None:  # the message is built only here: this runs for every moment
        raise ZiweiError(f"{source}: {what}: unknown value {value!r} "
                         f"(expected one of {', '.join(codes)})")
    return code


def _check_longitude(longitude: object, clock: str, field: str) -> float:
    if longitude is None:
        if clock != "civil":
            raise ZiweiError(f"{field}: the {clock} clock needs a longitude (degrees east)")
        return 0.0
    if isinstance(longitude, bool) or not isinstance(longitude, (int, float)):
        raise ZiweiError(f"{field}: longitude must be a number of degrees, got {longitude!r}")
    if not (math.isfinite(longitude) and -180.0 <= longitude <= 180.0):
        raise ZiweiError(f"{field}: longitude {longitude} is outside -180 .. 180 degrees")
    return float(longitude)


def _utc_instant(local: dt.datetime, zone: dt.tzinfo, fold: int | None, field: str) -> dt.datetime:
    """The aware instant of a wall-clock time; a summer-time gap or fold needs `fold`."""
    if fold not in (None, 0, 1):
        raise ZiweiError(f"{field}: fold must be 0 or 1, got {fold!r}")
    first = local.replace(tzinfo=zone, fold=0)
    second = local.replace(tzinfo=zone, fold=1)
    if first.utcoffset() == second.utcoffset():
        return first
    if fold is not None:
        return local.replace(tzinfo=zone, fold=fold)
    wall = local.strftime("%Y-%m-%d %H:%M:%S")

    def exists(candidate: dt.datetime) -> bool:
        return candidate.astimezone(dt.timezone.utc).astimezone(zone).replace(tzinfo=None) == local

    offsets = f"{_offset_text(first.utcoffset())} or {_offset_text(second.utcoffset())}"
    if exists(first) and exists(second):
        raise ZiweiError(f"{field}: {wall} occurs twice in {zone} (the clocks were turned back): "
                         f"choose fold 0 for the first ({_offset_text(first.utcoffset())}) "
                         f"or fold 1 for the second ({_offset_text(second.utcoffset())})")
    raise ZiweiError(f"{field}: {wall} does not exist in {zone} (the clocks were turned "
                     f"forward): choose fold 0 or 1 to read it with offset {offsets}")


def _offset_text(offset: dt.timedelta | None) -> str:
    seconds = int(offset.total_seconds()) if offset is not None else 0
    sign = "-" if seconds < 0 else "+"
    seconds = abs(seconds)
    return f"UTC{sign}{seconds // 3600:02d}:{seconds // 60 % 60:02d}"


def civil_facts(when: dt.datetime | str, zone: object = None, *,
                longitude: float | None = None, clock: str = "civil",
                late_rat_hour: str = "next_day", leap_month_flow: str = "by_position",
                fold: int | None = None, source: str = "moment"
                ) -> tuple[dict, tuple[int, float], tuple[int, int, int, int, int, int]]:
    """(facts dict, (julian day, fraction) of the UTC instant, chart-clock civil time) of a
    civil date and time at a place: what moment_from_civil wraps into a Moment. The
    arguments are those of moment_from_civil; `source` starts every error message."""
    clock_code = _CLOCK_CODES.get(clock) if isinstance(clock, str) else None
    rat_code = _LATE_RAT_CODES.get(late_rat_hour) if isinstance(late_rat_hour, str) else None
    flow_code = _LEAP_FLOW_CODES.get(leap_month_flow) if isinstance(leap_month_flow, str) else None
    if clock_code is None or rat_code is None or flow_code is None:
        _choice(clock, _CLOCK_CODES, source, "clock")  # the message for the first bad one
        _choice(late_rat_hour, _LATE_RAT_CODES, source, "late rat hour")
        _choice(leap_month_flow, _LEAP_FLOW_CODES, source, "leap month flow")
    lon = 0.0 if longitude is None and clock_code == 0 else _check_longitude(longitude, clock, source)
    if type(when) is not dt.datetime:
        if isinstance(when, str):
            when = parse_date_time(when, source)
        elif not isinstance(when, dt.datetime):
            raise ZiweiError(f"{source}: expected a datetime or 'YYYY-MM-DD HH:MM', got {when!r}")
    offset = when.utcoffset() if when.tzinfo is not None else None
    if offset is not None:
        if zone is not None:
            raise ZiweiError(f"{source}: give the zone once: the datetime already has one")
    else:
        if zone is None:
            raise ZiweiError(f"{source}: a time without a zone needs a time zone "
                             "(an IANA name such as Asia/Shanghai, or a UTC offset such as +08:00)")
        offset = _utc_instant(when.replace(tzinfo=None), parse_zone(zone, f"{source}: zone"),
                              fold, source).utcoffset()
    # The wall time less the offset, in whole seconds since 1970 (integer arithmetic: the
    # datetime module's aware subtraction costs more than the whole calendar computation).
    offset_seconds = offset.days * 86400 + offset.seconds
    seconds = ((when.toordinal() - _EPOCH_ORDINAL) * 86400 + when.hour * 3600
               + when.minute * 60 + when.second - offset_seconds)
    try:
        facts, julian, civil, _, _ = _moment_facts(
            seconds, offset_seconds, clock_code, lon, rat_code, flow_code)
    except ValueError as e:
        raise ZiweiError(f"{source}: {when.strftime('%Y-%m-%d %H:%M')}: {e}") from None
    return facts, julian, civil


def moment_from_civil(when: dt.datetime | str, zone: object = None, *, kind: str = "birth",
                      gender: object = None, longitude: float | None = None,
                      clock: str = "civil", late_rat_hour: str = "next_day",
                      leap_month_flow: str = "by_position", fold: int | None = None,
                      label: str | None = None, options: dict | None = None,
                      source: str | None = None) -> Moment:
    """The moment (facts, instant, chart-clock time) of a civil date and time at a place.

    `when` is a datetime (aware, or naive with `zone`) or "YYYY-MM-DD HH:MM[:SS]"; `zone`
    an IANA name, a UTC offset or a tzinfo. `kind` "birth" needs `gender`; "target" is a
    flow target. `clock`: "civil" (default), "mean_solar" or "true_solar" (these need the
    longitude in degrees east). `late_rat_hour`: "next_day" (default: the day changes at
    23:00) or "same_day" (at midnight). `leap_month_flow`: "by_position" (default) or
    "by_number". `fold` picks the reading of a wall time in a summer-time gap or fold.
    Raises ZiweiError with one line naming what is wrong.
    """
    source = source or kind
    if kind == "birth":
        gender_code = gender if gender in (0, 1) and type(gender) is int else \
            parse_gender(gender, f"{source}: gender")
        defaults = CHART_OPTIONS
    elif kind == "target":
        gender_code, defaults = None, FLOW_OPTIONS
    else:
        raise ZiweiError(f"{source}: kind must be 'birth' or 'target', got {kind!r}")
    facts, julian, civil = civil_facts(
        when, zone, longitude=longitude, clock=clock, late_rat_hour=late_rat_hour,
        leap_month_flow=leap_month_flow, fold=fold, source=source)
    return Moment(source, facts, julian, civil, {**defaults, **options} if options else
                  dict(defaults), gender_code, label)


def civil_date_of_lunar(year: int, month: int, day: int, leap: bool = False,
                        field: str = "lunar date") -> dt.date:
    """The civil date of a lunar date (China's calendar); ZiweiError if there is none."""
    try:
        return dt.date(*_calendar().civil_date_of_lunar(year, month, day, bool(leap)))
    except (ValueError, TypeError, OverflowError) as e:
        raise ZiweiError(f"{field}: {e}") from None


def moment_from_lunar(year: int, month: int, day: int, time: str | dt.time = "00:00",
                      zone: object = None, *, leap: bool = False, **kwargs) -> Moment:
    """As moment_from_civil, for a lunar date and a wall-clock time in `zone`.

    With the default late rat hour ("next_day"), 23:00-24:00 of a lunar day lies on the
    evening before its civil date, so a time of 23:xx is read on the civil day before.
    """
    source = kwargs.get("source") or kwargs.get("kind", "birth")
    if isinstance(time, str):
        m = _TIME.match(time)
        if m is None:
            raise ZiweiError(f"{source}: {time!r} is not a time (expected HH:MM, seconds optional)")
        h, mi, s = (int(v) if v is not None else 0 for v in m.groups())
        time = _make_datetime(2000, 1, 1, h, mi, s, source, time).time()
    date = civil_date_of_lunar(year, month, day, leap, f"{source}: lunar date")
    if time.hour == 23 and kwargs.get("late_rat_hour", "next_day") == "next_day":
        date -= dt.timedelta(days=1)
    return moment_from_civil(dt.datetime.combine(date, time), zone, **kwargs)
