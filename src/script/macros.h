// Macros, variables and the command-level stacks. The macro table and the
// variables hold named texts; expand_escapes expands backslash references to
// them in command fields. The command levels record where the next
// command comes from: the keyboard, a command file (TAKE) or a macro (DO).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/fields.h"

namespace lv {

inline constexpr int MACRO_TABLE_MAX = 256;   // macro table entries
inline constexpr int MACRO_LEVEL_MAX = 50;    // highest macro level
inline constexpr int COMMAND_LEVEL_MAX = 81;  // highest command level
inline constexpr int TAKE_FILES_MAX = 30;     // command files open at once
inline constexpr int EXPAND_DEPTH_MAX = 100;  // nested expansions
inline constexpr size_t NAME_LENGTH_MAX = 19; // longest name DEFINE, ASSIGN and INCREMENT take

// Sources of commands (command_stack entries).
enum : int { CMD_PROMPT = 0, CMD_FILE = 1, CMD_MACRO = 2 };

struct Macro {
    std::string name; // lower case
    std::string def;  // empty: no value
    int flags = 0;
};

// A stored text: the value of a variable, a macro argument or an array
// element. Text that came from outside (a line READ from a file, an answer
// to ASK, what INPUT received, a peer's REMOTE ASSIGN, or an ASSIGN whose
// expansion copied such text) is verbatim: expansion copies it as it
// stands and never acts on the escapes in it, so received text cannot run
// a macro. Text the user wrote is expanded again each time it is used.
// A macro's definition keeps outside text marked piece by piece instead
// (expand_for_macro).
struct VarText {
    std::string text;
    bool verbatim = false;
    bool empty() const { return text.empty(); }
    bool operator==(const std::string& s) const { return text == s; }
};

// One running macro. The level owns its own copy of the definition, so a
// macro that redefines or deletes itself or a caller keeps running the
// text it started with.
struct MacroLevel {
    std::string name;             // the macro's name (\%0 may be changed by _GETARGS)
    std::string def;              // the definition being run
    size_t pos = 0;               // next command in def
    std::array<VarText, 10> args; // \%0 (the macro's name) .. \%9
    int argc = 0;                 // arguments + 1
};

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct CommandLevel {
    int src = CMD_PROMPT;
    int lvl = 0;
};

// The levels, as the command loop and the flow commands see them:
// - command_level indexes command_stack: level 0 is the keyboard; every TAKE and every
//   macro start pushes a level (push_command_level) and records its source and its
//   index in the file or macro stack; pop_command_level pops one.
// - macro_level indexes macro_levels (-1: no macro runs). \%0..\%9 in an expansion are
//   macro_levels[macro_level].args while a macro runs, global slots otherwise.
// - return_values[L + 1] is the return-value slot of macro level L; return_values[0]
//   belongs to the top level. RETURN leaves its value in the caller's slot,
//   where \v(return) and \fexecute read it.
// - The per-level settings (if_pending .. macro_error_quits) are copied from the level
//   below when a level is pushed.
struct ScriptState {
    // Macro table, sorted by name.
    std::vector<Macro> macro_table;
    // Global variables \%! .. \%~, indexed by character code.
    std::array<VarText, 128> globals;
    // Arrays: 0 is \&@ (the program's arguments), 1..26 are \&a..\&z;
    // a declared array of size n has elements 0..n.
    std::array<std::vector<VarText>, 27> arrays;
    std::array<int, 27> array_sizes{}; // 0: undeclared

    // Macro levels 0..50 and the return-value slots of levels -1..50.
    int macro_level = -1;
    std::array<MacroLevel, MACRO_LEVEL_MAX + 1> macro_levels;
    std::array<std::string, MACRO_LEVEL_MAX + 2> return_values;

    // Command levels 0..81 and the per-level settings.
    int command_level = 0;
    std::array<CommandLevel, COMMAND_LEVEL_MAX + 1> command_stack{};
    std::array<int, COMMAND_LEVEL_MAX + 1> if_pending{}, if_result{}, count{},
        input_timeout_quits{}, input_case_matters{}, take_error_quits{}, macro_error_quits{};

    // Command files.
    int take_level = -1;
    std::array<FilePtr, TAKE_FILES_MAX> take_streams;
    std::array<std::string, TAKE_FILES_MAX> take_names;

    // The expander. expand_depth counts the expansions in progress (always
    // balanced, also on failure and when an interrupt unwinds). A
    // command's expansion starts at depth expand_base (raised while \fexecute
    // runs a macro, so the macro's own commands start afresh) and may do
    // EXPAND_BUDGET units of work; past the depth limit or the budget it fails
    // and expand_failed stops everything else it would still do.
    int expand_depth = 0;
    int expand_base = 0;
    int64_t expand_work = 0;
    bool expand_failed = false;
    // Counts the copies of verbatim text made by expansions (see VarText);
    // a caller compares it before and after an expansion.
    uint64_t outside_copies = 0;
    // The text an expansion for a macro definition is building (see
    // expand_for_macro): outside text lands there as \foutside(hex).
    const std::string* keep_marks_in = nullptr;

    // \ffiles keeps its own list of names for \fnextfile, so that a
    // transfer in between does not disturb it.
    std::vector<std::string> files;
    size_t next_file_index = 0;

    int macro_echo = 0; // SET MACRO ECHO
    int take_echo = 0;  // SET TAKE ECHO
};
extern ScriptState script;

// Work units a command's expansion may use: one per character produced,
// EXPAND_ESCAPE_COST per escape expanded.
inline constexpr int64_t EXPAND_BUDGET = 4'000'000;
inline constexpr int64_t EXPAND_ESCAPE_COST = 64;
// Longest function result; longer results are cut.
inline constexpr size_t FUNCTION_RESULT_MAX = 1023;

// ---- Expansion ------------------------------------------------------------------

// Expands the backslash escapes of src, appending the result to dst; each
// character written takes one unit of room. 0, or -1 on failure (room run
// out, a bad array reference or function call, circularity).
int expand_escapes(const std::string& src, std::string& dst, int& room);
// Expand a whole text (1024 characters of room); the text itself when the
// expansion fails.
std::string expand_text(const std::string& text, bool* ok = nullptr);
// As expand_escapes, for a text that becomes a macro's definition (ASSIGN
// of a macro): every piece of outside text in the result stays marked
// (\foutside(hex)), so that when the macro runs it is neither split at
// its commas nor expanded again, only given back as it stands.
int expand_for_macro(const std::string& src, std::string& dst, int& room);
// A macro's definition as text (\m(), \fdefinition(), SHOW MACROS, a
// peer's REMOTE QUERY): its marked pieces of outside text given back as
// they stand; outside, when given, is set when it had any.
std::string macro_text(const std::string& def, bool* outside = nullptr);

// ---- Macro table and variables --------------------------------------------------

// Stores a macro, \%c variable or \&x[n] element (see the result codes in
// variables.cpp); an empty definition leaves no value.
int macro_define(const std::string& name, const std::string& def);
// As macro_define, for text from outside: a variable or element keeps it
// verbatim; a macro holds it as one marked piece (\foutside(hex)), so
// running the macro never runs the text as commands.
int macro_define_verbatim(const std::string& name, const std::string& text);
// Removes a variable, an element, or the macro that macro_lookup finds (an
// unambiguous abbreviation is enough).
int macro_delete(const std::string& name);
// Removes a variable, an element, or the macro of exactly this name:
// what DEFINE and ASSIGN with an empty definition do.
int undefine(const std::string& name);
int macro_define_lines(const std::string& name, const std::vector<std::string>& lines);
int macro_lookup(const std::string& name);
int macro_lookup_exact(const std::string& name);

int array_reference(std::string_view text, int& letter, int& index);
int array_declare(int letter, int size);
int array_check(int letter, int index);
// The element's text, or none (undeclared array, subscript out of range).
const VarText* array_element_text(int letter, int index);
int parse_variable_name(const std::string& name);
// 0 with the value of the variable named (\%c or \&x[n]); -1 when it is
// empty or not a number.
int variable_number(const std::string& name, int64_t& value);
// Adds (direction 1) or subtracts (0) amount and stores the result as
// decimal text: 0, or -1 when the value is not a number.
int variable_add(const std::string& name, int64_t amount, int direction);
// Splits text into at most max words (braces group); into words when given,
// else into the current macro level's arguments \%1.. and its count.
void split_macro_words(const std::string& text, int max, std::vector<std::string>* words = nullptr);

std::string builtin_variable(const std::string& name, bool* found = nullptr);
std::string call_function(const std::string& name, const std::vector<std::string>& args);
KeyTable variable_table();
KeyTable function_table();

// ---- Command levels -------------------------------------------------------------

int do_macro(int macro_index, const std::string& args);
// Opens a command file as a new command level: 1 started, -1 not (message printed).
int take_file(const std::string& filename);
int pop_command_level();
// True when macro level l runs the loop macro of an XIF, WHILE or FOR.
bool is_loop_level(int l);
int unwind_levels();
int next_macro_command(std::string& dest, int limit);
int next_file_command(std::string& dest, int limit);
// Pushes a command level of the given source; false when too deep.
bool push_command_level(int src, int lvl);
// Defines a macro, runs it to its end (through the command loop) and
// returns success.
int run_macro(const std::string& name, const std::string& def);

// The built-in macros of the loop commands.
void define_builtin_macros();
// Defines "_xif", "_while" or "_forx" again from its built-in text (so a
// DEFINE cannot change what the loop commands do); its index, -1 failure.
int loop_macro(const std::string& name);
// Puts every table, variable and level back to its start value.
void script_reset();

// ---- Commands of this subsystem (handlers called by dispatch_command) ----------------------

int cmd_take();
int cmd_do();
int cmd_end(int stop);
int cmd_label();
int cmd_return();
int cmd_goto(int forward);
int cmd_define(int cx);
int cmd_declare();
int cmd_test();
int cmd_pause(int cx); // PAUSE, WAIT, MSLEEP

// Control flow and the file and prompt commands (flow.cpp).
int cmd_if(int cx); // IF, WHILE, XIF
int cmd_else();
int cmd_for();
int cmd_args(int put);     // _GETARGS (0), _PUTARGS (1)
int cmd_increment(int cx); // INCREMENT, DECREMENT
int cmd_ask(int cx);       // ASK, ASKQ, GETC, GETOK, READ
int cmd_open();
int cmd_write(int cx); // WRITE, WRITE-LINE
// Rewrites the braced block at src[pos] for the loop macros, appending to
// dst (each command wrapped in \flit() so it is expanded when it runs,
// not when the loop macro is defined); raw counts the characters the
// expansion will give. 0, or -1 when the braces do not balance.
// The keyword tables of these commands, for the table checks.
std::vector<std::pair<const char*, KeyTable>> flow_keyword_tables();
int literal_block(const std::string& src, size_t& pos, std::string& dst, size_t* raw = nullptr);
// One IF condition word and its operands; 1 true, 0 false, negative a
// parser result. Used by IF, XIF and WHILE.
int if_condition(int cx);
} // namespace lv
