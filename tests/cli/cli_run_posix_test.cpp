// The built command line on real folders: its exit codes, what --dry-run
// leaves untouched, its --json lines, its report, the lock, and Ctrl+C in
// the middle of a copy. Cases that mount a file system need root; those that
// slow the disk down run the program under strace, which injects a delay
// into every forcing to disk (fsync, fdatasync, syncfs), as a USB stick or a
// network share gives it.

#include "cli_process.hpp"

#include <destination_lock.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

namespace {

using namespace cli_process;
using namespace std::chrono_literals;

// The program under test, taken from the TESSAREL_CLI_PROGRAM macro; every command built below
// puts it first, ahead of its arguments or after strace's options.
const std::string PROGRAM = TESSAREL_CLI_PROGRAM;

// Plain substring test behind every check on output and errors; an empty part always matches,
// because find of an empty string returns 0.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Arguments are taken by value and the program path is put in front, so the result is a whole argv
// that Child and run can start, while the caller's list stays unchanged.
std::vector<std::string> tessarel(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), PROGRAM);
    return arguments;
}

// strace is there and may trace here (a container can forbid ptrace).
bool has_strace() { return std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0; }

// The program under strace, each forcing to disk delayed by `microseconds`.
std::vector<std::string> slowed(std::vector<std::string> arguments, int microseconds) {
    // -f follows any process the program forks, -qq silences strace's attach and exit notes, and
    // -o /dev/null drops the trace log so nothing mixes into the stdout and stderr that Child
    // reads. The trace is limited to the three sync calls, and delay_enter holds each one before
    // it starts; for example, 300000 makes every forcing to disk wait 0.3 s.
    std::vector<std::string> command = {"strace",
                                        "-f",
                                        "-qq",
                                        "-o",
                                        "/dev/null",
                                        "-e",
                                        "trace=fsync,fdatasync,syncfs",
                                        "-e",
                                        "inject=fsync,fdatasync,syncfs:delay_enter=" + std::to_string(microseconds)};
    // strace treats everything after its own options as the command to run, so the program and
    // then its arguments go last.
    command.push_back(PROGRAM);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// The traced program's process: the child of strace.
pid_t traced_child(pid_t strace) {
    // strace may not have forked the program yet, so this tries 200 times, 10 ms apart (about 2
    // s). It returns 0 when no child ever shows up, and callers check that with ASSERT_GT.
    for (int i = 0; i < 200; ++i) {
        // The children file under /proc lists the child pids of one thread; strace's main thread
        // has the same id as its pid, so its children are read there.
        std::ifstream children("/proc/" + std::to_string(strace) + "/task/" + std::to_string(strace) + "/children");
        pid_t pid = 0;
        // An empty file makes the extraction fail, pid stays 0 and the loop waits again.
        if (children >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

// Only the folder's direct entries are looked at, not its subfolders. A report is any name
// starting with the Rapport_Tessarel_ prefix.
std::vector<fs::path> reports_in(const fs::path& folder) {
    std::vector<fs::path> reports;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("Rapport_Tessarel_")) reports.push_back(entry.path());
    }
    return reports;
}

// A source and a destination side by side.
struct Bench {
    // root must be declared first: source and destination are built from it, and members are
    // initialised in declaration order.
    TempFolder root;
    fs::path source = root / "source";
    fs::path destination = root / "destination";
    // Both folders exist before any case runs, so a case that wants a folder still to be made
    // points at a path below them.
    Bench() {
        fs::create_directories(source);
        fs::create_directories(destination);
    }
};

// A tmpfs for the life of the object; root only.
class Tmpfs {
public:
    // A failed mount does not throw; it is only recorded, so the test itself can assert with a
    // message. Callers pass a small size such as size=1m to make space run out.
    explicit Tmpfs(const fs::path& target, const char* options = "size=64m") : target_(target) {
        fs::create_directories(target);
        // tmpfs ignores the source name; it only labels the mount in the mount table.
        mounted_ = ::mount("tessarel_cli_test", target.c_str(), "tmpfs", 0, options) == 0;
    }
    ~Tmpfs() { detach(); }
    bool mounted() const { return mounted_; }
    // MNT_DETACH takes the mount out of the tree at once, even while the program still has files
    // open on it. Clearing mounted_ makes a second call, and the destructor after an explicit
    // detach, do nothing.
    void detach() {
        if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
        mounted_ = false;
    }

private:
    fs::path target_;
    bool mounted_ = false;
};

// ------------------------------------------------------------ exit codes

struct ExitCase {
    const char* name;
    // Fills the fresh bench before the run; it gets a Bench reference because each case has its
    // own temporary folder.
    std::function<void(Bench&)> prepare;
    // Builds the command line from the bench's paths, which differ for every case.
    std::function<std::vector<std::string>(const Bench&)> arguments;
    int code;
    const char* stderr_says;  // a part of the standard error; empty: nothing said there
    // When true, the destination's snapshot after the run must equal the one taken just before it.
    bool destination_untouched;
};

// Each case gets a new Bench, so no case sees another case's files or lock.
TEST(CliExitCodes, Table) {
    const auto files = [](Bench& b) {
        write_file(b.source / "a.txt", "alpha");
        write_file(b.source / "dossier/b.txt", "beta");
    };
    // Three destination files are absent from the source, so a mirror would delete three. With no
    // bound and with a bound of 2 it must stop with 4, while a bound of 3 lets it run with 0.
    const auto old_files = [files](Bench& b) {
        files(b);
        write_file(b.destination / "vieux1.txt", "1");
        write_file(b.destination / "vieux2.txt", "2");
        write_file(b.destination / "vieux3.txt", "3");
    };
    const ExitCase cases[] = {
        {"clean archive", files,
         [](const Bench& b) {
             return std::vector<std::string>{"archive", b.source, b.destination};
         },
         0, "", false},
        {"archive into a folder still to make", files,
         [](const Bench& b) {
             return std::vector<std::string>{"archive", b.source, b.destination / "neuf/dossier"};
         },
         0, "", false},
        {"unreadable source entry",
         [files](Bench& b) {
             files(b);
             // A FIFO in the source: the expected exit code 2 and ERREUR ANALYSE on stderr, with
             // the destination allowed to change, show the run goes on past the error.
             ASSERT_EQ(::mkfifo((b.source / "tube").c_str(), 0600), 0);
         },
         [](const Bench& b) {
             return std::vector<std::string>{"archive", b.source, b.destination};
         },
         2, "ERREUR ANALYSE", false},
        {"mirror deletions without a bound", old_files,
         [](const Bench& b) {
             return std::vector<std::string>{"mirror", b.source, b.destination};
         },
         4, "ARRÊT DE SÉCURITÉ", true},
        {"mirror deletions over the bound", old_files,
         [](const Bench& b) {
             return std::vector<std::string>{"mirror", b.source, b.destination, "--max-deletions", "2"};
         },
         4, "ARRÊT DE SÉCURITÉ", true},
        {"mirror deletions over a share", old_files,
         [](const Bench& b) {
             return std::vector<std::string>{"mirror", b.source, b.destination, "--max-deletions", "50%"};
         },
         4, "ARRÊT DE SÉCURITÉ", true},
        {"mirror deletions within the bound", old_files,
         [](const Bench& b) {
             return std::vector<std::string>{"mirror", b.source, b.destination, "--max-deletions", "3"};
         },
         0, "", false},
        {"mirror of an empty source", [](Bench& b) { write_file(b.destination / "photo.jpg", "précieux"); },
         [](const Bench& b) {
             // Even with 100% of deletions allowed, mirroring an empty source must stop with code
             // 4 and leave photo.jpg in place.
             return std::vector<std::string>{"mirror", b.source, b.destination, "--max-deletions", "100%"};
         },
         4, "ARRÊT DE SÉCURITÉ", true},
        {"missing source", files,
         [](const Bench& b) {
             return std::vector<std::string>{"archive", b.root / "absent", b.destination};
         },
         5, "Choisissez un dossier source valide.", true},
        {"destination below a file", files,
         [](const Bench& b) {
             // The path runs through the regular file a.txt, so this destination can never be
             // created.
             return std::vector<std::string>{"archive", b.source, b.root / "source/a.txt/x"};
         },
         5, "Choisissez un dossier de destination.", true},
        {"destination inside the source", files,
         [](const Bench& b) {
             return std::vector<std::string>{"archive", b.source, b.source / "copie"};
         },
         5, "deux dossiers séparés", true},
        {"wrong arguments", files,
         [](const Bench& b) {
             return std::vector<std::string>{"archive", b.source, b.destination, "--vite"};
         },
         64, "option inconnue", true},
        {"no folders", files, [](const Bench&) { return std::vector<std::string>{"mirror"}; }, 64, "tessarel", true},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        c.prepare(bench);
        // Taken after prepare, so the comparison covers only what the run itself does.
        const auto before = snapshot(bench.destination);
        const Finished run = cli_process::run(tessarel(c.arguments(bench)));
        EXPECT_EQ(run.exit_code, c.code) << run.out << run.err;
        // stderr_says is a C string: a first character of zero means the case expects stderr to be
        // entirely empty.
        if (*c.stderr_says) {
            EXPECT_TRUE(contains(run.err, c.stderr_says)) << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
        if (c.destination_untouched) {
            EXPECT_EQ(snapshot(bench.destination), before);
        }
    }
}

TEST(CliExitCodes, SecondRunHasNothingToDoAndSaysSo) {
    Bench bench;
    write_file(bench.source / "a.txt", "alpha");
    // --no-report keeps both runs from writing a report file into the destination.
    ASSERT_EQ(run(tessarel({"archive", bench.source, bench.destination, "--no-report"})).exit_code, 0);
    // A mirror after an archive of the same single file has nothing to copy or delete; it must
    // count that one file as already up to date.
    const Finished again = run(tessarel({"mirror", bench.source, bench.destination, "--no-report"}));
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_TRUE(contains(again.out, "Fichiers déjà à jour : 1")) << again.out;
    EXPECT_TRUE(contains(again.out, "Archivage terminé sans erreur.")) << again.out;
}

TEST(CliExitCodes, HeldLockRefusesAndTouchesNothing) {
    Bench bench;
    write_file(bench.source / "a.txt", "alpha");
    // This test process holds the destination lock for the whole test. The refused run must exit
    // with 5, name the holder given here on stderr, print no COPIE line and leave the destination
    // byte for byte as it was.
    auto lock = tessarel_backup::DestinationLock::acquire(bench.destination, "KVO Tessarel");
    const auto before = snapshot(bench.destination);
    const Finished run = cli_process::run(tessarel({"archive", bench.source, bench.destination}));
    EXPECT_EQ(run.exit_code, 5) << run.out << run.err;
    EXPECT_TRUE(contains(run.err, "KVO Tessarel")) << run.err;
    EXPECT_EQ(snapshot(bench.destination), before);
    EXPECT_EQ(run.out.find("COPIE"), std::string::npos);
}

TEST(CliExitCodes, SecondCommandLineOnTheSameDestinationIsRefused) {
    if (!has_strace()) GTEST_SKIP() << "strace is not installed or may not trace here: the first run cannot be slowed down";
    Bench bench;
    // Six 64 KiB files, with each forcing to disk held 0.3 s, keep the first run busy for seconds.
    // A progress line shows it is already under way when the second run starts.
    for (int i = 0; i < 6; ++i) write_file(bench.source / ("f" + std::to_string(i)), std::string(1 << 16, 'x'));
    Child first(slowed({"archive", bench.source, bench.destination, "--json"}, 300000));
    ASSERT_TRUE(first.wait_for_line([](const std::string& line) { return contains(line, "\"progress\""); }, 30s));
    const Finished second = run(tessarel({"archive", bench.source, bench.destination}));
    EXPECT_EQ(second.exit_code, 5) << second.err;
    // The refusal names the lock's holder as the command line.
    EXPECT_TRUE(contains(second.err, "tessarel (ligne de commande)")) << second.err;
    // The refused second run must not disturb the first, which still ends with 0.
    EXPECT_EQ(first.finish().exit_code, 0);
    // Released at the end: a third run goes through.
    EXPECT_EQ(run(tessarel({"archive", bench.source, bench.destination})).exit_code, 0);
}

TEST(CliExitCodes, KilledRunsLockNeverBlocksTheNext) {
    if (!has_strace()) GTEST_SKIP() << "strace is not installed or may not trace here: the first run cannot be slowed down";
    Bench bench;
    for (int i = 0; i < 6; ++i) write_file(bench.source / ("f" + std::to_string(i)), std::string(1 << 16, 'k'));
    Child first(slowed({"archive", bench.source, bench.destination, "--json"}, 300000));
    ASSERT_TRUE(first.wait_for_line([](const std::string& line) { return contains(line, "\"progress\""); }, 30s));
    // Child's pid is strace's, so the kill goes to the traced program itself. SIGKILL gives it no
    // chance to remove its lock.
    const pid_t program = traced_child(first.pid());
    ASSERT_GT(program, 0);
    // The lock file exists while the run is going, so the kill leaves it behind.
    ASSERT_TRUE(fs::exists(bench.destination / ".tessarel_verrou"));
    ASSERT_EQ(::kill(program, SIGKILL), 0);
    // Reaps strace, which ends once its traced child is gone.
    first.finish();
    // Its lock file stays behind, held by nobody.
    const Finished next = run(tessarel({"archive", bench.source, bench.destination}));
    EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
    // The next run must complete every file with the source's content, not just exit 0.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(read_file(bench.destination / ("f" + std::to_string(i))), std::string(1 << 16, 'k'));
}

TEST(CliExitCodes, DestinationUnmountedDuringTheRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    if (!has_strace()) GTEST_SKIP() << "strace is not installed: the run cannot be slowed down";
    Bench bench;
    for (int i = 0; i < 40; ++i)
        write_file(bench.source / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i)), std::string(1 << 16, 'y'));
    // The tmpfs is mounted over the still-empty destination folder, hiding the folder beneath it.
    Tmpfs disk(bench.destination);
    ASSERT_TRUE(disk.mounted()) << "tmpfs mount failed";
    Child child(slowed({"archive", bench.source, bench.destination, "--json", "--no-report"}, 200000));
    ASSERT_TRUE(child.wait_for_line([](const std::string& line) { return contains(line, "\"progress\""); }, 30s));
    // The lazy unmount while the copy is going: the program's open files stay on the detached
    // tmpfs, and the run is expected to end with 5.
    disk.detach();
    const Finished run = child.finish();
    EXPECT_EQ(run.exit_code, 5) << run.out << run.err;
    // Nothing went into the bare mount point left behind.
    EXPECT_TRUE(fs::is_empty(bench.destination));
}

TEST(CliExitCodes, SpaceLackingStopsBeforeAnything) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    Bench bench;
    // A 3 MiB file (3 << 20 bytes) against a 1 MiB tmpfs must be refused before anything is
    // written.
    write_file(bench.source / "gros.bin", std::string(3 << 20, 'g'));
    Tmpfs disk(bench.destination, "size=1m");
    ASSERT_TRUE(disk.mounted()) << "tmpfs mount failed";
    // Taken after mounting, so it describes the tmpfs root that the program will see.
    const auto before = snapshot(bench.destination);
    const Finished run = cli_process::run(tessarel({"archive", bench.source, bench.destination}));
    EXPECT_EQ(run.exit_code, 5) << run.out << run.err;
    EXPECT_TRUE(contains(run.err, "ESPACE INSUFFISANT")) << run.err;
    EXPECT_EQ(snapshot(bench.destination), before);
}

// A Mirror that keeps versions frees nothing while it runs: what its
// deletions would free does not count, and the run that would not fit stops
// before it touches anything. Without versions the same Mirror fits.
TEST(CliExitCodes, SpaceKeepingVersionsCountsNothingFreed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    for (const bool keeping : {false, true}) {
        SCOPED_TRACE(keeping ? "versions kept" : "versions off");
        Bench bench;
        // Each file is 1200 KiB (1228800 bytes), so old and new together need 2400 KiB, more than
        // the 2 MiB (2048 KiB) tmpfs. Only deleting ancien.bin first makes room, and
        // --max-deletions 1 allows that single deletion.
        write_file(bench.source / "nouveau.bin", std::string(1200 << 10, 'n'));
        // Declared after Bench, so it is destroyed first: the tmpfs is unmounted before TempFolder
        // removes the folders, on every pass of the loop.
        Tmpfs disk(bench.destination, "size=2m");
        ASSERT_TRUE(disk.mounted()) << "tmpfs mount failed";
        write_file(bench.destination / "ancien.bin", std::string(1200 << 10, 'a'));
        const auto before = snapshot(bench.destination);
        std::vector<std::string> arguments = {"mirror", bench.source, bench.destination, "--max-deletions", "1",
                                              "--no-report"};
        if (keeping) arguments.insert(arguments.end(), {"--versions", "30"});
        const Finished run = cli_process::run(tessarel(arguments));
        if (keeping) {
            EXPECT_EQ(run.exit_code, 5) << run.out << run.err;
            EXPECT_TRUE(contains(run.err, "ESPACE INSUFFISANT")) << run.err;
            EXPECT_EQ(snapshot(bench.destination), before);
        } else {
            EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
            EXPECT_EQ(read_file(bench.destination / "nouveau.bin"), std::string(1200 << 10, 'n'));
        }
    }
}

// ------------------------------------------------------------- Ctrl+C

TEST(CliInterrupt, CtrlCMidCopyStopsPromptlyAndKeepsTheOldFiles) {
    if (!has_strace()) GTEST_SKIP() << "strace is not installed: the copy cannot be slowed down";
    Bench bench;
    for (int i = 0; i < 30; ++i) {
        // Thirty 256 KiB files, each filled with one letter from a to z in turn; f26 starts over
        // with a.
        write_file(bench.source / ("f" + std::to_string(i)), std::string(1 << 18, static_cast<char>('a' + i % 26)));
        // The destination's old versions, to be replaced by the run.
        write_file(bench.destination / ("f" + std::to_string(i)), "ancienne version");
    }
    const auto old = snapshot(bench.destination);
    Child child(slowed({"archive", bench.source, bench.destination, "--json", "--no-report"}, 300000));
    // Waits for a progress line whose bytes_done is not 0, so some bytes have already been copied
    // when the signal comes, putting it in the middle of the copy.
    ASSERT_TRUE(child.wait_for_line(
        [](const std::string& line) { return contains(line, "\"progress\"") && !contains(line, "\"bytes_done\":0,"); },
        30s));
    const pid_t program = traced_child(child.pid());
    ASSERT_GT(program, 0);
    // Timed from just before the signal until finish has drained the pipes and reaped strace.
    const auto asked = Clock::now();
    // SIGINT sent to the program itself, as Ctrl+C in its terminal would be.
    ASSERT_EQ(::kill(program, SIGINT), 0);
    const Finished run = child.finish();
    const double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
    // Exit code 3 is what this test expects from a cancelled run.
    EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
    std::cout << "stopped " << seconds << " s after Ctrl+C, each forcing to disk taking 0.3 s\n";
    // A cancel starts no new forcing to disk: the only wait is the one under way.
    EXPECT_LT(seconds, 3.0);
    // Every file is its old version or the new one, whole; no temporary file is left.
    for (const auto& entry : fs::directory_iterator(bench.destination)) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with(".~tessarel_")) << name;
        if (name.starts_with("f")) {
            const std::string bytes = read_file(entry.path());
            // A file passes only when its whole content equals either the old text or the source
            // file of the same name.
            EXPECT_TRUE(bytes == "ancienne version" || bytes == read_file(bench.source / name)) << name;
        }
    }
    // The JSON summary must report the cancel as well.
    EXPECT_TRUE(contains(run.out, "\"cancelled\":true")) << run.out;
    (void)old;
}

// ------------------------------------------------------------- dry run

TEST(CliDryRun, ChangesNothingOnEitherSide) {
    // extra[0] is the subcommand; the rest of extra goes after --dry-run.
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        fs::path destination;  // relative to the bench
        int code;
    };
    const Case cases[] = {
        {"mirror with deletions within the bound", {"mirror", "--max-deletions", "10"}, "destination", 0},
        {"mirror with deletions over the bound", {"mirror"}, "destination", 4},
        {"archive", {"archive"}, "destination", 0},
        {"archive into a folder still to make", {"archive"}, "destination/neuf", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        write_file(bench.source / "a.txt", "alpha");
        write_file(bench.source / "dossier/b.txt", "beta");
        write_file(bench.destination / "a.txt", "ancien alpha");
        write_file(bench.destination / "périmé.txt", "à supprimer");
        const auto source_before = snapshot(bench.source);
        const auto destination_before = snapshot(bench.destination);
        // The order is the subcommand, source, destination, --dry-run, then any options such as
        // --max-deletions.
        std::vector<std::string> arguments = {c.extra[0], bench.source, bench.root / c.destination, "--dry-run"};
        arguments.insert(arguments.end(), c.extra.begin() + 1, c.extra.end());
        const Finished run = cli_process::run(tessarel(arguments));
        EXPECT_EQ(run.exit_code, c.code) << run.out << run.err;
        // The plan is printed even when the run stops with code 4.
        EXPECT_TRUE(contains(run.out, "Fichiers nouveaux à copier : ")) << run.out;
        if (c.extra[0] == "mirror") {
            EXPECT_TRUE(contains(run.out, "À SUPPRIMER — périmé.txt")) << run.out;
        }
        // Snapshots include modification times and the root's own time, so a file made and then
        // removed, or a folder created such as neuf, would show as a difference.
        EXPECT_EQ(snapshot(bench.source), source_before);
        EXPECT_EQ(snapshot(bench.destination), destination_before);
    }
}

// ---------------------------------------------------------- JSON, report

TEST(CliOutput, JsonLinesParseProgressThenOneSummary) {
    Bench bench;
    // Five 1000-byte files to copy and one stale destination file to delete, allowed by
    // --max-deletions 1.
    for (int i = 0; i < 5; ++i) write_file(bench.source / ("f" + std::to_string(i)), std::string(1000, 'z'));
    write_file(bench.destination / "périmé.txt", "x");
    const Finished run = cli_process::run(
        tessarel({"mirror", bench.source, bench.destination, "--json", "--max-deletions", "1", "--sha256"}));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> lines = run.out_lines();
    ASSERT_GE(lines.size(), 2u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto object = nlohmann::json::parse(lines[i]);
        // Every line but the last must be a progress object and the last the summary; a line that
        // is not JSON makes parse throw, which fails the test.
        EXPECT_EQ(object["type"], i + 1 == lines.size() ? "summary" : "progress") << lines[i];
    }
    const auto summary = nlohmann::json::parse(lines.back());
    EXPECT_EQ(summary["exit_code"], 0);
    EXPECT_EQ(summary["analysis"]["new"], 5);
    EXPECT_EQ(summary["analysis"]["delete"], 1);
    EXPECT_EQ(summary["run"]["copied"], 5);
    EXPECT_EQ(summary["run"]["deleted"], 1);
    // --sha256 is on, and all five copies must be counted as verified.
    EXPECT_EQ(summary["run"]["verified"], 5);
    // The report is not turned off here, so the summary carries its path as a string.
    EXPECT_TRUE(summary["run"]["report"].is_string());
    const auto last_progress = nlohmann::json::parse(lines[lines.size() - 2]);
    // 5000 is the five files of 1000 bytes each, all counted by the last progress line.
    EXPECT_EQ(last_progress["bytes_done"], 5000);
    EXPECT_EQ(last_progress["files_total"], 6);
}

TEST(CliOutput, ReportIsTheWindowsAndErrorsGoToStandardError) {
    Bench bench;
    write_file(bench.source / "a.txt", "alpha");
    ASSERT_EQ(::mkfifo((bench.source / "tube").c_str(), 0600), 0);
    const Finished run = cli_process::run(tessarel({"archive", bench.source, bench.destination}));
    // The FIFO makes the run end with 2 while a.txt is still copied.
    ASSERT_EQ(run.exit_code, 2) << run.err;
    // One line each on the standard error.
    const std::string error_line = "ERREUR ANALYSE — " + (bench.source / "tube").string();
    EXPECT_TRUE(contains(run.err, error_line)) << run.err;
    EXPECT_FALSE(contains(run.out, "ERREUR ANALYSE")) << run.out;
    EXPECT_TRUE(contains(run.out, "COPIE — " + (bench.source / "a.txt").string() + "  ✓ vérifié")) << run.out;
    EXPECT_TRUE(contains(run.out, "=== FIN DE L’ARCHIVAGE ===")) << run.out;
    EXPECT_TRUE(contains(run.out, "Archivage terminé AVEC DES ERREURS.")) << run.out;
    const auto reports = reports_in(bench.destination);
    // Exactly one report must be written into the destination, and stdout must give its path.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(contains(run.out, "Rapport : " + reports[0].string())) << run.out;
    const std::string report = read_file(reports[0]);
    // The report is checked part by part: both paths, the mode, the counts and its two section
    // titles.
    for (const std::string& part :
         {"Source : " + bench.source.string(), "Destination : " + bench.destination.string(),
          std::string("Mode : Archive"), std::string("Copiés ou mis à jour : 1"), std::string("Erreurs totales : 1"),
          std::string("DÉTAIL DES ERREURS"), std::string("CONTENU DE LA SOURCE PAR DOSSIER")}) {
        EXPECT_TRUE(contains(report, part)) << part << "\n" << report;
    }
    // The lock is gone with the run.
    EXPECT_FALSE(fs::exists(bench.destination / ".tessarel_verrou"));
}

}  // namespace
