"""The chart page in a real headless Chromium, driven by Selenium, against `ziwei serve`
started on a free localhost port: the form, the twelve palaces and their stars, the time
strip, palace highlighting, bookmarkable URLs; a screenshot is kept as a CI artefact.

The browser, its driver and Selenium come from tools/test-packages.txt, which ./dev test
installs; elsewhere these tests are skipped unless ZIWEI_REQUIRE_BROWSER is set.
"""

import json
import os
import pathlib
import shutil
import sys
import time
import urllib.parse
import urllib.request

import pytest

from conftest import SOURCE_DIR, running_server

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
BIRTH = {"born": "1990-02-10 08:00", "tz": "Asia/Shanghai", "gender": "male",
         "target": "2024-07-01 12:00"}
# Environment the browser must not inherit: the sanitizer runtimes preloaded into the
# interpreter under test would be loaded into Chromium too.
_NOT_FOR_BROWSER = ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


def _missing() -> str | None:
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium is not installed"
    for path in (CHROMIUM, CHROMEDRIVER):
        if not os.access(path, os.X_OK):
            return f"{path} is not installed"
    return None


def _require():
    try:
        import ziwei.request  # noqa: F401
    except ImportError:
        pytest.skip("the page casts from civil time, which needs the calendar module")
    missing = _missing()
    if missing and os.environ.get("ZIWEI_REQUIRE_BROWSER"):
        pytest.fail(f"browser tests required but {missing}")
    if missing:
        pytest.skip(missing)


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    """`python3 -m ziwei serve` on a free port; yields its base URL."""
    _require()
    log = tmp_path_factory.mktemp("server") / "server.log"
    argv = lambda port: [sys.executable, "-m", "ziwei", "serve", "--port", str(port)]  # noqa: E731
    with running_server(argv, log, "/api/profiles") as port:
        yield f"http://127.0.0.1:{port}"


@pytest.fixture(scope="module")
def browser(server, tmp_path_factory):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--no-first-run", "--window-size=1500,1300",
                 f"--user-data-dir={tmp_path_factory.mktemp('chromium-profile')}"):
        options.add_argument(flag)
    env = {k: v for k, v in os.environ.items() if k not in _NOT_FOR_BROWSER}
    service = Service(executable_path=CHROMEDRIVER, env=env,
                      log_output=str(tmp_path_factory.mktemp("driver") / "chromedriver.log"))
    driver = webdriver.Chrome(options=options, service=service)
    driver.set_page_load_timeout(60)
    yield driver
    driver.quit()


def artefact_dir(tmp_path) -> pathlib.Path:
    folder = os.environ.get("ZIWEI_ARTIFACT_DIR")
    path = pathlib.Path(folder) if folder else tmp_path
    path.mkdir(parents=True, exist_ok=True)
    return path


def api_document(server, params) -> dict:
    with urllib.request.urlopen(server + "/api/chart?" + urllib.parse.urlencode(params)) as r:
        return json.load(r)


def wait(driver, condition, what, timeout=30):
    from selenium.webdriver.support.ui import WebDriverWait

    return WebDriverWait(driver, timeout).until(lambda d: condition(d), message=what)


def open_page(driver, server, query=""):
    driver.get(server + "/" + query)
    wait(driver, lambda d: d.find_element("tag name", "body").get_attribute("data-ready") == "1",
         "page ready")


def casts(driver) -> int:
    return int(driver.find_element("id", "chart").get_attribute("data-casts") or 0)


def wait_cast(driver, before: int):
    wait(driver, lambda d: casts(d) > before, "chart redrawn")


def fill(driver, name, value):
    field = driver.find_element("name", name)
    if field.tag_name == "select":
        from selenium.webdriver.support.ui import Select

        Select(field).select_by_value(value)
    else:
        field.clear()
        field.send_keys(value)


def cast_from_form(driver, server, values):
    open_page(driver, server)
    for name, value in values.items():
        fill(driver, name, value)
    before = casts(driver)
    driver.find_element("id", "cast").click()
    wait_cast(driver, before)


def flow_texts(driver) -> list[str]:
    """What the chart shows of the flows: the flow-star lines and the layers' tags."""
    return [e.text for e in driver.find_elements("css selector", "#chart text.flow, #chart text.tags")]


def strip_values(driver) -> dict[str, str]:
    return {li.get_attribute("data-unit"): li.find_element("class name", "unit-value").text
            for li in driver.find_elements("css selector", "#units li")}


def test_form_casts_twelve_palaces_with_their_stars(browser, server, tmp_path):
    cast_from_form(browser, server, BIRTH)
    doc = api_document(server, BIRTH)
    palaces = browser.find_elements("css selector", "#chart g.palace")
    assert len(palaces) == 12
    # The stars a chart shows: a display group's other choice is left out of the picture.
    names = {s["id"]: s["key"] for s in doc["stars"] if s.get("shown", True)}
    for g in palaces:
        palace = doc["palaces"][int(g.get_attribute("data-palace"))]
        assert palace["name"] in g.text
        shown = {e.get_attribute("data-star") for e in g.find_elements("css selector", ".star[data-star]")}
        assert shown == {names[i] for i in palace["stars"] if i in names}, palace["key"]
    # Every star's name is drawn: 紫微 somewhere, in the palace the document puts it.
    ziwei = next(s for s in doc["stars"] if s["key"] == "ziwei")
    g = browser.find_element("css selector", f'#chart g.palace[data-branch="{ziwei["branch"]}"]')
    assert "紫微" in g.text
    # 2024-07-01 is a 丙寅 day of the 甲辰 year (published almanac), 12:00 a 甲午 hour.
    strip = strip_values(browser)
    assert "甲辰" in strip["year"] and "丙寅" in strip["day"] and "甲午" in strip["hour"], strip
    # The URL holds the birth and the target.
    query = urllib.parse.parse_qs(urllib.parse.urlparse(browser.current_url).query)
    assert {k: v[0] for k, v in query.items()} == BIRTH
    # Every resource the page loaded came from this server.
    urls = browser.execute_script(
        "return performance.getEntriesByType('resource').map(e => e.name)")
    assert urls and all(u.startswith(server + "/") for u in urls), urls
    browser.save_screenshot(str(artefact_dir(tmp_path) / "web-chart.png"))


def test_time_strip_steps_the_flows(browser, server, tmp_path):
    cast_from_form(browser, server, BIRTH)
    from selenium.webdriver.common.keys import Keys

    start_flows, start = flow_texts(browser), strip_values(browser)
    steps = [
        # (how, level whose value must change, levels that must stay)
        (lambda: browser.find_element("css selector", '#units li[data-unit="year"] .step-next').click(),
         "year", ["decade"]),
        (lambda: browser.find_element("tag name", "body").send_keys(Keys.ARROW_RIGHT), "year", []),
        (lambda: browser.find_element("tag name", "body").send_keys(Keys.ARROW_DOWN, Keys.ARROW_RIGHT),
         "month", ["year"]),
        (lambda: browser.find_element("css selector", '#units li[data-unit="day"] .step-back').click(),
         "day", ["decade"]),
        (lambda: browser.find_element("css selector", '#units li[data-unit="hour"] .step-next').click(),
         "hour", ["decade", "year"]),
        (lambda: browser.find_element("css selector", '#units li[data-unit="decade"] .step-next').click(),
         "decade", []),
    ]
    targets = [browser.find_element("name", "target").get_attribute("value")]
    for act, changed, kept in steps:
        before_values, before = strip_values(browser), casts(browser)
        act()
        wait_cast(browser, before)
        after = strip_values(browser)
        assert after[changed] != before_values[changed], (changed, before_values, after)
        for level in kept:
            assert after[level] == before_values[level], (level, before_values, after)
        targets.append(browser.find_element("name", "target").get_attribute("value"))
    assert targets[1].startswith("2025-") and targets[2].startswith("2026-")
    assert flow_texts(browser) != start_flows and strip_values(browser) != start
    # The page shows what the API gives for the target it reached.
    query = urllib.parse.parse_qs(urllib.parse.urlparse(browser.current_url).query)
    assert query["target"] == [targets[-1]]
    doc = api_document(server, {**BIRTH, "target": targets[-1]})
    yearly = next(l for l in doc["flow"]["layers"] if l["level_name"] == "yearly")
    assert yearly["period_pillar"]["ganzhi_zh"] in strip_values(browser)["year"]
    daily = next(l for l in doc["flow"]["layers"] if l["level_name"] == "daily")
    assert daily["period_pillar"]["ganzhi_zh"] in strip_values(browser)["day"]
    browser.save_screenshot(str(artefact_dir(tmp_path) / "web-chart-stepped.png"))


def test_palace_click_highlights_its_group(browser, server, tmp_path):
    cast_from_form(browser, server, BIRTH)
    doc = api_document(server, BIRTH)
    life = browser.find_element("css selector", '#chart g.palace[data-palace="0"]')
    life.find_element("css selector", "text.palace-name").click()
    wait(browser, lambda d: "sel-self" in life.get_attribute("class"), "life palace selected")
    title = browser.find_element("id", "palace-title").text
    assert doc["palaces"][0]["name"] in title
    palace = doc["palaces"][0]
    if "three_sides" not in palace:
        pytest.skip("the chart document does not carry three_sides yet")
    marked = {int(g.get_attribute("data-palace")): g.get_attribute("class")
              for g in browser.find_elements("css selector", "#chart g.palace")}
    self_, opposite, *trines = palace["three_sides"]
    assert "sel-opposite" in marked[opposite]
    assert all("sel-trine" in marked[t] for t in trines)
    assert sum("sel-" in c for c in marked.values()) == len(palace["three_sides"])
    items = browser.find_elements("css selector", "#palace-flying li")
    assert [i.get_attribute("data-kind") for i in items] == ["lu", "quan", "ke", "ji"]
    for item in items:
        entry = palace["flying_transforms"][item.get_attribute("data-kind")]
        if entry["star"]:
            assert entry["star"]["name"] in item.text
    browser.save_screenshot(str(artefact_dir(tmp_path) / "web-chart-palace.png"))


def test_bookmarked_url_draws_the_chart(browser, server):
    query = {"born": "1984-07-15 21:30", "tz": "Asia/Taipei", "gender": "female",
             "target": "2030-01-01 09:00"}
    open_page(browser, server, "?" + urllib.parse.urlencode(query))
    wait(browser, lambda d: casts(d) >= 1, "chart drawn from the URL")
    assert len(browser.find_elements("css selector", "#chart g.palace")) == 12
    assert browser.find_element("name", "born").get_attribute("value") == query["born"]
    assert browser.find_element("name", "gender").get_attribute("value") == "female"
    doc = api_document(server, query)
    assert browser.find_element("id", "strip-target").text.startswith("流运 2030-01-01 09:00")
    decade = doc["flow"]["result"]["decade"]
    assert f"{decade['start_age']}-{decade['end_age']}" in strip_values(browser)["decade"]


def test_bad_field_is_named_on_the_form(browser, server):
    open_page(browser, server)
    fill(browser, "born", "1990-02-30 08:00")
    browser.find_element("id", "cast").click()
    error = wait(browser, lambda d: d.find_element("id", "error").is_displayed()
                 and d.find_element("id", "error"), "error shown")
    assert "born" in error.text and "1990-02-30" in error.text
    assert "bad" in browser.find_element("name", "born").get_attribute("class")
    assert casts(browser) == 0


def test_other_schools_differences_are_shown_beside_the_chart(browser, server, tmp_path):
    values = {"born": "1985-03-21 14:30", "tz": "Asia/Shanghai", "gender": "male",
              "compare": "zhongzhou"}
    cast_from_form(browser, server, values)
    box = wait(browser, lambda d: d.find_element("id", "comparison").is_displayed()
               and d.find_element("id", "comparison"), "comparison shown")
    # An empty target is now: the page's chart has the flows of the target it filled in.
    query = {**values, "target": browser.find_element("name", "target").get_attribute("value")}
    with urllib.request.urlopen(server + "/api/compare?" + urllib.parse.urlencode(query)) as r:
        want = json.load(r)
    assert want["differences"], "the worked birth differs between the schools"
    rows = box.find_elements("css selector", "tbody tr")
    assert [[td.text for td in row.find_elements("tag name", "td")] for row in rows] == [
        [d["kind_name"], d["item"], *d["texts"]] for d in want["differences"]]
    heads = [th.text for th in box.find_elements("css selector", "thead th")]
    assert heads[2:] == ["standard", "zhongzhou"]
    assert any(row.get_attribute("data-key") == "suiqian_suipo" for row in rows)
    # The address keeps the comparison; opening it again shows the same table.
    assert "compare=zhongzhou" in browser.current_url
    browser.execute_script("arguments[0].scrollIntoView()", box)
    browser.save_screenshot(str(artefact_dir(tmp_path) / "web-compare.png"))
    fill(browser, "compare", "")
    before = casts(browser)
    browser.find_element("id", "cast").click()
    wait_cast(browser, before)
    assert not browser.find_element("id", "comparison").is_displayed()


# Boxes of the chart's text elements as laid out on the page, and the pairs drawn over each
# other (a glyph box holds the whole ascent and descent, so neighbouring lines touch).
_CHART_OVERLAPS = r"""
const boxes = [...document.querySelectorAll("#chart text")].map(t => {
  const b = t.getBoundingClientRect();
  return {text: t.textContent, l: b.left, t: b.top, r: b.right, b: b.bottom};
}).filter(b => b.r > b.l && b.text.trim());
const hits = [];
for (let i = 0; i < boxes.length; i++) {
  for (let j = i + 1; j < boxes.length; j++) {
    const a = boxes[i], b = boxes[j];
    const w = Math.min(a.r, b.r) - Math.max(a.l, b.l), h = Math.min(a.b, b.b) - Math.max(a.t, b.t);
    if (w > 1 && h > 0.3 * Math.min(a.b - a.t, b.b - b.t)) hits.push([a.text, b.text]);
  }
}
return hits;
"""


# The life palace of the worked birth is 丙戌: Bính Tuất in Hán-Việt, 병술 in Hangul; its 禄
# is Lộc, 록.
@pytest.mark.parametrize("lang,life,pillar,lu", [("vi", "Mệnh", "Bính Tuất", "Lộc"),
                                                 ("ko", "명궁", "병술", "록"),
                                                 ("ja", "命宮", "丙戌", "禄")])
def test_chart_in_vietnamese_korean_japanese_on_the_page(browser, server, tmp_path, lang, life,
                                                         pillar, lu):
    query = {"born": "1990-02-10 08:00", "tz": "Asia/Shanghai", "gender": "male",
             "target": "2024-07-01 12:00", "lang": lang}
    open_page(browser, server, "?" + urllib.parse.urlencode(query))
    wait(browser, lambda d: casts(d) >= 1, f"chart in {lang}")
    assert browser.find_element("name", "lang").get_attribute("value") == lang
    doc = api_document(server, query)
    names = [e.text for e in browser.find_elements("css selector", "#chart .palace-name")]
    assert any(n.startswith(life) for n in names)
    assert all(any(n.startswith(p["name"]) for n in names) for p in doc["palaces"])
    assert browser.execute_script(_CHART_OVERLAPS) == []
    # The palace's details name its pillar and the transforms in the language too.
    browser.find_element("css selector", '#chart g.palace[data-palace="0"] text.palace-name').click()
    wait(browser, lambda d: d.find_element("id", "palace-info").is_displayed(), "palace details")
    assert browser.find_element("id", "palace-title").text == f"{life} {pillar}"
    assert browser.find_element("css selector", "#palace-flying li").text.startswith(lu + " ")
    browser.save_screenshot(str(artefact_dir(tmp_path) / f"web-chart-{lang}.png"))


# ---------------------------------------------------------------------------
# What a person sees at a desktop's and a phone's size, in every language.

DESKTOP = (1400, 1000)
PHONE = (390, 844)
CJK = r"[\u3400-\u9fff\uf900-\ufaff]"
LATIN = r"[A-Za-z]"
HANGUL = r"[\u1100-\u11ff\u3130-\u318f\uac00-\ud7af]"
KANA = r"[\u3040-\u30ff]"
# Scripts a page in each language never shows, beyond the proper names allowed.
FOREIGN = {"zh-Hans": (LATIN, HANGUL, KANA), "zh-Hant": (LATIN, HANGUL, KANA),
           "en": (CJK, HANGUL, KANA), "vi": (CJK, HANGUL, KANA), "ko": (LATIN, CJK, KANA),
           "ja": (LATIN, HANGUL)}
# Korean tells two stars of the same reading apart by the later one's hanja: 천상(天傷).
HANJA_ASIDE = r"\(" + CJK + r"+\)"
ZONE = r"\b[A-Z][A-Za-z]+/[A-Za-z_]+"  # a zone's name (Asia/Seoul) is a proper name


@pytest.fixture
def sized(browser):
    """Sets the page's viewport to (width, height) exactly; restores the window after."""
    def size(width, height, mobile=False):
        browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
    yield size
    browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def rect(driver, element) -> dict:
    return driver.execute_script("const r = arguments[0].getBoundingClientRect();"
                                 "return {left: r.left, top: r.top, right: r.right, bottom: r.bottom};",
                                 element)


def test_whole_chart_beside_the_form_at_desktop_size(browser, server, sized, tmp_path):
    sized(*DESKTOP)
    cast_from_form(browser, server, BIRTH)
    width, height = DESKTOP
    cells = browser.find_elements("css selector", "#chart g.palace rect.cell")
    assert len(cells) == 12
    for cell in cells:
        r = rect(browser, cell)
        assert 0 <= r["left"] and r["right"] <= width and 0 <= r["top"] and r["bottom"] <= height, r
    form, chart = (rect(browser, browser.find_element("id", i)) for i in ("birth-form", "chart"))
    assert form["right"] <= chart["left"]  # side by side
    strip = rect(browser, browser.find_element("id", "strip"))
    assert 0 <= strip["top"] and strip["bottom"] <= height
    # A palace's opposite and trines stay in view once it is chosen: every cell is.
    browser.find_element("css selector", '#chart g.palace[data-palace="0"] text.palace-name').click()
    wait(browser, lambda d: d.find_element("id", "palace-info").is_displayed(), "palace details")
    info = rect(browser, browser.find_element("id", "palace-info"))
    assert info["left"] >= chart["right"] - 1 and info["bottom"] <= height
    browser.save_screenshot(str(artefact_dir(tmp_path) / "web-desktop-1400x1000.png"))


def test_phone_shows_the_chart_right_after_cast(browser, server, sized, tmp_path):
    sized(*PHONE, mobile=True)
    cast_from_form(browser, server, BIRTH)
    width, height = PHONE
    chart = rect(browser, browser.find_element("id", "chart"))
    assert 0 <= chart["top"] < height / 3, chart
    assert not browser.find_element("id", "birth-form").is_displayed()
    summary = browser.find_element("id", "form-summary")
    assert summary.is_displayed() and BIRTH["born"] in summary.text
    # The smallest text of the picture (12 units) is drawn at 11 px or more.
    scale = browser.execute_script(
        "const s = document.querySelector('#chart svg');"
        "return s.getBoundingClientRect().width / s.viewBox.baseVal.width;")
    assert 12 * scale >= 11, scale
    browser.save_screenshot(str(artefact_dir(tmp_path) / "web-phone-after-cast.png"))
    # A tapped palace's details show on the screen beside the chart.
    palace = browser.find_element("css selector", '#chart g.palace[data-palace="0"] text.palace-name')
    browser.execute_script("arguments[0].scrollIntoView({block: 'center', inline: 'center'})", palace)
    palace.click()
    info = browser.find_element("id", "palace-info")
    wait(browser, lambda d: info.is_displayed(), "palace details")
    r = rect(browser, info)
    assert 0 <= r["top"] and r["bottom"] <= height + 1 and r["right"] <= width + 1, r
    browser.save_screenshot(str(artefact_dir(tmp_path) / "web-phone-palace.png"))
    # The summary opens the form again.
    summary.click()
    wait(browser, lambda d: d.find_element("id", "birth-form").is_displayed(), "form opened")


OVERLAP_SCRIPT = """
const boxes = [...document.querySelectorAll(arguments[0])].map((el) => {
  const r = el.getBoundingClientRect();
  const cell = el.closest('g.palace');
  const frame = cell ? cell.querySelector('rect.cell').getBoundingClientRect()
                     : document.querySelector('#chart g.centre rect')?.getBoundingClientRect();
  return {text: el.textContent, l: r.left, t: r.top, r: r.right, b: r.bottom,
          frame: frame && el.closest('#chart') ? [frame.left, frame.top, frame.right, frame.bottom] : null};
}).filter((b) => b.r > b.l && b.b > b.t);
const slack = 0.5, hits = [];
for (let i = 0; i < boxes.length; i++) {
  const a = boxes[i];
  if (a.frame && (a.l < a.frame[0] - slack || a.r > a.frame[2] + slack ||
                  a.t < a.frame[1] - slack || a.b > a.frame[3] + slack)) hits.push(['outside', a.text]);
  for (let j = i + 1; j < boxes.length; j++) {
    const b = boxes[j];
    const w = Math.min(a.r, b.r) - Math.max(a.l, b.l), h = Math.min(a.b, b.b) - Math.max(a.t, b.t);
    // A glyph box holds the font's whole ascent and descent (about 1.45 em for CJK fonts),
    // so boxes of lines 17 units apart touch; text on top of text overlaps far more.
    if (w > 1 && h > 0.3 * Math.min(a.b - a.t, b.b - b.t)) hits.push([a.text, b.text]);
  }
}
return hits;
"""


def page_languages(server) -> list[str]:
    with urllib.request.urlopen(server + "/api/profiles") as r:
        return json.load(r)["languages"]


def _check_script(lang: str, texts: list[str], allowed: list[str]) -> list[str]:
    """Texts holding a script the language does not write: Latin letters in a Chinese,
    Korean or Japanese page, Chinese characters in an English or Vietnamese one, Hangul
    outside Korean, kana outside Japanese."""
    import re

    out = []
    for text in texts:
        bare = text
        for word in sorted(allowed, key=len, reverse=True):
            bare = bare.replace(word, "")
        bare = re.sub(ZONE, "", bare)
        if lang == "ko":
            bare = re.sub(HANJA_ASIDE, "", bare)
        if any(re.search(pattern, bare) for pattern in FOREIGN[lang]):
            out.append(text)
    return out


# Every text a person meets on the page: what is drawn (the chart's SVG text too), the
# options of the selects shown, the placeholders, the buttons' tips, the tab's title.
PAGE_TEXTS = """
// (The inside of a closed <details> has boxes but is not drawn: checkVisibility knows.)
const shown = (el) => el.checkVisibility();
const out = document.body.innerText.split("\\n");
for (const el of document.querySelectorAll("#chart text")) out.push(el.textContent);
for (const el of document.querySelectorAll("select")) {
  if (shown(el)) for (const o of el.options) out.push(o.textContent);
}
for (const el of document.querySelectorAll("input[placeholder]")) if (shown(el)) out.push(el.placeholder);
for (const el of document.querySelectorAll("button[title], [aria-label]")) {
  if (shown(el)) out.push(el.title || "", el.getAttribute("aria-label") || "");
}
out.push(document.title);
return out.filter((s) => s.trim());
"""


def _english_words(driver) -> list[str]:
    """The English page's own words (its table in app.js), cut at their {placeholders}."""
    import re

    phrases = []
    for value in driver.execute_script("return WORDS.en").values():
        for text in value if isinstance(value, list) else [value]:
            phrases += [part.strip(" :,()↔←→↑↓-") for part in re.split(r"\{\w+\}", text)]
    return sorted({p for p in phrases if re.search(LATIN, p)})


def _english_on_page(texts: list[str], phrases: list[str]) -> list[tuple[str, str]]:
    import re

    return [(phrase, text) for text in texts for phrase in phrases
            if re.search(r"(?<![A-Za-z])" + re.escape(phrase) + r"(?![A-Za-z])", text, re.I)]


@pytest.mark.parametrize("size", [DESKTOP, PHONE], ids=["desktop", "phone"])
def test_no_text_overlaps_and_no_mixed_languages(browser, server, sized, tmp_path, size):
    sized(*size, mobile=size == PHONE)
    languages = page_languages(server)
    open_page(browser, server)
    # Every language of the chart has the page's words, all of them: a missing table or
    # word would show the English one.
    keys = browser.execute_script(
        "return Object.fromEntries(Object.entries(WORDS).map(([k, v]) => [k, Object.keys(v).sort()]))")
    assert sorted(keys) == sorted(languages)
    assert all(keys[lang] == keys["en"] for lang in languages), keys
    english = _english_words(browser)
    for lang in languages:
        query = {**BIRTH, "lang": lang}
        open_page(browser, server, "?" + urllib.parse.urlencode(query))
        wait(browser, lambda d: casts(d) >= 1, f"chart in {lang}")
        browser.find_element("css selector", '#chart g.palace[data-palace="3"] text.palace-name').click()
        hits = browser.execute_script(OVERLAP_SCRIPT, "#chart text")
        assert not hits, (lang, hits[:10])
        hits = browser.execute_script(OVERLAP_SCRIPT, "#units li, #strip-target, #palace-info li")
        assert not hits, (lang, hits[:10])
        # Nothing runs past its box in the strip.
        overflow = browser.execute_script(
            "return [...document.querySelectorAll('#units li')]"
            ".filter((li) => li.scrollWidth > li.clientWidth + 1).map((li) => li.textContent)")
        assert not overflow, (lang, overflow)
        texts = browser.execute_script(PAGE_TEXTS)
        # Proper names: the zone, the file formats, each language's own name, the profiles.
        names = [o.get_attribute("textContent") for o in browser.find_elements(
            "css selector", "#lang option, #profile option")]
        mixed = _check_script(lang, texts, [BIRTH["tz"], "SVG", "PNG", *names])
        assert not mixed, (lang, mixed[:10])
        if lang != "en":
            found = _english_on_page(texts, english)
            assert not found, (lang, found[:10])
        browser.save_screenshot(str(artefact_dir(tmp_path) / f"web-{lang}-{size[0]}x{size[1]}.png"))


def test_strip_steps_across_summer_time_changes(browser, server, sized, tmp_path):
    sized(*DESKTOP)
    query = {"born": "1990-06-01 12:00", "tz": "America/New_York", "gender": "female",
             "target": "2021-03-13 02:30"}
    open_page(browser, server, "?" + urllib.parse.urlencode(query))
    wait(browser, lambda d: casts(d) >= 1, "chart drawn")
    targets = []
    for _ in range(3):
        before = casts(browser)
        browser.find_element("css selector", '#units li[data-unit="day"] .step-next').click()
        wait_cast(browser, before)
        targets.append(browser.find_element("name", "target").get_attribute("value"))
        assert not browser.find_element("id", "error").is_displayed()
        if len(targets) == 1:
            note = browser.find_element("id", "strip-note")
            assert note.is_displayed() and "2021-03-14 02:30" in note.text, note.text
    # 02:30 of the 14th does not exist there: the first minute after the gap is 03:00.
    assert targets == ["2021-03-14 03:00", "2021-03-15 03:00", "2021-03-16 03:00"]
    assert browser.find_element("id", "strip-target").text.startswith("流运 2021-03-16 03:00")
    browser.save_screenshot(str(artefact_dir(tmp_path) / "web-strip-summer-time.png"))
    # Into the repeated hour of November: the step names its reading, and the chart follows.
    open_page(browser, server, "?" + urllib.parse.urlencode({**query, "target": "2021-11-06 01:30"}))
    wait(browser, lambda d: casts(d) >= 1, "chart drawn")
    before = casts(browser)
    browser.find_element("css selector", '#units li[data-unit="day"] .step-next').click()
    wait_cast(browser, before)
    assert browser.find_element("name", "target").get_attribute("value") == "2021-11-07 01:30"
    assert browser.find_element("name", "fold").get_attribute("value") == "0"
    assert "fold 1" in browser.find_element("id", "strip-note").text


def test_target_defaults_to_now_in_the_zone(browser, server, sized):
    import datetime as dt
    import zoneinfo

    sized(*DESKTOP)
    open_page(browser, server)
    for name, value in {**BIRTH, "tz": "Pacific/Kiritimati", "target": ""}.items():
        fill(browser, name, value)
    before = casts(browser)
    browser.find_element("id", "cast").click()
    wait_cast(browser, before)
    # Kiritimati's clock is 14 hours ahead of UTC, whatever the browser's zone.
    now = dt.datetime.now(zoneinfo.ZoneInfo("Pacific/Kiritimati"))
    shown = dt.datetime.strptime(browser.find_element("name", "target").get_attribute("value"),
                                 "%Y-%m-%d %H:%M")
    assert abs(shown - now.replace(tzinfo=None, second=0, microsecond=0)) <= dt.timedelta(minutes=2)
    assert browser.find_element("id", "strip").is_displayed()


def test_errors_beside_the_field_and_above_the_chart(browser, server, sized, tmp_path):
    sized(*DESKTOP)
    cast_from_form(browser, server, BIRTH)
    fill(browser, "clock", "true_solar")
    fill(browser, "longitude", "")
    browser.find_element("id", "cast").click()
    error = wait(browser, lambda d: d.find_element("id", "error").is_displayed()
                 and d.find_element("id", "error"), "error shown")
    assert "longitude" in error.text
    longitude = browser.find_element("name", "longitude")
    assert "bad" in longitude.get_attribute("class")
    assert "bad" not in browser.find_element("name", "born").get_attribute("class")
    beside = browser.find_element("css selector", "#longitude + .field-error")
    assert beside.is_displayed() and "longitude" in beside.text
    # Above the chart, and the old chart greyed out.
    assert rect(browser, error)["bottom"] <= rect(browser, browser.find_element("id", "chart"))["top"]
    assert "stale" in browser.find_element("id", "chart").get_attribute("class")
    # A placeholder is not taken for a value: it is marked as an example.
    assert longitude.get_attribute("placeholder").startswith(("如", "e.g."))
    browser.save_screenshot(str(artefact_dir(tmp_path) / "web-error-longitude.png"))
    fill(browser, "longitude", "121.47")
    before = casts(browser)
    browser.find_element("id", "cast").click()
    wait_cast(browser, before)
    assert "stale" not in browser.find_element("id", "chart").get_attribute("class")
    assert not browser.find_elements("css selector", ".field-error")
    assert "真太阳时" in browser.find_element("css selector", "#chart g.centre").text


def test_practitioner_view(browser, server, sized, tmp_path):
    sized(*DESKTOP)
    cast_from_form(browser, server, BIRTH)
    doc = api_document(server, BIRTH)
    layers = {l["level_name"]: l["life_palace"] for l in doc["flow"]["layers"]}
    for level in ("decade", "yearly", "monthly"):
        marked = browser.find_elements("css selector", f"#chart g.palace.life-{level}")
        assert [int(g.get_attribute("data-branch")) for g in marked] == [layers[level]], level
        band = marked[0].find_element("css selector", f"rect.band.{level}")
        assert band.value_of_css_property("stroke") not in ("none", "")
    # The clock is named in the centre: here the zone's civil time.
    assert "Asia/Shanghai 民用时" in browser.find_element("css selector", "#chart g.centre").text
    # The three sides and four directions as lines, on request.
    browser.find_element("id", "sides-lines").click()
    lines = browser.find_elements("css selector", "#chart g.side-lines line")
    assert len(lines) == 4  # self-opposite, self to each trine, trine to trine
    # Downloads: the server's SVG with its font, and a PNG drawn here.
    href = browser.find_element("id", "download-svg").get_attribute("href")
    assert "format=svg" in href and "svg_font" not in href
    browser.find_element("id", "download-png").click()
    wait(browser, lambda d: int(d.find_element("id", "chart").get_attribute("data-png") or 0) > 10000,
         "PNG drawn")
    # The print stylesheet leaves the chart alone on the page.
    browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
    try:
        assert not browser.find_element("id", "birth-form").is_displayed()
        assert browser.find_element("id", "chart").is_displayed()
    finally:
        browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": ""})
    browser.save_screenshot(str(artefact_dir(tmp_path) / "web-practitioner.png"))


def test_school_options_grouped_and_folded(browser, server, sized):
    sized(*DESKTOP)
    open_page(browser, server)
    browser.find_element("css selector", "#school summary").click()
    groups = browser.find_elements("css selector", "#choices details.choice-group")
    assert groups and not any(g.get_attribute("open") for g in groups)
    names = [e.get_attribute("textContent") for e in
             browser.find_elements("css selector", "#choices .choice-name")]
    assert names and not any("." in n or "option1" in n for n in names), names[:10]
    for select in browser.find_elements("css selector", "#choices select"):
        assert all(o.get_attribute("textContent") != "option1"
                   for o in select.find_elements("tag name", "option"))


def _school_rows(driver) -> list[dict]:
    """Each row of the school-options panel as a person reads it."""
    return driver.execute_script("""
      return [...document.querySelectorAll('#choices label.choice')].map((l) => ({
        group: l.closest('details').dataset.group,
        field: l.querySelector('select').dataset.field,
        component: l.querySelector('select').dataset.component,
        name: l.querySelector('.choice-name').textContent,
        description: l.querySelector('.choice-description').textContent,
        options: [...l.querySelectorAll('option')].slice(1).map((o) => ({
          value: o.value, text: o.textContent, title: o.title})),
      }));""")


@pytest.mark.parametrize("lang,suffix,whole,folded", [
    ("zh-Hans", "", "全部", "项为默认"), ("en", "_en", "All", "at their defaults")])
def test_school_options_show_the_profiles_words(browser, server, sized, tmp_path, lang, suffix,
                                                whole, folded):
    """Options read as the profile's own words say (checked against its files as Python's
    TOML reader reads them), grouped by what they change, one line each, defaults folded."""
    import tomllib

    folder = SOURCE_DIR / "profiles" / "standard"
    doc = tomllib.loads((folder / "profile.toml").read_text(encoding="utf-8"))
    words = {(w["component"], w["option"]): w for w in doc["options"]}
    stars = tomllib.loads((folder / "stars.toml").read_text(encoding="utf-8"))
    star_names = {e["key"]: e["name" + suffix]
                  for e in stars["natal_stars"] + stars["flow_stars"]}
    stems = dict(zip(("jia", "yi", "bing", "ding", "wu", "ji", "geng", "xin", "ren", "gui"),
                     "甲乙丙丁戊己庚辛壬癸" if lang == "zh-Hans" else
                     ("Jia", "Yi", "Bing", "Ding", "Wu", "Ji", "Geng", "Xin", "Ren", "Gui")))
    sized(*DESKTOP)
    open_page(browser, server, "?" + urllib.parse.urlencode({"lang": lang}))
    browser.find_element("css selector", "#school summary").click()
    groups = browser.find_elements("css selector", "#choices details.choice-group")
    assert {g.get_attribute("data-group") for g in groups} == {
        "placement", "brightness", "sihua", "longevity", "display"}
    for g in groups:  # folded, the summary counting the options at their defaults
        assert not g.get_attribute("open")
        assert folded in g.find_element("tag name", "summary").get_attribute("textContent")
    rows = _school_rows(browser)
    for row in rows:
        if row["field"] == "display":
            assert row["group"] == "display" and star_names["jiekong"] in row["name"], row
            assert [o["text"] for o in row["options"]] == [
                star_names["jiekong"], f"{star_names['jielu']} / {star_names['kongwang']}"]
            continue
        component, _, key = row["component"].partition(".")
        rule = component.removesuffix("_default")
        assert row["group"] == rule, row
        # Named by the star or stem it is for, or as the whole component.
        assert row["name"] == (stems[key] if rule == "sihua" and key else
                               star_names[key] if key else whole), row
        # Each option by its label, its one-line description as its title; the row's line
        # tells what the default does until another option is chosen.
        for option in row["options"]:
            w = words[(rule, option["value"].split("=")[1])]
            assert (option["text"], option["title"]) == (
                w["label" + suffix], w["description" + suffix]), row
        assert row["description"] == words[(rule, "option1")]["description" + suffix]
        assert "\n" not in row["description"]
    # Choosing an option in its group: the line tells what the option does and the group's
    # summary no longer says all are at their defaults.
    from selenium.webdriver.support.ui import Select

    group = browser.find_element("css selector", '#choices details[data-group="placement"]')
    group.find_element("tag name", "summary").click()
    select = group.find_element("css selector", 'select[data-component="placement.tianma"]')
    Select(select).select_by_value("placement.tianma=by_month")
    assert folded not in group.find_element("tag name", "summary").get_attribute("textContent")
    line = select.find_element("xpath", "..").find_element("css selector", ".choice-description")
    assert line.get_attribute("textContent") == words[("placement", "by_month")]["description" + suffix]
    browser.execute_script("arguments[0].scrollIntoView()", select)
    browser.save_screenshot(str(artefact_dir(tmp_path) / f"web-school-options-{lang}.png"))

