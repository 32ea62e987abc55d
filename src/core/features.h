// What this build of the program can do, in one table. CHECK, SHOW
// FEATURES, SHOW NETWORK, SET HOST and -j read it, so none of them claims a
// feature that is not there. When a feature lands, its entry in
// features.cpp is switched on (and nothing else needs to change for these
// reports to tell the truth).
#pragma once

#include <span>

namespace lv {

enum Feature : int {
    FT_CHARSETS,   // character-set translation
    FT_CONNECT,    // terminal emulation, CONNECT
    FT_CYRILLIC,   // Cyrillic character sets
    FT_DEBUG,      // debug log
    FT_DIAL,       // modem dialer
    FT_DYNMEM,     // buffer sizes set at run time
    FT_FORWARD,    // FORWARD command
    FT_FULLSCREEN, // full-screen transfer display
    FT_HEBREW,     // Hebrew character sets
    FT_HELP,       // HELP
    FT_IF,         // IF, XIF, WHILE, FOR and the other control commands
    FT_INPUT,      // INPUT, MINPUT, REINPUT, OUTPUT
    FT_JOBCONTROL, // suspending the program
    FT_KANJI,      // Japanese character sets
    FT_LATIN1,     // Latin-1 character sets
    FT_LATIN2,     // Latin-2 character sets
    FT_NETWORK,    // TCP/IP connections: SET HOST, TELNET, -j
    FT_PUSH,       // RUN, PUSH, !
    FT_REDIRECT,   // REDIRECT
    FT_RTSCTS,     // RTS/CTS flow control
    FT_SCRIPT,     // SCRIPT command
    FT_SERVER,     // server mode
    FT_SHOW,       // SHOW
    FT_TRANSMIT,   // TRANSMIT
    FT_COUNT
};

struct FeatureEntry {
    Feature id;
    const char* what; // as SHOW FEATURES lists it
    bool available;
};

std::span<const FeatureEntry> feature_table();
bool have_feature(Feature f);
// For what is known only at run time (TCP/IP needs its socket module).
void set_feature(Feature f, bool available);

} // namespace lv
