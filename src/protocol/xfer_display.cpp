// The transfer display in its four styles (none, serial, crt, fullscreen),
// the keyboard check made once per packet, and the keyboard help.
//
// The fullscreen style paints fixed labels once and then rewrites single
// fields with cursor positioning; everything it shows from the peer goes
// through display_visible first. It never divides by a rate or a size that
// can be zero: a stalled line only leaves the estimate blank.
#include "protocol/xfer_display.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/line.h"
#include "core/log.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "core/settings.h"
#include "files/files.h"
#include "protocol/encode.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"

namespace lv {

// The one display state shared by every style; fullscreen's paint rebuilds its fields from it, and
// the serial and crt styles keep their column and held letters here.
ScreenState scr;

namespace {

// All display output passes through here: while scr.capturing is set, text collects in
// scr.captured instead of reaching the message file. Each write is flushed so a progress line
// rewritten with a carriage return appears at once.
void put(const std::string& s) {
    if (scr.capturing) {
        scr.captured += s;
        return;
    }
    std::FILE* f = message_file();
    std::fwrite(s.data(), 1, s.size(), f);
    std::fflush(f);
}

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes: the first vsnprintf, with a null buffer, only measures; the second writes
// into a string of that length. The copy aq is needed because the first pass consumes ap. A
// negative length from a formatting error gives an empty string.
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
    // Activity 2 is taken as sending; every label, arrow and packet length in this file that
    // depends on direction goes by this test.
    return pkt.activity == 2;
}

// The current file's position: characters encoded so far plus the offset a resend or partial send
// starts from, so a resumed file counts from where it really stands.
int64_t bytes_so_far() {
    return enc.file_chars + xfer.send_offset;
}

// Divides by size/100 rather than multiplying bytes by 100, so large sizes cannot overflow. Sizes
// under 100 give 0, since size/100 would be zero. Example: 5000 of 20000 bytes is 5000 / 200 = 25.
// The result is clamped to 0..100 because bytes can pass a stated size.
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

// Only the non-text modes have a name; nullptr means text, and callers then describe the character
// sets instead.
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
    if (xfer.transfer_charset == 0) return "";
    std::string f = file_set_title(xfer.file_charset),
                t = transfer_set_title(xfer.transfer_charset);
    // Sending reads file set => transfer set and receiving the reverse, so the arrow follows the
    // data.
    return sending() ? f + " => " + t : t + " => " + f;
}

std::string type_text() {
    if (const char* m = mode_name(settings.binary)) return m;
    std::string p = charset_pair();
    return p.empty() ? "text, transparent" : "text, " + p;
}

// Receiving: the last packet's data length plus one, or 0 before any packet. Sending: the packet
// number reduced to 0..63 indexes send_slot_of; a slot's stored length is used, and without a slot
// the negotiated send size.
int packet_length() {
    if (!sending()) return pkt.received_data_length < 0 ? 0 : pkt.received_data_length + 1;
    int k = pkt.send_slot_of[size_t(pkt.packet_number & 63)];
    return k >= 0 ? pkt.send_slots[size_t(k)].len : neg.send_size;
}

// Hidden when the display is switched off, when quiet, when the style is none, or while serving
// unless server_display is set. screen still prints errors when this is false.
bool shown() {
    if (!core.transfer_display_on || core.quiet || settings.transfer_display == DISPLAY_NONE)
        return false;
    if (pkt.server && !xfer.server_display) return false;
    return true;
}

// ---- Serial and crt styles ----------------------------------------------------------

void newline() {
    put("\n");
    scr.column = 0;
}

// Writes a file's serial/crt header once. While header_hold is set on receive it waits; packet
// letters that arrive meanwhile are kept in scr.held and written right after the header, and the
// column becomes their count. The names are cleared once used.
void header() {
    if (!scr.header_wanted || scr.header_hold) return;
    scr.header_wanted = false;
    std::string s = "\n";
    s += sending() ? "Sending: " : "Receiving: ";
    s += scr.fname;
    if (!scr.shown_as_name.empty()) s += " => " + scr.shown_as_name;
    s += "\n";
    scr.fname.clear();
    scr.shown_as_name.clear();
    s += xfer.current_file_size < 0 ? std::string("Size: unknown, Type: ")
                                    : fmt("Size: %lld, Type: ", (long long)xfer.current_file_size);
    s += type_text() + "\n";
    if (settings.transfer_display == DISPLAY_CRT)
        s += "    File   Percent       Packet\n    Bytes  Done     CPS  Length\n";
    put(s + scr.held);
    scr.column = int(scr.held.size());
    scr.held.clear();
}

// Serial style: one dot for each full 1024 bytes past dot_mark, wrapping at column 78; from
// dot_mark 0, 3000 bytes give two dots and leave dot_mark at 2048. Crt style rewrites one line in
// place with a carriage return.
void progress(bool final) {
    header();
    int64_t bytes = bytes_so_far();
    if (settings.transfer_display == DISPLAY_SERIAL) {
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
    int pct = final ? 100 : percent_of(bytes, xfer.current_file_size);
    int64_t secs = (plat_now_ms() - scr.start_ms) / 1000;
    int64_t total = stats.total_file_chars + bytes;
    // At 100% only stats.total_file_chars is counted, so the current file's bytes are not added a
    // second time.
    if (pct >= 100) total = stats.total_file_chars;
    // CPS is averaged over the whole transaction since scr.start_ms; under one second it is 0, and
    // a final line then shows the file's byte count instead.
    int64_t cps = secs > 0 ? total / secs : 0;
    if (final && cps == 0) cps = bytes;
    if (xfer.current_file_size >= 0)
        put(fmt("\r%9lld%5d%%%8lld%8d ", (long long)bytes, pct, (long long)cps, packet_length()));
    else
        put(fmt("\r%9lld      %8lld%8d ", (long long)bytes, (long long)cps, packet_length()));
    // The column is set to 31 after every rewrite, whatever the numbers' widths, so the status
    // words that follow are placed from there.
    scr.column = 31;
}

// Wraps before the text when it would pass column 77; after a wrap the column is the text's
// length.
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

// width is the word's length: the word moves to a new line when it would pass column 78. The
// column goes to 0 even without the trailing newline (the skipped case).
void end_word(int width, const char* word, bool end) {
    if (scr.column + width > 78) newline();
    put(word);
    if (end) put("\n");
    scr.column = 0;
}

void line_screen(int status, int c, int64_t n, const std::string& text) {
    switch (status) {
    case SCR_FILE_NAME:
        scr.fname = text.substr(0, 80);
        scr.shown_as_name.clear();
        scr.header_wanted = true;
        // On receive the header waits for the as-name (SCR_AS_NAME releases it) or the file's end;
        // on send it is written at the first packet.
        scr.header_hold = !sending();
        scr.held.clear();
        scr.dot_mark = 0;
        return;
    case SCR_AS_NAME:
        scr.shown_as_name = text.substr(0, 80);
        scr.header_hold = false;
        return;
    case SCR_REPLY_START:
        scr.fname = text.substr(0, 80);
        scr.header_wanted = false;
        return;
    case SCR_FILE_SIZE:
    case SCR_CLOSE:
    case SCR_DIRECTORY: return;
    case SCR_FILE_END:
        // The file ended: its header is shown now if it was not yet.
        scr.header_hold = false;
        // Any ending but OK first forces the header out, so the status word follows its file name;
        // OK goes through progress, which writes the header itself.
        if (c != ST_OK) header();
        switch (c) {
        case ST_OK:
            progress(true);
            end_word(5, " [OK]", true);
            if (settings.transfer_display == DISPLAY_CRT) {
                // In crt style the Z letter is kept back during packets (below) and written here
                // after the OK line, leaving the column at 1.
                put("Z");
                scr.column = 1;
            }
            return;
        case ST_DISCARDED: end_word(12, " [discarded]", true); return;
        case ST_INTERRUPTED: end_word(14, " [interrupted]", true); return;
        case ST_SKIPPED: end_word(10, " [skipped]", false); return;
        case ST_ERROR: put("\nError: " + text + "\n"); break;
        case ST_REFUSED: put("\nRefused: " + text + "\n"); break;
        case ST_INCOMPLETE: end_word(12, " [incomplete]", true); return;
        default: put("*** screen() called with bad status ***"); break;
        }
        scr.column = 0;
        return;
    case SCR_PACKET:
        // Y packets are never echoed, and D packets update the progress figures instead of
        // printing a letter.
        if (c == 'Y') return;
        if (c == 'D') {
            progress(false);
            return;
        }
        if (c == 'Z' && settings.transfer_display == DISPLAY_CRT) return;
        if (scr.header_wanted && scr.header_hold) {
            scr.held += char(c);
            return;
        }
        header();
        if (scr.column >= 78) newline();
        scr.column++;
        put(std::string(1, char(c)));
        return;
    case SCR_COMPLETE:
        put("\a");
        newline();
        return;
    case SCR_ERROR:
        put("\n?" + text + "\n");
        scr.column = 0;
        return;
    case SCR_APPEND: append(text.c_str(), false); return;
    case SCR_NEW_LINE:
        put("\n" + text);
        scr.column = int(text.size());
        return;
    case SCR_END_LINE: append(text.c_str(), true); return;
    case SCR_QUANTITY:
        // A quantity always starts on a fresh line and leaves the column at 0.
        put(fmt("%s%s: %lld\n", scr.column ? "\n" : "", text.c_str(), (long long)n));
        scr.column = 0;
        return;
    }
    put("*** screen() called with bad object ***");
}

// ---- Fullscreen style --------------------------------------------------------------

std::string at(int row, int col) {
    // The escape is 1-based while rows and columns in this file are 0-based.
    return fmt("\033[%d;%dH", row + 1, col + 1);
}

// A value at column 22 of its row, the rest of the line cleared.
void field(int row, const std::string& s) {
    put(at(row, 22) + s + "\033[K");
}
// At the default column 22 only a field's value is cleared and its label stays; column 0 clears
// the whole row.
void clear_row(int row, int col = 22) {
    put(at(row, col) + "\033[K");
}

// Decided once and cached in scr.utf8 (-1 until then): the first non-empty of LC_ALL, LC_CTYPE and
// LANG, lowercased, is searched for "utf-8" or "utf8".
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
    // A UTF-8 terminal gets the multi-byte encoding, any other the single code-page byte.
    return utf8_terminal() ? "\xE2\x96\x88" : "\xDB";
}
std::string half_block() {
    return utf8_terminal() ? "\xE2\x96\x92" : "\xB1";
}

// Printed on row 11 from column 22; its four leading spaces put the first dot at column 26, where
// the bar starts, each block standing for two percent.
const char* scale = "    ...10...20...30...40...50...60...70...80...90..100";

void bar_reset() {
    scr.percent = 0;
    scr.bar_shown = 0;
    field(10, "");
    if (scr.thermometer) field(11, scale);
}

// Draws only the new part of the bar. Example: bar_shown 30 and pct 45 write blocks 15..21 at
// columns 41..47, then a half block at 48. The next call starts at bar_shown/2 = 22, column 48, so
// a full block covers that half block. A lower percent leaves the bar as it is.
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

// Hours, minutes and seconds; 3725 gives 01:02:05. Negative input shows as zero.
std::string clock_time(int64_t secs) {
    if (secs < 0) secs = 0;
    return fmt("%02lld:%02lld:%02lld", (long long)(secs / 3600), (long long)(secs / 60 % 60),
               (long long)(secs % 60));
}

// Sampled at most once a second. After the first sample each new one has a quarter of the weight:
// previous 800 and sample 1200 give (1200 + 3 * 800) / 4 = 900. The time left is rewritten only
// when its whole seconds change.
void show_rate() {
    int64_t now = plat_now_ms();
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

// Non-text modes are shown in capitals. A send with an offset is marked partial (kind 3) or
// resend; a receive with append_base above 0 is marked resend.
void show_type_row() {
    std::string s;
    if (const char* m = mode_name(settings.binary)) {
        for (const char* p = m; *p; ++p)
            s += char(std::toupper((unsigned char)*p));
    } else {
        std::string pr = charset_pair();
        s = "TEXT" + (pr.empty() ? std::string(" (no translation)") : " (" + pr + ")");
    }
    if (sending() && xfer.send_offset > 0)
        s += xfer.send_kind == 3 ? " / partial" : " / resend";
    else if (!sending() && xfer.append_base > 0)
        s += " / resend";
    field(8, s);
}

// Row 7: the label by direction, then what stands at column 22.
void show_name_row() {
    std::string label;
    // The column right-aligns the label to end at column 21, just before the value: 11 plus 10
    // characters for Resending:, Receiving: and File Name:, 13 plus 8 for Sending:.
    int col = 11;
    if (sending()) {
        if (xfer.send_kind == 2) {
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
    // The whole row is cleared first, since the labels differ in length.
    put(at(7, 0) + "\033[K" + at(7, col) + label);
    field(7, scr.name_row);
}

void show_name(const std::string& raw) {
    std::string name = display_visible(raw);
    // Names of 58 characters or more are cut to 55 plus two dots. scr.fname keeps the cut name,
    // which show_as_name measures.
    if (name.size() >= 58) name = name.substr(0, 55) + "..";
    scr.fname = scr.name_row = name;
    show_name_row();
}

// Clears from the top left and draws every label. The last_* caches are set to values no packet
// gives, so the next packet rewrites every packet field; name, size and percent already known are
// drawn again, the bar in full since bar_shown is reset.
void paint() {
    if (scr.start_ms == 0) scr.start_ms = plat_now_ms();
    std::string s = "\033[1;1H\033[J";
    s += version_text;
    if (!core.hostname.empty()) s += ", " + display_visible(core.hostname);
    s += at(2, 3) + "Current Directory: " + display_visible(current_directory());
    if (settings.network) {
        s += at(3, 8) + "Network Host: " + display_visible(line.device_name);
        s += at(4, 8) + "Network Type: " + at(4, 22) + "TCP/IP";
    } else {
        s += at(3, 0) + "Communication Device: " + display_visible(line.device_name);
        s += at(4, 1) + "Communication Speed: " + at(4, 22);
        std::string note = line_speed_note();
        // A non-empty note from line_speed_note replaces the number, and a speed of 0 or below
        // shows as unknown.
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
    if (!scr.name_row.empty()) show_name_row();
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
    // A close before painting only records scr.closed; errors print as plain lines, having no
    // field yet; the serial text events are dropped; anything else paints first.
    if (status == SCR_CLOSE) {
        scr.closed = true;
        return true;
    }
    if (status == SCR_ERROR || (status == SCR_PACKET && c == 'E')) {
        put("?" + display_visible(text) + "\n");
        return true;
    }
    if (status >= SCR_APPEND && status <= SCR_QUANTITY) return true;
    paint();
    return false;
}

// Clears the previous file's size, percent, error and estimate, and starts the rate from now with
// no characters.
void show_file_start(const std::string& text) {
    scr.size = -1;
    scr.time_left = -1;
    clear_row(10);
    clear_row(9);
    clear_row(19);
    bar_reset();
    scr.rate_ms = plat_now_ms();
    scr.rate_chars = 0;
    scr.rate_samples = 0;
    scr.rate = 0;
    show_name(text);
    show_type_row();
}

void show_as_name(const std::string& text) {
    std::string as = display_visible(text);
    // When name and as-name together reach 54 characters, only the as-name is shown, cut to 51
    // characters plus two dots if longer than 53.
    if (scr.fname.size() + as.size() >= 54) {
        if (as.size() > 53) as = as.substr(0, 51) + "..";
        scr.name_row = " => " + as;
    } else {
        scr.name_row = scr.fname + " => " + as;
    }
    field(7, scr.name_row);
}

void show_file_end(int c, const std::string& text) {
    // OK always shows 100; another ending shows the percent reached, only when the size is known.
    // Only OK adds to the session totals.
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
    case ST_DISCARDED: field(19, "File discarded"); break;
    case ST_INTERRUPTED: field(19, "Transfer interrupted"); break;
    case ST_SKIPPED: field(19, "File skipped"); break;
    case ST_ERROR: field(19, display_visible(text)); break;
    case ST_REFUSED:
        field(19, text.empty() ? std::string("Refused") : "Refused, " + display_visible(text));
        break;
    case ST_INCOMPLETE: field(19, "Incomplete"); break;
    default: field(19, "*** screen() called with bad status ***"); break;
    }
}

// A packet event: the packet rows, and what the packet type tells.
void show_packet(int c) {
    // Row 5's parity is rewritten only while fewer than five packets have been sent.
    if (pkt.packets_sent < 5) put(at(5, 22) + parity_name() + "\033[K");
    int len = packet_length();
    // Each packet field is written only when its value differs from the cached one.
    if (len != scr.last_pktlen) field(17, fmt("%d", scr.last_pktlen = len));
    if (pkt.window_in_use != scr.last_wslots)
        field(14, fmt("%d of %d", scr.last_wslots = pkt.window_in_use, neg.window_slots_asked));
    if (int(pkt.retransmissions) != scr.last_retries)
        field(18, fmt("%d", scr.last_retries = int(pkt.retransmissions)));
    // Y and N packets never replace the packet type shown.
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
    // An S packet starts a new transaction: totals, start time, rate baseline and percent go back
    // to zero.
    case 'S':
        scr.session_files = scr.session_bytes = 0;
        scr.start_ms = scr.rate_ms = plat_now_ms();
        scr.rate_chars = 0;
        scr.rate_samples = 0;
        scr.percent = 0;
        break;
    }
}

// The transaction is complete: the session's totals.
void show_session_end() {
    int64_t secs = (plat_now_ms() - scr.start_ms) / 1000;
    // Under one second the session's byte count itself is shown as the rate.
    int64_t rate = secs > 0 ? (scr.session_bytes * 10 / secs) / 10 : scr.session_bytes;
    field(13, fmt("%lld", (long long)rate));
    std::string s = fmt("Files: %lld, Total Bytes: %lld", (long long)scr.session_files,
                        (long long)scr.session_bytes);
    // Efficiency is shown only on a serial line with a known speed of at least 100 and no speed
    // note.
    if (core.speed >= 100 && core.speed != 8880 && !settings.network && line_speed_note().empty())
        s += fmt(", Efficiency: %lld%%", (long long)efficiency(rate, core.speed));
    field(20, s);
    put(at(12, 0) + "       Elapsed Time: " + clock_time(secs) + "\033[K");
    clear_row(23, 0);
    clear_row(22, 0);
    put("\a");
    // repaint makes the next event draw the whole screen again.
    scr.repaint = true;
}

void full_screen(int status, int c, int64_t n, const std::string& text) {
    if (handled_unpainted(status, c, text)) return;
    switch (status) {
    case SCR_FILE_NAME: show_file_start(text); break;
    case SCR_AS_NAME: show_as_name(text); break;
    case SCR_FILE_SIZE:
        scr.size = n;
        if (n >= 0) field(9, fmt("%lld", (long long)n));
        show_type_row();
        break;
    case SCR_REPLY_START:
        scr.fname = scr.name_row = display_visible(text);
        field(7, scr.name_row);
        break;
    case SCR_FILE_END: show_file_end(c, text); break;
    case SCR_PACKET: show_packet(c); break;
    case SCR_COMPLETE: show_session_end(); break;
    case SCR_ERROR:
        field(19, "? " + display_visible(text));
        put("\a");
        break;
    case SCR_APPEND:
    case SCR_NEW_LINE:
    case SCR_END_LINE:
    case SCR_QUANTITY: break;
    case SCR_CLOSE:
        clear_row(22, 0);
        clear_row(23, 0);
        scr.repaint = true;
        break;
    case SCR_DIRECTORY: field(2, display_visible(text)); break;
    default: field(19, "*** screen() called with bad function code ***"); break;
    }
    // Leave the cursor below the display, where messages go.
    if (status != SCR_COMPLETE && status != SCR_CLOSE)
        put(at(21, 0));
    else
        put(at(22, 0));
}

} // namespace

std::string display_visible(const std::string& s) {
    // All text from the peer or the system that this file shows passes through here.
    return control_visible(s);
}

void screen(int status, int c, int64_t n, const char* s) {
    std::string text = s ? s : "";
    // An S packet sets the start time before the display checks, so rates come out right even when
    // nothing is shown.
    if (status == SCR_PACKET && c == 'S') scr.start_ms = plat_now_ms();
    if (status == SCR_ERROR && !shown()) {
        // Errors reach the user whatever the display's settings.
        put("\n?" + display_visible(text) + "\n");
        return;
    }
    if (!shown()) return;
    if (settings.transfer_display == DISPLAY_FULLSCREEN) {
        full_screen(status, c, n, text);
        return;
    }
    // The serial styles write on one line; names from the peer are made
    // harmless the same way.
    line_screen(status, c, n, status == SCR_QUANTITY ? text : display_visible(text));
}

namespace {
// Matches the packet layer's callback, which passes a long.
void screen_hook(int status, int c, long n, const char* s) {
    screen(status, c, int64_t(n), s);
}
} // namespace

// Until this is called the packet layer has no display or keyboard check.
void install_display() {
    pkt.screen = screen_hook;
    pkt.keyboard_check = keyboard_check;
}

void keyboard_help(int a, int b) {
    if (!core.transfer_display_on || core.quiet) return;
    // A server shows help only when server_display is set and b is negative. The full text goes to
    // a client when a is 1 and b is 0, or to a server when b is negative; otherwise an empty
    // append is made.
    if (pkt.server && !(xfer.server_display && b < 0)) return;
    if ((!pkt.server && a == 1 && b == 0) || (pkt.server && b < 0)) {
        screen(SCR_NEW_LINE, 0, 0, "X to cancel file,  CR to resend current packet");
        screen(SCR_NEW_LINE, 0, 0, "Z to cancel group, A for status report");
        screen(SCR_NEW_LINE, 0, 0, "E to send Error packet, Ctrl-C to quit immediately: ");
        screen(SCR_NEW_LINE, 0, 0, "");
    } else {
        screen(SCR_APPEND, 0, 0, "");
    }
}

namespace {

void status_report() {
    // With the display off the report is shown in the serial style.
    int saved = settings.transfer_display;
    // screen shows nothing while the style is none, so serial is set for the report and restored
    // after it; the quiet and display-off switches still apply.
    if (settings.transfer_display == DISPLAY_NONE) settings.transfer_display = DISPLAY_SERIAL;
    screen(SCR_NEW_LINE, 0, 0, "Status report:");
    if (const char* m = mode_name(settings.binary)) {
        screen(SCR_NEW_LINE, 0, 0, (std::string(" file type: ") + m).c_str());
    } else {
        std::string p = charset_pair();
        screen(SCR_NEW_LINE, 0, 0,
               (" file type: " + (p.empty() ? std::string("transparent") : "text, " + p)).c_str());
    }
    screen(SCR_QUANTITY, 0, files_transferred(), " file number");
    if (xfer.current_file_size >= 0) screen(SCR_QUANTITY, 0, xfer.current_file_size, " size");
    screen(SCR_QUANTITY, 0, bytes_so_far(), " characters so far");
    if (xfer.current_file_size >= 0)
        screen(SCR_QUANTITY, 0, percent_of(bytes_so_far(), xfer.current_file_size),
               " percent done");
    // Block check 4 is shown by name; other values as a number.
    if (neg.block_check_agreed == 4)
        screen(SCR_NEW_LINE, 0, 0, " block check: blank-free-2");
    else
        screen(SCR_QUANTITY, 0, neg.block_check_agreed, " block check");
    screen(SCR_QUANTITY, 0, neg.repeat_on, " compression");
    screen(SCR_QUANTITY, 0, neg.eighth_bit_on, " 8th-bit prefixing");
    screen(SCR_QUANTITY, 0, neg.locking_shifts_on, " locking shifts");
    if (!settings.network) screen(SCR_QUANTITY, 0, core.speed, " speed");
    screen(SCR_QUANTITY, 0, sending() ? neg.send_size : neg.receive_size_asked, " packet length");
    screen(SCR_QUANTITY, 0, pkt.window_slots, " window slots");
    settings.transfer_display = saved;
}

} // namespace

// Returns -1 for E (an Error packet is wanted), 1 after resending a packet, and 0 otherwise. Keys
// are reduced to 7 bits, and each command has a control-key form beside its letters.
int keyboard_check() {
    if (!core.local || core.quiet) return 0;
    // Keys come only from a keyboard: standard input may be the file
    // being sent, or a pipe of commands.
    if (!line.console_is_keyboard || (sending() && xfer.send_source == 0)) return 0;
    if (console_pending() <= 0) return 0;
    int c = console_read_char(5);
    if (c < 0) return 0;
    switch (c & 0x7F) {
    case 1:
    case 'A':
    case 'a':
        // The fullscreen style already shows these figures, so A does nothing there.
        if (settings.transfer_display != DISPLAY_FULLSCREEN) status_report();
        return 0;
    case 2:
    case 26:
    case 'B':
    case 'Z':
    case 'b':
    case 'z':
        screen(SCR_NEW_LINE, 0, 0, "Cancelling Batch ");
        // Only the flag is set here; the transfer code acts on it.
        xfer.group_cancelled = 1;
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
        screen(SCR_NEW_LINE, 0, 0, "Cancelling File ");
        xfer.file_cancelled = 1;
        return 0;
    case 10:
    case 13:
    case 18:
    case 'R':
    case 'r':
        screen(SCR_NEW_LINE, 0, 0, "Resending packet ");
        // A resend counts as an error, and the packet at pkt.window_low is sent again.
        pkt.error_count++;
        resend(pkt.window_low);
        return 1;
    case 12:
    case 23:
    case 'L':
    // refresh makes handled_unpainted repaint the whole screen at the next event.
    case 'l': scr.refresh = true; return 0;
    }
    // Any other key shows the keyboard help.
    keyboard_help(1, 0);
    return 0;
}

} // namespace lv
