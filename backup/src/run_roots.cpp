#include "run_roots.hpp"

#include "run_lines.hpp"

#include <utility>

namespace fs = std::filesystem;
namespace tc = tessarel_core;

fs::path plan_source_root(const tc::AnalysisResult& plan, const fs::path& source) {
    return plan.source_root.empty() ? tc::ext(source) : plan.source_root;
}

fs::path plan_destination_root(const tc::AnalysisResult& plan, const fs::path& destination) {
    return plan.destination_root.empty() ? tc::ext(destination) : plan.destination_root;
}

RunRoots hold_roots(const tc::AnalysisResult& plan, const fs::path& source, const fs::path& destination) {
    RunRoots roots;
    roots.source =
        std::make_shared<const tc::HeldRoot>(tc::HeldRoot::open(plan_source_root(plan, source), plan.source_identity));
    const fs::path root = plan_destination_root(plan, destination);
    // A plan made by hand has no anchor: the destination's nearest existing
    // folder now, taken as it is.
    const fs::path anchor = plan.destination_anchor.empty() ? tc::nearest_existing(root) : plan.destination_anchor;
    roots.destination = std::make_shared<const tc::HeldRoot>(
        tc::HeldRoot::open(anchor, plan.destination_anchor.empty() ? std::nullopt : plan.destination_identity));
    return roots;
}

std::shared_ptr<const tc::HeldRoot> destination_root(const RunRoots& roots, const fs::path& root,
                                                     std::vector<fs::path>& made) {
    if (roots.destination->path() == root) return roots.destination;
    auto [held, folders] = tc::HeldRoot::below(*roots.destination, root);
    made = std::move(folders);
    return std::make_shared<const tc::HeldRoot>(std::move(held));
}

GoneSide DiskWatch::probe() {
    if (gone_ != GoneSide::none) return gone_;
    since_check_ = 0;
    // The destination first: it is the one written to, and a source that
    // answers no more while the destination does still leaves the
    // destination whole.
    if (destination_) {
        if (const std::error_code error = destination_->check()) {
            gone_ = GoneSide::destination;
            reason_ = failure_reason(std::system_error(error));
            return gone_;
        }
    }
    if (source_) {
        if (const std::error_code error = source_->check()) {
            gone_ = GoneSide::source;
            reason_ = failure_reason(std::system_error(error));
        }
    }
    return gone_;
}

GoneSide DiskWatch::succeeded() {
    gone_failures_ = 0;
    if (++since_check_ >= CHECK_EVERY) return probe();
    return gone_;
}

GoneSide DiskWatch::failed(const std::error_code& error, GoneSide side) {
    if (probe() != GoneSide::none) return gone_;
    if (!tc::is_disk_gone_error(error)) {
        gone_failures_ = 0;
        return gone_;
    }
    if (++gone_failures_ >= GONE_FAILURES_IN_A_ROW) {
        // Both roots still answer their checks (cached), yet nothing reaches
        // the disk: the side the failures name is taken as gone.
        gone_ = side;
        reason_ = failure_reason(std::system_error(error));
    }
    return gone_;
}
