// The event pump: batching of log lines, coalescing of progress, the order of
// dispatch, the 5000-event bound of a pass, its timer, and the handling of
// "status" and "fatal" on the real window.
#include "event_pump.hpp"
#include "log_pane.hpp"
#include "scripted_dialogs.hpp"
#include "tessarel_app.hpp"
#include "test_support.hpp"

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <stdexcept>
#include <string>

namespace {

// What a pass delivered, in order: "lines:N" (first…last), "progress:done_bytes", or the event's kind.
struct Recorder {
    // Every delivery in order, as one string each, so a single comparison checks both what reached
    // the handlers and in which order.
    QStringList trace;
    // Each batch handed to the lines handler, kept whole, so tests can check batch sizes and where
    // one pass ends and the next begins.
    QList<QStringList> writes;

    // Builds the three callbacks drain_events calls: one per batch of log lines, one for the
    // progress kept in a pass, and one for every other event. Each lambda captures this, so the
    // Recorder must outlive any pass that uses them.
    PumpHandlers handlers() {
        return {
            [this](const QStringList& lines) {
                writes.append(lines);
                trace.append(QStringLiteral("lines:%1").arg(lines.join(QLatin1Char(','))));
            },
            [this](const ProgressEvent& p) { trace.append(QStringLiteral("progress:%1").arg(p.done_bytes)); },
            [this](UiEvent&& event) { trace.append(QLatin1String(event_kind(event))); },
        };
    }
};

// Only the first field differs between calls; it is the one the trace prints as done_bytes, as the
// expectations "progress:20" and "progress:7" show.
ProgressEvent progress_of(std::int64_t done) { return {done, 100, 0, 1}; }

}  // namespace

// The first six tests drive drain_events directly on a bare EventQueue with a Recorder; the
// window_ tests go through poll_events and handle_event on a real TessarelApp. Each test builds
// its own queue or home, since there is no init or cleanup.
class EventPumpTest : public QObject {
    Q_OBJECT

private slots:
    void empty_queue_delivers_nothing();
    void lines_and_progress_come_before_the_next_event();
    void progress_last_in_a_pass_is_shown_after_its_lines();
    void twelve_thousand_lines_take_three_passes();
    void a_failing_handler_stops_the_pass_and_keeps_the_rest();
    void fatal_texts();

    void window_pump_writes_each_pass_in_one_edit();
    void window_pump_runs_on_its_timer();
    void window_shows_status_events();
    void window_handles_fatal_data();
    void window_handles_fatal();
};

void EventPumpTest::empty_queue_delivers_nothing() {
    EventQueue queue;
    Recorder recorder;
    // An empty queue takes nothing and calls no handler, so an idle pass never makes an empty
    // write.
    QCOMPARE(drain_events(queue, PUMP_MAX_EVENTS, recorder.handlers()), std::size_t(0));
    QVERIFY(recorder.trace.isEmpty());
}

void EventPumpTest::lines_and_progress_come_before_the_next_event() {
    EventQueue queue;
    queue.put(LogEvent{"a"});
    queue.put(progress_of(10));
    queue.put(LogEvent{"b"});
    queue.put(progress_of(20));
    queue.put(DoneEvent{});
    queue.put(LogEvent{"c"});
    Recorder recorder;
    // The return value counts events taken from the queue: six here, though only four deliveries
    // happen, because "a" and "b" share one write and progress 10 is replaced by progress 20.
    QCOMPARE(drain_events(queue, PUMP_MAX_EVENTS, recorder.handlers()), std::size_t(6));
    // Both lines in one write, then only the second progress, then the end of the run.
    QCOMPARE(recorder.trace, (QStringList{"lines:a,b", "progress:20", "done", "lines:c"}));
}

void EventPumpTest::progress_last_in_a_pass_is_shown_after_its_lines() {
    EventQueue queue;
    queue.put(StatusEvent{"lecture"});
    queue.put(progress_of(5));
    queue.put(LogEvent{"x"});
    queue.put(progress_of(7));
    Recorder recorder;
    drain_events(queue, PUMP_MAX_EVENTS, recorder.handlers());
    // The status is dispatched at once because nothing is pending before it; at the end of the
    // pass the pending line is written before the last progress, so the bar never runs ahead of
    // the lines it covers.
    QCOMPARE(recorder.trace, (QStringList{"status", "lines:x", "progress:7"}));
}

void EventPumpTest::twelve_thousand_lines_take_three_passes() {
    EventQueue queue;
    for (int i = 1; i <= 12000; ++i) queue.put(LogEvent{std::to_string(i)});
    Recorder recorder;
    // With the 5000-event bound: 12000 gives 5000 taken and 7000 left, then 5000 and 2000 left,
    // then the last 2000 and an empty queue.
    for (const auto& [taken, left] : {std::pair{5000, 7000}, {5000, 2000}, {2000, 0}}) {
        QCOMPARE(drain_events(queue, PUMP_MAX_EVENTS, recorder.handlers()), std::size_t(taken));
        QCOMPARE(queue.size(), std::size_t(left));
    }
    QCOMPARE(recorder.writes.size(), 3);
    QCOMPARE(recorder.writes[0].size(), 5000);
    // The second batch starts at 5001, so no line is lost or repeated at a pass boundary.
    QCOMPARE(recorder.writes[1].first(), QStringLiteral("5001"));
    QCOMPARE(recorder.writes[2].size(), 2000);
    QCOMPARE(recorder.writes[2].last(), QStringLiteral("12000"));
}

void EventPumpTest::a_failing_handler_stops_the_pass_and_keeps_the_rest() {
    EventQueue queue;
    queue.put(LogEvent{"avant"});
    queue.put(StatusEvent{"boom"});
    queue.put(LogEvent{"après"});
    Recorder recorder;
    PumpHandlers handlers = recorder.handlers();
    // The throw comes out of drain_events unchanged; "avant" was flushed before the status reached
    // dispatch.
    handlers.dispatch = [](UiEvent&&) { throw std::runtime_error("handler failed"); };
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, drain_events(queue, PUMP_MAX_EVENTS, handlers));
    QCOMPARE(recorder.trace, QStringList{"lines:avant"});
    // Only "après" stays queued: the status was taken from the queue before its handler threw, and
    // the pass stopped there.
    QCOMPARE(queue.size(), std::size_t(1));
}

// The phase appears in capitals inside the banner; a blank-only trace gives no lines; \r\n, \r and
// \n all split lines, and the trailing break adds no empty entry.
void EventPumpTest::fatal_texts() {
    QCOMPARE(fatal_log_header(QStringLiteral("archivage")),
             QStringLiteral("=== ERREUR INATTENDUE PENDANT L’ARCHIVAGE ==="));
    QCOMPARE(last_trace_lines(QStringLiteral("  \n\n  ")), QStringList());
    QCOMPARE(last_trace_lines(QStringLiteral("\r\nun\r\ndeux\rtrois\n")), (QStringList{"un", "deux", "trois"}));
}

void EventPumpTest::window_pump_writes_each_pass_in_one_edit() {
    TestHome home;
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto app = make_app(dialogs);
    // Starts from an empty log so the first and last lines checked below come only from the events
    // put here.
    app->clear_log();
    for (int i = 1; i <= 12000; ++i) app->events->put(LogEvent{"ligne " + std::to_string(i)});
    // contentsChange fires once per edit of the log document, so one signal per pass shows that
    // each batch goes in as a single insertion, not one per line.
    QSignalSpy edits(app->log->document(), &QTextDocument::contentsChange);
    const struct {
        int edits;
        const char* first;
        const char* last;
        std::size_t left;
    } passes[] = {
        {1, "ligne 1", "ligne 5000", 7000},
        {2, "ligne 5001", "ligne 10000", 2000},
        {3, "ligne 7001", "ligne 12000", 0},
    };
    for (const auto& pass : passes) {
        app->poll_events();
        QCOMPARE(edits.size(), pass.edits);
        const QStringList lines = log_lines(*app);
        QCOMPARE(lines.size(), 5000);
        QCOMPARE(lines.first(), QString::fromUtf8(pass.first));
        QCOMPARE(lines.last(), QString::fromUtf8(pass.last));
        QCOMPARE(app->events->size(), pass.left);
    }
    // Each pass arms the next one, 100 ms after it ends.
    QTimer* pump = app->findChild<QTimer*>(QStringLiteral("pump_timer"));
    // The timer is single-shot and restarted by each pass, so the next pass starts 100 ms after
    // the previous one ends instead of on a fixed beat.
    QVERIFY(pump->isActive());
    QVERIFY(pump->isSingleShot());
    QCOMPARE(pump->interval(), 100);
    // An empty pass writes nothing.
    app->poll_events();
    // Still three edits: a pass with nothing to write leaves the document alone.
    QCOMPARE(edits.size(), 3);
}

void EventPumpTest::window_pump_runs_on_its_timer() {
    TestHome home;
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto app = make_app(dialogs);
    for (int i = 0; i < 7000; ++i) app->events->put(LogEvent{"x"});
    app->events->put(StatusEvent{"dernier"});
    // No poll_events call here: the timer alone has to drain the 7000 lines and then the status,
    // over at least two passes; the 5000 ms timeout leaves room for many 100 ms ticks.
    QTRY_COMPARE_WITH_TIMEOUT(app->status_var->get(), QStringLiteral("dernier"), 5000);
    QCOMPARE(app->events->size(), std::size_t(0));
}

void EventPumpTest::window_shows_status_events() {
    TestHome home;
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto app = make_app(dialogs);
    // handle_event dispatches one event that is not batched; a status sets status_var directly.
    app->handle_event(StatusEvent{"Analyse : 1200 fichiers examinés…"});
    QCOMPARE(app->status_var->get(), QStringLiteral("Analyse : 1200 fichiers examinés…"));
    // "log" and "progress" handed to handle_event directly change nothing.
    const QStringList before = log_lines(*app);
    // Log lines and progress are only written by the pump's batching, so handing them to
    // handle_event leaves the log as it was.
    app->handle_event(LogEvent{"ignorée"});
    app->handle_event(progress_of(50));
    QCOMPARE(log_lines(*app), before);
}

void EventPumpTest::window_handles_fatal_data() {
    // One row shows a trace short enough to show whole, the other one that is cut to its last
    // lines.
    QTest::addColumn<QString>("phase");
    QTest::addColumn<int>("trace_lines");
    QTest::addColumn<QString>("header");
    QTest::newRow("archiving, 3 lines") << QStringLiteral("archivage") << 3
                                        << QStringLiteral("=== ERREUR INATTENDUE PENDANT L’ARCHIVAGE ===");
    QTest::newRow("analysis, 20 lines") << QStringLiteral("analyse") << 20
                                        << QStringLiteral("=== ERREUR INATTENDUE PENDANT L’ANALYSE ===");
}

void EventPumpTest::window_handles_fatal() {
    QFETCH(QString, phase);
    QFETCH(int, trace_lines);
    QFETCH(QString, header);
    TestHome home;
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto app = make_app(dialogs);

    // A run in progress, its plan held and the bar animating.
    app->result = std::make_shared<tessarel_core::AnalysisResult>();
    // Puts the window in its running state, with the phase name handle_event expects mapped from
    // the row's French name; the fatal event must undo all of it.
    app->set_busy(true, phase == QLatin1String("analyse") ? QStringLiteral("analysis") : QStringLiteral("copy"));
    // A 0..0 range is the busy animation; the checks at the end expect 0..1 with value 0
    // afterwards.
    app->progress->setRange(0, 0);
    // Set here only to check that the fatal handling leaves the flag as it found it.
    app->cancel_event->set();

    // Whitespace around the whole trace is dropped while inner lines keep their indent, as the
    // expected lines below show: the built text holds exactly trace_lines non-blank lines, the
    // header, trace_lines − 2 middle lines and the error line.
    std::string trace = "\n  Traceback (most recent call last):\n";
    for (int i = 1; i < trace_lines - 1; ++i) trace += "  ligne " + std::to_string(i) + "\n";
    trace += "RuntimeError: disque arraché  \n\n";
    app->events->put(LogEvent{"avant l’erreur"});
    app->events->put(FatalEvent{phase.toStdString(), trace});
    // A line after the fatal event shows that the pass goes on past it and writes what follows.
    app->events->put(LogEvent{"après l’erreur"});

    // Exactly one error box is allowed; the check on dialogs->calls below confirms no other box
    // came.
    dialogs->expect_box(DialogKind::error);
    app->poll_events();

    // Expected tail: the line before, the banner, the last min(trace_lines, 6) trace lines, then
    // the line after. For 20 lines, all_trace.mid(14) keeps "ligne 14" to "ligne 18" and the error
    // line; for 3 lines all three show.
    QStringList expected_tail{QStringLiteral("avant l’erreur"), header};
    const int shown = std::min(trace_lines, 6);
    QStringList all_trace{QStringLiteral("Traceback (most recent call last):")};
    for (int i = 1; i < trace_lines - 1; ++i) all_trace << QStringLiteral("  ligne %1").arg(i);
    all_trace << QStringLiteral("RuntimeError: disque arraché");
    expected_tail << all_trace.mid(all_trace.size() - shown);
    expected_tail << QStringLiteral("après l’erreur");
    const QStringList lines = log_lines(*app);
    // Checks the construction itself, so a wrong expectation cannot pass by matching a wrong
    // count.
    QCOMPARE(all_trace.size(), trace_lines);
    // Only the tail is compared, since the log may hold lines written before these events.
    QCOMPARE(lines.mid(lines.size() - expected_tail.size()), expected_tail);

    QCOMPARE(dialogs->calls.size(), 1);
    QCOMPARE(dialogs->calls[0].title, QStringLiteral("KVO Tessarel"));
    QCOMPARE(dialogs->calls[0].text,
             QStringLiteral("Une erreur inattendue a interrompu l’%1.\n\nLes fichiers déjà copiés restent intacts. "
                            "Relancez l’analyse. Si le problème se reproduit, signalez-le via « Donner mon avis » en "
                            "joignant un extrait du journal.")
                 .arg(phase));
    QCOMPARE(app->summary_var->get(), QStringLiteral("Opération interrompue par une erreur : relancez l’analyse."));
    QCOMPARE(app->status_var->get(), QStringLiteral("Erreur inattendue."));
    // The fatal handling drops the analysis result, leaves the running state and clears the phase,
    // so the buttons below return to their idle state with copy disabled for lack of a plan.
    QVERIFY(!app->result);
    QVERIFY(!app->running);
    QVERIFY(!app->phase);
    QVERIFY(app->analyse_button->isEnabled());
    QVERIFY(!app->cancel_button->isEnabled());
    QCOMPARE(app->cancel_button->text(), QStringLiteral("Annuler"));
    QVERIFY(!app->copy_button->isEnabled());
    QCOMPARE(app->progress->minimum(), 0);
    QCOMPARE(app->progress->maximum(), 1);
    QCOMPARE(app->progress->value(), 0);
    // The next run clears the flag; the failure leaves it as it was.
    QVERIFY(app->cancel_event->is_set());
}

QTEST_MAIN(EventPumpTest)
#include "event_pump_test.moc"
