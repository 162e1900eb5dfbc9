// The built `tessarel` run as a child process on real folders: its exit
// code, its standard output and error, and a way to act while it runs
// (send it a signal once its output shows a given line). POSIX only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli_process {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Finished {
    int exit_code = -1;  // -1: ended by a signal, or not ended within the time given
    std::string out, err;
    std::vector<std::string> out_lines() const {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

// A program with its arguments, started at once; the folders are the test's.
class Child {
public:
    explicit Child(const std::vector<std::string>& command) {
        int out_pipe[2], err_pipe[2];
        if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::dup2(out_pipe[1], STDOUT_FILENO);
            ::dup2(err_pipe[1], STDERR_FILENO);
            ::close(out_pipe[0]);
            ::close(err_pipe[0]);
            ::close(out_pipe[1]);
            ::close(err_pipe[1]);
            std::vector<char*> argv;
            for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        out_fd_ = out_pipe[0];
        err_fd_ = err_pipe[0];
    }
    ~Child() {
        if (!ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0) ::close(out_fd_);
        if (err_fd_ >= 0) ::close(err_fd_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Reads the output until a whole line of stdout satisfies `seen`, or the
    // program ends, or `limit` passes; true when the line came.
    bool wait_for_line(const std::function<bool(const std::string&)>& seen, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            std::size_t start = 0;
            for (std::size_t newline; (newline = result_.out.find('\n', start)) != std::string::npos;
                 start = newline + 1) {
                if (newline >= checked_ && seen(result_.out.substr(start, newline - start))) {
                    checked_ = newline + 1;
                    return true;
                }
            }
            checked_ = start;
            if (!read_some(50)) return false;
        }
        return false;
    }

    // Waits for the end within `limit`, reading everything; exit_code -1 when
    // it did not end (it is then killed) or a signal ended it.
    Finished finish(std::chrono::milliseconds limit = std::chrono::minutes(2)) {
        const auto end = Clock::now() + limit;
        while (out_fd_ >= 0 || err_fd_ >= 0) {
            if (Clock::now() >= end) break;
            read_some(50);
        }
        int status = 0;
        while (Clock::now() < end) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                break;
            }
            ::usleep(10000);
        }
        if (!ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            ended_ = true;
            result_.exit_code = -1;
            return result_;
        }
        result_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result_;
    }

private:
    // Reads what is there within `milliseconds`; false once both pipes ended.
    bool read_some(int milliseconds) {
        std::vector<pollfd> fds;
        if (out_fd_ >= 0) fds.push_back({out_fd_, POLLIN, 0});
        if (err_fd_ >= 0) fds.push_back({err_fd_, POLLIN, 0});
        if (fds.empty()) return false;
        if (::poll(fds.data(), fds.size(), milliseconds) <= 0) return true;
        for (const pollfd& p : fds) {
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            std::string& into = p.fd == out_fd_ ? result_.out : result_.err;
            if (n > 0) {
                into.append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(p.fd);
                (p.fd == out_fd_ ? out_fd_ : err_fd_) = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    bool ended_ = false;
    Finished result_;
    std::size_t checked_ = 0;
};

inline Finished run(const std::vector<std::string>& command,
                    std::chrono::milliseconds limit = std::chrono::minutes(2)) {
    Child child(command);
    return child.finish(limit);
}

// A fresh folder, removed with its content at the end.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "tessarel_cli_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
    }
    ~TempFolder() {
        std::error_code error;
        fs::remove_all(root_, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& root() const { return root_; }
    fs::path operator/(const fs::path& relative) const { return root_ / relative; }

private:
    fs::path root_;
};

inline void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Everything a tree holds, for a byte-exact comparison: each entry's kind,
// size, modification time, permission bits and, for files, content.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    if (!fs::exists(fs::symlink_status(root))) return entries;
    // The root's own time too: a file made and removed there changes it.
    entries["."] = std::to_string(fs::last_write_time(root).time_since_epoch().count());
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::file_status status = it->symlink_status();
        std::ostringstream what;
        what << static_cast<int>(status.type()) << ' ' << static_cast<unsigned>(status.permissions()) << ' '
             << it->last_write_time().time_since_epoch().count();
        if (status.type() == fs::file_type::regular) what << ' ' << read_file(it->path());
        entries[fs::relative(it->path(), root).generic_string()] = what.str();
    }
    return entries;
}

}  // namespace cli_process
