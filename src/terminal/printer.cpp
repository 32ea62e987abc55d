// CONNECT's printer: the file of SET PRINTER, or the print program by name
// reading a pipe, opened when printing starts (the prtscn verb, a host's
// print mode, a screen print) and closed when it ends. The session copies
// to it what the model marks for printing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/settings.h"
#include "files/files.h"
#include "terminal/connect_state.h"

extern char** environ;

namespace lv::connect_detail {

static bool printer_start() {
    Printer& p = session.printer;
    if (p.open()) return true;
    if (!settings.printer.empty()) {
        p.file = std::fopen(settings.printer.c_str(), "ab");
        return p.file != nullptr;
    }
    // The print program, by name on PATH, reading a pipe: never a shell.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    std::string prog = file_layer.print_program.empty() ? "lpr" : file_layer.print_program;
    char* argv[] = {prog.data(), nullptr};
    pid_t pid = -1;
    int r = posix_spawnp(&pid, prog.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[0]);
    if (r != 0) {
        close(fds[1]);
        return false;
    }
    p.fd = fds[1];
    p.pid = pid;
    return true;
}

void printer_write(const std::string& s) {
    Printer& p = session.printer;
    if (s.empty()) return;
    if (p.file) {
        std::fwrite(s.data(), 1, s.size(), p.file);
        std::fflush(p.file);
    } else if (p.fd >= 0) {
        write_all(p.fd, s.data(), s.size());
    }
}

void printer_stop() {
    Printer& p = session.printer;
    if (p.file) std::fclose(p.file);
    if (p.fd >= 0) close(p.fd);
    if (p.pid > 0) {
        int st = 0;
        while (waitpid(p.pid, &st, 0) < 0 && errno == EINTR) {
        }
    }
    p = Printer{};
}

// Turns the printer on or off for the prtscn verb.
void printer_toggle() {
    if (session.printer.open()) {
        printer_write(vt_take_print(emulated_screen));
        emulated_screen.printing = false;
        printer_stop();
    } else if (printer_start()) {
        emulated_screen.printing = true;
    } else {
        ring();
    }
    if (!session.view.viewing()) status_init();
}

// Prints text on the printer: the open one, or one opened for it.
void print_text(const std::string& text) {
    bool was_open = session.printer.open();
    if (!was_open && !printer_start()) {
        ring();
        return;
    }
    printer_write(text);
    if (!was_open) printer_stop();
}

} // namespace lv::connect_detail
