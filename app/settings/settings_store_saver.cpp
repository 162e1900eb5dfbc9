#include "settings_store_saver.hpp"

#include "text_conversions.hpp"

#include <QFile>

#include <string>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

// Enough names for every unreadable file a person may plausibly leave; past
// them, the unreadable file stays where it is and nothing is written over it.
constexpr int ASIDE_NAMES = 1000;

}  // namespace

SettingsSaver::~SettingsSaver() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SettingsSaver::save(Settings record, fs::path config) {
    std::unique_lock lock(mutex_);
    pending_ = Job{std::move(record), std::move(config)};
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&SettingsSaver::worker, this);
        } catch (const std::system_error&) {
            // No thread to be had: this save is written here, still whole.
            const Job job = std::move(*pending_);
            pending_.reset();
            writing_ = true;
            lock.unlock();
            write(job);
            lock.lock();
            writing_ = false;
            changed_.notify_all();
            return;
        }
    }
    changed_.notify_all();
}

void SettingsSaver::set_unreadable(std::optional<fs::path> config) {
    std::lock_guard lock(mutex_);
    unreadable_ = std::move(config);
}

void SettingsSaver::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !pending_ && !writing_; });
}

void SettingsSaver::set_before_write(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    before_write_ = std::move(hook);
}

void SettingsSaver::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ || stopping_; });
        // Stopping with a save pending writes it first.
        if (!pending_) return;
        const Job job = std::move(*pending_);
        pending_.reset();
        writing_ = true;
        lock.unlock();
        write(job);
        lock.lock();
        writing_ = false;
        changed_.notify_all();
    }
}

void SettingsSaver::write(const Job& job) {
    std::function<void()> hook;
    bool move_first = false;
    {
        std::lock_guard lock(mutex_);
        hook = before_write_;
        move_first = unreadable_ && *unreadable_ == job.config;
    }
    if (hook) hook();
    try {
        if (move_first) {
            std::error_code error;
            const fs::file_status status = fs::symlink_status(job.config, error);
            // Still there: it holds what the person had, so it is kept aside
            // rather than replaced. Not movable: this save is dropped, and the
            // next one tries again.
            if (fs::exists(status) && !move_settings_aside(job.config)) return;
            std::lock_guard lock(mutex_);
            if (unreadable_ && *unreadable_ == job.config) unreadable_.reset();
        }
        save_config(job.record, job.config);
    } catch (const std::exception&) {
        // Silent, as every failed save is; the next save tries again.
    }
}

SettingsSaver& settings_saver() {
    static SettingsSaver saver;
    return saver;
}

void wait_for_settings_saves() { settings_saver().wait(); }

std::optional<fs::path> move_settings_aside(const fs::path& config) {
    const QString from = path_text(config);
    for (int number = 1; number <= ASIDE_NAMES; ++number) {
        fs::path aside = config;
        aside += number == 1 ? std::string(".illisible") : ".illisible." + std::to_string(number);
        std::error_code error;
        if (fs::exists(fs::symlink_status(aside, error))) continue;
        // QFile::rename never replaces an existing file, should one appear
        // between the test above and the rename.
        if (QFile::rename(from, path_text(aside))) return aside;
        if (fs::exists(fs::symlink_status(aside, error))) continue;
        return std::nullopt;
    }
    return std::nullopt;
}
