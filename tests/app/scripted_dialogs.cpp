/*
 * Stands in for the Dialogs interface in tests. A test queues expectations with the expect_
 * methods. Each override then passes its call through take, which matches the front of that
 * first-in, first-out queue against the kind of the incoming call. Every call, matched or not, is
 * appended to calls, so a test can inspect titles and texts afterwards. A call that comes out of
 * order fails the running test and gets a neutral answer: no, cancelled, or no throw. Overrides
 * with an extra argument write it into the last recorded call right after take.
 */
#include "scripted_dialogs.hpp"

#include "text_conversions.hpp"

#include <QTest>

#include <utility>

// Used only to build the failure message in take; the return after the switch covers a value that
// matches no case.
const char* dialog_kind_name(DialogKind kind) {
    switch (kind) {
        case DialogKind::info:
            return "info";
        case DialogKind::warning:
            return "warning";
        case DialogKind::error:
            return "error";
        case DialogKind::question:
            return "question";
        case DialogKind::folder:
            return "folder picker";
        case DialogKind::url:
            return "browser";
        case DialogKind::open:
            return "desktop opening";
    }
    return "?";
}

// A box carries no answer. info, warning and error return nothing, and a warning_with_action met
// by this entry answers false.
void ScriptedDialogs::expect_box(DialogKind kind) { expected_.push_back({kind, false, {}, false, std::nullopt}); }

void ScriptedDialogs::expect_question(bool yes) {
    expected_.push_back({DialogKind::question, yes, {}, false, std::nullopt});
}

void ScriptedDialogs::expect_folder(std::optional<QString> folder) {
    // picked records whether a folder was given, so expect_folder(std::nullopt) scripts a cancel
    // and the empty QString is never handed out.
    expected_.push_back({DialogKind::folder, false, folder.value_or(QString()), folder.has_value(), std::nullopt});
}

void ScriptedDialogs::expect_url(bool accepted) {
    expected_.push_back({DialogKind::url, accepted, {}, false, std::nullopt});
}

// A stored error_code is thrown later by open_with_system; with none, the opening succeeds without
// a word.
void ScriptedDialogs::expect_open(std::optional<std::error_code> failure) {
    expected_.push_back({DialogKind::open, false, {}, false, failure});
}

std::optional<ScriptedDialogs::Expected> ScriptedDialogs::take(DialogKind kind, const QString& title,
                                                               const QString& text) {
    // Only the front entry is looked at, and a mismatch leaves it queued, so every later call is
    // judged against that same entry until one of its kind comes.
    if (expected_.empty() || expected_.front().kind != kind) {
        // The unexpected call is still recorded, flagged false, so calls.last() exists on both
        // paths for the callers that write extra.
        calls.append({kind, title, text, false});
        const QByteArray message =
            QStringLiteral("unexpected %1: « %2 » %3").arg(QLatin1String(dialog_kind_name(kind)), title, text).toUtf8();
        // qFail records the failure for the current test function but returns here; the caller
        // goes on with the empty answer.
        QTest::qFail(message.constData(), __FILE__, __LINE__);
        return std::nullopt;
    }
    calls.append({kind, title, text, true});
    Expected next = std::move(expected_.front());
    expected_.pop_front();
    return next;
}

void ScriptedDialogs::info(QWidget*, const QString& title, const QString& text) { take(DialogKind::info, title, text); }

void ScriptedDialogs::warning(QWidget*, const QString& title, const QString& text) {
    take(DialogKind::warning, title, text);
}

void ScriptedDialogs::error(QWidget*, const QString& title, const QString& text) {
    take(DialogKind::error, title, text);
}

bool ScriptedDialogs::ask_yes_no(QWidget*, const QString& title, const QString& text) {
    const auto answer = take(DialogKind::question, title, text);
    return answer && answer->yes;
}

void ScriptedDialogs::expect_warning_action(bool press) {
    expected_.push_back({DialogKind::warning, press, {}, false, std::nullopt});
}

bool ScriptedDialogs::warning_with_action(QWidget*, const QString& title, const QString& text,
                                          const QString& action) {
    const auto answer = take(DialogKind::warning, title, text);
    // take has just appended this call on either path, so last() is it; the extra button's label
    // is kept for the test to check.
    calls.last().extra = action;
    return answer && answer->yes;
}

std::optional<QString> ScriptedDialogs::pick_folder_at(QWidget* parent, const QString& title, const QString& start) {
    // Delegating means this call consumes a DialogKind::folder expectation; the starting folder is
    // then stored as extra on that record.
    auto answer = pick_folder(parent, title);
    calls.last().extra = start;
    return answer;
}

std::optional<QString> ScriptedDialogs::pick_folder(QWidget*, const QString& title) {
    const auto answer = take(DialogKind::folder, title, {});
    // A missing expectation and a scripted cancel both yield no value.
    if (!answer || !answer->picked) return std::nullopt;
    return answer->folder;
}

bool ScriptedDialogs::open_url(const QUrl& url) {
    // The address goes in text and the title stays empty, as DialogCall documents for url.
    const auto answer = take(DialogKind::url, {}, url.toString());
    return answer && answer->yes;
}

void ScriptedDialogs::open_with_system(const std::filesystem::path& path) {
    const auto answer = take(DialogKind::open, {}, path_text(path));
    // Throwing std::system_error lets a test drive the caller's failure path for a desktop
    // opening.
    if (answer && answer->failure) throw std::system_error(*answer->failure);
}
