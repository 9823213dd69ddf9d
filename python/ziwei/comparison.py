"""Where two profiles (two schools) differ for one birth and target.

Both charts are cast by the engine and described as documents (chart.py); this module only
sets the two documents side by side and keeps what lands differently: each shown star's
branch, each star's brightness, the birth year's transforms, each palace's flying
transforms, the masters, and each flow layer's stars and transforms. Stars are matched by
key, so a star that only one profile knows is listed with "—" on the other side.
"""

from __future__ import annotations

from .names import BRANCHES, BRANCHES_ZH, LABELS, TRANSFORM_NAMES, check_language

SCHEMA = "ziwei-compare/1"
KINDS = ("star", "brightness", "transform", "flying", "master", "flow_star", "flow_transform")
TRANSFORM_KINDS = ("lu", "quan", "ke", "ji")

# Column heads and row words of the text table, by language.
WORDS = {
    "zh-Hans": {"star": "星曜", "brightness": "庙旺", "transform": "生年四化",
                "flying": "宫干四化", "master": "命身主", "flow_star": "流曜",
                "flow_transform": "流四化", "what": "项目", "item": "对象", "none": "—",
                "same": "两派此盘无别", "title": "{a} 与 {b} 之别"},
    "zh-Hant": {"star": "星曜", "brightness": "廟旺", "transform": "生年四化",
                "flying": "宮干四化", "master": "命身主", "flow_star": "流曜",
                "flow_transform": "流四化", "what": "項目", "item": "對象", "none": "—",
                "same": "兩派此盤無別", "title": "{a} 與 {b} 之別"},
    "en": {"star": "star", "brightness": "brightness", "transform": "birth transform",
           "flying": "palace-stem transform", "master": "master", "flow_star": "flow star",
           "flow_transform": "flow transform", "what": "what", "item": "item", "none": "—",
           "same": "no difference for this chart", "title": "{a} against {b}"},
    "vi": {"star": "sao", "brightness": "miếu hãm", "transform": "tứ hóa năm sinh",
           "flying": "tứ hóa can cung", "master": "mệnh chủ, thân chủ", "flow_star": "sao lưu",
           "flow_transform": "tứ hóa lưu", "what": "mục", "item": "đối tượng", "none": "—",
           "same": "hai phái không khác nhau ở lá số này", "title": "{a} so với {b}"},
    "ko": {"star": "성요", "brightness": "묘왕", "transform": "생년사화", "flying": "궁간사화",
           "master": "명주·신주", "flow_star": "유성", "flow_transform": "유사화", "what": "항목",
           "item": "대상", "none": "—", "same": "이 명반에서는 두 파의 차이 없음",
           "title": "{a}와 {b}의 차이"},
    "ja": {"star": "星曜", "brightness": "廟旺", "transform": "生年四化", "flying": "宮干四化",
           "master": "命主・身主", "flow_star": "流星", "flow_transform": "流四化", "what": "項目",
           "item": "対象", "none": "—", "same": "この命盤では両派に違いなし",
           "title": "{a} と {b} の違い"},
}


def compare_documents(a: dict, b: dict, names: tuple[str, str]) -> dict:
    """The differences of two chart documents of one birth and target (cast under two
    profiles, in one language): {"schema", "profiles": names, "differences": [row ...]}.
    A row is {"kind", "kind_name", "layer", "key", "item", "values": [value under a, value
    under b], "texts": [the two values as a person reads them]}; `kind` is one of KINDS
    (`kind_name` its name in the documents' language), `layer` a flow level name or None,
    `key` what the row is about (a star key, "lu" .. "ji", "life"/"body", "PALACE.KIND"),
    `item` its display name, and each value is what the document says there (None when the
    profile has none): a star's {"branch", "palace", "palace_name"}, a brightness {"level",
    "name"}, or a star {"key", "name"}."""
    lang = a.get("lang", "zh-Hans")
    rows: list[dict] = []

    def add(kind, key, item, va, vb, layer=None):
        if va != vb:
            rows.append({"kind": kind, "kind_name": WORDS[lang][kind], "layer": layer,
                         "key": key, "item": item, "values": [va, vb],
                         "texts": [value_text(va, lang), value_text(vb, lang)]})

    stars_a, stars_b = _shown(a), _shown(b)
    for key in _keys(stars_a, stars_b):
        sa, sb = stars_a.get(key), stars_b.get(key)
        item = _star_label(sa or sb)
        add("star", key, item, _place(a, sa), _place(b, sb))
    for key in _keys(stars_a, stars_b):
        sa, sb = stars_a.get(key), stars_b.get(key)
        if sa and sb:
            add("brightness", key, _star_label(sa), _level(sa), _level(sb))
    for kind in TRANSFORM_KINDS:
        add("transform", kind, _transform_name(lang, kind), _ref(a["birth_transforms"][kind]),
            _ref(b["birth_transforms"][kind]))
    for pa, pb in zip(a["palaces"], b["palaces"]):
        for kind in TRANSFORM_KINDS:
            fa, fb = pa["flying_transforms"][kind], pb["flying_transforms"][kind]
            add("flying", f"{pa['key']}.{kind}", f"{pa['name']} {_transform_name(lang, kind)}",
                _ref(fa["star"]), _ref(fb["star"]))
    for which in ("life", "body"):
        add("master", which, LABELS[lang][f"{which}_master"], _ref(a[f"{which}_master"]),
            _ref(b[f"{which}_master"]))
    flow_a, flow_b = a.get("flow"), b.get("flow")
    if flow_a and flow_b:
        words_a = {s["id"]: s for s in a["flow_stars"]}
        words_b = {s["id"]: s for s in b["flow_stars"]}
        for la, lb in zip(flow_a["layers"], flow_b["layers"]):
            level = la["level_name"]
            fa = _layer_stars(la, words_a)
            fb = _layer_stars(lb, words_b)
            for key in _keys(fa, fb):
                word = (fa.get(key) or fb.get(key))[0]
                add("flow_star", key, f"{la['name']} {_star_label(word)}",
                    _branch_place(a, fa[key][1]) if key in fa else None,
                    _branch_place(b, fb[key][1]) if key in fb else None, level)
            for kind in TRANSFORM_KINDS:
                add("flow_transform", kind, f"{la['name']} {_transform_name(lang, kind)}",
                    _ref(la["transforms"][kind]), _ref(lb["transforms"][kind]), level)
    return {"schema": SCHEMA, "profiles": list(names), "lang": lang, "differences": rows}


def display_for(profile, display: dict | None) -> dict:
    """The display choices that apply to this profile: those of groups it has (a choice
    made for one school's chart does not refuse the other's, which may lack the group)."""
    groups = {g["group"] for g in profile.display_groups}
    return {g: c for g, c in (display or {}).items() if g in groups}


def compare_profiles(first, second, birth, target=None, lang: str = "zh-Hans",
                     display: dict | None = None) -> dict:
    """Casts the birth (and target) under two loaded profiles and compares the documents."""
    from .chart import build_document

    docs = [build_document(p, birth, target, lang, display_for(p, display))
            for p in (first, second)]
    return compare_documents(docs[0], docs[1], (first.name, second.name))


def _layer_stars(layer: dict, words: dict) -> dict[str, tuple[dict, int]]:
    """Key to (words, branch) of the flow stars a layer shows: a star that belongs to one
    layer (the flow year's rings) counts only there, as the chart shows it."""
    level = layer["level_name"]
    out = {}
    for s in layer["stars"]:
        word = words[s["id"]]
        if word.get("layer") in (None, level):
            out[word["key"]] = (word, s["branch"])
    return out


def _shown(doc: dict) -> dict[str, dict]:
    """The natal stars the chart shows (placed, and chosen by the display groups), by key."""
    return {s["key"]: s for s in doc["stars"] if s["branch"] is not None and s["branch"] >= 0
            and s.get("shown", True)}


def _keys(a: dict, b: dict) -> list[str]:
    """Keys of both, those of the first in its order, then the second's own."""
    return list(a) + [k for k in b if k not in a]


def _star_label(star: dict) -> str:
    return star.get("label") or star["name"]


def _place(doc: dict, star: dict | None) -> dict | None:
    return None if star is None else _branch_place(doc, star["branch"])


def _branch_place(doc: dict, branch: int) -> dict:
    palace = next(p for p in doc["palaces"] if p["branch"] == branch)
    return {"branch": branch, "palace": palace["index"], "palace_name": palace["name"]}


def _level(star: dict) -> dict:
    return {"level": star["brightness"], "name": star["brightness_name"]}


def _ref(ref: dict | None) -> dict | None:
    """A star reference without its id (ids differ between profiles)."""
    return None if ref is None else {"key": ref["key"], "name": ref["name"]}


def _transform_name(lang: str, kind: str) -> str:
    return TRANSFORM_NAMES[lang][TRANSFORM_KINDS.index(kind)]


def value_text(value: dict | None, lang: str = "zh-Hans") -> str:
    """One side of a row as a person reads it."""
    if value is None:
        return WORDS[lang]["none"]
    if "branch" in value:
        names = BRANCHES if lang == "en" else BRANCHES_ZH
        return f"{names[value['branch']]} {value['palace_name']}"
    if "level" in value:
        return value["name"] or WORDS[lang]["none"]
    return value["name"]


def render_comparison(comparison: dict) -> str:
    """The comparison as a text table: what, item, then one column per profile."""
    from .text import pad, width

    lang = check_language(comparison.get("lang", "zh-Hans"))
    words = WORDS[lang]
    a, b = comparison["profiles"]
    head = [words["what"], words["item"], a, b]
    body = [[r["kind_name"], r["item"], *r["texts"]] for r in comparison["differences"]]
    lines = [words["title"].format(a=a, b=b)]
    if not body:
        return "\n".join(lines + [words["same"]]) + "\n"
    columns = [max(width(row[i]) for row in [head] + body) for i in range(4)]
    for row in [head] + body:
        lines.append("  ".join(pad(cell, columns[i]) for i, cell in enumerate(row)).rstrip())
    return "\n".join(lines) + "\n"
