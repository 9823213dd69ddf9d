"""Document lines cast and written natively from UTC instants, a batch part in one call (and one
document for the web API): the same bytes as the chart cast and described the usual way
(cast_row_json, build_document_json), for both profiles, every convention, lunar input, leap
months, folds and carried columns; rows that cannot go natively go the usual way with their
messages unchanged."""

import json

import pytest

import _ziwei_readings
from ziwei import batch
from ziwei.chart import build_document_json, document_json_of
from ziwei.errors import ZiweiError
from ziwei.profile import Profile, resolve_profile_path
from ziwei.request import read_fields
from conftest import SOURCE_DIR

BIRTH = SOURCE_DIR / "examples" / "birth-1990-02-10-male.json"
TARGET = SOURCE_DIR / "examples" / "target-2024-07-01.json"
SH = {"tz": "Asia/Shanghai"}

# (name, row, goes natively). Carried columns ride along unchanged.
ROWS = [
    ("civil, with flows", {"born": "1990-02-10 08:00", **SH, "gender": "male",
                           "target": "2024-07-01 12:00", "id": "1"}, True),
    ("civil, no target", {"born": "1984-07-15 14:30", **SH, "gender": "female"}, True),
    ("late rat hour on the next day", {"born": "1984-07-15 23:30", **SH, "gender": "female",
                                       "target": "2030-01-01 23:59"}, True),
    ("late rat hour on the same day", {"born": "1984-07-15 23:30", **SH, "gender": "male",
                                       "late_rat_hour": "same_day",
                                       "target": "2030-01-01 23:59"}, True),
    ("born in a leap month, its flows by number", {
        "born": "2023-04-01 10:00", **SH, "gender": "female", "leap_month_flow": "by_number",
        "target": "2023-04-15 10:00"}, True),
    ("lunar birth in a leap month", {"lunar": "2020-04-10 12:00", "leap": "1", **SH,
                                     "gender": "male", "target": "2061-01-01 00:30"}, True),
    ("lunar birth, no leap", {"lunar": "1985-02-01 14:30", "leap": "0", **SH,
                              "gender": "female"}, True),
    ("mean solar clock", {"born": "1960-06-01 06:00", "tz": "+08:00", "longitude": "87.6",
                          "clock": "mean_solar", "gender": "male",
                          "target": "2000-02-29 12:00"}, True),
    ("true solar clock, west of Greenwich", {
        "born": "1955-11-30 23:45", "tz": "America/Sao_Paulo", "longitude": "-46.6",
        "clock": "true_solar", "gender": "female", "target": "2001-02-03 04:05"}, True),
    ("a repeated wall time, first reading", {
        "born": "2021-11-07 01:30", "tz": "America/New_York", "fold": "0", "gender": "male",
        "target": "2021-11-07 01:30"}, True),
    ("a repeated wall time, second reading", {
        "born": "2021-11-07 01:30", "tz": "America/New_York", "fold": "1", "gender": "male",
        "target": "2022-03-13 03:30"}, True),
    ("days before the calendar's end (facts read at once)", {
        "born": "2100-12-30 12:00", **SH, "gender": "female",
        "target": "2100-12-31 20:00"}, True),
    ("carried columns with every escape and beyond ASCII", {
        "born": "1990-02-10 08:00", **SH, "gender": "1",
        "名前": "张三 \"quoted\"\\ \n\t\u0001 😀", "note": "é"}, True),
    ("a target object with a label and options", {
        "born": "1990-02-10 08:00", **SH, "gender": "male",
        "target": {"civil_time": {"year": 2024, "month": 7, "day": 1, "hour": 12},
                   "zone": "Asia/Tokyo", "label": "Tokyo \"noon\"",
                   "options": {"boundary": 0, "deepest_level": 2}}}, True),
    ("a birth object of a civil time", {
        "birth": {"civil_time": {"year": 1990, "month": 2, "day": 10, "hour": 8, "minute": 0},
                  "zone": "Asia/Shanghai", "gender": "male", "label": "from an object",
                  "options": {"chart_mode": 1}},
        "target": "2031-01-01 00:00", **SH}, True),
    ("a birth object with facts beside the calendar's", {
        "birth": {"civil_time": {"year": 1990, "month": 2, "day": 10, "hour": 8, "minute": 0},
                  "zone": "Asia/Shanghai", "gender": "male",
                  "facts": {"effective_lunar_year": 1990, "effective_lunar_month": 1}},
        **SH, "target": "2031-01-01 00:00"}, False),
    ("a birth file with its own facts", {"birth": str(BIRTH), **SH,
                                         "target": str(TARGET)}, False),
]
BAD_ROWS = [
    ("a day that does not exist", {"born": "1990-02-30 08:00", **SH, "gender": "male"}),
    ("an unknown zone", {"born": "1985-03-21 14:30", "tz": "Mars/Olympus", "gender": "male"}),
    ("a target before the birth", {"born": "1990-02-10 08:00", **SH, "gender": "male",
                                   "target": "1980-01-01 00:00"}),
    ("a chart clock beyond the calendar", {"born": "2100-12-31 23:30", **SH, "gender": "male",
                                           "clock": "true_solar", "longitude": "180"}),
    ("a broken line", {"__error__": "invalid JSON"}),
]


@pytest.fixture(scope="module", params=["standard", "zhongzhou"])
def profile(request):
    return Profile(resolve_profile_path(request.param))


@pytest.fixture
def usual_rows(monkeypatch):
    """The rows written the usual way (one chart cast and described at a time), by line."""
    lines = []
    usual = batch._cast_row_pieces

    def counted(profile, row, line, *args):
        lines.append(line)
        return usual(profile, row, line, *args)

    monkeypatch.setattr(batch, "_cast_row_pieces", counted)
    return lines


def usual_line(profile, line, row, source):
    """The row's line as the package wrote it before: the chart cast, described and written
    one row at a time; or the row's error message."""
    try:
        return batch.cast_row_json(profile, row, line, source).encode() + b"\n"
    except ZiweiError as e:
        return batch._row_error(e, source)


def cast_part(profile, rows, stop_on_error=False):
    chunk = [(line, row, f"rows:{line}") for line, row in rows]
    part = batch._cast_part(profile, chunk, "document", None, None, stop_on_error)
    return bytes(part.payload), part.errors, part.stopped


@pytest.mark.parametrize("name, row, native", ROWS, ids=[r[0] for r in ROWS])
def test_a_rows_line_is_the_usual_line(profile, usual_rows, name, row, native):
    expected = usual_line(profile, 7, row, "rows:7")
    usual_rows.clear()
    text, errors, stopped = cast_part(profile, [(7, row)])
    assert (text, errors, stopped) == (expected, [], False)
    assert usual_rows == ([] if native else [7])


def test_a_part_keeps_the_rows_order_and_each_bad_rows_message(profile, usual_rows):
    rows = list(enumerate([r for _, r, _ in ROWS] + [r for _, r in BAD_ROWS], start=2))
    rows = rows[::2] + rows[1::2]  # bad rows and rows going the usual way between native ones
    expected = [usual_line(profile, line, row, f"rows:{line}") for line, row in rows]
    usual_rows.clear()
    text, errors, stopped = cast_part(profile, rows)
    assert text == b"".join(e for e in expected if isinstance(e, bytes))
    assert errors == [e for e in expected if isinstance(e, str)]
    assert len(errors) == len(BAD_ROWS) and not stopped
    assert sorted(usual_rows) == sorted(
        line for (line, row), e in zip(rows, expected)
        if isinstance(e, str) or row in [r for _, r, native in ROWS if not native])


def test_stop_on_error_ends_the_part_at_the_first_bad_row(profile):
    good = [r for _, r, _ in ROWS[:3]]
    for bad_name, bad in BAD_ROWS:
        rows = list(enumerate([good[0], good[1], bad, good[2]], start=2))
        text, errors, stopped = cast_part(profile, rows, stop_on_error=True)
        assert stopped, bad_name
        assert text == b"".join(usual_line(profile, line, row, f"rows:{line}")
                                for line, row in rows[:2]), bad_name
        assert errors == [usual_line(profile, 4, bad, "rows:4")], bad_name


# (lang, display, indent) as the web API asks for them.
CHOICES = [("zh-Hans", None, None), ("en", None, None), ("ja", None, 2), ("vi", None, 0),
           ("zh-Hant", "every", None), ("ko", "every", None)]


def display_of(profile, which):
    if which is None:
        return None
    # Each display group of the star list at its last choice.
    groups = {}
    for star in profile.stars:
        if star.display:
            groups[star.display[0]] = star.display[1]
    return groups


@pytest.mark.parametrize("lang, display, indent", CHOICES)
def test_one_document_for_the_web_is_build_document_json(profile, lang, display, indent):
    display = display_of(profile, display)
    for name, row, native in ROWS:
        fields = {k: v for k, v in row.items() if k in batch_fields()}
        text = document_json_of(profile, read_fields(fields, objects=True, files=True),
                                lang, display, indent)
        expected = build_document_json(profile, *request_of(fields), lang, display, indent)
        assert text == (expected if native else None), name


@pytest.mark.parametrize("lang", ["zh-Hans", "en"])
def test_a_kept_births_documents_are_build_document_json(profile, lang):
    """A birth kept for target after target (the web's page stepping through the years) gives
    each target's document, whole or as its natal part and the rest, the natal part one
    object for all of them."""
    from ziwei.chart import BirthDocuments
    from ziwei.request import read_target_text

    for name, row, native in ROWS:
        if not native or not isinstance(row.get("target"), str):
            continue
        fields = {k: v for k, v in row.items() if k in batch_fields()}
        request = read_fields(fields, objects=True, files=True)
        kept = BirthDocuments(profile, request.birth, lang)
        heads = set()
        year = int(row["target"][:4])  # later years while the calendar has them
        later = [f"{year + 1}-02-04 05:00", f"{year + 12}-12-31 23:59"] if year < 2088 else []
        for text in (row["target"], *later):
            target = read_target_text(text, request.target.conventions)
            expected = build_document_json(profile, request.birth, target, lang)
            head, rest = kept.document_parts(target)
            assert head + rest == kept.document_json(target) == expected, (name, text)
            heads.add(id(head))
        assert len(heads) == 1, name


def batch_fields():
    from ziwei.request import FIELDS

    return FIELDS


def request_of(fields):
    request = read_fields(fields, objects=True, files=True)
    return request.birth, request.target


def test_one_document_refused_natively_is_none(profile):
    request = read_fields({k: v for k, v in BAD_ROWS[2][1].items()})
    assert document_json_of(profile, request) is None
    with pytest.raises(ZiweiError):
        build_document_json(profile, request.birth, request.target)


def test_the_lines_stay_while_a_view_of_them_is_open(profile):
    rows = [(2, ROWS[0][1])]
    text, _, _ = cast_part(profile, rows)
    part = batch._document_part(profile)
    with memoryview(part) as view:
        assert view.readonly and view.tobytes() == text
        with pytest.raises(BufferError):
            part.clear()
        with pytest.raises(BufferError):
            part.append(b"x")
        with pytest.raises(BufferError):
            part.cast(profile.context, [])
    part.clear()
    assert len(part) == 0 and bytes(part) == b""


@pytest.mark.parametrize("workers", [1, 2])
def test_a_batch_writes_the_usual_lines_with_any_workers(tmp_path, workers):
    from test_batch import run_batch

    profile = Profile()
    rows = [r for _, r, _ in ROWS] + [r for _, r in BAD_ROWS if "__error__" not in r]
    path = tmp_path / "rows.jsonl"
    path.write_text("".join(json.dumps(r, ensure_ascii=False) + "\n" for r in rows),
                    encoding="utf-8")
    expected = [usual_line(profile, line, row, f"{path}:{line}")
                for line, row in enumerate(rows, start=1)]
    out = run_batch(path, "--workers", workers, "--no-progress", "-o", tmp_path / "out.jsonl")
    assert out.returncode == 1
    # The command's process loads its profile once: the first generation there.
    ours = f'"generation": {profile.generation}, '.encode()
    assert (tmp_path / "out.jsonl").read_bytes() == b"".join(
        e for e in expected if isinstance(e, bytes)).replace(ours, b'"generation": 1, ')
    assert [x.removeprefix("ziwei: error: ") for x in out.stderr.splitlines()[:-1]] == [
        e for e in expected if isinstance(e, str)]
