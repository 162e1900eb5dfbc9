#include "desktop_open.hpp"

#include <system_error>

// windows.h first: shellapi.h builds on its types.
#include <windows.h>

#include <shellapi.h>

void open_with_desktop(const std::filesystem::path& path) {
    // The shell opens a folder in the explorer and a document with the
    // application registered for its type. Values up to 32 are errors.
    SetLastError(ERROR_SUCCESS);
    const auto code =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (code <= 32) {
        const DWORD error = GetLastError();
        throw std::system_error(static_cast<int>(error ? error : ERROR_FILE_NOT_FOUND), std::system_category());
    }
}
