// Everything the program shows or hands to the desktop outside its own
// windows goes through one small interface: message boxes, the folder picker,
// opening an address in the browser and opening a file or folder with its
// application. The program uses QtDialogs; tests install a scripted one.
// UI thread only; the boxes are modal and block until closed.
#pragma once

#include <QString>
#include <QUrl>

#include <filesystem>
#include <optional>

class QWidget;

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // Modal boxes owned by parent, with one button.
    virtual void info(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    // Modal yes/no question; true for yes.
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    // The system's folder picker; no value when the user cancels.
    virtual std::optional<QString> pick_folder(QWidget* parent, const QString& title) = 0;
    // The same, opened at the folder start when it is not empty.
    virtual std::optional<QString> pick_folder_at(QWidget* parent, const QString& title, const QString& start) {
        (void)start;
        return pick_folder(parent, title);
    }
    // A warning box with one more button, labelled action; true when the
    // person closed the box with that button.
    virtual bool warning_with_action(QWidget* parent, const QString& title, const QString& text,
                                     const QString& action) {
        (void)action;
        warning(parent, title, text);
        return false;
    }
    // Hands the address to the web browser; false when no browser took it.
    virtual bool open_url(const QUrl& url) = 0;
    // Opens a file or a folder with the desktop's associated application.
    // Throws std::system_error (a std::filesystem::filesystem_error for a
    // missing path) whose code carries the platform's message.
    virtual void open_with_system(const std::filesystem::path& path) = 0;
};

// The real boxes and pickers: QMessageBox, QFileDialog, QDesktopServices.
class QtDialogs final : public Dialogs {
public:
    void info(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void error(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<QString> pick_folder(QWidget* parent, const QString& title) override;
    std::optional<QString> pick_folder_at(QWidget* parent, const QString& title, const QString& start) override;
    bool warning_with_action(QWidget* parent, const QString& title, const QString& text,
                             const QString& action) override;
    bool open_url(const QUrl& url) override;
    void open_with_system(const std::filesystem::path& path) override;
};
