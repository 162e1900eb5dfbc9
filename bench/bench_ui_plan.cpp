// The window with a large plan: builds the real main window (offscreen unless
// QT_QPA_PLATFORM says otherwise), hands it a plan of many files and times
// every event of the UI thread while it starts the archiving run or shows the
// deletion preview. Prints a table and a last line "figures key=value ..."
// for bench/compare.py.
//
//   bench_ui_plan --scenario click|preview [--files N] [--trace] [--timeout SECONDS]
//
// click: an archive plan of N new files is in hand; "LANCER L’ARCHIVAGE" is
//   pressed and the question answered yes; the run is cancelled as soon as it
//   starts (the plan's files do not exist) and is watched to its end, the
//   final box included. The worker must receive the very plan in hand, whole.
// preview: a mirror plan of N deletions arrives as an "analysed" event, as
//   from the analysis worker; the pump applies it, which opens the required
//   preview. Watched until the preview lists every line and can be confirmed;
//   the list must then be exactly the plan's lines, in order.
//
// Each event the UI thread handles at the top of its loop is timed by the
// application's notify(). Exits 0 after a complete run whose checks passed
// (the goal line says whether no event took more than 50 ms), 1 otherwise, 2
// on a usage error.
#include "analysis_rules.hpp"
#include "answering_dialogs.hpp"
#include "deletion_preview.hpp"
#include "private_home.hpp"
#include "settings_store.hpp"
#include "tessarel_app.hpp"
#include "text_conversions.hpp"
#include <run_events.hpp>
#include "watched_application.hpp"

#include <QApplication>
#include <QEvent>
#include <QMetaEnum>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace tc = tessarel_core;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double GOAL_EVENT_MS = 50.0;

struct Options {
    std::string scenario;
    long files = 200000;
    bool trace = false;  // one line per event over 10 ms on stderr
    int timeout_s = 300;
};

[[noreturn]] void usage(const char* problem) {
    std::fprintf(stderr,
                 "%s\nusage: bench_ui_plan --scenario click|preview [--files N] [--trace] [--timeout SECONDS]\n",
                 problem);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "--files" || argument == "--timeout") && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 1) usage("not a positive number");
            if (argument == "--files") {
                options.files = value;
            } else {
                options.timeout_s = static_cast<int>(value);
            }
        } else if (argument == "--scenario" && i + 1 < argc) {
            options.scenario = argv[++i];
        } else if (argument == "--trace") {
            options.trace = true;
        } else {
            usage(("unknown argument: " + argument).c_str());
        }
    }
    if (options.scenario != "click" && options.scenario != "preview") usage("the scenario is click or preview");
    return options;
}

const char* event_type_name(QEvent::Type type) {
    const char* name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
    return name ? name : "?";
}

// A photo library's file, as a plan names it: its path relative to the roots.
std::string planned_file(long index) {
    static const char* const folders[] = {"Photos/2019/Vacances d’été", "Photos/2021/Anniversaire de Léa",
                                          "Documents/Impôts/2022", "Musique/Albums/Les Saisons", "Vidéos/Famille"};
    char name[64];
    std::snprintf(name, sizeof name, "IMG_%06ld.JPG", index);
    return (fs::path(reinterpret_cast<const char8_t*>(folders[index % 5])) / name).make_preferred().string();
}

long peak_resident_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    WatchedApplication application(argc, argv);

    // A private program folder, settings folder, source and destination.
    QTemporaryDir home;
    const std::optional<fs::path> root = use_private_home(home);
    if (!root) return 1;
    const fs::path source = *root / "source";
    const fs::path destination = *root / "archives";
    for (const fs::path& folder : {source, destination}) fs::create_directories(folder);

    auto dialogs = std::make_shared<AnsweringDialogs>();
    auto window = std::make_unique<TessarelApp>(dialogs);
    if (auto* notice = window->findChild<QTimer*>(QStringLiteral("notice_timer"))) notice->stop();
    window->show();
    const bool mirror = options.scenario == "preview";
    window->mode_var->set(mirror ? QStringLiteral("mirror") : QStringLiteral("archive"));
    window->report_var->set(false);
    window->source_var->set(path_text(source));
    window->destination_var->set(path_text(destination));

    // The plan: what the analysis of a first backup (click) or of a mirror
    // whose source lost every file (preview) gives.
    auto plan = std::make_shared<tc::AnalysisResult>();
    plan->mirror = mirror;
    plan->analysed_source = fs::weakly_canonical(source);
    plan->analysed_destination = fs::weakly_canonical(destination);
    plan->source_root = tc::ext(plan->analysed_source);
    plan->destination_root = tc::ext(plan->analysed_destination);
    plan->source_dirs.insert(".");
    for (long i = 0; i < options.files; ++i) {
        if (mirror) {
            plan->delete_.push_back(tc::DeleteItem{planned_file(i), 8192 + i});
            plan->delete_bytes += 8192 + i;
        } else {
            plan->new_.push_back(tc::CopyItem{planned_file(i), 8192 + i});
            plan->copy_bytes += 8192 + i;
        }
    }
    plan->needed_bytes = plan->copy_bytes;

    // What the run's worker received, as its "begin" event tells the status
    // line: it must be the whole plan.
    const QString whole_plan_begins = QStringLiteral("%1 fichier(s) à copier").arg(options.files);
    bool begin_whole = false;
    QObject::connect(window->status_var, &ObservableText::written, [&](const QString& text) {
        if (text.startsWith(whole_plan_begins)) begin_whole = true;
    });

    double longest_ms = 0.0;
    double longest_cpu_ms = 0.0;
    std::string longest_what = "none";
    double trigger_ms = 0.0;  // the event that pressed the button or applied the plan
    long events = 0;
    bool watching = false;
    bool complete = false;
    bool timed_out = false;
    Clock::time_point started{};
    Clock::time_point ended{};
    QPointer<DeletionPreview> preview;

    const auto finished = [&]() -> bool {
        if (!mirror) return !window->running && window->phase == std::nullopt && dialogs->warnings > 0;
        if (!preview) preview = window->findChild<DeletionPreview*>();
        return preview && preview->confirm_button->isEnabled() &&
               preview->list->document()->blockCount() == static_cast<int>(options.files);
    };
    bool content_ok = false;
    std::string checks = "ok";
    const auto list_is_the_plan = [&] {
        const QString expected = deletion_preview_text(plan->delete_);
        const QString shown = preview->list->toPlainText();
        if (shown == expected) return true;
        qsizetype at = 0;
        while (at < shown.size() && at < expected.size() && shown[at] == expected[at]) ++at;
        std::fprintf(stderr, "the list differs from the plan at character %lld: «%s» instead of «%s»\n",
                     static_cast<long long>(at), qPrintable(shown.mid(at, 60)), qPrintable(expected.mid(at, 60)));
        return false;
    };
    application.observer = [&](const QObject*, QEvent::Type type, double ms, double cpu_ms, const char* class_name) {
        if (!watching) return;
        ++events;
        longest_cpu_ms = std::max(longest_cpu_ms, cpu_ms);
        if (options.trace && ms > 10.0)
            std::fprintf(stderr, "%8.1f ms: %6.1f ms (CPU %5.1f ms) %s to %s\n",
                         std::chrono::duration<double, std::milli>(Clock::now() - started).count() - ms, ms, cpu_ms,
                         event_type_name(type), class_name);
        if (ms > longest_ms) {
            longest_ms = ms;
            longest_what = std::string(event_type_name(type)) + " to " + class_name;
        }
        if (finished()) {
            ended = Clock::now();
            complete = true;
            // Read before quitting, which closes the windows.
            if (mirror) content_ok = list_is_the_plan();
            watching = false;
            QCoreApplication::quit();
        }
    };

    QTimer::singleShot(500, &application, [&] {
        watching = true;
        started = Clock::now();
        if (mirror) {
            // The pump's next pass applies it, as it applies the analysis worker's.
            window->events->put(AnalysedEvent{plan});
            return;
        }
        // The window holds the only reference, as after an analysis.
        window->result = std::move(plan);
        window->deletions_reviewed = true;
        window->set_busy(false);
        // The run is cancelled as soon as its worker looks at the flag: the
        // files of the plan do not exist.
        const auto start = Clock::now();
        window->copy_button->click();
        trigger_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        window->cancel_event->set();
    });
    QTimer::singleShot(options.timeout_s * 1000, &application, [&] {
        timed_out = true;
        watching = false;
        QCoreApplication::quit();
    });
    QApplication::exec();
    application.observer = nullptr;

    if (!mirror) {
        // The worker began with the whole plan; the run ended cancelled
        // before any copy, after one question.
        content_ok = begin_whole && dialogs->questions == 1 && window->result == nullptr;
    }
    const bool checks_ok = complete && content_ok && dialogs->others == 0;
    if (!checks_ok) {
        checks = std::string("FAILED:") + (complete ? "" : (timed_out ? " timed out" : " incomplete")) +
                 (content_ok ? "" : " content") + (dialogs->others == 0 ? "" : " a box opened");
    }
    const double wall_s = complete ? std::chrono::duration<double>(ended - started).count() : 0.0;
    const bool goal_met = checks_ok && longest_ms <= GOAL_EVENT_MS;

    std::printf("Window with a plan of %ld files: %s\n\n", options.files,
                mirror ? "the deletion preview of every file" : "the archiving run started, then cancelled");
    std::printf("| Figure | Value |\n|---|---|\n");
    std::printf("| Longest UI event | %.1f ms (%s) |\n", longest_ms, longest_what.c_str());
    std::printf("| Most UI-thread CPU time in an event | %.1f ms |\n", longest_cpu_ms);
    if (!mirror) std::printf("| The button's click alone | %.1f ms |\n", trigger_ms);
    std::printf("| UI events watched | %ld |\n", events);
    std::printf("| Wall time until done | %.2f s |\n", wall_s);
    std::printf("| Peak resident set | %.1f MiB |\n", peak_resident_kib() / 1024.0);
    std::printf("| Checks | %s |\n", checks.c_str());
    std::printf("\n%s: longest UI event %.1f ms (goal ≤ %.0f ms)\n", goal_met ? "GOAL MET" : "GOAL MISSED", longest_ms,
                GOAL_EVENT_MS);
    std::printf(
        "figures scenario=%s files=%ld longest_event_ms=%.2f longest_event_cpu_ms=%.2f trigger_ms=%.2f events=%ld "
        "wall_s=%.3f peak_rss_kib=%ld checks=%s goal=%s\n",
        options.scenario.c_str(), options.files, longest_ms, longest_cpu_ms, trigger_ms, events, wall_s,
        peak_resident_kib(), checks_ok ? "ok" : "failed", goal_met ? "met" : "missed");
    std::fflush(stdout);
    return checks_ok ? 0 : 1;
}
