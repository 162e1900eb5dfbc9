// The window benchmarks' application: it times every event the UI thread
// handles at the top level of its loop (the events a handler sends on the way
// are part of their parent's time), by wall clock and by the UI thread's CPU
// time. UI thread only.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QPointer>

#include <time.h>

#include <chrono>
#include <functional>

class WatchedApplication final : public QApplication {
public:
    using QApplication::QApplication;
    // Called after each top-level event while set: receiver as it was, the
    // event's type, its duration in ms (wall clock, then the UI thread's CPU
    // time: on a shared machine the wall clock also counts the time other
    // programs had the processor), and the receiver's class name when it
    // still exists, else "(deleted)".
    std::function<void(const QObject*, QEvent::Type, double, double, const char*)> observer;

    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_ > 0 || !observer) return QApplication::notify(receiver, event);
        const QEvent::Type type = event->type();
        const QPointer<QObject> alive(receiver);
        ++depth_;
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = thread_cpu_ms();
        bool handled = false;
        try {
            handled = QApplication::notify(receiver, event);
        } catch (...) {
            --depth_;
            throw;
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const double cpu_ms = thread_cpu_ms() - cpu_start;
        --depth_;
        if (observer) observer(receiver, type, ms, cpu_ms, alive ? alive->metaObject()->className() : "(deleted)");
        return handled;
    }

private:
    static double thread_cpu_ms() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    }

    int depth_ = 0;
};
