// A chart cast from UTC instants, natively: the calendar computes each moment's facts, the
// engine reads them as a record, casts the natal chart and lays the flows, and the chart keeps
// what its document shows. No Python.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "calendar/calendar.hpp"
#include "catalog/compiled_tables.hpp"
#include "flow/chart.hpp"

namespace veskor::ziwei {

// How the calendar reads an instant: the zone's UTC offset at the instant (the civil clock's),
// the longitude (the solar clocks'), the chart clock, the late rat hour and the month
// sequence of a leap month and the months after it.
struct MomentConventions {
    std::int32_t zone_offset_seconds = 0;
    double longitude = 0.0;
    calendar::ChartClock clock = calendar::ChartClock::civil;
    calendar::LateRatHour late_rat_hour = calendar::LateRatHour::next_day;
    calendar::LeapMonthFlow leap_month_flow = calendar::LeapMonthFlow::by_position;
};

// create_chart's options, with its defaults (rat_hour_mode is the caller's, as there).
struct NatalOptions {
    std::int32_t rat_hour_mode = 0;
    std::int32_t leap_month_strategy = 2;
    std::int32_t chart_mode = 0;
    std::int32_t wu_hu_dun_boundary = 1;
    std::int32_t sihua_boundary = 1;
    std::int32_t body_master_boundary = 1;
};

// set_flow's options, with its defaults.
struct FlowOptions {
    std::int32_t boundary = 1;
    std::int32_t rat_hour_mode = 0;
    std::int32_t childhood_strategy = 0;
    std::int32_t deepest_level = 4;
};

struct InstantMoment {
    std::int64_t utc_seconds = 0;  // seconds since 1970-01-01 00:00 UTC
    MomentConventions conventions;
};

struct InstantCastRequest {
    InstantMoment birth;
    std::int32_t gender = 0;  // 0 male, 1 female
    NatalOptions natal;
    std::optional<InstantMoment> target;  // the flow target, if any
    FlowOptions flow;
};

struct InstantCast {
    ZiweiChart chart;  // with its flow record when there was a target
    calendar::MomentFacts birth;
    std::optional<calendar::MomentFacts> target;
};

// Casts the chart of a request: the birth's facts from the calendar, create_chart's reading
// and casting, then, for a target, set_flow's. Throws std::invalid_argument "birth: <what the
// calendar refused>" or "target: ..." (calendar::describe) for an instant or convention the
// calendar refuses, and "target: ... is before the birth ..." for a target earlier than the
// birth; otherwise what create_chart's reader and cast_natal throw, then what set_flow throws.
InstantCast cast_instant(std::shared_ptr<const ZiweiContextState> state,
                         const InstantCastRequest& request);

// cast_instant's two steps for a target, for a natal chart cast once and flowed to many
// targets: the target's facts (throws as cast_instant does for the target, "before the
// birth" included), then set_flow with them on the chart (throws what set_flow throws).
calendar::MomentFacts target_facts(std::int64_t birth_utc_seconds, const InstantMoment& target);
void lay_flow(ZiweiChart& chart, const calendar::MomentFacts& target, const FlowOptions& flow);

// The calendar's facts of one moment. Throws std::invalid_argument "<what>: <refusal>".
calendar::MomentFacts moment_facts(const InstantMoment& moment, const char* what);

}  // namespace veskor::ziwei
