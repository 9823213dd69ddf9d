#include "catalog/compiled_tables.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalog/input_source.hpp"
#include "catalog/rule_error.hpp"

namespace veskor::ziwei {
namespace {

PlacementRecord gender_record(StarId star, std::uint8_t branch) {
    PlacementRecord record;
    record.star = star;
    record.dims = 1;
    record.inputs[0] = input::kBirthGender;
    record.strides[0] = 1;
    record.count = 2;
    record.positions[0] = branch;
    record.positions[1] = branch;
    return record;
}

BrightnessRow lit(std::int8_t level) {
    BrightnessRow row;
    row.levels.fill(level);
    return row;
}

// A catalog built in code: natal stars a and b, optionally the twelve life stages, then
// the flow star f. Every star is placed under option1 and alt (alt one branch further),
// lit under option1 (0) and dim (5); every stem has option1 and alt transform rows.
// Master tables option1 and m2 exist only when asked for.
ZiweiCatalogSnapshot make_catalog(bool life_stages, bool masters) {
    ZiweiCatalogSnapshot catalog;
    catalog.profile_path = "mem.toml";
    catalog.generation = 9;
    catalog.registry.add("a", category::kMajor);
    catalog.registry.add("b", category::kMinor);
    if (life_stages)
        for (const auto key : kLifeStageKeys) catalog.registry.add(std::string(key), 4);
    catalog.natal_star_count = catalog.registry.size();
    catalog.registry.add("f", category::kCycle);

    for (std::size_t id = 0; id < catalog.registry.size(); ++id) {
        const std::string& key = catalog.registry.get(id).key;
        const auto star = static_cast<StarId>(id);
        catalog.placements[variant_key(key, "option1")] = gender_record(star, id % 12);
        catalog.placements[variant_key(key, "alt")] = gender_record(star, (id + 1) % 12);
        catalog.brightness[variant_key(key, "option1")] = lit(0);
        catalog.brightness[variant_key(key, "dim")] = lit(5);
        catalog.default_selection.placement[key] = "option1";
        catalog.default_selection.brightness[key] = "option1";
    }
    for (std::size_t stem = 0; stem < kStemCount; ++stem) {
        const std::string name(kStemNames[stem]);
        catalog.transforms[variant_key(name, "option1")] = TransformRow{{0, 1, 0, 1}};
        catalog.transforms[variant_key(name, "alt")] = TransformRow{{1, 1, 1, 1}};
        catalog.default_selection.sihua[name] = "option1";
    }
    if (masters) {
        MasterTables tables;
        tables.present = 1;
        tables.life.fill(0);
        tables.body.fill(1);
        catalog.masters["option1"] = tables;
        tables.life.fill(1);
        catalog.masters["m2"] = tables;
    }
    catalog.default_selection.masters = "option1";
    catalog.default_selection.longevity = "option1";
    return catalog;
}

TEST(CompileTables, EmptySelectionGivesTheDefaults) {
    const ZiweiCatalogSnapshot catalog = make_catalog(true, false);
    const auto [tables, effective] = compile_tables(catalog, RuleSelection{});
    EXPECT_EQ(tables.format_version, 2u);
    EXPECT_EQ(tables.star_count, 15u);
    EXPECT_EQ(tables.natal_star_count, 14u);
    EXPECT_EQ(tables.registry_fingerprint, catalog.registry.fingerprint());
    ASSERT_EQ(tables.natal_placements.size(), 14u);
    ASSERT_EQ(tables.flow_placements.size(), 1u);
    for (std::size_t id = 0; id < 14; ++id) {
        EXPECT_EQ(tables.natal_placements[id].star, id);
        EXPECT_EQ(tables.natal_placements[id].positions[0], id % 12);
    }
    EXPECT_EQ(tables.flow_placements[0].star, 14);
    ASSERT_EQ(tables.brightness.size(), 15u);
    EXPECT_EQ(tables.brightness[14].levels[3], 0);
    EXPECT_EQ(tables.transforms[9].stars, (std::array<StarId, 4>{0, 1, 0, 1}));
    // Without master tables the masters are absent.
    EXPECT_EQ(tables.masters.present, 0);
    for (std::size_t b = 0; b < kBranchCount; ++b) {
        EXPECT_EQ(tables.masters.life[b], kNoStar);
        EXPECT_EQ(tables.masters.body[b], kNoStar);
    }
    EXPECT_TRUE(tables.validate());

    // The natal life stages are recorded once, as longevity, not per star.
    EXPECT_EQ(effective.placement.size(), 3u);
    EXPECT_EQ(effective.placement.at("f"), "option1");
    EXPECT_FALSE(effective.placement.contains("changsheng"));
    EXPECT_EQ(effective.brightness.size(), 15u);
    EXPECT_EQ(effective.brightness.at("changsheng"), "option1");
    EXPECT_EQ(effective.sihua.size(), 10u);
    EXPECT_EQ(effective.longevity, "option1");
    EXPECT_EQ(effective.masters, "");
    EXPECT_TRUE(effective.placement_default.empty());
    EXPECT_TRUE(effective.brightness_default.empty());
    EXPECT_TRUE(effective.sihua_default.empty());
}

TEST(CompileTables, WithoutLifeStagesLongevityStaysEmpty) {
    const auto [tables, effective] = compile_tables(make_catalog(false, false), RuleSelection{});
    EXPECT_EQ(effective.longevity, "");
    EXPECT_EQ(effective.placement.size(), 3u);
}

TEST(CompileTables, OptionResolutionOrder) {
    const struct {
        const char* name;
        std::function<void(RuleSelection&, RuleSelection&)> set;  // requested, catalog defaults
        const char* a;  // effective placement option of star a
        const char* b;
    } cases[] = {
        {"nothing set", [](RuleSelection&, RuleSelection&) {}, "option1", "option1"},
        {"requested per star", [](RuleSelection& r, RuleSelection&) { r.placement["a"] = "alt"; },
         "alt", "option1"},
        {"requested component default",
         [](RuleSelection& r, RuleSelection&) { r.placement_default = "alt"; }, "alt", "alt"},
        {"per star over component default",
         [](RuleSelection& r, RuleSelection&) {
             r.placement_default = "alt";
             r.placement["a"] = "option1";
         },
         "option1", "alt"},
        {"component default over the catalog's per-star default",
         [](RuleSelection& r, RuleSelection& d) {
             d.placement["a"] = "alt";
             r.placement_default = "option1";
         },
         "option1", "option1"},
        {"catalog default", [](RuleSelection&, RuleSelection& d) { d.placement["b"] = "alt"; },
         "option1", "alt"},
        {"option1 when the catalog has no default for the star",
         [](RuleSelection&, RuleSelection& d) { d.placement.clear(); }, "option1", "option1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZiweiCatalogSnapshot catalog = make_catalog(true, false);
        RuleSelection requested;
        c.set(requested, catalog.default_selection);
        const auto [tables, effective] = compile_tables(catalog, requested);
        EXPECT_EQ(effective.placement.at("a"), c.a);
        EXPECT_EQ(effective.placement.at("b"), c.b);
        const std::uint8_t shift_a = std::string(c.a) == "alt" ? 1 : 0;
        EXPECT_EQ(tables.natal_placements[0].positions[0], 0 + shift_a);
        // The life stages never follow placement options.
        EXPECT_EQ(effective.longevity, "option1");
        EXPECT_EQ(tables.natal_placements[2].positions[0], 2);
    }
}

TEST(CompileTables, OtherComponentsResolveAlike) {
    ZiweiCatalogSnapshot catalog = make_catalog(true, true);
    catalog.default_selection.masters = "m2";
    RuleSelection requested;
    requested.brightness_default = "dim";
    requested.brightness["a"] = "option1";
    requested.sihua["yi"] = "alt";
    requested.longevity = "alt";
    const auto [tables, effective] = compile_tables(catalog, requested);
    EXPECT_EQ(tables.brightness[0].levels[0], 0);
    EXPECT_EQ(tables.brightness[1].levels[0], 5);
    EXPECT_EQ(effective.brightness.at("f"), "dim");
    EXPECT_EQ(tables.transforms[1].stars[0], 1);
    EXPECT_EQ(tables.transforms[0].stars[0], 0);
    EXPECT_EQ(effective.sihua.at("yi"), "alt");
    EXPECT_EQ(effective.longevity, "alt");
    EXPECT_EQ(tables.natal_placements[2].positions[0], 3);       // changsheng one branch further
    EXPECT_EQ(tables.flow_placements[0].positions[0], 14 % 12);  // f keeps option1
    // Masters from the catalog default, no option1 fallback.
    EXPECT_EQ(effective.masters, "m2");
    EXPECT_EQ(tables.masters.present, 1);
    EXPECT_EQ(tables.masters.life[0], 1);

    requested.masters = "option1";
    const auto [tables1, effective1] = compile_tables(catalog, requested);
    EXPECT_EQ(effective1.masters, "option1");
    EXPECT_EQ(tables1.masters.life[0], 0);
}

TEST(CompileTables, FaultsNameTheSelection) {
    const struct {
        const char* name;
        bool masters;
        std::function<void(RuleSelection&)> set;
        const char* expected;
    } cases[] = {
        {"unknown placement override", false,
         [](RuleSelection& r) { r.placement["zz"] = "option1"; },
         "mem.toml: overrides.placement.zz: unknown star key"},
        {"stem name as a placement override", false,
         [](RuleSelection& r) { r.placement["jia"] = "option1"; },
         "mem.toml: overrides.placement.jia: unknown star key"},
        {"life-stage placement override", false,
         [](RuleSelection& r) { r.placement["changsheng"] = "alt"; },
         "mem.toml: overrides.placement.changsheng: twelve-life-stage stars must use the "
         "longevity option"},
        {"unknown brightness override", false, [](RuleSelection& r) { r.brightness["zz"] = "dim"; },
         "mem.toml: overrides.brightness.zz: unknown star key"},
        {"stem in capitals", false, [](RuleSelection& r) { r.sihua["Jia"] = "alt"; },
         "mem.toml: overrides.sihua.Jia: unknown stem key"},
        {"override keys before any record", false,
         [](RuleSelection& r) {
             r.sihua["kui"] = "alt";
             r.placement_default = "nope";
         },
         "mem.toml: overrides.sihua.kui: unknown stem key"},
        {"masters without master tables", false, [](RuleSelection& r) { r.masters = "option1"; },
         "mem.toml: overrides.masters: masters resource is not available"},
        {"missing master option", true, [](RuleSelection& r) { r.masters = "nope"; },
         "mem.toml: masters: missing selected option 'nope'"},
        {"missing placement option", false, [](RuleSelection& r) { r.placement["b"] = "nope"; },
         "mem.toml: placement.b: missing selected option 'nope'"},
        {"missing longevity option", false, [](RuleSelection& r) { r.longevity = "nope"; },
         "mem.toml: longevity.changsheng: missing selected option 'nope'"},
        {"missing brightness option", false, [](RuleSelection& r) { r.brightness["f"] = "nope"; },
         "mem.toml: brightness.f: missing selected option 'nope'"},
        {"missing sihua option", false, [](RuleSelection& r) { r.sihua_default = "nope"; },
         "mem.toml: sihua.jia: missing selected option 'nope'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuleSelection requested;
        c.set(requested);
        try {
            compile_tables(make_catalog(true, c.masters), requested);
            ADD_FAILURE() << "compiled";
        } catch (const RuleLoadError& e) {
            EXPECT_STREQ(e.what(), c.expected);
        }
    }
}

TEST(CompileTables, BrightnessOverrideOfALifeStageIsAccepted) {
    RuleSelection requested;
    requested.brightness["changsheng"] = "dim";
    const auto [tables, effective] = compile_tables(make_catalog(true, false), requested);
    EXPECT_EQ(tables.brightness[2].levels[0], 5);
}

TEST(CompileTables, FlowStarOnANatalInputFailsValidation) {
    ZiweiCatalogSnapshot catalog = make_catalog(false, false);
    PlacementRecord record;
    record.star = 2;
    record.dims = 1;
    record.inputs[0] = input::kAnchorLife;
    record.strides[0] = 1;
    record.count = 12;
    catalog.placements[variant_key("f", "life")] = record;
    RuleSelection requested;
    requested.placement["f"] = "life";
    try {
        compile_tables(catalog, requested);
        FAIL();
    } catch (const RuleLoadError& e) {
        EXPECT_STREQ(e.what(), "mem.toml: compiled_tables: compiled invariant validation failed");
    }
}

TEST(Validate, HandBrokenStructures) {
    const CompiledZiweiTables valid =
        compile_tables(make_catalog(true, true), RuleSelection{}).tables;
    ASSERT_TRUE(valid.validate());
    const struct {
        const char* name;
        std::function<void(CompiledZiweiTables&)> breaks;
    } cases[] = {
        {"never built", [](auto& t) { t.format_version = 0; }},
        {"no fingerprint", [](auto& t) { t.registry_fingerprint = 0; }},
        {"other star count", [](auto& t) { t.star_count = 16; }},
        {"natal count above star count", [](auto& t) { t.natal_star_count = 16; }},
        {"natal placement missing", [](auto& t) { t.natal_placements.pop_back(); }},
        {"flow placement extra",
         [](auto& t) { t.flow_placements.push_back(t.flow_placements[0]); }},
        {"brightness row missing", [](auto& t) { t.brightness.pop_back(); }},
        {"no dimension", [](auto& t) { t.natal_placements[3].dims = 0; }},
        {"four dimensions", [](auto& t) { t.natal_placements[3].dims = 4; }},
        {"input beyond the table", [](auto& t) { t.natal_placements[3].inputs[0] = 30; }},
        {"wrong stride", [](auto& t) { t.natal_placements[3].strides[0] = 2; }},
        {"wrong count", [](auto& t) { t.natal_placements[3].count = 3; }},
        {"table beyond 384 cells",
         [](auto& t) {
             auto& r = t.natal_placements[3];
             r.dims = 3;
             r.inputs = {input::kLunarDayIndex, input::kSolarDayIndex, input::kLunarHourBranch};
             r.strides = {384, 12, 1};
             r.count = 11520;
         }},
        {"position 12", [](auto& t) { t.natal_placements[3].positions[1] = 12; }},
        {"natal record of a flow star", [](auto& t) { t.natal_placements[3].star = 14; }},
        {"flow record of a natal star", [](auto& t) { t.flow_placements[0].star = 0; }},
        {"flow record beyond the registry", [](auto& t) { t.flow_placements[0].star = 15; }},
        {"star placed twice", [](auto& t) { t.natal_placements[3].star = 2; }},
        {"flow star on the life palace",
         [](auto& t) {
             auto& r = t.flow_placements[0];
             r.inputs[0] = input::kAnchorLife;
             r.count = 12;
         }},
        {"brightness 7", [](auto& t) { t.brightness[4].levels[11] = 7; }},
        {"brightness -2", [](auto& t) { t.brightness[0].levels[0] = -2; }},
        {"transform to a flow star", [](auto& t) { t.transforms[5].stars[3] = 14; }},
        {"transform to no star", [](auto& t) { t.transforms[0].stars[0] = kNoStar; }},
        {"life master a flow star", [](auto& t) { t.masters.life[11] = 14; }},
        {"body master no star", [](auto& t) { t.masters.body[0] = kNoStar; }},
    };
    for (const auto& c : cases) {
        CompiledZiweiTables broken = valid;
        c.breaks(broken);
        EXPECT_FALSE(broken.validate()) << c.name;
    }

    // Not checked: cells beyond count, and the ids of absent masters.
    CompiledZiweiTables loose = valid;
    loose.natal_placements[3].positions[2] = 200;
    loose.masters.present = 0;
    loose.masters.life[0] = 14;
    EXPECT_TRUE(loose.validate());
    // A permutation of the natal records is still one record per star.
    std::swap(loose.natal_placements[0], loose.natal_placements[1]);
    EXPECT_TRUE(loose.validate());
    // Flow records may use the year pillars and the gender.
    for (const InputSource source : {input::kSolarYearStem, input::kLunarYearStem}) {
        loose.flow_placements[0].inputs[0] = source;
        loose.flow_placements[0].count = 10;
        EXPECT_TRUE(loose.validate());
    }
}

TEST(Validate, AFullStarIdRange) {
    CompiledZiweiTables tables;
    tables.format_version = kCompiledFormatVersion;
    tables.registry_fingerprint = 1;
    tables.star_count = tables.natal_star_count = kMaxStars;
    for (std::size_t id = 0; id < kMaxStars; ++id)
        tables.natal_placements.push_back(gender_record(static_cast<StarId>(id), 0));
    tables.brightness.assign(kMaxStars, lit(-1));
    tables.transforms.fill(TransformRow{{0, 1, 2, 65534}});
    EXPECT_TRUE(tables.validate());

    tables.star_count = tables.natal_star_count = kMaxStars + 1;
    tables.natal_placements.push_back(gender_record(kNoStar, 0));
    tables.brightness.push_back(lit(-1));
    EXPECT_FALSE(tables.validate());
}

}  // namespace
}  // namespace veskor::ziwei
