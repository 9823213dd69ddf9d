"""Load on the web API: N concurrent clients on localhost for a bounded time.

Starts `ziwei serve` in a child process on a free port, once with one worker and once with
--workers (default 2), lets --clients keep-alive connections request /api/chart for
--seconds, each request a different flow target, and prints requests per second and the
50th and 99th percentile latency. The clients are wrk's (one C thread on epoll) where wrk is
installed: client and server share the machine's cores, and Python client threads would
take a third of a core from the server at this rate. Without wrk, Python threads on plain
sockets stand in. Then, against the server with several workers, a mix of
the costly requests (pictures with the embedded font in every language, bodies with the
longest label allowed) runs beside the load; every response's processor time (its
Server-Timing "cpu") is recorded. Targets, printed ok/MISSED: the workers together answer
WORKER_GAIN times the requests per second of one; p99 latency at most P99_OVER_P50 times
p50; no request over MAX_CPU_MS of processor time. Beside it, the same request's parts are
timed in this process without HTTP (median of many): the calendar (civil time to moments),
the engine (create_chart and set_flow), the document's JSON text (native).

    python3 benchmarks/web_load.py --python-dir build/python [--clients 32] [--seconds 10]

The figures depend on the machine and its load, and client and server share its cores.
"""

from __future__ import annotations

import argparse
import datetime as dt
import http.client
import json
import os
import pathlib
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

BIRTH = {"born": "1990-02-10 08:00", "tz": "Asia/Shanghai", "gender": "male"}
FIRST_TARGET = dt.datetime(2024, 7, 1, 12, 0)
PATH = "/api/chart"
WORKER_GAIN = 1.6
P99_OVER_P50 = 5.0
MAX_CPU_MS = 250.0
LANGS = ("zh-Hans", "zh-Hant", "en")
# A body's birth: the calendar facts of an example file, as the chart command reads them.
FACTS_BIRTH = json.loads((pathlib.Path(__file__).resolve().parents[1] / "examples" /
                          "birth-1990-02-10-male.json").read_text(encoding="utf-8"))


def target(i: int) -> str:
    """The i-th request's target: one more day and two more hours each time, within 70 years (the calendar ends with 2100)."""
    return (FIRST_TARGET + dt.timedelta(days=i % 25000, hours=2 * (i % 12))).strftime("%Y-%m-%d %H:%M")


def query(i: int) -> str:
    return PATH + "?" + urllib.parse.urlencode({**BIRTH, "target": target(i)})


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_server(python_dir: str, port: int, workers: int, log) -> subprocess.Popen:
    """The server, once every worker has started (each logs so; a worker still starting
    would take a share of the processor while the others are timed)."""
    code = ("import sys; from ziwei.web import serve; "
            f"serve('127.0.0.1', {port}, None, 'info', workers={workers}, access_log=False)")
    env = {**os.environ, "PYTHONPATH": python_dir}
    proc = subprocess.Popen([sys.executable, "-c", code], env=env, stdout=log,
                            stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            log.seek(0)
            sys.exit("web_load: the server did not start:\n" + log.read().decode(errors="replace"))
        log.seek(0)
        if log.read().count(b"Application startup complete.") >= workers:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            conn.request("GET", query(0))
            response = conn.getresponse()
            body = response.read()
            conn.close()
            if response.status != 200:
                sys.exit(f"web_load: the server answered {response.status}: {body[:200]!r}")
            return proc
        time.sleep(0.2)
    proc.kill()
    sys.exit("web_load: the server's workers did not start within 300 s")


def stop_server(proc: subprocess.Popen) -> None:
    proc.terminate()
    try:
        proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Connection:
    """One keep-alive connection on a plain socket: a request's bytes out, its status,
    Server-Timing and body back (Content-Length bodies only, as the server sends)."""

    def __init__(self, port: int):
        self.port = port
        self.sock = None
        self.pending = b""

    def request(self, data: bytes) -> tuple[int, str, bytes]:
        if self.sock is None:
            self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=60)
            self.pending = b""
        try:
            self.sock.sendall(data)
            buf = self.pending
            while b"\r\n\r\n" not in buf:
                buf += self._recv()
            head, _, buf = buf.partition(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            status = int(lines[0].split(" ", 2)[1])
            headers = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            length = int(headers.get("content-length", "0"))
            while len(buf) < length:
                buf += self._recv()
            self.pending = buf[length:]
            if headers.get("connection", "").lower() == "close":
                self.close()
            return status, headers.get("server-timing", ""), buf[:length]
        except (OSError, ValueError, IndexError):
            self.close()
            raise

    def _recv(self) -> bytes:
        chunk = self.sock.recv(1 << 16)
        if not chunk:
            raise ConnectionError("the server closed the connection")
        return chunk

    def close(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None


def get(path_and_query: str) -> bytes:
    return f"GET {path_and_query} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()


def post(body: dict) -> bytes:
    data = json.dumps(body).encode()
    return (f"POST {PATH} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(data)}\r\n\r\n").encode() + data


_CPU = re.compile(r"cpu;dur=([0-9.]+)")


class Record:
    def __init__(self):
        self.latencies: list[float] = []
        self.cpu: list[tuple[float, str]] = []  # (seconds, what)
        self.errors: list[str] = []
        self.lock = threading.Lock()


def client(port: int, requests, stop: float, record: Record):
    """Sends ``requests`` (an iterator of (bytes, what)) one after another until ``stop``."""
    conn = Connection(port)
    latencies, cpu, errors = [], [], []
    for data, what in requests:
        if time.perf_counter() >= stop:
            break
        start = time.perf_counter()
        try:
            status, timing, _ = conn.request(data)
            match = _CPU.search(timing)
            if match:
                cpu.append((float(match.group(1)) / 1e3, what))
            if status != 200:
                errors.append(f"HTTP {status} ({what})")
        except OSError as e:
            errors.append(f"{what}: {e!r}")
        latencies.append(time.perf_counter() - start)
    conn.close()
    with record.lock:
        record.latencies += latencies
        record.cpu += cpu
        record.errors += errors


def plain_requests(first: int, step: int):
    i = first
    while True:
        yield get(query(i)), "GET json"
        i += step


def costly_requests(first: int):
    """Pictures with the embedded font in each language, and bodies with the longest label."""
    from itertools import count

    label = ("紫微斗数命盘 " * 40)[:120]
    for i in count(first):
        lang = LANGS[i % len(LANGS)]
        if i % 2:
            params = {**BIRTH, "target": target(i), "format": "svg", "svg_font": "auto",
                      "lang": lang}
            yield get(PATH + "?" + urllib.parse.urlencode(params)), f"GET svg font {lang}"
        else:
            body = {"birth": {**FACTS_BIRTH, "label": label}, "format": "svg", "lang": lang}
            yield post(body), f"POST svg label {lang}"


def load(port: int, clients: int, seconds: float, costly: int = 0) -> tuple[Record, float]:
    """``clients`` plain clients and ``costly`` clients of costly requests."""
    record = Record()
    start = time.perf_counter()
    stop = start + seconds
    threads = [threading.Thread(target=client, args=(port, plain_requests(1 + k, clients), stop,
                                                       record))
               for k in range(clients)]
    threads += [threading.Thread(target=client, args=(port, costly_requests(k), stop, record))
                for k in range(costly)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return record, time.perf_counter() - start


# wrk's script: the same targets as target(i) (one more day and two more hours each time),
# each response's Server-Timing cpu kept, and the figures printed in done() one per line.
WRK_SCRIPT = r"""
local i, first = 0, os.time{year=2024, month=7, day=1, hour=12}
local prefix = "%s"
cpus, bad = {}, 0
function request()
  i = i + 1
  local t = first + (i %% 25000) * 86400 + 2 * 3600 * (i %% 12)
  return wrk.format("GET", prefix .. os.date("%%Y-%%m-%%d+%%H%%%%3A%%M", t))
end
function response(status, headers, body)
  if status ~= 200 then bad = bad + 1 end
  local timing = headers["server-timing"] or headers["Server-Timing"]
  local cpu = timing and timing:match("cpu;dur=([0-9.]+)")
  if cpu then cpus[#cpus + 1] = tonumber(cpu) end
end
local threads = {}
function setup(thread) threads[#threads + 1] = thread end
function done(summary, latency, requests)
  local all, status = {}, 0
  for _, thread in ipairs(threads) do
    for _, c in ipairs(thread:get("cpus")) do all[#all + 1] = c end
    status = status + thread:get("bad")
  end
  table.sort(all)
  local e = summary.errors
  io.write(string.format("requests %%d\nseconds %%f\np50 %%f\np99 %%f\nerrors %%d\ncpu %%f\ncpumax %%f\n",
    summary.requests, summary.duration / 1e6, latency:percentile(50) / 1e6,
    latency:percentile(99) / 1e6, e.connect + e.read + e.write + e.timeout + status,
    #all > 0 and all[math.floor((#all + 1) / 2)] / 1e3 or 0, (all[#all] or 0) / 1e3))
end
"""


def wrk_load(port: int, clients: int, seconds: float) -> dict[str, float]:
    """Requests, seconds, p50, p99 (s), errors and the median Server-Timing cpu (s) of a
    wrk run: one client thread holding ``clients`` keep-alive connections."""
    prefix = PATH + "?" + urllib.parse.urlencode(BIRTH) + "&target="
    with tempfile.NamedTemporaryFile("w", suffix=".lua") as script:
        script.write(WRK_SCRIPT % prefix)
        script.flush()
        out = subprocess.run(["wrk", "-t1", f"-c{clients}", f"-d{seconds:g}s", "--timeout", "30s",
                              "-s", script.name, f"http://127.0.0.1:{port}"],
                             capture_output=True, text=True, check=True).stdout
    figures = dict(line.split() for line in out.splitlines()[-7:])
    return {name: float(value) for name, value in figures.items()}


def percentile(values: list[float], p: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def parts(python_dir: str, repeats: int) -> dict[str, float]:
    """Median seconds of each part of one /api/chart request, timed here without HTTP."""
    sys.path.insert(0, python_dir)
    from ziwei.chart import cast, describe_chart_json
    from ziwei.request import moment_from_civil
    from ziwei.profile import Profile

    profile = Profile()
    times: dict[str, list[float]] = {"calendar": [], "engine": [], "document JSON": []}
    for i in range(repeats):
        t0 = time.perf_counter()
        birth = moment_from_civil(BIRTH["born"], BIRTH["tz"], gender=BIRTH["gender"])
        flow_target = moment_from_civil(target(i), BIRTH["tz"], kind="target")
        t1 = time.perf_counter()
        chart, flow = cast(profile, birth, flow_target)
        t2 = time.perf_counter()
        describe_chart_json(profile, chart, birth, flow_target, flow)  # as the API writes it
        t3 = time.perf_counter()
        for name, value in zip(times, (t1 - t0, t2 - t1, t3 - t2)):
            times[name].append(value)
    return {name: statistics.median(values) for name, values in times.items()}


def verdict(ok: bool) -> str:
    return "ok" if ok else "MISSED"


def plain_load(port: int, clients: int, seconds: float) -> dict:
    """The plain load's figures: requests, seconds, p50, p99, errors (texts) and the median
    Server-Timing cpu and its maximum, through wrk where it is installed."""
    if shutil.which("wrk"):
        figures = wrk_load(port, clients, seconds)
        errors = int(figures["errors"])
        return {**figures, "errors": [f"{errors} failed requests (wrk)"] if errors else []}
    record, elapsed = load(port, clients, seconds)
    return {"requests": len(record.latencies), "seconds": elapsed,
            "p50": percentile(record.latencies, 50), "p99": percentile(record.latencies, 99),
            "errors": record.errors, "cpu": percentile([c for c, _ in record.cpu] or [0.0], 50),
            "cpumax": max([c for c, _ in record.cpu] or [0.0])}


def run(python_dir: str, workers: int, clients: int, seconds: float, costly: int):
    """(plain load figures, costly mix record) against a fresh server."""
    port = free_port()
    with tempfile.TemporaryFile() as log:
        server = start_server(python_dir, port, workers, log)
    try:
        load(port, min(clients, 4), 1.0)  # warm-up: every worker has answered
        plain = plain_load(port, clients, seconds)
        mixed = load(port, clients, min(seconds, 5.0), costly)[0] if costly else None
    finally:
        stop_server(server)
    return plain, mixed


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--python-dir", default="build/python",
                        help="folder holding the built modules and the ziwei package")
    parser.add_argument("--clients", type=int, default=32, help="concurrent clients (default 32)")
    parser.add_argument("--workers", type=int, default=2,
                        help="worker processes compared with one (default 2)")
    parser.add_argument("--seconds", type=float, default=10.0,
                        help="how long the clients run against each server (default 10)")
    parser.add_argument("--costly", type=int, default=4,
                        help="clients sending costly requests beside the load (default 4)")
    parser.add_argument("--repeats", type=int, default=2000,
                        help="in-process repetitions timing the request's parts (default 2000)")
    args = parser.parse_args()
    if not 1 <= args.clients <= 256 or not 0 < args.seconds <= 600 or not 2 <= args.workers <= 64 \
            or not 0 <= args.costly <= 64:
        parser.error("--clients must be 1 .. 256, --seconds 0 .. 600, --workers 2 .. 64 and "
                     "--costly 0 .. 64")
    python_dir = os.path.abspath(args.python_dir)
    try:
        load_average = " / ".join(f"{x:.1f}" for x in os.getloadavg())
    except OSError:
        load_average = "unknown"
    print(f"== web API load: GET {PATH} (civil birth and target, five flow layers), "
          f"{args.clients} clients, {args.seconds:g} s each; {os.cpu_count()} cores, "
          f"load average before {load_average}")
    results = {}
    errors: list[str] = []
    cpu: list[tuple[float, str]] = []
    print(f"clients: {'wrk, one thread' if shutil.which('wrk') else 'Python threads'}")
    for workers in (1, args.workers):
        plain, mixed = run(python_dir, workers, args.clients, args.seconds,
                           args.costly if workers > 1 else 0)
        rate = plain["requests"] / plain["seconds"]
        p50, p99 = plain["p50"], plain["p99"]
        results[workers] = (rate, p50, p99)
        errors += plain["errors"]
        cpu.append((plain["cpumax"], "GET json"))
        print(f"-- {workers} worker{'s' if workers > 1 else ''}")
        print(f"requests          {plain['requests']:10.0f}   errors {len(plain['errors'])}")
        print(f"requests/s        {rate:10.1f}")
        print(f"latency p50       {p50 * 1e3:10.2f} ms")
        print(f"latency p99       {p99 * 1e3:10.2f} ms   p99/p50 {p99 / p50:.2f} "
              f"(target <= {P99_OVER_P50:g}) {verdict(p99 <= P99_OVER_P50 * p50)}")
        print(f"cpu/request p50   {plain['cpu'] * 1e3:10.2f} ms   "
              "(its Server-Timing: the chart thread's processor time)")
        if mixed is not None:
            errors += mixed.errors
            cpu += mixed.cpu
            costly_cpu = [c for c, what in mixed.cpu if what != "GET json"]
            plain_mixed = [c for c, what in mixed.cpu if what == "GET json"]
            print(f"-- beside {args.costly} clients of costly requests (pictures with the "
                  "embedded font, the longest labels)")
            print(f"costly requests   {len(costly_cpu):10d}   cpu p50 "
                  f"{percentile(costly_cpu or [0.0], 50) * 1e3:.2f} ms, max "
                  f"{max(costly_cpu or [0.0]) * 1e3:.2f} ms")
            print(f"plain requests    {len(plain_mixed):10d}   latency p50 "
                  f"{percentile(mixed.latencies, 50) * 1e3:.2f} ms, p99 "
                  f"{percentile(mixed.latencies, 99) * 1e3:.2f} ms (all requests)")
    gain = results[args.workers][0] / results[1][0]
    print(f"workers {args.workers} / 1      {gain:10.2f} x requests/s (target >= {WORKER_GAIN:g}) "
          f"{verdict(gain >= WORKER_GAIN)}")
    worst, what = max(cpu) if cpu else (0.0, "none")
    print(f"cpu max/request   {worst * 1e3:10.2f} ms   ({what}; target <= {MAX_CPU_MS:g} ms) "
          f"{verdict(worst * 1e3 <= MAX_CPU_MS)}")
    median = results[1][1]
    timed = parts(python_dir, args.repeats)
    print(f"== one request's parts, in-process medians of {args.repeats}")
    for name, seconds in timed.items():
        print(f"{name:<17} {seconds * 1e6:10.1f} us   {seconds / median:6.1%} of the one-worker "
              "p50 latency")
    if errors:
        print(f"first errors: {errors[:5]}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
