// The program over TCP as a user runs it: which socket module it loads
// (and what it says when it cannot), SET HOST, TELNET and -j at the prompt
// and on the command line, and files crossing to and from a copy of the
// program serving behind a socat listener.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "lvtest.h"
#include "nettest.h"

using namespace lvtest;
namespace fs = std::filesystem;

namespace {

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(rng() & 0xFF);
    return s;
}

std::string all_bytes() {
    std::string s;
    for (int k = 0; k < 30; ++k)
        for (int b = 0; b < 256; ++b)
            s += char((b * 7 + k) & 0xFF);
    return s;
}

// The program at the prompt on a pseudo-terminal; commands typed one by
// one, the output of each kept.
struct Prompt {
    Proc p;
    Prompt(const std::vector<std::string>& args, const RunOptions& opt,
           const std::string& program = "")
        : p(start(args, opt, program)) {
        EXPECT_TRUE(p.expect("Lorvet>")) << p.output;
    }
    static Proc start(const std::vector<std::string>& args, const RunOptions& opt,
                      const std::string& program) {
        std::vector<std::string> a = {program.empty() ? lvtest::program() : program, "-Y"};
        a.insert(a.end(), args.begin(), args.end());
        RunOptions o = opt;
        if (!o.env.count("LV_LINE")) o.env["LV_LINE"] = "";
        if (!o.env.count("HOME")) o.env["HOME"] = o.cwd.empty() ? "/nonexistent" : o.cwd;
        return spawn(a, o);
    }
    // Output of one command, up to the next prompt.
    std::string run(const std::string& cmd, int ms = 60000) {
        p.output.clear();
        // Ctrl-U first: after a command the parser refused, the prompt
        // offers that command again.
        p.send("\x15" + cmd + "\r");
        EXPECT_TRUE(p.expect("Lorvet>", ms)) << cmd << ": " << p.output;
        return p.output;
    }
    ~Prompt() {
        p.send("set exit warning off\rexit\r");
        p.wait(5000);
    }
};

bool has(const std::string& out, const std::string& text) {
    return out.find(text) != std::string::npos;
}

// A copy of the program serving files on a socat listener, one server per
// connection, on the program's own terminal (remote mode).
struct Server {
    TempDir dir;
    int port = 0;
    nt::Service svc;
    explicit Server(bool v6 = false) {
        port = nt::free_port(v6);
        std::string listen = std::string(v6 ? "TCP6-LISTEN:" : "TCP-LISTEN:") +
                             std::to_string(port) + (v6 ? ",bind=[::1]" : ",bind=127.0.0.1") +
                             ",reuseaddr,fork";
        // Long packets and a window: the transfers are not held up by a round
        // trip per 90 bytes on a busy machine.
        std::string exec = std::string("EXEC:") + lvtest::program() +
                           " -Y -e 4000 -v 4 -x,pty,raw,echo=0,setsid,ctty";
        svc = nt::start_service({"/usr/bin/socat", listen, exec}, dir.path,
                                {{"LV_LINE", ""}, {"HOME", dir.path}}, dir.file("socat.log"));
        EXPECT_TRUE(nt::wait_listening(port, 5000, v6)) << "socat did not listen";
    }
};

} // namespace

TEST(NetModules, EachModuleLoadsByNameAndTheDefaultIsTaken) {
    struct Row {
        std::string env;
        std::string description;
    } rows[] = {
        {"", "TCP/IP: LVO16F13.so = 16-bit FTP PC/TCP 1.3 interface on Linux sockets"},
        {"LVO16I12.so", "TCP/IP: LVTCPIPDLL=LVO16I12.so"},
        {"LVO16F13.so", "TCP/IP: LVTCPIPDLL=LVO16F13.so"},
        {"LVO32I12.so", "TCP/IP: LVTCPIPDLL=LVO32I12.so"},
        {"LVO32I20.so", "TCP/IP: LVTCPIPDLL=LVO32I20.so"},
        {nt::module_dir() + "/LVO32I20.so",
         "TCP/IP: LVTCPIPDLL=" + nt::module_dir() + "/LVO32I20.so"},
        // Not there: the defaults are tried.
        {"NOSUCH.so", "TCP/IP: LVO16F13.so = 16-bit FTP PC/TCP 1.3 interface on Linux sockets"},
        {nt::test_module_dir() + "/lvsock_noselect.so",
         "TCP/IP: LVTCPIPDLL=" + nt::test_module_dir() +
             "/lvsock_noselect.so - ERROR: Missing Entry Points"},
        {nt::test_module_dir() + "/lvsock_initfails.so",
         "TCP/IP: LVTCPIPDLL=" + nt::test_module_dir() +
             "/lvsock_initfails.so - ERROR: Initialization Failed"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.env);
        RunOptions o;
        if (!r.env.empty()) o.env["LVTCPIPDLL"] = r.env;
        Prompt pr({}, o);
        std::string out = pr.run("show network");
        EXPECT_TRUE(has(out, r.description + "\r\n")) << out;
        bool usable = !has(r.description, "ERROR");
        EXPECT_TRUE(
            has(pr.run("check network"), usable ? " network available" : " network not available"));
        if (!usable) {
            EXPECT_TRUE(has(pr.run("set host 127.0.0.1 23"), "?Network type not supported"));
        }
    }
}

TEST(NetModules, WithoutAnyModuleTheNetworkIsReportedMissing) {
    // The program alone in a folder: no module beside it or in ../lib.
    TempDir dir;
    std::string copy = dir.file("bin/lorvet16");
    fs::create_directories(dir.file("bin"));
    fs::copy_file(lvtest::program(), copy);
    RunOptions o;
    o.cwd = dir.path;
    Prompt pr({}, o, copy);
    std::string out = pr.run("show network");
    EXPECT_TRUE(has(out, "TCP/IP: not available (no TCP/IP DLL found)")) << out;
    EXPECT_TRUE(has(out, "Network type for SET HOST: none")) << out;
    EXPECT_TRUE(has(pr.run("check network"), " network not available"));
    EXPECT_TRUE(has(pr.run("set host 127.0.0.1"), "?Network type not supported"));
    EXPECT_TRUE(
        has(pr.run("set network tcp/ip"), "?Sorry, TCP/IP is not available on this system."));
    EXPECT_TRUE(
        has(pr.run("set network decnet"), "?Sorry, DECnet is not available on this system."));
    Proc j = spawn({copy, "-Y", "-j", "127.0.0.1:23"}, o);
    EXPECT_EQ(j.wait(10000), 1);
    EXPECT_TRUE(has(j.output, "can't open host connection")) << j.output;
}

TEST(NetModules, InstalledCopyFindsItsModules) {
    TempDir dir;
    RunOptions plain;
    plain.on_pty = false;
    Proc inst = spawn({LV_CMAKE, "--install", LV_BUILD_DIR, "--prefix", dir.path}, plain);
    ASSERT_EQ(inst.wait(60000), 0) << inst.output;
    for (const char* m : {"LVO16I12", "LVO16F13", "LVO32I12", "LVO32I20"})
        EXPECT_TRUE(file_exists(dir.file(std::string("lib/lorvet16/") + m + ".so"))) << m;
    RunOptions o;
    o.cwd = dir.path;
    Prompt pr({}, o, dir.file("bin/lorvet16"));
    std::string out = pr.run("show network");
    EXPECT_TRUE(has(out, " Module: " + dir.file("lib/lorvet16/LVO16F13.so") + "\r\n")) << out;
    EXPECT_TRUE(has(pr.run("check network"), " network available"));
}

TEST(NetConnections, AtThePromptSetHostTelnetAndTheirFailures) {
    Server srv;
    TempDir cdir;
    write_file(cdir.file("all.bin"), all_bytes());
    RunOptions o;
    o.cwd = cdir.path;
    Prompt pr({}, o);
    // The server may not have hung up yet when SET HOST closes below.
    pr.run("set exit warning off");
    int closed = nt::free_port();
    struct Row {
        std::string cmd;
        std::vector<std::string> says;
    } failures[] = {
        {"set host 127.0.0.1 nosuchservice",
         {"Cannot find port for service nosuchservice",
          "Sorry, can't open connection: 127.0.0.1:nosuchservice"}},
        {"set host no-such-host.invalid 23",
         {"Can't get address for no-such-host.invalid",
          "Sorry, can't open connection: no-such-host.invalid:23"}},
        {"set host 127.0.0.1 " + std::to_string(closed),
         {" Trying 127.0.0.1...", "Sorry, can't open connection: 127.0.0.1:" +
                                      std::to_string(closed) + ": Connection refused"}},
        {"telnet", {"?Host name or address required"}},
        {"set host", {"?Host name or address required"}},
    };
    for (const auto& r : failures) {
        std::string out = pr.run(r.cmd);
        for (const auto& s : r.says)
            EXPECT_TRUE(has(out, s)) << r.cmd << ": " << out;
    }
    EXPECT_TRUE(has(pr.run("show network"), "No network connection"));

    std::string out = pr.run("set host 127.0.0.1 " + std::to_string(srv.port));
    EXPECT_TRUE(has(out, " Trying 127.0.0.1...")) << out;
    out = pr.run("show network");
    EXPECT_TRUE(has(out, "Connected to: 127.0.0.1:" + std::to_string(srv.port) +
                             " (127.0.0.1 port " + std::to_string(srv.port) + "), TELNET"))
        << out;
    // The TELNET connection keeps IAC and CR prefixed whatever is asked.
    out = pr.run("set control-character unprefixed all");
    EXPECT_TRUE(has(out, " TELNET IAC = 255, CR = 13, not affected.")) << out;
    out = pr.run("set speed 9600");
    EXPECT_TRUE(has(out, "?Speed cannot be set for network connections")) << out;
    pr.run("set file type binary");
    out = pr.run("send all.bin", 120000);
    EXPECT_TRUE(has(out, "[OK]")) << out;
    pr.run("finish");
    EXPECT_TRUE(read_file(srv.dir.file("all.bin")) == all_bytes());
    // The server ended, so the connection did; reading finds that out, and
    // SET HOST alone then leaves it all the same.
    pr.run("input 20 NEVER", 30000);
    out = pr.run("show network");
    EXPECT_TRUE(has(out, "Connection to 127.0.0.1:" + std::to_string(srv.port) + " closed")) << out;
    out = pr.run("set host");
    EXPECT_TRUE(has(out, " Closing connection")) << out;
    EXPECT_TRUE(has(pr.run("show network"), "No network connection"));

    // TELNET opens the connection, then goes on to CONNECT, where the
    // server's greeting shows; the escape character and C come back.
    pr.p.output.clear();
    pr.p.send("\x15telnet 127.0.0.1 " + std::to_string(srv.port) + "\r");
    EXPECT_TRUE(pr.p.expect("TELNET")) << pr.p.output; // the status line
    EXPECT_TRUE(pr.p.expect("READY")) << pr.p.output;
    EXPECT_TRUE(has(pr.p.output, " Trying 127.0.0.1...")) << pr.p.output;
    pr.p.output.clear();
    pr.p.send("\x1D"
              "c");
    EXPECT_TRUE(pr.p.expect("Lorvet>")) << pr.p.output;
    EXPECT_TRUE(has(pr.run("show network"), "Connected to: 127.0.0.1:"));
}

TEST(NetConnections, CommandLineTransfersBothWays) {
    Server srv;
    TempDir cdir;
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "text line " + std::to_string(i) + "\twith a tab\n";
    write_file(cdir.file("up.bin"), all_bytes() + random_bytes(60000, 1));
    write_file(cdir.file("up.txt"), text);
    write_file(srv.dir.file("down.bin"), random_bytes(60000, 2) + all_bytes());
    RunOptions o;
    o.cwd = cdir.path;
    std::string host = "127.0.0.1:" + std::to_string(srv.port);
    struct Step {
        std::vector<std::string> args;
    } steps[] = {
        {{"-i", "-s", "up.bin"}},
        {{"-s", "up.txt"}},
        {{"-i", "-g", "down.bin"}},
        {{"-f"}},
    };
    for (const auto& s : steps) {
        std::vector<std::string> a = {"-Y", "-e", "4000", "-v", "4", "-j", host};
        a.insert(a.end(), s.args.begin(), s.args.end());
        Proc p = run_lorvet(a, o);
        EXPECT_EQ(p.wait(120000), 0) << p.output;
        EXPECT_TRUE(has(p.output, " Trying 127.0.0.1...")) << p.output;
    }
    EXPECT_TRUE(read_file(srv.dir.file("up.bin")) == all_bytes() + random_bytes(60000, 1));
    EXPECT_EQ(read_file(srv.dir.file("up.txt")), text);
    EXPECT_TRUE(read_file(cdir.file("down.bin")) == random_bytes(60000, 2) + all_bytes());

    // -j takes SET HOST's steps: TELNET's IAC and CR stay prefixed.
    Proc keep = run_lorvet({"-Y", "-j", host, "-C",
                            "set control-character unprefixed all, set exit warning off, exit"},
                           o);
    EXPECT_EQ(keep.wait(20000), 0) << keep.output;
    EXPECT_TRUE(has(keep.output, " TELNET IAC = 255, CR = 13, not affected.")) << keep.output;

    // No one listening: -j fails as a fatal error.
    Proc bad =
        run_lorvet({"-Y", "-j", "127.0.0.1:" + std::to_string(nt::free_port()), "-s", "up.txt"}, o);
    EXPECT_EQ(bad.wait(20000), 1);
    EXPECT_TRUE(has(bad.output, "can't open host connection")) << bad.output;
}

TEST(NetConnections, Ipv6) {
    if (!nt::ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    Server srv(true);
    TempDir cdir;
    write_file(cdir.file("six.bin"), all_bytes());
    RunOptions o;
    o.cwd = cdir.path;
    Proc p =
        run_lorvet({"-Y", "-j", "[::1]:" + std::to_string(srv.port), "-i", "-s", "six.bin"}, o);
    EXPECT_EQ(p.wait(60000), 0) << p.output;
    EXPECT_TRUE(has(p.output, " Trying ::1...")) << p.output;
    EXPECT_TRUE(read_file(srv.dir.file("six.bin")) == all_bytes());
    // At the prompt the address and the port are two fields.
    Prompt pr({}, o);
    std::string out = pr.run("set host ::1 " + std::to_string(srv.port));
    EXPECT_TRUE(has(out, " Trying ::1...")) << out;
    EXPECT_TRUE(has(pr.run("show network"), "(::1 port " + std::to_string(srv.port) + ")"));
}
