"""The chart picture's layout, read from the recorded chart documents (no engine needed):
near-square, one language per picture, the current decade, year and month palaces marked,
the clock named, every palace's text inside its cell. How it looks in a browser is
test_web_browser.py's."""

import gzip
import json
import re
import xml.etree.ElementTree as ET

import pytest

from conftest import FIXTURES, SOURCE_DIR
from ziwei.svg import LINE_H, render_svg

SVG = "{http://www.w3.org/2000/svg}"
DOCUMENTS = {name: json.loads(text) for name, text in
             json.load(gzip.open(FIXTURES / "documents.json.gz")).items()}


def picture(doc, clock=None):
    return ET.fromstring(render_svg(doc, None, clock))


def texts(root):
    return ["".join(t.itertext()) for t in root.iter(SVG + "text")]


@pytest.mark.parametrize("name", DOCUMENTS)
def test_near_square_and_in_one_language(name):
    doc = DOCUMENTS[name]
    root = picture(doc)
    width, height = int(root.get("width")), int(root.get("height"))
    # Chinese charts, flows and all, are no taller than wide; English names take more rows.
    assert height <= width * (1.3 if doc["lang"] == "en" else 1.0), (width, height)
    foreign = r"[A-Za-z]" if doc["lang"].startswith("zh") else r"[\u3400-\u9fff]"
    mixed = [t for t in texts(root) if re.search(foreign, t)]
    assert not mixed, mixed[:5]


@pytest.mark.parametrize("name", DOCUMENTS)
def test_text_stays_inside_its_cell(name):
    """Every baseline of a palace lies inside its cell, a line's height from its top."""
    root = picture(DOCUMENTS[name])
    for g in root.iter(SVG + "g"):
        if "palace" not in g.get("class", "").split():
            continue
        cell = g.find(SVG + "rect")
        top, bottom = float(cell.get("y")), float(cell.get("y")) + float(cell.get("height"))
        rows = sorted(float(t.get("y")) for t in g.iter(SVG + "text"))
        assert top + LINE_H - 4 <= rows[0] and rows[-1] <= bottom, (g.get("id"), rows)
        # Left column rows never share a baseline with the lines under the stars.
        lefts = [(float(t.get("x")), float(t.get("y"))) for t in g.iter(SVG + "text")
                 if t.get("text-anchor") is None]
        assert len(lefts) == len(set(lefts)), g.get("id")


@pytest.mark.parametrize("name", [n for n in DOCUMENTS if DOCUMENTS[n]["flow"]])
def test_current_decade_year_and_month_palaces_are_marked(name):
    doc = DOCUMENTS[name]
    root = picture(doc)
    life = {layer["level_name"]: layer["life_palace"] for layer in doc["flow"]["layers"]}
    for level in ("decade", "yearly", "monthly"):
        marked = [int(g.get("data-branch")) for g in root.iter(SVG + "g")
                  if f"life-{level}" in g.get("class", "").split()]
        assert marked == ([life[level]] if level in life else []), level
        for g in root.iter(SVG + "g"):
            if f"life-{level}" in g.get("class", "").split():
                assert g.find(f"{SVG}rect[@class='band {level}']") is not None


CLOCKS = [
    ("zh-Hans", {"clock": "true_solar", "zone": "Asia/Shanghai", "longitude": 121.47}, "真太阳时（东经121.47°）"),
    ("zh-Hant", {"clock": "mean_solar", "zone": "Asia/Taipei", "longitude": -0.5}, "平太陽時（西經0.5°）"),
    ("zh-Hans", {"clock": "civil", "zone": "Asia/Shanghai", "longitude": None}, "Asia/Shanghai 民用时"),
    ("en", {"clock": "true_solar", "zone": "UTC", "longitude": 87.6}, "True solar time (87.6°E)"),
    ("en", {"clock": "civil", "zone": "America/New_York", "longitude": None}, "America/New_York civil time"),
    ("en", None, "Solar "),
    ("vi", {"clock": "true_solar", "zone": "Asia/Ho_Chi_Minh", "longitude": 105.85},
     "Giờ mặt trời thực (kinh Đông 105.85°)"),
    ("ko", {"clock": "mean_solar", "zone": "Asia/Seoul", "longitude": 126.98},
     "평균태양시 (동경 126.98°)"),
    ("ja", {"clock": "civil", "zone": "Asia/Tokyo", "longitude": None}, "Asia/Tokyo 常用時"),
]


@pytest.mark.parametrize("lang,clock,named", CLOCKS)
def test_centre_names_the_clock(lang, clock, named):
    doc = next((d for d in DOCUMENTS.values() if d["lang"] == lang), None)
    if doc is None:  # no recorded document in this language: cast one
        import ziwei

        doc = ziwei.document(SOURCE_DIR / "examples" / "birth-1990-02-10-male.json", lang=lang)
        doc["birth"].pop("label", None)  # the clock's line comes first, as in the recorded ones
    centre = next(g for g in picture(doc, clock).iter(SVG + "g") if g.get("class") == "centre")
    first = "".join(next(centre.iter(SVG + "text")).itertext())
    assert first.startswith(named), first
