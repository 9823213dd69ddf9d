// A small JSON value for the open parts of a chart document (the profile entry, a moment's
// facts and options): null, a bool, an integer, a float, a string, an array or an object whose
// members keep the order they were added in, as the package's dicts keep theirs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace veskor::ziwei::document {

struct JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonMember = std::pair<std::string, JsonValue>;
using JsonObject = std::vector<JsonMember>;

struct JsonValue {
    // Strings are UTF-8.
    using Data = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, JsonArray,
                              JsonObject>;
    Data data = nullptr;

    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(bool value) : data(value) {}
    JsonValue(int value) : data(std::int64_t{value}) {}
    JsonValue(std::int64_t value) : data(value) {}
    JsonValue(double value) : data(value) {}
    JsonValue(std::string value) : data(std::move(value)) {}
    JsonValue(const char* value) : data(std::string(value)) {}
    JsonValue(JsonArray value) : data(std::move(value)) {}
    JsonValue(JsonObject value) : data(std::move(value)) {}

    bool is_null() const noexcept { return std::holds_alternative<std::nullptr_t>(data); }
    // The member of an object with this key, or nullptr (also for a value that is no object).
    const JsonValue* find(std::string_view key) const noexcept;
};

}  // namespace veskor::ziwei::document
