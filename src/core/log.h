// The four logs (debug, packet, session, transaction): their flags and names,
// the formatters debug() and transaction_log(), the openers and closers. The files live
// in the file layer's slots (SLOT_DEBUG_LOG, SLOT_PACKET_LOG, SLOT_SESSION_LOG,
// SLOT_TRANSACTION_LOG); every write goes through one lock, because the CONNECT reader thread logs
// while the main thread does.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace lv {

// Formats of debug() and transaction_log().
enum : int {
    LOG_CHAR = 0,
    LOG_NUMBER,
    LOG_TEXT,
    LOG_TEXT_NUMBER,
    LOG_LABEL,
    LOG_LABEL_NUMBER,
    LOG_LABEL_TEXT,
    LOG_LABEL_TEXT_NUMBER
};

struct LogState {
    int debug_log_on = 0;
    int packet_log_on = 0;
    int session_log_on = 0;
    int transaction_log_on = 0;
    std::string debug_name, packet_name, session_name, transaction_name;
};
extern LogState logs;

enum LogWhich : int { LOG_DEBUG = 0, LOG_PACKET = 1, LOG_SESSION = 2, LOG_TRANSACTION = 3 };

// The file slot of a log, -1 for anything else.
int log_slot(int which);
// Opens the log (closing what it had); returns > 0 on success, the log's flag.
// A file it creates is readable by its owner only (logs may hold what was
// typed on the connection).
int log_open(int which, const std::string& name, bool append);
void log_close(int which);
// Writes raw text to a log (packet and session logs) in one piece; a failed
// write turns the log off.
void log_write(int which, const char* s, size_t n);
// A generic command's data ("I", then length-prefixed user, password,
// account) with the password replaced by as many asterisks; anything else
// unchanged. For the debug log.
std::string log_mask_login(const std::string& data);

int debug(int f, const char* s1, const char* s2, long n);
int transaction_log(int f, const char* s1, const char* s2, long n);

// Text made harmless to show or log: control characters as ^X (ESC as ^[,
// a line end as ^J), DEL as ^?, bytes from 128 to 159 as ~^X. Everything
// the transaction log writes passes through it, so a name or message from
// the peer can neither talk to a terminal nor start a forged record.
std::string control_visible(const std::string& s);
// Text from the host echoed on the user's terminal outside CONNECT (INPUT,
// SCRIPT, TRANSMIT, what an APC makes the program print): as
// control_visible, but CR, LF, TAB and BS stay, so the text keeps its
// layout.
std::string echo_visible(std::string_view s);
// echo_visible for text that comes a piece at a time: a UTF-8 character
// cut at the end of a piece is held until its last bytes come (or finish).
struct EchoVisible {
    std::string held;
    std::string put(std::string_view s);
    std::string finish();
};

// The two formatters without the file: the text debug() or transaction_log() would write.
std::string debug_format(int f, const char* s1, const char* s2, long n);
std::string transaction_log_format(int f, const char* s1, const char* s2, long n);

} // namespace lv
