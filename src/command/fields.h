// The command parser: one command buffer, one character reader (gtword)
// that does all interactive editing, and the field parsers that handlers
// call one after another. Keyword tables of the whole program share the
// keytab format and the lookup rules defined here.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lv {

// Buffer sizes (usable characters).
inline constexpr int CMDBL = 1024; // command buffer, save buffer, expansion buffer
inline constexpr int ATMBL = 256;  // one field
inline constexpr int HLPBL = 100;  // one help line
inline constexpr int PROMPTL = 159;
inline constexpr int HLPLW = 78; // help listing line width
inline constexpr int HLPCW = 19; // help listing column width

// How a field ended (gtword results, cmflgs values).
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
struct keytab {
    const char* name;
    int value;
    int flags;
};
using KeyTable = std::span<const keytab>;

// The backslash preprocessor handed to field parsers: expands src, appending
// to dst, taking one unit of room per character; negative on failure.
using Preproc = int (*)(const std::string& src, std::string& dst, int& room);

// One saved parser state (cmpush/cmpop).
struct CmdSave {
    int cmflgs = 0, cmfsav = 0, ungw = 0, echoflag = 0;
    size_t bp = 0, pp = 0, np = 0;
    std::string cmdbuf, savbuf, hlpline, atmbuf, atxbuf, atmsave, cmplbuf;
};

struct CmdState {
    std::string cmdbuf;  // the command; its logical end is the string's end
    std::string savbuf;  // next command handed on by pushcmd
    std::string atmbuf;  // the current field
    std::string atxbuf;  // the preprocessed field
    std::string atmsave; // scratch for re-cutting the atom
    std::string cmplbuf; // file-name completion work
    std::string hlpline; // help listing line being built
    int hlpcount = 0;
    std::string prmshow; // prompt as last shown
    std::string prmtext; // prompt as set
    bool prompt_set = false;

    size_t bp = 0, pp = 0, np = 0;
    int cc = 0;
    int inword = 0;
    int cmflgs = -5;
    bool eol_read = false; // the command's line end has been read (set by gtword)
    bool input_ended = false; // the keyboard or pipe has reached its end
    bool eof_line_ended = false; // that end has already ended a last line
    bool toolong = false;     // the command overflowed the buffer and was dropped
    // Where the field that the parser found invalid begins (-1: none); set
    // by the field parsers, cleared by cmreset. Command retry keeps the
    // command up to there.
    long errfield = -1;
    // Keys the line editor handed back to be read next (the key that ended
    // the editing: Return, completion, help or recall).
    std::string pending;
    int cmfsav = 0;
    int ungw = 0;
    int echoflag = 0;
    int cmdmask = 127;
    int cmdquoting = 1;
    int escval = 0;

    // Command recall: rsize slots plus one that stays empty.
    int rsize = 10;
    std::vector<std::optional<std::string>> recall;
    int rlast = -1, rcur = -1;
    // Set by the command loop while it reads a command at the interactive
    // prompt: only such commands are kept for recall (never answers to
    // questions, which may be passwords).
    bool recall_store = false;

    std::vector<CmdSave> saved; // cmpush stack, at most 21

    // Tests feed keys and collect what is printed instead of the terminal.
    bool use_feed = false;
    std::string feed;
    size_t feed_pos = 0;
    std::string* sink = nullptr;
};
extern CmdState cmstate;

// ---- Output ---------------------------------------------------------------------

// Where messages and echo go: standard output, or standard error while
// standard output carries data (see msgfile).
void cmprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void cmputs(const std::string& s);
void cmflush();
void bleep();

// ---- Set-up and state -----------------------------------------------------------

int cmbufalloc();
int cmrecallsize(int n);
void cminit(int echo);
void cmreset();
void cmsetprompt(const std::string& text);
std::string cmgetprompt(size_t n = PROMPTL + 1);
void cmshowprompt(Preproc f);
void pushcmd();
int cmpush();
int cmpop();
int ungword();
int cmgetch();
// Reads and drops typed input up to the end of the current line (nothing
// when that line end has already been read).
void cmdiscardline();
// The bell and the message for a command longer than the buffer; the
// command is dropped whole by whoever read it.
void cmtoolong();
// True when typed characters are waiting to be read (typeahead).
bool cmtypeahead();

// ---- Field parsers --------------------------------------------------------------

int gtword();
int cmkey(KeyTable t, const char* h, const char* d, Preproc f);
int cmkey2(KeyTable t, const char* h, const char* d, const char* tokens, Preproc f);
int cmfld(const char* h, const char* d, std::string& p, Preproc f);
int cmtxt(const char* h, const char* d, std::string& p, Preproc f);
// The number must lie within lo..hi (the 16-bit range unless given).
int cmnum(const char* h, const char* d, int radix, int& n, Preproc f, long long lo = -32768,
          long long hi = 32767);
int cmifi(const char* h, const char* d, std::string& p, int& wild, Preproc f);
int cmifi2(const char* h, const char* d, std::string& p, int& wild, int dirflag, Preproc f);
// One existing file, named without wildcards: 0 with the name in p, or the
// code to return, after saying none_msg when no name was given (-9) or
// wild_msg for a wildcard (wild_code).
int cmifi1(const char* h, std::string& p, const char* none_msg, const char* wild_msg,
           int wild_code, Preproc f);
int cmofi(const char* h, const char* d, std::string& p, Preproc f);
int cmdir(const char* h, const char* d, std::string& p, Preproc f);
int cmcfm();

// ---- Helpers used elsewhere -----------------------------------------------------

int chknum(const char* s);
int xxesc(const char*& p);
int kwlookup(KeyTable t, std::string& word, int* index = nullptr);
int kwexact(KeyTable t, const std::string& word);
int addbuf(const std::string& text);
void setatom(const std::string& text);

// Help listing.
void hlpclear();
void hlpadd(const std::string& word);
void hlpflush();

// File-name expansion used by the file fields: the names matching a pattern
// ('*' and '?' in the last component), sorted. Too many: returns -1.
int cm_expand(const std::string& pattern, std::vector<std::string>& out);
bool cm_iswild(const std::string& s);
bool cm_isdir(const std::string& s);
// Like zchki: 0 or more readable regular file (its size), -1 missing,
// -2 not a regular file, -3 unreadable.
long long cm_chki(const std::string& name);

// Strip one pair of surrounding braces.
std::string brstrip(const std::string& s);
// "~" and "~/..." (and "~user/...") as the shell reads them: the home folder.
std::string tilde_expand(const std::string& s);

} // namespace lv
