#include "taskbar_progress.hpp"

#include <QWidget>

// windows.h first: the shell's header builds on it.
// clang-format off
#include <windows.h>
#include <shobjidl.h>
// clang-format on

#include <algorithm>

namespace {

// The shell's taskbar object, made once on the UI thread (Qt has set COM up
// there); null when the shell refuses it.
ITaskbarList3* taskbar() {
    static ITaskbarList3* list = [] {
        ITaskbarList3* made = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                    reinterpret_cast<void**>(&made)))) {
            return static_cast<ITaskbarList3*>(nullptr);
        }
        if (FAILED(made->HrInit())) {
            made->Release();
            return static_cast<ITaskbarList3*>(nullptr);
        }
        return made;
    }();
    return list;
}

}  // namespace

void show_taskbar_progress(QWidget* window, std::optional<int> percent) {
    if (window == nullptr) return;
    ITaskbarList3* list = taskbar();
    if (list == nullptr) return;
    const auto handle = reinterpret_cast<HWND>(window->window()->winId());
    if (!percent) {
        list->SetProgressState(handle, TBPF_NOPROGRESS);
        return;
    }
    list->SetProgressState(handle, TBPF_NORMAL);
    list->SetProgressValue(handle, static_cast<ULONGLONG>(std::clamp(*percent, 0, 100)), 100);
}
