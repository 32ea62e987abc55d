// The LOG, CLOSE and STATISTICS commands: opening and closing the four logs
// and the script files, and the report of the most recent transaction.
#include <cstdio>
#include <string>

#include "command/fields.h"
#include "command/loop.h"
#include "core/log.h"
#include "core/log_commands.h"
#include "core/program.h"
#include "files/files.h"
#include "protocol/xfer_display.h"

namespace lv {

namespace {

// The values are LogWhich ids, so do_log passes the result straight to info and log_open.
constexpr KeywordEntry log_keywords[] = {
    {"debugging", LOG_DEBUG, 0},
    {"packets", LOG_PACKET, 0},
    {"session", LOG_SESSION, 0},
    {"transactions", LOG_TRANSACTION, 0},
};

// Only the value 1 means append; do_log tests disp == 1, and the default keyword is "new".
constexpr KeywordEntry disposition_keywords[] = {
    {"append", 1, 0},
    {"new", 0, 0},
};

// Kept above LOG_TRANSACTION (3) so that one switch in do_close tells file designators from log
// ids.
enum : int { CLOSE_READ_FILE = 5, CLOSE_WRITE_FILE = 6 };

// Both append-file and write-file close the same write slot; append-file is flagged KWF_INVISIBLE.
constexpr KeywordEntry close_keywords[] = {
    {"append-file", CLOSE_WRITE_FILE, KWF_INVISIBLE},
    {"debug-log", LOG_DEBUG, 0},
    {"packet-log", LOG_PACKET, 0},
    {"read-file", CLOSE_READ_FILE, 0},
    {"session-log", LOG_SESSION, 0},
    {"transaction-log", LOG_TRANSACTION, 0},
    {"write-file", CLOSE_WRITE_FILE, 0},
};

struct LogInfo {
    const char* default_name;
    const char* prompt;
    const char* not_open;
};

// Any value other than debug, packet or session falls through to the transaction entry.
LogInfo info(int which) {
    switch (which) {
    case LOG_DEBUG:
        return {"debug.log", "Name of debugging log file", "?Debugging log wasn't open\n"};
    case LOG_PACKET: return {"packet.log", "Name of packet log file", "?Packet log wasn't open\n"};
    case LOG_SESSION:
        return {"session.log", "Name of session log file", "?Session log wasn't open\n"};
    default:
        return {"transact.log", "Name of transaction log file", "?Transaction log wasn't open\n"};
    }
}

// Reads the log's open flag from logs; 0 for an unknown id.
int flag(int which) {
    switch (which) {
    case LOG_DEBUG: return logs.debug_log_on;
    case LOG_PACKET: return logs.packet_log_on;
    case LOG_SESSION: return logs.session_log_on;
    case LOG_TRANSACTION: return logs.transaction_log_on;
    }
    return 0;
}

} // namespace

std::vector<NamedTable> log_keyword_tables() {
    return {{"logs", log_keywords},
            {"log dispositions", disposition_keywords},
            {"close designators", close_keywords}};
}

int do_log(int) {
    // The fields are parsed in a fixed order: log, file name, disposition, then confirmation. A
    // result of -3 is answered with a message and -9; any other negative result goes back to the
    // caller unchanged.
    int which = field_keyword(log_keywords, "Which log", "", expand_command_text);
    if (which == -3) {
        parser_printf("?Type of log required\n");
        return -9;
    }
    if (which < 0) return which;
    LogInfo li = info(which);
    std::string name;
    int x = field_output_file(li.prompt, li.default_name, name, expand_command_text);
    if (x < 0) return x;
    int disp = field_keyword(disposition_keywords, "Disposition", "new", expand_command_text);
    if (disp < 0) return disp;
    if ((x = field_confirm()) < 0) return x;
    // Checked after confirmation and before log_open, so a directory name is refused without
    // closing the log that is open now.
    if (is_a_directory(name)) {
        parser_printf("?Sorry, %s is a directory name\n", name.c_str());
        core.success = 0;
        return -9;
    }
    int r = log_open(which, name, disp == 1);
    // success mirrors log_open: 1 only when the log's flag came back set.
    core.success = r > 0 ? 1 : 0;
    return r;
}

int do_close(int) {
    int which = field_keyword(close_keywords, "Which log or file", "", expand_command_text);
    if (which == -3) {
        parser_printf("?You must say which file or log\n");
        return -9;
    }
    if (which < 0) return which;
    int x = field_confirm();
    if (x < 0) return x;
    switch (which) {
    case LOG_DEBUG:
    case LOG_PACKET:
    case LOG_SESSION:
    case LOG_TRANSACTION:
        // Closing a log that is not open prints its message, returns 0 and clears success.
        if (!flag(which)) {
            parser_printf("%s", info(which).not_open);
            core.success = 0;
            return 0;
        }
        log_close(which);
        break;
    case CLOSE_READ_FILE:
    case CLOSE_WRITE_FILE: {
        int n = which == CLOSE_READ_FILE ? SLOT_READ : SLOT_WRITE;
        // A read or write file is closed only when file_is_open reports 1; if it was not open,
        // success is still 1.
        if (file_is_open(n) == 1) file_close(n);
        break;
    }
    default: parser_printf("\n?Unexpected log designator - %d\n", which); return 0;
    }
    core.success = 1;
    return 1;
}

int do_statistics(int) {
    int x = field_confirm();
    if (x < 0) return x;
    core.success = stats_report();
    return core.success;
}

} // namespace lv
