// The terminal's progress line fitted to its width, and the --json lines.

#include "json_lines.hpp"
#include "progress_line.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace tessarel_cli;

// Fixed figures shared by the tests: 1536 of 3072 bytes at 1024 B/s shows as "1,50 Ko / 3,00 Ko —
// 1,00 Ko/s", 240 s as "environ 4 min", and the path holds multi-byte letters.
ProgressFigures figures() {
    ProgressFigures f;
    f.percent = 42;
    f.done_bytes = 1536;
    f.total_bytes = 3 * 1024;
    f.bytes_per_second = 1024;
    f.remaining_seconds = 240;
    f.current = "Photos/2024/été/IMG_0001.jpg";
    return f;
}

TEST(ProgressLine, FitsEveryWidth) {
    const std::string full = progress_line(figures(), 200);
    EXPECT_EQ(full, "42 % — 1,50 Ko / 3,00 Ko — 1,00 Ko/s — environ 4 min restantes — Photos/2024/été/IMG_0001.jpg");
    // Each width from 0 to 120 must give a line of at most width − 1 columns, and 0 columns for
    // width 0, counted by columns_of rather than by bytes.
    for (std::size_t width = 0; width <= 120; ++width) {
        const std::string line = progress_line(figures(), width);
        EXPECT_LE(columns_of(line), width > 0 ? width - 1 : 0) << width << ": " << line;
    }
}

TEST(ProgressLine, ShortensTheFileThenDropsFigures) {
    struct Case {
        std::size_t width;
        std::string line;
    };
    // As the width falls, the path is first cut to "…/" plus its end, then removed, then the time
    // left, then the speed; at 10 columns the text itself is cut.
    const Case cases[] = {
        // The file keeps its end, its name.
        {80, "42 % — 1,50 Ko / 3,00 Ko — 1,00 Ko/s — environ 4 min restantes — …/IMG_0001.jpg"},
        {77, "42 % — 1,50 Ko / 3,00 Ko — 1,00 Ko/s — environ 4 min restantes"},
        {60, "42 % — 1,50 Ko / 3,00 Ko — 1,00 Ko/s"},
        {30, "42 % — 1,50 Ko / 3,00 Ko"},
        {10, "42 % — 1,"},
    };
    for (const Case& c : cases) EXPECT_EQ(progress_line(figures(), c.width), c.line) << c.width;
    // With no time left and no current file, the same width shows only the three remaining
    // figures.
    ProgressFigures early = figures();
    early.remaining_seconds.reset();
    early.current.clear();
    EXPECT_EQ(progress_line(early, 80), "42 % — 1,50 Ko / 3,00 Ko — 1,00 Ko/s");
}

TEST(JsonLines, EachLineParsesEvenWithBadBytes) {
    ProgressFigures f = figures();
    // The bytes FF FE are not valid UTF-8, yet the JSON must still parse, and the name must carry
    // the UTF-8 replacement character.
    f.current = std::string("bad\xff\xfe name");
    const auto progress = nlohmann::json::parse(progress_json(f, 3, 10));
    EXPECT_EQ(progress["type"], "progress");
    EXPECT_EQ(progress["files_done"], 3);
    EXPECT_EQ(progress["remaining_seconds"], 240.0);
    EXPECT_NE(progress["current"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos);

    RunSummary summary;
    summary.command = "mirror";
    // A truncated UTF-8 sequence in the source path must not break parsing either.
    summary.source = "/src\xc3";
    summary.exit_code = 2;
    summary.outcome = "errors";
    summary.archived = true;
    summary.failed = 1;
    summary.report = "/dst/Rapport_Tessarel_x.txt";
    summary.errors = {"ERREUR COPIE — /src/a : Permission denied"};
    const std::string line = summary_json(summary);
    // The summary must stay on one line, so that every --json record is exactly one line.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const auto parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed["type"], "summary");
    EXPECT_EQ(parsed["exit_code"], 2);
    EXPECT_EQ(parsed["run"]["failed"], 1);
    EXPECT_EQ(parsed["errors"].size(), 1u);
    // analysis.free_space was never set here, so it comes out as null.
    EXPECT_TRUE(parsed["analysis"]["free_space"].is_null());

    // When nothing was archived, the whole "run" object is null.
    summary.archived = false;
    EXPECT_TRUE(nlohmann::json::parse(summary_json(summary))["run"].is_null());
}

}  // namespace
