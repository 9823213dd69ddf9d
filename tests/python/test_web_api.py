"""The web API at the HTTP level (Starlette's test client): documents, bounds, errors."""

import json
import os
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR

pytest.importorskip("starlette")
try:  # the test client's HTTP library: httpx2, or httpx before it
    import httpx2  # noqa: F401
except ImportError:
    pytest.importorskip("httpx")
from starlette.testclient import TestClient  # noqa: E402

EXAMPLES = SOURCE_DIR / "examples"
BIRTH = EXAMPLES / "birth-1990-02-10-male.json"
TARGET = EXAMPLES / "target-2024-07-01.json"
CIVIL = {"born": "1990-02-10 08:00", "tz": "Asia/Shanghai", "gender": "male",
         "target": "2024-07-01 12:00"}


@pytest.fixture(scope="module")
def client():
    from ziwei.web import create_app

    with TestClient(create_app(), raise_server_exceptions=False) as c:
        yield c


@pytest.fixture(scope="module")
def calendar():
    return pytest.importorskip("ziwei.request")


def load(path):
    return json.loads(path.read_text(encoding="utf-8"))


def run_cli(*args):
    out = subprocess.run([sys.executable, "-m", "ziwei", *map(str, args)], env=dict(os.environ),
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    return out.stdout


# ---------------------------------------------------------------------------
# Documents: what the chart command prints, served.

@pytest.mark.parametrize("fmt", ["json", "svg", "text"])
def test_body_moments_give_the_chart_commands_output(client, fmt):
    r = client.post("/api/chart", json={"birth": load(BIRTH), "target": load(TARGET),
                                        "format": fmt, "svg_font": "none"})
    assert r.status_code == 200, r.text
    expected = run_cli("chart", BIRTH, "--target", TARGET, "--format", fmt, "--svg-font", "none")
    if fmt == "json":
        got, want = r.json(), json.loads(expected)
        # The sources differ (a request has no file name) and a catalog's generation counts
        # the loads of its process; everything the engine gave agrees.
        for doc in (got, want):
            doc["birth"].pop("label"), doc["flow"]["target"].pop("label")
            doc["profile"].pop("generation")
        assert got == want
        assert r.headers["content-type"] == "application/json"
    else:
        assert r.text == expected
        assert r.headers["content-type"].startswith(
            "image/svg+xml" if fmt == "svg" else "text/plain")


def test_options_select_the_profile_school(client):
    base = client.post("/api/chart", json={"birth": load(BIRTH)}).json()
    other = client.post("/api/chart", json={"birth": load(BIRTH),
                                            "option": ["placement.tianma=by_month"]}).json()
    assert other["profile"]["selection"] == {"placement": {"tianma": "by_month"}}
    expected = run_cli("chart", BIRTH, "--option", "placement.tianma=by_month", "--format", "json")
    tianma = next(s for s in other["stars"] if s["key"] == "tianma")
    assert tianma == next(s for s in json.loads(expected)["stars"] if s["key"] == "tianma")
    assert base["profile"]["selection"] == {}


def test_civil_query_gives_the_same_chart_as_the_command(client, calendar):
    r = client.get("/api/chart", params=CIVIL)
    assert r.status_code == 200, r.text
    doc = r.json()
    want = json.loads(run_cli("chart", "--born", CIVIL["born"], "--tz", CIVIL["tz"], "--gender",
                              "male", "--target", CIVIL["target"], "--format", "json"))
    assert doc["anchors"] == want["anchors"]
    assert doc["palaces"] == want["palaces"]
    assert doc["flow"]["layers"] == want["flow"]["layers"]
    # 1990-02-10 08:00 in Beijing: geng-wu year, wu-yin month (published pillars).
    assert [p["ganzhi"] for p in doc["solar_pillars"][:2]] == ["geng-wu", "wu-yin"]


def test_civil_requests_are_cast_natively(client, calendar, native_casts):
    """A birth and target given as civil times are cast from their UTC instants in one native
    call, by GET and by POST; the same moments posted with their facts take the dict path and
    give the same document."""
    calls = native_casts
    by_query = client.get("/api/chart", params=CIVIL)
    by_body = client.post("/api/chart", json=CIVIL)
    assert by_query.status_code == by_body.status_code == 200, (by_query.text, by_body.text)
    assert calls == [(634608000, 0)] * 2  # 1990-02-10 00:00 UTC, male
    doc = by_query.json()
    assert by_body.json() == doc
    explicit = client.post("/api/chart", json={"birth": doc["birth"],
                                               "target": doc["flow"]["target"]})
    assert explicit.status_code == 200, explicit.text
    assert len(calls) == 2
    assert explicit.json() == doc


def test_lunar_birth_matches_the_solar_one(client, calendar):
    # Lunar 1990-01-15 is 1990-02-10 (the Lantern Festival of that year).
    solar = client.get("/api/chart", params={**CIVIL, "target": ""}).json()
    lunar = client.get("/api/chart", params={"lunar": "1990-01-15 08:00", "tz": "Asia/Shanghai",
                                             "gender": "male"}).json()
    assert lunar["anchors"] == solar["anchors"]
    assert lunar["flow"] is None


def test_profiles_list_only_choices_the_engine_casts(client):
    body = client.get("/api/profiles").json()
    assert body["default"] == "standard"
    standard = next(p for p in body["profiles"] if p["name"] == "standard")
    choices = {c["component"]: c["options"] for c in standard["choices"]}
    assert "by_month" in choices["placement.tianma"]
    assert "earth_with_fire" in choices["longevity"]
    for component, options in choices.items():
        for option in options:
            r = client.post("/api/chart", json={"birth": load(BIRTH),
                                                "option": [f"{component}={option}"]})
            assert r.status_code == 200, (component, option, r.text)


def test_language_and_display_groups(client):
    body = client.get("/api/profiles").json()
    standard = next(p for p in body["profiles"] if p["name"] == "standard")
    jiekong = next(g for g in standard["display"] if g["group"] == "jiekong")
    assert jiekong["choices"] == ["combined", "split"]
    # Named by the stars each choice shows.
    assert jiekong["label"]["zh-Hans"] == "截空"
    assert jiekong["choice_labels"]["split"]["en"] == "Jie Lu / Kong Wang"
    doc = client.post("/api/chart", json={"birth": load(BIRTH), "lang": "en",
                                          "display": ["jiekong=split"]}).json()
    want = json.loads(run_cli("chart", BIRTH, "--lang", "en", "--display", "jiekong=split",
                              "--format", "json"))
    assert doc["palaces"] == want["palaces"] and doc["stars"] == want["stars"]


def test_profiles_name_pillars_and_transforms_for_the_page(client):
    body = client.get("/api/profiles").json()
    names = body["names"]
    assert sorted(names) == sorted(body["languages"])
    assert all(len(n["pillars"]) == 60 and len(n["transforms"]) == 4 for n in names.values())
    # 癸亥 closes the sixty; 忌 is Kỵ in Vietnamese, 기 in Korean.
    for lang, pillar, ji in [("zh-Hant", "癸亥", "忌"), ("en", "Gui-Hai", "Ji"),
                             ("vi", "Quý Hợi", "Kỵ"), ("ko", "계해", "기"), ("ja", "癸亥", "忌")]:
        assert (names[lang]["pillars"]["gui-hai"], names[lang]["transforms"][3]) == (pillar, ji)


def test_page_and_static_files_are_served_from_here(client):
    page = client.get("/")
    assert page.status_code == 200 and "text/html" in page.headers["content-type"]
    for asset in ("/static/app.js", "/static/style.css"):
        assert client.get(asset).status_code == 200
    # No resource from another host: the page works offline.
    for text in (page.text, client.get("/static/app.js").text, client.get("/static/style.css").text):
        assert "http://" not in text and "https://" not in text and "//cdn" not in text


# ---------------------------------------------------------------------------
# Errors: the status, the field named and the message, never a traceback.

LONG = "x" * 65
ERRORS = [
    # name, method, query or body, status, field, text in the message
    ("unknown parameter", "GET", {**CIVIL, "bron": "1990-02-10"}, 400, "bron", "bron: unknown parameter"),
    ("option given twice", "GET", [*CIVIL.items(), ("option", "longevity=option1"),
                                   ("option", "longevity=earth_with_fire")], 400, "option",
     "given twice"),
    ("field given twice", "GET", [*CIVIL.items(), ("born", "1991-01-01 00:00")], 400, "born", "more than once"),
    ("field too long", "GET", {**CIVIL, "tz": LONG}, 400, "tz", "expected at most 64 characters"),
    ("too many options", "GET", [*CIVIL.items()] + [("option", "longevity=option1")] * 33, 400, "option", "more than 32"),
    ("font file", "GET", {**CIVIL, "format": "svg", "svg_font": "/etc/passwd"}, 400, "svg_font", "expected one of auto, none"),
    ("unknown format", "POST", {"birth": "@birth", "format": "xml"}, 400, "format", 'format = "xml": expected one of'),
    ("longitude out of range", "GET", {**CIVIL, "longitude": "200"}, 400, "longitude", "expected degrees east, a number from -180 through 180"),
    ("longitude nan", "GET", {**CIVIL, "longitude": "nan"}, 400, "longitude", "expected degrees east"),
    ("longitude not a number", "GET", {**CIVIL, "longitude": "east"}, 400, "longitude", "expected degrees east"),
    ("unknown profile", "POST", {"birth": "@birth", "profile": "nope"}, 400, "profile", 'profile = "nope": expected an installed profile'),
    ("malformed option", "POST", {"birth": "@birth", "option": ["tianma"]}, 400, "option", "expected component=option"),
    ("option the engine refuses", "POST", {"birth": "@birth", "option": ["longevity=nope"]}, 400, "option", "nope"),
    ("unknown language", "POST", {"birth": "@birth", "lang": "fr"}, 400, "lang", 'lang = "fr": expected one of'),
    ("unknown display group", "POST", {"birth": "@birth", "display": ["stars=all"]}, 400, "display", "stars"),
    ("unknown display choice", "POST", {"birth": "@birth", "display": ["jiekong=both"]}, 400, "display", "both"),
    ("malformed display", "POST", {"birth": "@birth", "display": ["jiekong"]}, 400, "display", "expected GROUP=CHOICE"),
    ("unknown body key", "POST", {"birth": "@birth", "colour": "red"}, 400, "colour", "colour: unknown key"),
    ("birth missing", "POST", {"target": "@target"}, 400, "born", "born: missing"),
    ("birth without facts", "POST", {"birth": {"instant": {"day": 1}}}, 400, "facts", "birth: facts: missing"),
    ("target facts refused", "POST", {"birth": "@birth", "target": "@bad-target"}, 400, "facts.lunar_month_sequence", "target: facts.lunar_month_sequence = 0"),
    ("body not an object", "POST", [1, 2], 400, "body", "expected a JSON object"),
]
CIVIL_ERRORS = [
    ("impossible date", {**CIVIL, "born": "1990-02-30 08:00"}, "born", "1990-02-30"),
    ("not a date", {**CIVIL, "born": "yesterday"}, "born", "yesterday"),
    ("date outside the calendar", {**CIVIL, "born": "1850-01-01 08:00"}, "born", "1850"),
    ("unknown zone", {**CIVIL, "tz": "Mars/Olympus"}, "tz", "Mars/Olympus"),
    ("unknown gender", {**CIVIL, "gender": "x"}, "gender", 'gender = "x"'),
    ("unknown clock", {**CIVIL, "clock": "sundial"}, "clock", "sundial"),
    ("solar clock without longitude", {**CIVIL, "clock": "true_solar"}, "longitude", "true_solar"),
    ("mean clock without longitude", {**CIVIL, "clock": "mean_solar"}, "longitude", "mean_solar"),
    ("bad target", {**CIVIL, "target": "2024-13-01 00:00"}, "target", "2024-13-01"),
    ("born missing", {"tz": "Asia/Shanghai", "gender": "male"}, "born", "missing"),
    ("zone missing", {"born": "1990-02-10 08:00", "gender": "male"}, "tz", "missing"),
    ("gender missing", {"born": "1990-02-10 08:00", "tz": "UTC"}, "gender", "missing"),
    ("born and lunar", {**CIVIL, "lunar": "1990-01-15 08:00"}, "lunar", "expected only one of born, lunar, birth"),
    ("leap without lunar", {**CIVIL, "leap": "1"}, "leap", "expected a leap flag only with lunar"),
    ("no such leap month", {"lunar": "1990-03-01 08:00", "leap": "1", "tz": "UTC", "gender": "male"}, "leap", "no leap month 3"),
    ("leap flag not a flag", {"lunar": "1990-05-01 08:00", "leap": "maybe", "tz": "UTC", "gender": "male"}, "leap", "expected true or false"),
]


@pytest.fixture(scope="module")
def bodies():
    bad_target = load(TARGET)
    bad_target["facts"]["lunar_month_sequence"] = 0
    return {"@birth": load(BIRTH), "@target": load(TARGET), "@bad-target": bad_target}


def _check_refusal(r, status, field, text):
    assert r.status_code == status, r.text
    body = r.json()
    assert body["field"] == field
    assert text in body["error"]
    assert "\n" not in body["error"] and "Traceback" not in r.text


@pytest.mark.parametrize("name,method,data,status,field,text", ERRORS, ids=[e[0] for e in ERRORS])
def test_refusals(client, bodies, name, method, data, status, field, text):
    if method == "GET":
        r = client.get("/api/chart", params=data)
    else:
        if isinstance(data, dict):
            data = {k: bodies.get(v, v) if isinstance(v, str) else v for k, v in data.items()}
        r = client.post("/api/chart", json=data)
    _check_refusal(r, status, field, text)


@pytest.mark.parametrize("name,query,field,text", CIVIL_ERRORS, ids=[e[0] for e in CIVIL_ERRORS])
def test_civil_refusals(client, calendar, name, query, field, text):
    _check_refusal(client.get("/api/chart", params=query), 400, field, text)


@pytest.mark.parametrize("name,body,status,text", [
    ("invalid JSON", b'{"birth": ', 400, "invalid JSON"),
    ("nested 30000 deep", b'{"birth": ' + b"[" * 30000 + b"]" * 30000 + b"}", 400, "nested more than 64 levels"),
    ("body over the limit", b" " * (64 * 1024 + 1), 413, "larger than 65536"),
    ("UTF-16 text", json.dumps({"born": "1990-02-10 08:00"}).encode("utf-16"), 400,
     "body: not UTF-8 text"),
    ("an integer of 5000 digits", b'{"birth": {"instant": {"day": ' + b"9" * 5000 + b"}}}", 400,
     "an integer of 5000 digits (at most 40)"),
], ids=lambda v: v if isinstance(v, str) and len(v) < 40 else "")
def test_body_refusals(client, name, body, status, text):
    r = client.post("/api/chart", content=body, headers={"content-type": "application/json"})
    assert r.status_code == status, r.text
    assert text in r.json()["error"]
    assert r.json()["field"] == ("body" if status == 413 else r.json()["field"])


def test_request_bounds(client):
    r = client.get("/api/chart?born=" + "1" * 5000)
    assert r.status_code == 414 and "longer than 4096" in r.json()["error"]
    assert r.json()["field"] == "query"
    assert client.get("/api/nothing").status_code == 404
    assert client.put("/api/chart").status_code == 405
    assert client.get("/api/nothing").json()["error"]


def test_internal_fault_is_logged_not_sent(client, monkeypatch, bodies, caplog):
    import ziwei.web.app as app

    def broken(*args):
        raise RuntimeError("secret detail")

    monkeypatch.setattr(app, "build_document", broken)
    monkeypatch.setattr(app, "build_document_json", broken)  # the JSON format's way
    r = client.post("/api/chart", json={"birth": bodies["@birth"]})
    assert r.status_code == 500
    assert r.json() == {"error": "internal error", "field": None}
    assert "secret detail" in caplog.text and "secret" not in r.text


def test_compiled_selections_kept_are_bounded():
    import itertools

    from ziwei.web.app import MAX_CACHED_SELECTIONS, Profiles

    profiles = Profiles()
    stars = {"tianma": "by_month", "huoxing": "gender_direction", "lingxing": "gender_direction",
             "tiankui": "geng_with_xin", "tianyue": "geng_with_xin", "tianshang": "by_gender"}
    for picks in itertools.islice(itertools.product((False, True), repeat=len(stars)),
                                  MAX_CACHED_SELECTIONS + 4):
        selection = {"placement": {star: option if pick else "option1"
                                   for (star, option), pick in zip(stars.items(), picks)}}
        assert profiles.get(None, selection).selection == selection
        assert len(profiles._cache) <= MAX_CACHED_SELECTIONS


@pytest.mark.parametrize("args,text", [
    (["--port", "70000"], "--port: 70000 is outside 0 .. 65535"),
    (["--profile", "nope"], "profile 'nope' is not installed"),
    (["--workers", "0"], "--workers: 0 is outside 1 .. 64"),
])
def test_serve_refuses_bad_options(args, text):
    out = subprocess.run([sys.executable, "-m", "ziwei", "serve", *args], env=dict(os.environ),
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 1 and text in out.stderr, out.stderr
    assert "Traceback" not in out.stderr


# ---------------------------------------------------------------------------
# Steps of the time strip: lunar months and years, checked against published dates.

STEPS = [
    # target, unit, by, expected (China's calendar: 2023 has a leap second month from 03-22)
    ("2023-02-20 10:00", "month", 1, "2023-03-22 10:00"),  # month 2 day 1 -> leap 2 day 1
    ("2023-03-22 10:00", "month", 1, "2023-04-20 10:00"),  # leap 2 -> month 3
    ("2023-04-20 10:00", "month", -2, "2023-02-20 10:00"),
    ("2023-01-22 12:00", "year", 1, "2024-02-10 12:00"),  # new year's day to new year's day
    ("2014-01-31 12:00", "decade", 1, "2024-02-10 12:00"),
    ("2023-02-19 23:30", "month", 1, "2023-03-21 23:30"),  # late rat hour: lunar 2-1 both times
    ("2024-07-01 12:00", "day", -1, "2024-06-30 12:00"),
    ("2024-07-01 23:00", "hour", 1, "2024-07-02 01:00"),
    ("2024-07-01 12:00", "day", 0, "2024-07-01 12:00"),
]


@pytest.mark.parametrize("target,unit,by,expected", STEPS)
def test_steps(client, calendar, target, unit, by, expected):
    r = client.get("/api/step", params={"target": target, "tz": "Asia/Shanghai", "unit": unit,
                                        "by": by})
    assert r.status_code == 200, r.text
    assert r.json() == {"target": expected}


# Summer-time changes in New York: 2021-03-14 02:00 -> 03:00, 2021-11-07 02:00 -> 01:00.
DST_STEPS = [
    ("2021-03-13 02:30", "day", 1, {"target": "2021-03-14 03:00", "note": "does not exist"}),
    ("2021-03-14 04:30", "hour", -1, {"target": "2021-03-14 03:00", "note": "does not exist"}),
    ("2021-03-13 02:59", "day", 1, {"target": "2021-03-14 03:00", "note": "does not exist"}),
    ("2021-03-14 03:00", "day", 1, {"target": "2021-03-15 03:00"}),
    ("2021-11-06 01:30", "day", 1, {"target": "2021-11-07 01:30", "fold": 0, "note": "occurs twice"}),
    ("2021-11-07 03:00", "hour", -1, {"target": "2021-11-07 01:00", "fold": 0, "note": "occurs twice"}),
    ("2021-11-07 02:00", "day", 1, {"target": "2021-11-08 02:00"}),
]


@pytest.mark.parametrize("target,unit,by,expected", DST_STEPS)
def test_steps_never_land_on_a_missing_or_repeated_time_unnamed(client, calendar, target, unit,
                                                                 by, expected):
    r = client.get("/api/step", params={"target": target, "tz": "America/New_York",
                                        "unit": unit, "by": by})
    assert r.status_code == 200, r.text
    got = r.json()
    note = expected.pop("note", None)
    assert {k: v for k, v in got.items() if k != "note"} == expected
    assert (note is None) == ("note" not in got) and (note is None or note in got["note"])
    # The chart takes what the step gives.
    chart = client.get("/api/chart", params={"born": "1990-06-01 12:00", "tz": "America/New_York",
                                             "gender": "male", "target": got["target"],
                                             **({"fold": got["fold"]} if "fold" in got else {})})
    assert chart.status_code == 200, chart.text


def test_now_is_the_zones_wall_clock(client, calendar):
    import datetime as dt
    import zoneinfo

    for zone in ("Pacific/Kiritimati", "Pacific/Pago_Pago", "+05:45"):
        r = client.get("/api/now", params={"tz": zone})
        assert r.status_code == 200, r.text
        tz = calendar.parse_zone(zone)
        now = dt.datetime.now(tz).replace(tzinfo=None, second=0, microsecond=0)
        got = dt.datetime.strptime(r.json()["target"], "%Y-%m-%d %H:%M")
        assert abs(got - now) <= dt.timedelta(minutes=1), (zone, got, now)
    assert zoneinfo  # the IANA names above come from the system's zone database
    r = client.get("/api/now", params={"tz": "Mars/Olympus"})
    assert r.status_code == 400 and r.json()["field"] == "tz"


@pytest.mark.parametrize("query,field", [
    ({"target": "2024-07-01 12:00", "tz": "UTC", "unit": "week"}, "unit"),
    ({"target": "2024-07-01 12:00", "tz": "UTC", "unit": "day", "by": "101"}, "by"),
    ({"target": "2024-07-01 12:00", "tz": "UTC", "unit": "day", "by": "two"}, "by"),
    ({"target": "2024-07-01 12:00", "unit": "day"}, "tz"),
    ({"target": "2100-12-01 12:00", "tz": "UTC", "unit": "year"}, "target"),
    ({"target": "2100-12-31 12:00", "tz": "UTC", "unit": "day"}, "target"),
    ({"target": "1900-02-01 12:00", "tz": "UTC", "unit": "decade", "by": "-1"}, "target"),
    ({"target": "soon", "tz": "UTC", "unit": "day"}, "target"),
    ({"target": "2024-07-01 12:00", "tz": "UTC", "unit": "day", "born": "x"}, "born"),
])
def test_step_refusals(client, calendar, query, field):
    r = client.get("/api/step", params=query)
    assert r.status_code == 400, r.text
    assert r.json()["field"] == field
