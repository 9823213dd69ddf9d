// NativeZiweiChart: one cast chart; created only by NativeZiweiContext.create_chart.
#include "bindings/pybind.hpp"

#include <cstdint>

#include "catalog/constants.hpp"
#include "engine/anchors.hpp"
#include "engine/natal.hpp"
#include "flow/chart.hpp"
#include "status/status.hpp"

namespace veskor::ziwei::bindings {
namespace {

py::list anchors(const ZiweiChart& chart) {
    const ZiweiAnchors& a = chart.natal.anchors;
    py::list out(31);
    std::size_t i = 0;
    for (const std::uint8_t byte : a.solar_pillars) out[i++] = byte;
    for (const std::uint8_t byte : a.lunar_pillars) out[i++] = byte;
    out[i++] = a.bureau;
    out[i++] = a.ziwei;
    out[i++] = a.tianfu;
    for (const std::uint8_t branch : a.palace_branches) out[i++] = branch;
    return out;
}

py::dict summary(const ZiweiChart& chart) {
    const NatalChartRecord& natal = chart.natal;
    py::dict out;
    out["gender"] = natal.gender;
    out["bureau"] = natal.anchors.bureau;
    out["body_palace"] = natal.body_branch;
    out["life_master"] = natal.life_master;
    out["body_master"] = natal.body_master;
    py::dict transforms;
    for (std::size_t kind = 0; kind < kTransformCount; ++kind)
        transforms[py::str(kTransformKeys[kind].data(), kTransformKeys[kind].size())] =
            natal.transform_stars[kind];
    out["transforms"] = std::move(transforms);
    py::list stems(kBranchCount);
    for (std::size_t b = 0; b < kBranchCount; ++b) stems[b] = natal.palace_stems[b];
    out["palace_stems"] = std::move(stems);
    return out;
}

// The branch a natal star stands on, or kNoBranch.
std::uint8_t branch_of(const ZiweiChart& chart, StarId star) {
    return chart.natal.star_branches.at(star);
}

std::int32_t star_position(const ZiweiChart& chart, StarId star) {
    const std::uint8_t branch = branch_of(chart, star);
    return branch == kNoBranch ? -1 : branch;
}

std::int32_t star_palace(const ZiweiChart& chart, StarId star) {
    const std::uint8_t branch = branch_of(chart, star);
    if (branch == kNoBranch) return -1;
    const auto& palaces = chart.natal.anchors.palace_branches;
    for (std::size_t k = 0; k < palaces.size(); ++k)
        if (palaces[k] == branch) return static_cast<std::int32_t>(k);
    return -1;
}

std::int32_t brightness(const ZiweiChart& chart, StarId star) {
    const std::uint8_t branch = branch_of(chart, star);
    if (branch == kNoBranch) return -1;
    std::int8_t level = -1;
    check_status(brightness_at(chart.state->tables, star, branch, &level), "ZiweiChart.brightness");
    return level;
}

py::list palace_stars(const ZiweiChart& chart, std::uint8_t branch) {
    if (branch > 11) throw py::value_error("branch must be from 0 through 11");
    const DynamicBitset& stars = chart.natal.palace_stars[branch];
    py::list ids(stars.count());
    std::size_t i = 0;
    stars.for_each_set([&](std::size_t star) { ids[i++] = static_cast<StarId>(star); });
    return ids;
}

std::uint16_t transform_mask(const ZiweiChart& chart, StarId star) {
    const auto& marks = chart.natal.transform_marks;
    return star < marks.size() ? marks[star] : 0;
}

bool has_transform(const ZiweiChart& chart, StarId star, std::int32_t mark) {
    // A negative mark compares as a large unsigned value.
    if (static_cast<std::uint32_t>(mark) >= static_cast<std::uint32_t>(kMarkCount))
        throw py::value_error("invalid Ziwei transform mark");
    return (transform_mask(chart, star) >> mark) & 1U;
}

}  // namespace

void register_chart(py::module_& m) {
    py::class_<ZiweiChart> chart(m, "NativeZiweiChart");
    chart.def("anchors", &anchors)
        .def("summary", &summary)
        .def("star_position", &star_position)
        .def("star_palace", &star_palace)
        .def("brightness", &brightness)
        .def("palace_stars", &palace_stars)
        .def("transform_mask", &transform_mask)
        .def("has_transform", &has_transform);
    add_chart_flow_members(chart);
}

}  // namespace veskor::ziwei::bindings
