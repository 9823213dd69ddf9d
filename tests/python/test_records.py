"""Batch records (`--format summary` and `parquet`), written natively a part at a time: each
record says what the chart's document says (the document built on its own by
ziwei.build_document), for both profiles, with and without flows, leap months and lunar input,
from UTC instants in one call or from a chart cast the usual way."""

import json
import subprocess
import sys

import pytest

import ziwei
from ziwei import batch, records
from ziwei.cli import main as cli_main
from ziwei.profile import Profile, resolve_profile_path
from ziwei.request import read_fields
from conftest import SOURCE_DIR

BIRTH = SOURCE_DIR / "examples" / "birth-1990-02-10-male.json"

# Rows as batch reads them, each cast against the document of the same birth and target.
CASES = [
    ("civil, with flows", {"born": "1990-02-10 08:00", "tz": "Asia/Shanghai", "gender": "male",
                           "target": "2024-07-01 12:00"}),
    ("civil, no target", {"born": "1984-07-15 23:30", "tz": "Asia/Shanghai",
                          "gender": "female"}),
    ("born in a leap month", {"born": "2023-04-01 10:00", "tz": "Asia/Shanghai",
                              "gender": "female", "target": "2023-04-15 10:00"}),
    ("lunar input, leap month", {"lunar": "2020-04-10 12:00", "leap": "1",
                                 "tz": "Asia/Shanghai", "gender": "male",
                                 "target": "2061-01-01 00:30"}),
    ("true solar clock, late rat on the same day", {
        "born": "1955-11-30 23:45", "tz": "+08:00", "longitude": "87.6",
        "clock": "true_solar", "late_rat_hour": "same_day", "gender": "female",
        "target": "2001-02-03 04:05"}),
    ("a birth object with a zone and facts beside the calendar's", {
        "birth": {"civil_time": {"year": 1990, "month": 2, "day": 10, "hour": 8, "minute": 0},
                  "zone": "Asia/Shanghai", "gender": "male",
                  "facts": {"effective_lunar_year": 1990, "effective_lunar_month": 1}},
        "tz": "Asia/Shanghai", "target": "2031-01-01 00:00"}),
    ("a birth file (its facts shown as given)", {"birth": str(BIRTH),
                                                 "tz": "Asia/Shanghai",
                                                 "target": "2030-06-01 09:00"}),
    ("a target object with a zone and facts beside the calendar's", {
        "born": "1990-02-10 08:00", "tz": "Asia/Shanghai", "gender": "male",
        "target": {"civil_time": {"year": 2024, "month": 7, "day": 1, "hour": 12, "minute": 0},
                   "zone": "Asia/Shanghai",
                   "facts": {"effective_lunar_year": 2024, "effective_lunar_month": 7}}}),
]
PROFILES = ["standard", "zhongzhou"]


@pytest.fixture(scope="module", params=PROFILES)
def profile(request):
    return Profile(resolve_profile_path(request.param))


def civil(c: dict) -> str:
    return (f"{c['year']:04d}-{c['month']:02d}-{c['day']:02d} "
            f"{c['hour']:02d}:{c['minute']:02d}:{c['second']:02d}")


def expected_record(doc: dict, row: dict) -> dict:
    """The record as the package README describes it, read off the document."""
    stars = {s["id"]: s for s in doc["stars"]}
    flow = doc["flow"]
    return {
        "row": row,
        "birth": {"civil_time": civil(doc["birth"]["civil_time"]),
                  "instant": [doc["birth"]["instant"]["day"], doc["birth"]["instant"]["fraction"]],
                  "facts": doc["birth"]["facts"]},
        "gender": doc["gender"], "bureau": doc["bureau"]["index"],
        "life_branch": doc["life_branch"], "body_branch": doc["body_branch"],
        "palaces": [{"branch": p["branch"], "stem": p["stem"],
                     "stars": [[i, stars[i]["brightness"],
                                [t["mark"] for t in stars[i]["transforms"]]] for i in p["stars"]]}
                    for p in doc["palaces"]],
        "decades": [[p["decade"][k] for k in ("start_age", "end_age", "start_year", "end_year")]
                    for p in doc["palaces"]],
        "flow": None if flow is None else {
            "target": {"civil_time": civil(flow["target"]["civil_time"]),
                       "instant": [flow["target"]["instant"]["day"],
                                   flow["target"]["instant"]["fraction"]]},
            "layers": [{"level": x["level"], "palace": x["palace"], "life_branch": x["life_palace"],
                        "stem": x["coordinate_stem"],
                        "transforms": [None if x["transforms"][k] is None else x["transforms"][k]["id"]
                                       for k in ("lu", "quan", "ke", "ji")],
                        "palaces": x["palaces"], "stars": x["palace_stars"]}
                       for x in flow["layers"]]},
    }


def part_of(profile, rows, fmt, documents=True):
    """A part of rows cast as batch casts them (one worker), and the documents of the same
    rows built on their own."""
    chunk = [(i + 2, row, f"rows:{i + 2}") for i, row in enumerate(rows)]
    part = batch._cast_part(profile, chunk, fmt, ["n"] if fmt == "parquet" else None, None,
                            False)
    docs = []
    for line, row, source in chunk if documents else ():
        request = read_fields(row, source=source, objects=True, files=True)
        docs.append(ziwei.build_document(profile, request.birth, request.target))
    return part, docs


def test_summary_records_say_what_the_documents_say(profile):
    rows = [dict(row, n=str(i)) for i, (_, row) in enumerate(CASES)]
    part, docs = part_of(profile, rows, "summary")
    assert part.errors == []
    lines = b"".join(part.payload).decode("utf-8").splitlines()
    assert len(lines) == len(CASES)
    for (name, _), line, doc, i in zip(CASES, lines, docs, range(len(CASES))):
        assert json.loads(line) == expected_record(doc, {"line": i + 2, "n": str(i)}), name
        # The line is the compact JSON of the record, as json.dumps writes it.
        assert line == json.dumps(json.loads(line), ensure_ascii=False,
                                  separators=(",", ":")), name
    leap = json.loads(lines[2])["birth"]["facts"]
    assert leap["lunar_is_leap"] is True and leap["lunar_month"] == 2
    assert json.loads(lines[3])["birth"]["facts"]["lunar_is_leap"] is True
    assert json.loads(lines[5])["birth"]["facts"]["effective_lunar_month"] == 1


def test_parquet_columns_say_what_the_documents_say(profile):
    pytest.importorskip("pyarrow")
    rows = [dict(row, n=str(i)) for i, (_, row) in enumerate(CASES)]
    part, docs = part_of(profile, rows, "parquet")
    table = part.payload.to_pylist()
    keys = [p["key"] for p in docs[0]["palaces"]]
    for (name, _), got, doc, i in zip(CASES, table, docs, range(len(CASES))):
        want = expected_record(doc, {})
        facts = want["birth"]["facts"]
        flow = want["flow"]
        star_marks = [(s[0], m) for p in want["palaces"] for s in p["stars"] for m in s[2]]
        expected = {
            "line": i + 2, "row.n": str(i),
            "birth_civil_time": want["birth"]["civil_time"],
            "birth_day": want["birth"]["instant"][0],
            "birth_fraction": want["birth"]["instant"][1],
            "solar_pillars": facts["solar_pillars"],
            **{k: facts[k] for k in ("lunar_year", "lunar_month", "lunar_day", "lunar_is_leap")},
            **{k: want[k] for k in ("gender", "bureau", "life_branch", "body_branch")},
            "palace_branches": [p["branch"] for p in want["palaces"]],
            "palace_stems": [p["stem"] for p in want["palaces"]],
            "transform_stars": [s for s, _ in star_marks],
            "transform_marks": [m for _, m in star_marks],
            "decade_start_ages": [d[0] for d in want["decades"]],
            "decade_end_ages": [d[1] for d in want["decades"]],
            "decade_start_years": [d[2] for d in want["decades"]],
            "decade_end_years": [d[3] for d in want["decades"]],
            "target_civil_time": flow and flow["target"]["civil_time"],
            "target_day": flow and flow["target"]["instant"][0],
            "target_fraction": flow and flow["target"]["instant"][1],
            "flow_palaces": flow and [x["palace"] for x in flow["layers"]],
            "flow_life_branches": flow and [x["life_branch"] for x in flow["layers"]],
            "flow_stems": flow and [x["stem"] for x in flow["layers"]],
        }
        for key, palace in zip(keys, want["palaces"]):
            expected[f"stars_{key}"] = [s[0] for s in palace["stars"]]
            expected[f"brightness_{key}"] = [s[1] for s in palace["stars"]]
        assert got == expected, name


def test_the_words_name_every_star_as_the_documents_do(profile):
    words = json.loads(records.words_json(profile))
    doc = ziwei.build_document(profile, *[r for r in _requests(CASES[0][1])])
    assert words["schema"] == "ziwei-batch-summary/1"
    assert {k: words[k] for k in ("profile", "lang", "display")} == {
        k: doc[k] for k in ("profile", "lang", "display")}
    natal = [{k: s[k] for k in ("id", "key", "name", "category", "cycle", "label", "shown")}
             for s in doc["stars"]]
    flow = [{k: s[k] for k in ("id", "key", "name", "category", "cycle", "label", "layer")}
            for s in doc["flow_stars"]]
    assert words["stars"] == natal + flow
    assert words["palaces"] == [{k: p[k] for k in ("index", "key", "name", "name_en")}
                                for p in doc["palaces"]]
    # Every level, mark and layer, not only those some chart uses.
    named = {s["brightness"]: s["brightness_name"] for s in doc["stars"] if s["brightness"] >= 0}
    assert sorted(map(int, words["brightness"])) == list(range(7))
    assert all(words["brightness"][str(level)] == name for level, name in named.items())
    marks = {t["mark"]: {"kind": t["kind"], "source": t["source"]}
             for s in doc["stars"] for t in s["transforms"]}
    assert list(words["marks"]) == [str(m) for m in range(12)]
    assert all(words["marks"][str(m)] == v for m, v in marks.items())
    assert {int(k): v for k, v in words["layers"].items()} == {
        x["level"]: {"level_name": x["level_name"], "name": x["name"]}
        for x in doc["flow"]["layers"]}


def _requests(row):
    request = read_fields(row, source="row", objects=True, files=True)
    return request.birth, request.target


class CountingPart:
    """A RecordPart that counts the calls crossing into it."""

    def __init__(self, part, calls):
        self.part, self.calls = part, calls

    def __getattr__(self, name):
        def call(*args, **kwargs):
            self.calls.append(name)
            return getattr(self.part, name)(*args, **kwargs)

        return call

    def __len__(self):
        return len(self.part)


@pytest.mark.parametrize("fmt", ["summary", "parquet"])
def test_a_part_crosses_once_and_a_refused_row_goes_the_usual_way(monkeypatch, fmt):
    if fmt == "parquet":
        pytest.importorskip("pyarrow")
    profile = Profile()
    calls = []
    made = records.record_part
    monkeypatch.setattr(records, "record_part",
                        lambda *a: CountingPart(made(*a), calls))
    rows = [{"born": f"19{50 + i}-03-0{1 + i % 9} 10:00", "tz": "Asia/Shanghai",
             "gender": i % 2, "target": "2025-01-01 00:00", "n": str(i)} for i in range(40)]
    part, _ = part_of(profile, rows, fmt, documents=False)
    assert part.errors == [] and calls == ["cast", "summary" if fmt == "summary" else "columns"]

    # A target before the birth: the native cast refuses it, the usual way says why.
    calls.clear()
    rows[7]["target"] = "1940-01-01 00:00"
    part, _ = part_of(profile, rows, fmt, documents=False)
    assert calls == ["cast", "cast", "summary" if fmt == "summary" else "columns"]
    document = batch._cast_part(profile, [(9, rows[7], "rows:9")], "document", None, None, False)
    assert part.errors == document.errors and len(part.errors) == 1
    assert "target" in part.errors[0]
    count = b"".join(part.payload).count(b"\n") if fmt == "summary" else part.payload.num_rows
    assert count == 39


def test_summary_and_parquet_are_the_same_with_one_and_two_workers(tmp_path):
    pd = pytest.importorskip("pandas")
    rows = tmp_path / "rows.csv"
    lines = ["n,born,tz,gender,target"] + [
        f"{i},{1950 + i % 60}-{1 + i % 12:02d}-{1 + i % 28:02d} {i % 24:02d}:{(7 * i) % 60:02d},"
        f"Asia/Shanghai,{i % 2},{'2025-06-01 09:00' if i % 3 else ''}" for i in range(200)]
    rows.write_text("\n".join(lines) + "\n", encoding="utf-8")
    outputs = {}
    for workers in (1, 2):
        for fmt, name in (("summary", "s.jsonl"), ("parquet", "p.parquet")):
            out = tmp_path / f"{workers}-{name}"
            done = subprocess.run([sys.executable, "-m", "ziwei", "batch", str(rows), "--format",
                                   fmt, "--workers", str(workers), "--no-progress", "-o",
                                   str(out)], capture_output=True, text=True)
            assert done.returncode == 0, done.stderr
            outputs[workers, fmt] = out
    assert outputs[1, "summary"].read_bytes() == outputs[2, "summary"].read_bytes()
    one, two = (pd.read_parquet(outputs[w, "parquet"]) for w in (1, 2))
    assert len(one) == 200 and one.to_json() == two.to_json()
    summary = outputs[1, "summary"].read_text(encoding="utf-8").splitlines()
    import pyarrow.parquet as pq

    assert pq.read_metadata(outputs[1, "parquet"]).metadata[b"ziwei.words"].decode() == summary[0]
    assert [json.loads(x)["row"]["n"] for x in summary[1:]] == list(one["row.n"])


def test_parquet_encodes_integers_by_delta_and_lists_without_statistics(tmp_path):
    """Each column chunk as the writer was asked: integers and lists of them (line numbers,
    ids, levels, ages, years) delta bit-packed; a dictionary for the other values that repeat
    across charts (the target, a carried column), none for the birth's time and fraction;
    statistics only for columns of single values; zstd; and the file no larger than pyarrow's
    defaults make of the same columns."""
    pq = pytest.importorskip("pyarrow.parquet")
    rows = tmp_path / "rows.csv"
    rows.write_text("n,born,tz,gender,target\n" + "".join(
        f"{i % 7},{1950 + i % 60}-{1 + i % 12:02d}-{1 + i % 28:02d} {i % 24:02d}:{i % 60:02d},"
        f"Asia/Shanghai,{i % 2},2025-06-01 09:00\n" for i in range(300)), encoding="utf-8")
    out = tmp_path / "p.parquet"
    assert cli_main(["batch", str(rows), "--format", "parquet", "--workers", "1",
                     "--no-progress", "-o", str(out)]) == 0
    meta = pq.read_metadata(out)
    chunks = {meta.row_group(0).column(i).path_in_schema: meta.row_group(0).column(i)
              for i in range(meta.num_columns)}
    plain = {"birth_civil_time", "birth_fraction"}
    lists = {path for path in chunks if path.endswith(".list.element")}
    assert {"stars_life.list.element", "flow_stems.list.element"} <= lists
    assert len(chunks) == len(pq.read_table(out).column_names)
    integers = {path for path, chunk in chunks.items() if chunk.physical_type in ("INT32", "INT64")}
    assert {"line", "birth_day", "bureau", "stars_life.list.element"} <= integers
    assert {"row.n", "target_civil_time", "birth_civil_time", "target_fraction"}.isdisjoint(
        integers)
    for path, chunk in chunks.items():
        assert ("DELTA_BINARY_PACKED" in chunk.encodings) == (path in integers), path
        # (Parquet has no dictionary for booleans.)
        assert chunk.has_dictionary_page == (
            path not in plain | integers and chunk.physical_type != "BOOLEAN"), path
        assert chunk.is_stats_set == (path not in lists), path
        assert chunk.compression == "ZSTD", path
    again = tmp_path / "defaults.parquet"
    pq.write_table(pq.read_table(out), again)

    def data_bytes(path):  # the column chunks' (the file less its metadata: the words)
        meta = pq.read_metadata(path)
        return sum(meta.row_group(g).column(i).total_compressed_size
                   for g in range(meta.num_row_groups) for i in range(meta.num_columns))

    assert data_bytes(out) <= data_bytes(again)


def test_carried_columns_keep_missing_values_and_any_text(tmp_path):
    """The row's own columns of a Parquet file: text as given (any script, quotes, JSON of a
    non-text value), a row without the column null; and the file is written without pandas
    (which pyarrow imports to convert Python objects, half a second of a small batch)."""
    pa = pytest.importorskip("pyarrow")
    rows = tmp_path / "rows.jsonl"
    given = [{"note": "张三 \"q\""}, {}, {"note": {"k": [1, "é"]}}, {"note": ""}]
    rows.write_text("".join(json.dumps({"born": f"1990-02-1{i} 08:00", "tz": "Asia/Shanghai",
                                        "gender": i % 2, **extra}) + "\n"
                            for i, extra in enumerate(given)), encoding="utf-8")
    out = tmp_path / "p.parquet"
    code = ("import sys, ziwei.cli; code = ziwei.cli.main(sys.argv[1:]); "
            "print('pandas' in sys.modules); sys.exit(code)")
    done = subprocess.run([sys.executable, "-c", code, "batch", str(rows), "--format", "parquet",
                           "--workers", "1", "--no-progress", "-o", str(out)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "False"
    import pyarrow.parquet as pq

    table = pq.read_table(out)
    assert table.column("row.note").to_pylist() == [
        "张三 \"q\"", None, json.dumps({"k": [1, "é"]}, ensure_ascii=False), ""]
    assert table.column("line").to_pylist() == [1, 2, 3, 4]
    assert table.column("row.note").type == pa.string()


def test_a_later_row_with_a_column_of_its_own_is_reported_by_name(tmp_path):
    """A Parquet file has the columns of the first 256 rows: a later row with another column
    is an error naming that column and the known ones, and the other rows are written."""
    pq = pytest.importorskip("pyarrow.parquet")
    rows = tmp_path / "rows.jsonl"
    lines = [{"born": f"1990-02-{1 + i % 28:02d} 08:00", "tz": "Asia/Shanghai", "gender": i % 2,
              "n": str(i)} for i in range(258)]
    lines[257] |= {"zz": "x", "extra": "y"}
    rows.write_text("".join(json.dumps(row) + "\n" for row in lines), encoding="utf-8")
    out = tmp_path / "p.parquet"
    done = subprocess.run([sys.executable, "-m", "ziwei", "batch", str(rows), "--format",
                           "parquet", "--workers", "1", "--no-progress", "-o", str(out)],
                          capture_output=True, text=True)
    assert done.returncode == 1
    assert (f"{rows}:258: column 'zz' is not among the columns of the first rows (n): a "
            "Parquet file has one set of columns") in done.stderr
    assert pq.read_table(out).num_rows == 257


def _civil_rows(count: int, first: int = 0) -> list[dict]:
    return [{"born": f"{1950 + i % 60}-{1 + i % 12:02d}-{1 + i % 28:02d} {i % 24:02d}:{i % 60:02d}",
             "tz": "Asia/Shanghai", "gender": str(i % 2), "n": str(i),
             "target": "2025-06-01 09:00" if i % 3 else ""} for i in range(first, first + count)]


def test_parts_held_at_once_keep_their_own_bytes():
    """A part's summary text and Parquet columns are handed over without a copy, on storage
    that goes back to be used again once Python drops them: what is still held (the payload,
    a view of it) must not change while later parts are cast, and a part whose text spans
    several pieces says what its rows cast one at a time say."""
    profile = Profile()
    rows = _civil_rows(150)  # ~600 KB of text: more than one piece
    held = part_of(profile, rows, "summary", documents=False)[0].payload
    assert len(held) > 1
    text = b"".join(held)
    one_by_one = b"".join(b"".join(part_of(profile, [row], "summary", documents=False)[0].payload)
                          .replace(b'"line":2,', b'"line":%d,' % (i + 2))
                          for i, row in enumerate(rows))
    assert text == one_by_one
    view = memoryview(held[0])
    first = bytes(view)
    del held  # the view alone keeps the first piece
    dropped = part_of(profile, _civil_rows(150, first=150), "summary", documents=False)[0]
    del dropped  # its pieces go back, to be written over by the next part
    again = part_of(profile, _civil_rows(150, first=300), "summary", documents=False)[0].payload
    assert bytes(view) == first and view.readonly
    assert b"".join(again) != text

    pytest.importorskip("pyarrow")
    table = part_of(profile, rows, "parquet", documents=False)[0].payload
    values = table.to_pylist()
    for first in (150, 300):
        part_of(profile, _civil_rows(150, first=first), "parquet", documents=False)
    assert table.to_pylist() == values
    assert [r["stars_life"] for r in values] == [
        [star[0] for star in json.loads(line)["palaces"][0]["stars"]]
        for line in text.decode().splitlines()]


def test_row_json_is_the_compact_json_of_the_row():
    cases = [{}, {"n": "1"}, {"名": '张三 "q"\\ \n\t\x01 é \u2028'}, {"line": "x", "a": "b"},
             {"a": 1, "b": "c"}, {"a": None}, {"a": {"k": [1, "é"]}}, {"a": 1.5}, {"": ""}]
    for line, own in enumerate(cases, start=2):
        assert records.row_json(line, own) == records.compact_json({"line": line, **own}), own
    with pytest.raises(ValueError):
        records.row_json(2, {"a": float("nan")})


def test_one_worker_writes_what_growing_parts_wrote(tmp_path, monkeypatch):
    """One worker casts summary rows in parts of a fixed size; the output is the bytes that
    parts growing to thousands of rows wrote."""
    path = tmp_path / "rows.csv"
    rows = _civil_rows(700)
    path.write_text("born,tz,gender,n,target\n" + "".join(
        f"{r['born']},{r['tz']},{r['gender']},{r['n']},{r['target']}\n" for r in rows),
        encoding="utf-8")
    outputs = []
    for one_worker_rows in (batch.ONE_WORKER_PART_ROWS, batch.LARGEST_PART_ROWS):
        monkeypatch.setattr(batch, "ONE_WORKER_PART_ROWS", one_worker_rows)
        out = tmp_path / f"{one_worker_rows}.jsonl"
        assert cli_main(["batch", str(path), "--format", "summary", "--workers", "1",
                               "--no-progress", "-o", str(out)]) == 0
        # After the words line (it names the profile's load, which differs between runs).
        outputs.append(out.read_bytes().split(b"\n", 1)[1])
    assert outputs[0] == outputs[1] and outputs[0].count(b"\n") == 700


def test_one_worker_gathers_parquet_records_into_the_row_groups_parts_make(tmp_path,
                                                                          monkeypatch, capsys):
    """One worker gathers a row group's Parquet records natively across parts, cast in slices;
    the file is byte for byte the one that a table a part made, with the same row groups (the
    parts since the last holding ROW_GROUP_ROWS), and a bad row is reported in its place."""
    pytest.importorskip("pyarrow")
    import pyarrow.parquet as pq

    path = tmp_path / "rows.csv"
    rows = _civil_rows(1000)
    rows[500]["born"] = "1990-13-01 08:00"
    path.write_text("born,tz,gender,n,target\n" + "".join(
        f"{r['born']},{r['tz']},{r['gender']},{r['n']},{r['target']}\n" for r in rows),
        encoding="utf-8")
    monkeypatch.setattr(batch._ParquetOut, "ROW_GROUP_ROWS", 300)
    monkeypatch.setattr(batch, "ONE_WORKER_PART_ROWS", 100)
    outputs = []
    for gather in (True, False):
        if not gather:
            monkeypatch.setattr(batch, "_GatheredRows", lambda *args: None)
        out = tmp_path / f"{gather}.parquet"
        assert cli_main(["batch", str(path), "--format", "parquet", "--workers", "1",
                         "--no-progress", "-o", str(out)]) == 1
        assert capsys.readouterr().err.count("rows.csv:502:") == 1
        data = out.read_bytes()
        footer = int.from_bytes(data[-8:-4], "little")
        meta = pq.ParquetFile(out).metadata
        # The pages, and the row groups' metadata (the footer also holds the words, which
        # name the profile's load).
        outputs.append((data[:-8 - footer],
                        [meta.row_group(i).to_dict() for i in range(meta.num_row_groups)]))
        # Parts of 64, 128, 256, 512 rows (one of them bad), then the last 40.
        assert [meta.row_group(i).num_rows for i in range(meta.num_row_groups)] == [448, 511, 40]
    assert outputs[0] == outputs[1]
    table = pq.read_table(tmp_path / "True.parquet")
    assert table.column("row.n").to_pylist() == [str(i) for i in range(1000) if i != 500]


@pytest.mark.parametrize("stop", [False, True])
def test_two_workers_slice_a_long_part_as_one_process_does(tmp_path, stop):
    """Parts grow past a worker's slice of rows (64, 128, 256, 512, ...): bad rows inside a
    long part are reported in order, the lines around them kept, and --stop-on-error stops at
    the first, with two workers exactly as with one."""
    rows = tmp_path / "rows.csv"
    lines = ["n,born,tz,gender,target"]
    for i in range(1000):
        born = f"{1950 + i % 60}-{1 + i % 12:02d}-{1 + i % 28:02d} {i % 24:02d}:00"
        if i in (500, 700, 800):
            born = "1990-13-01 08:00"  # no such month
        lines.append(f"{i},{born},Asia/Shanghai,{i % 2},2025-06-01 09:00")
    rows.write_text("\n".join(lines) + "\n", encoding="utf-8")
    runs = {}
    for workers in (1, 2):
        out = tmp_path / f"{workers}.jsonl"
        argv = [sys.executable, "-m", "ziwei", "batch", str(rows), "--format", "summary",
                "--workers", str(workers), "--no-progress", "-o", str(out)]
        done = subprocess.run(argv + (["--stop-on-error"] if stop else []),
                              capture_output=True, text=True)
        assert done.returncode == 1
        runs[workers] = (out.read_bytes(), done.stderr)
    assert runs[1] == runs[2]
    written = runs[1][0].decode("utf-8").splitlines()[1:]
    assert len(written) == (500 if stop else 997)
    assert runs[1][1].count("rows.csv:") == (1 if stop else 3)
