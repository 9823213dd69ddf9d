/*
 * Builds the choices a catalog offers. For placement, longevity, brightness and sihua, a Component
 * bundles the record map, the keys that belong to it, per-key defaults and two setters that write
 * an option into a RuleSelection. add_component derives one whole-component choice and then one
 * choice per key from each Component. An option is kept only when its record differs from the
 * default's and a selection holding just that option passes compile_tables. Master tables are
 * compared as whole table sets instead, and add_choice drops any choice left with only its default
 * before ordering the rest.
 */
#include "catalog/option_choices.hpp"

#include <algorithm>
#include <unordered_map>

#include "catalog/compiled_tables.hpp"
#include "catalog/rule_error.hpp"

namespace veskor::ziwei {
namespace {

using Defaults = std::unordered_map<std::string, std::string>;
using Setter = void (*)(RuleSelection&, const std::string& key, const std::string& option);

// The rules of one component: its records by variant key, its keys in order, each key's
// default option, and how a selection chooses an option for one key or for all.
template <class Row>
struct Component {
    std::string_view name;
    // Placement and longevity share one map, so this can hold rows whose keys are not in `keys`.
    const std::unordered_map<std::string, Row>& rows;
    // Decides which rows of `rows` belong to this component.
    std::vector<std::string> keys;
    const Defaults& defaults;
    // Writes one key's option into a selection; choose_all writes the component-wide option and
    // ignores the key argument.
    Setter choose_key;
    Setter choose_all;

    // Returns nullptr when the key has no record under that option, which callers treat as the
    // option being unavailable for that key.
    const Row* row(const std::string& key, const std::string& option) const {
        const auto found = rows.find(variant_key(key, option));
        return found == rows.end() ? nullptr : &found->second;
    }

    // A key without its own default falls back to kDefaultOption.
    std::string default_for(const std::string& key) const {
        const auto found = defaults.find(key);
        return found != defaults.end() ? found->second : std::string(kDefaultOption);
    }

    // Every option any key has a record under, in first-met order of the keys.
    std::vector<std::string> options() const {
        std::vector<std::string> out;
        for (const auto& [variant, row] : rows) {
            // Splitting at the separator and filtering by `keys` keeps, for example, life-stage
            // rows out of the placement component's candidates.
            const std::string& key = variant.substr(0, variant.find(kVariantSeparator));
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
            std::string option = variant.substr(variant.find(kVariantSeparator) + 1);
            if (std::find(out.begin(), out.end(), option) == out.end())
                out.push_back(std::move(option));
        }
        return out;
    }
};

// Only a RuleLoadError means the selection is rejected; any other exception from compile_tables
// propagates to the caller.
bool compiles(const ZiweiCatalogSnapshot& catalog, const RuleSelection& selection) {
    try {
        compile_tables(catalog, selection);
        return true;
    } catch (const RuleLoadError&) {
        return false;
    }
}

// kComponents and component_defaults are read by the same index, so an unknown component name
// falls back to kDefaultOption.
std::string whole_default(const ZiweiCatalogSnapshot& catalog, std::string_view component) {
    for (std::size_t i = 0; i < kComponents.size(); ++i)
        if (kComponents[i] == component) return catalog.words.component_defaults[i];
    return std::string(kDefaultOption);
}

// The default first, then in the order of the profile's option words, then by name.
void sort_options(const ZiweiCatalogSnapshot& catalog, OptionChoice& choice) {
    const auto& words = catalog.words.options;
    // With words [(placement,"b"), (placement,"a")] and default "c", the ranks are c 0, b 1, a 2,
    // and any unlisted option 3, so ties among unlisted options fall to name order.
    const auto rank = [&](const OfferedOption& option) {
        if (option.name == choice.default_option) return std::size_t{0};
        for (std::size_t i = 0; i < words.size(); ++i)
            if (words[i].component == choice.component && words[i].option == option.name)
                return i + 1;
        return words.size() + 1;
    };
    std::sort(choice.options.begin(), choice.options.end(),
                     [&](const OfferedOption& a, const OfferedOption& b) {
                         const auto ra = rank(a), rb = rank(b);
                         return ra != rb ? ra < rb : a.name < b.name;
                     });
}

void add_choice(const ZiweiCatalogSnapshot& catalog, std::vector<OptionChoice>& out,
                OptionChoice choice) {
    // Every choice starts with its default entry, so fewer than two entries means nothing else to
    // offer.
    if (choice.options.size() < 2) return;
    sort_options(catalog, choice);
    out.push_back(std::move(choice));
}

// The whole component, then key by key.
template <class Row>
void add_component(const ZiweiCatalogSnapshot& catalog, const Component<Row>& c,
                   std::vector<OptionChoice>& out) {
    if (c.keys.empty()) return;
    const std::vector<std::string> candidates = c.options();
    const std::string whole_option = whole_default(catalog, c.name);
    // Seeds the options with the default entry and no changes, which add_choice relies on.
    OptionChoice whole{c.name, "", whole_option, {{whole_option, {}}}};
    for (const auto& option : candidates) {
        if (option == whole.default_option) continue;
        OfferedOption offered{option, {}};
        bool everywhere = true;
        for (const auto& key : c.keys) {
            const Row* row = c.row(key, option);
            if (row == nullptr) {
                everywhere = false;
                break;
            }
            const Row* base = c.row(key, c.default_for(key));
            // A key whose default has no row counts as changed by any option that has one.
            if (base == nullptr || !(*row == *base)) offered.changes.push_back(key);
        }
        RuleSelection selection;
        c.choose_all(selection, "", option);
        // Short-circuiting means compile_tables runs only for options present on every key that
        // change at least one of them.
        if (everywhere && !offered.changes.empty() && compiles(catalog, selection))
            whole.options.push_back(std::move(offered));
    }
    add_choice(catalog, out, std::move(whole));

    for (const auto& key : c.keys) {
        // A per-key default can differ from the whole component's default, so each key is compared
        // against its own base row.
        const std::string key_option = c.default_for(key);
        OptionChoice one{c.name, key, key_option, {{key_option, {}}}};
        const Row* base = c.row(key, one.default_option);
        for (const auto& option : candidates) {
            const Row* row = c.row(key, option);
            // A key without a base row keeps every option it has a row for.
            if (option == one.default_option || row == nullptr || (base && *row == *base))
                continue;
            RuleSelection selection;
            // Only this key is set, so the rest of the selection stays at its defaults while the
            // option is tested alone.
            c.choose_key(selection, key, option);
            if (compiles(catalog, selection)) one.options.push_back({option, {key}});
        }
        add_choice(catalog, out, std::move(one));
    }
}

}  // namespace

std::vector<OptionChoice> offered_choices(const ZiweiCatalogSnapshot& catalog) {
    const RuleSelection& defaults = catalog.default_selection;
    std::vector<std::string> placed, stages, stars, stems;
    for (std::size_t id = 0; id < catalog.registry.size(); ++id) {
        const std::string& key = catalog.registry.get(id).key;
        // Only natal stars with a life-stage key go to longevity; every other star, including
        // non-natal ones with such a key, stays in placement.
        const bool stage = id < catalog.natal_star_count && is_life_stage_key(key);
        (stage ? stages : placed).push_back(key);
        // Brightness covers every registered star, life stages included.
        stars.push_back(key);
    }
    for (const auto stem : kStemNames) stems.emplace_back(stem);
    // The life stages take one option together: their per-key default is the longevity one.
    Defaults stage_defaults;
    // Every stage key gets the same longevity default, so per-key bases agree with the option
    // longevity selects for all stages.
    for (const auto& key : stages) stage_defaults[key] = defaults.longevity;

    std::vector<OptionChoice> out;
    add_component(catalog,
                  Component<PlacementRecord>{
                      component::kPlacement, catalog.placements, placed, defaults.placement,
                      [](RuleSelection& s, const std::string& k, const std::string& o) {
                          s.placement[k] = o;
                      },
                      [](RuleSelection& s, const std::string&, const std::string& o) {
                          s.placement_default = o;
                      }},
                  out);
    // Longevity is chosen as a whole only: its keys are not choices of their own.
    std::vector<OptionChoice> longevity;
    add_component(catalog,
                  Component<PlacementRecord>{
                      component::kLongevity, catalog.placements, stages, stage_defaults,
                      [](RuleSelection&, const std::string&, const std::string&) {},
                      [](RuleSelection& s, const std::string&, const std::string& o) {
                          s.longevity = o;
                      }},
                  longevity);
    // Longevity's choose_key writes nothing, so only its whole-component choice, the one with an
    // empty key, is kept.
    for (auto& choice : longevity)
        if (choice.key.empty()) out.push_back(std::move(choice));
    add_component(catalog,
                  Component<BrightnessRow>{
                      component::kBrightness, catalog.brightness, stars, defaults.brightness,
                      [](RuleSelection& s, const std::string& k, const std::string& o) {
                          s.brightness[k] = o;
                      },
                      [](RuleSelection& s, const std::string&, const std::string& o) {
                          s.brightness_default = o;
                      }},
                  out);
    add_component(catalog,
                  Component<TransformRow>{
                      component::kSihua, catalog.transforms, stems, defaults.sihua,
                      [](RuleSelection& s, const std::string& k, const std::string& o) {
                          s.sihua[k] = o;
                      },
                      [](RuleSelection& s, const std::string&, const std::string& o) {
                          s.sihua_default = o;
                      }},
                  out);

    if (!catalog.masters.empty()) {
        OptionChoice masters{component::kMasters, "", defaults.masters, {{defaults.masters, {}}}};
        const auto base = catalog.masters.find(defaults.masters);
        // Options appear in map order here; sort_options sets the final order.
        for (const auto& [option, tables] : catalog.masters) {
            // An option whose tables equal the default's would change nothing.
            if (option == defaults.masters ||
                (base != catalog.masters.end() && tables == base->second))
                continue;
            RuleSelection selection;
            selection.masters = option;
            if (compiles(catalog, selection)) masters.options.push_back({option, {}});
        }
        add_choice(catalog, out, std::move(masters));
    }
    return out;
}

}  // namespace veskor::ziwei
