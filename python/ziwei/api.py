"""The Python API: cast a chart and read it as objects.

    import ziwei
    chart = ziwei.cast("examples/birth-1990-02-10-male.json",
                       target="examples/target-2024-07-01.json")
    chart.life_palace.stars[0].name          # '天机'
    chart.palace("wealth").decade.start_age  # the engine's decade of the wealth palace
    chart.flow.layer("yearly").life_palace   # the branch of the year's life palace
    chart.to_dict()                          # the JSON document "ziwei-chart/2"

Every value comes from the engine once: a Chart reads its document (chart.py), which reads the
native chart; the classes here only give it names and types.
"""

from __future__ import annotations

import os
import threading
from dataclasses import dataclass
from typing import Any, Iterator, Mapping

from .chart import cast as _cast_native, describe_chart, describe_chart_json, lay_flow
from .moment import Moment
from .request import CONVENTION_KEYWORDS, Conventions, read_fields, read_moment
from .profile import Profile, resolve_profile_path

__all__ = ["Chart", "Palace", "Star", "StarRef", "Transform", "Decade", "Bureau", "Flow",
           "FlowLayer", "FlowStar", "cast", "compare", "load_profile"]


@dataclass(frozen=True, slots=True)
class StarRef:
    """A star named by id, key (as in the rule files) and display name."""

    id: int
    key: str
    name: str


@dataclass(frozen=True, slots=True)
class Transform:
    """One transform mark on a natal star: kind "lu", "quan", "ke" or "ji"; source
    "birth_year", "palace_stem" (the star's own palace stem) or "opposite_stem"; mark 0..11."""

    kind: str
    source: str
    mark: int


@dataclass(frozen=True, slots=True)
class Star:
    """A natal star where the chart places it."""

    id: int
    key: str
    name: str
    category: str            # "major", "lucky", "minor", "malefic", "cycle", "other"
    branch: int              # 0 zi .. 11 hai
    palace: int              # natal palace index 0 (life) .. 11 (parents)
    brightness: int          # 0 (庙) .. 6 (陷); -1 when the profile gives none
    brightness_name: str | None
    transforms: tuple[Transform, ...]

    @property
    def ref(self) -> StarRef:
        return StarRef(self.id, self.key, self.name)


@dataclass(frozen=True, slots=True)
class Decade:
    """The ten years a palace governs: decade `index` (1 first) from start_age to end_age
    (virtual ages, inclusive), in the effective years start_year .. end_year."""

    index: int
    start_age: int
    end_age: int
    start_year: int
    end_year: int


@dataclass(frozen=True, slots=True)
class Palace:
    """One of the twelve natal palaces."""

    index: int                # 0 life .. 11 parents
    key: str                  # "life" .. "parents"
    name: str                 # 命宫 ..
    name_en: str              # Life ..
    branch: int
    stem: int
    ganzhi: str               # "jia-zi"
    ganzhi_zh: str            # 甲子
    is_body: bool             # the body palace stands here
    stars: tuple[Star, ...]   # ascending ids
    decade: Decade
    small_limit_ages: tuple[int, ...]  # virtual ages whose small limit stands here


@dataclass(frozen=True, slots=True)
class Bureau:
    index: int      # 0..4
    element: str    # "water", "wood", "metal", "earth", "fire"
    number: int     # 2..6
    name: str       # 火六局


@dataclass(frozen=True, slots=True)
class FlowStar:
    """A flow star where one flow layer places it."""

    id: int
    key: str
    name: str
    branch: int


@dataclass(frozen=True, slots=True)
class FlowLayer:
    """One time layer over the chart: decade, yearly, monthly, daily or hourly."""

    level: int                 # 0 decade .. 4 hourly
    level_name: str            # "decade", "yearly", "monthly", "daily", "hourly"
    name: str                  # 大限, 流年, ...
    life_palace: int           # branch of the layer's life palace
    palace: int                # natal palace index on that branch
    coordinate_stem: int
    coordinate_branch: int
    ganzhi: str
    ganzhi_zh: str
    transforms: Mapping[str, StarRef | None]  # "lu", "quan", "ke", "ji"
    stars: tuple[FlowStar, ...]


@dataclass(frozen=True, slots=True)
class Flow:
    """The flows of a chart for one target moment."""

    target: Moment
    result: Mapping[str, Any]  # set_flow's result: effective years, decade, small limit, ...
    decade_palace: int          # natal palace index of the decade
    small_limit_palace: int     # natal palace index of the small limit
    layers: tuple[FlowLayer, ...]

    def layer(self, level: int | str) -> FlowLayer:
        """A layer by level (0..4) or level name ("decade" .. "hourly")."""
        for layer in self.layers:
            if level in (layer.level, layer.level_name):
                return layer
        raise KeyError(level)


class Chart:
    """A cast chart: palaces, stars, masters, body palace, bureau and, for a target, the flow
    layers. Made by `ziwei.cast`; `set_target` lays the flows for another moment."""

    def __init__(self, profile: Profile, native, birth: Moment, target: Moment | None = None,
                 flow: dict | None = None, lang: str = "zh-Hans",
                 display: Mapping[str, str] | None = None):
        self.profile = profile
        self.lang = lang
        self.display = dict(display or {})
        self.native = native  # the _ziwei_native.NativeZiweiChart
        self.birth = birth
        self.target = target
        self._flow_result = flow
        self._doc: dict | None = None
        self._palaces: tuple[Palace, ...] | None = None
        self._flow: Flow | None = None
        self.civil: dict[str, Any] = {}  # the civil keywords of cast, for later targets

    # -- documents ---------------------------------------------------------------------------

    def to_dict(self) -> dict:
        """The chart as the JSON document "ziwei-chart/2" (python/ziwei/README.md). A new
        dict on every call (built again from the engine, which is cheaper than copying one):
        change it freely."""
        return describe_chart(self.profile, self.native, self.birth, self.target,
                              self._flow_result, self.lang, self.display)

    def to_json(self, indent: int | None = 2) -> str:
        """The document as strict JSON text (UTF-8 characters kept), written natively."""
        if indent is not None and (type(indent) is not int or not 0 <= indent <= 64):
            import json

            return json.dumps(self._document(), ensure_ascii=False, indent=indent,
                              allow_nan=False)
        return describe_chart_json(self.profile, self.native, self.birth, self.target,
                                   self._flow_result, self.lang, self.display,
                                   indent).decode("utf-8")

    def to_text(self) -> str:
        """The chart as a text grid in the traditional layout."""
        from .text import render_text

        return render_text(self._document())

    def to_svg(self) -> str:
        """The chart as an SVG picture."""
        from .svg import render_svg

        return render_svg(self._document())

    def _document(self) -> dict:
        if self._doc is None:
            self._doc = describe_chart(self.profile, self.native, self.birth, self.target,
                                       self._flow_result, self.lang, self.display)
        return self._doc

    # -- flows -------------------------------------------------------------------------------

    def set_target(self, target: Moment | Mapping | str | os.PathLike | Any | None,
                   **civil: Any) -> Chart:
        """Lays the flows for a target moment (None removes them); returns self. The target
        is taken as `cast` takes it; a civil target is read with the civil keywords given
        here, else with those `cast` was given (the birth's zone, clock, ...)."""
        if target is None:
            self.native.truncate_flow(0)
            self.target, self._flow_result = None, None
        else:
            moment = _moment(target, "target", {**self.civil, **civil})
            self._flow_result = lay_flow(self.native, self.birth, moment)
            self.target = moment
        self._doc, self._palaces, self._flow = None, None, None
        return self

    @property
    def flow(self) -> Flow | None:
        """The flow layers for the target, or None without one."""
        doc = self._document()
        if doc["flow"] is None:
            return None
        if self._flow is None:
            f = doc["flow"]
            refs = _refs
            words = {s["id"]: s for s in doc["flow_stars"]}
            self._flow = Flow(
                self.target, f["result"], f["decade_palace"], f["small_limit_palace"],
                tuple(FlowLayer(
                    layer["level"], layer["level_name"], layer["name"], layer["life_palace"],
                    layer["palace"], layer["coordinate_stem"], layer["coordinate_branch"],
                    layer["ganzhi"], layer["ganzhi_zh"], refs(layer["transforms"]),
                    tuple(FlowStar(s["id"], words[s["id"]]["key"], words[s["id"]]["name"],
                                   s["branch"])
                          for s in layer["stars"]))
                    for layer in f["layers"]))
        return self._flow

    # -- the natal chart ---------------------------------------------------------------------

    @property
    def palaces(self) -> tuple[Palace, ...]:
        """The twelve palaces in palace order: life, siblings, ..., parents."""
        if self._palaces is None:
            doc = self._document()
            by_id = {s["id"]: s for s in doc["stars"]}
            self._palaces = tuple(
                Palace(p["index"], p["key"], p["name"], p["name_en"], p["branch"], p["stem"],
                       p["ganzhi"], p["ganzhi_zh"], p["is_body"],
                       tuple(_star(by_id[i]) for i in p["stars"]),
                       Decade(**p["decade"]), tuple(p["small_limit_ages"]))
                for p in doc["palaces"])
        return self._palaces

    def palace(self, which: int | str) -> Palace:
        """A palace by index (0..11), key ("life", "wealth", ...), name (命宫) or English name."""
        for p in self.palaces:
            if which in (p.index, p.key, p.name, p.name_en):
                return p
        raise KeyError(which)

    def palace_at(self, branch: int) -> Palace:
        """The palace standing on a branch (0 zi .. 11 hai)."""
        for p in self.palaces:
            if p.branch == branch:
                return p
        raise KeyError(branch)

    @property
    def life_palace(self) -> Palace:
        return self.palaces[0]

    @property
    def body_palace(self) -> Palace:
        return next(p for p in self.palaces if p.is_body)

    @property
    def stars(self) -> tuple[Star, ...]:
        """Every natal star, by id."""
        return tuple(sorted((s for p in self.palaces for s in p.stars), key=lambda s: s.id))

    def star(self, which: int | str) -> Star:
        """A natal star by id, key or display name."""
        for p in self.palaces:
            for s in p.stars:
                if which in (s.id, s.key, s.name):
                    return s
        raise KeyError(which)

    def __iter__(self) -> Iterator[Palace]:
        return iter(self.palaces)

    @property
    def gender(self) -> str:
        return self._document()["gender_name"]

    @property
    def bureau(self) -> Bureau:
        return Bureau(**self._document()["bureau"])

    @property
    def life_master(self) -> StarRef | None:
        return _ref(self._document()["life_master"])

    @property
    def body_master(self) -> StarRef | None:
        return _ref(self._document()["body_master"])

    @property
    def birth_transforms(self) -> Mapping[str, StarRef | None]:
        """The birth year's four transforms: "lu", "quan", "ke", "ji" to the star they mark."""
        return _refs(self._document()["birth_transforms"])

    @property
    def ziwei_branch(self) -> int:
        return self._document()["ziwei_branch"]

    @property
    def tianfu_branch(self) -> int:
        return self._document()["tianfu_branch"]

    def __repr__(self) -> str:
        doc = self._document()
        c = self.birth.civil_time
        text = (f"<ziwei.Chart {c[0]:04d}-{c[1]:02d}-{c[2]:02d} {c[3]:02d}:{c[4]:02d} "
                f"{doc['gender_name']}, life palace {self.life_palace.ganzhi_zh}, "
                f"{doc['bureau']['name']}")
        if self.target is not None:
            t = self.target.civil_time
            text += f", flows for {t[0]:04d}-{t[1]:02d}-{t[2]:02d} {t[3]:02d}:{t[4]:02d}"
        return text + ">"


def _ref(ref: dict | None) -> StarRef | None:
    return None if ref is None else StarRef(ref["id"], ref["key"], ref["name"])


def _refs(refs: dict) -> dict[str, StarRef | None]:
    return {k: _ref(v) for k, v in refs.items()}


def _star(s: dict) -> Star:
    return Star(s["id"], s["key"], s["name"], s["category_name"], s["branch"], s["palace"],
                s["brightness"], s["brightness_name"],
                tuple(Transform(t["kind"], t["source"], t["mark"]) for t in s["transforms"]))


# -- casting -------------------------------------------------------------------------------

_profiles: dict[tuple, Profile] = {}
_profiles_lock = threading.Lock()


def loaded_profiles() -> int:
    """How many profiles load_profile has loaded in this process (each only once)."""
    return len(_profiles)


def load_profile(path: str | os.PathLike | None = None,
                 selection: Mapping[str, Any] | None = None) -> Profile:
    """The profile at `path` (None: the standard one; a bare name: an installed profile, such
    as "zhongzhou") compiled for `selection`, loaded once per process and shared by later
    calls with the same arguments."""
    key = (str(resolve_profile_path(path).resolve()), _freeze(selection or {}))
    with _profiles_lock:
        profile = _profiles.get(key)
        if profile is None:
            profile = _profiles[key] = Profile(path, dict(selection or {}))
    return profile


def _freeze(value):
    if isinstance(value, Mapping):
        return tuple(sorted((k, _freeze(v)) for k, v in value.items()))
    return value


def _moment(value, kind: str, civil: Mapping[str, Any] | None = None,
            gender: int | str | None = None) -> Moment:
    """A Moment from any form the request model reads (request.read_moment)."""
    conventions = Conventions.read(civil or {})
    return read_moment(value, kind, conventions=conventions, gender=gender).moment


def cast(birth: Moment | Mapping | str | os.PathLike | Any = None, *,
         target: Moment | Mapping | str | os.PathLike | Any | None = None,
         lunar: str | None = None, leap: bool | str = False,
         profile: Profile | str | os.PathLike | None = None,
         selection: Mapping[str, Any] | None = None,
         gender: int | str | None = None, lang: str = "zh-Hans",
         display: Mapping[str, str] | None = None, **civil: Any) -> Chart:
    """Casts the chart of a birth and, with a target, lays its flows.

    birth, target: a `Moment`, a dict in the form of a birth or target file, the path of such
        a JSON file, or a civil date and time: a `datetime` (aware, or naive with `tz`) or
        text "YYYY-MM-DD HH:MM[:SS]", turned into the engine's facts by the calendar.
    lunar, leap: instead of birth, a lunar date and wall-clock time "YYYY-MM-DD HH:MM" and
        whether its month is a leap month.
    gender: 0 or "male", 1 or "female"; needed for a civil birth, else overrides the birth's.
    civil keywords (for civil input, birth and target alike): `tz` (an IANA zone such as
        "Asia/Shanghai" or a UTC offset such as "+08:00"), `longitude` (degrees east),
        `clock` ("civil", "mean_solar", "true_solar"), `late_rat_hour` ("next_day",
        "same_day"), `leap_month_flow` ("by_position", "by_number"), `fold` (0 or 1).
    profile: a `Profile`, an installed profile's name ("standard", "zhongzhou"), a profile
        path, or None for the standard profile (loaded once per process and selection).
    selection: the option selection when `profile` is not a Profile (see parse_option).
    lang: the names of stars, palaces, brightness levels, transforms and flow layers:
        "zh-Hans" (default), "zh-Hant", "en", "vi", "ko" or "ja".
    display: the choice of each display group of stars, such as {"jiekong": "split"}
        (截路 and 空亡 instead of 截空).

    Raises a ZiweiError subclass naming the field, the value and what is allowed."""
    unknown = set(civil) - set(CONVENTION_KEYWORDS)
    if unknown:
        raise TypeError(f"cast() got unexpected keyword arguments: {', '.join(sorted(unknown))}")
    if not isinstance(profile, Profile):
        profile = load_profile(profile, selection)
    elif selection:
        raise TypeError("selection applies only when profile is a path or None")
    conventions = Conventions.read(civil)
    if lunar is not None or birth is None or leap not in (False, None):
        # The flat form: the request model judges lunar, leap and a missing birth.
        request = read_fields({"born": birth, "lunar": lunar, "leap": leap or None,
                               "gender": gender}, conventions=conventions)
        birth_request = request.birth
    else:
        birth_request = read_moment(birth, "birth", conventions=conventions, gender=gender)
    target_request = None if target is None else read_moment(
        target, "target", conventions=conventions)
    # The requests themselves: two read from civil or lunar times are cast natively.
    native, flow = _cast_native(profile, birth_request, target_request)
    chart = Chart(profile, native, birth_request.moment,
                  None if target_request is None else target_request.moment, flow, lang, display)
    chart.civil = dict(civil)
    chart._document()  # a bad lang or display fails here, not at the first read
    return chart


def compare(birth: Moment | Mapping | str | os.PathLike | Any = None,
            against: Profile | str | os.PathLike = "zhongzhou", *,
            target: Moment | Mapping | str | os.PathLike | Any | None = None,
            lunar: str | None = None, leap: bool | str = False,
            profile: Profile | str | os.PathLike | None = None,
            selection: Mapping[str, Any] | None = None,
            gender: int | str | None = None, lang: str = "zh-Hans",
            display: Mapping[str, str] | None = None, **civil: Any) -> dict:
    """Where two profiles differ for one birth and target: every star, brightness,
    transform and master that lands differently when the chart is cast under `profile`
    (as `cast` takes it, with `selection`; the birth too, lunar or civil) and under
    `against` (an installed profile's name, "zhongzhou" by default, a profile path or a
    Profile; its default selection).

    Returns {"schema": "ziwei-compare/1", "profiles": [name, name], "lang", "differences":
    [{"kind", "layer", "key", "item", "values": [first, second]}, ...]} (see
    ziwei.comparison.compare_documents); ziwei.render_comparison prints it."""
    from .comparison import compare_profiles

    chart = cast(birth, target=target, lunar=lunar, leap=leap, profile=profile,
                 selection=selection, gender=gender, lang=lang, display=display, **civil)
    other = against if isinstance(against, Profile) else load_profile(against)
    return compare_profiles(chart.profile, other, chart.birth, chart.target, lang, display)


def document(birth, **kwargs) -> dict:
    """cast(...).to_dict() without keeping the chart."""
    chart = cast(birth, **kwargs)
    return chart._document()

