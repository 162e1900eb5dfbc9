// The built tessarel.exe on real folders under Windows: a clean run, wrong
// arguments, a destination whose lock another run holds, a dry run that
// changes nothing, and versions kept, listed and restored. The program is the one built beside these tests
// (app\tessarel.exe of the same build).

#include <destination_lock.hpp>

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// GetModuleFileNameW with a null module gives the path of the running test executable; three
// parent_path steps climb from that file to the build folder, and the program is looked for under
// app there.
fs::path program() {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // build\tests\cli\cli_tests.exe -> build\app\tessarel.exe
    return fs::path(std::wstring(buffer, length)).parent_path().parent_path().parent_path() / "app" / "tessarel.exe";
}

// Wraps the argument in double quotes and puts a backslash before each inner quote, so the child's
// command-line parsing gives back one argument even with spaces: a"b becomes "a\"b".
std::wstring quoted(const std::wstring& argument) {
    std::wstring out = L"\"";
    for (const wchar_t c : argument) {
        if (c == L'"') out += L'\\';
        out += c;
    }
    return out + L"\"";
}

// exit_code starts at 0xFFFFFFFF, so if the process never starts it matches none of the expected
// codes (0, 4, 5, 64) and the test fails.
struct Finished {
    DWORD exit_code = 0xFFFFFFFF;
    std::string out, err;
};

std::string read_all(const fs::path& path) {
    // Binary mode keeps the bytes as written, with no newline translation, so comparisons with
    // expected text are exact.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Runs the program with its output in two files of `folder`.
Finished run(const std::vector<std::wstring>& arguments, const fs::path& folder) {
    // The program path comes first and each argument is quoted separately, so paths like "source
    // été" arrive whole.
    std::wstring command = quoted(program().wstring());
    for (const std::wstring& argument : arguments) command += L" " + quoted(argument);
    // The TRUE inherit flag lets the child receive the two file handles created with these
    // attributes.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const fs::path out_path = folder / "out.txt", err_path = folder / "err.txt";
    // CREATE_ALWAYS empties any out.txt or err.txt left by an earlier run in the same folder,
    // since one test calls run several times with one output folder.
    HANDLE out = CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileW(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // STARTF_USESTDHANDLES makes the child use the three handles set here instead of the console.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = err;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    Finished finished;
    // bInheritHandles is TRUE; the output and error handles reach the child only through it.
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        // The wait is at most 120 seconds; the exit code is read only after it.
        WaitForSingleObject(process.hProcess, 120000);
        GetExitCodeProcess(process.hProcess, &finished.exit_code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    // The files are read only after the child has finished and our handles are closed, so they
    // hold everything it wrote.
    CloseHandle(out);
    CloseHandle(err);
    finished.out = read_all(out_path);
    finished.err = read_all(err_path);
    return finished;
}

void write_file(const fs::path& path, const std::string& bytes) {
    // Parent folders are created first, so nested paths such as dossier\photo é.jpg can be written
    // directly.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Maps each entry below root, folders included, to its last write time, plus the bytes of regular
// files. Two equal snapshots mean nothing was added, removed, rewritten or re-timestamped.
std::map<std::wstring, std::string> snapshot(const fs::path& root) {
    std::map<std::wstring, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string what = std::to_string(entry.last_write_time().time_since_epoch().count());
        if (entry.is_regular_file()) what += " " + read_all(entry.path());
        entries[fs::relative(entry.path(), root).wstring()] = what;
    }
    return entries;
}

// Each bench is a new folder under the temp directory, named from a steady_clock count. The source
// name holds a space and accented letters, to test wide paths and quoting.
struct Bench {
    fs::path root, source, destination, output;
    Bench() {
        root = fs::temp_directory_path() /
               ("tessarel_cli_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        source = root / L"source été";
        destination = root / L"destination";
        output = root / L"sorties";
        fs::create_directories(source);
        fs::create_directories(destination);
        fs::create_directories(output);
        write_file(source / "a.txt", "alpha");
        write_file(source / L"dossier" / L"photo é.jpg", "beta");
    }
    ~Bench() {
        // remove_all reports through error_code, so a failed cleanup cannot throw from the
        // destructor.
        std::error_code error;
        fs::remove_all(root, error);
    }
};

TEST(CliWindows, CleanRunCopiesAndSaysSo) {
    Bench bench;
    const Finished done = run({L"archive", bench.source.wstring(), bench.destination.wstring()}, bench.output);
    EXPECT_EQ(done.exit_code, 0u) << done.out << done.err;
    EXPECT_EQ(read_all(bench.destination / L"dossier" / L"photo é.jpg"), "beta");
    EXPECT_NE(done.out.find("Archivage terminé sans erreur."), std::string::npos) << done.out;
    // A finished run leaves no lock file in the destination.
    EXPECT_FALSE(fs::exists(bench.destination / ".tessarel_verrou"));
}

TEST(CliWindows, WrongArgumentsGive64) {
    Bench bench;
    // Only the source is given, so the program must exit with 64 and name itself on stderr.
    const Finished done = run({L"archive", bench.source.wstring()}, bench.output);
    EXPECT_EQ(done.exit_code, 64u);
    EXPECT_NE(done.err.find("tessarel"), std::string::npos);
}

TEST(CliWindows, HeldLockRefusesWith5AndTouchesNothing) {
    Bench bench;
    // The lock is held by this test process under a holder name, which the refused run must
    // report. The snapshot is taken after acquiring, so the lock file is part of "before".
    auto lock = tessarel_backup::DestinationLock::acquire(bench.destination, "KVO Tessarel");
    const auto before = snapshot(bench.destination);
    const Finished done = run({L"archive", bench.source.wstring(), bench.destination.wstring()}, bench.output);
    EXPECT_EQ(done.exit_code, 5u) << done.out << done.err;
    EXPECT_NE(done.err.find("KVO Tessarel"), std::string::npos) << done.err;
    EXPECT_EQ(snapshot(bench.destination), before);
}

TEST(CliWindows, DryRunChangesNothing) {
    Bench bench;
    // vieux.txt exists only in the destination, so a real mirror would delete it; --max-deletions
    // 1 allows exactly that one deletion. The dry run must list it and change nothing.
    write_file(bench.destination / "vieux.txt", "x");
    const auto source = snapshot(bench.source);
    const auto destination = snapshot(bench.destination);
    const Finished done =
        run({L"mirror", bench.source.wstring(), bench.destination.wstring(), L"--dry-run", L"--max-deletions", L"1"},
            bench.output);
    EXPECT_EQ(done.exit_code, 0u) << done.out << done.err;
    EXPECT_NE(done.out.find("À SUPPRIMER — vieux.txt"), std::string::npos) << done.out;
    EXPECT_EQ(snapshot(bench.source), source);
    EXPECT_EQ(snapshot(bench.destination), destination);
}

// The files below root, by relative path: their bytes.
std::map<std::wstring, std::string> files_of(const fs::path& root) {
    // A missing root gives an empty map, so a target that was never created compares as empty.
    std::map<std::wstring, std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).wstring()] = read_all(entry.path());
    return files;
}

// A mirror with --versions over a destination holding old files: the run
// that kept them, by its folder's name.
std::wstring kept_run(const Bench& bench) {
    // The destination holds two files that differ from the source and one letter absent from it.
    // The mirror should replace the two and delete the letter, keeping three old files. The name
    // returned is the last entry in .tessarel_versions, or empty if that folder is missing.
    write_file(bench.destination / "a.txt", "alpha, the old one");
    write_file(bench.destination / L"dossier" / L"photo é.jpg", "the old photo");
    write_file(bench.destination / L"lettres" / L"lettre à garder.txt", "the only copy");
    const Finished done = run({L"mirror", bench.source.wstring(), bench.destination.wstring(), L"--max-deletions", L"5",
                               L"--versions", L"30", L"--no-report"},
                              bench.output);
    EXPECT_EQ(done.exit_code, 0u) << done.out << done.err;
    std::wstring name;
    const fs::path versions = bench.destination / ".tessarel_versions";
    if (fs::is_directory(versions))
        for (const auto& entry : fs::directory_iterator(versions)) name = entry.path().filename().wstring();
    return name;
}

TEST(CliWindows, VersionsAreKeptListedAndRestoredByteForByte) {
    Bench bench;
    const std::wstring name = kept_run(bench);
    ASSERT_FALSE(name.empty());
    const fs::path kept = bench.destination / ".tessarel_versions" / name;
    EXPECT_EQ(read_all(kept / "a.txt"), "alpha, the old one");
    EXPECT_EQ(read_all(kept / L"lettres" / L"lettre à garder.txt"), "the only copy");
    EXPECT_EQ(read_all(bench.destination / "a.txt"), "alpha");

    const Finished listed = run({L"versions", bench.destination.wstring()}, bench.output);
    EXPECT_EQ(listed.exit_code, 0u) << listed.err;
    // Three files are expected in the listing: the two replaced and the one deleted.
    EXPECT_NE(listed.out.find(" — 3 fichier(s) — "), std::string::npos) << listed.out;

    const fs::path target = bench.root / L"Restauration é";
    const Finished restored =
        run({L"restore", bench.destination.wstring(), L"--run", name, L"--to", target.wstring()}, bench.output);
    EXPECT_EQ(restored.exit_code, 0u) << restored.out << restored.err;
    EXPECT_EQ(files_of(target), files_of(kept));
    EXPECT_FALSE(fs::exists(target / ".tessarel_verrou"));
    EXPECT_FALSE(fs::exists(bench.destination / ".tessarel_verrou"));
}

TEST(CliWindows, RestoreOverExistingFilesNeedsOverwrite) {
    Bench bench;
    const std::wstring name = kept_run(bench);
    ASSERT_FALSE(name.empty());
    const fs::path target = bench.root / L"cible";
    // The target already holds a file at a path the run kept, so the first restore must stop with
    // 4 and leave the target unchanged.
    write_file(target / L"dossier" / L"photo é.jpg", "mine");
    const auto before = snapshot(target);
    const Finished refused =
        run({L"restore", bench.destination.wstring(), L"--run", name, L"--to", target.wstring()}, bench.output);
    EXPECT_EQ(refused.exit_code, 4u) << refused.out << refused.err;
    EXPECT_EQ(snapshot(target), before);
    // Only dossier is chosen, so with --overwrite the photo is replaced and a.txt is not restored.
    const Finished replaced = run({L"restore", bench.destination.wstring(), L"--run", name, L"dossier", L"--to",
                                   target.wstring(), L"--overwrite"},
                                  bench.output);
    EXPECT_EQ(replaced.exit_code, 0u) << replaced.out << replaced.err;
    EXPECT_EQ(read_all(target / L"dossier" / L"photo é.jpg"), "the old photo");
    EXPECT_FALSE(fs::exists(target / "a.txt"));
}

TEST(CliWindows, RestoreRefusesBadAndUnknownRuns) {
    Bench bench;
    const std::wstring name = kept_run(bench);
    const fs::path target = bench.root / L"cible";
    // Names that lead out of the versions folder are usage errors (64). A well-formed name that
    // was never kept is refused with 5. In every case the target is never created.
    const std::pair<std::wstring, DWORD> cases[] = {
        {L"..\\x", 64u}, {name + L"\\..", 64u}, {L"2001-02-03_04-05-06", 5u}};
    for (const auto& [run_name, code] : cases) {
        const Finished done =
            run({L"restore", bench.destination.wstring(), L"--run", run_name, L"--to", target.wstring()}, bench.output);
        EXPECT_EQ(done.exit_code, code) << done.out << done.err;
        EXPECT_FALSE(fs::exists(target));
    }
}

}  // namespace
