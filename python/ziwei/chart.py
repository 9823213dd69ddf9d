"""Casting a chart and describing it as one JSON-ready document (schema in README.md).

Every value of the document is read from the engine: the native chart's members and the
whole-chart readings of `_ziwei_readings` (the decades and small-limit ages of every palace,
the branch, palace, brightness and transform marks of every star). Nothing here works out a
rule of the chart again; the names below only label what the engine returns.
"""

from __future__ import annotations

from .errors import ChartError, FieldError, first_line
from .moment import Moment, check_target_after_birth
from .names import (BRIGHTNESS, BUREAUS, DEFAULT_LANGUAGE, FLOW_LEVELS, GENDERS, PALACES,
                    TRANSFORM_KINDS, TRANSFORM_SOURCES, ganzhi, ganzhi_zh)
from .profile import Profile
from .readings import add_readings

SCHEMA = "ziwei-chart/1"

# Offsets into the native chart's anchors(): four solar pillars then four lunar pillars as
# (stem, branch) pairs, the bureau index, the Ziwei and Tianfu branches, and the branch of each
# palace by palace index.
ANCHOR_SOLAR_PILLARS = slice(0, 8)
ANCHOR_LUNAR_PILLARS = slice(8, 16)
ANCHOR_BUREAU = 16
ANCHOR_ZIWEI = 17
ANCHOR_TIANFU = 18
ANCHOR_PALACE_BRANCHES = slice(19, 31)

# How many ages a palace lists for the small limit, which comes back every twelve years.
SMALL_LIMIT_ROUNDS = 10

_MODULE_ERRORS = (RuntimeError, ValueError, KeyError, TypeError, OverflowError)


def _readings():
    import _ziwei_readings

    return _ziwei_readings


def cast(profile: Profile, birth: Moment, target: Moment | None = None):
    """Creates the native chart for a birth and, with a target, lays its flows.
    Returns (chart, set_flow result or None)."""
    if birth.gender is None:
        raise FieldError("missing (expected 0 or \"male\", 1 or \"female\")",
                         source=birth.source, field="gender")
    try:
        chart = profile.context.create_chart(
            birth.facts, birth.instant_object(), birth.civil_time_object(), birth.gender,
            **birth.options)
    except _MODULE_ERRORS as e:
        raise engine_error(e, birth) from None
    flow = None
    if target is not None:
        flow = lay_flow(chart, birth, target)
    return chart, flow


def lay_flow(chart, birth: Moment, target: Moment) -> dict:
    """set_flow for a target, with the engine's refusals as ChartError or FieldError."""
    check_target_after_birth(birth, target)
    try:
        return chart.set_flow(target.facts, target.instant_object(),
                              target.civil_time_object(), **target.options)
    except _MODULE_ERRORS as e:
        raise engine_error(e, target) from None


def engine_error(e: BaseException, moment: Moment) -> Exception:
    """The engine's refusal of a moment whose fields each passed their own checks, as one line
    that names the fields involved."""
    text = first_line(e)
    facts = moment.facts
    if text.startswith("Ziwei resolve effective lunar month"):
        date = (f"{facts.get('lunar_year')}-{facts.get('lunar_month')}-{facts.get('lunar_day')}"
                + (" leap" if facts.get("lunar_is_leap") else ""))
        return ChartError("has no effective lunar month under leap_month_strategy "
                          f"{moment.options.get('leap_month_strategy')} (the engine refused it)",
                          source=moment.source, field="facts.lunar_year/lunar_month/lunar_day",
                          value=date)
    if text == "flow target is before the Ziwei birth year":
        return ChartError("the target's year is before the birth year (a flow target must "
                          "come after the birth)", source=moment.source, field="facts.lunar_year",
                          value=facts.get("lunar_year"))
    if text == "Ziwei solar year does not match its year pillar":
        return ChartError("names no year at or just before civil_time.year "
                          f"{moment.civil_time[0]}", source=moment.source,
                          field="facts.solar_pillars[0]",
                          value=(facts.get("solar_pillars") or [None])[0])
    if text.endswith(": invalid argument") and text.startswith(("ZiweiContext.", "Ziwei ")):
        return ChartError(f"the engine refused these facts together ({text}): check the "
                          "pillars against the lunar date and solar_day_from_previous_jie",
                          source=moment.source, field="facts")
    if isinstance(e, KeyError):
        return FieldError("missing", source=moment.source, field=f"facts.{e.args[0]}"
                          if e.args else "facts")
    if "Unable to cast" in text or isinstance(e, TypeError):
        return FieldError("a value the engine cannot read", source=moment.source, field="facts")
    return ChartError(text, source=moment.source)


def build_document(profile: Profile, birth: Moment, target: Moment | None = None,
                   lang: str = DEFAULT_LANGUAGE, display: dict | None = None) -> dict:
    """Casts the chart and returns the whole chart as plain data, its names in `lang`
    ("zh-Hans", "zh-Hant" or "en") and each display group of stars as `display` chooses."""
    chart, flow = cast(profile, birth, target)
    return describe_chart(profile, chart, birth, target, flow, lang, display)


# (pinyin, Chinese) of every stem-branch pair, made once: the document names 24 per chart.
_GANZHI = {(s, b): (ganzhi(s, b), ganzhi_zh(s, b)) for s in range(10) for b in range(12)}


def _pillars(values: list[int]) -> list[dict]:
    out = []
    for s, b in zip(values[0::2], values[1::2]):
        pinyin, zh = _GANZHI[s, b]
        out.append({"stem": s, "branch": b, "ganzhi": pinyin, "ganzhi_zh": zh})
    return out


def _selection_copy(selection: dict) -> dict:
    """The profile's option selection as the document's own: a reader that changes the
    document must not change the profile."""
    return {k: dict(v) if isinstance(v, dict) else v for k, v in selection.items()}


def _document_tables(profile: Profile):
    """The profile's star labels handed once to the readings module, which then builds the
    star and layer lists of each document in one call."""
    tables = getattr(profile, "_document_tables", None)
    if tables is None:
        tables = _readings().DocumentTables(
            [tuple(info) for info in profile.star_info],
            [zh for _, zh in BRIGHTNESS], list(TRANSFORM_KINDS), list(TRANSFORM_SOURCES),
            [tuple(p) for p in PALACES],
            [_GANZHI[s, b] for s in range(10) for b in range(12)])
        profile._document_tables = tables
    return tables


def _star_refs(profile: Profile):
    """star id -> a new {"id", "key", "name"} dict, or None for 65535 and other absent ids."""
    get = profile.__dict__.get("_ref_by_id")
    if get is None:
        table = {s.id: {"id": s.id, "key": s.key, "name": s.name} for s in profile.stars}
        none = None

        def get(star):
            ref = table.get(star)
            return none if ref is None else ref.copy()

        profile._ref_by_id = get
    return get


def _transform_refs(refs, transforms: dict) -> dict:
    return {"lu": refs(transforms["lu"]), "quan": refs(transforms["quan"]),
            "ke": refs(transforms["ke"]), "ji": refs(transforms["ji"])}


def describe_chart(profile: Profile, chart, birth: Moment, target: Moment | None,
                   flow: dict | None, lang: str = DEFAULT_LANGUAGE,
                   display: dict | None = None) -> dict:
    """The document of a cast chart (and its flows when flow is the set_flow result)."""
    summary = chart.summary()
    anchors = chart.anchors()
    palace_branches = anchors[ANCHOR_PALACE_BRANCHES]
    palace_of = [0] * 12
    for k, b in enumerate(palace_branches):
        palace_of[b] = k
    life = palace_branches[0]
    body = summary["body_palace"]
    stems = summary["palace_stems"]
    bureau = summary["bureau"]
    element, number, bureau_zh = BUREAUS[bureau]
    boundary = target.options.get("boundary", 1) if target is not None else 1
    tables = _document_tables(profile)
    stars, flow_stars, palace_stars = tables.stars(chart)
    palaces, effective_birth_year = tables.palaces(chart, boundary, SMALL_LIMIT_ROUNDS,
                                                   palace_stars)

    refs = _star_refs(profile)
    doc = {
        "schema": SCHEMA,
        "profile": {"path": str(profile.path), "generation": profile.generation,
                    "selection": _selection_copy(profile.selection)},
        "birth": birth.as_json(),
        "gender": summary["gender"],
        "gender_name": GENDERS[summary["gender"]][0],
        "anchors": anchors,
        "solar_pillars": _pillars(anchors[ANCHOR_SOLAR_PILLARS]),
        "lunar_pillars": _pillars(anchors[ANCHOR_LUNAR_PILLARS]),
        "bureau": {"index": bureau, "element": element, "number": number, "name": bureau_zh},
        "ziwei_branch": anchors[ANCHOR_ZIWEI],
        "tianfu_branch": anchors[ANCHOR_TIANFU],
        "life_branch": life,
        "body_branch": body,
        "life_master": refs(summary["life_master"]),
        "body_master": refs(summary["body_master"]),
        "birth_transforms": _transform_refs(refs, summary["transforms"]),
        "palace_stems": stems,
        "palaces": palaces,
        "stars": stars,
        "flow_stars": flow_stars,
        "effective_birth_year": effective_birth_year,
        "flow": None,
    }
    if flow is not None:
        doc["flow"] = _describe_flow(profile, tables, chart, target, flow, palace_of)
    add_readings(doc, profile, chart, lang, display)
    return doc


def _describe_flow(profile: Profile, tables, chart, target: Moment, flow: dict,
                   palace_of: list[int]) -> dict:
    refs = _star_refs(profile)
    layers = []
    for i, (stars, palace_stars) in enumerate(tables.layers(chart)):
        layer = chart.flow_layer_summary(i)
        branch = layer["life_palace"]
        level = layer["level"]
        stem, cbranch = layer["coordinate_stem"], layer["coordinate_branch"]
        level_name, level_zh, _ = FLOW_LEVELS[level]
        pinyin, pair_zh = _GANZHI[stem, cbranch]
        layers.append({
            "level": level,
            "level_name": level_name,
            "name": level_zh,
            "life_palace": branch,
            "palace": palace_of[branch],
            "coordinate_stem": stem,
            "coordinate_branch": cbranch,
            "ganzhi": pinyin,
            "ganzhi_zh": pair_zh,
            "transforms": _transform_refs(refs, layer["transforms"]),
            "stars": stars,
            "palace_stars": palace_stars,
        })
    return {
        "target": target.as_json(),
        "result": {k: dict(v) if isinstance(v, dict) else v for k, v in flow.items()},
        "small_limit_palace": palace_of[flow["small_limit"]["branch"]],
        "decade_palace": palace_of[flow["decade"]["life_palace"]],
        "layers": layers,
    }
