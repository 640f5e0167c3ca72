// The real quillon program, started from a test: its standard output in a
// file, the page address it prints, and its end. Optionally under a descriptor
// limit of its own (set in the child before the program starts), so that a
// test sees the program at a small limit without lowering its own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/ShellSupport.h"
#include "support/TestPaths.h"

extern char** environ;

namespace shell_test {

inline std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The page address in the text printed so far; empty until its line is whole.
inline std::string printedAddress(const std::string& printed) {
    const size_t at = printed.find("http://qln-");
    if (at == std::string::npos) return std::string();
    const size_t end = printed.find_first_of(" \n", at);
    return end == std::string::npos ? std::string() : printed.substr(at, end - at);
}

// The real program, its output in a file; killed if a test leaves it running.
class Program {
public:
    // `descriptors` above 0: the program's descriptor limit, soft and hard.
    // `errorsToo`: its standard error goes to the same file.
    explicit Program(const std::string& dataHome, const std::vector<std::string>& switches = {},
                     rlim_t descriptors = 0, bool errorsToo = false)
        : output_(tempFolder() + "/stdout") {
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry) {
            if (std::string(*entry).compare(0, 14, "XDG_DATA_HOME=") != 0) env.push_back(*entry);
        }
        env.push_back("XDG_DATA_HOME=" + dataHome);
        std::vector<char*> envp;
        for (std::string& entry : env) envp.push_back(&entry[0]);
        envp.push_back(nullptr);
        std::vector<std::string> args = {test_paths::program(), "--gateway-port=0"};
        args.insert(args.end(), switches.begin(), switches.end());
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0) return;
        const rlimit limit = {descriptors, descriptors};
        // Between fork and exec only calls safe in a child of a threaded process.
        pid_ = fork();
        if (pid_ == 0) {
            if (dup2(out, 1) < 0 || (errorsToo && dup2(out, 2) < 0) ||
                (descriptors > 0 && setrlimit(RLIMIT_NOFILE, &limit) != 0))
                _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out);
    }
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    pid_t pid() const { return pid_; }

    // The page address the program prints; empty when none appears in time.
    std::string address(int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string found = printedAddress(readText(output_));
            if (!found.empty()) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::string();
    }

    // Everything the program has printed on standard output (and error, with
    // `errorsToo`) so far.
    std::string printed() const { return readText(output_); }

    // Waits for the program to end; its exit status, or -1 when it did not end in time.
    int wait(int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    std::string output_;
    pid_t pid_ = -1;
};

}  // namespace shell_test
