// The stand-in installer of the update tests on Windows: writes each argument
// it receives, as the system splits its command line, on a line of its own
// (UTF-8) into "arguments.txt" beside itself, made whole under another name
// first and then renamed, so that a reader never sees half of it.
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
    return bytes;
}

}  // namespace

int main() {
    std::wstring folder(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, folder.data(), static_cast<DWORD>(folder.size()));
    if (length == 0 || length >= folder.size()) return 1;
    folder.resize(length);
    folder.resize(folder.find_last_of(L'\\') + 1);

    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) return 1;
    std::string record;
    for (int i = 1; i < count; ++i) record += utf8(arguments[i]) + "\n";
    LocalFree(arguments);

    const std::wstring part = folder + L"arguments.txt.part";
    HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(file);
    if (!wrote || written != record.size()) return 1;
    return MoveFileExW(part.c_str(), (folder + L"arguments.txt").c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
