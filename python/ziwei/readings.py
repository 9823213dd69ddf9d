"""The words of the chart document in its display language, handed once to the readings
module, which then builds the whole document of each chart in one call: the origin palace,
each palace's three sides and four directions and flying transforms, the first-month palace
(dou jun), each flow layer's palace names and period pillar, and every star's ring, label
and display mark. Every value comes from the native module; this module only names them."""

from __future__ import annotations

from .errors import OptionError, invalid
from .names import (BRIGHTNESS_NAMES, BUREAU_NAMES, BUREAUS, CYCLE_MARKS, DEFAULT_LANGUAGE,
                    FLOW_LEVEL_NAMES, FLOW_LEVELS, GENDERS, LANGUAGES, PALACE_NAMES, PALACES,
                    TRANSFORM_KINDS, TRANSFORM_SOURCES, check_language, ganzhi, ganzhi_zh)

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
    names = profile.star_names(lang)
    marks = CYCLE_MARKS[lang]
    # The star list as it stands; which stars a display choice shows and which names carry
    # their ring mark is decided natively.
    stars = [(star.key, name, star.category, star.category_name, star.ring,
              marks.get(star.ring) if star.ring else None,
              "=".join(star.display) if star.display else "", star.layer)
             for star, name in zip(profile.stars, names)]
    try:
        return _native().DocumentBuilder({
            "stars": stars,
            "brightness": list(BRIGHTNESS_NAMES[lang]),
            "transform_kinds": list(TRANSFORM_KINDS),
            "transform_sources": list(TRANSFORM_SOURCES),
            "palaces": [(key, PALACE_NAMES[lang][k], en)
                        for k, (key, _, en) in enumerate(PALACES)],
            "pairs": _PAIRS,
            "flow_levels": [(level[0], FLOW_LEVEL_NAMES[lang][i][0])
                            for i, level in enumerate(FLOW_LEVELS)],
            "genders": [g[0] for g in GENDERS],
            "bureaus": [(element, number,
                         BUREAU_NAMES[lang][i] if lang in BUREAU_NAMES else name)
                        for i, (element, number, name) in enumerate(BUREAUS)],
            "schema": SCHEMA,
            "lang": lang,
            "display": dict(display) if display else None,
        })
    except ValueError as e:
        if len(e.args) != 3:
            raise
        field, value, allowed = e.args  # a display choice the star list does not offer
        raise invalid(None, field, value, allowed, OptionError) from None
