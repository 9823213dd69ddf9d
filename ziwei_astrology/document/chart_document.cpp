#include "document/chart_document.hpp"

#include <algorithm>
#include <iterator>
#include <new>
#include <string_view>

#include "flow/palace_periods.hpp"
#include "flow/stack.hpp"

namespace veskor::ziwei::document {

const JsonValue* JsonValue::find(std::string_view key) const noexcept {
    const auto* members = std::get_if<JsonObject>(&data);
    if (members == nullptr) return nullptr;
    for (const JsonMember& member : *members)
        if (member.first == key) return &member.second;
    return nullptr;
}

namespace {

std::pair<std::string_view, std::string_view> split_display(std::string_view display) {
    const std::size_t at = display.find('=');
    if (at == std::string_view::npos) return {display, {}};
    return {display.substr(0, at), display.substr(at + 1)};
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

}  // namespace

Status make_document_words(DocumentVocabulary vocabulary,
                           const std::vector<std::pair<std::string, std::string>>& display,
                           DocumentWords* out, DisplayError* error) {
    // Display groups and their choices in the order the star list first names them.
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    auto group_of = [&](std::string_view name) -> std::vector<std::string>* {
        for (auto& group : groups)
            if (group.first == name) return &group.second;
        return nullptr;
    };
    for (const StarVocabulary& star : vocabulary.stars) {
        const auto [group, choice] = split_display(star.display);
        if (group.empty()) continue;
        std::vector<std::string>* choices = group_of(group);
        if (choices == nullptr)
            choices = &groups.emplace_back(std::string(group), std::vector<std::string>{}).second;
        bool known = false;
        for (const std::string& c : *choices) known = known || c == choice;
        if (!known) choices->emplace_back(choice);
    }
    std::vector<std::pair<std::string, std::string>> chosen;
    for (const auto& [group, choices] : groups) chosen.emplace_back(group, choices.front());
    for (const auto& [group, choice] : display) {
        const std::vector<std::string>* choices = group_of(group);
        if (choices == nullptr) {
            std::vector<std::string> names;
            for (const auto& g : groups) names.push_back(g.first);
            std::sort(names.begin(), names.end());
            *error = {"display", group,
                      "a display group of the profile: " +
                          (names.empty() ? std::string("none") : joined(names))};
            return kInvalidArgument;
        }
        bool offered = false;
        for (const std::string& c : *choices) offered = offered || c == choice;
        if (!offered) {
            *error = {"display." + group, choice, "one of " + joined(*choices)};
            return kInvalidArgument;
        }
        for (auto& entry : chosen)
            if (entry.first == group) entry.second = choice;
    }

    // Stars that show equal names share a name group; a star with a ring mark names it
    // beside its name where another star of the same list shows that name too.
    std::vector<StarWords> stars;
    stars.reserve(vocabulary.stars.size());
    std::vector<std::string> group_names;  // copies: each star is moved on below
    for (StarVocabulary& star : vocabulary.stars) {
        StarWords words;
        std::uint32_t group = 0;
        while (group < group_names.size() && group_names[group] != star.name) ++group;
        if (group == group_names.size()) group_names.push_back(star.name);
        words.name_group = group;
        words.ring_label = star.ring_mark ? star.name + "(" + *star.ring_mark + ")" : star.name;
        const auto [display_group, choice] = split_display(star.display);
        if (!display_group.empty())
            for (const auto& entry : chosen)
                if (entry.first == display_group) words.shown = entry.second == choice;
        words.words = std::move(star);
        stars.push_back(std::move(words));
    }
    vocabulary.stars.clear();
    out->vocabulary = std::move(vocabulary);
    out->stars = std::move(stars);
    out->display = std::move(chosen);
    return kOk;
}

JsonValue moment_json(MomentDisplay moment) {
    static constexpr const char* kFields[] = {"year", "month", "day", "hour", "minute", "second"};
    JsonObject civil;
    civil.reserve(std::size(kFields));
    for (std::size_t i = 0; i < moment.civil_time.size() && i < std::size(kFields); ++i)
        civil.emplace_back(kFields[i], std::move(moment.civil_time[i]));
    JsonObject instant;
    instant.reserve(2);
    instant.emplace_back("day", std::move(moment.instant_day));
    instant.emplace_back("fraction", std::move(moment.instant_fraction));
    JsonObject out;
    out.reserve(6);
    out.emplace_back("label", std::move(moment.label));
    out.emplace_back("civil_time", std::move(civil));
    out.emplace_back("instant", std::move(instant));
    if (!moment.gender.is_null()) out.emplace_back("gender", std::move(moment.gender));
    out.emplace_back("facts", std::move(moment.facts));
    out.emplace_back("options", std::move(moment.options));
    return out;
}

namespace {

// Groups the stars of a branch table (kNoBranch: nowhere) by branch, in id order.
void group_by_branch(const std::vector<std::uint8_t>& branches, StarsByBranch& out) {
    std::array<std::uint16_t, kBranchCount + 1> start{};
    for (const std::uint8_t b : branches)
        if (b != kNoBranch) ++start[b % kBranchCount + 1];
    for (std::size_t b = 0; b < kBranchCount; ++b) start[b + 1] += start[b];
    out.ids.resize(start[kBranchCount]);
    std::array<std::uint16_t, kBranchCount> next{};
    std::copy(start.begin(), start.end() - 1, next.begin());
    for (std::size_t star = 0; star < branches.size(); ++star)
        if (branches[star] != kNoBranch)
            out.ids[next[branches[star] % kBranchCount]++] = static_cast<StarId>(star);
    out.start = start;
}

// The palace index on each branch. kInvalidArgument for a branch out of range.
Status palaces_by_branch(const NatalChartRecord& natal,
                         std::array<std::uint8_t, kBranchCount>& palace_of) {
    for (std::size_t k = 0; k < kPalaceCount; ++k) {
        if (natal.anchors.palace_branches[k] >= kBranchCount) return kInvalidArgument;
        palace_of[natal.anchors.palace_branches[k]] = static_cast<std::uint8_t>(k);
    }
    return kOk;
}

// The flow entry of a chart with flows, its natal stars on `branches` (star_branch_table).
Status build_flow(const DocumentWords& words, const ZiweiChart& chart,
                  const std::vector<std::uint8_t>& branches,
                  const std::array<std::uint8_t, kBranchCount>& palace_of,
                  FlowDocumentInput& given, FlowEntry& flow) {
    const ZiweiFlowDescription& description = given.description;
    if (description.small_limit.branch > 11 || description.decade.branch > 11)
        return kInvalidArgument;
    flow.result = description;
    flow.small_limit_palace = palace_of[description.small_limit.branch];
    flow.decade_palace = palace_of[description.decade.branch];
    const ZiweiPeriodFacts period{description.request.target_month_building_branch,
                                  given.target_day_pillar,
                                  description.request.target_hour_index};
    const auto unplaced =
        static_cast<std::size_t>(std::count(branches.begin(), branches.end(), kNoBranch));
    flow.layers.resize(chart.layers.size());
    std::vector<std::uint8_t> layer_branches;
    for (std::size_t i = 0; i < chart.layers.size(); ++i) {
        const ZiweiFlowLayer& layer = chart.layers[i];
        LayerEntry& entry = flow.layers[i];
        if (Status s = flow_star_branch_table(layer, &layer_branches); s != kOk) return s;
        if (layer_branches.size() > words.stars.size() || layer.level >= kLevelCount ||
            layer.life_palace > 11 || layer.coordinate_stem > 9 || layer.coordinate_branch > 11)
            return kInvalidArgument;
        group_by_branch(layer_branches, entry.palace_stars);
        entry.stars.reserve(unplaced);
        for (std::size_t star = 0; star < layer_branches.size(); ++star) {
            const std::uint8_t b = layer_branches[star];
            if (b != kNoBranch && (star >= branches.size() || branches[star] == kNoBranch))
                entry.stars.push_back({static_cast<StarId>(star), b});
        }
        if (Status s = layer_palace_order(layer.life_palace, &entry.palaces); s != kOk) return s;
        bool has_pillar = false;
        ZiweiPillar pillar;
        if (Status s = flow_period_pillar(layer, period, &has_pillar, &pillar); s != kOk)
            return s;
        if (has_pillar) entry.period_pillar = pillar;
        entry.level = layer.level;
        entry.life_palace = layer.life_palace;
        entry.palace = palace_of[layer.life_palace];
        entry.coordinate_stem = layer.coordinate_stem;
        entry.coordinate_branch = layer.coordinate_branch;
        entry.transforms = layer.transforms;
    }
    flow.target = std::move(given.target);
    return kOk;
}

// The dou jun of a chart with a yearly layer (none without one).
Status yearly_dou_jun(const ZiweiChart& chart, std::optional<std::uint8_t>& out) {
    constexpr auto kYearly = static_cast<std::size_t>(ZiweiFlowLevel::Yearly);
    if (chart.layers.size() <= kYearly) {
        out.reset();
        return kOk;
    }
    std::uint8_t dou_jun = 0;
    if (Status s = first_month_branch(chart.natal, chart.layers[kYearly].coordinate_branch,
                                      &dou_jun);
        s != kOk)
        return s;
    out = dou_jun;
    return kOk;
}

// Throws nothing but std::bad_alloc; every other failure is a status.
Status build(const DocumentWords& words, ChartDocumentInput& input, ChartDocument& doc) {
    const ZiweiChart& chart = *input.chart;
    const NatalChartRecord& natal = chart.natal;
    std::vector<std::uint8_t> branches;
    if (Status s = star_branch_table(natal, &branches); s != kOk) return s;
    if (branches.size() > words.stars.size()) return kInvalidArgument;
    if (natal.gender > 1 || natal.anchors.bureau >= kBureauCount) return kInvalidArgument;

    std::array<std::uint8_t, kBranchCount> palace_of{};
    if (Status s = palaces_by_branch(natal, palace_of); s != kOk) return s;

    // Natal stars in id order, then the stars the natal chart does not place; a name shown
    // twice in one list shows its ring.
    std::vector<std::uint32_t> placed_groups, unplaced_groups;
    placed_groups.reserve(branches.size());
    unplaced_groups.reserve(branches.size());
    for (std::size_t star = 0; star < branches.size(); ++star)
        (branches[star] == kNoBranch ? unplaced_groups : placed_groups)
            .push_back(words.stars[star].name_group);
    std::vector<std::uint8_t> placed_shared, unplaced_shared;
    if (Status s = shared_name_flags(placed_groups, &placed_shared); s != kOk) return s;
    if (Status s = shared_name_flags(unplaced_groups, &unplaced_shared); s != kOk) return s;

    doc.stars.reserve(placed_groups.size());
    doc.flow_stars.reserve(unplaced_groups.size());
    for (std::size_t star = 0; star < branches.size(); ++star) {
        const auto id = static_cast<StarId>(star);
        const std::uint8_t branch = branches[star];
        if (branch == kNoBranch) {
            doc.flow_stars.push_back({id, unplaced_shared[doc.flow_stars.size()] != 0});
            continue;
        }
        NatalStarEntry entry;
        entry.id = id;
        entry.branch = branch;
        entry.palace = palace_of[branch % kBranchCount];
        if (Status s = brightness_at(chart.state->tables, id, branch, &entry.brightness);
            s != kOk)
            return s;
        entry.transform_mask = star < natal.transform_marks.size() ? natal.transform_marks[star]
                                                                   : std::uint16_t{0};
        entry.ring_label = placed_shared[doc.stars.size()] != 0;
        doc.stars.push_back(entry);
    }
    group_by_branch(branches, doc.palace_stars);

    ZiweiPalacePeriods periods;
    if (Status s = compute_palace_periods(natal, input.boundary, &periods); s != kOk) return s;
    ZiweiChartReadings readings;
    if (Status s = compute_chart_readings(natal, chart.state->tables, &readings); s != kOk)
        return s;
    const std::size_t rounds =
        input.small_limit_rounds > 0 ? static_cast<std::size_t>(input.small_limit_rounds) : 0;
    doc.small_limit_rounds = rounds;
    doc.small_limit_ages.resize(kPalaceCount * rounds);
    for (std::size_t k = 0; k < kPalaceCount; ++k) {
        PalaceEntry& palace = doc.palaces[k];
        palace.branch = natal.anchors.palace_branches[k];
        palace.stem = natal.palace_stems[palace.branch];
        if (palace.stem > 9) return kInvalidArgument;
        palace.is_body = palace.branch == natal.body_branch;
        const ZiweiDecadeFlow& d = periods.decades[k];
        palace.decade = {d.index, d.start_age, d.end_age, d.start_year, d.end_year};
        for (std::size_t r = 0; r < rounds; ++r)
            doc.small_limit_ages[k * rounds + r] =
                periods.first_small_limit_age[k] + 12 * static_cast<std::int32_t>(r);
        palace.reading = readings.palaces[k];
    }
    for (std::size_t i = 0; i < natal.anchors.solar_pillars.size(); i += 2)
        for (const auto& pillars : {natal.anchors.solar_pillars, natal.anchors.lunar_pillars})
            if (pillars[i] > 9 || pillars[i + 1] > 11) return kInvalidArgument;

    if (input.flow) {
        FlowEntry flow;
        if (Status s = build_flow(words, chart, branches, palace_of, *input.flow, flow); s != kOk)
            return s;
        doc.flow = std::move(flow);
    }
    if (Status s = yearly_dou_jun(chart, doc.dou_jun); s != kOk) return s;
    doc.profile = std::move(input.profile);
    doc.birth = std::move(input.birth);
    doc.gender = natal.gender;
    doc.anchors = natal.anchors;
    doc.body_branch = natal.body_branch;
    doc.life_master = natal.life_master;
    doc.body_master = natal.body_master;
    doc.birth_transforms = natal.transform_stars;
    doc.palace_stems = natal.palace_stems;
    doc.effective_birth_year = periods.effective_birth_year;
    doc.origin_palace = readings.origin_palace;
    return kOk;
}

}  // namespace

Status build_chart_document(std::shared_ptr<const DocumentWords> words,
                            ChartDocumentInput input, ChartDocument* out) noexcept {
    if (!words || input.chart == nullptr || !input.chart->state) return kInvalidArgument;
    try {
        ChartDocument doc;
        if (Status s = build(*words, input, doc); s != kOk) return s;
        doc.words = std::move(words);
        *out = std::move(doc);
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

Status build_flow_part(const DocumentWords& words, const ZiweiChart& chart,
                       FlowDocumentInput input, FlowPart* out) noexcept {
    if (out == nullptr || !chart.state) return kInvalidArgument;
    try {
        std::vector<std::uint8_t> branches;
        if (Status s = star_branch_table(chart.natal, &branches); s != kOk) return s;
        if (branches.size() > words.stars.size()) return kInvalidArgument;
        std::array<std::uint8_t, kBranchCount> palace_of{};
        if (Status s = palaces_by_branch(chart.natal, palace_of); s != kOk) return s;
        FlowPart part;
        if (Status s = build_flow(words, chart, branches, palace_of, input, part.flow); s != kOk)
            return s;
        if (Status s = yearly_dou_jun(chart, part.dou_jun); s != kOk) return s;
        *out = std::move(part);
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

}  // namespace veskor::ziwei::document
