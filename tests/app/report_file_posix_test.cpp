// The report file on a POSIX system: whatever already holds its name (a
// file, a link to a file outside, a link to nowhere, a folder) is left as it
// is, and a write that fails half-way leaves no partial report. Links and
// the file-size limit that these cases build on are POSIX's.
#include "report_text.hpp"
#include "tessarel_app.hpp"
#include "test_support.hpp"
#include "text_conversions.hpp"

#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <ctime>

#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

class ReportFileTest : public QObject {
    Q_OBJECT

private slots:
    void taken_name_is_never_written_data();
    void taken_name_is_never_written();
    void partial_report_is_removed();
    void a_power_cut_after_the_report_leaves_it_whole();
};

// Whatever holds the report's name (a file, a link to a file outside, a link
// to nowhere, a folder) is left as it is: the report is created new under
// the next free name ("…_2.txt"), never through a link.
void ReportFileTest::taken_name_is_never_written_data() {
    QTest::addColumn<QString>("taken_by");
    QTest::newRow("earlier report") << "file";
    QTest::newRow("link to a file outside") << "link";
    QTest::newRow("link to nowhere") << "dangling";
    QTest::newRow("folder") << "folder";
}

void ReportFileTest::taken_name_is_never_written() {
    QFETCH(QString, taken_by);
    QTemporaryDir folder;
    const fs::path base = to_path(folder.path());
    const fs::path destination = base / "archives";
    const fs::path outside = base / "ailleurs.txt";
    fs::create_directories(destination);
    write_bytes(outside, "à garder");
    CopyRun run;
    run.destination = destination;
    run.result = std::make_shared<tessarel_core::AnalysisResult>();
    // Every name a report can take in the coming seconds.
    std::vector<fs::path> names;
    const auto now = std::chrono::system_clock::now();
    for (int second = 0; second < 30; ++second) {
        const std::time_t at = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(second));
        std::tm local{};
        localtime_r(&at, &local);
        const fs::path name = destination / report_file_name(local);
        if (taken_by == QLatin1String("file")) write_bytes(name, "rapport précédent");
        if (taken_by == QLatin1String("link")) fs::create_symlink(outside, name);
        if (taken_by == QLatin1String("dangling")) fs::create_symlink(base / "nulle part", name);
        if (taken_by == QLatin1String("folder")) fs::create_directory(name);
        names.push_back(name);
    }
    // The report takes the next number instead: never an error, never an
    // overwrite.
    const fs::path written = write_report(run, CopyStats{}, nullptr);
    QCOMPARE(written.parent_path(), destination);
    const std::string name = written.filename().string();
    QVERIFY(name.ends_with("_2.txt"));
    QVERIFY(std::find(names.begin(), names.end(), destination / (name.substr(0, name.size() - 6) + ".txt")) !=
            names.end());
    QVERIFY(fs::is_regular_file(fs::symlink_status(written)));
    QVERIFY(!read_bytes(written).empty());
    QCOMPARE(read_bytes(outside), std::string("à garder"));
    QVERIFY(!fs::exists(fs::symlink_status(base / "nulle part")));
    for (const fs::path& name : names) {
        if (taken_by == QLatin1String("file")) QCOMPARE(read_bytes(name), std::string("rapport précédent"));
        if (taken_by == QLatin1String("folder")) QVERIFY(fs::is_directory(fs::symlink_status(name)));
        if (taken_by.contains(QLatin1String("link")) || taken_by == QLatin1String("dangling"))
            QVERIFY(fs::is_symlink(name));
    }
    QCOMPARE(std::size_t(std::distance(fs::directory_iterator(destination), fs::directory_iterator())),
             names.size() + 1);
}

// A write that fails half-way (the process may write no file larger than
// 64 bytes here) leaves no partial report behind.
void ReportFileTest::partial_report_is_removed() {
    QTemporaryDir folder;
    CopyRun run;
    run.destination = to_path(folder.path());
    run.result = std::make_shared<tessarel_core::AnalysisResult>();
    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 64;
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::optional<std::error_condition> code;
    try {
        write_report(run, CopyStats{}, nullptr);
    } catch (const fs::filesystem_error& failure) {
        code = failure.code().default_error_condition();
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    QCOMPARE(code, std::optional<std::error_condition>(std::make_error_condition(std::errc::file_too_large)));
    QVERIFY(fs::is_empty(run.destination));
}

// A real power cut, as file-system test suites simulate one: a loop-mounted
// ext4 image in data=writeback mode is shut down without flushing its log
// right after the report was written, then mounted again. The report must be
// there whole: written in place and never forced to disk, it came back empty.
void ReportFileTest::a_power_cut_after_the_report_leaves_it_whole() {
#ifndef __linux__
    QSKIP("the shut-down request is Linux's");
#else
    if (::geteuid() != 0) QSKIP("mounting a loop image needs root");
    QTemporaryDir folder;
    const fs::path image = to_path(folder.path()) / "disque.img";
    const fs::path point = to_path(folder.path()) / "disque";
    fs::create_directories(point);
    const std::string make = "truncate -s 64M '" + image.string() + "' && mkfs.ext4 -q -F '" + image.string() +
                             "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) QSKIP("mkfs.ext4 (e2fsprogs) is missing");
    const std::string attach =
        "mount -o loop,data=writeback '" + image.string() + "' '" + point.string() + "' >/dev/null 2>&1";
    if (std::system(attach.c_str()) != 0) QSKIP("cannot mount a loop image here (needs loop devices)");
    struct Unmount {
        fs::path point;
        ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
    } unmount{point};

    CopyRun run;
    run.source = "/source";
    run.destination = point;
    auto plan = std::make_shared<tessarel_core::AnalysisResult>();
    for (int i = 0; i < 400; ++i)
        plan->folders.emplace_back("dossier " + std::to_string(i), tessarel_core::FolderTotal{i * 1000LL, i});
    run.result = plan;
    ::sync();
    const std::optional<fs::path> written = write_report(run, CopyStats{}, nullptr);
    QVERIFY(written.has_value());
    const std::string text = read_bytes(*written);
    QVERIFY(text.size() > 10000);

    // XFS_IOC_GOINGDOWN, which ext4 answers under the same number, without the log flush.
    const int fd = ::open(point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    std::uint32_t flags = 0x2;
    const bool cut = ::ioctl(fd, _IOR('X', 125, std::uint32_t), &flags) == 0;
    ::close(fd);
    QVERIFY2(cut, "the file system refused the shut-down request");
    QCOMPARE(::umount2(point.c_str(), 0), 0);
    QCOMPARE(std::system(attach.c_str()), 0);
    QCOMPARE(read_bytes(*written), text);
    for (const auto& entry : fs::directory_iterator(point)) {
        const std::string name = entry.path().filename().string();
        QVERIFY2(entry.path() == *written || name == "lost+found", name.c_str());
    }
#endif
}

QTEST_GUILESS_MAIN(ReportFileTest)
#include "report_file_posix_test.moc"
