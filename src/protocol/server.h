// What a server does for each request a client sends: the generic commands
// (directory, listing, delete, type, space, who, help, settings, variables,
// finish, logout), the host command, the permissions that switch each one
// off, and the text replies that carry the answers back.
//
// Nothing a client sends is ever handed to a shell except the text of a
// host command, whose running is the whole point of that service.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace lv {

// The fields of one generic command (after its letter).
struct GenFields {
    int n = 0;                    // fields present
    std::array<std::string, 3> f; // absent fields are empty
};

// Reads the fields of a generic command starting at position pos of cmd
// (1 for a whole command). A NUL or the end of the data ends the list; a
// blank length character takes the rest of the data. 0, or -1 when a length
// character is out of range or longer than what is left.
int generic_fields(const std::string& cmd, size_t pos, GenFields& out);

// How a service answered.
enum : int {
    SRV_DONE = 0,    // answered (acknowledgement sent): the request is over
    SRV_REPLY = 1,   // a text reply was started: its Send-Init is out
    SRV_REFUSE = -1, // refused or failed: send msg in an Error packet
    SRV_FINISH = 2,  // server mode ends
};

struct SrvState {
    std::string last_query; // the value of the last query served
    // File record settings a client may set (311..315): block size, record
    // length and three more, only stored.
    std::array<int64_t, 5> file_record{};
};
extern SrvState srv;

// Carries out the generic command cmd (letter first); msg gets the Error
// text on SRV_REFUSE.
int server_generic(const std::string& cmd, std::string& msg);
// The host command of a 'C' packet.
int server_host(const std::string& command, std::string& msg);

// The replies and services themselves.
int send_text_reply(const std::string& text);
int send_space_reply(int drive);
int cwd(const GenFields& g);
int run_system_command(const std::string& prefix, const std::string& arg);
int remote_set(const std::string& code, const std::string& value);

// The value a query asks for (type letter K, S or G and a name, or a plain
// reference \%c, \&x[n], \v(name), \$(name), \m(name)); 0, or -1 when
// there is none or the name is not a plain one.
int query_value(const std::string& type, const std::string& name, std::string& val);
// Whether a client may define the name (never what the program runs itself).
bool assignable(const std::string& name);

// While CD is disabled the client is kept in the served directory: true
// (refuse with "Access denied") for a name with a device or directory
// part, the parent itself, or one that leads outside through a link.
// Always false while CD is enabled.
bool server_outside(const std::string& name);

// The server's help text.
extern const char* const server_help;

} // namespace lv
