"""Speed a person feels: the chart command as a whole process, and its parts in one process.

    package_bench.py [--python-dir DIR] [--runs N] [--rows N] [--worker-rows N]
                     [--worker-runs N]

Figures (whole processes: medians; calls in one process: the best round; the machine's load
moves every one of them, so compare within one run):
- the one-chart command (`python3 -m ziwei chart` with flows, JSON output) as a whole process,
  beside the bare interpreter (`python3 -c pass`), with its target;
- importing what the command imports, loading the standard profile, casting (create_chart and
  set_flow), and building the document of a chart with its five flow layers, with its target;
- the engine alone (create_chart and set_flow from ready facts) and the document's JSON text
  from the native emitter, with its target as a multiple of the engine (json.dumps of the
  Python form beside it, for comparison);
- the request model reading a batch row (birth, zone, gender and target as text) per row, its
  births each new to it, with its target;
- the web application's own time for a chart request (JSON, civil times, called without
  HTTP) as a multiple of the engine alone, with its target;
- batch from civil-time rows, one worker, in each format, as a share of the engine alone in
  the same run; two workers against one, as whole processes, on more rows (--worker-rows) so
  that starting the processes does not hide how the work spreads, alternating (--worker-runs).
"""

from __future__ import annotations

import argparse
import csv
import datetime as dt
import json
import math
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time
import timeit

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[1]
BIRTH = SOURCE_DIR / "examples" / "birth-1990-02-10-male.json"
TARGET = SOURCE_DIR / "examples" / "target-2024-07-01.json"
COMMAND_TARGET_S = 0.090
DOCUMENT_TARGET_S = 50e-6
# The document's JSON text from the native emitter, as a multiple of the engine alone (the
# same chart's create_chart and set_flow from ready facts), both timed in this run.
JSON_TARGET_RATIO = 3.0
# The request model reading one batch row of civil times (every front end reads through it).
REQUEST_ROW_TARGET_S = 10e-6
# The web application's processor time for a chart request (JSON), as a multiple of the same.
WEB_TARGET_RATIO = 5.0


def web_request_seconds(rounds: int = 15, requests: int = 600) -> tuple[float, float] | None:
    """Medians of the processor time and the wall time the web application reports
    (Server-Timing cpu and app) for GET /api/chart from civil times with a flow target, JSON
    out, called in this process without HTTP, each request a different target time: the
    best of `rounds` rounds of `requests` requests, as per_call takes the engine's best round
    (on a shared machine a slow second would otherwise weigh on the request and not on the
    engine). None without the web's packages."""
    import asyncio
    import re
    import urllib.parse

    try:
        from ziwei.web import create_app
    except ImportError:
        return None
    app = create_app()
    timing = re.compile(rb"app;dur=([0-9.]+), cpu;dur=([0-9.]+)")

    async def one(query: bytes) -> tuple[float, float]:
        scope = {"type": "http", "asgi": {"version": "3.0"}, "http_version": "1.1",
                 "method": "GET", "scheme": "http", "path": "/api/chart",
                 "raw_path": b"/api/chart", "query_string": query, "root_path": "",
                 "headers": [(b"host", b"localhost")], "client": ("127.0.0.1", 1),
                 "server": ("127.0.0.1", 80)}
        found = []

        async def receive():
            return {"type": "http.request", "body": b"", "more_body": False}

        async def send(message):
            if message["type"] == "http.response.start":
                if message["status"] != 200:
                    raise RuntimeError(f"GET /api/chart answered {message['status']}")
                for name, value in message["headers"]:
                    if name == b"server-timing":
                        found.append(timing.search(value))

        await app(scope, receive, send)
        app_ms, cpu_ms = (float(v) for v in found[0].groups())
        return cpu_ms / 1e3, app_ms / 1e3

    async def run(count: int, first: int) -> list[tuple[float, float]]:
        out = []
        for i in range(first, first + count):
            query = urllib.parse.urlencode(
                {"born": "1990-02-10 08:00", "tz": "Asia/Shanghai", "gender": "male",
                 "target": f"2024-{1 + i // 40320 % 12:02d}-{1 + i // 1440 % 28:02d} "
                           f"{i // 60 % 24:02d}:{i % 60:02d}"})
            out.append(await one(query.encode()))
        return out

    asyncio.run(run(requests // 10, 0))  # the first ones warm the caches
    medians = []
    for r in range(rounds):
        times = asyncio.run(run(requests, requests // 10 + r * requests))
        medians.append((statistics.median(c for c, _ in times),
                        statistics.median(a for _, a in times)))
    return min(medians)


def process_seconds(argv: list[str], env: dict, runs: int) -> float:
    """Median wall time of a whole process, after one warm-up run."""
    times = []
    for i in range(runs + 1):
        start = time.perf_counter()
        subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
        if i:
            times.append(time.perf_counter() - start)
    return statistics.median(times)


def in_process(code: str, env: dict, runs: int) -> float:
    """Median of a figure a fresh interpreter prints (seconds), after one warm-up."""
    values = []
    for i in range(runs + 1):
        out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                             text=True, check=True)
        if i:
            values.append(float(out.stdout))
    return statistics.median(values)


def per_call(fn, rounds: int = 15, seconds: float = 0.05) -> float:
    """Best round's time per call: on a shared machine the other loads only ever add time."""
    timer = timeit.Timer(fn)
    number, _ = timer.autorange()
    number = max(1, int(number * seconds / 0.2))
    return min(timer.repeat(rounds, number)) / number


def fmt(seconds: float) -> str:
    if seconds < 1e-3:
        return f"{seconds * 1e6:8.1f} µs"
    return f"{seconds * 1e3:8.1f} ms"


def verdict(value: float, bound: float) -> str:
    return f"target < {fmt(bound).strip()}: {'ok' if value < bound else 'MISSED'}"


def civil_rows(count: int, minute: int = 0) -> list[dict[str, str]]:
    """``count`` civil-time rows with a flow target, each birth on its own day of the 60
    years from 1950 (so no two rows share a birth, as in a real batch), at 04:00 or later (no
    wall time that a summer-time change repeats or skips); ``minute`` moves every birth's
    minute."""
    first = dt.date(1950, 1, 1)
    days = (dt.date(2010, 1, 1) - first).days
    return [{"n": str(i), "born": f"{first + dt.timedelta(days=i * days // count)} "
                                  f"{4 + i % 20:02d}:{(7 * i + minute) % 60:02d}",
             "tz": "Asia/Shanghai", "gender": str(i % 2), "target": "2025-06-01 09:00"}
            for i in range(count)]


def write_rows(path: pathlib.Path, count: int) -> pathlib.Path:
    """civil_rows as a CSV file."""
    with path.open("w", newline="", encoding="utf-8") as fh:
        writer = csv.DictWriter(fh, ["n", "born", "tz", "gender", "target"])
        writer.writeheader()
        writer.writerows(civil_rows(count))
    return path


def request_row_seconds(count: int = 3000, rounds: int = 7) -> float:
    """Best round's time per row of the request model reading batch rows as batch reads them
    (the plain reading, the full one for a row it leaves); every round's births new to it (it
    keeps texts it has resolved, which a batch's targets repeat and its births do not)."""
    from ziwei.request import read_fields, read_plain_row

    best = math.inf
    for r in range(rounds):
        rows = civil_rows(count, minute=r)  # each round its own minutes: no birth seen
        start = time.perf_counter()
        for row in rows:
            if read_plain_row(row, "rows.csv") is None:
                read_fields(row, source="rows.csv", objects=True, files=True, base_dir=".")
        best = min(best, time.perf_counter() - start)
    return best / count


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--python-dir", default=str(SOURCE_DIR / "build" / "python"))
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--rows", type=int, default=3000)
    parser.add_argument("--worker-rows", type=int, default=100000)
    parser.add_argument("--worker-runs", type=int, default=5)
    args = parser.parse_args(argv)
    python_dir = str(pathlib.Path(args.python_dir).resolve())
    env = dict(os.environ, PYTHONPATH=python_dir, PYTHONDONTWRITEBYTECODE="1")
    sys.path.insert(0, python_dir)

    chart_argv = [sys.executable, "-m", "ziwei", "chart", str(BIRTH), "--target", str(TARGET),
                  "--format", "json"]
    floor = process_seconds([sys.executable, "-c", "pass"], env, args.runs)
    command = process_seconds(chart_argv, env, args.runs)
    text = process_seconds(chart_argv[:-1] + ["text"], env, args.runs)
    print("== the chart command, whole process")
    print(f"  python3 -c pass                      {fmt(floor)}")
    print(f"  ziwei chart --target, json           {fmt(command)}   {verdict(command, COMMAND_TARGET_S)}")
    print(f"  ziwei chart --target, text           {fmt(text)}")

    imports = in_process(
        "import time; t = time.perf_counter(); import ziwei.cli, ziwei.chart, ziwei.moment, "
        "ziwei.profile, _ziwei_native, _ziwei_readings, json; "
        "print(time.perf_counter() - t)", env, args.runs)
    load = in_process(
        "import time, ziwei.profile as p, _ziwei_native, _ziwei_readings; "
        "t = time.perf_counter(); p.Profile(); print(time.perf_counter() - t)", env, args.runs)

    import ziwei
    from ziwei.chart import cast, describe_chart, describe_chart_json

    profile = ziwei.Profile()
    birth = ziwei.load_moment(BIRTH, "birth")
    target = ziwei.load_moment(TARGET, "target")
    chart, flow = cast(profile, birth, target)
    cast_time = per_call(lambda: cast(profile, birth, target))
    document = per_call(lambda: describe_chart(profile, chart, birth, target, flow))
    # The engine alone, from ready facts and time objects: create_chart and set_flow(4).
    context = profile.context
    b_args = (birth.facts, birth.instant_object(), birth.civil_time_object(), birth.gender)
    t_args = (target.facts, target.instant_object(), target.civil_time_object())

    def engine_only():
        native = context.create_chart(*b_args, **birth.options)
        native.set_flow(*t_args, **target.options)

    engine = per_call(engine_only)
    native_json = per_call(lambda: describe_chart_json(profile, chart, birth, target, flow))
    dumps = per_call(lambda: json.dumps(describe_chart(profile, chart, birth, target, flow),
                                        ensure_ascii=False, allow_nan=False))
    print("== its parts, in one process")
    print(f"  imports (package, modules, json)     {fmt(imports)}")
    print(f"  standard profile load                {fmt(load)}")
    print(f"  cast with five flow layers           {fmt(cast_time)}")
    print(f"  engine only (create_chart+set_flow)  {fmt(engine)}")
    print(f"  document with five flow layers       {fmt(document)}   {verdict(document, DOCUMENT_TARGET_S)}")
    print(f"  the same + json.dumps                {fmt(dumps)}")
    ratio = native_json / engine
    print(f"  document JSON, native emitter        {fmt(native_json)}   {ratio:.2f}x the engine "
          f"alone; target <= {JSON_TARGET_RATIO:g}x: "
          f"{'ok' if ratio <= JSON_TARGET_RATIO else 'MISSED'}")

    row = request_row_seconds()
    print(f"  request model, one batch row read    {fmt(row)}   {verdict(row, REQUEST_ROW_TARGET_S)}")

    web = web_request_seconds()
    if web is None:
        print("  web API chart request: skipped (no starlette)")
    else:
        cpu, app = web
        print(f"  web API GET /api/chart, json         {fmt(cpu)}   {cpu / engine:.2f}x the engine "
              f"alone; target <= {WEB_TARGET_RATIO:g}x: "
              f"{'ok' if cpu / engine <= WEB_TARGET_RATIO else 'MISSED'}")
        print(f"    (its processor time; the application's wall time {fmt(app).strip()})")

    from ziwei.cli import main as ziwei_main

    engine_rate = 1 / engine
    start = time.process_time()
    ziwei.Profile()
    profile_cpu = time.process_time() - start  # each batch run loads the profile once
    with tempfile.TemporaryDirectory() as tmp:
        rows_path = write_rows(pathlib.Path(tmp) / "rows.csv", args.rows)
        print(f"== batch from {args.rows} civil-time rows with flows, one worker, in one process "
              f"(beside the engine alone: {engine_rate:8.0f} charts/s)")
        formats = [("document", 0.10), ("summary", 0.30)]
        try:
            # Imported here, as the profile is loaded once above: a process imports the
            # Parquet writer once, which is no cost of a row.
            import pyarrow.parquet  # noqa: F401
            formats.append(("parquet", 0.30))
        except ImportError:
            print("  --format parquet: skipped (no pyarrow)")
        warm_path = write_rows(pathlib.Path(tmp) / "warm.csv", 64)

        def batch_cpu(name: str, path) -> float:
            out = pathlib.Path(tmp) / f"out.{name}"
            # The last round's file goes first, untimed: writing over it would add the
            # freeing of its cached pages (165 MB of documents) and, on ext4, the writing out
            # of the new file on close (done for a file rewritten from empty) to the round.
            out.unlink(missing_ok=True)
            start = time.process_time()
            ziwei_main(["batch", str(path), "--format", name, "--workers", "1",
                        "--no-progress", "-o", str(out)])
            return time.process_time() - start

        # A small run first: what a process does once (imports, the zone's file, the words,
        # the writers' set-up) is no cost of a row, as the engine's loop is timed hot.
        for name, _ in formats:
            batch_cpu(name, warm_path)
        # CPU time of this process, the best of five rounds with the formats taking turns: on
        # a shared machine, waiting for a core is not batch's cost, the other loads only ever
        # add time and come in bursts of seconds (the engine's figure is its best round too).
        cpu = {name: [] for name, _ in formats}
        for _ in range(5):
            for name in cpu:
                cpu[name].append(batch_cpu(name, rows_path))
        for name, share in formats:
            rate = args.rows / max(min(cpu[name]) - profile_cpu, 1e-9)
            print(f"  --format {name:<9s} {rate:8.0f} charts/s = {rate / engine_rate:6.1%} of the "
                  f"engine   target >= {share:.0%}: "
                  f"{'ok' if rate / engine_rate >= share else 'MISSED'}")
        workers = 2
        many_path = write_rows(pathlib.Path(tmp) / "many.csv", args.worker_rows)
        half_path = write_rows(pathlib.Path(tmp) / "half.csv", args.worker_rows // 2)

        def batch(path, n, out):
            return [sys.executable, "-m", "ziwei", "batch", str(path), "--format", "summary",
                    "--workers", str(n), "--no-progress", "-o", str(pathlib.Path(tmp) / out)]

        def side_by_side():
            # What the machine gives two processes that share nothing: one worker each on
            # half the rows, started together.
            procs = [subprocess.Popen(batch(half_path, 1, f"h{i}.jsonl"), env=env)
                     for i in range(workers)]
            if any(p.wait() for p in procs):
                raise RuntimeError("a side-by-side batch failed")

        seconds = {1: [], workers: [], "apart": []}
        # One and two workers (and the side-by-side pair) alternate, the median of each
        # taken: a minute's load then weighs on all alike instead of on whichever ran in it.
        for _ in range(args.worker_runs):
            for n in seconds:
                # The last run's output goes first, untimed, as in batch_cpu: here it cost
                # ~0.1-0.2 s a run (380 MB), in the one process of the run's start and end.
                for old in pathlib.Path(tmp).glob("[oh]*.jsonl"):
                    old.unlink()
                start = time.perf_counter()
                if n == "apart":
                    side_by_side()
                else:
                    subprocess.run(batch(many_path, n, "o.jsonl"), env=env, check=True)
                seconds[n].append(time.perf_counter() - start)
    runs = {n: (args.worker_rows // 2 * workers if n == "apart" else args.worker_rows)
            / statistics.median(s) for n, s in seconds.items()}
    gain = runs[workers] / runs[1]
    print(f"== ziwei batch --format summary of {args.worker_rows} rows, whole process, "
          f"median of {args.worker_runs} alternating runs ({os.cpu_count()} CPUs, "
          f"load {os.getloadavg()[0]:.1f})")
    print(f"  --workers 1                          {runs[1]:8.0f} charts/s")
    print(f"  --workers {workers}                          {runs[workers]:8.0f} charts/s = "
          f"{gain:.2f}x   target >= 1.7x: {'ok' if gain >= 1.7 else 'MISSED'}")
    print(f"  (two one-worker processes side by side, half the rows each: {runs['apart']:8.0f} "
          f"charts/s = {runs['apart'] / runs[1]:.2f}x, what this machine gives two processes "
          f"that share nothing)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
