// Macros, variables and the command-level stacks. The macro table and the
// variables hold named texts; xxstring expands backslash references to
// them in command fields. The command levels record where the next
// command comes from: the keyboard, a command file (TAKE) or a macro (DO).
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command/lvocmd.h"

namespace lv {

inline constexpr int MAC_MAX = 256;  // macro table entries
inline constexpr int MACLEVEL = 50;  // highest macro level
inline constexpr int CMDSTKL = 81;   // highest command level
inline constexpr int MAXTAKE = 30;   // command files open at once
inline constexpr int XXDEPLIM = 100; // nested expansions

// Sources of commands (cmdstk entries).
enum : int { CMD_PROMPT = 0, CMD_FILE = 1, CMD_MACRO = 2 };

struct Macro {
    std::string name; // lower case
    std::string def;  // empty: no value
    int flags = 0;
};

struct MacLevel {
    std::string def; // the definition being run (a copy: a running macro may be redefined)
    size_t pos = 0;  // next command in def
    std::array<std::string, 10> args; // \%0 .. \%9
    int argc = 0;
};

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct CmdLevel {
    int src = CMD_PROMPT;
    int lvl = 0;
};

struct ScriptState {
    // Macro table, sorted by name.
    std::vector<Macro> mactab;
    // Global variables \%! .. \%~, indexed by character code.
    std::array<std::string, 128> globals;
    // Arrays: 0 is \&@ (the program's arguments), 1..26 are \&a..\&z.
    std::array<std::vector<std::string>, 27> arrays;
    std::array<int, 27> arraysize{}; // 0: undeclared

    // Macro levels 0..50 and the return-value slots of levels -1..50.
    int maclvl = -1;
    std::array<MacLevel, MACLEVEL + 1> macs;
    std::array<std::string, MACLEVEL + 2> mrval;

    // Command levels 0..81 and the per-level settings.
    int cmdlvl = 0;
    std::array<CmdLevel, CMDSTKL + 1> cmdstk{};
    std::array<int, CMDSTKL + 1> ifcmd{}, iftest{}, count{}, intime{}, inpcas{}, takerr{}, merror{};

    // Command files.
    int tlevel = -1;
    std::array<FilePtr, MAXTAKE> tfile;
    std::array<std::string, MAXTAKE> tfnam;

    int xxdepth = 0;    // expansions in progress
    int macro_echo = 0; // SET MACRO ECHO
    int take_echo = 0;  // SET TAKE ECHO
};
extern ScriptState script;

// ---- Macro table and variables --------------------------------------------------

int xxstring(const std::string& src, std::string& dst, int& room);
int addmac(const std::string& name, const std::string& def);
int delmac(const std::string& name);
int addmmac(const std::string& name, const std::vector<std::string>& lines);
int mlook(const std::string& name);
int mxlook(const std::string& name);
int arrayref(const std::string& text, int& letter, int& index);
int arraydecl(int letter, int size);
int arraychk(int letter, int index);
int varparse(const std::string& name);
void xwords(const std::string& text, int max);
std::string varvalue(const std::string& name, bool* found = nullptr);
std::string fneval(const std::string& name, const std::vector<std::string>& args);
KeyTable variable_table();
KeyTable function_table();
// Expand a whole text (1024 characters of room); the text itself when the
// expansion fails.
std::string xxexpand(const std::string& text, bool* ok = nullptr);

// ---- Command levels -------------------------------------------------------------

int dodo(int macro_index, const std::string& args);
// Opens a command file as a new command level: 1 started, -1 not (message printed).
int dotake(const std::string& filename);
int popclvl();
int cmdunwind();
int getncm(std::string& dest, int limit);
int getnct(std::string& dest, int limit);
// Pushes a command level of the given source; false when too deep.
bool pushclvl(int src, int lvl);
// Defines a macro, runs it to its end (through the command loop) and
// returns success.
int domac(const std::string& name, const std::string& def);

// The built-in macros of the loop commands.
void define_builtin_macros();
// Puts every table, variable and level back to its start value.
void script_reset();

// ---- Commands of this subsystem (handlers called by docmd) ----------------------

int dotakecmd();
int dodocmd();
int doendcmd(int stop);
int dolabel();
int doreturncmd();
int dogotocmd(int forward);
int dodef(int cx);
int dotest();
int dopause(int cx); // PAUSE, WAIT, MSLEEP

} // namespace lv
