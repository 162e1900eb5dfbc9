// The two roots of an archiving run, decided by what the analysis saw and
// held from the run's start to its end; and the watch that tells, when files
// fail, that a disk is gone rather than a file.
#pragma once

#include <tessarel_core.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// The roots a run works below. The destination held is the destination root
// itself, or, when it did not exist at the analysis, its nearest existing
// ancestor, below which the worker makes it (destination_root()).
struct RunRoots {
    std::shared_ptr<const tessarel_core::HeldRoot> source;
    std::shared_ptr<const tessarel_core::HeldRoot> destination;
};

// The roots of `plan`: its own when set, else ext() of the folders given
// (a plan made by hand).
std::filesystem::path plan_source_root(const tessarel_core::AnalysisResult& plan, const std::filesystem::path& source);
std::filesystem::path plan_destination_root(const tessarel_core::AnalysisResult& plan,
                                            const std::filesystem::path& destination);

// Opens the source root and the destination root (or its anchor) and checks
// each against the identity the analysis recorded. Throws
// std::filesystem::filesystem_error naming the root: its reason is
// ROOT_CHANGED_REASON for a folder that is no longer the one analysed (a
// disk unmounted under its mount point, a folder replaced), the system's
// for one that cannot be opened. Blocking; any thread.
RunRoots hold_roots(const tessarel_core::AnalysisResult& plan, const std::filesystem::path& source,
                    const std::filesystem::path& destination);

// The destination root held, made below the anchor held when the analysis
// found it missing; `made` receives the folders made, top down. Throws
// filesystem_error.
std::shared_ptr<const tessarel_core::HeldRoot> destination_root(const RunRoots& roots,
                                                                const std::filesystem::path& root,
                                                                std::vector<std::filesystem::path>& made);

// Which root stopped answering.
enum class GoneSide { none, source, destination };

// Watches the two roots during a run. After every failure of a file, and
// every few files that went well, it asks the roots held whether they still
// answer; a root that does not, or a run of failures that all say a disk or
// a connection is gone, ends the run. Worker thread only.
class DiskWatch {
public:
    DiskWatch(std::shared_ptr<const tessarel_core::HeldRoot> source,
              std::shared_ptr<const tessarel_core::HeldRoot> destination)
        : source_(std::move(source)), destination_(std::move(destination)) {}

    // A file went well.
    GoneSide succeeded();
    // A file failed with `error`, which concerns `side` (the root its path
    // lies below).
    GoneSide failed(const std::error_code& error, GoneSide side);
    // Asks both roots now.
    GoneSide probe();

    GoneSide gone() const noexcept { return gone_; }
    // The reason the root gave (the system's text, or ROOT_GONE_REASON).
    const std::string& reason() const noexcept { return reason_; }

    // Failures in a row that all say a disk is gone, while both roots still
    // seem to answer, after which the run stops all the same.
    static constexpr int GONE_FAILURES_IN_A_ROW = 5;
    // Files that went well between two checks of the roots: a lazy unmount
    // lets copies go on into a file system no longer reachable by its path.
    static constexpr int CHECK_EVERY = 16;

private:
    std::shared_ptr<const tessarel_core::HeldRoot> source_, destination_;
    GoneSide gone_ = GoneSide::none;
    std::string reason_;
    int gone_failures_ = 0;
    int since_check_ = 0;
};
