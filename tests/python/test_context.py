"""NativeZiweiContext: construction from a capsule and a selection, star queries, and
create_chart with its facts-dict and option errors."""

import gc
import re

import pytest

from natal_helpers import (BIRTH, DROP, NO_MASTERS_PROFILE, PROFILE, STAR_COUNT, ZIWEI, context,
                           create, facts, snapshot, times)

CAST_ERROR = ("Unable to cast Python instance of type <class '{}'> to C++ type '?' "
              "(#define PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug mode for details)")


def exact(exception, message):
    return pytest.raises(exception, match="^" + re.escape(message) + "$")


def cast_error(type_name):
    return exact(RuntimeError, CAST_ERROR.format(type_name))


@pytest.fixture(scope="module")
def catalog(native):
    return native.NativeZiweiDataCatalog(PROFILE)


def new_context(native, catalog, selection):
    return native.NativeZiweiContext(catalog._core_context_capsule(), selection)


# Construction and the selection dict


def test_empty_selection_compiles_defaults(native, catalog):
    ctx = new_context(native, catalog, {})
    assert ctx.generation == catalog.generation
    assert ctx.star_count == STAR_COUNT


def test_keyword_arguments(native, catalog):
    ctx = native.NativeZiweiContext(catalog=catalog._core_context_capsule(), selection={})
    assert ctx.star_count == STAR_COUNT


def ziwei_branch(native, core, catalog, selection):
    return create(new_context(native, catalog, selection), core).star_position(ZIWEI)


@pytest.mark.parametrize("selection", [
    {},
    {"placement_default": None},
    {"placement_default": ""},
    {"placement": None},
    {"placement": {}},
    {"unread": 5, "Placement": 3},  # keys the context does not read are ignored
])
def test_selections_that_mean_the_defaults(native, core, catalog, selection):
    assert ziwei_branch(native, core, catalog, selection) == 11


@pytest.mark.parametrize("selection", [
    {"placement": {"ziwei": "option2"}},
    {"placement": [("ziwei", "option2")]},  # through dict(...)
    {"placement": (("ziwei", "option2"),)},
    {"placement": {b"ziwei": bytearray(b"option2")}},  # bytes and bytearray as raw bytes
    # Keys that convert to the same string: the later entry wins.
    {"placement": {"ziwei": "option1", b"ziwei": "option2"}},
])
def test_selections_that_choose_option2(native, core, catalog, selection):
    assert ziwei_branch(native, core, catalog, selection) == 5


def test_selection_read_through_the_dicts_own_get(native, core, catalog):
    class Selection(dict):
        def get(self, key, default=None):
            return {"ziwei": "option2"} if key == "placement" else default

    assert ziwei_branch(native, core, catalog, Selection()) == 5


def test_sihua_and_masters_selection(native, core, catalog):
    ctx = new_context(native, catalog, {"sihua": {"jia": "option2"}, "masters": "option2"})
    summary = create(ctx, core).summary()
    assert summary["transforms"] == {"lu": 0, "quan": 0, "ke": 0, "ji": 0}
    assert (summary["life_master"], summary["body_master"]) == (5, 3)


@pytest.mark.parametrize("selection, type_name", [
    ({"masters": 3}, "int"),
    ({"longevity": 1.5}, "float"),
    ({"placement": {"ziwei": 2}}, "int"),
    ({"placement": {5: "option2"}}, "int"),
    ({"brightness": {1: 2.0}}, "float"),  # the value is converted before the key
    ({"sihua": {"jia": None}}, "NoneType"),
])
def test_non_string_selection_values(native, catalog, selection, type_name):
    with cast_error(type_name):
        new_context(native, catalog, selection)


def test_map_value_refused_by_the_dict_constructor(native, catalog):
    with pytest.raises(TypeError):
        new_context(native, catalog, {"placement": 5})
    with pytest.raises(ValueError):
        new_context(native, catalog, {"sihua": ["jia"]})


@pytest.mark.parametrize("selection, message", [
    ({"placement": {"nosuch": "option1"}}, "overrides.placement.nosuch: unknown star key"),
    ({"placement": {"jia": "option1"}}, "overrides.placement.jia: unknown star key"),
    ({"sihua": {"Jia": "option1"}}, "overrides.sihua.Jia: unknown stem key"),
    ({"placement": {"ziwei": "option9"}}, "placement.ziwei: missing selected option 'option9'"),
    ({"masters": "option9"}, "masters: missing selected option 'option9'"),
])
def test_compile_errors(native, catalog, selection, message):
    with exact(RuntimeError, PROFILE + ": " + message):
        new_context(native, catalog, selection)


def test_masters_without_master_rules(native):
    catalog = native.NativeZiweiDataCatalog(NO_MASTERS_PROFILE)
    with exact(RuntimeError,
               NO_MASTERS_PROFILE + ": overrides.masters: masters resource is not available"):
        new_context(native, catalog, {"masters": "option1"})


def test_argument_types(native, catalog):
    capsule = catalog._core_context_capsule()
    with pytest.raises(TypeError):
        native.NativeZiweiContext(object(), {})
    with pytest.raises(TypeError):
        native.NativeZiweiContext(capsule, [("masters", "option1")])
    import datetime

    with pytest.raises(ValueError):
        native.NativeZiweiContext(datetime.datetime_CAPI, {})  # a capsule of another name


# Lifetime


def test_context_outlives_its_catalog_and_reload(native, core):
    catalog = native.NativeZiweiDataCatalog(PROFILE)
    old = new_context(native, catalog, {})
    generation = old.generation
    before = snapshot(create(old, core))
    catalog.reload()
    assert catalog.generation > generation
    assert old.generation == generation
    fresh = new_context(native, catalog, {})
    assert fresh.generation == catalog.generation
    del catalog
    gc.collect()
    assert old.star_count == STAR_COUNT
    assert snapshot(create(old, core)) == before


# Star queries


def test_find_star(context):
    assert [context.find_star(k) for k in ("ziwei", "liu_lu", "ZiWei", "", "nosuch")] == [
        0, 6, -1, -1, -1]
    assert context.find_star(b"tianfu") == 1
    with pytest.raises(TypeError):
        context.find_star(key="ziwei")
    with pytest.raises(TypeError):
        context.find_star(3)


def test_star_metadata(context):
    assert context.star_metadata(0) == {"id": 0, "key": "ziwei", "category": 0}
    assert list(context.star_metadata(4)) == ["id", "key", "category"]
    assert context.star_metadata(4)["category"] == 3  # "bad" is malefic
    assert context.star_metadata(STAR_COUNT - 1) == {"id": 6, "key": "liu_lu", "category": 4}
    with exact(IndexError, "vector::_M_range_check: __n (which is 7) >= this->size() "
                           "(which is 7)"):
        context.star_metadata(STAR_COUNT)
    for bad in (65536, -1, 1.0, "0"):
        with pytest.raises(TypeError):
            context.star_metadata(bad)


# create_chart: arguments and options


def test_create_chart_with_keywords(context, core):
    instant, civil = times(core)
    made = context.create_chart(facts=BIRTH, instant_utc=instant, virtual_time=civil, gender=1,
                                rat_hour_mode=0, leap_month_strategy=2, chart_mode=0,
                                wu_hu_dun_boundary=1, sihua_boundary=1, body_master_boundary=1)
    assert made.summary()["gender"] == 1


def test_time_arguments(context, core):
    instant, civil = times(core)
    # pybind11 3 turns its reference-cast error for None into "no matching overload".
    with pytest.raises(TypeError):
        context.create_chart(BIRTH, None, civil, 0)
    with pytest.raises(TypeError):
        context.create_chart(BIRTH, instant, None, 0)
    with pytest.raises(TypeError):
        context.create_chart(BIRTH, civil, instant, 0)
    with pytest.raises(TypeError):
        context.create_chart(list(BIRTH.items()), instant, civil, 0)


@pytest.mark.parametrize("options", [
    {"chart_mode": 3},
    {"wu_hu_dun_boundary": 2},
    {"sihua_boundary": 2},
    {"body_master_boundary": 2},
    {"chart_mode": -1},
    # Above 255: not cut to the low byte (257 would be mode 1, 256 a valid boundary 0).
    {"chart_mode": 257},
    {"chart_mode": 256},
    {"wu_hu_dun_boundary": 256},
    {"sihua_boundary": 257},
    {"body_master_boundary": 256},
    {"body_master_boundary": 2**31 - 1},
    {"sihua_boundary": -255},
])
def test_options_out_of_range(context, core, options):
    with exact(RuntimeError, "ZiweiContext.compute_anchors: invalid argument"):
        create(context, core, **options)


def test_rat_hour_mode_has_no_natal_effect(context, core):
    assert snapshot(create(context, core, rat_hour_mode=7)) == snapshot(create(context, core))


def test_charts_from_one_context_are_equal_and_independent(context, core):
    first, second = create(context, core), create(context, core)
    assert first is not second
    assert snapshot(first) == snapshot(second)
    first.palace_stars(0).append(99)  # results are fresh objects
    assert snapshot(first) == snapshot(second)


def test_failed_create_chart_leaves_the_context(context, core):
    before = snapshot(create(context, core))
    with pytest.raises(ValueError):
        create(context, core, facts(solar_pillars=[0, 0, 0]))
    with pytest.raises(RuntimeError):
        create(context, core, chart_mode=9)
    assert snapshot(create(context, core)) == before


def test_natal_evaluation_failure(context, core):
    # santai is placed by the day since the solar term, which has no index for day 0.
    with exact(RuntimeError, "ZiweiContext.create_chart: invalid argument"):
        create(context, core, facts(solar_day_from_previous_jie=0))
    with exact(RuntimeError, "ZiweiContext.create_chart: invalid argument"):
        create(context, core, facts(solar_day_from_previous_jie=33))
    assert create(context, core, facts(solar_day_from_previous_jie=32)).star_position(3) == 7


@pytest.mark.parametrize("gender", [2, 256, 257, -1, -256, 2**31 - 1])
def test_gender_out_of_range_fails_in_evaluation(context, core, gender):
    # 256 and 257 would cast a male and a female chart if only the low byte counted.
    with exact(RuntimeError, "ZiweiContext.create_chart: invalid argument"):
        create(context, core, gender=gender)


# create_chart: the facts dict


@pytest.mark.parametrize("key", [
    "solar_pillars", "lunar_year", "lunar_month", "lunar_day", "lunar_is_leap",
    "lunar_month_name", "solar_day_from_previous_jie"])
def test_missing_required_key(context, core, key):
    with pytest.raises(KeyError) as caught:
        create(context, core, facts(**{key: DROP}))
    assert caught.value.args == (key,)


@pytest.mark.parametrize("changes, type_name", [
    ({"solar_pillars": "abcd"}, "str"),  # a type error, not a length error
    ({"solar_pillars": b"\x00\x22\x44\x66"}, "bytes"),
    ({"solar_pillars": [0, 0x22, 0x44, 256]}, "list"),
    ({"solar_pillars": [0, 0x22, 0x44, -1]}, "list"),
    ({"solar_pillars": 5}, "int"),
    ({"lunar_year": "1984"}, "str"),
    ({"lunar_year": 2**31}, "int"),
    ({"lunar_month": 256}, "int"),
    ({"lunar_day": 1.0}, "float"),
    ({"lunar_is_leap": "no"}, "str"),
    ({"lunar_month_name": None}, "NoneType"),
    ({"solar_day_from_previous_jie": 65536}, "int"),
    ({"effective_lunar_year": "1984", "effective_lunar_month": 1}, "str"),
    ({"effective_lunar_year": 1984, "effective_lunar_month": 256}, "int"),
    ({"lunar_pillars": "abcd"}, "str"),
])
def test_wrong_types(context, core, changes, type_name):
    with cast_error(type_name):
        create(context, core, facts(**changes))


@pytest.mark.parametrize("changes, message", [
    ({"solar_pillars": [0, 0x22, 0x44]}, "solar_pillars must have four values"),
    ({"solar_pillars": [0, 0x22, 0x44, 0x66, 0]}, "solar_pillars must have four values"),
    ({"solar_pillars": []}, "solar_pillars must have four values"),
    ({"solar_pillars": [0x01, 0x22, 0x44, 0x66]}, "solar_pillars contains invalid Ganzhi values"),
    ({"solar_pillars": [0xA0, 0x22, 0x44, 0x66]}, "solar_pillars contains invalid Ganzhi values"),
    ({"solar_pillars": [0x00, 0x22, 0x44, 0xFF]}, "solar_pillars contains invalid Ganzhi values"),
    ({"solar_pillars": [0x00, 0x2C, 0x44, 0x66]}, "solar_pillars contains invalid Ganzhi values"),
    ({"effective_lunar_year": 1984},
     "effective_lunar_year and effective_lunar_month must be supplied together"),
    ({"effective_lunar_month": 1},
     "effective_lunar_year and effective_lunar_month must be supplied together"),
    ({"effective_lunar_year": 1984, "effective_lunar_month": 0},
     "effective_lunar_month must be from 1 through 12"),
    ({"effective_lunar_year": 1984, "effective_lunar_month": 13},
     "effective_lunar_month must be from 1 through 12"),
    ({"lunar_pillars": [0, 0x22, 0x44]}, "lunar_pillars must contain four valid Ganzhi values"),
    ({"lunar_pillars": [0, 0x21, 0x44, 0x66]},
     "lunar_pillars must contain four valid Ganzhi values"),
])
def test_values_out_of_domain(context, core, changes, message):
    with exact(ValueError, message):
        create(context, core, facts(**changes))


@pytest.mark.parametrize("changes, options", [
    ({"lunar_month": 0}, {}),
    ({"lunar_month": 14}, {}),
    ({"lunar_day": 0}, {}),
    ({"lunar_day": 31}, {}),
    ({}, {"leap_month_strategy": 3}),
    ({}, {"leap_month_strategy": 256}),
    ({}, {"leap_month_strategy": 258}),
    ({}, {"leap_month_strategy": -1}),
    # Refused even where the given effective month leaves the strategy unused.
    ({"effective_lunar_year": 1984, "effective_lunar_month": 1}, {"leap_month_strategy": 3}),
    ({"effective_lunar_year": 1984, "effective_lunar_month": 1}, {"leap_month_strategy": 256}),
])
def test_lunar_date_rejected(context, core, changes, options):
    with exact(RuntimeError, "Ziwei resolve effective lunar month: invalid argument"):
        create(context, core, facts(**changes), **options)


def test_lunar_day_31_with_effective_values_fails_in_the_anchors(context, core):
    birth = facts(lunar_day=31, effective_lunar_year=1984, effective_lunar_month=1)
    with exact(RuntimeError, "ZiweiContext.compute_anchors: invalid argument"):
        create(context, core, birth)


@pytest.mark.parametrize("pillars", [
    (0x00, 0x22, 0x44, 0x66),
    {0x00: 1, 0x22: 2, 0x44: 3, 0x66: 4}.keys(),
    (b for b in [0x00, 0x22, 0x44, 0x66]),
    map(int, ["0", "34", "68", "102"]),
    bytearray(b"\x00\x22\x44\x66"),
])
def test_pillar_sequences(context, core, pillars):
    assert create(context, core, facts(solar_pillars=pillars)).anchors()[:8] == [
        0, 0, 2, 2, 4, 4, 6, 6]


def test_optional_keys_none_equals_missing(context, core):
    explicit_none = facts(effective_lunar_year=None, effective_lunar_month=None,
                          lunar_pillars=None)
    assert snapshot(create(context, core, explicit_none)) == snapshot(create(context, core))


@pytest.mark.parametrize("leap", [False, None, 0, 0.0])
def test_leap_flag_false_values(context, core, leap):
    leap_chart = create(context, core, facts(lunar_is_leap=leap), leap_month_strategy=1)
    assert leap_chart.anchors()[10:12] == [2, 2]


# Effective lunar month: (lunar month, day, leap, strategy) -> effective month
@pytest.mark.parametrize("month, day, leap, strategy, effective", [
    (3, 15, True, 2, 3),
    (3, 16, True, 2, 4),
    (3, 30, True, 0, 3),
    (3, 1, True, 1, 4),
    (3, 20, False, 1, 3),
    (13, 10, False, 2, 12),  # month 13 reads as 12
])
def test_effective_month(context, core, month, day, leap, strategy, effective):
    resolved = create(context, core, facts(lunar_month=month, lunar_day=day, lunar_is_leap=leap),
                      leap_month_strategy=strategy)
    given = create(context, core, facts(lunar_month=month, lunar_day=day, lunar_is_leap=leap,
                                        effective_lunar_year=1984,
                                        effective_lunar_month=effective))
    assert snapshot(resolved) == snapshot(given)
    # The derived lunar month pillar of a jia year: month 1 is bing-yin.
    assert resolved.anchors()[10:12] == [(effective + 1) % 10, (effective + 1) % 12]


def test_leap_twelfth_month_opens_the_next_year(context, core):
    moved = create(context, core, facts(lunar_month=12, lunar_day=20, lunar_is_leap=True))
    assert moved.anchors()[8:12] == [1, 1, 4, 2]  # yi-chou year, wu-yin first month


def test_given_lunar_pillars_are_used(context, core):
    given = create(context, core, facts(lunar_pillars=[0x11, 0x33, 0x55, 0x77]))
    assert given.anchors()[8:16] == [1, 1, 3, 3, 5, 5, 7, 7]


def test_negative_effective_year_derives_its_pillar(context, core):
    early = create(context, core, facts(effective_lunar_year=-1, effective_lunar_month=1))
    assert early.anchors()[8:10] == [5, 7]
