"""The API's request fields: the chart command's option names, checked and bounded.

A field is given at most once (``option`` repeats), holds at most MAX_FIELD_CHARS
characters, and every other name is refused, so a typing slip never falls back to a
default silently. Birth and target are read by the request model (request.py), the same
reader as the API's, the command's and batch's.
"""

from __future__ import annotations

import datetime as dt

from ..errors import FieldError, ZiweiError, invalid, missing
from ..request import (FIELDS, Conventions, calendar_range, existing_wall_time,
                       lunar_civil_date, parse_date_time, parse_zone, read_civil, read_fields)

MAX_FIELD_CHARS = 64
MAX_OPTIONS = 32

# Field name to what it holds, shown in errors and by /api/fields: the request model's birth
# and target fields, then the chart's own.
CHART_FIELDS = {name: text for name, text in FIELDS.items() if name != "birth"}
CHART_FIELDS["target"] = "flow target date and time on the same zone's wall clock, YYYY-MM-DD HH:MM"
CHART_FIELDS.update({
    "profile": "name of an installed rule profile",
    "option": "school option COMPONENT=OPTION, repeatable",
    "lang": "names in zh-Hans, zh-Hant, en, vi, ko or ja",
    "display": "which stars of a display group the chart shows, GROUP=CHOICE, repeatable",
    "format": "json, svg or text",
    "svg_font": "auto (embed the glyphs from an installed CJK font, as the chart command) or none",
})
# A POST body holds the same fields, or the birth and target as JSON objects.
BODY_FIELDS = {**CHART_FIELDS, "birth": FIELDS["birth"],
               "target": CHART_FIELDS["target"] + ", or a target object"}
# /api/compare: a chart's fields (no picture) and the profile to set beside it.
COMPARE_FIELDS = {
    **{k: v for k, v in CHART_FIELDS.items() if k not in ("format", "svg_font")},
    "compare": "name of the installed profile whose chart is set beside this one",
    "format": "json or text",
}
STEP_FIELDS = {
    "target": CHART_FIELDS["target"],
    "tz": CHART_FIELDS["tz"],
    "late_rat_hour": CHART_FIELDS["late_rat_hour"],
    "fold": CHART_FIELDS["fold"],
    "unit": "decade, year, month, day or hour",
    "by": "steps to take, -100 .. 100",
}
REPEATABLE = ("option", "display")
UNITS = ("decade", "year", "month", "day", "hour")
MAX_STEPS = 100
_TARGET_FORMAT = "%Y-%m-%d %H:%M"


def describe() -> dict:
    return {"chart": CHART_FIELDS, "body": BODY_FIELDS, "compare": COMPARE_FIELDS,
            "step": STEP_FIELDS, "max_field_chars": MAX_FIELD_CHARS, "max_options": MAX_OPTIONS}


def _shown(name: object) -> str:
    name = str(name)
    return name if len(name) <= MAX_FIELD_CHARS else name[:MAX_FIELD_CHARS] + "..."


def query_fields(items: list[tuple[str, str]], step: bool = False,
                 known: dict | None = None) -> dict:
    """The fields of a query string (of `known`, else the chart's or the step's); ``option``
    and ``display`` as lists, every other one a string."""
    known = known or (STEP_FIELDS if step else CHART_FIELDS)
    out: dict = {}
    for name, value in items:
        if name not in known:
            # "?=x" has a parameter with no name: say so, as the field cannot show it.
            what = "unknown parameter" if name else "a parameter with no name"
            raise FieldError(f"{what} (expected one of {', '.join(known)})", field=_shown(name))
        if len(value) > MAX_FIELD_CHARS:
            raise invalid(None, name, value, f"at most {MAX_FIELD_CHARS} characters")
        if name in REPEATABLE:
            out.setdefault(name, []).append(value)
            if len(out[name]) > MAX_OPTIONS:
                raise FieldError(f"more than {MAX_OPTIONS} given", field=name)
        elif name in out:
            raise FieldError("given more than once", field=name)
        else:
            out[name] = value
    return out


def body_fields(data: dict) -> dict:
    """The fields of a JSON body: each as in a query string, but for ``birth`` and
    ``target``, which may be JSON objects (read by the request model), and values that JSON
    gives typed (a longitude as a number, a leap flag as true)."""
    out: dict = {}
    for name, value in data.items():
        if name not in BODY_FIELDS:
            what = "unknown key" if name else "a key with no name"
            raise FieldError(f"{what} (expected one of {', '.join(BODY_FIELDS)})",
                             field=_shown(name))
        if name in REPEATABLE:
            values = value if isinstance(value, list) else [value]
            if len(values) > MAX_OPTIONS:
                raise FieldError(f"more than {MAX_OPTIONS} given", field=name)
            for v in values:
                if not isinstance(v, str) or len(v) > MAX_FIELD_CHARS:
                    raise invalid(None, name, v, f"a string of at most {MAX_FIELD_CHARS} "
                                                 "characters")
            out[name] = list(values)
        elif isinstance(value, str) and len(value) > MAX_FIELD_CHARS:
            raise invalid(None, name, value, f"at most {MAX_FIELD_CHARS} characters")
        elif isinstance(value, (dict, list)) and name not in ("birth", "target"):
            raise invalid(None, name, value, "a string, number or flag")
        else:
            out[name] = value
    return out


def read_request(fields: dict, objects: bool = False):
    """The ChartRequest of a chart request's fields as the request model reads them (never
    from a file: a request names no path on this machine): birth and target MomentRequests,
    which a chart casts from their UTC instants natively when given as civil or lunar times.
    A birth asked before (a page's chart after chart) is read once."""
    return read_fields(fields, objects=objects, files=False, keep_birth=True)


def moments(fields: dict, objects: bool = False):
    """Birth and target of a chart request (read_request's two MomentRequests)."""
    request = read_fields(fields, objects=objects, files=False)
    return request.birth, request.target


def options_key(fields: dict) -> tuple:
    """The fields that choose how a chart is shown, not whose it is (profile, option, format,
    svg_font, lang, display), as given, as one hashable key."""
    get = fields.get
    option, display = get("option"), get("display")  # lists of the repeated fields, or None
    return (get("profile"), option and tuple(option), get("format"), get("svg_font"),
            get("lang"), display and tuple(display))


def target_apart(items: list[tuple[str, str]]) -> tuple[tuple | None, str | None]:
    """A query's items with the target's text left out (its place kept), and that text;
    (None, None) for a query without exactly one target."""
    shape = []
    text = None
    for item in items:
        if item[0] == "target":
            if text is not None:
                return None, None
            text = item[1]
            shape.append("target")
        else:
            shape.append(item)
    return (tuple(shape), text) if text is not None else (None, None)


def clock_of(fields: dict) -> dict | None:
    """The clock a civil-time request's chart follows, for the picture to name; None for a
    request without a zone (moments given as objects)."""
    if not isinstance(fields.get("tz"), str):
        return None
    try:
        longitude = float(fields.get("longitude", ""))
    except (TypeError, ValueError):
        longitude = None
    return {"clock": fields.get("clock") or "civil", "zone": fields["tz"], "longitude": longitude}


def now_target(fields: dict) -> dict:
    """{"target": the current minute on the zone's wall clock}, as step_target gives one
    ("fold" inside a repeated hour)."""
    if "tz" not in fields:
        raise missing(None, "tz", STEP_FIELDS["tz"])
    aware = dt.datetime.now(dt.timezone.utc).astimezone(parse_zone(fields["tz"]))
    out: dict = {"target": aware.strftime(_TARGET_FORMAT)}
    if existing_wall_time(aware.replace(tzinfo=None), fields["tz"])[1] is not None:
        out["fold"] = aware.fold
    return out


def step_target(fields: dict) -> dict:
    """{"target": the target moved by ``by`` units}; months and years are lunar ones, so a
    step never skips or repeats a flow month or year. Decades are ten lunar years. A wall
    time the zone skips becomes the first minute after the gap; one it repeats is read
    first-offset: both add a "note", a repeated one "fold": 0."""
    for name in ("target", "tz", "unit"):
        if name not in fields:
            raise missing(None, name, STEP_FIELDS[name])
    unit = fields["unit"]
    if unit not in UNITS:
        raise invalid(None, "unit", unit, "one of " + ", ".join(UNITS))
    by = fields.get("by", "1").strip()
    if not (by.lstrip("+-").isdigit() and len(by) <= 4) or not -MAX_STEPS <= int(by) <= MAX_STEPS:
        raise invalid(None, "by", fields["by"], f"a whole number from -{MAX_STEPS} through "
                                                f"{MAX_STEPS}")
    by = int(by)
    conventions = Conventions.read(fields)
    moment = read_civil(fields["target"], "target", conventions, field="target").moment
    when = dt.datetime(*parse_date_time(fields["target"], "target"))
    if unit in ("day", "hour"):
        # A flow hour is a two-hour branch.
        moved = when + (dt.timedelta(days=by) if unit == "day" else dt.timedelta(hours=2 * by))
    else:
        moved = _lunar_step(moment.facts, when, unit, by, conventions)
    first, last = calendar_range()
    if not first <= moved.date() <= last:
        raise invalid(None, "target", fields["target"],
                      f"a time {by} {unit}s from which stays within the calendar "
                      f"({moved:%Y-%m-%d} is outside {first} .. {last})")
    moved, fold, note = existing_wall_time(moved, fields["tz"])
    out: dict = {"target": moved.strftime(_TARGET_FORMAT)}
    if fold is not None:
        out["fold"] = fold
    if note:
        out["note"] = note
    return out


def _lunar_step(facts: dict, when: dt.datetime, unit: str, by: int,
                conventions: Conventions) -> dt.datetime:
    """The same lunar day (or the month's last, when shorter) ``by`` lunar months or years
    away, at the same wall-clock time, found in the calendar's month list; the calendar
    places its late rat hour."""
    year, number, leap = facts["lunar_year"], facts["lunar_month"], facts["lunar_is_leap"]
    day = facts["lunar_day"]
    outside = invalid(None, "target", f"{when:%Y-%m-%d %H:%M}",
                      f"a time {by} {unit}s from which stays within the calendar")
    if unit == "month":
        months = []  # (lunar year, number, leap, first date, days) around the target
        for y in range(year - (abs(by) // 12 + 1), year + abs(by) // 12 + 2):
            months += [(y, *m[:4]) for m in _lunar_months(y)]
        at = next(i for i, m in enumerate(months) if m[:3] == (year, number, leap))
        if not 0 <= at + by < len(months):
            raise outside
        year, number, leap, _, days = months[at + by]
    else:
        year += by * (10 if unit == "decade" else 1)
        months = _lunar_months(year)
        # The same month number, its leap twin only when the target year has one.
        same = [m for m in months if m[0] == number and m[1] == leap] or \
               [m for m in months if m[0] == number and not m[1]]
        if not same:
            raise outside
        number, leap, _, days = same[0][:4]
    try:
        date = lunar_civil_date(year, number, min(day, days), leap, when.hour, conventions)
    except ZiweiError:
        raise outside from None
    return dt.datetime.combine(date, when.time())


def _lunar_months(year: int) -> list:
    import _ziwei_calendar

    try:
        return _ziwei_calendar.lunar_months(year)
    except (ValueError, OverflowError):
        return []
