"""Birth and target moments: read from JSON files or dicts, every field checked.

The checks here are about form (types and each field's own range), so that a mistake is
reported against its field; whether values fit together is the engine's to judge.
"""

from __future__ import annotations

import json
import math
import pathlib

from .errors import ChartError, FieldError, InputFileError, invalid, missing
from .names import pillar_byte

# Integer options of NativeZiweiContext.create_chart and NativeZiweiChart.set_flow, with their
# defaults and allowed values.
CHART_OPTIONS = {"rat_hour_mode": 0, "leap_month_strategy": 2, "chart_mode": 0,
                 "wu_hu_dun_boundary": 1, "sihua_boundary": 1, "body_master_boundary": 1}
FLOW_OPTIONS = {"boundary": 1, "rat_hour_mode": 0, "childhood_strategy": 0, "deepest_level": 4}
OPTION_RANGES = {"rat_hour_mode": (0, 1), "leap_month_strategy": (0, 2), "chart_mode": (0, 2),
                 "wu_hu_dun_boundary": (0, 1), "sihua_boundary": (0, 1),
                 "body_master_boundary": (0, 1), "boundary": (0, 1),
                 "childhood_strategy": (0, 1), "deepest_level": (0, 4)}
_CIVIL_FIELDS = ("year", "month", "day", "hour", "minute", "second")
_CIVIL_RANGES = {"year": (-(2 ** 31), 2 ** 31 - 1), "month": (1, 12), "day": (1, 31),
                 "hour": (0, 23), "minute": (0, 59), "second": (0, 59)}
GENDER_WORDS = {"male": 0, "m": 0, "man": 0, "男": 0, "female": 1, "f": 1, "woman": 1, "女": 1}
_GENDER_CODES = {"0": 0, "1": 1}
_INT32 = (-(2 ** 31), 2 ** 31 - 1)
_INT64 = (-(2 ** 63), 2 ** 63 - 1)

# The facts each moment needs: key -> (required, (low, high) or "pillars" or "bool").
BIRTH_FACTS = {
    "solar_pillars": (True, "pillars"),
    "lunar_year": (True, _INT32),
    "lunar_month": (True, (1, 12)),
    "lunar_day": (True, (1, 30)),
    "lunar_is_leap": (True, "bool"),
    "lunar_month_name": (True, (0, 255)),
    "solar_day_from_previous_jie": (True, (1, 32)),
    "effective_lunar_year": (False, _INT32),
    "effective_lunar_month": (False, (1, 12)),
    "lunar_pillars": (False, "pillars"),
}
TARGET_FACTS = dict(BIRTH_FACTS, lunar_month_sequence=(True, (1, 13)),
                    lunar_month_building_branch=(False, (0, 11)))
# Nesting deeper than this is refused before Python's own JSON reader recurses.
MAX_JSON_DEPTH = 64


class Moment:
    """One moment as the module takes it: facts dict, instant (day, fraction), civil time
    (year, month, day, hour, minute, second), options, gender (births) and label.

    `source` names where it came from (a file, a row) in error messages. Moments are
    immutable; `replace(**changes)` (or `copy.replace`) gives a changed copy."""

    # A plain class rather than a dataclass: the command imports this module on every run.
    __slots__ = ("source", "facts", "instant", "civil_time", "options", "gender", "label")
    _FIELDS = __slots__

    def __init__(self, source: str, facts: dict, instant: tuple[int, float],
                 civil_time: tuple[int, int, int, int, int, int], options: dict | None = None,
                 gender: int | None = None, label: str | None = None):
        for name, value in zip(self._FIELDS, (source, facts, instant, civil_time,
                                              {} if options is None else options, gender,
                                              label)):
            object.__setattr__(self, name, value)

    def __setattr__(self, name, value):
        raise AttributeError(f"Moment is immutable: use replace({name}=...)")

    def __delattr__(self, name):
        raise AttributeError("Moment is immutable")

    def replace(self, **changes) -> "Moment":
        unknown = set(changes) - set(self._FIELDS)
        if unknown:
            raise TypeError(f"Moment has no field {', '.join(sorted(unknown))}")
        return Moment(**{name: changes.get(name, getattr(self, name)) for name in self._FIELDS})

    __replace__ = replace

    def __eq__(self, other):
        if not isinstance(other, Moment):
            return NotImplemented
        return all(getattr(self, n) == getattr(other, n) for n in self._FIELDS)

    __hash__ = None

    def __repr__(self) -> str:
        return "Moment(" + ", ".join(f"{n}={getattr(self, n)!r}" for n in self._FIELDS) + ")"

    def instant_object(self):
        from veskor._native import SplitJulianDate

        return SplitJulianDate(*self.instant)

    def civil_time_object(self):
        from veskor._native import CalendarDateTime

        return CalendarDateTime(*self.civil_time)

    def as_json(self) -> dict:
        out = {"label": self.label,
               "civil_time": dict(zip(_CIVIL_FIELDS, self.civil_time)),
               "instant": {"day": self.instant[0], "fraction": self.instant[1]}}
        if self.gender is not None:
            out["gender"] = self.gender
        # Copies: a document is the caller's to change, the moment is not.
        out["facts"] = {k: list(v) if isinstance(v, list) else v for k, v in self.facts.items()}
        out["options"] = dict(self.options)
        return out


def read_json(path: str | pathlib.Path) -> object:
    """A JSON file's value; InputFileError names the file when it cannot be read."""
    source = str(path)
    try:
        text = pathlib.Path(path).read_text(encoding="utf-8")
    except FileNotFoundError:
        raise InputFileError("file not found", source=source) from None
    except IsADirectoryError:
        raise InputFileError("is a folder, not a file", source=source) from None
    except (OSError, UnicodeDecodeError) as e:
        raise InputFileError(f"cannot read: {getattr(e, 'strerror', None) or e}",
                             source=source) from None
    return parse_json(text, source)


def parse_json(text: str, source: str) -> object:
    """Strict JSON: no NaN or Infinity, nesting at most MAX_JSON_DEPTH levels."""
    depth = _nesting_depth(text)
    if depth > MAX_JSON_DEPTH:
        raise InputFileError(f"invalid JSON: nested more than {MAX_JSON_DEPTH} levels deep "
                             f"(at most {MAX_JSON_DEPTH} allowed)", source=source)
    try:
        return json.loads(text, parse_constant=_refuse_constant, parse_int=_bounded_int)
    except json.JSONDecodeError as e:
        raise InputFileError(f"invalid JSON: {e}", source=source) from None
    except ValueError as e:
        raise InputFileError(f"invalid JSON: {e}", source=source) from None
    except RecursionError:
        raise InputFileError("invalid JSON: nested too deeply", source=source) from None


def _bounded_int(text: str) -> int:
    # Python refuses integers of thousands of digits with a message about its own limits.
    if len(text.lstrip("-")) > 40:
        raise ValueError(f"an integer of {len(text)} digits (at most 40)")
    return int(text)


def _refuse_constant(name: str):
    raise ValueError(f"{name} is not a JSON number")


def _nesting_depth(text: str) -> int:
    """Bracket nesting outside strings, counted up to one past the limit (a quick scan; the
    parser judges the rest)."""
    if text.count("[") + text.count("{") <= MAX_JSON_DEPTH:
        return 0
    depth = 0
    in_string = escaped = False
    for c in text:
        if in_string:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c in "[{":
            depth += 1
            if depth > MAX_JSON_DEPTH:
                return depth
        elif c in "]}":
            depth -= 1
    return 0


def parse_moment(data: object, source: str, kind: str) -> Moment:
    """Checks a birth or target document field by field and returns the Moment."""
    if kind not in ("birth", "target"):
        raise ValueError(f"kind must be 'birth' or 'target', not {kind!r}")
    if not isinstance(data, dict):
        raise InputFileError("expected a JSON object", source=source)
    options = parse_options(data.get("options"), source, kind)
    table = BIRTH_FACTS if kind == "birth" else TARGET_FACTS
    facts = check_facts(_object(data, "facts", source), source, table,
                        needs_sequence=kind == "target" and options["boundary"] == 1)
    instant = _object(data, "instant", source)
    day = _int(instant, "day", source, "instant.", _INT64)
    fraction = instant.get("fraction", 0.0)
    if fraction is None:
        fraction = 0.0
    if (isinstance(fraction, bool) or not isinstance(fraction, (int, float))
            or not math.isfinite(fraction) or not 0 <= fraction < 1):
        raise invalid(source, "instant.fraction", fraction,
                      "a number from 0 up to but not including 1")
    civil = _object(data, "civil_time", source)
    civil_time = tuple(_int(civil, name, source, "civil_time.", _CIVIL_RANGES[name],
                            None if name in ("year", "month", "day") else 0)
                       for name in _CIVIL_FIELDS)
    gender = parse_gender(data.get("gender"), source) if kind == "birth" else None
    label = data.get("label")
    if label is not None and not isinstance(label, str):
        raise invalid(source, "label", label, "a string")
    return Moment(source, facts, (day, float(fraction)), civil_time, options, gender, label)


def parse_options(given: object, source: str, kind: str) -> dict:
    """The integer options of a birth ("birth") or target ("target"), defaults filled in."""
    if given is None:
        given = {}
    if not isinstance(given, dict):
        raise invalid(source, "options", given, "an object of integer options")
    defaults = CHART_OPTIONS if kind == "birth" else FLOW_OPTIONS
    for name in given:
        if name not in defaults:
            raise FieldError(f"unknown option (expected one of {', '.join(defaults)})",
                             source=source, field=f"options.{name}")
    return {name: _int(given, name, source, "options.", OPTION_RANGES[name], default)
            for name, default in defaults.items()}


def check_facts(facts: dict, source: str, table: dict = BIRTH_FACTS,
                needs_sequence: bool = False) -> dict:
    """A copy of a facts dict with pillars as bytes; every key of the table checked."""
    out = dict(facts)
    for key, (required, kind) in table.items():
        name = "facts." + key
        value = facts.get(key)
        if value is None:
            if required and (key != "lunar_month_sequence" or needs_sequence):
                raise missing(source, name, _allowed(kind))
            out.pop(key, None)
            continue
        if kind == "pillars":
            out[key] = _pillars(value, source, name)
        elif kind == "bool":
            if not (isinstance(value, bool) or (type(value) is int and value in (0, 1))):
                raise invalid(source, name, value, "true or false")
            out[key] = bool(value)
        else:
            out[key] = _int_value(value, source, name, kind)
    if ("effective_lunar_year" in out) != ("effective_lunar_month" in out):
        given = "effective_lunar_year" if "effective_lunar_year" in out else "effective_lunar_month"
        raise FieldError("given alone (effective_lunar_year and effective_lunar_month go "
                         "together)", source=source, field="facts." + given)
    return out


def parse_gender(value: object, source: str | None, field_name: str = "gender") -> int:
    code = _GENDER_CODES.get(value) if type(value) is str else None
    if code is not None:  # the codes as a row or a query gives them, read first
        return code
    allowed = '0 or "male", 1 or "female"'
    if value is None:
        raise missing(source, field_name, allowed)
    if isinstance(value, str) and len(value) <= 16 and value.strip().lower() in GENDER_WORDS:
        return GENDER_WORDS[value.strip().lower()]
    # The codes as text, as a row, a query or a keyword may hold them.
    if isinstance(value, str) and value.strip() in ("0", "1"):
        return int(value.strip())
    if type(value) is int and value in (0, 1):
        return value
    raise invalid(source, field_name, value, allowed)


def check_target_after_birth(birth: Moment, target: Moment) -> None:
    """The flows describe a moment after the birth: compare the two instants as the engine
    does (day first, then fraction)."""
    if target.instant < birth.instant:
        raise ChartError("is before the birth (a flow target must not be earlier than the "
                         f"birth, {_civil_text(birth.civil_time)})",
                         source=None if target.source == "target" else target.source,
                         field="target", value=_civil_text(target.civil_time),
                         allowed=f"a time after the birth, {_civil_text(birth.civil_time)}")


def _civil_text(c) -> str:
    return "{:04d}-{:02d}-{:02d} {:02d}:{:02d}".format(*c[:5])


def _allowed(kind) -> str:
    if kind == "pillars":
        return "four pillars such as [102, 66, 38, 132], \"geng-wu\" or \"庚午\""
    if kind == "bool":
        return "true or false"
    return _range_text(kind)


def _range_text(bounds: tuple[int, int]) -> str:
    low, high = bounds
    if (low, high) in (_INT32, _INT64):
        return "a 32-bit integer" if (low, high) == _INT32 else "an integer"
    return f"an integer from {low} through {high}"


def _int_value(value: object, source: str, name: str, bounds: tuple[int, int]) -> int:
    if type(value) is not int or not bounds[0] <= value <= bounds[1]:
        raise invalid(source, name, value, _range_text(bounds))
    return value


def _int(obj: dict, key: str, source: str, prefix: str, bounds: tuple[int, int],
         default: int | None = None) -> int:
    value = obj.get(key)
    if value is None:
        if default is None:
            raise missing(source, prefix + key, _range_text(bounds))
        return default
    return _int_value(value, source, prefix + key, bounds)


def _object(obj: dict, key: str, source: str) -> dict:
    value = obj.get(key)
    if value is None:
        raise missing(source, key, "an object")
    if not isinstance(value, dict):
        raise invalid(source, key, value, "an object")
    return value


def _pillars(value: object, source: str, name: str) -> list[int]:
    allowed = _allowed("pillars")
    if not isinstance(value, (list, tuple)) or len(value) != 4:
        raise invalid(source, name, value, allowed)
    out = []
    for i, pillar in enumerate(value):
        try:
            byte = pillar_byte(pillar)
        except ValueError as e:
            raise invalid(source, f"{name}[{i}]", pillar, f"a stem-branch pair ({e})") from None
        if (type(byte) is not int or not 0 <= byte <= 255 or byte >> 4 > 9 or byte & 15 > 11
                or (byte >> 4) % 2 != (byte & 15) % 2):
            raise invalid(source, f"{name}[{i}]", pillar,
                          "stem * 16 + branch with stem 0..9, branch 0..11 of equal parity")
        out.append(byte)
    return out
