// Option selections: which variant of each rule a context compiles.
#pragma once

#include <string>
#include <unordered_map>

namespace veskor::ziwei {

// Empty strings mean "not set". Map keys are star keys (placement, brightness) or stem names.
struct RuleSelection {
    std::string placement_default;
    std::string brightness_default;
    std::string sihua_default;
    std::string masters;
    std::string longevity;
    std::unordered_map<std::string, std::string> placement;
    std::unordered_map<std::string, std::string> brightness;
    std::unordered_map<std::string, std::string> sihua;

    bool operator==(const RuleSelection&) const = default;
};

}  // namespace veskor::ziwei
