"""Facts dicts, the natal fixture profile and chart snapshots for the natal tests."""

import pathlib

import pytest

NATAL_DIR = pathlib.Path(__file__).parent / "fixtures" / "natal"
PROFILE = str(NATAL_DIR / "profile.toml")
NO_MASTERS_PROFILE = str(NATAL_DIR / "no_masters.toml")

# Star ids of the fixture, in registry order; liu_lu is the only flow star.
ZIWEI, TIANFU, WENCHANG, SANTAI, QINGYANG, DIMMED, LIU_LU = range(7)
NATAL_STARS = range(6)
STAR_COUNT = 7

# Jia-zi year (solar and lunar), first month, day 1, hour wu (branch 6), third day after
# the solar term: life and body at branch 8 (ren-shen, metal bureau), Ziwei 11, Tianfu 5.
BIRTH = {
    "solar_pillars": [0x00, 0x22, 0x44, 0x66],
    "lunar_year": 1984,
    "lunar_month": 1,
    "lunar_day": 1,
    "lunar_is_leap": False,
    "lunar_month_name": 1,
    "solar_day_from_previous_jie": 3,
}

DROP = object()


def facts(**changes):
    """BIRTH with some keys replaced; a key given DROP is removed."""
    out = dict(BIRTH)
    for key, value in changes.items():
        if value is DROP:
            out.pop(key, None)
        else:
            out[key] = value
    return out


def times(core):
    return core.SplitJulianDate(2445731, 0.5), core.CalendarDateTime(1984, 2, 10, 12)


def make_context(native, profile=PROFILE, selection=None):
    catalog = native.NativeZiweiDataCatalog(profile)
    return native.NativeZiweiContext(catalog._core_context_capsule(), selection or {})


def create(context, core, birth=None, gender=0, **options):
    instant, civil = times(core)
    return context.create_chart(BIRTH if birth is None else birth, instant, civil, gender,
                                **options)


def snapshot(chart, star_count=STAR_COUNT):
    """Every natal answer of a chart, for comparing charts."""
    stars = range(star_count)
    return (
        chart.anchors(),
        chart.summary(),
        [chart.star_position(s) for s in stars],
        [chart.star_palace(s) for s in stars],
        [chart.brightness(s) for s in stars],
        [chart.transform_mask(s) for s in stars],
        [chart.palace_stars(b) for b in range(12)],
    )


@pytest.fixture(scope="module")
def context(native):
    return make_context(native)


@pytest.fixture(scope="module")
def chart(native, core, context):
    return create(context, core)
