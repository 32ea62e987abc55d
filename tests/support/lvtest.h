// Test helpers shared by every subsystem's tests: temporary folders,
// pseudo-terminal pairs to use as serial lines, and running the real
// program on a pseudo-terminal with a time limit.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace lvtest {

// Path of the built program.
inline const char* program() {
    return LV_PROGRAM;
}

// A fresh folder, removed with everything in it when the object goes.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& path, const std::string& data);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// A pseudo-terminal pair. The slave side is the "device" a program opens by
// name; the master side is the other end of the cable. With raw set both
// ends pass bytes unchanged (no echo, no line discipline).
struct PtyPair {
    int master = -1;
    int slave = -1;
    std::string slave_name;
    explicit PtyPair(bool raw = true);
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    void close_slave();
};

// Two pseudo-terminals joined back to back by a relay thread, like a null
// modem cable: bytes written to a.slave come out of b.slave and back.
struct Cable {
    PtyPair a, b;
    Cable();
    ~Cable();
    Cable(const Cable&) = delete;
    Cable& operator=(const Cable&) = delete;
    const std::string& end_a() const { return a.slave_name; }
    const std::string& end_b() const { return b.slave_name; }

  private:
    int stop_pipe[2] = {-1, -1};
    void* thread = nullptr;
};

struct RunOptions {
    std::string cwd;                        // empty: the current folder
    std::map<std::string, std::string> env; // added to a clean environment
    bool on_pty = true;                     // terminal on stdin/stdout/stderr
    std::string stdin_file;                 // with on_pty false: stdin from this file
    std::string stdout_file;                // with on_pty false: stdout to this file
};

// The program (or any command) running on a pseudo-terminal. Everything
// it writes is collected in output. The destructor kills what still runs.
struct Proc {
    pid_t pid = -1;
    int master = -1;    // terminal master, or the stderr+stdout pipe
    std::string output; // all output seen so far
    int status = -1;    // exit status once ended; 128+signal when killed
    bool ended = false;

    Proc() = default;
    Proc(Proc&& o) noexcept;
    ~Proc();
    Proc(const Proc&) = delete;
    Proc& operator=(const Proc&) = delete;

    // Type text (as keys: "\r" is Return).
    void send(const std::string& keys);
    // Read output until text appears or ms pass; true when it appeared.
    bool expect(const std::string& text, int ms = 20000);
    // Wait for the end, at most ms; then kill. Returns the exit status.
    int wait(int ms = 30000);
    // Send a signal.
    void signal(int sig);
    // Read whatever arrives during ms.
    void drain(int ms);
};

// Start argv[0] (the program when empty) with argv.
Proc spawn(const std::vector<std::string>& args, const RunOptions& opt = {});
// Start the program with the given arguments (argv[0] supplied).
Proc run_lorvet(const std::vector<std::string>& args, const RunOptions& opt = {});

// Processor time (user and system, in clock ticks) a process has used so
// far; -1 when it cannot be read.
long cpu_ticks(pid_t pid);

// Current settings of a terminal as `stty -g` prints them.
std::string stty_g(int fd);

} // namespace lvtest
