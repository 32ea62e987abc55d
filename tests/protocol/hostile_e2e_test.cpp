// The program against a hostile peer: names that try to leave the folder
// or plant start-up files, print options meant for the print program,
// names of devices, escape sequences in messages, a damaged length field,
// and a server that keeps its client in its folder while links there lead
// out. A scripted peer on a pseudo-terminal plays the other side.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/platform.h"
#include "lvtest.h"
#include "scriptpeer.h"

using namespace lvtest;
using namespace sp;
namespace fs = std::filesystem;

namespace {

// What became of one file the peer offered.
struct Offer {
    int header = 0;      // the answer to the File header: 'Y' or 'E'
    std::string local;   // the name the program said it stores it under
    std::string refused; // the attribute reply ("" accepted, "N..." refused)
};

// Offers one file (seq 1 onwards) after the Send-Init was acknowledged:
// File header, attributes, data, end of file, Break.
Offer offer(Peer& p, const std::string& name, const std::string& data = "hello") {
    Offer o;
    Pkt f = p.ask('F', 1, name);
    o.header = f.type;
    if (f.type != 'Y') return o;
    o.local = f.data;
    Pkt a = p.ask('A', 2, attr('1', std::to_string(data.size())) + "@ ");
    o.refused = a.data;
    p.ask('D', 3, data);
    p.ask('Z', 4, o.refused.empty() ? "" : "D");
    p.ask('B', 5);
    return o;
}

// Every path under dir, relative to it, sorted.
std::vector<std::string> tree(const std::string& dir) {
    std::vector<std::string> v;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        v.push_back(e.path().lexically_relative(dir).string());
    std::sort(v.begin(), v.end());
    return v;
}

// Hidden files and start-up files among those paths.
std::vector<std::string> planted(const std::string& dir) {
    std::vector<std::string> v;
    for (const auto& n : tree(dir)) {
        std::string base = fs::path(n).filename().string();
        for (auto& c : base)
            c = char(std::tolower((unsigned char)c));
        if (base[0] == '.' || base == "lorvet.ini") v.push_back(n);
    }
    return v;
}

bool has(const std::string& s, const std::string& t) {
    return s.find(t) != std::string::npos;
}

// A fresh folder whose path has no capital letters (a received name is
// made lower case), removed with what is in it.
struct LowerDir {
    std::string path;
    LowerDir() {
        static int n = 0;
        path = fs::temp_directory_path().string() + "/lvhostile-" + std::to_string(getpid()) + "-" +
               std::to_string(++n);
        fs::create_directories(path);
    }
    ~LowerDir() { fs::remove_all(path); }
};

} // namespace

// Each name a hostile peer might give, to a client asking for a file in
// its home folder and to a server: nothing lands outside the folder, and
// no start-up file or hidden file is made. (The home folder lies deep in a
// folder of the test's own, and absolute names point into that folder, so
// that even a program that let them out would write nowhere else.)
TEST(HostileE2E, NamesStayInsideOnClientAndServer) {
    LowerDir root;
    std::string home = root.path + "/a/b/home";
    fs::create_directories(home);
    std::string abs = root.path + "/x", back = abs;
    std::replace(back.begin(), back.end(), '/', '\\');
    struct Row {
        std::string name;  // as it travels (encoded)
        std::string local; // where it may be stored; "" refused
    } rows[] = {
        {" " + abs, abs.substr(1)},
        {" ../x", ""},
        {" " + back + "\\..:x", ""},
        {"\t../x", ""},
        {"#@../x", ""}, // a NUL first
        {"../x", ""},
        {"a/../../x", ""},
        {"LORVET.INI", ""},
        {" lorvet.ini", ""},
        {".BASHRC", ""},
        {".SSH/AUTHORIZED_KEYS", ""},
        {"SUB/FILE.TXT", "sub/file.txt"},
        {"CON", "con"},
    };
    RunOptions o;
    o.cwd = home;
    o.env["HOME"] = home;

    // A server.
    {
        Peer p;
        Proc srv = run_lorvet({"-l", p.pty.slave_name, "-x"}, o);
        ASSERT_TRUE(srv.expect("Entering server mode"));
        ASSERT_EQ(p.first('I', 0, peer_params).type, 'Y');
        for (const auto& r : rows) {
            ASSERT_EQ(p.ask('S', 0, peer_params).type, 'Y') << r.name;
            Offer got = offer(p, r.name);
            if (!r.local.empty()) {
                EXPECT_EQ(got.local, r.local) << r.name;
                EXPECT_EQ(got.refused, "") << r.name;
                EXPECT_EQ(read_file(home + "/" + r.local), "hello") << r.name;
            } else {
                EXPECT_TRUE(got.header == 'E' || got.refused.substr(0, 1) == "N")
                    << r.name << " accepted as " << got.local;
            }
        }
        EXPECT_EQ(p.ask('G', 0, "F").type, 'Y');
        EXPECT_EQ(srv.wait(), 0) << srv.output;
        std::vector<std::string> made = {"con", "sub", "sub/file.txt"};
        for (std::string p = abs.substr(1); !p.empty(); p = fs::path(p).parent_path().string())
            made.push_back(p);
        std::sort(made.begin(), made.end());
        EXPECT_EQ(tree(home), made);
    }
    // A client, one GET for each name, in the home folder where the next
    // start would read its initialisation file.
    for (const auto& r : rows) {
        fs::remove_all(home);
        fs::create_directory(home);
        Peer p;
        Proc cl = run_lorvet({"-l", p.pty.slave_name, "-g", "x"}, o);
        Pkt i = p.recv();
        ASSERT_EQ(i.type, 'I') << r.name;
        p.send('Y', 0, peer_params);
        Pkt req = p.recv();
        ASSERT_EQ(req.type, 'R') << r.name;
        EXPECT_EQ(req.data, "x");
        ASSERT_EQ(p.ask('S', 0, peer_params).type, 'Y') << r.name;
        Offer got = offer(p, r.name);
        cl.wait();
        if (!r.local.empty()) {
            EXPECT_EQ(got.local, r.local) << r.name;
            EXPECT_EQ(read_file(home + "/" + r.local), "hello") << r.name;
        } else {
            EXPECT_TRUE(got.header == 'E' || got.refused.substr(0, 1) == "N") << r.name;
            EXPECT_EQ(tree(home), std::vector<std::string>{}) << r.name << " created something";
        }
        EXPECT_EQ(planted(home), std::vector<std::string>{}) << r.name;
        EXPECT_FALSE(has(cl.output, "hello")) << "data on the screen: " << r.name;
    }
    std::vector<std::string> outside;
    for (const auto& n : tree(root.path))
        if (n.rfind("a/b/home/", 0) != 0) outside.push_back(n);
    EXPECT_EQ(outside, (std::vector<std::string>{"a", "a/b", "a/b/home"}))
        << "something was written outside";
}

// Links in the receive folder: a peer's name that runs through a folder
// link is refused (whatever the collision action) and creates nothing
// there; a link as the name itself is moved aside by the default backup
// and refused by an action that would write through it. Each refusal
// leaves the batch going, on a server and on a client.
TEST(HostileE2E, LinksInTheReceiveFolderAreNeverFollowed) {
    struct Row {
        const char* name;     // as it travels
        bool backup_takes;    // accepted with the default collision action (backup)
        bool overwrite_takes; // accepted with -w (overwrite)
    } rows[] = {
        {"LINKDIR/VIADIR.TXT", false, false},
        {"LINKDIR/DEEP/X.TXT", false, false},
        {"LINKFILE", true, false},
        {"SUB/OK.TXT", true, true},
    };
    for (bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "-w" : "backup");
        LowerDir root;
        std::string home = root.path + "/home", outside = root.path + "/outside";
        auto setup = [&] {
            fs::remove_all(home);
            fs::remove_all(outside);
            fs::create_directories(home);
            fs::create_directories(outside);
            write_file(outside + "/target.txt", "outside\n");
            fs::create_symlink("../outside", home + "/linkdir");
            fs::create_symlink("../outside/target.txt", home + "/linkfile");
        };
        auto check_outside = [&](const std::string& what) {
            EXPECT_EQ(tree(outside), std::vector<std::string>{"target.txt"}) << what;
            EXPECT_EQ(read_file(outside + "/target.txt"), "outside\n") << what;
            EXPECT_TRUE(fs::is_symlink(home + "/linkdir")) << what;
        };
        auto check = [&](const Row& r, const Offer& got) {
            bool takes = overwrite ? r.overwrite_takes : r.backup_takes;
            if (takes) {
                EXPECT_EQ(got.header, 'Y') << r.name;
                EXPECT_EQ(got.refused, "") << r.name;
                std::string local = got.local;
                EXPECT_EQ(read_file(home + "/" + local), "hello") << r.name;
                EXPECT_FALSE(fs::is_symlink(home + "/" + local)) << r.name;
            } else {
                EXPECT_TRUE(got.header == 'E' || got.refused.substr(0, 1) == "N")
                    << r.name << " accepted as " << got.local;
            }
        };
        std::vector<std::string> flags = {"-l", "", "-x"};
        if (overwrite) flags.push_back("-w");
        RunOptions o;
        o.cwd = home;
        o.env["HOME"] = home;
        // A server takes them all in one session.
        setup();
        {
            Peer p;
            flags[1] = p.pty.slave_name;
            Proc srv = run_lorvet(flags, o);
            ASSERT_TRUE(srv.expect("Entering server mode"));
            ASSERT_EQ(p.first('I', 0, peer_params).type, 'Y');
            for (const auto& r : rows) {
                ASSERT_EQ(p.ask('S', 0, peer_params).type, 'Y') << r.name;
                check(r, offer(p, r.name));
            }
            EXPECT_EQ(p.ask('G', 0, "F").type, 'Y');
            EXPECT_EQ(srv.wait(), 0) << srv.output;
            check_outside("server");
            EXPECT_EQ(fs::is_symlink(home + "/linkfile"), overwrite) << "server";
        }
        // A client, one GET for each name.
        for (const auto& r : rows) {
            setup();
            Peer p;
            std::vector<std::string> args = {"-l", p.pty.slave_name, "-g", "x"};
            if (overwrite) args.push_back("-w");
            Proc cl = run_lorvet(args, o);
            ASSERT_EQ(p.recv().type, 'I') << r.name;
            p.send('Y', 0, peer_params);
            ASSERT_EQ(p.recv().type, 'R') << r.name;
            ASSERT_EQ(p.ask('S', 0, peer_params).type, 'Y') << r.name;
            check(r, offer(p, r.name));
            cl.wait();
            check_outside(std::string("client ") + r.name);
        }
    }
}

// The peer's print options never reach the print program as options or
// operands; a print program that cannot run fails the file, and the job
// is kept where the log says.
TEST(HostileE2E, PrintJobsGetOnlyHarmlessOptionsAndFailLoudly) {
    struct Row {
        std::string options;
        bool lpr;         // a print program is there
        const char* args; // what it was given, up to the job file
        int eof;          // the answer to the end of file
    } rows[] = {
        {"-r secret.txt -H host", true, "--", 'Y'},
        {"-#2 -o landscape -P elsewhere", true, "-#2 -o landscape --", 'Y'},
        {"", false, "", 'E'},
    };
    for (const auto& r : rows) {
        Peer p;
        TempDir d, bin, tmp;
        write_file(d.file("secret.txt"), "mine\n");
        if (r.lpr) {
            write_file(bin.file("lpr"), "#!/bin/sh\necho \"$@\" > '" + bin.file("args") + "'\n");
            chmod(bin.file("lpr").c_str(), 0755);
        }
        write_file(d.file("cmds"), "log transactions t.log\n");
        RunOptions o;
        o.cwd = d.path;
        o.env["PATH"] = r.lpr ? bin.path + ":/usr/bin:/bin" : bin.path;
        o.env["TMPDIR"] = tmp.path;
        Proc prog = run_lorvet({"cmds", "-l", p.pty.slave_name, "-r"}, o);
        ASSERT_EQ(p.first('S', 0, peer_params).type, 'Y');
        ASSERT_EQ(p.ask('F', 1, "JOB.TXT").type, 'Y');
        EXPECT_EQ(p.ask('A', 2, attr('+', "P" + r.options) + "@ ").data, "") << r.options;
        ASSERT_EQ(p.ask('D', 3, "to print#M#J").type, 'Y');
        Pkt z = p.ask('Z', 4);
        EXPECT_EQ(z.type, r.eof) << r.options << z.data;
        std::vector<std::string> kept = tree(tmp.path);
        std::string log = read_file(d.file("t.log"));
        if (r.lpr) {
            p.ask('B', 5);
            EXPECT_EQ(prog.wait(), 0) << prog.output;
            std::string args = read_file(bin.file("args"));
            EXPECT_EQ(args.substr(0, args.rfind(' ')), r.args) << r.options;
            EXPECT_EQ(args.substr(args.rfind(' ') + 1, tmp.path.size()), tmp.path) << args;
            EXPECT_TRUE(kept.empty()) << "the job is deleted once printed";
        } else {
            EXPECT_EQ(z.data, "Print failed: lpr could not be run");
            EXPECT_EQ(prog.wait(), 4) << prog.output;
            ASSERT_EQ(kept.size(), 1u) << "the job is kept";
            EXPECT_TRUE(has(log, " job kept in " + tmp.path + "/" + kept[0])) << log;
            EXPECT_FALSE(has(log, "printed ")) << log;
        }
        EXPECT_EQ(read_file(d.file("secret.txt")), "mine\n");
    }
}

// A name from the peer is always a file name: "con" is a file, and a FIFO
// or device of that name is never opened. The user's own as-name may
// name a device or a FIFO, which is then written into as it is.
TEST(HostileE2E, DevicesAndTheConsoleAreTheUsersOnly) {
    {
        Peer p;
        TempDir d;
        ASSERT_EQ(mkfifo(d.file("fifo").c_str(), 0600), 0);
        RunOptions o;
        o.cwd = d.path;
        Proc prog = run_lorvet({"-l", p.pty.slave_name, "-r"}, o);
        ASSERT_EQ(p.first('S', 0, peer_params).type, 'Y');
        Offer f = offer(p, "FIFO");
        EXPECT_EQ(f.refused.substr(0, 1), "N") << "a FIFO is not a file to write";
        EXPECT_EQ(prog.wait(), 0) << prog.output;
        struct stat st {};
        ASSERT_EQ(lstat(d.file("fifo").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(tree(d.path), std::vector<std::string>{"fifo"});
    }
    // A link to the null device stands for the device itself: a program
    // that took it for a file would rename the link, not the device.
    for (const char* as : {"null", "fifo"}) {
        Peer p;
        TempDir d;
        std::string target = d.file(as);
        if (std::string(as) == "null") fs::create_symlink("/dev/null", target);
        std::string got;
        std::thread reader;
        if (std::string(as) == "fifo") {
            ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
            // Reads what a writer puts in until it closes (at most a minute;
            // a program that never opens the FIFO must not hang the test).
            int fd = open(target.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(fd, 0);
            reader = std::thread([&got, fd] {
                int64_t end = lv::plat_now_ms() + 60000;
                while (lv::plat_now_ms() < end) {
                    pollfd pf{fd, POLLIN, 0};
                    if (poll(&pf, 1, 100) <= 0) continue;
                    char b[4096];
                    ssize_t n = read(fd, b, sizeof b);
                    if (n > 0)
                        got.append(b, size_t(n));
                    else if (pf.revents & POLLHUP)
                        break;
                }
                close(fd);
            });
        }
        RunOptions o;
        o.cwd = d.path;
        Proc prog = run_lorvet({"-l", p.pty.slave_name, "-r", "-a", target}, o);
        EXPECT_EQ(p.first('S', 0, peer_params).type, 'Y');
        Offer f = offer(p, "DATA.TXT", "into the device");
        EXPECT_EQ(f.refused, "") << as;
        EXPECT_EQ(prog.wait(), 0) << as << prog.output;
        if (reader.joinable()) reader.join();
        struct stat st {};
        ASSERT_EQ(lstat(target.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode)) << as << " was replaced by a file";
        EXPECT_EQ(tree(d.path), std::vector<std::string>{as}) << "nothing renamed";
        if (std::string(as) == "fifo") {
            EXPECT_EQ(got, "into the device");
        }
    }
}

// Escape sequences and line ends in an Error packet reach neither the
// terminal nor the transaction log as they are.
TEST(HostileE2E, ErrorTextIsShownAndLoggedHarmlessly) {
    Peer p;
    TempDir d;
    write_file(d.file("cmds"), "log transactions t.log\n");
    RunOptions o;
    o.cwd = d.path;
    Proc prog = run_lorvet({"cmds", "-l", p.pty.slave_name, "-r"}, o);
    ASSERT_EQ(p.first('S', 0, peer_params).type, 'Y');
    // ESC [ 2 J, ESC ] 0 ; owned BEL, and a line end with a forged record.
    p.send('E', 1, "bad#[[2J#[]0;owned#G#JTransaction complete forged");
    EXPECT_EQ(prog.wait(), 4) << prog.output;
    EXPECT_FALSE(has(prog.output, "\x1b")) << prog.output;
    EXPECT_TRUE(has(prog.output, "bad^[[2J^[]0;owned^G^JTransaction complete forged"))
        << prog.output;
    std::string log = read_file(d.file("t.log"));
    EXPECT_FALSE(has(log, "\x1b")) << log;
    EXPECT_TRUE(has(log, "Protocol Error: bad^[[2J^[]0;owned^G^JTransaction complete forged\n"))
        << log;
    EXPECT_FALSE(has(log, "\nTransaction complete forged")) << log;
}

// A packet whose length field is damaged does not swallow the packets
// after it: the next start character begins the next packet.
TEST(HostileE2E, DamagedLengthCostsOnlyItsPacket) {
    Peer p;
    TempDir d;
    RunOptions o;
    o.cwd = d.path;
    Proc srv = run_lorvet({"-l", p.pty.slave_name, "-x"}, o);
    ASSERT_TRUE(srv.expect("Entering server mode"));
    ASSERT_EQ(p.first('I', 0, peer_params).type, 'Y');
    // A length of 94 with only a few bytes behind it, then a whole request.
    std::string broken = "\x01~0Gx";
    ASSERT_EQ(write(p.fd, broken.data(), broken.size()), ssize_t(broken.size()));
    int64_t t0 = lv::plat_now_ms();
    p.send('G', 0, "A");
    Pkt y = p.recv(4000);
    EXPECT_EQ(y.type, 'Y') << "the request after the damaged packet is answered";
    EXPECT_EQ(y.data, d.path);
    EXPECT_LT(lv::plat_now_ms() - t0, 3000) << "no time-out was needed";
    EXPECT_EQ(p.ask('G', 0, "F").type, 'Y');
    EXPECT_EQ(srv.wait(), 0);
}

// After a transfer on its own terminal (remote mode) the program puts
// the terminal's modes back: output processing is on again.
TEST(HostileE2E, ConsoleModesComeBackAfterARemoteModeTransfer) {
    TempDir d;
    RunOptions o;
    o.cwd = d.path;
    Proc prog = run_lorvet({}, o);
    ASSERT_TRUE(prog.expect("Lorvet>"));
    prog.send("receive\r");
    ASSERT_TRUE(prog.expect("LORVET READY TO RECEIVE..."));
    Peer p;
    p.fd = prog.master;
    ASSERT_EQ(p.first('S', 0, peer_params).type, 'Y');
    offer(p, "R.TXT", "hello#M#J");
    ASSERT_TRUE(prog.expect("Lorvet>", 20000)) << prog.output;
    std::string name = ptsname(prog.master);
    FILE* f = popen(("stty -a -F " + name).c_str(), "r");
    ASSERT_TRUE(f);
    std::string modes;
    char buf[512];
    while (fgets(buf, sizeof buf, f))
        modes += buf;
    pclose(f);
    std::vector<std::string> words;
    for (size_t b = 0; (b = modes.find_first_not_of(" \n;", b)) != std::string::npos;) {
        size_t e = modes.find_first_of(" \n;", b);
        words.push_back(modes.substr(b, e - b));
        b = e;
    }
    EXPECT_NE(std::find(words.begin(), words.end(), "opost"), words.end()) << modes;
    prog.send("exit\r");
    prog.wait();
    EXPECT_EQ(read_file(d.file("r.txt")), "hello\n");
}

namespace {

// Receives what a server sends after its Send-Init (first): acknowledges
// every packet up to the Break and returns the names of the files.
std::vector<std::string> take_files(Peer& p, Pkt k) {
    std::vector<std::string> names;
    while (k.type != 'B' && k.type != 'E' && k.type != 0) {
        if (k.type == 'F') names.push_back(k.data);
        k = p.ask('Y', k.seq, k.type == 'S' ? peer_params : "");
    }
    if (k.type == 'B') p.send('Y', k.seq);
    return names;
}

std::string field(const std::string& s) {
    return std::string(1, char(32 + s.size())) + s;
}

} // namespace

// A server with CD disabled keeps its client in its folder, links there
// included: nothing outside is read, written, made or even looked at.
TEST(HostileE2E, ConfinedServerIsNotLedOutByLinks) {
    TempDir root;
    std::string srv = root.file("srv");
    fs::create_directories(srv);
    fs::create_directories(root.file("elsewhere"));
    write_file(root.file("outside.txt"), "outside\n");
    write_file(root.file("elsewhere/secret1.txt"), "secret\n");
    write_file(srv + "/inside.txt", "inside\n");
    fs::create_symlink("../outside.txt", srv + "/link");
    fs::create_symlink("../created.txt", srv + "/dangling");
    fs::create_symlink("../elsewhere", srv + "/dlink");
    Peer p;
    RunOptions o;
    o.cwd = srv;
    Proc server = run_lorvet(
        {"-l", p.pty.slave_name, "-C", "set exit warning off, disable cd, server, exit"}, o);
    ASSERT_TRUE(server.expect("Entering server mode")) << server.output;
    ASSERT_EQ(p.first('I', 0, peer_params).type, 'Y');

    // Requests that are refused outright, with the message of each.
    struct Row {
        int type;
        std::string data;
        const char* error; // "" any refusal
    } rows[] = {
        {'R', "link", ""},
        {'R', "dlink/secret1.txt", "Access denied"},
        {'R', root.file("elsewhere/secret*"), "Access denied"},
        {'R', root.file("elsewhere/nothing*"), "Access denied"},
        {'R', "../outside.txt", "Access denied"},
        {'G', "T" + field("link"), "Access denied"},
        {'G', "D" + field("link"), "Access denied"},
        {'G', "E" + field("link"), "Access denied"},
        {'G', "E" + field("dlink/secret1.txt"), "Access denied"},
    };
    for (const auto& r : rows) {
        Pkt e = p.ask(r.type, 0, r.data);
        EXPECT_EQ(e.type, 'E') << char(r.type) << r.data;
        if (*r.error) {
            EXPECT_EQ(e.data, r.error) << char(r.type) << r.data;
        }
    }
    // A wild GET sends what is inside and nothing a link leads to.
    Pkt s = p.ask('R', 0, "*");
    ASSERT_EQ(s.type, 'S');
    EXPECT_EQ(take_files(p, s), std::vector<std::string>{"INSIDE.TXT"});
    // Files sent to it under names that lead out, or that would make
    // folders, are refused and create nothing.
    for (const char* name : {"LINK", "DANGLING", "TMP/X/Y", " /TMP/X", "DLINK/NEW.TXT"}) {
        ASSERT_EQ(p.ask('S', 0, peer_params).type, 'Y') << name;
        Offer got = offer(p, name, "overwritten");
        EXPECT_TRUE(got.header == 'E' || got.refused.substr(0, 1) == "N") << name;
    }
    EXPECT_EQ(p.ask('G', 0, "F").type, 'Y');
    EXPECT_GE(server.wait(), 0) << "FINISH ends it: " << server.output;
    EXPECT_EQ(read_file(root.file("outside.txt")), "outside\n");
    EXPECT_FALSE(fs::exists(root.file("created.txt")));
    EXPECT_EQ(tree(srv), (std::vector<std::string>{"dangling", "dlink", "inside.txt", "link"}));
    EXPECT_EQ(tree(root.file("elsewhere")), std::vector<std::string>{"secret1.txt"});
}
