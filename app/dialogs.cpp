#include "dialogs.hpp"

#include "text_conversions.hpp"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

#include <system_error>

#ifdef _WIN32
#include <shellapi.h>
#include <windows.h>
#endif

namespace {

// A modal box whose text is shown as written: a name, a label or a version
// holding "<b>" appears as those characters, never as markup.
QMessageBox::StandardButton show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(default_button);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void QtDialogs::info(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtDialogs::error(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    return show_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
}

std::optional<QString> QtDialogs::pick_folder(QWidget* parent, const QString& title) {
    const QString folder = QFileDialog::getExistingDirectory(parent, title);
    if (folder.isEmpty()) return std::nullopt;
    return folder;
}

bool QtDialogs::open_url(const QUrl& url) { return QDesktopServices::openUrl(url); }

void QtDialogs::open_with_system(const std::filesystem::path& path) {
#ifdef _WIN32
    // The shell opens a folder in the explorer and a document with the
    // application registered for its type. Values up to 32 are errors.
    const auto code =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (code <= 32) {
        const DWORD error = GetLastError();
        throw std::system_error(static_cast<int>(error ? error : ERROR_FILE_NOT_FOUND), std::system_category());
    }
#else
    // Made absolute with links followed, then handed to the desktop as a file
    // address; canonical throws the platform's error for a missing path.
    const std::filesystem::path absolute = std::filesystem::canonical(path);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path_text(absolute)))) {
        throw std::system_error(std::make_error_code(std::errc::operation_not_supported));
    }
#endif
}
