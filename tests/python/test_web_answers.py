"""The chart API's quick ways give the answers of its checked way, byte for byte: a query whose
option fields were answered before, and the JSON answer's response object."""

import json
import re

import pytest

pytest.importorskip("starlette")
try:  # the test client's HTTP library: httpx2, or httpx before it
    import httpx2  # noqa: F401
except ImportError:
    pytest.importorskip("httpx")
from starlette.responses import Response  # noqa: E402
from starlette.testclient import TestClient  # noqa: E402

SHANGHAI = {"born": "1990-02-10 08:00", "tz": "Asia/Shanghai", "gender": "male",
            "target": "2024-07-01 12:00"}

# Option sets and births a page asks for: both profiles, the languages, display choices,
# school options, lunar births (a leap month), a repeated summer-time hour, the solar clocks
# and the late rat hour, a leap month's flow, no target.
CASES = [
    ("plain", SHANGHAI),
    ("english", {**SHANGHAI, "lang": "en"}),
    ("traditional", {**SHANGHAI, "lang": "zh-Hant"}),
    ("japanese, split display", [*SHANGHAI.items(), ("lang", "ja"), ("display", "jiekong=split")]),
    ("display combined", {**SHANGHAI, "display": "jiekong=combined"}),
    ("tianma by month", {**SHANGHAI, "option": "placement.tianma=by_month"}),
    ("two options, korean", [*SHANGHAI.items(), ("option", "placement.tianma=by_month"),
                             ("option", "longevity=earth_with_fire"), ("lang", "ko")]),
    ("options in the other order", [*SHANGHAI.items(), ("option", "longevity=earth_with_fire"),
                                    ("option", "placement.tianma=by_month")]),
    ("zhongzhou", {**SHANGHAI, "profile": "zhongzhou"}),
    ("zhongzhou vietnamese", {**SHANGHAI, "profile": "zhongzhou", "lang": "vi"}),
    ("standard named", {**SHANGHAI, "profile": "standard", "format": "json"}),
    ("no picture font", {**SHANGHAI, "svg_font": "none"}),
    ("female, no target", {"born": "1984-03-05 23:30", "tz": "+08:00", "gender": "female"}),
    ("lunar leap month", {"lunar": "2020-04-10 08:00", "leap": "1", "tz": "Asia/Shanghai",
                          "gender": "female", "target": "2023-03-22 10:00"}),
    ("lunar, english", {"lunar": "1990-01-15 08:00", "tz": "Asia/Shanghai", "gender": "male",
                        "lang": "en", "target": "2030-01-01 00:00"}),
    ("repeated hour, fold 1", {"born": "2021-11-07 01:30", "tz": "America/New_York",
                               "gender": "male", "fold": "1", "target": "2022-11-06 01:30"}),
    ("repeated hour, fold 0", {"born": "2021-11-07 01:30", "tz": "America/New_York",
                               "gender": "male", "fold": "0", "target": "2022-11-06 01:30"}),
    ("true solar, late rat same day", {"born": "1975-06-30 23:40", "tz": "Asia/Urumqi",
                                       "gender": "female", "clock": "true_solar",
                                       "longitude": "87.6", "late_rat_hour": "same_day",
                                       "target": "2026-12-16 07:00"}),
    ("mean solar", {"born": "1962-12-01 05:10", "tz": "Europe/Berlin", "gender": "male",
                    "clock": "mean_solar", "longitude": "13.4", "target": "2025-08-08 18:00"}),
    ("leap month's flow by number", {**SHANGHAI, "leap_month_flow": "by_number",
                                     "target": "2023-03-25 12:00"}),
]


def _app():
    from ziwei.web import create_app

    return TestClient(create_app(), raise_server_exceptions=False)


def test_answers_with_kept_options_equal_the_checked_ones():
    """Each case asked once (its options checked and compiled), then all again in the other
    order (their options kept): the same bytes. Options crossed between cases would show
    another language, profile, display or selection."""
    with _app() as client:
        first = {}
        for name, query in CASES:
            r = client.get("/api/chart", params=query)
            assert r.status_code == 200, (name, r.text)
            first[name] = r.content
        for name, query in reversed(CASES):
            r = client.get("/api/chart", params=query)
            assert r.status_code == 200, (name, r.text)
            assert r.content == first[name], name
            assert r.headers["content-type"] == "application/json"
            assert r.headers["content-length"] == str(len(first[name]))
    docs = {name: json.loads(text) for name, text in first.items()}
    assert docs["english"]["lang"] == "en" and docs["plain"]["lang"] == "zh-Hans"
    assert docs["zhongzhou"]["profile"]["name"] == "zhongzhou"
    assert docs["tianma by month"]["profile"]["selection"] == {"placement": {"tianma": "by_month"}}
    assert docs["female, no target"]["flow"] is None
    assert docs["repeated hour, fold 1"]["birth"] != docs["repeated hour, fold 0"]["birth"]


def test_the_package_writes_the_same_documents():
    """Each answer, generation aside (a catalog counts its loads in a process), is the
    document the package itself builds from the same fields."""
    from ziwei.chart import build_document_json
    from ziwei.profile import Profile, installed_profiles, selection_from
    from ziwei.request import read_fields

    paths = installed_profiles()
    with _app() as client:
        for name, query in CASES:
            items = list(query.items()) if isinstance(query, dict) else query
            fields = dict(items)
            r = client.get("/api/chart", params=query)
            profile = Profile(paths[fields.get("profile", "standard")],
                              selection_from([v for k, v in items if k == "option"]))
            request = read_fields(fields)
            display = dict(v.split("=") for k, v in items if k == "display")
            want = json.loads(build_document_json(profile, request.birth, request.target,
                                                  fields.get("lang", "zh-Hans"), display))
            got = r.json()
            for doc in (got, want):
                doc["profile"].pop("generation")
            assert got == want, name


REFUSED = [
    # a query changed from SHANGHAI, the field its refusal names
    ({"display": "jiekong=both"}, "display"),
    ({"display": "nothing=split"}, "display"),
    ({"option": "longevity=nope"}, "option"),
    ({"lang": "fr"}, "lang"),
    ({"profile": "nope"}, "profile"),
    ({"format": "xml"}, "format"),
    ({"target": "1980-01-01 00:00"}, "target"),
    # Two faults: the moments' is named first, as the chart is cast before it is written.
    ({"display": "jiekong=both", "target": "1980-01-01 00:00"}, "target"),
    ({"born": "1990-02-30 08:00"}, "born"),
    ({"tz": "Mars/Olympus"}, "tz"),
    ({"clock": "true_solar"}, "longitude"),
]


def test_refusals_are_the_same_with_options_kept():
    """Asked in a fresh application (nothing kept) and again after every case was answered
    (twice, so that each option set is kept), each refusal is the same answer: a refused
    option is never kept, and kept options do not pass a bad moment."""
    def refusals(client):
        out = []
        for change, _ in REFUSED:
            r = client.get("/api/chart", params={**SHANGHAI, **change})
            out.append((r.status_code, r.json()))
        return out

    with _app() as client:
        fresh = refusals(client)
    with _app() as client:
        for _ in range(2):
            for _, query in CASES:
                assert client.get("/api/chart", params=query).status_code == 200
        kept = refusals(client)
        again = refusals(client)
    assert kept == again == fresh
    assert [(status, body["field"]) for status, body in fresh] == [(400, f) for _, f in REFUSED]


@pytest.mark.parametrize("body", [b"", b"{}", "{\"名\": \"紫微\"}".encode(), b"[" + b"0," * 30000 + b"0]"],
                         ids=["empty", "object", "non-ascii", "60 KB"])
def test_the_json_answer_has_the_stock_responses_headers(body):
    from ziwei.web.app import _json_answer

    quick, stock = _json_answer(body), Response(body, media_type="application/json")
    assert (quick.status_code, quick.body, quick.raw_headers, quick.background) == \
        (stock.status_code, stock.body, stock.raw_headers, stock.background)
    assert dict(quick.headers) == dict(stock.headers)
    assert quick.media_type == stock.media_type


def _sent(response):
    # The ASGI messages of an answer: its start message and its body's bytes, joined.
    import asyncio

    messages = []

    async def send(message):
        messages.append(message)

    async def receive():
        return {"type": "http.disconnect"}

    asyncio.run(response({"type": "http", "method": "GET"}, receive, send))
    assert all(m.get("more_body", False) for m in messages[1:-1])
    assert not messages[-1].get("more_body", False)
    return messages[0], b"".join(m["body"] for m in messages[1:])


@pytest.mark.parametrize("body", [b"", b"{}", "{\"名\": \"紫微\"}".encode(), b"[" + b"0," * 30000 + b"0]"],
                         ids=["empty", "object", "non-ascii", "60 KB"])
def test_the_json_answer_in_two_parts_sends_the_stock_responses_bytes(body):
    from ziwei.web.app import _JSONPartsAnswer

    stock = Response(body, media_type="application/json")
    for cut in sorted({0, len(body) // 2, len(body)}):  # within a character too ("名" is 3 bytes)
        parts = _JSONPartsAnswer(body[:cut], body[cut:])
        assert (parts.status_code, parts.body, parts.raw_headers, parts.background) == \
            (stock.status_code, stock.body, stock.raw_headers, stock.background), cut
        assert dict(parts.headers) == dict(stock.headers)
        assert _sent(parts) == _sent(stock), cut


# Queries beside SHANGHAI once it has been answered by the one-call way: a kept query is
# met again only when nothing but the target's text differs, and then only that target is
# read. Each must be answered as an application that never saw SHANGHAI answers it.
BASE = list(SHANGHAI.items())
NEAR_MISSES = [
    ("another target", {**SHANGHAI, "target": "2025-03-01 09:00"}),
    ("target with spaces around", {**SHANGHAI, "target": "  2024-07-01 12:00 "}),
    ("target a minute later", {**SHANGHAI, "target": "2024-07-01 12:01"}),
    ("born a minute later", {**SHANGHAI, "born": "1990-02-10 08:01"}),
    ("female", {**SHANGHAI, "gender": "female"}),
    ("gender as a number", {**SHANGHAI, "gender": "0"}),
    ("another zone", {**SHANGHAI, "tz": "Asia/Tokyo"}),
    ("fold given", {**SHANGHAI, "fold": "1"}),
    ("late rat same day", {**SHANGHAI, "late_rat_hour": "same_day"}),
    ("mean solar clock", {**SHANGHAI, "clock": "mean_solar", "longitude": "121.5"}),
    ("leap month flow by number", {**SHANGHAI, "leap_month_flow": "by_number"}),
    ("english", {**SHANGHAI, "lang": "en"}),
    ("display split", {**SHANGHAI, "display": "jiekong=split"}),
    ("school option", {**SHANGHAI, "option": "placement.tianma=by_month"}),
    ("other profile", {**SHANGHAI, "profile": "zhongzhou"}),
    ("text format", {**SHANGHAI, "format": "text"}),
    ("fields in another order", [BASE[3], *BASE[:3]]),
    ("no target", {k: v for k, v in SHANGHAI.items() if k != "target"}),
    ("empty target", {**SHANGHAI, "target": ""}),
    ("blank target", {**SHANGHAI, "target": "   "}),
    ("target twice", [*BASE, ("target", "2025-03-01 09:00")]),
    ("target too long", {**SHANGHAI, "target": "2024-07-01 12:00" + " " * 60}),
    ("target before the birth", {**SHANGHAI, "target": "1980-01-01 00:00"}),
    ("target not a date", {**SHANGHAI, "target": "2024-02-30 12:00"}),
    ("unknown field", [*BASE, ("colour", "red")]),
]


def _answer(client, query):
    # The bytes, but for the catalog's generation (it counts the loads in a process).
    r = client.get("/api/chart", params=query)
    return (r.status_code, r.headers["content-type"],
            re.sub(rb'"generation": \d+', b'"generation": 0', r.content))


@pytest.mark.parametrize("kept_queries", [256, 1], ids=["kept", "one kept, then dropped"])
def test_a_kept_query_answers_only_its_own_target(kept_queries, monkeypatch):
    """Each query beside SHANGHAI gets the answer of an application that never answered
    SHANGHAI, while SHANGHAI's query is kept (or, with room for one, while entries are
    dropped and kept again); a query differing only in its target skips the field checks."""
    import ziwei.web.app as app_module
    import ziwei.web.fields as fields

    fresh = {}
    for name, query in NEAR_MISSES:
        with _app() as client:
            fresh[name] = _answer(client, query)
    monkeypatch.setattr(app_module, "MAX_KEPT_QUERIES", kept_queries)
    checked = []
    real = fields.query_fields
    monkeypatch.setattr(fields, "query_fields", lambda *a, **k: checked.append(1) or real(*a, **k))
    with _app() as client:
        base = [_answer(client, SHANGHAI) for _ in range(3)]  # checked, one call, kept
        assert base[0] == base[1] == base[2]
        for name, query in NEAR_MISSES:
            checked.clear()
            assert _answer(client, query) == fresh[name], name
            assert _answer(client, SHANGHAI) == base[0], name
        checked.clear()
        assert _answer(client, NEAR_MISSES[0][1]) == fresh[NEAR_MISSES[0][0]]
        assert not checked  # kept: only the target was read
    assert fresh["another target"][0] == 200 and fresh["another target"][2] != base[0][2]
    assert [fresh[n][0] for n in ("target twice", "target too long", "target before the birth",
                                  "target not a date", "unknown field")] == [400] * 5
