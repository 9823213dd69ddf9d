"""The readings a practitioner looks for beside the stars, added to the chart document: the
origin palace, each palace's three sides and four directions and flying transforms, the
first-month palace (dou jun), each flow layer's palace names and the calendar pillar of each
flow period. Every value comes from the native module; this module only arranges them."""

from __future__ import annotations

from .errors import OptionError, invalid
from .names import (BRIGHTNESS_NAMES, CYCLE_MARKS, DEFAULT_LANGUAGE, FLOW_LEVEL_NAMES,
                    LANGUAGES, PALACE_NAMES, TRANSFORM_KINDS, check_language, ganzhi, ganzhi_zh)

MONTHLY, DAILY, HOURLY = 2, 3, 4


def _native():
    import _ziwei_readings

    return _ziwei_readings


def add_palace_readings(doc: dict, chart, star_ref) -> None:
    """Sets "origin_palace" and, in every palace, "three_sides" and "flying_transforms"."""
    readings = _native().chart_readings(chart)
    doc["origin_palace"] = readings["origin_palace"]
    for palace, reading in zip(doc["palaces"], readings["palaces"]):
        palace["three_sides"] = list(reading["three_sides"])
        palace["flying_transforms"] = {
            kind: {"star": star_ref(star) if star is not None else None, "palace": where}
            for kind, (star, where) in ((k, reading["flying_transforms"][k])
                                        for k in TRANSFORM_KINDS)}


def _pillar(stem: int, branch: int) -> dict:
    return {"stem": stem, "branch": branch, "ganzhi": ganzhi(stem, branch),
            "ganzhi_zh": ganzhi_zh(stem, branch)}


def period_pillar(layer: dict, result: dict, target_facts: dict) -> dict | None:
    """The calendar pillar of a flow layer's period: the year's for the yearly layer, the
    month's, day's and hour's for the finer ones; None for the decade. The layer coordinate of
    the finer layers pairs the period's stem with the layer's palace branch, which is not a
    pillar, so the branch is taken from the period itself."""
    level, stem = layer["level"], layer["coordinate_stem"]
    if level == 1:
        return _pillar(stem, layer["coordinate_branch"])
    if level == MONTHLY:
        return _pillar(stem, result["target_month_building_branch"])
    if level == DAILY:
        day = target_facts["solar_pillars"][2]
        return _pillar(day >> 4, day & 0x0F)
    if level == HOURLY:
        return _pillar(stem, result["target_hour_index"])
    return None


def add_flow_readings(doc: dict, chart) -> None:
    """Sets "dou_jun" (branch, or None without flows) and, in every flow layer,
    "period_pillar" and "palace_names" (the layer's palace index on each branch)."""
    native = _native()
    doc["dou_jun"] = native.dou_jun(chart)
    flow = doc.get("flow")
    if not flow:
        return
    orders = native.layer_palaces(chart)
    for layer, order in zip(flow["layers"], orders):
        layer["period_pillar"] = period_pillar(layer, flow["result"],
                                               flow["target"]["facts"])
        layer["palaces"] = list(order)


# -- names and marks ----------------------------------------------------------------------

_NAME_KEYS = {"zh-Hans": "name", "zh-Hant": "name_hant", "en": "name_en"}


def star_names(profile, lang: str) -> list[str]:
    """Each star's name in a display language, by id: the star list's name in that script,
    else its Simplified Chinese name, else its key."""
    key = _NAME_KEYS[lang]
    return [extra.get(key) or info.name
            for info, extra in zip(profile.stars, profile.star_extras)]


def check_display(profile, display) -> dict[str, str]:
    """The display choice of each group of stars shown instead of one another (the star
    list's "display" keys, group=choice), the first choice of a group its default."""
    groups: dict[str, list[str]] = {}
    for extra in profile.star_extras:
        group, _, choice = extra.get("display", "").partition("=")
        if group and choice not in groups.setdefault(group, []):
            groups[group].append(choice)
    chosen = {group: choices[0] for group, choices in groups.items()}
    for group, choice in (display or {}).items():
        if group not in groups:
            raise invalid(None, "display", group, "a display group of the profile: "
                          + (", ".join(sorted(groups)) or "none"), OptionError)
        if choice not in groups[group]:
            raise invalid(None, f"display.{group}", choice, "one of " + ", ".join(groups[group]),
                          OptionError)
        chosen[group] = choice
    return chosen


def _ring_mark(cycle: str | None, lang: str) -> str | None:
    return CYCLE_MARKS[lang].get(cycle) if cycle else None


def add_star_marks(doc: dict, profile, lang: str, display: dict[str, str]) -> None:
    """Sets on every star entry "cycle" (its twelve-star ring or None) and "label" (its name,
    with the ring where another star has the same name), on natal stars "shown" (False for a
    star of a display group's other choice) and on flow stars "layer" ("yearly" for the flow
    year's own stars, else None)."""
    extras = profile.star_extras

    def repeated_names(entries: list[dict]) -> set[str]:
        names = [s["name"] for s in entries]
        return {n for n in names if names.count(n) > 1}

    def mark(entry: dict, repeated: set[str]) -> None:
        extra = extras[entry["id"]]
        entry["cycle"] = extra.get("cycle")
        ring = _ring_mark(entry["cycle"], lang)
        entry["label"] = (f"{entry['name']}({ring})" if ring and entry["name"] in repeated
                          else entry["name"])

    # Natal and flow stars are never shown together without their layer, so a name counts
    # as repeated within its own list.
    natal_repeated = repeated_names(doc["stars"])
    flow_repeated = repeated_names(doc["flow_stars"])
    for star in doc["stars"]:
        mark(star, natal_repeated)
        group, _, choice = extras[star["id"]].get("display", "").partition("=")
        star["shown"] = not group or display.get(group) == choice
    for star in doc["flow_stars"]:
        mark(star, flow_repeated)
        star["layer"] = extras[star["id"]].get("layer")
    by_id = {s["id"]: s for s in doc["flow_stars"]}
    for layer in (doc["flow"] or {}).get("layers", []):
        for star in layer["stars"]:
            same = by_id[star["id"]]
            star.update(cycle=same["cycle"], label=same["label"], layer=same["layer"])


def localise(doc: dict, profile, lang: str) -> None:
    """Puts the names of stars, palaces, brightness levels and flow layers in the display
    language (the document is built with the Simplified Chinese names)."""
    doc["lang"] = lang
    if lang == DEFAULT_LANGUAGE:
        return
    names = star_names(profile, lang)

    def rename(ref):
        if isinstance(ref, dict) and isinstance(ref.get("id"), int) and "name" in ref:
            ref["name"] = names[ref["id"]]

    for ref in (doc["life_master"], doc["body_master"], *doc["birth_transforms"].values()):
        rename(ref)
    for star in doc["stars"]:
        rename(star)
        level = star["brightness"]
        star["brightness_name"] = BRIGHTNESS_NAMES[lang][level] if 0 <= level < 7 else None
    for star in doc["flow_stars"]:
        rename(star)
    for palace in doc["palaces"]:
        palace["name"] = PALACE_NAMES[lang][palace["index"]]
        for flying in palace.get("flying_transforms", {}).values():
            rename(flying["star"])
    for layer in (doc["flow"] or {}).get("layers", []):
        layer["name"] = FLOW_LEVEL_NAMES[lang][layer["level"]][0]
        for ref in layer["transforms"].values():
            rename(ref)
        for star in layer["stars"]:
            rename(star)


def add_readings(doc: dict, profile, chart, lang: str = DEFAULT_LANGUAGE,
                 display: dict | None = None) -> None:
    """Every reading of this module, then the names in the display language."""
    try:
        lang = check_language(lang)
    except ValueError:
        raise invalid(None, "lang", lang, "one of " + ", ".join(LANGUAGES), OptionError) \
            from None
    chosen = check_display(profile, display)
    add_palace_readings(doc, chart, profile.star_ref)
    add_flow_readings(doc, chart)
    localise(doc, profile, lang)
    add_star_marks(doc, profile, lang, chosen)
    doc["display"] = chosen
