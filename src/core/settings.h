// Settings that several subsystems read and the SET command changes:
// line conditioning, duplex, collision handling, file mode. Grouped so that
// a test can put them back to their start values.
#pragma once

#include <string>

namespace lv {

// Parity codes: the letters' character codes.
enum : int { PAR_NONE = 0, PAR_EVEN = 'e', PAR_MARK = 'm', PAR_ODD = 'o', PAR_SPACE = 's' };
// Flow codes.
enum : int {
    FLOW_NONE = 0,
    FLOW_XON_XOFF = 1,
    FLOW_RTS_CTS = 2,
    FLOW_DIALING = 6,
    FLOW_DIALED = 7,
    FLOW_KEEP = 9
};

struct Settings {
    int parity = PAR_NONE;
    int flow = FLOW_NONE;
    int duplex = 0;              // 0 full, 1 half
    int turn_char = 17;          // turn-around character
    int turn = 0;                // turn-around handshake on
    int modem_type = 0;          // modem type; negative: network type
    int network = 0;             // the open connection is a network connection
    int net_type = 1;            // 1 TCP/IP
    int carrier = 2;             // carrier watch: 0 off, 1 on, 2 auto
    int binary = 0;              // file mode: 0 text, 1 binary
    int collision_action = 2;    // collision action: 0 rename, 1 overwrite, 2 backup ...
    int collision_warning = 1;   // file-collision warning
    int delay = 5;               // seconds before sending in remote mode
    int telnet_newline_mode = 0; // TELNET newline mode: CR is followed by LF, else NUL
    int escape = 29;             // CONNECT escape character (Ctrl-])
    int exit_warning = 1;        // SET EXIT WARNING: ask before leaving with a connection open
    // Server services permitted (ENABLE/DISABLE), indexed by service value.
    int server_enabled[17] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    // Set by SET, read by the subsystems named.
    int carrier_timeout = 0;          // SET CARRIER ON seconds, 0 wait for ever (line)
    int session_debug = 0;            // session debugging (terminal)
    int language = 0;                 // index into the language rules (character sets)
    int initial_telnet_echo = 1;      // initial TELNET echo: 1 local, 0 remote (network)
    std::string telnet_terminal_type; // TELNET terminal type, empty: from TERM (network)
    int pacing = 0;                   // OUTPUT pause per character, ms (script)
    int script_echo = 1;              // SCRIPT echo (script)
    std::string printer;              // printer file, empty: the print program (terminal)
    int transfer_display = 1;         // transfer display: 0 none, 1 serial, 2 fullscreen, 3 crt
};
extern Settings settings;

} // namespace lv
