"""The chart document stays exactly as recorded (fixtures/documents.json.gz): key order,
values and types, in every display language and display choice, with and without flows and
with fewer flow layers. Documents are built from prepared parts shared between charts, so a
document changed by its reader must leave the next one untouched."""

from __future__ import annotations

import json

import pytest

import document_cases


@pytest.fixture(scope="module")
def profile():
    import ziwei

    return ziwei.Profile()


@pytest.fixture(scope="module")
def recorded():
    return document_cases.recorded()


def test_the_record_covers_every_case(recorded):
    assert list(recorded) == [case[0] for case in document_cases.CASES]


@pytest.mark.parametrize("case", document_cases.CASES, ids=[c[0] for c in document_cases.CASES])
def test_document_as_recorded(case, profile, recorded):
    text = document_cases.build(case, profile)
    if text != recorded[case[0]]:
        # Name the first place that differs rather than two long strings.
        got, want = json.loads(text), json.loads(recorded[case[0]])
        assert _first_difference(got, want) is None
        assert text == recorded[case[0]]


def _first_difference(got, want, path="doc"):
    if type(got) is not type(want):
        return f"{path}: {type(got).__name__} {got!r} != {type(want).__name__} {want!r}"
    if isinstance(want, dict):
        if list(got) != list(want):
            return f"{path}: keys {list(got)} != {list(want)}"
        for key in want:
            found = _first_difference(got[key], want[key], f"{path}.{key}")
            if found:
                return found
        return None
    if isinstance(want, list):
        if len(got) != len(want):
            return f"{path}: {len(got)} items != {len(want)}"
        for i, (g, w) in enumerate(zip(got, want)):
            found = _first_difference(g, w, f"{path}[{i}]")
            if found:
                return found
        return None
    return None if got == want else f"{path}: {got!r} != {want!r}"


def _scribble(value):
    """Changes every dict and list inside a document in place."""
    if isinstance(value, dict):
        for key in list(value):
            _scribble(value[key])
            value[key] = "changed"
        value["extra"] = 1
    elif isinstance(value, list):
        for item in value:
            _scribble(item)
        value.append("extra")


@pytest.mark.parametrize("index", [0, 2, 4, 7, 9])
def test_a_changed_document_leaves_the_next_alone(index, profile, recorded):
    from ziwei.chart import build_document
    from ziwei.request import moment_from_civil

    case = document_cases.CASES[index]
    _, (when, zone, gender, extra), target, lang, display = case
    birth = moment_from_civil(when, zone, kind="birth", gender=gender, **extra)
    flow_target = None if target is None else moment_from_civil(
        target[0], target[1], kind="target", options=target[2])
    _scribble(build_document(profile, birth, flow_target, lang, display))
    assert document_cases.build(case, profile) == recorded[case[0]]


def test_one_profile_describes_charts_cast_under_another_brightness_option():
    """A star's brightness is read from the tables its chart was cast with, also when the
    documents of charts cast under two brightness options come from one profile in turn."""
    import tomllib

    import ziwei
    from ziwei.chart import cast, describe_chart
    from ziwei.request import moment_from_civil

    with (document_cases.RECORD.parents[3] / "profiles" / "standard" / "brightness.toml").open(
            "rb") as fh:
        rows = tomllib.load(fh)
    table = next(v for v in rows.values() if isinstance(v, list))
    zhongzhou = {r["star"]: r["values"] for r in table if r.get("option") == "zhongzhou"}
    plain = {r["star"]: r["values"] for r in table if "option" not in r}
    assert zhongzhou and any(zhongzhou[k] != plain.get(k) for k in zhongzhou)

    standard = ziwei.Profile()
    other = ziwei.Profile(selection={"brightness": {key: "zhongzhou" for key in zhongzhou}})
    # Born so that a star stands where the two options give it different levels.
    birth = moment_from_civil("1984-07-15 23:30", "Asia/Shanghai", kind="birth", gender="male")
    chart_standard, _ = cast(standard, birth)
    chart_other, _ = cast(other, birth)
    seen = []
    for chart, values in ((chart_standard, plain), (chart_other, zhongzhou),
                          (chart_standard, plain)):
        doc = describe_chart(standard, chart, birth, None, None)
        levels = {s["key"]: s["brightness"] for s in doc["stars"] if s["key"] in zhongzhou}
        assert len(levels) >= 14
        for star in doc["stars"]:
            if star["key"] in levels:
                assert star["brightness"] == values[star["key"]][star["branch"]], star["key"]
        seen.append(levels)
    assert seen[0] == seen[2] != seen[1]


@pytest.mark.parametrize("birth_file", ["birth-1984-07-15-female.json", "birth-1990-02-10-male.json",
                                        "birth-2023-01-28-female.json"])
def test_moments_stand_in_the_document_as_their_json(birth_file, profile):
    """The document writes its moments itself; they read exactly as Moment.as_json gives
    them (key order included), with and without labels and gender, and a moment's own
    lists are not shared with the document."""
    from ziwei.chart import build_document
    from ziwei.request import load_moment

    examples = document_cases.RECORD.parents[3] / "examples"
    birth = load_moment(examples / birth_file, "birth")
    target = load_moment(examples / "target-2024-07-01.json", "target")
    doc = build_document(profile, birth, target)
    for shown, moment in ((doc["birth"], birth), (doc["flow"]["target"], target)):
        assert json.dumps(shown) == json.dumps(moment.as_json())
        shown["facts"]["solar_pillars"].append(0)
        shown["options"]["extra"] = 1
        assert json.dumps(moment.as_json()) != json.dumps(shown)
        assert "extra" not in moment.options


# -- the native JSON text ---------------------------------------------------------------------

@pytest.mark.parametrize("case", document_cases.CASES, ids=[c[0] for c in document_cases.CASES])
def test_native_json_is_json_dumps_of_the_document(case, profile, recorded):
    """The JSON text written natively is the recorded text (but for the profile's
    generation) and json.dumps's text of the Python form, byte for byte, compact and
    indented."""
    from ziwei.chart import cast, describe_chart, describe_chart_json

    birth, target = document_cases.moments(case)
    chart, flow = cast(profile, birth, target)
    doc = describe_chart(profile, chart, birth, target, flow, case[3], case[4])
    for indent in (None, 2):
        native = describe_chart_json(profile, chart, birth, target, flow, case[3], case[4],
                                     indent)
        assert native == json.dumps(doc, ensure_ascii=False, indent=indent).encode("utf-8")
    text = describe_chart_json(profile, chart, birth, target, flow, case[3], case[4]).decode()
    entry = f'"generation": {profile.generation}'
    assert text.count(entry) == 1
    assert text.replace(entry, '"generation": "<generation>"') == recorded[case[0]]


def _random_floats(count: int) -> list[float]:
    """Doubles from random bit patterns (every exponent, subnormals too), finite ones only."""
    import math
    import random
    import struct

    rng = random.Random(21)
    out = []
    while len(out) < count:
        value = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
        if math.isfinite(value):
            out.append(value)
    return out + [0.1 * n for n in range(-50, 50)] + [10.0 ** e for e in range(-30, 30)]


_ODD_TEXT = "say \"hi\"\n\t\x01\x1f\x7f \\ / 紫微 😀 \u2028 é"


@pytest.mark.parametrize("indent", [None, 0, 2])
def test_native_json_writes_any_value_as_json_dumps(indent, profile):
    """The open parts of a document (the profile entry, a moment given in its JSON form) hold
    whatever the caller gives: texts needing escapes, floats of every size, deep nesting."""
    from ziwei.chart import cast
    from ziwei.readings import document_builder

    birth, target = document_cases.moments(document_cases.CASES[0])
    chart, _ = cast(profile, birth, target)
    odd = {"label": _ODD_TEXT, _ODD_TEXT: [_ODD_TEXT],
           "floats": _random_floats(3000),
           "ints": [0, -1, 2 ** 63 - 1, -2 ** 63, True, False, None],
           "nested": {"": {}, "[]": [], "deep": [[[{"a": [{}]}]]]}}
    form = birth.as_json()
    form["label"] = _ODD_TEXT
    form["facts"]["extra"] = odd
    builder = document_builder(profile, "en")
    args = (chart, {"selection": odd}, form, 1, 10, target.as_json())
    native = builder.document_json(*args, indent=indent)
    assert native == json.dumps(builder.document(*args), ensure_ascii=False,
                                indent=indent).encode("utf-8")


@pytest.mark.parametrize("value, error", [
    (float("nan"), ValueError), (float("inf"), ValueError), (2 ** 64, ValueError),
    (object(), TypeError), ({1: "not a text key"}, TypeError)])
def test_values_json_cannot_write_are_refused(value, error, profile):
    from ziwei.chart import cast
    from ziwei.readings import document_builder

    birth, _ = document_cases.moments(document_cases.CASES[6])
    chart, _ = cast(profile, birth, None)
    builder = document_builder(profile)
    with pytest.raises(error):
        builder.document_json(chart, {"selection": {"x": value}}, birth, 1, 10)


def test_the_flow_part_is_the_charts_own_record_of_its_last_set_flow(profile):
    """With a target, the document's flow part is what the chart kept of its last set_flow
    (the same as set_flow's result); a chart without flows has none to show."""
    from ziwei.chart import cast, lay_flow
    from ziwei.readings import document_builder

    birth, target = document_cases.moments(document_cases.CASES[0])
    chart, _ = cast(profile, birth, None)
    builder = document_builder(profile, "en")
    with pytest.raises(ValueError, match="no flows"):
        builder.document_json(chart, {}, birth, 1, 10, target)
    first = lay_flow(chart, birth, target)
    _, later = document_cases.moments(document_cases.CASES[12])  # 2049: another decade
    second = lay_flow(chart, birth, later)
    assert first != second
    doc = json.loads(builder.document_json(chart, {}, birth, 1, 10, later))
    assert doc["flow"]["result"] == second
    assert builder.document(chart, {}, birth, 1, 10, later)["flow"]["result"] == second
