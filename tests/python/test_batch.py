"""ziwei batch: rows in, one document per line out, bad rows reported by line number; the same
row function on a local Dask cluster with the profile loaded once per worker."""

import csv
import io
import json
import os
import subprocess
import sys

import pytest

import ziwei
from ziwei import batch
from conftest import SOURCE_DIR

EXAMPLES = SOURCE_DIR / "examples"
BIRTH = EXAMPLES / "birth-1990-02-10-male.json"
TARGET = EXAMPLES / "target-2024-07-01.json"


def run_batch(*args, cwd=None):
    return subprocess.run([sys.executable, "-m", "ziwei", "batch", *map(str, args)],
                          capture_output=True, text=True, cwd=cwd, env=dict(os.environ))


def write_csv(path, header, rows):
    with open(path, "w", encoding="utf-8", newline="") as fh:
        writer = csv.writer(fh)
        writer.writerow(header)
        writer.writerows(rows)
    return path


@pytest.fixture
def mixed_csv(tmp_path):
    """Five rows: civil births with and without targets, a file birth, two bad rows."""
    return write_csv(tmp_path / "rows.csv", ["label", "born", "tz", "gender", "target", "birth"], [
        ["a", "1990-02-10 08:00", "Asia/Shanghai", "male", "2024-07-01 12:00", ""],
        ["b", "1984-07-15 23:30", "Asia/Shanghai", "female", "", ""],
        ["c", "1990-02-30 08:00", "Asia/Shanghai", "male", "", ""],
        ["d", "", "", "", str(TARGET), str(BIRTH)],
        ["e", "1985-03-21 14:30", "Mars/Olympus", "male", "", ""],
    ])


@pytest.mark.parametrize("workers", [1, 2])
def test_rows_in_order_with_carried_columns_and_bad_rows_by_line(mixed_csv, workers):
    out = run_batch(mixed_csv, "--workers", workers, "--no-progress")
    assert out.returncode == 1
    docs = [json.loads(line) for line in out.stdout.splitlines()]
    assert [d["row"] for d in docs] == [{"line": 2, "label": "a"}, {"line": 3, "label": "b"},
                                        {"line": 5, "label": "d"}]
    assert all(d["schema"] == "ziwei-chart/2" for d in docs)
    assert docs[0]["flow"] is not None and docs[1]["flow"] is None
    errors = [line for line in out.stderr.splitlines() if line.startswith("ziwei: error: ")]
    assert len(errors) == 2
    assert errors[0].startswith(f"ziwei: error: {mixed_csv}:4: ") and "1990-02-30" in errors[0]
    assert errors[1].startswith(f"ziwei: error: {mixed_csv}:6: ") and "Mars/Olympus" in errors[1]
    assert out.stderr.splitlines()[-1] == "ziwei: 2 row(s) could not be cast"


@pytest.mark.parametrize("size, largest", [(1, 1), (2, 2), (3, 3), (100, 100), (1, 4)])
def test_blocks_are_cut_between_records_whatever_their_size(tmp_path, size, largest):
    """Workers parse the raw lines of their block, so a block must never end inside a quoted
    field that holds a line break, and each row keeps the number of its first line."""
    path = tmp_path / "rows.csv"
    path.write_text('label,born,tz,gender\n'
                    '"two\nlines",1990-02-10 08:00,Asia/Shanghai,male\n'
                    '\n'
                    '"say ""hi""\nand\nbye",1984-07-15 23:30,Asia/Shanghai,female\n'
                    'plain,1985-03-21 14:30,Asia/Shanghai,male\n', encoding="utf-8")
    rows = [row for block in batch.read_blocks(str(path), None, size, largest)
            for row in block.rows()]
    where = {"tz": "Asia/Shanghai"}
    assert rows == [
        (2, {"label": "two\nlines", "born": "1990-02-10 08:00", **where, "gender": "male"}),
        (5, {"label": 'say "hi"\nand\nbye', "born": "1984-07-15 23:30", **where,
             "gender": "female"}),
        (8, {"label": "plain", "born": "1985-03-21 14:30", **where, "gender": "male"}),
    ]


def test_blocks_grow_to_the_largest_size(tmp_path):
    """Small parts first (a short input still spreads over the workers), then larger ones (on
    a long input each part's hand-over cost is shared by more rows)."""
    path = write_csv(tmp_path / "rows.csv", ["born"], [["1990-02-10 08:00"]] * 20)
    blocks = list(batch.read_blocks(str(path), None, 1, 4))
    assert [len(b.lines) for b in blocks] == [1, 2, 4, 4, 4, 4, 1]
    assert [b.first_line for b in blocks] == [2, 3, 5, 9, 13, 17, 21]


@pytest.mark.parametrize("workers", [1, 2])
def test_line_numbers_hold_across_parts_with_multi_line_fields(tmp_path, workers):
    """130 rows (three parts), one whose label spans three lines where the first part ends,
    and a bad row after it: every row and the error keep their line in the file."""
    rows = [[f"r{i}", f"{1950 + i % 50}-03-{1 + i % 28:02d} 10:00", "Asia/Shanghai", i % 2]
            for i in range(130)]
    rows[62][0] = "x\ny\nz"
    rows[100][1] = "1990-02-30 08:00"
    path = write_csv(tmp_path / "rows.csv", ["label", "born", "tz", "gender"], rows)
    out = run_batch(path, "--workers", workers, "--no-progress")
    first_lines = [2 + i + (2 if i > 62 else 0) for i in range(130)]
    assert [json.loads(x)["row"]["line"] for x in out.stdout.splitlines()] == \
        [n for i, n in enumerate(first_lines) if i != 100]
    assert json.loads(out.stdout.splitlines()[62])["row"]["label"] == "x\ny\nz"
    errors = [x for x in out.stderr.splitlines() if x.startswith("ziwei: error: ")]
    assert len(errors) == 1 and errors[0].startswith(f"ziwei: error: {path}:104: ")


def test_documents_equal_the_chart_command(mixed_csv):
    out = run_batch(mixed_csv, "--workers", 1, "--no-progress")
    doc = json.loads(out.stdout.splitlines()[2])
    del doc["row"]
    single = subprocess.run([sys.executable, "-m", "ziwei", "chart", BIRTH, "--target", TARGET,
                             "--format", "json"], capture_output=True, text=True, check=True)
    expected = json.loads(single.stdout)
    assert {k: v for k, v in doc.items() if k != "birth"} == {
        k: v for k, v in expected.items() if k != "birth"}


def test_stop_on_error_stops_at_the_first_bad_row(mixed_csv):
    out = run_batch(mixed_csv, "--workers", 1, "--stop-on-error", "--no-progress")
    assert out.returncode == 1
    assert len(out.stdout.splitlines()) == 2
    assert out.stderr.splitlines() == [out.stderr.splitlines()[0]]
    assert f"{mixed_csv}:4: " in out.stderr


def test_json_lines_with_objects_lunar_dates_and_broken_lines(tmp_path):
    birth = json.loads(BIRTH.read_text(encoding="utf-8"))
    lines = [
        json.dumps({"id": 7, "birth": birth, "target": "2024-07-01 12:00", "tz": "+08:00"}),
        "",
        "{not json",
        json.dumps({"id": 9, "lunar": "1985-02-01 14:30", "tz": "Asia/Shanghai",
                    "gender": "male", "leap": False}),
        json.dumps({"id": 10, "birth": dict(birth, facts=dict(birth["facts"], lunar_day=300))}),
        json.dumps([1, 2]),
    ]
    path = tmp_path / "rows.jsonl"
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    out = run_batch(path, "--workers", 1, "--no-progress", "-o", tmp_path / "out.jsonl")
    assert out.returncode == 1
    docs = [json.loads(x) for x in (tmp_path / "out.jsonl").read_text().splitlines()]
    assert [d["row"] for d in docs] == [{"line": 1, "id": 7}, {"line": 4, "id": 9}]
    assert docs[0]["flow"]["target"]["civil_time"]["year"] == 2024
    assert docs[1]["birth"]["facts"]["lunar_month"] == 2
    errors = [x for x in out.stderr.splitlines() if x.startswith("ziwei: error: ")]
    assert [e.split(": ")[2] for e in errors] == [f"{path}:3", f"{path}:5", f"{path}:6"]
    assert "invalid JSON" in errors[0] and "facts.lunar_day = 300" in errors[1]


def test_a_bad_profile_or_input_file_stops_before_any_row(tmp_path):
    out = run_batch(tmp_path / "missing.csv", "--no-progress")
    assert out.returncode == 1 and out.stderr.count("\n") == 1 and "file not found" in out.stderr
    rows = write_csv(tmp_path / "rows.csv", ["born"], [["1990-02-10 08:00"]])
    out = run_batch(rows, "--option", "longevity=nonesuch")
    assert out.returncode == 1 and "option selection" in out.stderr and out.stdout == ""


@pytest.mark.parametrize("workers", [1, 2])
def test_progress_bar_draws_on_request(mixed_csv, workers):
    out = run_batch(mixed_csv, "--workers", workers, "--progress")
    assert "5chart" in out.stderr.replace(" ", "") or "5/" in out.stderr


@pytest.mark.skipif(os.environ.get("ZIWEI_SANITIZED") == "1",
                    reason="worker processes of a sanitized interpreter are too slow to start")
def test_dask_cluster_casts_with_the_profile_loaded_once_per_worker():
    distributed = pytest.importorskip("distributed")

    class LoadProfile(distributed.WorkerPlugin):
        def setup(self, worker):
            ziwei.load_profile()

    rows = [{"born": f"19{60 + i}-0{1 + i % 9}-1{i % 10} 0{i % 10}:30", "tz": "Asia/Shanghai",
             "gender": i % 2, "n": i} for i in range(24)]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        client.register_plugin(LoadProfile())
        futures = client.map(batch.cast_document, rows, range(1, 25))
        docs = client.gather(futures)
        loads = client.run(lambda: ziwei.api.loaded_profiles())
    assert sorted(loads.values()) == [1, 1]
    assert [d["row"]["n"] for d in docs] == list(range(24))
    local = batch.cast_document(rows[5], 6)
    # A catalog's generation counts the loads of its own process (this one ran other tests).
    for doc in (docs[5], local):
        doc["profile"].pop("generation")
    assert docs[5] == local


# -- compact formats ---------------------------------------------------------------------------

@pytest.fixture(scope="module")
def many_rows(tmp_path_factory):
    """300 civil births, every second one with a target, and one bad row."""
    rows = [[f"r{i}", f"{1940 + i % 70}-{1 + i % 12:02d}-{1 + i % 28:02d} {i % 24:02d}:{(7 * i) % 60:02d}",
             "Asia/Shanghai", i % 2, "2025-06-01 09:00" if i % 2 else ""] for i in range(300)]
    rows[7][1] = "1990-02-30 08:00"
    return write_csv(tmp_path_factory.mktemp("many") / "rows.csv",
                     ["label", "born", "tz", "gender", "target"], rows)


@pytest.fixture(scope="module")
def documents(many_rows, tmp_path_factory):
    out = tmp_path_factory.mktemp("docs") / "docs.jsonl"
    run_batch(many_rows, "--workers", 1, "--no-progress", "-o", out)
    return [json.loads(x) for x in out.read_text(encoding="utf-8").splitlines()]


def readme_parquet_columns():
    """The column names the package README's Parquet table lists."""
    text = (SOURCE_DIR / "python" / "ziwei" / "README.md").read_text(encoding="utf-8")
    table = text.split("Parquet columns:", 1)[1].split("\n\n", 2)[1]
    names = []
    for line in table.splitlines()[2:]:
        names += [n.strip(" `") for n in line.split("|")[1].split(",")]
    return names


@pytest.mark.parametrize("workers", [1, 2])
def test_summary_records_say_what_the_documents_say(many_rows, documents, tmp_path, workers):
    out = run_batch(many_rows, "--format", "summary", "--workers", workers, "--no-progress",
                    "-o", tmp_path / "s.jsonl")
    assert out.returncode == 1 and f"{many_rows}:9: " in out.stderr
    words, *records = [json.loads(x) for x in
                       (tmp_path / "s.jsonl").read_text(encoding="utf-8").splitlines()]
    assert len(records) == len(documents) == 299
    assert words["schema"] == "ziwei-batch-summary/1"
    names = {s["id"]: s["name"] for s in words["stars"]}
    for doc, rec in zip(documents, records):
        assert rec["row"] == doc["row"]
        assert rec["birth"]["instant"] == [doc["birth"]["instant"]["day"],
                                           doc["birth"]["instant"]["fraction"]]
        stars = {s["id"]: s for s in doc["stars"]}
        for palace, summary in zip(doc["palaces"], rec["palaces"]):
            assert [s[0] for s in summary["stars"]] == palace["stars"]
            for star_id, brightness, marks in summary["stars"]:
                star = stars[star_id]
                assert names[star_id] == star["name"] and brightness == star["brightness"]
                assert [words["marks"][str(m)] for m in marks] == [
                    {"kind": t["kind"], "source": t["source"]} for t in star["transforms"]]
                if brightness >= 0:
                    assert words["brightness"][str(brightness)] == star["brightness_name"]
        assert rec["decades"][0][:2] == [doc["palaces"][0]["decade"]["start_age"],
                                         doc["palaces"][0]["decade"]["end_age"]]
        if doc["flow"] is None:
            assert rec["flow"] is None
        else:
            assert [(x["palace"], x["stars"]) for x in rec["flow"]["layers"]] == [
                (x["palace"], x["palace_stars"]) for x in doc["flow"]["layers"]]


@pytest.mark.parametrize("workers", [1, 2])
def test_parquet_opens_in_pandas_with_one_row_per_chart(many_rows, documents, tmp_path,
                                                         workers):
    pd = pytest.importorskip("pandas")
    pytest.importorskip("pyarrow")
    path = tmp_path / "charts.parquet"
    out = run_batch(many_rows, "--format", "parquet", "--workers", workers, "--no-progress",
                    "-o", path)
    assert out.returncode == 1 and out.stdout == ""
    frame = pd.read_parquet(path)
    assert len(frame) == len(documents) == 299
    expected = [c for name in readme_parquet_columns() for c in (
        ["row.label"] if name == "row.NAME" else
        [name.replace("KEY", p["key"]) for p in documents[0]["palaces"]] if "KEY" in name else
        [name])]
    assert sorted(frame.columns) == sorted(expected)
    assert list(frame["row.label"]) == [d["row"]["label"] for d in documents]
    assert list(frame["line"]) == [d["row"]["line"] for d in documents]
    for doc, (_, row) in zip(documents, frame.iterrows()):
        for palace in doc["palaces"]:
            assert list(row[f"stars_{palace['key']}"]) == palace["stars"]
        assert (row["target_civil_time"] is None) == (doc["flow"] is None)
        if doc["flow"] is not None:
            assert list(row["flow_palaces"]) == [x["palace"] for x in doc["flow"]["layers"]]


def test_parquet_without_pyarrow_says_what_to_install(mixed_csv, tmp_path):
    code = ("import sys; sys.modules['pyarrow'] = None; from ziwei.cli import main; "
            "sys.exit(main(sys.argv[1:]))")
    out = subprocess.run([sys.executable, "-c", code, "batch", str(mixed_csv), "--format",
                          "parquet", "-o", str(tmp_path / "x.parquet")],
                         capture_output=True, text=True)
    assert out.returncode != 0 and out.stdout == ""
    assert len(out.stderr.splitlines()) == 1 and "python3-pyarrow" in out.stderr
    assert not (tmp_path / "x.parquet").exists()


def test_workers_write_the_same_documents_as_one_process(many_rows, documents, tmp_path):
    out = run_batch(many_rows, "--workers", 2, "--no-progress", "-o", tmp_path / "two.jsonl")
    assert out.returncode == 1
    assert [json.loads(x) for x in (tmp_path / "two.jsonl").read_text().splitlines()] == documents


# -- workers writing into the output in turn ---------------------------------------------------

@pytest.fixture(scope="module")
def parts_rows(tmp_path_factory):
    """600 civil births (parts of 64, 128, 256 and 152 rows with two workers) with bad rows in
    the second and the fourth part, and one birth given as a file (cast the usual way)."""
    rows = [[f"r{i}", f"{1940 + i % 70}-{1 + i % 12:02d}-{1 + i % 28:02d} 10:00",
             "Asia/Shanghai", i % 2, "2025-06-01 09:00" if i % 3 else "", ""]
            for i in range(600)]
    rows[100][1] = "1990-02-30 08:00"
    rows[500][2] = "Mars/Olympus"
    rows[300] = ["file", "", "", "", "", str(BIRTH)]
    return write_csv(tmp_path_factory.mktemp("parts") / "rows.csv",
                     ["label", "born", "tz", "gender", "target", "birth"], rows)


def run_bytes(*args, stdin=None, own_parts=None):
    env = dict(os.environ)
    if own_parts is not None:
        env["ZIWEI_BATCH_OWN_PARTS"] = own_parts
    return subprocess.run([sys.executable, "-m", "ziwei", "batch", *map(str, args)],
                          capture_output=True, stdin=stdin, env=env)


@pytest.mark.parametrize("fmt", ["summary", "document"])
@pytest.mark.parametrize("stop", [False, True])
@pytest.mark.parametrize("to", ["file", "pipe"])
@pytest.mark.parametrize("own_parts", ["0", "2"])
def test_two_workers_write_what_one_writes(parts_rows, tmp_path, fmt, stop, to, own_parts):
    """Workers write their parts straight into the output (a file, or standard output as a
    pipe) each at its turn: the bytes and the messages equal one process's; with
    --stop-on-error nothing after the first bad row's part is written. The reading process
    casts no part itself ("0": the workers take every part) or the first two while the
    workers start (the first bad row lies in the second part)."""
    outputs = []
    for workers in (1, 2):
        args = [parts_rows, "--format", fmt, "--workers", workers, "--no-progress"]
        args += ["--stop-on-error"] if stop else []
        path = tmp_path / f"out{workers}.jsonl"
        out = run_bytes(*args, *(["-o", path] if to == "file" else []), own_parts=own_parts)
        assert out.returncode == 1
        outputs.append((path.read_bytes() if to == "file" else out.stdout, out.stderr))
    assert outputs[0] == outputs[1]
    lines = outputs[0][0].splitlines()
    header = 1 if fmt == "summary" else 0
    # Rows 0-99 before the first bad row (line 102); all but the two bad rows otherwise.
    assert len(lines) - header == (100 if stop else 598)
    assert json.loads(lines[-1])["row"]["line"] == (101 if stop else 601)
    errors = outputs[0][1].decode().splitlines()
    assert errors[0].startswith(f"ziwei: error: {parts_rows}:102: ")
    assert len(errors) == (1 if stop else 3)


def test_two_workers_read_standard_input_and_write_a_pipe(parts_rows):
    with open(parts_rows, "rb") as one, open(parts_rows, "rb") as two:
        outs = [run_bytes("-", "--input-format", "csv", "--format", "summary", "--workers", n,
                          "--no-progress", stdin=fh) for n, fh in ((1, one), (2, two))]
    assert outs[0].stdout == outs[1].stdout and outs[0].stderr == outs[1].stderr
    assert len(outs[0].stdout.splitlines()) == 1 + 598


def _input_file(tmp_path, kind):
    """A 300-row input (three parts with two workers: 64 lines, 128, the rest) written line by
    line here, and the line number of each row that can be cast, counted as it is written."""
    rows = [[f"r{i}", f"{1940 + i % 70}-{1 + i % 12:02d}-{1 + i % 28:02d} 10:00",
             "Asia/Shanghai", str(i % 2)] for i in range(300)]
    rows[62][0] = 'spans\nthe "first"\nend'  # lines 64-66: the first part's cut moves past it
    rows[190][0] = 'more\nlines'
    bad = {100, 250}
    rows[100][1] = "1990-02-30 08:00"
    rows[250][2] = "Mars/Olympus"
    header = ["label", "born", "tz", "gender"]
    texts, good = [], []
    if kind == "jsonl":
        for i, row in enumerate(rows):
            texts.append(json.dumps(dict(zip(header, row)), ensure_ascii=False) + "\n")
            if i in (20, 150):
                texts.append("\n")  # a blank line: no row, but a line
            if i == 151:
                texts.append("{broken\n")
    else:
        def record(values, end="\r\n"):
            text = io.StringIO()
            csv.writer(text, lineterminator=end).writerow(values)
            return text.getvalue()
        texts.append(record(header, "\r" if kind == "csv, a lone CR in the header" else "\n"))
        for i, row in enumerate(rows):
            end = {"csv, LF": "\n", "csv, CRLF and lone CRs": "\r" if i % 7 == 3 else "\r\n"
                   }.get(kind, "\n")
            texts.append(record(row, end))
            if i == 120:
                texts.append(",,,\n")  # no value: skipped
        if kind == "csv, no final line break":
            texts[-1] = texts[-1].rstrip("\n")
    line = 1 + (kind != "jsonl")  # after the header's one line
    for text in texts[kind != "jsonl":]:
        if text.startswith(("r", '"', "{")) and text != "{broken\n":
            good.append(line)
        line += text.count("\n") + text.count("\r") - text.count("\r\n")
    good = [n for i, n in enumerate(good) if i not in bad]
    data = "".join(texts).encode("utf-8")
    if kind == "csv, a byte that is not UTF-8":
        at = data.index(b"r200,")
        data = data[:at] + b"\xff" + data[at:]
    path = tmp_path / ("rows.jsonl" if kind == "jsonl" else "rows.csv")
    path.write_bytes(data)
    return path, good


@pytest.mark.parametrize("kind, fmt, stop", [
    ("csv, LF", "summary", False),
    ("csv, LF", "summary", True),
    ("csv, LF", "document", False),
    ("csv, LF", "document", True),
    ("csv, CRLF and lone CRs", "summary", False),
    ("csv, CRLF and lone CRs", "summary", True),
    ("csv, no final line break", "summary", False),
    ("csv, a lone CR in the header", "summary", False),
    ("jsonl", "summary", False),
    ("jsonl", "summary", True),
    ("jsonl", "document", False),
    ("csv, a byte that is not UTF-8", "summary", False),
])
def test_two_workers_read_any_input_file_as_one_does(tmp_path, kind, fmt, stop):
    """Each worker reads its own parts of the input file: records that span lines, any line
    ending, blank and broken lines keep their rows and line numbers, and the bytes and the
    messages equal one process's. A byte that is not UTF-8 ends the run after the rows of the
    parts before its own, with a message that says where in the file it lies."""
    path, good = _input_file(tmp_path, kind)
    runs = []
    for workers in (1, 2):
        out_path = tmp_path / f"out{workers}.jsonl"
        out = run_bytes(path, "--format", fmt, "--workers", workers, "--no-progress",
                        "-o", out_path, *(["--stop-on-error"] if stop else []))
        runs.append((out.returncode, out_path.read_bytes(), out.stderr.decode()))
    assert runs[0][0] == runs[1][0] == 1

    def lines(output):
        return [json.loads(x)["row"]["line"] for x in output.splitlines()[fmt == "summary":]]

    if kind == "csv, a byte that is not UTF-8":
        # Rows up to the part before the one with row 200 (line 205) may be written, then
        # the run ends with the message (where one process stops depends on how far ahead
        # its text reader decodes: here before any row), which says where the byte lies.
        for _, output, messages in runs:
            assert lines(output) == [n for n in good if n < 205][:len(lines(output))]
            assert messages.splitlines()[-1].startswith(f"ziwei: error: {path}: cannot read: ")
        assert len(lines(runs[1][1])) > 64  # two workers write the parts before its part
        assert (f"can't decode byte 0xff in position {path.read_bytes().index(b'\xff')}:"
                in runs[1][2])
        return
    assert runs[1][1:] == runs[0][1:]
    output, messages = runs[0][1:]
    assert lines(output) == ([n for n in good if n < good[100]] if stop else good)
    # The bad rows (and the broken line) and the count after them; with --stop-on-error the
    # first bad row only.
    assert len(messages.splitlines()) == (1 if stop else 3 if kind != "jsonl" else 4)


@pytest.mark.parametrize("workers, own_parts", [(1, ""), (2, ""), (2, "0")])
def test_a_reader_that_stops_reading_ends_the_run_quietly(tmp_path, workers, own_parts):
    """`ziwei batch ... | head -1`: the output's reader goes away; the run ends with status 0
    and no message, also when only the other worker writes ("0")."""
    rows = [[f"{1940 + i % 70}-{1 + i % 12:02d}-{1 + i % 28:02d} 10:00", "Asia/Shanghai", i % 2]
            for i in range(2000)]
    path = write_csv(tmp_path / "rows.csv", ["born", "tz", "gender"], rows)
    proc = subprocess.Popen([sys.executable, "-m", "ziwei", "batch", str(path), "--format",
                             "summary", "--workers", str(workers), "--no-progress"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env={**os.environ, "ZIWEI_BATCH_OWN_PARTS": own_parts})
    assert json.loads(proc.stdout.readline())["schema"] == "ziwei-batch-summary/1"
    proc.stdout.close()
    assert proc.wait(timeout=120) == 0
    assert proc.stderr.read() == b""


@pytest.mark.skipif(not os.path.exists("/proc/self/task"), reason="finds workers in /proc")
def test_a_worker_that_dies_ends_the_run_with_a_message(tmp_path):
    """A worker killed mid-run: the run ends (no wait for a part that never comes) and says
    why, instead of hanging."""
    import signal
    import time

    rows = [[f"{1940 + i % 70}-{1 + i % 12:02d}-{1 + i % 28:02d} 10:00", "Asia/Shanghai", i % 2]
            for i in range(200_000)]
    path = write_csv(tmp_path / "rows.csv", ["born", "tz", "gender"], rows)
    out_path = tmp_path / "out.jsonl"
    proc = subprocess.Popen([sys.executable, "-m", "ziwei", "batch", str(path), "--format",
                             "summary", "--workers", "2", "--no-progress", "-o", str(out_path)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env={**os.environ, "ZIWEI_BATCH_OWN_PARTS": "0"})
    try:
        deadline = time.monotonic() + 120
        children = []
        while time.monotonic() < deadline and proc.poll() is None:
            # Workers are the batch's children or, forked by a server process, grandchildren.
            children = [g for c in _children(proc.pid) for g in _children(c)] or \
                _children(proc.pid)
            if children and out_path.exists() and out_path.stat().st_size > 0:
                break
            time.sleep(0.05)
        assert children, "no worker seen"
        os.kill(children[-1], signal.SIGKILL)
        _, stderr = proc.communicate(timeout=120)
    finally:
        if proc.poll() is None:
            proc.kill()
    assert proc.returncode == 1
    assert "a worker process ended before its rows were cast" in stderr.decode()


def _children(pid):
    tasks = f"/proc/{pid}/task"
    found = []
    try:
        for task in os.listdir(tasks):
            with open(f"{tasks}/{task}/children") as fh:
                found += [int(x) for x in fh.read().split()]
    except FileNotFoundError:  # the process ended meanwhile
        pass
    return found
