/*
 * Moves events from the worker queue into the window. One pass gathers consecutive log lines into
 * a single write and keeps only the latest progress of each stretch. It flushes both before any
 * other event is dispatched, so the lines and progress that came first are shown first.
 * poll_events runs a pass, ticks the remaining-time status and then rearms its timer. handle_event
 * sends each remaining event type to its handler.
 */
#include "event_pump.hpp"

#include "app_constants.hpp"
#include "archiving_texts.hpp"
#include "tessarel_app.hpp"
#include "text_conversions.hpp"
#include "visible_qtext.hpp"

#include <QDebug>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <type_traits>
#include <utility>

std::size_t drain_events(EventQueue& queue, std::size_t max_events, const PumpHandlers& handlers) {
    QStringList pending_lines;
    std::optional<ProgressEvent> pending_progress;
    // Lines are written before progress is shown, so both reflect what came before the next
    // dispatched event.
    const auto flush = [&] {
        if (!pending_lines.isEmpty()) {
            // Emptied before the call, so a handler that throws never sees them twice.
            const QStringList lines = std::exchange(pending_lines, {});
            handlers.write_lines(lines);
        }
        if (pending_progress) {
            const ProgressEvent latest = *std::exchange(pending_progress, std::nullopt);
            handlers.show_progress(latest);
        }
    };

    std::size_t taken = 0;
    while (taken < max_events) {
        std::optional<UiEvent> event = queue.try_get();
        if (!event) break;
        ++taken;
        if (auto* line = std::get_if<LogEvent>(&*event)) {
            // A worker's line is one line, whatever names or messages it holds.
            pending_lines.append(visible_qtext(line->line));
        } else if (auto* step = std::get_if<ProgressEvent>(&*event)) {
            // A newer step overwrites the held one: for progress 10%, 20%, 30% in a row, only 30%
            // is shown.
            pending_progress = *step;
        } else {
            // For log, progress, done, log, the calls are: write_lines([first line]),
            // show_progress, dispatch(done), then write_lines([second line]) at the end of the
            // pass.
            flush();
            handlers.dispatch(std::move(*event));
        }
    }
    flush();
    // Coalesced log and progress events count here too, one each.
    return taken;
}

QString fatal_log_header(const QString& phase) {
    // The phase word is upper-cased, so "analyse" gives "L’ANALYSE".
    return QStringLiteral("=== ERREUR INATTENDUE PENDANT L’%1 ===").arg(phase.toUpper());
}

QStringList last_trace_lines(const QString& details, int count) {
    const QString trimmed = details.trimmed();
    if (trimmed.isEmpty()) return {};
    // The pair "\r\n" comes first in the pattern so that it counts as one break and not as two.
    static const QRegularExpression line_break(QStringLiteral("\r\n|[\n\r\v\f\x1c\x1d\x1e\u0085\u2028\u2029]"));
    const QStringList lines = trimmed.split(line_break);
    return lines.mid(std::max<qsizetype>(0, lines.size() - count));
}

QString fatal_box_text(const QString& phase) {
    // clang-format off
    return QStringLiteral("Une erreur inattendue a interrompu l’%1.\n\nLes fichiers déjà copiés restent intacts. Relancez l’analyse. Si le problème se reproduit, signalez-le via « Donner mon avis » en joignant un extrait du journal.").arg(phase);
    // clang-format on
}

void TessarelApp::poll_events() {
    const PumpHandlers handlers{
        [this](const QStringList& lines) { write_lines(lines); },
        [this](const ProgressEvent& p) { on_progress(p.done_bytes, p.total_bytes, p.done_files, p.total_files); },
        [this](UiEvent&& event) { handle_event(std::move(event)); },
    };
    try {
        drain_events(*events, PUMP_MAX_EVENTS, handlers);
        // The time remaining ticks like a clock even while no progress comes.
        if (remaining_time && monotonic_seconds() - last_status_at >= 1.0) show_copy_status();
    } catch (const std::exception& failure) {
        // The pass ends here; the next one still comes, so the window stays alive.
        qWarning() << "event pump:" << failure.what();
    }
    // Started again after each pass, so the interval runs from the end of a pass and a slow pass
    // never stacks up passes.
    pump_timer_->start(PUMP_INTERVAL_MS);
}

void TessarelApp::handle_event(UiEvent event) {
    std::visit(
        [this](auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, StatusEvent>) {
                status_var->set(to_qstring(e.message));
            } else if constexpr (std::is_same_v<T, DiskInfoEvent>) {
                on_disk_info(e);
            } else if constexpr (std::is_same_v<T, AnalysisCancelledEvent>) {
                on_analysis_cancelled();
            } else if constexpr (std::is_same_v<T, AnalysedEvent>) {
                on_analysed(std::move(e.result));
            } else if constexpr (std::is_same_v<T, BeginEvent>) {
                on_begin(e);
            } else if constexpr (std::is_same_v<T, DoneEvent>) {
                on_done(e.stats, e.verify_after_copy, e.check_hash, e.report_path);
            } else if constexpr (std::is_same_v<T, FatalEvent>) {
                on_fatal(e);
            }
            // "log" and "progress" belong to the pump itself: nothing here.
        },
        event);
}

void TessarelApp::on_fatal(const FatalEvent& event) {
    const QString phase_word = to_qstring(event.phase);
    // Clearing remaining_time stops poll_events from ticking the copy status after the failure.
    remaining_time.reset();
    // A range of 0 to 1 at value 0 leaves an empty, determinate bar.
    progress->setRange(0, 1);
    progress->setValue(0);
    write_log(fatal_log_header(phase_word));
    write_lines(last_trace_lines(to_qstring(event.details)));
    // The result is dropped before set_busy, so control_states sees no analysis and disables the
    // buttons that depend on it.
    result.reset();
    set_busy(false);
    summary_var->set(QStringLiteral("Opération interrompue par une erreur : relancez l’analyse."));
    status_var->set(QStringLiteral("Erreur inattendue."));
    // The modal box comes last, after the log, buttons and texts already show the failure.
    dialogs().error(this, to_qstring(APP), fatal_box_text(phase_word));
}
