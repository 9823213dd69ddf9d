"""Command line: python3 -m ziwei chart BIRTH.json [--target TARGET.json] ..."""

from __future__ import annotations

import argparse
import json
import sys
import warnings

from .chart import build_document
from .errors import ZiweiError
from .moment import load_moment
from .profile import Profile, parse_option

FORMATS = ("text", "json", "svg")


class _Parser(argparse.ArgumentParser):
    def error(self, message: str):  # one line instead of usage plus message
        raise ZiweiError(message)


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(prog="python3 -m ziwei",
                     description="Cast Zi Wei Dou Shu charts with the _ziwei_native module.")
    commands = parser.add_subparsers(dest="command", required=True, parser_class=_Parser)
    chart = commands.add_parser(
        "chart", help="cast a chart for a birth, with flows for an optional target",
        description="Cast the chart of BIRTH.json and print it as a text grid, JSON or SVG.")
    chart.add_argument("birth", metavar="BIRTH.json",
                       help="birth: facts, instant, civil_time, gender, optional options")
    chart.add_argument("--target", metavar="TARGET.json",
                       help="flow target: facts (with lunar_month_sequence), instant, "
                            "civil_time, optional options")
    chart.add_argument("--profile", metavar="P",
                       help="rule profile (profile.toml or its folder); default: the standard one")
    chart.add_argument("--option", metavar="COMPONENT=OPTION", action="append", default=[],
                       help="option selection, such as longevity=earth_with_fire or "
                            "placement.tianma=by_month (repeatable)")
    chart.add_argument("--format", choices=FORMATS, default="text", help="output format")
    chart.add_argument("--svg-font", metavar="FONT", default="auto",
                       help="SVG only: the font whose glyphs the picture embeds: 'auto' (an "
                            "installed Noto Sans CJK, default), a font file, or 'none'")
    chart.add_argument("-o", "--output", metavar="FILE", help="write to FILE instead of stdout")
    return parser


def render(doc: dict, fmt: str, svg_font: str | None = "auto") -> str:
    if fmt == "json":
        return json.dumps(doc, ensure_ascii=False, indent=2) + "\n"
    if fmt == "svg":
        from .svg import FontWarning, render_svg

        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", FontWarning)
            svg = render_svg(doc, None if svg_font == "none" else svg_font)
        for w in caught:
            print(f"ziwei: warning: {w.message}", file=sys.stderr)
        return svg
    from .text import render_text

    return render_text(doc)


def run_chart(args: argparse.Namespace) -> None:
    selection: dict = {}
    for text in args.option:
        parse_option(text, selection)
    birth = load_moment(args.birth, "birth")
    target = load_moment(args.target, "target") if args.target else None
    profile = Profile(args.profile, selection)
    output = render(build_document(profile, birth, target), args.format, args.svg_font)
    if args.output:
        try:
            with open(args.output, "w", encoding="utf-8") as fh:
                fh.write(output)
        except OSError as e:
            raise ZiweiError(f"{args.output}: cannot write: {e.strerror or e}") from None
    else:
        sys.stdout.write(output)


def main(argv: list[str] | None = None) -> int:
    try:
        args = _parser().parse_args(argv)
        if args.command == "chart":
            run_chart(args)
        return 0
    except ZiweiError as e:
        print(f"ziwei: error: {e}", file=sys.stderr)
        return 1
    except ImportError as e:
        print(f"ziwei: error: cannot import the native module: {e}", file=sys.stderr)
        return 1
