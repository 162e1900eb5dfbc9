// Closing the main window during a run: a worker that still posts must find
// its queue and its cancel flag alive, and the window's going away must not
// wait for it. Run under AddressSanitizer, a use after free fails here.
#include "scripted_dialogs.hpp"
#include "tessarel_app.hpp"
#include "test_support.hpp"

#include <QPointer>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <future>
#include <thread>

class WorkerLifetimeTest : public QObject {
    Q_OBJECT

private slots:
    void closing_the_window_while_a_worker_posts();
};

void WorkerLifetimeTest::closing_the_window_while_a_worker_posts() {
    TestHome home;
    auto dialogs = std::make_shared<ScriptedDialogs>();
    auto* app = new TessarelApp(dialogs);
    // The welcome notice is no part of this: on a loaded machine the test
    // can outlast its 700 ms.
    app->findChild<QTimer*>(QStringLiteral("notice_timer"))->stop();
    app->setAttribute(Qt::WA_DeleteOnClose);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app));
    QPointer<TessarelApp> window(app);

    std::atomic<bool> stop{false};
    std::atomic<long> posted{0};
    std::promise<void> finished;
    std::future<void> worker_done = finished.get_future();
    // A detached worker, as the runs start them: it holds the channel only.
    std::thread([channel = app->channel(), &stop, &posted, done = std::move(finished)]() mutable {
        long n = 0;
        while (!stop.load()) {
            channel.events->put(LogEvent{"copie " + std::to_string(++n)});
            channel.events->put(ProgressEvent{n, 1000000, n, 1000000});
            if (channel.cancel_event->is_set()) channel.events->put(StatusEvent{"annulé"});
            posted.store(n);
        }
        done.set_value();
    }).detach();

    // The pump drains what the worker posts while the window lives.
    QTRY_VERIFY_WITH_TIMEOUT(posted.load() > 20000, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(log_lines(*app).size() > 100, 10000);
    std::weak_ptr<EventQueue> queue = app->events;

    app->close();
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 5000);
    // The window is gone; the worker goes on posting into a queue it keeps alive.
    QVERIFY(!queue.expired());
    const long at_close = posted.load();
    QTRY_VERIFY_WITH_TIMEOUT(posted.load() > at_close + 20000, 10000);

    stop.store(true);
    QCOMPARE(worker_done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The worker's copy of the channel went with its thread: nothing holds the queue now.
    QTRY_VERIFY_WITH_TIMEOUT(queue.expired(), 5000);
}

QTEST_MAIN(WorkerLifetimeTest)
#include "worker_lifetime_test.moc"
