// Sleep prevention. On Linux against a private message bus started by the
// test, on which a stand-in for the login manager hands out inhibitor locks
// and sees when they are let go; and with no bus at all.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "tessarel_core.hpp"

using namespace tessarel_core;

#ifdef _WIN32

TEST(KeepAwake, ActivationAndReleaseOnOneThread) {
    EXPECT_TRUE(keep_awake(true));
    EXPECT_TRUE(keep_awake(true));
    EXPECT_TRUE(keep_awake(false));
    EXPECT_TRUE(keep_awake(false));
}

#elif defined(__linux__)

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Long enough for any machine, short of the test's own time limit: a call
// that takes this long has hung.
constexpr auto HANG_LIMIT = std::chrono::seconds(20);

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

template <typename Function>
auto timed(Function function) {
    const auto start = std::chrono::steady_clock::now();
    auto result = function();
    return std::make_pair(result, std::chrono::steady_clock::now() - start);
}

// A dbus-daemon of our own on a socket in a temporary folder.
class PrivateBus {
public:
    PrivateBus() {
        folder_ = fs::temp_directory_path() / ("tessarel_bus_" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        const fs::path config = folder_ / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:path="
                              << (folder_ / "socket").string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // Its complaints about resource limits are no concern of the test.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string config_arg = "--config-file=" + config.string();
        char* argv[] = {const_cast<char*>("dbus-daemon"),     const_cast<char*>(config_arg.c_str()),
                        const_cast<char*>("--nofork"),        const_cast<char*>("--nopidfile"),
                        const_cast<char*>("--print-address"), nullptr};
        const int spawned = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0) {
            pid_ = -1;
            close(out[0]);
            return;
        }
        // The daemon prints its address once it listens.
        std::string line;
        pollfd ready{out[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&ready, 1, 10000) > 0) {
            char chunk[256];
            const ssize_t n = read(out[0], chunk, sizeof chunk);
            if (n <= 0) break;
            line.append(chunk, static_cast<std::size_t>(n));
        }
        close(out[0]);
        if (line.find('\n') != std::string::npos) address_ = line.substr(0, line.find('\n'));
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code error;
        fs::remove_all(folder_, error);
    }
    bool started() const { return pid_ > 0; }
    const std::string& address() const { return address_; }

private:
    fs::path folder_;
    pid_t pid_ = -1;
    std::string address_;
};

// The sd-bus functions the stand-in needs, loaded as the engine loads them.
struct SdBus {
    decltype(&sd_bus_open_system) open_system = nullptr;
    decltype(&sd_bus_request_name) request_name = nullptr;
    decltype(&sd_bus_add_object) add_object = nullptr;
    decltype(&sd_bus_message_is_method_call) is_method_call = nullptr;
    decltype(&sd_bus_message_read) read = nullptr;
    decltype(&sd_bus_reply_method_return) reply = nullptr;
    decltype(&sd_bus_process) process = nullptr;
    decltype(&sd_bus_wait) wait = nullptr;
    decltype(&sd_bus_flush_close_unref) close_unref = nullptr;

    static std::optional<SdBus> load() {
        void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) return std::nullopt;
        SdBus sd;
        const auto get = [&](const char* name, auto& function) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)> >(dlsym(library, name));
            return function != nullptr;
        };
        if (get("sd_bus_open_system", sd.open_system) && get("sd_bus_request_name", sd.request_name) &&
            get("sd_bus_add_object", sd.add_object) && get("sd_bus_message_is_method_call", sd.is_method_call) &&
            get("sd_bus_message_read", sd.read) && get("sd_bus_reply_method_return", sd.reply) &&
            get("sd_bus_process", sd.process) && get("sd_bus_wait", sd.wait) &&
            get("sd_bus_flush_close_unref", sd.close_unref)) {
            return sd;
        }
        return std::nullopt;
    }
};

// Answers org.freedesktop.login1.Manager.Inhibit on the bus as the login
// manager does: the caller gets the write end of a pipe, and the lock lasts
// until every copy of it is closed, which the read end here shows as EOF.
class FakeLoginManager {
public:
    struct Call {
        std::string what, who, why, mode;
        int lock_end;  // read end of the lock's pipe
    };

    explicit FakeLoginManager(const SdBus& sd) : sd_(sd) {
        if (sd_.open_system(&bus_) < 0) return;
        if (sd_.add_object(bus_, nullptr, "/org/freedesktop/login1", &FakeLoginManager::on_message, this) < 0) return;
        if (sd_.request_name(bus_, "org.freedesktop.login1", 0) < 0) return;
        serving_ = std::thread([this] {
            while (!stop_) {
                const int r = sd_.process(bus_, nullptr);
                if (r < 0) break;
                if (r == 0) sd_.wait(bus_, 100000);
            }
        });
    }
    ~FakeLoginManager() {
        stop_ = true;
        if (serving_.joinable()) serving_.join();
        if (bus_) sd_.close_unref(bus_);
        for (const auto& call : calls_) close(call.lock_end);
    }
    bool serving() const { return serving_.joinable(); }
    std::vector<Call> calls() {
        std::lock_guard guard(mutex_);
        return calls_;
    }

private:
    static int on_message(sd_bus_message* message, void* self_pointer, sd_bus_error*) {
        auto* self = static_cast<FakeLoginManager*>(self_pointer);
        if (self->sd_.is_method_call(message, "org.freedesktop.login1.Manager", "Inhibit") <= 0) return 0;
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        if (self->sd_.read(message, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return -errno;
        {
            std::lock_guard guard(self->mutex_);
            self->calls_.push_back({what, who, why, mode, ends[0]});
        }
        const int r = self->sd_.reply(message, "h", ends[1]);
        close(ends[1]);
        return r;
    }

    const SdBus& sd_;
    sd_bus* bus_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread serving_;
    std::mutex mutex_;
    std::vector<Call> calls_;
};

// True when the lock's pipe shows EOF within the time limit: every copy of
// the caller's end is closed, so the login manager would drop the lock.
bool released(int lock_end, int wait_ms) {
    pollfd end{lock_end, POLLIN, 0};
    if (poll(&end, 1, wait_ms) <= 0) return false;
    char byte;
    return read(lock_end, &byte, 1) == 0;
}

}  // namespace

TEST(KeepAwake, ReturnsFalseQuicklyWithoutASystemBus) {
    ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tessarel/system_bus_socket");
    EXPECT_FALSE(keep_awake(false));  // nothing to release: harmless
    const auto [taken, took] = timed([] { return keep_awake(true); });
    EXPECT_FALSE(taken);
    EXPECT_LT(took, HANG_LIMIT);
    EXPECT_FALSE(keep_awake(false));
}

TEST(KeepAwake, HoldsOneLoginManagerLockUntilReleased) {
    const auto sd = SdBus::load();
    ASSERT_TRUE(sd.has_value()) << "libsystemd.so.0 is needed for this test";
    PrivateBus bus;
    ASSERT_TRUE(bus.started()) << "dbus-daemon is needed for this test";
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", bus.address());

    // A bus on which no login manager answers.
    const auto [unanswered, took] = timed([] { return keep_awake(true); });
    EXPECT_FALSE(unanswered);
    EXPECT_LT(took, HANG_LIMIT);

    FakeLoginManager manager(*sd);
    ASSERT_TRUE(manager.serving());

    EXPECT_FALSE(keep_awake(false));  // a release without an activation
    EXPECT_TRUE(keep_awake(true));
    EXPECT_TRUE(keep_awake(true));  // two activations hold one lock
    auto calls = manager.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "sleep");
    EXPECT_EQ(calls[0].mode, "block");
    EXPECT_EQ(calls[0].who, "KVO Tessarel");
    EXPECT_FALSE(released(calls[0].lock_end, 0));

    EXPECT_TRUE(keep_awake(false));
    EXPECT_TRUE(released(calls[0].lock_end, 10000));
    EXPECT_FALSE(keep_awake(false));

    // A new run takes a new lock.
    EXPECT_TRUE(keep_awake(true));
    calls = manager.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(released(calls[1].lock_end, 0));
    EXPECT_TRUE(keep_awake(false));
    EXPECT_TRUE(released(calls[1].lock_end, 10000));
}

#else

TEST(KeepAwake, DoesNothingOnThisSystem) {
    EXPECT_FALSE(keep_awake(true));
    EXPECT_FALSE(keep_awake(false));
}

#endif
