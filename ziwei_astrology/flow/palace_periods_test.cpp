#include "flow/palace_periods.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "flow/flow_test_support.hpp"

namespace veskor::ziwei {
namespace {

using testing::make_natal;
using testing::mod12;
using testing::NatalSetup;
using testing::palace_of;

// Decade n stands n - 1 branches from the life palace, forward when the birth year's parity
// equals the gender, and covers ages B + 10(n - 1) .. B + 10(n - 1) + 9.
TEST(PalacePeriods, DecadesFollowTheYearParityAndGender) {
    const struct {
        const char* name;
        std::uint8_t bureau, gender;
        std::int32_t lunar_year;
        int direction;
    } cases[] = {
        {"yang year, gender 0: forward", 0, 0, 1990, 1},
        {"yin year, gender 0: backward", 4, 0, 1991, -1},
        {"yin year, gender 1: forward", 2, 1, 1989, 1},
        {"yang year, gender 1: backward", 3, 1, 1984, -1},
        {"negative odd year, gender 1: forward", 1, 1, -3, 1},
    };
    for (const auto& c : cases) {
        const NatalSetup setup{.life = 7, .bureau = c.bureau, .gender = c.gender};
        NatalChartRecord natal = make_natal(setup);
        natal.facts.lunar_year = c.lunar_year;
        ZiweiPalacePeriods periods;
        ASSERT_EQ(compute_palace_periods(natal, kLunarBoundary, &periods), kOk) << c.name;
        EXPECT_EQ(periods.effective_birth_year, c.lunar_year) << c.name;
        const int b = c.bureau + 2;
        for (int n = 1; n <= 12; ++n) {
            const std::uint8_t palace = palace_of(setup, mod12(7 + c.direction * (n - 1)));
            const ZiweiDecadeFlow& d = periods.decades[palace];
            EXPECT_EQ(d.index, n) << c.name << " decade " << n;
            EXPECT_EQ(d.start_age, b + 10 * (n - 1)) << c.name << " decade " << n;
            EXPECT_EQ(d.end_age, b + 10 * (n - 1) + 9) << c.name << " decade " << n;
            EXPECT_EQ(d.start_year, c.lunar_year + b - 1 + 10 * (n - 1)) << c.name;
            EXPECT_FALSE(d.is_childhood) << c.name;
        }
    }
}

// The flows count a birth in a leap month's second half by the lunar year it was born in, even
// when the month, and with it the year pillar, already counts as the next year's first.
TEST(PalacePeriods, DirectionFromTheLunarYearNotTheAdvancedPillar) {
    const NatalSetup setup{.life = 3, .bureau = 1, .gender = 0, .year_stem = 6};  // geng
    NatalChartRecord natal = make_natal(setup);
    natal.facts.lunar_year = 1989;  // odd: backward for gender 0, whatever the pillar says
    ZiweiPalacePeriods periods;
    ASSERT_EQ(compute_palace_periods(natal, kLunarBoundary, &periods), kOk);
    EXPECT_EQ(periods.decades[palace_of(setup, mod12(3 - 1))].index, 2);
}

TEST(PalacePeriods, SmallLimitAgesCoverEveryPalaceOnce) {
    // A yin-year (branch 2) birth starts on chen (4): forward for gender 0, backward for 1.
    for (const std::uint8_t gender : {0, 1}) {
        const NatalSetup setup{.life = 5, .gender = gender, .year_stem = 2};
        NatalChartRecord natal = make_natal(setup);
        ZiweiPalacePeriods periods;
        ASSERT_EQ(compute_palace_periods(natal, kLunarBoundary, &periods), kOk);
        for (int age = 1; age <= 12; ++age) {
            const int step = gender == 0 ? age - 1 : -(age - 1);
            EXPECT_EQ(periods.first_small_limit_age[palace_of(setup, mod12(4 + step))], age)
                << "gender " << int{gender} << " age " << age;
        }
    }
}

TEST(PalacePeriods, SolarBoundaryCountsTheSolarYear) {
    NatalChartRecord natal = make_natal({.year_stem = 6});  // geng-wu pillars: 1990 is geng-wu
    natal.facts.solar_pillars[1] = 6;
    natal.facts.civil_time.year = 1991;  // a January birth before the spring term
    natal.facts.lunar_year = 1989;
    ZiweiPalacePeriods periods;
    ASSERT_EQ(compute_palace_periods(natal, kSolarBoundary, &periods), kOk);
    EXPECT_EQ(periods.effective_birth_year, 1990);
}

TEST(PalacePeriods, RefusalsLeaveTheOutputUnchanged) {
    const struct {
        const char* name;
        std::int32_t boundary;
        std::int32_t lunar_year;
        std::int32_t civil_year;
        std::uint8_t gender = 0;
    } cases[] = {
        {"boundary 2", 2, 1990, 1990},
        {"solar pillar names no year near the civil one", kSolarBoundary, 1990, 1900},
        {"birth year too late for twelve decades", kLunarBoundary, INT32_MAX - 50, 1990},
        {"a corrupt chart: gender 2", kLunarBoundary, 1990, 1990, 2},
    };
    for (const auto& c : cases) {
        NatalChartRecord natal = make_natal();
        natal.facts.lunar_year = c.lunar_year;
        natal.facts.civil_time.year = c.civil_year;
        natal.gender = c.gender;
        ZiweiPalacePeriods periods;
        periods.effective_birth_year = 77;
        EXPECT_EQ(compute_palace_periods(natal, c.boundary, &periods), kInvalidArgument) << c.name;
        EXPECT_EQ(periods.effective_birth_year, 77) << c.name;
    }
}

}  // namespace
}  // namespace veskor::ziwei
