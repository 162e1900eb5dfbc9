#include "desktop_open.hpp"

#include "text_conversions.hpp"

#include <QDesktopServices>
#include <QUrl>

#include <system_error>

void open_with_desktop(const std::filesystem::path& path) {
    // Made absolute with links followed, then handed to the desktop as a file
    // address; canonical throws the platform's error for a missing path.
    const std::filesystem::path absolute = std::filesystem::canonical(path);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path_text(absolute)))) {
        throw std::system_error(std::make_error_code(std::errc::operation_not_supported));
    }
}
