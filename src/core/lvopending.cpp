// Interim versions of what start-up needs from subsystems that are being
// built: a small command loop that runs command files, macros and -C text
// (ECHO, DEFINE, EXIT, QUIT, comments), the file checks start-up makes, and
// the protocol entry, which says plainly that transfers are not built yet.
// Each piece leaves this file when its subsystem lands.
#include <cstdio>
#include <cstdlib>
#include <glob.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/lvoext.h"
#include "core/lvoglob.h"
#include "core/lvolog.h"
#include "core/lvomain.h"
#include "core/platform/lvoplat.h"

namespace lv {

namespace {

struct Source {
    bool is_file;
    std::vector<std::string> cmds;
    size_t next = 0;
};

struct Interim {
    std::vector<std::pair<std::string, std::string>> macros;
    std::vector<Source> stack;
    int tlevel = -1, maclvl = -1;
};
Interim im;

void recount() {
    im.tlevel = im.maclvl = -1;
    for (const auto& s : im.stack) (s.is_file ? im.tlevel : im.maclvl)++;
}

std::vector<std::string> split_commas(const std::string& t) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : t) {
        if (c == ',') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    for (auto& s : out) {
        size_t b = s.find_first_not_of(' ');
        s = b == std::string::npos ? "" : s.substr(b);
    }
    return out;
}

std::string word(const std::string& s, std::string* rest) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) {
        *rest = "";
        return "";
    }
    size_t e = s.find(' ', b);
    std::string w = s.substr(b, e == std::string::npos ? std::string::npos : e - b);
    *rest = e == std::string::npos ? "" : s.substr(s.find_first_not_of(' ', e) == std::string::npos
                                                       ? s.size()
                                                       : s.find_first_not_of(' ', e));
    return w;
}

// Runs one command; returns false when it was not understood.
bool run_command(const std::string& cmd) {
    std::string rest;
    std::string w = word(cmd, &rest);
    if (w.empty() || w[0] == '#' || w[0] == ';') return true;
    if (w == "echo") {
        std::printf("%s\n", rest.c_str());
        std::fflush(stdout);
        return true;
    }
    if (w == "define") {
        std::string body;
        std::string name = word(rest, &body);
        addmac(name, body);
        return true;
    }
    if (w == "pause") {
        plat_sleep_ms(int64_t(std::atoi(rest.c_str())) * 1000);
        return true;
    }
    if (w == "exit" || w == "quit") doexit(rest.empty() ? 0 : std::atoi(rest.c_str()), -1);
    return false;
}

// One command from the current source; false at its end (popped).
bool step() {
    Source& s = im.stack.back();
    if (s.next >= s.cmds.size()) {
        im.stack.pop_back();
        recount();
        return false;
    }
    std::string cmd = s.cmds[s.next++];
    if (!run_command(cmd)) {
        conmsg("?Invalid: %s\n", cmd.c_str());
        core.success = 0;
    }
    return true;
}

} // namespace

void cmdini() {
    im = Interim{};
    if (core.no_init_file) return;
    std::string name = core.lorvrc;
    if (!core.init_file_given) {
        const char* home = std::getenv("HOME");
        name = std::string(home ? home : ".") + "/" + core.lorvrc;
    }
    dotake(name);
}

int dotake(const std::string& filename) {
    std::FILE* f = std::fopen(filename.c_str(), "r");
    if (!f) return -1;
    Source s{true, {}};
    char buf[1100];
    while (std::fgets(buf, sizeof buf, f)) {
        std::string l(buf);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r' || l.back() == 26)) l.pop_back();
        s.cmds.push_back(l);
    }
    std::fclose(f);
    im.stack.push_back(std::move(s));
    recount();
    return 0;
}

int parser(int m) {
    core.sstate = 0;
    size_t base = im.stack.size();
    if (m != 0) {
        while (im.stack.size() >= base && !im.stack.empty()) {
            plat_check_interrupt();
            step();
        }
        return 0;
    }
    if (!im.stack.empty()) {
        while (!im.stack.empty()) {
            plat_check_interrupt();
            step();
        }
        return 0;
    }
    // Interactive: one line from the keyboard.
    for (;;) {
        if (core.prompt_on) conmsg("Lorvet>");
        std::string l;
        for (;;) {
            int r = plat_wait_readable(0, -1);
            if (r < 0) doexit(0, core.exit_status);
            char c;
            ssize_t n = read(0, &c, 1);
            if (n <= 0) doexit(0, core.exit_status);
            if (c == '\n' || c == '\r') break;
            l += c;
        }
        if (!run_command(l)) {
            conmsg("?Invalid: %s\n", l.c_str());
            core.success = 0;
        }
    }
}

void herald() {
    if (core.backgrd > 0) return;
    std::printf("%s, for%s\n\rType ? or HELP for help\n", versio, core.platform_text.c_str());
    std::fflush(stdout);
}

void cmdinterrupted() {
    im.stack.clear();
    recount();
    background_check();
    core.success = 0;
}

int addmac(const std::string& name, const std::string& value) {
    for (size_t i = 0; i < im.macros.size(); ++i)
        if (im.macros[i].first == name) {
            im.macros[i].second = value;
            return int(i);
        }
    im.macros.emplace_back(name, value);
    return int(im.macros.size() - 1);
}

int dodo(int x, const std::string&) {
    if (x < 0 || size_t(x) >= im.macros.size()) return -1;
    im.stack.push_back(Source{false, split_commas(im.macros[size_t(x)].second)});
    recount();
    return 0;
}

int mlook_exact(const std::string& name) {
    for (size_t i = 0; i < im.macros.size(); ++i)
        if (im.macros[i].first == name) return int(i);
    return -1;
}

int cmd_tlevel() { return im.tlevel; }
int cmd_maclvl() { return im.maclvl; }
int cmd_cmdlvl() { return int(im.stack.size()); }

// ---- Protocol ----

void set_receive_length(int n) {
    debug(F101, "cmdlin urpsiz", "", n);
    debug(F101, "cmdlin rpsiz", "", n > 94 ? 94 : n);
}

void set_window(int n) {
    debug(F101, "cmdlin wslotr", "", n);
    debug(F101, "cmdlin swcapr", "", n > 1);
}

void refit_packet_length() {}

// ---- Terminal ----

int conect() {
    conmsg("?CONNECT is not available in this build yet\n");
    return -1;
}

} // namespace lv
