/*
 * The Windows side of the console. An output counts as a terminal when its handle answers
 * GetConsoleMode. The width is that of the visible window rather than of the whole buffer.
 * Arguments are read again as wide texts from the process's command line and converted to UTF-8,
 * so the code-page bytes in argv are never used.
 */
#include "console.hpp"

#include <windows.h>

#include <io.h>
#include <shellapi.h>

namespace tessarel_cli {
namespace {

std::string utf8_of(const wchar_t* text) {
    const int wide = static_cast<int>(wcslen(text));
    // An empty text returns at once, without calling the conversion with a zero length.
    if (wide == 0) return {};
    // A first call with no buffer returns the size needed. The second call fills exactly that many
    // bytes. The explicit length means no terminating null is counted or written.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, wide, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, wide, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

}  // namespace

bool is_terminal(std::FILE* stream) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    // A console answers GetConsoleMode; a file, a pipe or NUL do not.
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

std::size_t terminal_width() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        // srWindow is the visible part of the buffer. For example, Left 0 and Right 119 give 120
        // columns.
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) return static_cast<std::size_t>(columns);
    }
    return 80;
}

void prepare_console() { SetConsoleOutputCP(CP_UTF8); }

std::vector<std::string> command_line_texts(int /*argc*/, char** /*argv*/) {
    std::vector<std::string> texts;
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) return texts;
    // Index 0 is the program's own path and is skipped, just as the POSIX side starts at argv[1].
    for (int i = 1; i < count; ++i) texts.push_back(utf8_of(arguments[i]));
    // The array that CommandLineToArgvW allocated is freed with LocalFree once every argument is
    // copied.
    LocalFree(arguments);
    return texts;
}

std::filesystem::path path_of_argument(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return std::filesystem::path(wide);
}

}  // namespace tessarel_cli
