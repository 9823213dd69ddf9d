// Status codes of the chart engine and their translation into exceptions.
#pragma once

#include <cstdint>
#include <string_view>

namespace veskor::ziwei {

// 0 is success, negative values are failures; the engine writes outputs only on success.
using Status = std::int32_t;

inline constexpr Status kOk = 0;
inline constexpr Status kInvalidArgument = -1;
inline constexpr Status kOutOfMemory = -2;
inline constexpr Status kInternalError = -3;
inline constexpr Status kUnsupportedOperation = -4;

// The package's shared status vocabulary (status.cpp), with one text for unknown codes.
std::string_view status_message(Status status) noexcept;

// Returns when status is kOk; otherwise throws std::runtime_error "<context>: <message>".
void check_status(Status status, std::string_view context);

}  // namespace veskor::ziwei
