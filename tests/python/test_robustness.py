"""Hostile input at the Python surface.

Random values of random types (ints of every size, floats, None, str, bytes, nested
containers, huge sequences, generators) go into create_chart, set_flow, the selection dict and
the chart and context queries, from a fixed seed and a bounded count. Only the documented
exception types may come out, and every object keeps answering exactly as before. The end of
the file holds the regression tests of what this hunting found.
"""

from __future__ import annotations

import pathlib
import random
import subprocess
import sys
import textwrap

import pytest

from robust_inputs import (BIRTH, BIRTH_TIME, DOCUMENTED, OPTION_NAMES, PROFILE, SELECTION_KEYS,
                           STAR_KEYS, STEMS, TARGET, TARGET_TIME, Indexable, cast, chart_state,
                           context_of, context_state, copy_profile, flow, mutate_dict,
                           random_int, random_value, times)

SEED = 20240220
TRIALS = 1500
FAILED = object()

BIRTH_KEYS = list(BIRTH) + ["effective_lunar_year", "effective_lunar_month", "lunar_pillars"]
TARGET_KEYS = list(TARGET) + ["lunar_month_building_branch", "effective_lunar_year",
                              "effective_lunar_month", "lunar_pillars"]
CHART_OPTIONS = ("rat_hour_mode", "leap_month_strategy", "chart_mode", "wu_hu_dun_boundary",
                 "sihua_boundary", "body_master_boundary")
FLOW_OPTIONS = ("boundary", "rat_hour_mode", "childhood_strategy", "deepest_level")


def outcome(call, *args, allowed=DOCUMENTED, **kwargs):
    """The call's result, or FAILED for an allowed exception; anything else fails the test
    with the arguments that caused it."""
    try:
        return call(*args, **kwargs)
    except allowed:
        return FAILED
    except BaseException as error:  # noqa: BLE001 - the point is to name what escaped
        pytest.fail(f"{type(error).__name__}: {error!r} escaped {call.__name__} "
                    f"for args={_short(args)} kwargs={_short(kwargs)}")


def _short(value) -> str:
    text = repr(value)
    return text if len(text) < 400 else text[:400] + "..."


def random_int_option(rng):
    return random_int(rng) if rng.random() < 0.7 else random_value(rng)


@pytest.fixture(scope="module")
def catalog(native):
    return native.NativeZiweiDataCatalog(PROFILE)


@pytest.fixture(scope="module")
def context(native, catalog):
    return context_of(native, catalog)


@pytest.fixture(scope="module")
def reference(core, context):
    """What a fresh chart of the reference birth answers, natal and with flows set."""
    chart = cast(core, context)
    natal = chart_state(chart, context.star_count)
    flow(core, chart)
    return natal, chart_state(chart, context.star_count), context_state(context)


def assert_still_working(core, context, reference):
    natal, flowed, answers = reference
    assert context_state(context) == answers
    chart = cast(core, context)
    assert chart_state(chart, context.star_count) == natal
    flow(core, chart)
    assert chart_state(chart, context.star_count) == flowed


def random_times(core, rng, pair):
    instant, civil = times(core, pair)
    if rng.random() < 0.1:
        instant = random_value(rng)
    if rng.random() < 0.1:
        civil = random_value(rng)
    return instant, civil


def test_create_chart_takes_random_facts_and_options(core, context, reference):
    rng = random.Random(SEED)
    built = 0
    for trial in range(TRIALS):
        facts = mutate_dict(rng, BIRTH, BIRTH_KEYS) if rng.random() < 0.95 else random_value(rng)
        instant, civil = random_times(core, rng, BIRTH_TIME)
        gender = rng.randrange(2) if rng.random() < 0.7 else random_int_option(rng)
        options = {name: random_int_option(rng) for name in CHART_OPTIONS if rng.random() < 0.3}
        chart = outcome(context.create_chart, facts, instant, civil, gender, **options)
        if chart is not FAILED:
            built += 1
            chart_state(chart, context.star_count)  # every query of a new chart answers
        if trial % 50 == 0:
            assert_still_working(core, context, reference)
    assert_still_working(core, context, reference)
    assert 0 < built < TRIALS


def test_set_flow_takes_random_requests_and_keeps_the_stack_on_failure(core, context, reference):
    rng = random.Random(SEED + 1)
    chart = cast(core, context)
    flow(core, chart)
    natal = reference[0][0]
    accepted = 0
    for trial in range(TRIALS):
        before = chart_state(chart, context.star_count)
        facts = mutate_dict(rng, TARGET, TARGET_KEYS) if rng.random() < 0.95 else random_value(rng)
        instant, civil = random_times(core, rng, TARGET_TIME)
        options = {name: random_int_option(rng) for name in FLOW_OPTIONS if rng.random() < 0.3}
        result = outcome(chart.set_flow, facts, instant, civil, **options)
        after = chart_state(chart, context.star_count)
        if result is FAILED:
            assert after == before
        else:
            accepted += 1
            assert list(result)[-2:] == ["decade", "small_limit"]
        assert after[0] == natal  # the natal part never moves
        if trial % 50 == 0:
            assert_still_working(core, context, reference)
    assert 0 < accepted < TRIALS


def random_selection(rng):
    selection = {}
    for key in SELECTION_KEYS + ("junk",):
        if rng.random() < 0.6:
            continue
        roll = rng.random()
        if key in ("placement", "brightness", "sihua") and roll < 0.5:
            names = STEMS if key == "sihua" else STAR_KEYS
            selection[key] = {rng.choice(names): rng.choice(OPTION_NAMES)
                              for _ in range(rng.randrange(3))}
        elif roll < 0.7:
            selection[key] = rng.choice(OPTION_NAMES)
        else:
            selection[key] = random_value(rng)
    return selection


def test_selection_dict_takes_random_values(native, core, catalog, context, reference):
    rng = random.Random(SEED + 2)
    generation = catalog.generation
    built = 0
    for trial in range(TRIALS):
        selection = random_selection(rng) if rng.random() < 0.95 else random_value(rng)
        other = outcome(native.NativeZiweiContext, catalog._core_context_capsule(), selection)
        if other is not FAILED:
            built += 1
            assert other.generation == generation
            assert other.star_count == context.star_count
            chart = outcome(cast, core, other)
            if chart is not FAILED:
                chart_state(chart, other.star_count)
        if trial % 50 == 0:
            assert_still_working(core, context, reference)
    assert catalog.generation == generation
    assert 0 < built < TRIALS


def test_queries_take_random_arguments(core, context, reference):
    rng = random.Random(SEED + 3)
    chart = cast(core, context)
    flow(core, chart)
    state = chart_state(chart, context.star_count)
    answers = context_state(context)
    queries = [chart.star_position, chart.star_palace, chart.brightness, chart.palace_stars,
               chart.transform_mask, chart.has_transform, chart.flow_star_position,
               chart.flow_layer_summary, chart.flow_palace_stars, context.find_star,
               context.star_metadata]
    for _ in range(TRIALS * 3):
        query = rng.choice(queries)
        args = [random_int(rng) if rng.random() < 0.7 else random_value(rng)
                for _ in range(rng.choice((0, 1, 1, 2, 2, 3)))]
        outcome(query, *args)
    assert chart_state(chart, context.star_count) == state
    assert context_state(context) == answers
    # truncate_flow changes the stack by design: only its refusals must leave it alone.
    for _ in range(TRIALS):
        value = random_int(rng) if rng.random() < 0.8 else random_value(rng)
        before = chart_state(chart, context.star_count)
        if outcome(chart.truncate_flow, value) is FAILED:
            assert chart_state(chart, context.star_count) == before
        if chart.flow_layer_count < 5:
            flow(core, chart)


class Boom(Exception):
    """Raised by the hostile objects below."""


class BadIndex:
    def __index__(self):
        raise Boom("index")


class BadBool:
    def __bool__(self):
        raise Boom("bool")


class BadIter:
    def __iter__(self):
        raise Boom("iter")

    def __len__(self):
        return 4

    def __getitem__(self, i):
        raise Boom("getitem")


class BadLen(list):
    def __len__(self):
        raise Boom("len")


class BadDict(dict):
    def __getitem__(self, key):
        raise Boom(key)

    def get(self, key, default=None):
        raise Boom(key)


def exploding_generator():
    yield 0x64
    raise Boom("generator")


HOSTILE_FACTS = [
    ("solar_pillars", BadIndex()), ("solar_pillars", [BadIndex()] * 4),
    ("solar_pillars", BadIter()), ("solar_pillars", BadLen(BIRTH["solar_pillars"])),
    ("solar_pillars", exploding_generator()), ("lunar_year", BadIndex()),
    ("lunar_is_leap", BadBool()), ("lunar_pillars", BadIter()),
    ("effective_lunar_year", BadIndex()), ("lunar_day", Indexable(15)),
]


@pytest.mark.parametrize("key,value", HOSTILE_FACTS, ids=[f"{k}-{type(v).__name__}"
                                                          for k, v in HOSTILE_FACTS])
def test_hostile_objects_raise_their_own_or_a_documented_error(core, context, reference, key,
                                                               value):
    facts = dict(BIRTH, **{key: value})
    outcome(cast, core, context, facts, allowed=DOCUMENTED + (Boom,))
    outcome(cast, core, context, BadDict(BIRTH), allowed=DOCUMENTED + (Boom,))
    chart = cast(core, context)
    outcome(flow, core, chart, dict(TARGET, **{key: value}), allowed=DOCUMENTED + (Boom,))
    outcome(flow, core, chart, dict(TARGET, lunar_month_building_branch=BadIndex()),
            allowed=DOCUMENTED + (Boom,))
    assert_still_working(core, context, reference)


# ---------------------------------------------------------------------------
# Regression tests of findings. Each runs in a child interpreter: the faults they caught hang
# the process or abort it under the sanitizers.

def run_child(script: str, timeout: float = 20):
    """Runs a script that prints one line; returns that line, or 'timeout'."""
    try:
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(script)],
                              capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return "timeout"
    lines = done.stdout.strip().splitlines()
    return lines[-1] if lines else f"exit {done.returncode}: {done.stderr[-300:]}"


LOAD_AND_REPORT = """
    import _ziwei_native
    try:
        _ziwei_native.NativeZiweiDataCatalog({path!r})
        print("loaded")
    except RuntimeError as error:
        print("RuntimeError")
"""


# Broken rule files that sent toml11 4.4 round forever or until the stack ran out: its error
# recovery spins on a comment and, meeting a '=' inside an array, stepped back to the start of
# the line and read the array again; a multi-line string that never ends hid deep nesting from
# the loader's limit. Each must end as a load error.
PARSER_TRAPS = {
    "control-character-in-leading-comment": ("stars.toml", b"#\x01\n# next\nformat_version = 1\n"),
    "invalid-utf8-in-leading-comment": ("stars.toml", b"# \xff\n# next\nformat_version = 1\n"),
    "nested-array-typo-before-comment":
        ("stars.toml", b"format_version = 1\nx = [[[1]\n[ # row\n2]]]\n"),
    "inline-table-in-nested-array": ("placements.toml", b"format_version = 1\na = [[2{[b = 1\n"),
    "spaced-inline-table-in-nested-array":
        ("placements.toml", b"format_version = 1\ns = [[1 {[=\n"),
    "key-line-after-broken-array": ("placements.toml", b"format_version = 1\nc = [{[}[\n[=\n"),
    "inline-table-line-inside-open-array":
        ("placements.toml", b"format_version = 1\ns=[\n{s=[2,[5[=\n"),
    "key-inside-array-after-open-multiline-string":
        ("stars.toml", b'format_version = 1\n"""\ns=[[5{[=\n'),
    "deep-array-after-open-multiline-string":
        ("stars.toml", b'format_version = 1\n"""\na = ' + b"[" * 200_000 + b"\n"),
}


@pytest.mark.parametrize("name", sorted(PARSER_TRAPS))
def test_rule_file_that_trapped_the_parser_is_a_load_error_not_a_hang_or_crash(tmp_path, name):
    profile = copy_profile(tmp_path)
    file_name, text = PARSER_TRAPS[name]
    (tmp_path / file_name).write_bytes(text)
    assert run_child(LOAD_AND_REPORT.format(path=str(profile)), timeout=5) == "RuntimeError"


@pytest.mark.parametrize("key", ["solar_pillars", "lunar_pillars"])
def test_huge_range_as_pillars_is_a_documented_error_not_an_allocation(key):
    # A length of 10**12 made the reader reserve a terabyte before looking at the values.
    script = f"""
        import sys
        sys.path.insert(0, {str(pathlib.Path(__file__).parent)!r})
        import _ziwei_native, veskor._native as core
        from robust_inputs import BIRTH, PROFILE, cast, context_of
        context = context_of(_ziwei_native, _ziwei_native.NativeZiweiDataCatalog(PROFILE))
        try:
            cast(core, context, dict(BIRTH, {key}=range(10**12)))
            print("accepted")
        except (ValueError, RuntimeError):
            print("documented")
        except BaseException as error:
            print(type(error).__name__)
    """
    assert run_child(script) == "documented"


ENDLESS_PILLARS = {
    "create_chart-solar_pillars": ("cast(core, context, dict(BIRTH, solar_pillars={gen}))",
                                   "solar_pillars must have four values"),
    "create_chart-lunar_pillars": ("cast(core, context, dict(BIRTH, lunar_pillars={gen}))",
                                   "lunar_pillars must contain four valid Ganzhi values"),
    "set_flow-solar_pillars": ("flow(core, cast(core, context), dict(TARGET, solar_pillars={gen}))",
                               "solar_pillars must have four values"),
}


@pytest.mark.parametrize("name", sorted(ENDLESS_PILLARS))
def test_endless_generator_as_pillars_stops_at_the_fifth_value(name):
    # Read to its end, it would fill memory; five values already say "too many".
    call, message = ENDLESS_PILLARS[name]
    script = f"""
        import itertools, sys
        sys.path.insert(0, {str(pathlib.Path(__file__).parent)!r})
        import _ziwei_native, veskor._native as core
        from robust_inputs import BIRTH, PROFILE, TARGET, cast, context_of, flow
        context = context_of(_ziwei_native, _ziwei_native.NativeZiweiDataCatalog(PROFILE))
        taken = itertools.count()
        values = (0x66 for _ in taken)
        try:
            {call.format(gen="values")}
            print("accepted")
        except ValueError as error:
            print(next(taken), error)
    """
    # Five values taken (the count's next is 5), then the length message.
    assert run_child(script) == f"5 {message}"


# Objects whose native part was never built. pybind11 refuses a subclass that skips its
# __init__, but a bare __new__ gets through, and pybind11 then hands each member freshly
# allocated raw storage. Each member must refuse (generation may also read 0, as for a
# catalog that never loaded), never read memory that was never constructed.
UNINITIALIZED = {
    "NativeZiweiDataCatalog": [
        "generation", "reload()",
        "native.NativeZiweiContext(obj._core_context_capsule(), {})"],
    "NativeZiweiContext": [
        "generation", "star_count", "find_star('ziwei')", "star_metadata(0)",
        "create_chart(dict(BIRTH), *times(core, BIRTH_TIME), 0)"],
    "NativeZiweiChart": [
        "anchors()", "summary()", "star_position(0)", "palace_stars(0)", "transform_mask(0)",
        "flow_layer_count", "flow_layer_summary(0)", "truncate_flow(0)",
        "set_flow(dict(TARGET), *times(core, TARGET_TIME))"],
}


@pytest.mark.parametrize("cls", ["SplitJulianDate", "CalendarDateTime"])
def test_uninitialized_core_time_values_are_refused_as_arguments(cls):
    # The core module's classes, made by a bare __new__, hold no value to copy.
    script = f"""
        import sys
        sys.path.insert(0, {str(pathlib.Path(__file__).parent)!r})
        import _ziwei_native, veskor._native as core
        from robust_inputs import (BIRTH, BIRTH_TIME, PROFILE, TARGET, TARGET_TIME, cast,
                                   context_of, times)
        context = context_of(_ziwei_native, _ziwei_native.NativeZiweiDataCatalog(PROFILE))
        chart = cast(core, context)
        blank = core.{cls}.__new__(core.{cls})
        outcomes = []
        for moment, call in ((BIRTH_TIME, lambda *t: context.create_chart(dict(BIRTH), *t, 0)),
                             (TARGET_TIME, lambda *t: chart.set_flow(dict(TARGET), *t))):
            instant, civil = times(core, moment)
            args = (blank, civil) if {cls!r} == "SplitJulianDate" else (instant, blank)
            try:
                call(*args)
                outcomes.append("accepted")
            except ValueError as error:
                outcomes.append(str(error))
        print(" | ".join(outcomes))
    """
    refused = f"veskor._native.{cls} instance is uninitialized"
    assert run_child(script) == f"{refused} | {refused}"


@pytest.mark.parametrize("cls", sorted(UNINITIALIZED))
def test_members_of_an_uninitialized_object_refuse_instead_of_reading_garbage(cls):
    members = UNINITIALIZED[cls]
    calls = "\n".join(
        f"""
        try:
            value = {m if m.startswith("native.") else "obj." + m}
            print({m!r}, "returned", repr(value)[:60], flush=True)
        except (RuntimeError, TypeError, ValueError) as error:
            print({m!r}, "refused", flush=True)
        """ for m in members)
    script = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(pathlib.Path(__file__).parent)!r})
        import _ziwei_native as native, veskor._native as core
        from robust_inputs import BIRTH, TARGET, BIRTH_TIME, TARGET_TIME, times
        obj = native.{cls}.__new__(native.{cls})
        """) + textwrap.dedent(calls)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=60)
    lines = done.stdout.splitlines()
    assert done.returncode == 0, f"exit {done.returncode} after {lines}"
    generation_zero = {"generation returned 0"}
    bad = [line for line in lines if "refused" not in line and line not in generation_zero]
    assert bad == [], lines
