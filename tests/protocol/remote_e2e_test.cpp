// A server and a client, two copies of the program joined by a
// pseudo-terminal cable: the client's REMOTE commands, what comes back on
// its screen, and what happened (or did not) in the server's folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lvtest.h"

using namespace lvtest;

namespace {

struct Remote {
    TempDir sdir, cdir;
    Cable cable;
    std::optional<Proc> srvp;
    Proc& server() { return *srvp; }

    // Starts the server after the given commands (ENABLE, DISABLE ...).
    void serve(const std::string& before = "") {
        RunOptions o;
        o.cwd = sdir.path;
        o.env["HOME"] = sdir.file("home");
        std::string cmds =
            "set exit warning off, " + (before.empty() ? "" : before + ", ") + "server";
        srvp.emplace(run_lorvet({"-l", cable.end_a(), "-C", cmds}, o));
        ASSERT_TRUE(server().expect("Entering server mode on " + cable.end_a())) << server().output;
    }

    // Runs each command in a client of its own; returns what each showed
    // on its screen.
    std::vector<std::string> client(const std::vector<std::string>& cmds) {
        std::vector<std::string> out;
        for (const auto& cmd : cmds) {
            RunOptions o;
            o.cwd = cdir.path;
            Proc p = run_lorvet(
                {"-l", cable.end_b(), "-C", "set exit warning off, " + cmd + ", exit"}, o);
            p.wait(60000);
            out.push_back(p.output);
        }
        return out;
    }

    bool has(const std::string& name) const { return file_exists(sdir.file(name)); }

    // A SEND from the command line; returns its screen output.
    std::string send(const std::string& name) {
        RunOptions o;
        o.cwd = cdir.path;
        Proc p = run_lorvet({"-l", cable.end_b(), "-s", name}, o);
        p.wait(60000);
        return p.output;
    }
};

bool contains(const std::string& s, const std::string& t) {
    return s.find(t) != std::string::npos;
}

} // namespace

// Every service with everything enabled, then with everything disabled:
// the reply, or exactly the refusal.
TEST(RemoteE2E, ServicesAnswerAndRefuseWhenDisabled) {
    struct Row {
        const char* cmd;
        const char* on;  // text in the reply when enabled
        const char* off; // refusal when disabled
    };
    // FINISH comes last, after a SEND from the command line.
    const Row rows[] = {
        {"remote pwd", "", "?REMOTE CD disabled"},
        {"remote directory", "keep.txt", "?REMOTE DIRECTORY disabled"},
        {"remote type keep.txt", "hello from the server", "?REMOTE TYPE disabled"},
        {"remote space", " Free space: ", "?REMOTE SPACE disabled"},
        {"remote space c:", " Drive C: ", "?REMOTE SPACE disabled"},
        {"remote who joe", " Lorvet for Linux Serverjoe", "?REMOTE WHO disabled"},
        {"remote help", "Lorvet Server REMOTE Commands:", ""},
        {"remote host echo out; echo err 1>&2", "err", "?REMOTE HOST disabled"},
        {"remote set file type binary", "", "?REMOTE SET disabled"},
        {"remote assign myvar abc", "", "?REMOTE ASSIGN disabled"},
        {"remote query user myvar", "abc", "?REMOTE QUERY disabled"},
        {"remote delete gone.txt", "gone.txt", "?REMOTE DELETE disabled"},
        {"remote login joe secret", "?Unimplemented REMOTE command",
         "?Unimplemented REMOTE command"},
        {"get keep.txt", "", "?GET disabled"},
        {"remote cd sub", "/sub", "?REMOTE CD disabled"},
        {"remote cd", "/home", "?REMOTE CD disabled"},
    };
    std::vector<std::string> cmds;
    for (const auto& r : rows)
        cmds.push_back(r.cmd);

    for (int enabled = 1; enabled >= 0; --enabled) {
        Remote r;
        write_file(r.sdir.file("keep.txt"), "hello from the server\n");
        write_file(r.sdir.file("gone.txt"), "x");
        write_file(r.cdir.file("c.txt"), "from the client\n");
        ASSERT_EQ(::mkdir(r.sdir.file("sub").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(r.sdir.file("home").c_str(), 0700), 0);
        r.serve(enabled ? "" : "disable all");
        std::vector<std::string> last = {"finish"};
        std::vector<std::string> out = r.client(cmds);
        std::string sent = r.send("c.txt");
        std::vector<std::string> fin = r.client(last);
        for (size_t i = 0; i < std::size(rows); ++i) {
            const char* want = enabled ? rows[i].on : rows[i].off;
            if (*want) {
                EXPECT_TRUE(contains(out[i], want))
                    << rows[i].cmd << (enabled ? " on" : " off") << ": " << out[i];
            }
            if (enabled && rows[i].off[0] && std::string(rows[i].off) != rows[i].on) {
                EXPECT_FALSE(contains(out[i], rows[i].off)) << rows[i].cmd << ": " << out[i];
            }
        }
        if (enabled) {
            EXPECT_FALSE(r.has("gone.txt"));
            EXPECT_TRUE(file_exists(r.cdir.file("keep.txt")));
            EXPECT_TRUE(r.has("home/c.txt")) << "the server had changed into its home: " << sent;
            EXPECT_FALSE(contains(fin[0], "?")) << fin[0];
            // FINISH returned the server to its commands; its exit ends it
            // (with the bit of the one refused request, the login).
            ASSERT_TRUE(r.server().expect("Lorvet server done"));
            r.server().send("exit\r");
            EXPECT_EQ(r.server().wait(60000), 8) << r.server().output;
        } else {
            EXPECT_TRUE(r.has("gone.txt"));
            EXPECT_FALSE(file_exists(r.cdir.file("keep.txt")));
            EXPECT_FALSE(r.has("c.txt"));
            EXPECT_TRUE(contains(sent, "SEND disabled")) << sent;
            EXPECT_TRUE(contains(fin[0], "?FINISH disabled")) << fin[0];
            // Still serving after all that; Ctrl-C gives the prompt back.
            r.server().send("\x03");
            ASSERT_TRUE(r.server().expect("Lorvet>")) << r.server().output;
            r.server().send("exit\r");
            int st = r.server().wait(60000);
            EXPECT_TRUE(st >= 0 && st < 128) << st; // ended by itself
        }
    }
}

// With HOST disabled nothing the client sends may run anything: names with
// shell syntax are only names, queries never expand, and the macros the
// program runs by itself cannot be replaced.
TEST(RemoteE2E, ClientTextNeverRuns) {
    Remote r;
    write_file(r.sdir.file("a.txt"), "text of a\n");
    r.serve("define m run touch MACRO_RAN, disable host");
    // Each line is read from a command file, so "\\" reaches the server as
    // one backslash.
    struct Row {
        const char* line;
        const char* want;
    } rows[] = {
        {"remote directory x; touch PWNED1", "?Can't list directory"},
        {"remote directory $(touch PWNED2)", "?Can't list directory"},
        {"remote type `touch PWNED3`", "?Can't type file"},
        {"remote type a.txt; touch PWNED4", "?Can't type file"},
        {"remote delete x; touch PWNED5", "?Can't remove file"},
        {"remote who x; touch PWNED6", " Lorvet for Linux Serverx; touch PWNED6"},
        {"remote who $(touch PWNED7)", " Lorvet for Linux Server$(touch PWNED7)"},
        {"remote host touch PWNED8", "?REMOTE HOST disabled"},
        {"remote query lorvet \\\\fexecute(m)", "?Can't get value"},
        {"remote query lorvet x)\\\\fexecute(m)", "?Can't get value"},
        {"remote query user \\\\m(m)", "run touch MACRO_RAN"},
        {"remote query lorvet \\\\v(program)", "Lorvet"},
        {"remote assign on_exit run touch EXIT_RAN", "?REMOTE ASSIGN failed"},
        {"remote assign _while run touch LOOP_RAN", "?REMOTE ASSIGN failed"},
        {"remote assign \\\\&a[\\\\fexecute(m)] x", "?REMOTE ASSIGN failed"},
    };
    for (const auto& row : rows) {
        write_file(r.cdir.file("cmd.txt"), std::string(row.line) + "\n");
        std::string out = r.client({"take cmd.txt"})[0];
        EXPECT_TRUE(contains(out, row.want)) << row.line << ": " << out;
    }
    std::string out = r.client({"bye"})[0];
    EXPECT_EQ(r.server().wait(60000), 3) << r.server().output;
    for (int i = 1; i <= 8; ++i)
        EXPECT_FALSE(r.has("PWNED" + std::to_string(i))) << i;
    EXPECT_FALSE(r.has("MACRO_RAN"));
    EXPECT_FALSE(r.has("EXIT_RAN"));
    EXPECT_TRUE(r.has("a.txt"));
}

// A command-line server (-x) driven from a command file: host commands
// that read standard input or write to standard error, settings that
// change what the next transfer does, and BYE ending the server with 3.
TEST(RemoteE2E, HostCommandsSettingsAndBye) {
    Remote r;
    RunOptions so;
    so.cwd = r.sdir.path;
    r.srvp.emplace(run_lorvet({"-l", r.cable.end_a(), "-x"}, so));
    ASSERT_TRUE(r.server().expect("Entering server mode on " + r.cable.end_a()))
        << r.server().output;
    write_file(r.sdir.file("x.txt"), "old\n");
    write_file(r.cdir.file("x.txt"), "new\n");

    auto take = [&](const std::string& lines) {
        write_file(r.cdir.file("cmd.txt"), lines);
        std::string o = r.client({"take cmd.txt"})[0];
        if (std::getenv("LV_SHOW")) fprintf(stderr, "[%s] -> [%s]\n", lines.c_str(), o.c_str());
        return o;
    };
    // A command reading its input gets an empty one, never the line.
    std::string out = take("remote host cat; echo after-cat\n");
    EXPECT_TRUE(contains(out, "after-cat")) << out;
    out = take("remote host echo to-err 1>&2; exit 3\n");
    EXPECT_TRUE(contains(out, "to-err")) << out;

    // Collision action discard: the file that exists there is kept.
    out = take("remote set file collision discard\n");
    EXPECT_FALSE(contains(out, "?")) << out;
    r.send("x.txt");
    EXPECT_EQ(read_file(r.sdir.file("x.txt")), "old\n");
    // Overwrite: replaced, and no backup made.
    take("remote set file collision overwrite\n");
    r.send("x.txt");
    EXPECT_EQ(read_file(r.sdir.file("x.txt")), "new\n");
    out = take("remote directory\n");
    EXPECT_TRUE(contains(out, " 1 file(s), 4 bytes")) << out;

    // An assigned variable queried back, and the answer kept for scripts.
    out = take("remote assign qv hello-q\nremote query user qv\necho [\\v(query)]\n");
    EXPECT_TRUE(contains(out, "[hello-q]")) << out;

    // A value the server does not take comes back refused.
    out = take("remote set retry 95\n");
    EXPECT_TRUE(contains(out, "?Unknown REMOTE SET parameter")) << out;

    r.client({"bye"});
    EXPECT_EQ(r.server().wait(60000), 3) << r.server().output;
}

// A server in remote mode: its own terminal is the line. A host command
// that reads its standard input must not take the client's packets.
TEST(RemoteE2E, RemoteModeHostCommandLeavesTheLineAlone) {
    TempDir sdir, cdir;
    RunOptions so;
    so.cwd = sdir.path;
    Proc server = run_lorvet({"-x"}, so);
    ASSERT_TRUE(server.expect("LORVET READY TO SERVE...")) << server.output;
    // Join the server's terminal to a pseudo-terminal the client opens.
    PtyPair end;
    std::atomic<bool> stop{false};
    std::thread relay([&] {
        int a = server.master, b = end.master;
        char buf[4096];
        while (!stop) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0) continue;
            for (int k = 0; k < 2; ++k) {
                if (!(p[k].revents & POLLIN)) continue;
                ssize_t n = read(p[k].fd, buf, sizeof buf);
                if (n > 0 && write(k == 0 ? b : a, buf, size_t(n)) < 0) return;
            }
        }
    });
    RunOptions co;
    co.cwd = cdir.path;
    auto run = [&](const std::string& cmd) {
        Proc c =
            run_lorvet({"-l", end.slave_name, "-C", "set exit warning off, " + cmd + ", exit"}, co);
        c.wait(60000);
        return c.output;
    };
    std::string out = run("remote host cat; read x; echo done-reading");
    EXPECT_TRUE(contains(out, "done-reading")) << out;
    out = run("remote who me");
    EXPECT_TRUE(contains(out, " Lorvet for Linux Serverme")) << out;
    run("bye");
    int st = server.wait(60000);
    stop = true;
    relay.join();
    EXPECT_EQ(st, 3) << server.output;
}

// REMOTE LOGIN: the password goes to the server, but neither side's packet
// log shows it.
TEST(RemoteE2E, LoginPasswordNeverReachesThePacketLogs) {
    Remote r;
    r.serve("log packets " + r.sdir.file("srv.log"));
    std::string out =
        r.client({"log packets " + r.cdir.file("cli.log") + ", remote login alice s3cr3tpw"})[0];
    r.client({"bye"});
    EXPECT_EQ(r.server().wait(60000), 3) << r.server().output;
    for (const std::string& log : {r.sdir.file("srv.log"), r.cdir.file("cli.log")}) {
        std::string text = read_file(log);
        EXPECT_TRUE(contains(text, "alice")) << log << ": " << text;
        EXPECT_TRUE(contains(text, "********")) << log << ": " << text;
        EXPECT_FALSE(contains(text, "s3cr3tpw")) << log << ": " << text;
    }
    EXPECT_FALSE(contains(out + r.server().output, "s3cr3tpw")) << out;
}

// Requests one after another from one client: each is answered at once,
// none waits out a time-out (the server must not throw away a request that
// arrives right behind the acknowledgement of its last reply).
TEST(RemoteE2E, BackToBackRequestsNeedNoRetry) {
    Remote r;
    r.serve();
    write_file(r.sdir.file("a.txt"), "hello-a\n");
    std::string log = r.cdir.file("cli.log");
    // (Before the mend a request was lost more often than not: eight of
    // them make a run without a loss unlikely.)
    std::string cmds = "log packets " + log;
    for (int i = 0; i < 4; ++i)
        cmds += ", remote type a.txt, remote directory";
    std::string out = r.client({cmds + ", close packets"})[0];
    r.client({"bye"});
    EXPECT_EQ(r.server().wait(60000), 3) << r.server().output;
    size_t replies = 0;
    for (size_t at = 0; (at = out.find("hello-a", at)) != std::string::npos; ++at)
        ++replies;
    EXPECT_EQ(replies, 4u) << out;
    EXPECT_TRUE(contains(out, " 1 file(s), 8 bytes")) << out;
    std::string text = read_file(log);
    EXPECT_FALSE(contains(text, "<timeout>")) << text;
}
