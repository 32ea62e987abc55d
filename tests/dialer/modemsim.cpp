// Starting the modem simulator and reading its log.
#include "modemsim.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace dialtest {

namespace {

// Builds the simulator's argument vector: the LV_MODEMSIM program, then "-l" and the log path,
// then the caller's options in order. For example, options {"-x"} give {LV_MODEMSIM, "-l", log,
// "-x"}.
std::vector<std::string> sim_args(const std::string& log, const std::vector<std::string>& opts) {
    std::vector<std::string> a{LV_MODEMSIM, "-l", log};
    a.insert(a.end(), opts.begin(), opts.end());
    return a;
}

// Reverses the escaping of rx and tx text in the log. \r, \n and \t become control bytes, \x is
// followed by two hex digits, and any other escaped character stands for itself, so a doubled
// backslash yields one backslash. A lone backslash at the very end is kept as it is.
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        switch (c) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'x':
            // Converts the two characters after the x as hex, so "\x41" gives byte 0x41. Advancing
            // i by two here, plus the loop's ++i, moves past both digits.
            out += char(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
            break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

// The log path is computed twice, once for log_path and once for the spawn; both come from the
// same d.file("modem.log") call.
Modem::Modem(const lvtest::TempDir& d, const std::vector<std::string>& options,
             const lvtest::RunOptions& run)
    : log_path(d.file("modem.log")),
      proc(lvtest::spawn(sim_args(d.file("modem.log"), options), run)) {
    // Waits up to 10000 ms for a first full line of output. If it never comes, dev stays empty.
    // Otherwise the text up to the first CR or LF is the device name that tests connect to.
    if (!proc.expect("\n", 10000)) return;
    std::string first = proc.output.substr(0, proc.output.find_first_of("\r\n"));
    dev = first;
}

// Rereads the whole log on each call, so every query sees the newest entries. Each line is split
// at its first two spaces into ms, kind and text. A line without a space is skipped, and a line
// with only one space gets empty text. Event text is kept raw; rx and tx text is unescaped.
std::vector<LogEntry> Modem::log() const {
    std::vector<LogEntry> v;
    std::ifstream in(log_path);
    std::string ln;
    while (std::getline(in, ln)) {
        size_t a = ln.find(' ');
        if (a == std::string::npos) continue;
        size_t b = ln.find(' ', a + 1);
        LogEntry e;
        e.ms = std::atol(ln.substr(0, a).c_str());
        e.kind = ln.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        std::string text = b == std::string::npos ? std::string() : ln.substr(b + 1);
        e.text = e.kind == "ev" ? text : unescape(text);
        v.push_back(e);
    }
    return v;
}

// Appends one time per byte, so times stays index-aligned with the returned string. An rx entry
// "abc" logged at 120 ms adds 120 three times.
std::string Modem::rx(std::vector<long>* times) const {
    std::string all;
    for (const LogEntry& e : log()) {
        if (e.kind != "rx") continue;
        all += e.text;
        if (times) times->insert(times->end(), e.text.size(), e.ms);
    }
    return all;
}

std::vector<std::string> Modem::events() const {
    std::vector<std::string> v;
    for (const LogEntry& e : log())
        if (e.kind == "ev") v.push_back(e.text);
    return v;
}

// Checks the events at least once even when ms is 0. It then polls every 50 ms until some event
// contains text as a substring or the deadline passes.
bool Modem::wait_event(const std::string& text, int ms) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        for (const std::string& e : events())
            if (e.find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Walks the log in order, remembering the last "speed N" event and counting rx bytes. It stops as
// soon as the count passes n, so byte n is zero-based. With rx "ab", then "speed 2400", then rx
// "c": n=2 stops at "c" (count 3) and returns 2400, while n=1 stops after "ab" and returns 0.
long Modem::speed_before(size_t n) const {
    long speed = 0;
    size_t seen = 0;
    for (const LogEntry& e : log()) {
        if (e.kind == "rx") {
            seen += e.text.size();
            if (seen > n) break;
        } else if (e.kind == "ev" && e.text.rfind("speed ", 0) == 0) {
            speed = std::atol(e.text.c_str() + 6);
        }
    }
    return speed;
}

// Runs stty -F on the device without a pseudo-terminal and writes its output to a file.
// /usr/bin/stty is used when it is executable, else /bin/stty. Any wait result other than 0 yields
// 0; otherwise the number after the first "speed " is parsed.
long stty_speed(const std::string& dev, const lvtest::TempDir& d) {
    lvtest::RunOptions o;
    o.on_pty = false;
    o.stdout_file = d.file("stty.out");
    const char* stty = access("/usr/bin/stty", X_OK) == 0 ? "/usr/bin/stty" : "/bin/stty";
    lvtest::Proc p = lvtest::spawn({stty, "-F", dev}, o);
    if (p.wait(20000) != 0) return 0;
    std::string out = lvtest::read_file(d.file("stty.out"));
    size_t at = out.find("speed ");
    return at == std::string::npos ? 0 : std::atol(out.c_str() + at + 6);
}

} // namespace dialtest
