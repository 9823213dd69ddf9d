"""Birth and target moments read from JSON files."""

from __future__ import annotations

import json
import pathlib
from dataclasses import dataclass, field

from .errors import ZiweiError
from .names import pillar_byte

# Integer options of NativeZiweiContext.create_chart and NativeZiweiChart.set_flow.
CHART_OPTIONS = {"rat_hour_mode": 0, "leap_month_strategy": 2, "chart_mode": 0,
                 "wu_hu_dun_boundary": 1, "sihua_boundary": 1, "body_master_boundary": 1}
FLOW_OPTIONS = {"boundary": 1, "rat_hour_mode": 0, "childhood_strategy": 0, "deepest_level": 4}
_CIVIL_FIELDS = ("year", "month", "day", "hour", "minute", "second")
_GENDERS = {"male": 0, "m": 0, "female": 1, "f": 1}


@dataclass(frozen=True)
class Moment:
    """One moment as the module takes it: facts dict, instant, civil time, and options."""

    source: str
    facts: dict
    instant: tuple[int, float]
    civil_time: tuple[int, int, int, int, int, int]
    options: dict = field(default_factory=dict)
    gender: int | None = None
    label: str | None = None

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
        out["facts"] = self.facts
        out["options"] = self.options
        return out


def load_moment(path: str | pathlib.Path, kind: str) -> Moment:
    """Reads a birth (kind "birth") or a flow target (kind "target") from a JSON file."""
    source = str(path)
    try:
        text = pathlib.Path(path).read_text(encoding="utf-8")
    except FileNotFoundError:
        raise ZiweiError(f"{source}: file not found") from None
    except (OSError, UnicodeDecodeError) as e:
        raise ZiweiError(f"{source}: cannot read: {e}") from None
    try:
        data = json.loads(text)
    except json.JSONDecodeError as e:
        raise ZiweiError(f"{source}: invalid JSON: {e}") from None
    return parse_moment(data, source, kind)


def parse_moment(data: object, source: str, kind: str) -> Moment:
    """Checks the shape of a birth or target document; the module judges the facts."""
    if not isinstance(data, dict):
        raise ZiweiError(f"{source}: expected a JSON object")
    facts = _require(data, "facts", dict, source)
    facts = dict(facts)
    for key in ("solar_pillars", "lunar_pillars"):
        if isinstance(facts.get(key), list):
            try:
                facts[key] = [pillar_byte(v) for v in facts[key]]
            except ValueError as e:
                raise ZiweiError(f"{source}: facts.{key}: {e}") from None
    instant = _require(data, "instant", dict, source)
    day = _require(instant, "day", int, source, "instant.")
    fraction = instant.get("fraction", 0.0)
    if isinstance(fraction, bool) or not isinstance(fraction, (int, float)):
        raise ZiweiError(f"{source}: instant.fraction must be a number")
    civil = _require(data, "civil_time", dict, source)
    civil_time = tuple(
        _require(civil, name, int, source, "civil_time.") if name in ("year", "month", "day")
        else _optional_int(civil, name, 0, source, "civil_time.")
        for name in _CIVIL_FIELDS)
    gender = None
    if kind == "birth":
        gender = _gender(data.get("gender"), source)
    defaults = CHART_OPTIONS if kind == "birth" else FLOW_OPTIONS
    given = data.get("options") or {}
    if not isinstance(given, dict):
        raise ZiweiError(f"{source}: options must be a JSON object")
    for name in given:
        if name not in defaults:
            raise ZiweiError(f"{source}: unknown option '{name}'"
                             f" (expected one of {', '.join(defaults)})")
    options = {name: _optional_int(given, name, default, source, "options.")
               for name, default in defaults.items()}
    label = data.get("label")
    return Moment(source, facts, (day, float(fraction)), civil_time, options, gender,
                  label if isinstance(label, str) else None)


def _require(obj: dict, key: str, kind: type, source: str, prefix: str = ""):
    if key not in obj:
        raise ZiweiError(f"{source}: missing key '{prefix}{key}'")
    value = obj[key]
    if not _is(value, kind):
        raise ZiweiError(f"{source}: {prefix}{key} must be {_kind_name(kind)}")
    return value


def _optional_int(obj: dict, key: str, default: int, source: str, prefix: str) -> int:
    value = obj.get(key)
    if value is None:
        return default
    if not _is(value, int):
        raise ZiweiError(f"{source}: {prefix}{key} must be an integer")
    return value


def _is(value: object, kind: type) -> bool:
    # JSON true/false are bools, which Python also counts as ints.
    return isinstance(value, kind) and not (kind is int and isinstance(value, bool))


def _kind_name(kind: type) -> str:
    return {dict: "a JSON object", int: "an integer"}.get(kind, kind.__name__)


def _gender(value: object, source: str) -> int:
    if value is None:
        raise ZiweiError(f"{source}: missing key 'gender'")
    if isinstance(value, str) and value.strip().lower() in _GENDERS:
        return _GENDERS[value.strip().lower()]
    if _is(value, int) and value in (0, 1):
        return value
    raise ZiweiError(f"{source}: gender must be 0 (male), 1 (female), \"male\" or \"female\"")
