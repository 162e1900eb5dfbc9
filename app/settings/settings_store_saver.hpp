// The settings file written on a worker thread: the window hands over a copy
// of the record and goes on at once, while one worker writes it through a
// temporary file, forced to disk and renamed over the old one. A save not yet
// begun is replaced by a later one, so the file always ends with the latest
// record handed over and an earlier record never lands after a later one.
//
// A settings file that could not be read at start is moved aside, once,
// before the first save writes a new one: "kvo_tessarel_config.json.illisible",
// or ".illisible.2" and on when that name is taken. An earlier file of that
// kind is never replaced. When it cannot be moved, nothing is written over it.
#pragma once

#include "settings_store.hpp"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class SettingsSaver {
public:
    SettingsSaver() = default;
    // Writes what is still pending, then ends the worker.
    ~SettingsSaver();

    SettingsSaver(const SettingsSaver&) = delete;
    SettingsSaver& operator=(const SettingsSaver&) = delete;

    // Hands record over for config and returns without touching the disk; any
    // thread. A save still waiting is dropped for this one. Never throws for
    // a failure to write, which is silent; with no thread to be had, writes
    // here and now.
    void save(Settings record, std::filesystem::path config);
    // The settings file at config could not be read (or no value: it could):
    // the next save to config moves it aside first.
    void set_unreadable(std::optional<std::filesystem::path> config);
    // Blocks until every save handed over so far has been written or has
    // failed. The window's destruction calls it, so that closing the window
    // right after a change loses nothing.
    void wait();
    // For tests: called on the worker right before each write.
    void set_before_write(std::function<void()> hook);

private:
    struct Job {
        Settings record;
        std::filesystem::path config;
    };

    void worker();
    void write(const Job& job);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Job> pending_;
    bool writing_ = false;
    bool stopping_ = false;
    std::optional<std::filesystem::path> unreadable_;
    std::function<void()> before_write_;
    std::thread thread_;
};

// The process's saver, used by save_config(record).
SettingsSaver& settings_saver();
// settings_saver().wait().
void wait_for_settings_saves();

// Moves the unreadable settings file config aside, beside it, under the
// first free name of config + ".illisible", ".illisible.2", ".illisible.3"…;
// never replaces an existing file. The new path, or no value when it could
// not be moved.
std::optional<std::filesystem::path> move_settings_aside(const std::filesystem::path& config);
