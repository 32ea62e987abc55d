// Log formatting and the log files. The formats are fixed because users
// grep these logs and compare them across runs.
#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/program.h"
#include "files/files.h"

namespace lv {

LogState logs;

namespace {

// Recursive: closing a log writes to the debug log through the same lock.
std::recursive_mutex log_lock;

int* flag_of(int which) {
    switch (which) {
    case LOG_DEBUG: return &logs.debug_log_on;
    case LOG_PACKET: return &logs.packet_log_on;
    case LOG_SESSION: return &logs.session_log_on;
    case LOG_TRANSACTION: return &logs.transaction_log_on;
    }
    return nullptr;
}

std::string* name_of(int which) {
    switch (which) {
    case LOG_DEBUG: return &logs.debug_name;
    case LOG_PACKET: return &logs.packet_name;
    case LOG_SESSION: return &logs.session_name;
    case LOG_TRANSACTION: return &logs.transaction_name;
    }
    return nullptr;
}

std::string formatted(const char* f, auto... args) {
    int n = std::snprintf(nullptr, 0, f, args...);
    std::string s(size_t(n > 0 ? n : 0), '\0');
    std::snprintf(s.data(), s.size() + 1, f, args...);
    return s;
}

// The 24-character date text, without its newline.
std::string date_text() {
    std::time_t t = std::time(nullptr);
    char buf[64];
    std::tm tm{};
    localtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tm);
    return buf;
}

// A new log file is created for its owner only; an existing one keeps the
// mode its owner gave it.
void create_private(const std::string& name) {
    if (name == "con" || name == "nul") return;
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

} // namespace

int log_slot(int which) {
    switch (which) {
    case LOG_DEBUG: return SLOT_DEBUG_LOG;
    case LOG_PACKET: return SLOT_PACKET_LOG;
    case LOG_SESSION: return SLOT_SESSION_LOG;
    case LOG_TRANSACTION: return SLOT_TRANSACTION_LOG;
    }
    return -1;
}

void log_write(int which, const char* s, size_t n) {
    int* flag = flag_of(which);
    if (!flag || !*flag) return;
    std::lock_guard<std::recursive_mutex> hold(log_lock);
    if (!*flag) return; // closed while this thread waited
    if (file_write(log_slot(which), s, n) != int64_t(n)) {
        // A log that cannot be written is turned off; the transfer goes on.
        *flag = 0;
    }
}

void log_close(int which) {
    int* flag = flag_of(which);
    if (!flag) return;
    std::lock_guard<std::recursive_mutex> hold(log_lock);
    // The flag goes first: closing the slot traces itself in the debug log.
    *flag = 0;
    name_of(which)->clear();
    file_close(log_slot(which));
}

int log_open(int which, const std::string& name, bool append) {
    if (!flag_of(which)) return 0;
    log_close(which);
    if (name.empty()) return 0;
    OutputRequest fcb;
    fcb.disp = OUTPUT_APPEND;
    create_private(name);
    {
        std::lock_guard<std::recursive_mutex> hold(log_lock);
        if (!file_open_output(log_slot(which), name, append ? &fcb : nullptr)) return 0;
        *name_of(which) = name;
        *flag_of(which) = 1;
    }
    std::string when = date_text();
    if (which == LOG_DEBUG) {
        debug(LOG_LABEL_TEXT, "Debug Log ", version_text, 0);
        debug(LOG_LABEL, core.platform_text.c_str(), "", 0);
        debug(LOG_LABEL, when.c_str(), "", 0);
    } else if (which == LOG_TRANSACTION) {
        transaction_log(LOG_LABEL_TEXT, "Transaction Log:", version_text, 0);
        transaction_log(LOG_LABEL, core.platform_text.c_str(), "", 0);
        transaction_log(LOG_LABEL, when.c_str(), "", 0);
    }
    return *flag_of(which);
}

std::string log_mask_login(const std::string& data) {
    if (data.size() < 2 || data[0] != 'I') return data;
    std::string out = data;
    // A blank (or any non-printing) length stands for a field whose end
    // cannot be told: everything from there on is hidden.
    auto field_end = [&](size_t at) {
        unsigned char c = (unsigned char)out[at];
        return c <= ' ' ? std::string::npos : std::min(out.size(), at + 1 + size_t(c - 32));
    };
    size_t user_end = field_end(1), from, to;
    if (user_end == std::string::npos) {
        from = 2;
        to = out.size();
    } else if (user_end >= out.size()) {
        return out; // no password
    } else {
        from = user_end + 1;
        size_t e = field_end(user_end);
        to = e == std::string::npos ? out.size() : e;
    }
    for (size_t k = from; k < to; ++k)
        out[k] = '*';
    return out;
}

std::string debug_format(int f, const char* s1, const char* s2, long n) {
    static const char too_long[] = "(string too long)";
    if (!s1) s1 = "(NULL)";
    if (!s2) s2 = "(NULL)";
    if (std::strlen(s1) > 100) s1 = too_long;
    if (std::strlen(s2) + 101 >= 2300) s2 = too_long;
    switch (f) {
    case LOG_CHAR:
        if (n >= 32 && n <= 126) return formatted("%s%s:%c\n", s1, s2, int(n));
        if (n < 32 || n == 127) return formatted("%s%s:^%c\n", s1, s2, int((n + 64) & 0x7F));
        if (n >= 128 && n <= 159) return formatted("%s%s:~^%c\n", s1, s2, int((n + 64) & 0x7F));
        if (n >= 160 && n <= 255) return formatted("%s%s:~%c\n", s1, s2, int(n & 0x7F));
        return formatted("%s%s:%ld\n", s1, s2, n);
    case LOG_NUMBER: return formatted("=%ld\n", n);
    case LOG_TEXT: return formatted("[%s]\n", s2);
    case LOG_TEXT_NUMBER: return formatted("[%s]=%ld\n", s2, n);
    case LOG_LABEL: return std::string(s1) + "\n";
    case LOG_LABEL_NUMBER: return formatted("%s=%ld\n", s1, n);
    case LOG_LABEL_TEXT: return formatted("%s[%s]\n", s1, s2);
    case LOG_LABEL_TEXT_NUMBER: return formatted("%s[%s]=%ld\n", s1, s2, n);
    }
    return formatted("\n?Invalid format for debug() - %d\n", f);
}

int debug(int f, const char* s1, const char* s2, long n) {
    if (!logs.debug_log_on) return 0;
    std::string s = debug_format(f, s1, s2, n);
    log_write(LOG_DEBUG, s.data(), s.size());
    return 0;
}

namespace {

// The bytes of the UTF-8 character a byte begins (1 for anything else).
size_t utf8_length(unsigned char c) {
    return c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
}

// control_visible, keeping CR, LF, TAB and BS when layout is set.
std::string make_visible(std::string_view s, bool layout) {
    std::string out;
    out.reserve(s.size());
    auto cont = [&](size_t k) { return k < s.size() && ((unsigned char)s[k] & 0xC0) == 0x80; };
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = (unsigned char)s[i];
        if (layout && (c == '\r' || c == '\n' || c == '\t' || c == '\b')) {
            out += char(c);
            continue;
        }
        if (c < 32 || c == 127) {
            out += '^';
            out += char((c + 64) & 0x7F);
            continue;
        }
        // A whole UTF-8 character stays as it is (a name like "€.txt" has
        // bytes of 128 to 159 inside it); the C1 controls, as single bytes
        // or encoded, are shown.
        size_t n = utf8_length(c);
        bool whole = n > 1;
        for (size_t k = 1; k < n && whole; k++)
            whole = cont(i + k);
        if (whole && n == 2 && c == 0xC2 && (unsigned char)s[i + 1] < 0xA0) {
            out += "~^";
            out += char(((unsigned char)s[i + 1] + 64) & 0x7F);
            i++;
        } else if (whole) {
            out.append(s, i, n);
            i += n - 1;
        } else if (c >= 128 && c < 160) {
            out += "~^";
            out += char((c + 64) & 0x7F);
        } else {
            out += char(c);
        }
    }
    return out;
}

} // namespace

std::string control_visible(const std::string& s) {
    return make_visible(s, false);
}

std::string echo_visible(std::string_view s) {
    return make_visible(s, true);
}

std::string EchoVisible::put(std::string_view s) {
    held.append(s);
    // A character whose last bytes have not come yet waits for them.
    size_t keep = held.size();
    for (size_t back = 1; back <= 3 && back <= held.size(); back++) {
        unsigned char c = (unsigned char)held[held.size() - back];
        if ((c & 0xC0) == 0x80) continue;
        if (utf8_length(c) > back) keep = held.size() - back;
        break;
    }
    std::string out = make_visible(std::string_view(held).substr(0, keep), true);
    held.erase(0, keep);
    return out;
}

std::string EchoVisible::finish() {
    std::string out = make_visible(held, true);
    held.clear();
    return out;
}

std::string transaction_log_format(int f, const char* t1, const char* t2, long n) {
    const std::string v1 = control_visible(t1 ? t1 : ""), v2 = control_visible(t2 ? t2 : "");
    const char* s1 = v1.c_str();
    const char* s2 = v2.c_str();
    size_t l1 = std::strlen(s1), l2 = std::strlen(s2);
    switch (f) {
    case LOG_CHAR:
        if (l1 + l2 + 15 > 300) return "?T-Log string too long";
        return formatted("%s %ld %s", s1, n, s2);
    case LOG_NUMBER: return formatted(" %ld", n);
    case LOG_TEXT:
        if (l2 + 6 > 300) return "?String too long";
        return formatted("[%s]", s2);
    case LOG_TEXT_NUMBER:
        if (l2 + 6 > 300) return "?String too long";
        return formatted("[%s] %ld", s2, n);
    case LOG_LABEL: return s1;
    case LOG_LABEL_NUMBER:
        if (l1 + 15 > 300) return "?String too long";
        return formatted("%s: %ld", s1, n);
    case LOG_LABEL_TEXT:
        if (l1 + l2 + 4 > 300) return "?String too long";
        return formatted("%s %s", s1, s2);
    case LOG_LABEL_TEXT_NUMBER:
        if (l1 + l2 + 15 > 300) return "?String too long";
        return formatted("%s %s: %ld", s1, s2, n);
    }
    return formatted("?Invalid format for tlog() - %ld", n);
}

int transaction_log(int f, const char* s1, const char* s2, long n) {
    if (!logs.transaction_log_on) return 0;
    std::string s = transaction_log_format(f, s1, s2, n) + "\n";
    log_write(LOG_TRANSACTION, s.data(), s.size());
    return 0;
}

} // namespace lv
