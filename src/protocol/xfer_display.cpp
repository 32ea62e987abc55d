// The transfer display in its four styles (none, serial, crt, fullscreen),
// the keyboard check made once per packet, and the keyboard help.
//
// The fullscreen style paints fixed labels once and then rewrites single
// fields with cursor positioning; everything it shows from the peer goes
// through scr_visible first. It never divides by a rate or a size that
// can be zero: a stalled line only leaves the estimate blank.
#include "protocol/xfer_display.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/line.h"
#include "core/settings.h"
#include "core/log.h"
#include "core/program.h"
#include "core/platform/platform.h"
#include "files/files.h"
#include "protocol/encode.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"

namespace lv {

ScreenState scr;

namespace {

void put(const std::string& s) {
    if (scr.capturing) {
        scr.captured += s;
        return;
    }
    std::FILE* f = msgfile();
    std::fwrite(s.data(), 1, s.size(), f);
    std::fflush(f);
}

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
    va_list ap, aq;
    va_start(ap, f);
    va_copy(aq, ap);
    int n = std::vsnprintf(nullptr, 0, f, ap);
    va_end(ap);
    std::string s(size_t(n > 0 ? n : 0), '\0');
    std::vsnprintf(s.data(), s.size() + 1, f, aq);
    va_end(aq);
    return s;
}

// ---- Shared pieces ----------------------------------------------------------------

bool sending() {
    return pkt.activity == 2;
}

int64_t bytes_so_far() {
    return enc.filechars + xfer.sendstart;
}

int percent_of(int64_t bytes, int64_t size) {
    if (size < 100) return 0;
    int64_t p = bytes / (size / 100);
    return int(p > 100 ? 100 : p < 0 ? 0 : p);
}

const char* parity_name() {
    switch (settings.parity) {
    case PAR_EVEN: return "even";
    case PAR_MARK: return "mark";
    case PAR_ODD: return "odd";
    case PAR_SPACE: return "space";
    }
    return "none";
}

const char* mode_name(int m) {
    switch (m) {
    case 1: return "binary";
    case 2: return "image";
    case 3: return "labeled";
    case 4: return "binary undefined";
    }
    return nullptr;
}

// The character sets of a text file, in the order of the transfer's
// direction; empty when no transfer character set is used.
std::string charset_pair() {
    if (xfer.tcharset == 0) return "";
    std::string f = fcs_title(xfer.fcharset), t = tcs_title(xfer.tcharset);
    return sending() ? f + " => " + t : t + " => " + f;
}

std::string type_text() {
    if (const char* m = mode_name(settings.binary)) return m;
    std::string p = charset_pair();
    return p.empty() ? "text, transparent" : "text, " + p;
}

int packet_length() {
    if (!sending()) return pkt.rdata_len < 0 ? 0 : pkt.rdata_len + 1;
    int k = pkt.sseqtbl[size_t(pkt.pktnum & 63)];
    return k >= 0 ? pkt.s_pkt[size_t(k)].len : neg.spsiz;
}

bool shown() {
    if (!core.transfer_display_on || core.quiet || settings.fdispla == XYFD_N) return false;
    if (pkt.server && !xfer.server_display) return false;
    return true;
}

// ---- Serial and crt styles ----------------------------------------------------------

void newline() {
    put("\n");
    scr.column = 0;
}

void header() {
    if (!scr.header_wanted || scr.header_hold) return;
    scr.header_wanted = false;
    std::string s = "\n";
    s += sending() ? "Sending: " : "Receiving: ";
    s += scr.fname;
    if (!scr.aname.empty()) s += " => " + scr.aname;
    s += "\n";
    scr.fname.clear();
    scr.aname.clear();
    s += xfer.fsize < 0 ? std::string("Size: unknown, Type: ")
                        : fmt("Size: %lld, Type: ", (long long)xfer.fsize);
    s += type_text() + "\n";
    if (settings.fdispla == XYFD_C)
        s += "    File   Percent       Packet\n    Bytes  Done     CPS  Length\n";
    put(s + scr.held);
    scr.column = int(scr.held.size());
    scr.held.clear();
}

void progress(bool final) {
    header();
    int64_t bytes = bytes_so_far();
    if (settings.fdispla == XYFD_S) {
        // A long packet is several dots: shown with one write.
        std::string dots;
        while (bytes - scr.dot_mark >= 1024) {
            if (scr.column >= 78) {
                dots += "\n";
                scr.column = 0;
            }
            dots += ".";
            scr.column++;
            scr.dot_mark += 1024;
            scr.dots++;
        }
        if (!dots.empty()) put(dots);
        return;
    }
    int pct = final ? 100 : percent_of(bytes, xfer.fsize);
    int64_t secs = (plat_msnow() - scr.start_ms) / 1000;
    int64_t total = stats.tfc + bytes;
    if (pct >= 100) total = stats.tfc;
    int64_t cps = secs > 0 ? total / secs : 0;
    if (final && cps == 0) cps = bytes;
    if (xfer.fsize >= 0)
        put(fmt("\r%9lld%5d%%%8lld%8d ", (long long)bytes, pct, (long long)cps, packet_length()));
    else
        put(fmt("\r%9lld      %8lld%8d ", (long long)bytes, (long long)cps, packet_length()));
    scr.column = 31;
}

void append(const char* text, bool end) {
    size_t l = std::strlen(text);
    if (scr.column + int(l) > 77) {
        put("\n");
        scr.column = int(l);
    } else {
        scr.column += int(l);
    }
    put(text);
    if (end) newline();
}

void end_word(int width, const char* word, bool end) {
    if (scr.column + width > 78) newline();
    put(word);
    if (end) put("\n");
    scr.column = 0;
}

void line_screen(int status, int c, int64_t n, const std::string& text) {
    switch (status) {
    case SCR_FN:
        scr.fname = text.substr(0, 80);
        scr.aname.clear();
        scr.header_wanted = true;
        scr.header_hold = !sending();
        scr.held.clear();
        scr.dot_mark = 0;
        return;
    case SCR_AN:
        scr.aname = text.substr(0, 80);
        scr.header_hold = false;
        return;
    case SCR_XD:
        scr.fname = text.substr(0, 80);
        scr.header_wanted = false;
        return;
    case SCR_FS:
    case SCR_CW:
    case SCR_CD: return;
    case SCR_ST:
        // The file ended: its header is shown now if it was not yet.
        scr.header_hold = false;
        if (c != ST_OK) header();
        switch (c) {
        case ST_OK:
            progress(true);
            end_word(5, " [OK]", true);
            if (settings.fdispla == XYFD_C) {
                put("Z");
                scr.column = 1;
            }
            return;
        case ST_DISC: end_word(12, " [discarded]", true); return;
        case ST_INT: end_word(14, " [interrupted]", true); return;
        case ST_SKIP: end_word(10, " [skipped]", false); return;
        case ST_ERR: put("\nError: " + text + "\n"); break;
        case ST_REFU: put("\nRefused: " + text + "\n"); break;
        case ST_INC: end_word(12, " [incomplete]", true); return;
        default: put("*** screen() called with bad status ***"); break;
        }
        scr.column = 0;
        return;
    case SCR_PN:
        if (c == 'Y') return;
        if (c == 'D') {
            progress(false);
            return;
        }
        if (c == 'Z' && settings.fdispla == XYFD_C) return;
        if (scr.header_wanted && scr.header_hold) {
            scr.held += char(c);
            return;
        }
        header();
        if (scr.column >= 78) newline();
        scr.column++;
        put(std::string(1, char(c)));
        return;
    case SCR_TC:
        put("\a");
        newline();
        return;
    case SCR_EM:
        put("\n?" + text + "\n");
        scr.column = 0;
        return;
    case SCR_WM: append(text.c_str(), false); return;
    case SCR_TN:
        put("\n" + text);
        scr.column = int(text.size());
        return;
    case SCR_TZ: append(text.c_str(), true); return;
    case SCR_QE:
        put(fmt("%s%s: %lld\n", scr.column ? "\n" : "", text.c_str(), (long long)n));
        scr.column = 0;
        return;
    }
    put("*** screen() called with bad object ***");
}

// ---- Fullscreen style --------------------------------------------------------------

std::string at(int row, int col) {
    return fmt("\033[%d;%dH", row + 1, col + 1);
}

// A value at column 22 of its row, the rest of the line cleared.
void field(int row, const std::string& s) {
    put(at(row, 22) + s + "\033[K");
}
void clear_row(int row, int col = 22) {
    put(at(row, col) + "\033[K");
}

bool utf8_terminal() {
    if (scr.utf8 >= 0) return scr.utf8 != 0;
    const char* v = nullptr;
    for (const char* n : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        v = std::getenv(n);
        if (v && *v) break;
    }
    std::string s = v ? v : "";
    for (auto& ch : s)
        ch = char(std::tolower((unsigned char)ch));
    scr.utf8 =
        (s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos) ? 1 : 0;
    return scr.utf8 != 0;
}

// The code-page full block (219) and half block (177).
std::string full_block() {
    return utf8_terminal() ? "\xE2\x96\x88" : "\xDB";
}
std::string half_block() {
    return utf8_terminal() ? "\xE2\x96\x92" : "\xB1";
}

const char* scale = "    ...10...20...30...40...50...60...70...80...90..100";

void bar_reset() {
    scr.percent = 0;
    scr.bar_shown = 0;
    field(10, "");
    if (scr.thermometer) field(11, scale);
}

void show_percent(int pct) {
    if (pct > 100) pct = 100;
    if (pct < 0) pct = 0;
    scr.percent = pct;
    field(10, fmt("%d", pct));
    if (!scr.thermometer || pct <= scr.bar_shown) return;
    int from = scr.bar_shown / 2;
    std::string s = at(11, 26 + from);
    for (int k = from; k < pct / 2; ++k)
        s += full_block();
    if (pct % 2) s += half_block();
    put(s);
    scr.bar_shown = pct;
}

std::string clock_time(int64_t secs) {
    if (secs < 0) secs = 0;
    return fmt("%02lld:%02lld:%02lld", (long long)(secs / 3600), (long long)(secs / 60 % 60),
               (long long)(secs % 60));
}

void show_rate() {
    int64_t now = plat_msnow();
    int64_t ms = now - scr.rate_ms;
    if (ms < 1000) return;
    int64_t chars = bytes_so_far() - scr.rate_chars;
    if (chars < 0) chars = 0;
    int64_t r = chars * 1000 / ms;
    scr.rate = scr.rate_samples > 0 ? (r + 3 * scr.rate) / 4 : r;
    scr.rate_samples++;
    scr.rate_ms = now;
    scr.rate_chars = bytes_so_far();
    field(13, fmt("%lld", (long long)scr.rate));
    // Only a rate above 0 gives an estimate; what is left never counts
    // below nothing.
    if (scr.rate > 0 && scr.size >= 0) {
        int64_t left = scr.size - bytes_so_far();
        if (left < 0) left = 0;
        int64_t t = left / scr.rate;
        if (t != scr.time_left) {
            scr.time_left = t;
            field(12, clock_time(t));
        }
    }
}

void show_type_row() {
    std::string s;
    if (const char* m = mode_name(settings.binary)) {
        for (const char* p = m; *p; ++p)
            s += char(std::toupper((unsigned char)*p));
    } else {
        std::string pr = charset_pair();
        s = "TEXT" + (pr.empty() ? std::string(" (no translation)") : " (" + pr + ")");
    }
    if (sending() && xfer.sendstart > 0)
        s += xfer.sendkind == 3 ? " / partial" : " / resend";
    else if (!sending() && xfer.append_base > 0)
        s += " / resend";
    field(8, s);
}

// Row 7: the label by direction, then what stands at column 22.
void show_name_row() {
    std::string label;
    int col = 11;
    if (sending()) {
        if (xfer.sendkind == 2) {
            label = "Resending:";
        } else {
            label = "Sending:";
            col = 13;
        }
    } else if (pkt.activity == 4) {
        label = "Receiving:";
    } else {
        label = "File Name:";
    }
    put(at(7, 0) + "\033[K" + at(7, col) + label);
    field(7, scr.row7);
}

void show_name(const std::string& raw) {
    std::string name = scr_visible(raw);
    if (name.size() >= 58) name = name.substr(0, 55) + "..";
    scr.fname = scr.row7 = name;
    show_name_row();
}

void paint() {
    if (scr.start_ms == 0) scr.start_ms = plat_msnow();
    std::string s = "\033[1;1H\033[J";
    s += versio;
    if (!core.hostname.empty()) s += ", " + scr_visible(core.hostname);
    s += at(2, 3) + "Current Directory: " + scr_visible(zgtdir());
    if (settings.network) {
        s += at(3, 8) + "Network Host: " + scr_visible(line.ttname);
        s += at(4, 8) + "Network Type: " + at(4, 22) + "TCP/IP";
    } else {
        s += at(3, 0) + "Communication Device: " + scr_visible(line.ttname);
        s += at(4, 1) + "Communication Speed: " + at(4, 22);
        std::string note = ttspeednote();
        s += !note.empty()        ? "unknown (" + note + ")"
             : core.speed == 8880 ? std::string("75/1200")
             : core.speed > 0     ? fmt("%ld", core.speed)
                                  : std::string("unknown");
    }
    s += at(5, 14) + "Parity: " + parity_name();
    s += at(8, 11) + "File Type:";
    s += at(9, 11) + "File Size:";
    s += at(10, 8) + "Percent Done:";
    if (scr.thermometer) s += at(11, 22) + scale;
    s += at(12, 1) + "Estimated Time Left:";
    s += at(13, 2) + "Transfer Rate, CPS:";
    s += at(14, 8) + "Window Slots:";
    s += at(15, 9) + "Packet Type:";
    s += at(16, 8) + "Packet Count:";
    s += at(17, 7) + "Packet Length:";
    s += at(18, 2) + "Packet Retry Count:";
    s += at(19, 10) + "Last Error:";
    s += at(20, 8) + "Last Message:";
    s += at(22, 0) + "X to cancel file, Z to cancel group, <Enter> to resend last packet,";
    s += at(23, 0) + "E to send Error packet, ^C to quit immediately, ^L to refresh screen.";
    put(s);
    scr.painted = true;
    scr.repaint = scr.refresh = scr.closed = false;
    scr.last_type = 0;
    scr.last_wslots = scr.last_retries = scr.last_pktlen = -1;
    // What was already known is shown again.
    if (!scr.row7.empty()) show_name_row();
    if (scr.size >= 0) field(9, fmt("%lld", (long long)scr.size));
    int pct = scr.percent;
    scr.bar_shown = 0;
    if (pct > 0) show_percent(pct);
}

// Before anything is shown the labels must stand: true when the event was
// dealt with without them (an error line, or nothing to show).
bool handled_unpainted(int status, int c, const std::string& text) {
    bool due = !scr.painted || scr.repaint || scr.refresh;
    if (!due) return false;
    if (status == SCR_CW) {
        scr.closed = true;
        return true;
    }
    if (status == SCR_EM || (status == SCR_PN && c == 'E')) {
        put("?" + scr_visible(text) + "\n");
        return true;
    }
    if (status >= SCR_WM && status <= SCR_QE) return true;
    paint();
    return false;
}

void show_file_start(const std::string& text) {
    scr.size = -1;
    scr.time_left = -1;
    clear_row(10);
    clear_row(9);
    clear_row(19);
    bar_reset();
    scr.rate_ms = plat_msnow();
    scr.rate_chars = 0;
    scr.rate_samples = 0;
    scr.rate = 0;
    show_name(text);
    show_type_row();
}

void show_as_name(const std::string& text) {
    std::string as = scr_visible(text);
    if (scr.fname.size() + as.size() >= 54) {
        if (as.size() > 53) as = as.substr(0, 51) + "..";
        scr.row7 = " => " + as;
    } else {
        scr.row7 = scr.fname + " => " + as;
    }
    field(7, scr.row7);
}

void show_file_end(int c, const std::string& text) {
    if (c == ST_OK)
        show_percent(100);
    else if (scr.size >= 0)
        show_percent(percent_of(bytes_so_far(), scr.size));
    clear_row(20);
    clear_row(12);
    switch (c) {
    case ST_OK:
        scr.session_files++;
        scr.session_bytes += bytes_so_far();
        field(20, "Transfer OK");
        break;
    case ST_DISC: field(19, "File discarded"); break;
    case ST_INT: field(19, "Transfer interrupted"); break;
    case ST_SKIP: field(19, "File skipped"); break;
    case ST_ERR: field(19, scr_visible(text)); break;
    case ST_REFU:
        field(19, text.empty() ? std::string("Refused") : "Refused, " + scr_visible(text));
        break;
    case ST_INC: field(19, "Incomplete"); break;
    default: field(19, "*** screen() called with bad status ***"); break;
    }
}

// A packet event: the packet rows, and what the packet type tells.
void show_packet(int c) {
    if (pkt.packets_sent < 5) put(at(5, 22) + parity_name() + "\033[K");
    int len = packet_length();
    if (len != scr.last_pktlen) field(17, fmt("%d", scr.last_pktlen = len));
    if (pkt.window_in_use != scr.last_wslots)
        field(14, fmt("%d of %d", scr.last_wslots = pkt.window_in_use, neg.wslotr));
    if (int(pkt.retransmissions) != scr.last_retries)
        field(18, fmt("%d", scr.last_retries = int(pkt.retransmissions)));
    if (c != scr.last_type && c != 'Y' && c != 'N')
        field(15, std::string(1, char(scr.last_type = c)));
    field(16, fmt("%lld", (long long)pkt.packets_sent));
    switch (c) {
    case 'D':
        if (scr.size >= 0) show_percent(percent_of(bytes_so_far(), scr.size));
        show_rate();
        break;
    case '%': show_rate(); break;
    case 'Q':
    case 'T':
        show_rate();
        field(19, c == 'Q' ? "Damaged Packet" : "Timeout");
        break;
    case 'E': scr.session_files = scr.session_bytes = 0; break;
    case 'S':
        scr.session_files = scr.session_bytes = 0;
        scr.start_ms = scr.rate_ms = plat_msnow();
        scr.rate_chars = 0;
        scr.rate_samples = 0;
        scr.percent = 0;
        break;
    }
}

// The transaction is complete: the session's totals.
void show_session_end() {
    int64_t secs = (plat_msnow() - scr.start_ms) / 1000;
    int64_t rate = secs > 0 ? (scr.session_bytes * 10 / secs) / 10 : scr.session_bytes;
    field(13, fmt("%lld", (long long)rate));
    std::string s = fmt("Files: %lld, Total Bytes: %lld", (long long)scr.session_files,
                        (long long)scr.session_bytes);
    if (core.speed >= 100 && core.speed != 8880 && !settings.network && ttspeednote().empty())
        s += fmt(", Efficiency: %lld%%", (long long)efficiency(rate, core.speed));
    field(20, s);
    put(at(12, 0) + "       Elapsed Time: " + clock_time(secs) + "\033[K");
    clear_row(23, 0);
    clear_row(22, 0);
    put("\a");
    scr.repaint = true;
}

void full_screen(int status, int c, int64_t n, const std::string& text) {
    if (handled_unpainted(status, c, text)) return;
    switch (status) {
    case SCR_FN: show_file_start(text); break;
    case SCR_AN: show_as_name(text); break;
    case SCR_FS:
        scr.size = n;
        if (n >= 0) field(9, fmt("%lld", (long long)n));
        show_type_row();
        break;
    case SCR_XD:
        scr.fname = scr.row7 = scr_visible(text);
        field(7, scr.row7);
        break;
    case SCR_ST: show_file_end(c, text); break;
    case SCR_PN: show_packet(c); break;
    case SCR_TC: show_session_end(); break;
    case SCR_EM:
        field(19, "? " + scr_visible(text));
        put("\a");
        break;
    case SCR_WM:
    case SCR_TN:
    case SCR_TZ:
    case SCR_QE: break;
    case SCR_CW:
        clear_row(22, 0);
        clear_row(23, 0);
        scr.repaint = true;
        break;
    case SCR_CD: field(2, scr_visible(text)); break;
    default: field(19, "*** screen() called with bad function code ***"); break;
    }
    // Leave the cursor below the display, where messages go.
    if (status != SCR_TC && status != SCR_CW)
        put(at(21, 0));
    else
        put(at(22, 0));
}

} // namespace

std::string scr_visible(const std::string& s) {
    return ctl_visible(s);
}

void screen(int status, int c, int64_t n, const char* s) {
    std::string text = s ? s : "";
    if (status == SCR_PN && c == 'S') scr.start_ms = plat_msnow();
    if (status == SCR_EM && !shown()) {
        // Errors reach the user whatever the display's settings.
        put("\n?" + scr_visible(text) + "\n");
        return;
    }
    if (!shown()) return;
    if (settings.fdispla == XYFD_R) {
        full_screen(status, c, n, text);
        return;
    }
    // The serial styles write on one line; names from the peer are made
    // harmless the same way.
    line_screen(status, c, n, status == SCR_QE ? text : scr_visible(text));
}

namespace {
void screen_hook(int status, int c, long n, const char* s) {
    screen(status, c, int64_t(n), s);
}
} // namespace

void scr_install() {
    pkt.screen = screen_hook;
    pkt.keyboard_check = keyboard_check;
}

void keyboard_help(int a, int b) {
    if (!core.transfer_display_on || core.quiet) return;
    if (pkt.server && !(xfer.server_display && b < 0)) return;
    if ((!pkt.server && a == 1 && b == 0) || (pkt.server && b < 0)) {
        screen(SCR_TN, 0, 0, "X to cancel file,  CR to resend current packet");
        screen(SCR_TN, 0, 0, "Z to cancel group, A for status report");
        screen(SCR_TN, 0, 0, "E to send Error packet, Ctrl-C to quit immediately: ");
        screen(SCR_TN, 0, 0, "");
    } else {
        screen(SCR_WM, 0, 0, "");
    }
}

namespace {

void status_report() {
    // With the display off the report is shown in the serial style.
    int saved = settings.fdispla;
    if (settings.fdispla == XYFD_N) settings.fdispla = XYFD_S;
    screen(SCR_TN, 0, 0, "Status report:");
    if (const char* m = mode_name(settings.binary)) {
        screen(SCR_TN, 0, 0, (std::string(" file type: ") + m).c_str());
    } else {
        std::string p = charset_pair();
        screen(SCR_TN, 0, 0,
               (" file type: " + (p.empty() ? std::string("transparent") : "text, " + p)).c_str());
    }
    screen(SCR_QE, 0, files_transferred(), " file number");
    if (xfer.fsize >= 0) screen(SCR_QE, 0, xfer.fsize, " size");
    screen(SCR_QE, 0, bytes_so_far(), " characters so far");
    if (xfer.fsize >= 0) screen(SCR_QE, 0, percent_of(bytes_so_far(), xfer.fsize), " percent done");
    if (neg.bctu == 4)
        screen(SCR_TN, 0, 0, " block check: blank-free-2");
    else
        screen(SCR_QE, 0, neg.bctu, " block check");
    screen(SCR_QE, 0, neg.rptflg, " compression");
    screen(SCR_QE, 0, neg.ebqflg, " 8th-bit prefixing");
    screen(SCR_QE, 0, neg.lscapu, " locking shifts");
    if (!settings.network) screen(SCR_QE, 0, core.speed, " speed");
    screen(SCR_QE, 0, sending() ? neg.spsiz : neg.urpsiz, " packet length");
    screen(SCR_QE, 0, pkt.wslots, " window slots");
    settings.fdispla = saved;
}

} // namespace

int keyboard_check() {
    if (!core.local || core.quiet) return 0;
    // Keys come only from a keyboard: standard input may be the file
    // being sent, or a pipe of commands.
    if (!line.conkeybd || (sending() && xfer.sndsrc == 0)) return 0;
    if (conchk() <= 0) return 0;
    int c = coninc(5);
    if (c < 0) return 0;
    switch (c & 0x7F) {
    case 1:
    case 'A':
    case 'a':
        if (settings.fdispla != XYFD_R) status_report();
        return 0;
    case 2:
    case 26:
    case 'B':
    case 'Z':
    case 'b':
    case 'z':
        screen(SCR_TN, 0, 0, "Cancelling Batch ");
        xfer.czseen = 1;
        return 0;
    case 5:
    case 'E':
    case 'e': return -1;
    case 6:
    case 24:
    case 'F':
    case 'X':
    case 'f':
    case 'x':
        screen(SCR_TN, 0, 0, "Cancelling File ");
        xfer.cxseen = 1;
        return 0;
    case 10:
    case 13:
    case 18:
    case 'R':
    case 'r':
        screen(SCR_TN, 0, 0, "Resending packet ");
        pkt.numerrs++;
        resend(pkt.winlo);
        return 1;
    case 12:
    case 23:
    case 'L':
    case 'l': scr.refresh = true; return 0;
    }
    keyboard_help(1, 0);
    return 0;
}

} // namespace lv
