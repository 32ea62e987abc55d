// Settings that several subsystems read and the SET command changes:
// line conditioning, duplex, collision handling, file mode. Grouped so that
// a test can put them back to their start values.
#pragma once

#include <string>

namespace lv {

// Parity codes: the letters' character codes.
enum : int { PAR_NONE = 0, PAR_EVEN = 'e', PAR_MARK = 'm', PAR_ODD = 'o', PAR_SPACE = 's' };
// Flow codes.
enum : int { FLO_NONE = 0, FLO_XONX = 1, FLO_RTSC = 2, FLO_DIAL = 6, FLO_DIAX = 7, FLO_KEEP = 9 };

struct Settings {
    int parity = PAR_NONE;
    int flow = FLO_NONE;
    int duplex = 0;       // 0 full, 1 half
    int turnch = 17;      // turn-around character
    int turn = 0;         // turn-around handshake on
    int mdmtyp = 0;       // modem type; negative: network type
    int network = 0;      // the open connection is a network connection
    int nettype = 1;      // 1 TCP/IP
    int carrier = 2;      // carrier watch: 0 off, 1 on, 2 auto
    int binary = 0;       // file mode: 0 text, 1 binary
    int fncact = 2;       // collision action: 0 rename, 1 overwrite, 2 backup ...
    int fncwarn = 1;      // file-collision warning
    int delay = 5;        // seconds before sending in remote mode
    int tn_nlm = 0;       // TELNET newline mode: CR is followed by LF, else NUL
    int escape = 29;      // CONNECT escape character (Ctrl-])
    int xitwarn = 1;      // SET EXIT WARNING: ask before leaving with a connection open
    // Server services permitted (ENABLE/DISABLE), indexed by service value.
    int server_enabled[17] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    // Set by SET, read by the subsystems named.
    int carrier_timeout = 0;  // SET CARRIER ON seconds, 0 wait for ever (line)
    int debses = 0;           // session debugging (terminal)
    int language = 0;         // index into the language rules (character sets)
    int tn_echo = 1;          // initial TELNET echo: 1 local, 0 remote (network)
    std::string tn_term;      // TELNET terminal type, empty: from TERM (network)
    int pacing = 0;           // OUTPUT pause per character, ms (script)
    int script_echo = 1;      // SCRIPT echo (script)
    std::string printer;      // printer file, empty: the print program (terminal)
    int fdispla = 1;          // transfer display: 0 none, 1 serial, 2 fullscreen, 3 crt
};
extern Settings settings;

} // namespace lv
