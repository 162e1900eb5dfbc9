// Handing a file or a folder to the desktop: the platform's part of
// Dialogs::open_with_system (desktop_open_windows.cpp, desktop_open_posix.cpp).
#pragma once

#include <filesystem>

// Opens path with the application the desktop associates with it: a folder
// in the file manager, a document in its registered program. Throws
// std::system_error with the platform's error when the desktop cannot.
void open_with_desktop(const std::filesystem::path& path);
