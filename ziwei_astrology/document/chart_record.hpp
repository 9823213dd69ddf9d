// The compact record of a cast chart (`ziwei batch --format summary` and `--format parquet`,
// described in python/ziwei/README.md): ids and numbers only, each value the one the chart's
// document shows (the same engine functions give them), with the words they stand for written
// once per file. Two writers: the summary's JSON line and an appender to typed columns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar.hpp"
#include "cast/instant_cast.hpp"
#include "document/chart_document.hpp"
#include "flow/chart.hpp"
#include "status/status.hpp"

namespace veskor::ziwei::document {

// A moment as the record shows it: the chart clock's reading and the instant.
struct RecordMoment {
    std::array<std::int32_t, 6> civil_time{};  // year, month, day, hour, minute, second
    std::int64_t day = 0;                      // the instant as a split Julian date
    double fraction = 0.0;
};

// The birth's facts: the values the columns keep, and the facts object as the document shows
// it (its members in the document's order).
struct RecordFacts {
    std::array<std::uint8_t, 4> solar_pillars{};  // stem * 16 + branch
    std::int32_t lunar_year = 0;
    std::int32_t lunar_month = 0;
    std::int32_t lunar_day = 0;
    bool lunar_is_leap = false;
    std::string json;  // compact JSON text of the whole facts object
};

// A moment the calendar computed: its chart-clock reading, instant and facts, the facts object
// with the calendar's members in the calendar's order (as the package's moments hold them).
RecordMoment record_moment(const calendar::MomentFacts& facts);
RecordFacts record_facts(const calendar::MomentFacts& facts);

struct RecordStar {
    StarId id = 0;
    std::int8_t brightness = -1;  // -1: no level
    std::uint16_t marks = 0;      // transform mark bits (engine/natal.hpp)
};

struct RecordPalace {
    std::uint8_t branch = 0;
    std::uint8_t stem = 0;
    std::uint32_t first_star = 0;  // its stars: ChartRecord::stars[first_star, + star_count)
    std::uint32_t star_count = 0;
    std::int32_t start_age = 0, end_age = 0, start_year = 0, end_year = 0;  // its decade
};

struct RecordLayer {
    std::uint8_t level = 0;
    std::uint8_t palace = 0;       // natal palace index of the layer's life palace
    std::uint8_t life_branch = 0;  // the branch it stands on
    std::uint8_t stem = 0;         // the layer's coordinate stem
    std::array<StarId, kTransformCount> transforms{kNoStar, kNoStar, kNoStar, kNoStar};
    std::array<std::uint8_t, kBranchCount> palaces{};  // the layer's palace index by branch
    // Every star the layer places, branch by branch in id order:
    // ChartRecord::layer_stars[branch_starts[b], branch_starts[b + 1]).
    std::array<std::uint32_t, kBranchCount + 1> branch_starts{};
};

struct ChartRecord {
    RecordMoment birth;
    RecordFacts facts;
    std::uint8_t gender = 0;
    std::uint8_t bureau = 0;
    std::uint8_t life_branch = 0;
    std::uint8_t body_branch = 0;
    std::array<RecordPalace, kPalaceCount> palaces{};  // in palace order
    std::vector<RecordStar> stars;                     // palace by palace, each in id order
    std::optional<RecordMoment> target;                // set for a chart with flows
    std::vector<RecordLayer> layers;                   // decade first
    std::vector<StarId> layer_stars;
};

// The record of a cast chart: its stars, palaces, decades (counted as the chart's last flows
// counted years, lunar without flows) and flow layers, with the moments and facts given.
// kOk, or kInvalidArgument (no state, a record the engine's readings refuse, a target without
// flow layers or flow layers without a target), kOutOfMemory; on failure *out is unchanged.
Status build_chart_record(const ZiweiChart& chart, const RecordMoment& birth,
                          const RecordFacts& facts, const std::optional<RecordMoment>& target,
                          ChartRecord* out) noexcept;

// The record of a chart cast from UTC instants (cast/instant_cast.hpp), its moments the
// calendar's. Throws what cast_instant throws, std::invalid_argument when the record is
// refused, std::bad_alloc.
ChartRecord cast_chart_record(std::shared_ptr<const ZiweiContextState> state,
                              const InstantCastRequest& request);
// The same into *out, whose storage is reused (on a throw, *out is unchanged).
void cast_chart_record(std::shared_ptr<const ZiweiContextState> state,
                       const InstantCastRequest& request, ChartRecord* out);

// ---- The words, once per file ------------------------------------------------------------

inline constexpr std::string_view kSummarySchema = "ziwei-batch-summary/1";

// The words object (the summary's first line, the Parquet file's "ziwei.words") as compact
// JSON: schema, the profile entry (given as compact JSON text), language and display choice
// of the words, every star in id order (the natal ones, ids below natal_star_count, with
// "shown", the others with "layer"; "label" names the ring where another star of the same
// group shows the same name), the twelve palaces, every brightness level, transform mark and
// flow level. kOk, or kInvalidArgument for more natal stars than words; kOutOfMemory. On
// failure *out is unchanged.
Status append_record_words(const DocumentWords& words, std::size_t natal_star_count,
                           std::string_view profile_json, std::string* out) noexcept;

// ---- The summary line --------------------------------------------------------------------

// Appends the record as one compact JSON object (no line break), after "row" whose value is
// given as compact JSON text: the bytes of the package's json.dumps(record, ensure_ascii=False,
// separators=(",", ":")). kOk, or kInvalidArgument (a fraction that is not finite, a star id
// beyond the words); on failure *out is unchanged.
Status append_summary_record(const ChartRecord& record, std::string_view row_json,
                             std::string* out);

// ---- Columns -----------------------------------------------------------------------------

enum class ColumnType : std::uint8_t {
    kBool, kInt8, kUInt8, kInt16, kUInt16, kInt32, kInt64, kFloat64, kString,
};

// One column in Arrow's layout (little-endian values, validity bitmaps least significant bit
// first): a column of values, of strings (offsets into UTF-8 bytes) or of lists of values
// (offsets into the items). Bools are bits.
struct Column {
    std::string name;
    ColumnType type = ColumnType::kInt8;  // of the values, or of the items of a list
    bool is_list = false;
    std::vector<std::uint8_t> values;    // values, list items, or a string column's bytes
    std::vector<std::int32_t> offsets;   // strings and lists: length + 1 offsets, else empty
    std::vector<std::uint8_t> validity;  // empty while every value is present
    std::size_t length = 0;              // values (or strings, or lists)
    std::size_t items = 0;               // a list column's items (or a bool column's bits)
    std::size_t null_count = 0;
};

// The Parquet columns of records (beside the row's own, which the caller keeps): built up one
// record at a time.
class RecordColumns {
  public:
    // Column names follow the palaces' keys in the words.
    explicit RecordColumns(const DocumentWords& words);

    // Appends one record to every column. kOk, or kOutOfMemory (the columns may then hold
    // part of the record: drop them).
    Status append(const ChartRecord& record) noexcept;

    // Drops every record appended; the columns keep their names, types and the capacity of
    // their storage (which a caller may have swapped for storage of its own). kOk, or
    // kOutOfMemory (no room for a first offset: drop the columns).
    Status clear() noexcept;

    std::size_t size() const noexcept { return size_; }
    std::vector<Column>& columns() noexcept { return columns_; }

  private:
    void append_record(const ChartRecord& record);
    std::vector<Column> columns_;
    std::size_t size_ = 0;
};

}  // namespace veskor::ziwei::document
