"""Memory held after use: 100,000 create/flow/drop cycles (failing calls among them) must not
grow the process's resident memory beyond a small bound after warm-up; under the sanitizers,
LeakSanitizer must find no block lost by the module's own code."""

from __future__ import annotations

import gc
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

from robust_inputs import BIRTH, PROFILE, TARGET, cast, context_of, flow

SANITIZED = os.environ.get("ZIWEI_SANITIZED") == "1"
CYCLES = 100_000
WARM_UP = 20_000
BOUND = 4 * 1024 * 1024  # a leak of 42 bytes per cycle would exceed it
HERE = pathlib.Path(__file__).parent


def resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def cycle(native, core, catalog, context, i):
    """One create/flow/drop round; every tenth also takes each failure path once."""
    chart = cast(core, context)
    flow(core, chart)
    if i % 10 == 0:
        for call, error in (
            (lambda: flow(core, chart, deepest_level=5), ValueError),
            (lambda: flow(core, chart, dict(TARGET, lunar_day=33, effective_lunar_year=2024,
                                            effective_lunar_month=1)), RuntimeError),
            (lambda: cast(core, context, {k: v for k, v in BIRTH.items() if k != "lunar_day"}),
             KeyError),
            (lambda: cast(core, context, chart_mode=3), RuntimeError),
            (lambda: chart.flow_layer_summary(7), IndexError),
            (lambda: chart.palace_stars(12), ValueError),
            (lambda: context_of(native, catalog, {"sihua": {"jia": "missing"}}), RuntimeError),
        ):
            try:
                call()
            except error:
                pass
            else:
                raise AssertionError("the failing call succeeded")
    if i % 1000 == 0:
        context_of(native, catalog, {"longevity": "reverse"})


@pytest.mark.skipif(SANITIZED, reason="ASan keeps freed memory in quarantine; LeakSanitizer "
                                      "covers this build below")
def test_create_flow_drop_cycles_keep_memory_flat(native, core):
    catalog = native.NativeZiweiDataCatalog(PROFILE)
    context = context_of(native, catalog)
    for i in range(WARM_UP):
        cycle(native, core, catalog, context, i)
    gc.collect()
    start = resident_bytes()
    for i in range(CYCLES):
        cycle(native, core, catalog, context, i)
    gc.collect()
    growth = resident_bytes() - start
    assert growth < BOUND, f"resident memory grew by {growth} bytes over {CYCLES} cycles"


LEAK_SCRIPT = """
    import ctypes, os, sys
    sys.path.insert(0, {here!r})
    import _ziwei_native as native, veskor._native as core
    from robust_inputs import PROFILE, context_of
    from test_robustness_leaks import cycle
    catalog = native.NativeZiweiDataCatalog(PROFILE)
    context = context_of(native, catalog)
    for i in range(400):
        cycle(native, core, catalog, context, i)
        if i % 100 == 0:
            catalog.reload()
            try:
                native.NativeZiweiDataCatalog(PROFILE + ".missing")
            except RuntimeError:
                pass
    del catalog, context
    import gc; gc.collect()
    check = ctypes.CDLL(None).__lsan_do_recoverable_leak_check
    print("leaks" if check() else "clean", flush=True)
    os._exit(0)  # the interpreter's own exit-time leaks are not the module's
"""


@pytest.mark.skipif(not SANITIZED, reason="needs the ASan runtime (./dev sanitize)")
def test_leak_sanitizer_finds_no_block_lost_by_the_module():
    env = dict(os.environ, PYTHONMALLOC="malloc",
               ASAN_OPTIONS="detect_leaks=1:leak_check_at_exit=0")
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(LEAK_SCRIPT.format(
        here=str(HERE)))], capture_output=True, text=True, env=env, timeout=600)
    assert done.stdout.strip() in ("leaks", "clean"), done.stderr[-2000:]
    ours = [report for report in done.stderr.split("\n\n")
            if "leak of" in report and ("ziwei" in report or "veskor" in report)]
    assert ours == [], "\n\n".join(ours)[:4000]
