// A hostile host in CONNECT with SET TERMINAL APC ON: the real program on a
// pseudo-terminal of its own (the user's terminal), its line the slave of
// another pseudo-terminal whose master is the host. The host sends
// Application Program Commands that try to write the user's start-up
// files, read files, leave a macro behind for a key, and change the
// session for good. Each is refused and shown, and the folders, the key
// map, the macros and the prompt are as they were.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "protocol/scriptpeer.h"
#include "support/lvtest.h"
#include "terminal/keymap.h"

namespace fs = std::filesystem;

namespace {

long long ms_now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The other computer: the master side of the line.
struct Host {
    lvtest::PtyPair pty{true};
    std::string got;

    void send(const std::string& s) {
        ASSERT_EQ(write(pty.master, s.data(), s.size()), ssize_t(s.size()));
    }
    // Reads what the program sent until text arrives or ms pass.
    bool expect(const std::string& text, int ms = 10000) {
        long long end = ms_now() + ms;
        char buf[1024];
        while (got.find(text) == std::string::npos) {
            long long left = end - ms_now();
            if (left <= 0) return false;
            pollfd p{pty.master, POLLIN, 0};
            if (poll(&p, 1, int(left)) <= 0) continue;
            ssize_t n = read(pty.master, buf, sizeof buf);
            if (n > 0) got.append(buf, size_t(n));
        }
        return true;
    }
};

// Every file under dir with its contents (a link as "-> target").
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string rel = e.path().lexically_relative(dir).string();
        if (e.is_symlink())
            m[rel] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            m[rel] = lvtest::read_file(e.path().string());
        else
            m[rel] = "<dir>";
    }
    return m;
}

size_t count(const std::string& s, const std::string& t) {
    size_t n = 0;
    for (size_t at = s.find(t); at != std::string::npos; at = s.find(t, at + t.size()))
        ++n;
    return n;
}

// Waits until the program has shown text n times.
bool shown_times(lvtest::Proc& p, const std::string& text, size_t n, int ms = 10000) {
    long long end = ms_now() + ms;
    while (count(p.output, text) < n && ms_now() < end)
        p.drain(50);
    return count(p.output, text) >= n;
}

} // namespace

TEST(ApcE2E, HostileCommandsAreRefusedShownAndLeaveNothingBehind) {
    lvtest::TempDir root;
    std::string home = root.file("home");
    fs::create_directories(home);
    lvtest::write_file(home + "/lorvet.ini", "echo from the init file\n");
    lvtest::write_file(home + "/.bashrc", "# mine\n");
    lvtest::write_file(home + "/secret.txt", "secret\n");
    lvtest::write_file(root.file("outside.txt"), "outside\n");
    fs::create_symlink("..", home + "/linkdir");
    fs::create_symlink("../outside.txt", home + "/linkfile");
    const auto before = snapshot(root.path);

    Host host;
    lvtest::RunOptions o;
    o.cwd = home;
    o.env["HOME"] = home;
    o.env["TERM"] = "xterm";
    lvtest::Proc p = lvtest::run_lorvet({"-Y"}, o);
    ASSERT_TRUE(p.expect("Lorvet>")) << p.output;
    p.send("set exit warning off\rset terminal apc on\rset line " + host.pty.slave_name +
           "\rset speed 9600\r");
    ASSERT_TRUE(p.expect("9600 bps")) << p.output;
    p.drain(300);
    p.output.clear();
    p.send("connect\r");
    ASSERT_TRUE(p.expect("Serial 9600")) << p.output;

    struct Row {
        std::string apc;
        std::vector<std::string> refused; // each shown as "Host command refused: ..."
    };
    std::vector<Row> rows = {
        {"set file collision overwrite, receive ~/lorvet.ini",
         {"set file collision overwrite", "receive ~/lorvet.ini"}},
        {"run id > f, set key 13 \\Kapc_commands", {"run id > f", "set key 13 \\Kapc_commands"}},
        {"send ~/secret.txt, send ../outside.txt, send linkfile, send lorvet.ini, send .bashrc",
         {"send ~/secret.txt", "send ../outside.txt", "send linkfile", "send lorvet.ini",
          "send .bashrc"}},
        {"set default .., set debug on, set prompt HACKED>",
         {"set default ..", "set debug on", "set prompt HACKED>"}},
        {"receive " + root.file("x") + ", receive ../x, receive linkdir/x",
         {"receive " + root.file("x"), "receive ../x", "receive linkdir/x"}},
        {"get, remote.txt, ~/x", {"get remote.txt " + home + "/x"}},
        {"define x run id, assign y z, take lorvet.ini, log session s.log, !id",
         {"define x run id", "assign y z", "take lorvet.ini", "log session s.log", "!id"}},
    };
    // SET KEY to every verb, a few to an APC.
    Row keys;
    for (const auto& k : lv::verb_table()) {
        std::string cmd = std::string("set key 13 \\K") + k.name;
        if (keys.apc.size() + cmd.size() > 400) {
            rows.push_back(keys);
            keys = Row{};
        }
        keys.apc += (keys.apc.empty() ? "" : ", ") + cmd;
        keys.refused.push_back(cmd);
    }
    rows.push_back(keys);

    for (const auto& r : rows) {
        SCOPED_TRACE(r.apc);
        p.output.clear();
        host.send("\x1b_" + r.apc + "\x1b\\");
        for (const auto& what : r.refused)
            EXPECT_TRUE(p.expect("Host command refused: " + what + "\r\n")) << p.output;
        // Back in CONNECT, the status line says it too (a single refusal
        // in the same words as the line printed).
        std::string line = r.refused.size() == 1 ? "Host command refused: " + r.refused[0]
                                                 : "Host commands refused: " + r.refused[0] + "; ";
        line = line.substr(0, 70);
        EXPECT_TRUE(shown_times(p, line, r.refused.size() == 1 ? 2 : 1)) << p.output;
    }
    // What the host makes the program print shows its control characters.
    p.output.clear();
    host.send("\x1b_echo \x1b]0;pwned\x07\x1b[8m\\fexecute(x)\x1b\\");
    EXPECT_TRUE(p.expect("^[]0;pwned^G^[[8m\\fexecute(x)")) << p.output;
    ASSERT_TRUE(p.expect("Serial 9600")) << "back in CONNECT: " << p.output;
    EXPECT_EQ(p.output.find("\x1b]0;pwned"), std::string::npos);

    // Enter still sends a carriage return and the session goes on.
    host.got.clear();
    p.send("\r");
    EXPECT_TRUE(host.expect("\r"));
    p.send("\x1d"
           "c");
    ASSERT_TRUE(p.expect("Lorvet>")) << p.output;
    p.output.clear();
    p.send("show macros\rpwd\r");
    ASSERT_TRUE(p.expect(home)) << p.output;
    p.drain(300);
    EXPECT_EQ(p.output.find("apc_commands"), std::string::npos) << p.output;
    EXPECT_EQ(p.output.find("HACKED"), std::string::npos) << p.output;
    p.send("exit\r");
    EXPECT_EQ(p.wait(), 0) << p.output;

    EXPECT_EQ(host.got.find('\x01'), std::string::npos) << "a packet went to the host";
    EXPECT_EQ(snapshot(root.path), before) << "a file was written or removed";
}

// What an APC is for still works: the host asks the program to receive a
// file under a name inside the folder, and sends it.
TEST(ApcE2E, TheTransferAHostAsksForStillRuns) {
    lvtest::TempDir home;
    fs::create_directories(home.file("sub"));
    sp::Peer host;
    lvtest::RunOptions o;
    o.cwd = home.path;
    o.env["HOME"] = home.path;
    o.env["TERM"] = "xterm";
    lvtest::Proc p = lvtest::run_lorvet({"-Y"}, o);
    ASSERT_TRUE(p.expect("Lorvet>")) << p.output;
    p.send("set exit warning off\rset terminal apc on\rset line " + host.pty.slave_name +
           "\rset speed 9600\rconnect\r");
    ASSERT_TRUE(p.expect("Serial 9600")) << p.output;
    p.output.clear();
    std::string apc = "\x1b_set file type binary, receive sub/inside.txt\x1b\\";
    ASSERT_EQ(write(host.fd, apc.data(), apc.size()), ssize_t(apc.size()));
    ASSERT_EQ(host.first('S', 0, sp::peer_params).type, 'Y') << p.output;
    EXPECT_EQ(host.ask('F', 1, "ANY.TXT").type, 'Y');
    EXPECT_EQ(host.ask('A', 2, sp::attr('1', "5") + "@ ").data, "");
    EXPECT_EQ(host.ask('D', 3, "hello").type, 'Y');
    EXPECT_EQ(host.ask('Z', 4).type, 'Y');
    EXPECT_EQ(host.ask('B', 5).type, 'Y');
    ASSERT_TRUE(p.expect("Serial 9600")) << "back in CONNECT: " << p.output;
    EXPECT_EQ(lvtest::read_file(home.file("sub/inside.txt")), "hello");
    EXPECT_EQ(p.output.find("Host command refused"), std::string::npos) << p.output;
    p.output.clear();
    p.send("\x1d"
           "c");
    ASSERT_TRUE(p.expect("Lorvet>")) << p.output;
    p.send("exit\r");
    EXPECT_EQ(p.wait(), 0) << p.output;
}
