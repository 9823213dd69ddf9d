// A facts dict (birth or flow target) as the engine's facts source: each getter reads its key
// when the engine asks for it.
#pragma once

#include "bindings/pybind.hpp"

#include <cstdint>
#include <optional>

#include "flow/request.hpp"

namespace veskor::ziwei::bindings {

// Required keys are read by subscription (a missing one raises the dict's own KeyError),
// optional ones through the dict's get (missing and None are the same), except the building
// branch, looked up in the dict itself. Values are converted by the binding library, whose
// cast error a wrong type raises. Pillar values are read up to a fifth one.
class FactsDict final : public FlowTargetSource {
  public:
    explicit FactsDict(const py::dict& facts) noexcept : facts_(facts) {}

    PillarBytes solar_pillars() override;
    std::int32_t lunar_year() override;
    std::uint8_t lunar_month() override;
    std::uint8_t lunar_day() override;
    bool lunar_is_leap() override;
    std::uint8_t lunar_month_name() override;
    std::uint16_t solar_day_from_previous_jie() override;
    std::optional<std::int32_t> effective_lunar_year() override;
    std::optional<std::uint8_t> effective_lunar_month() override;
    std::optional<PillarBytes> lunar_pillars() override;
    std::uint8_t lunar_month_sequence() override;
    std::optional<std::uint32_t> lunar_month_building_branch() override;

  private:
    const py::dict& facts_;
};

}  // namespace veskor::ziwei::bindings
