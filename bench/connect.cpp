// CONNECT end to end against tmux: a child on a pseudo-terminal writes a
// mixed VT102 stream as fast as it can; lorvet16, in CONNECT on that line,
// draws it on a terminal whose reader throws the output away; tmux, attached
// on such a terminal, shows the same child in a pane. Each run is timed from
// the child's start to the moment its end mark is drawn. After lorvet16's
// run, what it drew is played into libvterm and must equal the screen model
// fed the same stream.
//
//   bench_connect [MB] [ROUNDS]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "lvbench.h"
#include "support/lvtest.h"
#include "terminal/glyphs.h"
#include "terminal/screen.h"

namespace {

using clk = std::chrono::steady_clock;

// The stream: lines of words, and the sequences a full-screen program sends.
std::string make_stream(size_t size) {
    std::mt19937 rng(20);
    static const char* words[] = {"the",      "quick",  "brown",  "fox",      "jumps",
                                  "over",     "lazy",   "dog",    "terminal", "screen",
                                  "line",     "kernel", "module", "status",   "0x3fa2",
                                  "/usr/lib", "error:", "ok",     "done."};
    std::string s;
    s.reserve(size + 256);
    auto n = [&](int lo, int hi) { return lo + int(rng() % unsigned(hi - lo + 1)); };
    while (s.size() < size) {
        int what = n(0, 99);
        if (what < 60) {
            int col = 0, len = n(20, 78);
            while (col < len) {
                std::string w = words[rng() % 19];
                s += w + " ";
                col += int(w.size()) + 1;
            }
            s += "\r\n";
        } else if (what < 75) {
            s += "\x1B[" + std::to_string(n(0, 1)) + ";" + std::to_string(n(30, 37)) + ";" +
                 std::to_string(n(40, 47)) + "m" + words[rng() % 19] + "\x1B[0m ";
        } else if (what < 83) {
            s += "\x1B[" + std::to_string(n(1, 24)) + ";" + std::to_string(n(1, 70)) + "H" +
                 words[rng() % 19];
        } else if (what < 88) {
            static const char* e[] = {"\x1B[K", "\x1B[1K", "\x1B[2K", "\x1B[J"};
            s += e[rng() % 4];
        } else if (what < 93) {
            int top = n(2, 10), bot = top + n(5, 12);
            s += "\x1B[" + std::to_string(top) + ";" + std::to_string(bot) + "r\x1B[" +
                 std::to_string(bot) + ";1H";
            for (int i = 0; i < 4; ++i)
                s += std::string(words[rng() % 19]) + " in the region\r\n";
            s += "\x1B[r";
        } else if (what < 96) {
            static const char* e[] = {"\x1B[2L", "\x1B[M", "\x1B[3@", "\x1B[4P", "\x1B[L"};
            s += "\x1B[" + std::to_string(n(1, 24)) + ";" + std::to_string(n(1, 70)) + "H" +
                 e[rng() % 5];
        } else {
            int w = n(10, 60);
            s += "\x1B(0l" + std::string(size_t(w), 'q') + "k\r\nx" + std::string(size_t(w), ' ') +
                 "x\r\nm" + std::string(size_t(w), 'q') + "j\x1B(B\r\n";
        }
    }
    return s;
}

// The end mark: on a cleared bottom row, in letters the stream never has.
const std::string MARK = "ZQXJ#END#";
const std::string MARK_SEQ = "\x1B[24;1H\x1B[2K" + MARK;

// Read the terminal until the mark shows; all output is kept when keep is
// given. Seconds from start, or -1.
double read_until_mark(int fd, clk::time_point start, std::string* keep, int limit_s = 600) {
    std::string tail;
    char buf[65536];
    for (;;) {
        if (clk::now() - start > std::chrono::seconds(limit_s)) return -1;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return -1;
        if (keep) keep->append(buf, size_t(n));
        tail.append(buf, size_t(n));
        if (tail.find(MARK) != std::string::npos)
            return std::chrono::duration<double>(clk::now() - start).count();
        if (tail.size() > 4096) tail.erase(0, tail.size() - 64);
    }
}

void drain(int fd, int ms, std::string* keep) {
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return;
        if (keep) keep->append(buf, size_t(n));
    }
}

// The child: the stream file and the mark, written to fd.
pid_t writer(const std::string& file, int fd) {
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, 1);
        execl("/bin/sh", "sh", "-c", ("cat " + file + "; printf '%s' '" + MARK_SEQ + "'").c_str(),
              nullptr);
        _exit(127);
    }
    return pid;
}

lvtest::RunOptions user_terminal() {
    lvtest::RunOptions o;
    o.env["TERM"] = "xterm";
    o.env["LANG"] = "C.UTF-8";
    return o;
}

// One lorvet16 run: seconds, and whether the drawn screen equals the model.
double run_lorvet(const std::string& file, const std::string& stream, bool check, bool* same) {
    lvtest::PtyPair line(true);
    lvtest::Proc p =
        lvtest::run_lorvet({"-Y", "-l", line.slave_name, "-b", "38400", "-c"}, user_terminal());
    if (!p.expect("Serial 38400", 20000)) {
        std::printf("lorvet16 did not start CONNECT: %s\n", lv::said(p.output).c_str());
        return -1;
    }
    std::string shown = p.output;
    auto start = clk::now();
    pid_t child = writer(file, line.master);
    double t = read_until_mark(p.master, start, check ? &shown : nullptr);
    waitpid(child, nullptr, 0);
    drain(p.master, 500, check ? &shown : nullptr);
    if (check && same) {
        // What a terminal makes of the drawing, against the model.
        VTerm* vt = vterm_new(25, 80);
        vterm_set_utf8(vt, 1);
        VTermScreen* scr = vterm_obtain_screen(vt);
        vterm_screen_reset(scr, 1);
        // In reads of a terminal's size: libvterm 0.1.4 crashes when given
        // megabytes of UTF-8 in one call.
        for (size_t i = 0; i < shown.size(); i += 4096)
            vterm_input_write(vt, shown.data() + i, std::min<size_t>(4096, shown.size() - i));
        lv::Vt m;
        m.cfg.type = lv::VT102;
        vt_init(m, 24, 80);
        std::string all = stream + MARK_SEQ;
        lv::vt_write(m, reinterpret_cast<const unsigned char*>(all.data()), all.size());
        *same = true;
        for (int r = 1; r <= 24 && *same; ++r)
            for (int c = 1; c <= 80; ++c) {
                VTermScreenCell cell;
                vterm_screen_get_cell(scr, VTermPos{r - 1, c - 1}, &cell);
                char32_t drawn = cell.chars[0] ? char32_t(cell.chars[0]) : U' ';
                char32_t model = lv::cell_unicode(lv::vt_cell(m, r, c));
                if (drawn != model) {
                    std::printf("row %d column %d: drawn U+%04X, model U+%04X\n", r, c,
                                unsigned(drawn), unsigned(model));
                    *same = false;
                    break;
                }
            }
        vterm_free(vt);
    }
    p.send("\x1D"
           "c");
    p.wait(10000);
    return t;
}

// One tmux run: an attached client on a terminal, the child in its pane.
double run_tmux(const std::string& file, const std::string& dir) {
    std::string go = dir + "/go";
    unlink(go.c_str());
    mkfifo(go.c_str(), 0600);
    std::string sock = "lvbench" + std::to_string(getpid());
    std::string pane =
        "cat " + go + " >/dev/null; cat " + file + "; printf '%s' '" + MARK_SEQ + "'; sleep 600";
    lvtest::Proc p = lvtest::spawn({"/usr/bin/tmux", "-L", sock, "-f", "/dev/null", "new-session",
                                    "-x", "80", "-y", "25", pane},
                                   user_terminal());
    // The client is up when it has drawn its status line.
    p.drain(1500);
    auto start = clk::now();
    // The pane's child waits on the fifo: opening it starts the stream.
    int fd = -1;
    while (fd < 0 && clk::now() - start < std::chrono::seconds(20)) {
        fd = open(go.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) usleep(1000);
    }
    if (fd < 0) {
        std::printf("tmux did not start: %s\n", lv::said(p.output).c_str());
        return -1;
    }
    close(fd);
    double t = read_until_mark(p.master, start, nullptr);
    std::string kill = "tmux -L " + sock + " kill-server 2>/dev/null";
    if (system(kill.c_str()) != 0) {
    }
    p.wait(5000);
    unlink(go.c_str());
    return t;
}

} // namespace

int main(int argc, char** argv) {
    double mb = argc > 1 ? std::atof(argv[1]) : 50;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    lvtest::TempDir dir;
    std::string stream = make_stream(size_t(mb * 1024 * 1024));
    std::string file = dir.file("stream");
    lvtest::write_file(file, stream);
    bool have_tmux = system("tmux -V >/dev/null 2>&1") == 0;
    std::printf("stream: %zu bytes of VT102 text, 80 x 25 terminals, %d rounds (best taken)\n",
                stream.size(), rounds);

    double tl = 1e9, tt = 1e9;
    bool same = false;
    for (int r = 0; r < rounds; ++r) {
        double a = run_lorvet(file, stream, r == 0, &same);
        if (a > 0) tl = std::min(tl, a);
        if (have_tmux) {
            double b = run_tmux(file, dir.path);
            if (b > 0) tt = std::min(tt, b);
        }
    }
    std::printf("%-30s %10s %10s\n", "", "seconds", "MB/s");
    std::printf("%-30s %10.2f %10.1f\n", "lorvet16 CONNECT", tl, double(stream.size()) / tl / 1e6);
    if (have_tmux) {
        std::printf("%-30s %10.2f %10.1f\n", "tmux, attached", tt,
                    double(stream.size()) / tt / 1e6);
        std::printf("ratio (tmux time / lorvet16 time): %.2f  (target at least 1.0)\n", tt / tl);
    } else {
        std::printf("tmux is not installed: no comparison\n");
    }
    std::printf("final screen drawn equals the model: %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
