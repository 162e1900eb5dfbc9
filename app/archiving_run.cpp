// The archiving run: confirmation, the worker, progress and the end of the run.
//
// Interim: empty until the archiving run is built on the engine.
#include "tessarel_app.hpp"

void TessarelApp::start_copy() {}

void TessarelApp::copy_worker(WorkerChannel, CopyRun) {}

void TessarelApp::_copy_worker(const WorkerChannel&, const CopyRun&) {}

void TessarelApp::on_begin(const BeginEvent&) {}

void TessarelApp::on_progress(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {}

void TessarelApp::on_done(const CopyStats&, bool, bool, const std::optional<std::filesystem::path>&) {}
