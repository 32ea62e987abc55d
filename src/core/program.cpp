// Start-up in its fixed order, the command-line action, and the three ways
// out of the program: the orderly exit, the fatal error and the interrupt.
//
// The interrupt "return points" are try/catch blocks: a wait that notices
// Ctrl-C throws Interrupted, and the catch nearest to the activity decides
// what happens next (exit during the initialisation file, go on to the exit
// decision after a command-line transfer, back to the prompt otherwise).
#include "core/program.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "comm/line.h"
#include "core/log.h"
#include "core/platform/platform.h"
#include "core/settings.h"
#include "core/subsystems.h"

namespace lv {

CoreState core;
Settings settings;

namespace {

// The bit of exit_status that an abandoned activity stands for.
int activity_bit(char state) {
    switch (state) {
    case 's': return EXIT_SEND;
    case 'v':
    case 'r': return EXIT_RECEIVE;
    case 0: return 0;
    default: return EXIT_REMOTE;
    }
}

void on_terminate_signal(int sig) {
    debug(LOG_LABEL_NUMBER, "doexit signal", "", sig);
    // A run ended by SIGTERM or SIGHUP never reads as success.
    exit_program(128 + sig, -1);
}

// Runs the protocol for the start state that a command asked for.
void run_proto() {
    if (core.start_state) run_protocol();
}

// The greeting, and for someone at a terminal who named no line, what
// that means: a mistyped SEND or SERVER would otherwise start a transfer
// on this very screen.
void greet() {
    herald();
    if (!core.line_named && !core.local && !core.quiet && core.background_mode <= 0 &&
        plat_stdin_is_tty())
        console_message(
            "No line given: this terminal is the communication line (remote mode). Use -l or "
            "SET LINE for a serial device.\n");
}

} // namespace

bool stdout_is_data() {
    if (core.receive_to_stdout) return true;
    int n = file_layer.receive_slot;
    if (n != SLOT_SCREEN && file_is_open(n) == 1 && file_layer.fp[size_t(n)].is_std) return true;
    // Remote mode over a pipe: standard output is the line itself.
    return line.device_fd >= 0 && line.write_fd == 1 && line.ops &&
           !std::strcmp(line.ops->kind, "con") && !plat_stdout_is_tty();
}

std::FILE* message_file() {
    if (core.message_out) return core.message_out;
    return stdout_is_data() ? stderr : stdout;
}

void console_message(const char* fmt, ...) {
    std::FILE* f = message_file();
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(f, fmt, ap);
    va_end(ap);
    std::fflush(f);
}

int allocate_io_buffers() {
    return allocate_file_buffers();
}

void background_check() {
    int eff =
        core.background_mode < 0 ? 0 : core.background_mode; // the platform runs in the foreground
    core.prompt_on = eff == 0;
    core.messages_on = current_command_level() != 0 ? 0 : (core.prompt_on && !core.quiet);
}

void install_interrupt_trap() {
    plat_set_interrupt_mode(InterruptMode::trap);
    background_check();
}

void prescan_options(int pass) {
    core.init_file_name = "lorvet.ini";
    const auto& av = core.arg_words;
    for (size_t i = 1; i < av.size(); ++i) {
        const std::string& w = av[i];
        if (!w.empty() && w[0] == '=') break;
        if (w.empty() || w[0] != '-') continue;
        for (size_t k = 1; k < w.size(); ++k) {
            switch (w[k]) {
            case 'R': core.remote_only = true; break;
            case 'S': core.stay_after_action = true; break;
            case 'Y': core.no_init_file = true; break;
            case 'd':
                if (!logs.debug_log_on) log_open(LOG_DEBUG, "debug.log", false);
                break;
            case 'y':
                if (pass == 1) {
                    if (i + 1 >= av.size()) fatal("missing name in -y");
                    core.init_file_name = av[i + 1];
                    core.init_file_given = true;
                    ++i;
                    k = w.size(); // the rest of this word belongs to -y's grouping check
                }
                break;
            case 'z': core.background_mode = 0; break;
            default: break;
            }
        }
    }
}

[[noreturn]] void fatal(const char* msg) {
    if (!msg) msg = "";
    // Shown even when the transfer display is off; in line mode a new line,
    // "?" and the message. An error that ends the program goes to standard
    // error, as with every Linux tool, so that it is seen even when the
    // output is redirected.
    std::FILE* f = core.message_out ? core.message_out : stderr;
    std::fflush(stdout);
    std::fprintf(f, "\n?%s\n", msg);
    std::fflush(f);
    debug(LOG_LABEL_TEXT, "fatal", msg, 0);
    transaction_log(LOG_LABEL_TEXT, "Fatal:", msg, 0);
    exit_program(1, core.exit_status | EXIT_FATAL);
}

[[noreturn]] void fatal_about(const char* subject, const char* msg) {
    std::string s = "\"";
    s += subject ? subject : "";
    s += "\" - ";
    s += msg ? msg : "";
    fatal(s.c_str());
}

void error_message(const char* msg) {
    if (!msg) msg = "";
    debug(LOG_LABEL_TEXT, "ermsg", msg, 0);
    if (core.local) console_message("\n?%s\n", msg);
    transaction_log(LOG_LABEL_TEXT, "Protocol Error:", msg, 0);
}

void trap(int sig) {
    debug(LOG_LABEL_NUMBER, "^C trap() caught signal", "", sig);
    close_transfer_files(true);
    console_message("^C...\n");
    // Nothing timed may stay armed after the interrupted read.
    plat_deadlines.at.clear();
    plat_alarm(0);
}

void exit_cleanup() {
    // Every step may run twice (an EXIT inside on_exit) and skips what was
    // never set up.
    if (logs.packet_log_on) log_close(LOG_PACKET);
    if (logs.session_log_on) log_close(LOG_SESSION);
    if (logs.transaction_log_on) {
        transaction_log(LOG_LABEL, "Transaction Log Closed", "", 0);
        log_close(LOG_TRANSACTION);
    }
    close_script_files();
    dial_close_directory();
    if (!core.on_exit_done) {
        core.on_exit_done = true;
        int x = macro_index_of("on_exit");
        if (x >= 0 && do_macro(x, "") >= 0) {
            try {
                parse_commands(1);
            } catch (const Interrupted&) {
                // An interrupt inside on_exit only cuts it short.
            }
        }
    }
    line_close();
    if (core.local) {
        line.device_name = default_line_name;
        core.local = default_local;
    }
    system_end();
    plat_restore_terminal();
    std::fflush(stdout);
}

[[noreturn]] void exit_program(int exitstat, int what) {
    debug(LOG_LABEL_NUMBER, "doexit exitstat", "", exitstat);
    debug(LOG_LABEL_NUMBER, "doexit what", "", what);
    if (!core.cleanup_running) {
        core.cleanup_running = true;
        exit_cleanup();
    }
    if (what != -1) exitstat |= what;
    if (logs.debug_log_on) {
        debug(LOG_LABEL_NUMBER, "Lorvet EXIT status", "", exitstat);
        log_close(LOG_DEBUG);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // The shell sees only eight bits: a failure must never read as 0.
    std::exit(exitstat > 255 ? 255 : exitstat < 0 ? 255 : exitstat);
}

int parse_command_line(); // options.cpp

namespace {

// Steps 1 to 14: the arguments, the platform, the buffers and the default
// line, with interrupts absorbed until the trap is installed at the end.
void start_up(int argc, char** argv) {
    // 1. The arguments.
    core.arg_words.assign(argv, argv + argc);
    core.arg_count = argc;
    core.saved_arg_count = argc;
    core.program_name = argc > 0 ? argv[0] : "lorvet16";
    core.platform_text = plat_text();
    plat_save_terminal();

    // 2-4. Pre-scan, platform, interrupts absorbed during start-up.
    prescan_options(0);
    if (system_start() < 0) fatal("Can't initialize!");
    plat_terminate_hook = on_terminate_signal;
    plat_set_interrupt_mode(InterruptMode::absorb);

    // 5-7.
    core.start_state = 0;
    if (allocate_io_buffers() < 0) fatal("Can't allocate i/o buffers!");
    core.hostname = plat_hostname();

    // 8-10. The default line is the one the user named in LV_LINE; without
    // it the program is in remote mode on its own terminal.
    const char* dl = std::getenv("LV_LINE");
    if (dl && *dl) {
        core.local = 1;
        core.line_named = true;
        int lcl = 1;
        if (line_open(dl, &lcl, 0, 0) < 0) {
            // Said, not passed over: the user meant this line.
            console_message("?LV_LINE: \"%s\" - can't open device: %s\n", dl,
                            line.open_error.c_str());
            core.local = 0;
            line.device_name = "con";
        }
    } else {
        core.local = 0;
        line.device_name = "con";
    }
    settings.parity = PAR_NONE;
    settings.flow = FLOW_NONE;
    core.speed = line_get_speed();

    // 11-14.
    if (init_buffers(9050, 9050) < 0) fatal("Can't allocate packet buffers!");
    core.command_file_name.clear();
    prescan_options(1);
    install_interrupt_trap();
}

// Steps 15-17: the initialisation file and a first-argument command file.
// An interrupt here ends the program.
void run_init_files(int argc, char** argv) {
    try {
        command_setup();
        while (current_take_level() >= 0) {
            core.start_state = char(parse_commands(0));
            run_proto();
        }
        if (argc >= 2 && argv[1][0] != '-' && file_check_input(argv[1]) > 0)
            core.command_file_name = argv[1];
        if (!core.command_file_name.empty()) {
            core.command_file_active = true;
            if (take_file(core.command_file_name) >= 0) {
                while (current_take_level() >= 0) {
                    core.start_state = char(parse_commands(1));
                    run_proto();
                }
            }
            core.command_file_name.clear();
        }
    } catch (const Interrupted& e) {
        trap(e.sig);
        exit_program(0, -1);
    }
}

// Step 18: the command-line action. When there was one (or a connection
// before or after it), the program ends here unless -S asked it to stay.
void run_command_line_action() {
    core.start_state = char(parse_command_line());
    core.command_line_action = core.start_state;
    if (core.connect_before) connect_action();
    if (core.start_state) {
        if (core.transfer_display_on) plat_console_raw(true);
        install_interrupt_trap();
        try {
            run_proto();
            if (!core.quiet) console_message("\n");
        } catch (const Interrupted& e) {
            trap(e.sig);
            // An abandoned transfer is a failed one.
            core.exit_status |= activity_bit(core.command_line_action);
        }
        if (core.transfer_display_on) plat_console_raw(false);
        if (core.connect_after) connect_action();
    }
    if ((core.connect_before || core.connect_after || core.command_line_action) &&
        !core.stay_after_action)
        exit_program(0, core.exit_status);
}

// Steps 19-23: the greeting, the -C commands, then the prompt for ever.
[[noreturn]] void command_loop() {
    if (!core.command_line_commands) greet();
    for (;;) {
        try {
            install_interrupt_trap();
            if (core.command_line_commands) {
                int x = macro_define("cl_commands", *core.command_line_commands);
                if (x >= 0 && do_macro(x, "") >= 0) {
                    while (current_macro_level() >= 0) {
                        core.start_state = char(parse_commands(1));
                        run_proto();
                    }
                }
                core.command_line_commands.reset();
                greet();
            }
            for (;;) {
                core.start_state = char(parse_commands(0));
                run_proto();
            }
        } catch (const Interrupted& e) {
            trap(e.sig);
            command_interrupted();
            core.command_line_commands.reset();
        }
    }
}

} // namespace

int program_main(int argc, char** argv) {
    if (int status = answer_long_options(argc, argv); status >= 0) return status;
    start_up(argc, argv);
    run_init_files(argc, argv);
    if (argc >= 2) run_command_line_action();
    command_loop();
}

} // namespace lv
