"""Command line: ziwei chart (--born 'YYYY-MM-DD HH:MM' --tz ZONE --gender G | BIRTH.json)
[--target TARGET] ...; ziwei batch FILE ...

Installed as the console script `ziwei`; `python3 -m ziwei` runs the same.
"""

from __future__ import annotations

import argparse
import sys
import warnings

from .errors import InputFileError, UsageError, ZiweiError

FORMATS = ("text", "json", "svg")
PROG = "ziwei"


class _Formatter(argparse.HelpFormatter):
    """argparse (3.14) sets up terminal colours and asks the terminal's width for every
    formatter it makes, and makes one for every argument added, importing its colour support
    (and dataclasses, inspect, ...) and shutil (and the compression modules) on every run;
    only help and usage text need either, so both are set up on first use."""

    def __init__(self, prog, indent_increment=2, max_help_position=24, width=None, **kwargs):
        self._ziwei_geometry = (width, max_help_position, indent_increment)
        super().__init__(prog, indent_increment, max_help_position, width=0, **kwargs)

    def _layout(self) -> tuple[int, int]:
        """(width, help position), as argparse computes them."""
        if len(self._ziwei_geometry) == 3:
            width, position, indent = self._ziwei_geometry
            if width is None:
                import shutil

                width = shutil.get_terminal_size().columns - 2
            self._ziwei_geometry = (width, min(position, max(width - 20, indent * 2)))
        return self._ziwei_geometry

    # argparse sets both in its __init__ (from the placeholder width); they are read lazily.
    _width = property(lambda self: self._layout()[0], lambda self, value: None)
    _max_help_position = property(lambda self: self._layout()[1], lambda self, value: None)

    def _set_color(self, color):
        self._ziwei_color = color

    def __getattr__(self, name):
        if name in ("_theme", "_decolor") and "_ziwei_color" in self.__dict__:
            argparse.HelpFormatter._set_color(self, self.__dict__.pop("_ziwei_color"))
            return getattr(self, name)
        raise AttributeError(name)


class _Parser(argparse.ArgumentParser):
    def __init__(self, *args, **kwargs):
        if hasattr(argparse.HelpFormatter, "_set_color"):
            kwargs.setdefault("formatter_class", _Formatter)
        super().__init__(*args, **kwargs)

    def error(self, message: str):  # one line instead of usage plus message
        raise UsageError(message)


def add_moment_arguments(parser: argparse.ArgumentParser) -> None:
    """The birth and target arguments of the chart command: the request model's fields
    (request.FIELDS) as options, checked by the request model, not here."""
    parser.add_argument("birth", metavar="BIRTH.json", nargs="?",
                        help="birth file: civil_time, zone and gender (facts and instant "
                             "optional, checked against the computed ones), a lunar date and "
                             "zone, or the explicit facts, instant, civil_time and gender")
    parser.add_argument("--born", metavar="'YYYY-MM-DD HH:MM'",
                        help="birth as a civil date and time in --tz (with --gender)")
    parser.add_argument("--lunar", metavar="'YYYY-MM-DD HH:MM'",
                        help="birth as a lunar date (China's calendar) and a wall-clock time "
                             "in --tz; --leap for a leap month")
    parser.add_argument("--leap", action="store_true", default=None,
                        help="the --lunar month is a leap month")
    parser.add_argument("--tz", metavar="ZONE",
                        help="time zone of --born, --lunar and --target: an IANA name such as "
                             "Asia/Shanghai, or a UTC offset such as +08:00")
    parser.add_argument("--gender", metavar="male|female", help="gender of the birth")
    parser.add_argument("--target", metavar="TARGET",
                        help="flow target: 'YYYY-MM-DD HH:MM' in --tz, or a TARGET.json file")
    parser.add_argument("--longitude", metavar="DEG",
                        help="degrees east of Greenwich (west negative); needed by the solar "
                             "clocks")
    parser.add_argument("--clock", metavar="CLOCK",
                        help="the clock the hour, the day and the lunar date follow: civil "
                             "(the zone's, default), mean_solar or true_solar")
    parser.add_argument("--late-rat-hour", metavar="RULE",
                        help="the day of 23:00-24:00: next_day (default: the day changes at "
                             "23:00) or same_day (at midnight)")
    parser.add_argument("--leap-month-flow", metavar="RULE",
                        help="the monthly flow of a leap month: by_position (default) or "
                             "by_number")
    parser.add_argument("--fold", metavar="0|1",
                        help="the reading of a wall time repeated or skipped by a summer-time "
                             "change: 0 the earlier offset, 1 the later")
    parser.add_argument("--trust-facts", action="store_true",
                        help="take the facts and instant of a file as they are instead of "
                             "checking them against its civil time and zone")


def requests_from_args(args: argparse.Namespace):
    """(birth, target or None) MomentRequests from the parsed arguments."""
    from .request import FIELDS, read_fields

    fields = {name: getattr(args, name) for name in FIELDS if getattr(args, name, None) is not None}
    request = read_fields(fields, files=True, trust_facts=args.trust_facts)
    return request.birth, request.target


def moments_from_args(args: argparse.Namespace):
    """(birth, target or None) Moments from the parsed arguments, read by the request model."""
    birth, target = requests_from_args(args)
    return birth.moment, None if target is None else target.moment


def error_line(e: ZiweiError) -> str:
    """The one line of an error: a field of the command line named as its option."""
    from .request import FIELDS

    if e.source is None and e.field in FIELDS and e.field != "birth":
        return e.format(field="--" + e.field.replace("_", "-"))
    return str(e)


def _add_profile_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--profile", metavar="P",
                        help="rule profile: an installed one's name (standard, zhongzhou), "
                             "or a profile.toml or its folder; default: standard")
    parser.add_argument("--option", metavar="COMPONENT=OPTION", action="append", default=[],
                        help="option selection, such as longevity=earth_with_fire or "
                             "placement.tianma=by_month (repeatable)")


def _parser(command: str | None = None) -> argparse.ArgumentParser:
    """The command line's parser; the batch command's arguments only when `command` is
    batch (its module is imported for them, and a chart need not pay for that)."""
    parser = _Parser(prog=PROG,
                     description="Cast Zi Wei Dou Shu charts with the _ziwei_native module.")
    # prog given: argparse would otherwise build a help formatter (and import its colour
    # support) on every run just to name the subcommands.
    commands = parser.add_subparsers(dest="command", parser_class=_Parser, metavar="COMMAND",
                                     prog=PROG)
    chart = commands.add_parser(
        "chart", help="cast a chart for a birth, with flows for an optional target",
        description="Cast the chart of a birth (a civil or lunar date, time, zone and gender, "
                    "or BIRTH.json) and print it as a text grid, JSON or SVG.")
    add_moment_arguments(chart)
    _add_profile_options(chart)
    chart.add_argument("--format", choices=FORMATS, default="text", help="output format")
    chart.add_argument("--svg-font", metavar="FONT", default="auto",
                       help="SVG only: the font whose glyphs the picture embeds: 'auto' (an "
                            "installed Noto Sans CJK, default), a font file, or 'none'")
    chart.add_argument("--lang", default="zh-Hans", metavar="LANG",
                       help="names of stars, palaces, brightness levels and transforms: "
                            "zh-Hans (default), zh-Hant, en, vi (Vietnamese), ko (Korean) or ja "
                            "(Japanese)")
    chart.add_argument("--display", metavar="GROUP=CHOICE", action="append", default=[],
                       help="which stars of a display group a chart shows, such as "
                            "jiekong=split for 截路 and 空亡 instead of 截空 (repeatable)")
    chart.add_argument("--compare", metavar="PROFILE",
                       help="instead of the chart, list every star, brightness, transform and "
                            "master that lands differently under PROFILE (such as zhongzhou), "
                            "side by side with --profile's (text or json)")
    chart.add_argument("-o", "--output", metavar="FILE", help="write to FILE instead of stdout")

    batch_parser = commands.add_parser(
        "batch", help="cast many charts from CSV or JSON Lines, one JSON document per line")
    if command == "batch":
        from . import batch

        batch_parser.description = batch.DESCRIPTION
        batch.add_arguments(batch_parser, _add_profile_options)
    serve = commands.add_parser(
        "serve", help="serve the chart page and its JSON API on this machine",
        description="Serve a web page that casts charts and steps through their flows, "
                    "with its JSON API under /api/.")
    serve.add_argument("--host", default="127.0.0.1",
                       help="address to listen on (default 127.0.0.1: this machine only)")
    serve.add_argument("--port", type=int, default=8000, help="port (default 8000)")
    serve.add_argument("--profile", metavar="NAME",
                       help="installed profile used when a request names none "
                            "(default: the standard one)")
    serve.add_argument("--workers", type=int, default=1, metavar="N",
                       help="worker processes answering requests (default 1; up to the "
                            "number of processor cores pays)")
    return parser


def render(doc: dict, fmt: str, svg_font: str | None = "auto", clock: dict | None = None) -> str:
    if fmt == "json":
        import json

        return json.dumps(doc, ensure_ascii=False, indent=2, allow_nan=False) + "\n"
    if fmt == "svg":
        from .svg import FontWarning, render_svg

        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", FontWarning)
            svg = render_svg(doc, None if svg_font == "none" else svg_font, clock)
        for w in caught:
            print(f"ziwei: warning: {w.message}", file=sys.stderr)
        return svg
    from .text import render_text

    return render_text(doc)


def run_chart(args: argparse.Namespace) -> None:
    from .chart import build_document, build_document_json
    from .profile import Profile, selection_from

    selection = selection_from(args.option)
    birth, target = requests_from_args(args)  # cast natively when read from civil times
    profile = Profile(args.profile, selection)
    display = {}
    for text in args.display:
        group, sep, choice = text.partition("=")
        if not sep or not group.strip() or not choice.strip():
            raise UsageError(f"--display {text!r}: expected GROUP=CHOICE, such as jiekong=split")
        display[group.strip()] = choice.strip()
    if args.compare:
        write_output(_comparison(args, profile, birth, target, display), args.output)
        return
    if args.format == "json":
        # Written natively: json.dumps(doc, ensure_ascii=False, indent=2)'s text.
        text = build_document_json(profile, birth, target, args.lang, display, indent=2)
        write_output(text.decode("utf-8") + "\n", args.output)
        return
    doc = build_document(profile, birth, target, args.lang, display)
    # A birth given as a civil time names its clock in the picture's centre.
    clock = None
    if not args.birth:
        clock = {"clock": args.clock or "civil", "zone": args.tz,
                 "longitude": None if args.longitude is None else float(args.longitude)}
    write_output(render(doc, args.format, args.svg_font, clock), args.output)


def _comparison(args, profile, birth, target, display) -> str:
    """The --compare output: the differences of the chart under two profiles."""
    from .comparison import compare_profiles, render_comparison
    from .profile import Profile

    if args.format == "svg":
        raise UsageError("--compare: the comparison is text or json, not svg")
    comparison = compare_profiles(profile, Profile(args.compare), birth, target, args.lang,
                                  display)
    if args.format == "json":
        import json

        return json.dumps(comparison, ensure_ascii=False, indent=2) + "\n"
    return render_comparison(comparison)


def write_output(text: str, path: str | None) -> None:
    if not path:
        sys.stdout.write(text)
        return
    try:
        with open(path, "w", encoding="utf-8") as fh:
            fh.write(text)
    except OSError as e:
        raise InputFileError(f"cannot write: {e.strerror or e}", source=path) from None


def run_serve(args: argparse.Namespace) -> None:
    if not 0 <= args.port <= 65535:
        raise ZiweiError(f"--port: {args.port} is outside 0 .. 65535")
    try:
        from .web import serve
        from .web.serving import MAX_WORKERS
    except ImportError as e:
        raise ZiweiError(f"serve needs Starlette and uvicorn ({e})") from None
    if not 1 <= args.workers <= MAX_WORKERS:
        raise ZiweiError(f"--workers: {args.workers} is outside 1 .. {MAX_WORKERS}")
    try:
        serve(args.host, args.port, args.profile, workers=args.workers)
    except KeyboardInterrupt:
        pass


def main(argv: list[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    parser = _parser(argv[0] if argv else None)
    if not argv:
        parser.print_usage(sys.stderr)
        print(f"{PROG}: commands: chart (one chart), batch (many), serve (the web page); "
              f"'{PROG} COMMAND --help' tells more", file=sys.stderr)
        return 2
    try:
        args = parser.parse_args(argv)
        if args.command == "chart":
            run_chart(args)
        elif args.command == "serve":
            run_serve(args)
        elif args.command == "batch":
            from . import batch

            return batch.run(args)
        else:
            raise UsageError("a command is required: chart, batch or serve")
        return 0
    except ZiweiError as e:
        print(f"{PROG}: error: {error_line(e)}", file=sys.stderr)
        return 1
    except ImportError as e:
        print(f"{PROG}: error: cannot import the native module: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    except BrokenPipeError:
        # The reader of standard output has gone. Python flushes standard output once more
        # on exit, which would fail again (status 120 and a message): it goes nowhere now.
        import os

        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 0
