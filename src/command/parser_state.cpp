// The command parser's state and its plain services: where its messages
// and echo go, setting the buffers up and resetting them between
// commands, the prompt, and saving the whole state while a command runs
// another (parser_push, parser_pop). Reading and editing the line is in
// line_editor.cpp, the fields in fields.cpp and file_fields.cpp.
#include <cstdarg>
#include <cstdio>

#include "command/fields.h"
#include "command/parser_internal.h"
#include "core/log.h"
#include "core/program.h"

namespace lv {

ParserState parser_state;

using namespace command_parser;

namespace {

constexpr int MAX_SAVED = 21;

// Messages and echo go where start-up sends every message.
FILE* message_stream() {
    return message_file();
}

void write_message(const std::string& s) {
    if (command.sink) {
        command.sink->append(s);
        return;
    }
    std::fputs(s.c_str(), message_stream());
}

} // namespace

// ---- Output ---------------------------------------------------------------------

void parser_puts(const std::string& s) {
    // While a host's APC runs, what it makes the program print (ECHO, an
    // error message quoting its text) cannot talk to the terminal.
    if (command.controls_visible) {
        write_message(echo_visible(s));
        return;
    }
    write_message(s);
}

void parser_printf(const char* fmt, ...) {
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (size_t(n) < sizeof small) {
        parser_puts(small);
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    big.resize(size_t(n));
    parser_puts(big);
}

void parser_flush() {
    if (!command.sink) std::fflush(message_stream());
}

void bleep() {
    parser_puts("\a");
    parser_flush();
}

// ---- Set-up ---------------------------------------------------------------------

int parser_alloc_buffers() {
    command.command_text.reserve(COMMAND_MAX + 4);
    command.pushed_command.reserve(COMMAND_MAX + 4);
    command.expanded_atom.reserve(COMMAND_MAX + 4);
    command.atom_text.reserve(ATOM_MAX + 4);
    return set_recall_size(command.recall_size) == 0 ? 0 : -1;
}

int set_recall_size(int n) {
    if (n < 0) n = 0;
    command.recall.clear();
    command.recall_size = n;
    command.recall_last = command.recall_current = -1;
    if (n > 0) command.recall.assign(size_t(n) + 1, std::nullopt);
    return 0;
}

void parser_init(int echo) {
    command.command_text.clear();
    command.pushed_command.clear();
    command.atom_text.clear();
    command.expanded_atom.clear();
    command.atom_scratch.clear();
    command.completion_scratch.clear();
    command.help_line.clear();
    command.help_line_count = 0;
    command.echo_on = echo;
    command.eol_read = false;
    parser_reset();
}

void parser_reset() {
    command.error_field_pos = -1;
    command.command_too_long = false;
    command.bp = command.pp = command.np = 0;
    command.cc = 0;
    command.in_word = 0;
    command.field_status = -5;
    command.word_given_back = 0;
}

void set_prompt_text(const std::string& text) {
    command.prompt_as_set = text.substr(0, PROMPT_MAX);
    command.prompt_set = true;
}

std::string get_prompt_text(size_t n) {
    if (n == 0) return {};
    return command.prompt_as_set.substr(0, n - 1);
}

void show_prompt(Preprocessor f) {
    if (!command.prompt_set) set_prompt_text("Command? ");
    command.prompt_as_shown = command.prompt_as_set;
    if (f) {
        std::string out;
        int room = PROMPT_MAX + 1;
        if (f(command.prompt_as_set, out, room) >= 0)
            command.prompt_as_shown = out.substr(0, PROMPT_MAX + 1);
    }
    parser_printf("\r%s", command.prompt_as_shown.c_str());
    parser_flush();
}

void push_command_rest() {
    command.pushed_command = command.np < command.command_text.size()
                                 ? command.command_text.substr(command.np, COMMAND_MAX)
                                 : std::string();
    parser_reset();
}

int parser_push() {
    if (int(command.saved.size()) >= MAX_SAVED) return -1;
    SavedParserState s;
    s.field_status = command.field_status;
    s.saved_field_status = command.saved_field_status;
    s.word_given_back = command.word_given_back;
    s.echo_on = command.echo_on;
    s.bp = command.bp;
    s.pp = command.pp;
    s.np = command.np;
    s.command_text = command.command_text;
    s.pushed_command = command.pushed_command;
    s.help_line = command.help_line;
    s.atom_text = command.atom_text;
    s.expanded_atom = command.expanded_atom;
    s.atom_scratch = command.atom_scratch;
    s.completion_scratch = command.completion_scratch;
    command.saved.push_back(std::move(s));
    parser_init(command.echo_on);
    return 0;
}

// Every buffer comes back whole (the expansion buffer is as long as the
// command buffer, not as short as a field).
int parser_pop() {
    if (command.saved.empty()) return -1;
    SavedParserState s = std::move(command.saved.back());
    command.saved.pop_back();
    command.field_status = s.field_status;
    command.saved_field_status = s.saved_field_status;
    command.word_given_back = s.word_given_back;
    command.echo_on = s.echo_on;
    command.bp = s.bp;
    command.pp = s.pp;
    command.np = s.np;
    command.command_text = std::move(s.command_text);
    command.pushed_command = std::move(s.pushed_command);
    command.help_line = std::move(s.help_line);
    command.atom_text = std::move(s.atom_text);
    command.expanded_atom = std::move(s.expanded_atom);
    command.atom_scratch = std::move(s.atom_scratch);
    command.completion_scratch = std::move(s.completion_scratch);
    return int(command.saved.size()) - 1;
}

int unget_word() {
    if (command.word_given_back) return 0;
    command.saved_field_status = command.field_status;
    command.word_given_back = 1;
    command.field_status = 0;
    return 0;
}

} // namespace lv
