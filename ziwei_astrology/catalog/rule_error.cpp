#include "catalog/rule_error.hpp"

namespace veskor::ziwei {
namespace {

std::string three_part(std::string_view file, std::string_view key_path, std::string_view message) {
    std::string text;
    text.reserve(file.size() + key_path.size() + message.size() + 4);
    text.append(file).append(": ").append(key_path).append(": ").append(message);
    return text;
}

}  // namespace

RuleLoadError::RuleLoadError(const std::string& message) : std::runtime_error(message) {}

RuleLoadError::RuleLoadError(std::string_view file, std::string_view key_path,
                             std::string_view message)
    : std::runtime_error(three_part(file, key_path, message)) {}

RuleFileNotFoundError::RuleFileNotFoundError(const std::string& message) : RuleLoadError(message) {}

}  // namespace veskor::ziwei
