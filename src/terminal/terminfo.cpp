// Reading terminfo. Kept apart because the terminfo header defines a macro
// for every capability name (lines, columns, tab, bell, ...).
#include <cstdlib>
#include <string>

#include "terminal/render.h"

// After our own headers: from here on capability names are macros.
#include <term.h>

namespace lv {

namespace {

// Padding ("$<5>") is for terminals on slow lines that need time to act;
// it is a delay for the sender, not text for the terminal.
std::string without_padding(std::string s) {
    for (size_t p; (p = s.find("$<")) != std::string::npos;) {
        size_t e = s.find('>', p);
        if (e == std::string::npos) break;
        s.erase(p, e - p + 1);
    }
    return s;
}

std::string cap_string(const char* cap) {
    char* s = tigetstr(cap);
    return s && s != reinterpret_cast<char*>(-1) ? without_padding(s) : std::string();
}

} // namespace

TermCaps term_caps_ansi() {
    TermCaps c;
    c.name = "ansi";
    c.cup = "\x1B[%i%p1%d;%p2%dH";
    c.clear = "\x1B[H\x1B[2J";
    c.sgr0 = "\x1B[0m";
    c.bold = "\x1B[1m";
    c.smul = "\x1B[4m";
    c.rev = "\x1B[7m";
    c.blink = "\x1B[5m";
    c.civis = "\x1B[?25l";
    c.cnorm = "\x1B[?25h";
    c.setaf = "\x1B[3%p1%dm";
    c.setab = "\x1B[4%p1%dm";
    c.colors = 8;
    c.smcup = "\x1B[?1049h";
    c.rmcup = "\x1B[?1049l";
    c.smkx = "\x1B[?1h\x1B=";
    c.rmkx = "\x1B[?1l\x1B>";
    return c;
}

bool term_caps_load(TermCaps& caps, const char* term) {
    caps = term_caps_ansi();
    if (!term) term = std::getenv("TERM");
    if (!term || !*term) return false;
    TERMINAL* before = cur_term;
    int err = 0;
    if (setupterm(term, -1, &err) != 0) {
        set_curterm(before);
        return false;
    }
    TERMINAL* mine = cur_term;
    TermCaps c;
    c.name = term;
    c.from_terminfo = true;
    c.cup = cap_string("cup");
    c.clear = cap_string("clear");
    c.sgr0 = cap_string("sgr0");
    c.bold = cap_string("bold");
    c.smul = cap_string("smul");
    c.rev = cap_string("rev");
    c.blink = cap_string("blink");
    c.civis = cap_string("civis");
    c.cnorm = cap_string("cnorm");
    c.setaf = cap_string("setaf");
    c.setab = cap_string("setab");
    int n = tigetnum("colors");
    c.colors = n > 0 && !c.setaf.empty() && !c.setab.empty() ? n : 0;
    c.smcup = cap_string("smcup");
    c.rmcup = cap_string("rmcup");
    c.smkx = cap_string("smkx");
    c.rmkx = cap_string("rmkx");
    // Without a keypad-transmit capability the keypad's application mode
    // is still worth asking for: its keys are then told apart.
    if (c.smkx.empty()) c.smkx = "\x1B=", c.rmkx = "\x1B>";
    c.cursor_style = !cap_string("Ss").empty();
    c.am = tigetflag("am") > 0;
    c.xenl = tigetflag("xenl") > 0;
    set_curterm(before);
    del_curterm(mine);
    // Without cursor addressing nothing can be drawn: keep the defaults.
    if (c.cup.empty()) return false;
    caps = c;
    return true;
}

// Fills in a parametrised capability.
std::string terminfo_param(const std::string& cap, int a, int b) {
    if (cap.empty()) return {};
    const char* s = tiparm(cap.c_str(), a, b);
    return s ? without_padding(s) : std::string();
}

} // namespace lv
