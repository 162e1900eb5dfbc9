/*
 * Checks two engine basics: a CancelFlag starts clear and follows set and clear, and a RelPathSet
 * matches and counts paths by the platform's letter-case rule, keeping the first spelling
 * inserted.
 */
#include <gtest/gtest.h>

#include "tessarel_core.hpp"

using namespace tessarel_core;

TEST(CancelFlag, SetAndClear) {
    CancelFlag flag;
    EXPECT_FALSE(flag.is_set());
    flag.set();
    EXPECT_TRUE(flag.is_set());
    flag.clear();
    EXPECT_FALSE(flag.is_set());
}

TEST(RelPathSet, FollowsThePlatformCaseRule) {
    RelPathSet set;
    set.insert("Photos/2024");
    EXPECT_TRUE(set.contains("Photos/2024"));
    EXPECT_EQ(set.contains("photos/2024"), IS_WINDOWS);
    EXPECT_EQ(set.size(), 1u);
}

TEST(RelPathSet, KeepsTheFirstSpellingOfEachPath) {
    RelPathSet set;
    set.insert(fs::path(u8"Photos/Été"));
    set.insert(fs::path(u8"photos/été"));
    set.insert("Textes");
    std::vector<fs::path> expected{fs::path(u8"Photos/Été")};
    // Elsewhere the lowercase spelling is its own entry, listed in insertion order.
    if constexpr (!IS_WINDOWS) expected.emplace_back(u8"photos/été");
    expected.emplace_back("Textes");
    EXPECT_EQ(set.paths(), expected);
    EXPECT_EQ(set.size(), expected.size());
}
