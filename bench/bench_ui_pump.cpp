// The window under load: builds the real main window (offscreen unless
// QT_QPA_PLATFORM says otherwise), lets a worker thread post "log" and
// "progress" events into its queue as fast as it can, as a copy run of many
// small files does, and watches the window's own timer-driven pump drain them.
// Prints a table and a last line "figures key=value ..." for bench/compare.py:
// the pump passes (count, longest, median, the most CPU time one took), the
// longest other event of the UI thread meanwhile, the wall time until every
// event was shown, the largest line count the log pane reached, its memory,
// and the peak resident set. --trace prints one line per pass on stderr.
//
//   bench_ui_pump [--logs N] [--progress N] [--pattern alternate|bursts]
//                 [--burst N] [--hidden] [--trace] [--timeout SECONDS]
//
// Each pass is timed from outside the window: the application's notify()
// times every event the UI thread handles, and a pass is the timer event of
// the pump's timer (object name "pump_timer"). Exits 0 after a complete run
// (the goal line says whether the goal was met), 1 when the run did not
// complete or what the window shows is wrong, 2 on a usage error.
#include "archiving_texts.hpp"
#include "dialogs.hpp"
#include "log_pane.hpp"
#include "private_home.hpp"
#include "settings_store.hpp"
#include "tessarel_app.hpp"
#include "text_conversions.hpp"
#include <run_events.hpp>
#include "watched_application.hpp"

#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QMetaEnum>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double GOAL_PASS_MS = 50.0;
constexpr int GOAL_PANE_LINES = 5000;

struct Options {
    long logs = 100000;
    long progress = 100000;
    bool bursts = false;  // bursts of `burst` lines then `burst` progress events; else one of each in turn
    long burst = 5000;
    bool hidden = false;
    bool trace = false;  // one line per pass on stderr
    int timeout_s = 300;
};

[[noreturn]] void usage(const char* problem) {
    std::fprintf(stderr,
                 "%s\nusage: bench_ui_pump [--logs N] [--progress N] [--pattern alternate|bursts] [--burst N] "
                 "[--hidden] [--trace] [--timeout SECONDS]\n",
                 problem);
    std::exit(2);
}

long number_after(int& i, int argc, char** argv) {
    if (i + 1 >= argc) usage("a number is missing");
    char* end = nullptr;
    const long value = std::strtol(argv[++i], &end, 10);
    if (*end != '\0' || value < 0) usage("not a number");
    return value;
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--logs") {
            options.logs = number_after(i, argc, argv);
        } else if (argument == "--progress") {
            options.progress = number_after(i, argc, argv);
        } else if (argument == "--burst") {
            options.burst = std::max(1L, number_after(i, argc, argv));
        } else if (argument == "--timeout") {
            options.timeout_s = static_cast<int>(std::max(1L, number_after(i, argc, argv)));
        } else if (argument == "--hidden") {
            options.hidden = true;
        } else if (argument == "--trace") {
            options.trace = true;
        } else if (argument == "--pattern" && i + 1 < argc) {
            const std::string pattern = argv[++i];
            if (pattern != "alternate" && pattern != "bursts") usage("the pattern is alternate or bursts");
            options.bursts = pattern == "bursts";
        } else {
            usage(("unknown argument: " + argument).c_str());
        }
    }
    return options;
}

// No box may open during the run: every call is counted and answered at once,
// so a box never blocks the offscreen loop.
class NoDialogs final : public Dialogs {
public:
    int calls = 0;
    void info(QWidget*, const QString&, const QString& text) override { seen("info", text); }
    void warning(QWidget*, const QString&, const QString& text) override { seen("warning", text); }
    void error(QWidget*, const QString&, const QString& text) override { seen("error", text); }
    bool ask_yes_no(QWidget*, const QString&, const QString& text) override {
        seen("ask_yes_no", text);
        return false;
    }
    std::optional<QString> pick_folder(QWidget*, const QString& title) override {
        seen("pick_folder", title);
        return std::nullopt;
    }
    bool open_url(const QUrl& url) override {
        seen("open_url", url.toString());
        return false;
    }
    void open_with_system(const fs::path& path) override { seen("open_with_system", path_text(path)); }

private:
    void seen(const char* kind, const QString& text) {
        ++calls;
        std::fprintf(stderr, "unexpected dialog %s: %s\n", kind, qPrintable(text));
    }
};

// The lines a copy run writes: "COPIE — {source}  ✓ vérifié", over folders of photos and papers.
std::string log_line(long index) {
    static const char* const folders[] = {"Photos/2019/Vacances d’été", "Photos/2021/Anniversaire de Léa",
                                          "Documents/Impôts/2022", "Musique/Albums/Les Saisons", "Vidéos/Famille"};
    char name[64];
    std::snprintf(name, sizeof name, "IMG_%06ld.JPG", index);
    const fs::path source =
        fs::path("/home/camille") / fs::path(reinterpret_cast<const char8_t*>(folders[index % 5])) / name;
    return copy_line(source, true);
}

// Posts every event as fast as it can, in the order of the pattern.
void post_all(EventQueue& queue, const Options& options, std::atomic<long>& posted) {
    const std::int64_t total_files = options.logs;
    const std::int64_t total_bytes = total_files * 8192;
    long lines = 0;
    long steps = 0;
    const auto post_line = [&] {
        queue.put(LogEvent{log_line(lines)});
        ++lines;
        posted.fetch_add(1, std::memory_order_relaxed);
    };
    const auto post_step = [&] {
        ++steps;
        const std::int64_t files = options.progress > 0 ? total_files * steps / options.progress : 0;
        queue.put(ProgressEvent{files * 8192, total_bytes, files, total_files});
        posted.fetch_add(1, std::memory_order_relaxed);
    };
    const long run = options.bursts ? options.burst : 1;
    while (lines < options.logs || steps < options.progress) {
        for (long i = 0; i < run && lines < options.logs; ++i) post_line();
        for (long i = 0; i < run && steps < options.progress; ++i) post_step();
    }
}

long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    if (!(statm >> size >> resident)) return 0;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peak_resident_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Bytes the allocator has handed out and not taken back; -1 where unknown.
long long heap_in_use() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
#else
    return -1;
#endif
}

const char* event_type_name(QEvent::Type type) {
    const char* name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
    return name ? name : "?";
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    // The real window, without a screen: the platform Qt uses in the tests.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    WatchedApplication application(argc, argv);

    // A private program folder and settings folder, so the run reads and writes no one's settings.
    QTemporaryDir home;
    if (!use_private_home(home)) return 1;

    auto dialogs = std::make_shared<NoDialogs>();
    auto window = std::make_unique<TessarelApp>(dialogs);
    if (auto* notice = window->findChild<QTimer*>(QStringLiteral("notice_timer"))) notice->stop();
    const QObject* pump_timer = window->findChild<QTimer*>(QStringLiteral("pump_timer"));
    if (!pump_timer) {
        std::fprintf(stderr, "the window has no timer named pump_timer\n");
        return 1;
    }
    if (!options.hidden) window->show();
    EventQueue& queue = *window->events;
    QTextDocument* document = window->log->document();

    std::vector<double> passes;      // ms, passes that took at least one event
    std::vector<double> pass_cpu;    // the UI thread's CPU time in those passes, ms
    std::vector<long> taken_counts;  // events taken per such pass
    long idle_passes = 0;
    double other_longest_ms = 0.0;
    std::string other_longest_what = "none";
    int pane_max_lines = log_line_count(window->log);
    std::size_t queue_peak = 0;
    std::atomic<long> posted{0};
    std::atomic<bool> worker_done{false};
    double posting_s = 0.0;
    Clock::time_point started{};
    Clock::time_point ended{};
    bool complete = false;
    bool timed_out = false;
    long shown_before = 0;
    long rss_before_kib = 0;
    bool watching = false;  // from the worker's start to the pass that showed the last event
    std::thread worker;

    QObject::connect(document, &QTextDocument::blockCountChanged,
                     [&](int blocks) { pane_max_lines = std::max(pane_max_lines, blocks - 1); });

    application.observer = [&](const QObject* receiver, QEvent::Type type, double ms, double cpu_ms,
                               const char* class_name) {
        if (!watching) return;
        const long in_queue = static_cast<long>(queue.size());
        queue_peak = std::max(queue_peak, static_cast<std::size_t>(in_queue));
        if (receiver == pump_timer && type == QEvent::Timer) {
            const bool done = worker_done.load(std::memory_order_acquire);
            // Read before the size: an event counted in the size is then always counted as posted.
            const long shown = posted.load(std::memory_order_relaxed) - static_cast<long>(queue.size());
            pane_max_lines = std::max(pane_max_lines, log_line_count(window->log));
            if (options.trace)
                std::fprintf(stderr, "pass at %7.1f ms: %6.1f ms (CPU %5.1f ms), about %ld events, %ld left\n",
                             std::chrono::duration<double, std::milli>(Clock::now() - started).count() - ms, ms, cpu_ms,
                             shown - shown_before, static_cast<long>(queue.size()));
            if (shown > shown_before) {
                passes.push_back(ms);
                pass_cpu.push_back(cpu_ms);
                taken_counts.push_back(shown - shown_before);
                shown_before = shown;
            } else {
                ++idle_passes;
            }
            if (done && queue.size() == 0) {
                ended = Clock::now();
                complete = true;
                watching = false;
                QCoreApplication::quit();
            }
        } else if (ms > other_longest_ms) {
            other_longest_ms = ms;
            other_longest_what = std::string(event_type_name(type)) + " to " + class_name;
        }
    };

    // The worker starts once the window is shown and settled, so the first
    // layout and paint are not counted.
    QTimer::singleShot(500, &application, [&] {
        rss_before_kib = resident_kib();
        watching = true;
        started = Clock::now();
        worker = std::thread([&] {
            post_all(queue, options, posted);
            posting_s = std::chrono::duration<double>(Clock::now() - started).count();
            worker_done.store(true, std::memory_order_release);
        });
    });
    QTimer::singleShot(options.timeout_s * 1000, &application, [&] {
        timed_out = true;
        watching = false;
        QCoreApplication::quit();
    });
    QApplication::exec();
    application.observer = nullptr;
    if (worker.joinable()) worker.join();

    // What the window shows at the end.
    const int lines_at_end = log_line_count(window->log);
    const QString last_line = document->lastBlock().previous().text();
    const QString expected_last = options.logs > 0 ? to_qstring(log_line(options.logs - 1)) : QString();
    const bool last_line_ok = options.logs == 0 || last_line == expected_last;
    const bool progress_ok = options.progress == 0 || window->progress->value() == window->progress->maximum();
    const long expected_lines = std::min<long>(GOAL_PANE_LINES, options.logs + 2);
    const bool lines_ok = options.logs == 0 || lines_at_end == expected_lines;
    const int pane_characters = document->characterCount();
    const long peak_kib = peak_resident_kib();
    const long rss_end_kib = resident_kib();
    // The heap the pane's document holds: text, blocks and their layouts.
    const long long heap_full = heap_in_use();
    window->clear_log();
    const long long heap_cleared = heap_in_use();
    const long long pane_heap = heap_full >= 0 ? std::max(0LL, heap_full - heap_cleared) : -1;

    const double wall_s = complete ? std::chrono::duration<double>(ended - started).count() : 0.0;
    const double longest = passes.empty() ? 0.0 : *std::max_element(passes.begin(), passes.end());
    const double median = percentile(passes, 0.5);
    const double p90 = percentile(passes, 0.9);
    const double longest_cpu = pass_cpu.empty() ? 0.0 : *std::max_element(pass_cpu.begin(), pass_cpu.end());
    const long most_taken = taken_counts.empty() ? 0 : *std::max_element(taken_counts.begin(), taken_counts.end());
    const bool checks_ok = complete && last_line_ok && progress_ok && lines_ok && dialogs->calls == 0;
    const bool goal_met = checks_ok && longest <= GOAL_PASS_MS && pane_max_lines <= GOAL_PANE_LINES;

    std::printf("Window under load: %ld \"log\" + %ld \"progress\" events, pattern %s, window %s (%s)\n\n",
                options.logs, options.progress,
                options.bursts ? ("bursts of " + std::to_string(options.burst)).c_str() : "alternate",
                options.hidden ? "hidden" : "shown", qPrintable(QGuiApplication::platformName()));
    std::printf("| Figure | Value |\n|---|---|\n");
    std::printf("| Events posted by the worker | %ld in %.3f s |\n", posted.load(), posting_s);
    std::printf("| Queue, longest | %zu events (%zu B each, plus the line's text) |\n", queue_peak, sizeof(UiEvent));
    std::printf("| Pump passes with events | %zu (idle passes: %ld; most events in a pass: about %ld) |\n",
                passes.size(), idle_passes, most_taken);
    std::printf("| Longest pass | %.1f ms |\n", longest);
    std::printf("| Median pass | %.1f ms (90th percentile %.1f ms) |\n", median, p90);
    std::printf("| Most UI-thread CPU time in a pass | %.1f ms |\n", longest_cpu);
    std::printf("| Longest other event during the run | %.1f ms (%s) |\n", other_longest_ms,
                other_longest_what.c_str());
    std::printf("| Wall time until all were shown | %.2f s |\n", wall_s);
    std::printf("| Pane lines, largest count seen | %d |\n", pane_max_lines);
    std::printf("| Pane at the end | %d lines, %d characters (%.0f KiB as UTF-16) |\n", lines_at_end, pane_characters,
                pane_characters * 2.0 / 1024.0);
    if (pane_heap >= 0)
        std::printf("| Heap the pane's document held | %.0f KiB |\n", static_cast<double>(pane_heap) / 1024.0);
    std::printf("| Resident set: before the run / at the end / peak | %.1f / %.1f / %.1f MiB |\n",
                rss_before_kib / 1024.0, rss_end_kib / 1024.0, peak_kib / 1024.0);
    std::printf("| Checks (run complete, last line, full progress, line count, no box) | %s%s%s%s%s%s |\n",
                checks_ok ? "ok" : "FAILED:", complete ? "" : (timed_out ? " timed out" : " incomplete"),
                last_line_ok ? "" : " last line", progress_ok ? "" : " progress", lines_ok ? "" : " line count",
                dialogs->calls == 0 ? "" : " a box opened");
    std::printf("\n%s: longest pass %.1f ms (goal ≤ %.0f ms), pane at most %d lines (goal ≤ %d)\n",
                goal_met ? "GOAL MET" : "GOAL MISSED", longest, GOAL_PASS_MS, pane_max_lines, GOAL_PANE_LINES);
    std::printf(
        "figures passes=%zu idle_passes=%ld longest_pass_ms=%.2f median_pass_ms=%.2f p90_pass_ms=%.2f "
        "longest_pass_cpu_ms=%.2f other_longest_ms=%.2f wall_s=%.3f posting_s=%.3f pane_max_lines=%d pane_lines=%d "
        "pane_chars=%d "
        "pane_heap_kib=%lld rss_before_kib=%ld peak_rss_kib=%ld checks=%s goal=%s\n",
        passes.size(), idle_passes, longest, median, p90, longest_cpu, other_longest_ms, wall_s, posting_s,
        pane_max_lines, lines_at_end, pane_characters, pane_heap >= 0 ? pane_heap / 1024 : -1, rss_before_kib, peak_kib,
        checks_ok ? "ok" : "failed", goal_met ? "met" : "missed");
    std::fflush(stdout);
    return checks_ok ? 0 : 1;
}
