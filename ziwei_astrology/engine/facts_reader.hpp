// Reading the facts of a moment (birth or flow target) into checked BirthFacts, from a source
// that hands out one key at a time: a caller's dict in the bindings, a plain record here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <veskor/calendar_types.hpp>

#include "engine/birth_facts.hpp"

namespace veskor::ziwei {

// Pillar bytes as a caller gave them, stem * 16 + branch each. At most five are kept: a
// fifth already means "more than four", so a source need read no further.
struct PillarBytes {
    std::array<std::uint8_t, 5> bytes{};
    std::uint8_t count = 0;
};

// Where read_birth_facts takes the facts from: one getter per key, called in the order the
// reader checks them, so that of several faults the first in that order is the one raised. A
// getter throws its source's own error for a missing required key or a value of the wrong
// type; an optional getter returns nothing for a key that is missing (or None).
class BirthFactsSource {
  public:
    virtual PillarBytes solar_pillars() = 0;
    virtual std::int32_t lunar_year() = 0;
    virtual std::uint8_t lunar_month() = 0;
    virtual std::uint8_t lunar_day() = 0;
    virtual bool lunar_is_leap() = 0;
    virtual std::uint8_t lunar_month_name() = 0;
    virtual std::uint16_t solar_day_from_previous_jie() = 0;
    virtual std::optional<std::int32_t> effective_lunar_year() = 0;
    virtual std::optional<std::uint8_t> effective_lunar_month() = 0;
    virtual std::optional<PillarBytes> lunar_pillars() = 0;

  protected:
    ~BirthFactsSource() = default;
};

// The facts as a plain record, one field per key.
struct BirthFactsInput {
    PillarBytes solar_pillars;
    std::int32_t lunar_year = 0;
    std::uint8_t lunar_month = 0;
    std::uint8_t lunar_day = 0;
    bool lunar_is_leap = false;
    std::uint8_t lunar_month_name = 0;
    std::uint16_t solar_day_from_previous_jie = 0;
    std::optional<std::int32_t> effective_lunar_year;
    std::optional<std::uint8_t> effective_lunar_month;
    std::optional<PillarBytes> lunar_pillars;
};

// Four packed pillar bytes from a year, month, day and hour pair each.
PillarBytes pack_pillars(const Pillars& pillars) noexcept;

// Reads and checks the facts. Throws what the source throws; std::invalid_argument for solar
// or lunar pillars that are not four valid pairs and for effective values given alone or out
// of range; std::runtime_error (through check_status) for a lunar date or a leap-month
// strategy that resolve_effective_lunar_month refuses, the strategy checked even where the
// given effective month leaves it unused. Gender and strategy outside 0..255 become 255
// (option_byte), which the checks refuse.
BirthFacts read_birth_facts(BirthFactsSource& source, const SplitJulianDate& instant_utc,
                            const CalendarDateTime& virtual_time, std::int32_t gender,
                            std::int32_t leap_month_strategy);
BirthFacts read_birth_facts(const BirthFactsInput& input, const SplitJulianDate& instant_utc,
                            const CalendarDateTime& virtual_time, std::int32_t gender,
                            std::int32_t leap_month_strategy);

namespace detail {

// The getters of a record, over the source interface Base (BirthFactsSource or one that
// extends it).
template <class Base>
class BirthFactsRecordGetters : public Base {
  public:
    explicit BirthFactsRecordGetters(const BirthFactsInput& input) noexcept : input_(input) {}

    PillarBytes solar_pillars() override { return input_.solar_pillars; }
    std::int32_t lunar_year() override { return input_.lunar_year; }
    std::uint8_t lunar_month() override { return input_.lunar_month; }
    std::uint8_t lunar_day() override { return input_.lunar_day; }
    bool lunar_is_leap() override { return input_.lunar_is_leap; }
    std::uint8_t lunar_month_name() override { return input_.lunar_month_name; }
    std::uint16_t solar_day_from_previous_jie() override {
        return input_.solar_day_from_previous_jie;
    }
    std::optional<std::int32_t> effective_lunar_year() override {
        return input_.effective_lunar_year;
    }
    std::optional<std::uint8_t> effective_lunar_month() override {
        return input_.effective_lunar_month;
    }
    std::optional<PillarBytes> lunar_pillars() override { return input_.lunar_pillars; }

  private:
    const BirthFactsInput& input_;
};

}  // namespace detail

}  // namespace veskor::ziwei
