// The analysis shares its metadata reads with a helper thread: the plan, the
// notices, the cancellation and the failures must be exactly those of the
// analysis on one thread. Portable: runs on Windows too.
#include <gtest/gtest.h>

#include "tessarel_core.hpp"

#include "analysis_internal.hpp"
#include "plan_equality.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tessarel_core;
using plan_equality::Sharing;

namespace {

// A fresh folder under the system's temporary folder, removed when it goes.
class Scratch {
public:
    Scratch() {
        std::random_device random;
        root_ = fs::temp_directory_path() /
                ("tessarel_helper_" + std::to_string(random()) + "_" + std::to_string(random()));
        fs::create_directories(root_);
    }
    ~Scratch() {
        std::error_code error;
        fs::remove_all(root_, error);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    fs::path operator/(const std::string& relative) const { return root_ / fs::u8path(relative); }

    // A file of `size` bytes, modified `age` seconds before the base time.
    fs::path file(const std::string& relative, std::size_t size, int age = 0) const {
        fs::path path = *this / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        fs::last_write_time(path, BASE - std::chrono::seconds(age));
        return path;
    }

private:
    inline static const fs::file_time_type BASE = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::path root_;
};

std::string numbered(const std::string& stem, int i) {
    std::string digits = std::to_string(i);
    return stem + std::string(4 - digits.size(), '0') + digits;
}

// A source and a destination with many folders of many files: new, updated
// (by size and by time), up to date (newer copies included), files and
// folders only in the destination, leftovers, reports, a destination file
// where the source has a folder, empty folders, a folder larger than one
// read-ahead window.
void build_trees(const Scratch& s) {
    s.file("src/racine.txt", 10);
    s.file("dst/racine.txt", 10);
    s.file("src/seul.txt", 3);
    for (int i = 0; i < 1100; ++i) {
        const std::string name = "Grand/" + numbered("f", i) + (i % 3 == 0 ? ".jpg" : ".txt");
        const std::size_t size = static_cast<std::size_t>(i % 17);
        s.file("src/" + name, size);
        switch (i % 5) {
            case 0:  // missing from the destination: new
                break;
            case 1:  // another size: update
                s.file("dst/" + name, size + 1);
                break;
            case 2:  // older by more than the tolerance: update
                s.file("dst/" + name, size, 10);
                break;
            case 3:  // newer: up to date
                s.file("dst/" + name, size, -100);
                break;
            default:  // the same: up to date
                s.file("dst/" + name, size);
                break;
        }
    }
    for (int i = 0; i < 40; ++i) s.file("dst/Grand/" + numbered("vieux", i), 5);
    s.file("dst/Grand/.~tessarel_0123456789ab.tmp", 7);
    s.file("dst/Grand/Rapport_Tessarel_2025-01-01_10-00-00.txt", 9);
    for (int i = 0; i < 60; ++i) s.file("src/Grand/Sous/Fond/" + numbered("p", i), 100 + i);
    for (int depth = 0; depth < 12; ++depth) {
        std::string folder = "src/Etages";
        for (int j = 0; j <= depth; ++j) folder += "/e" + std::to_string(j);
        for (int i = 0; i < depth * 3; ++i) s.file(folder + "/" + numbered("n", i), static_cast<std::size_t>(i));
    }
    for (int i = 0; i < 25; ++i) s.file("src/Bloque/" + numbered("b", i), 4);
    s.file("dst/Bloque", 1);  // a file where the source has a folder
    fs::create_directories(s / "src/Vide/Encore");
    s.file("src/Peu/un", 1);
    for (int i = 0; i < 50; ++i) s.file("dst/Peu/" + numbered("en_trop", i), 2);
    for (int i = 0; i < 30; ++i) s.file("dst/Peu/Parti/" + numbered("g", i), 3);
    for (int i = 0; i < 25; ++i) s.file("dst/Disparu/" + numbered("z", i), 6);
    s.file("dst/Disparu/.~tessarel_ba9876543210.tmp", 8);
}

struct Outcome {
    std::optional<AnalysisResult> result;
    std::vector<std::string> notices;
};

Outcome run(const Scratch& s, bool mirror, const detail::AnalysisTuning& tuning, CancelFlag* flag = nullptr,
            const std::function<void(const std::string&)>& on_notice = {}) {
    Outcome outcome;
    auto progress = [&](const std::string& text) {
        outcome.notices.push_back(text);
        if (on_notice) on_notice(text);
    };
    // Every notice passes: the whole sequence of notices is compared.
    auto clock = [now = 0.0]() mutable { return now += 1.0; };
    outcome.result = detail::analyse_with_clock(s / "src", s / "dst", mirror, progress, flag, clock, tuning);
    return outcome;
}

std::string mode(bool mirror) { return mirror ? "mirror" : "archive"; }

}  // namespace

TEST(AnalysisHelper, SamePlanAndNoticesAsOnOneThread) {
    Scratch s;
    build_trees(s);
    std::atomic<std::size_t> reads{0};
    for (bool mirror : {false, true}) {
        const Outcome reference = run(s, mirror, plan_equality::alone());
        ASSERT_TRUE(reference.result);
        // The trees hold what they should: otherwise the comparison proves little.
        EXPECT_EQ(reference.result->scanned, 2 + 1100 + 60 + 198 + 25 + 1);
        // The files below the destination file in the way are error lines
        // where the platform says so, else new.
        EXPECT_EQ(reference.result->new_.size() + reference.result->errors.size(), 1u + 220 + 60 + 198 + 1 + 25);
        EXPECT_EQ(reference.result->update.size(), 440u);
        EXPECT_EQ(reference.result->same, 1 + 440);
        if (mirror) {
            EXPECT_EQ(reference.result->delete_.size(), 40u + 50 + 30 + 25 + 1);
            EXPECT_EQ(reference.result->stale.size(), 2u);
        }
        for (const Sharing& sharing : plan_equality::sharings(reads)) {
            const std::string what = mode(mirror) + ", " + sharing.name;
            const Outcome shared = run(s, mirror, sharing.tuning);
            ASSERT_TRUE(shared.result) << what;
            plan_equality::expect_same_plan(*reference.result, *shared.result, what);
            EXPECT_EQ(shared.notices, reference.notices) << what;
        }
    }
    // The helper did read a share of the entries.
    EXPECT_GT(reads.load(), 0u);
}

TEST(AnalysisHelper, CancelledFromTheCallbackMidwayGivesNoValue) {
    Scratch s;
    build_trees(s);
    std::atomic<std::size_t> reads{0};
    const Outcome reference = run(s, true, plan_equality::alone());
    for (const Sharing& sharing : plan_equality::sharings(reads)) {
        for (const std::string during :
             {"Analyse de la source : 150 ", "Analyse de la source : 1 000 ", "Contrôle de la destination : 40 "}) {
            const std::string what = sharing.name + ", at " + during;
            CancelFlag flag;
            const Outcome outcome = run(s, true, sharing.tuning, &flag, [&](const std::string& text) {
                if (text.rfind(during, 0) == 0) flag.set();
            });
            EXPECT_FALSE(outcome.result) << what;
            // The flag is tested before the next file: the notice that set it
            // is the last, and the notices so far are the reference's.
            ASSERT_FALSE(outcome.notices.empty()) << what;
            EXPECT_EQ(outcome.notices.back().rfind(during, 0), 0u) << what;
            ASSERT_LE(outcome.notices.size(), reference.notices.size()) << what;
            EXPECT_TRUE(std::equal(outcome.notices.begin(), outcome.notices.end(), reference.notices.begin())) << what;
        }
    }
}

TEST(AnalysisHelper, AnExceptionOfTheCallbackReachesTheCaller) {
    Scratch s;
    build_trees(s);
    std::atomic<std::size_t> reads{0};
    for (const Sharing& sharing : plan_equality::sharings(reads)) {
        for (const std::string during :
             {"Analyse de la source : 7 ", "Analyse de la source : 1 030 ", "Contrôle de la destination : 12 "}) {
            const std::string what = sharing.name + ", at " + during;
            EXPECT_THROW(run(s, true, sharing.tuning, nullptr,
                             [&](const std::string& text) {
                                 if (text.rfind(during, 0) == 0) throw std::runtime_error("rappel");
                             }),
                         std::runtime_error)
                << what;
        }
        // The helper of the failed run is gone: a new run works as before.
        const Outcome after = run(s, true, sharing.tuning);
        EXPECT_TRUE(after.result) << sharing.name;
    }
}
