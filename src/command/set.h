// SET and SHOW: the parameter keyword table, one parser per parameter that
// stores the new value where the subsystem owning it keeps it, and the
// same parsers with the remote flag on, which encode what a server can
// take into a generic "set" request instead (REMOTE SET).
#pragma once

#include <string>
#include <vector>

#include "command/loop.h"

namespace lv {

// Values of the SET parameter table.
enum : int {
    XYBCHK = 1,
    XYDEBU = 2,
    XYDELA = 3,
    XYDUPL = 4,
    XYEOL = 5,
    XYESC = 6,
    XYFILE = 7,
    XYFLOW = 9,
    XYHAND = 10,
    XYIFD = 11,
    XYINPU = 13,
    XYLEN = 14,
    XYLINE = 15,
    XYMARK = 17,
    XYNPAD = 18,
    XYPADC = 19,
    XYPARI = 20,
    XYPROM = 22,
    XYQCTL = 24,
    XYREPT = 25,
    XYRETR = 26,
    XYSPEE = 27,
    XYTIMO = 29,
    XYMODM = 30,
    XYSEND = 31,
    XYRECV = 32,
    XYTERM = 33,
    XYATTR = 34,
    XYSERV = 35,
    XYWIND = 36,
    XYXFER = 37,
    XYLANG = 38,
    XYCOUN = 39,
    XYTAKE = 40,
    XYUNCS = 41,
    XYKEY = 42,
    XYMACR = 43,
    XYHOST = 44,
    XYNET = 45,
    XYCARR = 46,
    XYXMIT = 47,
    XYDIAL = 48,
    XYBUF = 50,
    XYBACK = 51,
    XYDFLT = 52,
    XYCMD = 54,
    XYCASE = 55,
    XYQUIE = 63,
    XYLCLE = 64,
    XYSCRI = 65,
    XYTEL = 67,
    XYOUTP = 68,
    XYEXIT = 69,
    XYPRTR = 70,
};

// What SET owns itself: the values SET HOST saves to put back when the
// network connection is closed.
struct SetState {
    int saved_modem_type = 0;
    int saved_duplex = 0;
    bool have_saved = false;
};
extern SetState set_state;

KeyTable set_table();
KeyTable show_table();
// Every keyword table of SET and SHOW (for the sortedness check).
std::vector<NamedTable> set_keyword_tables();

// The SET and SHOW commands (handlers of the command loop).
int cmd_set(int cx);
int cmd_show(int cx);
// REMOTE SET: a parameter from the table of those a server takes, then the
// request is built; core.start_state becomes 'g' on success.
int cmd_remote_set();

// Parses and applies one parameter; with remote on, builds the request
// instead. 1 success, 0 reported failure, -9 error reported, or the
// parser's negative codes. Sets core.success.
int set_parameter(int x, int remote);
// Shared numeric setter: var = x after the checks (max < 0: no maximum).
int set_number(int& var, int x, int y, int max);
int set_on_off(int& var);
// The file character sets by keyword (SET FILE CHARACTER-SET, TRANSLATE).
KeyTable file_charset_table();
// SET LINE, SET HOST (host 1) and the TELNET command's resume (host 0 with
// the host parameter value).
int set_connection(int x, int host);
// The TELNET command.
int cmd_telnet(int cx);

// The speed table's text for a speed: "9600"; the line layer's split
// speed 8880 is "75/1200".
std::string speed_text(long bps);

} // namespace lv
