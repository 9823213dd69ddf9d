#include "bindings/catalog_words_binding.hpp"

#include <memory>
#include <string>
#include <vector>

#include "bindings/catalog_capsule.hpp"
#include "catalog/catalog_words.hpp"
#include "catalog/option_choices.hpp"

namespace veskor::ziwei::bindings {
namespace {

std::shared_ptr<const ZiweiCatalogSnapshot> current(const py::capsule& capsule) {
    auto snapshot = holder_from_capsule(capsule).snapshot();
    if (!snapshot) throw py::value_error("the catalog holds no loaded profile");
    return snapshot;
}

py::object text_or_none(const std::string& text) {
    return text.empty() ? py::object(py::none()) : py::object(py::str(text));
}

py::list str_list(const std::vector<std::string>& texts) {
    py::list out(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) out[i] = py::str(texts[i]);
    return out;
}

// {language code: text}
py::dict by_language(const CatalogWords& words, const std::vector<std::string>& texts) {
    py::dict out;
    for (std::size_t i = 0; i < words.languages.size(); ++i)
        out[py::str(words.languages[i])] = py::str(texts[i]);
    return out;
}

py::dict catalog_words(const py::capsule& capsule) {
    const auto catalog = current(capsule);
    const CatalogWords& words = catalog->words;
    py::list stars(words.stars.size());
    for (std::size_t id = 0; id < words.stars.size(); ++id) {
        const StarRecord& record = catalog->registry.get(id);
        const StarWords& star = words.stars[id];
        py::dict entry;
        entry["id"] = id;
        entry["key"] = record.key;
        entry["category"] = record.category;
        entry["category_name"] = py::str(std::string(category_name(record.category)));
        entry["flow"] = id >= catalog->natal_star_count;
        entry["names"] = by_language(words, star.names);
        entry["ring"] = text_or_none(star.ring);
        entry["layer"] = text_or_none(star.layer);
        entry["display"] = star.display_group.empty()
                               ? py::object(py::none())
                               : py::object(py::make_tuple(star.display_group, star.display_choice));
        stars[id] = std::move(entry);
    }
    py::list groups;
    for (const auto& group : words.display_groups) {
        py::dict entry;
        entry["group"] = group.name;
        entry["choices"] = str_list(group.choices);
        entry["default"] = group.choices.front();
        groups.append(std::move(entry));
    }
    py::dict out;
    out["generation"] = catalog->generation;
    out["languages"] = str_list(words.languages);
    out["stars"] = std::move(stars);
    out["display_groups"] = std::move(groups);
    return out;
}

// The key of the selection dict (and of "--option NAME=...") that makes this choice.
std::string selection_name(const OptionChoice& choice) {
    std::string name(choice.component);
    if (!choice.key.empty()) return name + "." + choice.key;
    if (choice.component == component::kPlacement || choice.component == component::kBrightness ||
        choice.component == component::kSihua)
        name += "_default";
    return name;
}

py::list catalog_choices(const py::capsule& capsule) {
    const auto catalog = current(capsule);
    const CatalogWords& words = catalog->words;
    const std::vector<std::string> no_texts(words.languages.size());
    py::list out;
    for (const auto& choice : offered_choices(*catalog)) {
        py::list options;
        for (const auto& option : choice.options) {
            const OptionWords* found = words.find_option(choice.component, option.name);
            const std::vector<std::string> names(words.languages.size(), option.name);
            py::dict entry;
            entry["option"] = option.name;
            entry["default"] = option.name == choice.default_option;
            entry["changes"] = str_list(option.changes);
            entry["label"] = by_language(words, found ? found->labels : names);
            entry["description"] = by_language(words, found ? found->descriptions : no_texts);
            options.append(std::move(entry));
        }
        py::dict entry;
        entry["selection"] = selection_name(choice);
        entry["component"] = py::str(std::string(choice.component));
        entry["key"] = text_or_none(choice.key);
        entry["default"] = choice.default_option;
        entry["options"] = std::move(options);
        out.append(std::move(entry));
    }
    return out;
}

}  // namespace

void add_catalog_words(py::module_& m) {
    m.def("catalog_words", &catalog_words, py::arg("catalog_capsule"),
          "What the catalog's star list says beside the rules: {'generation', 'languages' "
          "(display language codes, the first the fallback), 'stars' (by star id: {'id', "
          "'key', 'category', 'category_name', 'flow', 'names' {language: name}, 'ring', "
          "'layer', 'display' (group, choice) or None}), 'display_groups' ({'group', "
          "'choices', 'default'})}");
    m.def("catalog_choices", &catalog_choices, py::arg("catalog_capsule"),
          "The option choices the catalog offers, each {'selection' (the selection key that "
          "makes it), 'component', 'key' (star or stem, None for the whole component), "
          "'default', 'options': [{'option', 'default', 'changes' (the stars or stems whose "
          "rule it changes), 'label' {language: text}, 'description' {language: text}}]}; "
          "every option listed compiles when chosen alone. Takes milliseconds: keep the "
          "result.");
}

}  // namespace veskor::ziwei::bindings
