"""All or nothing: a failing reload, selection, create_chart or set_flow leaves every object
exactly as it was: the catalog's generation, every context's star registry answers, each
chart's natal answers, its flow_layer_count and every layer, and what a new context and a new
chart built afterwards answer."""

from __future__ import annotations

import types

import pytest

from robust_inputs import (BIRTH, TARGET, cast, chart_state, context_of, context_state,
                           copy_profile, flow, pillar)


@pytest.fixture
def world(native, core, tmp_path):
    catalog = native.NativeZiweiDataCatalog(str(copy_profile(tmp_path)))
    context = context_of(native, catalog)
    term_context = context_of(native, catalog, {"placement": {"wenchang": "by_term_day"}})
    natal_chart = cast(core, context)
    chart = cast(core, context)
    flow(core, chart)
    return types.SimpleNamespace(dir=tmp_path, catalog=catalog, context=context,
                                 term_context=term_context, natal_chart=natal_chart, chart=chart)


def observe(native, core, w):
    stars = w.context.star_count
    fresh = context_of(native, w.catalog)
    return (w.catalog.generation, context_state(w.context), context_state(w.term_context),
            context_state(fresh), chart_state(w.natal_chart, stars), chart_state(w.chart, stars),
            chart_state(cast(core, fresh), stars))


def edit(w, name, old, new):
    path = w.dir / name
    text = path.read_text()
    assert old in text, (name, old)
    path.write_text(text.replace(old, new, 1))


def reload_after(change):
    def run(native, core, w):
        change(w)
        w.catalog.reload()
    return run


def new_context(selection):
    return lambda native, core, w: context_of(native, w.catalog, selection)


def create(facts=None, context="context", **options):
    return lambda native, core, w: cast(core, getattr(w, context), facts, **options)


def set_flow(facts=None, **options):
    return lambda native, core, w: flow(core, w.chart, facts, **options)


def target(**changes):
    return dict(TARGET, **changes)


FLOW_STAR_ON_LIFE = ('star = "liu_ma"\ninputs = ["solar.year_branch", "birth.gender"]\n'
                     'shape = [12, 2]',
                     'star = "liu_ma"\ninputs = ["anchor.life", "birth.gender"]\n'
                     'shape = [12, 2]')

CASES = [
    # A reload that fails publishes nothing.
    ("reload-profile-deleted", RuntimeError, 'TOML file not found',
     reload_after(lambda w: (w.dir / "profile.toml").unlink())),
    ("reload-rule-file-deleted", RuntimeError, 'TOML file not found',
     reload_after(lambda w: (w.dir / "sihua.toml").unlink())),
    ("reload-syntax-error", RuntimeError, 'profile.toml: ',
     reload_after(lambda w: edit(w, "profile.toml", "[defaults]", "[[defaults"))),
    ("reload-unknown-category", RuntimeError, "unknown category 'Major'",
     reload_after(lambda w: edit(w, "stars.toml", '"major"', '"Major"'))),
    ("reload-shape-mismatch", RuntimeError, 'shape entry 0 expected 12, actual 11',
     reload_after(lambda w: edit(w, "placements.toml", "shape = [12]", "shape = [11]"))),
    ("reload-brightness-out-of-range", RuntimeError, 'brightness values must be in -1..6',
     reload_after(lambda w: edit(w, "brightness.toml", "values = [-1", "values = [7"))),
    ("reload-duplicate-stem", RuntimeError, "duplicate stem/option entry 'jia/option1'",
     reload_after(lambda w: edit(w, "sihua.toml", 'option = "alt"\n', ""))),
    ("reload-short-master-table", RuntimeError, 'must each contain 12 star keys',
     reload_after(lambda w: edit(w, "masters.toml", 'life = ["ziwei", ', "life = ["))),
    ("reload-default-names-missing-option", RuntimeError, "missing selected option 'nope'",
     reload_after(lambda w: edit(w, "profile.toml", 'masters = "option1"', 'masters = "nope"'))),
    ("reload-flow-star-on-natal-input", RuntimeError, 'compiled invariant validation failed',
     reload_after(lambda w: edit(w, "placements.toml", *FLOW_STAR_ON_LIFE))),
    # A selection that fails creates no context.
    ("selection-unknown-star", RuntimeError, 'overrides.placement.nosuch: unknown star key',
     new_context({"placement": {"nosuch": "option1"}})),
    ("selection-life-stage-placement", RuntimeError, 'must use the longevity option',
     new_context({"placement": {"changsheng": "reverse"}})),
    ("selection-missing-option", RuntimeError, "missing selected option 'missing'",
     new_context({"sihua": {"jia": "missing"}})),
    ("selection-missing-longevity", RuntimeError, "missing selected option 'missing'",
     new_context({"longevity": "missing"})),
    ("selection-stem-in-capitals", RuntimeError, 'unknown stem key',
     new_context({"sihua": {"Jia": "alt"}})),
    ("selection-int-option", RuntimeError, 'Unable to cast', new_context({"masters": 3})),
    ("selection-int-map", TypeError, '', new_context({"placement": 5})),
    ("selection-bad-pairs", ValueError, '', new_context({"brightness": [("ziwei",)]})),
    # A create_chart that fails creates no chart.
    ("facts-missing-key", KeyError, 'lunar_day',
     create({k: v for k, v in BIRTH.items() if k != "lunar_day"})),
    ("facts-three-pillars", ValueError, 'solar_pillars must have four values',
     create(dict(BIRTH, solar_pillars=[0, 0, 0]))),
    ("facts-bad-ganzhi", ValueError, 'invalid Ganzhi',
     create(dict(BIRTH, solar_pillars=[1, 0, 0, 0]))),
    ("facts-str-lunar-year", RuntimeError, 'Unable to cast',
     create(dict(BIRTH, lunar_year="2000"))),
    ("facts-lone-effective-year", ValueError, 'must be supplied together',
     create(dict(BIRTH, effective_lunar_year=2000))),
    ("facts-day-31", RuntimeError, 'ZiweiContext.compute_anchors: invalid argument',
     create(dict(BIRTH, lunar_day=31, effective_lunar_year=2000, effective_lunar_month=8))),
    ("options-chart-mode-3", RuntimeError, 'ZiweiContext.compute_anchors: invalid argument',
     create(chart_mode=3)),
    ("options-sihua-boundary-2", RuntimeError, 'ZiweiContext.compute_anchors: invalid argument',
     create(sihua_boundary=2)),
    ("natal-term-day-0", RuntimeError, 'ZiweiContext.create_chart: invalid argument',
     create(dict(BIRTH, solar_day_from_previous_jie=0), context="term_context")),
    # A set_flow that fails keeps the previous stack.
    ("flow-deepest-level-5", ValueError, 'invalid Ziwei flow request', set_flow(deepest_level=5)),
    ("flow-boundary-2", ValueError, 'invalid Ziwei flow request', set_flow(boundary=2)),
    ("flow-childhood-strategy-minus-1", ValueError, 'invalid Ziwei flow request',
     set_flow(childhood_strategy=-1)),
    ("flow-missing-sequence", KeyError, 'lunar_month_sequence',
     set_flow({k: v for k, v in TARGET.items() if k != "lunar_month_sequence"})),
    ("flow-building-branch-12", ValueError, 'must be from 0 through 11',
     set_flow(target(lunar_month_building_branch=12))),
    ("flow-building-branch-negative", RuntimeError, 'Unable to cast',
     set_flow(target(lunar_month_building_branch=-1))),
    ("flow-bad-target-pillars", ValueError, 'invalid Ganzhi',
     set_flow(target(solar_pillars=[0, 0, 0, 0xFF]))),
    ("flow-target-year-before-birth", ValueError, 'before the Ziwei birth year',
     set_flow(target(lunar_year=1990))),
    ("flow-decade-beyond-65535", RuntimeError, 'Ziwei decade flow: invalid argument',
     set_flow(target(lunar_year=2**31 - 1, effective_lunar_year=2**31 - 1,
                     effective_lunar_month=1))),
    ("flow-month-0", RuntimeError, 'Ziwei monthly flow: invalid argument',
     set_flow(target(lunar_month=0, effective_lunar_year=2024, effective_lunar_month=1))),
    ("flow-day-33", RuntimeError, 'Ziwei daily flow: invalid argument',
     set_flow(target(lunar_day=33, effective_lunar_year=2024, effective_lunar_month=1))),
    ("flow-solar-day-33", RuntimeError, 'exceeds 32 days',
     set_flow(target(solar_day_from_previous_jie=33), boundary=0)),
    ("flow-solar-year-mismatch", RuntimeError, 'does not match its year pillar',
     set_flow(target(solar_pillars=[pillar(1, 1)] + TARGET["solar_pillars"][1:]), boundary=0)),
]


@pytest.mark.parametrize("name,error,message,action", CASES, ids=[c[0] for c in CASES])
def test_failing_call_changes_nothing(native, core, world, name, error, message, action):
    before = observe(native, core, world)
    with pytest.raises(error) as raised:
        action(native, core, world)
    assert message in str(raised.value)
    assert observe(native, core, world) == before


def test_target_before_the_birth_instant_keeps_the_stack(native, core, world):
    before = observe(native, core, world)
    with pytest.raises(ValueError, match="^invalid Ziwei flow request$"):
        flow(core, world.chart, time=((2451799, 0.5), (2000, 9, 12, 0, 0, 0)))
    assert observe(native, core, world) == before


def test_refused_truncate_keeps_the_stack(native, core, world):
    before = observe(native, core, world)
    for level in (5, -1, 2**31 - 1):
        with pytest.raises(ValueError):
            world.chart.truncate_flow(level)
    assert observe(native, core, world) == before
