"""What every picture of a chart shows, independent of the output format."""

from __future__ import annotations

from .names import (BRANCH_NAMES, BRANCHES, BRANCHES_ZH, BUREAU_NAMES, BUREAUS, CLOCK_NAMES,
                    DEFAULT_LANGUAGE, FLOW_LEVEL_NAMES, GENDERS, LABELS, PALACE_SHORT, STEM_NAMES,
                    STEMS, STEMS_ZH, TRANSFORM_KINDS, TRANSFORM_NAMES, lunar_day_zh,
                    lunar_month_zh)

# Branch of each cell of the 4x4 grid, row by row; None marks the centre block.
GRID = (
    (5, 6, 7, 8),
    (4, None, None, 9),
    (3, None, None, 10),
    (2, 1, 0, 11),
)

# Languages that write dates, stems and branches in their own words (LABELS' lunar_date).
LOCAL_LANGUAGES = ("vi", "ko", "ja")

# Display order of star categories: major, lucky, malefic, minor, other, cycle.
_CATEGORY_ORDER = {0: 0, 1: 1, 3: 2, 2: 3, 5: 4, 4: 5}


def lang_of(doc: dict) -> str:
    return doc.get("lang") or DEFAULT_LANGUAGE


def is_chinese(doc: dict) -> bool:
    """Chinese pictures add the pinyin and English beside some words for other readers."""
    return lang_of(doc) in ("zh-Hans", "zh-Hant")


def _glued(doc: dict) -> bool:
    """Languages written without spaces between a transform and its star (禄太阳)."""
    return lang_of(doc) in ("zh-Hans", "zh-Hant", "ja")


def label(doc: dict, key: str, **values) -> str:
    return LABELS[lang_of(doc)][key].format(**values)


def branch_name(doc: dict, branch: int) -> str:
    lang = lang_of(doc)
    if lang == "en":
        return BRANCHES[branch].capitalize()
    return BRANCH_NAMES[lang][branch] if lang in BRANCH_NAMES else BRANCHES_ZH[branch]


def pillar_name(doc: dict, pillar: dict) -> str:
    lang = lang_of(doc)
    if lang == "en":
        return f"{STEMS[pillar['stem']].capitalize()}-{BRANCHES[pillar['branch']].capitalize()}"
    if lang in STEM_NAMES:
        sep = " " if lang == "vi" else ""
        return STEM_NAMES[lang][pillar["stem"]] + sep + BRANCH_NAMES[lang][pillar["branch"]]
    return pillar["ganzhi_zh"]


def palace_head(doc: dict, palace: dict) -> str:
    """A cell's palace name; Chinese adds the English name."""
    return f"{palace['name']} {palace['name_en']}" if is_chinese(doc) else palace["name"]


def palace_pillar(doc: dict, palace: dict) -> str:
    """A cell's stem-branch; Chinese adds the pinyin, English writes pinyin alone."""
    if is_chinese(doc):
        return f"{palace['ganzhi_zh']} {palace['ganzhi']}"
    return palace["ganzhi"] if lang_of(doc) == "en" else pillar_name(doc, palace)


def sorted_stars(stars: list[dict]) -> list[dict]:
    return sorted(stars, key=lambda s: (_CATEGORY_ORDER.get(s["category"], 9), s["id"]))


def star_label(doc: dict, star: dict) -> str:
    """The star's name, with its ring named where another star of the chart has the same name
    (华盖 of the jiangqian ring beside the minor star 华盖)."""
    return star.get("label") or star["name"]


def name_list(names: list[str]) -> list[str]:
    """Names as tokens of a line: where a name has blanks in it (Thiên Hỷ, Tian Xi), commas
    tell one name from the next."""
    if not any(" " in n for n in names):
        return names
    return [n + "," for n in names[:-1]] + names[-1:]


def star_marks(doc: dict, star: dict) -> list[tuple[str, str]]:
    """(label, kind) of every transform a star carries: birth year (禄), own palace stem (自禄),
    opposite palace stem (对禄), then each flow layer (限禄, 年禄, ...)."""
    lang = lang_of(doc)
    names = TRANSFORM_NAMES[lang]
    prefix = ("", LABELS[lang]["own"], LABELS[lang]["opposite"])
    marks = [(prefix[t["mark"] // 4] + names[t["mark"] % 4], t["kind"])
             for t in star["transforms"]]
    for layer in (doc["flow"] or {}).get("layers", []):
        for i, (kind, ref) in enumerate(layer["transforms"].items()):
            if ref is not None and ref["id"] == star["id"]:
                marks.append((FLOW_LEVEL_NAMES[lang][layer["level"]][1] + names[i], kind))
    return marks


def palace_by_branch(doc: dict) -> dict[int, dict]:
    return {p["branch"]: p for p in doc["palaces"]}


def stars_by_branch(doc: dict) -> dict[int, list[dict]]:
    out: dict[int, list[dict]] = {b: [] for b in range(12)}
    for star in doc["stars"]:
        if star.get("shown", True):
            out[star["branch"]].append(star)
    return {b: sorted_stars(v) for b, v in out.items()}


def _shown_in_layer(layer: dict, star: dict) -> bool:
    # The flow year's own stars (its rings and nianjie) are read in the yearly layer only.
    return star.get("layer") in (None, layer["level_name"])


def flow_stars_by_branch(doc: dict) -> dict[int, list[tuple[dict, list[dict]]]]:
    """For each branch, (layer, flow stars standing there) for the layers that have some; the
    stars are their "flow_stars" entries (a layer lists only ids and branches)."""
    out: dict[int, list] = {b: [] for b in range(12)}
    by_id = {s["id"]: s for s in doc["flow_stars"]}
    for layer in (doc["flow"] or {}).get("layers", []):
        for b in range(12):
            here = [by_id[s["id"]] for s in layer["stars"]
                    if s["branch"] == b and _shown_in_layer(layer, by_id[s["id"]])]
            if here:
                out[b].append((layer, here))
    return out


def flow_tags(doc: dict, branch: int) -> list[str]:
    """Names of the flow layers (and the small limit) whose life palace is on this branch, and
    the origin palace and the first-month palace (斗君) when they stand here."""
    tags = []
    origin = doc.get("origin_palace")
    if origin is not None and doc["palaces"][origin]["branch"] == branch:
        tags.append(label(doc, "origin"))
    flow = doc["flow"]
    if not flow:
        return tags
    tags += [layer["name"] for layer in flow["layers"] if layer["life_palace"] == branch]
    if flow["result"]["small_limit"]["branch"] == branch:
        tags.append(label(doc, "small_limit"))
    if doc.get("dou_jun") == branch:
        tags.append(label(doc, "dou_jun"))
    return tags


def layer_palace_names(doc: dict, branch: int) -> list[str]:
    """The palace this branch is in each flow layer, as "限财 年兄 ..." tokens."""
    lang = lang_of(doc)
    tokens = []
    for layer in (doc["flow"] or {}).get("layers", []):
        palaces = layer.get("palaces")
        if palaces:
            tokens.append(FLOW_LEVEL_NAMES[lang][layer["level"]][1]
                          + PALACE_SHORT[lang][palaces[branch]])
    return tokens


def flying_tokens(doc: dict, palace: dict) -> list[str]:
    """Where the four transforms of the palace stem go, as "禄财 权命 科兄 忌自" tokens (自: the
    star stands in this palace itself)."""
    flying = palace.get("flying_transforms")
    if not flying:
        return []
    lang = lang_of(doc)
    tokens = []
    for i, kind in enumerate(TRANSFORM_KINDS):
        where = flying[kind]["palace"]
        if where is None:
            continue
        place = (LABELS[lang]["self"] if where == palace["index"]
                 else PALACE_SHORT[lang][where])
        tokens.append(TRANSFORM_NAMES[lang][i] + LABELS[lang]["to"] + place)
    return tokens


def small_limit_text(doc: dict, palace: dict, count: int = 4) -> str | None:
    ages = palace.get("small_limit_ages")
    if not ages:
        return None
    return label(doc, "small_limit_ages") + " " + ",".join(str(a) for a in ages[:count]) + "…"


def decade_text(doc: dict, palace: dict) -> str:
    d = palace["decade"]
    return label(doc, "decade") + " " + f"{d['start_age']}-{d['end_age']}"


def _two(n: int) -> str:
    return f"{n:02d}"


def clock_name(doc: dict, clock: dict) -> str:
    """The clock of the chart's hours: 真太阳时 or 平太阳时 with the place's longitude, or
    the zone's civil time with the zone's name."""
    names = CLOCK_NAMES[lang_of(doc)]
    kind = clock.get("clock") or "civil"
    if kind == "civil":
        zone = clock.get("zone")
        return f"{zone} {names['civil']}" if zone else names["civil"]
    longitude = clock.get("longitude")
    if longitude is None:
        return names[kind]
    side = names["east"] if longitude >= 0 else names["west"]
    degrees = f"{abs(longitude):g}°"
    lang = lang_of(doc)
    if lang == "en":
        return f"{names[kind]} ({degrees}{side})"
    if lang in ("vi", "ko"):
        return f"{names[kind]} ({side} {degrees})"
    return f"{names[kind]}（{side}{degrees}）"


def centre_lines(doc: dict, clock: dict | None = None, bilingual: bool = True) -> list[str]:
    """The centre block: birth data, bureau, masters, birth-year transforms, flow summary.
    `clock` ({"clock", "zone", "longitude"}) names the clock of the birth time shown;
    without `bilingual` a Chinese chart leaves out the pinyin and English asides."""
    lang = lang_of(doc)
    zh = is_chinese(doc)
    local = lang in LOCAL_LANGUAGES
    sep = "" if _glued(doc) else " "
    aside = zh and bilingual
    birth = doc["birth"]
    c = birth["civil_time"]
    lines = []
    if birth.get("label"):
        lines.append(birth["label"])
    gender = doc["gender"]
    lines.append(f"{clock_name(doc, clock) if clock else label(doc, 'solar')} "
                 f"{c['year']}-{_two(c['month'])}-{_two(c['day'])} "
                 f"{_two(c['hour'])}:{_two(c['minute'])}:{_two(c['second'])}  "
                 + (f"{GENDERS[gender][1]} {GENDERS[gender][0]}" if aside
                    else GENDERS[gender][1] if zh
                    else label(doc, GENDERS[gender][0]) if local else GENDERS[gender][0]))
    facts = birth["facts"]
    solar = doc["solar_pillars"]
    lunar = doc["lunar_pillars"]
    lines.append(label(doc, "pillars") + " " + " ".join(pillar_name(doc, p) for p in solar)
                 + ("  (" + " ".join(p["ganzhi"] for p in solar) + ")" if aside else ""))
    hour_branch = lunar[3]["branch"]
    lunar_date = (f"lunar {facts.get('lunar_year')}-{facts.get('lunar_month')}-"
                  f"{facts.get('lunar_day')}{' leap' if facts.get('lunar_is_leap') else ''}")
    if local:
        lines.append(label(doc, "lunar") + " " + label(
            doc, "lunar_date", year=pillar_name(doc, lunar[0]), month=facts.get("lunar_month"),
            day=facts.get("lunar_day"), hour=branch_name(doc, hour_branch),
            leap=label(doc, "leap") if facts.get("lunar_is_leap") else ""))
    elif zh:
        lines.append(f"{label(doc, 'lunar')} {lunar[0]['ganzhi_zh']}年 "
                     f"{lunar_month_zh(facts.get('lunar_month', 0), bool(facts.get('lunar_is_leap')))}"
                     f"{lunar_day_zh(facts.get('lunar_day', 0))} {BRANCHES_ZH[hour_branch]}"
                     f"{label(doc, 'hour')}" + (f"  ({lunar_date})" if aside else ""))
    else:
        lines.append(f"Lunar {pillar_name(doc, lunar[0])} year, {lunar_date[6:]}, "
                     f"{branch_name(doc, hour_branch)} hour")
    bureau = doc["bureau"]
    if local:
        index = [b[0] for b in BUREAUS].index(bureau["element"])
        lines.append(f"{label(doc, 'bureau')} {BUREAU_NAMES[lang][index]}")
    else:
        lines.append(f"{label(doc, 'bureau')} "
                     + (f"{bureau['name']}" + (f"  ({bureau['element']} {bureau['number']})"
                                               if aside else "") if zh
                        else f"{bureau['element']} {bureau['number']}"))
    body_p = next(p for p in doc["palaces"] if p["is_body"])
    lines.append(f"{label(doc, 'life')} {branch_name(doc, doc['life_branch'])}  "
                 f"{label(doc, 'body')} {branch_name(doc, doc['body_branch'])}"
                 f" ({body_p['name']})  {label(doc, 'ziwei')} "
                 f"{branch_name(doc, doc['ziwei_branch'])}  {label(doc, 'tianfu')} "
                 f"{branch_name(doc, doc['tianfu_branch'])}")
    origin = doc.get("origin_palace")
    lines.append(f"{label(doc, 'life_master')} {_star_name(doc['life_master'])}  "
                 f"{label(doc, 'body_master')} {_star_name(doc['body_master'])}"
                 + (f"  {label(doc, 'origin')} {doc['palaces'][origin]['name']}"
                    if origin is not None else ""))
    names = TRANSFORM_NAMES[lang]
    lines.append(label(doc, "birth_transforms") + " " + " ".join(
        f"{names[i]}{sep}{_star_name(ref)}"
        for i, ref in enumerate(doc["birth_transforms"].values())))
    flow = doc["flow"]
    if flow:
        lines += _flow_lines(doc, flow)
    return lines


def _flow_lines(doc: dict, flow: dict) -> list[str]:
    lang = lang_of(doc)
    zh = is_chinese(doc)
    sep = "" if _glued(doc) else " "
    names = TRANSFORM_NAMES[lang]
    lines = [""]
    t = flow["target"]["civil_time"]
    r = flow["result"]
    lines.append(f"{label(doc, 'flow')} {t['year']}-{_two(t['month'])}-{_two(t['day'])} "
                 f"{_two(t['hour'])}:{_two(t['minute'])}  {label(doc, 'virtual_age')} "
                 f"{r['small_limit']['virtual_age']}")
    d = r["decade"]
    if d["is_childhood"]:
        decade = f"{label(doc, 'decade')} {label(doc, 'childhood')} {label(doc, 'age', a=d['start_age'])}"
    else:
        decade = (f"{label(doc, 'decade')} {label(doc, 'decade_n', n=d['index'])} "
                  f"{label(doc, 'ages', a=d['start_age'], b=d['end_age'])}")
    sl = r["small_limit"]
    small = {"stem": sl["stem"], "branch": sl["branch"],
             "ganzhi_zh": STEMS_ZH[sl["stem"]] + BRANCHES_ZH[sl["branch"]]}
    dou_jun = doc.get("dou_jun")
    lines.append(f"{decade} {branch_name(doc, d['life_palace'])}  {label(doc, 'small_limit')} "
                 f"{pillar_name(doc, small)}"
                 + (f"  {label(doc, 'dou_jun')} {branch_name(doc, dou_jun)}"
                    if dou_jun is not None else ""))
    units = {1: "year", 2: "month", 3: "day", 4: "hour"}
    for layer in flow["layers"]:
        palace = doc["palaces"][layer["palace"]]["name"]
        pillar = layer.get("period_pillar")
        if pillar is not None:
            # The period's own pillar, then the palace the layer's life stands in: the layer
            # coordinate of a month, day or hour pairs its stem with a palace branch.
            period = label(doc, "period", pillar=pillar_name(doc, pillar),
                           unit=label(doc, units[layer["level"]]))
        else:
            period = pillar_name(doc, {"stem": layer["coordinate_stem"],
                                       "branch": layer["coordinate_branch"],
                                       "ganzhi_zh": layer["ganzhi_zh"]})
        lines.append(f"{layer['name']} {period} {label(doc, 'life_in', palace=palace)}  "
                     + " ".join(f"{names[i]}{sep}{_star_name(ref)}"
                                for i, ref in enumerate(layer["transforms"].values())))
    if flow["target"]["options"].get("boundary", 1) == 1:
        if lang in LOCAL_LANGUAGES:
            leap = label(doc, "leap") if r["target_month_is_leap"] else ""
            month = label(doc, "month_n", n=r["target_month"], leap=leap)
            day = label(doc, "day_n", n=r["target_day"])
        elif zh:
            month = lunar_month_zh(r["target_month"], r["target_month_is_leap"])
            day = lunar_day_zh(r["target_day"])
        else:
            month = f"month {r['target_month']}{' leap' if r['target_month_is_leap'] else ''}"
            day = f"day {r['target_day']}"
    else:  # solar-term months: the day counts from the month's term
        month = label(doc, "term_month", n=r["target_month"])
        day = label(doc, "term_day", n=r["target_day"])
    fl = FLOW_LEVEL_NAMES[lang]
    lines.append(f"{fl[2][0]} {month}  {fl[3][0]} {day}  {fl[4][0]} "
                 f"{branch_name(doc, r['target_hour_index'])}")
    return lines


def _star_name(ref: dict | None) -> str:
    return ref["name"] if ref else "-"


def layer_short(doc: dict, layer: dict) -> str:
    return FLOW_LEVEL_NAMES[lang_of(doc)][layer["level"]][1]
