// Records what vttest writes for some of its menus, once, so that the
// conformance test can replay the screens without vttest's prompts.
// vttest runs on a pseudo-terminal of 24 x 80; libvterm plays the terminal
// (it answers vttest's requests). At every "Push <RETURN>" the offset is
// noted and Return typed; when the main menu is back the run ends.
//
//   vttest_record OUTDIR MENU...      writes OUTDIR/menuN.bin and menuN.idx
//
// menuN.idx holds one line per screen: the byte offset at which vttest
// waited for Return.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Reads until nothing arrives for quiet_ms; feeds the terminal and answers.
std::string settle(int fd, VTerm* vt, int quiet_ms) {
    std::string got;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, quiet_ms) <= 0) break;
        char buf[8192];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
        vterm_input_write(vt, buf, size_t(n));
        char out[256];
        size_t m;
        while ((m = vterm_output_read(vt, out, sizeof out)) > 0)
            if (write(fd, out, m) < 0) break;
    }
    return got;
}

bool record(const std::string& dir, const std::string& menu) {
    int fd = -1;
    winsize ws{24, 80, 0, 0};
    pid_t pid = forkpty(&fd, nullptr, nullptr, &ws);
    if (pid < 0) return false;
    if (pid == 0) {
        setenv("TERM", "vt100", 1);
        execlp("vttest", "vttest", "24x80.80", (char*)nullptr);
        _exit(127);
    }
    VTerm* vt = vterm_new(24, 80);
    vterm_set_utf8(vt, 0);
    vterm_screen_reset(vterm_obtain_screen(vt), 1);
    std::string all, idx;
    all += settle(fd, vt, 800);
    std::string keys = menu + "\r";
    if (write(fd, keys.data(), keys.size()) < 0) return false;
    size_t start = all.size();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool ok = false;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string got = settle(fd, vt, 600);
        all += got;
        std::string tail = all.substr(start);
        if (tail.find("Enter choice number") != std::string::npos) {
            ok = true;
            break;
        }
        if (got.find("Push <RETURN>") != std::string::npos) {
            idx += std::to_string(all.size()) + "\n";
            if (write(fd, "\r", 1) < 0) break;
        } else if (got.empty()) {
            std::fprintf(stderr, "menu %s: stuck at offset %zu\n", menu.c_str(), all.size());
            break;
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fd);
    vterm_free(vt);
    if (!ok) return false;
    std::ofstream(dir + "/menu" + menu + ".bin", std::ios::binary)
        << all.substr(0, start) << all.substr(start);
    std::ofstream(dir + "/menu" + menu + ".idx") << idx;
    std::printf("menu %s: %zu bytes, %zu screens\n", menu.c_str(), all.size(),
                size_t(std::count(idx.begin(), idx.end(), '\n')));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vttest_record OUTDIR MENU...\n");
        return 2;
    }
    int rc = 0;
    for (int i = 2; i < argc; ++i)
        if (!record(argv[1], argv[i])) rc = 1;
    return rc;
}
