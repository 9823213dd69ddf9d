"""The native cast from UTC instants held to the path it replaces.

The slow twin: the calendar's facts as a dict (_ziwei_calendar.moment_facts), read back by
create_chart and set_flow. The fast path (_ziwei_readings.cast_instant) hands the same facts to
the engine without a dict. Over many instants, clocks and conventions both must give the same
facts, the same chart, the same flow layers and the same set_flow result, and refuse the same
moments.
"""

import random

import pytest

import _ziwei_calendar
import _ziwei_readings
import ziwei

FIRST = -2208988800 + 86400  # 1900-01-02 00:00 UTC: every zone's date is in the table
LAST = 4133980800 - 86400 * 2  # 2100-12-30 00:00 UTC


@pytest.fixture(scope="module")
def context():
    return ziwei.load_profile().context


def conventions_cases(count: int, seed: int = 21):
    """(birth utc, target utc, birth conventions, target conventions, gender, flow options)."""
    rng = random.Random(seed)
    # Moments near a solar term and a new moon, where the facts turn over, and at 23:xx on
    # the chart clock, where the late rat hour decides the day.
    terms = [s for _, s in _ziwei_calendar.solar_terms() if FIRST < s < LAST]
    moons = [s for s in _ziwei_calendar.new_moons() if FIRST < s < LAST]
    cases = []
    for i in range(count):
        kind = i % 4
        if kind == 0:
            birth = rng.randrange(FIRST, LAST)
        elif kind == 1:
            birth = rng.choice(terms) + rng.randrange(-7200, 7200)
        elif kind == 2:
            birth = rng.choice(moons) + rng.randrange(-86400, 86400)
        else:
            birth = rng.randrange(FIRST, LAST) // 86400 * 86400 + 23 * 3600 - 8 * 3600
        target = rng.randrange(birth, min(LAST, birth + 120 * 366 * 86400))
        clock = rng.randrange(3)
        longitude = round(rng.uniform(-180, 180), 3) if clock else 0.0
        offset = rng.choice((28800, 0, -18000, 19800, 32400, -36000))
        late_rat, leap_flow = rng.randrange(2), rng.randrange(2)
        birth_conv = (offset, clock, longitude, late_rat, leap_flow)
        # A target in summer time reads its own offset; the conventions stay the birth's.
        target_conv = (offset + rng.choice((0, 3600)), clock, longitude, late_rat, leap_flow)
        flow = {"boundary": rng.randrange(2), "childhood_strategy": rng.randrange(2),
                "rat_hour_mode": rng.randrange(2), "deepest_level": rng.randrange(5)}
        natal = {"leap_month_strategy": rng.randrange(3), "chart_mode": rng.randrange(3),
                 "wu_hu_dun_boundary": rng.randrange(2), "sihua_boundary": rng.randrange(2),
                 "body_master_boundary": rng.randrange(2)}
        cases.append((birth, target, birth_conv, target_conv, rng.randrange(2), natal, flow))
    return cases


def dict_path(context, core, birth, target, birth_conv, target_conv, gender, natal, flow):
    """The slow twin: facts dicts read back by create_chart and set_flow."""
    b = _ziwei_calendar.moment_facts(birth, *birth_conv)
    t = _ziwei_calendar.moment_facts(target, *target_conv)
    chart = context.create_chart(b[0], core.SplitJulianDate(*b[1]),
                                 core.CalendarDateTime(*b[2]), gender, **natal)
    result = chart.set_flow(t[0], core.SplitJulianDate(*t[1]), core.CalendarDateTime(*t[2]),
                            **flow)
    return chart, b, t, result


def readings(chart) -> dict:
    """Everything a reader can ask of a chart and its flows."""
    out = {"summary": chart.summary(), "anchors": chart.anchors(),
           "palace_stars": [chart.palace_stars(b) for b in range(12)],
           "star_table": _ziwei_readings.star_table(chart),
           "layers": [chart.flow_layer_summary(i) for i in range(chart.flow_layer_count)],
           "layer_stars": [[chart.flow_palace_stars(i, b) for b in range(12)]
                           for i in range(chart.flow_layer_count)]}
    return out


def outcome(call):
    try:
        return call(), None
    except (ValueError, RuntimeError) as e:
        return None, (type(e), str(e))


def test_the_native_path_gives_what_the_dict_path_gives(context, core):
    refused = 0
    for case in conventions_cases(600):
        birth, target, birth_conv, target_conv, gender, natal, flow = case
        slow, slow_error = outcome(lambda: dict_path(context, core, *case))
        fast, fast_error = outcome(lambda: _ziwei_readings.cast_instant(
            context, birth, gender, birth_conv, target, target_conv, natal, flow))
        assert (slow_error is None) == (fast_error is None), (case, slow_error, fast_error)
        if slow_error is not None:
            # The engine's refusal, word for word (a leap month under a strategy, ...).
            assert fast_error == slow_error, case
            refused += 1
            continue
        slow_chart, slow_birth, slow_target, slow_result = slow
        fast_chart, fast_birth, fast_target, fast_result = fast
        assert fast_birth == slow_birth, case
        assert fast_target == slow_target, case
        assert fast_result == slow_result, case
        assert readings(fast_chart) == readings(slow_chart), case
    assert refused < 60  # the cases reach the engine, not only its refusals


def test_a_birth_alone_has_no_flows(context, core):
    chart, birth, target, result = _ziwei_readings.cast_instant(
        context, 634521600, 0, (28800, 0, 0.0, 0, 0))
    assert target is None and result is None
    assert chart.flow_layer_count == 0
    assert birth == _ziwei_calendar.moment_facts(634521600, 28800)


@pytest.mark.parametrize("args, message", [
    ((-2240611200, 0, (28800, 0, 0.0, 0, 0)),
     "birth: the chart date must be from 1900-01-01 through 2100-12-31"),
    ((634521600, 0, (28800, 0, 0.0, 0, 0), 634521599),
     "target: 634521599 s UTC is before the birth's 634521600 s (a flow target must not be "
     "earlier than the birth)"),
    ((634521600, 0, (28800, 3, 0.0, 0, 0)), "clock must be from 0 through 2, got 3"),
    ((634521600, 0, (28800, 0, 0.0, 0, 2)), "leap_month_flow must be from 0 through 1, got 2"),
    ((634521600, 0, (28800, 0, 0.0, 0, 0), None, None, {"chart_mod": 1}),
     "natal_options: unknown option 'chart_mod' (expected one of rat_hour_mode, "
     "leap_month_strategy, chart_mode, wu_hu_dun_boundary, sihua_boundary, "
     "body_master_boundary)"),
    ((634521600, 0, (28800, 0, 0.0, 0, 0), 634521600, None, None, {"level": 1}),
     "flow_options: unknown option 'level' (expected one of boundary, rat_hour_mode, "
     "childhood_strategy, deepest_level)"),
])
def test_refusals_name_the_field_and_what_is_allowed(context, args, message):
    with pytest.raises(ValueError) as e:
        _ziwei_readings.cast_instant(context, *args)
    assert str(e.value) == message


def test_ziwei_cast_takes_the_native_path_for_civil_times(native_casts):
    """A birth and target read from civil times are cast in one native call; the same
    Moments handed over as Moments (explicit facts) take the dict path; the documents agree."""
    calls = native_casts
    civil = ziwei.cast("1990-02-10 08:00", tz="Asia/Shanghai", gender="male",
                       target="2024-07-01 12:00", clock="true_solar", longitude=121.5)
    assert calls == [(634608000, 0)]  # 1990-02-10 00:00 UTC, male
    explicit = ziwei.cast(civil.birth, target=civil.target)
    assert len(calls) == 1  # Moments with explicit facts stay on the dict path
    assert civil.to_dict() == explicit.to_dict()
    # A refusal of the native path is the dict path's, naming its field.
    with pytest.raises(ziwei.ZiweiError) as e:
        ziwei.cast("2024-07-01 12:00", tz="Asia/Shanghai", gender="male",
                   target="1990-02-10 08:00")
    assert "target" in str(e.value)


CIVIL = {"year": 1990, "month": 2, "day": 10, "hour": 8, "minute": 0, "second": 0}
TARGET = {"year": 2024, "month": 7, "day": 1, "hour": 12, "minute": 0, "second": 0}


@pytest.mark.parametrize("birth_facts, target_facts", [
    ({"effective_lunar_year": 1990, "effective_lunar_month": 2}, None),
    (None, {"effective_lunar_year": 2024, "effective_lunar_month": 7}),
])
def test_facts_beyond_the_calendars_are_cast_from_the_facts(birth_facts, target_facts,
                                                             native_casts):
    """A moment object with a civil time and zone may add facts the calendar does not give
    (an effective month): the engine reads them, so the chart is the one cast from the
    moment's facts (the dict path), never the calendar's alone."""
    from ziwei.request import read_fields

    profile = ziwei.load_profile()
    birth = {"civil_time": CIVIL, "zone": "Asia/Shanghai"}
    target = {"civil_time": TARGET, "zone": "Asia/Shanghai"}
    if birth_facts:
        birth["facts"] = birth_facts
    if target_facts:
        target["facts"] = target_facts
    request = read_fields({"birth": birth, "gender": "male", "target": target}, objects=True)
    plain = ziwei.build_document(profile, *(lambda r: (r.birth, r.target))(read_fields(
        {"birth": {"civil_time": CIVIL, "zone": "Asia/Shanghai"}, "gender": "male",
         "target": {"civil_time": TARGET, "zone": "Asia/Shanghai"}}, objects=True)))
    del native_casts[:]
    document = ziwei.build_document(profile, request.birth, request.target)
    from_facts = ziwei.build_document(profile, request.birth.moment, request.target.moment)
    assert native_casts == []
    assert document == from_facts
    assert document["palaces"] != plain["palaces"] or document["flow"] != plain["flow"]
