#include "bindings/version_check.hpp"

#include <gtest/gtest.h>

namespace veskor::ziwei {
namespace {

TEST(InterpreterVersion, PrefixWithoutFurtherDigit) {
    const struct {
        const char* runtime;
        bool accepted;
    } cases[] = {
        {"3.14.0 (main, Oct  7 2025) [GCC 15.2.0]", true},
        {"3.14.0rc1", true},
        {"3.14", true},
        {"3.14+", true},
        {"3.13.1", false},
        {"3.140.0", false},
        {"3.1", false},
        {"2.14.0", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(interpreter_version_compatible(c.runtime, "3.14"), c.accepted) << c.runtime;
}

}  // namespace
}  // namespace veskor::ziwei
