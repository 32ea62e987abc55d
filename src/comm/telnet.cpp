// The TELNET state machine: parsing, the option table, and the bytes of
// the replies. See telnet.h.
//
// The option table, for each request the peer makes:
//   DO opt    we perform TERMINAL-TYPE, SGA, and NAWS when the screen size is
//             known (the size follows the agreement); anything else: WONT.
//   DONT opt  we stop (WONT) if we had agreed.
//   WILL opt  we accept ECHO (local echo goes off) and SGA (DO); anything
//             else: DONT.
//   WONT opt  we acknowledge (DONT) if we had agreed; WONT ECHO, and the
//             first WONT SGA, turn local echo back on.
//   SB TERMINAL-TYPE SEND  we send our terminal type.
// Each option gets at most TN_MAX_REPLIES replies, and the terminal type
// as many answers, however often the peer asks.
// A request that only confirms what this side asked for, or restates what
// was already agreed or refused, gets no reply.
#include "comm/telnet.h"

#include <cctype>
#include <cstdio>

#include "core/log.h"

namespace lv {

namespace {

constexpr const char* command_names[] = {"SE",   "NOP", "DMARK", "BRK",     "IP", "AO",
                                         "AYT",  "EC",  "EL",    "GOAHEAD", "SB", "WILL",
                                         "WONT", "DO",  "DONT",  "IAC"};

constexpr const char* option_names[] = {"BINARY",
                                        "ECHO",
                                        "RCP",
                                        "SUPPRESS GO AHEAD",
                                        "NAME",
                                        "STATUS",
                                        "TIMING MARK",
                                        "RCTE",
                                        "NAOL",
                                        "NAOP",
                                        "NAOCRD",
                                        "NAOHTS",
                                        "NAOHTD",
                                        "NAOFFD",
                                        "NAOVTS",
                                        "NAOVTD",
                                        "NAOLFD",
                                        "EXTEND ASCII",
                                        "LOGOUT",
                                        "BYTE MACRO",
                                        "DATA ENTRY TERMINAL",
                                        "SUPDUP",
                                        "SUPDUP OUTPUT",
                                        "SEND LOCATION",
                                        "TERMINAL TYPE",
                                        "END OF RECORD",
                                        "TACACS UID",
                                        "OUTPUT MARKING",
                                        "TTYLOC",
                                        "3270 REGIME",
                                        "X.3 PAD",
                                        "NAWS",
                                        "TSPEED",
                                        "LFLOW",
                                        "LINEMODE",
                                        "XDISPLOC",
                                        "OLD-ENVIRON",
                                        "AUTHENTICATION",
                                        "ENCRYPT",
                                        "NEW-ENVIRON"};

// One debug record; a long one is split after its first word so that the
// log's length limit on the label does not swallow it.
void telnet_debug(const std::string& text) {
    if (!logs.debug_log_on) return;
    if (text.size() <= 100) {
        debug(LOG_LABEL, text.c_str(), "", 0);
    } else {
        size_t sp = text.find(' ');
        debug(LOG_LABEL_TEXT, text.substr(0, sp).c_str(), text.substr(sp + 1).c_str(), 0);
    }
}

void log_option(const char* dir, int cmd, int opt) {
    if (logs.debug_log_on)
        telnet_debug(std::string("TELNET ") + dir + " " + tn_command_name(cmd) + " " +
                     tn_option_name(opt));
}

// A reply to the peer, unless this option has had its share.
void reply(Telnet& t, int cmd, int opt) {
    if (t.replies[size_t(opt)] >= TN_MAX_REPLIES) {
        log_option("NOT SENT", cmd, opt);
        return;
    }
    ++t.replies[size_t(opt)];
    tn_send_option(t, cmd, opt);
}

bool size_known(const Telnet& t) {
    return t.rows > 0 && t.cols > 0;
}

bool we_perform(const Telnet& t, int opt) {
    return opt == TELOPT_TTYPE || opt == TELOPT_SGA || (opt == TELOPT_NAWS && size_known(t));
}

bool peer_may(int opt) {
    return opt == TELOPT_ECHO || opt == TELOPT_SGA;
}

int negotiate(Telnet& t, int verb, int opt) {
    log_option("RCVD", verb, opt);
    uint8_t& u = t.us[size_t(opt)];
    uint8_t& h = t.peer_options[size_t(opt)];
    switch (verb) {
    case TN_DO:
        if (u == Telnet::YES) return TNR_NONE;
        if (u == Telnet::NO) {
            if (!we_perform(t, opt)) {
                reply(t, TN_WONT, opt);
                return TNR_NONE;
            }
            reply(t, TN_WILL, opt);
            if (opt == TELOPT_TTYPE) ++t.will_terminal_type_sent;
        }
        u = Telnet::YES;
        // The size goes with the agreement, and again when it changes.
        if (opt == TELOPT_NAWS) tn_send_window_size(t);
        return TNR_NONE;
    case TN_DONT:
        if (u == Telnet::YES) reply(t, TN_WONT, opt);
        u = Telnet::NO;
        return TNR_NONE;
    case TN_WILL: {
        if (h == Telnet::YES) return TNR_NONE;
        if (h == Telnet::NO) {
            if (!peer_may(opt)) {
                reply(t, TN_DONT, opt);
                return TNR_NONE;
            }
            reply(t, TN_DO, opt);
        }
        h = Telnet::YES;
        if (opt == TELOPT_ECHO && t.echo) {
            t.echo = 0;
            return TNR_ECHO_OFF;
        }
        return TNR_NONE;
    }
    case TN_WONT: {
        uint8_t was = h;
        if (h == Telnet::YES) reply(t, TN_DONT, opt);
        h = Telnet::NO;
        // Nobody echoes, or the line is half duplex: echo here.
        bool echo_here = opt == TELOPT_ECHO || (opt == TELOPT_SGA && was != Telnet::NO);
        if (echo_here && !t.echo) {
            t.echo = 1;
            return TNR_ECHO_ON;
        }
        return TNR_NONE;
    }
    }
    return TNR_NONE;
}

int subnegotiation(Telnet& t) {
    int opt = (unsigned char)t.sb[0];
    if (logs.debug_log_on) {
        std::string s = std::string("TELNET RCVD SB ") + tn_option_name(opt) + " ";
        char hex[4];
        for (size_t i = 1; i < t.sb.size(); ++i) {
            std::snprintf(hex, sizeof hex, "%02x", (unsigned char)t.sb[i]);
            s += hex;
        }
        telnet_debug(s + " IAC SE");
    }
    if (opt == TELOPT_TTYPE && t.sb.size() > 1 && t.sb[1] == char(TNSB_SEND)) {
        // Answered as often as any option is replied to, not once per request.
        if (t.terminal_type_answers >= TN_MAX_REPLIES) {
            telnet_debug("TELNET NOT SENT SB TERMINAL TYPE");
            return TNR_NONE;
        }
        ++t.terminal_type_answers;
        tn_send_terminal_type(t);
    }
    return TNR_NONE;
}

// IAC SB opt <bytes> IAC SE, every 255 inside doubled.
void subneg_out(Telnet& t, int opt, const std::string& body) {
    t.out += char(TN_IAC);
    t.out += char(TN_SB);
    t.out += char(opt);
    tn_escape(reinterpret_cast<const unsigned char*>(body.data()), int(body.size()), t.out);
    t.out += char(TN_IAC);
    t.out += char(TN_SE);
}

// One byte of a subnegotiation; past TN_SUBNEG_MAX the peer is broken.
int add_subnegotiation_byte(Telnet& t, unsigned char c) {
    if (int(t.sb.size()) - 1 >= TN_SUBNEG_MAX) {
        telnet_debug("TELNET Subnegotian prematurely broken");
        t.st = Telnet::Parse::data;
        t.sb.clear();
        t.broken = true;
        return TNR_END;
    }
    t.sb += char(c);
    return TNR_NONE;
}

} // namespace

const char* tn_command_name(int c) {
    return c >= TN_SE && c <= TN_IAC ? command_names[c - TN_SE] : "UNKNOWN";
}

const char* tn_option_name(int o) {
    return o >= 0 && o < int(std::size(option_names)) ? option_names[o] : "UNKNOWN";
}

void tn_reset(Telnet& t, int echo) {
    std::string terminal_type = std::move(t.terminal_type);
    int rows = t.rows, cols = t.cols;
    t = Telnet{};
    t.terminal_type = std::move(terminal_type);
    t.rows = rows;
    t.cols = cols;
    t.echo = echo ? 1 : 0;
}

void tn_offer(Telnet& t) {
    tn_send_option(t, TN_WILL, TELOPT_TTYPE);
    t.us[TELOPT_TTYPE] = Telnet::WANTYES;
    ++t.will_terminal_type_sent;
    if (size_known(t)) {
        tn_send_option(t, TN_WILL, TELOPT_NAWS);
        t.us[TELOPT_NAWS] = Telnet::WANTYES;
    }
    tn_send_option(t, TN_DO, TELOPT_SGA);
    t.peer_options[TELOPT_SGA] = Telnet::WANTYES;
}

int tn_take_byte(Telnet& t, unsigned char c) {
    switch (t.st) {
    case Telnet::Parse::data:
        if (c != TN_IAC) return TNR_DATA;
        t.st = Telnet::Parse::iac;
        return TNR_NONE;
    case Telnet::Parse::iac:
        t.st = Telnet::Parse::data;
        if (c == TN_IAC) return TNR_DATA;
        if (c >= TN_SB && c <= TN_DONT) {
            t.verb = c;
            t.st = Telnet::Parse::option;
        }
        // Other commands (NOP, GA, DM, ...) need nothing from a client.
        return TNR_NONE;
    case Telnet::Parse::option:
        if (t.verb == TN_SB) {
            t.sb.assign(1, char(c));
            t.st = Telnet::Parse::sb;
            return TNR_NONE;
        }
        t.st = Telnet::Parse::data;
        return negotiate(t, t.verb, c);
    case Telnet::Parse::sb:
        if (c == TN_IAC) {
            t.st = Telnet::Parse::sb_iac;
            return TNR_NONE;
        }
        return add_subnegotiation_byte(t, c);
    case Telnet::Parse::sb_iac:
        if (c == TN_IAC) {
            // A data byte 255 inside the subnegotiation.
            t.st = Telnet::Parse::sb;
            return add_subnegotiation_byte(t, c);
        }
        t.st = Telnet::Parse::data;
        if (c == TN_SE) return subnegotiation(t);
        // A command inside the subnegotiation: drop what was gathered and
        // take the command as it stands.
        telnet_debug("TELNET Subnegotiation abandoned");
        t.sb.clear();
        t.st = Telnet::Parse::iac;
        return tn_take_byte(t, c);
    }
    return TNR_NONE;
}

int tn_receive(Telnet& t, const unsigned char* in, int n, unsigned char* data) {
    int d = 0;
    for (int i = 0; i < n; ++i) {
        unsigned char c = in[i];
        // Plain data outside any command: the common case, no call.
        if (t.st == Telnet::Parse::data && c != TN_IAC) {
            data[d++] = c;
            continue;
        }
        int r = tn_take_byte(t, c);
        switch (r) {
        case TNR_DATA: data[d++] = c; break;
        case TNR_END: return d;
        default: break;
        }
    }
    return d;
}

void tn_send_option(Telnet& t, int cmd, int opt) {
    if (cmd < TN_SE || cmd > TN_IAC) return;
    t.out += char(TN_IAC);
    t.out += char(cmd);
    t.out += char(opt);
    log_option("SENT", cmd, opt);
}

void tn_send_terminal_type(Telnet& t) {
    std::string body(1, char(TNSB_IS));
    body += t.terminal_type;
    subneg_out(t, TELOPT_TTYPE, body);
    telnet_debug("TELNET SENT SB TERMINAL TYPE 00 " + t.terminal_type + " IAC SE");
}

void tn_send_window_size(Telnet& t) {
    int w = t.cols < 0 ? 0 : t.cols > 65535 ? 65535 : t.cols;
    int h = t.rows < 0 ? 0 : t.rows > 65535 ? 65535 : t.rows;
    std::string body;
    body += char(w >> 8);
    body += char(w & 0xFF);
    body += char(h >> 8);
    body += char(h & 0xFF);
    subneg_out(t, TELOPT_NAWS, body);
    if (logs.debug_log_on)
        telnet_debug("TELNET SENT SB NAWS " + std::to_string(w) + " " + std::to_string(h) +
                     " IAC SE");
}

std::string tn_terminal_type_name(const std::string& setting, const std::string& emulation,
                                  const char* term) {
    std::string name = !setting.empty()     ? setting
                       : !emulation.empty() ? emulation
                       : term               ? term
                                            : "";
    if (name.empty() || name.size() > size_t(TN_TERMINAL_TYPE_MAX)) return "UNKNOWN";
    for (auto& ch : name)
        ch = char(std::toupper((unsigned char)ch));
    return name;
}

void tn_escape(const unsigned char* in, int n, std::string& out) {
    for (int i = 0; i < n; ++i) {
        out += char(in[i]);
        if (in[i] == TN_IAC) out += char(TN_IAC);
    }
}

} // namespace lv
