#include "interrupt.hpp"

#include "exit_codes.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace tessarel_cli {
namespace {

// Lock-free atomics only: the handler may touch nothing else.
std::atomic<tessarel_core::CancelFlag*> cancel_flag{nullptr};
std::atomic<int> requests{0};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<tessarel_core::CancelFlag*>::is_always_lock_free);

extern "C" void on_stop_request(int) {
    if (requests.fetch_add(1) > 0) ::_exit(exit_value(ExitCode::cancelled));
    if (tessarel_core::CancelFlag* flag = cancel_flag.load()) flag->set();
}

}  // namespace

void install_interrupt_handlers(tessarel_core::CancelFlag& flag) {
    cancel_flag.store(&flag);
    struct sigaction action {};
    action.sa_handler = on_stop_request;
    sigemptyset(&action.sa_mask);
    // Restarted system calls: a read or write under way finishes, the run
    // looks at the flag right after.
    action.sa_flags = SA_RESTART;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
    // A reader of the output that went away (a pipe closed) must not end the
    // backup: the writes fail, the run goes on.
    ::signal(SIGPIPE, SIG_IGN);
}

void interrupt_run_finished() {}

}  // namespace tessarel_cli
