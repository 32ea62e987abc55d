// The program's spine: start-up in its fixed order, the command-line
// action, and the three ways out (orderly exit, fatal error, interrupt).
// CoreState holds the process-wide state of start-up and the command line.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace lv {

// The version, shown by the greeting, VERSION, --version and the log
// headers: "lorvet16 5.1.190 (git 5010e59)". Both come from the build
// (cmake/version.cmake): the number is major * 100000 + minor * 1000 + patch,
// which scripts compare through \v(version).
extern const char* const version_text;
extern const long version_number;
inline constexpr int version_variant = 0;

// Bits of exit_status.
enum : int {
    EXIT_FATAL = 1,   // a fatal error ended the program
    EXIT_SEND = 2,    // a file being sent failed
    EXIT_RECEIVE = 4, // a file being received was not completed
    EXIT_REMOTE = 8,  // a remote or server transaction failed
};

struct CoreState {
    // Arguments: arg_words[0] is the program name; arg_index is the walk position
    // of parse_command_line (its advancing argument pointer), arg_count what is left.
    std::vector<std::string> arg_words;
    int arg_count = 0;
    int arg_index = 0;
    int saved_arg_count = 0;
    std::string program_name;

    char start_state = 0;         // protocol start state requested, 0 none
    char command_line_action = 0; // start state from the command line
    int local = 1;                // 1 local mode, 0 remote mode
    bool line_named = false;      // LV_LINE, -l or -j named a line (else remote mode by default)
    long speed = -1;              // line speed, -1 unknown

    std::string init_file_name = "lorvet.ini";
    bool no_init_file = false;
    bool init_file_given = false;
    bool remote_only = false;
    bool stay_after_action = false;
    int background_mode = -1; // -1 undecided, 0 foreground, 1 background
    std::string command_file_name;
    bool command_file_active = false;
    std::optional<std::string> command_line_commands;

    int exit_status = 0;
    int success = 1; // result of the last command
    int quiet = 0;
    // Where messages and the transfer display go instead of the usual
    // stream (a harness that must keep them off its own output).
    std::FILE* message_out = nullptr;
    int prompt_on = 1;
    int messages_on = 1;
    std::string hostname;
    std::string platform_text; // " Linux 6.1 64-bit"

    // Command-line options.
    char action = 0;
    std::string transfer_arg;           // -g file name or pattern, -f generic command
    std::string alternate_name;         // -a
    std::vector<std::string> send_list; // -s: the words that name files
    int send_file_count = 0;
    bool send_from_stdin = false;
    bool receive_to_stdout = false;
    bool connect_before = false;
    bool connect_after = false;
    bool transfer_display_on = false;

    // Transfer arguments set by the command loop's transfer commands.
    std::string transfer_as_name;   // name to send as, or to store the incoming file under
    std::string transfer_pattern;   // file name or pattern of the last transfer command (display)
    int send_mode = 0;              // 0 send, 1 MSEND list, 2 RESEND, 3 PSEND
    bool mail_disposition = false;  // MAIL: the file goes as mail
    std::string mail_options;       // MAIL: the address
    bool print_disposition = false; // REMOTE PRINT
    std::string print_options;
    bool query_reply = false;       // REMOTE QUERY reply pending
    bool send_error_packet = false; // E-PACKET: send an Error packet
    // An APC from the host runs (with SET TERMINAL APC ON): the local names
    // its transfers use (the name a file is stored under, the files sent)
    // are held to the rules of a peer's names.
    bool names_from_host = false;

    // Exit bookkeeping: which clean-up steps have run.
    bool cleanup_running = false;
    bool on_exit_done = false;
};
extern CoreState core;

// Platform defaults copied at start-up.
inline constexpr const char* default_line_name = "con";
inline constexpr int default_local = 0;

[[noreturn]] void exit_program(int exitstat, int what);
void exit_cleanup();
[[noreturn]] void fatal(const char* msg);
[[noreturn]] void fatal_about(const char* subject, const char* msg);
void error_message(const char* msg);
void install_interrupt_trap();
void background_check();
// The work of the interrupt trap, run after an Interrupted has been caught.
void trap(int sig);
int allocate_io_buffers();
void prescan_options(int pass);

// The program's main flow; returns only through exit_program.
int program_main(int argc, char** argv);

} // namespace lv

namespace lv {
// Where messages go: standard output, or standard error while standard
// output carries data (files received to it, or the line in remote mode
// over a pipe), so that they never corrupt that data.
std::FILE* message_file();
bool stdout_is_data();
void console_message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The command-line walk; returns the action letter or 0.
int parse_command_line();
void usage();
// --help and --version, the long options every Linux program answers. They
// are answered before start-up, so that asking opens no line and runs no
// initialisation file. Returns the exit status, or -1 when neither was given.
int answer_long_options(int argc, char** argv);
} // namespace lv
