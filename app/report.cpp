// The backup report written into the destination.
//
// Interim: no report until the archiving run exists.
#include "tessarel_app.hpp"

std::optional<std::filesystem::path> TessarelApp::write_report(
    const CopyRun&, const CopyStats&, const std::shared_ptr<const tessarel_core::VolumeInfo>&) {
    return std::nullopt;
}
