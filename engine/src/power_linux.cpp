// Sleep prevention on Linux: the login manager's "sleep" inhibitor lock,
// taken over the system bus in block mode and held as long as its file
// descriptor stays open. libsystemd is loaded at run time, so the program
// starts (and simply cannot keep the computer awake) where it is missing.
#include "tessarel_core.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

namespace tessarel_core {

namespace {

// Short, because the controller calls from the UI thread: a login manager
// that does not answer within it is treated as absent.
constexpr std::uint64_t CALL_TIMEOUT_USEC = 2'000'000;

// The few sd-bus functions used, resolved from libsystemd.so.0; the header is
// read for their types only, nothing links against the library.
struct SdBus {
    decltype(&sd_bus_open_system) open_system = nullptr;
    decltype(&sd_bus_message_new_method_call) new_method_call = nullptr;
    decltype(&sd_bus_message_append) append = nullptr;
    decltype(&sd_bus_call) call = nullptr;
    decltype(&sd_bus_message_read) read = nullptr;
    decltype(&sd_bus_message_unref) message_unref = nullptr;
    decltype(&sd_bus_error_free) error_free = nullptr;
    decltype(&sd_bus_flush_close_unref) close_unref = nullptr;

    bool complete() const {
        return open_system && new_method_call && append && call && read && message_unref && error_free && close_unref;
    }
};

template <typename Function>
void resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
}

// Loaded once and kept for the life of the process; null when unavailable.
const SdBus* sd_bus_library() {
    static const SdBus* const library = []() -> const SdBus* {
        void* handle = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) return nullptr;
        static SdBus functions;
        resolve(handle, "sd_bus_open_system", functions.open_system);
        resolve(handle, "sd_bus_message_new_method_call", functions.new_method_call);
        resolve(handle, "sd_bus_message_append", functions.append);
        resolve(handle, "sd_bus_call", functions.call);
        resolve(handle, "sd_bus_message_read", functions.read);
        resolve(handle, "sd_bus_message_unref", functions.message_unref);
        resolve(handle, "sd_bus_error_free", functions.error_free);
        resolve(handle, "sd_bus_flush_close_unref", functions.close_unref);
        return functions.complete() ? &functions : nullptr;
    }();
    return library;
}

// Asks org.freedesktop.login1 for a blocking "sleep" inhibitor; returns its
// file descriptor (close-on-exec), or -1 when nothing answered or it refused.
int take_sleep_lock(const SdBus& sd) {
    sd_bus* bus = nullptr;
    if (sd.open_system(&bus) < 0 || !bus) {
        if (bus) sd.close_unref(bus);
        return -1;
    }
    int lock = -1;
    sd_bus_message* request = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (sd.new_method_call(bus, &request, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit") >= 0 &&
        sd.append(request, "ssss", "sleep", "KVO Tessarel", "Analyse ou archivage en cours", "block") >= 0 &&
        sd.call(bus, request, CALL_TIMEOUT_USEC, &error, &reply) >= 0) {
        int borrowed = -1;
        // The descriptor belongs to the reply: keep a copy of our own.
        if (sd.read(reply, "h", &borrowed) >= 0 && borrowed >= 0) lock = fcntl(borrowed, F_DUPFD_CLOEXEC, 3);
    }
    sd.error_free(&error);
    if (reply) sd.message_unref(reply);
    if (request) sd.message_unref(request);
    sd.close_unref(bus);
    return lock;
}

std::mutex lock_mutex;
int held_lock = -1;

}  // namespace

bool keep_awake(bool active) {
    try {
        std::lock_guard guard(lock_mutex);
        if (!active) {
            if (held_lock < 0) return false;
            ::close(held_lock);
            held_lock = -1;
            return true;
        }
        if (held_lock >= 0) return true;  // one lock however many activations
        const SdBus* sd = sd_bus_library();
        if (!sd) return false;
        held_lock = take_sleep_lock(*sd);
        return held_lock >= 0;
    } catch (...) {
        return false;
    }
}

}  // namespace tessarel_core
