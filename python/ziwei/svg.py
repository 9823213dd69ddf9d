"""The chart as an SVG picture: the same grid as the text form, as plain SVG text."""

from __future__ import annotations

import warnings
from xml.sax.saxutils import escape, quoteattr

from .errors import ZiweiError
from .fonts import FAMILY, FontUnavailable, embedded_font
from .layout import (GRID, centre_lines, decade_text, flow_stars_by_branch, flow_tags,
                     flying_tokens, label, lang_of, layer_palace_names, layer_short,
                     is_chinese, name_list, palace_by_branch, pillar_name, small_limit_text, star_label, star_marks, stars_by_branch)
from .text import width, wrap

CELL_W = 240
LINE_H = 17
PAD = 8
INNER_W = CELL_W - 2 * PAD
COLUMN_W = INNER_W // 2
CENTRE_W = 2 * CELL_W - 4 * PAD
_MAIN_CATEGORIES = {0, 1, 3}  # major, lucky, malefic in the left column
_CYCLE = 4  # the twelve-star rings: one line near the foot of the palace
# The flow layers whose life palace a picture marks in colour (the classes of STYLE).
MARKED_LAYERS = ("decade", "yearly", "monthly")

# Fonts named after the embedded one, for a picture made where none could be embedded.
FALLBACK_FAMILIES = ('"Noto Sans CJK SC", "Source Han Sans SC", "PingFang SC", '
                     '"Microsoft YaHei", "WenQuanYi Micro Hei", sans-serif')


class FontWarning(UserWarning):
    """The picture carries no font of its own; viewers need a CJK font installed."""


STYLE = """
text { font-size: 13px; fill: #222; }
.palace rect.cell { fill: #fffdf7; stroke: #8a6d3b; stroke-width: 1.2; }
.centre rect { fill: #fbf6ea; stroke: #8a6d3b; stroke-width: 1.2; }
.palace-name { font-weight: bold; font-size: 14px; fill: #6b2b0f; }
.body-tag { fill: #b03a2e; font-weight: bold; }
.ganzhi { fill: #555; }
.star.major { font-weight: bold; fill: #7a1f1f; font-size: 14px; }
.star.lucky { fill: #1f5f2a; }
.star.malefic { fill: #444; }
.star.minor, .star.cycle, .star.other { fill: #666; font-size: 12px; }
.bright { fill: #8a6d3b; font-size: 11px; }
.mark { font-size: 11px; font-weight: bold; }
.mark.lu { fill: #1a7f37; } .mark.quan { fill: #7b3fa0; }
.mark.ke { fill: #1f5fbf; } .mark.ji { fill: #c0392b; }
.flow { fill: #1f5fbf; font-size: 12px; }
.tags { fill: #b03a2e; font-size: 12px; font-weight: bold; }
.flying { fill: #7b3fa0; font-size: 12px; }
.layers { fill: #555; font-size: 12px; }
.decade { fill: #555; font-size: 12px; }
.centre-line { font-size: 13px; }
.rings { fill: #777; font-size: 12px; }
.band { fill: none; stroke-width: 2.5; pointer-events: none; }
.band.decade { stroke: #2e7d32; } .tag.decade { fill: #2e7d32; }
.band.yearly { stroke: #1565c0; } .tag.yearly { fill: #1565c0; }
.band.monthly { stroke: #8e24aa; } .tag.monthly { fill: #8e24aa; }
.palace.life-decade rect.cell { fill: #f1f8f1; }
.palace.life-monthly rect.cell { fill: #f8f1fa; }
.palace.life-yearly rect.cell { fill: #eef4fc; }
"""


def _text(x: float, y: float, cls: str, content: str) -> str:
    return f'<text x="{x:g}" y="{y:g}" class="{cls}">{content}</text>'


def _px(text: str, size: float, bold: bool = False) -> float:
    """Width in pixels, estimated on the generous side so that what is laid out side by side
    never meets: a wide (CJK) character takes a full em, any other 0.6 of one (Latin text in
    the usual sans-serif fonts averages about 0.55)."""
    narrow = width(text)
    wide = narrow - len(text)  # each wide character counts two columns
    em = (len(text) - wide) * 0.6 + wide
    return em * size * (1.06 if bold else 1.0)


def _wrap_px(tokens: list[str], size: float, budget: float, indent: str = "  ") -> list[str]:
    """Tokens joined by blanks into lines no wider than `budget` pixels."""
    return wrap(tokens, budget, indent, lambda text: _px(text, size))


def _star_rows(doc: dict, star: dict, budget: float) -> list[str]:
    """The star's text elements' content, one per row; a brightness or mark that does not
    fit the column continues on the next row."""
    cat = star["category_name"]
    size = 14 if star["category"] == 0 else 13
    name = star_label(doc, star)
    head = escape(name)
    used = _px(name, size, star["category"] == 0)
    pieces = []
    if star["brightness_name"]:
        pieces.append(("bright", star["brightness_name"], 2))
    pieces += [(f"mark {kind}", text, 3) for text, kind in star_marks(doc, star)]
    rows, current = [], head
    for cls, text, gap in pieces:
        need = gap + _px(text, 11, cls != "bright")
        if used + need > budget:
            rows.append(current)
            current, used = "", 8
        dx = 8 if not current else gap
        current += f'<tspan class="{cls}" dx="{dx}">{escape(text)}</tspan>'
        used += need
    rows.append(current)
    attrs = f'class="star {cat}" data-star={quoteattr(star["key"])}>'
    return [attrs + rows[0]] + [f'class="star {cat} more">' + r for r in rows[1:]]


def _star_width(doc: dict, star: dict) -> float:
    """The width of a star's name, brightness and marks on one row."""
    size = 14 if star["category"] == 0 else 13
    out = _px(star_label(doc, star), size, star["category"] == 0)
    if star["brightness_name"]:
        out += 2 + _px(star["brightness_name"], 11)
    return out + sum(3 + _px(text, 11, True) for text, _ in star_marks(doc, star))


def _columns(doc: dict, natal: list[dict]) -> tuple[list[str], list[str], float]:
    """The star rows of the left (major, lucky, malefic) and right (minor, other) columns,
    and where the right column starts: as far right as its widest star allows, so that the
    left column's names, brightness and marks wrap less (never narrower than half)."""
    left_stars = [s for s in natal if s["category"] in _MAIN_CATEGORIES]
    right_stars = [s for s in natal
                   if s["category"] not in _MAIN_CATEGORIES and s["category"] != _CYCLE]
    right_w = min(COLUMN_W - 6, max((_star_width(doc, s) for s in right_stars), default=0))
    right_x = max(COLUMN_W, INNER_W - right_w)
    left = [r for s in left_stars for r in _star_rows(doc, s, right_x - 8)]
    right = [r for s in right_stars for r in _star_rows(doc, s, INNER_W - right_x)]
    return left, right, right_x


def _marked_layers(doc: dict, branch: int) -> list[str]:
    """The layers of MARKED_LAYERS whose life palace is this branch."""
    return [layer["level_name"] for layer in (doc["flow"] or {}).get("layers", [])
            if layer["level_name"] in MARKED_LAYERS and layer["life_palace"] == branch]


def _head(doc: dict, p: dict) -> tuple[str, str, float]:
    """The header's name (with the body tag) and stem-branch, and the name's width."""
    en = lang_of(doc) == "en"
    name = p["name"]
    head = escape(name)
    used = _px(name, 14, True)
    if p["is_body"]:
        tag = label(doc, "body_tag")
        head += f' <tspan class="body-tag">{escape(tag)}</tspan>'
        used += _px(" " + tag, 13, True)
    ganzhi = ("-".join(part.capitalize() for part in p["ganzhi"].split("-")) if en
              else p["ganzhi_zh"] if is_chinese(doc) else pillar_name(doc, p))
    return head, ganzhi, used


def _palace(doc: dict, branch: int, x: int, y: int, h: int, natal, flows) -> list[str]:
    p = palace_by_branch(doc)[branch]
    sides = " ".join(str(k) for k in p.get("three_sides", []))
    marked = _marked_layers(doc, branch)
    classes = " ".join(["palace"] + [f"life-{m}" for m in marked])
    out = [f'<g class="{classes}" id="palace-{branch}" data-branch="{branch}" '
           f'data-palace="{p["index"]}" data-key={quoteattr(p["key"])}'
           + (f' data-three-sides="{sides}"' if sides else "") + ">",
           f'<rect class="cell" x="{x}" y="{y}" width="{CELL_W}" height="{h}"/>']
    # A coloured frame inside the cell for each marked layer, the decade outermost.
    for i, level in enumerate(m for m in MARKED_LAYERS if m in marked):
        inset = 2.5 + 3.5 * i
        out.append(f'<rect class="band {level}" x="{x + inset:g}" y="{y + inset:g}" '
                   f'width="{CELL_W - 2 * inset:g}" height="{h - 2 * inset:g}"/>')
    tx, ty = x + PAD, y + PAD + LINE_H - 4
    head, ganzhi, used = _head(doc, p)
    out.append(_text(tx, ty, "palace-name", head))
    if used + _px(ganzhi, 13) + 6 <= INNER_W:
        out.append(f'<text x="{x + CELL_W - PAD}" y="{ty}" class="ganzhi" text-anchor="end">'
                   f'{escape(ganzhi)}</text>')
    else:  # a long name: the stem-branch under it
        ty += LINE_H
        out.append(_text(tx, ty, "ganzhi", escape(ganzhi)))
    ty += LINE_H + 2
    left, right, right_x = _columns(doc, natal)
    for column_x, rows in ((0, left), (right_x, right)):
        for row, content in enumerate(rows):
            out.append(f'<text x="{tx + column_x:g}" y="{ty + row * LINE_H}" '
                       + content + "</text>")
    ty += max(len(left), len(right)) * LINE_H
    for cls, line in _extra_lines(doc, p, natal, flows):
        if cls == "tags":
            out.append(_tags_text(doc, tx, ty, branch))
        elif cls == "rings":
            stars = "".join(
                f'<tspan class="star cycle" data-star={quoteattr(star["key"])} '
                f'dx="{0 if i == 0 else 5}">{escape(star_label(doc, star))}</tspan>'
                for i, star in enumerate(line))
            out.append(_text(tx, ty, "rings", stars))
        else:
            out.append(_text(tx, ty, cls, escape(line.strip())))
        ty += LINE_H
    small, decade = small_limit_text(doc, p), decade_text(doc, p)
    foot_y = y + h - PAD
    out.append(f'<text x="{x + CELL_W - PAD}" y="{foot_y}" class="decade" '
               f'text-anchor="end">{escape(decade)}</text>')
    if small:
        out.append(_text(tx, foot_y - (_foot_rows(doc, p) - 1) * LINE_H, "decade", escape(small)))
    out.append("</g>")
    return out


def _foot_rows(doc: dict, p: dict) -> int:
    """Rows of the foot: small limit ages and decade side by side, or one above the other."""
    small = small_limit_text(doc, p)
    return 1 if not small or _px(small, 12) + _px(decade_text(doc, p), 12) + 10 <= INNER_W else 2


def _tags_text(doc: dict, x: float, y: float, branch: int) -> str:
    """The tags line: each marked layer's name in its colour, then the other tags."""
    names = {layer["level_name"]: layer["name"] for layer in (doc["flow"] or {}).get("layers", [])}
    marked = _marked_layers(doc, branch)
    parts = [f'<tspan class="tag {m}">{escape(names[m])}</tspan>' for m in marked]
    rest = [t for t in flow_tags(doc, branch) if t not in {names[m] for m in marked}]
    parts += [escape(t) for t in rest]
    return f'<text x="{x}" y="{y}" class="tags">[{" ".join(parts)}]</text>'


def _extra_lines(doc: dict, p: dict, natal, flows) -> list[tuple[str, object]]:
    """(class, text) of the lines under the stars: flying transforms, the flow stars of
    every layer, the palace in each layer, the tags, the ring stars, and the foot (small
    limit ages and decade); the foot is drawn at the cell's bottom."""
    budget = INNER_W
    tokens = flying_tokens(doc, p)
    lines = [("flying", line) for line in
             _wrap_px([label(doc, "flying") + ":"] + tokens, 12, budget)] if tokens else []
    flow_tokens = []
    for layer, stars in flows:
        # The layer's tag already says these are flow stars: English drops its "Flow ".
        names = name_list([_short_flow_name(star_label(doc, s)) for s in stars])
        flow_tokens += [layer_short(doc, layer) + ":" + names[0]] + names[1:]
    lines += [("flow", line) for line in _wrap_px(flow_tokens, 12, budget)]
    lines += [("layers", line) for line in _wrap_px(layer_palace_names(doc, p["branch"]), 12, budget)]
    if flow_tags(doc, p["branch"]):
        lines.append(("tags", ""))
    # The ring stars: one line (or more), each star its own tspan that names it.
    row: list[dict] = []
    for star in (s for s in natal if s["category"] == _CYCLE):
        if row and _px(" ".join(star_label(doc, s) for s in row + [star]), 12) > budget:
            lines.append(("rings", row))
            row = []
        row.append(star)
    if row:
        lines.append(("rings", row))
    return lines


def _short_flow_name(name: str) -> str:
    return name[5:] if name.startswith("Flow ") else name


def _lines_needed(doc: dict, natal, flows, branch: int) -> int:
    left, right, _ = _columns(doc, natal)
    p = palace_by_branch(doc)[branch]
    head, ganzhi, used = _head(doc, p)
    header = 1 if used + _px(ganzhi, 13) + 6 <= INNER_W else 2
    return (header + max(len(left), len(right)) + len(_extra_lines(doc, p, natal, flows))
            + _foot_rows(doc, p))


def render_svg(doc: dict, font: str | None = "auto", clock: dict | None = None) -> str:
    """The chart as SVG text. `font`: "auto" embeds the glyphs the picture uses from an
    installed CJK font and, when none can be found, warns (FontWarning) and names common
    fonts instead; a path embeds from that font file (ZiweiError when it is unusable); None
    embeds nothing. `clock` ({"clock": civil|mean_solar|true_solar, "zone", "longitude"})
    names the clock of the birth time in the centre."""
    body = _render_body(doc, clock)
    families = FALLBACK_FAMILIES
    face = ""
    if font is not None:
        try:
            face = embedded_font(body, None if font == "auto" else font, lang_of(doc))
            families = f'"{FAMILY}", ' + FALLBACK_FAMILIES
        except FontUnavailable as e:
            if font != "auto":
                raise ZiweiError(f"SVG font: {e}") from None
            warnings.warn(f"the SVG carries no font: {e}; Chinese text shows only where a "
                          "CJK font is installed", FontWarning, stacklevel=2)
    style = f"{face}\ntext {{ font-family: {families}; }}{STYLE}"
    return body.replace(_STYLE_SLOT, f"<style>{style}</style>", 1).replace(
        _FONT_SLOT, "embedded" if face else "system", 1)


_STYLE_SLOT = "<!--style-->"
_FONT_SLOT = "@font@"


def _render_body(doc: dict, clock: dict | None = None) -> str:
    natal = stars_by_branch(doc)
    flows = flow_stars_by_branch(doc)
    centre = []
    for line in centre_lines(doc, clock, bilingual=False):
        centre += _wrap_px(line.split(" "), 13, CENTRE_W, indent="    ") if line else [""]
    # Each row of palaces as high as its fullest palace; the two middle rows together hold
    # the centre block too.
    need = {b: _lines_needed(doc, natal[b], flows[b], b) * LINE_H + 2 * PAD + 2 for b in range(12)}
    rows = [max(need[b] for b in row if b is not None) for row in GRID]
    centre_h = (len(centre) + 1) * LINE_H + 2 * PAD
    if rows[1] + rows[2] < centre_h:
        extra = centre_h - rows[1] - rows[2]
        rows[1] += extra // 2
        rows[2] += extra - extra // 2
    tops = [sum(rows[:r]) for r in range(4)]
    total_w, total_h = 4 * CELL_W, sum(rows)
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{total_w + 20}" '
           f'height="{total_h + 20}" viewBox="-10 -10 {total_w + 20} {total_h + 20}" '
           f'data-font="{_FONT_SLOT}">',
           f"<title>{escape(_title(doc))}</title>",
           _STYLE_SLOT,
           f'<rect x="-10" y="-10" width="{total_w + 20}" height="{total_h + 20}" fill="#ffffff"/>']
    for r, row in enumerate(GRID):
        for c, branch in enumerate(row):
            if branch is not None:
                out += _palace(doc, branch, c * CELL_W, tops[r], rows[r], natal[branch],
                               flows[branch])
    out.append('<g class="centre">')
    out.append(f'<rect x="{CELL_W}" y="{tops[1]}" width="{2 * CELL_W}" '
               f'height="{rows[1] + rows[2]}"/>')
    y = tops[1] + PAD + LINE_H
    for line in centre:
        if line:
            out.append(_text(CELL_W + 2 * PAD, y, "centre-line", escape(line)))
        y += LINE_H
    out.append("</g>")
    out.append("</svg>")
    return "\n".join(out) + "\n"


def _title(doc: dict) -> str:
    label = doc["birth"].get("label")
    c = doc["birth"]["civil_time"]
    return label or f"Zi Wei Dou Shu chart {c['year']}-{c['month']:02d}-{c['day']:02d}"

