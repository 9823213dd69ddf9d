#include "cast/instant_cast.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "cast/calendar_facts.hpp"
#include "engine/facts_reader.hpp"
#include "flow/set_flow.hpp"

namespace veskor::ziwei {

calendar::MomentFacts moment_facts(const InstantMoment& moment, const char* what) {
    calendar::MomentRequest request;
    request.utc_seconds = moment.utc_seconds;
    request.zone_offset_seconds = moment.conventions.zone_offset_seconds;
    request.longitude = moment.conventions.longitude;
    request.clock = moment.conventions.clock;
    request.late_rat_hour = moment.conventions.late_rat_hour;
    request.leap_month_flow = moment.conventions.leap_month_flow;
    calendar::MomentFacts facts;
    const calendar::CalendarStatus status = calendar::compute_moment(request, &facts);
    if (status != calendar::CalendarStatus::ok)
        throw std::invalid_argument(std::string(what) + ": " + calendar::describe(status, request));
    return facts;
}

calendar::MomentFacts target_facts(std::int64_t birth_utc_seconds, const InstantMoment& target) {
    if (target.utc_seconds < birth_utc_seconds)
        throw std::invalid_argument(
            "target: " + std::to_string(target.utc_seconds) + " s UTC is before the birth's " +
            std::to_string(birth_utc_seconds) +
            " s (a flow target must not be earlier than the birth)");
    return moment_facts(target, "target");
}

void lay_flow(ZiweiChart& chart, const calendar::MomentFacts& target, const FlowOptions& f) {
    set_flow(chart, facts_input(target), instant_of(target), clock_time_of(target), f.boundary,
             f.rat_hour_mode, f.childhood_strategy, f.deepest_level);
}

InstantCast cast_instant(std::shared_ptr<const ZiweiContextState> state,
                         const InstantCastRequest& request) {
    const calendar::MomentFacts birth_facts = moment_facts(request.birth, "birth");
    std::optional<calendar::MomentFacts> target;
    if (request.target) target = target_facts(request.birth.utc_seconds, *request.target);

    const NatalOptions& n = request.natal;
    const BirthFacts birth =
        read_birth_facts(facts_input(birth_facts).facts, instant_of(birth_facts),
                         clock_time_of(birth_facts), request.gender, n.leap_month_strategy);
    ZiweiChart chart = cast_natal(
        std::move(state), birth,
        make_chart_options(n.wu_hu_dun_boundary, n.sihua_boundary, n.body_master_boundary,
                           n.chart_mode));
    if (target) lay_flow(chart, *target, request.flow);
    return InstantCast{std::move(chart), birth_facts, target};
}

}  // namespace veskor::ziwei
