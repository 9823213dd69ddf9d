"""Flow layers through NativeZiweiChart: set_flow, truncate_flow and the layer queries.

The fixture profile has natal stars ziwei, tianji, taiyang, wuqu (ids 0..3) and flow stars
that stand, in a layer with stem s and branch b, on: liu_stem s; liu_branch b + 3;
liu_gender b (gender 0) or b + 6 (gender 1); liu_stem_branch s + b (all mod 12). Stem s
transforms lu, quan, ke, ji onto natal stars s, s + 1, s + 2, s + 3 (mod 4).

The birth (1990, gender 0) has its life palace on zi, the fire bureau (6) and palace stems
4, 5, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3 by branch; 1990 is a yang year, so a male's decades run
forward and the first one starts in 1995.
"""

import pathlib

import pytest

PROFILE = pathlib.Path(__file__).parent / "fixtures" / "flow" / "profile.toml"
REMOVE = object()  # a facts key to leave out
FLOW_KEYS = ["liu_stem", "liu_branch", "liu_gender", "liu_stem_branch"]
BIRTH_INSTANT = (2448029, 0.5)

BIRTH = {
    "solar_pillars": [0x66, 0x75, 0x00, 0x55],  # geng-wu year, si hour
    "lunar_year": 1990,
    "lunar_month": 4,
    "lunar_day": 23,
    "lunar_is_leap": False,
    "lunar_month_name": 4,
    "solar_day_from_previous_jie": 12,
}

# 10 March 2024, 14:00: jia-chen year, ding-mao month, bing-yin day, xin-wei hour; lunar 2/1.
TARGET = {
    "solar_pillars": [0x04, 0x33, 0x22, 0x77],
    "lunar_year": 2024,
    "lunar_month": 2,
    "lunar_day": 1,
    "lunar_is_leap": False,
    "lunar_month_name": 2,
    "solar_day_from_previous_jie": 5,
    "lunar_month_sequence": 2,
}
TARGET_INSTANT = (2460380, 0.25)
TARGET_CIVIL = (2024, 3, 10, 14)

EXPECTED_RESULT = {
    "effective_birth_year": 1990,
    "effective_target_year": 2024,
    "target_month": 2,
    "target_month_sequence": 2,
    "target_month_building_branch": 3,
    "target_day": 1,
    "target_hour_index": 7,
    "target_rat_hour_segment": 0,
    "target_month_is_leap": False,
    "decade": {
        "index": 3,
        "start_age": 26,
        "end_age": 35,
        "start_year": 2015,
        "end_year": 2024,
        "is_childhood": False,
        "life_palace": 2,
    },
    "small_limit": {"virtual_age": 35, "stem": 4, "branch": 2},
}

# (stem, branch) of the decade, yearly, monthly, daily and hourly layers of TARGET.
EXPECTED_LAYERS = [(4, 2), (0, 4), (3, 7), (2, 7), (7, 2)]


@pytest.fixture(scope="module")
def context(native):
    catalog = native.NativeZiweiDataCatalog(str(PROFILE))
    return native.NativeZiweiContext(catalog=catalog._core_context_capsule(), selection={})


@pytest.fixture(scope="module")
def flow_ids(context):
    return [context.find_star(key) for key in FLOW_KEYS]


@pytest.fixture
def make_chart(context, core):
    def make(gender=0):
        return context.create_chart(
            dict(BIRTH), core.SplitJulianDate(*BIRTH_INSTANT),
            core.CalendarDateTime(1990, 5, 17, 10), gender)

    return make


@pytest.fixture
def chart(make_chart):
    return make_chart()


@pytest.fixture
def set_flow(core):
    """Calls chart.set_flow on TARGET with some facts keys changed (REMOVE drops one)."""

    def call(chart, instant=TARGET_INSTANT, civil=TARGET_CIVIL, **kwargs):
        facts = dict(TARGET)
        for key in list(kwargs):
            if key in TARGET or key.startswith("lunar_") or key.startswith("effective_"):
                value = kwargs.pop(key)
                if value is REMOVE:
                    facts.pop(key, None)
                else:
                    facts[key] = value
        return chart.set_flow(
            facts, core.SplitJulianDate(*instant), core.CalendarDateTime(*civil), **kwargs)

    return call


def summaries(chart):
    return [chart.flow_layer_summary(i) for i in range(chart.flow_layer_count)]


def flow_positions(stem, branch, gender=0):
    return [stem, (branch + 3) % 12, branch if gender == 0 else (branch + 6) % 12,
            (stem + branch) % 12]


# set_flow: result and layers


def test_result_values_and_key_order(chart, set_flow):
    result = set_flow(chart)
    assert result == EXPECTED_RESULT
    assert list(result) == list(EXPECTED_RESULT)
    assert list(result["decade"]) == list(EXPECTED_RESULT["decade"])
    assert list(result["small_limit"]) == list(EXPECTED_RESULT["small_limit"])
    assert type(result["target_month_is_leap"]) is bool
    assert type(result["decade"]["is_childhood"]) is bool


def test_layers_carry_their_coordinates_and_transforms(chart, set_flow):
    set_flow(chart)
    assert chart.flow_layer_count == 5
    for level, (summary, (stem, branch)) in enumerate(zip(summaries(chart), EXPECTED_LAYERS)):
        assert list(summary) == ["level", "life_palace", "coordinate_stem",
                                 "coordinate_branch", "transforms"]
        assert list(summary["transforms"]) == ["lu", "quan", "ke", "ji"]
        assert summary == {
            "level": level,
            "life_palace": branch,
            "coordinate_stem": stem,
            "coordinate_branch": branch,
            "transforms": {"lu": stem % 4, "quan": (stem + 1) % 4, "ke": (stem + 2) % 4,
                           "ji": (stem + 3) % 4},
        }


@pytest.mark.parametrize("gender, decade_branch, small_limit_branch", [(0, 2, 2), (1, 10, 6)])
def test_flow_stars_follow_each_layers_stem_branch_and_gender(make_chart, set_flow, flow_ids,
                                                              gender, decade_branch,
                                                              small_limit_branch):
    # A yang year runs a woman's decades and small limit backward.
    chart = make_chart(gender)
    result = set_flow(chart)
    assert result["decade"]["life_palace"] == decade_branch
    assert result["small_limit"]["branch"] == small_limit_branch
    for level, summary in enumerate(summaries(chart)):
        stem, branch = summary["coordinate_stem"], summary["life_palace"]
        expected = flow_positions(stem, branch, gender)
        assert [chart.flow_star_position(level, s) for s in flow_ids] == expected
        by_branch = {b: chart.flow_palace_stars(level, b) for b in range(12)}
        for star, where in zip(flow_ids, expected):
            assert star in by_branch[where]
        assert sorted(s for stars in by_branch.values() for s in stars) == sorted(flow_ids)
        assert all(stars == sorted(stars) for stars in by_branch.values())


def test_natal_stars_never_stand_in_a_layer(chart, set_flow, context):
    set_flow(chart)
    natal = [context.find_star(k) for k in ["ziwei", "tianji", "taiyang", "wuqu"]]
    for level in range(chart.flow_layer_count):
        assert [chart.flow_star_position(level, s) for s in natal] == [-1] * 4
        for b in range(12):
            assert not set(chart.flow_palace_stars(level, b)) & set(natal)


def test_set_flow_leaves_the_natal_chart_alone(chart, set_flow, flow_ids):
    before = (chart.anchors(), chart.summary(), [chart.palace_stars(b) for b in range(12)])
    set_flow(chart)
    assert (chart.anchors(), chart.summary(), [chart.palace_stars(b) for b in range(12)]) == before
    assert [chart.star_position(s) for s in flow_ids] == [-1] * 4


def test_childhood_years_under_both_strategies(chart, set_flow):
    # 1993 is age 4 of a fire bureau: palace 2 (branch 10) by fixed offsets, or three
    # branches forward of the life palace in the decade direction.
    for strategy, branch in [(0, 10), (1, 3)]:
        result = set_flow(chart, lunar_year=1993, childhood_strategy=strategy)
        assert result["decade"] == {"index": 0, "start_age": 4, "end_age": 4,
                                    "start_year": 1993, "end_year": 1993,
                                    "is_childhood": True, "life_palace": branch}
        assert chart.flow_layer_summary(0)["life_palace"] == branch


def test_first_decade_starts_at_the_bureau_age(chart, set_flow):
    result = set_flow(chart, lunar_year=1995)
    assert result["decade"] == {"index": 1, "start_age": 6, "end_age": 15, "start_year": 1995,
                                "end_year": 2004, "is_childhood": False, "life_palace": 0}
    assert result["small_limit"]["virtual_age"] == 6


# set_flow: lunar request keys


@pytest.mark.parametrize("sequence, month, reported, branch, leap", [
    (1, 1, 1, 2, False),
    (11, 1, 11, 0, False),
    (12, 1, 12, 1, False),
    (13, 1, 13, 2, False),
    (14, 1, 13, 2, True),  # above 13: a leap twelfth month
])
def test_month_sequence_sets_the_building_branch(chart, set_flow, sequence, month, reported,
                                                 branch, leap):
    result = set_flow(chart, lunar_month=month, lunar_month_sequence=sequence)
    assert result["target_month_sequence"] == reported
    assert result["target_month_building_branch"] == branch
    assert result["target_month_is_leap"] is leap
    assert result["target_month"] == (12 if sequence > 13 else month)


def test_month_13_reads_as_12(chart, set_flow):
    result = set_flow(chart, lunar_month=13, lunar_month_sequence=13,
                      effective_lunar_year=2024, effective_lunar_month=12)
    assert (result["target_month"], result["target_month_sequence"]) == (12, 13)


def test_building_branch_sets_the_monthly_stem(chart, set_flow):
    # A jia year's months from yin take stems bing onward; the palace follows the sequence.
    for absent in [REMOVE, None]:
        result = set_flow(chart, lunar_month_building_branch=absent)
        assert result["target_month_building_branch"] == 3
        assert chart.flow_layer_summary(2)["coordinate_stem"] == 3
    for building_branch, stem in [(2, 2), (5, 5), (0, 2)]:
        result = set_flow(chart, lunar_month_building_branch=building_branch)
        assert result["target_month_building_branch"] == building_branch
        assert chart.flow_layer_summary(2)["coordinate_stem"] == stem
        assert chart.flow_layer_summary(2)["life_palace"] == 7


def test_lunar_request_key_errors(chart, set_flow):
    with pytest.raises(KeyError, match="lunar_month_sequence"):
        set_flow(chart, lunar_month_sequence=REMOVE)
    with pytest.raises(ValueError, match="^lunar_month_building_branch must be from 0 through 11$"):
        set_flow(chart, lunar_month_building_branch=12)
    for bad in [{"lunar_month_building_branch": -1}, {"lunar_month_building_branch": "2"},
                {"lunar_month_sequence": 256}, {"lunar_month_sequence": "2"}]:
        with pytest.raises(RuntimeError, match="^Unable to cast Python instance"):
            set_flow(chart, **bad)
    assert chart.flow_layer_count == 0


def test_rat_hour_segments(chart, set_flow):
    zi_hour = [0x04, 0x33, 0x22, 0x40]  # wu-zi hour
    cases = [(0, 23, 1), (0, 0, 1), (1, 23, 3), (1, 0, 2), (-5, 22, 2)]
    for mode, hour, segment in cases:
        result = set_flow(chart, civil=(2024, 3, 10, hour), solar_pillars=zi_hour,
                          rat_hour_mode=mode)
        assert (result["target_hour_index"], result["target_rat_hour_segment"]) == (0, segment)
        assert chart.flow_layer_summary(4)["life_palace"] == chart.flow_layer_summary(3)[
            "life_palace"]
    assert set_flow(chart, rat_hour_mode=1)["target_rat_hour_segment"] == 0


# set_flow: solar boundary


def test_solar_boundary_counts_solar_years_months_and_days(chart, set_flow):
    result = set_flow(chart, boundary=0, lunar_month_sequence=REMOVE)
    assert result["effective_birth_year"] == 1990
    assert result["effective_target_year"] == 2024
    assert (result["target_month"], result["target_month_sequence"]) == (2, 2)
    assert result["target_month_building_branch"] == 3
    assert result["target_month_is_leap"] is False
    assert result["target_day"] == 5
    # The month stem follows the mao branch: jia year, second month, ding.
    assert chart.flow_layer_summary(2)["coordinate_stem"] == 3


@pytest.mark.parametrize("civil_year, pillars, effective_year, month", [
    (2024, [0x93, 0x11, 0x22, 0x77], 2023, 12),  # 5 January 2024, still gui-mao, chou month
    (2024, [0x04, 0x22, 0x22, 0x77], 2024, 1),  # 10 February 2024, jia-chen, yin month
])
def test_solar_year_around_the_spring_term(chart, set_flow, civil_year, pillars,
                                           effective_year, month):
    result = set_flow(chart, boundary=0, civil=(civil_year, 1, 5, 14), solar_pillars=pillars)
    assert result["effective_target_year"] == effective_year
    assert result["target_month"] == month


def test_solar_boundary_failures(chart, set_flow):
    assert set_flow(chart, boundary=0, solar_day_from_previous_jie=32)["target_day"] == 32
    with pytest.raises(RuntimeError, match="^Ziwei solar flow day exceeds 32 days$"):
        set_flow(chart, boundary=0, solar_day_from_previous_jie=33)
    with pytest.raises(RuntimeError, match="^Ziwei solar year does not match its year pillar$"):
        set_flow(chart, boundary=0, civil=(2026, 3, 10, 14))
    assert chart.flow_layer_count == 5


# set_flow: argument checks and all-or-nothing


@pytest.mark.parametrize("deepest", [0, 1, 2, 3, 4])
def test_deepest_level_sets_the_layer_count(chart, set_flow, deepest):
    result = set_flow(chart, deepest_level=deepest)
    assert chart.flow_layer_count == deepest + 1
    assert [s["level"] for s in summaries(chart)] == list(range(deepest + 1))
    assert result == EXPECTED_RESULT


@pytest.mark.parametrize("kwargs", [
    {"deepest_level": 5}, {"deepest_level": -1}, {"boundary": 2}, {"boundary": -1},
    {"childhood_strategy": 2}, {"childhood_strategy": -1},
])
def test_invalid_arguments(chart, set_flow, kwargs):
    with pytest.raises(ValueError, match="^invalid Ziwei flow request$"):
        set_flow(chart, **kwargs)


@pytest.mark.parametrize("instant, accepted", [
    (BIRTH_INSTANT, True),
    ((BIRTH_INSTANT[0], BIRTH_INSTANT[1] + 0.1), True),
    ((BIRTH_INSTANT[0] + 1, 0.0), True),
    ((BIRTH_INSTANT[0], BIRTH_INSTANT[1] - 0.1), False),
    ((BIRTH_INSTANT[0] - 1, 0.9), False),
])
def test_target_instant_not_before_birth(chart, set_flow, instant, accepted):
    if accepted:
        set_flow(chart, instant=instant)
        assert chart.flow_layer_count == 5
    else:
        with pytest.raises(ValueError, match="^invalid Ziwei flow request$"):
            set_flow(chart, instant=instant)
        assert chart.flow_layer_count == 0


def test_target_year_before_birth_year(chart, set_flow):
    with pytest.raises(ValueError, match="^flow target is before the Ziwei birth year$"):
        set_flow(chart, lunar_year=1989)
    assert set_flow(chart, lunar_year=1990)["small_limit"]["virtual_age"] == 1


@pytest.mark.parametrize("keys, step", [
    # Effective values given, so the facts reader lets these lunar dates through.
    ({"lunar_month": 0}, "Ziwei monthly flow"),
    ({"lunar_month_sequence": 0}, "Ziwei monthly flow"),
    ({"lunar_day": 0}, "Ziwei daily flow"),
    ({"lunar_day": 33}, "Ziwei daily flow"),
])
def test_coordinates_are_checked_whatever_the_deepest_level(chart, set_flow, keys, step):
    set_flow(chart, deepest_level=2)
    before = summaries(chart)
    with pytest.raises(RuntimeError, match=f"^{step}: invalid argument$"):
        set_flow(chart, deepest_level=0, effective_lunar_year=2024, effective_lunar_month=2,
                 **keys)
    assert summaries(chart) == before


def test_failed_set_flow_keeps_the_previous_stack(chart, set_flow):
    set_flow(chart)
    before = summaries(chart)
    failures = [
        ({"deepest_level": 7}, ValueError),
        ({"lunar_month_sequence": REMOVE}, KeyError),
        ({"solar_pillars": [0x04, 0x33, 0x22]}, ValueError),
        ({"lunar_year": 1989}, ValueError),
        ({"lunar_day": 0, "effective_lunar_year": 2024, "effective_lunar_month": 2},
         RuntimeError),
    ]
    for kwargs, error in failures:
        with pytest.raises(error):
            set_flow(chart, **kwargs)
        assert summaries(chart) == before


def test_second_set_flow_replaces_the_stack(chart, set_flow):
    set_flow(chart)
    set_flow(chart, lunar_year=2025, deepest_level=1)
    assert chart.flow_layer_count == 2
    # 2025 is yi-si.
    assert chart.flow_layer_summary(1)["coordinate_stem"] == 1
    assert chart.flow_layer_summary(1)["life_palace"] == 5
    with pytest.raises(IndexError, match="^flow layer is not present$"):
        chart.flow_layer_summary(2)


# truncate_flow and the queries


@pytest.mark.parametrize("deepest, first_removed, left", [
    (4, 0, 0), (4, 4, 4), (4, 2, 2), (1, 3, 2), (1, 2, 2), (0, 1, 1),
])
def test_truncate_flow(chart, set_flow, deepest, first_removed, left):
    set_flow(chart, deepest_level=deepest)
    kept = summaries(chart)[:left]
    assert chart.truncate_flow(first_removed) is None
    assert chart.flow_layer_count == left
    assert summaries(chart) == kept


def test_truncate_flow_rejects_non_levels(chart, set_flow):
    chart.truncate_flow(0)  # an empty stack stays empty
    set_flow(chart)
    for bad in [5, -1, 2**31 - 1]:
        with pytest.raises(ValueError, match="^first_removed_level must be a ZiweiFlowLevel$"):
            chart.truncate_flow(bad)
    with pytest.raises(TypeError):
        chart.truncate_flow(2**31)
    with pytest.raises(TypeError):
        chart.truncate_flow(first_removed_level=1)
    assert chart.flow_layer_count == 5


def test_flow_layer_count_is_a_read_only_property(chart, set_flow):
    assert chart.flow_layer_count == 0
    with pytest.raises(TypeError):
        chart.flow_layer_count()
    with pytest.raises(AttributeError):
        chart.flow_layer_count = 3


def test_queries_on_missing_layers(chart, set_flow, flow_ids):
    for query in [lambda i: chart.flow_layer_summary(i),
                  lambda i: chart.flow_star_position(i, flow_ids[0]),
                  lambda i: chart.flow_palace_stars(i, 0)]:
        for index in [0, -1]:
            with pytest.raises(IndexError, match="^flow layer is not present$"):
                query(index)
    set_flow(chart, deepest_level=0)
    for query in [lambda: chart.flow_layer_summary(1),
                  lambda: chart.flow_star_position(1, flow_ids[0]),
                  lambda: chart.flow_palace_stars(1, 12)]:  # the layer is checked first
        with pytest.raises(IndexError, match="^flow layer is not present$"):
            query()


def test_query_argument_domains(chart, set_flow, context):
    set_flow(chart, deepest_level=0)
    with pytest.raises(ValueError, match="^branch must be from 0 through 11$"):
        chart.flow_palace_stars(0, 12)
    assert chart.flow_palace_stars(0, 11) == []
    for star in [context.star_count, 65535]:
        assert chart.flow_star_position(0, star) == -1
    for call in [lambda: chart.flow_palace_stars(0, 256),
                 lambda: chart.flow_palace_stars(0, -1),
                 lambda: chart.flow_star_position(0, 65536),
                 lambda: chart.flow_star_position(0, 1.0),
                 lambda: chart.flow_layer_summary(layer=0)]:
        with pytest.raises(TypeError):
            call()


def test_flow_members_in_registration_order(native):
    members = ["set_flow", "truncate_flow", "flow_layer_count", "flow_star_position",
               "flow_layer_summary", "flow_palace_stars"]
    registered = list(native.NativeZiweiChart.__dict__)
    assert [m for m in registered if m in members] == members
    assert registered.index("has_transform") < registered.index("set_flow")


def test_set_flow_takes_keywords(chart, core):
    result = chart.set_flow(
        facts=dict(TARGET), instant_utc=core.SplitJulianDate(*TARGET_INSTANT),
        virtual_time=core.CalendarDateTime(*TARGET_CIVIL), boundary=1, rat_hour_mode=0,
        childhood_strategy=0, deepest_level=3)
    assert result == EXPECTED_RESULT
    assert chart.flow_layer_count == 4
