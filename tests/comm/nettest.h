// Helpers for the network tests: loopback listeners that play the peer,
// free ports, services started in their own process group (socat, telnetd)
// and stopped with everything they started, and the program's network
// layer set up in the test process with a chosen module.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace nt {

// Where the build put the modules (beside the program) and the test-only ones.
inline std::string module_dir() {
    return LV_BUILD_DIR;
}
inline std::string test_module_dir() {
    return LV_TEST_MODULE_DIR;
}

// A port on 127.0.0.1 (or ::1) that nothing listens on right now.
int free_port(bool v6 = false);
// True once something listens on the port (within ms).
bool wait_listening(int port, int ms, bool v6 = false);
// Whether ::1 can be used on this machine.
bool ipv6_loopback();

// Printable form of bytes for failure messages: <n> for the others.
std::string shown(const std::string& s);

// A scripted peer: listens on the loopback, accepts one connection at a
// time, and sends and reads raw bytes.
struct Peer {
    int lfd = -1;
    int fd = -1;
    int port = 0;
    explicit Peer(int want_port = 0, bool v6 = false);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    bool ok() const { return lfd >= 0; }
    bool accept(int ms = 5000);
    void send(const std::string& bytes);
    // What arrives until marker has arrived (marker included), at most ms.
    std::string read_until(const std::string& marker, int ms = 5000);
    // Everything that arrives during ms.
    std::string read_for(int ms);
    // True when the client has closed (EOF within ms).
    bool sees_close(int ms);
    void hang_up();
};

// A program in a process group of its own, output to a log file. Stopping
// it ends the whole group.
struct Service {
    pid_t pid = -1;
    std::string log;
    Service() = default;
    Service(Service&& o) noexcept;
    Service& operator=(Service&& o) noexcept;
    ~Service();
    void stop();
};
Service start_service(const std::vector<std::string>& argv, const std::string& cwd,
                      const std::map<std::string, std::string>& env, const std::string& log);

// The system's telnetd on 127.0.0.1 behind socat, in dir, running a login
// program of the tests' own: "login: " tester, "Password: " secret (read
// with echo off), "Welcome, tester", then a shell whose prompt is "$ ".
struct Telnetd {
    Service service;
    int port = 0;
    std::string why; // empty when it runs, else what is missing
    explicit Telnetd(const std::string& dir);
    bool ok() const { return why.empty(); }
};

// The program's network layer in this process: the module named (an
// absolute path) is loaded as at start-up, quiet, and the line state reset.
void client_start(const std::string& module_path);
// Back to no connection and no module.
void client_stop();

} // namespace nt
