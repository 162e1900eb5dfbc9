#include "interrupt.hpp"

#include "exit_codes.hpp"

#include <windows.h>

#include <atomic>

namespace tessarel_cli {
namespace {

std::atomic<tessarel_core::CancelFlag*> cancel_flag{nullptr};
std::atomic<int> requests{0};
std::atomic<bool> finished{false};

// The system calls this on a thread of its own.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            break;
        default:
            return FALSE;
    }
    if (requests.fetch_add(1) > 0 && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)) {
        ExitProcess(static_cast<UINT>(exit_value(ExitCode::cancelled)));
    }
    if (tessarel_core::CancelFlag* flag = cancel_flag.load()) flag->set();
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The process ends when this returns: give the run the time the
        // system allows (about five seconds) to stop and tidy up.
        for (int i = 0; i < 450 && !finished.load(); ++i) Sleep(10);
    }
    return TRUE;
}

}  // namespace

void install_interrupt_handlers(tessarel_core::CancelFlag& flag) {
    cancel_flag.store(&flag);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void interrupt_run_finished() { finished.store(true); }

}  // namespace tessarel_cli
