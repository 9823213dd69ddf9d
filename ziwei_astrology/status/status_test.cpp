#include "status/status.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace veskor::ziwei {
namespace {

TEST(StatusMessage, KnownAndUnknownCodes) {
    const struct {
        Status code;
        const char* text;
    } cases[] = {
        {0, "ok"},
        {-1, "invalid argument"},
        {-2, "out of memory"},
        {-3, "internal error"},
        {-4, "unsupported operation"},
        {-1001, "no ephemeris route matches the request"},
        {-1012, "composite ephemeris components use incompatible methods"},
        {-2001, "file not found"},
        {-2004, "file discovery failed"},
        {-3002, "leap second data is unavailable for the requested time"},
        {-5001, "event was not found within the search bounds"},
        {-6003, "runtime registry operation failed"},
        // Gaps between the listed codes and positive codes are unknown.
        {-5, "unknown Veskor status"},
        {-1000, "unknown Veskor status"},
        {-1005, "unknown Veskor status"},
        {-1013, "unknown Veskor status"},
        {1, "unknown Veskor status"},
        {INT32_MIN, "unknown Veskor status"},
    };
    for (const auto& c : cases) EXPECT_EQ(status_message(c.code), c.text) << c.code;
}

TEST(CheckStatus, SuccessDoesNotThrow) { EXPECT_NO_THROW(check_status(kOk, "anything")); }

TEST(CheckStatus, FailureNamesContextAndText) {
    const struct {
        Status code;
        const char* context;
        const char* message;
    } cases[] = {
        {-1, "ZiweiChart.brightness", "ZiweiChart.brightness: invalid argument"},
        {-42, "Ziwei flow layer", "Ziwei flow layer: unknown Veskor status"},
        {-2, "", ": out of memory"},
    };
    for (const auto& c : cases) {
        try {
            check_status(c.code, c.context);
            ADD_FAILURE() << "no exception for " << c.code;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
}  // namespace veskor::ziwei
