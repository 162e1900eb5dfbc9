// The program ended in the middle of a copy, by SIGKILL or by closing its
// window: the file being replaced keeps its old content, at most its
// temporary copy is left beside it, the next mirror analysis lists that
// leftover as stale and the next run deletes it.
//
// This test program starts itself again as the child that runs the real
// window, as the program's main does (the window closes the program, which
// then ends at once), and archives a large file whose chunks are slowed down
// so that the end comes while it is being copied.
#include "archiving_seams.hpp"
#include "tessarel_app.hpp"
#include "test_support.hpp"
#include "text_conversions.hpp"

#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;
namespace tc = tessarel_core;

namespace {

constexpr char CHILD_MODE[] = "TESSAREL_KILL_TEST_CHILD";  // "kill" or "close"
constexpr char CHILD_FOLDER[] = "TESSAREL_KILL_TEST_FOLDER";
constexpr std::uintmax_t SOURCE_SIZE = 64ULL << 20;
const std::string OLD_CONTENT = "ancien contenu, à garder intact";

// Answers yes to every question; a box is only printed.
class AnsweringDialogs final : public Dialogs {
public:
    void info(QWidget*, const QString& title, const QString& text) override { print("info", title, text); }
    void warning(QWidget*, const QString& title, const QString& text) override { print("warning", title, text); }
    void error(QWidget*, const QString& title, const QString& text) override { print("error", title, text); }
    bool ask_yes_no(QWidget*, const QString&, const QString&) override { return true; }
    std::optional<QString> pick_folder(QWidget*, const QString&) override { return std::nullopt; }
    bool open_url(const QUrl&) override { return false; }
    void open_with_system(const fs::path&) override {}

private:
    static void print(const char* kind, const QString& title, const QString& text) {
        std::fprintf(stderr, "%s « %s » %s\n", kind, qPrintable(title), qPrintable(text));
    }
};

// The child: the real window archives folder/source into folder/archives.
int run_child(int argc, char** argv) {
    const QString mode = qEnvironmentVariable(CHILD_MODE);
    const fs::path folder = to_path(qEnvironmentVariable(CHILD_FOLDER));
    set_locations(locations_for(folder / "program", folder / "appdata"));
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    auto* window = new TessarelApp(std::make_shared<AnsweringDialogs>());
    window->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(window, &QObject::destroyed, &application, &QCoreApplication::quit);
    window->show();

    const fs::path source = folder / "source";
    const fs::path destination = folder / "archives";
    window->source_var->set(path_text(source));
    window->destination_var->set(path_text(destination));
    auto plan = std::make_shared<tc::AnalysisResult>(*tc::analyse(source, destination, true));
    plan->mirror = true;
    plan->analysed_source = fs::weakly_canonical(source);
    plan->analysed_destination = fs::weakly_canonical(destination);
    plan->space_ok = true;
    window->result = plan;
    window->deletions_reviewed = true;
    window->set_busy(false);

    // Every chunk takes a quarter of a second: the copy lasts about four seconds.
    archiving_seams().on_bytes = [](std::uint64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(250)); };
    window->start_copy();

    // At the first progress shown: tell the parent, which kills this
    // process, or close the window as the user would.
    auto* watch = new QTimer(&application);
    QObject::connect(watch, &QTimer::timeout, [watch, window, mode] {
        if (window->progress->value() <= 0) return;
        watch->stop();
        std::printf("PROGRESS\n");
        std::fflush(stdout);
        if (mode == QLatin1String("close")) window->close();
    });
    watch->start(5);

    const int status = QApplication::exec();
    // As the program's main: end at once, whatever the worker is doing.
    std::fflush(nullptr);
    std::_Exit(status);
}

std::vector<fs::path> temporary_files(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (tc::is_temp_file(entry.path().filename().string())) found.push_back(entry.path());
    }
    return found;
}

}  // namespace

class KillMidCopyTest : public QObject {
    Q_OBJECT

private slots:
    void ended_mid_copy_data();
    void ended_mid_copy();
};

void KillMidCopyTest::ended_mid_copy_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("SIGKILL") << QStringLiteral("kill");
    QTest::newRow("window closed") << QStringLiteral("close");
}

void KillMidCopyTest::ended_mid_copy() {
    QFETCH(QString, mode);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const fs::path folder = to_path(temp.path());
    fs::create_directories(folder / "program");
    fs::create_directories(folder / "appdata");
    const fs::path source = folder / "source";
    const fs::path destination = folder / "archives";
    // A sparse source costs no disk space; its copy is written for real.
    write_bytes(source / "gros.bin", "");
    fs::resize_file(source / "gros.bin", SOURCE_SIZE);
    const fs::path target = destination / "gros.bin";
    write_bytes(target, OLD_CONTENT);
    fs::last_write_time(target, fs::last_write_time(target) - std::chrono::hours(24));
    const auto old_time = fs::last_write_time(target);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(CHILD_MODE), mode);
    environment.insert(QLatin1String(CHILD_FOLDER), temp.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProgram(QCoreApplication::applicationFilePath());
    child.start();
    QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
    QByteArray said;
    QDeadlineTimer deadline(60000);
    while (!said.contains("PROGRESS") && child.state() == QProcess::Running && !deadline.hasExpired()) {
        child.waitForReadyRead(1000);
        said += child.readAllStandardOutput();
    }
    if (!said.contains("PROGRESS")) {
        child.kill();
        child.waitForFinished(10000);
        QFAIL(qPrintable(QStringLiteral("the copy never showed its progress: %1")
                             .arg(QString::fromUtf8(child.readAllStandardError()))));
    }

    if (mode == QLatin1String("kill")) {
        // SIGKILL on Linux, TerminateProcess on Windows: no chance to clean up.
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    } else {
        // The program ends without waiting for the copy, which had seconds to go.
        QVERIFY(child.waitForFinished(10000));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit, child.readAllStandardError().constData());
        QCOMPARE(child.exitCode(), 0);
    }

    // The target is the old file, whole, with its old time; beside it the
    // unfinished temporary copy, and nothing else (the copy had begun, so
    // the leftover is there: the program did end in the middle of it).
    QCOMPARE(QString::fromStdString(read_bytes(target)), QString::fromStdString(OLD_CONTENT));
    QCOMPARE(fs::last_write_time(target), old_time);
    const std::vector<fs::path> leftovers = temporary_files(destination);
    QCOMPARE(leftovers.size(), std::size_t(1));
    QVERIFY(fs::file_size(leftovers.front()) < SOURCE_SIZE);
    for (const auto& entry : fs::directory_iterator(destination)) QVERIFY(!tc::is_report_file(entry.path()));

    // The next mirror analysis lists the leftover, and the next run removes it.
    const std::optional<tc::AnalysisResult> plan = tc::analyse(source, destination, true);
    QVERIFY(plan);
    // The plan holds the engine's path form: the extended one on Windows.
    std::vector<fs::path> stale;
    for (const fs::path& leftover : leftovers) stale.push_back(tc::ext(leftover));
    QCOMPARE(plan->stale, stale);
    QCOMPARE(plan->update.size(), std::size_t(1));
    CopyRun run;
    run.source = source;
    run.destination = destination;
    run.result = std::make_shared<tc::AnalysisResult>(*plan);
    run.mirror = true;
    run.write_report = false;
    archiving_seams() = {};
    WorkerChannel channel{std::make_shared<EventQueue>(), std::make_shared<tc::CancelFlag>()};
    archiving_worker(channel, run);
    QVERIFY(temporary_files(destination).empty());
    QCOMPARE(fs::file_size(target), SOURCE_SIZE);
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(CHILD_MODE)) return run_child(argc, argv);
    QApplication application(argc, argv);
    KillMidCopyTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "kill_mid_copy_test.moc"
