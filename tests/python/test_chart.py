"""NativeZiweiChart natal members on the natal fixture profile."""

import gc
import re
import threading

import pytest

from natal_helpers import (DIMMED, LIU_LU, NATAL_STARS, NO_MASTERS_PROFILE, PROFILE, STAR_COUNT,
                           chart, context, create, facts, make_context, snapshot)

# The fixture birth: jia-zi year, life and body at branch 8, metal bureau, Ziwei 11, Tianfu 5.
ANCHORS = [0, 0, 2, 2, 4, 4, 6, 6,  # solar pillars
           0, 0, 2, 2, 4, 4, 6, 6,  # lunar pillars (derived)
           2, 11, 5,  # bureau, Ziwei, Tianfu
           8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 10, 9]  # palaces 0..11
POSITIONS = [11, 5, 4, 2, 3, 8, -1]
PALACES = [9, 3, 4, 6, 5, 0, -1]
BRIGHTNESS = [4, 3, 2, 0, 1, -1, -1]  # dimmed has no level anywhere; liu_lu stands nowhere
# Birth-year marks from jia; own and opposite marks from the palace stems of each branch.
MARKS = [0x212, 0x281, 0x424, 0x820, 0x428, 0, 0]


def exact(exception, message):
    return pytest.raises(exception, match="^" + re.escape(message) + "$")


def test_anchors(chart):
    assert chart.anchors() == ANCHORS


def test_summary(chart):
    summary = chart.summary()
    assert list(summary) == ["gender", "bureau", "body_palace", "life_master", "body_master",
                             "transforms", "palace_stems"]
    assert list(summary["transforms"]) == ["lu", "quan", "ke", "ji"]
    assert summary == {
        "gender": 0,
        "bureau": 2,
        "body_palace": 8,
        "life_master": 2,  # by life branch 8
        "body_master": 1,  # by lunar year branch 0
        "transforms": {"lu": 1, "quan": 0, "ke": 2, "ji": 4},
        "palace_stems": [2, 3, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1],
    }


def test_star_answers(chart):
    stars = range(STAR_COUNT)
    assert [chart.star_position(s) for s in stars] == POSITIONS
    assert [chart.star_palace(s) for s in stars] == PALACES
    assert [chart.brightness(s) for s in stars] == BRIGHTNESS
    assert [chart.transform_mask(s) for s in stars] == MARKS


def test_star_palace_agrees_with_the_anchors(chart):
    anchors = chart.anchors()
    for star in NATAL_STARS:
        assert anchors[19 + chart.star_palace(star)] == chart.star_position(star)


def test_palace_stars_hold_every_natal_star_once(chart):
    by_branch = [chart.palace_stars(b) for b in range(12)]
    assert by_branch[11] == [0]
    assert by_branch[0] == []
    assert all(ids == sorted(ids) for ids in by_branch)
    assert sorted(s for ids in by_branch for s in ids) == list(NATAL_STARS)
    for branch, ids in enumerate(by_branch):
        assert all(chart.star_position(s) == branch for s in ids)


def test_flow_star_is_not_in_the_natal_chart(chart):
    assert chart.star_position(LIU_LU) == -1
    assert chart.star_palace(LIU_LU) == -1
    assert chart.brightness(LIU_LU) == -1
    assert chart.transform_mask(LIU_LU) == 0


@pytest.mark.parametrize("star", [STAR_COUNT, STAR_COUNT + 5, 65535])
def test_ids_beyond_the_registry(chart, star):
    assert (chart.star_position(star), chart.star_palace(star), chart.brightness(star)) == (
        -1, -1, -1)
    assert chart.transform_mask(star) == 0
    assert chart.has_transform(star, 0) is False


@pytest.mark.parametrize("member", ["star_position", "star_palace", "brightness",
                                    "transform_mask"])
@pytest.mark.parametrize("bad", [65536, -1, 3.0, "1", None])
def test_star_argument_conversion(chart, member, bad):
    with pytest.raises(TypeError):
        getattr(chart, member)(bad)


def test_members_are_positional_only(chart):
    with pytest.raises(TypeError):
        chart.star_position(star=0)
    with pytest.raises(TypeError):
        chart.palace_stars(branch=0)


def test_palace_stars_branch_range(chart):
    assert chart.palace_stars(11) == [0]
    for branch in (12, 255):
        with exact(ValueError, "branch must be from 0 through 11"):
            chart.palace_stars(branch)
    for branch in (256, -1):
        with pytest.raises(TypeError):
            chart.palace_stars(branch)


def test_has_transform_matches_the_mask(chart):
    for star in range(STAR_COUNT):
        mask = chart.transform_mask(star)
        assert [chart.has_transform(star, m) for m in range(12)] == [
            bool(mask >> m & 1) for m in range(12)]


@pytest.mark.parametrize("mark", [12, -1, 2**31 - 1, -2**31])
def test_has_transform_mark_range(chart, mark):
    with exact(ValueError, "invalid Ziwei transform mark"):
        chart.has_transform(0, mark)
    with exact(ValueError, "invalid Ziwei transform mark"):
        chart.has_transform(STAR_COUNT + 5, mark)  # the mark is checked first


def test_has_transform_argument_conversion(chart):
    with pytest.raises(TypeError):
        chart.has_transform(0, 2**31)
    with pytest.raises(TypeError):
        chart.has_transform(0, 1.0)


def test_solar_year_boundaries(context, core):
    # Born after the lunar new year (jia-zi) but before spring begins (solar gui-hai).
    before_spring = facts(solar_pillars=[0x9B, 0x22, 0x44, 0x66])
    lunar = create(context, core, before_spring).summary()
    solar = create(context, core, before_spring, sihua_boundary=0, body_master_boundary=0,
                   wu_hu_dun_boundary=0).summary()
    assert lunar["transforms"] == {"lu": 1, "quan": 0, "ke": 2, "ji": 4}
    assert solar["transforms"] == {"lu": 3, "quan": 1, "ke": 4, "ji": 2}  # the gui row
    assert (lunar["body_master"], solar["body_master"]) == (1, 0)  # year branch 0 or 11
    assert lunar["palace_stems"] == [2, 3, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1]
    assert solar["palace_stems"] == [0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9]
    assert (lunar["bureau"], solar["bureau"]) == (2, 1)  # ren-shen metal, geng-shen wood


def test_chart_mode_moves_the_life_palace(context, core):
    assert create(context, core, chart_mode=2).anchors()[19] == 10
    moved = create(context, core, chart_mode=2)
    assert moved.star_position(DIMMED) == 10
    assert moved.summary()["life_master"] == 4  # by life branch 10


def test_chart_without_master_rules(native, core):
    summary = create(make_context(native, NO_MASTERS_PROFILE), core).summary()
    assert (summary["life_master"], summary["body_master"]) == (65535, 65535)


def test_chart_outlives_context_and_catalog(native, core):
    catalog = native.NativeZiweiDataCatalog(PROFILE)
    ctx = native.NativeZiweiContext(catalog._core_context_capsule(), {})
    made = create(ctx, core)
    before = snapshot(made)
    catalog.reload()
    assert snapshot(made) == before
    del ctx, catalog
    gc.collect()
    assert snapshot(made) == before


def test_create_chart_from_several_threads(context, core):
    expected = snapshot(create(context, core))
    threads_count, rounds = 6, 25
    barrier = threading.Barrier(threads_count)
    results = [[] for _ in range(threads_count)]

    def work(slot):
        barrier.wait()
        for _ in range(rounds):
            results[slot].append(snapshot(create(context, core)))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(threads_count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert [len(r) for r in results] == [rounds] * threads_count
    assert all(s == expected for r in results for s in r)
