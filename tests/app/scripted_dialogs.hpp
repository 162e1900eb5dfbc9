// A Dialogs for tests: every box, picker and opening must have been expected,
// in order, with its answer. Each call is recorded; a call nobody expected
// fails the running test.
#pragma once

#include "dialogs.hpp"

#include <QList>
#include <QString>

#include <deque>
#include <optional>
#include <system_error>

enum class DialogKind { info, warning, error, question, folder, url, open };

const char* dialog_kind_name(DialogKind kind);

struct DialogCall {
    DialogKind kind;
    QString title;  // boxes and pickers
    QString text;   // boxes; the address or the path for url and open
    bool expected = true;
    QString extra;  // the folder a picker opened at; the extra button of a warning
};

class ScriptedDialogs final : public Dialogs {
public:
    // An information, warning or error box.
    void expect_box(DialogKind kind);
    // A warning box with an extra button, and whether the person presses it
    // (a plain warning box meets it too; an expect_box(warning) answers no).
    void expect_warning_action(bool press);
    // A yes/no question and its answer.
    void expect_question(bool yes);
    // The folder picker and its answer (no value: cancelled).
    void expect_folder(std::optional<QString> folder);
    // An address for the browser, and whether the browser takes it.
    void expect_url(bool accepted = true);
    // An opening with the desktop; it throws failure when given.
    void expect_open(std::optional<std::error_code> failure = std::nullopt);

    // True when every expected call came.
    bool all_answered() const { return expected_.empty(); }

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

    QList<DialogCall> calls;

private:
    struct Expected {
        DialogKind kind;
        bool yes = false;
        // The folder picked; `picked` false: the picker was cancelled. (Not an
        // optional QString, which GCC 12 wrongly finds maybe uninitialized.)
        QString folder;
        bool picked = false;
        std::optional<std::error_code> failure;
    };
    // The expectation for this call; no value (and a test failure) when the
    // call was not the next one expected.
    std::optional<Expected> take(DialogKind kind, const QString& title, const QString& text);

    std::deque<Expected> expected_;
};
