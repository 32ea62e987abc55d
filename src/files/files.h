// The file layer: every file the program reads or writes goes through a
// small file number, and this layer keeps the stream behind it. It also owns
// the two 4096-byte buffers of the file being sent and the file being
// received, name conversion between local and transfer form, wildcard
// expansion, backup names, file dates in the attribute text form, free space
// and running system commands with their output or input on a file number.
//
// Results follow the program's convention: 0 or more success, negative
// failure, except where a comment says "0/1" (0 failure, 1 success).
// Sizes and offsets are 64-bit.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lv {

// File numbers.
enum : int {
    ZTERMFN = 0,   // the console; output: received data shown on the screen
    ZSTDFN = 1,    // standard input (input), standard output (output)
    ZINFN = 2,     // the file being sent, TRANSMIT file, REMOTE HOST output
    ZOUTFN = 3,    // the file being received
    ZDEBUGFN = 4,  // debug log
    ZTRANSFN = 5,  // transaction log
    ZPKTFN = 6,    // packet log
    ZSESSFN = 7,   // session log
    ZSYSFN = 8,    // system function; never opened for input
    ZREADFN = 9,   // OPEN READ / OPEN !READ
    ZWRITEFN = 10, // OPEN WRITE, OPEN APPEND / OPEN !WRITE
    ZSPAREFN = 11, // valid, unused
    ZNFILES = 12,
};

inline constexpr int ZBUFSIZ = 4096;   // size of the send and receive buffers
inline constexpr int ZMAXMATCH = 1000; // most names one wildcard expansion gives

// Output-file descriptor given to zopeno. Only disp changes what happens;
// type and fcharset are carried for the debug log.
enum : int {
    ZDISP_NEW = 0,    // create or truncate
    ZDISP_APPEND = 1, // append
    ZDISP_EXCL = 2,   // create only if the name does not exist yet (names made by znewn)
};
struct ZFcb {
    int recfm = 0;
    int type = 0;     // 0 text, 1 binary
    int fcharset = 0; // file character set
    int disp = ZDISP_NEW;
    // The name came from the other side: it is always a file name (never
    // the console or null shorthand) and only a regular file is opened.
    bool peer = false;
};

// One file number.
struct ZSlot {
    int fd = -1;          // -1: closed
    bool is_std = false;  // the process's standard input or output: never closed
    bool is_pipe = false; // a pipe to or from a command started by zxcmd
    bool reading = false; // that pipe carries the command's output to us
    pid_t pid = -1;       // that command (leader of its own process group)
    bool eof = false;     // end of file seen (reads)
    bool err = false;     // read or write error seen
    int pend = -1;        // a byte given back by the line reader, -1 none
    // Small buffer for the streams that are not read through zinbuf, so that
    // zgetch/zsinl do not make one system call per byte.
    std::vector<unsigned char> rbuf;
    size_t rpos = 0;
    std::vector<unsigned char> wbuf; // pending output of zchout/zputs (flushed by zputn/close)
};

struct ZDirEntry {
    std::string name;
    int64_t size = 0;
    time_t mtime = 0;
    bool isdir = false;
};
struct ZDirList {
    std::vector<ZDirEntry> entries;
    size_t pos = 0;
};

// The layer's process-wide state. A test may assign ZState{} to start over
// (after closing what it opened).
struct ZState {
    std::array<ZSlot, ZNFILES> fp{};

    // The file being sent: read through zinbuf. zinfn is the number it is
    // read from (ZINFN, or ZSTDFN when standard input is sent).
    std::array<unsigned char, ZBUFSIZ> zinbuf{};
    int zincount = 0; // bytes not yet taken
    int zinpos = 0;   // index of the next byte
    int zinfn = ZINFN;

    // The file being received: written through zoutbuf. zoutfn is the number
    // it goes to (ZOUTFN, or ZSTDFN/ZTERMFN for standard output or screen).
    std::array<unsigned char, ZBUFSIZ> zoutbuf{};
    int zoutcount = 0; // bytes held
    int zoutpos = 0;   // index of the next free byte
    int zoutfn = ZOUTFN;

    int64_t zinlength = -1; // size of the file last accepted by zchki
    std::string zlastname;  // name last accepted by zchki (at most 256 characters)

    // Wildcard expansion: names live in one string space, the list holds
    // offsets into it.
    std::string zstrspace;
    std::vector<size_t> zmatchlist;
    size_t zcursor = 0;
    int zmatchleft = 0;
    // Directory entries one expansion may read before it fails; 0 is no
    // limit. Fuzzing sets it so that a pattern cannot walk the machine.
    long zwalklimit = 0;

    int zxstatus = 0; // exit status of the last command collected by zclosf, -1 unknown

    // Every path must resolve inside the current directory, links
    // followed (a server that keeps its client in the served directory).
    bool confine = false;

    // -1 ask the file system; 0 or 1 force the answer of zisfat (tests).
    int fat_override = -1;
    // Programs used by zmailfile and zprintfile.
    std::string mail_program = "mail";
    std::string print_program = "lpr";
};
extern ZState zfs;

// ---- File numbers -------------------------------------------------------------

// -1 invalid number, 0 closed, 1 open.
int zisopen(int n);
// 0/1. ZSTDFN reads standard input (refused with "Terminal input not allowed"
// when it is a terminal); ZSYSFN always fails.
int zopeni(int n, const std::string& name);
// 0/1. ZTERMFN and ZSTDFN attach standard output; "con" is standard output
// and "nul" /dev/null, unless fcb says the name came from the peer. fcb may
// be null (create or truncate).
int zopeno(int n, const std::string& name, const ZFcb* fcb = nullptr);
// 0 not open or invalid, 1 closed, -1 a write or close failed. Closing the
// receive output (ZOUTFN) writes out zoutbuf first; when the received data
// went to standard output or the screen (zoutfn 1 or 0) and ZOUTFN itself is
// not open, zfclose(ZOUTFN) closes that number. Closing 0 or 1 only empties
// the slot; the process's standard streams stay open.
int zfclose(int n);
inline int zclose(int n) {
    return zfclose(n);
}
// 1 closed; for a pipe 1 if the command's completion was collected, else 0.
// A pipe closed before its command ended stops the command's process group.
int zclosf(int n);
// Command through the shell (text the local user typed). -1 invalid number;
// 0 failure (always for 0 and 1); 1 the command runs with its output readable
// (numbers 2 and 9) or its input writable (the others) on n. The command's
// standard error goes into the same pipe; a reading command's standard input
// is /dev/null.
int zxcmd(int n, const std::string& command);
// The same with an argument vector and no shell (for outside text).
int zxcmdv(int n, const std::vector<std::string>& argv);

// ---- Reading ------------------------------------------------------------------

// Refills zinbuf from zinfn: the first byte, -1 end of file, -2 read error.
int zinfill();
// Next byte of the file being sent (0..255), -1 end of file, -2 read error.
// Inline: the encoder takes every byte of the file through this.
inline int zminchar() {
    if (--zfs.zincount >= 0) return zfs.zinbuf[size_t(zfs.zinpos++)];
    return zinfill();
}
// For the input file: zminchar's result (also stored in c). Others: 0 with
// the byte in c, -1 at end of file (and at Ctrl-Z in text mode), -2 error.
int zgetch(int n, int& c);
inline int zchin(int n, int& c) {
    return zgetch(n, c);
}
// One line of n (CR LF, LF and a lone CR end lines; see the .cpp) of at most
// max characters. 0 line read, -1 end of file, failure or not open. A last
// line without a line end is returned with 0; -1 comes on the next call.
int zsinl(int n, std::string& line, int max);
// Position the file being sent at the byte offset; 0 positioned, -1 failure.
int zfseek(int64_t position);

// ---- Writing ------------------------------------------------------------------

// 0, or -1 on a write error.
int zchout(int n, int c);
// 0, -1 on failure or not open.
int zputs(int n, const std::string& s);
// s and "\n".
int zputln(int n, const std::string& s);
// Writes count bytes straight to the file (after what zchout/zputs left
// pending); count when all were written, else -1.
int64_t zputn(int n, const void* s, size_t count);
inline int zsout(int n, const std::string& s) {
    return zputs(n, s);
}
inline int zsoutl(int n, const std::string& s) {
    return zputln(n, s);
}
inline int64_t zsoutx(int n, const void* s, size_t count) {
    return zputn(n, s, count);
}
// Writes zoutbuf to the receive output; 0, -1 on failure.
int zoutdump();
// Stores one received byte in zoutbuf, writing the buffer out when full.
// Inline: the decoder stores every byte of the file being received through it.
inline int zmchout(unsigned char c) {
    zfs.zoutbuf[size_t(zfs.zoutpos++)] = c;
    if (++zfs.zoutcount >= ZBUFSIZ) return zoutdump();
    return 0;
}

// ---- Files and directories ----------------------------------------------------

// Size in bytes (64-bit), -1 does not exist, -2 not a regular file,
// -3 not readable. Sets zinlength and zlastname.
int64_t zchki(const std::string& name);
// 0 may be created, -1 no name or a directory.
int zchko(const std::string& name);
// 1 directory, 0 otherwise.
int isdir(const std::string& name);
// 0 deleted, -1 failure.
int zremove(const std::string& name);
inline int zdelet(const std::string& name) {
    return zremove(name);
}
// 0, -1 failure. Never replaces an existing file. A directory as new moves
// old into it under its last component.
int zrename(const std::string& oldname, const std::string& newname);
// Creates the directories of path (not its last component); 0, -1 failure.
int zmkdir(const std::string& path);
// 1 changed, 0 failure; empty means the home directory.
int zchdir(const std::string& dir);
// The current directory; empty on failure.
std::string zgtdir();
// HOME, or ".".
std::string zhomedir();
// There are no drives: 0 for a letter, -1 otherwise; nothing changes.
int zsetdrive(int letter);
// Free bytes on the file system of the current directory (all drive
// numbers); 0 when the query fails.
int64_t zdiskfree(int drive);
// 1 the file system holding name (its nearest existing directory) has room
// for length bytes (plus the existing file's size with overwrite/update).
int zchkspa(const std::string& name, int64_t length);
// Directory listing: false unless dir is an existing directory.
bool zdiropen(const std::string& dir, ZDirList& list);
const ZDirEntry* zdirnext(ZDirList& list);
void zdirclose(ZDirList& list);

// ---- Dates --------------------------------------------------------------------

// Modification time as "yyyymmdd hh:mm:ss", or "" when it cannot be had.
std::string zfcdat(const std::string& name);
// date is an attribute date "yyyymmdd hh:mm:ss" (local time). Mode 0 sets the
// file's modification time (0 set, -1 failure); mode 1 compares (1 the file
// is as new or newer, 0 older, -1 bad date or no file).
int zstime(const std::string& name, const std::string& date, int mode);

// ---- Names --------------------------------------------------------------------

// The part after a leading drive and the last '/' or '\'.
void zstrip(const std::string& name, std::string& result);
// Transfer form of a local name: "c:\dir\my.file.txt" -> "MY.FILEXTXT".
void zltor(const std::string& local, std::string& remote);
// Local form of a transfer name: trimmed, lower case, "NONAME" when empty,
// made acceptable to the file system.
void zrtol(const std::string& remote, std::string& local);
// Rewrites path into 8.3 components in place.
void zfatname(std::string& path);
// false when a component is longer than NAME_MAX, the path longer than
// PATH_MAX, it holds a control character, or (on a volume that keeps 8.3
// names) a component is not in 8.3 form. Never opens the name.
bool znamevalid(const std::string& name);
// Whether the volume holding path keeps 8.3 names only.
bool zisfat(const std::string& path);
// The last step of every name that arrives from the other side, after all
// its conversions: a leading drive and separators are dropped, '\' becomes
// '/', bytes below 32 and 127 become '_', and then the result must pass
// zpeerok. false: refuse the file.
bool zsafename(std::string& name);
// Whether a name may be written for the other side: relative, no "." or
// ".." component, no control character, no hidden (dot) file or directory,
// and not the initialisation file.
bool zpeerok(const std::string& name);
// A received name made local: with convert the transfer-name conversion
// (zrtol), then zsafename, then the file system's short form when it needs
// one, and zpeerok once more on the final result. false: refuse the file.
bool zpeername(const std::string& remote, bool convert, std::string& local);
// With zfs.confine: whether name (followed through its links, or its
// directory when it does not exist yet) stays inside the current
// directory. Always true without confinement.
bool zbeneath(const std::string& name);
// Opens name (open(2) flags) only when it resolves inside the current
// directory, links followed: openat2 with RESOLVE_BENEATH, or where that
// is missing the real path of its directory and no link as the last
// component. -1 with errno (EXDEV: it leads outside).
int zopen_beneath(const std::string& name, int flags, mode_t mode);
// What a file of this name is: 0 none, 1 regular file, 2 directory,
// 3 something else (device, FIFO, socket). Links are followed.
int zkind(const std::string& name);

// ---- Wildcards and backups ----------------------------------------------------

// 1 when spec holds '*' or '?'.
int zwild(const std::string& spec);
// Number of names found (in a stable order), 0 none, -1 too many or failure.
int zxpand(const std::string& spec);
// The number of names left before the call; when above 0 the next name is
// in buf, otherwise buf is emptied.
int znext(std::string& buf);
// The wildcard match of one name component (case-insensitive, '\' quotes,
// a leading '.' only matched by a leading '.').
bool zmatch(const std::string& pattern, const std::string& name);
// A backup name for name that names no existing file ("x.txt.~3~").
// 0 with the name in result, -1 when no free name was found.
int znewn(const std::string& name, std::string& result);

// ---- Commands -----------------------------------------------------------------

// Runs the user's command line through the shell and waits.
void zsystem(const std::string& command);
// As zsystem; an empty command starts an interactive shell. Returns 1.
int zshcmd(const std::string& command);
// Mails the file (subject: its name) to address, the one operand after
// "--"; 0, -1 when the address begins with '-' or is empty, or the mail
// program could not run or failed (why says which).
int zmailfile(const std::string& address, const std::string& name, std::string* why = nullptr);
// Prints the file with the options (split on blanks); 0, -1 when the print
// program could not run or failed (why says which).
int zprintfile(const std::string& options, const std::string& name, std::string* why = nullptr);
// The print options a peer may choose: "-#N" (1 to 99 copies) and "-o"
// followed by one of a few page-layout settings; everything else is left
// out and put into dropped.
std::string zprintsafe(const std::string& options, std::string* dropped = nullptr);

} // namespace lv
