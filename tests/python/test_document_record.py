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
    from ziwei.civil import moment_from_civil

    case = document_cases.CASES[index]
    _, (when, zone, gender, extra), target, lang, display = case
    birth = moment_from_civil(when, zone, kind="birth", gender=gender, **extra)
    flow_target = None if target is None else moment_from_civil(
        target[0], target[1], kind="target", options=target[2])
    _scribble(build_document(profile, birth, flow_target, lang, display))
    assert document_cases.build(case, profile) == recorded[case[0]]
