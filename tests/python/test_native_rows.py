"""The row tuples the native batch parts take: RecordPart (summary and Parquet) and
DocumentPart read the same pieces (UTC seconds, conventions, gender, options) the same way,
but for the options: a record's row may give any of them (or None), a document's row gives
every one in the order the document shows them, as the package fills them in. A row a part
does not take goes the package's usual way, which names the field."""

import pytest

import _ziwei_readings
from ziwei import records
from ziwei.chart import SMALL_LIMIT_ROUNDS, native_document_row, native_record_row, profile_entry
from ziwei.profile import Profile
from ziwei.readings import document_builder
from ziwei.request import read_fields

FIELDS = {"born": "1990-02-10 08:00", "tz": "Asia/Shanghai", "gender": "male",
          "target": "2024-07-01 12:00"}


@pytest.fixture(scope="module")
def profile():
    return Profile()


def rows_of(profile):
    request = read_fields(FIELDS)
    return native_record_row(request, False, None), native_document_row(request)


def flow_at(kind):
    return 6 if kind == "record" else 7


def reversed_dict(d):
    return dict(reversed(list(d.items())))


# (name, change to a row given its kind, taken by the record part, by the document part)
CASES = [
    ("as the package builds it", lambda row, kind: row, True, True),
    ("natal options None (every default)",
     lambda row, kind: put(row, 3, None), True, False),
    ("natal options, one of them",
     lambda row, kind: put(row, 3, {"chart_mode": 0}), True, False),
    ("natal options in another order",
     lambda row, kind: put(row, 3, reversed_dict(row[3])), True, False),
    ("flow options, one of them",
     lambda row, kind: put(row, flow_at(kind), {"deepest_level": 4}), True, False),
    ("flow options in another order",
     lambda row, kind: put(row, flow_at(kind), reversed_dict(row[flow_at(kind)])), True, False),
    ("an option no moment takes",
     lambda row, kind: put(row, 3, {**row[3], "zz": 1}), False, False),
    ("an option's value a bool",
     lambda row, kind: put(row, 3, {**row[3], "chart_mode": False}), False, False),
    ("an option's value past int32",
     lambda row, kind: put(row, 3, {**row[3], "chart_mode": 2 ** 31}), False, False),
    ("options a list", lambda row, kind: put(row, 3, list(row[3].items())), False, False),
    ("gender a bool", lambda row, kind: put(row, 2, True), False, False),
    ("gender 2", lambda row, kind: put(row, 2, 2), False, False),
    ("UTC seconds a float", lambda row, kind: put(row, 0, float(row[0])), False, False),
    ("conventions of four", lambda row, kind: put(row, 1, row[1][:4]), False, False),
    ("conventions a list", lambda row, kind: put(row, 1, list(row[1])), False, False),
    ("zone offset past a day",
     lambda row, kind: put(row, 1, (86401, *row[1][1:])), False, False),
    ("clock 3", lambda row, kind: put(row, 1, (row[1][0], 3, *row[1][2:])), False, False),
    ("longitude an int",
     lambda row, kind: put(row, 1, (*row[1][:2], 116, *row[1][3:])), True, True),
    ("longitude a bool",
     lambda row, kind: put(row, 1, (*row[1][:2], True, *row[1][3:])), False, False),
    ("longitude a str",
     lambda row, kind: put(row, 1, (*row[1][:2], "116", *row[1][3:])), False, False),
    ("late rat hour 2", lambda row, kind: put(row, 1, (*row[1][:3], 2, row[1][4])), False, False),
]


def put(row, at, value):
    return (*row[:at], value, *row[at + 1:])


def taken(part, profile, row) -> bool:
    return part.cast(profile.context, [row]) == 1


@pytest.mark.parametrize("name, change, by_record, by_document", CASES,
                         ids=[c[0] for c in CASES])
def test_which_rows_each_part_takes(profile, name, change, by_record, by_document):
    record_row, document_row = rows_of(profile)
    record = records.record_part(profile, False)
    document = _ziwei_readings.DocumentPart(document_builder(profile), profile_entry(profile),
                                            SMALL_LIMIT_ROUNDS)
    assert taken(record, profile, change(record_row, "record")) == by_record
    assert taken(document, profile, change(document_row, "document")) == by_document


def test_a_records_options_are_read_by_name_in_any_order(profile):
    # Reversed, every option still lands on its own field: the same record as the package's.
    record_row, _ = rows_of(profile)
    lines = []
    for row in (record_row, put(put(record_row, 3, reversed_dict(record_row[3])), 6,
                                reversed_dict(record_row[6]))):
        part = records.record_part(profile, False)
        assert taken(part, profile, row)
        lines.append(b"".join(part.summary()))
    assert lines[0] == lines[1] and lines[0]
