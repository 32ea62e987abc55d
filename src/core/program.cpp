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
#include "core/subsystems.h"
#include "core/settings.h"
#include "core/log.h"
#include "core/platform/platform.h"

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
    debug(F101, "doexit signal", "", sig);
    // A run ended by SIGTERM or SIGHUP never reads as success.
    doexit(128 + sig, -1);
}

// Runs the protocol for the start state that a command asked for.
void run_proto() {
    if (core.sstate) proto();
}

// The greeting, and for someone at a terminal who named no line, what
// that means: a mistyped SEND or SERVER would otherwise start a transfer
// on this very screen.
void greet() {
    herald();
    if (!core.line_named && !core.local && !core.quiet && core.backgrd <= 0 &&
        plat_stdin_is_tty())
        conmsg("No line given: this terminal is the communication line (remote mode). Use -l or "
               "SET LINE for a serial device.\n");
}

} // namespace

bool stdout_is_data() {
    if (core.receive_to_stdout) return true;
    int n = zfs.zoutfn;
    if (n != ZTERMFN && zisopen(n) == 1 && zfs.fp[size_t(n)].is_std) return true;
    // Remote mode over a pipe: standard output is the line itself.
    return line.ttyfd >= 0 && line.wfd == 1 && line.ops && !std::strcmp(line.ops->kind, "con") &&
           !plat_stdout_is_tty();
}

std::FILE* msgfile() {
    if (core.msgout) return core.msgout;
    return stdout_is_data() ? stderr : stdout;
}

void conmsg(const char* fmt, ...) {
    std::FILE* f = msgfile();
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(f, fmt, ap);
    va_end(ap);
    std::fflush(f);
}

int getiobs() { return zalloc_buffers(); }

void background_check() {
    int eff = core.backgrd < 0 ? 0 : core.backgrd; // the platform runs in the foreground
    core.prompt_on = eff == 0;
    core.messages_on = cmd_cmdlvl() != 0 ? 0 : (core.prompt_on && !core.quiet);
}

void install_interrupt_trap() {
    plat_set_interrupt_mode(IntMode::trap);
    background_check();
}

void prescan(int pass) {
    core.lorvrc = "lorvet.ini";
    const auto& av = core.xargv;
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
                    core.lorvrc = av[i + 1];
                    core.init_file_given = true;
                    ++i;
                    k = w.size(); // the rest of this word belongs to -y's grouping check
                }
                break;
            case 'z': core.backgrd = 0; break;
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
    std::FILE* f = core.msgout ? core.msgout : stderr;
    std::fflush(stdout);
    std::fprintf(f, "\n?%s\n", msg);
    std::fflush(f);
    debug(F110, "fatal", msg, 0);
    tlog(F110, "Fatal:", msg, 0);
    doexit(1, core.exit_status | EXIT_FATAL);
}

[[noreturn]] void fatal2(const char* subject, const char* msg) {
    std::string s = "\"";
    s += subject ? subject : "";
    s += "\" - ";
    s += msg ? msg : "";
    fatal(s.c_str());
}

void ermsg(const char* msg) {
    if (!msg) msg = "";
    debug(F110, "ermsg", msg, 0);
    if (core.local) conmsg("\n?%s\n", msg);
    tlog(F110, "Protocol Error:", msg, 0);
}

void trap(int sig) {
    debug(F101, "^C trap() caught signal", "", sig);
    zclose_transfer_files(true);
    conmsg("^C...\n");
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
        tlog(F100, "Transaction Log Closed", "", 0);
        log_close(LOG_TRANSACTION);
    }
    zclose_script_files();
    dial_close_directory();
    if (!core.on_exit_done) {
        core.on_exit_done = true;
        int x = mlook_exact("on_exit");
        if (x >= 0 && dodo(x, "") >= 0) {
            try {
                parser(1);
            } catch (const Interrupted&) {
                // An interrupt inside on_exit only cuts it short.
            }
        }
    }
    ttclos();
    if (core.local) {
        line.ttname = dftty;
        core.local = dfloc;
    }
    sysend();
    plat_restore_terminal();
    std::fflush(stdout);
}

[[noreturn]] void doexit(int exitstat, int what) {
    debug(F101, "doexit exitstat", "", exitstat);
    debug(F101, "doexit what", "", what);
    if (!core.cleanup_running) {
        core.cleanup_running = true;
        exit_cleanup();
    }
    if (what != -1) exitstat |= what;
    if (logs.debug_log_on) {
        debug(F101, "Lorvet EXIT status", "", exitstat);
        log_close(LOG_DEBUG);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // The shell sees only eight bits: a failure must never read as 0.
    std::exit(exitstat > 255 ? 255 : exitstat < 0 ? 255 : exitstat);
}

int cmdlin(); // options.cpp

namespace {

// Steps 1 to 14: the arguments, the platform, the buffers and the default
// line, with interrupts absorbed until the trap is installed at the end.
void start_up(int argc, char** argv) {
    // 1. The arguments.
    core.xargv.assign(argv, argv + argc);
    core.arg_count = argc;
    core.saved_argc = argc;
    core.program_name = argc > 0 ? argv[0] : "lorvet16";
    core.platform_text = plat_text();
    plat_save_terminal();

    // 2-4. Pre-scan, platform, interrupts absorbed during start-up.
    prescan(0);
    if (sysstart() < 0) fatal("Can't initialize!");
    plat_term_hook = on_terminate_signal;
    plat_set_interrupt_mode(IntMode::absorb);

    // 5-7.
    core.sstate = 0;
    if (getiobs() < 0) fatal("Can't allocate i/o buffers!");
    core.hostname = plat_hostname();

    // 8-10. The default line is the one the user named in LV_LINE; without
    // it the program is in remote mode on its own terminal.
    const char* dl = std::getenv("LV_LINE");
    if (dl && *dl) {
        core.local = 1;
        core.line_named = true;
        int lcl = 1;
        if (ttopen(dl, &lcl, 0, 0) < 0) {
            // Said, not passed over: the user meant this line.
            conmsg("?LV_LINE: \"%s\" - can't open device: %s\n", dl, line.open_error.c_str());
            core.local = 0;
            line.ttname = "con";
        }
    } else {
        core.local = 0;
        line.ttname = "con";
    }
    settings.parity = PAR_NONE;
    settings.flow = FLO_NONE;
    core.speed = ttgetspeed();

    // 11-14.
    if (inibufs(9050, 9050) < 0) fatal("Can't allocate packet buffers!");
    core.command_file_name.clear();
    prescan(1);
    install_interrupt_trap();
}

// Steps 15-17: the initialisation file and a first-argument command file.
// An interrupt here ends the program.
void run_init_files(int argc, char** argv) {
    try {
        cmdini();
        while (cmd_tlevel() >= 0) {
            core.sstate = char(parser(0));
            run_proto();
        }
        if (argc >= 2 && argv[1][0] != '-' && zchki(argv[1]) > 0) core.command_file_name = argv[1];
        if (!core.command_file_name.empty()) {
            core.command_file_active = true;
            if (dotake(core.command_file_name) >= 0) {
                while (cmd_tlevel() >= 0) {
                    core.sstate = char(parser(1));
                    run_proto();
                }
            }
            core.command_file_name.clear();
        }
    } catch (const Interrupted& e) {
        trap(e.sig);
        doexit(0, -1);
    }
}

// Step 18: the command-line action. When there was one (or a connection
// before or after it), the program ends here unless -S asked it to stay.
void run_command_line_action() {
    core.sstate = char(cmdlin());
    core.cl_action = core.sstate;
    if (core.connect_before) conect();
    if (core.sstate) {
        if (core.transfer_display_on) plat_console_raw(true);
        install_interrupt_trap();
        try {
            run_proto();
            if (!core.quiet) conmsg("\n");
        } catch (const Interrupted& e) {
            trap(e.sig);
            // An abandoned transfer is a failed one.
            core.exit_status |= activity_bit(core.cl_action);
        }
        if (core.transfer_display_on) plat_console_raw(false);
        if (core.connect_after) conect();
    }
    if ((core.connect_before || core.connect_after || core.cl_action) && !core.stay_after_action)
        doexit(0, core.exit_status);
}

// Steps 19-23: the greeting, the -C commands, then the prompt for ever.
[[noreturn]] void command_loop() {
    if (!core.command_line_commands) greet();
    for (;;) {
        try {
            install_interrupt_trap();
            if (core.command_line_commands) {
                int x = addmac("cl_commands", *core.command_line_commands);
                if (x >= 0 && dodo(x, "") >= 0) {
                    while (cmd_maclvl() >= 0) {
                        core.sstate = char(parser(1));
                        run_proto();
                    }
                }
                core.command_line_commands.reset();
                greet();
            }
            for (;;) {
                core.sstate = char(parser(0));
                run_proto();
            }
        } catch (const Interrupted& e) {
            trap(e.sig);
            cmdinterrupted();
            core.command_line_commands.reset();
        }
    }
}

} // namespace

int lvmain(int argc, char** argv) {
    start_up(argc, argv);
    run_init_files(argc, argv);
    if (argc >= 2) run_command_line_action();
    command_loop();
}

} // namespace lv
