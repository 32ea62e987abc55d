// The command parser: one command buffer, one character reader (read_word)
// that does all interactive editing, and the field parsers that handlers
// call one after another. Keyword tables of the whole program share the
// KeywordEntry format and the lookup rules defined here.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lv {

// Buffer sizes (usable characters).
inline constexpr int COMMAND_MAX = 1024;  // command buffer, save buffer, expansion buffer
inline constexpr int ATOM_MAX = 256;      // one field
inline constexpr int HELP_LINE_MAX = 100; // one help line
inline constexpr int PROMPT_MAX = 159;
inline constexpr int HELP_LIST_WIDTH = 78;   // help listing line width
inline constexpr int HELP_COLUMN_WIDTH = 19; // help listing column width

// How a field ended (read_word results, field_status values).
enum : int { FLD_SPACE = 0, FLD_EOL = 1, FLD_COMPLETE = 2, FLD_HELP = 3 };
// Negative parser results.
enum : int {
    CM_REPARSE = -1,
    CM_ERROR = -2,
    CM_MISSING = -3,
    CM_EOF = -4,
    CM_TOKEN = -5,
    CM_NOTKEY = -6,
    CM_REPORTED = -9,
};

// Keyword table entries.
enum : int { KWF_INVISIBLE = 1, KWF_ABBREV = 2 };
struct KeywordEntry {
    const char* name;
    int value;
    int flags;
};
using KeyTable = std::span<const KeywordEntry>;

// The backslash preprocessor handed to field parsers: expands src, appending
// to dst, taking one unit of room per character; negative on failure.
using Preprocessor = int (*)(const std::string& src, std::string& dst, int& room);

// One saved parser state (parser_push/parser_pop).
struct SavedParserState {
    int field_status = 0, saved_field_status = 0, word_given_back = 0, echo_on = 0;
    size_t bp = 0, pp = 0, np = 0;
    std::string command_text, pushed_command, help_line, atom_text, expanded_atom, atom_scratch,
        completion_scratch;
};

struct ParserState {
    std::string command_text;       // the command; its logical end is the string's end
    std::string pushed_command;     // next command handed on by push_command_rest
    std::string atom_text;          // the current field
    std::string expanded_atom;      // the preprocessed field
    std::string atom_scratch;       // scratch for re-cutting the atom
    std::string completion_scratch; // file-name completion work
    std::string help_line;          // help listing line being built
    int help_line_count = 0;
    std::string prompt_as_shown; // prompt as last shown
    std::string prompt_as_set;   // prompt as set
    bool prompt_set = false;

    size_t bp = 0, pp = 0, np = 0;
    int cc = 0;
    int in_word = 0;
    int field_status = -5;
    bool eol_read = false;         // the command's line end has been read (set by read_word)
    bool input_ended = false;      // the keyboard or pipe has reached its end
    bool eof_line_ended = false;   // that end has already ended a last line
    bool command_too_long = false; // the command overflowed the buffer and was dropped
    // Where the field that the parser found invalid begins (-1: none); set
    // by the field parsers, cleared by parser_reset. Command retry keeps the
    // command up to there.
    long error_field_pos = -1;
    // Keys the line editor handed back to be read next (the key that ended
    // the editing: Return, completion, help or recall).
    std::string pending;
    int saved_field_status = 0;
    int word_given_back = 0;
    int echo_on = 0;
    int command_char_mask = 127;
    int backslash_quoting = 1;
    int escape_value = 0;
    // Messages and echo show control characters as ^X (an APC from the
    // host runs).
    bool controls_visible = false;

    // Command recall: recall_size slots plus one that stays empty.
    int recall_size = 10;
    std::vector<std::optional<std::string>> recall;
    int recall_last = -1, recall_current = -1;
    // Set by the command loop while it reads a command at the interactive
    // prompt: only such commands are kept for recall (never answers to
    // questions, which may be passwords).
    bool recall_store = false;

    std::vector<SavedParserState> saved; // parser_push stack, at most 21

    // Tests feed keys and collect what is printed instead of the terminal.
    bool use_feed = false;
    std::string feed;
    size_t feed_pos = 0;
    std::string* sink = nullptr;
};
extern ParserState parser_state;

// ---- Output ---------------------------------------------------------------------

// Where messages and echo go: standard output, or standard error while
// standard output carries data (see message_file).
void parser_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void parser_puts(const std::string& s);
void parser_flush();
void bleep();

// ---- Set-up and state -----------------------------------------------------------

int parser_alloc_buffers();
int set_recall_size(int n);
void parser_init(int echo);
void parser_reset();
void set_prompt_text(const std::string& text);
std::string get_prompt_text(size_t n = PROMPT_MAX + 1);
void show_prompt(Preprocessor f);
void push_command_rest();
int parser_push();
int parser_pop();
int unget_word();
int read_command_key();
// Reads and drops typed input up to the end of the current line (nothing
// when that line end has already been read).
void discard_typed_line();
// The bell and the message for a command longer than the buffer; the
// command is dropped whole by whoever read it.
void report_too_long();
// True when typed characters are waiting to be read (typeahead).
bool keys_waiting();

// ---- Field parsers --------------------------------------------------------------

int read_word();
int field_keyword(KeyTable t, const char* h, const char* d, Preprocessor f);
int field_keyword_or_token(KeyTable t, const char* h, const char* d, const char* tokens,
                           Preprocessor f);
int field_word(const char* h, const char* d, std::string& p, Preprocessor f);
int field_text(const char* h, const char* d, std::string& p, Preprocessor f);
// The number must lie within lo..hi (the 16-bit range unless given).
int field_number(const char* h, const char* d, int radix, int& n, Preprocessor f,
                 long long lo = -32768, long long hi = 32767);
int field_one_file(const char* h, const char* d, std::string& p, int& wild, Preprocessor f);
int field_one_file_or_folder(const char* h, const char* d, std::string& p, int& wild, int dirflag,
                             Preprocessor f);
// One existing file, named without wildcards: 0 with the name in p, or the
// code to return, after saying none_msg when no name was given (-9) or
// wild_msg for a wildcard (wild_code).
int field_one_file_no_wildcards(const char* h, std::string& p, const char* none_msg,
                                const char* wild_msg, int wild_code, Preprocessor f);
int field_output_file(const char* h, const char* d, std::string& p, Preprocessor f);
int field_directory(const char* h, const char* d, std::string& p, Preprocessor f);
int field_confirm();

// ---- Helpers used elsewhere -----------------------------------------------------

int is_decimal_number(const char* s);
int read_numeric_escape(const char*& p);
int keyword_lookup(KeyTable t, std::string& word, int* index = nullptr);
int keyword_exact(KeyTable t, const std::string& word);
int append_to_command(const std::string& text);
void set_atom(const std::string& text);

// Help listing.
void help_list_clear();
void help_list_add(const std::string& word);
void help_list_flush();

// File-name expansion used by the file fields: the names matching a pattern
// ('*' and '?' in the last component), sorted. Too many: returns -1.
int expand_file_pattern(const std::string& pattern, std::vector<std::string>& out);
bool is_wild_pattern(const std::string& s);
bool is_folder(const std::string& s);
// Like file_check_input: 0 or more readable regular file (its size), -1 missing,
// -2 not a regular file, -3 unreadable.
long long input_file_status(const std::string& name);

// Strip one pair of surrounding braces.
std::string strip_braces(const std::string& s);
// "~" and "~/..." (and "~user/...") as the shell reads them: the home folder.
std::string tilde_expand(const std::string& s);

} // namespace lv
