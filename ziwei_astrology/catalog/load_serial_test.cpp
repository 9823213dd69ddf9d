// The load serial is process-wide: this executable holds the only test, so the first
// load below is the first of the process.
#include <gtest/gtest.h>

#include "catalog/catalog_holder.hpp"
#include "catalog/catalog_test_support.hpp"
#include "catalog/rule_error.hpp"

namespace veskor::ziwei {
namespace {

using testing::Edit;
using testing::RuleFolder;
using testing::write_mini_profile;

TEST(LoadSerial, CountsEveryLoadThatReadItsFiles) {
    RuleFolder good_folder;
    RuleFolder missing_folder;
    RuleFolder faulty_folder;
    const std::string good = write_mini_profile(good_folder);
    const std::string missing =
        write_mini_profile(missing_folder, {{"brightness.toml", "", Edit::kRemove}});
    const std::string faulty = write_mini_profile(
        faulty_folder, {{"stars.toml", "[[natal_stars]]\nkey = \"c\"\ncategory = \"huge\"\n"}});

    CatalogHolder first(good);
    EXPECT_EQ(first.generation(), 1u);
    // A file that is missing fails before the serial is taken.
    EXPECT_THROW(CatalogHolder{missing}, RuleFileNotFoundError);
    CatalogHolder second(good);
    EXPECT_EQ(second.generation(), 2u);
    // A fault found after the files were read has used its number.
    EXPECT_THROW(CatalogHolder{faulty}, RuleLoadError);
    first.reload();
    EXPECT_EQ(first.generation(), 4u);
    EXPECT_EQ(second.generation(), 2u);
}

}  // namespace
}  // namespace veskor::ziwei
