"""The words of the chart document in its display language, handed once to the readings
module, which then builds the whole document of each chart in one call: the origin palace,
each palace's three sides and four directions and flying transforms, the first-month palace
(dou jun), each flow layer's palace names and period pillar, and every star's ring, label
and display mark. Every value comes from the native module; this module only names them."""

from __future__ import annotations

from .errors import OptionError, invalid
from .names import (BRIGHTNESS_NAMES, BUREAU_NAMES, BUREAUS, CYCLE_MARKS, DEFAULT_LANGUAGE, FLOW_LEVEL_NAMES,
                    FLOW_LEVELS, GENDERS, LANGUAGES, PALACE_NAMES, PALACES, TRANSFORM_KINDS,
                    TRANSFORM_SOURCES, check_language, ganzhi, ganzhi_zh)

SCHEMA = "ziwei-chart/2"

# (pinyin, Chinese) of every stem-branch pair, at stem * 12 + branch.
_PAIRS = [(ganzhi(s, b), ganzhi_zh(s, b)) for s in range(10) for b in range(12)]


def _native():
    import _ziwei_readings

    return _ziwei_readings


# -- names and marks ----------------------------------------------------------------------

def star_names(profile, lang: str) -> list[str]:
    """Each star's name in a display language, by id (see Profile.star_names)."""
    return profile.star_names(lang)


def check_display(profile, display) -> dict[str, str]:
    """The display choice of each group of stars shown instead of one another (the catalog's
    display groups), the group's default where `display` names none."""
    groups = {g["group"]: g["choices"] for g in profile.display_groups}
    chosen = {g["group"]: g["default"] for g in profile.display_groups}
    for group, choice in (display or {}).items():
        if group not in groups:
            raise invalid(None, "display", group, "a display group of the profile: "
                          + (", ".join(sorted(groups)) or "none"), OptionError)
        if choice not in groups[group]:
            raise invalid(None, f"display.{group}", choice, "one of " + ", ".join(groups[group]),
                          OptionError)
        chosen[group] = choice
    return chosen


def document_builder(profile, lang: str = DEFAULT_LANGUAGE, display: dict | None = None):
    """The native builder of this profile's documents in `lang` with the `display` choices,
    made once and kept on the profile. An unknown language or display choice raises
    OptionError naming it and what is allowed."""
    builders = profile.__dict__.get("_document_builders")
    if builders is None:
        builders = profile._document_builders = {}
    try:
        key = (lang, tuple(display.items()) if display else ())
        builder = builders.get(key)
    except (TypeError, AttributeError):
        key = builder = None
    if builder is None:
        builder = _new_builder(profile, lang, display)
        if key is not None:
            builders[key] = builder
    return builder


def _new_builder(profile, lang, display):
    try:
        lang = check_language(lang)
    except ValueError:
        raise invalid(None, "lang", lang, "one of " + ", ".join(LANGUAGES), OptionError) \
            from None
    chosen = check_display(profile, display)
    names = profile.star_names(lang)
    marks = CYCLE_MARKS[lang]
    groups: dict[str, int] = {}
    stars = []
    for star, name in zip(profile.stars, names):
        # The ring is named beside a name that another star of the same list shows too.
        ring = marks.get(star.ring) if star.ring else None
        stars.append((star.key, name, star.category, star.category_name, star.ring,
                      f"{name}({ring})" if ring else None, groups.setdefault(name, len(groups)),
                      star.display is None or chosen.get(star.display[0]) == star.display[1],
                      star.layer))
    return _native().DocumentBuilder({
        "stars": stars,
        "brightness": list(BRIGHTNESS_NAMES[lang]),
        "transform_kinds": list(TRANSFORM_KINDS),
        "transform_sources": list(TRANSFORM_SOURCES),
        "palaces": [(key, PALACE_NAMES[lang][k], en) for k, (key, _, en) in enumerate(PALACES)],
        "pairs": _PAIRS,
        "flow_levels": [(level[0], FLOW_LEVEL_NAMES[lang][i][0])
                        for i, level in enumerate(FLOW_LEVELS)],
        "genders": [g[0] for g in GENDERS],
        "bureaus": [(element, number, BUREAU_NAMES[lang][i] if lang in BUREAU_NAMES else name)
                    for i, (element, number, name) in enumerate(BUREAUS)],
        "schema": SCHEMA,
        "lang": lang,
        "display": chosen,
    })
