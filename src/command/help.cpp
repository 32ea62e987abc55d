// Help, version and the other information texts. Each command's help
// begins with its syntax.
#include <cstring>

#include "command/commands.h"
#include "command/remote.h"
#include "command/set.h"
#include "core/program.h"
#include "core/settings.h"

namespace lv {

namespace {

// Pairs a command or SET parameter value with its help text; the two tables below are arrays of
// it, searched by value through help_for and set_help_for.
struct HelpText {
    // The key matched against cx or the SET parameter value; lookups compare it with ==, so a
    // value listed twice would only ever give its first entry.
    int value;
    const char* text;
};

// Sorted by command value.
constexpr HelpText command_help_texts[] = {
    {XXBYE, "Syntax: BYE\nShut down and log out a remote server, then leave the local program."},
    {XXCLE, "Syntax: CLEAR [ BOTH | DEVICE-BUFFER | INPUT-BUFFER ]\n"
            "Discard what has arrived on the line and/or the INPUT buffer."},
    {XXCLS,
     "Syntax: CLOSE name\nClose a log (DEBUG-LOG, PACKET-LOG, SESSION-LOG, TRANSACTION-LOG)\n"
     "or the READ or WRITE file."},
    {XXCON,
     "Syntax: CONNECT [ /QUIETLY ]\nConnect to the remote computer as a terminal. Type the escape\n"
     "character followed by C to come back, or followed by ? for a list of choices."},
    {XXCWD, "Syntax: CD [ directory ]\nChange the working directory; without a name, go to your "
            "home directory."},
    {XXDEF, "Syntax: DEFINE name [ definition ]\nDefine a macro or a variable; an empty definition "
            "removes it."},
    {XXDEL, "Syntax: DELETE filespec\nDelete the local file or files (wildcards allowed)."},
    {XXDIR, "Syntax: DIRECTORY [ filespec ] [ switches ]\nList local files."},
    {XXDIS,
     "Syntax: DISABLE service\nForbid a server service: ALL, ASSIGN, BYE, CD, DELETE, DIRECTORY,\n"
     "FINISH, GET, HOST, QUERY, SEND, SET, SPACE, TYPE, WHO."},
    {XXECH,
     "Syntax: ECHO text\nDisplay the text on the screen; variables are replaced by their values."},
    {XXEXI, "Syntax: EXIT [ status ]\nLeave the program, closing logs and the connection."},
    {XXFIN, "Syntax: FINISH\nAsk the remote server to leave server mode."},
    {XXGET,
     "Syntax: GET remote-filespec\nAsk the remote server to send the named files. With no name,\n"
     "GET asks for the remote name and the local name on separate lines."},
    {XXHLP, "Syntax: HELP [ command ]\nShow help for a command."},
    {XXINP, "Syntax: INPUT seconds text\nWait up to the given seconds for the text to arrive from "
            "the line."},
    {XXLOG, "Syntax: LOG { DEBUG | PACKETS | SESSION | TRANSACTIONS } [ filename ]\nOpen a log."},
    {XXMAI,
     "Syntax: MAIL filename address\nSend the file to the remote computer as electronic mail."},
    {XXOUT, "Syntax: OUTPUT text\nSend the text out the line."},
    {XXPAU, "Syntax: PAUSE [ seconds ]\nDo nothing for the given number of seconds."},
    {XXPRI, "Syntax: PRINT filename [ options ]\nPrint a local file on the local printer."},
    {XXQUI, "Syntax: QUIT [ status ]\nThe same as EXIT."},
    {XXREC,
     "Syntax: RECEIVE [ filename | directory ]\nWait for files to arrive from the other computer."},
    {XXREM, "Syntax: REMOTE command\nAsk a remote server to carry out a command (CD, DIRECTORY, "
            "HOST, ...)."},
    {XXREN, "Syntax: RENAME oldname newname\nRename a local file."},
    {XXSEN, "Syntax: SEND filespec [ as-name ]\nSend the file or files to the other computer."},
    {XXSER, "Syntax: SERVER\nEnter server mode: take commands in packets from the other computer."},
    {XXSET, "Syntax: SET parameter value\nChange a setting. Type SET ? for a list of parameters."},
    {XXSHE, "Syntax: RUN command, or ! command, or PUSH\nRun a system command; PUSH or RUN alone "
            "starts a shell\n"
            "(type exit to come back)."},
    {XXSHO, "Syntax: SHOW item\nDisplay settings. Type SHOW ? for the list."},
    {XXSPA, "Syntax: SPACE [ directory ]\nShow the free space of a file system."},
    {XXSTA, "Syntax: STATISTICS\nShow the statistics of the most recent file transfer."},
    {XXTAK, "Syntax: TAKE filename\nExecute the commands in the file."},
    {XXTRA, "Syntax: TRANSMIT filename\nSend the file out the line without error checking."},
    {XXTYP, "Syntax: TYPE filename\nDisplay a local file."},
    {XXWHO, "Syntax: WHO [ user ]\nShow who is logged in on this computer."},
    {XXDIAL, "Syntax: DIAL phone-number, or DIAL name\nDial a number with the modem of SET MODEM "
             "on the line of SET LINE,\n"
             "or the number of an entry of the dialing directory (SET DIAL DIRECTORY).\n"
             "\\v(dialstatus) tells the outcome; SET DIAL and SHOW DIAL for the settings."},
    {XXLOGI, "Syntax: SCRIPT text\nLog in with an expect-send script."},
    {XXCOM, "Syntax: COMMENT text, or # text, or ; text\nA comment; it does nothing."},
    {XXHAN, "Syntax: HANGUP\nHang up the telephone connection."},
    {XXXLA, "Syntax: TRANSLATE file1 cs1 cs2 [ file2 ]\nTranslate a file's character set."},
    {XXIF, "Syntax: IF [ NOT ] condition command\nExecute the command if the condition is true."},
    {XXLBL, "Syntax: :label\nA label for GOTO; it does nothing."},
    {XXGOTO, "Syntax: GOTO label\nContinue at the label in the current command file or macro."},
    {XXEND, "Syntax: END [ number [ message ] ]\nLeave the current command file or macro."},
    {XXSTO, "Syntax: STOP [ number [ message ] ]\nLeave all command files and macros, back to the "
            "prompt."},
    {XXDO,
     "Syntax: [ DO ] macro [ arguments ]\nExecute a macro; the arguments become \\%1, \\%2, ..."},
    {XXPWD, "Syntax: PWD\nShow the working directory."},
    {XXASK, "Syntax: ASK variable prompt\nRead a value for the variable from the keyboard."},
    {XXASKQ, "Syntax: ASKQ variable prompt\nAs ASK, without showing what is typed."},
    {XXASS, "Syntax: ASSIGN name definition\nAs DEFINE, but the definition is evaluated now."},
    {XXREI, "Syntax: REINPUT seconds text\nSearch the INPUT buffer again for the text."},
    {XXINC, "Syntax: INCREMENT variable [ amount ]\nAdd to a variable's value."},
    {XXDEC, "Syntax: DECREMENT variable [ amount ]\nSubtract from a variable's value."},
    {XXWAI, "Syntax: WAIT seconds [ CD CTS DSR ]\nWait for modem signals."},
    {XXVER, "Syntax: VERSION\nShow the program's version."},
    {XXENA, "Syntax: ENABLE service\nPermit a server service (see DISABLE)."},
    {XXWRI, "Syntax: WRITE { FILE | SCREEN | ERROR | ... } text\nWrite text to a file or log."},
    {XXRET, "Syntax: RETURN [ value ]\nReturn from a macro, giving a value."},
    {XXOPE, "Syntax: OPEN { READ | WRITE | APPEND } filename, or OPEN { !READ | !WRITE } "
            "command\nOpen a file or a command for READ or WRITE."},
    {XXREA, "Syntax: READ variable\nRead a line of the READ file into the variable."},
    {XXDCL, "Syntax: DECLARE \\&a[n]\nDeclare an array of n elements."},
    {XXFOR, "Syntax: FOR variable initial final increment { commands }\nA counted loop."},
    {XXWHI,
     "Syntax: WHILE condition { commands }\nRepeat the commands while the condition is true."},
    {XXIFX,
     "Syntax: XIF condition { commands } [ ELSE { commands } ]\nIF with blocks of commands."},
    {XXERR, "Syntax: E-PACKET\nSend an Error packet to the other computer."},
    {XXMSE, "Syntax: MSEND file1 file2 ...\nSend a list of files."},
    {XXBUG, "Syntax: BUG\nHow to report a problem."},
    {XXRED, "Syntax: REDIAL\nDial the last number again."},
    {XXGOK, "Syntax: GETOK prompt\nAsk a yes-or-no question; SUCCESS means yes."},
    {XXTEL,
     "Syntax: TELNET host [ port ]\nOpen a TCP/IP connection to the host and connect to it."},
    {XXPNG, "Syntax: PING [ host ]\nCheck whether a host answers on the network."},
    {XXINT, "Syntax: INTRODUCTION\nA short introduction to the program."},
    {XXCHK, "Syntax: CHECK feature\nTell whether a feature is available; SUCCESS when it is."},
    {XXMSL, "Syntax: MSLEEP [ milliseconds ]\nDo nothing for the given milliseconds."},
    {XXNEW, "Syntax: NEWS\nWhat is new in this version."},
    {XXAPC, "Syntax: APC text\nSend the text to the screen as an Application Program Command."},
    {XXREDI,
     "Syntax: REDIRECT command\nRun a local command with its input and output on the line."},
    {XXWRL, "Syntax: WRITE-LINE { FILE | SCREEN | ... } text\nAs WRITE, ending with a line end."},
    {XXMINP,
     "Syntax: MINPUT seconds text1 text2 ...\nWait for any of several texts from the line."},
    {XXRSEN, "Syntax: RESEND filespec\nContinue sending files whose transfer was interrupted."},
    {XXPSEN,
     "Syntax: PSEND filename position\nSend part of a file (not available in this edition)."},
    {XXGETC, "Syntax: GETC variable prompt\nRead one character from the keyboard."},
    {XXEVAL, "Syntax: EVALUATE expression\nShow the value of an arithmetic expression."},
    {XXFWD, "Syntax: FORWARD label\nAs GOTO, searching only forward."},
};

// The SET parameters, by their value in the parameter table.
constexpr HelpText set_help_texts[] = {
    {XYBCHK, "Syntax: SET BLOCK-CHECK { 1, 2, 3, BLANK-FREE-2 }\n"
             "The check on each packet: 6-bit or 12-bit sum, CRC-16, or a 12-bit sum\n"
             "without blanks."},
    {XYDEBU, "Syntax: SET DEBUG { OFF, ON, SESSION }\nON opens debug.log; SESSION shows control "
             "characters in CONNECT."},
    {XYDELA, "Syntax: SET DELAY seconds\nHow long SEND waits before starting in remote mode "
             "(0 to 999)."},
    {XYDUPL, "Syntax: SET DUPLEX { FULL, HALF }\nHALF: the program shows what you type in "
             "CONNECT itself."},
    {XYESC, "Syntax: SET ESCAPE-CHARACTER number\nThe ASCII code of the character that takes you "
            "back from CONNECT\n(a control character, 0 to 31 or 127)."},
    {XYFILE, "Syntax: SET FILE { BYTESIZE, CHARACTER-SET, COLLISION, DISPLAY, INCOMPLETE,\n"
             "                 NAMES, TYPE } value\n"
             "How files are sent, stored and shown: for example SET FILE TYPE BINARY,\n"
             "SET FILE COLLISION OVERWRITE, SET FILE DISPLAY FULLSCREEN."},
    {XYFLOW, "Syntax: SET FLOW-CONTROL { KEEP, NONE, RTS/CTS, XON/XOFF }\nFlow control on the "
             "communication line."},
    {XYHAND, "Syntax: SET HANDSHAKE { BELL, CODE n, CR, ESC, LF, NONE, XOFF, XON }\n"
             "The character the other computer sends when it is ready for the next packet."},
    {XYIFD, "Syntax: SET INCOMPLETE { DISCARD, KEEP }\nWhat to do with a file whose transfer did "
            "not complete (also SET FILE INCOMPLETE)."},
    {XYINPU, "Syntax: SET INPUT { CASE, ECHO, SILENCE, TIMEOUT-ACTION } value\nHow INPUT waits "
             "for text from the line."},
    {XYLINE, "Syntax: SET LINE [ device ]\nThe serial device to use, for example /dev/ttyS0 or "
             "/dev/ttyUSB0;\nwithout a name, the default line (LV_LINE)."},
    {XYPARI, "Syntax: SET PARITY { EVEN, MARK, NONE, ODD, SPACE }\nThe parity of the "
             "communication line."},
    {XYPROM, "Syntax: SET PROMPT [ text ]\nThe command prompt; it may hold variables, which are "
             "shown anew each time."},
    {XYQCTL, "Syntax: SET CONTROL-CHARACTER { PREFIXED, UNPREFIXED } { n ..., ALL }\n"
             "Which control characters are sent with a prefix in packets."},
    {XYREPT, "Syntax: SET REPEAT { COUNTS { ON, OFF }, PREFIX n }\nCompression of repeated "
             "characters in packets."},
    {XYRETR, "Syntax: SET RETRY-LIMIT number\nHow many times a packet is tried before the "
             "transfer fails\n(more than the window size)."},
    {XYSPEE, "Syntax: SET SPEED bits-per-second\nThe speed of the serial line, for example SET "
             "SPEED 9600 (after SET LINE)."},
    {XYMODM, "Syntax: SET MODEM-DIALER name\nThe kind of modem on the line, for DIAL."},
    {XYSEND, "Syntax: SET SEND { CONTROL-PREFIX, END-OF-PACKET, PACKET-LENGTH, PAD-CHARACTER,\n"
             "                 PADDING, PATHNAMES, PAUSE, START-OF-PACKET, TIMEOUT } value\n"
             "Packet settings this program uses when it sends."},
    {XYRECV, "Syntax: SET RECEIVE { CONTROL-PREFIX, END-OF-PACKET, PACKET-LENGTH, PAD-CHARACTER,\n"
             "                    PADDING, PATHNAMES, PAUSE, START-OF-PACKET, TIMEOUT } value\n"
             "Packet settings this program asks the other side to use."},
    {XYTERM, "Syntax: SET TERMINAL parameter value\nThe terminal emulator of CONNECT (TYPE, "
             "BYTESIZE, CHARACTER-SET, ...)."},
    {XYATTR, "Syntax: SET ATTRIBUTES { ALL, CHARACTER-SET, DATE, DISPOSITION, LENGTH, SYSTEM-ID,\n"
             "                       TYPE, OFF, ON } [ { ON, OFF } ]\n"
             "Which file attributes are exchanged."},
    {XYSERV, "Syntax: SET SERVER { DISPLAY { ON, OFF }, TIMEOUT seconds }\nServer mode's display "
             "and how often it asks an idle client."},
    {XYWIND, "Syntax: SET WINDOW-SIZE number\nHow many packets may be on their way at once "
             "(1 to 32)."},
    {XYXFER, "Syntax: SET TRANSFER { CHARACTER-SET name, LOCKING-SHIFT { ON, OFF, FORCED } }\n"
             "The character set text files use on the way."},
    {XYLANG, "Syntax: SET LANGUAGE name\nThe language rules used when translating text files."},
    {XYCOUN, "Syntax: SET COUNT number\nThe loop counter of the current command level."},
    {XYTAKE, "Syntax: SET TAKE { ECHO, ERROR } { ON, OFF }\nShow the commands of command files; "
             "stop a command file at an error."},
    {XYUNCS, "Syntax: SET UNKNOWN-CHAR-SET { DISCARD, KEEP }\nWhat to do with a file announced "
             "in a character set this program does not know."},
    {XYKEY, "Syntax: SET KEY key [ definition ]\nWhat a key sends in CONNECT."},
    {XYMACR, "Syntax: SET MACRO { ECHO, ERROR } { ON, OFF }\nShow the commands of macros; stop a "
             "macro at an error."},
    {XYHOST, "Syntax: SET HOST [ host [ port ] ]\nOpen a TCP/IP connection to the host; without a "
             "name, close it."},
    {XYNET, "Syntax: SET NETWORK { TCP/IP }\nThe kind of network SET HOST uses."},
    {XYCARR, "Syntax: SET CARRIER { AUTO, OFF, ON [ seconds ] }\nWhether the program watches the "
             "line's carrier signal."},
    {XYXMIT, "Syntax: SET TRANSMIT { ECHO, EOF, FILL, LINEFEED, LOCKING-SHIFT, PAUSE, PROMPT } "
             "value\nHow TRANSMIT sends a file."},
    {XYDIAL, "Syntax: SET DIAL parameter value\nHow DIAL uses the modem (TIMEOUT, INIT-STRING, "
             "DIRECTORY, ...)."},
    {XYBUF, "Syntax: SET BUFFERS send-size [ receive-size ]\nThe sizes of the packet buffers, at "
            "least 80 bytes each."},
    {XYBACK, "Syntax: SET BACKGROUND { ON, OFF }\nON: no prompt and no messages (running from a "
             "script)."},
    {XYDFLT, "Syntax: SET DEFAULT directory\nThe same as CD."},
    {XYCMD, "Syntax: SET COMMAND { BYTESIZE { 7, 8 }, QUOTING, RECALL-BUFFER-SIZE n, RETRY }\n"
            "How commands are read at the prompt."},
    {XYCASE, "Syntax: SET CASE { ON, OFF }\nWhether text comparisons in commands heed upper and "
             "lower case."},
    {XYQUIE, "Syntax: SET QUIET { ON, OFF }\nON: no messages during file transfer."},
    {XYLCLE, "Syntax: SET LOCAL-ECHO { ON, OFF }\nThe same as SET DUPLEX HALF or FULL."},
    {XYSCRI, "Syntax: SET SCRIPT ECHO { ON, OFF }\nShow the dialogue of the SCRIPT command."},
    {XYTEL, "Syntax: SET TELNET { ECHO { LOCAL, REMOTE }, NEWLINE-MODE { ON, OFF },\n"
            "                   TERMINAL-TYPE name }\nTELNET negotiations."},
    {XYOUTP, "Syntax: SET OUTPUT PACING milliseconds\nThe pause between characters sent by "
             "OUTPUT."},
    {XYEXIT, "Syntax: SET EXIT { STATUS number, WARNING { ON, OFF } }\nThe exit status, and "
             "whether EXIT asks while a connection is open."},
    {XYPRTR, "Syntax: SET PRINTER [ file ]\nWhere PRINT output goes; PRN means the print "
             "program."},
};

// Commands HELP declines.
bool help_declined(int cx) {
    // The seven commands HELP accepts but answers only with an apology: help_has_text counts them
    // as having help, and show_command_help checks this before any table lookup, so an entry for
    // one of them in command_help_texts would never be shown.
    switch (cx) {
    case XXELS:
    case XXTES:
    case XXSUS:
    case XXASX:
    case XXDFX:
    case XXGETA:
    case XXPUTA: return true;
    }
    // Any other value, negative error codes included, is not declined.
    return false;
}

// Finds the help of a command by a linear scan of command_help_texts, so the result does not
// depend on the table's order; the first entry whose value equals cx wins. Gives nullptr when cx
// has no entry, which show_command_help turns into -2 and help_has_text into false unless the
// command is declined.
const char* help_for(int cx) {
    for (const auto& h : command_help_texts)
        if (h.value == cx) return h.text;
    return nullptr;
}

// The same linear search over set_help_texts for a SET parameter value; it is passed to
// help_subject as text_for, so HELP SET name shows its text, and nullptr for a parameter with no
// entry makes help_subject return -2.
const char* set_help_for(int x) {
    for (const auto& h : set_help_texts)
        if (h.value == x) return h.text;
    return nullptr;
}

// HELP SET and HELP REMOTE: a subject from the command's own table, or
// the command's own help when none is named.
int help_subject(KeyTable t, const char* prompt, const char* (*text_for)(int), int cx) {
    // Reads an optional keyword from table t with an empty default, then requires the end of the
    // command, then prints either the subject's text or, when no keyword was typed, the help of
    // command cx itself. For example HELP SET alone takes the -3 path and shows the XXSET entry,
    // while HELP SET PARITY shows the XYPARI entry.
    int x = field_keyword(t, prompt, "", expand_command_text);
    // -3, the code for an empty field, is allowed here and means no subject; every other negative
    // code from the keyword field ends the command unchanged.
    if (x < 0 && x != -3) return x;
    int y = field_confirm();
    if (y < 0) return y;
    // The choice is made only after field_confirm, so the whole line has been accepted before the
    // text is looked up; both sources give nullptr for a missing entry.
    const char* text = x == -3 ? help_for(cx) : text_for(x);
    if (!text) return -2;
    parser_printf("\n%s\n\n", text);
    return 0;
}

// Gives the control-character mnemonic of a character code for the CONNECT help, for example 3
// gives "ETX", 17 gives "DC1/XON" and 27 gives "ESC".
const char* ascii_name(int c) {
    // Indexed directly by the code, so the array must keep all 32 entries in code order from NUL
    // to US.
    static constexpr const char* names[32] = {
        "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK",     "BEL", "BS",       "HT",  "LF",
        "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1/XON", "DC2", "DC3/XOFF", "DC4", "NAK",
        "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",      "GS",  "RS",       "US"};
    // DEL lies outside 0 to 31 and is handled before the range check.
    if (c == 127) return "DEL";
    // Codes outside 0 to 31 and other than 127 get the empty string, so the caller's %s prints
    // nothing for them and the array is never indexed out of range.
    return c >= 0 && c < 32 ? names[c] : "";
}

// The typing help shown by show_command_help when cx is XXHLP, after the version line; each
// element, the trailing empty one included, is one entry of the vector given to print_lines.
constexpr const char* intro_help[] = {
    "Type a command at the prompt and press Enter. Commands and keywords",
    "may be abbreviated as long as they stay unique. While typing:",
    "  ?          lists what may be typed at this point",
    "  Esc, Tab   completes the current keyword, file name or default",
    "  Ctrl-U     erases the line, Ctrl-W the last word, Backspace a character",
    "  Ctrl-R     shows the line again",
    "  Ctrl-P, Up-arrow     brings back the previous command",
    "  Ctrl-N, Down-arrow   brings back the next command",
    "  Ctrl-C     abandons the command",
    "End a line with - to continue the command on the next line.",
    "Type HELP followed by a command name for help on that command,",
    "INTRODUCTION for an overview, EXIT to leave.",
    "",
};

// The text of the introduction: cmd_texts prints it for every cx other than XXNEW, one element per
// entry.
constexpr const char* introduction[] = {
    "Lorvet connects this computer to another one over a serial line, a modem",
    "or a network, lets you work on the other computer as a terminal (CONNECT),",
    "and transfers files in both directions with an error-correcting protocol.",
    "",
    "A first session:",
    "  SET LINE /dev/ttyS0        choose the communication line",
    "  SET SPEED 9600             and its speed",
    "  CONNECT                    work on the other computer; start its Lorvet",
    "                             server, then come back with the escape character",
    "  SEND report.txt            send a file",
    "  GET data.bin               ask the server for a file",
    "  FINISH                     tell the server to stop",
    "  EXIT                       leave",
    "",
    "Commands can also come from a command file (TAKE) or a macro (DO).",
    "",
};

// The text cmd_texts prints for XXNEW, one element per entry.
constexpr const char* news[] = {
    "New in this version:",
    "  Command recall with Ctrl-P, Ctrl-N and the arrow keys.",
    "  Completion of keywords, file names and defaults with Esc or Tab.",
    "  Macros with arguments, command files with labels and GOTO.",
    "  The initialisation file is looked for only in your home directory",
    "  and beside the program, never in the current directory.",
    "",
};

// Printed by cmd_version right after its version line.
constexpr const char* version_notice[] = {
    "Lorvet is a communications program for connecting to other computers",
    "over serial lines, modems and networks and transferring files with its",
    "packet protocol.",
    "",
};

// Prints the version line through fmt, whose three conversions receive, in order, version_text,
// the platform text and version_number; each caller's format ends with " Numeric: %ld" and no line
// end, so this function always finishes the line itself.
void print_version_line(const char* fmt) {
    parser_printf(fmt, version_text, core.platform_text.c_str(), version_number);
    // A nonzero variant is appended to the number after a hyphen, so variant 2 adds "-2" before
    // the line end; zero ends the line with nothing added.
    if (version_variant)
        parser_printf("-%d\n", version_variant);
    else
        parser_printf("\n");
}

// Builds the vector print_lines takes from a fixed array; each caller passes std::size of that
// same array as n, so a + n is its end. Only the pointers are copied; the texts stay the static
// arrays' own strings.
std::vector<const char*> lines_of(const char* const* a, size_t n) {
    return std::vector<const char*>(a, a + n);
}

} // namespace

// True for a command with a table entry or one HELP declines, so declined commands still reach
// show_command_help and get their apology instead of an error.
bool help_has_text(int cx) {
    return help_for(cx) != nullptr || help_declined(cx);
}

// True only when set_help_texts has an entry for the parameter; SET has no declined list.
bool set_help_has_text(int x) {
    return set_help_for(x) != nullptr;
}

// Shows the help of command cx, which the caller has already read. The checks run in a fixed
// order: declined commands, HELP itself, then SET and REMOTE, which read a further subject through
// help_subject, then the plain table entry. Every path confirms the end of the line before
// printing, so a line with extra text is rejected before anything is shown.
int show_command_help(int cx) {
    // A negative cx is an error code from reading the command name and is passed on as the result.
    if (cx < 0) return cx;
    if (help_declined(cx)) {
        int x = field_confirm();
        if (x < 0) return x;
        // The command line as typed is quoted back in the apology.
        std::string shown = parser_state.command_text;
        // Trailing CR and LF are removed so the closing quote stays on the same line as the
        // command.
        while (!shown.empty() && (shown.back() == '\r' || shown.back() == '\n'))
            shown.pop_back();
        parser_printf("Sorry, help not available for \"%s\"\n", shown.c_str());
        // The help was refused, so the command counts as failed even though the parse succeeded
        // and 0 is returned.
        core.success = 0;
        return 0;
    }
    if (cx == XXHLP) {
        int x = field_confirm();
        if (x < 0) return x;
        // The leading "\n" sets the version line off from the command line; the typing help
        // follows it, and print_lines gives the result.
        print_version_line("\n%s, for%s\n Numeric: %ld");
        return print_lines(lines_of(intro_help, std::size(intro_help)));
    }
    // SET and REMOTE have per-subject help: the keyword after the command is looked up in that
    // command's own table and answered from set_help_for or remote_help.
    if (cx == XXSET) return help_subject(set_table(), "Parameter", set_help_for, cx);
    if (cx == XXREM) return help_subject(remote_table(), "Remote command", remote_help, cx);
    // The lookup comes before field_confirm, so a command with no entry fails with -2 without
    // reading the rest of the line.
    const char* text = help_for(cx);
    if (!text) return -2;
    int x = field_confirm();
    if (x < 0) return x;
    parser_printf("\n%s\n\n", text);
    if (cx == XXCON) {
        // For CONNECT the help adds the escape character in use, read from the settings at the
        // moment the help is shown.
        int esc = settings.escape;
        parser_printf("Your escape character is Ctrl-%c (ASCII %d, %s)\r\n", esc ^ 64, esc,
                      ascii_name(esc));
    }
    return 0;
}

// The VERSION command: no arguments, then the version line without a leading blank line and the
// notice; it sets core.success to 1 and, unlike the other commands here, returns 1.
int cmd_version(int) {
    int x = field_confirm();
    if (x < 0) return x;
    print_version_line("%s, for%s\n Numeric: %ld");
    print_lines(lines_of(version_notice, std::size(version_notice)));
    core.success = 1;
    return 1;
}

// The BUG command: after the confirmation it prints the version line with a leading blank line and
// without the word " for", then the reporting advice. It returns 0 and leaves core.success as it
// was.
int cmd_bug(int) {
    int x = field_confirm();
    if (x < 0) return x;
    print_version_line("\n%s,%s\n Numeric: %ld");
    parser_printf("\nIf you think you have found a problem, first check the documentation\n"
                  "and the NEWS command for known limitations, then write down what you\n"
                  "typed, what you expected and what happened, and report it to the people\n"
                  "who support the program at your site.\n\n"
                  "Before reporting problems, please use the SHOW VERSION and SHOW FEATURES\n"
                  "commands to get detailed program version and configuration information.\n\n");
    return 0;
}

// Prints the news for XXNEW and the introduction otherwise, returning what print_lines returns;
// unlike the other commands here it calls no field_confirm itself.
int cmd_texts(int cx) {
    if (cx == XXNEW) return print_lines(lines_of(news, std::size(news)));
    // Every cx but XXNEW lands here, not only the introduction's own command value.
    return print_lines(lines_of(introduction, std::size(introduction)));
}

} // namespace lv
