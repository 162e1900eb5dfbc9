// Field-by-field comparison of two plans, for the tests that check that the
// analysis gives the same plan however its reads are shared between threads.
#pragma once

#include <gtest/gtest.h>

#include "tessarel_core.hpp"

#include "analysis_internal.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace plan_equality {

namespace fs = std::filesystem;
using tessarel_core::AnalysisResult;

inline std::vector<std::string> texts_of(const std::vector<tessarel_core::CopyItem>& items) {
    std::vector<std::string> texts;
    for (const auto& item : items) texts.push_back(item.relative + " " + std::to_string(item.size));
    return texts;
}

inline std::vector<std::string> texts_of(const std::vector<tessarel_core::DeleteItem>& items) {
    std::vector<std::string> texts;
    for (const auto& item : items) texts.push_back(item.relative + " " + std::to_string(item.size));
    return texts;
}

inline std::vector<std::string> texts_of(const std::vector<fs::path>& paths) {
    std::vector<std::string> texts;
    for (const auto& path : paths) texts.push_back(tessarel_core::disp(path));
    return texts;
}

inline std::vector<std::string> texts_of(const tessarel_core::FolderTotals& folders) {
    std::vector<std::string> texts;
    for (const auto& [folder, total] : folders)
        texts.push_back(tessarel_core::disp(folder) + " " + std::to_string(total.bytes) + " " +
                        std::to_string(total.files));
    return texts;
}

inline std::vector<std::string> sorted_keys(const tessarel_core::RelPathSet& set) {
    std::vector<std::string> keys(set.keys().begin(), set.keys().end());
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Every list in its order, every count and figure, the same.
inline void expect_same_plan(const AnalysisResult& expected, const AnalysisResult& actual, const std::string& what) {
    EXPECT_EQ(texts_of(actual.new_), texts_of(expected.new_)) << what;
    EXPECT_EQ(texts_of(actual.update), texts_of(expected.update)) << what;
    EXPECT_EQ(texts_of(actual.delete_), texts_of(expected.delete_)) << what;
    EXPECT_EQ(texts_of(actual.stale), texts_of(expected.stale)) << what;
    EXPECT_EQ(texts_of(actual.skipped_links), texts_of(expected.skipped_links)) << what;
    EXPECT_EQ(actual.same, expected.same) << what;
    EXPECT_EQ(actual.errors, expected.errors) << what;
    EXPECT_EQ(actual.scanned, expected.scanned) << what;
    EXPECT_EQ(sorted_keys(actual.source_dirs), sorted_keys(expected.source_dirs)) << what;
    EXPECT_EQ(texts_of(actual.folders), texts_of(expected.folders)) << what;
    EXPECT_EQ(actual.copy_bytes, expected.copy_bytes) << what;
    EXPECT_EQ(actual.delete_bytes, expected.delete_bytes) << what;
    EXPECT_EQ(actual.needed_bytes, expected.needed_bytes) << what;
    EXPECT_EQ(actual.deletions_withheld, expected.deletions_withheld) << what;
    EXPECT_EQ(actual.source_root, expected.source_root) << what;
    EXPECT_EQ(actual.destination_root, expected.destination_root) << what;
    EXPECT_EQ(actual.source_identity, expected.source_identity) << what;
    EXPECT_EQ(actual.destination_identity, expected.destination_identity) << what;
    EXPECT_EQ(actual.destination_anchor, expected.destination_anchor) << what;
}

// One way of sharing the reads, with its name for failure messages.
struct Sharing {
    std::string name;
    tessarel_core::detail::AnalysisTuning tuning;
};

// The analysis on one thread, the reference.
inline tessarel_core::detail::AnalysisTuning alone() {
    tessarel_core::detail::AnalysisTuning tuning;
    tuning.helper_thread = false;
    return tuning;
}

// The ways compared with the reference: as shipped; and the helper made to
// read a share of every window, with windows from one entry up, so the two
// threads meet at every place in a folder and at window edges. Each counts
// the helper's reads in `reads`.
inline std::vector<Sharing> sharings(std::atomic<std::size_t>& reads) {
    std::vector<Sharing> list;
    tessarel_core::detail::AnalysisTuning shipped;
    shipped.helper_reads = &reads;
    list.push_back({"as shipped", shipped});
    for (std::size_t window : {1, 2, 7, 1024}) {
        tessarel_core::detail::AnalysisTuning forced;
        forced.window = window;
        forced.min_shared = 1;
        forced.helper_first = true;
        forced.helper_reads = &reads;
        list.push_back({"window of " + std::to_string(window) + ", helper first", forced});
    }
    return list;
}

}  // namespace plan_equality
