"""Times the Python surface of _ziwei_native against a floor call, and reports targets.

Every Python figure is the median of several rounds, stated per call, in calls per second
and as a multiple of the floor: _ziwei_bench_floor.FloorCaster.cast, which takes
create_chart's arguments, converts them the same way and returns a new native object. The
floor is timed in every round beside the other calls, so all of them see the same load.

    bench.py [--python-dir DIR] [--native-json FILE] [--rounds N]
    bench.py --memory [--live N] [--cycles N]

--native-json adds the Google Benchmark results (JSON from ziwei_native_bench, with
repetitions) to the table, with their own targets.
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import pathlib
import statistics
import subprocess
import sys
import time
import timeit

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[1]
DEFAULT_PROFILE = SOURCE_DIR / "profiles" / "standard" / "profile.toml"
BIRTH_FILE = SOURCE_DIR / "examples" / "birth-1984-07-15-female.json"
TARGET_FILE = SOURCE_DIR / "examples" / "target-2024-07-01.json"

# Multiples of the floor (Python) and absolute bounds (native) that the code aims at.
FLOOR_TARGETS = {"create_chart": 3.0, "set_flow(deepest_level=4)": 3.0,
                 "set_flow(..., 0, 0, 0, 4)": 3.0, "civil_facts": 3.0, "native path": 1.0}
# What the code aims at below a target.
FLOOR_AIMS = {"set_flow(deepest_level=4)": 2.5, "set_flow(..., 0, 0, 0, 4)": 2.0}
# Rows measured against another floor than FloorCaster.cast: the calendar binding's own call,
# and the engine alone from ready facts for the native path (which computes the facts too).
ROW_FLOORS = {"calendar floor": "calendar floor", "civil_facts": "calendar floor",
              "moment_from_civil": "calendar floor", "engine only": "engine only",
              "native path": "engine only"}
# Native targets in ns per call.
NATIVE_TARGETS = {"BM_compute_moment": 300.0, "BM_compute_moment_true_solar": 300.0}
# A chart cycle that leaks nothing still sees the allocator's pools move a little.
GROWTH_TOLERANCE_BYTES = 1 << 20


class Moment:
    """A facts dict with its two time objects, as the example files give them."""

    def __init__(self, path: pathlib.Path, core):
        data = json.loads(path.read_text(encoding="utf-8"))
        self.facts = data["facts"]
        self.instant = core.SplitJulianDate(data["instant"]["day"], data["instant"]["fraction"])
        civil = data["civil_time"]
        self.civil = core.CalendarDateTime(civil["year"], civil["month"], civil["day"],
                                           civil["hour"], civil["minute"], civil["second"])
        self.gender = data.get("gender", 0)


class Setup:
    def __init__(self, profile: str):
        import _ziwei_bench_floor
        import _ziwei_native
        import veskor._native as core

        self.native = _ziwei_native
        self.profile = profile
        self.birth = Moment(BIRTH_FILE, core)
        self.target = Moment(TARGET_FILE, core)
        self.catalog = _ziwei_native.NativeZiweiDataCatalog(profile)
        self.capsule = self.catalog._core_context_capsule()
        self.context = _ziwei_native.NativeZiweiContext(catalog=self.capsule, selection={})
        self.floor = _ziwei_bench_floor.FloorCaster()
        import datetime
        import zoneinfo

        import _ziwei_calendar
        import ziwei

        self.calendar = _ziwei_calendar
        self.ziwei = ziwei
        from ziwei.request import civil_facts

        self.civil_facts = civil_facts
        zone = zoneinfo.ZoneInfo("Asia/Shanghai")
        self.born = datetime.datetime(1984, 7, 15, 14, 30, tzinfo=zone)
        self.target_time = datetime.datetime(2024, 7, 1, 12, 0, tzinfo=zone)
        self.born_seconds = int(self.born.timestamp())
        self.target_seconds = int(self.target_time.timestamp())
        import _ziwei_readings

        self.readings = _ziwei_readings
        self.conventions = (28800, 0, 0.0, 0, 0)  # Beijing time, the civil clock

    def create_chart(self):
        b = self.birth
        return self.context.create_chart(b.facts, b.instant, b.civil, b.gender)

    def set_flow(self, chart):
        t = self.target
        return chart.set_flow(t.facts, t.instant, t.civil, deepest_level=4)

    def set_flow_positional(self, chart):
        # Matching a keyword costs pybind11 a string interning per parameter it looks up.
        t = self.target
        return chart.set_flow(t.facts, t.instant, t.civil, 0, 0, 0, 4)


def python_cases(s: Setup) -> dict:
    """Name -> (zero-argument callable, what one call does)."""
    b = s.birth
    chart = s.create_chart()
    flowed = s.create_chart()
    s.set_flow(flowed)
    branches = range(12)

    def floor():
        return s.floor.cast(b.facts, b.instant, b.civil, b.gender)

    def calendar_floor():
        return s.calendar.moment_facts(s.born_seconds, 28800)

    def facts_from_civil():
        return s.civil_facts(s.born)

    def from_civil():
        return s.ziwei.moment_from_civil(s.born, gender=1)

    def cast_from_civil():
        birth = s.ziwei.moment_from_civil(s.born, gender=1)
        target = s.ziwei.moment_from_civil(s.target_time, kind="target")
        c = s.context.create_chart(birth.facts, birth.instant_object(),
                                   birth.civil_time_object(), birth.gender)
        return c.set_flow(target.facts, target.instant_object(), target.civil_time_object(),
                          deepest_level=4)

    def engine_only():
        t = s.target
        c = s.context.create_chart(b.facts, b.instant, b.civil, b.gender)
        return c.set_flow(t.facts, t.instant, t.civil, 1, 0, 0, 4)

    def native_path():
        return s.readings.cast_instant(s.context, s.born_seconds, b.gender, s.conventions,
                                       s.target_seconds)

    def palace_sweep():
        return [chart.palace_stars(branch) for branch in branches]

    stars = range(s.context.star_count)
    last_layer = flowed.flow_layer_count - 1

    def describe_stars():
        # What describing a chart asks of every star: its branch, palace and brightness.
        return [(chart.star_position(star), chart.star_palace(star), chart.brightness(star))
                for star in stars]

    def flow_star_sweep():
        return [flowed.flow_star_position(last_layer, star) for star in stars]

    def cast_and_read():
        c = s.create_chart()
        out = [c.summary(), c.anchors()]
        out.extend(c.palace_stars(branch) for branch in branches)
        out.append(s.set_flow(c))
        for layer in range(c.flow_layer_count):
            out.append(c.flow_layer_summary(layer))
            out.extend(c.flow_palace_stars(layer, branch) for branch in branches)
        return out

    return {
        "floor": (floor, "FloorCaster.cast: create_chart's conversions, a new object"),
        "NativeZiweiDataCatalog": (lambda: s.native.NativeZiweiDataCatalog(s.profile),
                                   "load the standard profile"),
        "NativeZiweiContext": (lambda: s.native.NativeZiweiContext(catalog=s.capsule,
                                                                   selection={}),
                               "compile the default selection"),
        "create_chart": (s.create_chart, "cast a natal chart"),
        "summary()": (chart.summary, "the summary dict"),
        "palace_stars x12": (palace_sweep, "palace_stars of all 12 branches"),
        "star_position": (lambda: chart.star_position(0), "one natal star's branch"),
        "star_palace": (lambda: chart.star_palace(0), "one natal star's palace"),
        "flow_star_position": (lambda: flowed.flow_star_position(last_layer, stars[-1]),
                               "one flow star's branch in the hourly layer"),
        "describe stars": (describe_stars, "star_position, star_palace and brightness of "
                                           "every star"),
        "flow_star_position sweep": (flow_star_sweep, "flow_star_position of every star in "
                                                      "the hourly layer"),
        "set_flow(deepest_level=4)": (lambda: s.set_flow(flowed), "five layers, result dict"),
        "set_flow(..., 0, 0, 0, 4)": (lambda: s.set_flow_positional(flowed),
                                      "the same, the level given by position"),
        "cast and read": (cast_and_read, "create_chart, summary, anchors, palace_stars x12, "
                                         "set_flow(4), per layer summary + flow_palace_stars x12"),
        "engine only": (engine_only, "create_chart + set_flow(4) from ready facts dicts and "
                                     "time objects: the engine-only loop"),
        "native path": (native_path, "_ziwei_readings.cast_instant: two UTC instants to the "
                                     "calendar's facts, chart, five flow layers, facts and "
                                     "result handed back; ratio to the engine-only loop"),
        "calendar floor": (calendar_floor, "_ziwei_calendar.moment_facts: UTC seconds and "
                                           "offset to the facts dict, instant and clock time"),
        "civil_facts": (facts_from_civil, "ziwei.request.civil_facts: an aware datetime to the "
                                          "facts dict, instant and clock time"),
        "moment_from_civil": (from_civil, "ziwei.moment_from_civil: the same wrapped in a "
                                          "birth Moment (a frozen dataclass)"),
        "cast from civil time": (cast_from_civil, "two moments from datetimes, create_chart, "
                                                  "set_flow(4): calls/s = charts per second"),
    }


def time_python(cases: dict, rounds: int, target_seconds: float) -> dict:
    """Median seconds per call of each case over `rounds` interleaved rounds."""
    numbers = {}
    for name, (func, _) in cases.items():
        number, elapsed = timeit.Timer(func).autorange()
        numbers[name] = max(1, int(number * target_seconds / max(elapsed, 1e-9)))
    samples = {name: [] for name in cases}
    for _ in range(rounds):
        for name, (func, _) in cases.items():
            timer = timeit.Timer(func)
            samples[name].append(timer.timeit(numbers[name]) / numbers[name])
    return {name: (statistics.median(values), min(values), max(values))
            for name, values in samples.items()}


def load_native(paths: list[str]) -> dict:
    """Benchmark name -> (median real time in ns, median counters), from the JSON outputs."""
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    entries = []
    for path in paths:
        entries += json.loads(pathlib.Path(path).read_text(encoding="utf-8"))["benchmarks"]
    out = {}
    for entry in entries:
        aggregate = entry.get("aggregate_name")
        if aggregate not in (None, "median"):
            continue
        name = entry["run_name"]
        if aggregate is None and name in out:
            continue  # a median entry, when present, wins over single runs
        out[name] = (entry["real_time"] * scale[entry["time_unit"]], entry)
    return out


def fmt_time(seconds: float) -> str:
    for unit, factor in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= factor:
            return f"{seconds / factor:8.2f} {unit}"
    return f"{seconds / 1e-9:8.1f} ns"


def verdict(value: float, bound: float) -> str:
    return "ok" if value <= bound else "MISSED"


def print_python(results: dict, cases: dict, rounds: int) -> None:
    print(f"Python surface: median of {rounds} rounds; ratio = median / floor median")
    print(f"{'call':28} {'median':>11} {'calls/s':>11} {'x floor':>8} {'spread':>13}  target")
    for name, (median, low, high) in results.items():
        ratio = median / results[ROW_FLOORS.get(name, "floor")][0]
        bound = FLOOR_TARGETS.get(name)
        target = f"<= {bound:g}x {verdict(ratio, bound)}" if bound else ""
        aim = FLOOR_AIMS.get(name)
        if aim:
            target += f" (aim {aim:g}x: {'reached' if ratio <= aim else 'not yet'})"
        spread = f"{low / median:.2f}-{high / median:.2f}"
        print(f"{name:28} {fmt_time(median)} {1 / median:11,.0f} {ratio:8.2f} {spread:>13}  "
              f"{target}")
    print("  (spread: fastest and slowest round over the median; ratio against the calendar "
          "floor for its rows, against the engine-only loop for the native path)")
    for name, (_, what) in cases.items():
        print(f"  {name}: {what}")


def print_native(native: dict, python: dict | None) -> None:
    print("Native (Google Benchmark, median of its repetitions)")
    print(f"{'benchmark':34} {'time':>11}  figure")
    per_star_targets = {"BM_evaluate_natal": 25.0, "BM_build_flow_layer": 10.0}
    for name, (ns, entry) in native.items():
        figure = ""
        stars = entry.get("stars")
        if stars:
            per_star = ns / stars
            figure = f"{per_star:.1f} ns per star ({stars:g} stars)"
            if name in per_star_targets:
                bound = per_star_targets[name]
                figure += f"; target <= {bound:g} ns per star {verdict(per_star, bound)}"
        if name in NATIVE_TARGETS:
            figure = (f"{1e9 / ns:,.0f} moments/s; target <= {NATIVE_TARGETS[name]:g} ns "
                      f"{verdict(ns, NATIVE_TARGETS[name])}")
        print(f"{name:34} {fmt_time(ns * 1e-9)}  {figure}")
    load = native.get("BM_load_catalog")
    toml = native.get("BM_toml11_parse_profile_files")
    if load and toml:
        ratio = load[0] / toml[0]
        print(f"load_catalog / toml11 alone on the same six files: {ratio:.2f}x; "
              f"target <= 1.5x {verdict(ratio, 1.5)}")
    compiled = native.get("BM_load_catalog_compiled")
    if load and compiled:
        print(f"load_catalog through the compiled form: {load[0] / compiled[0]:.1f}x as fast as "
              f"from the TOML")
    own = native.get("BM_toml11_own_parse_profile_files")
    if toml and own:
        print(f"toml11 with the loader's replacements: {own[0] / toml[0]:.1f}x as fast as "
              f"toml11's own functions on the same files")
    copy = native.get("BM_context_state_copy")
    if copy and python:
        share = copy[0] * 1e-9 / python["create_chart"][0]
        print(f"context state copy: {fmt_time(copy[0] * 1e-9).strip()}, "
              f"{share:.0%} of create_chart")


def rss_bytes() -> int:
    with open("/proc/self/statm", encoding="ascii") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def memory_part(s: Setup, part: str, count: int) -> dict:
    """One measurement, in a process of its own: freed memory is not always returned to the
    system, so a second measurement in the same process would reuse the first one's pages."""
    s.set_flow(s.create_chart())  # first-call allocations belong to no chart
    gc.collect()
    if part in ("natal", "flows"):
        before = rss_bytes()
        charts = []
        for _ in range(count):
            chart = s.create_chart()
            if part == "flows":
                s.set_flow(chart)
            charts.append(chart)
        gc.collect()
        return {"bytes_per_chart": (rss_bytes() - before) / count}
    warmup = max(1, count // 10)
    checkpoints = []
    start = time.perf_counter()
    for i in range(count):
        chart = s.create_chart()
        s.set_flow(chart)
        del chart
        if i + 1 in (warmup, count):
            gc.collect()
            checkpoints.append(rss_bytes())
    return {"warmup": warmup, "after_warmup": checkpoints[0], "after_all": checkpoints[-1],
            "cycles_per_second": count / (time.perf_counter() - start)}


def run_memory(args) -> None:
    def part(name: str, count: int) -> dict:
        command = [sys.executable, __file__, "--profile", args.profile, "--memory-part", name,
                   "--count", str(count)]
        if args.python_dir:
            command += ["--python-dir", args.python_dir]
        done = subprocess.run(command, check=True, capture_output=True, text=True)
        return json.loads(done.stdout)

    print(f"Memory: resident set of {args.live:,} live charts (each in a fresh process); "
          f"{args.cycles:,} create/flow/drop cycles")
    for name, label in (("natal", "natal only"), ("flows", "with five flow layers")):
        per_chart = part(name, args.live)["bytes_per_chart"]
        print(f"  {label:22} {per_chart:10,.0f} bytes per chart (with the list's 8-byte slot)")
    cycles = part("cycles", args.cycles)
    growth = cycles["after_all"] - cycles["after_warmup"]
    print(f"  resident after {cycles['warmup']:,} cycles {cycles['after_warmup']:,} bytes, "
          f"after {args.cycles:,} {cycles['after_all']:,} bytes: growth {growth:,} bytes; "
          f"target no growth (<= {GROWTH_TOLERANCE_BYTES:,}) "
          f"{verdict(growth, GROWTH_TOLERANCE_BYTES)}")
    print(f"  {cycles['cycles_per_second']:,.0f} cycles per second")


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--python-dir", help="build folder holding the extension modules")
    parser.add_argument("--profile", default=str(DEFAULT_PROFILE))
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--round-seconds", type=float, default=0.1,
                        help="time spent on one case in one round")
    parser.add_argument("--native-json", action="append", default=[],
                        help="Google Benchmark JSON output to report (repeatable)")
    parser.add_argument("--memory", action="store_true", help="run the memory mode instead")
    parser.add_argument("--live", type=int, default=100_000)
    parser.add_argument("--cycles", type=int, default=1_000_000)
    parser.add_argument("--memory-part", choices=("natal", "flows", "cycles"),
                        help=argparse.SUPPRESS)
    parser.add_argument("--count", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.python_dir:
        sys.path.insert(0, args.python_dir)

    if args.memory and not args.memory_part:
        run_memory(args)
        return 0
    try:
        s = Setup(args.profile)
    except ImportError as e:
        print(f"bench.py: {e}: build with -DZIWEI_BENCHMARKS=ON and pass --python-dir",
              file=sys.stderr)
        return 2
    if args.memory_part:
        print(json.dumps(memory_part(s, args.memory_part, args.count)))
        return 0

    cases = python_cases(s)
    results = time_python(cases, args.rounds, args.round_seconds)
    print_python(results, cases, args.rounds)
    if args.native_json:
        print()
        print_native(load_native(args.native_json), results)
    return 0


if __name__ == "__main__":
    sys.exit(main())
