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
    SLOT_SCREEN = 0,          // the console; output: received data shown on the screen
    SLOT_STDIO = 1,           // standard input (input), standard output (output)
    SLOT_SEND = 2,            // the file being sent, TRANSMIT file, REMOTE HOST output
    SLOT_RECEIVE = 3,         // the file being received
    SLOT_DEBUG_LOG = 4,       // debug log
    SLOT_TRANSACTION_LOG = 5, // transaction log
    SLOT_PACKET_LOG = 6,      // packet log
    SLOT_SESSION_LOG = 7,     // session log
    SLOT_SYSTEM = 8,          // system function; never opened for input
    SLOT_READ = 9,            // OPEN READ / OPEN !READ
    SLOT_WRITE = 10,          // OPEN WRITE, OPEN APPEND / OPEN !WRITE
    SLOT_SPARE = 11,          // valid, unused
    SLOT_COUNT = 12,
};

inline constexpr int FILE_BUFFER_SIZE = 4096;   // size of the send and receive buffers
inline constexpr int WILDCARD_MAX_NAMES = 1000; // most names one wildcard expansion gives

// Output-file descriptor given to file_open_output. Only disp changes what happens;
// type and file_charset are carried for the debug log.
enum : int {
    OUTPUT_NEW = 0,       // create or truncate
    OUTPUT_APPEND = 1,    // append
    OUTPUT_EXCLUSIVE = 2, // create only if the name does not exist yet (names made by backup_name)
};
struct OutputRequest {
    int record_format = 0;
    int type = 0;         // 0 text, 1 binary
    int file_charset = 0; // file character set
    int disp = OUTPUT_NEW;
    // The name came from the other side: it is always a file name (never
    // the console or null shorthand) and only a regular file is opened.
    bool peer = false;
};

// One file number.
struct FileSlot {
    int fd = -1;          // -1: closed
    bool is_std = false;  // the process's standard input or output: never closed
    bool is_pipe = false; // a pipe to or from a command started by file_run_command
    bool reading = false; // that pipe carries the command's output to us
    pid_t pid = -1;       // that command (leader of its own process group)
    bool eof = false;     // end of file seen (reads)
    bool err = false;     // read or write error seen
    int pend = -1;        // a byte given back by the line reader, -1 none
    // Small buffer for the streams that are not read through send_file_buffer, so that
    // file_read_char/file_read_line do not make one system call per byte.
    std::vector<unsigned char> rbuf;
    size_t rpos = 0;
    std::vector<unsigned char>
        wbuf; // pending output of file_write_char/file_write_string (flushed by file_write/close)
};

struct DirEntry {
    std::string name;
    int64_t size = 0;
    time_t mtime = 0;
    bool is_a_directory = false;
};
struct DirList {
    std::vector<DirEntry> entries;
    size_t pos = 0;
};

// The layer's process-wide state. A test may assign FileState{} to start over
// (after closing what it opened).
struct FileState {
    std::array<FileSlot, SLOT_COUNT> fp{};

    // The file being sent: read through send_file_buffer. send_slot is the number it is
    // read from (SLOT_SEND, or SLOT_STDIO when standard input is sent).
    std::array<unsigned char, FILE_BUFFER_SIZE> send_file_buffer{};
    int send_left = 0; // bytes not yet taken
    int send_pos = 0;  // index of the next byte
    int send_slot = SLOT_SEND;

    // The file being received: written through receive_file_buffer. receive_slot is the number
    // it goes to (SLOT_RECEIVE, or SLOT_STDIO/SLOT_SCREEN for standard output or screen).
    std::array<unsigned char, FILE_BUFFER_SIZE> receive_file_buffer{};
    int receive_count = 0; // bytes held
    int receive_pos = 0;   // index of the next free byte
    int receive_slot = SLOT_RECEIVE;

    int64_t checked_size = -1; // size of the file last accepted by file_check_input
    std::string checked_name;  // name last accepted by file_check_input (at most 256 characters)

    // Wildcard expansion: names live in one string space, the list holds
    // offsets into it.
    std::string match_names;
    std::vector<size_t> match_offsets;
    size_t match_cursor = 0;
    int matches_left = 0;
    // Directory entries one expansion may read before it fails; 0 is no
    // limit. Fuzzing sets it so that a pattern cannot walk the machine.
    long walk_limit = 0;

    int command_status =
        0; // exit status of the last command collected by file_close_command, -1 unknown

    // Every path must resolve inside the current directory, links
    // followed (a server that keeps its client in the served directory).
    bool confine = false;

    // Tests: open_beneath_no_links walks the components as it does on a
    // kernel without openat2.
    bool walk_without_openat2 = false;

    // -1 ask the file system; 0 or 1 force the answer of keeps_short_names (tests).
    int fat_override = -1;
    // Programs used by mail_file and print_file.
    std::string mail_program = "mail";
    std::string print_program = "lpr";
};
extern FileState file_layer;

// ---- File numbers -------------------------------------------------------------

// -1 invalid number, 0 closed, 1 open.
int file_is_open(int n);
// 0/1. SLOT_STDIO reads standard input (refused with "Terminal input not allowed"
// when it is a terminal); SLOT_SYSTEM always fails.
int file_open_input(int n, const std::string& name);
// 0/1. SLOT_SCREEN and SLOT_STDIO attach standard output; "con" is standard output
// and "nul" /dev/null, unless fcb says the name came from the peer. fcb may
// be null (create or truncate).
int file_open_output(int n, const std::string& name, const OutputRequest* fcb = nullptr);
// 0 not open or invalid, 1 closed, -1 a write or close failed. Closing the
// receive output (SLOT_RECEIVE) writes out receive_file_buffer first; when the received data
// went to standard output or the screen (receive_slot 1 or 0) and SLOT_RECEIVE itself is
// not open, file_close(SLOT_RECEIVE) closes that number. Closing 0 or 1 only empties
// the slot; the process's standard streams stay open.
int file_close(int n);
// 1 closed; for a pipe 1 if the command's completion was collected, else 0.
// A pipe closed before its command ended stops the command's process group.
int file_close_command(int n);
// Command through the shell (text the local user typed). -1 invalid number;
// 0 failure (always for 0 and 1); 1 the command runs with its output readable
// (numbers 2 and 9) or its input writable (the others) on n. The command's
// standard error goes into the same pipe; a reading command's standard input
// is /dev/null.
int file_run_command(int n, const std::string& command);
// The same with an argument vector and no shell (for outside text).
int file_run_program(int n, const std::vector<std::string>& argv);

// ---- Reading ------------------------------------------------------------------

// Refills send_file_buffer from send_slot: the first byte, -1 end of file, -2 read error.
int file_fill_send_buffer();
// Next byte of the file being sent (0..255), -1 end of file, -2 read error.
// Inline: the encoder takes every byte of the file through this.
inline int send_file_byte() {
    if (--file_layer.send_left >= 0)
        return file_layer.send_file_buffer[size_t(file_layer.send_pos++)];
    return file_fill_send_buffer();
}
// For the input file: send_file_byte's result (also stored in c). Others: 0 with
// the byte in c, -1 at end of file (and at Ctrl-Z in text mode), -2 error.
int file_read_char(int n, int& c);
// One line of n (CR LF, LF and a lone CR end lines; see the .cpp) of at most
// max characters. 0 line read, -1 end of file, failure or not open. A last
// line without a line end is returned with 0; -1 comes on the next call.
int file_read_line(int n, std::string& line, int max);
// Position the file being sent at the byte offset; 0 positioned, -1 failure.
int file_seek_send(int64_t position);

// ---- Writing ------------------------------------------------------------------

// 0, or -1 on a write error.
int file_write_char(int n, int c);
// 0, -1 on failure or not open.
int file_write_string(int n, const std::string& s);
// s and "\n".
int file_write_line(int n, const std::string& s);
// Writes count bytes straight to the file (after what file_write_char/file_write_string left
// pending); count when all were written, else -1.
int64_t file_write(int n, const void* s, size_t count);
// Writes receive_file_buffer to the receive output; 0, -1 on failure.
int file_flush_receive();
// Stores one received byte in receive_file_buffer, writing the buffer out when full.
// Inline: the decoder stores every byte of the file being received through it.
inline int receive_file_byte(unsigned char c) {
    file_layer.receive_file_buffer[size_t(file_layer.receive_pos++)] = c;
    if (++file_layer.receive_count >= FILE_BUFFER_SIZE) return file_flush_receive();
    return 0;
}

// ---- Files and directories ----------------------------------------------------

// Size in bytes (64-bit), -1 does not exist, -2 not a regular file,
// -3 not readable. Sets checked_size and checked_name.
int64_t file_check_input(const std::string& name);
// 0 may be created, -1 no name or a directory.
int file_check_output(const std::string& name);
// 1 directory, 0 otherwise.
int is_a_directory(const std::string& name);
// 0 deleted, -1 failure.
int file_remove(const std::string& name);
// 0, -1 failure. Never replaces an existing file. A directory as new moves
// old into it under its last component.
int file_rename(const std::string& oldname, const std::string& newname);
// Creates the directories of path (not its last component); 0, -1 failure.
int make_directories(const std::string& path);
// 1 changed, 0 failure; empty means the home directory.
int change_directory(const std::string& dir);
// The current directory; empty on failure.
std::string current_directory();
// HOME, or ".".
std::string home_directory();
// There are no drives: 0 for a letter, -1 otherwise; nothing changes.
int set_drive(int letter);
// Free bytes on the file system of the current directory (all drive
// numbers); 0 when the query fails.
int64_t disk_free(int drive);
// 1 the file system holding name (its nearest existing directory) has room
// for length bytes (plus the existing file's size with overwrite/update).
int file_has_room(const std::string& name, int64_t length);
// Directory listing: false unless dir is an existing directory.
bool dir_open(const std::string& dir, DirList& list);
const DirEntry* dir_next(DirList& list);
void dir_close(DirList& list);

// ---- Dates --------------------------------------------------------------------

// Modification time as "yyyymmdd hh:mm:ss", or "" when it cannot be had.
std::string file_date(const std::string& name);
// date is an attribute date "yyyymmdd hh:mm:ss" (local time). Mode 0 sets the
// file's modification time (0 set, -1 failure); mode 1 compares (1 the file
// is as new or newer, 0 older, -1 bad date or no file).
int file_stamp(const std::string& name, const std::string& date, int mode);

// ---- Names --------------------------------------------------------------------

// The part after a leading drive and the last '/' or '\'.
void strip_path(const std::string& name, std::string& result);
// Transfer form of a local name: "c:\dir\my.file.txt" -> "MY.FILEXTXT".
void name_to_transfer(const std::string& local, std::string& remote);
// Local form of a transfer name: trimmed, lower case, "NONAME" when empty,
// made acceptable to the file system.
void name_from_transfer(const std::string& remote, std::string& local);
// Rewrites path into 8.3 components in place.
void make_short_name(std::string& path);
// false when a component is longer than NAME_MAX, the path longer than
// PATH_MAX, it holds a control character, or (on a volume that keeps 8.3
// names) a component is not in 8.3 form. Never opens the name.
bool name_valid(const std::string& name);
// Whether the volume holding path keeps 8.3 names only.
bool keeps_short_names(const std::string& path);
// The last step of every name that arrives from the other side, after all
// its conversions: a leading drive and separators are dropped, '\' becomes
// '/', bytes below 32 and 127 become '_', and then the result must pass
// peer_name_ok. false: refuse the file.
bool make_peer_name_safe(std::string& name);
// Whether a name may be written for the other side: relative, no "." or
// ".." component, no control character, no hidden (dot) file or directory,
// and not the initialisation file.
bool peer_name_ok(const std::string& name);
// A received name made local: with convert the transfer-name conversion
// (name_from_transfer), then make_peer_name_safe, then the file system's short form when it needs
// one, and peer_name_ok once more on the final result. false: refuse the file.
bool peer_name_local(const std::string& remote, bool convert, std::string& local);
// With file_layer.confine: whether name (followed through its links, or its
// directory when it does not exist yet) stays inside the current
// directory. Always true without confinement.
bool stays_beneath(const std::string& name);
// Opens name (open(2) flags) only when it resolves inside the current
// directory, links followed: openat2 with RESOLVE_BENEATH, or where that
// is missing the real path of its directory and no link as the last
// component. -1 with errno (EXDEV: it leads outside).
int open_beneath(const std::string& name, int flags, mode_t mode);
// Opens name (open(2) flags) beneath the current directory without
// following a link anywhere in it, directories or last component: openat2
// with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or where the kernel lacks it
// a walk one component at a time with O_NOFOLLOW (which also refuses "."
// and ".."). -1 with errno: ELOOP a link in the way, EXDEV it leads out.
// Every name that comes from the peer is written through it.
int open_beneath_no_links(const std::string& name, int flags, mode_t mode);
// Whether a link stands in name: 0 none (or the name, or a directory of
// it, does not exist yet), 1 the last component is a link, 2 a directory
// on the way is one.
int link_in_path(const std::string& name);
// A local name the host gave in an APC (the name RECEIVE or GET stores
// under, a file SEND or REMOTE PRINT reads): it passes peer_name_ok and no
// part of it is a link.
bool host_name_ok(const std::string& name);
// What a file of this name is: 0 none, 1 regular file, 2 directory,
// 3 something else (device, FIFO, socket). Links are followed.
int file_kind(const std::string& name);

// ---- Wildcards and backups ----------------------------------------------------

// 1 when spec holds '*' or '?'.
int has_wildcards(const std::string& spec);
// Number of names found (in a stable order), 0 none, -1 too many or failure.
int wildcard_expand(const std::string& spec);
// The number of names left before the call; when above 0 the next name is
// in buf, otherwise buf is emptied.
int wildcard_next(std::string& buf);
// The wildcard match of one name component (case-insensitive, '\' quotes,
// a leading '.' only matched by a leading '.').
bool wildcard_match(const std::string& pattern, const std::string& name);
// A backup name for name that names no existing file ("x.txt.~3~").
// 0 with the name in result, -1 when no free name was found.
int backup_name(const std::string& name, std::string& result);

// ---- Commands -----------------------------------------------------------------

// Runs the user's command line through the shell and waits.
void run_system(const std::string& command);
// As run_system; an empty command starts an interactive shell. Returns 1.
int run_shell(const std::string& command);
// Mails the file (subject: its name) to address, the one operand after
// "--"; 0, -1 when the address begins with '-' or is empty, or the mail
// program could not run or failed (why says which).
int mail_file(const std::string& address, const std::string& name, std::string* why = nullptr);
// Prints the file with the options (split on blanks); 0, -1 when the print
// program could not run or failed (why says which).
int print_file(const std::string& options, const std::string& name, std::string* why = nullptr);
// The print options a peer may choose: "-#N" (1 to 99 copies) and "-o"
// followed by one of a few page-layout settings; everything else is left
// out and put into dropped.
std::string print_options_safe(const std::string& options, std::string* dropped = nullptr);

} // namespace lv
