"""The chart as a text grid: twelve palaces around a centre block, traditional layout."""

from __future__ import annotations

import unicodedata

from .layout import (GRID, centre_lines, decade_text, flow_stars_by_branch, flow_tags,
                     flying_tokens, label, lang_of, layer_palace_names, layer_short,
                     name_list, palace_head, palace_pillar,
                     palace_by_branch, small_limit_text, star_label, star_marks, stars_by_branch)
from .names import BRIGHTNESS_NAMES, FLOW_LEVEL_NAMES, TRANSFORM_NAMES

CELL_WIDTH = 20  # display columns inside a palace cell


def width(text: str) -> int:
    """Terminal columns: East Asian wide characters take two."""
    return sum(0 if unicodedata.combining(c) else
               2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def pad(text: str, columns: int) -> str:
    return text + " " * max(0, columns - width(text))


def wrap(tokens: list[str], columns: float, indent: str = "  ", measure=width) -> list[str]:
    """Joins tokens with blanks into lines no wider than `columns` as `measure` counts (terminal
    columns by default; a picture counts pixels); continuation lines start with the indent."""
    lines: list[str] = []
    line = ""
    for token in tokens:
        candidate = f"{line} {token}" if line.strip() else line + token
        if line.strip() and measure(candidate) > columns:
            lines.append(line)
            line = indent + token
        else:
            line = candidate
    if line:
        lines.append(line)
    return lines


def _cell(doc: dict, branch: int, natal: list[dict], flows) -> tuple[list[str], str]:
    """Body lines of one palace cell and its footer (the decade ages)."""
    p = palace_by_branch(doc)[branch]
    head = palace_head(doc, p)
    lines = [head + (f" [{label(doc, 'body_tag')}]" if p["is_body"] else ""),
             palace_pillar(doc, p)]
    for star in natal:
        tokens = [star_label(doc, star)]
        if star["brightness_name"]:
            tokens.append(star["brightness_name"])
        tokens += [mark for mark, _ in star_marks(doc, star)]
        lines += wrap(tokens, CELL_WIDTH)
    flying = flying_tokens(doc, p)
    if flying:
        lines += wrap([label(doc, "flying") + ":"] + flying, CELL_WIDTH)
    if doc["flow"]:
        lines.append("-" * CELL_WIDTH)
        for layer, stars in flows:
            lines += wrap([layer_short(doc, layer) + ":"]
                          + name_list([star_label(doc, s) for s in stars]), CELL_WIDTH)
        lines += wrap(layer_palace_names(doc, branch), CELL_WIDTH)
    tags = flow_tags(doc, branch)
    if tags:
        lines += wrap(["[" + " ".join(tags) + "]"], CELL_WIDTH)
    small = small_limit_text(doc, p)
    if small:
        lines.append(small)
    return lines, decade_text(doc, p)


def render_text(doc: dict) -> str:
    natal = stars_by_branch(doc)
    flows = flow_stars_by_branch(doc)
    cells = {b: _cell(doc, b, natal[b], flows[b]) for b in range(12)}
    height = max(len(body) + 1 for body, _ in cells.values())
    centre_width = 2 * (CELL_WIDTH + 2) - 1
    centre = []
    for line in centre_lines(doc):
        centre += wrap(line.split(" "), centre_width, indent="    ") if line else [""]
    # The centre spans two rows and the border between them.
    height = max(height, (len(centre) + 1) // 2)
    centre += [""] * (2 * height + 1 - len(centre))

    def cell_lines(branch: int) -> list[str]:
        body, footer = cells[branch]
        return body + [""] * (height - 1 - len(body)) + [footer]

    border = "+" + ("-" * (CELL_WIDTH + 2) + "+") * 4
    segment = "-" * (CELL_WIDTH + 2)
    out = [border]
    for r, row in enumerate(GRID):
        columns = [cell_lines(b) if b is not None else None for b in row]
        for i in range(height):
            parts = []
            for c, col in enumerate(columns):
                if col is None:
                    if c == 1:
                        parts.append(" " + pad(centre[(r - 1) * (height + 1) + i], centre_width) + " ")
                    continue
                parts.append(" " + pad(col[i], CELL_WIDTH) + " ")
            out.append("|" + "|".join(parts) + "|")
        if r == 1:  # the border between the middle rows runs through the centre block
            out.append("+" + segment + "| " + pad(centre[height], centre_width) + " |" + segment + "+")
        else:
            out.append(border)
    lang = lang_of(doc)
    levels, marks = BRIGHTNESS_NAMES[lang], TRANSFORM_NAMES[lang]
    legend = ("brightness levels " + " ".join(f"{name}={code}" for code, name in enumerate(levels))
              + f"; {' '.join(marks)}: birth-year transforms; {label(doc, 'own').strip()}: own "
              f"palace stem; {label(doc, 'opposite').strip()}: opposite palace stem; "
              f"{label(doc, 'flying')}: where the palace stem's transforms go")
    if doc["flow"]:
        legend += "; " + " ".join(short for _, short in FLOW_LEVEL_NAMES[lang]) + ": flow layers"
    out.append(legend)
    return "\n".join(out) + "\n"
