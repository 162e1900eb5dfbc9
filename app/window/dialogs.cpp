/*
 * Implements the Dialogs interface with Qt's own widgets. Every message box goes through show_box,
 * which builds a QMessageBox on the stack, runs its modal loop and returns the button that closed
 * it. The warning with an extra button builds its own box the same way. The folder pickers turn
 * the empty answer of QFileDialog into no value. Addresses go to QDesktopServices, and files and
 * folders go to the platform's open_with_desktop.
 */
#include "dialogs.hpp"

#include "desktop_open.hpp"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <system_error>

namespace {

// A modal box whose text is shown as written: a name, a label or a version
// holding "<b>" appears as those characters, never as markup.
QMessageBox::StandardButton show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    // Enter presses this button, so every box can be closed from the keyboard.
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
    // Yes is the default button, so pressing Enter answers yes.
    return show_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
}

std::optional<QString> QtDialogs::pick_folder(QWidget* parent, const QString& title) {
    // An empty start leaves the choice of the first folder shown to the dialog.
    return pick_folder_at(parent, title, QString());
}

std::optional<QString> QtDialogs::pick_folder_at(QWidget* parent, const QString& title, const QString& start) {
    const QString folder = QFileDialog::getExistingDirectory(parent, title, start);
    // QFileDialog gives an empty string when the picker is cancelled, so an empty answer becomes
    // no value.
    if (folder.isEmpty()) return std::nullopt;
    return folder;
}

bool QtDialogs::warning_with_action(QWidget* parent, const QString& title, const QString& text,
                                    const QString& action) {
    // Built here rather than through show_box, because the extra button has to be added to the box
    // before it runs.
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* extra = box.addButton(action, QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    // Ok, or closing the box in any other way, leaves clickedButton different from extra, so the
    // answer is false.
    return box.clickedButton() == extra;
}

bool QtDialogs::open_url(const QUrl& url) { return QDesktopServices::openUrl(url); }

// Whatever open_with_desktop throws passes through unchanged to the caller.
void QtDialogs::open_with_system(const std::filesystem::path& path) { open_with_desktop(path); }
