"""Shared by the robustness tests: the robust fixture profile, valid births and targets,
whole-object state snapshots and random values of every type."""

from __future__ import annotations

import math
import pathlib
import random
import shutil

ROBUST_DIR = pathlib.Path(__file__).parent / "fixtures" / "robust"
PROFILE = str(ROBUST_DIR / "profile.toml")
RULE_FILES = ("profile.toml", "stars.toml", "placements.toml", "brightness.toml",
              "sihua.toml", "masters.toml")

# The exceptions the module documents for bad arguments, bad facts and bad selections.
DOCUMENTED = (TypeError, ValueError, KeyError, IndexError, RuntimeError, OverflowError)

SELECTION_KEYS = ("placement_default", "brightness_default", "sihua_default", "masters",
                  "longevity", "placement", "brightness", "sihua")
OPTION_NAMES = ("option1", "reverse", "by_term_day", "by_month", "dim", "alt", "", "nope")
STAR_KEYS = ("ziwei", "tianfu", "lucun", "wenchang", "huoxing", "tianma", "changsheng",
             "yang", "liu_lucun", "liu_ma", "Ziwei", "")
STEMS = ("jia", "yi", "bing", "ding", "wu", "ji", "geng", "xin", "ren", "gui", "Jia")


def pillar(stem: int, branch: int) -> int:
    return stem * 16 + branch


# 2000-09-12 10:30, male: geng-chen year, lunar 8/15, si hour.
BIRTH = {
    "solar_pillars": [pillar(6, 4), pillar(1, 9), pillar(9, 9), pillar(3, 5)],
    "lunar_year": 2000, "lunar_month": 8, "lunar_day": 15, "lunar_is_leap": False,
    "lunar_month_name": 8, "solar_day_from_previous_jie": 6,
}
BIRTH_TIME = ((2451799, 0.6041666666666667), (2000, 9, 12, 10, 30, 0))

# 2024-02-20 12:00: jia-chen year, lunar 1/11, wu hour.
TARGET = {
    "solar_pillars": [pillar(0, 4), pillar(2, 2), pillar(0, 2), pillar(6, 6)],
    "lunar_year": 2024, "lunar_month": 1, "lunar_day": 11, "lunar_is_leap": False,
    "lunar_month_name": 1, "solar_day_from_previous_jie": 17, "lunar_month_sequence": 1,
}
TARGET_TIME = ((2460360, 0.6666666666666666), (2024, 2, 20, 12, 0, 0))


def times(core, pair):
    jd, civil = pair
    return core.SplitJulianDate(*jd), core.CalendarDateTime(*civil)


def copy_profile(tmp_path: pathlib.Path) -> pathlib.Path:
    """The robust profile in a folder of the test's own, for edits between reloads."""
    for name in RULE_FILES:
        shutil.copy(ROBUST_DIR / name, tmp_path / name)
    return tmp_path / "profile.toml"


def context_of(native, catalog, selection=None):
    return native.NativeZiweiContext(catalog._core_context_capsule(), selection or {})


def cast(core, context, facts=None, gender=0, **options):
    instant, civil = times(core, BIRTH_TIME)
    return context.create_chart(dict(BIRTH if facts is None else facts), instant, civil, gender,
                                **options)


def flow(core, chart, facts=None, time=TARGET_TIME, **options):
    instant, civil = times(core, time)
    return chart.set_flow(dict(TARGET if facts is None else facts), instant, civil, **options)


def valid_births(rng: random.Random, count: int):
    """(facts, instant, civil, gender, target facts, target instant, target civil) tuples that
    every fixture table can place: random pillars of the cycle, lunar dates 1..12 / 1..30."""
    out = []
    for _ in range(count):
        year = rng.randrange(1900, 2020)
        ys, yb = (year + 6) % 10, (year + 8) % 12
        pairs = [(ys, yb)] + [divmod_pair(rng.randrange(60)) for _ in range(3)]
        facts = {
            "solar_pillars": [pillar(s, b) for s, b in pairs],
            "lunar_year": year, "lunar_month": rng.randrange(1, 13),
            "lunar_day": rng.randrange(1, 31), "lunar_is_leap": False,
            "lunar_month_name": rng.randrange(1, 13),
            "solar_day_from_previous_jie": rng.randrange(1, 31),
        }
        jd = 2415021 + (year - 1900) * 365 + rng.randrange(300)
        civil = (year, 6, 1, rng.randrange(24), 0, 0)
        ty = year + rng.randrange(0, 90)
        ts, tb = (ty + 6) % 10, (ty + 8) % 12
        tpairs = [(ts, tb)] + [divmod_pair(rng.randrange(60)) for _ in range(3)]
        target = {
            "solar_pillars": [pillar(s, b) for s, b in tpairs],
            "lunar_year": ty, "lunar_month": rng.randrange(1, 13),
            "lunar_day": rng.randrange(1, 31), "lunar_is_leap": False,
            "lunar_month_name": 1, "solar_day_from_previous_jie": rng.randrange(1, 31),
            "lunar_month_sequence": rng.randrange(1, 14),
        }
        tjd = jd + (ty - year) * 366 + 1
        out.append((facts, (jd, 0.25), civil, rng.randrange(2), target, (tjd, 0.5),
                    (ty, 7, 1, rng.randrange(24), 0, 0)))
    return out


def divmod_pair(n: int):
    """Position n of the sexagenary cycle as (stem, branch)."""
    return n % 10, n % 12


# ---------------------------------------------------------------------------
# Observable state.

def context_state(context):
    count = context.star_count
    metadata = [context.star_metadata(s) for s in range(count)]
    return (context.generation, count, metadata,
            [context.find_star(m["key"]) for m in metadata],
            [context.find_star(k) for k in STAR_KEYS])


def chart_state(chart, star_count):
    """Everything a chart answers: natal members, then the whole flow stack."""
    stars = range(star_count + 2)
    natal = (
        chart.anchors(), chart.summary(),
        [chart.star_position(s) for s in stars], [chart.star_palace(s) for s in stars],
        [chart.brightness(s) for s in stars], [chart.transform_mask(s) for s in stars],
        [[chart.has_transform(s, m) for m in range(12)] for s in range(star_count)],
        [chart.palace_stars(b) for b in range(12)],
    )
    layers = [
        (chart.flow_layer_summary(i), [chart.flow_palace_stars(i, b) for b in range(12)],
         [chart.flow_star_position(i, s) for s in stars])
        for i in range(chart.flow_layer_count)
    ]
    return natal, chart.flow_layer_count, layers


# ---------------------------------------------------------------------------
# Random values.

class Indexable:
    """An int in disguise: the index protocol only."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def random_int(rng: random.Random) -> int:
    kind = rng.randrange(5)
    if kind == 0:
        return rng.randrange(-3, 16)
    if kind == 1:
        return rng.randrange(256)
    bits = rng.choice((7, 8, 15, 16, 31, 32, 63, 64, 65, 127, 200, 5000))
    edge = (1 << bits) + rng.randrange(-2, 3)
    return -edge if rng.random() < 0.4 else edge


def random_scalar(rng: random.Random):
    choice = rng.randrange(13)
    if choice <= 2:
        return random_int(rng)
    if choice == 3:
        return rng.choice((True, False))
    if choice == 4:
        return rng.choice((0.0, -0.0, 1.5, 3.0, 1e308, -1e308, math.inf, -math.inf, math.nan))
    if choice == 5:
        return None
    if choice == 6:
        return rng.choice(OPTION_NAMES + STAR_KEYS + STEMS)
    if choice == 7:
        return "".join(chr(rng.choice((0, 7, 65, 0x7F, 0xE9, 0x4E2D, 0xD800, 0x1F600)))
                       for _ in range(rng.randrange(6)))
    if choice == 8:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(6)))
    if choice == 9:
        return bytearray(b"ziwei")
    if choice == 10:
        return Indexable(random_int(rng))
    if choice == 11:
        return complex(1, 2)
    return object()


def random_value(rng: random.Random, depth: int = 0):
    """A value of a random type: scalars, containers nested a few levels, huge sequences,
    generators and iterators."""
    if depth > 2:
        return random_scalar(rng)
    choice = rng.randrange(12)
    if choice <= 4:
        return random_scalar(rng)
    n = rng.randrange(6)
    if choice == 5:
        return [random_value(rng, depth + 1) for _ in range(n)]
    if choice == 6:
        return tuple(random_int(rng) for _ in range(n))
    if choice == 7:
        return {random_scalar_key(rng): random_value(rng, depth + 1) for _ in range(n)}
    if choice == 8:
        return {rng.randrange(256) for _ in range(n)}
    if choice == 9:
        # Long enough to cost something, short enough to stay quick (and to be allocated:
        # see the huge-range regression test).
        return rng.choice(([0] * 200_000, range(10**6), bytes(100_000), "x" * 100_000,
                           {str(i): i for i in range(10_000)}))
    if choice == 10:
        items = [rng.randrange(256) for _ in range(n)]
        return (v for v in items)
    return iter([random_int(rng) for _ in range(n)])


def random_scalar_key(rng: random.Random):
    value = random_scalar(rng)
    try:
        hash(value)
    except TypeError:
        return str(value)
    return value


def mutate_dict(rng: random.Random, base: dict, keys) -> dict:
    """A copy of base with one to three keys set to random values, removed or added."""
    out = dict(base)
    for _ in range(rng.randrange(1, 4)):
        key = rng.choice(list(keys) + ["junk"])
        action = rng.randrange(5)
        if action == 0:
            out.pop(key, None)
        elif action == 1:
            out[key] = random_int(rng)
        else:
            out[key] = random_value(rng)
    return out
