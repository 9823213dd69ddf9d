// JSON text of a chart document, written directly as UTF-8: the same bytes as Python's
// json.dumps(doc, ensure_ascii=False, allow_nan=False) of the document's Python form (", " and
// ": " between items, characters beyond ASCII kept, floats as Python's repr writes them), or,
// with an indent, as json.dumps(..., indent=n) lays it out.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/chart_document.hpp"
#include "document/json_value.hpp"
#include "status/status.hpp"

namespace veskor::ziwei::document {

class JsonCursor;

// A growing byte buffer for JSON text. Unlike a std::string it leaves the room it adds
// uninitialised, and a caller that writes many documents keeps one so that its memory is
// reused (clear() keeps the capacity).
class JsonBuffer {
  public:
    JsonBuffer() = default;
    JsonBuffer(JsonBuffer&&) noexcept = default;
    JsonBuffer& operator=(JsonBuffer&&) noexcept = default;

    std::string_view view() const noexcept { return {data_.get(), size_}; }
    std::size_t size() const noexcept { return size_; }
    void clear() noexcept { size_ = 0; }
    // Keeps the first `size` bytes (no more than there are), and the capacity.
    void truncate(std::size_t size) noexcept {
        if (size < size_) size_ = size;
    }
    // Appends bytes as they are. Throws std::bad_alloc; the text is then unchanged.
    void append(std::string_view text);

  private:
    friend class JsonCursor;
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Appends `text` (UTF-8) as a JSON string: quotes, backslashes and control characters escaped
// as json.dumps escapes them (\", \\, \b, \f, \n, \r, \t, else \u00xx), everything else kept.
void append_json_string(std::string_view text, std::string* out);

// Appends a finite double as Python's repr writes it (the shortest text that reads back to the
// same double: "0.5", "1e-05", "1e+16", "2.0"). Returns false, appending nothing, for NaN and
// the infinities, which strict JSON has no text for.
bool append_python_float(double value, std::string* out);

// Appends a value. kOk, or kInvalidArgument for a float that is not finite; on failure *out
// is unchanged.
Status append_json(const JsonValue& value, std::string* out);

// Lays out compact JSON text (as written here) as json.dumps(..., indent=indent) would:
// one item a line, "," at line ends, empty arrays and objects kept as [] and {}.
std::string indent_json(std::string_view compact, int indent);

// Writes documents in one set of words. Every text of the words is escaped once, here, and
// copied into each document.
class DocumentJsonWriter {
  public:
    explicit DocumentJsonWriter(std::shared_ptr<const DocumentWords> words);

    // Appends the document's JSON text. kOk, kInvalidArgument for a document made with other
    // words or holding a float that is not finite, or kOutOfMemory; on failure *out is
    // unchanged (a JsonBuffer may have grown its capacity).
    Status write(const ChartDocument& doc, JsonBuffer* out) const noexcept;
    Status write(const ChartDocument& doc, std::string* out) const noexcept;

    // The same text in two parts, for a chart whose flows change while the rest of its
    // document does not: the natal part (every member before the flow, through `"flow": `) of
    // a document, then the flow part (the flow or null, and the members after it). The two
    // appended one after the other are write's text of a document with those members. Status
    // and *out as write's.
    Status write_natal_part(const ChartDocument& doc, JsonBuffer* out) const noexcept;
    Status write_flow_part(const FlowEntry* flow, std::uint8_t origin_palace,
                           std::optional<std::uint8_t> dou_jun, JsonBuffer* out) const noexcept;

    const std::shared_ptr<const DocumentWords>& words() const noexcept { return words_; }

  private:
    Status write_document(const ChartDocument& doc, JsonCursor& out) const;
    Status write_natal(const ChartDocument& doc, JsonCursor& out) const;
    Status write_rest(const FlowEntry* flow, std::uint8_t origin_palace,
                      std::optional<std::uint8_t> dou_jun, JsonCursor& out) const;
    Status write_flow(const FlowEntry& flow, JsonCursor& out) const;

    std::shared_ptr<const DocumentWords> words_;
    // Pre-written fragments, by star id unless said otherwise.
    std::vector<std::string> star_refs_;    // {"id": .., "key": .., "name": ..}
    std::vector<std::string> natal_heads_;  // {"id" .. "category_name": .., "branch":
    std::vector<std::string> natal_tails_;  // '], "cycle": .., "label": .., "shown": ..}' * 2
    std::vector<std::string> layer_star_heads_;  // {"id": .., "branch":
    std::vector<std::string> flow_stars_;   // the whole entry, plain and ring-labelled * 2
    std::vector<std::string> marks_;         // by transform mark
    std::vector<std::string> brightness_;    // by level + 1: null or the quoted name
    // By level + 1: ', "brightness": .., "brightness_name": .., "transform_mask": '
    std::vector<std::string> brightness_parts_;
    std::vector<std::string> kind_keys_;     // '"lu": '
    std::vector<std::string> flying_heads_;  // by kind: '"lu": {"star": ', then ', "quan": ..'
    std::vector<std::string> flying_palaces_;  // by palace, then none: ', "palace": ..}'
    std::vector<std::string> pillars_;       // by stem * 12 + branch
    std::vector<std::string> ganzhi_;        // by pair: '"ganzhi": .., "ganzhi_zh": ..'
    std::vector<std::string> palace_heads_;  // {"index" .. "name_en": .., "branch":
    std::vector<std::string> layer_heads_;   // {"level" .. "name": .., "life_palace":
    std::vector<std::string> bureaus_;
    std::vector<std::string> genders_;
    std::string schema_, lang_, display_;
};

}  // namespace veskor::ziwei::document
