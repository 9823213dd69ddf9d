"""What every picture of a chart shows, independent of the output format."""

from __future__ import annotations

from .names import (BRANCHES_ZH, FLOW_LEVELS, GENDERS, STEMS_ZH, TRANSFORM_SOURCE_PREFIX,
                    TRANSFORMS_ZH, lunar_day_zh, lunar_month_zh)

# Branch of each cell of the 4x4 grid, row by row; None marks the centre block.
GRID = (
    (5, 6, 7, 8),
    (4, None, None, 9),
    (3, None, None, 10),
    (2, 1, 0, 11),
)

# Display order of star categories: major, lucky, malefic, minor, other, cycle.
_CATEGORY_ORDER = {0: 0, 1: 1, 3: 2, 2: 3, 5: 4, 4: 5}


def sorted_stars(stars: list[dict]) -> list[dict]:
    return sorted(stars, key=lambda s: (_CATEGORY_ORDER.get(s["category"], 9), s["id"]))


def star_marks(doc: dict, star: dict) -> list[tuple[str, str]]:
    """(label, kind) of every transform a star carries: birth year (禄), own palace stem (自禄),
    opposite palace stem (对禄), then each flow layer (限禄, 年禄, ...)."""
    marks = [(TRANSFORM_SOURCE_PREFIX[t["mark"] // 4] + TRANSFORMS_ZH[t["mark"] % 4], t["kind"])
             for t in star["transforms"]]
    for layer in (doc["flow"] or {}).get("layers", []):
        for i, (kind, ref) in enumerate(layer["transforms"].items()):
            if ref is not None and ref["id"] == star["id"]:
                marks.append((FLOW_LEVELS[layer["level"]][2] + TRANSFORMS_ZH[i], kind))
    return marks


def palace_by_branch(doc: dict) -> dict[int, dict]:
    return {p["branch"]: p for p in doc["palaces"]}


def stars_by_branch(doc: dict) -> dict[int, list[dict]]:
    out: dict[int, list[dict]] = {b: [] for b in range(12)}
    for star in doc["stars"]:
        out[star["branch"]].append(star)
    return {b: sorted_stars(v) for b, v in out.items()}


def flow_stars_by_branch(doc: dict) -> dict[int, list[tuple[dict, list[dict]]]]:
    """For each branch, (layer, flow stars standing there) for the layers that have some."""
    out: dict[int, list] = {b: [] for b in range(12)}
    for layer in (doc["flow"] or {}).get("layers", []):
        for b in range(12):
            here = [s for s in layer["stars"] if s["branch"] == b]
            if here:
                out[b].append((layer, here))
    return out


def flow_tags(doc: dict, branch: int) -> list[str]:
    """Names of the flow layers (and the small limit) whose life palace is on this branch."""
    flow = doc["flow"]
    if not flow:
        return []
    tags = [layer["name"] for layer in flow["layers"] if layer["life_palace"] == branch]
    if flow["result"]["small_limit"]["branch"] == branch:
        tags.append("小限")
    return tags


def _two(n: int) -> str:
    return f"{n:02d}"


def centre_lines(doc: dict) -> list[str]:
    """The centre block: birth data, bureau, masters, birth-year transforms, flow summary."""
    birth = doc["birth"]
    c = birth["civil_time"]
    lines = []
    if birth.get("label"):
        lines.append(birth["label"])
    gender = doc["gender"]
    lines.append(f"阳历 {c['year']}-{_two(c['month'])}-{_two(c['day'])} "
                 f"{_two(c['hour'])}:{_two(c['minute'])}:{_two(c['second'])}  "
                 f"{GENDERS[gender][1]} {GENDERS[gender][0]}")
    facts = birth["facts"]
    solar = doc["solar_pillars"]
    lunar = doc["lunar_pillars"]
    lines.append("四柱 " + " ".join(p["ganzhi_zh"] for p in solar)
                 + "  (" + " ".join(p["ganzhi"] for p in solar) + ")")
    hour_branch = lunar[3]["branch"]
    lines.append(f"农历 {lunar[0]['ganzhi_zh']}年 "
                 f"{lunar_month_zh(facts.get('lunar_month', 0), bool(facts.get('lunar_is_leap')))}"
                 f"{lunar_day_zh(facts.get('lunar_day', 0))} {BRANCHES_ZH[hour_branch]}时"
                 f"  (lunar {facts.get('lunar_year')}-{facts.get('lunar_month')}-"
                 f"{facts.get('lunar_day')}{' leap' if facts.get('lunar_is_leap') else ''})")
    bureau = doc["bureau"]
    lines.append(f"五行局 {bureau['name']}  ({bureau['element']} {bureau['number']})")
    body_p = next(p for p in doc["palaces"] if p["is_body"])
    lines.append(f"命宫 {BRANCHES_ZH[doc['life_branch']]}  身宫 {BRANCHES_ZH[doc['body_branch']]}"
                 f" ({body_p['name']})  紫微 {BRANCHES_ZH[doc['ziwei_branch']]}"
                 f"  天府 {BRANCHES_ZH[doc['tianfu_branch']]}")
    lines.append(f"命主 {_star_name(doc['life_master'])}  身主 {_star_name(doc['body_master'])}")
    lines.append("生年四化 " + " ".join(
        f"{TRANSFORMS_ZH[i]}{_star_name(ref)}"
        for i, ref in enumerate(doc["birth_transforms"].values())))
    flow = doc["flow"]
    if flow:
        lines.append("")
        t = flow["target"]["civil_time"]
        r = flow["result"]
        lines.append(f"流运 {t['year']}-{_two(t['month'])}-{_two(t['day'])} "
                     f"{_two(t['hour'])}:{_two(t['minute'])}  虚岁 {r['small_limit']['virtual_age']}")
        d = r["decade"]
        if d["is_childhood"]:
            decade = f"大限 童限 {d['start_age']}岁"
        else:
            decade = f"大限 第{d['index']}限 {d['start_age']}-{d['end_age']}岁"
        sl = r["small_limit"]
        lines.append(f"{decade} {BRANCHES_ZH[d['life_palace']]}"
                     f"  小限 {STEMS_ZH[sl['stem']]}{BRANCHES_ZH[sl['branch']]}")
        for layer in flow["layers"]:
            palace = doc["palaces"][layer["palace"]]["name"]
            lines.append(f"{layer['name']} {layer['ganzhi_zh']} 命在{palace}  " + " ".join(
                f"{TRANSFORMS_ZH[i]}{_star_name(ref)}"
                for i, ref in enumerate(layer["transforms"].values())))
        if flow["target"]["options"].get("boundary", 1) == 1:
            month = lunar_month_zh(r["target_month"], r["target_month_is_leap"])
            day = lunar_day_zh(r["target_day"])
        else:  # solar-term months: the day counts from the month's term
            month, day = f"节月{r['target_month']}", f"节后第{r['target_day']}日"
        lines.append(f"流月 {month}  流日 {day}  流时 {BRANCHES_ZH[r['target_hour_index']]}")
    return lines


def _star_name(ref: dict | None) -> str:
    return ref["name"] if ref else "-"


def layer_short(layer: dict) -> str:
    return FLOW_LEVELS[layer["level"]][2]

