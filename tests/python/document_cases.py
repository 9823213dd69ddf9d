"""A table of chart documents kept as recorded JSON, so that a faster way of building the
document can be checked to give the same document: the same keys in the same order, the same
values, for every display language and display choice.

    python3 tests/python/document_cases.py --write   (records fixtures/documents.json.gz)

Record only from a build whose documents are known good; the test compares against it.
"""

from __future__ import annotations

import gzip
import json
import pathlib
import sys

RECORD = pathlib.Path(__file__).resolve().parent / "fixtures" / "documents.json.gz"

# (name, birth (when, zone, gender, extra), target (when, zone, options) or None, lang, display)
CASES = [
    ("1990 male, 2024 target, hans", ("1990-02-10 08:30", "Asia/Shanghai", "male", {}),
     ("2024-07-01 12:00", "Asia/Shanghai", None), "zh-Hans", None),
    ("1990 male, 2024 target, hant", ("1990-02-10 08:30", "Asia/Shanghai", "male", {}),
     ("2024-07-01 12:00", "Asia/Shanghai", None), "zh-Hant", None),
    ("1990 male, 2024 target, en", ("1990-02-10 08:30", "Asia/Shanghai", "male", {}),
     ("2024-07-01 12:00", "Asia/Shanghai", None), "en", None),
    ("1990 male, 2024 target, hans split", ("1990-02-10 08:30", "Asia/Shanghai", "male", {}),
     ("2024-07-01 12:00", "Asia/Shanghai", None), "zh-Hans", {"jiekong": "split"}),
    ("1990 male, 2024 target, en split", ("1990-02-10 08:30", "Asia/Shanghai", "male", {}),
     ("2024-07-01 12:00", "Asia/Shanghai", None), "en", {"jiekong": "split"}),
    ("1990 male, 2024 target, hant combined", ("1990-02-10 08:30", "Asia/Shanghai", "male", {}),
     ("2024-07-01 12:00", "Asia/Shanghai", None), "zh-Hant", {"jiekong": "combined"}),
    ("1984 female, natal, hans", ("1984-07-15 23:30", "Asia/Shanghai", "female", {}),
     None, "zh-Hans", None),
    ("1984 female, natal, en split", ("1984-07-15 23:30", "Asia/Shanghai", "female", {}),
     None, "en", {"jiekong": "split"}),
    ("1984 female same-day rat, 2030 target", ("1984-07-15 23:30", "Asia/Shanghai", "female",
                                               {"late_rat_hour": "same_day"}),
     ("2030-01-20 06:15", "Asia/Shanghai", None), "zh-Hant", None),
    ("2020 male, lunar boundary 0, en", ("2020-06-10 00:10", "Asia/Taipei", "male", {}),
     ("2026-02-10 18:00", "Asia/Taipei", {"boundary": 0}), "en", None),
    ("2020 male, lunar boundary 0, hans", ("2020-06-10 00:10", "Asia/Taipei", "male", {}),
     ("2026-02-10 18:00", "Asia/Taipei", {"boundary": 0}), "zh-Hans", {"jiekong": "split"}),
    ("2023 female leap month, hant", ("2023-04-05 12:00", "Asia/Hong_Kong", "female", {}),
     ("2023-04-20 03:00", "Asia/Hong_Kong", None), "zh-Hant", {"jiekong": "split"}),
    ("1950 male, old target, en", ("1950-12-31 11:59", "UTC", "male", {}),
     ("2049-11-30 22:00", "UTC", None), "en", None),
    ("1950 male, natal, hant", ("1950-12-31 11:59", "UTC", "male", {}),
     None, "zh-Hant", None),
    ("1975 female true solar, en", ("1975-10-01 06:45", "Europe/Berlin", "female",
                                    {"clock": "true_solar", "longitude": 13.4}),
     ("2001-09-09 09:09", "America/New_York", None), "en", {"jiekong": "combined"}),
    ("2001 female, decade only, hans", ("2001-01-01 00:00", "Asia/Shanghai", "female", {}),
     ("2001-03-01 12:00", "Asia/Shanghai", {"deepest_level": 0}), "zh-Hans", None),
    ("2001 female, yearly deepest, en", ("2001-01-01 00:00", "Asia/Shanghai", "female", {}),
     ("2011-03-01 12:00", "Asia/Shanghai", {"deepest_level": 1}), "en", None),
    ("2001 female, monthly deepest, hant", ("2001-01-01 00:00", "Asia/Shanghai", "female", {}),
     ("2015-08-17 12:00", "Asia/Shanghai", {"deepest_level": 2}), "zh-Hant", None),
]


def moments(case):
    """(birth, target or None) of a case."""
    from ziwei.request import moment_from_civil

    _, (when, zone, gender, extra), target, _, _ = case
    birth = moment_from_civil(when, zone, kind="birth", gender=gender, **extra)
    flow_target = None
    if target is not None:
        twhen, tzone, options = target
        flow_target = moment_from_civil(twhen, tzone, kind="target", options=options)
    return birth, flow_target


def build(case, profile):
    """The document of one case as JSON text, with the profile's generation left out (it
    counts the profiles loaded in the process)."""
    from ziwei.chart import build_document

    birth, flow_target = moments(case)
    doc = build_document(profile, birth, flow_target, case[3], case[4])
    doc["profile"]["generation"] = "<generation>"
    return json.dumps(doc, ensure_ascii=False)


def build_all() -> dict[str, str]:
    import ziwei

    profile = ziwei.Profile()
    return {case[0]: build(case, profile) for case in CASES}


def recorded() -> dict[str, str]:
    with gzip.open(RECORD, "rt", encoding="utf-8") as fh:
        return json.load(fh)


def main(argv: list[str]) -> int:
    if argv != ["--write"]:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    docs = build_all()
    with gzip.GzipFile(RECORD, "wb", mtime=0) as fh:
        fh.write(json.dumps(docs, ensure_ascii=False, indent=0).encode("utf-8"))
    print(f"{len(docs)} documents recorded in {RECORD}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
