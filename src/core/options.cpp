// The command-line options: parse_command_line walks the words, apply_option_word
// applies one word's letters, and the final checks settle the combination.
// Every error ends the program through fatal, with the exit status's fatal
// bit.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "comm/line.h"
#include "comm/net.h"
#include "core/log.h"
#include "core/program.h"
#include "core/settings.h"
#include "core/subsystems.h"

namespace lv {

namespace {

// Reported for an option letter that has no case below and for a word that is neither an option
// nor the leading command file; fatal_about puts the offending word in front of it.
constexpr const char* invalid_option = "invalid command-line option, type \"lorvet -h\" for help";

// An empty string ends the table, and usage stops there. The first entry carries no line start of
// its own because usage prints it straight after "Usage: " and the program name.
const char* const help_lines[] = {
    " [cmdfile] [-x arg [-x arg]...[-yyy]..] [ = text ] ]\n",
    "  -x is an option requiring an argument, -y an option with no argument.\n",
    "actions:\n",
    "  -s files  send files                    -r  receive files\n",
    "  -s -      send from stdin               -k  receive files to stdout\n",
    "  -x        enter server mode             -f  finish remote server\n",
    "  -g files  get remote files from server (quote wildcards)\n",
    "  -a name   alternate file name, used with -s, -r, -g\n",
    "  -c        connect (before file transfer), used with -l and -b\n",
    "  -n        connect (after file transfer), used with -l and -b\n",
    "settings:\n",
    "  -l dev    communication line device     -q  quiet during file transfer\n",
    "  -j host   network host name             -i  binary file transfer\n",
    "  -b bps    line speed, e.g. 19200        -t  half duplex, xon handshake\n",
    "  -p x      parity, x = e,o,m,s, or n     -d  log debug info to debug.log\n",
    "  -y name   alternate init file name      -Y  no init file\n",
    "  -e n      receive packet length         -w  write over files\n",
    "  -v n      sliding window slots\n",
    "  -m name   modem type                    -R  remote-only advisory\n",
    "other:\n",
    "  -C \"command, command, ...\"  (interactive-mode commands to execute)\n",
    "   =  means ignore following words, but place them in array \\&@[].\n",
    "If no action command is included, or -S is, enter interactive dialog.\n",
    "",
};

// A decimal number the way the option table reads it: leading digits,
// anything else reads as 0. Values beyond long are clamped, never wrapped.
long option_number(const std::string& s) {
    // strtol sets errno only on failure, so a stale ERANGE from an earlier call would clamp a good
    // number. "12abc" reads as 12, "abc" as 0, and "99999999999999999999" as LONG_MAX.
    errno = 0;
    long v = std::strtol(s.c_str(), nullptr, 10);
    if (errno == ERANGE) return v < 0 ? LONG_MIN : LONG_MAX;
    return v;
}

// True when the word holds any of '*', '?' or '['. do_send_list then tries to expand it as a
// pattern.
bool has_wild(const std::string& s) {
    return s.find_first_of("*?[") != std::string::npos;
}

// The walk over the option words. `pos` is the index of the word being
// handled; an option that takes an argument moves it on.
struct Walk {
    // Starts at 1 so the program name in words[0] is never read as an option.
    size_t pos = 1;
    // A reference into core.arg_words, so that vector must not change while the walk runs.
    const std::vector<std::string>& words = core.arg_words;
    // True when a word follows the current one. With three words and pos 1, 2 < 3 holds.
    bool more() const { return pos + 1 < words.size(); }
};

// Zero means no action yet, so a second action letter anywhere on the line ends the program.
void set_action(char a) {
    if (core.action) fatal("conflicting actions");
    core.action = a;
}

// The argument of an option letter at index k of word w: the letter must be
// the last of its word and the next word must exist and (unless allowed)
// not begin with '-'.
std::string take_arg(Walk& wk, const std::string& w, size_t k, const char* bundling,
                     const char* missing, bool dash_ok = false) {
    // Rejects bundling such as "-lq": 'l' is at k = 1 in a word of size 3, and 2 < 3 is true.
    if (k + 1 < w.size()) fatal(bundling);
    if (!wk.more()) fatal(missing);
    const std::string& a = wk.words[wk.pos + 1];
    // An empty next word is accepted as the argument.
    if (!dash_ok && !a.empty() && a[0] == '-') fatal(missing);
    // Moves onto the argument so the caller's ++pos steps past it.
    ++wk.pos;
    return a;
}

// A rate given with -b before the line is known: applied once it is.
long pending_bps = 0;

// Stores the rate the line reports after the change, which can differ from the one asked for.
void apply_speed(long bps) {
    if (line_set_speed(bps) != 0) fatal("unsupported transmission rate");
    core.speed = line_get_speed();
}

// -b with no line named: the line is this terminal (remote mode).
void speed_for_terminal() {
    // Clears the pending rate before using it, so the rate is applied only once.
    if (pending_bps <= 0) return;
    long bps = pending_bps;
    pending_bps = 0;
    int lcl = 0;
    if (line_open("con", &lcl, 0, 0) < 0) fatal("unsupported transmission rate");
    apply_speed(bps);
}

// Called for -l (a device) and -j (a host). For both it marks the line as named and counts the
// session as local unless the name is "con".
void open_line(Walk& wk, const std::string& w, size_t k, bool network) {
    std::string name = take_arg(wk, w, k, "invalid argument bundling after -l or -j",
                                "communication line device name missing");
    settings.network = 0;
    core.line_named = true;
    core.local = name == "con" ? 0 : 1;
    // line_open may change this through the pointer. Only the network branch copies the result
    // back into core.local.
    int lcl = core.local;
    // The system's reason goes with the message, as with any Linux tool.
    if (network) {
        settings.net_type = 1;
        // The modem type becomes the negated network type, -1 here, and that is what line_open
        // receives.
        settings.modem_type = -settings.net_type;
        if (line_open(name.c_str(), &lcl, settings.modem_type, 0) < 0) {
            std::string why =
                lv::net.last_errno ? std::strerror(lv::net.last_errno) : line.open_error;
            fatal_about(name.c_str(),
                        ("can't open host connection" + (why.empty() ? "" : ": " + why)).c_str());
        }
        // What SET HOST does once a connection is open.
        core.local = lcl;
        line.device_name = name;
        connection_opened();
        return;
    } else {
        if (line_open(name.c_str(), &lcl, settings.modem_type, 0) < 0)
            fatal_about(name.c_str(), ("can't open device: " + line.open_error).c_str());
    }
    line.device_name = name;
    core.speed = line_get_speed();
    // A -b given before -l was parked in pending_bps and is applied now that the device is open.
    if (pending_bps > 0) {
        long bps = pending_bps;
        pending_bps = 0;
        apply_speed(bps);
    }
}

// -s: count the following words that name files.
void do_send_list(Walk& wk, const std::string& w, size_t k) {
    // Consumes the following words until an option word (a lone "-" is not one) or a word starting
    // with '='. A word that is neither a readable file nor a pattern that expands is consumed but
    // not counted.
    set_action('s');
    if (k + 1 < w.size()) fatal("invalid argument bundling after -s");
    core.send_file_count = 0;
    core.send_list.clear();
    int dashes = 0;
    while (wk.more()) {
        const std::string& a = wk.words[wk.pos + 1];
        if (!a.empty() && (a[0] == '=' || (a[0] == '-' && a != "-"))) break;
        ++wk.pos;
        if (a == "-") {
            ++dashes;
        } else if (file_check_input(a.c_str()) >= 0 ||
                   (has_wild(a) && wildcard_expand(a.c_str()) > 0)) {
            // Only names that were counted are sent.
            core.send_list.push_back(a);
            ++core.send_file_count;
        }
    }
    // After the loop exactly one of two forms must hold: one or more counted names, or a single
    // "-" on its own. For example, "-s a.txt -" is refused as a mixture.
    if (core.send_file_count < 1 && dashes == 0) fatal("No files for -s");
    if (dashes > 1) fatal("-s: too many -'s");
    if (dashes == 1 && core.send_file_count > 0)
        fatal("invalid mixture of filenames and '-' in -s");
    if (core.send_file_count == 0) {
        // A lone "-" reads the data from standard input, which must not be a terminal.
        if (isatty(0)) fatal("sending from terminal not allowed");
        core.send_from_stdin = true;
    }
}

// Reads the letters after the '-' from left to right. Letters that only set a flag break out of
// the switch and the next letter is read. Letters that take an argument return, which ends the
// word. "-iqs f" sets binary and quiet, then sends f.
int apply_option_word(Walk& wk) {
    const std::string w = wk.words[wk.pos];
    for (size_t k = 1; k < w.size(); ++k) {
        switch (w[k]) {
        case 's': do_send_list(wk, w, k); return 0;
        // The action codes are not the option letters: -r and -k store 'v', and -g stores 'r'.
        case 'r': set_action('v'); break;
        case 'k':
            core.receive_to_stdout = true;
            set_action('v');
            break;
        case 'x': set_action('x'); break;
        case 'f': set_action(build_generic('F', "", "", "")); break;
        case 'g': {
            // Checks for a conflict itself because the action is assigned only after the argument
            // has been taken.
            if (core.action) fatal("conflicting actions");
            core.transfer_arg =
                take_arg(wk, w, k, "invalid argument bundling after -g", "missing filename for -g");
            core.action = 'r';
            return 0;
        }
        case 'a':
            core.alternate_name =
                take_arg(wk, w, k, "invalid argument bundling after -a", "missing name in -a");
            return 0;
        case 'c': core.connect_before = true; break;
        case 'n': core.connect_after = true; break;
        case 'h':
            usage();
            // The order of options matters here. "-S -h" prints the help and carries on, while "-h
            // -S" exits with status 0 before -S is read.
            if (!core.stay_after_action) exit_program(0, -1);
            break;
        case 'l': open_line(wk, w, k, false); return 0;
        case 'j': open_line(wk, w, k, true); return 0;
        case 'b': {
            long bps =
                option_number(take_arg(wk, w, k, "invalid argument bundling", "missing bps"));
            // Speed 0 would hang the line up; a rate the device refuses is
            // reported, not ignored.
            if (bps <= 0 || bps > 4000000) fatal("unsupported transmission rate");
            // The rate is applied at once if a line is already open. Otherwise it is kept for a
            // later -l, or for the terminal when no line is named.
            if (line.device_fd >= 0)
                apply_speed(bps);
            else
                pending_bps = bps; // for the line -l names, or else this terminal
            return 0;
        }
        case 'p': {
            std::string a = take_arg(wk, w, k, "invalid argument bundling", "missing parity");
            // Only the first letter counts, so "even" gives 'e'. An empty argument falls through
            // to "invalid parity".
            switch (a.empty() ? 0 : a[0]) {
            case 'e':
            case 'o':
            case 'm':
            case 's': settings.parity = a[0]; break;
            case 'n': settings.parity = PAR_NONE; break;
            default: fatal("invalid parity");
            }
            return 0;
        }
        case 't':
            settings.duplex = 1;
            // 17 is the XON control character, the turnaround character for the half-duplex
            // handshake.
            settings.turn_char = 17;
            settings.turn = 1;
            settings.flow = FLOW_NONE;
            break;
        case 'm': {
            std::string a =
                take_arg(wk, w, k, "invalid argument bundling after -m", "modem type missing");
            int v = modem_type_lookup(a);
            if (v < 0) fatal("unknown modem type");
            settings.modem_type = v;
            return 0;
        }
        case 'e': {
            long n = option_number(
                take_arg(wk, w, k, "invalid argument bundling after -e", "missing length"));
            // Accepted lengths run from 11 to 9024.
            if (n <= 10 || n > 9024) fatal("Unsupported packet length");
            set_receive_length(int(n));
            return 0;
        }
        case 'v': {
            long n = option_number(
                take_arg(wk, w, k, "invalid argument bundling", "missing or bad window size"));
            // Accepted sizes run from 1 to 31, and set_window can still refuse a size its buffers
            // cannot hold.
            if (n < 1 || n >= 32) fatal("missing or bad window size");
            if (set_window(int(n)) < 0) fatal("window size too large for the buffers");
            return 0;
        }
        case 'i': settings.binary = 1; break;
        case 'w':
            settings.collision_action = 1;
            settings.collision_warning = 0;
            break;
        case 'q': core.quiet = 1; break;
        case 'D': {
            std::string a = take_arg(wk, w, k, "invalid argument bundling", "missing delay value");
            long n = option_number(a);
            if (n < 0 || n > 32767) fatal("bad delay value");
            settings.delay = int(n);
            return 0;
        }
        case 'C': {
            // -C may be grouped with letters after it; it takes the next word.
            if (!wk.more() || (!wk.words[wk.pos + 1].empty() && wk.words[wk.pos + 1][0] == '-'))
                fatal("No commands given for -C");
            core.command_line_commands = wk.words[++wk.pos];
            break;
        }
        case 'y':
            // The argument is consumed here and not stored. It may begin with '-', which is why
            // answer_long_options skips the word after -y too.
            take_arg(wk, w, k, "invalid argument bundling after -y", "missing filename in -y",
                     true);
            return 0;
        case 'Y': core.no_init_file = true; break;
        case 'S': core.stay_after_action = true; break;
        case 'z': core.background_mode = 0; break;
        // -R and -d are accepted and have no effect in this parser.
        case 'R':
        case 'd': break;
        default: fatal_about(w.c_str(), invalid_option);
        }
    }
    return 0;
}

} // namespace

void usage() {
    std::string out = "Usage: " + core.program_name;
    for (const char* const* p = help_lines; **p; ++p)
        out += *p;
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

// Runs on argv before the full parse and handles only --help and --version. It returns -1 when
// neither is present; if both are, the help wins. Any single-dash word containing 'y' makes the
// scan skip the next word, so in "-y --help" the --help is taken as the file name.
int answer_long_options(int argc, char** argv) {
    bool help = false, version = false;
    for (int i = 1; i < argc; ++i) {
        std::string w = argv[i];
        if (!w.empty() && w[0] == '=') break; // the rest is text for \&@[]
        if (w == "--help") help = true;
        else if (w == "--version") version = true;
        // -y is the one option whose argument may begin with '-'.
        else if (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find('y') != std::string::npos)
            ++i;
    }
    if (!help && !version) return -1;
    if (help) {
        // argv[0] names the program in the usage text; the fixed name is used when argc is 0.
        core.program_name = argc > 0 ? argv[0] : "lorvet16";
        usage();
        std::fputs("  --help     print this text and exit\n"
                   "  --version  print the version and exit\n"
                   "The manual: man lorvet16\n",
                   stdout);
    } else {
        std::printf("%s\n", version_text);
    }
    // Output that could not be written (a full disk, a closed pipe) is a failure.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

// Resets the fields it sets, then walks the words and runs the final checks. It returns the action
// code, or 0 when no action was given.
int parse_command_line() {
    pending_bps = 0;
    core.transfer_arg.clear();
    core.alternate_name.clear();
    core.connect_before = false;
    core.action = 0;
    Walk wk;
    const auto& words = core.arg_words;
    // A first word that is not an option is skipped as the command file, but only when a command
    // file is already active or the word names a readable file.
    if (words.size() > 1 && !words[1].empty() && words[1][0] != '-' &&
        (core.command_file_active || file_check_input(words[1].c_str()) > 0))
        wk.pos = 2;
    for (; wk.pos < words.size(); ++wk.pos) {
        const std::string& w = words[wk.pos];
        if (!w.empty() && w[0] == '=') {
            // The words from the '=' on are left for the caller. This path returns before the
            // final checks below.
            core.arg_index = int(wk.pos);
            speed_for_terminal();
            return 0;
        }
        if (!w.empty() && w[0] == '-') {
            apply_option_word(wk);
            continue;
        }
        fatal_about(w.c_str(), invalid_option);
    }
    // After a full walk, arg_index equals the number of words.
    core.arg_index = int(wk.pos);

    speed_for_terminal();

    // The final checks, in order.
    if (!core.local && core.connect_before) fatal("-l or -j or -X required");
    if (!core.alternate_name.empty()) {
        char a = core.action;
        if (a != 's' && a != 'r' && a != 'v') fatal("-a without -s, -r, or -g");
        // When a receive's -a names a directory, the program changes into it and drops the name,
        // so received files keep their own names. Any other -a name must be writable.
        if (a == 'r' || a == 'v') {
            const char* n = core.alternate_name.c_str();
            if (directory_exists(n)) {
                if (change_directory(n) < 1) fatal("can't change to -a directory");
                core.alternate_name.clear();
            } else if (file_check_output(n) < 0) {
                fatal("write access to -a file denied");
            }
        }
    }
    if (core.action == 'v' && core.receive_to_stdout && !core.local && isatty(1))
        fatal("unredirected -k can only be used in local mode");
    // Transfers show the transfer display only in local mode. With -k it is turned off and quiet
    // mode is forced, because standard output carries the received data.
    if (core.action == 's' || core.action == 'v' || core.action == 'r' || core.action == 'x') {
        if (core.local) core.transfer_display_on = true;
        if (core.receive_to_stdout) {
            core.transfer_display_on = false;
            core.quiet = 1;
        }
    }
    if (core.quiet) core.transfer_display_on = false;
    return core.action;
}

} // namespace lv
