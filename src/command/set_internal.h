// What the parts of SET share and nothing else uses: the small setters
// that read a value and confirm the command, the generic request REMOTE
// SET builds, the tables more than one part takes, and the parameters each
// part parses for the dispatcher in set.cpp. Only SET's own files include
// this; command/set.h stays the interface for everyone else.
#pragma once

#include <string>
#include <vector>

#include "command/set.h"

namespace lv::set_command {

// Keyword flags as the tables write them.
inline constexpr int INV = KWF_INVISIBLE;
inline constexpr int ABR = KWF_INVISIBLE | KWF_ABBREV;

// Tables more than one part takes.
inline constexpr KeywordEntry on_off_keys[] = {{"off", 0, 0}, {"on", 1, 0}};
inline constexpr KeywordEntry keep_discard_keys[] = {{"discard", 0, 0}, {"keep", 1, 0}};

// ---- Shared setters (set.cpp) ---------------------------------------------------------

// Typed at the prompt, not from a command file or macro.
bool interactive();
// The command level, as an index of the per-level settings.
int current_level();
// The generic "set" request for a server; 1.
int remote_request(const char* code, const std::string& value);
// Confirms and stores one keyword's value.
int set_keyword(int& var, KeyTable t, const char* help, const char* dflt);
// Reads a keyword and confirms; the value or a parser code.
int keyword_confirmed(KeyTable t, const char* help, const char* dflt);
// A number and confirmation; missing and not-a-number reported as set_number does.
int number_confirmed(const char* help, const char* dflt, int& n);
// The control-character setter: only 0..31 and 127 (a negative value
// would leave no way out of CONNECT).
int set_control_char(int& var, const char* help, const char* dflt);
// The rest of the command for a subject this build does not carry.
int not_working_yet();

// ---- The parameters of each part -------------------------------------------------------

// The line and the connection (set_line.cpp).
int set_duplex();
int set_flow();
int set_handshake();
int set_parity();
int set_speed();
int set_modem();
int set_network();
int set_carrier();
int set_telnet();
int set_dial();
std::vector<NamedTable> line_keyword_tables();

// The packet protocol and the transfer (set_protocol.cpp).
int set_blockcheck(int remote);
int set_incomplete(int remote);
int set_ctlprefix();
int set_repeat();
int set_retry(int remote);
int set_server(int remote);
int set_window_slots(int remote);
int set_transfer(int remote);
int set_buffers();
int set_send_receive(int which_side, int remote);
int set_attributes(int remote);
std::vector<NamedTable> protocol_keyword_tables();

// Files (set_file.cpp).
int set_file(int remote);
std::vector<NamedTable> file_keyword_tables();

} // namespace lv::set_command
