// Shared pieces of the application's tests: a private program folder and
// settings folder per test, files as bytes, and the real window built with a
// scripted Dialogs.
#pragma once

#include "scripted_dialogs.hpp"
#include "settings_store.hpp"
#include "tessarel_app.hpp"

#include <QStringList>
#include <QTemporaryDir>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// A temporary program folder (APP_DIR and BASE) and settings folder parent,
// installed as the process-wide locations for the life of the object.
class TestHome {
public:
    TestHome();
    const std::filesystem::path& program_dir() const { return program_dir_; }
    const std::filesystem::path& settings_parent() const { return settings_parent_; }
    Locations where() const { return locations_for(program_dir_, settings_parent_); }

private:
    QTemporaryDir root_;
    std::filesystem::path program_dir_;
    std::filesystem::path settings_parent_;
};

void write_bytes(const std::filesystem::path& file, std::string_view bytes);
std::string read_bytes(const std::filesystem::path& file);
// Whether a symbolic link can be made in folder: Windows makes them only with
// a privilege, Wine not at all. For the tests whose fixture needs one.
bool links_can_be_made(const std::filesystem::path& folder);

// The real window with scripted boxes. Unless keep_notice, the welcome
// notice's timer is stopped, so a test that waits never meets it.
std::unique_ptr<TessarelApp> make_app(const std::shared_ptr<ScriptedDialogs>& dialogs, bool keep_notice = false);

// The lines the log pane holds.
QStringList log_lines(const TessarelApp& app);

// Runs work on a thread whose stack is 1 MiB, the default of a Windows
// thread, and waits for its end: a recursion as deep as hostile data makes it
// overflows there and ends the test program. Work runs off the test's thread:
// it returns what it found, and the test checks it afterwards.
void on_small_stack(const std::function<void()>& work);

// JSON text of arrays nested depth deep: "[[…]]".
std::string nested_arrays(std::size_t depth);
