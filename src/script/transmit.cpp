// TRANSMIT sends a file as if it were typed: a text file line by line (a
// carriage return ends each line, the host's prompt character is awaited
// before the next), a binary file byte by byte as it is. TRANSLATE
// converts a local file between two file character sets. SET TRANSMIT.
//
// Both put back what they change (the open file, the file type, the
// language) on every way out, Ctrl-C included.
#include "script/converse.h"

#include <climits>
#include <sys/stat.h>

#include "charsets/charsets.h"
#include "comm/line.h"
#include "command/fields.h"
#include "command/loop.h"
#include "command/set.h"
#include "core/log.h"
#include "core/platform/platform.h"
#include "core/program.h"
#include "core/settings.h"
#include "files/files.h"
#include "protocol/packet.h"
#include "protocol/xfer.h"
#include "script/converse_shared.h"
#include "script/macros.h"
#include "terminal/term_settings.h"

namespace lv {

using namespace converse_parts;

namespace {

// How long the host may take, in all, to send the prompt character after
// a line, however much else it sends meanwhile.
constexpr int64_t PROMPT_LIMIT_MS = 15000;

// What comes back is shown in the local terminal set (a text TRANSMIT with
// terminal character sets), else as it comes.
const CsTable* echo_table = nullptr;
// What is echoed has the host's (and the file's) control characters made
// visible.
EchoVisible echo_shown;

void show_bytes(const char* p, size_t n) {
    std::string v = echo_shown.put(std::string_view(p, n));
    if (!v.empty()) console_write(int(v.size()), v.data());
}

void show_byte(int c) {
    char b = char(c);
    show_bytes(&b, 1);
}

// Puts back, on every way out, what TRANSMIT changes for its duration.
struct TransmitGuard {
    int binary = settings.binary;
    int language = settings.language;
    bool opened = false;
    ~TransmitGuard() {
        if (opened) file_close(SLOT_SEND);
        settings.binary = binary;
        settings.language = language;
        echo_table = nullptr;
        std::string rest = echo_shown.finish();
        if (!rest.empty()) console_write(int(rest.size()), rest.data());
    }
};

void show_back(int c) {
    if (settings.parity) c &= 0x7F;
    if (!echo_table) {
        show_byte(c);
        return;
    }
    unsigned char two[2];
    int k = cs_byte(*echo_table, (unsigned char)c, two);
    for (int i = 0; i < k; ++i)
        show_byte(two[i]);
}

// After a text line: the prompt character, read within a second of the
// previous character and within the overall limit. Parity is stripped
// before the comparison.
bool await_prompt(int prompt) {
    bool echo = inp.transmit_echo && !settings.duplex;
    int64_t limit = plat_now_ms() + PROMPT_LIMIT_MS;
    for (;;) {
        int64_t per = plat_now_ms() + 1000;
        int c = -1;
        while (c == -1 && plat_now_ms() < per && plat_now_ms() < limit)
            c = read_byte(std::min(ms_left(per), ms_left(limit)));
        if (c < 0) return false;
        int s = settings.parity ? c & 0x7F : c;
        if (echo) show_back(s);
        if ((s & 0x7F) == prompt || s == prompt) return true;
    }
}

// What waits on the line after a send: shown with TRANSMIT ECHO (and no
// local echo), else discarded.
void after_send_input() {
    if (inp.transmit_echo && !settings.duplex) {
        int64_t limit = plat_now_ms() + 1000;
        while (line_pending() > 0 && plat_now_ms() < limit) {
            int c = read_byte(0);
            if (c < 0) break;
            show_back(c);
        }
    } else {
        line_flush_input();
    }
}

bool send_line(std::string& b, bool& ok) {
    if (b.empty()) return true;
    if (line_write(reinterpret_cast<const unsigned char*>(b.data()), int(b.size())) < 0) {
        parser_printf("Can't send buffer\n");
        ok = false;
        return false;
    }
    return true;
}

int transmit_body(const std::string& name, int prompt) {
    TransmitGuard guard;
    bool binary = settings.binary != 0;
    if (!file_open_input(SLOT_SEND, name)) {
        parser_printf("?Can't open file %s\n", name.c_str());
        return 0;
    }
    guard.opened = true;
    if (open_line() < 0) {
        parser_printf("Can't open device %s\n", line.device_name.c_str());
        return 0;
    }
    long speed = core.local ? line_get_speed() : -1;
    int r = binary ? line_terminal_mode(speed,
                                        settings.flow == FLOW_XON_XOFF ? FLOW_NONE : settings.flow)
                   : line_packet_mode(speed, settings.flow, settings.parity);
    if (r < 0) {
        parser_printf("Can't condition line\n");
        return 0;
    }
    // Text goes from the local terminal set (the file's) to the remote one,
    // and what comes back the other way; the language plays no part.
    settings.language = 0;
    CsTable to_remote, to_local;
    bool xl = !binary && terminal_settings.remote_charset >= 0 &&
              terminal_settings.remote_charset != terminal_settings.local_charset;
    if (xl) {
        int via =
            transfer_set_between(terminal_settings.remote_charset, terminal_settings.local_charset);
        to_remote = cs_between(terminal_settings.local_charset, terminal_settings.remote_charset,
                               via, L_NONE);
        to_local = cs_between(terminal_settings.remote_charset, terminal_settings.local_charset,
                              via, L_NONE);
        echo_table = &to_local;
    }
    const int par = settings.parity;
    const int file_byte_mask = xfer.file_byte_mask;
    const int cmask = parser_state.command_char_mask;
    bool ok = true;
    std::string answer_line;
    auto put = [&](int c) { answer_line += char(apply_parity((unsigned char)c, par)); };
    // After each send: the local copy, the pause, then the prompt (after a
    // line feed) or what came back.
    auto after_send = [&](bool ended) {
        if (settings.duplex && inp.transmit_echo && (par || cmask == 127)) {
            std::string shown;
            for (char b : answer_line)
                if ((b & 0x7F) != '\r' && (b & 0x7F) != '\n') shown += char(b & 0x7F);
            console_put_line(echo_visible(shown).c_str());
        }
        answer_line.clear();
        if (inp.transmit_pause > 0) sleep_ms(inp.transmit_pause);
        if (ended && prompt > 0) return await_prompt(prompt);
        after_send_input();
        return true;
    };
    for (;;) {
        plat_check_interrupt();
        int c = send_file_byte();
        if (c == -1) break;
        if (c < 0) {
            parser_printf("?Can't read file %s\n", name.c_str());
            return 0;
        }
        c &= file_byte_mask;
        if (binary) {
            if (line_write_byte(apply_parity((unsigned char)c, par)) < 0) {
                parser_printf("?Can't transmit character\n");
                return 0;
            }
            if (inp.transmit_pause > 0) sleep_ms(inp.transmit_pause);
            if (inp.transmit_echo) {
                if (settings.duplex) {
                    show_byte(c & cmask);
                } else {
                    int64_t limit = plat_now_ms() + 1000;
                    while (line_pending() > 0 && plat_now_ms() < limit) {
                        int b = read_byte(1000);
                        if (b < 0) break;
                        if (par) b &= 0x7F;
                        show_byte(b & cmask);
                    }
                }
            } else {
                line_flush_input();
            }
            continue;
        }
        // Text: the line is sent before an addition could take it past
        // its length, so no file byte can make it grow without bound.
        if (int(answer_line.size()) >= TRANSMIT_LINE_MAX) {
            if (!send_line(answer_line, ok)) return 0;
            after_send(false);
        }
        if (c == '\n') {
            if (answer_line.empty() && inp.transmit_fill > 0) put(inp.transmit_fill);
            if (answer_line.empty() || (answer_line.back() & 0x7F) != '\r') put('\r');
            if (inp.transmit_linefeed || (telnet() && settings.telnet_newline_mode)) put('\n');
        } else {
            unsigned char two[2] = {(unsigned char)c, 0};
            int k = xl ? cs_byte(to_remote, (unsigned char)c, two) : 1;
            for (int i = 0; i < k; ++i) {
                if (inp.transmit_locking_shift && par && (two[i] & 0x80)) {
                    put(14);
                    put(two[i]);
                    put(15);
                } else {
                    put(two[i]);
                }
            }
            continue;
        }
        // A line feed ended the line: send it, then wait for the host.
        if (!send_line(answer_line, ok)) return 0;
        if (!after_send(true)) return 0;
    }
    if (!binary && !answer_line.empty()) {
        if (!send_line(answer_line, ok)) return 0;
        after_send(false);
    }
    for (unsigned char e : inp.transmit_eof)
        if (line_write_byte(apply_parity(e, par)) < 0) return 0;
    return ok ? 1 : 0;
}

} // namespace

int transmit(const std::string& name, int prompt) {
    try {
        return transmit_body(name, prompt);
    } catch (const Interrupted&) {
        parser_printf("^C...\n");
        return 0;
    }
}

// ---- TRANSLATE -----------------------------------------------------------------------

int translate_file(const std::string& in, const std::string& out, int from, int to) {
    // Opening the output truncates it: the same file as input would be lost.
    struct stat si {
    }, so{};
    if (stat(in.c_str(), &si) == 0 && stat(out.c_str(), &so) == 0 && si.st_dev == so.st_dev &&
        si.st_ino == so.st_ino && out != "con") {
        parser_printf("?Input and output are the same file\n");
        return 0;
    }
    struct Close {
        bool in = false, out = false;
        ~Close() {
            if (in) file_close(SLOT_SEND);
            if (out) file_close(SLOT_RECEIVE);
        }
    } close;
    if (!file_open_input(SLOT_SEND, in)) {
        parser_printf("?Can't open input file %s\n", in.c_str());
        return 0;
    }
    close.in = true;
    if (!file_open_output(SLOT_RECEIVE, out)) {
        parser_printf("?Can't open output file %s\n", out.c_str());
        return 0;
    }
    close.out = true;
    int via = transfer_set_between(from, to);
    parser_printf("%s (%s) => %s (%s)\n", in.c_str(), file_set_title(from), out.c_str(),
                  file_set_title(to));
    parser_printf("via %s", transfer_set_title(via));
    if (settings.language > 0 && settings.language < LANGUAGE_COUNT)
        parser_printf(", language: %s", language_records[size_t(settings.language)].name);
    parser_printf("\n\n");
    plat_signals.intr = 0;
    auto stop = [] { return plat_signals.intr != 0; };
    int r;
    int64_t invalid = 0;
    if (from != to && (from == FC_UTF8 || to == FC_UTF8)) {
        r = cs_translate_unicode(from, to, -1, stop, invalid);
    } else {
        CsTable t;
        if (from != to) t = cs_between(from, to, via, -1, CS_FILEOUT);
        r = cs_translate_files(t, stop);
    }
    if (invalid > 0)
        parser_printf("%lld invalid UTF-8 sequence%s replaced\n", (long long)invalid,
                      invalid == 1 ? "" : "s");
    switch (r) {
    case 1: break;
    case -1: parser_printf("File output error\n"); return 0;
    case -3:
        plat_signals.intr = 0;
        parser_printf("^C...\n");
        return 0;
    default: parser_printf("?Can't read input file %s\n", in.c_str()); return 0;
    }
    // Closing writes out what the layer still holds.
    close.out = false;
    if (file_close(SLOT_RECEIVE) < 0) {
        parser_printf("File output error\n");
        return 0;
    }
    return 1;
}

// ---- Commands ---------------------------------------------------------------------------

int cmd_transmit(int) {
    std::string name;
    int x = field_one_file_no_wildcards("File to transmit", name, "?Name of an existing file",
                                        "?Only a single file may be transmitted", -2,
                                        expand_command_text);
    if (x < 0 || (x = field_confirm()) < 0) return x;
    core.success = transmit(name, inp.transmit_prompt);
    return core.success;
}

int cmd_translate(int) {
    std::string in, out;
    int x = field_one_file_no_wildcards("File to translate", in, "?Name of an existing file",
                                        "?A single file please", -2, expand_command_text);
    if (x < 0) return x;
    int from = field_keyword(file_charset_table(), "from character-set", "", expand_command_text);
    if (from < 0) return from;
    int to = field_keyword(file_charset_table(), "to character-set", "", expand_command_text);
    if (to < 0) return to;
    x = field_output_file("output file", "con", out, expand_command_text);
    if (x < 0) return x;
    if (is_a_directory(out)) {
        parser_printf("?Directory name not allowed\n");
        return -9;
    }
    // The whole name is kept; one the system cannot hold is refused
    // rather than cut into the name of some other file.
    if (out.size() >= PATH_MAX) {
        parser_printf("?Output file name too long\n");
        return -9;
    }
    if ((x = field_confirm()) < 0) return x;
    core.success = translate_file(in, out, from, to);
    return core.success;
}

// ---- SET TRANSMIT ---------------------------------------------------------------------------

namespace {

constexpr KeywordEntry transmit_options[] = {
    {"echo", 4, 0},          {"eof", 3, 0},   {"fill", 0, 0},  {"linefeed", 1, 0},
    {"locking-shift", 5, 0}, {"pause", 6, 0}, {"prompt", 2, 0}};

} // namespace

KeyTable transmit_table() {
    return transmit_options;
}

void show_transmit() {
    auto onoff = [](int v) { return v ? "on" : "off"; };
    parser_printf(" Transmit fill: %d, linefeed: %s, prompt: %d, echo: %s, locking-shift: %s\n",
                  inp.transmit_fill, onoff(inp.transmit_linefeed), inp.transmit_prompt,
                  onoff(inp.transmit_echo), onoff(inp.transmit_locking_shift));
    parser_printf(" Transmit pause: %d ms, eof: %zu characters\n", inp.transmit_pause,
                  inp.transmit_eof.size());
}

int set_transmit() {
    int x = field_keyword(transmit_options, "Transmit option", "", expand_command_text);
    if (x < 0) return x;
    int n = 0, y = 0;
    switch (x) {
    case 0:
        y = field_number("Numeric code for blank-line fill character", "0", 10, n,
                         expand_command_text);
        return set_number(inp.transmit_fill, n, y, 127);
    case 1: return set_on_off(inp.transmit_linefeed);
    case 2:
        y = field_number("Numeric code for host's prompt character, 0 for none", "10", 10, n,
                         expand_command_text);
        return set_number(inp.transmit_prompt, n, y, 127);
    case 3: {
        std::string s;
        y = field_text(
            "Characters to send at end of file,\n Use backslash codes for control characters", "",
            s, expand_command_text);
        if (y < 0 && y != -3) return y;
        if (int(s.size()) > TRANSMIT_EOF_MAX) {
            parser_printf("?Too many characters, %d maximum\n", TRANSMIT_EOF_MAX);
            return -2;
        }
        inp.transmit_eof = s;
        core.success = 1;
        return 1;
    }
    case 4: return set_on_off(inp.transmit_echo);
    case 5: return set_on_off(inp.transmit_locking_shift);
    default:
        y = field_number(
            "Number of milliseconds to pause between binary characters\nor text lines during "
            "transmission",
            "0", 10, n, expand_command_text);
        return set_number(inp.transmit_pause, n, y, 1000);
    }
}

} // namespace lv
