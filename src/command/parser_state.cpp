// The command parser's state and its plain services: where its messages
// and echo go, setting the buffers up and resetting them between
// commands, the prompt, and saving the whole state while a command runs
// another (cmpush, cmpop). Reading and editing the line is in
// line_editor.cpp, the fields in fields.cpp and file_fields.cpp.
#include <cstdarg>
#include <cstdio>

#include "command/fields.h"
#include "command/parser_internal.h"
#include "core/program.h"

namespace lv {

CmdState cmstate;

using namespace command_parser;

namespace {

constexpr int MAX_SAVED = 21;

// Messages and echo go where start-up sends every message.
FILE* message_stream() {
    return msgfile();
}

} // namespace

// ---- Output ---------------------------------------------------------------------

void cmputs(const std::string& s) {
    if (command.sink) {
        command.sink->append(s);
        return;
    }
    std::fputs(s.c_str(), message_stream());
}

void cmprintf(const char* fmt, ...) {
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (size_t(n) < sizeof small) {
        cmputs(small);
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    big.resize(size_t(n));
    cmputs(big);
}

void cmflush() {
    if (!command.sink) std::fflush(message_stream());
}

void bleep() {
    cmputs("\a");
    cmflush();
}

// ---- Set-up ---------------------------------------------------------------------

int cmbufalloc() {
    command.cmdbuf.reserve(CMDBL + 4);
    command.savbuf.reserve(CMDBL + 4);
    command.atxbuf.reserve(CMDBL + 4);
    command.atmbuf.reserve(ATMBL + 4);
    return cmrecallsize(command.rsize) == 0 ? 0 : -1;
}

int cmrecallsize(int n) {
    if (n < 0) n = 0;
    command.recall.clear();
    command.rsize = n;
    command.rlast = command.rcur = -1;
    if (n > 0) command.recall.assign(size_t(n) + 1, std::nullopt);
    return 0;
}

void cminit(int echo) {
    command.cmdbuf.clear();
    command.savbuf.clear();
    command.atmbuf.clear();
    command.atxbuf.clear();
    command.atmsave.clear();
    command.cmplbuf.clear();
    command.hlpline.clear();
    command.hlpcount = 0;
    command.echoflag = echo;
    command.eol_read = false;
    cmreset();
}

void cmreset() {
    command.errfield = -1;
    command.toolong = false;
    command.bp = command.pp = command.np = 0;
    command.cc = 0;
    command.inword = 0;
    command.cmflgs = -5;
    command.ungw = 0;
}

void cmsetprompt(const std::string& text) {
    command.prmtext = text.substr(0, PROMPTL);
    command.prompt_set = true;
}

std::string cmgetprompt(size_t n) {
    if (n == 0) return {};
    return command.prmtext.substr(0, n - 1);
}

void cmshowprompt(Preproc f) {
    if (!command.prompt_set) cmsetprompt("Command? ");
    command.prmshow = command.prmtext;
    if (f) {
        std::string out;
        int room = PROMPTL + 1;
        if (f(command.prmtext, out, room) >= 0) command.prmshow = out.substr(0, PROMPTL + 1);
    }
    cmprintf("\r%s", command.prmshow.c_str());
    cmflush();
}

void pushcmd() {
    command.savbuf = command.np < command.cmdbuf.size() ? command.cmdbuf.substr(command.np, CMDBL)
                                                        : std::string();
    cmreset();
}

int cmpush() {
    if (int(command.saved.size()) >= MAX_SAVED) return -1;
    CmdSave s;
    s.cmflgs = command.cmflgs;
    s.cmfsav = command.cmfsav;
    s.ungw = command.ungw;
    s.echoflag = command.echoflag;
    s.bp = command.bp;
    s.pp = command.pp;
    s.np = command.np;
    s.cmdbuf = command.cmdbuf;
    s.savbuf = command.savbuf;
    s.hlpline = command.hlpline;
    s.atmbuf = command.atmbuf;
    s.atxbuf = command.atxbuf;
    s.atmsave = command.atmsave;
    s.cmplbuf = command.cmplbuf;
    command.saved.push_back(std::move(s));
    cminit(command.echoflag);
    return 0;
}

// Every buffer comes back whole (the expansion buffer is as long as the
// command buffer, not as short as a field).
int cmpop() {
    if (command.saved.empty()) return -1;
    CmdSave s = std::move(command.saved.back());
    command.saved.pop_back();
    command.cmflgs = s.cmflgs;
    command.cmfsav = s.cmfsav;
    command.ungw = s.ungw;
    command.echoflag = s.echoflag;
    command.bp = s.bp;
    command.pp = s.pp;
    command.np = s.np;
    command.cmdbuf = std::move(s.cmdbuf);
    command.savbuf = std::move(s.savbuf);
    command.hlpline = std::move(s.hlpline);
    command.atmbuf = std::move(s.atmbuf);
    command.atxbuf = std::move(s.atxbuf);
    command.atmsave = std::move(s.atmsave);
    command.cmplbuf = std::move(s.cmplbuf);
    return int(command.saved.size()) - 1;
}

int ungword() {
    if (command.ungw) return 0;
    command.cmfsav = command.cmflgs;
    command.ungw = 1;
    command.cmflgs = 0;
    return 0;
}

} // namespace lv
