// Questions about files and names: status, directories, free space, dates,
// name conversion between local and transfer form, the check of names that
// come from the other side, wildcard expansion and backup names.
//
// There are no drives on this system: a leading "X:" in a local name is
// ordinary text, and only '/' separates directories in local paths. The
// transfer-name conversions still drop a drive and accept '\', because
// those names come from other systems.
#include "files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/log.h"
#include "core/settings.h"

namespace lv {

namespace {

// Both slashes count here because names from other systems may use '\'; local paths themselves use
// only '/'.
bool is_sep(char c) {
    return c == '/' || c == '\\';
}
// True for a letter followed by ':', so "c:file" and "Z:" qualify but "1:x" and "c" do not.
bool has_drive(const std::string& s) {
    return s.size() >= 2 && s[1] == ':' &&
           ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}
// ASCII only: 'A' (65) plus 32 gives 'a' (97); every other byte passes through unchanged, and
// upper mirrors it.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}

// Every status query of the layer: an empty name is the root, a trailing
// '/' is dropped. Under confinement a name that leads outside the current
// directory does not exist.
bool stat_name(const std::string& name, struct stat& st) {
    // An empty name asks about the root directory.
    std::string s = name.empty() ? std::string("/") : name;
    // Strips trailing slashes but keeps a lone "/", so "dir//" becomes "dir".
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    // Names the kernel would refuse as too long are reported as absent before any call.
    if (s.size() >= PATH_MAX) return false;
    // Without confinement a plain stat follows links wherever they lead.
    if (!file_layer.confine) return ::stat(s.c_str(), &st) == 0;
    // An O_PATH descriptor needs no read permission and is enough for fstat, so confinement costs
    // no extra rights.
    int fd = open_beneath(s, O_PATH, 0);
    if (fd < 0) return false;
    bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    return ok;
}

// The directory part of a path ("." when it has none).
std::string dir_of(const std::string& name) {
    // "a/b" gives "a", "/a" gives "/", and "a" gives ".".
    size_t k = name.rfind('/');
    if (k == std::string::npos) return ".";
    return k == 0 ? std::string("/") : name.substr(0, k);
}

// Whether path's real location is the current directory or inside it.
bool real_inside(const std::string& path) {
    // realpath with a null buffer allocates its result, which is why both are freed below whatever
    // the outcome.
    char* here = ::realpath(".", nullptr);
    char* there = ::realpath(path.c_str(), nullptr);
    bool in = false;
    // A path that does not resolve, for example one that does not exist, counts as outside.
    if (here && there) {
        std::string h = here, t = there;
        in = t == h || h == "/" ||
             (t.size() > h.size() && t.compare(0, h.size(), h) == 0 && t[h.size()] == '/');
    }
    std::free(here);
    std::free(there);
    return in;
}

// The directory that holds name, or the nearest existing one above it.
std::string nearest_dir(const std::string& name) {
    // Starts at the parent of name: for "a/b/c" with "a" present but "a/b" absent the result is
    // "a"; a name without '/' gives ".".
    std::string d = name;
    for (;;) {
        while (d.size() > 1 && d.back() == '/')
            d.pop_back();
        size_t k = d.rfind('/');
        if (k == std::string::npos) return ".";
        d = k == 0 ? std::string("/") : d.substr(0, k);
        if (is_a_directory(d)) return d;
        if (d == "/") return d;
    }
}

int64_t free_bytes(const std::string& dir) {
    struct statvfs v {};
    if (::statvfs(dir.c_str(), &v) != 0) return 0;
    // The 128-bit product cannot overflow, and the clamp keeps the result in int64_t; a failed
    // statvfs reports no room at all.
    unsigned __int128 b = (unsigned __int128)v.f_bavail * v.f_frsize;
    return b > (unsigned __int128)INT64_MAX ? INT64_MAX : int64_t(b);
}

} // namespace

// ---- Files and directories ----------------------------------------------------

int open_beneath(const std::string& name, int flags, mode_t mode) {
    // RESOLVE_BENEATH refuses absolute names and any "..", or link, that would leave the current
    // directory, and RESOLVE_NO_MAGICLINKS refuses the /proc kind of link; both are reported as
    // errors rather than followed.
    open_how how{};
    // O_NOCTTY keeps an opened terminal from becoming the controlling one; O_PATH opens leave it
    // out.
    if (!(flags & O_PATH)) flags |= O_NOCTTY;
    how.flags = uint64_t(flags | O_CLOEXEC);
    // openat2 rejects a nonzero mode unless the file may be created.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        // Called through syscall, so no library wrapper is needed.
        long fd = ::syscall(SYS_openat2, AT_FDCWD, name.c_str(), &how, sizeof how);
        if (fd >= 0) return int(fd);
        // Interrupted or transiently failing resolutions are simply retried.
        if (errno == EINTR || errno == EAGAIN) continue;
        // Kernels without openat2 (or filters that refuse it) fall back.
        if (errno != ENOSYS && errno != EPERM) return -1;
        break;
    }
    // The fallback refuses absolute names and names whose directory really lies outside the
    // current one, with the same EXDEV openat2 uses for an escape.
    if (name.empty() || name[0] == '/' || !real_inside(dir_of(name))) {
        errno = EXDEV;
        return -1;
    }
    // O_NOFOLLOW makes a link as last component fail instead of being followed.
    return ::open(name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
}

namespace {

// The components of a relative name; false for an absolute name and for
// an empty, "." or ".." component.
bool plain_components(const std::string& name, std::vector<std::string>& parts) {
    // "a/b" gives {"a","b"}; "a//b", "a/" and "a/./b" are refused, since looping while i <= size
    // turns a trailing '/' into an empty last component.
    parts.clear();
    if (name.empty() || name[0] == '/') return false;
    size_t i = 0;
    while (i <= name.size()) {
        size_t j = name.find('/', i);
        if (j == std::string::npos) j = name.size();
        std::string c = name.substr(i, j - i);
        if (c.empty() || c == "." || c == "..") return false;
        parts.push_back(std::move(c));
        i = j + 1;
    }
    return true;
}

// A descriptor closed when it goes (AT_FDCWD is never closed).
struct DirFd {
    // AT_FDCWD is negative, so the destructor's test leaves it open.
    int fd = AT_FDCWD;
    ~DirFd() {
        if (fd >= 0) ::close(fd);
    }
};

// errno for a failed open of part in dir: ELOOP when part is a link.
void link_errno(int dir, const std::string& part) {
    // errno is saved first because fstatat below may overwrite it.
    int e = errno;
    struct stat st {};
    errno = ::fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)
                ? ELOOP
                : e;
}

// The walk for kernels without openat2: one component at a time, each
// directory opened without following a link.
int open_walk_no_links(const std::string& name, int flags, mode_t mode) {
    // The same EXDEV refusal as open_beneath covers absolute names and "." or ".." components.
    std::vector<std::string> parts;
    if (!plain_components(name, parts)) {
        errno = EXDEV;
        return -1;
    }
    DirFd dir;
    // Every component but the last must be a real directory; with O_NOFOLLOW a link there fails
    // the open and link_errno turns that into ELOOP.
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
        int next =
            ::openat(dir.fd, parts[k].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            link_errno(dir.fd, parts[k]);
            return -1;
        }
        struct stat st {};
        // Confirms the descriptor really is a directory before the walk descends into it.
        if (::fstat(next, &st) != 0 || !S_ISDIR(st.st_mode)) {
            ::close(next);
            errno = ELOOP;
            return -1;
        }
        // The previous level is closed by hand; DirFd closes whichever is current on every return.
        if (dir.fd >= 0) ::close(dir.fd);
        dir.fd = next;
    }
    // Only the last component gets the caller's flags and mode.
    int fd = ::openat(dir.fd, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        link_errno(dir.fd, parts.back());
        return -1;
    }
    // With O_PATH the link itself would have been opened.
    struct stat st {};
    // O_PATH together with O_NOFOLLOW succeeds on a link and returns the link itself, so it is
    // refused here.
    if ((flags & O_PATH) && ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
        ::close(fd);
        errno = ELOOP;
        return -1;
    }
    return fd;
}

} // namespace

// Unlike open_beneath, RESOLVE_NO_SYMLINKS refuses a link anywhere in the name, not only one that
// leads outside; the walk_without_openat2 setting skips straight to the component walk.
int open_beneath_no_links(const std::string& name, int flags, mode_t mode) {
    if (!(flags & O_PATH)) flags |= O_NOCTTY;
    if (!file_layer.walk_without_openat2) {
        open_how how{};
        how.flags = uint64_t(flags | O_CLOEXEC);
        how.mode = (flags & O_CREAT) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        for (;;) {
            long fd = ::syscall(SYS_openat2, AT_FDCWD, name.c_str(), &how, sizeof how);
            if (fd >= 0) return int(fd);
            if (errno == EINTR || errno == EAGAIN) continue;
            if (errno != ENOSYS && errno != EPERM) return -1;
            break;
        }
    }
    // The walk is restarted from the top when interrupted.
    for (;;) {
        int fd = open_walk_no_links(name, flags, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// Returns 0 when no component is a link, 1 when only the last one is and 2 when a directory on the
// way is; "/a/b" checks "/a" then "/a/b", and a trailing slash does not count as a further
// component.
int link_in_path(const std::string& name) {
    std::string part;
    size_t i = 0;
    while (i < name.size()) {
        size_t j = name.find('/', i == 0 && name[0] == '/' ? 1 : i);
        if (j == std::string::npos) j = name.size();
        part = name.substr(0, j);
        struct stat st {};
        // What is not there yet is no link; nothing below it can be one.
        if (::lstat(part.c_str(), &st) != 0) return 0;
        // Only slashes after the current component mean it is the last one.
        bool last = name.find_first_not_of('/', j) == std::string::npos;
        if (S_ISLNK(st.st_mode)) return last ? 1 : 2;
        i = j + 1;
    }
    return 0;
}

bool host_name_ok(const std::string& name) {
    // Both the peer rules and the absence of links anywhere in the name are required.
    return peer_name_ok(name) && link_in_path(name) == 0;
}

// For a name that does not exist yet, climbs to the nearest existing parent: "a/b/new" is accepted
// when "a/b" opens beneath the current directory.
bool stays_beneath(const std::string& name) {
    if (!file_layer.confine) return true;
    std::string s = name;
    for (;;) {
        int fd = open_beneath(s, O_PATH, 0);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        // Any error other than absence, such as EXDEV for an escape, is a refusal.
        if (errno != ENOENT) return false;
        // A name not there yet: what would hold it must be inside. A link
        // that leads nowhere is no such name.
        struct stat st {};
        if (::lstat(s.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
        // Reaching "." without success means nothing on the way could be opened.
        if (s == ".") return false;
        s = dir_of(s);
    }
}

// 0 when there is no status, 1 for a regular file, 2 for a directory and 3 for anything else.
int file_kind(const std::string& name) {
    struct stat st {};
    if (!stat_name(name, st)) return 0;
    if (S_ISREG(st.st_mode)) return 1;
    return S_ISDIR(st.st_mode) ? 2 : 3;
}

// Returns the size of a readable regular file and remembers it with the name in file_layer; -1 no
// status, -2 not a regular file, -3 not readable.
int64_t file_check_input(const std::string& name) {
    struct stat st {};
    if (!stat_name(name, st)) {
        debug(LOG_LABEL_TEXT_NUMBER, "zchki stat fails", name.c_str(), errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        debug(LOG_LABEL_TEXT_NUMBER, "zchki skipping:", name.c_str(), 0);
        return -2;
    }
    // AT_EACCESS checks with the effective ids, the ones an open would use.
    if (::faccessat(AT_FDCWD, name.c_str(), R_OK, AT_EACCESS) != 0) {
        debug(LOG_LABEL_TEXT_NUMBER, "zchki access fails", name.c_str(), errno);
        return -3;
    }
    file_layer.checked_size = int64_t(st.st_size);
    file_layer.checked_name = name;
    debug(LOG_LABEL_TEXT_NUMBER, "zchki stat ok:", name.c_str(), long(st.st_size));
    // A negative size is reported as 0, leaving the negative codes for the failures.
    return file_layer.checked_size < 0 ? 0 : file_layer.checked_size;
}

int file_check_output(const std::string& name) {
    // Only an empty name or an existing directory is refused as output.
    if (name.empty() || is_a_directory(name)) return -1;
    return 0;
}

int is_a_directory(const std::string& name) {
    // Unlike stat_name, an empty name here is not the root.
    if (name.empty()) return 0;
    struct stat st {};
    return stat_name(name, st) && S_ISDIR(st.st_mode) ? 1 : 0;
}

int file_remove(const std::string& name) {
    debug(LOG_LABEL_TEXT, "zremove", name.c_str(), 0);
    // unlink removes no directories, so those always fail.
    return ::unlink(name.c_str()) == 0 ? 0 : -1;
}

int file_rename(const std::string& oldname, const std::string& newname) {
    std::string target = newname;
    // Moving into a directory keeps the base name: "x/notes.txt" to "dir" becomes "dir/notes.txt".
    if (is_a_directory(newname)) {
        std::string base;
        strip_path(oldname, base);
        if (!target.empty() && !is_sep(target.back())) target += '/';
        target += base;
    }
    debug(LOG_LABEL_TEXT, "zrename", target.c_str(), 0);
    // Never replaces the target: a backup must not destroy an older file.
    if (::renameat2(AT_FDCWD, oldname.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // These errors mean the kernel or file system lacks RENAME_NOREPLACE; any other failure is
    // final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    // link fails with EEXIST when the target exists, so this path cannot replace it either.
    if (::link(oldname.c_str(), target.c_str()) == 0)
        return ::unlink(oldname.c_str()) == 0 ? 0 : -1;
    if (errno == EEXIST) return -1;
    struct stat st {};
    // The plain rename, which would replace, runs only when lstat reports the target absent; any
    // other lstat outcome refuses.
    if (::lstat(target.c_str(), &st) == 0 || errno != ENOENT) return -1;
    return ::rename(oldname.c_str(), target.c_str()) == 0 ? 0 : -1;
}

// Creates each directory before a '/', never the last component: "a/b/c" makes "a" and "a/b",
// while "a/b/" makes "a/b" too.
int make_directories(const std::string& path) {
    if (path.empty() || path.size() >= PATH_MAX) return -1;
    // Starting at 1 skips the leading '/' of an absolute path.
    for (size_t i = 1; i < path.size(); i++) {
        if (path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (is_a_directory(part)) continue;
        // A mkdir that fails because the directory now exists still counts as success.
        if (::mkdir(part.c_str(), 0777) != 0 && !is_a_directory(part)) {
            debug(LOG_LABEL_TEXT, "zmkdir failed", part.c_str(), 0);
            return -1;
        }
    }
    return 0;
}

int change_directory(const std::string& dir) {
    // An empty argument means the home directory; returns 1 on success and 0 otherwise.
    std::string d = dir.empty() ? home_directory() : dir;
    if (::chdir(d.c_str()) == 0) return 1;
    std::string l = d;
    for (char& c : l)
        c = lower(c);
    // A lowercased second attempt is made only when lowercasing changed something.
    return l != d && ::chdir(l.c_str()) == 0 ? 1 : 0;
}

std::string current_directory() {
    // getcwd with a null buffer and size 0 allocates a buffer of the needed size; failure gives an
    // empty string.
    char* p = ::getcwd(nullptr, 0);
    if (!p) return "";
    std::string s = p;
    std::free(p);
    return s;
}

std::string home_directory() {
    const char* h = std::getenv("HOME");
    // Without HOME the current directory stands in.
    return h ? std::string(h) : std::string(".");
}

int set_drive(int letter) {
    // With no drives, any letter is accepted as a no-op and anything else is -1.
    return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z') ? 0 : -1;
}

int64_t disk_free(int) {
    // The drive argument is ignored; the space is that of the current directory's file system.
    return free_bytes(".");
}

int file_has_room(const std::string& name, int64_t length) {
    // Space is measured where the file will be: the directory itself, or the nearest existing one
    // above the name.
    int64_t room = free_bytes(is_a_directory(name) ? name : nearest_dir(name));
    // Example: 100 bytes free and an existing file of 40 give 140 of room, so a 130-byte transfer
    // fits.
    if (settings.collision_action == 1 || settings.collision_action == 6) {
        // The existing file is replaced, so its space counts as free.
        struct stat st {};
        // The comparison with INT64_MAX minus the size keeps the sum from overflowing.
        if (stat_name(name, st) && S_ISREG(st.st_mode) && room < INT64_MAX - st.st_size)
            room += st.st_size;
    }
    debug(LOG_LABEL_NUMBER, "zchkspa room", "", long(room));
    return room >= length ? 1 : 0;
}

bool dir_open(const std::string& dir, DirList& list) {
    // Any earlier listing is discarded first, so a failed open leaves an empty list.
    list = DirList{};
    if (!is_a_directory(dir)) return false;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    std::string prefix = dir;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    while (dirent* e = ::readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        DirEntry ent;
        ent.name = e->d_name;
        struct stat st {};
        std::string full = prefix + ent.name;
        // stat_name follows links (within confinement); when it fails lstat still gives the link's
        // own size and time, and if both fail the entry keeps default values.
        if (stat_name(full, st) || ::lstat(full.c_str(), &st) == 0) {
            ent.size = int64_t(st.st_size);
            ent.mtime = st.st_mtime;
            ent.is_a_directory = S_ISDIR(st.st_mode);
        }
        list.entries.push_back(std::move(ent));
    }
    ::closedir(d);
    // Directories yield their entries in no particular order; callers get
    // the same order every time.
    std::sort(list.entries.begin(), list.entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return true;
}

const DirEntry* dir_next(DirList& list) {
    if (list.pos >= list.entries.size()) return nullptr;
    // The pointer stays valid until the list is reset or reopened.
    return &list.entries[list.pos++];
}

void dir_close(DirList& list) {
    list = DirList{};
}

// ---- Dates --------------------------------------------------------------------

std::string file_date(const std::string& name) {
    // The date has 17 characters: four-digit year, two-digit month and day, a blank, then
    // hh:mm:ss; any failure gives an empty string.
    struct stat st {};
    if (!stat_name(name, st)) return "";
    std::tm tm{};
    time_t t = st.st_mtime;
    if (!::localtime_r(&t, &tm)) return "";
    int year = tm.tm_year + 1900;
    // The range checks keep every field to its width, so the printed text is exactly 17
    // characters.
    if (year < 0 || year > 9999 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 0 ||
        tm.tm_mday > 31 || tm.tm_hour < 0 || tm.tm_hour > 23 || tm.tm_min < 0 || tm.tm_min > 59)
        return "";
    // A leap second (60) is written as 00 rather than widening the field.
    int sec = tm.tm_sec < 0 || tm.tm_sec > 59 ? 0 : tm.tm_sec;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d %02d:%02d:%02d", year, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, sec);
    return std::string(buf).substr(0, 17);
}

// Mode 0 sets the modification time to date; mode 1 returns 1 when the file is at least as new as
// date and 0 when older; -1 for a malformed date, a missing file or another mode.
int file_stamp(const std::string& name, const std::string& date, int mode) {
    const std::string& d = date;
    // The layout is fixed: a blank at 8, colons at 11 and 14, digits everywhere else.
    if (d.size() != 17 || d[8] != ' ' || d[11] != ':' || d[14] != ':') return -1;
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 12, 13, 15, 16})
        if (d[size_t(i)] < '0' || d[size_t(i)] > '9') return -1;
    auto num = [&](int at, int len) {
        return std::atoi(d.substr(size_t(at), size_t(len)).c_str());
    };
    int year = num(0, 4), mon = num(4, 2), day = num(6, 2);
    int hour = num(9, 2), min = num(12, 2), sec = num(15, 2);
    if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 59) return -1;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    // With tm_isdst -1, mktime applies whatever daylight-saving rule holds at that moment.
    tm.tm_isdst = -1; // the local rules decide daylight-saving time
    time_t t = std::mktime(&tm);
    // mktime returns -1 for failure, but -1 is also a real time on the last day before the epoch,
    // so that day is let through.
    if (t == time_t(-1) && !(year == 1969 && mon == 12 && day == 31)) return -1;
    struct stat st {};
    if (!stat_name(name, st)) return -1;
    if (mode == 0) {
        struct timespec ts[2];
        ts[0].tv_sec = 0;
        // UTIME_OMIT leaves the access time as it is.
        ts[0].tv_nsec = UTIME_OMIT;
        ts[1].tv_sec = t;
        ts[1].tv_nsec = 0;
        return ::utimensat(AT_FDCWD, name.c_str(), ts, 0) == 0 ? 0 : -1;
    }
    if (mode != 1) return -1;
    time_t ft = st.st_mtime;
    // Some file systems keep even seconds only.
    if (ft % 2 == 0 && t == ft + 1) t--;
    return ft >= t ? 1 : 0;
}

// ---- Names --------------------------------------------------------------------

void strip_path(const std::string& name, std::string& result) {
    // The drive and everything up to the last '/' or '\' go: "c:\dir\a.txt" and "c:a.txt" both
    // give "a.txt", and "dir/" gives "".
    size_t start = has_drive(name) ? 2 : 0;
    size_t k = name.find_last_of("/\\");
    if (k != std::string::npos && k >= start) start = k + 1;
    result = name.substr(start);
}

// Example: "notes.tar.gz" becomes "NOTES.TARXGZ" and ".profile" becomes "X.PROFILE"; '~' and '#'
// always become 'X'.
void name_to_transfer(const std::string& local, std::string& remote) {
    std::string base;
    strip_path(local, base);
    std::string r;
    bool dot = false;
    for (char c : base) {
        if (c == '~' || c == '#')
            c = 'X';
        else if (c == '.') {
            // Only the first '.' survives; every later one becomes 'X'.
            if (dot) c = 'X';
            dot = true;
        } else
            c = upper(c);
        r += c;
    }
    // A leading dot would make a hidden name on the receiving side, so an 'X' goes in front.
    if (!r.empty() && r[0] == '.') r.insert(r.begin(), 'X');
    remote = r;
}

void name_from_transfer(const std::string& remote, std::string& local) {
    std::string r;
    bool seen = false;
    for (char c : remote) {
        // At most 256 characters are taken; leading blanks and control bytes are skipped and
        // trailing ones removed below.
        if (r.size() >= 256) break;
        if (!seen && static_cast<unsigned char>(c) <= 32) continue;
        seen = true;
        r += lower(c);
    }
    while (!r.empty() && static_cast<unsigned char>(r.back()) <= 32)
        r.pop_back();
    // A name that is empty after trimming becomes "NONAME".
    if (r.empty()) r = "NONAME";
    if (!name_valid(r)) make_short_name(r);
    local = r;
}

// Example: "report.final.txt" has every '.' turned into '_' and splits at the last one, giving
// "report_f.txt"; without a dot "long_filename" splits at its last '_' and becomes "long.fil".
void make_short_name(std::string& path) {
    std::string out;
    size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        out += '/';
        i = 1;
    }
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string c = path.substr(i, j - i);
        long split = -1;
        for (size_t k = 0; k < c.size(); k++)
            if (c[k] == '.') {
                c[k] = '_';
                split = long(k);
            }
        if (split < 0) {
            size_t u = c.rfind('_');
            if (u != std::string::npos) split = long(u);
        }
        long after = split < 0 ? 0 : long(c.size()) - split - 1;
        // The split is used when the extension fits in three characters, or when the component is
        // too long and more than three characters precede it; otherwise the component is only cut
        // to eight.
        if (split > 0 && (after <= 3 || (c.size() > 8 && split > 3))) {
            c = c.substr(0, size_t(std::min(split, 8L))) + "." + c.substr(size_t(split + 1), 3);
        } else {
            // A lone "." became "_" above and is restored.
            if (c.size() == 1 && split == 0) c = ".";
            if (c.size() > 8) c.resize(8);
        }
        out += c;
        if (j < path.size()) out += '/';
        i = j + 1;
    }
    for (char& c : out)
        if (std::strchr(":;,=+\"[]<>| \t", c) && c != '\0') c = '_';
    path = out;
}

namespace {

// A component in 8.3 form: at most 8 characters, optionally a '.' and at
// most 3 more, none of the characters such volumes refuse.
bool in_8_3_form(const std::string& c) {
    if (c == "." || c == "..") return true;
    size_t dot = c.find('.');
    std::string stem = c.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : c.substr(dot + 1);
    // More than one dot, an empty stem, a stem over eight or an extension over three characters
    // all fail.
    if (stem.empty() || stem.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos)
        return false;
    for (char ch : c)
        if (std::strchr(":;,=+\"[]<>| \t*?\\", ch) && ch != '\0') return false;
    return true;
}

} // namespace

bool name_valid(const std::string& name) {
    // Control bytes and DEL are refused in every name, before the component checks.
    if (name.empty() || name.size() >= PATH_MAX) return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 32 || c == 127) return false;
    // The 8.3 rule is decided once for the whole name, from the file system where it would live.
    bool fat = keeps_short_names(name);
    size_t i = 0;
    while (i <= name.size()) {
        size_t j = name.find('/', i);
        if (j == std::string::npos) j = name.size();
        std::string c = name.substr(i, j - i);
        if (c.size() > NAME_MAX) return false;
        // Empty components, as from "a//b" or a trailing '/', skip the 8.3 check.
        if (fat && !c.empty() && !in_8_3_form(c)) return false;
        i = j + 1;
    }
    return true;
}

bool keeps_short_names(const std::string& path) {
    // A non-negative fat_override decides without asking the file system.
    if (file_layer.fat_override >= 0) return file_layer.fat_override != 0;
    std::string d = is_a_directory(path) ? path : nearest_dir(path);
    struct statfs f {};
    if (::statfs(d.c_str(), &f) != 0) return false;
    // A maximum name length of at most 12, the eight characters, dot and three of an 8.3 name,
    // marks such a volume.
    return f.f_namelen > 0 && f.f_namelen <= 12;
}

bool peer_name_ok(const std::string& name) {
    // Absolute names are refused outright; names with control bytes or DEL too.
    if (name.empty() || name[0] == '/') return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 32 || c == 127) return false;
    size_t i = 0;
    std::string c;
    while (i <= name.size()) {
        size_t j = name.find('/', i);
        if (j == std::string::npos) j = name.size();
        c = name.substr(i, j - i);
        // Empty, ".", "..", and every hidden file or directory (the
        // shell's start-up files, a key directory) are not the peer's to make.
        if (c.empty() || c[0] == '.') return false;
        i = j + 1;
    }
    // c still holds the last component, which is compared without regard to case against one
    // reserved file name.
    std::string last;
    for (char ch : c)
        last += lower(ch);
    return last != "lorvet.ini";
}

bool make_peer_name_safe(std::string& name) {
    // Drops a drive prefix, turns '\' into '/' and control bytes into '_'.
    std::string s = has_drive(name) ? name.substr(2) : name;
    for (char& c : s) {
        if (c == '\\')
            c = '/';
        else if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = '_';
    }
    std::string out;
    size_t i = 0;
    // Empty components vanish: "/a//b/" becomes "a/b", which also makes the name relative.
    while (i < s.size()) {
        size_t j = s.find('/', i);
        if (j == std::string::npos) j = s.size();
        std::string c = s.substr(i, j - i);
        if (!c.empty()) {
            if (!out.empty()) out += '/';
            out += c;
        }
        i = j + 1;
    }
    if (out.empty()) out = "NONAME";
    name = out;
    // Cleaning does not remove "." or ".." components; the final check still refuses those.
    if (peer_name_ok(name)) return true;
    debug(LOG_LABEL_TEXT, "zsafename refused", name.c_str(), 0);
    return false;
}

bool peer_name_local(const std::string& remote, bool convert, std::string& local) {
    std::string s = remote;
    if (convert) {
        std::string l;
        name_from_transfer(s, l);
        s = l;
    }
    if (!make_peer_name_safe(s)) return false;
    // The short form may change the name, which is why peer_name_ok runs again afterwards.
    if (!name_valid(s)) make_short_name(s);
    // The check stands last: no conversion may come after it.
    if (!peer_name_ok(s)) return false;
    local = s;
    return true;
}

// ---- Wildcards ----------------------------------------------------------------

int has_wildcards(const std::string& spec) {
    // Only '*' and '?' count; a '\' alone does not make a pattern.
    return spec.find_first_of("*?") != std::string::npos ? 1 : 0;
}

bool wildcard_match(const std::string& pat, const std::string& name) {
    // Hidden names match only patterns that begin with '.', so "*" skips ".profile".
    if (!name.empty() && name[0] == '.' && (pat.empty() || pat[0] != '.')) return false;
    size_t p = 0, s = 0;
    // rp and rs remember the pattern position after the last '*' and the name position it has
    // swallowed up to; only this single point is backtracked.
    size_t rp = std::string::npos, rs = 0;
    bool quoted = false; // the last difference was resolved by a '\'
    // Reading past the end yields '\0', which lets both ends be compared like characters.
    auto at = [](const std::string& x, size_t i) { return i < x.size() ? x[i] : '\0'; };
    for (;;) {
        char pc = at(pat, p), sc = at(name, s);
        // Characters match without regard to case; when both reach their end the match is
        // complete.
        if (lower(pc) == lower(sc)) {
            if (sc == '\0') return true;
            p++;
            s++;
            continue;
        }
        // Resume after the last '*' with the name one character further on.
        auto retry = [&] {
            // Fails when there was no '*' or it has already swallowed the whole name.
            if (rp == std::string::npos || rs >= name.size()) return false;
            p = rp;
            s = ++rs;
            quoted = false;
            return true;
        };
        if (pc == '\\' && !quoted) {
            quoted = true;
            // The escaped character must match exactly, with case, and the '\' works only once per
            // difference.
            if (at(pat, p + 1) == sc && sc != '\0') {
                p += 2;
                s++;
            } else if (!retry()) {
                return false;
            }
            continue;
        }
        quoted = false;
        if (pc == '?' && sc != '\0') {
            p++;
            s++;
        } else if (pc == '*') {
            p++;
            rp = p;
            rs = s;
        } else if (!retry()) {
            return false;
        }
    }
}

namespace {

// The expansion walk: names go into file_layer.match_names, their offsets into
// file_layer.match_offsets; count becomes -1 at the first failure and the walk stops.
struct Walk {
    std::vector<std::string> components;
    int count = 0;
    long entries = 0;
};

void add_match(Walk& w, std::string path) {
    // The "./" that relative walks start with is removed from results.
    if (path.rfind("./", 0) == 0) path.erase(0, 2);
    if (w.count + 1 > WILDCARD_MAX_NAMES) {
        debug(LOG_LABEL, "fgen: too many names", "", 0);
        w.count = -1;
        return;
    }
    // All names share one string, each ended by '\0', with its start recorded in match_offsets.
    file_layer.match_offsets.push_back(file_layer.match_names.size());
    file_layer.match_names += path;
    file_layer.match_names += '\0';
    w.count++;
}

// path always ends in '/'; only components with wildcards list a directory, and a literal
// component only has to exist.
void walk_pattern(Walk& w, size_t k, const std::string& path) {
    if (w.count < 0) return;
    if (k == w.components.size()) {
        std::string p = path;
        if (p.size() > 1 && p.back() == '/') p.pop_back();
        add_match(w, p);
        return;
    }
    const std::string& c = w.components[k];
    if (has_wildcards(c)) {
        DirList list;
        if (!dir_open(path, list)) return;
        while (const DirEntry* e = dir_next(list)) {
            if (w.count < 0) return;
            if (file_layer.walk_limit > 0 && ++w.entries > file_layer.walk_limit) {
                w.count = -1;
                return;
            }
            if (wildcard_match(c, e->name)) walk_pattern(w, k + 1, path + e->name + "/");
        }
        return;
    }
    std::string p = path + c;
    struct stat st {};
    if (!stat_name(p, st)) return;
    walk_pattern(w, k + 1, p + "/");
}

int expand_pattern(const std::string& pattern) {
    Walk w;
    size_t i = 0;
    // Repeated slashes collapse, so "a//b" yields the components "a" and "b".
    while (i < pattern.size()) {
        while (i < pattern.size() && pattern[i] == '/')
            i++;
        size_t j = pattern.find('/', i);
        if (j == std::string::npos) j = pattern.size();
        if (j > i) w.components.push_back(pattern.substr(i, j - i));
        i = j;
    }
    file_layer.match_offsets.clear();
    file_layer.match_names.clear();
    file_layer.match_cursor = 0;
    std::string start = !pattern.empty() && pattern[0] == '/' ? "/" : "./";
    // An empty pattern yields no names, while "/" yields "/".
    if (w.components.empty()) {
        if (start == "/") add_match(w, "/");
        return w.count;
    }
    walk_pattern(w, 0, start);
    // On failure partial results are discarded and -1 is returned.
    if (w.count < 0) {
        file_layer.match_offsets.clear();
        file_layer.match_names.clear();
    }
    return w.count;
}

} // namespace

int wildcard_expand(const std::string& spec) {
    debug(LOG_LABEL_TEXT, "zxpand", spec.c_str(), 0);
    int r = expand_pattern(spec);
    // The converted name is tried only when nothing was found, not after a failure.
    if (r == 0) {
        // Names from other systems may differ from ours in case and blanks.
        std::string local;
        name_from_transfer(spec, local);
        if (local != spec) r = expand_pattern(local);
    }
    file_layer.match_cursor = 0;
    file_layer.matches_left = r;
    debug(LOG_LABEL_NUMBER, "zxpand found", "", r);
    return r;
}

int wildcard_next(std::string& buf) {
    if (file_layer.matches_left > 0 && file_layer.match_cursor < file_layer.match_offsets.size()) {
        // Each call hands out the next name in the order found.
        buf = file_layer.match_names.c_str() + file_layer.match_offsets[file_layer.match_cursor++];
    } else {
        buf.clear();
    }
    // The count before the decrement is returned: with two names the calls return 2 and 1 with
    // names, then 0 with an empty buffer.
    return file_layer.matches_left--;
}

// ---- Backup names -------------------------------------------------------------

namespace {

bool exists(const std::string& p) {
    struct stat st {};
    // Any failure other than ENOENT, a permission error for instance, counts as existing, so such
    // a name is never chosen.
    return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

// Highest n among the names "<base>.~n~" in dir (base taken literally, so
// wildcard characters in it are just characters). Numbers too long to be
// backup numbers count as the largest possible.
int64_t highest_backup(const std::string& dir, const std::string& base) {
    int64_t best = 0;
    DirList list;
    if (!dir_open(dir, list)) return 0;
    std::string prefix = base + ".~";
    while (const DirEntry* e = dir_next(list)) {
        const std::string& n = e->name;
        // Needs at least one digit and the closing '~' after the prefix.
        if (n.size() < prefix.size() + 2 || n.compare(0, prefix.size(), prefix) != 0 ||
            n.back() != '~')
            continue;
        std::string digits = n.substr(prefix.size(), n.size() - prefix.size() - 1);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        // The oversized value leaves no free number up to 9999, so backup_name goes straight to
        // its fixed name.
        int64_t v = digits.size() > 9 ? INT64_MAX / 2 : std::atoll(digits.c_str());
        best = std::max(best, v);
    }
    return best;
}

// The short form for volumes that keep 8.3 names: "notes.txt" -> "notes001.txt".
int short_backup_name(const std::string& dirpart, const std::string& comp, std::string& result) {
    // The stem is the first five characters before any dot, padded with '0', and rest keeps the
    // first dot onward: "ab" gives "ab000" and then "ab000001".
    size_t dot = comp.find('.');
    std::string stem = comp.substr(0, std::min(dot, size_t(5)));
    while (stem.size() < 5)
        stem += '0';
    std::string rest = dot == std::string::npos ? "" : comp.substr(dot);
    int best = 0;
    DirList list;
    // A directory that cannot be read leaves the list empty, so numbering starts at 001.
    dir_open(dirpart.empty() ? "." : dirpart, list);
    while (const DirEntry* e = dir_next(list)) {
        const std::string& n = e->name;
        if (n.size() != stem.size() + 3 + rest.size()) continue;
        bool same = true;
        for (size_t k = 0; k < 5 && same; k++)
            same = lower(n[k]) == lower(stem[k]);
        for (size_t k = 0; k < rest.size() && same; k++)
            same = lower(n[8 + k]) == lower(rest[k]);
        if (!same) continue;
        std::string d = n.substr(5, 3);
        if (d.find_first_not_of("0123456789") != std::string::npos) continue;
        best = std::max(best, std::atoi(d.c_str()));
    }
    // Numbers have three digits, so 999 is the last one tried.
    for (int v = best + 1; v <= 999; v++) {
        char num[16];
        std::snprintf(num, sizeof num, "%03d", v);
        std::string cand = dirpart + stem + num + rest;
        if (!exists(cand)) {
            result = cand;
            return 0;
        }
    }
    debug(LOG_LABEL_TEXT, "znewn: too many names", comp.c_str(), 0);
    result.clear();
    return -1;
}

} // namespace

int backup_name(const std::string& name, std::string& result) {
    result.clear();
    size_t k = name.rfind('/');
    // dirpart keeps its '/', so candidates are built by simple concatenation.
    std::string dirpart = k == std::string::npos ? "" : name.substr(0, k + 1);
    std::string comp = k == std::string::npos ? name : name.substr(k + 1);
    std::string dir = dirpart.empty() ? "." : dirpart;
    if (comp.empty()) return -1;
    // Volumes that keep 8.3 names get the numbered short form instead of "name.~n~".
    if (keeps_short_names(name)) return short_backup_name(dirpart, comp, result);
    int64_t best = 0;
    std::string base = comp;
    int64_t limit = 1;
    // d is the digit count, and limit becomes 10, 100, 1000 and 10000, so numbers run up to 9999.
    for (int d = 1; d <= 4; d++) {
        limit *= 10;
        // ".~", the digits and "~" add d+3 characters; for a 254-character name, a NAME_MAX of 255
        // and d=1, base keeps 251 characters.
        if (comp.size() + size_t(d) + 3 > NAME_MAX) base = comp.substr(0, NAME_MAX - size_t(d) - 3);
        // The highest number is found again for each base, since truncating changes which names
        // share it.
        best = std::max(best, highest_backup(dir, base));
        // The first free number above every existing one; confirmed absent.
        for (int64_t v = best + 1; v <= limit - 1; v++) {
            std::string cand = dirpart + base + ".~" + std::to_string(v) + "~";
            if (!exists(cand)) {
                result = cand;
                return 0;
            }
            // A candidate that exists raises best, so the next digit count starts above it.
            best = v;
        }
    }
    // When every number up to 9999 is taken, one fixed name is the last choice.
    std::string cand = dirpart + base + ".~xxxx~";
    if (!exists(cand) && name_valid(cand)) {
        result = cand;
        return 0;
    }
    debug(LOG_LABEL_TEXT, "znewn: too many names", name.c_str(), 0);
    return -1;
}

} // namespace lv
