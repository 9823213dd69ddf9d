"""One way in: a birth or a flow target, from any of its forms, read into one value.

Every front end reads births and targets here and nowhere else: `ziwei.cast` and `document`,
the chart command, batch rows, and the web API's GET, POST and step. The forms:

- a `Moment` (the engine's facts, already read);
- flat fields, as keyword arguments, command options, a query string, a CSV or JSON Lines
  row or a POST body: `born` or `lunar` (with `leap`), `tz`, `gender`, `target` and the
  conventions (`read_fields`);
- a JSON object or file (`read_object`, `read_file`): the explicit facts (`facts`,
  `instant`, `civil_time`), a civil time with a zone (`civil_time` and `zone`), or a lunar
  date with a zone (`lunar` and `zone`).

Whatever the form, the same checks run: a civil date must exist, a lunar date must be one
the calendar has, an instant must lie within the calendar, integers within their ranges,
and facts given beside a zone and time must be the calendar's. A refusal is a FieldError
whose `field`, `value` and `allowed` say what is wrong; each front end formats from them.

A civil or lunar time becomes a `MomentRequest` holding the UTC instant and the
`Conventions` it was read with, beside the engine's facts of it.
"""

from __future__ import annotations

import datetime as dt
import functools
import math
import os
import re
from collections.abc import Mapping

from .errors import ChartError, FieldError, InputFileError, ZiweiError, invalid, missing
from .moment import (CHART_OPTIONS, FLOW_OPTIONS, Moment, parse_gender, parse_moment,
                     parse_options, read_json)

TYPE_CHECKING = False  # typing itself costs every start some milliseconds
if TYPE_CHECKING:
    from typing import Any

CLOCKS = ("civil", "mean_solar", "true_solar")
LATE_RAT_HOURS = ("next_day", "same_day")
LEAP_MONTH_FLOWS = ("by_position", "by_number")
# Characters of one text field (a date, a zone name, a word): longer is refused unread.
MAX_TEXT = 64
# Words for yes and no, wherever a flag is given as text (a CSV cell, a query string).
TRUTH_WORDS = {"1": True, "true": True, "yes": True, "on": True,
               "0": False, "false": False, "no": False, "off": False}

_DATE_TIME = re.compile(r"\s*(\d{4})-(\d{1,2})-(\d{1,2})(?:[ T]+(\d{1,2}):(\d{2})(?::(\d{2}))?)?\s*$")
_PLAIN_DATE_TIME = re.compile(r"(\d\d\d\d)-(\d\d)-(\d\d) (\d\d):(\d\d)(?::(\d\d))?\Z", re.ASCII)
_OFFSET = re.compile(r"\s*(?:UTC\s*)?([+-])(\d{1,2})(?::?(\d{2}))?\s*$", re.IGNORECASE)
_ZONE_NAME = re.compile(r"[A-Za-z][A-Za-z0-9_+-]*(?:/[A-Za-z0-9_+-]+)*")
# Names in the zone database that are not places: the machine's own zone, and stand-ins.
_NOT_ZONES = {"localtime", "posixrules", "factory", "posix", "right"}
_EPOCH_ORDINAL = dt.date(1970, 1, 1).toordinal()
_UNIX_EPOCH_JULIAN_DAY = 2440587.5
_DATE_TIME_TEXT = "a date and time YYYY-MM-DD HH:MM (seconds optional)"
_ZONE_TEXT = "an IANA zone such as Asia/Shanghai, or a UTC offset such as +08:00"
_INSTANT_TOLERANCE_DAYS = 1.0 / 86400  # files round the fraction of a day


@functools.cache  # an import statement costs about half the calendar's own call
def _calendar():
    import _ziwei_calendar

    return _ziwei_calendar


@functools.cache
def calendar_range() -> tuple[dt.date, dt.date]:
    """The first and last civil dates the calendar covers."""
    cal = _calendar()
    return dt.date(*cal.FIRST_DATE), dt.date(*cal.LAST_DATE)


def _range_text() -> str:
    first, last = calendar_range()
    return f"a date from {first} through {last}"


# -- frozen values --------------------------------------------------------------------------

class _Frozen:
    """A value of the fields its class names in __slots__: immutable once made, equal and
    hashed by its fields, shown with them, and copied with changes by `replace`. What a
    frozen dataclass gives, without importing dataclasses (and with it inspect, ast and
    dis) on every start of the command. The hash is worked out once, when first asked: the
    caches keyed by these values then cost no more than a look-up."""

    __slots__ = ("_hash",)

    def _set(self, *values) -> None:
        for name, value in zip(self.__slots__, values, strict=True):
            object.__setattr__(self, name, value)

    def _values(self) -> tuple:
        return tuple(getattr(self, name) for name in self.__slots__)

    def __setattr__(self, name, value):
        raise AttributeError(f"cannot assign to field {name!r} of a frozen {type(self).__name__}")

    def __delattr__(self, name):
        raise AttributeError(f"cannot delete field {name!r} of a frozen {type(self).__name__}")

    def __eq__(self, other):
        if other.__class__ is not self.__class__:
            return NotImplemented
        return self._values() == other._values()

    def __hash__(self):
        try:
            return self._hash
        except AttributeError:
            value = hash(self._values())  # a value holding an unhashable one raises here
            object.__setattr__(self, "_hash", value)
            return value

    def __repr__(self):
        fields = ", ".join(f"{name}={getattr(self, name)!r}" for name in self.__slots__)
        return f"{type(self).__name__}({fields})"

    def __reduce__(self):
        return type(self), self._values()

    def replace(self, **changes):
        """A copy with the given fields changed (made, and so checked, anew)."""
        unknown = changes.keys() - set(self.__slots__)
        if unknown:
            raise TypeError(f"{type(self).__name__} has no field {sorted(unknown)[0]!r}")
        return type(self)(**{name: changes.get(name, getattr(self, name))
                             for name in self.__slots__})


# -- conventions -------------------------------------------------------------------------

class _Coded(_Frozen):
    __slots__ = ("_codes",)  # beside the fields: the calendar's codes of them


class Conventions(_Coded):
    """How a wall-clock time at a place is read: the zone (an IANA name or a UTC offset, as
    given), the place's longitude (degrees east; the solar clocks need it), the chart clock,
    the day of the late rat hour (23:00-24:00), the monthly flow of a leap month, and the
    reading of a wall time that a summer-time change repeats or skips (fold 0 the earlier
    offset, 1 the later; None refuses such a time). Every value is checked when made."""

    __slots__ = ("zone", "longitude", "clock", "late_rat_hour", "leap_month_flow", "fold")
    zone: str | None
    longitude: float | None
    clock: str
    late_rat_hour: str
    leap_month_flow: str
    fold: int | None

    def __init__(self, zone: str | None = None, longitude: float | None = None,
                 clock: str = "civil", late_rat_hour: str = "next_day",
                 leap_month_flow: str = "by_position", fold: int | None = None):
        self._set(zone, longitude, clock, late_rat_hour, leap_month_flow, fold)
        _check_conventions(self, dict(zip(CONVENTION_FIELDS, CONVENTION_FIELDS)), None)
        # Worked out once: every birth and target read with these conventions asks for them.
        object.__setattr__(self, "_codes", (
            CLOCKS.index(clock), 0.0 if longitude is None else longitude,
            LATE_RAT_HOURS.index(late_rat_hour), LEAP_MONTH_FLOWS.index(leap_month_flow)))

    @property
    def tzinfo(self) -> dt.tzinfo | None:
        return None if self.zone is None else parse_zone(self.zone)

    def codes(self) -> tuple[int, float, int, int]:
        """(clock, longitude, late rat hour, leap-month flow) as the calendar takes them."""
        return self._codes

    @classmethod
    def read(cls, values: Mapping[str, Any], *, base: Conventions | None = None,
             names: tuple[str, ...] | None = None, source: str | None = None) -> Conventions:
        """The conventions of a mapping (keyword arguments, fields, a file's keys) over
        `base`. `names` are the mapping's names of the fields, in CONVENTION_FIELDS order:
        CONVENTION_KEYWORDS (default: "tz" for the zone) or CONVENTION_FIELDS (files:
        "zone"). A value may be text (a query string, a CSV cell): "87.6", "1"."""
        names = names or CONVENTION_KEYWORDS
        key = (base, names, tuple(map(values.get, names)))
        try:
            return _read_cached(cls, key)
        except (TypeError, ZiweiError):  # unhashable, or refused: read again to say why
            pass
        return cls._read(values, base=base, names=names, source=source)

    @classmethod
    def _read(cls, values: Mapping[str, Any], *, base: Conventions | None,
              names: tuple[str, ...], source: str | None) -> Conventions:
        out = {} if base is None else dict(zip(CONVENTION_FIELDS, base._values()))
        for attr, name in zip(CONVENTION_FIELDS, names):
            value = values.get(name)
            if value is None or (isinstance(value, str) and not value.strip()):
                continue
            if attr == "longitude" and isinstance(value, str):
                value = _number(value, name, source,
                                "degrees east, a number from -180 through 180")
            elif attr == "fold" and isinstance(value, str):
                if value.strip() not in ("0", "1"):
                    raise invalid(source, name, value, "0 or 1")
                value = int(value)
            elif isinstance(value, str):
                value = value.strip()
            out[attr] = value
        probe = object.__new__(cls)  # checked under the mapping's names, then made
        for attr in CONVENTION_FIELDS:
            object.__setattr__(probe, attr, out.get(attr, _DEFAULTS[attr]))
        _check_conventions(probe, dict(zip(CONVENTION_FIELDS, names)), source)
        return cls(**out)


@functools.lru_cache(maxsize=256)
def _read_cached(cls, key) -> Conventions:
    """Conventions.read of values seen before (a batch's rows share their zone): the same
    checks, run once."""
    base, names, values = key
    return cls._read(dict(zip(names, values)), base=base, names=names, source=None)


CONVENTION_FIELDS = Conventions.__slots__
# The same conventions as keyword arguments, command options, query fields and batch columns.
CONVENTION_KEYWORDS = ("tz",) + CONVENTION_FIELDS[1:]
_DEFAULTS = dict(zip(CONVENTION_FIELDS, Conventions.__init__.__defaults__))


def _check_conventions(c: Conventions, name: dict[str, str], source: str | None) -> None:
    if c.zone is not None and not isinstance(c.zone, dt.tzinfo):
        parse_zone(c.zone, name["zone"], source)
    for attr, allowed in (("clock", CLOCKS), ("late_rat_hour", LATE_RAT_HOURS),
                          ("leap_month_flow", LEAP_MONTH_FLOWS)):
        value = getattr(c, attr)
        if value not in allowed:
            raise invalid(source, name[attr], value, "one of " + ", ".join(allowed))
    lon = c.longitude
    if lon is not None and (isinstance(lon, bool) or not isinstance(lon, (int, float))
                            or not math.isfinite(lon) or not -180.0 <= lon <= 180.0):
        raise invalid(source, name["longitude"], lon,
                      "degrees east, a number from -180 through 180")
    if lon is None and c.clock != "civil":
        raise missing(source, name["longitude"],
                      f"degrees east: the {c.clock} clock needs the place's longitude")
    if c.fold is not None and (type(c.fold) is not int or c.fold not in (0, 1)):
        raise invalid(source, name["fold"], c.fold, "0 or 1")


DEFAULT_CONVENTIONS = Conventions()


def _number(text: str, field: str, source: str | None, allowed: str) -> float:
    try:
        value = float(text) if len(text) <= MAX_TEXT else math.nan
    except ValueError:
        value = math.nan
    if not math.isfinite(value):
        raise invalid(source, field, text, allowed)
    return value


@functools.lru_cache(maxsize=256)
def _zone(text: str) -> dt.tzinfo | None:
    if text.upper() in ("UTC", "Z"):
        return dt.timezone.utc
    m = _OFFSET.match(text)
    if m:
        sign, hours, minutes = m.group(1), int(m.group(2)), int(m.group(3) or 0)
        if minutes > 59 or hours * 60 + minutes > 14 * 60:
            return None
        delta = dt.timedelta(hours=hours, minutes=minutes)
        return dt.timezone(-delta if sign == "-" else delta)
    if (not _ZONE_NAME.fullmatch(text) or text.lower() in _NOT_ZONES
            or text.split("/")[0].lower() in _NOT_ZONES
            or re.match(r"(?i)gmt[+-]", text)):
        return None  # GMT+8 means UTC-8 to the zone database and UTC+8 to most people
    import zoneinfo  # here, not at the top: a chart from explicit facts needs no zone database

    try:
        return zoneinfo.ZoneInfo(text)
    except (zoneinfo.ZoneInfoNotFoundError, ValueError, OSError):
        return None


def parse_zone(zone: object, field: str = "tz", source: str | None = None) -> dt.tzinfo:
    """An IANA zone name ("Asia/Shanghai"), a UTC offset from -14:00 through +14:00 ("+08:00",
    "UTC-5") or a tzinfo."""
    if isinstance(zone, dt.tzinfo):
        return zone
    if not isinstance(zone, str) or not zone.strip():
        raise invalid(source, field, zone, _ZONE_TEXT)
    found = _zone(zone.strip()) if len(zone) <= MAX_TEXT else None
    if found is None:
        raise invalid(source, field, zone, _ZONE_TEXT + " (from -14:00 through +14:00)")
    return found


# -- small parsers -------------------------------------------------------------------------

def parse_truth(value: object, field: str, source: str | None = None) -> bool:
    """A flag: true or false, 1 or 0, or the words of TRUTH_WORDS."""
    if value is None:
        return False
    if isinstance(value, bool) or (type(value) is int and value in (0, 1)):
        return bool(value)
    word = value.strip().lower() if isinstance(value, str) and len(value) <= MAX_TEXT else None
    if word is None or word not in TRUTH_WORDS:
        raise invalid(source, field, value, "true or false (1 or 0)")
    return TRUTH_WORDS[word]


def parse_date_time(text: object, field: str = "born", source: str | None = None,
                    date_only: bool = False) -> tuple[int, int, int, int, int, int]:
    """(year, month, day, hour, minute, second) of "YYYY-MM-DD HH:MM[:SS]": the one parser of
    civil and lunar dates with their time. The time is required; with date_only the text
    is a date alone. The numbers are not checked as a date here (a lunar month has a 30th
    where a civil one may not)."""
    if not date_only and type(text) is str:
        parts = _plain_date_time(text)
        if parts is not None:
            return parts
    m = _DATE_TIME.match(text) if isinstance(text, str) and len(text) <= MAX_TEXT else None
    if m is None or (m.group(4) is None) != date_only:
        raise invalid(source, field, text, "a date YYYY-MM-DD" if date_only else _DATE_TIME_TEXT)
    y, mo, d, h, mi, s = (int(v) if v is not None else 0 for v in m.groups())
    if h > 23 or mi > 59 or s > 59:
        raise invalid(source, field, text, _DATE_TIME_TEXT + " with a time from 00:00 through 23:59")
    return y, mo, d, h, mi, s


def _plain_date_time(text: str) -> tuple[int, int, int, int, int, int] | None:
    """parse_date_time's numbers of the common form "YYYY-MM-DD HH:MM[:SS]" (ASCII digits,
    one space, no padding) read by one plain pattern; None for any other text, which the
    full pattern then reads or refuses."""
    m = _PLAIN_DATE_TIME.match(text)
    if m is None:
        return None
    y, mo, d, h, mi, s = m.groups()
    h, mi, s = int(h), int(mi), 0 if s is None else int(s)
    if h > 23 or mi > 59 or s > 59:
        return None
    return int(y), int(mo), int(d), h, mi, s


def _civil_datetime(parts, field: str, source: str | None, value: object) -> dt.datetime:
    """The naive datetime of checked numbers, within the calendar's dates."""
    try:
        when = dt.datetime(*parts)
    except (ValueError, OverflowError):
        raise invalid(source, field, value, "a date that exists: " + _DATE_TIME_TEXT) from None
    first, last = calendar_range()
    if not first <= when.date() <= last:
        raise invalid(source, field, value, _range_text())
    return when


# -- the value a birth or a target is read into ----------------------------------------

class MomentRequest(_Frozen):
    """A birth or flow target as read: `moment` holds what the engine takes (facts, instant,
    chart-clock civil time, options, gender, label). Read from a civil or lunar time, it also
    holds that time's UTC instant (`utc_seconds`, whole seconds since 1970), the
    `conventions` it was read with and the zone's UTC offset at that instant (`zone_offset`,
    seconds); read from explicit facts, all three are None."""

    __slots__ = ("kind", "moment", "utc_seconds", "conventions", "zone_offset")
    kind: str
    moment: Moment
    utc_seconds: int | None
    conventions: Conventions | None
    zone_offset: int | None

    def __init__(self, kind: str, moment: Moment, utc_seconds: int | None = None,
                 conventions: Conventions | None = None, zone_offset: int | None = None):
        self._set(kind, moment, utc_seconds, conventions, zone_offset)

    @property
    def source(self) -> str:
        return self.moment.source

    @property
    def gender(self) -> int | None:
        return self.moment.gender

    @property
    def utc(self) -> dt.datetime | None:
        """The UTC instant as an aware datetime, for a civil or lunar time."""
        if self.utc_seconds is None:
            return None
        return dt.datetime(1970, 1, 1, tzinfo=dt.timezone.utc) + dt.timedelta(
            seconds=self.utc_seconds)


# A MomentRequest made field by field, without its __init__ (a batch row or a web request
# makes two).
_new_request = object.__new__
_set_kind, _set_moment, _set_utc, _set_conventions, _set_offset = (
    getattr(MomentRequest, name).__set__ for name in MomentRequest.__slots__)


class ChartRequest(_Frozen):
    """A birth and an optional flow target, read together."""

    __slots__ = ("birth", "target")
    birth: MomentRequest
    target: MomentRequest | None

    def __init__(self, birth: MomentRequest, target: MomentRequest | None = None):
        self._set(birth, target)


_set_birth, _set_target = ChartRequest.birth.__set__, ChartRequest.target.__set__


def _kind(kind: str) -> str:
    if kind not in ("birth", "target"):
        raise ValueError(f"kind must be 'birth' or 'target', not {kind!r}")
    return kind


def _gender_code(kind: str, gender: object, source: str | None) -> int | None:
    if kind != "birth":
        return None
    return gender if type(gender) is int and gender in (0, 1) else parse_gender(gender, source)


def _resolve(kind: str, when: dt.datetime, conventions: Conventions, *, field: str,
             value: object, source: str | None, gender: int | None, label: str | None,
             options: dict | None, offset_seconds: int | None = None) -> MomentRequest:
    """The moment of a naive wall-clock time read with the conventions (or, for a time
    whose offset is known, with that offset): its UTC instant and the calendar's facts."""
    utc_seconds, offset_seconds, inside = _wall_instant(when, conventions, field, value, source,
                                                        offset_seconds)
    defaults = CHART_OPTIONS if kind == "birth" else FLOW_OPTIONS
    return _request(kind, source, utc_seconds, offset_seconds, conventions, inside,
                    {**defaults, **options} if options else dict(defaults), gender, label,
                    field, value)


def _wall_instant(when: dt.datetime, conventions: Conventions, field: str, value: object,
                  source: str | None, offset_seconds: int | None = None) -> tuple[int, int, bool]:
    """(UTC seconds, UTC offset in seconds, whether the calendar cannot refuse it: _inside)
    of a naive wall-clock time read with the conventions, or with the offset given."""
    if offset_seconds is None:
        offset_seconds = _zone_offset(when, conventions, field, value, source)
    ordinal = when.toordinal()
    return (_utc_seconds(ordinal, when.hour, when.minute, when.second, offset_seconds),
            offset_seconds, _inside(ordinal, offset_seconds))


def _utc_seconds(ordinal: int, hour: int, minute: int, second: int, offset_seconds: int) -> int:
    """A wall time (its date's proleptic ordinal and time) less its UTC offset, in whole
    seconds since 1970 (integer arithmetic: the datetime module's aware subtraction costs
    more than the whole calendar computation)."""
    return ((ordinal - _EPOCH_ORDINAL) * 86400 + hour * 3600 + minute * 60 + second
            - offset_seconds)


def _request(kind: str, source: str | None, utc_seconds: int, offset_seconds: int,
             conventions: Conventions, inside: bool, options: dict, gender: int | None,
             label: str | None, field: str, value: object) -> MomentRequest:
    """The MomentRequest of a resolved instant. Far enough inside the calendar's dates that
    the calendar cannot refuse it, its facts are left to be computed when first read
    (_PendingMoment); near either end they are computed now, so a refusal comes here."""
    if inside:
        moment = _PendingMoment(source or kind, options, gender, label,
                                (utc_seconds, offset_seconds, conventions, field, value, source))
    else:
        facts, julian, civil = _facts(utc_seconds, offset_seconds, conventions, field, value,
                                      source)
        moment = Moment(source or kind, facts, julian, civil, options, gender, label)
    request = _new_request(MomentRequest)
    _set_kind(request, kind)
    _set_moment(request, moment)
    _set_utc(request, utc_seconds)
    _set_conventions(request, conventions)
    _set_offset(request, offset_seconds)
    return request


# Days of a wall-clock date from either end of the calendar within which no instant can be
# refused: a chart clock lies within a day of the wall clock (a zone's offset, a longitude's
# four minutes a degree, the equation of time), and the late rat hour moves a day by one.
_MARGIN_DAYS = 3


def _inside(ordinal: int, offset_seconds: int) -> bool:
    first, last = _ordinal_range()
    return (first + _MARGIN_DAYS <= ordinal <= last - _MARGIN_DAYS
            and -86400 < offset_seconds < 86400)


@functools.cache
def _ordinal_range() -> tuple[int, int]:
    first, last = calendar_range()
    return first.toordinal(), last.toordinal()


class _PendingMoment(Moment):
    """A Moment of a resolved civil or lunar time whose facts, instant and chart-clock time
    the calendar computes when one of them is first read. A chart cast from the UTC instant
    has the calendar compute them natively beside the engine; `settle` takes those, so a
    batch row or a web request computes them once. Otherwise a Moment like any other."""

    __slots__ = ("_pending",)

    def __init__(self, source: str, options: dict, gender: int | None, label: str | None,
                 pending: tuple):
        _set_source(self, source)
        _set_options(self, options)
        _set_gender(self, gender)
        _set_label(self, label)
        _set_pending(self, pending)

    def __getattr__(self, name: str):
        # Only reached for an attribute not yet set: the three the calendar gives.
        if name in ("facts", "instant", "civil_time"):
            self.settle(_facts(*self._pending))
            return _MOMENT_SLOTS[name].__get__(self)
        raise AttributeError(f"'Moment' object has no attribute {name!r}")

    def settle(self, computed: tuple) -> None:
        """Takes the calendar's (facts, (julian day, fraction), chart-clock time, ...) of this
        moment's instant and conventions, unless they are already here."""
        try:
            _MOMENT_SLOTS["facts"].__get__(self)
        except AttributeError:
            facts, julian, civil = computed[:3]
            _set_instant(self, julian)
            _set_civil_time(self, civil)
            _set_facts(self, facts)  # last: its presence says the three are set


_MOMENT_SLOTS = {name: getattr(Moment, name) for name in Moment._FIELDS}
_set_source, _set_options, _set_gender, _set_label, _set_facts, _set_instant, \
    _set_civil_time = (_MOMENT_SLOTS[n].__set__ for n in ("source", "options", "gender", "label",
                                                          "facts", "instant", "civil_time"))
_set_pending = _PendingMoment._pending.__set__


def _zone_offset(when: dt.datetime, conventions: Conventions, field: str, value: object,
                 source: str | None) -> int:
    if conventions.zone is None:
        raise missing(source, "tz", _ZONE_TEXT)
    text = conventions.zone
    zone = _ZONES.get(text) if type(text) is str else None
    if zone is None:
        zone = parse_zone(text)
        if type(text) is str and len(_ZONES) < 1024:
            _ZONES[text] = zone
    if type(zone) is dt.timezone or type(zone) is _zone_info_type():
        # These read only the wall fields and fold of the time they are given.
        offset = zone.utcoffset(when.replace(fold=0) if when.fold else when)
        if offset != zone.utcoffset(when.replace(fold=1)):
            offset = _utc_offset(when, zone, conventions.fold, field, value, source)
    else:
        offset = _utc_offset(when, zone, conventions.fold, field, value, source)
    return offset.days * 86400 + offset.seconds


# Zone texts of conventions, read: a zone text is checked when its conventions are made.
_ZONES: dict[str, dt.tzinfo] = {}


def _calendar_facts(when: dt.datetime, offset_seconds: int, conventions: Conventions,
                    field: str, value: object, source: str | None):
    """(UTC seconds, facts, (julian day, fraction), chart-clock time) of a wall time whose
    offset from UTC is known."""
    utc_seconds = _utc_seconds(when.toordinal(), when.hour, when.minute, when.second,
                               offset_seconds)
    return (utc_seconds, *_facts(utc_seconds, offset_seconds, conventions, field, value,
                                 source))


def _facts(utc_seconds: int, offset_seconds: int, conventions: Conventions, field: str,
           value: object, source: str | None):
    clock, lon, rat, flow = conventions.codes()
    try:
        facts, julian, civil, _, _ = _calendar().moment_facts(
            utc_seconds, offset_seconds, clock, lon, rat, flow)
    except (ValueError, OverflowError):
        raise invalid(source, field, value, _range_text()) from None
    return facts, julian, civil


@functools.cache
def _zone_info_type() -> type:
    import zoneinfo

    return zoneinfo.ZoneInfo


def _utc_offset(local: dt.datetime, zone: dt.tzinfo, fold: int | None, field: str,
                value: object, source: str | None) -> dt.timedelta:
    """The zone's offset at a wall-clock time; a time that a summer-time change repeats or
    skips needs `fold`."""
    first = local.replace(tzinfo=zone, fold=0)
    second = local.replace(tzinfo=zone, fold=1)
    if first.utcoffset() == second.utcoffset():
        return first.utcoffset()
    if fold is not None:
        return (second if fold else first).utcoffset()

    def exists(candidate: dt.datetime) -> bool:
        return candidate.astimezone(dt.timezone.utc).astimezone(zone).replace(tzinfo=None) == local

    a, b = _offset_text(first.utcoffset()), _offset_text(second.utcoffset())
    if exists(first) and exists(second):
        what = (f"{local:%Y-%m-%d %H:%M:%S} occurs twice in {zone} (the clocks were turned "
                f"back): fold 0 reads it as {a}, fold 1 as {b}")
    else:
        what = (f"{local:%Y-%m-%d %H:%M:%S} does not exist in {zone} (the clocks were turned "
                f"forward): fold 0 reads it with offset {a}, fold 1 with {b}")
    raise FieldError(f"needed (0 or 1): {what}", source=source, field="fold", allowed="0 or 1")


# Kept: every aware datetime read names its offset this way, and formatting it costs more
# than the calendar's whole reading of the instant.
@functools.lru_cache(maxsize=64)
def _offset_text(offset: dt.timedelta | None) -> str:
    seconds = int(offset.total_seconds()) if offset is not None else 0
    sign = "-" if seconds < 0 else "+"
    seconds = abs(seconds)
    return f"UTC{sign}{seconds // 3600:02d}:{seconds // 60 % 60:02d}"


def existing_wall_time(local: dt.datetime, zone: object) -> tuple[dt.datetime, int | None, str | None]:
    """A naive wall time made readable in `zone`: (wall time, fold, note). A time the clocks
    skipped (turned forward) becomes the first minute after the gap; a time that occurs twice
    keeps its wall time with fold 0 (the first, earlier-offset reading) and a note naming the
    other. Other times come back unchanged, with fold None and no note."""
    tz = parse_zone(zone)
    first, second = local.replace(tzinfo=tz, fold=0), local.replace(tzinfo=tz, fold=1)
    if first.utcoffset() == second.utcoffset():
        return local, None, None

    def wall(aware: dt.datetime) -> dt.datetime:
        return aware.astimezone(dt.timezone.utc).astimezone(tz).replace(tzinfo=None)

    if wall(first) == local and wall(second) == local:
        return local, 0, (f"{local:%Y-%m-%d %H:%M} occurs twice in {zone} (the clocks were "
                          f"turned back): read as the first, {_offset_text(first.utcoffset())}; "
                          f"fold 1 reads the second, {_offset_text(second.utcoffset())}")
    # In a gap: step a minute at a time to the first wall time that exists (a gap lasts
    # hours at most; a zone that skipped a whole day needs 1440 steps).
    moved = local.replace(second=0, microsecond=0)
    for _ in range(2 * 1440):
        moved += dt.timedelta(minutes=1)
        if wall(moved.replace(tzinfo=tz)) == moved and wall(moved.replace(tzinfo=tz, fold=1)) == moved:
            break
    return moved, None, (f"{local:%Y-%m-%d %H:%M} does not exist in {zone} (the clocks were "
                         f"turned forward): moved to {moved:%Y-%m-%d %H:%M}, the first minute after")


def read_civil(when: dt.datetime | str, kind: str = "birth", conventions: Conventions =
               DEFAULT_CONVENTIONS, *, gender: object = None, label: str | None = None,
               options: dict | None = None, source: str | None = None,
               field: str | None = None) -> MomentRequest:
    """A civil date and time ("YYYY-MM-DD HH:MM[:SS]", or a datetime: naive, read in the
    conventions' zone, or aware) read with the conventions."""
    kind = _kind(kind)
    field = field or ("born" if kind == "birth" else "target")
    gender_code = _gender_code(kind, gender, source)
    # The zone before the date, in the order every flat form checks them.
    if conventions.zone is None and not (isinstance(when, dt.datetime) and when.tzinfo):
        raise missing(source, "tz", _ZONE_TEXT)
    if type(when) is str:
        # A moment of this caller's own, of an instant perhaps read before.
        utc_seconds, offset_seconds, inside = _text_instant(when, conventions, field, source)
        defaults = CHART_OPTIONS if kind == "birth" else FLOW_OPTIONS
        return _request(kind, source, utc_seconds, offset_seconds, conventions, inside,
                        {**defaults, **options} if options else dict(defaults),
                        gender_code, label, field, when)
    local, conventions, offset = _local_time(when, conventions, field, source)
    return _resolve(kind, local, conventions, field=field, value=when, source=source,
                    gender=gender_code, label=label, options=options, offset_seconds=offset)


def _text_instant(text: str, conventions: Conventions, field: str,
                  source: str | None) -> tuple[int, int, bool]:
    """_wall_instant of a civil text read with the conventions. A text read before with the
    same conventions (a batch's target, a page's birth) is not read again."""
    seen = _WALL_TIMES.get((text, conventions))
    if seen is None:
        local, _, _ = _local_time(text, conventions, field, source)
        seen = _wall_instant(local, conventions, field, text, source)
        if len(_WALL_TIMES) >= _WALL_TIMES_KEPT:
            _WALL_TIMES.clear()
        _WALL_TIMES[text, conventions] = seen
    return seen


# Kept: an aware datetime's offset becomes its conventions' zone, and formatting it costs
# more than the calendar's whole reading of the instant.
@functools.lru_cache(maxsize=256)
def _with_offset_zone(conventions: Conventions, offset_seconds: int) -> Conventions:
    """The conventions with a fixed UTC offset ("+08:00") as their zone."""
    return conventions.replace(zone=_offset_text(dt.timedelta(seconds=offset_seconds))[3:])


# Civil texts read before: (text, conventions) -> _wall_instant. Only what was read is kept;
# an instant the calendar may refuse is refused by each moment made of it.
_WALL_TIMES: dict = {}
_WALL_TIMES_KEPT = 4096


def _local_time(when, conventions: Conventions, field: str, source: str | None):
    """(naive wall time, conventions, UTC offset in seconds or None) of a datetime or text;
    an aware datetime carries its offset, which becomes the conventions' zone."""
    offset = None
    if isinstance(when, dt.datetime):
        if when.tzinfo is not None and (delta := when.utcoffset()) is not None:
            if conventions.zone is not None:
                raise invalid(source, "tz", conventions.zone,
                              "no zone: the datetime already has one")
            offset = delta.days * 86400 + delta.seconds
            conventions = _with_offset_zone(conventions, offset)
            when = when.replace(tzinfo=None)
        first, last = calendar_range()
        if not first <= when.date() <= last:
            raise invalid(source, field, when.isoformat(" "), _range_text())
        if when.microsecond or type(when) is not dt.datetime:  # most times have none to drop
            when = when.replace(microsecond=0)
        return when, conventions, offset
    if type(when) is str:
        local = _plain_civil_datetime(when)
        if local is not None:
            return local, conventions, None
    return (_civil_datetime(parse_date_time(when, field, source), field, source, when),
            conventions, None)


def _plain_civil_datetime(text: str) -> dt.datetime | None:
    """The naive datetime of a civil date and time in parse_date_time's common form that
    exists and lies within the calendar's dates; None for any other text, which
    parse_date_time and _civil_datetime then read or refuse. Once the plain pattern has
    matched, the datetime module's ISO reader takes the same numbers and checks the date
    (a third of the cost of reading them one by one)."""
    # The ISO reader would take 24:00 as the next day's midnight: the hour is checked first.
    if _PLAIN_DATE_TIME.match(text) is None or text[11:13] > "23":
        return None
    try:
        when = dt.datetime.fromisoformat(text)
    except ValueError:
        return None
    first, last = _ordinal_range()
    return when if first <= when.toordinal() <= last else None


_FLAT_LUNAR = {"date": "lunar", "year": "lunar", "month": "lunar", "day": "lunar",
               "leap": "leap"}


def lunar_civil_date(year: int, month: int, day: int, leap: bool, hour: int,
                     conventions: Conventions, names: Mapping[str, str] = _FLAT_LUNAR,
                     source: str | None = None, value: object = None) -> dt.date:
    """The civil date on which a lunar date's wall-clock hour falls (the calendar keeps the
    late rat hour's rule); a lunar date the calendar lacks is refused naming the field of
    the part at fault (`names`: "year", "month", "day", "leap" to field names)."""
    try:
        y, m, d = _calendar().civil_date_of_lunar(
            year, month, day, bool(leap), hour, LATE_RAT_HOURS.index(conventions.late_rat_hour))
    except (ValueError, TypeError, OverflowError):
        raise lunar_refusal(year, month, day, leap, names, source, value) from None
    return dt.date(y, m, d)


def lunar_refusal(year, month, day, leap, names: Mapping[str, str], source: str | None,
                  value: object = None) -> FieldError:
    """Which part of a lunar date the calendar lacks: the year, the month, the leap flag or
    the day. `value` is shown for a part whose field holds the whole date."""
    def shown(part, own):
        return value if value is not None and names[part] == names.get("date") else own

    first, last = calendar_range()
    try:
        months = _calendar().lunar_months(year)
    except (ValueError, TypeError, OverflowError):
        months = []
    if not months:
        return invalid(source, names["year"], shown("year", year),
                       f"a lunar year from {first.year} through {last.year - 1}")
    same = [m for m in months if m[0] == month]
    if not same:
        return invalid(source, names["month"], shown("month", month),
                       "a lunar month from 1 through 12")
    match = [m for m in same if bool(m[1]) == bool(leap)]
    if not match:
        return invalid(source, names["leap"], bool(leap),
                       f"false: lunar {year} has no leap month {month}")
    days = match[0][3]
    if 1 <= day <= days:  # the date exists: its late rat hour lies before the table
        return invalid(source, names["day"], shown("day", day), _range_text())
    return invalid(source, names["day"], shown("day", day),
                   f"a day from 1 through {days} (lunar {year}-{month:02d}"
                   f"{' leap' if leap else ''} has {days} days)")


def read_lunar(text: str | tuple, kind: str = "birth", conventions: Conventions =
               DEFAULT_CONVENTIONS, *, leap: object = False, gender: object = None,
               label: str | None = None, options: dict | None = None,
               source: str | None = None, names: Mapping[str, str] = _FLAT_LUNAR
               ) -> MomentRequest:
    """A lunar date (China's calendar) and wall-clock time, "YYYY-MM-DD HH:MM[:SS]" or
    (year, month, day, hour, minute, second), read with the conventions: with the late
    rat hour on the next day (the default), 23:00-24:00 of a lunar day lies on the civil
    evening before."""
    kind = _kind(kind)
    gender_code = _gender_code(kind, gender, source)
    field = names.get("date", names["year"])
    parts = parse_date_time(text, field, source) if isinstance(text, str) else tuple(text)
    leap = parse_truth(leap, names["leap"], source)
    y, mo, d, h, mi, s = parts
    date = lunar_civil_date(y, mo, d, leap, h, conventions, names, source,
                            text if isinstance(text, str) else None)
    local = dt.datetime.combine(date, dt.time(h, mi, s))
    return _resolve(kind, local, conventions, field=field, value=text, source=source,
                    gender=gender_code, label=label, options=options)


# -- JSON objects and files ------------------------------------------------------------------

# Keys of a JSON object that the object reader knows; other keys (a "comment") are ignored.
_CIVIL_PARTS = ("year", "month", "day", "hour", "minute", "second")
_LUNAR_PARTS = _CIVIL_PARTS[:3] + ("leap",) + _CIVIL_PARTS[3:]


def read_object(data: object, kind: str = "birth", *, source: str | None = None,
                conventions: Conventions = DEFAULT_CONVENTIONS, gender: object = None,
                trust_facts: bool = False) -> MomentRequest:
    """A birth or target given as a JSON object: the explicit facts; or a civil time
    ("civil_time") or lunar date ("lunar") with a zone ("zone", or the conventions' zone
    when the object holds no facts), read with the object's conventions over the given
    ones. Facts and an instant given beside a zone must be the calendar's, unless
    trust_facts."""
    kind = _kind(kind)
    source = source or kind
    if not isinstance(data, dict):
        raise InputFileError("expected a JSON object", source=source)
    if gender is not None and kind == "birth":
        data = {**data, "gender": gender}
    zone_given = data.get("zone") is not None
    if "lunar" in data and "civil_time" in data:
        raise invalid(source, "lunar", data["lunar"], "no lunar date beside civil_time")
    if not zone_given and ("facts" in data or conventions.zone is None) and "lunar" not in data:
        if "facts" not in data and "civil_time" in data:
            raise missing(source, "zone", _ZONE_TEXT + " (or the explicit facts and instant)")
        request = MomentRequest(kind, parse_moment(data, source, kind))
        check_explicit(request.moment, kind, trust_facts)
        return request
    conv = Conventions.read(data, base=conventions, names=CONVENTION_FIELDS, source=source)
    if conv.zone is None:
        raise missing(source, "zone", _ZONE_TEXT)
    if trust_facts and "facts" in data:
        request = MomentRequest(kind, parse_moment(data, source, kind))
        check_explicit(request.moment, kind, trust_facts)
        return request
    label = data.get("label")
    if label is not None and not isinstance(label, str):
        raise invalid(source, "label", label, "a string")
    gender_code = _gender_code(kind, data.get("gender"), source)
    options = _options(data, kind, source)
    if "lunar" in data:
        lunar = _object(data, "lunar", source)
        parts = [_whole(lunar, name, source, "lunar.") for name in _LUNAR_PARTS if name != "leap"]
        leap = parse_truth(lunar.get("leap"), "lunar.leap", source)
        computed = read_lunar(tuple(parts), kind, conv, leap=leap, gender=gender_code,
                              label=label, options=options, source=source,
                              names={p: "lunar." + p for p in ("year", "month", "day", "leap")})
    else:
        civil = _object(data, "civil_time", source)
        parts = [_whole(civil, name, source, "civil_time.") for name in _CIVIL_PARTS]
        local = _civil_datetime(parts, "civil_time", source, _civil_text(parts))
        computed = _resolve(kind, local, conv, field="civil_time", value=_civil_text(parts),
                            source=source, gender=gender_code, label=label, options=options)
    if "facts" not in data and "instant" not in data:
        return computed
    # The object's keys over the computed ones: its fields are checked, its facts compared.
    form = computed.moment.as_json()
    given_facts = data.get("facts")
    explicit = parse_moment({**form, **data, "civil_time": form["civil_time"],
                             "facts": {**form["facts"], **given_facts}
                             if isinstance(given_facts, dict) else given_facts},
                            source, kind)
    have = computed.moment
    for key, value in have.facts.items():
        if key in explicit.facts and explicit.facts[key] != value:
            raise invalid(source, f"facts.{key}", explicit.facts[key],
                          f"{value!r}, the calendar's for its time and zone "
                          "(--trust-facts keeps the file's)", ChartError)
    day, fraction = explicit.instant
    if abs((day - have.instant[0]) + (fraction - have.instant[1])) > _INSTANT_TOLERANCE_DAYS:
        raise invalid(source, "instant", f"{day} + {fraction}",
                      f"{have.instant[0]} + {have.instant[1]:.6f}, the instant of its time "
                      "and zone (--trust-facts keeps the file's)", ChartError)
    # Keys the calendar does not give (effective month, lunar pillars) come from the object.
    return computed.replace(moment=have.replace(
        facts={**explicit.facts, **have.facts}))


def _civil_text(parts) -> str:
    return "{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}".format(*parts)


def _object(data: dict, key: str, source: str) -> dict:
    value = data.get(key)
    if value is None:
        raise missing(source, key, "an object")
    if not isinstance(value, dict):
        raise invalid(source, key, value, "an object")
    return value


def _whole(obj: dict, name: str, source: str, prefix: str) -> int:
    value = obj.get(name)
    if value is None:
        if name in ("hour", "minute", "second"):
            return 0
        raise missing(source, prefix + name, "an integer")
    bounds = {"hour": (0, 23), "minute": (0, 59), "second": (0, 59),
              "month": (1, 12), "day": (1, 31)}.get(name, (-(2 ** 31), 2 ** 31 - 1))
    if type(value) is not int or not bounds[0] <= value <= bounds[1]:
        raise invalid(source, prefix + name, value,
                      f"an integer from {bounds[0]} through {bounds[1]}")
    return value


def _options(data: dict, kind: str, source: str) -> dict:
    return parse_options(data.get("options"), source, kind)


_FACT_NAMES = {"year": "facts.lunar_year", "month": "facts.lunar_month",
               "day": "facts.lunar_day", "leap": "facts.lunar_is_leap"}


def check_explicit(moment: Moment, kind: str, trust_facts: bool = False) -> None:
    """The calendar's checks of explicit facts: the civil time exists and lies within the
    calendar, the instant too, and the lunar date is one the calendar has."""
    source, facts = moment.source, moment.facts
    first, last = calendar_range()
    y, mo, d = moment.civil_time[:3]
    if not first.year - 1 <= y <= last.year + 1:
        raise invalid(source, "civil_time.year", y, f"a year from {first.year} through "
                                                    f"{last.year} ({_range_text()})")
    try:
        dt.date(y, mo, d)
    except (ValueError, OverflowError):
        raise invalid(source, "civil_time", _civil_text(moment.civil_time),
                      "a date that exists") from None
    day = moment.instant[0]
    low = first.toordinal() - _EPOCH_ORDINAL + _UNIX_EPOCH_JULIAN_DAY
    high = last.toordinal() - _EPOCH_ORDINAL + _UNIX_EPOCH_JULIAN_DAY + 2
    if not low - 1 <= day <= high:
        raise invalid(source, "instant.day", day,
                      f"a Julian day from {math.floor(low - 1)} through {math.floor(high)} "
                      f"({_range_text()})")
    year, month, lday, leap = (facts["lunar_year"], facts["lunar_month"], facts["lunar_day"],
                               facts["lunar_is_leap"])
    try:
        _calendar().civil_date_of_lunar(year, month, lday, leap)
    except (ValueError, TypeError, OverflowError):
        raise lunar_refusal(year, month, lday, leap, _FACT_NAMES, source) from None
    if facts["lunar_month_name"] != month:
        raise invalid(source, "facts.lunar_month_name", facts["lunar_month_name"],
                      f"{month}, the number of lunar_month")
    if not trust_facts:
        _check_against_instant(moment)


# The facts the calendar gives for a moment, compared where a file gives them.
_CALENDAR_FACTS = ("solar_pillars", "lunar_year", "lunar_month", "lunar_day", "lunar_is_leap",
                   "lunar_month_name", "solar_day_from_previous_jie", "lunar_month_sequence")


def _check_against_instant(moment: Moment) -> None:
    """Explicit facts must be the calendar's for their instant read on their civil_time's
    clock (the offset between the two), under one of the late-rat and leap-month-flow
    conventions: a solar pillar that contradicts the lunar date is refused here."""
    day, fraction = moment.instant
    utc_seconds = round((day - _UNIX_EPOCH_JULIAN_DAY + fraction) * 86400)
    c = moment.civil_time
    # The wall time less the instant: the offset the two imply.
    offset = _utc_seconds(dt.date(*c[:3]).toordinal(), *c[3:6], utc_seconds)
    if not -86400 < offset < 86400:
        raise invalid(moment.source, "instant.day", day,
                      f"the instant of civil_time {_civil_text(c)} within a day "
                      "(the instant is in UTC)", ChartError)
    given = {k: moment.facts[k] for k in _CALENDAR_FACTS if k in moment.facts}
    first = None
    for rat in (0, 1):
        for flow in (0, 1):
            try:
                facts = _calendar().moment_facts(utc_seconds, offset, 0, 0.0, rat, flow)[0]
            except (ValueError, OverflowError):
                raise invalid(moment.source, "instant.day", day, _range_text()) from None
            wrong = next((k for k, v in given.items() if facts.get(k) != v), None)
            if wrong is None:
                return
            first = first or (wrong, facts[wrong])
    key, value = first
    raise invalid(moment.source, f"facts.{key}", given[key],
                  f"{value!r}, the calendar's for the instant and civil_time", ChartError)


def load_moment(path: str | os.PathLike, kind: str = "birth") -> Moment:
    """The Moment of a birth (kind "birth") or flow target ("target") JSON file."""
    return read_file(path, kind).moment


def read_file(path: str | os.PathLike, kind: str = "birth", *,
              conventions: Conventions = DEFAULT_CONVENTIONS, gender: object = None,
              trust_facts: bool = False) -> MomentRequest:
    """A birth or target JSON file, read as read_object reads an object."""
    return read_object(read_json(path), kind, source=str(path), conventions=conventions,
                       gender=gender, trust_facts=trust_facts)


# -- any form --------------------------------------------------------------------------------

def _is_file_name(value: object) -> bool:
    if isinstance(value, str) and _PLAIN_DATE_TIME.match(value):
        return False  # a date and time, whatever files there are
    return isinstance(value, os.PathLike) or (
        isinstance(value, str) and (value.strip().lower().endswith(".json")
                                    or (len(value) < 4096 and os.path.isfile(value))))


def read_moment(value: Any, kind: str = "birth", *,
                conventions: Conventions = DEFAULT_CONVENTIONS, gender: object = None,
                source: str | None = None, files: bool = True, base_dir: str | None = None,
                trust_facts: bool = False, label: str | None = None,
                field: str | None = None) -> MomentRequest:
    """A birth or target from any form: a MomentRequest or Moment, a JSON object (a dict), a
    JSON file's path (when `files`; relative to `base_dir`), or a civil date and time (a
    datetime, or text) read with the conventions."""
    kind = _kind(kind)
    if isinstance(value, MomentRequest):
        value = value.moment
    if isinstance(value, Moment):
        if gender is None or kind != "birth":
            return MomentRequest(kind, value)
        return MomentRequest(kind, value.replace(gender=parse_gender(gender, value.source)))
    if isinstance(value, Mapping):
        return read_object(dict(value), kind, source=source or kind, conventions=conventions,
                           gender=gender, trust_facts=trust_facts)
    if files and _is_file_name(value):
        path = os.fspath(value)
        if base_dir is not None and not os.path.isabs(path):
            path = os.path.join(base_dir, path)
        return read_file(path, kind, conventions=conventions, gender=gender,
                         trust_facts=trust_facts)
    if isinstance(value, (str, dt.datetime)):
        return read_civil(value, kind, conventions, gender=gender, source=source,
                          label=label, field=field)
    raise TypeError(f"{kind} must be a Moment, a dict in the birth-file form, a JSON file path,"
                    f" a datetime or 'YYYY-MM-DD HH:MM', not {type(value).__name__}")


# The flat fields of a birth and a target (keyword arguments, command options, query fields,
# row columns, a POST body's keys): what each holds.
FIELDS = {
    "born": "birth date and time on the wall clock, YYYY-MM-DD HH:MM",
    "lunar": "birth as a lunar date and wall-clock time, YYYY-MM-DD HH:MM (instead of born)",
    "leap": "the lunar birth month is a leap month: true or false (1 or 0)",
    "birth": "the birth as a JSON object (or, where files are read, a birth file)",
    "gender": "male or female (0 or 1)",
    "tz": "time zone: an IANA name such as Asia/Shanghai, or a UTC offset such as +08:00",
    "longitude": "place longitude in degrees east, -180 .. 180 (for the solar clocks)",
    "clock": "chart clock: civil, mean_solar or true_solar",
    "late_rat_hour": "the day of 23:00-24:00: next_day or same_day",
    "leap_month_flow": "monthly flow of a leap month: by_position or by_number",
    "fold": "reading of a wall time repeated or skipped by a summer-time change: 0 or 1",
    "target": "flow target date and time on the same zone's wall clock, YYYY-MM-DD HH:MM "
              "(or a target object or file)",
}


def birth_label(gender: int, when: str, zone: str, lunar: bool = False,
                leap: bool = False) -> str:
    """The title a flat birth gets in the centre of the chart."""
    return (f"{'Male' if gender == 0 else 'Female'} born {'lunar ' if lunar else ''}{when}"
            f"{' (leap month)' if leap else ''} {zone}")


def read_fields(fields: Mapping[str, Any], *, source: str | None = None, objects: bool = False,
                files: bool = False, base_dir: str | None = None, trust_facts: bool = False,
                conventions: Conventions | None = None, keep_birth: bool = False) -> ChartRequest:
    """A birth and an optional target from flat fields (FIELDS). A birth is `born` or
    `lunar` (with `leap`) with `tz` and `gender`, or (with `objects`) `birth`: a JSON object,
    or (with `files`) a file name; `target` is a civil date and time in the same zone, or an
    object or file as `birth`. Values may be text or typed; empty text is not given.
    `keep_birth`: a birth given as born or lunar with the same fields as one read before
    (a page's chart after chart) is that birth again, its conventions with it."""
    given = _given(fields)
    key = None
    if keep_birth and conventions is None and "birth" not in given:
        key = (source, *map(given.get, _BIRTH_FIELDS))
        try:
            kept = _BIRTHS.get(key)
        except TypeError:  # a typed value that cannot key: read as usual
            kept = key = None
        if kept is not None:
            return _with_target(given, kept[0], kept[1], source, objects, files, base_dir,
                                trust_facts)
    conv = conventions if conventions is not None else Conventions.read(given, source=source)
    forms = [name for name in ("birth", "born", "lunar") if name in given]
    if "birth" in forms and not (objects or files):
        raise invalid(source, "birth", given["birth"], "born or lunar (no birth object here)")
    if not forms:
        raise missing(source, "born", "the birth's date and time, YYYY-MM-DD HH:MM (or lunar)")
    if len(forms) > 1:
        raise invalid(source, forms[1], given[forms[1]], f"only one of born, lunar, birth "
                                                         f"(got {' and '.join(forms)})")
    if "leap" in given and "lunar" not in given:
        raise invalid(source, "leap", given["leap"], "a leap flag only with lunar")
    gender = given.get("gender")
    if "birth" in given:
        value = given["birth"]
        if isinstance(value, Mapping):
            birth = read_object(dict(value), "birth", source=_sub(source, "birth"),
                                conventions=conv, gender=gender, trust_facts=trust_facts)
        elif files and isinstance(value, (str, os.PathLike)):
            path = os.fspath(value)
            if base_dir is not None and not os.path.isabs(path):
                path = os.path.join(base_dir, path)
            birth = read_file(path, "birth", conventions=conv, gender=gender,
                              trust_facts=trust_facts)
        else:
            raise invalid(source, "birth", value, "a birth object" + (" or file" if files else ""))
    else:
        name = forms[0]
        if gender is None:
            raise missing(source, "gender", "male or female (0 or 1)")
        code = parse_gender(gender, source)
        if conv.zone is None:
            raise missing(source, "tz", _ZONE_TEXT)
        text = given[name]
        if not isinstance(text, str):
            raise invalid(source, name, text, _DATE_TIME_TEXT)
        if name == "born":
            birth = read_civil(text, "birth", conv, gender=code, source=source, field="born",
                               label=birth_label(code, text.strip(), conv.zone))
        else:
            leap = parse_truth(given.get("leap"), "leap", source)
            birth = read_lunar(text, "birth", conv, leap=leap, gender=code, source=source,
                               label=birth_label(code, text.strip(), conv.zone, True, leap))
        # Kept only when every value is text, as a query gives it: a typed value (1, 1.0,
        # True) can then never match a kept key, though it may equal another type's.
        if key is not None and all(v is None or type(v) is str for v in key):
            if len(_BIRTHS) >= _BIRTHS_KEPT:
                _BIRTHS.clear()
            _BIRTHS[key] = (conv, birth)
    return _with_target(given, conv, birth, source, objects, files, base_dir, trust_facts)


def _given(fields: Mapping[str, Any]) -> dict[str, Any]:
    """The FIELDS of a mapping that are given: empty text and None are not."""
    return {k: v for k, v in fields.items()
            if k in FIELDS and (v.strip() if isinstance(v, str) else v is not None)}


# The fields of a row that read_plain_row reads: a birth as civil text, its gender and
# conventions, a target as civil text.
_PLAIN_FIELDS = frozenset(("born", "gender", "target", *CONVENTION_KEYWORDS))


def read_plain_row(fields: Mapping[str, Any],
                   source: str | None = None) -> tuple[Conventions, int, tuple, tuple | None] | None:
    """The instants of the usual batch row, read as read_fields reads them but without its
    request objects: a birth given as `born` text with `gender` and `tz` (and other
    conventions), a target, if any, as civil text. (conventions, gender code, (birth UTC
    seconds, offset seconds), (target UTC seconds, offset seconds) or None). None for any
    other row, for one that read_fields refuses, and for an instant so near the calendar's
    ends that its facts are computed when read: read_fields then reads it, or says why not."""
    given = _given(fields)
    if not (given.keys() <= _PLAIN_FIELDS and "born" in given and "gender" in given):
        return None
    born, target = given["born"], given.get("target")
    if type(born) is not str or not (
            target is None or type(target) is str and _PLAIN_DATE_TIME.match(target)):
        return None
    try:
        conventions = Conventions.read(given, source=source)
        if conventions.zone is None:
            return None
        gender = parse_gender(given["gender"], source)
        birth = _text_instant(born, conventions, "born", source)
        if target is not None:
            target = _text_instant(target, conventions, "target", source)
    except ZiweiError:
        return None
    if not birth[2] or (target is not None and not target[2]):
        return None
    return conventions, gender, birth[:2], None if target is None else target[:2]


# What decides a birth read from born or lunar text: its own fields and the conventions.
_BIRTH_FIELDS = ("born", "lunar", "leap", "gender", *CONVENTION_KEYWORDS)
# (source, the values of _BIRTH_FIELDS) -> (conventions, birth) of births read before with
# keep_birth; only births that were read are kept. A Moment is immutable and a pending one
# settles to the same facts whoever reads it first, so one birth serves every request.
_BIRTHS: dict = {}
_BIRTHS_KEPT = 1024


def _with_target(given: dict, conv: Conventions, birth: MomentRequest, source: str | None,
                 objects: bool, files: bool, base_dir: str | None,
                 trust_facts: bool) -> ChartRequest:
    """The ChartRequest of a birth read from fields and their target, read now."""
    target = None
    if "target" in given:
        value = given["target"]
        if type(value) is str and _PLAIN_DATE_TIME.match(value):
            # A date and time, whatever files there are (the usual target, read first).
            target = read_target_text(value, conv, source)
        elif objects and isinstance(value, Mapping):
            target = read_object(dict(value), "target", source=_sub(source, "target"),
                                 conventions=conv, trust_facts=trust_facts)
        elif files and _is_file_name(value):
            target = read_moment(value, "target", conventions=conv, base_dir=base_dir,
                                 trust_facts=trust_facts)
        elif isinstance(value, str):
            target = read_target_text(value, conv, source)
        else:
            raise invalid(source, "target", value, _DATE_TIME_TEXT)
    request = _new_request(ChartRequest)
    _set_birth(request, birth)
    _set_target(request, target)
    return request


def read_target_text(value: str, conventions: Conventions,
                     source: str | None = None) -> MomentRequest:
    """A flow target given as civil text, read on the birth's zone and conventions (as
    read_fields reads a `target` field)."""
    if conventions.zone is None:
        raise missing(source, "tz", _ZONE_TEXT + " (for the target)")
    return read_civil(value, "target", conventions, source=source, field="target",
                      label=f"Flow target {value.strip()} {conventions.zone}")


def _sub(source: str | None, name: str) -> str:
    return name if source is None else f"{source}: {name}"


# -- the API's forms -------------------------------------------------------------------------

def moment_from_civil(when: dt.datetime | str, zone: object = None, *, kind: str = "birth",
                      gender: object = None, label: str | None = None,
                      options: dict | None = None, source: str | None = None,
                      **conventions: Any) -> Moment:
    """The moment (facts, instant, chart-clock time) of a civil date and time at a place.

    `when` is a datetime (aware, or naive with `zone`) or "YYYY-MM-DD HH:MM[:SS]"; `zone`
    an IANA name or a UTC offset. `kind` "birth" needs `gender`; "target" is a flow target.
    The other keywords are the Conventions: `longitude`, `clock` ("civil", "mean_solar",
    "true_solar"), `late_rat_hour` ("next_day", "same_day"), `leap_month_flow`
    ("by_position", "by_number"), `fold` (0 or 1)."""
    conv = _keyword_conventions(zone, conventions)
    return read_civil(when, kind, conv, gender=gender, label=label, options=options,
                      source=source).moment


def moment_from_lunar(year: int, month: int, day: int, time: str | dt.time = "00:00",
                      zone: object = None, *, leap: bool = False, kind: str = "birth",
                      gender: object = None, label: str | None = None,
                      options: dict | None = None, source: str | None = None,
                      **conventions: Any) -> Moment:
    """As moment_from_civil, for a lunar date and a wall-clock time ("HH:MM[:SS]" or a
    datetime.time) in `zone`."""
    if isinstance(time, str):
        m = re.fullmatch(r"\s*(\d{1,2}):(\d{2})(?::(\d{2}))?\s*", time)
        if m is None or int(m.group(1)) > 23 or int(m.group(2)) > 59 or int(m.group(3) or 0) > 59:
            raise invalid(source, "time", time, "a time HH:MM (seconds optional)")
        time = dt.time(*(int(v or 0) for v in m.groups()))
    conv = _keyword_conventions(zone, conventions)
    return read_lunar((year, month, day, time.hour, time.minute, time.second), kind, conv,
                      leap=leap, gender=gender, label=label, options=options,
                      source=source).moment


def _keyword_conventions(zone: object, conventions: Mapping[str, Any]) -> Conventions:
    if zone is None and not conventions:
        return DEFAULT_CONVENTIONS
    unknown = set(conventions) - set(CONVENTION_FIELDS)
    if unknown:
        raise TypeError(f"unexpected keyword arguments: {', '.join(sorted(unknown))}")
    if isinstance(zone, dt.tzinfo):
        zone = getattr(zone, "key", None) or _offset_text(zone.utcoffset(None))[3:]
    return Conventions.read({"tz": zone, **conventions})


def civil_facts(when: dt.datetime | str, zone: object = None, **conventions: Any):
    """(facts dict, (julian day, fraction) of the UTC instant, chart-clock civil time) of a
    civil date and time at a place, as moment_from_civil reads them."""
    source = conventions.pop("source", None)
    conv = _keyword_conventions(zone, conventions)
    local, conv, offset = _local_time(when, conv, "born", source)
    if offset is None:
        offset = _zone_offset(local, conv, "born", when, source)
    return _calendar_facts(local, offset, conv, "born", when, source)[1:]


def civil_date_of_lunar(year: int, month: int, day: int, leap: bool = False) -> dt.date:
    """The civil date of a lunar date (China's calendar); FieldError if there is none."""
    return lunar_civil_date(year, month, day, leap, 0, DEFAULT_CONVENTIONS,
                            {"year": "year", "month": "month", "day": "day", "leap": "leap"})
