"""The SVG chart shows its characters on a machine without CJK fonts.

The pictures are rendered by headless Chromium whose fontconfig sees no CJK font at all (a
fonts.conf listing only the machine's other font folders). In the picture, every distinct
character is drawn with the picture's own font list and compared with the drawing of a
private-use character, which no font has and which therefore shows the missing-glyph box.
The picture without an embedded font must show boxes (so the check can fail), the picture
with its embedded font none.
"""

from __future__ import annotations

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR

EXAMPLES = SOURCE_DIR / "examples"
BIRTH = EXAMPLES / "birth-1990-02-10-male.json"
TARGET = EXAMPLES / "target-2024-07-01.json"
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
CHROMEDRIVER = shutil.which("chromedriver")
NOTO_CJK = pathlib.Path("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")

# Runs in the SVG document: draws each character with the chart's font list on a canvas and
# tells which ones come out exactly like the box of a character that no font has.
_BOX_SCRIPT = r"""
const [chars, done] = arguments;
const family = getComputedStyle(document.querySelector("text")).fontFamily;
const canvas = document.createElementNS("http://www.w3.org/1999/xhtml", "canvas");
canvas.width = canvas.height = 64;
const ctx = canvas.getContext("2d", {willReadFrequently: true});
function draw(c) {
  ctx.clearRect(0, 0, 64, 64);
  ctx.font = "48px " + family;
  ctx.textBaseline = "top";
  ctx.fillText(c, 4, 4);
  return ctx.getImageData(0, 0, 64, 64).data.join(",");
}
Promise.all([...document.fonts].map(f => f.load()))
  .then(() => document.fonts.load("48px " + family, chars.join("")))
  .then(() => document.fonts.ready)
  .then(() => {
    const box = draw("\uE000");
    done({family: family, boxes: chars.filter(c => draw(c) === box)});
  }, e => done({error: String(e)}));
"""


def _svg(tmp_path: pathlib.Path, font: str, name: str) -> pathlib.Path:
    out = tmp_path / name
    result = subprocess.run(
        [sys.executable, "-m", "ziwei", "chart", BIRTH, "--target", TARGET, "--format", "svg",
         "--svg-font", font, "-o", out], capture_output=True, text=True, env=dict(os.environ))
    assert result.returncode == 0, result.stderr
    return out


def _fontconfig_without_cjk(tmp_path: pathlib.Path) -> pathlib.Path:
    """A fonts.conf that lists every font folder of the machine except the CJK ones."""
    folders = []
    root = pathlib.Path("/usr/share/fonts")
    if root.is_dir():
        for folder in sorted(p for p in root.glob("*/*") if p.is_dir()):
            if "cjk" not in str(folder).lower() and "noto" not in str(folder).lower():
                folders.append(folder)
    empty = tmp_path / "no-fonts"
    empty.mkdir()
    conf = tmp_path / "fonts.conf"
    conf.write_text(
        '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig>\n'
        + "".join(f"  <dir>{f}</dir>\n" for f in [empty, *folders])
        + f"  <cachedir>{tmp_path / 'fc-cache'}</cachedir>\n</fontconfig>\n",
        encoding="utf-8")
    return conf


@pytest.fixture
def browser(tmp_path):
    if not (CHROMIUM and CHROMEDRIVER):
        pytest.skip("chromium and chromium-driver are not installed")
    webdriver = pytest.importorskip("selenium.webdriver")
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--no-first-run", "--disable-dev-shm-usage",
                 f"--user-data-dir={tmp_path / 'profile'}", "--window-size=1200,1400"):
        options.add_argument(flag)
    # The browser runs without the sanitizer runtimes that a sanitizer build preloads into
    # the interpreter, and with a fontconfig that knows no CJK font.
    env = {k: v for k, v in os.environ.items()
           if k != "LD_PRELOAD" and not k.startswith(("ASAN_", "UBSAN_", "LSAN_"))}
    env["FONTCONFIG_FILE"] = str(_fontconfig_without_cjk(tmp_path))
    driver = webdriver.Chrome(options=options, service=Service(CHROMEDRIVER, env=env))
    driver.set_script_timeout(60)
    yield driver
    driver.quit()


def _boxes(browser, svg: pathlib.Path, shot: pathlib.Path) -> tuple[set[str], str]:
    text = svg.read_text(encoding="utf-8")
    chars = sorted({c for c in text if not c.isascii() and not c.isspace()})
    browser.get(svg.as_uri())
    result = browser.execute_async_script(_BOX_SCRIPT, chars)
    assert "error" not in result, result
    browser.save_screenshot(str(shot))
    return set(result["boxes"]), result["family"]


@pytest.mark.skipif(not NOTO_CJK.is_file(), reason="fonts-noto-cjk is not installed")
def test_svg_shows_every_character_without_cjk_fonts(browser, tmp_path):
    plain = _svg(tmp_path, "none", "plain.svg")
    embedded = _svg(tmp_path, "auto", "embedded.svg")
    assert 'data-font="system"' in plain.read_text(encoding="utf-8")
    assert 'data-font="embedded"' in embedded.read_text(encoding="utf-8")

    # Without its font the browser has nothing for the Chinese text: the check sees boxes.
    plain_boxes, _ = _boxes(browser, plain, tmp_path / "plain.png")
    assert {"紫", "微", "命", "宫"} <= plain_boxes

    boxes, family = _boxes(browser, embedded, tmp_path / "embedded.png")
    assert family.startswith('"ZiweiChart"') or family.startswith("ZiweiChart")
    assert boxes == set()


def test_svg_without_a_font_warns_and_still_renders(tmp_path):
    env = dict(os.environ, ZIWEI_SVG_FONT=str(tmp_path / "missing.ttc"))
    out = tmp_path / "chart.svg"
    result = subprocess.run([sys.executable, "-m", "ziwei", "chart", BIRTH, "--format", "svg",
                             "-o", out], capture_output=True, text=True, env=env)
    assert result.returncode == 0, result.stderr
    assert "ziwei: warning: the SVG carries no font" in result.stderr
    assert "missing.ttc" in result.stderr
    text = out.read_text(encoding="utf-8")
    assert 'data-font="system"' in text and "@font-face" not in text


def test_svg_font_given_but_unusable_is_an_error(tmp_path):
    bad = tmp_path / "bad.ttf"
    bad.write_bytes(b"not a font")
    result = subprocess.run([sys.executable, "-m", "ziwei", "chart", BIRTH, "--format", "svg",
                             "--svg-font", bad], capture_output=True, text=True,
                            env=dict(os.environ))
    assert result.returncode == 1
    assert result.stderr.startswith("ziwei: error: SVG font: ")
    assert "bad.ttf" in result.stderr
