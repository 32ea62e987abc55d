// The real program running scripts: built-in variables compared with what
// the system's own tools say, the argument array filled from a real
// command line, and a transfer asked for inside \fexecute.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <unistd.h>

#include "core/platform/platform.h"
#include "lvtest.h"

using namespace lvtest;

namespace {

// Runs cmd through the shell and returns all of its standard output with one trailing newline
// removed. If popen fails, it returns an empty string.
std::string shell(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The fields of the line "<<a|b|...>>" that follows tag in the output.
std::vector<std::string> fields(const std::string& out, const std::string& tag) {
    size_t a = out.find(tag + "<<");
    // If the tag is missing, b stays npos as well and the result is empty.
    size_t b = a == std::string::npos ? a : out.find(">>", a);
    std::vector<std::string> f;
    if (b == std::string::npos) return f;
    // The text between "<<" and ">>" is cut out: for tag "D" and "D<<a|b>>" that is "a|b". getline
    // drops one trailing empty field, so "a|" yields a single field.
    std::stringstream ss(out.substr(a + tag.size() + 2, b - a - tag.size() - 2));
    for (std::string x; std::getline(ss, x, '|');)
        f.push_back(x);
    return f;
}

} // namespace

TEST(VariablesE2E, AgreeWithTheSystem) {
    TempDir d;
    // The last define tries to change the read-only argument array, which must print an error
    // without stopping the script.
    write_file(d.file("s.cmd"),
               "echo D<<\\v(date)|\\v(ndate)|\\v(day)|\\v(nday)|\\v(ntime)|\\v(time)>>\n"
               "echo S<<\\v(directory)|\\v(host)|\\v(home)|\\v(system)|\\v(cpu)|"
               "\\v(platform)|\\v(space)|\\v(startup)>>\n"
               "echo A<<\\v(args)|\\&@[1]|\\&@[4]|\\&@[5]|\\v(cmdfile)|"
               "\\v(cmdsource)|\\v(cmdlevel)|\\v(local)|\\v(status)>>\n"
               "define \\&@[1] x\n"
               "exit\n");
    RunOptions o;
    o.cwd = d.path;
    o.on_pty = false;
    // The program and the date oracle both run in UTC, so their dates can be compared directly.
    o.env["TZ"] = "UTC";
    std::string oracle = "TZ=UTC date '+%e %b %Y|%Y%m%d|%a|%w'";
    // The date is read before and after the run. If midnight passes in between, either reading is
    // accepted.
    std::string dates_before = shell(oracle);
    time_t t0 = time(nullptr);
    // After the program come five words: the script, -Y, "=", "one" and "two words". \v(args) must
    // report 6, with \&@[4] and \&@[5] holding the two words after "=".
    Proc p = run_lorvet({d.file("s.cmd"), "-Y", "=", "one", "two words"}, o);
    ASSERT_EQ(p.wait(), 0) << p.output;
    time_t t1 = time(nullptr);
    std::string dates_after = shell(oracle);

    auto dt = fields(p.output, "D");
    ASSERT_EQ(dt.size(), 6u) << p.output;
    std::string got = dt[0] + "|" + dt[1] + "|" + dt[2] + "|" + dt[3];
    EXPECT_TRUE(got == dates_before || got == dates_after) << got << " / " << dates_before;
    // The time fields are checked only when the date did not change. ntime must fall between the
    // start and end seconds past midnight. For example, 3725 must print as "01:02:05".
    if (dates_before == dates_after) {
        long ntime = std::atol(dt[4].c_str());
        EXPECT_GE(ntime, long(t0 % 86400));
        EXPECT_LE(ntime, long(t1 % 86400));
        char hms[64];
        std::snprintf(hms, sizeof hms, "%02ld:%02ld:%02ld", ntime / 3600, ntime / 60 % 60,
                      ntime % 60);
        EXPECT_EQ(dt[5], hms);
    }

    auto sys = fields(p.output, "S");
    ASSERT_EQ(sys.size(), 8u) << p.output;
    // pwd -P resolves symbolic links, so \v(directory) must be the physical path of the directory.
    EXPECT_EQ(sys[0], shell("cd '" + d.path + "' && pwd -P"));
    // The environment names the host when it does; else the system.
    std::string host;
    // The first of these variables that is set names the host. Only when none is set is hostname
    // asked.
    for (const char* v : {"HOSTNAME", "SYSTEMNAME", "HOST"})
        if (getenv(v)) {
            host = getenv(v);
            break;
        }
    EXPECT_EQ(sys[1], host.empty() ? shell("hostname") : host);
    EXPECT_EQ(sys[2], d.path);
    EXPECT_EQ(sys[3], shell("uname -s"));
    EXPECT_EQ(sys[4], shell("uname -m"));
    // \v(platform) must begin with the system name followed by an underscore.
    EXPECT_EQ(sys[5].rfind(shell("uname -s") + "_", 0), 0u) << sys[5];
    double space = std::atof(sys[6].c_str());
    // stat -f gives the blocks available to ordinary users times the block size. Shell arithmetic
    // turns that into bytes.
    double df = std::atof(shell("echo $(( $(stat -f -c '%a * %S' '" + d.path + "') ))").c_str());
    EXPECT_NEAR(space, df, df * 0.05 + 64e6); // the disk is shared with other work
    // \v(startup) is the directory holding the program binary, with a trailing slash.
    EXPECT_EQ(sys[7], shell("dirname '" + std::string(program()) + "'") + "/");

    auto args = fields(p.output, "A");
    ASSERT_EQ(args.size(), 9u) << p.output;
    EXPECT_EQ(args[0], "6");
    EXPECT_EQ(args[1], d.file("s.cmd"));
    EXPECT_EQ(args[2], "one");
    EXPECT_EQ(args[3], "two words");
    EXPECT_EQ(args[4], d.file("s.cmd"));
    EXPECT_EQ(args[5], "file");
    EXPECT_EQ(args[6], "1");
    EXPECT_EQ(args[7], "0"); // no line: remote mode
    EXPECT_EQ(args[8], "0");
    EXPECT_NE(p.output.find("?Argument vector array is read-only\n"), std::string::npos);
}

TEST(ExecuteE2E, TransferInsideRunsInItsTurn) {
    TempDir sdir, rdir;
    Cable cable;
    std::string data;
    // The data is 4000 lines, large enough that the transfer takes a real exchange across the
    // cable.
    for (int i = 0; i < 4000; i++)
        data += "line " + std::to_string(i) + "\n";
    write_file(sdir.file("f.txt"), data);
    // Macro m echoes, sends the file, echoes again and returns "done", and it is run only through
    // \fexecute.
    write_file(sdir.file("s.cmd"),
               "set line " + cable.end_a() +
                   "\nset exit warning off\n"
                   "define m {echo before, send f.txt, echo after, return done}\n"
                   "echo result=\\fexecute(m)\n"
                   "exit\n");
    RunOptions ro, so;
    ro.cwd = rdir.path;
    so.cwd = sdir.path;
    // The receiver starts first on the other end of the cable. The pause lets it be waiting before
    // the sender begins.
    Proc r = run_lorvet({"-l", cable.end_b(), "-r"}, ro);
    lv::plat_sleep_ms(400);
    Proc s = run_lorvet({sdir.file("s.cmd"), "-Y"}, so);
    // Both processes get up to 120000 ms and must exit with status 0.
    EXPECT_EQ(s.wait(120000), 0) << s.output;
    EXPECT_EQ(r.wait(120000), 0) << r.output;
    // "before", then "after", then "result=done" shows the send finished inside the macro before
    // the macro went on and \fexecute returned.
    size_t before = s.output.find("before"), after = s.output.find("after"),
           result = s.output.find("result=done");
    ASSERT_NE(result, std::string::npos) << s.output;
    EXPECT_LT(before, after);
    EXPECT_LT(after, result);
    // The received copy must match the sent data byte for byte.
    EXPECT_TRUE(file_exists(rdir.file("f.txt")) && read_file(rdir.file("f.txt")) == data);
}
