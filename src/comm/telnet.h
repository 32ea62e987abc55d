// TELNET as a state machine fed one byte at a time. It does no I/O: bytes
// from the peer go in, data bytes come out, and the replies the peer must
// get collect in a buffer the network layer sends. Its state survives
// between reads, so a command split across TCP segments (an IAC in one
// read, its verb a second later) is parsed the same as one that arrived
// whole. Replies are sent only when what this side has said about an
// option changes, and at most a bounded number per option, so two sides
// that disagree cannot answer each other for ever.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace lv {

// Commands.
enum : unsigned char {
    TN_SE = 240,
    TN_NOP = 241,
    TN_DM = 242,
    TN_BREAK = 243,
    TN_IP = 244,
    TN_AO = 245,
    TN_AYT = 246,
    TN_EC = 247,
    TN_EL = 248,
    TN_GA = 249,
    TN_SB = 250,
    TN_WILL = 251,
    TN_WONT = 252,
    TN_DO = 253,
    TN_DONT = 254,
    TN_IAC = 255,
};

// Options this side knows; subnegotiation codes.
enum : unsigned char {
    TELOPT_BINARY = 0,
    TELOPT_ECHO = 1,
    TELOPT_SGA = 3,
    TELOPT_TTYPE = 24,
    TELOPT_NAWS = 31,
    TNSB_IS = 0,
    TNSB_SEND = 1,
};

// What tn_take_byte says about one byte: end the connection, nothing for the
// caller, turn local echo on, turn it off, or the byte is data.
enum : int { TNR_END = -1, TNR_NONE = 0, TNR_ECHO_ON = 1, TNR_ECHO_OFF = 2, TNR_DATA = 3 };

// Longest subnegotiation taken (bytes between IAC SB option and IAC SE).
inline constexpr int TN_SUBNEG_MAX = 41;
// Replies sent about one option before further requests go unanswered.
inline constexpr int TN_MAX_REPLIES = 10;
// Longest terminal-type name sent.
inline constexpr int TN_TERMINAL_TYPE_MAX = 40;

struct Telnet {
    enum class Parse : uint8_t { data, iac, option, sb, sb_iac };
    // What a side has said about an option: not (or refused), agreed, or
    // asked for by this side and not answered yet.
    enum Q : uint8_t { NO = 0, YES = 1, WANTYES = 2 };

    Parse st = Parse::data;
    unsigned char verb = 0;
    std::string sb;                          // option, then the subnegotiation's bytes
    std::array<uint8_t, 256> us{};           // options this side performs
    std::array<uint8_t, 256> peer_options{}; // options the peer performs
    std::array<uint8_t, 256> replies{};
    int terminal_type_answers = 0;   // SB TERMINAL-TYPE IS sent on request (bounded like replies)
    int will_terminal_type_sent = 0; // WILL TERMINAL-TYPE sent (a count)
    int echo = 1;                    // local echo: 1 on
    bool broken = false;             // a subnegotiation ran over: end the connection

    // What replies need: the terminal-type name (tn_terminal_type_name) and the
    // screen size (0 unknown).
    std::string terminal_type;
    int rows = 0, cols = 0;

    std::string out; // bytes to send to the peer, in order
};

// Names for debug records: a command (240..255) and an option ("UNKNOWN"
// beyond the table).
const char* tn_command_name(int c);
const char* tn_option_name(int o);

// A fresh connection: nothing said, echo as given.
void tn_reset(Telnet& t, int echo);
// The first offers on a TELNET port: WILL TERMINAL-TYPE, WILL NAWS when
// the screen size is known, DO SGA.
void tn_offer(Telnet& t);
// One byte from the peer.
int tn_take_byte(Telnet& t, unsigned char c);
// n bytes from the peer: data bytes go to data (at most n), echo changes
// are applied to t.echo, replies collect in t.out. Returns the number of
// data bytes. When it sets t.broken the rest of in was not taken and the
// connection must end once the data given is delivered.
int tn_receive(Telnet& t, const unsigned char* in, int n, unsigned char* data);

// Queue IAC cmd opt.
void tn_send_option(Telnet& t, int cmd, int opt);
// Queue the terminal type (IAC SB TERMINAL-TYPE IS name IAC SE).
void tn_send_terminal_type(Telnet& t);
// Queue the window size (IAC SB NAWS w w h h IAC SE), 255 doubled.
void tn_send_window_size(Telnet& t);
// The name to send for the terminal type, from the first source that has
// one: the TELNET setting, the emulation, TERM. Upper case; "UNKNOWN" when
// none has one or it is longer than TN_TERMINAL_TYPE_MAX.
std::string tn_terminal_type_name(const std::string& setting, const std::string& emulation,
                                  const char* term);
// Data bytes with every 255 doubled, as they must go out.
void tn_escape(const unsigned char* in, int n, std::string& out);

} // namespace lv
