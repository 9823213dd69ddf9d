// Which interpreter versions the module accepts.
#pragma once

#include <string_view>

namespace veskor::ziwei {

// The runtime version string must begin with the compiled "major.minor" and not continue
// with a digit: "3.14.0rc1" matches "3.14", "3.140.0" does not.
constexpr bool interpreter_version_compatible(std::string_view runtime,
                                              std::string_view compiled) noexcept {
    if (!runtime.starts_with(compiled)) return false;
    if (runtime.size() == compiled.size()) return true;
    const char next = runtime[compiled.size()];
    return next < '0' || next > '9';
}

}  // namespace veskor::ziwei
