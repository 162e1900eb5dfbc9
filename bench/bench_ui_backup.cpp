// The window through a real first backup: builds the real main window
// (offscreen unless QT_QPA_PLATFORM says otherwise), takes SOURCE and the
// destination DESTINATION (to be empty or missing), presses "Analyser", then
// "LANCER L’ARCHIVAGE" with every question answered yes, and waits for the
// run's final box. The window keeps its default choices: archive mode,
// verification after each copy, a report. Prints a table of the phases and
// the process's peak resident set, which holds the analysis's plan, the log
// pane and the run, and a last line "figures key=value ..." for
// bench/compare.py.
//
//   bench_ui_backup SOURCE DESTINATION [--timeout SECONDS]
//
// Exits 0 when the run ended with the box of a run without error, 1
// otherwise, 2 on a usage error.
#include "answering_dialogs.hpp"
#include "private_home.hpp"
#include "settings_store.hpp"
#include "tessarel_app.hpp"
#include "text_conversions.hpp"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void usage(const char* problem) {
    std::fprintf(stderr, "%s\nusage: bench_ui_backup SOURCE DESTINATION [--timeout SECONDS]\n", problem);
    std::exit(2);
}

long peak_resident_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> folders;
    int timeout_s = 1800;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--timeout" && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 1) usage("not a positive number");
            timeout_s = static_cast<int>(value);
        } else if (!argument.empty() && argument[0] != '-') {
            folders.push_back(argument);
        } else {
            usage(("unknown argument: " + argument).c_str());
        }
    }
    if (folders.size() != 2) usage("a source and a destination are needed");
    const fs::path source = fs::absolute(folders[0]);
    const fs::path destination = fs::absolute(folders[1]);

    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    // A private program folder and settings folder.
    QTemporaryDir home;
    if (!use_private_home(home)) return 1;

    auto dialogs = std::make_shared<AnsweringDialogs>();
    auto window = std::make_unique<TessarelApp>(dialogs);
    if (auto* notice = window->findChild<QTimer*>(QStringLiteral("notice_timer"))) notice->stop();
    window->show();
    const long idle_kib = peak_resident_kib();
    window->source_var->set(path_text(source));
    window->destination_var->set(path_text(destination));

    enum class Step { analysing, copying, done, failed };
    Step step = Step::analysing;
    const Clock::time_point started = Clock::now();
    Clock::time_point copy_started{};
    double analysis_s = 0.0, copy_s = 0.0;
    long analysed_kib = 0;
    std::size_t planned = 0;
    bool timed_out = false;

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (step == Step::analysing && !window->running && window->result) {
            analysis_s = seconds_since(started);
            analysed_kib = peak_resident_kib();
            planned = window->result->new_.size() + window->result->update.size();
            step = Step::copying;
            copy_started = Clock::now();
            window->copy_button->click();
            if (!window->running) {
                step = Step::failed;
                QCoreApplication::quit();
            }
        } else if (step == Step::analysing && !window->running && dialogs->others > 0) {
            step = Step::failed;
            QCoreApplication::quit();
        } else if (step == Step::copying && !window->running) {
            copy_s = seconds_since(copy_started);
            step = dialogs->infos > 0 ? Step::done : Step::failed;
            QCoreApplication::quit();
        }
    });
    QTimer::singleShot(0, &application, [&] {
        window->analyse_button->click();
        poll.start(50);
    });
    QTimer::singleShot(timeout_s * 1000, &application, [&] {
        timed_out = true;
        QCoreApplication::quit();
    });
    QApplication::exec();

    const bool ok = step == Step::done && !timed_out;
    if (!ok && !dialogs->last_warning.isEmpty())
        std::fprintf(stderr, "the run ended with: %s\n", qPrintable(dialogs->last_warning));
    std::printf("Window through a first backup of %zu files\n\n", planned);
    std::printf("| Figure | Value |\n|---|---|\n");
    std::printf("| Resident set, window shown | %.1f MiB |\n", idle_kib / 1024.0);
    std::printf("| Analysis | %.2f s, peak %.1f MiB |\n", analysis_s, analysed_kib / 1024.0);
    std::printf("| Run | %.2f s |\n", copy_s);
    std::printf("| Peak resident set | %.1f MiB |\n", peak_resident_kib() / 1024.0);
    std::printf("| Checks | %s |\n", ok ? "ok" : (timed_out ? "FAILED: timed out" : "FAILED"));
    std::printf("figures files=%zu analysis_s=%.3f copy_s=%.3f idle_rss_kib=%ld analysed_rss_kib=%ld peak_rss_kib=%ld "
                "checks=%s\n",
                planned, analysis_s, copy_s, idle_kib, analysed_kib, peak_resident_kib(), ok ? "ok" : "failed");
    std::fflush(stdout);
    window.reset();
    return ok ? 0 : 1;
}
