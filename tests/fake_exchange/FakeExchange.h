// Test helper: runs the fake exchange (fake_exchange.py beside this file) as a
// child process for the life of one object, scripts its replies and reads back
// what it received.
//
// start() makes a private temporary folder, starts the server there (it makes a
// throwaway CA and server certificates with the `openssl` command), and waits
// for its "READY" line. stop() (also run by the destructor) closes the control
// pipe, which ends the server, waits for it, kills it if it lingers, and
// removes the folder. A test process that dies also closes the pipe, so no
// server outlives its test.
//
// Threads: one object is driven by one thread; the server itself serves any
// number of client threads at once.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/TestPaths.h"

extern char** environ;

// One request as the fake exchange received it.
struct FakeRequest {
    std::string listener;  // the listener's name ("plain", "tls", ...)
    int connection = 0;    // the connection it came on (numbered across the server)
    std::string sni;       // the TLS server name the client sent; empty for none or plain
    std::string method;
    std::string target;  // path and query as sent
    std::string version;
    std::string head;  // the request line and header lines exactly as sent, with the empty line
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed

    // The first header of that name (any case); empty when absent.
    std::string header(const std::string& name) const {
        for (const auto& entry : headers) {
            if (strcasecmp(entry.first.c_str(), name.c_str()) == 0) return entry.second;
        }
        return std::string();
    }
    int headerCount(const std::string& name) const {
        int count = 0;
        for (const auto& entry : headers) count += strcasecmp(entry.first.c_str(), name.c_str()) == 0;
        return count;
    }
};

class FakeExchange {
public:
    static constexpr int kStartTimeoutMs = 60000;
    static constexpr int kCommandTimeoutMs = 30000;

    FakeExchange() = default;
    FakeExchange(const FakeExchange&) = delete;
    FakeExchange& operator=(const FakeExchange&) = delete;
    ~FakeExchange() { stop(); }

    // Starts the server with its default listeners "plain" (HTTP) and "tls"
    // (HTTPS, certificate for localhost and 127.0.0.1 from the trusted test CA).
    bool start(std::string* error = nullptr) {
        std::string problem;
        const bool ok = launch(problem);
        if (!ok) {
            stop();
            if (error) *error = problem;
        }
        return ok;
    }

    void stop() {
        if (toChild != -1) ::close(toChild);
        toChild = -1;
        if (pid > 0) {
            int status = 0;
            bool ended = false;
            for (int i = 0; i < 200 && !ended; ++i) {
                ended = ::waitpid(pid, &status, WNOHANG) == pid;
                if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!ended) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
        }
        pid = -1;
        if (fromChild != -1) ::close(fromChild);
        fromChild = -1;
        if (!dir.empty()) {
            nftw(
                dir.c_str(), [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); },
                16, FTW_DEPTH | FTW_PHYS);
        }
        dir.clear();
        ports.clear();
    }

    bool running() const { return pid > 0; }
    // The trusted test CA's PEM file (what QLN_CA_FILE should name).
    const std::string& caFile() const { return ca; }
    const std::string& workDir() const { return dir; }
    // Port of a listener; -1 when there is none of that name.
    int port(const std::string& listener) const {
        auto it = ports.find(listener);
        return it == ports.end() ? -1 : it->second;
    }
    // "<scheme>localhost:<port>" for a listener, e.g. url("tls", "https://").
    std::string url(const std::string& listener, const std::string& scheme) const {
        return scheme + "localhost:" + std::to_string(port(listener));
    }

    // Opens another listener: kind "plain", "silent" (never answers), "tls", "tls-rsa" (RSA 3072 key, for
    // TLS 1.2 RSA cipher suites), "tls-rogue" (certificate from a CA nobody
    // trusts) or "tls-wronghost" (trusted CA, certificate for wrong.invalid).
    // Returns its port, or -1.
    int listen(const std::string& name, const std::string& kind) {
        const std::string reply = command("listen " + name + " " + kind);
        if (reply.compare(0, 3, "OK ") != 0) return -1;
        const int number = std::atoi(reply.c_str() + 3);
        ports[name] = number;
        return number;
    }

    // Adds a scripted reply (a JSON object, see README.md); true when accepted.
    bool script(const std::string& json) { return command("script " + json) == "OK"; }
    // Forgets the recorded requests and the scripts not yet used.
    bool clear() { return command("clear") == "OK"; }
    // Waits until at least `count` requests have arrived; returns how many have.
    int waitForRequests(int count, int timeoutMs) {
        const std::string reply = command("wait " + std::to_string(count) + " " + std::to_string(timeoutMs));
        return reply.compare(0, 3, "OK ") == 0 ? std::atoi(reply.c_str() + 3) : -1;
    }

    // Every request received so far, in order of arrival.
    std::vector<FakeRequest> requests() {
        std::vector<FakeRequest> all;
        if (!sendLine("requests")) return all;
        std::string line;
        while (readLine(line, kCommandTimeoutMs) && line.compare(0, 8, "REQUEST ") == 0) {
            const int fieldCount = std::atoi(line.c_str() + 8);
            std::vector<std::string> fields;
            for (int i = 0; i < fieldCount; ++i) {
                std::string field;
                if (!readField(field)) return all;
                fields.push_back(std::move(field));
            }
            if (fields.size() < 8) return all;
            FakeRequest request;
            request.listener = fields[0];
            request.connection = std::atoi(fields[1].c_str());
            request.sni = fields[2];
            request.method = fields[3];
            request.target = fields[4];
            request.version = fields[5];
            request.head = fields[6];
            request.body = fields[7];
            for (size_t i = 8; i + 1 < fields.size(); i += 2)
                request.headers.emplace_back(fields[i], fields[i + 1]);
            all.push_back(std::move(request));
        }
        return all;
    }

    // Points the configuration's variables at this server: QLN_CA_FILE at its CA,
    // and the identity, REST, navigation and cloud URLs at its "tls" listener.
    // The caller reloads the configuration afterwards.
    void exportEnvironment() const {
        const std::string base = url("tls", "https://");
        setenv("QLN_CA_FILE", ca.c_str(), 1);
        setenv("QLN_IDENTITY_URL", base.c_str(), 1);
        setenv("QLN_API_URL", base.c_str(), 1);
        setenv("QLN_NAVIGATION_URL", (base + "/exchange/betting/rest/v1/en/navigation/menu.json").c_str(), 1);
        setenv("QLN_CLOUD_URL", base.c_str(), 1);
    }

private:
    bool launch(std::string& problem) {
        // A write to a server that has died must fail, not end the test with SIGPIPE.
        signal(SIGPIPE, SIG_IGN);
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qln-fake-exchange-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) {
            problem = "cannot make a temporary folder";
            return false;
        }
        dir = buffer.data();

        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0) {
            problem = "pipe failed";
            return false;
        }
        if (pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            problem = "pipe failed";
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string script = test_paths::fakeExchange() + "/fake_exchange.py";
        const std::string python = test_paths::python();
        std::vector<std::string> args = {python, "-u", script, "--workdir", dir};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        const int spawned = posix_spawnp(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toChild = in[1];
        fromChild = out[0];
        if (spawned != 0) {
            pid = -1;
            problem = std::string("cannot start " + python + ": ") + std::strerror(spawned);
            return false;
        }

        std::string line;
        if (!readLine(line, kStartTimeoutMs) || line.compare(0, 6, "READY ") != 0) {
            problem = "the fake exchange did not start: " + line;
            return false;
        }
        // "READY ca=<file> <name>=<port> ..."
        size_t at = 6;
        while (at < line.size()) {
            size_t end = line.find(' ', at);
            if (end == std::string::npos) end = line.size();
            const std::string item = line.substr(at, end - at);
            const size_t equals = item.find('=');
            if (equals != std::string::npos) {
                const std::string name = item.substr(0, equals);
                const std::string value = item.substr(equals + 1);
                if (name == "ca")
                    ca = value;
                else
                    ports[name] = std::atoi(value.c_str());
            }
            at = end + 1;
        }
        if (ca.empty() || port("plain") <= 0 || port("tls") <= 0) {
            problem = "the fake exchange's READY line is incomplete: " + line;
            return false;
        }
        return true;
    }

    bool sendLine(const std::string& line) {
        if (toChild == -1) return false;
        const std::string data = line + "\n";
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(toChild, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

    std::string command(const std::string& line) {
        std::string reply;
        if (!sendLine(line) || !readLine(reply, kCommandTimeoutMs)) return "ERR no answer";
        return reply;
    }

    // Fills `pending` until it holds `count` bytes; false on time-out or end.
    bool fill(size_t count, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (pending.size() < count) {
            if (fromChild == -1) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd entry{fromChild, POLLIN, 0};
            const int ready = ::poll(&entry, 1, int(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            char chunk[65536];
            const ssize_t n = ::read(fromChild, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            pending.append(chunk, size_t(n));
        }
        return true;
    }

    bool readLine(std::string& line, int timeoutMs) {
        line.clear();
        size_t end;
        while ((end = pending.find('\n')) == std::string::npos) {
            if (!fill(pending.size() + 1, timeoutMs)) return false;
        }
        line = pending.substr(0, end);
        pending.erase(0, end + 1);
        return true;
    }

    // One "<length>:<bytes>\n" field.
    bool readField(std::string& field) {
        size_t colon;
        while ((colon = pending.find(':')) == std::string::npos) {
            if (!fill(pending.size() + 1, kCommandTimeoutMs)) return false;
        }
        const size_t length = size_t(std::strtoul(pending.substr(0, colon).c_str(), nullptr, 10));
        if (!fill(colon + 1 + length + 1, kCommandTimeoutMs)) return false;
        field = pending.substr(colon + 1, length);
        pending.erase(0, colon + 1 + length + 1);
        return true;
    }

    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
    std::string dir;
    std::string ca;
    std::map<std::string, int> ports;
    std::string pending;
};
