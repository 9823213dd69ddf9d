"""One way in: every front end (the API, the chart command, a batch row, the web API's GET and
POST) reads a birth and a target through the request model, so each refuses the same bad
input naming the same field, and casts every example to the same document."""

import contextlib
import datetime
import io
import json
import re

import pytest

from conftest import SOURCE_DIR

EXAMPLES = SOURCE_DIR / "examples"
TARGET = EXAMPLES / "target-2024-07-01.json"
GOOD = {"born": "1990-02-10 08:00", "tz": "Asia/Shanghai", "gender": "male"}


def _days_29(year):
    """A lunar month of `year` with 29 days, as the published almanac lists them: 2023's
    first month (2023-01-22 .. 2023-02-19) is one."""
    import _ziwei_calendar

    return next(m[0] for m in _ziwei_calendar.lunar_months(year) if not m[1] and m[3] == 29)


# (name, flat fields over GOOD, field named). Lunar 2023 has a leap second month and no
# leap third; its first month has 29 days (published almanacs).
FLAT_CASES = [
    ("civil date that does not exist", {"born": "1990-02-31 08:00"}, "born"),
    ("civil year beyond 32 bits", {"born": "2147483647-01-01 00:00"}, "born"),
    ("civil date without a time", {"born": "1985-03-21"}, "born"),
    ("civil date before the calendar", {"born": "1899-06-01 12:00"}, "born"),
    ("hour 24", {"born": "1990-02-10 24:00"}, "born"),
    ("lunar month 13", {"born": None, "lunar": "1985-13-01 12:00"}, "lunar"),
    ("lunar leap flag on a month that is not leap",
     {"born": None, "lunar": "2023-03-01 12:00", "leap": "1"}, "leap"),
    ("lunar day 30 of a 29-day month", {"born": None, "lunar": "2023-01-30 12:00"}, "lunar"),
    ("lunar year outside the calendar", {"born": None, "lunar": "0-01-01 12:00"}, "lunar"),
    ("leap flag not a truth word", {"born": None, "lunar": "2023-02-01 12:00", "leap": "maybe"},
     "leap"),
    ("leap without lunar", {"leap": "1"}, "leap"),
    ("born and lunar both", {"lunar": "1985-02-01 12:00"}, "lunar"),
    ("no birth", {"born": None}, "born"),
    ("offset beyond 14 hours", {"tz": "+14:01"}, "tz"),
    ("the server's own zone", {"tz": "localtime"}, "tz"),
    ("GMT+8, which the zone database reads as UTC-8", {"tz": "GMT+8"}, "tz"),
    ("unknown zone", {"tz": "Mars/Olympus"}, "tz"),
    ("no zone", {"tz": None}, "tz"),
    ("gender 2", {"gender": "2"}, "gender"),
    ("no gender", {"gender": None}, "gender"),
    ("unknown clock", {"clock": "sundial"}, "clock"),
    ("solar clock without a longitude", {"clock": "true_solar"}, "longitude"),
    ("longitude beyond 180", {"longitude": "200", "clock": "mean_solar"}, "longitude"),
    ("longitude not a number", {"longitude": "east"}, "longitude"),
    ("unknown late rat hour", {"late_rat_hour": "never"}, "late_rat_hour"),
    ("unknown leap-month flow", {"leap_month_flow": "sideways"}, "leap_month_flow"),
    ("fold 2", {"fold": "2"}, "fold"),
    ("wall time in a summer-time gap", {"born": "1990-04-15 02:30", "tz": "Asia/Shanghai"},
     "fold"),
    ("target that does not exist", {"target": "2024-13-01 00:00"}, "target"),
    ("target before the birth", {"target": "1980-01-01 00:00"}, "target"),
]


def _fields(over):
    fields = {**GOOD, **over}
    return {k: v for k, v in fields.items() if v is not None}


# -- the five front ends, each returning the field its refusal names -----------------------

def api_flat(fields):
    import ziwei

    kwargs = {k: v for k, v in fields.items()
              if k in ("tz", "longitude", "clock", "late_rat_hour", "leap_month_flow", "fold")}
    if "longitude" in kwargs:
        try:
            kwargs["longitude"] = float(kwargs["longitude"])
        except ValueError:
            pass
    if "fold" in kwargs and kwargs["fold"].isdigit():
        kwargs["fold"] = int(kwargs["fold"])
    return _field(lambda: ziwei.cast(fields.get("born"), lunar=fields.get("lunar"),
                                     leap=fields.get("leap", False),
                                     gender=fields.get("gender"), target=fields.get("target"),
                                     **kwargs))


def _field(call):
    from ziwei import ZiweiError

    try:
        call()
    except ZiweiError as e:
        return e.field
    return None


def command(args):
    from ziwei.cli import main

    err = io.StringIO()
    with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
        status = main([str(a) for a in args])
    return status, err.getvalue().strip()


def command_flat(fields):
    args = ["chart"]
    for name, value in fields.items():
        option = "--" + name.replace("_", "-")
        if name == "leap":
            if value in ("1", "true"):
                args.append(option)
            else:
                return "leap"  # a command-line switch holds no other value
        else:
            args += [option, value]
    status, line = command(args)
    assert status == 1 and line.startswith("ziwei: error: --"), line
    return line[len("ziwei: error: --"):].split(" ", 1)[0].rstrip(":").replace("-", "_")


def batch_row(row):
    from ziwei import ZiweiError
    from ziwei.batch import cast_document

    try:
        cast_document(row, 7, base_dir=str(EXAMPLES))
    except ZiweiError as e:
        return e.field
    return None


@pytest.fixture(scope="module")
def client():
    pytest.importorskip("starlette")
    from starlette.testclient import TestClient

    from ziwei.web import create_app

    with TestClient(create_app(), raise_server_exceptions=False) as c:
        yield c


def web(response):
    assert response.status_code == 400, response.text
    return response.json()["field"]


@pytest.mark.parametrize("name,over,field", FLAT_CASES, ids=[c[0] for c in FLAT_CASES])
def test_flat_bad_input_is_refused_by_every_front_end_naming_the_same_field(
        client, name, over, field):
    fields = _fields(over)
    assert _days_29(2023) == 1
    named = {
        "api": api_flat(fields),
        "command": command_flat(fields),
        "batch row": batch_row(fields),
        "web GET": web(client.get("/api/chart", params=fields)),
        "web POST": web(client.post("/api/chart", json=fields)),
    }
    assert named == dict.fromkeys(named, field)


def _explicit():
    return json.loads((EXAMPLES / "birth-1990-02-10-male.json").read_text(encoding="utf-8"))


def _civil_zone():
    return json.loads((EXAMPLES / "born-1985-03-21-male.json").read_text(encoding="utf-8"))


def _with(base, path, value):
    data = base()
    obj = data
    *parents, last = path.split(".")
    for key in parents:
        obj = obj.setdefault(key, {})
    if value is _DROP:
        obj.pop(last, None)
    else:
        obj[last] = value
    return data


_DROP = object()

# (name, birth object, field named): explicit facts, a civil time with a zone, a lunar date.
OBJECT_CASES = [
    ("facts: lunar month 13", _with(_explicit, "facts.lunar_month", 13), "facts.lunar_month"),
    ("facts: leap flag on a month that is not leap", _with(_explicit, "facts.lunar_is_leap", True),
     "facts.lunar_is_leap"),
    ("facts: lunar year 0", _with(_explicit, "facts.lunar_year", 0), "facts.lunar_year"),
    ("facts: month name 255", _with(_explicit, "facts.lunar_month_name", 255),
     "facts.lunar_month_name"),
    ("facts: a day pillar that contradicts the date",
     _with(_explicit, "facts.solar_pillars", [102, 66, 36, 132]), "facts.solar_pillars"),
    ("facts: 32 days since the solar term", _with(_explicit, "facts.solar_day_from_previous_jie",
                                                 32), "facts.solar_day_from_previous_jie"),
    ("facts: a lunar day the instant does not fall on", _with(_explicit, "facts.lunar_day", 16),
     "facts.lunar_day"),
    ("instant day -2**63", _with(_explicit, "instant.day", -2 ** 63), "instant.day"),
    ("instant day 0", _with(_explicit, "instant.day", 0), "instant.day"),
    ("civil date 1990-02-31 beside facts", _with(_explicit, "civil_time.day", 31), "civil_time"),
    ("civil year 2147483647 beside facts", _with(_explicit, "civil_time.year", 2 ** 31 - 1),
     "civil_time.year"),
    ("civil date 1985-02-31 with a zone", _with(_civil_zone, "civil_time.month", 2),
     "civil_time"),
    ("zone beyond 14 hours", _with(_civil_zone, "zone", "+14:01"), "zone"),
    ("zone 'localtime'", _with(_civil_zone, "zone", "localtime"), "zone"),
    ("facts that contradict the zone and time",
     {**_civil_zone(), "facts": {"lunar_month": 5}}, "facts.lunar_month"),
    ("lunar date month 13",
     {"lunar": {"year": 1985, "month": 13, "day": 1, "hour": 12}, "zone": "Asia/Shanghai",
      "gender": "male"}, "lunar.month"),
    ("lunar date leap flag on a month that is not leap",
     {"lunar": {"year": 2023, "month": 3, "day": 1, "leap": True, "hour": 12},
      "zone": "Asia/Shanghai", "gender": "male"}, "lunar.leap"),
    ("lunar date day 30 of a 29-day month",
     {"lunar": {"year": 2023, "month": 1, "day": 30, "hour": 12}, "zone": "Asia/Shanghai",
      "gender": "male"}, "lunar.day"),
    ("civil time without a zone or facts", _with(_civil_zone, "zone", _DROP), "zone"),
    ("options out of range", _with(_explicit, "options", {"chart_mode": 9}),
     "options.chart_mode"),
]
for _name, _birth, _field_name in OBJECT_CASES:  # day 31 of February stays bad with a zone
    if _name == "civil date 1985-02-31 with a zone":
        _birth["civil_time"]["day"] = 31


@pytest.mark.parametrize("name,birth,field", OBJECT_CASES, ids=[c[0] for c in OBJECT_CASES])
def test_object_bad_input_is_refused_by_every_front_end_naming_the_same_field(
        client, tmp_path, name, birth, field):
    import ziwei

    path = tmp_path / "birth.json"
    path.write_text(json.dumps(birth), encoding="utf-8")
    status, line = command(["chart", path])
    assert status == 1, line
    assert line.startswith(f"ziwei: error: {path}: {field} = ") or line.startswith(
        f"ziwei: error: {path}: {field}: "), line
    named = {
        "api (object)": _field(lambda: ziwei.cast(birth)),
        "api (file)": _field(lambda: ziwei.cast(str(path))),
        "batch row": batch_row({"birth": birth}),
        "batch row (file)": batch_row({"birth": str(path)}),
        "web POST": web(client.post("/api/chart", json={"birth": birth})),
    }
    assert named == dict.fromkeys(named, field)


# -- every example through every front end ---------------------------------------------------

BIRTHS = sorted(p.name for p in EXAMPLES.glob("*.json") if p.name != TARGET.name)


def _same(doc):
    doc = dict(doc)
    doc.pop("row", None)
    doc["profile"] = {k: v for k, v in doc["profile"].items() if k != "generation"}
    return doc


@pytest.mark.parametrize("birth", BIRTHS)
def test_every_example_casts_to_the_same_document_through_every_front_end(client, birth):
    import ziwei
    from ziwei.batch import cast_document

    path = EXAMPLES / birth
    obj = json.loads(path.read_text(encoding="utf-8"))
    target = json.loads(TARGET.read_text(encoding="utf-8"))
    status_out = io.StringIO()
    from ziwei.cli import main

    with contextlib.redirect_stdout(status_out):
        assert main(["chart", str(path), "--target", str(TARGET), "--format", "json"]) == 0
    want = _same(json.loads(status_out.getvalue()))
    got = {
        "api (path)": ziwei.cast(str(path), target=str(TARGET)).to_dict(),
        "api (object)": ziwei.document(obj, target=target),
        "batch row (files)": cast_document({"birth": birth, "target": TARGET.name}, 1,
                                           base_dir=str(EXAMPLES)),
        "batch row (objects)": cast_document({"birth": obj, "target": target}, 1),
        "web POST": client.post("/api/chart", json={"birth": obj, "target": target}).json(),
    }
    for front_end, doc in got.items():
        assert _same(doc) == want, front_end
    assert want["profile"]["name"] == "standard"


def test_flat_fields_cast_to_the_same_document_through_every_front_end(client):
    import ziwei
    from ziwei.batch import cast_document

    fields = {**GOOD, "target": "2024-07-01 12:00", "clock": "true_solar",
              "longitude": "116.4", "late_rat_hour": "same_day", "fold": "0"}
    out = io.StringIO()
    from ziwei.cli import main

    args = ["chart", "--format", "json"]
    for name, value in fields.items():
        args += ["--" + name.replace("_", "-"), value]
    with contextlib.redirect_stdout(out):
        assert main(args) == 0
    want = _same(json.loads(out.getvalue()))
    assert want["birth"]["label"] == "Male born 1990-02-10 08:00 Asia/Shanghai"
    got = {
        "api": ziwei.document(fields["born"], gender="male", target=fields["target"],
                              tz=fields["tz"], clock="true_solar", longitude=116.4,
                              late_rat_hour="same_day", fold=0),
        "batch row": cast_document(fields, 1),
        "web GET": client.get("/api/chart", params=fields).json(),
        "web POST": client.post("/api/chart", json=fields).json(),
    }
    for front_end, doc in got.items():
        doc = _same(doc)
        if front_end == "api":  # the API gives no title of its own
            assert doc["birth"].pop("label") is None
            assert doc["flow"]["target"].pop("label") is None
            doc["birth"]["label"] = want["birth"]["label"]
            doc["flow"]["target"]["label"] = want["flow"]["target"]["label"]
        assert doc == want, front_end


def test_a_batch_fold_column_is_read_not_carried():
    from ziwei.batch import cast_document

    # 1990-09-16 01:30 in Shanghai came twice (summer time ended at 02:00).
    row = {**GOOD, "born": "1990-09-16 01:30"}
    first = cast_document({**row, "fold": "0"}, 1)
    second = cast_document({**row, "fold": "1"}, 1)
    assert "fold" not in first["row"]
    assert second["birth"]["instant"]["fraction"] - first["birth"]["instant"]["fraction"] == \
        pytest.approx(1 / 24)


def test_the_resolved_moment_holds_its_utc_instant_and_conventions():
    from ziwei.request import Conventions, read_fields

    request = read_fields({**GOOD, "clock": "mean_solar", "longitude": "87.6"})
    assert request.birth.utc == datetime.datetime(1990, 2, 10, 0, 0,
                                                  tzinfo=datetime.timezone.utc)
    assert request.birth.conventions == Conventions(zone="Asia/Shanghai", longitude=87.6,
                                                    clock="mean_solar")
    explicit = read_fields({"birth": _explicit()}, objects=True).birth
    assert explicit.utc_seconds is None and explicit.conventions is None


def test_no_document_names_a_path_on_the_machine(tmp_path):
    import shutil

    import ziwei

    folder = tmp_path / "mine"
    shutil.copytree(SOURCE_DIR / "profiles" / "standard", folder)
    doc = ziwei.document(str(EXAMPLES / "birth-1990-02-10-male.json"), profile=folder)
    assert doc["profile"]["name"] == "profile.toml"
    assert str(tmp_path) not in json.dumps(doc, ensure_ascii=False)


def test_the_package_has_no_import_circle():
    """Every import between the package's modules, at the top or inside a function, forms
    no circle (batch once imported the command, which imports batch)."""
    import ast

    package = SOURCE_DIR / "python" / "ziwei"
    graph = {}
    for path in package.rglob("*.py"):
        parts = list(path.relative_to(package.parent).with_suffix("").parts)
        is_package = parts[-1] == "__init__"
        name = ".".join(parts[:-1] if is_package else parts)
        here = name.split(".") if is_package else name.split(".")[:-1]
        deps = set()
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
            if isinstance(node, ast.ImportFrom) and node.level:
                base = here[:len(here) - node.level + 1]
                if node.module:
                    deps.add(".".join(base + node.module.split(".")))
                else:
                    deps |= {".".join(base + [a.name]) for a in node.names}
        graph[name] = deps
    edges = {m: {d for d in deps if d in graph and d != "ziwei"} for m, deps in graph.items()}

    def circle_from(start, at, seen):
        for nxt in edges[at]:
            if nxt == start:
                return seen + [nxt]
            if nxt not in seen:
                found = circle_from(start, nxt, seen + [nxt])
                if found:
                    return found
        return None

    circles = [c for m in edges if (c := circle_from(m, m, [m]))]
    assert circles == []


# -- what a batch says of each row, as a person reads it --------------------------------------

_WITH_TARGET = {**GOOD, "target": "2024-07-01 12:00"}
_EDGE = "expected a date from 1900-01-01 through 2100-12-31"
# (name, fields over _WITH_TARGET, the error line `ziwei batch` prints after "FILE:LINE: ", or
# None for a row that casts). Rows read a text again under other conventions, and near the
# calendar's ends, where the calendar itself refuses an instant on the chart's clock.
ROW_CASES = [
    ("civil date that does not exist", {"born": "1990-02-30 08:00"},
     'born = "1990-02-30 08:00": expected a date that exists: a date and time YYYY-MM-DD '
     'HH:MM (seconds optional)'),
    ("misspelt zone", {"tz": "Asia/Shanghia"},
     'tz = "Asia/Shanghia": expected an IANA zone such as Asia/Shanghai, or a UTC offset '
     'such as +08:00 (from -14:00 through +14:00)'),
    ("wall time in a summer-time gap", {"born": "1986-05-04 02:30"},
     "fold: needed (0 or 1): 1986-05-04 02:30:00 does not exist in Asia/Shanghai (the clocks "
     "were turned forward): fold 0 reads it with offset UTC+08:00, fold 1 with UTC+09:00"),
    ("repeated wall time, read with fold 1", {"born": "1986-09-14 01:30", "fold": "1"}, None),
    ("the same text again without a fold", {"born": "1986-09-14 01:30"},
     "fold: needed (0 or 1): 1986-09-14 01:30:00 occurs twice in Asia/Shanghai (the clocks "
     "were turned back): fold 0 reads it as UTC+09:00, fold 1 as UTC+08:00"),
    ("target in a summer-time gap", {"target": "1987-04-12 02:30"},
     "fold: needed (0 or 1): 1987-04-12 02:30:00 does not exist in Asia/Shanghai (the clocks "
     "were turned forward): fold 0 reads it with offset UTC+08:00, fold 1 with UTC+09:00"),
    ("target before the birth", {"target": "1980-01-01 00:00"},
     'target = "1980-01-01 00:00": is before the birth (a flow target must not be earlier '
     'than the birth, 1990-02-10 08:00)'),
    ("lunar leap flag on a month that is not leap",
     {"born": None, "lunar": "2023-03-01 12:00", "leap": "1"},
     "leap = true: expected false: lunar 2023 has no leap month 3"),
    ("lunar leap month", {"born": None, "lunar": "2023-02-01 12:00", "leap": "1"}, None),
    ("lunar date at the late rat hour", {"born": None, "lunar": "1990-01-16 23:30"}, None),
    ("the calendar's first day, on a solar clock that is still in the year before",
     {"born": "1900-01-01 00:30", "tz": "+08:00", "clock": "mean_solar", "longitude": "-100"},
     f'born = "1900-01-01 00:30": {_EDGE}'),
    ("the calendar's first day on the zone's clock", {"born": "1900-01-01 00:30", "tz": "+08:00"},
     None),
    ("the calendar's last evening, on a solar clock already in the next year",
     {"target": "2100-12-31 23:30", "tz": "-12:00", "clock": "mean_solar", "longitude": "180"},
     f'target = "2100-12-31 23:30": {_EDGE}'),
    ("the late rat hour of the calendar's last day", {"target": "2100-12-31 23:30"}, None),
    ("a text padded with spaces", {"born": " 1990-02-10 08:00 ", "target": "2024-07-01 12:00 "},
     None),
]


def test_batch_says_of_each_row_what_is_wrong(tmp_path):
    header = ["case", "born", "lunar", "leap", "tz", "gender", "target", "clock", "longitude",
              "fold"]
    rows = []
    for name, over, _ in ROW_CASES:
        fields = {**_WITH_TARGET, **over}
        rows.append([name] + [fields.get(h) or "" for h in header[1:]])
    with open(tmp_path / "rows.csv", "w", encoding="utf-8", newline="") as fh:
        import csv

        csv.writer(fh).writerows([header] + rows)
    out = _run_batch(tmp_path, "rows.csv")
    said = {int(m[1]): m[2] for line in out.stderr.splitlines()
            if (m := re.fullmatch(r"ziwei: error: rows\.csv:(\d+): (.*)", line))}
    cast = {json.loads(line)["row"]["line"] for line in out.stdout.splitlines()}
    for line, (name, _, message) in enumerate(ROW_CASES, start=2):
        assert said.get(line) == message, name
        assert (line in cast) == (message is None), name


@pytest.mark.parametrize("name,over,message",
                         [c for c in ROW_CASES if c[2] and "before the birth" not in c[2]],
                         ids=[c[0] for c in ROW_CASES if c[2] and "before the birth" not in c[2]])
def test_the_request_model_refuses_as_it_reads(name, over, message):
    """The refusal comes when the fields are read, not when a chart is cast later (the page's
    step and now read targets and cast none)."""
    from ziwei import ZiweiError
    from ziwei.request import read_fields

    fields = {k: v for k, v in {**_WITH_TARGET, **over}.items() if v is not None}
    with pytest.raises(ZiweiError) as info:
        read_fields(fields, source="rows.csv:9", objects=True, files=True)
    assert str(info.value) == f"rows.csv:9: {message}"


def _run_batch(cwd, *args):
    import os
    import subprocess
    import sys

    return subprocess.run([sys.executable, "-m", "ziwei", "batch", *args, "--no-progress"],
                          capture_output=True, text=True, cwd=cwd, env=dict(os.environ))


# (zone, fold, wall time): one wall time read under several zones and folds in turn, twice
# over, as rows of one batch may read it; 2021-11-07 01:30 came twice in New York.
SAME_TEXT = "2021-11-07 01:30"
ZONE_READINGS = [("America/New_York", "0"), ("America/New_York", "1"), ("Asia/Shanghai", ""),
                 ("+05:30", ""), ("America/New_York", "0")] * 2


def test_a_text_read_again_is_read_under_its_own_zone_and_fold():
    import zoneinfo

    from ziwei.request import read_fields

    for n, (zone, fold) in enumerate(ZONE_READINGS):
        fields = {**GOOD, "tz": zone, "fold": fold, "target": SAME_TEXT}
        request = read_fields(fields, source=f"rows.csv:{n}", objects=True, files=True)
        tz = (zoneinfo.ZoneInfo(zone) if "/" in zone else
              datetime.timezone(datetime.timedelta(hours=5, minutes=30)))
        wall = datetime.datetime(2021, 11, 7, 1, 30, tzinfo=tz, fold=int(fold or 0))
        assert request.target.utc_seconds == wall.timestamp(), (zone, fold)
        assert request.target.zone_offset == wall.utcoffset().total_seconds()
        day, fraction = request.target.moment.instant
        assert day + fraction == pytest.approx(wall.timestamp() / 86400 + 2440587.5, abs=1e-9)
        assert request.target.source == f"rows.csv:{n}"


# The calendar facts the example files give (the published almanac's) for their civil times.
_CALENDAR_KEYS = ("solar_pillars", "lunar_year", "lunar_month", "lunar_day", "lunar_is_leap",
                  "lunar_month_name", "solar_day_from_previous_jie", "lunar_month_sequence")


def _almanac(path):
    data = json.loads(path.read_text(encoding="utf-8"))
    return ({k: v for k, v in data["facts"].items() if k in _CALENDAR_KEYS},
            data["instant"]["day"] + data["instant"]["fraction"])


def _facts_of(moment_json, keys):
    return ({k: moment_json["facts"].get(k) for k in keys},
            moment_json["instant"]["day"] + moment_json["instant"]["fraction"])


def _read_alone(fields):
    from ziwei.request import read_fields

    request = read_fields(fields)
    return request.birth.moment.as_json(), request.target.moment.as_json()


def _batch_document(fields):
    from ziwei.batch import cast_document

    doc = cast_document(fields, 1)
    return doc["birth"], doc["flow"]["target"]


def _api_document(fields):
    import ziwei

    doc = ziwei.document(fields["born"], gender="male", target=fields["target"], tz=fields["tz"])
    return doc["birth"], doc["flow"]["target"]


def _web_document(fields, client):
    doc = client.get("/api/chart", params=fields).json()
    return doc["birth"], doc["flow"]["target"]


@pytest.mark.parametrize("read", ["request alone", "batch row", "api", "web GET"])
def test_the_facts_of_a_civil_birth_and_target_are_the_almanacs(client, read):
    """Read from flat fields, a birth and its target show the calendar facts the example files
    give for the same times, whether they are read before any chart is cast or handed over by
    the cast that computed them."""
    fields = {**_WITH_TARGET, "gender": "male"}
    birth, target = {
        "request alone": _read_alone, "batch row": _batch_document, "api": _api_document,
        "web GET": lambda f: _web_document(f, client),
    }[read](fields)
    for got, path in ((birth, EXAMPLES / "birth-1990-02-10-male.json"), (target, TARGET)):
        want_facts, want_instant = _almanac(path)
        facts, instant = _facts_of(got, want_facts)
        assert facts == want_facts, path.name
        assert instant == pytest.approx(want_instant, abs=1e-6)


def test_a_date_and_time_is_read_as_one_even_beside_a_file_of_that_name(tmp_path):
    (tmp_path / "2024-07-01 12:00").write_text(TARGET.read_text(encoding="utf-8").replace(
        '"day": 1,', '"day": 2,'), encoding="utf-8")
    (tmp_path / "rows.jsonl").write_text(json.dumps(_WITH_TARGET) + "\n", encoding="utf-8")
    out = _run_batch(tmp_path, "rows.jsonl")
    assert out.returncode == 0, out.stderr
    target = json.loads(out.stdout)["flow"]["target"]
    assert target["civil_time"]["day"] == 1 and target["label"].startswith("Flow target")


# A birth read with keep_birth, then fields that differ from it in one way each: every read
# must be the unkept read of its own fields (a kept birth answering other fields would show
# another time, zone, clock, gender or label). Typed values equal to kept texts' values
# (1, 87, True) must not be taken for them.
KEPT_BASE = {**GOOD, "target": "2024-07-01 12:00"}
KEPT_CHANGES = [
    {},
    {"target": "2025-01-01 00:00"},
    {"born": "1990-02-10 08:01"},
    {"born": " 1990-02-10 08:00 "},
    {"gender": "female"},
    {"gender": "0"},
    {"gender": 0},
    {"gender": 1},
    {"gender": True},
    {"tz": "+08:00"},
    {"tz": ""},
    {"longitude": "87"},
    {"longitude": 87},
    {"longitude": "87", "clock": "mean_solar"},
    {"longitude": "87", "clock": "true_solar"},
    {"late_rat_hour": "same_day", "born": "1990-02-10 23:30"},
    {"leap_month_flow": "by_number"},
    {"fold": "1", "tz": "America/New_York", "born": "2021-11-07 01:30"},
    {"fold": "0", "tz": "America/New_York", "born": "2021-11-07 01:30"},
    {"fold": 1, "tz": "America/New_York", "born": "2021-11-07 01:30"},
    {"born": None, "lunar": "2020-04-10 08:00"},
    {"born": None, "lunar": "2020-04-10 08:00", "leap": "1"},
    {"born": None, "lunar": "2020-04-10 08:00", "leap": True},
    {"born": "1990-02-30 08:00"},
    {"clock": "true_solar"},
]


def _read_as_seen(fields, **kw):
    """What a reader's answer shows: each moment's JSON form, label, UTC seconds, offset and
    conventions, or the refusal's text."""
    from ziwei.errors import ZiweiError
    from ziwei.request import read_fields

    try:
        request = read_fields(fields, **kw)
    except ZiweiError as e:
        return ("refused", str(e), e.field)
    return [None if m is None else (m.moment.as_json(), m.moment.label, m.moment.source,
                                    m.utc_seconds, m.zone_offset, m.conventions)
            for m in (request.birth, request.target)]


@pytest.mark.parametrize("source", [None, "row 2"])
def test_a_kept_birth_answers_only_its_own_fields(source):
    from ziwei import request as model

    model._BIRTHS.clear()
    for _ in range(2):  # the second round reads every birth kept
        for change in KEPT_CHANGES:
            fields = {k: v for k, v in {**KEPT_BASE, **change}.items() if v is not None}
            want = _read_as_seen(fields, source=source)
            assert _read_as_seen(fields, source=source, keep_birth=True) == want, change
    # Only births read from texts are kept: typed values never key.
    assert model._BIRTHS and all(type(v) in (str, type(None)) for k in model._BIRTHS for v in k)
    # Another source's fields are read as their own (the source names the moment).
    assert _read_as_seen(KEPT_BASE, source="row 9", keep_birth=True)[0][2] == "row 9"


@pytest.mark.parametrize("values,codes", [
    ({}, (0, 0.0, 0, 0)),
    ({"clock": "mean_solar", "longitude": "87.6"}, (1, 87.6, 0, 0)),
    ({"clock": "true_solar", "longitude": "-120", "late_rat_hour": "same_day"}, (2, -120.0, 1, 0)),
    ({"leap_month_flow": "by_number", "longitude": "13.4"}, (0, 13.4, 0, 1)),
    ({"late_rat_hour": "same_day", "leap_month_flow": "by_number"}, (0, 0.0, 1, 1)),
])
def test_conventions_codes_are_the_calendars(values, codes):
    """The calendar's codes of each convention (clock civil 0, mean solar 1, true solar 2;
    late rat hour next day 0, same day 1; leap month flow by position 0, by number 1), asked
    again and asked of conventions made anew and of each other convention in between."""
    from ziwei.request import Conventions

    for _ in range(2):
        for made in (Conventions.read({"tz": "UTC", **values}),
                     Conventions(zone="UTC", **{k: float(v) if k == "longitude" else v
                                                for k, v in values.items()})):
            assert made.codes() == codes
            Conventions(clock="mean_solar", longitude=1.0).codes()  # another one between
            assert made.codes() == codes


def _dataclass_twin(cls):
    """A frozen dataclass with the fields and defaults of one of the request model's values:
    the behaviour those values keep without importing dataclasses."""
    import dataclasses
    import inspect

    params = list(inspect.signature(cls).parameters.values())
    fields = [(p.name, object, dataclasses.field(default=p.default))
              if p.default is not p.empty else (p.name, object) for p in params]
    return dataclasses.make_dataclass(cls.__name__, fields, frozen=True, slots=True)


def _outcome(call):
    """What a call gives: its value, or the class of what it raised."""
    try:
        return call()
    except Exception as e:  # noqa: BLE001 - the class is the outcome
        return type(e)


def test_the_request_values_behave_as_frozen_dataclasses():
    import pickle

    from ziwei.request import ChartRequest, Conventions, read_fields

    request = read_fields({**GOOD, "target": "2024-07-01 12:00"})
    shanghai = Conventions(zone="Asia/Shanghai", longitude=121.5)
    values = [shanghai, Conventions(), request.birth, request.target, request,
              ChartRequest(request.birth)]
    for value in values:
        cls = type(value)
        twin = _dataclass_twin(cls)
        fields = {name: getattr(value, name) for name in cls.__slots__}
        assert list(fields) == [f.name for f in __import__("dataclasses").fields(twin)]
        assert repr(value) == repr(twin(**fields))
        # Hashed by the fields (a moment is not hashable, so neither is a request).
        assert _outcome(lambda: hash(value)) == _outcome(lambda: hash(twin(**fields)))
        copy = cls(**fields)
        assert copy == value and copy is not value
        assert (value == twin(**fields)) is False  # another class is never equal
        first = cls.__slots__[0]
        with pytest.raises(AttributeError):
            setattr(value, first, None)
        with pytest.raises(AttributeError):
            delattr(value, first)
        with pytest.raises(TypeError):
            value.replace(no_such_field=1)
    # Conventions travel to worker processes (a moment holds native objects and stays).
    assert pickle.loads(pickle.dumps(shanghai)) == shanghai
    assert shanghai.replace(clock="mean_solar") == Conventions(
        zone="Asia/Shanghai", longitude=121.5, clock="mean_solar")
    assert shanghai != shanghai.replace(fold=1)
    # A changed copy is made, and so checked, anew.
    from ziwei.errors import FieldError

    with pytest.raises(FieldError):
        shanghai.replace(clock="sundial")
    with pytest.raises(FieldError):
        Conventions(clock="true_solar")  # the solar clocks need the longitude


# (text, the datetime it names, or None where the quick reading leaves it to the full one):
# the usual form and its edges, then texts the full reading refuses or reads otherwise.
PLAIN_TEXTS = [
    ("1990-02-10 08:00", (1990, 2, 10, 8, 0, 0)),
    ("1990-02-10 08:00:59", (1990, 2, 10, 8, 0, 59)),
    ("2000-02-29 23:59:59", (2000, 2, 29, 23, 59, 59)),
    ("1900-01-01 00:00", (1900, 1, 1, 0, 0, 0)),  # the calendar's first day
    ("2100-12-31 23:59", (2100, 12, 31, 23, 59, 0)),  # and its last
    ("1899-12-31 23:59", None),  # before the calendar
    ("2101-01-01 00:00", None),  # after it
    ("1900-02-29 12:00", None),  # 1900 was no leap year
    ("1990-02-30 08:00", None),
    ("1990-13-01 08:00", None),
    ("0000-01-01 00:00", None),
    ("1990-02-10 24:00", None),  # the ISO reader would take it as the next midnight
    ("1990-02-10 23:60", None),
    ("1990-02-10 23:59:60", None),
    ("1990-02-10T08:00", None),  # the full pattern's other forms
    (" 1990-02-10 08:00", None),
    ("1990-02-10 08:00 ", None),
    ("1990-2-10 8:00", None),
    ("1990-02-10  08:00", None),
    ("\uff11\uff19\uff19\uff10-02-10 08:00", None),  # wide digits
    ("1990-02-10 08:00:00.5", None),
    ("1990-W06-6 08:00", None),
    ("1990-02-10", None),
]


@pytest.mark.parametrize("text,parts", PLAIN_TEXTS, ids=[t for t, _ in PLAIN_TEXTS])
def test_the_quick_reading_of_a_civil_time_is_the_full_ones(text, parts):
    """A batch row's civil time is read quickly in its usual form: the same datetime as the
    full reading, and nothing at all where the full reading refuses the text or reads it
    some other way (its message then stays the full reading's)."""
    import datetime as dt

    from ziwei.errors import FieldError
    from ziwei.request import _civil_datetime, _plain_civil_datetime, parse_date_time

    quick = _plain_civil_datetime(text)
    assert quick == (None if parts is None else dt.datetime(*parts))
    try:
        full = _civil_datetime(parse_date_time(text, "born"), "born", None, text)
    except FieldError:
        full = None
    if quick is not None:
        assert full == quick and type(full) is type(quick)
    elif text.strip() == text and " " in text and text.isascii() and len(text) in (16, 19):
        assert full is None  # the usual form refused by the quick reading: the full one too


# (name, a batch row, whether the plain reading takes it). New York's clocks went back at
# 2021-11-07 02:00 (01:30 came twice) and forward at 2021-03-14 02:00 (02:30 never came).
PLAIN_ROWS = [
    ("usual row", {"n": "1", "born": "1990-02-10 08:00", "tz": "Asia/Shanghai", "gender": "1",
                   "target": "2025-06-01 09:00"}, True),
    ("no target", {"born": "1990-02-10 08:00", "tz": "Asia/Shanghai", "gender": "male"}, True),
    ("blank target", {"born": "1990-02-10 08:00", "tz": "Asia/Shanghai", "gender": "0",
                      "target": "  "}, True),
    ("typed gender", {"born": "1990-02-10 08:00", "tz": "Asia/Shanghai", "gender": 1}, True),
    ("offset zone", {"born": "1990-02-10 08:00", "tz": "-03:30", "gender": "female"}, True),
    ("solar clock", {"born": "1990-02-10 08:00", "tz": "Asia/Shanghai", "gender": "1",
                     "clock": "true_solar", "longitude": "87.6", "late_rat_hour": "same_day",
                     "target": "2025-06-01 09:00"}, True),
    ("repeated hour, first", {"born": "2021-11-07 01:30", "tz": "America/New_York",
                              "gender": "0", "fold": "0"}, True),
    ("repeated hour, second", {"born": "2021-11-07 01:30", "tz": "America/New_York",
                               "gender": "0", "fold": "1"}, True),
    ("repeated hour, no fold", {"born": "2021-11-07 01:30", "tz": "America/New_York",
                                "gender": "0"}, False),
    ("skipped hour, fold given", {"born": "2021-03-14 02:30", "tz": "America/New_York",
                                  "gender": "0", "fold": "1"}, True),
    ("skipped hour", {"born": "2021-03-14 02:30", "tz": "America/New_York", "gender": "0"},
     False),
    ("seconds, other spelling", {"born": "1990-2-10 8:00:30", "tz": "Asia/Shanghai",
                                 "gender": "1"}, True),
    ("target in the repeated hour", {"born": "1990-02-10 08:00", "tz": "America/New_York",
                                     "gender": "1", "fold": "1",
                                     "target": "2021-11-07 01:30"}, True),
    ("target before the birth", {"born": "1990-02-10 08:00", "tz": "Asia/Shanghai",
                                 "gender": "1", "target": "1950-01-01 00:00"}, True),
    ("first day of the calendar", {"born": "1900-01-01 12:00", "tz": "Asia/Shanghai",
                                   "gender": "1"}, False),
    ("lunar", {"lunar": "1990-01-15 08:00", "tz": "Asia/Shanghai", "gender": "1"}, False),
    ("leap flag", {"born": "1990-02-10 08:00", "leap": "1", "tz": "Asia/Shanghai",
                   "gender": "1"}, False),
    ("birth file", {"birth": "birth.json", "target": "2025-06-01 09:00"}, False),
    ("target file", {"born": "1990-02-10 08:00", "tz": "Asia/Shanghai", "gender": "1",
                     "target": "target.json"}, False),
    ("typed birth", {"born": 19900210, "tz": "Asia/Shanghai", "gender": "1"}, False),
    ("no zone", {"born": "1990-02-10 08:00", "gender": "1"}, False),
    ("unknown zone", {"born": "1990-02-10 08:00", "tz": "Mars/Base", "gender": "1"}, False),
    ("bad gender", {"born": "1990-02-10 08:00", "tz": "Asia/Shanghai", "gender": "x"}, False),
    ("no gender", {"born": "1990-02-10 08:00", "tz": "Asia/Shanghai"}, False),
    ("no such date", {"born": "1990-02-30 08:00", "tz": "Asia/Shanghai", "gender": "1"}, False),
    ("bad target", {"born": "1990-02-10 08:00", "tz": "Asia/Shanghai", "gender": "1",
                    "target": "2025-06-31 09:00"}, False),
    ("bad longitude", {"born": "1990-02-10 08:00", "tz": "Asia/Shanghai", "gender": "1",
                       "clock": "mean_solar", "longitude": "east"}, False),
]


def _expected_utc(text, zone, fold):
    """A civil text's UTC seconds by the datetime module and the tz database alone."""
    import datetime as dt
    import zoneinfo

    when = dt.datetime.fromisoformat(text)
    if zone[0] in "+-":
        sign = -1 if zone[0] == "-" else 1
        hours, minutes = map(int, zone[1:].split(":"))
        tz = dt.timezone(sign * dt.timedelta(hours=hours, minutes=minutes))
    else:
        tz = zoneinfo.ZoneInfo(zone)
    return int(when.replace(tzinfo=tz, fold=int(fold or 0)).timestamp())


@pytest.mark.parametrize("name,row,plain", PLAIN_ROWS, ids=[c[0] for c in PLAIN_ROWS])
def test_the_plain_reading_of_a_batch_row_is_the_full_ones(tmp_path, name, row, plain):
    """The usual batch row is read without the request objects: exactly what the native part
    would take of the full reading, at the instant the tz database gives; any other row, and
    one the full reading refuses, is left to the full reading (which names the field)."""
    from ziwei.chart import native_plain_row, native_record_row
    from ziwei.errors import ZiweiError
    from ziwei.request import read_fields, read_plain_row

    (tmp_path / "target.json").write_text(TARGET.read_text(encoding="utf-8"), encoding="utf-8")
    (tmp_path / "birth.json").write_text((EXAMPLES / "birth-1990-02-10-male.json")
                                         .read_text(encoding="utf-8"), encoding="utf-8")
    quick = read_plain_row(row, "rows.csv:2")
    assert (quick is not None) == plain
    try:
        full = read_fields(row, source="rows.csv:2", objects=True, files=True,
                           base_dir=str(tmp_path))
    except ZiweiError:
        assert quick is None
        return
    if quick is None:
        return
    assert native_plain_row(quick, '{"line":2}') == native_record_row(full, False, '{"line":2}')
    if "." not in row["born"] and "-2-" not in row["born"]:
        assert quick[2][0] == _expected_utc(row["born"], row["tz"], row.get("fold"))
    if quick[3] is not None:
        assert quick[3][0] == _expected_utc(row["target"], row["tz"], row.get("fold"))


# Values a row's fields may hold, good and bad, in the forms rows give them.
ROW_VALUES = {
    "born": ["1990-02-10 08:00", "2021-11-07 01:30", "2021-03-14 02:30", "1900-01-02 00:10",
             "2100-12-31 23:59", "1990-02-30 08:00", "1990-2-10 8:00", "1990-02-10 24:00", "",
             "  ", 1990],
    "tz": ["Asia/Shanghai", "America/New_York", "+08:00", "-00:30", "Mars/Base", "", 8],
    "gender": ["0", "1", "male", "Female", 1, True, "2", ""],
    "target": ["2025-06-01 09:00", "2021-11-07 01:30", "1950-01-01 00:00", "2025-06-31 09:00",
               "2025-06-01T09:00", "target.json", "", {"civil_time": "2025-06-01 09:00"}],
    "fold": ["0", "1", "2", 1],
    "clock": ["civil", "mean_solar", "true_solar", "sidereal"],
    "longitude": ["87.6", "-181", "east", 120.5],
    "late_rat_hour": ["next_day", "same_day", "later"],
    "lunar": ["1990-01-15 08:00"],
    "leap": ["1"],
    "n": ["7"],
}


def test_the_plain_reading_of_random_rows_is_the_full_ones():
    """Random rows: the plain reading takes a row only as the full reading reads it."""
    hypothesis = pytest.importorskip("hypothesis")
    from hypothesis import strategies as st

    from ziwei.chart import native_plain_row, native_record_row
    from ziwei.errors import ZiweiError
    from ziwei.request import read_fields, read_plain_row

    rows = st.fixed_dictionaries(
        {"born": st.sampled_from(ROW_VALUES["born"]), "tz": st.sampled_from(ROW_VALUES["tz"]),
         "gender": st.sampled_from(ROW_VALUES["gender"])},
        optional={k: st.sampled_from(v) for k, v in ROW_VALUES.items()
                  if k not in ("born", "tz", "gender")})
    taken = []

    @hypothesis.settings(max_examples=300, deadline=None, derandomize=True, database=None)
    @hypothesis.given(rows)
    def check(row):
        quick = read_plain_row(row, "rows.csv:3")
        try:
            full = read_fields(row, source="rows.csv:3", objects=True, files=True, base_dir="/")
        except ZiweiError:
            assert quick is None
            return
        if quick is not None:
            taken.append(row)
            assert native_plain_row(quick, None) == native_record_row(full, False, None)

    check()
    assert len(taken) >= 5  # some draws reach the plain reading
