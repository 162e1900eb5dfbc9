// The built tessarel.exe on real folders under Windows: a clean run, wrong
// arguments, a destination whose lock another run holds, and a dry run that
// changes nothing. The program is the one built beside these tests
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

fs::path program() {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // build\tests\cli\cli_tests.exe -> build\app\tessarel.exe
    return fs::path(std::wstring(buffer, length)).parent_path().parent_path().parent_path() / "app" / "tessarel.exe";
}

std::wstring quoted(const std::wstring& argument) {
    std::wstring out = L"\"";
    for (const wchar_t c : argument) {
        if (c == L'"') out += L'\\';
        out += c;
    }
    return out + L"\"";
}

struct Finished {
    DWORD exit_code = 0xFFFFFFFF;
    std::string out, err;
};

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Runs the program with its output in two files of `folder`.
Finished run(const std::vector<std::wstring>& arguments, const fs::path& folder) {
    std::wstring command = quoted(program().wstring());
    for (const std::wstring& argument : arguments) command += L" " + quoted(argument);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const fs::path out_path = folder / "out.txt", err_path = folder / "err.txt";
    HANDLE out = CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileW(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = err;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    Finished finished;
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        WaitForSingleObject(process.hProcess, 120000);
        GetExitCodeProcess(process.hProcess, &finished.exit_code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(out);
    CloseHandle(err);
    finished.out = read_all(out_path);
    finished.err = read_all(err_path);
    return finished;
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::map<std::wstring, std::string> snapshot(const fs::path& root) {
    std::map<std::wstring, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string what = std::to_string(entry.last_write_time().time_since_epoch().count());
        if (entry.is_regular_file()) what += " " + read_all(entry.path());
        entries[fs::relative(entry.path(), root).wstring()] = what;
    }
    return entries;
}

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
    EXPECT_FALSE(fs::exists(bench.destination / ".tessarel_verrou"));
}

TEST(CliWindows, WrongArgumentsGive64) {
    Bench bench;
    const Finished done = run({L"archive", bench.source.wstring()}, bench.output);
    EXPECT_EQ(done.exit_code, 64u);
    EXPECT_NE(done.err.find("tessarel"), std::string::npos);
}

TEST(CliWindows, HeldLockRefusesWith5AndTouchesNothing) {
    Bench bench;
    auto lock = tessarel_backup::DestinationLock::acquire(bench.destination, "KVO Tessarel");
    const auto before = snapshot(bench.destination);
    const Finished done = run({L"archive", bench.source.wstring(), bench.destination.wstring()}, bench.output);
    EXPECT_EQ(done.exit_code, 5u) << done.out << done.err;
    EXPECT_NE(done.err.find("KVO Tessarel"), std::string::npos) << done.err;
    EXPECT_EQ(snapshot(bench.destination), before);
}

TEST(CliWindows, DryRunChangesNothing) {
    Bench bench;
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

}  // namespace
