// Whether the destination ignores letter case on Windows: every Windows file
// system does, unless the folder is marked case-sensitive (a flag that a
// folder gets on request and passes to the folders created in it).
#include "destination_rules.hpp"

#include "wide_text_windows.hpp"

namespace tessarel_core::detail {

namespace {

// FILE_INFO_BY_HANDLE_CLASS value and record of the folder's case flag, as
// the system headers of recent SDKs spell them.
constexpr int CASE_SENSITIVE_INFO_CLASS = 23;
constexpr ULONG CASE_SENSITIVE_DIR_FLAG = 0x1;
struct CaseSensitiveInfo {
    ULONG flags;
};

}  // namespace

std::optional<bool> lookup_folds_case(const std::filesystem::path& folder) {
    const std::wstring wide = wide_path(folder);
    const HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    CaseSensitiveInfo info{};
    const BOOL read = GetFileInformationByHandleEx(handle, static_cast<FILE_INFO_BY_HANDLE_CLASS>(CASE_SENSITIVE_INFO_CLASS),
                                                   &info, sizeof(info));
    CloseHandle(handle);
    // A system or file system without the flag has no case-sensitive folder.
    if (!read) return std::nullopt;
    return (info.flags & CASE_SENSITIVE_DIR_FLAG) == 0;
}

}  // namespace tessarel_core::detail
