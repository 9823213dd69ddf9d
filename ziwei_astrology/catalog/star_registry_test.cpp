#include "catalog/star_registry.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace veskor::ziwei {
namespace {

TEST(StarCategory, ExactTexts) {
    const struct {
        const char* text;
        std::optional<StarCategory> code;
    } cases[] = {
        {"major", 0}, {"lucky", 1}, {"minor", 2},   {"malefic", 3}, {"bad", 3},
        {"cycle", 4}, {"other", 5}, {"Major", {}},  {"", {}},       {"major ", {}},
        {"good", {}}, {"BAD", {}},  {"cycles", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_star_category(c.text), c.code) << c.text;
}

TEST(StarRegistry, DenseIdsInAddOrder) {
    StarRegistry registry;
    EXPECT_EQ(registry.add("ziwei", category::kMajor), 0);
    EXPECT_EQ(registry.add("zuofu", category::kLucky), 1);
    EXPECT_EQ(registry.add("liu_lu", category::kOther), 2);
    EXPECT_EQ(registry.size(), 3u);
    EXPECT_EQ(registry.find("zuofu"), StarId{1});
    EXPECT_EQ(registry.find("Zuofu"), std::nullopt);
    EXPECT_EQ(registry.find(""), std::nullopt);
    EXPECT_EQ(registry.get(2).key, "liu_lu");
    EXPECT_EQ(registry.get(2).category, category::kOther);
    EXPECT_THROW(registry.get(3), std::out_of_range);
}

TEST(StarRegistry, RefusedAddsChangeNothing) {
    StarRegistry registry;
    registry.add("a", category::kMajor);
    const auto before = registry.fingerprint();
    const struct {
        const char* key;
        const char* message;
    } cases[] = {
        {"", "star key must not be empty"},
        {"a", "duplicate star key: a"},
    };
    for (const auto& c : cases) {
        try {
            registry.add(c.key, category::kMinor);
            ADD_FAILURE() << c.key;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_EQ(registry.fingerprint(), before);
}

TEST(StarRegistry, AtMost65535Stars) {
    StarRegistry registry;
    for (std::size_t i = 0; i < kMaxStars; ++i)
        ASSERT_EQ(registry.add("s" + std::to_string(i), 0), static_cast<StarId>(i));
    EXPECT_EQ(registry.find("s65534"), StarId{65534});
    try {
        registry.add("one_more", 0);
        FAIL();
    } catch (const std::overflow_error& e) {
        EXPECT_STREQ(e.what(), "star registry exceeds the StarId range");
    }
    // Emptiness and duplicates are tested before the range.
    EXPECT_THROW(registry.add("s0", 0), std::invalid_argument);
    EXPECT_EQ(registry.size(), kMaxStars);
    EXPECT_EQ(registry.find("one_more"), std::nullopt);
}

StarRegistry registry_of(const std::vector<std::pair<std::string, StarCategory>>& stars) {
    StarRegistry registry;
    for (const auto& [key, category] : stars) registry.add(key, category);
    return registry;
}

TEST(StarRegistry, FingerprintFollowsKeysCategoriesAndOrder) {
    const auto base = registry_of({{"ab", 0}, {"c", 1}}).fingerprint();
    EXPECT_NE(base, 0u);
    EXPECT_EQ(registry_of({{"ab", 0}, {"c", 1}}).fingerprint(), base);
    EXPECT_NE(StarRegistry().fingerprint(), 0u);
    const std::vector<std::vector<std::pair<std::string, StarCategory>>> others = {
        {},
        {{"ab", 0}},
        {{"ab", 0}, {"c", 2}},
        {{"ab", 0}, {"d", 1}},
        {{"c", 1}, {"ab", 0}},
        {{"a", 0}, {"bc", 1}},  // the key end counts, not only the bytes
        {{"ab", 0}, {"c", 1}, {"e", 0}},
    };
    for (const auto& stars : others) EXPECT_NE(registry_of(stars).fingerprint(), base);
}

TEST(StarRegistry, FingerprintIsFnv1aOverCategoryKeyAndEnd) {
    // One star "a" of category 2, from the 64-bit FNV-1a offset basis.
    std::uint64_t h = 14695981039346656037ull;
    for (std::uint64_t byte : {2u, 'a' + 0u, 255u}) h = (h ^ byte) * 1099511628211ull;
    EXPECT_EQ(registry_of({{"a", 2}}).fingerprint(), h);
    EXPECT_EQ(StarRegistry().fingerprint(), 14695981039346656037ull);
}

}  // namespace
}  // namespace veskor::ziwei
