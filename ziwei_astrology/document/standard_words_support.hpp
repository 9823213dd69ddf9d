// Tests: document words for the standard profile's stars, each named "s<id>" (enough for its
// documents and records). GoogleTest's checks report a refusal.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "document/chart_document.hpp"

namespace veskor::ziwei::testing {

inline std::shared_ptr<const document::DocumentWords> plain_words(std::size_t stars) {
    document::DocumentVocabulary v;
    v.schema = "test";
    for (std::size_t id = 0; id < stars; ++id) {
        document::StarVocabulary star;
        star.key = star.name = "s" + std::to_string(id);
        v.stars.push_back(std::move(star));
    }
    auto words = std::make_shared<document::DocumentWords>();
    document::DisplayError error;
    EXPECT_EQ(document::make_document_words(v, {}, words.get(), &error), kOk);
    return words;
}

}  // namespace veskor::ziwei::testing
