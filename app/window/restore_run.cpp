// The restore run as the restore window starts and shows it: the checks of
// the choice, the comparison of the run's folder of versions with the target
// (the analysis worker), the questions before any file is replaced, then the
// copies (the archiving worker) with their log lines, progress and end box.
#include "restore_window.hpp"

#include "analysis_rules.hpp"
#include "app_constants.hpp"
#include "archiving_texts.hpp"
#include "dialogs.hpp"
#include "event_pump.hpp"
#include "restore_texts.hpp"
#include "text_conversions.hpp"
#include "visible_qtext.hpp"

#include <archiving_run.hpp>
#include <destination_lock.hpp>
#include <restore_run.hpp>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>

#include <exception>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace fs = std::filesystem;
namespace tc = tessarel_core;

namespace {

// The window's name in the lock it takes on the folder it restores into.
constexpr std::string_view LOCK_OWNER = "KVO Tessarel";

}  // namespace

// keep_awake is called only when the state flips, so repeated calls with the same state ask
// nothing more of it; its result is ignored.
void RestoreWindow::set_running(bool running) {
    // The computer stays awake while a restore runs, as during a backup (the
    // main window runs nothing meanwhile: this window is modal).
    if (running != running_) (void)tc::keep_awake(running);
    running_ = running;
    // With no run listed, the restore controls stay disabled even when idle; the list of runs and
    // the tree are locked only during a run.
    const bool has_runs = runs->topLevelItemCount() != 0;
    restore_button->setEnabled(!running && has_runs);
    choose_button->setEnabled(!running && has_runs);
    target->setEnabled(!running && has_runs);
    runs->setEnabled(!running);
    tree->setEnabled(!running);
    filter->setEnabled(!running && has_runs);
    cancel_button->setEnabled(running);
    close_button->setEnabled(!running);
}

// Unlike the main log, appendPlainText leaves no empty block at the end, so blockCount() is the
// number of lines.
void RestoreWindow::write_lines(const QStringList& lines) {
    if (lines.isEmpty()) return;
    log->appendPlainText(lines.join(QLatin1Char('\n')));
    // The newest LOG_MAX_LINES lines stay; the oldest go, by whole lines
    // (a wrapped line is one line).
    QTextDocument* document = log->document();
    const int excess = document->blockCount() - LOG_MAX_LINES;
    if (excess > 0) {
        QTextCursor cursor(document);
        cursor.setPosition(0);
        // The selection runs from the start to the first kept line; with an excess of 5 it ends at
        // the start of block 5, and blocks 0 to 4 go.
        cursor.setPosition(document->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    // Scrolled after the trimming, so the newest line is in view.
    log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
}

// The checks run in order (run, chosen paths, target text, usable folder, run layer), and the
// first that fails shows its error and returns with nothing started.
void RestoreWindow::start_restore() {
    if (running_) return;
    const QString title = to_qstring(APP);
    const std::optional<std::string> run = selected_run();
    if (!run) {
        dialogs_.error(this, title,
                       QStringLiteral("Choisissez dans la liste l’archivage dont restaurer les fichiers."));
        return;
    }
    std::vector<fs::path> chosen = chosen_paths();
    if (chosen.empty()) {
        dialogs_.error(this, title,
                       QStringLiteral("Choisissez dans l’arbre les fichiers ou les dossiers à restaurer."));
        return;
    }
    const QString target_text = target->text().trimmed();
    if (target_text.isEmpty()) {
        dialogs_.error(this, title, QStringLiteral("Choisissez le dossier où restaurer les fichiers."));
        return;
    }
    const fs::path target_folder = resolve_folder(target_text);
    if (!destination_is_usable(target_folder)) {
        dialogs_.error(this, title,
                       QStringLiteral("Ce dossier ne peut pas recevoir les fichiers restaurés : choisissez-en un autre."
                                      "\n\n%1")
                           .arg(to_qstring(visible_path(target_folder))));
        return;
    }
    tessarel_backup::RestoreRequest request{destination_, *run, std::move(chosen), target_folder};
    // The run's name, the chosen paths and the target as the run layer
    // checks them: a target inside the folder of versions is refused there.
    if (const tessarel_backup::RestoreCheck check = tessarel_backup::check_restore(request);
        check.refusal != tessarel_backup::RestoreRefusal::none) {
        dialogs_.error(this, title, visible_qtext(check.text));
        return;
    }

    // Kept before request is moved into the worker: on_analysed and on_done read request_.target.
    request_ = request;
    // A stop left from an earlier run must not cancel this one.
    cancel_->clear();
    set_running(true);
    log->clear();
    write_lines({restore_begin_line(request_.run, request_.target)});
    status->setText(QStringLiteral("Comparaison avec le dossier de restauration…"));
    // A range of 0 to 0 makes the bar show a busy indicator until on_begin gives it a real range.
    progress->setRange(0, 0);
    try {
        // The detached worker reports only through events_; a thread that cannot start is handled
        // as a fatal event, which gives the controls back.
        std::thread(tessarel_backup::restore_analysis_worker, WorkerChannel{events_, cancel_}, std::move(request))
            .detach();
    } catch (const std::system_error&) {
        on_fatal(FatalEvent{"analyse", failure_trace("start_restore", std::current_exception())});
    }
}

void RestoreWindow::cancel_restore() {
    if (!running_) return;
    // clang-format off
    const QString question = QStringLiteral("Arrêter la restauration en cours ?\n\nLe fichier en cours de copie est abandonné proprement : les fichiers déjà restaurés restent intacts.");
    // clang-format on
    if (!dialogs_.ask_yes_no(this, to_qstring(APP), question)) return;
    // The question is answered in a nested event loop: the run may have ended while it was open.
    if (!running_) return;
    // Only a flag is set; the workers see it, and the end of the run arrives as an event.
    cancel_->set();
    status->setText(QStringLiteral("Annulation demandée…"));
}

void RestoreWindow::poll_events() {
    const PumpHandlers handlers{
        [this](const QStringList& lines) { write_lines(lines); },
        [this](const ProgressEvent& step) { on_progress(step); },
        [this](UiEvent&& event) { handle_event(std::move(event)); },
    };
    try {
        // At most PUMP_MAX_EVENTS events are handled per pass, so a flood of events leaves the
        // window responsive.
        drain_events(*events_, PUMP_MAX_EVENTS, handlers);
    } catch (const std::exception&) {
        // The next pass still comes, so the window stays alive.
    }
    // Restarted only once the pass is over, so a long pass delays the next one instead of
    // overlapping it.
    pump_timer_->start(PUMP_INTERVAL_MS);
}

void RestoreWindow::handle_event(UiEvent event) {
    // Event types not tested below are ignored.
    std::visit(
        [this](auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, StatusEvent>) {
                status->setText(visible_qtext(e.message));
            } else if constexpr (std::is_same_v<T, AnalysisCancelledEvent>) {
                write_lines({QStringLiteral("=== RESTAURATION ANNULÉE — aucun fichier n’a été copié ===")});
                end_run();
                status->setText(QStringLiteral("Restauration annulée : aucun fichier n’a été copié."));
            } else if constexpr (std::is_same_v<T, AnalysedEvent>) {
                on_analysed(std::move(e.result));
            } else if constexpr (std::is_same_v<T, BeginEvent>) {
                on_begin(e);
            } else if constexpr (std::is_same_v<T, DoneEvent>) {
                on_done(e.stats);
            } else if constexpr (std::is_same_v<T, FatalEvent>) {
                on_fatal(e);
            }
        },
        event);
}

void RestoreWindow::end_run() {
    // A range of 0 to 1 at value 0 leaves busy mode and shows an empty bar.
    progress->setRange(0, 1);
    progress->setValue(0);
    set_running(false);
}

void RestoreWindow::on_analysed(std::shared_ptr<tc::AnalysisResult> plan) {
    // A plan arriving after the run has ended, for instance after a fatal event, is dropped.
    if (!plan || !running_) return;
    const QString title = to_qstring(APP);
    const auto stop = [this](const QString& why) {
        write_lines({why});
        end_run();
        status->setText(why);
    };
    const QString untouched = QStringLiteral("Restauration abandonnée : aucun fichier n’a été touché.");
    // Stopped while the comparison was ending: nothing is asked or copied.
    if (cancel_->is_set()) {
        stop(QStringLiteral("Restauration annulée : aucun fichier n’a été copié."));
        return;
    }

    // No new file, no update and no error means the target already holds every chosen file.
    if (plan->new_.empty() && plan->update.empty() && plan->errors.empty()) {
        stop(
            QStringLiteral("Rien à restaurer : les fichiers choisis sont déjà dans le dossier de restauration, "
                           "identiques."));
        dialogs_.info(this, title, status->text());
        return;
    }
    // The needed bytes and the verdict are stored in the plan itself, which prepare_restore then
    // receives.
    plan->needed_bytes = space_needed_bytes(*plan, {});
    plan->space_ok = space_suffices(plan->free_space, plan->needed_bytes);
    if (!*plan->space_ok) {
        stop(space_log_line());
        dialogs_.error(this, title, space_box_text(plan->needed_bytes, *plan->free_space));
        return;
    }
    // Nothing is replaced without a yes; the source folder itself, even less.
    const bool in_source = source_ && same_folder(request_.target, *source_);
    // With files to replace, replace_question covers the source case too; without, only a restore
    // into the source itself asks.
    if (!plan->update.empty()) {
        if (!dialogs_.ask_yes_no(this, title, replace_question(plan->update, request_.target, in_source))) {
            stop(untouched);
            return;
        }
    } else if (in_source && !dialogs_.ask_yes_no(this, title, in_place_question(request_.target))) {
        stop(untouched);
        return;
    }

    // The versions' destination and the target are locked for the run: a
    // backup into either, or another restore, refuses this one.
    tessarel_backup::PreparedRestore prepared;
    try {
        // The plan is moved here; from this point the window holds only prepared.
        prepared = tessarel_backup::prepare_restore(request_, std::move(plan), LOCK_OWNER);
    } catch (const tessarel_backup::LockRefused& refused) {
        stop(untouched);
        dialogs_.error(this, title, to_qstring(tessarel_backup::lock_refused_text(refused.holder())));
        return;
    } catch (const fs::filesystem_error& failure) {
        stop(untouched);
        dialogs_.error(this, title, restore_not_started_text(failure.path1(), failure_reason(failure)));
        return;
    }
    status->setText(QStringLiteral("Restauration en cours…"));
    try {
        // A thread that cannot start is handled like any fatal event of the copy phase.
        std::thread(tessarel_backup::restore_worker, WorkerChannel{events_, cancel_}, std::move(prepared)).detach();
    } catch (const std::system_error&) {
        on_fatal(FatalEvent{"archivage", failure_trace("restore", std::current_exception())});
    }
}

void RestoreWindow::on_begin(const BeginEvent& event) {
    // The byte total is turned into a bar maximum, and the bar restarts at zero for the copy
    // phase.
    const ProgressScale scale = progress_scale(0, event.total_bytes);
    progress->setRange(0, scale.maximum);
    progress->setValue(0);
    status->setText(QStringLiteral("%1 fichier(s) à restaurer — %2")
                        .arg(QString::number(event.copies), size_text(event.total_bytes)));
}

void RestoreWindow::on_progress(const ProgressEvent& step) {
    const ProgressScale scale = progress_scale(step.done_bytes, step.total_bytes);
    progress->setRange(0, scale.maximum);
    progress->setValue(scale.value);
    status->setText(QStringLiteral("%1 / %2 — fichier %3 sur %4")
                        .arg(size_text(step.done_bytes), size_text(step.total_bytes), QString::number(step.done_files),
                             QString::number(step.total_files)));
}

void RestoreWindow::on_done(const CopyStats& stats) {
    // The run ends before any box opens, so the controls are back while the user reads it.
    end_run();
    const QString title = to_qstring(APP);
    // A refused run copied nothing, so no end lines or end box are shown, only the refusal.
    if (stats.refused) {
        status->setText(QStringLiteral("Restauration refusée : aucun fichier n’a été touché."));
        write_lines({status->text()});
        dialogs_.error(this, title, visible_qtext(*stats.refused));
        return;
    }
    write_lines(restore_end_lines(stats));
    const RestoreEndBox box = restore_end_box(stats, request_.target);
    // The status line shows only the first line of the end box text.
    status->setText(box.text.section(QLatin1Char('\n'), 0, 0));
    if (box.warning) {
        dialogs_.warning(this, title, box.text);
    } else {
        dialogs_.info(this, title, box.text);
    }
}

void RestoreWindow::on_fatal(const FatalEvent& event) {
    end_run();
    // The log gets a header naming the phase, then the last lines of the trace.
    write_lines(QStringList{fatal_log_header(to_qstring(event.phase))} + last_trace_lines(to_qstring(event.details)));
    status->setText(QStringLiteral("Erreur inattendue."));
    // clang-format off
    dialogs_.error(this, to_qstring(APP), QStringLiteral("Une erreur inattendue a interrompu la restauration.\n\nLes fichiers déjà restaurés restent intacts. Relancez la restauration. Si le problème se reproduit, signalez-le via « Donner mon avis » en joignant un extrait du journal."));
    // clang-format on
}
