// Test helpers: a private temporary folder of rule files and a tiny valid profile.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace veskor::ziwei::testing {

// A fresh folder under the test temp folder, removed with everything in it.
class RuleFolder {
public:
    RuleFolder() {
        static std::atomic<int> counter{0};
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("ziwei_catalog_" + std::to_string(::getpid()) + "_" +
                std::to_string(counter.fetch_add(1)));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~RuleFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    RuleFolder(const RuleFolder&) = delete;
    RuleFolder& operator=(const RuleFolder&) = delete;

    std::string dir() const { return dir_.string(); }
    std::string path(std::string_view name) const { return (dir_ / name).string(); }

    std::string write(std::string_view name, std::string_view text) const {
        const std::string file = path(name);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
        return file;
    }

    // Every occurrence of "{dir}" replaced by the folder.
    std::string expand(std::string text) const {
        for (auto at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at))
            text.replace(at, 5, dir());
        return text;
    }

private:
    std::filesystem::path dir_;
};

// A small profile that loads: natal stars a (major) and b (minor), flow star f (cycle),
// every star placed and lit under option1, every stem transformed, no master rules.
// Entries are arrays of tables, so a test can append one more entry to any file.
inline const std::map<std::string, std::string>& mini_profile() {
    static const std::map<std::string, std::string> files = {
        {"profile.toml",
         "format_version = 1\n"
         "stars = \"stars.toml\"\n"
         "placement_rules = \"placements.toml\"\n"
         "brightness_rules = \"brightness.toml\"\n"
         "sihua_rules = \"sihua.toml\"\n"},
        {"stars.toml",
         "format_version = 1\n"
         "[[natal_stars]]\nkey = \"a\"\ncategory = \"major\"\n"
         "[[natal_stars]]\nkey = \"b\"\ncategory = \"minor\"\n"
         "[[flow_stars]]\nkey = \"f\"\ncategory = \"cycle\"\n"},
        {"placements.toml",
         "format_version = 1\n"
         "[[placements]]\nstar = \"a\"\ninputs = [\"birth.gender\"]\nshape = [2]\n"
         "positions = [0, 1]\n"
         "[[placements]]\nstar = \"b\"\ninputs = [\"solar.year_branch\"]\nshape = [12]\n"
         "positions = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]\n"
         "[[placements]]\nstar = \"f\"\ninputs = [\"lunar.year_stem\"]\nshape = [10]\n"
         "positions = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]\n"},
        {"brightness.toml",
         "format_version = 1\n"
         "[[brightness]]\nstar = \"a\"\nvalues = [0, 1, 2, 3, 4, 5, 6, -1, 0, 1, 2, 3]\n"
         "[[brightness]]\nstar = \"b\"\nvalues = [-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1]\n"
         "[[brightness]]\nstar = \"f\"\nvalues = [6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6]\n"},
        {"sihua.toml",
         "format_version = 1\n"
         "[[sihua]]\nstem = \"jia\"\nlu = \"a\"\nquan = \"b\"\nke = \"a\"\nji = \"b\"\n"
         "[[sihua]]\nstem = \"yi\"\nlu = \"b\"\nquan = \"a\"\nke = \"b\"\nji = \"a\"\n"
         "[[sihua]]\nstem = \"bing\"\nlu = \"a\"\nquan = \"a\"\nke = \"a\"\nji = \"a\"\n"
         "[[sihua]]\nstem = \"ding\"\nlu = \"a\"\nquan = \"a\"\nke = \"a\"\nji = \"a\"\n"
         "[[sihua]]\nstem = \"wu\"\nlu = \"a\"\nquan = \"a\"\nke = \"a\"\nji = \"a\"\n"
         "[[sihua]]\nstem = \"ji\"\nlu = \"a\"\nquan = \"a\"\nke = \"a\"\nji = \"a\"\n"
         "[[sihua]]\nstem = \"geng\"\nlu = \"a\"\nquan = \"a\"\nke = \"a\"\nji = \"a\"\n"
         "[[sihua]]\nstem = \"xin\"\nlu = \"a\"\nquan = \"a\"\nke = \"a\"\nji = \"a\"\n"
         "[[sihua]]\nstem = \"ren\"\nlu = \"a\"\nquan = \"a\"\nke = \"a\"\nji = \"a\"\n"
         "[[sihua]]\nstem = \"gui\"\nlu = \"b\"\nquan = \"b\"\nke = \"b\"\nji = \"b\"\n"},
    };
    return files;
}

// A master rules file for the mini profile: life masters a, body masters b.
inline constexpr std::string_view kMiniMasters =
    "format_version = 1\n"
    "[[masters]]\n"
    "life = [\"a\", \"a\", \"a\", \"a\", \"a\", \"a\", \"a\", \"a\", \"a\", \"a\", \"a\", \"a\"]\n"
    "body = [\"b\", \"b\", \"b\", \"b\", \"b\", \"b\", \"b\", \"b\", \"b\", \"b\", \"b\", \"b\"]\n";

// One change to the mini profile: text appended to a file (or a new file), a whole file
// replaced, or a file left out.
enum class Edit { kAppend, kReplace, kRemove };
struct FileEdit {
    std::string name;
    std::string text;
    Edit kind = Edit::kAppend;
};

// Writes the mini profile with the edits applied and returns the profile's path.
inline std::string write_mini_profile(const RuleFolder& folder,
                                      const std::vector<FileEdit>& edits = {}) {
    std::map<std::string, std::string> files = mini_profile();
    for (const auto& edit : edits) {
        if (edit.kind == Edit::kRemove)
            files.erase(edit.name);
        else
            files[edit.name] =
                edit.kind == Edit::kReplace ? edit.text : files[edit.name] + edit.text;
    }
    for (const auto& [name, text] : files) folder.write(name, text);
    return folder.path("profile.toml");
}

}  // namespace veskor::ziwei::testing
