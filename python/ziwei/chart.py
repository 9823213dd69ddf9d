"""Casting a chart and describing it as one JSON-ready document (schema in README.md)."""

from __future__ import annotations

from .errors import ZiweiError, describe_error
from .moment import Moment
from .names import (BRIGHTNESS, BUREAUS, CATEGORIES, FLOW_LEVELS, GENDERS, PALACES,
                    TRANSFORM_KINDS, TRANSFORM_SOURCES, ganzhi, ganzhi_zh)
from .profile import Profile

SCHEMA = "ziwei-chart/1"
_MODULE_ERRORS = (RuntimeError, ValueError, KeyError, TypeError, OverflowError)


def cast(profile: Profile, birth: Moment, target: Moment | None = None):
    """Creates the native chart for a birth and, with a target, lays its flows.
    Returns (chart, set_flow result or None)."""
    try:
        chart = profile.context.create_chart(
            dict(birth.facts), birth.instant_object(), birth.civil_time_object(), birth.gender,
            **birth.options)
    except _MODULE_ERRORS as e:
        raise ZiweiError(f"{birth.source}: {describe_error(e)}") from e
    flow = None
    if target is not None:
        try:
            flow = chart.set_flow(dict(target.facts), target.instant_object(),
                                  target.civil_time_object(), **target.options)
        except _MODULE_ERRORS as e:
            raise ZiweiError(f"{target.source}: {describe_error(e)}") from e
    return chart, flow


def build_document(profile: Profile, birth: Moment, target: Moment | None = None) -> dict:
    """Casts the chart and returns the whole chart as plain data."""
    chart, flow = cast(profile, birth, target)
    return describe_chart(profile, chart, birth, target, flow)


def _pillars(values: list[int]) -> list[dict]:
    return [{"stem": s, "branch": b, "ganzhi": ganzhi(s, b), "ganzhi_zh": ganzhi_zh(s, b)}
            for s, b in zip(values[0::2], values[1::2])]


def _category_name(code: int) -> str:
    return CATEGORIES[code] if 0 <= code < len(CATEGORIES) else str(code)


def describe_chart(profile: Profile, chart, birth: Moment, target: Moment | None,
                   flow: dict | None) -> dict:
    summary = chart.summary()
    anchors = chart.anchors()
    life, body = anchors[19], summary["body_palace"]
    stems = summary["palace_stems"]
    bureau = summary["bureau"]
    element, number, bureau_zh = BUREAUS[bureau]

    placed = {s.id: chart.star_position(s.id) for s in profile.stars}
    natal = [s for s in profile.stars if placed[s.id] >= 0]
    flow_stars = [s for s in profile.stars if placed[s.id] < 0]

    stars = []
    for s in natal:
        level = chart.brightness(s.id)
        mask = chart.transform_mask(s.id)
        stars.append({
            "id": s.id, "key": s.key, "name": s.name,
            "category": s.category, "category_name": _category_name(s.category),
            "branch": placed[s.id], "palace": chart.star_palace(s.id),
            "brightness": level,
            "brightness_name": BRIGHTNESS[level][1] if 0 <= level < len(BRIGHTNESS) else None,
            "transform_mask": mask,
            "transforms": [{"mark": m, "kind": TRANSFORM_KINDS[m % 4],
                            "source": TRANSFORM_SOURCES[m // 4]}
                           for m in range(12) if mask >> m & 1],
        })

    # Decades run forward for yang-year men and yin-year women, counted from the lunar year
    # stem, or from the solar one when the flows count solar years.
    boundary = target.options.get("boundary", 1) if target else 1
    year_stem = anchors[8] if boundary == 1 else anchors[0]
    forward = year_stem % 2 == birth.gender
    palaces = []
    for k in range(12):
        branch = anchors[19 + k]
        steps = (branch - life) % 12 if forward else (life - branch) % 12
        start = number + 10 * steps
        key, zh, en = PALACES[k]
        palaces.append({
            "index": k, "key": key, "name": zh, "name_en": en,
            "branch": branch, "stem": stems[branch],
            "ganzhi": ganzhi(stems[branch], branch), "ganzhi_zh": ganzhi_zh(stems[branch], branch),
            "is_body": branch == body,
            "decade": {"index": steps + 1, "start_age": start, "end_age": start + 9},
            "stars": chart.palace_stars(branch),
        })

    doc = {
        "schema": SCHEMA,
        "profile": {"path": str(profile.path), "generation": profile.generation,
                    "selection": profile.selection},
        "birth": birth.as_json(),
        "gender": summary["gender"],
        "gender_name": GENDERS[summary["gender"]][0],
        "anchors": anchors,
        "solar_pillars": _pillars(anchors[0:8]),
        "lunar_pillars": _pillars(anchors[8:16]),
        "bureau": {"index": bureau, "element": element, "number": number, "name": bureau_zh},
        "ziwei_branch": anchors[17],
        "tianfu_branch": anchors[18],
        "life_branch": life,
        "body_branch": body,
        "life_master": profile.star_ref(summary["life_master"]),
        "body_master": profile.star_ref(summary["body_master"]),
        "birth_transforms": {k: profile.star_ref(v) for k, v in summary["transforms"].items()},
        "palace_stems": stems,
        "palaces": palaces,
        "stars": stars,
        "flow_stars": [{"id": s.id, "key": s.key, "name": s.name, "category": s.category,
                        "category_name": _category_name(s.category)} for s in flow_stars],
        "flow": None,
    }
    if flow is not None:
        doc["flow"] = _describe_flow(profile, chart, target, flow, anchors, flow_stars)
    return doc


def _describe_flow(profile: Profile, chart, target: Moment, flow: dict, anchors: list[int],
                   flow_stars) -> dict:
    life = anchors[19]
    layers = []
    for i in range(chart.flow_layer_count):
        layer = chart.flow_layer_summary(i)
        branch = layer["life_palace"]
        level = layer["level"]
        stars = []
        for s in flow_stars:
            at = chart.flow_star_position(i, s.id)
            if at >= 0:
                stars.append({"id": s.id, "key": s.key, "name": s.name, "branch": at})
        layers.append({
            "level": level,
            "level_name": FLOW_LEVELS[level][0] if level < len(FLOW_LEVELS) else str(level),
            "name": FLOW_LEVELS[level][1] if level < len(FLOW_LEVELS) else str(level),
            "life_palace": branch,
            "palace": (life - branch) % 12,
            "coordinate_stem": layer["coordinate_stem"],
            "coordinate_branch": layer["coordinate_branch"],
            "ganzhi": ganzhi(layer["coordinate_stem"], layer["coordinate_branch"]),
            "ganzhi_zh": ganzhi_zh(layer["coordinate_stem"], layer["coordinate_branch"]),
            "transforms": {k: profile.star_ref(v) for k, v in layer["transforms"].items()},
            "stars": stars,
            "palace_stars": [chart.flow_palace_stars(i, b) for b in range(12)],
        })
    small = flow["small_limit"]
    return {
        "target": target.as_json(),
        "result": flow,
        "small_limit_palace": (life - small["branch"]) % 12,
        "decade_palace": (life - flow["decade"]["life_palace"]) % 12,
        "layers": layers,
    }
