"""The chart command's birth and target arguments: JSON files, or a civil (or lunar) date,
time and zone whose calendar facts come from _ziwei_calendar (see civil.py)."""

from __future__ import annotations

import argparse
import pathlib

from .civil import (CLOCKS, LATE_RAT_HOURS, LEAP_MONTH_FLOWS, moment_from_civil,
                    moment_from_lunar, parse_gender,
                    parse_lunar_date_time)
from .errors import ChartError, UsageError, ZiweiError
from .moment import Moment, parse_moment, read_json

_CIVIL_FIELDS = ("year", "month", "day", "hour", "minute", "second")
# Keys of a birth or target file that choose a convention, as in moment_from_civil.
_FILE_CONVENTIONS = ("longitude", "clock", "late_rat_hour", "leap_month_flow", "fold")
_INSTANT_TOLERANCE_DAYS = 1.0 / 86400  # files round the fraction of a day


def add_moment_arguments(parser: argparse.ArgumentParser) -> None:
    """The birth and target arguments of the chart command."""
    parser.add_argument("birth", metavar="BIRTH.json", nargs="?",
                        help="birth file: civil_time, zone and gender (facts and instant "
                             "optional, checked against the computed ones), or the explicit "
                             "facts, instant, civil_time and gender")
    parser.add_argument("--born", metavar="'YYYY-MM-DD HH:MM'",
                        help="birth as a civil date and time in --tz (with --gender)")
    parser.add_argument("--lunar", metavar="'YYYY-MM-DD HH:MM'",
                        help="birth as a lunar date (China's calendar) and a wall-clock time "
                             "in --tz; --leap for a leap month")
    parser.add_argument("--leap", action="store_true", help="the --lunar month is a leap month")
    parser.add_argument("--tz", metavar="ZONE",
                        help="time zone of --born, --lunar and --target: an IANA name such as "
                             "Asia/Shanghai, or a UTC offset such as +08:00")
    parser.add_argument("--gender", metavar="male|female", help="gender of --born or --lunar")
    parser.add_argument("--target", metavar="TARGET",
                        help="flow target: 'YYYY-MM-DD HH:MM' in --tz, or a TARGET.json file")
    parser.add_argument("--longitude", type=float, metavar="DEG",
                        help="degrees east of Greenwich (west negative); needed by the solar "
                             "clocks")
    parser.add_argument("--clock", choices=CLOCKS, default="civil",
                        help="the clock the hour, the day and the lunar date follow: the "
                             "zone's civil time (default), local mean or true solar time")
    parser.add_argument("--late-rat-hour", choices=LATE_RAT_HOURS, default="next_day",
                        help="the day of 23:00-24:00: next_day (default: the day changes at "
                             "23:00) or same_day (at midnight)")
    parser.add_argument("--leap-month-flow", choices=LEAP_MONTH_FLOWS, default="by_position",
                        help="the monthly flow of a leap month: by its position in the year "
                             "(default) or by its month number")
    parser.add_argument("--fold", type=int, choices=(0, 1),
                        help="the reading of a wall time repeated or skipped by a summer-time "
                             "change: 0 the earlier offset, 1 the later")
    parser.add_argument("--trust-facts", action="store_true",
                        help="take the facts and instant of a file as they are instead of "
                             "checking them against its civil time and zone")


def moments_from_args(args: argparse.Namespace) -> tuple[Moment, Moment | None]:
    """(birth, target or None) from the parsed arguments; ZiweiError on any mistake."""
    conventions = {"longitude": args.longitude, "clock": args.clock,
                   "late_rat_hour": args.late_rat_hour, "leap_month_flow": args.leap_month_flow,
                   "fold": args.fold}
    given = [name for name, value in (("BIRTH.json", args.birth), ("--born", args.born),
                                      ("--lunar", args.lunar)) if value]
    if not given:
        raise UsageError("the following arguments are required: BIRTH.json, or --born or "
                         "--lunar 'YYYY-MM-DD HH:MM' with --tz and --gender")
    if len(given) > 1:
        raise UsageError(f"give the birth once: BIRTH.json, --born or --lunar (got "
                         f"{', '.join(given)})")
    if args.leap and not args.lunar:
        raise UsageError("--leap goes with --lunar")
    if args.birth:
        birth = load_moment_file(args.birth, "birth", args.trust_facts, conventions)
    else:
        option = "--born" if args.born else "--lunar"
        if args.tz is None:
            raise UsageError(f"{option} needs --tz: an IANA zone name such as Asia/Shanghai, "
                             "or a UTC offset such as +08:00")
        if args.gender is None:
            raise UsageError(f"{option} needs --gender male or female")
        gender = parse_gender(args.gender, "--gender")
        label = f"{'Male' if gender == 0 else 'Female'} born "
        if args.born:
            birth = moment_from_civil(args.born, args.tz, gender=gender, source="--born",
                                      label=f"{label}{args.born} {args.tz}", **conventions)
        else:
            year, month, day, time = parse_lunar_date_time(args.lunar, "--lunar")
            birth = moment_from_lunar(year, month, day, time, args.tz,
                                      leap=args.leap, gender=gender, source="--lunar",
                                      label=f"{label}lunar {args.lunar}"
                                            f"{' (leap month)' if args.leap else ''} {args.tz}",
                                      **conventions)
    target = None
    if args.target:
        if _looks_like_file(args.target):
            target = load_moment_file(args.target, "target", args.trust_facts, conventions)
        else:
            zone = args.tz
            if zone is None:
                raise UsageError("--target needs --tz: an IANA zone name such as Asia/Shanghai, "
                                 "or a UTC offset such as +08:00")
            target = moment_from_civil(args.target, zone, kind="target", source="--target",
                                       label=f"Flow target {args.target} {zone}", **conventions)
    return birth, target


def _looks_like_file(text: str) -> bool:
    return text.lower().endswith(".json") or pathlib.Path(text).is_file()


def load_moment_file(path: str, kind: str, trust_facts: bool, conventions: dict) -> Moment:
    """A birth or target file. With a "zone" its calendar facts are computed from its
    "civil_time"; facts and instant it also holds must agree, unless trust_facts."""
    source = str(path)
    data = read_json(path)
    if not isinstance(data, dict) or "zone" not in data:
        return parse_moment(data, source, kind)
    if trust_facts and "facts" in data:
        return parse_moment(data, source, kind)
    civil = data.get("civil_time")
    if not isinstance(civil, dict):
        raise ZiweiError(f"{source}: civil_time must be a JSON object with year, month, day, "
                         "hour, minute, second")
    values = []
    for name in _CIVIL_FIELDS:
        value = civil.get(name, 0 if name in ("hour", "minute", "second") else None)
        if isinstance(value, bool) or not isinstance(value, int):
            raise ZiweiError(f"{source}: civil_time.{name} must be an integer")
        values.append(value)
    text = "{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}".format(*values)
    file_conventions = {**conventions, **{k: data[k] for k in _FILE_CONVENTIONS if k in data}}
    computed = moment_from_civil(
        text, data["zone"], kind=kind, gender=data.get("gender") if kind == "birth" else None,
        source=source, label=data.get("label") if isinstance(data.get("label"), str) else None,
        **file_conventions)
    # The file's keys over the computed ones: its options are checked, its facts compared.
    explicit = parse_moment({**computed.as_json(), **data}, source, kind)
    for key, value in computed.facts.items():
        if key in explicit.facts and explicit.facts[key] != value:
            raise ChartError(f"{source}: facts.{key} is {explicit.facts[key]!r} in the file but "
                             f"{value!r} from its civil time and zone (--trust-facts keeps the "
                             "file's)")
    day, fraction = explicit.instant
    if abs((day - computed.instant[0]) + (fraction - computed.instant[1])) > _INSTANT_TOLERANCE_DAYS:
        raise ChartError(f"{source}: instant is {day} + {fraction} in the file but "
                         f"{computed.instant[0]} + {computed.instant[1]:.6f} from its civil time "
                         "and zone (--trust-facts keeps the file's)")
    return Moment(source, {**explicit.facts, **computed.facts}, computed.instant,
                  computed.civil_time, explicit.options, explicit.gender, explicit.label)
