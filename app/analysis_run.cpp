// The analysis run: folder validation, the worker, and the result's display.
//
// Interim: empty until the analysis run is built on the engine.
#include "tessarel_app.hpp"

#include "text_conversions.hpp"

std::optional<std::pair<std::filesystem::path, std::filesystem::path>> TessarelApp::paths() { return std::nullopt; }

void TessarelApp::start_analysis() {}

void TessarelApp::analysis_worker(WorkerChannel, std::filesystem::path, std::filesystem::path, bool) {}

void TessarelApp::on_analysed(std::shared_ptr<tessarel_core::AnalysisResult>) {}

void TessarelApp::on_analysis_cancelled() {}

QStringList TessarelApp::analysis_alerts(const tessarel_core::AnalysisResult&) const { return {}; }

QString TessarelApp::relative_display(const std::filesystem::path& path, const std::filesystem::path&) {
    return path_text(path);
}

void TessarelApp::show_deletions(bool) {}
