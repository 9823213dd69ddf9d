// Errors of loading and compiling rule profiles.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace veskor::ziwei {

// Text is either a ready message or "<file>: <key path>: <message>".
class RuleLoadError : public std::runtime_error {
public:
    explicit RuleLoadError(const std::string& message);
    RuleLoadError(std::string_view file, std::string_view key_path, std::string_view message);
};

// A missing rule file (its text is made in toml_file.cpp); never wrapped with the profile prefix.
class RuleFileNotFoundError : public RuleLoadError {
public:
    explicit RuleFileNotFoundError(const std::string& message);
};

}  // namespace veskor::ziwei
