/*
 * Gives each application test its own folders and the tools to drive the real window. TestHome
 * makes a program folder and a settings parent inside one QTemporaryDir and installs them
 * process-wide through set_locations, so they last only as long as the object. The remaining
 * functions stand alone: they read and write files as raw bytes, check whether symbolic links can
 * be made, build the window with scripted dialogs, split the log pane into lines, run work on a 1
 * MiB stack, and build deeply nested JSON arrays.
 */
#include "test_support.hpp"

#include "log_pane.hpp"
#include "text_conversions.hpp"

#include <QPlainTextEdit>
#include <QThread>
#include <QTimer>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

TestHome::TestHome() {
    // An invalid QTemporaryDir has no usable path, so the constructor throws before any folder is
    // made or any location installed.
    if (!root_.isValid()) throw std::runtime_error("cannot create a temporary folder");
    const fs::path root = to_path(root_.path());
    program_dir_ = root / "program";
    settings_parent_ = root / "appdata";
    fs::create_directories(program_dir_);
    fs::create_directories(settings_parent_);
    // Locations are installed only after both folders exist, so code that reads them right away
    // finds real directories.
    set_locations(where());
}

void write_bytes(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    // Binary mode writes the bytes unchanged; trunc replaces any earlier content, so a test can
    // overwrite a file it wrote before.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream's state is checked after the write, so a failed open and a failed write both
    // throw.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool links_can_be_made(const fs::path& folder) {
    const fs::path probe = folder / ".essai de lien";
    std::error_code error;
    // The link's target need not exist, and the error_code overload reports failure instead of
    // throwing; only the creation decides the answer.
    fs::create_symlink(folder / "nulle part", probe, error);
    if (error) return false;
    // A failure to remove the probe is ignored: the link was made, which is all the answer needs.
    fs::remove(probe, error);
    return true;
}

std::unique_ptr<TessarelApp> make_app(const std::shared_ptr<ScriptedDialogs>& dialogs, bool keep_notice) {
    auto app = std::make_unique<TessarelApp>(dialogs);
    if (!keep_notice) app->findChild<QTimer*>(QStringLiteral("notice_timer"))->stop();
    return app;
}

QStringList log_lines(const TessarelApp& app) {
    QString text = app.log->toPlainText();
    // The text ends with a line break; what follows it is not a line.
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    // The line count tells an empty pane, which gives no lines, from a pane holding one empty
    // line, which gives one empty string.
    if (text.isEmpty() && log_line_count(app.log) == 0) return {};
    return text.split(QLatin1Char('\n'));
}

void on_small_stack(const std::function<void()>& work) {
    // The unique_ptr owns the thread, and wait() returns before it is destroyed, so work has
    // finished when this function returns.
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->setStackSize(1024 * 1024);
    thread->start();
    thread->wait();
}

// Depth 3 gives "[[[]]]"; depth 0 gives an empty string.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
