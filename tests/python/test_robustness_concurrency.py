"""Threads against one context and one catalog.

Several threads cast charts and set their flows from one shared context (create_chart lets
other threads run while it computes the anchors) while another thread reloads the catalog and
builds new contexts from it. Every chart must equal the one a single thread casts for the
same birth, every new context must answer like the first, and nothing may crash.
"""

from __future__ import annotations

import random
import threading

from robust_inputs import PROFILE, context_of, context_state, valid_births

CASTERS = 4
ROUNDS = 8
BIRTHS = valid_births(random.Random(1984), 150)  # 4 x 8 x 150 = 4800 charts with flows


def cast_and_flow(core, context, birth):
    facts, jd, civil, gender, target, tjd, tcivil = birth
    chart = context.create_chart(dict(facts), core.SplitJulianDate(*jd),
                                 core.CalendarDateTime(*civil), gender)
    result = chart.set_flow(dict(target), core.SplitJulianDate(*tjd),
                            core.CalendarDateTime(*tcivil))
    return (chart.anchors(), chart.summary(), [chart.palace_stars(b) for b in range(12)],
            result, [chart.flow_layer_summary(i) for i in range(chart.flow_layer_count)],
            [[chart.flow_palace_stars(i, b) for b in range(12)]
             for i in range(chart.flow_layer_count)])


def run_threads(targets):
    errors = []

    def guard(target):
        def run():
            try:
                target()
            except BaseException as error:  # noqa: BLE001 - reported by the main thread
                errors.append(error)
        return run

    threads = [threading.Thread(target=guard(t)) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return errors


def test_parallel_casts_during_reloads_match_a_single_thread(native, core):
    catalog = native.NativeZiweiDataCatalog(PROFILE)
    context = context_of(native, catalog)
    answers = context_state(context)
    reference = [cast_and_flow(core, context, birth) for birth in BIRTHS]

    mismatches = []
    casts = []
    reloads = []
    done = threading.Event()

    def caster(seed):
        order = list(range(len(BIRTHS)))
        random.Random(seed).shuffle(order)
        count = 0
        for _ in range(ROUNDS):
            for i in order:
                if cast_and_flow(core, context, BIRTHS[i]) != reference[i]:
                    mismatches.append(("caster", seed, i))
                count += 1
        casts.append(count)

    def reloader():
        last = catalog.generation
        while not done.is_set() or len(reloads) < 3:
            catalog.reload()
            fresh = context_of(native, catalog)
            if not (fresh.generation > last and fresh.generation == catalog.generation):
                mismatches.append(("generation", last, fresh.generation))
            last = fresh.generation
            if context_state(fresh)[1:] != answers[1:]:
                mismatches.append(("registry", last))
            i = len(reloads) % len(BIRTHS)
            if cast_and_flow(core, fresh, BIRTHS[i]) != reference[i]:
                mismatches.append(("reloaded", last, i))
            reloads.append(last)

    def casters_then_stop():
        errors = run_threads([lambda s=s: caster(s) for s in range(CASTERS)])
        done.set()
        if errors:
            raise errors[0]

    errors = run_threads([casters_then_stop, reloader])
    assert errors == []
    assert mismatches == []
    assert casts == [ROUNDS * len(BIRTHS)] * CASTERS
    assert len(reloads) >= 3
    # The shared context never saw any of it.
    assert context_state(context) == answers


def test_contexts_built_in_parallel_with_reloads_see_whole_catalogs(native, core):
    catalog = native.NativeZiweiDataCatalog(PROFILE)
    first = context_of(native, catalog)
    answers = context_state(first)[1:]
    reference = cast_and_flow(core, first, BIRTHS[0])
    seen = []

    def builder():
        for _ in range(60):
            context = context_of(native, catalog, {"sihua": {"jia": "alt"}} if len(seen) % 2
                                 else {})
            seen.append((context.generation, context_state(context)[1:] == answers))
            if not len(seen) % 2 and cast_and_flow(core, context, BIRTHS[0]) != reference:
                seen.append((context.generation, False))

    def reloader():
        for _ in range(30):
            catalog.reload()

    errors = run_threads([builder, builder, reloader])
    assert errors == []
    assert all(whole for _, whole in seen)
    assert catalog.generation >= first.generation + 30
