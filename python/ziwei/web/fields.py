"""The API's request fields: the chart command's option names, checked and bounded.

A field is given at most once (``option`` repeats), holds at most MAX_FIELD_CHARS
characters, and every other name is refused, so a typing slip never falls back to a
default silently. Birth and target moments come from the package's civil-time functions.
"""

from __future__ import annotations

import datetime as dt
import re

from ..errors import ZiweiError

MAX_FIELD_CHARS = 64
MAX_OPTIONS = 32

# Field name to what it holds, shown in errors and by /api/fields.
CHART_FIELDS = {
    "born": "birth date and time on the wall clock, YYYY-MM-DD HH:MM",
    "lunar": "birth as a lunar date and wall-clock time, YYYY-MM-DD HH:MM (instead of born)",
    "leap": "the lunar birth month is a leap month: 1 or 0",
    "tz": "time zone: an IANA name such as Asia/Shanghai, or a UTC offset such as +08:00",
    "gender": "male or female",
    "longitude": "place longitude in degrees east, -180 .. 180 (for the solar clocks)",
    "clock": "chart clock: civil, mean_solar or true_solar",
    "late_rat_hour": "the day of 23:00-24:00: next_day or same_day",
    "leap_month_flow": "monthly flow of a leap month: by_position or by_number",
    "fold": "reading of a wall time repeated or skipped by a summer-time change: 0 or 1",
    "target": "flow target date and time on the same zone's wall clock, YYYY-MM-DD HH:MM",
    "profile": "name of an installed rule profile",
    "option": "school option COMPONENT=OPTION, repeatable",
    "lang": "names in zh-Hans, zh-Hant or en",
    "display": "which stars of a display group the chart shows, GROUP=CHOICE, repeatable",
    "format": "json, svg or text",
    "svg_font": "auto (embed the glyphs from an installed CJK font, as the chart command) or none",
}
STEP_FIELDS = {
    "target": CHART_FIELDS["target"],
    "tz": CHART_FIELDS["tz"],
    "late_rat_hour": CHART_FIELDS["late_rat_hour"],
    "unit": "decade, year, month, day or hour",
    "by": "steps to take, -100 .. 100",
}
REPEATABLE = ("option", "display")
UNITS = ("decade", "year", "month", "day", "hour")
MAX_STEPS = 100
_FLAGS = {"1": True, "true": True, "yes": True, "on": True,
          "0": False, "false": False, "no": False, "off": False, "": False}
_TARGET_FORMAT = "%Y-%m-%d %H:%M"


class FieldError(Exception):
    """A refused field: its name and one line saying what is wrong and what is allowed."""

    def __init__(self, field: str | None, message: str, status: int = 400):
        super().__init__(message)
        self.field = field
        self.status = status


def describe() -> dict:
    return {"chart": CHART_FIELDS, "step": STEP_FIELDS, "max_field_chars": MAX_FIELD_CHARS,
            "max_options": MAX_OPTIONS}


def query_fields(items: list[tuple[str, str]], step: bool = False) -> dict:
    """The fields of a query string; ``option`` as a list, every other one a string."""
    known = STEP_FIELDS if step else CHART_FIELDS
    out: dict = {}
    for name, value in items:
        if name not in known:
            shown = name if len(name) <= MAX_FIELD_CHARS else name[:MAX_FIELD_CHARS] + "..."
            raise FieldError(shown, f"unknown parameter {shown!r}"
                                    f" (expected one of {', '.join(known)})")
        if len(value) > MAX_FIELD_CHARS:
            raise FieldError(name, f"{name}: longer than {MAX_FIELD_CHARS} characters")
        if name in REPEATABLE:
            out.setdefault(name, []).append(value)
            if len(out[name]) > MAX_OPTIONS:
                raise FieldError(name, f"{name}: more than {MAX_OPTIONS} given")
        elif name in out:
            raise FieldError(name, f"{name}: given more than once")
        else:
            out[name] = value
    return out


def body_fields(data: dict) -> dict:
    """The profile, options and format of a JSON body (birth and target are read apart)."""
    allowed = ("birth", "target", "profile", "option", "display", "lang", "format", "svg_font")
    items = []
    for name, value in data.items():
        if name not in allowed:
            raise FieldError(str(name)[:MAX_FIELD_CHARS],
                             f"unknown key {str(name)[:MAX_FIELD_CHARS]!r}"
                             f" (expected one of {', '.join(allowed)})")
        if name in ("birth", "target"):
            continue
        values = value if name in REPEATABLE and isinstance(value, list) else [value]
        for v in values:
            if not isinstance(v, str):
                raise FieldError(name, f"{name}: expected a string")
            items.append((name, v))
    return query_fields(items)


def _flag(fields: dict, name: str) -> bool:
    value = fields.get(name, "").strip().lower()
    if value not in _FLAGS:
        raise FieldError(name, f"{name}: {fields[name]!r} is not a flag (expected 1 or 0)")
    return _FLAGS[value]


def _longitude(fields: dict) -> float | None:
    text = fields.get("longitude", "").strip()
    if not text:
        return None
    try:
        value = float(text)
    except ValueError:
        raise FieldError("longitude", f"longitude: {text!r} is not a number of degrees") from None
    if not -180.0 <= value <= 180.0:  # also refuses nan
        raise FieldError("longitude", f"longitude: {text} is outside -180 .. 180 degrees")
    return value


def _fold(fields: dict) -> int | None:
    text = fields.get("fold", "").strip()
    if not text:
        return None
    if text not in ("0", "1"):
        raise FieldError("fold", f"fold: {text!r} is not 0 or 1")
    return int(text)


def _civil():
    try:
        from .. import civil
    except ImportError:
        raise FieldError("born", "civil-time input needs the calendar module, which this "
                                 "installation lacks", 501) from None
    return civil


def _guard(field: str, call):
    """Runs one conversion; a ZiweiError becomes a refusal of ``field``."""
    try:
        return call()
    except ZiweiError as e:
        message = str(e)
        raise FieldError(field, message if message.startswith(field) else f"{field}: {message}") \
            from None


def civil_moments(fields: dict):
    """Birth and target moments of a chart request, from civil (or lunar) time."""
    if "born" in fields and "lunar" in fields:
        raise FieldError("lunar", "lunar: give either born or lunar, not both")
    if "born" not in fields and "lunar" not in fields:
        raise FieldError("born", "born: missing (the birth's date and time, YYYY-MM-DD HH:MM)")
    if "gender" not in fields:
        raise FieldError("gender", "gender: missing (male or female)")
    if "tz" not in fields:
        raise FieldError("tz", "tz: missing (an IANA zone such as Asia/Shanghai, or +08:00)")
    if "leap" in fields and "lunar" not in fields:
        raise FieldError("leap", "leap: only with a lunar birth date")
    common = {"longitude": _longitude(fields), "fold": _fold(fields)}
    civil = _civil()
    for name, allowed, default in (("clock", civil.CLOCKS, "civil"),
                                   ("late_rat_hour", civil.LATE_RAT_HOURS, "next_day"),
                                   ("leap_month_flow", civil.LEAP_MONTH_FLOWS, "by_position")):
        common[name] = fields.get(name, default)
        if common[name] not in allowed:
            raise FieldError(name, f"{name}: unknown value {common[name]!r}"
                                   f" (expected one of {', '.join(allowed)})")
    gender = _guard("gender", lambda: civil.parse_gender(fields["gender"], "gender"))
    _guard("tz", lambda: civil.parse_zone(fields["tz"], "tz"))
    # The centre of the picture shows the same label as the chart command's.
    label = f"{'Male' if gender == 0 else 'Female'} born "
    if "lunar" in fields:
        match = re.fullmatch(r"\s*(\d{1,4})-(\d{1,2})-(\d{1,2})(?:[ T]+(\d{1,2}:\d{1,2}(?::\d{1,2})?))?\s*",
                             fields["lunar"])
        if match is None:
            raise FieldError("lunar", f"lunar: {fields['lunar']!r} is not a lunar date and time"
                                      " (expected YYYY-MM-DD HH:MM)")
        y, m, d, time = match.groups()
        leap = _flag(fields, "leap")
        birth = _guard("lunar", lambda: civil.moment_from_lunar(
            int(y), int(m), int(d), time or "00:00", fields["tz"], leap=leap,
            kind="birth", gender=gender, source="lunar",
            label=f"{label}lunar {fields['lunar']}{' (leap month)' if leap else ''} "
                  f"{fields['tz']}", **common))
    else:
        birth = _guard("born", lambda: civil.moment_from_civil(
            fields["born"], fields["tz"], kind="birth", gender=gender, source="born",
            label=f"{label}{fields['born']} {fields['tz']}", **common))
    target = None
    if fields.get("target", "").strip():
        target = _guard("target", lambda: civil.moment_from_civil(
            fields["target"], fields["tz"], kind="target", source="target",
            label=f"Flow target {fields['target']} {fields['tz']}", **common))
    return birth, target


def step_target(fields: dict) -> str:
    """The target moved by ``by`` units; months and years are lunar ones, so a step never
    skips or repeats a flow month or year. Decades are ten lunar years."""
    civil = _civil()
    for name in ("target", "tz", "unit"):
        if name not in fields:
            raise FieldError(name, f"{name}: missing ({STEP_FIELDS[name]})")
    unit = fields["unit"]
    if unit not in UNITS:
        raise FieldError("unit", f"unit: {unit!r} is not one of {', '.join(UNITS)}")
    try:
        by = int(fields.get("by", "1"))
    except ValueError:
        raise FieldError("by", f"by: {fields['by']!r} is not a whole number") from None
    if not -MAX_STEPS <= by <= MAX_STEPS:
        raise FieldError("by", f"by: {by} is outside -{MAX_STEPS} .. {MAX_STEPS}")
    when = _guard("target", lambda: civil.parse_date_time(fields["target"], "target"))
    _guard("tz", lambda: civil.parse_zone(fields["tz"], "tz"))
    late_rat_hour = fields.get("late_rat_hour", "next_day")
    if late_rat_hour not in civil.LATE_RAT_HOURS:
        raise FieldError("late_rat_hour", f"late_rat_hour: unknown value {late_rat_hour!r}"
                                          f" (expected one of {', '.join(civil.LATE_RAT_HOURS)})")
    if unit in ("day", "hour"):
        # A flow hour is a two-hour branch.
        moved = when + (dt.timedelta(days=by) if unit == "day" else dt.timedelta(hours=2 * by))
    else:
        moment = _guard("target", lambda: civil.moment_from_civil(
            when, fields["tz"], kind="target", source="target", late_rat_hour=late_rat_hour))
        moved = _guard("target", lambda: _lunar_step(civil, moment.facts, when, unit, by))
    import _ziwei_calendar

    first, last = (dt.date(*d) for d in (_ziwei_calendar.FIRST_DATE, _ziwei_calendar.LAST_DATE))
    if not first <= moved.date() <= last:
        raise FieldError("target", f"target: {moved:%Y-%m-%d} is outside the calendar"
                                   f" ({first} .. {last})")
    return moved.strftime(_TARGET_FORMAT)


def _lunar_step(civil, facts: dict, when: dt.datetime, unit: str, by: int) -> dt.datetime:
    """The same lunar day (or the month's last, when shorter) ``by`` lunar months or years
    away, at the same wall-clock time, found in the calendar's month list."""
    import _ziwei_calendar

    year, number, leap = facts["lunar_year"], facts["lunar_month"], facts["lunar_is_leap"]
    day = facts["lunar_day"]
    if unit == "month":
        months = []  # (lunar year, number, leap, first date, days) around the target
        for y in range(year - (abs(by) // 12 + 1), year + abs(by) // 12 + 2):
            months += [(y, *m[:4]) for m in _lunar_months(_ziwei_calendar, y)]
        at = next(i for i, m in enumerate(months) if m[:3] == (year, number, leap))
        if not 0 <= at + by < len(months):
            raise ZiweiError(f"{when:%Y-%m-%d}: {by} months away is outside the calendar")
        _, _, _, first, days = months[at + by]
        date = dt.date(*first) + dt.timedelta(days=min(day, days) - 1)
    else:
        years = by * (10 if unit == "decade" else 1)
        target_year = year + years
        months = _lunar_months(_ziwei_calendar, target_year)
        # The same month number, its leap twin only when the target year has one.
        same = [m for m in months if m[0] == number and m[1] == leap] or \
               [m for m in months if m[0] == number and not m[1]]
        if not same:
            raise ZiweiError(f"{when:%Y-%m-%d}: {years} years away is outside the calendar")
        _, _, first, days = same[0][:4]
        date = dt.date(*first) + dt.timedelta(days=min(day, days) - 1)
    # A late-rat-hour time belongs to the lunar day after its civil date.
    if when.hour == 23 and when.date() != _civil_of(civil, facts, when):
        date -= dt.timedelta(days=1)
    return dt.datetime.combine(date, when.time())


def _civil_of(civil, facts: dict, when: dt.datetime) -> dt.date:
    return civil.civil_date_of_lunar(facts["lunar_year"], facts["lunar_month"],
                                     facts["lunar_day"], facts["lunar_is_leap"])


def _lunar_months(calendar, year: int) -> list:
    try:
        return calendar.lunar_months(year)
    except (ValueError, OverflowError):
        raise ZiweiError(f"lunar year {year} is outside the calendar") from None
