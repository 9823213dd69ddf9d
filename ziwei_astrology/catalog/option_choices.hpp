// The option choices a catalog offers a person: each rule component as a whole, and each star
// or stem whose rule differs between options, with the options a context would compile.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalog/snapshot.hpp"

namespace veskor::ziwei {

struct OfferedOption {
    std::string name;
    // The star keys or stem names whose rule this option changes from the default's, in
    // StarId or stem order; empty for the default and for master options.
    std::vector<std::string> changes;
};

struct OptionChoice {
    std::string_view component;  // one of kComponents
    std::string key;             // a star key or stem name; empty: the component as a whole
    std::string default_option;  // what a selection without this choice uses
    // The default first, then in the order the profile's option words list them, then by
    // name.
    std::vector<OfferedOption> options;
};

// Every choice that offers an option besides its default: one that changes a rule from the
// default's and passes the compile step when chosen alone. Components come in the order of
// kComponents, the whole component before its stars (in StarId order) or stems (jia to gui).
// A whole component offers the options that every one of its stars or stems has; the twelve
// natal life-stage stars are the longevity component's, not placement's. Throws only
// std::bad_alloc.
std::vector<OptionChoice> offered_choices(const ZiweiCatalogSnapshot& catalog);

}  // namespace veskor::ziwei
