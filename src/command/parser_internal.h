// What the parts of the command parser share and nothing else uses: the
// parser's state under a short name and the small steps on the command
// buffer that the line editor, the atom code and the field parsers all
// take. Only the parser's own files include this; command/fields.h stays
// the interface for everyone else.
#pragma once

#include <cstddef>
#include <string_view>

#include "command/fields.h"

namespace lv::command_parser {

// The command being parsed (parser_state).
inline ParserState& command = parser_state;

// The character at i, or NUL past the end of the text.
inline int char_at(size_t i) {
    return i < command.command_text.size() ? (unsigned char)command.command_text[i] : 0;
}

// Puts c at bp (over what the buffer holds there) and moves bp on.
inline void store_char(int c) {
    if (command.bp < command.command_text.size())
        command.command_text[command.bp] = char(c);
    else
        command.command_text.push_back(char(c));
    command.bp++;
}

// Ends the command text at i.
inline void cut_at(size_t i) {
    if (i < command.command_text.size()) command.command_text.resize(i);
}

// The atom (the current field) cut from text: leading blanks skipped, up
// to a blank outside braces or the line end, at most ATOM_MAX characters.
void set_atom_view(std::string_view text);
// The atom cut from the command buffer at pos.
void set_atom_at(size_t pos);

// A field the parser found invalid: command retry keeps what comes before.
// Returns code.
int field_error(int code);
// After a help listing: the prompt and the command so far, again.
void show_prompt_and_buffer();
// How every field but a text begins: no help or default counts as empty;
// the first word is the default when the line has already been ended,
// else the next word typed.
int field_start(const char*& h, const char*& d);

} // namespace lv::command_parser
