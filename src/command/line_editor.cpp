// Reading one word of the command with all interactive editing (read_word),
// the line editor for editing inside the typed line, command recall, and
// reading keys from the keyboard, a pipe or a test's feed. Characters come
// from the buffer while it has text at bp and from the keyboard after its
// end, so a reparse (an edit that reached an earlier field) simply runs
// the handler again over the same text and typing continues at its end.
#include <algorithm>
#include <cerrno>
#include <optional>
#include <unistd.h>

#include "comm/line.h"
#include "command/fields.h"
#include "command/parser_internal.h"
#include "core/platform/platform.h"

namespace lv {

using namespace command_parser;

namespace {

void echo_char(int c) {
    char b[2] = {char(c), 0};
    parser_puts(b);
}

// The command is dropped whole: what is left of a typed line is read
// and thrown away, so no tail of it can run as a command of its own.
void drop_long_command() {
    report_too_long();
    command.field_status = -2;
    command.command_too_long = true;
    if (command.echo_on) discard_typed_line();
}

void erase_back(size_t n) {
    if (!command.echo_on) return;
    for (size_t i = 0; i < n; i++)
        parser_puts("\b \b");
}

void add_to_recall() {
    if (command.recall_size <= 0) return;
    if (command.recall_last >= command.recall_size - 1) {
        command.recall.erase(command.recall.begin());
        command.recall.emplace_back();
        command.recall_last--;
    }
    command.recall_last++;
    command.recall_current = command.recall_last;
    command.recall[command.recall_last] = command.command_text;
}

const std::string& recall_at(int i) {
    static const std::string empty;
    if (i < 0 || i >= int(command.recall.size()) || !command.recall[i]) return empty;
    return *command.recall[i];
}

// Puts a recalled command on the line; the caller returns -1 (reparse).
void show_recalled(int i) {
    erase_back(command.bp);
    command.command_text = recall_at(i);
    parser_printf("\r%s%s", command.prompt_as_shown.c_str(), command.command_text.c_str());
    parser_flush();
    command.field_status = -1;
}

// Standard input when it is no keyboard: one byte, waiting in slices so
// Ctrl-C is noticed; interrupted reads are retried.
int read_stdin_byte() {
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
    std::string text =
        command.command_text.substr(0, std::min(command.bp, command.command_text.size()));
    if (cur > text.size()) cur = text.size();
    size_t scr = text.size();   // the terminal's cursor, as a position in text
    size_t shown = text.size(); // characters on the screen after the prompt
    auto back = [&](size_t to) {
        for (; scr > to; scr--)
            parser_puts("\b");
    };
    auto moveto = [&](size_t to) {
        if (to < scr) {
            back(to);
        } else {
            parser_puts(text.substr(scr, to - scr));
            scr = to;
        }
    };
    // Shows text from position from on (the cursor is there or after it),
    // blanks what is left of a longer line, and puts the cursor at cur.
    auto redraw = [&](size_t from) {
        back(from);
        parser_puts(text.substr(from));
        scr = text.size();
        if (shown > text.size()) {
            parser_puts(std::string(shown - text.size(), ' '));
            scr = shown;
        }
        shown = text.size();
        back(cur);
    };
    auto finish = [&](int key) {
        moveto(text.size());
        parser_flush();
        command.command_text = text;
        if (key >= 0) command.pending.insert(command.pending.begin(), char(key));
        command.field_status = -1;
        return -1;
    };
    moveto(cur);
    for (;;) {
        parser_flush();
        int c = read_command_key();
        if (c < 0) return finish(-1);
        if (c <= 255) c &= command.command_char_mask;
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
            parser_printf("\n%s", command.prompt_as_shown.c_str());
            parser_puts(text);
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
            if (command.backslash_quoting) return finish(c);
            break;
        default: break;
        }
        if (c > 255) continue; // keys with no meaning on the command line
        if (c < 32) {
            bleep();
            continue;
        }
        if (text.size() + 2 >= size_t(COMMAND_MAX)) {
            bleep();
            continue;
        }
        text.insert(cur, 1, char(c));
        cur++;
        redraw(cur - 1);
    }
}

} // namespace

int read_command_key() {
    parser_flush(); // the echo must be on the screen before waiting for a key
    if (!command.pending.empty()) {
        int c = (unsigned char)command.pending[0];
        command.pending.erase(0, 1);
        return c;
    }
    if (command.use_feed) {
        if (command.feed_pos >= command.feed.size()) return -1;
        return (unsigned char)command.feed[command.feed_pos++];
    }
    // Once the input has ended it stays ended (a pipe, a hung-up terminal).
    if (command.input_ended) return -1;
    int c;
    if (line.console_is_keyboard) {
        // The console keyboard: cursor keys Up and Down come as Ctrl-B and
        // Ctrl-N while the prompt is reading, the editing keys as their
        // key codes (above 255).
        line.reading_command = true;
        try {
            c = console_read_char(0);
        } catch (...) {
            line.reading_command = false;
            throw;
        }
        line.reading_command = false;
    } else {
        c = read_stdin_byte();
    }
    if (c < 0) {
        command.input_ended = true;
        return -1;
    }
    return c;
}

void report_too_long() {
    bleep();
    parser_printf("?Command too long, maximum length: %d.\n", COMMAND_MAX);
}

void discard_typed_line() {
    if (command.eol_read) return;
    for (size_t i = command.bp; i < command.command_text.size(); i++)
        if (command.command_text[i] == '\r' || command.command_text[i] == '\n') return;
    for (;;) {
        int c = read_command_key();
        if (c < 0 || c == '\r' || c == '\n') break;
    }
    command.eol_read = true;
}

bool keys_waiting() {
    if (!command.pending.empty()) return true;
    if (command.use_feed) return false; // keys fed by a test stand for typing
    if (line.console_is_keyboard) return console_pending() > 0;
    return plat_wait_readable(0, 0) > 0;
}

// ---- Reading a word -------------------------------------------------------------

namespace {

// What read_word keeps while it reads one word.
struct WordScan {
    int depth = 0;            // braces open in the word
    bool quote = false;       // a backslash came just before
    bool in_comment = false;  // the rest of the line is a comment
    size_t comment_start = 0; // where that comment begins
};

// The word given back by unget_word, read again from the buffer.
int reread_word() {
    while (char_at(command.pp) == ' ')
        command.pp++;
    if (char_at(command.pp)) command.pp++;
    set_atom_at(command.pp);
    command.atom_text = command.pp < command.command_text.size()
                            ? command.command_text.substr(command.pp, ATOM_MAX)
                            : std::string();
    // Leading blanks of the remainder are not part of the word.
    size_t k = command.atom_text.find_first_not_of(' ');
    command.atom_text.erase(0, k == std::string::npos ? command.atom_text.size() : k);
    command.word_given_back = 0;
    command.field_status = command.saved_field_status;
    return command.field_status;
}

// The next key typed, masked: 0 is skipped, -1 the input has ended.
// Input that ends in the middle of a line (a last line without its line
// end) still ends that line.
int read_key() {
    int c = read_command_key();
    if (c < 0) {
        if (command.bp == 0 || command.eof_line_ended) return -1;
        command.eof_line_ended = true;
        c = '\n';
    }
    if (c <= 255) c &= command.command_char_mask;
    return c;
}

// The editing keys of the line: moving into it starts the editor; at the
// end of the line there is nothing to move over or delete.
std::optional<int> editing_key(int c, WordScan& scan) {
    if (scan.quote) { // the backslash typed before the key stays as typed
        scan.quote = false;
        store_char('\\');
    }
    cut_at(command.bp);
    if ((c == K_LEFT || c == K_HOME || c == 1) && command.bp > 0)
        return edit_line(c == K_LEFT ? command.bp - 1 : 0);
    return std::nullopt;
}

// The character after a backslash.
std::optional<int> quoted_char(int c, bool typed, bool echo, WordScan& scan) {
    scan.quote = false;
    if (typed && c > 32 && c != '?' && c != 127) {
        if (command.bp + 2 > size_t(COMMAND_MAX)) {
            drop_long_command();
            return -9;
        }
        store_char('\\');
        if (echo) echo_char(c);
    } else if (echo) {
        parser_puts("\b \b");
        if (c == '\r')
            parser_puts("\r\n");
        else if (c < 32 || c == 127)
            parser_puts("^");
        else
            echo_char(c);
    }
    if (!scan.in_comment) command.in_word = 1;
    if (c != '\n') store_char(c);
    return std::nullopt;
}

// A blank: between words it moves the word's start, after one it ends it
// (unless it stands inside braces).
std::optional<int> blank(bool echo, const WordScan& scan) {
    store_char(' ');
    if (echo) echo_char(' ');
    if (!command.in_word) {
        command.pp = command.bp;
        return std::nullopt;
    }
    if (char_at(command.pp) == '{' && scan.depth != 0) return std::nullopt;
    command.np = command.bp;
    set_atom_at(command.pp);
    command.field_status = 0;
    command.in_word = 0;
    return 0;
}

// The end of the line: trailing blanks go, a typed "-" at the end asks for
// a continuation line, a comment is cut off; a typed command is kept for
// recall.
std::optional<int> line_end(int c, bool typed, bool echo, const WordScan& scan) {
    command.eol_read = true;
    if (echo) parser_puts(c == '\r' ? "\r\n" : "\n");
    size_t e = std::min(command.bp, command.command_text.size());
    while (e > command.pp &&
           (command.command_text[e - 1] == ' ' || command.command_text[e - 1] == '\t'))
        e--;
    command.bp = e;
    cut_at(command.bp);
    if (typed && command.bp > command.pp && command.command_text[command.bp - 1] == '-') {
        command.bp--;
        cut_at(command.bp);
        return std::nullopt; // continuation line
    }
    if (scan.in_comment) {
        cut_at(scan.comment_start);
        if (command.bp > command.command_text.size()) command.bp = command.command_text.size();
    }
    command.np = command.bp;
    set_atom_at(command.pp);
    command.in_word = 0;
    if (typed && command.echo_on && command.recall_store && command.recall_size > 0 &&
        !command.command_text.empty())
        add_to_recall();
    command.field_status = 1;
    return 1;
}

int help_key() {
    echo_char('?');
    cut_at(command.bp);
    set_atom_at(command.pp);
    command.field_status = 3;
    return 3;
}

std::optional<int> completion_key(const WordScan& scan) {
    if (!scan.in_comment) {
        cut_at(command.bp);
        set_atom_at(command.pp);
        command.field_status = 2;
        return 2;
    }
    bleep();
    return std::nullopt;
}

// Backspace and Delete: the character before; at the start of a word the
// command is parsed again.
std::optional<int> erase_char() {
    if (command.bp > 0) {
        erase_back(1);
        command.bp--;
        if (char_at(command.bp) == ' ') command.in_word = 0;
        cut_at(command.bp);
        if (command.bp > command.pp) return std::nullopt;
        command.field_status = -1;
        return -1;
    }
    bleep();
    parser_reset();
    command.atom_text.clear();
    command.command_text.clear();
    return -1;
}

// Ctrl-U: the whole line.
int erase_line() {
    erase_back(command.bp);
    command.command_text.clear();
    parser_reset();
    command.atom_text.clear();
    command.in_word = 0;
    command.field_status = -1;
    return -1;
}

// Ctrl-W: the word before.
int erase_word() {
    if (command.bp == 0) {
        bleep();
        parser_reset();
        command.atom_text.clear();
        command.command_text.clear();
        return -1;
    }
    cut_at(command.bp);
    while (command.bp > 0 && command.command_text[command.bp - 1] == ' ') {
        erase_back(1);
        command.bp--;
        cut_at(command.bp);
    }
    while (command.bp > 0 && command.command_text[command.bp - 1] != ' ') {
        erase_back(1);
        command.bp--;
        cut_at(command.bp);
    }
    command.in_word = 0;
    command.field_status = -1;
    return -1;
}

// Ctrl-R: the prompt and the line again, control characters as "^".
void redisplay() {
    cut_at(command.bp);
    parser_printf("\n%s", command.prompt_as_shown.c_str());
    std::string shown;
    for (char ch : command.command_text)
        shown.push_back((unsigned char)ch < 32 || ch == 127 ? '^' : ch);
    parser_puts(shown);
    parser_flush();
}

// Ctrl-P, Ctrl-B, Up: the command before the one shown.
std::optional<int> recall_previous() {
    cut_at(command.bp);
    if (command.recall_current < 0) {
        bleep();
        return std::nullopt;
    }
    if (recall_at(command.recall_current) == command.command_text) command.recall_current--;
    if (command.recall_current < 0) {
        bleep();
        return std::nullopt;
    }
    show_recalled(command.recall_current);
    command.recall_current--;
    return -1;
}

// Ctrl-N, Down: the command after the one shown.
std::optional<int> recall_next() {
    cut_at(command.bp);
    if (command.recall_current + 1 > command.recall_last) {
        bleep();
        return std::nullopt;
    }
    command.recall_current++;
    if (recall_at(command.recall_current) == command.command_text) command.recall_current++;
    if (command.recall_current > command.recall_last || recall_at(command.recall_current).empty()) {
        if (command.recall_current > command.recall_last)
            command.recall_current = command.recall_last;
        bleep();
        return std::nullopt;
    }
    show_recalled(command.recall_current);
    return -1;
}

// One character of the word, from the buffer or typed: the word's result
// when it ends the word (or the parse), nothing when reading goes on.
std::optional<int> take_char(int c, bool typed, WordScan& scan) {
    bool echo = typed && command.echo_on;
    if (echo && (c > 255 || c == 1 || c == 5 || c == 11)) return editing_key(c, scan);
    if (c > 255) return std::nullopt;
    if (scan.quote) return quoted_char(c, typed, echo, scan);
    if (c == '\\' && !scan.in_comment && command.backslash_quoting) {
        scan.quote = true;
        if (echo) echo_char(c);
        if (!scan.in_comment) command.in_word = 1;
        return std::nullopt; // not stored yet; bp stays
    }
    if (c == '\f') c = '\n';
    // Completion belongs to the keyboard: in text from a command file
    // or a macro a Tab is a blank and an Esc is skipped like any other
    // control character, so such text never waits for keys.
    if (c == '\t') c = (scan.in_comment || !typed) ? ' ' : 27;
    if ((c == ';' || c == '#') && !command.in_word && !scan.in_comment) {
        scan.in_comment = true;
        scan.comment_start = command.bp;
    }
    if (c == ' ' && !scan.in_comment) return blank(echo, scan);
    if (c == '{') scan.depth++;
    if (c == '}') scan.depth--;
    if (c == '\r' || c == '\n') return line_end(c, typed, echo, scan);
    if (c == '?' && echo && !scan.in_comment && command.backslash_quoting) return help_key();
    if (c == 27 && typed) return completion_key(scan);
    if (c == 8 || c == 127) return erase_char();
    if (c == 21) return erase_line();
    if (c == 23) return erase_word();
    if (c == 18) {
        redisplay();
        return std::nullopt;
    }
    if ((c == 16 || c == 2) && typed && command.recall_size > 0) return recall_previous();
    if (c == 14 && typed && command.recall_size > 0) return recall_next();
    if (c < 32) {
        if (typed)
            bleep();
        else
            command.bp++;
        return std::nullopt;
    }
    // An ordinary character.
    if (echo) echo_char(c);
    if (!scan.in_comment) command.in_word = 1;
    store_char(c);
    return std::nullopt;
}

} // namespace

// The next word of the command: from the buffer while it has text at bp,
// then from the keyboard with all the editing keys.
int read_word() {
    if (command.word_given_back) return reread_word();
    command.pp = command.np;
    WordScan scan;
    for (;;) {
        if (command.bp >= size_t(COMMAND_MAX)) {
            drop_long_command();
            return -9;
        }
        int c = char_at(command.bp);
        bool typed = false;
        if (c == 0) {
            c = read_key();
            if (c < 0) return -4;
            if (c == 0) continue;
            typed = true;
        }
        if (std::optional<int> result = take_char(c, typed, scan)) return *result;
    }
}

} // namespace lv
