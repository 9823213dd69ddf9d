#include "status/status.hpp"

#include <stdexcept>
#include <string>

namespace veskor::ziwei {

std::string_view status_message(Status status) noexcept {
    switch (status) {
        case kOk: return "ok";
        case kInvalidArgument: return "invalid argument";
        case kOutOfMemory: return "out of memory";
        case kInternalError: return "internal error";
        case kUnsupportedOperation: return "unsupported operation";
        // The codes of the package's other subsystems, which this module never returns.
        case -1001: return "no ephemeris route matches the request";
        case -1002: return "ephemeris route exists but does not cover the requested time";
        case -1003: return "ephemeris block load failed";
        case -1004: return "ephemeris block evaluation failed";
        case -1010: return "composite ephemeris component is missing";
        case -1011: return "composite ephemeris component does not cover the requested time";
        case -1012: return "composite ephemeris components use incompatible methods";
        case -2001: return "file not found";
        case -2002: return "bad file format";
        case -2003: return "unsupported file format";
        case -2004: return "file discovery failed";
        case -3001: return "earth orientation data does not cover the requested time";
        case -3002: return "leap second data is unavailable for the requested time";
        case -5001: return "event was not found within the search bounds";
        case -6001: return "runtime service is not initialized";
        case -6002: return "runtime cache insert failed";
        case -6003: return "runtime registry operation failed";
        default: return "unknown Veskor status";
    }
}

void check_status(Status status, std::string_view context) {
    if (status == kOk) return;
    const std::string_view text = status_message(status);
    std::string message;
    message.reserve(context.size() + 2 + text.size());
    message.append(context).append(": ").append(text);
    throw std::runtime_error(message);
}

}  // namespace veskor::ziwei
