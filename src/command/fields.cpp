// The command parser. Every command, typed or read from a command file or
// a macro, is parsed field by field from cmstate.cmdbuf. Characters come
// from the buffer while it has text at bp and from the keyboard after its
// end, so a reparse (an edit that reached an earlier field) simply runs
// the handler again over the same text and typing continues at its end.
#include "command/fields.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "comm/line.h"
#include "core/program.h"
#include "core/platform/platform.h"
#include "files/files.h"

namespace lv {

CmdState cmstate;

namespace {

CmdState& S = cmstate;

constexpr int MAXSAVED = 21;

// Messages and echo go where start-up sends every message.
FILE* outfile() {
    return msgfile();
}

// The character at i, or NUL past the end of the text.
int at(size_t i) {
    return i < S.cmdbuf.size() ? (unsigned char)S.cmdbuf[i] : 0;
}

void store(int c) {
    if (S.bp < S.cmdbuf.size())
        S.cmdbuf[S.bp] = char(c);
    else
        S.cmdbuf.push_back(char(c));
    S.bp++;
}

void cut(size_t i) {
    if (i < S.cmdbuf.size()) S.cmdbuf.resize(i);
}

void echo_char(int c) {
    char b[2] = {char(c), 0};
    cmputs(b);
}

void setatom_view(std::string_view text);

void setatom_at(size_t pos) {
    // The atom is at most ATMBL characters: no need to copy the rest.
    setatom_view(pos < S.cmdbuf.size() ? std::string_view(S.cmdbuf).substr(pos, ATMBL + 1)
                                       : std::string_view());
}

// The command is dropped whole: what is left of a typed line is read
// and thrown away, so no tail of it can run as a command of its own.
void toolong() {
    cmtoolong();
    S.cmflgs = -2;
    S.toolong = true;
    if (S.echoflag) cmdiscardline();
}

// A field the parser found invalid: command retry keeps what comes before.
int fielderr(int code) {
    S.errfield = long(S.pp);
    return code;
}

void show_prompt_and_buffer() {
    cmprintf("%s%s", S.prmshow.c_str(), S.cmdbuf.c_str());
    cmflush();
}

void erase_back(size_t n) {
    if (!S.echoflag) return;
    for (size_t i = 0; i < n; i++)
        cmputs("\b \b");
}

void addrecall() {
    if (S.rsize <= 0) return;
    if (S.rlast >= S.rsize - 1) {
        S.recall.erase(S.recall.begin());
        S.recall.emplace_back();
        S.rlast--;
    }
    S.rlast++;
    S.rcur = S.rlast;
    S.recall[S.rlast] = S.cmdbuf;
}

const std::string& recall_at(int i) {
    static const std::string empty;
    if (i < 0 || i >= int(S.recall.size()) || !S.recall[i]) return empty;
    return *S.recall[i];
}

// Puts a recalled command on the line; the caller returns -1 (reparse).
void show_recalled(int i) {
    erase_back(S.bp);
    S.cmdbuf = recall_at(i);
    cmprintf("\r%s%s", S.prmshow.c_str(), S.cmdbuf.c_str());
    cmflush();
    S.cmflgs = -1;
}

// Standard input when it is no keyboard: one byte, waiting in slices so
// Ctrl-C is noticed; interrupted reads are retried.
int readbyte() {
    for (;;) {
        int r = plat_wait_readable(0, -1);
        if (r < 0) return -1;
        if (r == 0) continue;
        unsigned char c;
        ssize_t n = read(0, &c, 1);
        if (n == 1) return c;
        if (n == 0) return -1;
        if (errno == EINTR || errno == EAGAIN) continue;
        return -1;
    }
}

// Editing inside the line typed so far: Left, Right, Home, End (and
// Ctrl-A, Ctrl-E) move the cursor, Delete and Ctrl-K remove, characters go
// in where the cursor is; Backspace, Ctrl-U, Ctrl-W and Ctrl-R keep their
// meaning. The line is redrawn as it changes, so the screen shows the
// command that will run. The key that ends the editing (Return, Esc or Tab,
// "?", recall) is handed back to be read again at the end of the line, and
// the command is parsed anew from the edited text (-1).
int edit_line(size_t cur) {
    std::string text = S.cmdbuf.substr(0, std::min(S.bp, S.cmdbuf.size()));
    if (cur > text.size()) cur = text.size();
    size_t scr = text.size();   // the terminal's cursor, as a position in text
    size_t shown = text.size(); // characters on the screen after the prompt
    auto back = [&](size_t to) {
        for (; scr > to; scr--)
            cmputs("\b");
    };
    auto moveto = [&](size_t to) {
        if (to < scr) {
            back(to);
        } else {
            cmputs(text.substr(scr, to - scr));
            scr = to;
        }
    };
    // Shows text from position from on (the cursor is there or after it),
    // blanks what is left of a longer line, and puts the cursor at cur.
    auto redraw = [&](size_t from) {
        back(from);
        cmputs(text.substr(from));
        scr = text.size();
        if (shown > text.size()) {
            cmputs(std::string(shown - text.size(), ' '));
            scr = shown;
        }
        shown = text.size();
        back(cur);
    };
    auto finish = [&](int key) {
        moveto(text.size());
        cmflush();
        S.cmdbuf = text;
        if (key >= 0) S.pending.insert(S.pending.begin(), char(key));
        S.cmflgs = -1;
        return -1;
    };
    moveto(cur);
    for (;;) {
        cmflush();
        int c = cmgetch();
        if (c < 0) return finish(-1);
        if (c <= 255) c &= S.cmdmask;
        switch (c) {
        case K_LEFT:
            if (cur > 0) moveto(--cur);
            continue;
        case K_RIGHT:
            if (cur < text.size()) moveto(++cur);
            continue;
        case K_HOME:
        case 1: // Ctrl-A
            moveto(cur = 0);
            continue;
        case K_END:
        case 5: // Ctrl-E
            moveto(cur = text.size());
            continue;
        case K_DELETE:
            if (cur < text.size()) {
                text.erase(cur, 1);
                redraw(cur);
            }
            continue;
        case 11: // Ctrl-K: the rest of the line
            text.resize(cur);
            redraw(cur);
            continue;
        case 8:
        case 127:
            if (cur == 0) {
                bleep();
                continue;
            }
            text.erase(--cur, 1);
            redraw(cur);
            continue;
        case 21: // Ctrl-U: the whole line, as at its end
            cur = 0;
            text.clear();
            redraw(0);
            return finish(-1);
        case 23: { // Ctrl-W: the word before the cursor
            size_t k = cur;
            while (k > 0 && text[k - 1] == ' ')
                k--;
            while (k > 0 && text[k - 1] != ' ')
                k--;
            text.erase(k, cur - k);
            cur = k;
            redraw(k);
            continue;
        }
        case 18: // Ctrl-R
            cmprintf("\n%s", S.prmshow.c_str());
            cmputs(text);
            scr = shown = text.size();
            back(cur);
            continue;
        case '\r':
        case '\n':
        case 27:
        case '\t':
        case 2:
        case 14:
        case 16: return finish(c);
        case '?':
            if (S.cmdquoting) return finish(c);
            break;
        default: break;
        }
        if (c > 255) continue; // keys with no meaning on the command line
        if (c < 32) {
            bleep();
            continue;
        }
        if (text.size() + 2 >= size_t(CMDBL)) {
            bleep();
            continue;
        }
        text.insert(cur, 1, char(c));
        cur++;
        redraw(cur - 1);
    }
}

} // namespace

// ---- Output ---------------------------------------------------------------------

void cmputs(const std::string& s) {
    if (S.sink) {
        S.sink->append(s);
        return;
    }
    std::fputs(s.c_str(), outfile());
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
    if (!S.sink) std::fflush(outfile());
}

void bleep() {
    cmputs("\a");
    cmflush();
}

// ---- Set-up ---------------------------------------------------------------------

int cmbufalloc() {
    S.cmdbuf.reserve(CMDBL + 4);
    S.savbuf.reserve(CMDBL + 4);
    S.atxbuf.reserve(CMDBL + 4);
    S.atmbuf.reserve(ATMBL + 4);
    return cmrecallsize(S.rsize) == 0 ? 0 : -1;
}

int cmrecallsize(int n) {
    if (n < 0) n = 0;
    S.recall.clear();
    S.rsize = n;
    S.rlast = S.rcur = -1;
    if (n > 0) S.recall.assign(size_t(n) + 1, std::nullopt);
    return 0;
}

void cminit(int echo) {
    S.cmdbuf.clear();
    S.savbuf.clear();
    S.atmbuf.clear();
    S.atxbuf.clear();
    S.atmsave.clear();
    S.cmplbuf.clear();
    S.hlpline.clear();
    S.hlpcount = 0;
    S.echoflag = echo;
    S.eol_read = false;
    cmreset();
}

void cmreset() {
    S.errfield = -1;
    S.toolong = false;
    S.bp = S.pp = S.np = 0;
    S.cc = 0;
    S.inword = 0;
    S.cmflgs = -5;
    S.ungw = 0;
}

void cmsetprompt(const std::string& text) {
    S.prmtext = text.substr(0, PROMPTL);
    S.prompt_set = true;
}

std::string cmgetprompt(size_t n) {
    if (n == 0) return {};
    return S.prmtext.substr(0, n - 1);
}

void cmshowprompt(Preproc f) {
    if (!S.prompt_set) cmsetprompt("Command? ");
    S.prmshow = S.prmtext;
    if (f) {
        std::string out;
        int room = PROMPTL + 1;
        if (f(S.prmtext, out, room) >= 0) S.prmshow = out.substr(0, PROMPTL + 1);
    }
    cmprintf("\r%s", S.prmshow.c_str());
    cmflush();
}

void pushcmd() {
    S.savbuf = S.np < S.cmdbuf.size() ? S.cmdbuf.substr(S.np, CMDBL) : std::string();
    cmreset();
}

int cmpush() {
    if (int(S.saved.size()) >= MAXSAVED) return -1;
    CmdSave s;
    s.cmflgs = S.cmflgs;
    s.cmfsav = S.cmfsav;
    s.ungw = S.ungw;
    s.echoflag = S.echoflag;
    s.bp = S.bp;
    s.pp = S.pp;
    s.np = S.np;
    s.cmdbuf = S.cmdbuf;
    s.savbuf = S.savbuf;
    s.hlpline = S.hlpline;
    s.atmbuf = S.atmbuf;
    s.atxbuf = S.atxbuf;
    s.atmsave = S.atmsave;
    s.cmplbuf = S.cmplbuf;
    S.saved.push_back(std::move(s));
    cminit(S.echoflag);
    return 0;
}

// Every buffer comes back whole (the expansion buffer is as long as the
// command buffer, not as short as a field).
int cmpop() {
    if (S.saved.empty()) return -1;
    CmdSave s = std::move(S.saved.back());
    S.saved.pop_back();
    S.cmflgs = s.cmflgs;
    S.cmfsav = s.cmfsav;
    S.ungw = s.ungw;
    S.echoflag = s.echoflag;
    S.bp = s.bp;
    S.pp = s.pp;
    S.np = s.np;
    S.cmdbuf = std::move(s.cmdbuf);
    S.savbuf = std::move(s.savbuf);
    S.hlpline = std::move(s.hlpline);
    S.atmbuf = std::move(s.atmbuf);
    S.atxbuf = std::move(s.atxbuf);
    S.atmsave = std::move(s.atmsave);
    S.cmplbuf = std::move(s.cmplbuf);
    return int(S.saved.size()) - 1;
}

int ungword() {
    if (S.ungw) return 0;
    S.cmfsav = S.cmflgs;
    S.ungw = 1;
    S.cmflgs = 0;
    return 0;
}

int cmgetch() {
    cmflush(); // the echo must be on the screen before waiting for a key
    if (!S.pending.empty()) {
        int c = (unsigned char)S.pending[0];
        S.pending.erase(0, 1);
        return c;
    }
    if (S.use_feed) {
        if (S.feed_pos >= S.feed.size()) return -1;
        return (unsigned char)S.feed[S.feed_pos++];
    }
    // Once the input has ended it stays ended (a pipe, a hung-up terminal).
    if (S.input_ended) return -1;
    int c;
    if (line.conkeybd) {
        // The console keyboard: cursor keys Up and Down come as Ctrl-B and
        // Ctrl-N while the prompt is reading, the editing keys as their
        // key codes (above 255).
        line.atprompt = true;
        try {
            c = coninc(0);
        } catch (...) {
            line.atprompt = false;
            throw;
        }
        line.atprompt = false;
    } else {
        c = readbyte();
    }
    if (c < 0) {
        S.input_ended = true;
        return -1;
    }
    return c;
}

void cmtoolong() {
    bleep();
    cmprintf("?Command too long, maximum length: %d.\n", CMDBL);
}

void cmdiscardline() {
    if (S.eol_read) return;
    for (size_t i = S.bp; i < S.cmdbuf.size(); i++)
        if (S.cmdbuf[i] == '\r' || S.cmdbuf[i] == '\n') return;
    for (;;) {
        int c = cmgetch();
        if (c < 0 || c == '\r' || c == '\n') break;
    }
    S.eol_read = true;
}

bool cmtypeahead() {
    if (!S.pending.empty()) return true;
    if (S.use_feed) return false; // keys fed by a test stand for typing
    if (line.conkeybd) return conchk() > 0;
    return plat_wait_readable(0, 0) > 0;
}

// ---- gtword ---------------------------------------------------------------------

int gtword() {
    if (S.ungw) {
        while (at(S.pp) == ' ')
            S.pp++;
        if (at(S.pp)) S.pp++;
        setatom_at(S.pp);
        S.atmbuf = S.pp < S.cmdbuf.size() ? S.cmdbuf.substr(S.pp, ATMBL) : std::string();
        // Leading blanks of the remainder are not part of the word.
        size_t k = S.atmbuf.find_first_not_of(' ');
        S.atmbuf.erase(0, k == std::string::npos ? S.atmbuf.size() : k);
        S.ungw = 0;
        S.cmflgs = S.cmfsav;
        return S.cmflgs;
    }
    S.pp = S.np;
    int depth = 0;
    bool quote = false, incomment = false;
    size_t cpos = 0;
    for (;;) {
        if (S.bp >= size_t(CMDBL)) {
            toolong();
            return -9;
        }
        int c = at(S.bp);
        bool typed = false;
        if (c == 0) {
            c = cmgetch();
            if (c < 0) {
                // Input that ends in the middle of a line (a last line
                // without its line end) still ends that line.
                if (S.bp == 0 || S.eof_line_ended) return -4;
                S.eof_line_ended = true;
                c = '\n';
            }
            if (c <= 255) c &= S.cmdmask;
            if (c == 0) continue;
            typed = true;
        }
        bool echo = typed && S.echoflag;

        // The editing keys of the line: moving into it starts the editor;
        // at the end of the line there is nothing to move over or delete.
        if (echo && (c > 255 || c == 1 || c == 5 || c == 11)) {
            if (quote) { // the backslash typed before the key stays as typed
                quote = false;
                store('\\');
            }
            cut(S.bp);
            if ((c == K_LEFT || c == K_HOME || c == 1) && S.bp > 0)
                return edit_line(c == K_LEFT ? S.bp - 1 : 0);
            continue;
        }
        if (c > 255) continue;

        if (quote) {
            // The character after a backslash.
            quote = false;
            if (typed && c > 32 && c != '?' && c != 127) {
                if (S.bp + 2 > size_t(CMDBL)) {
                    toolong();
                    return -9;
                }
                store('\\');
                if (echo) echo_char(c);
            } else if (echo) {
                cmputs("\b \b");
                if (c == '\r')
                    cmputs("\r\n");
                else if (c < 32 || c == 127)
                    cmputs("^");
                else
                    echo_char(c);
            }
            if (!incomment) S.inword = 1;
            if (c != '\n') store(c);
            continue;
        }
        if (c == '\\' && !incomment && S.cmdquoting) {
            quote = true;
            if (echo) echo_char(c);
            if (!incomment) S.inword = 1;
            continue; // not stored yet; bp stays
        }
        if (c == '\f') c = '\n';
        // Completion belongs to the keyboard: in text from a command file
        // or a macro a Tab is a blank and an Esc is skipped like any other
        // control character, so such text never waits for keys.
        if (c == '\t') c = (incomment || !typed) ? ' ' : 27;
        if ((c == ';' || c == '#') && !S.inword && !incomment) {
            incomment = true;
            cpos = S.bp;
        }
        if (c == ' ' && !incomment) {
            store(c);
            if (echo) echo_char(c);
            if (!S.inword) {
                S.pp = S.bp;
                continue;
            }
            if (at(S.pp) == '{' && depth != 0) continue;
            S.np = S.bp;
            setatom_at(S.pp);
            S.cmflgs = 0;
            S.inword = 0;
            return 0;
        }
        if (c == '{') depth++;
        if (c == '}') depth--;
        if (c == '\r' || c == '\n') {
            S.eol_read = true;
            if (echo) cmputs(c == '\r' ? "\r\n" : "\n");
            size_t e = std::min(S.bp, S.cmdbuf.size());
            while (e > S.pp && (S.cmdbuf[e - 1] == ' ' || S.cmdbuf[e - 1] == '\t'))
                e--;
            S.bp = e;
            cut(S.bp);
            if (typed && S.bp > S.pp && S.cmdbuf[S.bp - 1] == '-') {
                S.bp--;
                cut(S.bp);
                continue; // continuation line
            }
            if (incomment) {
                cut(cpos);
                if (S.bp > S.cmdbuf.size()) S.bp = S.cmdbuf.size();
            }
            S.np = S.bp;
            setatom_at(S.pp);
            S.inword = 0;
            if (typed && S.echoflag && S.recall_store && S.rsize > 0 && !S.cmdbuf.empty())
                addrecall();
            S.cmflgs = 1;
            return 1;
        }
        if (c == '?' && echo && !incomment && S.cmdquoting) {
            echo_char('?');
            cut(S.bp);
            setatom_at(S.pp);
            S.cmflgs = 3;
            return 3;
        }
        if (c == 27 && typed) {
            if (!incomment) {
                cut(S.bp);
                setatom_at(S.pp);
                S.cmflgs = 2;
                return 2;
            }
            bleep();
            continue;
        }
        if (c == 8 || c == 127) {
            if (S.bp > 0) {
                erase_back(1);
                S.bp--;
                if (at(S.bp) == ' ') S.inword = 0;
                cut(S.bp);
                if (S.bp > S.pp) continue;
                S.cmflgs = -1;
                return -1;
            }
            bleep();
            cmreset();
            S.atmbuf.clear();
            S.cmdbuf.clear();
            return -1;
        }
        if (c == 21) { // Ctrl-U
            erase_back(S.bp);
            S.cmdbuf.clear();
            cmreset();
            S.atmbuf.clear();
            S.inword = 0;
            S.cmflgs = -1;
            return -1;
        }
        if (c == 23) { // Ctrl-W
            if (S.bp == 0) {
                bleep();
                cmreset();
                S.atmbuf.clear();
                S.cmdbuf.clear();
                return -1;
            }
            cut(S.bp);
            while (S.bp > 0 && S.cmdbuf[S.bp - 1] == ' ') {
                erase_back(1);
                S.bp--;
                cut(S.bp);
            }
            while (S.bp > 0 && S.cmdbuf[S.bp - 1] != ' ') {
                erase_back(1);
                S.bp--;
                cut(S.bp);
            }
            S.inword = 0;
            S.cmflgs = -1;
            return -1;
        }
        if (c == 18) { // Ctrl-R: redisplay
            cut(S.bp);
            cmprintf("\n%s", S.prmshow.c_str());
            std::string shown;
            for (char ch : S.cmdbuf)
                shown.push_back((unsigned char)ch < 32 || ch == 127 ? '^' : ch);
            cmputs(shown);
            cmflush();
            continue;
        }
        if ((c == 16 || c == 2) && typed && S.rsize > 0) { // Ctrl-P, Ctrl-B, Up
            cut(S.bp);
            if (S.rcur < 0) {
                bleep();
                continue;
            }
            if (recall_at(S.rcur) == S.cmdbuf) S.rcur--;
            if (S.rcur < 0) {
                bleep();
                continue;
            }
            show_recalled(S.rcur);
            S.rcur--;
            return -1;
        }
        if (c == 14 && typed && S.rsize > 0) { // Ctrl-N, Down
            cut(S.bp);
            if (S.rcur + 1 > S.rlast) {
                bleep();
                continue;
            }
            S.rcur++;
            if (recall_at(S.rcur) == S.cmdbuf) S.rcur++;
            if (S.rcur > S.rlast || recall_at(S.rcur).empty()) {
                if (S.rcur > S.rlast) S.rcur = S.rlast;
                bleep();
                continue;
            }
            show_recalled(S.rcur);
            return -1;
        }
        if (c < 32) {
            if (typed)
                bleep();
            else
                S.bp++;
            continue;
        }
        // An ordinary character.
        if (echo) echo_char(c);
        if (!incomment) S.inword = 1;
        store(c);
    }
}

// ---- Atoms and lookup -----------------------------------------------------------

void setatom(const std::string& text) {
    setatom_view(text);
}

namespace {

void setatom_view(std::string_view text) {
    S.cc = 0;
    S.atmsave.assign(text); // text may be atmbuf itself
    const std::string& src = S.atmsave;
    S.atmbuf.clear();
    size_t i = 0;
    while (i < src.size() && src[i] == ' ')
        i++;
    int depth = (i < src.size() && src[i] == '{') ? 1 : 0;
    while (i < src.size()) {
        char c = src[i];
        if (c == 0 || c == '\r' || c == '\n' || (c == ' ' && depth == 0)) break;
        if (S.cc >= ATMBL) break;
        S.atmbuf.push_back(c);
        S.cc++;
        i++;
        if (i < src.size()) {
            if (src[i] == '{')
                depth++;
            else if (src[i] == '}')
                depth--;
        }
    }
}

} // namespace

int kwlookup(KeyTable t, std::string& word, int* index) {
    for (auto& ch : word)
        ch = char(std::tolower((unsigned char)ch));
    size_t len = word.size();
    int n = int(t.size());
    if (len == 0 || n <= 0) return -3;
    for (int i = 0; i < n - 1; i++) {
        if (t[i].name[0] != word[0]) continue; // neither equal nor a prefix: quick to tell
        if (word == t[i].name) {
            if (index) *index = i;
            return t[i].value;
        }
        if (std::strncmp(t[i].name, word.c_str(), len) == 0) {
            if (std::strncmp(t[i + 1].name, word.c_str(), len) == 0) {
                // An exact match further on still wins.
                for (int j = i + 1; j < n && std::strncmp(t[j].name, word.c_str(), len) == 0; j++)
                    if (word == t[j].name) {
                        if (index) *index = j;
                        return t[j].value;
                    }
                return -2;
            }
            if (index) *index = i;
            return t[i].value;
        }
    }
    if (std::strncmp(t[n - 1].name, word.c_str(), len) == 0) {
        if (index) *index = n - 1;
        return t[n - 1].value;
    }
    return -1;
}

int kwexact(KeyTable t, const std::string& word) {
    if (word.empty() || t.empty()) return -3;
    std::string w = word;
    for (auto& ch : w)
        ch = char(std::tolower((unsigned char)ch));
    for (const auto& k : t)
        if (w == k.name) return k.value;
    return -1;
}

int addbuf(const std::string& text) {
    int n = 0;
    for (char c : text) {
        if (S.bp >= size_t(CMDBL)) break;
        store(c);
        n++;
    }
    if (S.bp < size_t(CMDBL)) store(' ');
    cut(S.bp);
    S.np = S.bp;
    return n;
}

int chknum(const char* s) {
    if (!s) return 0;
    while (*s == ' ' || *s == '\t')
        s++;
    if (*s == '+' || *s == '-') s++;
    if (!*s) return 0;
    for (; *s; s++)
        if (*s < '0' || *s > '9') return 0;
    return 1;
}

int xxesc(const char*& p) {
    const char* s = p;
    if (!s || *s != '\\') return -1;
    s++;
    bool braced = false;
    if (*s == '{') {
        braced = true;
        s++;
    }
    int radix;
    if (*s >= '0' && *s <= '9')
        radix = 10;
    else if (*s == 'd' || *s == 'D')
        radix = 10, s++;
    else if (*s == 'o' || *s == 'O')
        radix = 8, s++;
    else if (*s == 'x' || *s == 'X')
        radix = 16, s++;
    else
        return -1;
    int val = 0;
    if (radix == 16) {
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int h1 = hex(s[0]);
        if (h1 < 0) {
            p = s;
            return -1;
        }
        int h2 = hex(s[1]);
        if (h2 < 0) {
            p = s;
            return -1;
        }
        val = h1 * 16 + h2;
        s += 2;
        S.escval = val;
        int h3 = hex(*s);
        if (h3 >= 0) {
            S.escval = val * 16 + h3;
            s++;
        }
        val = S.escval & 0xff;
    } else {
        int digits = 0;
        while (digits < 3 && *s >= '0' && *s < '0' + radix && radix * val < 768) {
            val = val * radix + (*s - '0');
            s++;
            digits++;
        }
        if (digits == 0) {
            p = s;
            return -1;
        }
        S.escval = val;
        val &= 0xff;
    }
    if (braced && *s == '}') s++;
    p = s;
    return val;
}

// ---- Help listing ---------------------------------------------------------------

void hlpclear() {
    S.hlpline.clear();
    S.hlpcount = 0;
}

void hlpadd(const std::string& word) {
    S.hlpcount++;
    std::string w = word.substr(0, HLPCW);
    if (word.size() > size_t(HLPCW)) w[HLPCW - 1] = '+';
    S.hlpline += w;
    if (S.hlpcount < HLPLW / HLPCW) {
        S.hlpline.append(size_t(HLPCW) - w.size(), ' ');
    } else {
        hlpflush();
    }
}

void hlpflush() {
    cmprintf(" %s\n", S.hlpline.c_str());
    hlpclear();
}

// ---- Field parsers --------------------------------------------------------------

namespace {

// Preprocess the atom; -2 when the preprocessor fails.
int preprocess_atom(Preproc f) {
    if (!f) return 0;
    S.atxbuf.clear();
    int room = CMDBL;
    if (f(S.atmbuf, S.atxbuf, room) < 0) return -2;
    setatom(S.atxbuf);
    return 0;
}

bool is_abbrev_entry(KeyTable t, int i) {
    return i >= 0 && i < int(t.size()) && (t[i].flags & KWF_ABBREV);
}

} // namespace

int cmkey(KeyTable t, const char* h, const char* d, Preproc f) {
    return cmkey2(t, h, d, "", f);
}

namespace {

// How every field but a text begins: no help or default counts as empty;
// the first word is the default when the line has already been ended,
// else the next word typed.
int field_start(const char*& h, const char*& d) {
    if (!h) h = "";
    if (!d) d = "";
    S.cc = 0;
    S.inword = 0;
    if (S.cmflgs == 1) {
        setatom(d);
        return 1;
    }
    return gtword();
}

} // namespace

int cmkey2(KeyTable t, const char* h, const char* d, const char* tokens, Preproc f) {
    if (!tokens) tokens = "";
    int zz = field_start(h, d);
    for (;;) {
        switch (zz) {
        case -4:
        case -2:
        case -1: S.cmflgs = zz; return zz;
        case -9: return -9;
        case 0:
        case 1: {
            if (S.cc == 0) setatom(d);
            if (preprocess_atom(f) < 0) return fielderr(-2);
            std::string w = S.atmbuf;
            int y = kwlookup(t, w);
            if (y == -2) {
                cmprintf("?Ambiguous - %s\n", S.atmbuf.c_str());
                S.cmflgs = -2;
                return fielderr(-9);
            }
            if (y == -1) {
                if (*tokens) {
                    if (!S.atmbuf.empty() && std::strchr(tokens, S.atmbuf[0])) {
                        ungword();
                        return -5;
                    }
                    if (S.cmflgs == 1) {
                        S.cmflgs = -6;
                        return fielderr(-6);
                    }
                    S.cmflgs = -2;
                    return fielderr(-2);
                }
                cmprintf("?No keywords match - %s\n", S.atmbuf.c_str());
                S.cmflgs = -9;
                return fielderr(-9);
            }
            return y;
        }
        case 2: {
            bool dflt = false;
            if (S.cc == 0) {
                if (!*d) {
                    bleep();
                    zz = gtword();
                    continue;
                }
                cmprintf("%s ", d);
                addbuf(d);
                setatom(d);
                S.cmflgs = 0;
                S.inword = 0;
                dflt = true;
            }
            if (preprocess_atom(f) < 0) return -2;
            std::string w = S.atmbuf;
            int idx = -1;
            int y = kwlookup(t, w, &idx);
            if (dflt && y >= 0) return y; // the default is already on the line
            if (y == -2 || y == -3) {
                bleep();
                zz = gtword();
                continue;
            }
            if (y == -1) {
                if (*tokens && !S.atmbuf.empty() && std::strchr(tokens, S.atmbuf[0])) {
                    bleep();
                    zz = gtword();
                    continue;
                }
                cmprintf("?No keywords match - %s\n", S.atmbuf.c_str());
                S.cmflgs = -2;
                return fielderr(-9);
            }
            if (is_abbrev_entry(t, idx)) {
                for (int j = idx + 1; j < int(t.size()); j++)
                    if (t[j].value == t[idx].value && !(t[j].flags & KWF_ABBREV)) {
                        idx = j;
                        break;
                    }
            }
            std::string full = t[idx].name;
            std::string rest =
                size_t(S.cc) < full.size() ? full.substr(size_t(S.cc)) : std::string();
            cmprintf("%s ", rest.c_str());
            addbuf(rest);
            S.cmflgs = 0;
            S.inword = 0;
            return y;
        }
        case 3: {
            if (preprocess_atom(f) < 0) return -2;
            std::string w = S.atmbuf;
            int idx = -1;
            int y = kwlookup(t, w, &idx);
            if (y == -1 && !(*tokens && !S.atmbuf.empty() && std::strchr(tokens, S.atmbuf[0]))) {
                cmprintf(" No keywords match\n");
                S.cmflgs = -2;
                return fielderr(-9);
            }
            if (*h)
                cmprintf(" %s, one of the following:\n", h);
            else
                cmprintf(" One of the following:\n");
            size_t ccn = S.atmbuf.size();
            if (y >= 0 && !is_abbrev_entry(t, idx) &&
                (idx == int(t.size()) - 1 ||
                 std::strncmp(t[idx].name, t[idx + 1].name, ccn) != 0)) {
                cmprintf(" %s\n", t[idx].name);
            } else {
                hlpclear();
                for (const auto& k : t) {
                    if (k.flags & KWF_INVISIBLE) continue;
                    if (std::strncmp(k.name, S.atmbuf.c_str(), ccn) == 0) hlpadd(k.name);
                }
                hlpflush();
            }
            if (S.atmbuf.empty() && *tokens) {
                if (std::strlen(tokens) == 1)
                    cmprintf("or the token %c\n", *tokens);
                else
                    cmprintf("or one of the tokens: %s\n", tokens);
            }
            show_prompt_and_buffer();
            zz = gtword();
            continue;
        }
        default:
            cmprintf("\n%d - Unexpected return code from gtword\n", zz);
            S.cmflgs = -2;
            return -2;
        }
    }
}

int cmfld(const char* h, const char* d, std::string& p, Preproc f) {
    p.clear();
    int zz = field_start(h, d);
    for (;;) {
        switch (zz) {
        case 0:
        case 1:
            if (S.cc == 0) setatom(d);
            if (preprocess_atom(f) < 0) return fielderr(-2);
            if (S.atmbuf.empty()) setatom(d);
            p = S.atmbuf;
            if (S.atmbuf.empty()) return -3;
            return zz;
        case -4:
        case -2:
        case -1:
        case -9: return zz;
        case 2:
            if (S.cc == 0 && *d) {
                cmprintf("%s ", d);
                addbuf(d);
                S.cmflgs = 0;
                S.inword = 0;
                setatom(d);
                p = S.atmbuf;
                return 0;
            }
            bleep();
            zz = gtword();
            continue;
        case 3:
            cmprintf(" %s", *h ? h : "Please complete this field");
            cmprintf("\n");
            show_prompt_and_buffer();
            zz = gtword();
            continue;
        default: return -2;
        }
    }
}

int cmtxt(const char* h, const char* d, std::string& p, Preproc f) {
    if (!h) h = "";
    if (!d) d = "";
    S.cc = 0;
    S.inword = 0;
    int count = 0;
    S.atmbuf.clear();
    size_t start = S.cmdbuf.size();
    int zz;
    if (S.cmflgs == 1) {
        zz = 1;
        start = S.np;
    } else {
        zz = gtword();
        start = S.pp;
    }
    for (;;) {
        if (zz >= 0 && zz <= 3) count += S.cc;
        if (zz == 0) {
            count++;
            zz = gtword();
            continue;
        }
        if (zz == 1) break;
        if (zz == 2) {
            if (count != 0)
                bleep();
            else {
                cmprintf("%s ", d);
                S.cmflgs = 0;
                S.inword = 0;
                S.cc = addbuf(d);
                start = S.pp;
            }
            zz = gtword();
            continue;
        }
        if (zz == 3) {
            cmprintf(" %s", *h ? h : "Text string");
            cmprintf("\n");
            show_prompt_and_buffer();
            zz = gtword();
            continue;
        }
        if (zz == -9 || zz == -4 || zz == -2 || zz == -1) return zz;
        cmprintf("?Unexpected return code from gtword() - %d\n", zz);
        return -2;
    }
    if (start > S.cmdbuf.size()) start = S.cmdbuf.size();
    p = S.cmdbuf.substr(start);
    size_t k = p.find_first_not_of(' ');
    p.erase(0, k == std::string::npos ? p.size() : k);
    if (count == 0 && p.empty()) p = d;
    if (f) {
        S.atxbuf.clear();
        int room = CMDBL;
        if (f(p, S.atxbuf, room) < 0) return -2;
        S.cc = int(S.atxbuf.size());
        p = S.atxbuf;
    }
    while (p.size() > 1 && (p.back() == ' ' || p.back() == '\t'))
        p.pop_back();
    if (p == " ") p.clear();
    return 1;
}

// Numbers never wrap: a value outside the field's range (16 bits unless
// the caller gives another) is an error.
int cmnum(const char* h, const char* d, int radix, int& n, Preproc f, long long lo, long long hi) {
    if (radix != 10) {
        cmprintf("cmnum: illegal radix - %d\n", radix);
        return -2;
    }
    std::string s;
    int x = cmfld(h, d, s, nullptr);
    if (x < 0) return x;
    auto convert = [&](const std::string& txt) -> bool {
        if (!chknum(txt.c_str())) return false;
        errno = 0;
        char* end = nullptr;
        long long v = std::strtoll(txt.c_str(), &end, 10);
        if (errno == ERANGE || v < lo || v > hi) return false;
        n = int(v);
        return true;
    };
    if (chknum(S.atmbuf.c_str())) return convert(S.atmbuf) ? 0 : fielderr(-2);
    const char* p = S.atmbuf.c_str();
    if (*p == '\\') {
        const char* q = p;
        if (xxesc(q) >= 0) {
            if (S.escval < lo || S.escval > hi) return fielderr(-2);
            n = S.escval;
            return *q ? fielderr(-2) : 0;
        }
    }
    if (f) {
        S.atxbuf.clear();
        int room = CMDBL;
        f(S.atmbuf, S.atxbuf, room);
        if (convert(S.atxbuf)) return 0;
    }
    return fielderr(-2);
}

// ---- Files ----------------------------------------------------------------------

bool cm_iswild(const std::string& s) {
    return zwild(s) == 1;
}

bool cm_isdir(const std::string& s) {
    return isdir(s) == 1;
}

long long cm_chki(const std::string& name) {
    return (long long)zchki(name);
}

int cm_expand(const std::string& pattern, std::vector<std::string>& out) {
    out.clear();
    if (pattern.empty()) return 0;
    int n = zxpand(pattern);
    if (n < 0) return -1;
    std::string name;
    while (znext(name) > 0)
        out.push_back(name);
    return int(out.size());
}

std::string brstrip(const std::string& s) {
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}') return s.substr(1, s.size() - 2);
    return s;
}

std::string tilde_expand(const std::string& s) {
    if (s.empty() || s[0] != '~') return s;
    size_t slash = s.find('/');
    std::string user = s.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? std::string() : s.substr(slash);
    std::string home;
    if (user.empty()) {
        const char* h = std::getenv("HOME");
        if (h && *h)
            home = h;
        else if (const passwd* pw = getpwuid(getuid()))
            home = pw->pw_dir ? pw->pw_dir : "";
    } else if (const passwd* pw = getpwnam(user.c_str())) {
        home = pw->pw_dir ? pw->pw_dir : "";
    }
    if (home.empty()) return s; // no such user: the name is taken as it stands
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home + rest;
}

namespace {

// The expansion of cmifi2: the pattern as typed first, then preprocessed.
// Returns the match count, -1 too many; pattern is updated to the one used.
int expand_twice(std::string& pattern, std::vector<std::string>& names, Preproc f, bool& failed) {
    failed = false;
    int n = cm_expand(pattern, names);
    if (n != 0) return n;
    if (!f) return 0;
    S.atxbuf.clear();
    int room = CMDBL;
    if (f(pattern, S.atxbuf, room) < 0) {
        failed = true;
        return 0;
    }
    std::string q = S.atxbuf;
    n = cm_expand(q, names);
    if (n != 0) pattern = q;
    return n;
}

std::string common_prefix(const std::vector<std::string>& v) {
    if (v.empty()) return {};
    std::string p = v[0];
    for (const auto& s : v) {
        size_t i = 0;
        while (i < p.size() && i < s.size() && p[i] == s[i])
            i++;
        p.resize(i);
    }
    return p;
}

} // namespace

int cmifi(const char* h, const char* d, std::string& p, int& wild, Preproc f) {
    return cmifi2(h, d, p, wild, 0, f);
}

int cmifi1(const char* h, std::string& p, const char* none_msg, const char* wild_msg,
           int wild_code, Preproc f) {
    int wild = 0;
    int x = cmifi(h, "", p, wild, f);
    if (x == -3) {
        cmprintf("%s\n", none_msg);
        return -9;
    }
    if (x < 0) return x;
    if (wild) {
        cmprintf("%s\n", wild_msg);
        return wild_code;
    }
    return 0;
}

int cmifi2(const char* h, const char* d, std::string& p, int& wild, int dirflag, Preproc f) {
    p.clear();
    wild = 0;
    int zz = field_start(h, d);
    std::vector<std::string> names;
    for (;;) {
        p = S.atmbuf;
        switch (zz) {
        case 0:
        case 1: {
            if (S.cc == 0) p = d;
            if (p.empty()) return -3;
            p = tilde_expand(brstrip(p));
            if (dirflag && p.size() == 2 && std::isalpha((unsigned char)p[0]) && p[1] == ':')
                return zz;
            bool failed = false;
            int n = expand_twice(p, names, f, failed);
            if (failed) return fielderr(-2);
            if (n < 0) {
                cmprintf("?Too many files match - %s\n", p.c_str());
                return fielderr(-9);
            }
            if (n == 0) {
                if (dirflag) return fielderr(-2);
                cmprintf("?No files match - %s\n", p.c_str());
                return fielderr(-9);
            }
            if (n > 1) {
                wild = 1;
                return zz;
            }
            std::string one = names[0];
            std::string pattern = p;
            long long r = cm_chki(one);
            if (r == -3) {
                cmprintf("?Read permission denied - %s\n", one.c_str());
                return fielderr(-9);
            }
            if (r == -2) {
                if (dirflag) {
                    p = one;
                    return 0;
                }
                cmprintf("?File not readable - %s\n", one.c_str());
                return fielderr(-9);
            }
            if (r < 0) {
                cmprintf("?File not found - %s\n", one.c_str());
                return fielderr(-9);
            }
            p = one;
            zxpand(pattern); // the file layer's list stays the field's
            return zz;
        }
        case -4:
        case -2:
        case -1:
        case -9: return zz;
        case 2: {
            if (S.cc == 0) {
                if (*d) {
                    cmprintf("%s ", d);
                    addbuf(d);
                    setatom(d);
                    zz = 0; // the default stands as the field
                    S.cmflgs = 0;
                    continue;
                }
                bleep();
                zz = gtword();
                continue;
            }
            // A leading "~" is completed as the home folder it stands for;
            // what is added to the line is the same either way.
            std::string typed = tilde_expand(S.atmbuf);
            std::string pat = typed + "*";
            bool failed = false;
            int n = expand_twice(pat, names, f, failed);
            if (failed) return fielderr(-2);
            if (n < 0) {
                cmprintf("?Too many files match - %s\n", S.atmbuf.c_str());
                return fielderr(-9);
            }
            if (n == 0) {
                cmprintf("?No files match - %s\n", S.atmbuf.c_str());
                return fielderr(-9);
            }
            // Names come back with the typed text as their prefix (unless
            // the preprocessor changed it; then nothing can be appended).
            bool prefixed = true;
            for (const auto& nm : names)
                if (nm.compare(0, typed.size(), typed) != 0) prefixed = false;
            if (!prefixed) {
                bleep();
                zz = gtword();
                continue;
            }
            if (n == 1) {
                std::string full = names[0];
                if (cm_isdir(full)) {
                    full += "/";
                    std::string rest = full.substr(typed.size());
                    cmprintf("%s%c", rest.c_str(), 7);
                    cmflush();
                    for (char c : rest)
                        store(c);
                    cut(S.bp);
                    setatom_at(S.pp);
                    // Read on in the same field.
                    S.np = S.pp;
                    zz = gtword();
                    continue;
                }
                std::string rest = full.substr(typed.size());
                cmprintf("%s ", rest.c_str());
                addbuf(rest);
                setatom_at(S.pp);
                p = S.atmbuf;
                S.cmflgs = 0;
                S.inword = 0;
                return 0;
            }
            std::string ext = common_prefix(names);
            std::string rest = ext.size() > typed.size() ? ext.substr(typed.size()) : std::string();
            if (!rest.empty()) {
                cmprintf("%s", rest.c_str());
                for (char c : rest)
                    store(c);
                cut(S.bp);
            }
            bleep();
            {
                S.np = S.pp;
                zz = gtword();
            }
            continue;
        }
        case 3: {
            cmprintf(" %s", *h ? h : "Input file specification");
            if (S.cc > 0) {
                std::string pat = tilde_expand(S.atmbuf) + "*";
                bool failed = false;
                int n = expand_twice(pat, names, f, failed);
                if (failed) return fielderr(-2);
                if (n < 0) {
                    cmprintf("?Too many files match - %s\n", S.atmbuf.c_str());
                    return fielderr(-9);
                }
                if (n == 0) {
                    cmprintf("?No files match - %s\n", S.atmbuf.c_str());
                    return fielderr(-9);
                }
                cmprintf(", one of the following:\n");
                // Names are listed without the directory part typed.
                size_t slash = S.atmbuf.rfind('/');
                size_t skip = slash == std::string::npos ? 0 : slash + 1;
                hlpclear();
                for (const auto& nm : names)
                    hlpadd(nm.size() > skip ? nm.substr(skip) : nm);
                hlpflush();
            } else {
                cmprintf("\n");
            }
            show_prompt_and_buffer();
            S.np = S.pp;
            zz = gtword();
            continue;
        }
        default: return -2;
        }
    }
}

namespace {

// Does the name hold a backslash code the preprocessor would act on?
bool has_escape(const std::string& s) {
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\') continue;
        if (i + 1 >= s.size()) return false;
        char c = char(std::tolower((unsigned char)s[i + 1]));
        std::string after = s.substr(i + 2);
        auto digit = [](char x) { return x >= '0' && x <= '9'; };
        if (digit(c) || c == '\\') return true;
        if ((c == '$' || c == 'm' || c == 'v') && !after.empty() && after[0] == '(' &&
            after.find(')') != std::string::npos)
            return true;
        if ((c == '%' || c == '&') && !after.empty() && std::isalpha((unsigned char)after[0]))
            return true;
        if ((c == 'd' || c == 'o') && !after.empty() && digit(after[0])) return true;
        if (c == 'f' && after.find('(') != std::string::npos &&
            after.find(')') != std::string::npos)
            return true;
        if (c == 'x' && !after.empty() && std::isxdigit((unsigned char)after[0])) return true;
        if (c == '{' && after.find('}') != std::string::npos) return true;
    }
    return false;
}

bool can_write(const std::string& name) {
    if (access(name.c_str(), F_OK) == 0) return access(name.c_str(), W_OK) == 0;
    size_t slash = name.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
    return access(dir.c_str(), W_OK) == 0;
}

} // namespace

int cmofi(const char* h, const char* d, std::string& p, Preproc f) {
    p.clear();
    std::string s;
    int x = cmfld((h && *h) ? h : "Output file", d, s, nullptr);
    if (x < 0) return x;
    std::string name = tilde_expand(brstrip(s));
    if (f && has_escape(name)) {
        S.atxbuf.clear();
        int room = CMDBL;
        if (f(name, S.atxbuf, room) < 0) return fielderr(-2);
        name = S.atxbuf;
    }
    if (cm_iswild(name)) {
        cmprintf("?Wildcards not allowed - %s\n", name.c_str());
        return fielderr(-2);
    }
    if (cm_isdir(name)) {
        p = name;
        return 2;
    }
    if (name != "con" && !can_write(name)) {
        cmprintf("?Write permission denied - %s\n", name.c_str());
        return fielderr(-9);
    }
    p = name;
    return x;
}

int cmdir(const char* h, const char* d, std::string& p, Preproc f) {
    p.clear();
    int zz = field_start(h, d);
    for (;;) {
        switch (zz) {
        case 0:
        case 1:
            p = S.cc == 0 ? std::string(d) : S.atmbuf;
            if (p.empty()) return -3;
            p = tilde_expand(brstrip(p));
            if (!cm_isdir(p) && f) {
                S.atxbuf.clear();
                int room = CMDBL;
                if (f(p, S.atxbuf, room) < 0) return fielderr(-2);
                p = S.atxbuf;
                if (cm_iswild(p)) return 2;
            }
            return zz;
        case 2: {
            if (S.cc == 0 && *d) {
                cmprintf("%s ", d);
                addbuf(d);
                setatom(d);
                S.cmflgs = 0;
                zz = 0;
                continue;
            }
            // The directories whose names begin with what was typed: one is
            // completed (with its "/", the field goes on), several are
            // extended by what they have in common.
            std::vector<std::string> dirs;
            std::string typed = tilde_expand(S.atmbuf);
            if (S.cc > 0 && !cm_iswild(typed) && cm_expand(typed + "*", dirs) > 0) {
                std::erase_if(dirs, [&](const std::string& n) {
                    return !cm_isdir(n) || n.compare(0, typed.size(), typed) != 0;
                });
            } else {
                dirs.clear();
            }
            std::string ext = dirs.size() == 1 ? dirs[0] + "/" : common_prefix(dirs);
            std::string rest = ext.size() > typed.size() ? ext.substr(typed.size()) : std::string();
            if (!rest.empty()) {
                cmputs(rest);
                for (char c : rest)
                    store(c);
                cut(S.bp);
                setatom_at(S.pp);
            }
            if (dirs.size() != 1) bleep();
            S.np = S.pp;
            zz = gtword();
            continue;
        }
        case 3:
            cmprintf(" %s", *h ? h : "Directory name");
            cmprintf("\n%s%s", S.prmshow.c_str(), S.cmdbuf.c_str());
            cmflush();
            zz = gtword();
            continue;
        case -4:
        case -2:
        case -1:
        case -9: return zz;
        default: return -2;
        }
    }
}

int cmcfm() {
    if (S.cmflgs == 1) return 0;
    setatom("");
    int total = 0;
    for (;;) {
        int zz = gtword();
        total += S.cc;
        switch (zz) {
        case 1:
            if (total == 0) return 0;
            cmprintf("?Not confirmed - %s\n", S.atmbuf.c_str());
            return fielderr(-9);
        case 0:
            if (total == 0) continue;
            cmprintf("?Not confirmed - %s\n", S.atmbuf.c_str());
            return fielderr(-9);
        case 2:
            if (total == 0) {
                bleep();
                continue;
            }
            cmprintf("?Not confirmed - %s\n", S.atmbuf.c_str());
            return fielderr(-9);
        case 3:
            if (total != 0) {
                cmprintf("?Not confirmed - %s\n", S.atmbuf.c_str());
                return fielderr(-9);
            }
            cmprintf("\n Type a carriage return to confirm the command\n");
            show_prompt_and_buffer();
            continue;
        default: return zz;
        }
    }
}

} // namespace lv
