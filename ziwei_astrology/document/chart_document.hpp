// The chart document (schema in python/ziwei/README.md) as a plain value: what a reader is
// shown of a cast chart, with the display policy that goes with it (which stars a display
// choice shows, which names carry their ring, each star's palace, the periods and pillars).
// Words stay in DocumentWords, made once per profile, language and display choice; a
// ChartDocument holds numbers that index them, and the emitters (document_json.hpp, the
// binding's Python objects) write both out.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "catalog/constants.hpp"
#include "document/json_value.hpp"
#include "engine/natal.hpp"
#include "flow/chart.hpp"
#include "flow/chart_readings.hpp"
#include "flow/set_flow.hpp"
#include "status/status.hpp"

namespace veskor::ziwei::document {

inline constexpr std::size_t kPairCount = 120;  // stem-branch pairs, at stem * 12 + branch
inline constexpr std::size_t kLevelCount = kMaxFlowLevel + 1;
inline constexpr std::size_t kBureauCount = 5;
inline constexpr std::size_t kBrightnessCount = 7;
inline constexpr std::size_t kSourceCount = 3;  // birth year, own palace stem, opposite stem

// ---- The words: every text of a document in one display language ---------------------------

// One star as the profile's star list gives it, its texts in the display language.
struct StarVocabulary {
    std::string key;
    std::string name;
    std::int64_t category = 0;
    std::string category_name;
    std::optional<std::string> cycle;      // the ring it belongs to
    std::optional<std::string> ring_mark;  // that ring's mark in the language, if it has one
    std::string display;                   // "group=choice", or empty: always shown
    JsonValue layer;                       // as the star list gives it (null when absent)
};

struct PalaceWords {
    std::string key, name, name_en;
};
struct PairWords {
    std::string pinyin, zh;
};
struct LevelWords {
    std::string level_name, name;
};
struct BureauWords {
    std::string element;
    std::int64_t number = 0;
    std::string name;
};

// Everything handed over once per profile and language (no language is built in: a new one
// is new words).
struct DocumentVocabulary {
    std::string schema;
    std::string lang;
    std::vector<StarVocabulary> stars;  // by StarId
    std::array<std::string, kBrightnessCount> brightness;
    std::array<std::string, kTransformCount> transform_kinds;
    std::array<std::string, kSourceCount> transform_sources;
    std::array<PalaceWords, kPalaceCount> palaces;
    std::array<PairWords, kPairCount> pairs;
    std::array<LevelWords, kLevelCount> flow_levels;
    std::array<std::string, 2> genders;
    std::array<BureauWords, kBureauCount> bureaus;
};

// Per star, what the display policy decided once for a language and display choice.
struct StarWords {
    StarVocabulary words;
    std::uint32_t name_group = 0;  // equal for stars whose shown names are equal
    std::string ring_label;        // "name(ring mark)", or the name for a star without a mark
    bool shown = true;             // the display choice shows it
};

struct DocumentWords {
    DocumentVocabulary vocabulary;  // its stars' entries are moved into `stars`
    std::vector<StarWords> stars;
    // Each display group of the star list (in the order the list first names it) with its
    // chosen option: the first the list names unless the display choice names another.
    std::vector<std::pair<std::string, std::string>> display;
};

// Why a display choice was refused: the field ("display" or "display.<group>"), the value and
// what is allowed, in the package's error vocabulary.
struct DisplayError {
    std::string field;
    std::string value;
    std::string allowed;
};

// The words of one language and display choice (`display`: group, choice pairs in the order
// given; a later pair for a group wins). kOk, or kInvalidArgument with *error set for a group
// the star list has not or a choice the group does not offer; on failure *out is unchanged.
Status make_document_words(DocumentVocabulary vocabulary,
                           const std::vector<std::pair<std::string, std::string>>& display,
                           DocumentWords* out, DisplayError* error);

// ---- The input: one cast chart and what its reader is shown of its moments ------------------

// A moment as the document shows it (the package's Moment.as_json form): label (null or text),
// civil_time {year .. second}, instant {day, fraction}, gender when set, facts, options.
struct MomentDisplay {
    JsonValue label;          // null or a string
    JsonArray civil_time;     // year, month, day, hour, minute, second (or a prefix of them)
    JsonValue instant_day;    // the instant as a split Julian date
    JsonValue instant_fraction;
    JsonValue gender;         // left out when null
    JsonObject facts;
    JsonObject options;
};

// The JSON object of a moment, members in the order above (its parts moved into it).
JsonValue moment_json(MomentDisplay moment);

// What set_flow told of a chart's flows, with the target as the document shows it.
struct FlowDocumentInput {
    JsonValue target;                  // the target moment (moment_json)
    ZiweiFlowDescription description;  // set_flow's description of the target
    std::uint8_t target_day_pillar = 0;  // the target day's pillar, stem * 16 + branch
};

// One chart's document: the chart (its natal record, the tables it was cast with, its flow
// layers) and what is shown beside it. The chart is read, never kept.
struct ChartDocumentInput {
    const ZiweiChart* chart = nullptr;
    JsonValue profile;             // the profile entry as it stands in the document
    JsonValue birth;               // the birth moment (moment_json)
    std::int32_t boundary = 1;     // how the flows count years: 1 lunar, 0 solar-term
    std::int32_t small_limit_rounds = 10;  // small-limit ages listed per palace
    std::optional<FlowDocumentInput> flow;  // set for a chart with flows
};

// ---- The document ------------------------------------------------------------------------

struct NatalStarEntry {  // a star the natal chart places
    StarId id = 0;
    std::uint8_t branch = 0;
    std::uint8_t palace = 0;
    std::int8_t brightness = -1;  // -1: no level
    std::uint16_t transform_mask = 0;
    bool ring_label = false;  // another star of the list shows the same name
};

struct FlowStarEntry {  // a star the natal chart does not place (the flow layers' own)
    StarId id = 0;
    bool ring_label = false;
};

// Star ids grouped by branch, each group in id order: the ids on branch b are
// ids[start[b] .. start[b + 1]). One allocation for all twelve groups.
struct StarsByBranch {
    std::vector<StarId> ids;
    std::array<std::uint16_t, kBranchCount + 1> start{};

    std::span<const StarId> on(std::size_t branch) const noexcept {
        return {ids.data() + start[branch], ids.data() + start[branch + 1]};
    }
};

struct DecadeEntry {
    std::int32_t index = 0, start_age = 0, end_age = 0, start_year = 0, end_year = 0;
};

struct PalaceEntry {
    std::uint8_t branch = 0;
    std::uint8_t stem = 0;
    bool is_body = false;
    DecadeEntry decade;
    ZiweiPalaceReading reading;  // three sides and flying transforms
};

struct LayerStar {
    StarId id = 0;
    std::uint8_t branch = 0;
};

struct LayerEntry {
    std::uint8_t level = 0;
    std::uint8_t life_palace = 0;  // branch
    std::uint8_t palace = 0;       // natal palace index on that branch
    std::uint8_t coordinate_stem = 0;
    std::uint8_t coordinate_branch = 0;
    std::array<StarId, kTransformCount> transforms{kNoStar, kNoStar, kNoStar, kNoStar};
    std::vector<LayerStar> stars;  // stars the natal chart does not place, by id
    StarsByBranch palace_stars;    // every star of the layer
    std::optional<ZiweiPillar> period_pillar;
    std::array<std::uint8_t, kBranchCount> palaces{};  // the layer's palace index by branch
};

struct FlowEntry {
    JsonValue target;
    ZiweiFlowDescription result;
    std::uint8_t small_limit_palace = 0;
    std::uint8_t decade_palace = 0;
    std::vector<LayerEntry> layers;  // decade first
};

struct ChartDocument {
    std::shared_ptr<const DocumentWords> words;
    JsonValue profile;
    JsonValue birth;
    std::uint8_t gender = 0;
    ZiweiAnchors anchors;
    std::uint8_t body_branch = 0;
    StarId life_master = kNoStar;
    StarId body_master = kNoStar;
    std::array<StarId, kTransformCount> birth_transforms{kNoStar, kNoStar, kNoStar, kNoStar};
    std::array<std::uint8_t, kBranchCount> palace_stems{};  // by branch
    std::array<PalaceEntry, kPalaceCount> palaces;
    StarsByBranch palace_stars;             // the natal stars; palace k's on its branch
    std::vector<std::int32_t> small_limit_ages;  // small_limit_rounds a palace, in palace order
    std::size_t small_limit_rounds = 0;
    std::vector<NatalStarEntry> stars;      // by id
    std::vector<FlowStarEntry> flow_stars;  // by id
    std::int32_t effective_birth_year = 0;
    std::optional<FlowEntry> flow;
    std::uint8_t origin_palace = 0;
    std::optional<std::uint8_t> dou_jun;  // with a yearly layer

    // The natal stars of palace k, by id.
    std::span<const StarId> stars_of(std::size_t k) const noexcept {
        return palace_stars.on(palaces[k].branch);
    }
    // The ages at which the small limit stands in palace k.
    std::span<const std::int32_t> small_limit_ages_of(std::size_t k) const noexcept {
        return {small_limit_ages.data() + k * small_limit_rounds, small_limit_rounds};
    }
};

// The document of a chart in these words (the input's JSON parts are moved into it). kOk,
// kInvalidArgument (no words or chart, a chart with more stars than the words name, a record
// the engine's readings refuse, a flow description or layer out of range) or kOutOfMemory;
// on failure *out is unchanged.
Status build_chart_document(std::shared_ptr<const DocumentWords> words,
                            ChartDocumentInput input, ChartDocument* out) noexcept;

// The members of a document that a chart's flows give: the flow entry and the dou jun of a
// yearly layer (none without one).
struct FlowPart {
    FlowEntry flow;
    std::optional<std::uint8_t> dou_jun;
};

// Those members for a chart with flows laid, as build_chart_document gives them for it in
// these words (the input's target moved into it): for a birth whose other members were built
// once, with the same boundary, before one target's flows after another. kOk,
// kInvalidArgument as build_chart_document refuses the flows, or kOutOfMemory; on failure
// *out is unchanged.
Status build_flow_part(const DocumentWords& words, const ZiweiChart& chart,
                       FlowDocumentInput input, FlowPart* out) noexcept;

}  // namespace veskor::ziwei::document
