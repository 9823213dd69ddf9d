// Rule loader fuzzing. The first byte picks a role (the profile or one rule file); the rest
// becomes that file, parsed from memory while the other fixture files stay parsed. Every
// outcome must be a loaded catalog or a RuleLoadError; a loaded catalog must compile (or
// refuse) a few selections and cast a chart whose every step keeps the engine's invariants.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/compiled_tables.hpp"
#include "catalog/loader.hpp"
#include "catalog/rule_error.hpp"
#include "catalog/toml_file.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace veskor::ziwei;
constexpr std::array<const char*, 6> kRoleFiles = {"profile.toml",    "stars.toml",
                                                   "placements.toml", "brightness.toml",
                                                   "sihua.toml",      "masters.toml"};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A private copy of the fixture profile, never changed: paths resolve as for a real load,
// and a profile input that names other files finds them (or misses them) on disk. The
// fixture's documents are parsed once; a load takes them from memory, except the one file the
// input replaces, which it parses from the input's bytes.
class Workspace {
  public:
    Workspace() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ziwei-loader-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        dir_ = pattern;
        for (std::size_t role = 0; role < kRoleFiles.size(); ++role) {
            paths_[role] = (dir_ / kRoleFiles[role]).string();
            write_file(paths_[role],
                       read_file(std::filesystem::path(ZIWEI_FUZZ_FIXTURE) / kRoleFiles[role]));
            documents_[role] = open_toml_file(paths_[role]);
        }
    }
    ~Workspace() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string dir() const { return dir_.string(); }
    const std::string& profile() const { return paths_[0]; }

    // Loads the profile with the file of `role` replaced by `bytes`.
    std::shared_ptr<const ZiweiCatalogSnapshot> load(std::size_t role,
                                                     std::string_view bytes) const {
        return detail::load_catalog_from(paths_[0], [&](const std::string& path) {
            for (std::size_t r = 0; r < kRoleFiles.size(); ++r) {
                if (path != paths_[r]) continue;
                if (r != role) return documents_[r];
                return parse_toml_bytes(std::vector<unsigned char>(bytes.begin(), bytes.end()),
                                        path);
            }
            return open_toml_file(path);
        });
    }

  private:
    std::filesystem::path dir_;
    std::array<std::string, kRoleFiles.size()> paths_;
    std::array<toml::value, kRoleFiles.size()> documents_;
};

const Workspace& workspace() {
    static const Workspace instance;
    return instance;
}

// Selections a caller might pass: the fixture's second options, plus names that do not exist.
std::vector<RuleSelection> selections(const ZiweiCatalogSnapshot& catalog) {
    std::vector<RuleSelection> all(8);
    all[1].placement = {{"wenchang", "by_term_day"}};
    all[2].longevity = "option1";
    all[2].masters = "alt";
    all[3].sihua = {{"jia", "alt"}};
    all[3].brightness = {{"ziwei", "dim"}};
    all[4].placement = {{"tianma", "by_month"}};
    all[5].sihua = {{"Jia", "alt"}};
    all[6].masters = "option1";
    all[6].sihua_default = "alt";
    if (catalog.registry.size() > 0) {
        const std::string& first = catalog.registry.get(0).key;
        all[7].placement = {{first, "option1"}};
        all[7].brightness = {{first, "option2"}};
    }
    return all;
}

// A missing file names itself; every other rule error starts with a path of the workspace
// (the profile's, or the faulty rule file's), never with nothing.
void check_error_text(const RuleLoadError& error) {
    const std::string_view text = error.what();
    if (dynamic_cast<const RuleFileNotFoundError*>(&error) != nullptr)
        ZIWEI_ROBUST_CHECK(text.starts_with("TOML file not found '") && text.ends_with("'"));
    else
        ZIWEI_ROBUST_CHECK(text.starts_with(workspace().dir() + "/"));
}

void exercise_catalog(const ZiweiCatalogSnapshot& catalog) {
    const std::size_t stars = catalog.registry.size();
    ZIWEI_ROBUST_CHECK(catalog.generation > 0);
    ZIWEI_ROBUST_CHECK(catalog.natal_star_count <= stars);
    ZIWEI_ROBUST_CHECK(catalog.default_selection.placement.size() == stars);
    ZIWEI_ROBUST_CHECK(catalog.default_selection.brightness.size() == stars);
    ZIWEI_ROBUST_CHECK(catalog.default_selection.sihua.size() == kStemCount);
    for (const RuleSelection& selection : selections(catalog)) {
        CompiledSelection compiled;
        try {
            compiled = compile_tables(catalog, selection);
        } catch (const RuleLoadError& error) {
            check_error_text(error);
            continue;
        } catch (const std::bad_alloc&) {
            continue;
        }
        ZIWEI_ROBUST_CHECK(compiled.tables.validate());
        ZIWEI_ROBUST_CHECK(detail::reference_validate(compiled.tables));
        ZIWEI_ROBUST_CHECK(compiled.tables.star_count == stars);
        ZIWEI_ROBUST_CHECK(compiled.effective.brightness.size() == stars);
        ZIWEI_ROBUST_CHECK(compiled.effective.sihua.size() == kStemCount);
        detail::exercise_chart(compiled.tables, detail::reference_birth(), ChartOptions{},
                               detail::FlowProbe{});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t role = data[0] % kRoleFiles.size();
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const Workspace& ws = workspace();
    try {
        const auto catalog = ws.load(role, text);
        ZIWEI_ROBUST_CHECK(catalog != nullptr);
        exercise_catalog(*catalog);
    } catch (const RuleLoadError& error) {
        check_error_text(error);
    } catch (const std::bad_alloc&) {
        // The one other failure a load may raise.
    }
    return 0;
}
