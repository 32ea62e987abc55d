// Names, peer names, wildcards, backups, dates, status and the print and
// mail programs.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "zfix.h"

using namespace lv;
using lvtest::file_exists;
using lvtest::read_file;
using lvtest::write_file;

namespace {

// Drains wildcard_next while it returns more than 0. The number of names must equal
// wildcard_expand's result, with a negative result counting as 0, and name must be empty after the
// last.
std::vector<std::string> expand(const std::string& spec) {
    std::vector<std::string> got;
    int n = wildcard_expand(spec);
    std::string name;
    while (wildcard_next(name) > 0)
        got.push_back(name);
    EXPECT_EQ(int(got.size()), std::max(n, 0)) << spec;
    EXPECT_EQ(name, "");
    return got;
}

// What bash prints for the pattern with nocaseglob and nullglob, sorted.
std::vector<std::string> bash_glob(const std::string& pattern) {
    // The pattern becomes $1 of bash -c inside single quotes, and the unquoted $1 in set -- is
    // globbed. nullglob turns no match into zero arguments, so nothing is printed; otherwise
    // printf prints one name per line. The patterns passed here contain no single quote.
    std::string cmd = "bash -c 'shopt -s nocaseglob nullglob; set -- $1; [ $# -eq 0 ] || printf "
                      "\"%s\\n\" \"$@\"' _ '" +
                      pattern + "'";
    std::vector<std::string> out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    while (p && fgets(buf, sizeof buf, p)) {
        std::string s = buf;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        out.push_back(s);
    }
    if (p) pclose(p);
    // Sorted, because only the set of names is compared, not bash's order.
    std::sort(out.begin(), out.end());
    return out;
}

// Writes "x" rather than making an empty file.
void touch(const std::string& path) {
    write_file(path, "x");
}

} // namespace

TEST(ZNames, LocalToRemote) {
    // The cases show the directory and drive dropped, letters upper-cased, a single dot kept, and
    // characters such as ~ and # turned into X. A leading dot gets an X before it.
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"c:\\dir\\my.file.txt", "MY.FILEXTXT"}, {".profile", "X.PROFILE"}, {"a~b#c", "AXBXC"},
        {"/home/u/report.txt", "REPORT.TXT"},    {"plain", "PLAIN"},
    };
    for (const auto& c : cases) {
        std::string r;
        name_to_transfer(c.in, r);
        EXPECT_EQ(r, c.out) << c.in;
    }
}

TEST(ZNames, RemoteToLocalAndShortNames) {
    // The cases show blanks trimmed and letters lower-cased. A name that is empty or only blanks
    // and control bytes becomes NONAME, and slashes are kept.
    struct {
        const char* in;
        const char* out;
    } rtol[] = {
        {"  FOO.BAR \t", "foo.bar"},
        {"", "NONAME"},
        {" \x01  ", "NONAME"},
        {"Sub/File", "sub/file"},
    };
    for (const auto& c : rtol) {
        std::string r;
        name_from_transfer(c.in, r);
        EXPECT_EQ(r, c.out) << c.in;
    }
    std::string longname(300, 'A');
    std::string r;
    name_from_transfer(longname, r); // 256 taken, then too long for a component: shortened
    EXPECT_EQ(r, std::string(8, 'a'));

    // The cases show 8.3 shortening: the base is cut to 8 characters and the extension to 3. Extra
    // dots, +, and blanks become '_', and directory parts are shortened too.
    struct {
        const char* in;
        const char* out;
    } fat[] = {
        {"readme.text", "readme.tex"},
        {"a.longext", "a_longex"},
        {"my.file.name.txt", "my_file_.txt"},
        {"abc", "abc"},
        {"a+b c.t", "a_b_c.t"},
        {"/dir.long/x.y", "/dir_long/x.y"},
        {"file_name", "file.nam"},
    };
    for (const auto& c : fat) {
        std::string s = c.in;
        make_short_name(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST(ZNames, PeerNames) {
    // The last step of a peer's name: made relative and plain, then checked.
    struct {
        const char* in;
        bool ok;
        const char* out;
    } cases[] = {
        {"sub/x", true, "sub/x"},
        {"/abs/x", true, "abs/x"},
        {"c:\\dir\\x", true, "dir/x"},
        {"sub\\x", true, "sub/x"},
        {"../x", false, ""},
        {"a/../../x", false, ""},
        {"..\\x", false, ""},
        {"a/./x", false, ""},
        {"x\x1b[2Jy", true, "x_[2Jy"},
        {"a\nb\x7f", true, "a_b_"},
        {"//", true, "NONAME"},
        {"...", false, ""},
        {".bashrc", false, ""},
        {"s/.ssh/keys", false, ""},
        {"lorvet.ini", false, ""},
        {"sub/LORVET.INI", false, ""},
        {"lorvet.ini.txt", true, "lorvet.ini.txt"},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(make_peer_name_safe(s), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(s, c.out) << c.in;
        }
    }
}

TEST(ZNames, PeerNamesAreCheckedAfterEveryConversion) {
    // Converting trims leading blanks and control characters: the check
    // comes after that, never before.
    struct {
        std::string in;
        bool convert;
        bool ok;
        const char* out;
    } cases[] = {
        {" /x", true, true, "x"},
        {" ../x", true, false, ""},
        {" \\..:x", true, false, ""},
        {"\t../x", true, false, ""},
        {std::string("\0../x", 5), true, false, ""},
        {std::string(" \0 /etc/passwd", 14), true, true, "etc/passwd"},
        {" LORVET.INI", true, false, ""},
        {" .BASHRC\t", true, false, ""},
        {"FOO.TXT", true, true, "foo.txt"},
        {"FOO.TXT", false, true, "FOO.TXT"},
        {" ../x", false, true, " ../x"}, // literal: a directory named " .." in here
        {std::string("a\0b", 3), true, true, "a_b"},
    };
    for (const auto& c : cases) {
        // out starts as "unchanged" to prove that a refused name leaves the output untouched.
        std::string out = "unchanged";
        EXPECT_EQ(peer_name_local(c.in, c.convert, out), c.ok) << c.in;
        EXPECT_EQ(out, c.ok ? c.out : "unchanged") << c.in;
    }
    // Whatever comes in, what is accepted is a plain name inside.
    std::mt19937 rng(24);
    const char alphabet[] = {'.', '/', '\\', ' ', '\t', '\0', 'a', ':', 'L', '\x1b', '_'};
    for (int i = 0; i < 20000; ++i) {
        std::string in;
        for (size_t n = rng() % 12; n > 0; --n)
            in += alphabet[rng() % sizeof alphabet];
        std::string out;
        if (!peer_name_local(in, rng() % 2, out)) continue;
        ASSERT_FALSE(out.empty()) << in;
        ASSERT_NE(out[0], '/') << in;
        for (unsigned char ch : out)
            ASSERT_GE(ch, 32) << in;
        // Walks the components between slashes. b <= size also checks the part after a final
        // slash, so "a/" gives b = 2, e = 2 and fails the non-empty check.
        for (size_t b = 0; b <= out.size();) {
            size_t e = out.find('/', b);
            if (e == std::string::npos) e = out.size();
            ASSERT_GT(e, b) << in;
            ASSERT_NE(out[b], '.') << in;
            b = e + 1;
        }
    }
}

TEST_F(ZTest, NameValidityNeverOpensTheName) {
    // The FIFO has no writer, so if name_valid opened it, the test would hang instead of failing.
    ASSERT_EQ(mkfifo("fifo", 0600), 0); // opening it would block
    EXPECT_TRUE(name_valid("fifo"));
    // A 255-byte component passes and 256 does not. The deep path repeats 9 characters 556 times,
    // giving 5004 bytes, which is refused.
    EXPECT_TRUE(name_valid("dir/" + std::string(255, 'a')));
    EXPECT_FALSE(name_valid(std::string(256, 'a')));
    EXPECT_FALSE(name_valid("a\tb"));
    EXPECT_FALSE(name_valid(""));
    std::string deep;
    while (deep.size() < 5000)
        deep += "abcdefgh/";
    EXPECT_FALSE(name_valid(deep));
    // With fat_override set, 8.3 rules apply: "readme.text" has a 4-character extension and is
    // refused, and a transfer name is shortened to fit.
    file_layer.fat_override = 1;
    EXPECT_TRUE(name_valid("dir/abc.txt"));
    EXPECT_FALSE(name_valid("readme.text"));
    std::string r;
    name_from_transfer("README.TEXT", r);
    EXPECT_EQ(r, "readme.tex");
}

TEST(ZNames, Match) {
    // The cases show that * skips a leading dot unless the pattern spells it, a backslash makes
    // the next character literal, matching ignores case, and an empty pattern matches only an
    // empty name.
    struct {
        const char* pat;
        const char* name;
        bool ok;
    } cases[] = {
        {"*.TXT", "a.txt", true}, {"*", ".login", false}, {".*", ".login", true},
        {"?", "", false},         {"?", "a", true},       {"a\\*", "a*", true},
        {"a\\*", "ab", false},    {"a\\*", "a", false},   {"*b*c", "xxbyybc", true},
        {"a?c", "abc", true},     {"a?c", "ac", false},   {"*x", "abc", false},
        {"abc", "ABC", true},     {"a*", "a", true},      {"", "", true},
        {"*\\*", "ab*", true},    {"*\\*", "ab", false},  {"*\\?x", "a?x", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildcard_match(c.pat, c.name), c.ok) << c.pat << " " << c.name;
}

TEST_F(ZTest, WildcardsAgreeWithTheShell) {
    for (const char* f : {"a.txt", "B.TXT", "c.Txt", ".hidden", ".h.txt", "ab", "abc", "Xyz.dat",
                          "sub/x.txt", "sub/Y.TXT", "sub/.dot", "Sub2/z.txt", "Sub2/deep/q.txt"}) {
        // make_directories creates only the parent folders; touch then makes the file itself.
        if (std::string(f).find('/') != std::string::npos) make_directories(f);
        touch(f);
    }
    // Each pattern is compared with bash using nocaseglob and nullglob, so results must ignore
    // case, skip dot files as bash does, and be empty when nothing matches.
    for (const char* pat : {"*.txt", "*.TXT", "?", "??", "a*", ".*", "*/*.txt", "s*/*", "*b*",
                            "??c", "sub/*", "*", "*/*/*", "x*.DAT", "nothing*", "sub/.*"}) {
        auto ours = expand(pat);
        std::sort(ours.begin(), ours.end());
        EXPECT_EQ(ours, bash_glob(pat)) << pat;
    }
    // The same directory yields the same order every time.
    EXPECT_EQ(expand("*"), expand("*"));
    EXPECT_EQ(expand("a.txt"), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(expand("missing.txt"), std::vector<std::string>{});
    EXPECT_EQ(expand(dir.path + "/sub/x*"), std::vector<std::string>{dir.path + "/sub/x.txt"});
    // Names from another system differ in case and blanks.
    EXPECT_EQ(expand(" A.TXT"), std::vector<std::string>{"a.txt"});
}

TEST_F(ZTest, TooManyNames) {
    // Exactly WILDCARD_MAX_NAMES matches fit, and one more gives -1 with nothing to iterate. A
    // pattern matching only "g" still works, so the limit counts matches, not folder entries.
    for (int i = 0; i < WILDCARD_MAX_NAMES; i++)
        touch("f" + std::to_string(i));
    EXPECT_EQ(wildcard_expand("*"), WILDCARD_MAX_NAMES);
    touch("g");
    EXPECT_EQ(wildcard_expand("*"), -1);
    std::string name;
    EXPECT_LE(wildcard_next(name), 0);
    EXPECT_EQ(name, "");
    EXPECT_EQ(wildcard_expand("g"), 1);
}

TEST_F(ZTest, BackupNamesNeverNameAnExistingFile) {
    // The new number is one above the highest existing backup, not the first gap: ~1~ and ~7~ give
    // ~8~, and ~9~ gives ~10~. When the numbers run out, the ~xxxx~ name is used, and once that
    // exists the result is -1 with r cleared.
    touch("x.txt");
    std::string r;
    ASSERT_EQ(backup_name("x.txt", r), 0);
    EXPECT_EQ(r, "x.txt.~1~");
    touch("x.txt.~1~");
    touch("x.txt.~7~");
    ASSERT_EQ(backup_name("x.txt", r), 0);
    EXPECT_EQ(r, "x.txt.~8~");
    touch("x.txt.~9~");
    ASSERT_EQ(backup_name("x.txt", r), 0);
    EXPECT_EQ(r, "x.txt.~10~");
    touch("x.txt.~99999999999999999999~"); // no wrap to a small number
    ASSERT_EQ(backup_name("x.txt", r), 0);
    EXPECT_EQ(r, "x.txt.~xxxx~");
    touch("x.txt.~xxxx~");
    EXPECT_EQ(backup_name("x.txt", r), -1);
    EXPECT_EQ(r, "");

    // Wildcard characters in the base are only characters.
    touch("a*");
    // "ab.~5~" would match "a*" as a pattern; because the base is taken literally, it does not
    // count and the number starts at 1.
    touch("ab.~5~");
    ASSERT_EQ(backup_name("a*", r), 0);
    EXPECT_EQ(r, "a*.~1~");

    // The folder part stays in the backup name, and only backups in that folder count.
    mkdir("d", 0755);
    touch("d/y");
    touch("d/y.~3~");
    ASSERT_EQ(backup_name("d/y", r), 0);
    EXPECT_EQ(r, "d/y.~4~");
}

TEST_F(ZTest, RepeatedBackupsTouchNoOtherFile) {
    // The collision action "backup": the existing file moves aside, the
    // new one takes its name; earlier backups keep their contents.
    for (int i = 1; i <= 12; i++) {
        // Each round moves f aside to the next free number, which must be i - 1. After 12 rounds,
        // f.~1~ to f.~11~ hold v1 to v11 unchanged.
        if (i > 1) {
            std::string b;
            ASSERT_EQ(backup_name("f", b), 0);
            EXPECT_EQ(b, "f.~" + std::to_string(i - 1) + "~");
            ASSERT_EQ(file_rename("f", b), 0);
        }
        write_file("f", "v" + std::to_string(i));
    }
    for (int i = 1; i < 12; i++)
        EXPECT_EQ(read_file("f.~" + std::to_string(i) + "~"), "v" + std::to_string(i));
    EXPECT_EQ(read_file("f"), "v12");
}

TEST_F(ZTest, ShortBackupNames) {
    // Under 8.3 rules the number fills the end of an 8-character base: "notes" becomes "notes001"
    // and "ab" becomes "ab000001". "abcdefgh" is cut to "abcde" to make room. An existing notes004
    // moves the next number to 005.
    file_layer.fat_override = 1;
    touch("notes.txt");
    std::string r;
    ASSERT_EQ(backup_name("notes.txt", r), 0);
    EXPECT_EQ(r, "notes001.txt");
    touch("notes004.txt");
    ASSERT_EQ(backup_name("notes.txt", r), 0);
    EXPECT_EQ(r, "notes005.txt");
    ASSERT_EQ(backup_name("ab.txt", r), 0);
    EXPECT_EQ(r, "ab000001.txt");
    ASSERT_EQ(backup_name("abcdefgh", r), 0);
    EXPECT_EQ(r, "abcde001");
}

TEST_F(ZTest, RenameNeverReplaces) {
    // An existing target is never replaced ("b" keeps "B"). A folder as target receives the file
    // inside it, and a missing source gives -1.
    write_file("a", "A");
    write_file("b", "B");
    EXPECT_EQ(file_rename("a", "b"), -1);
    EXPECT_EQ(read_file("b"), "B");
    mkdir("d", 0755);
    EXPECT_EQ(file_rename("a", "d"), 0);
    EXPECT_EQ(read_file("d/a"), "A");
    EXPECT_EQ(file_rename("b", "c"), 0);
    EXPECT_FALSE(file_exists("b"));
    EXPECT_EQ(file_rename("missing", "e"), -1);
}

TEST_F(ZTest, StatusQueries) {
    // file_check_input returns the size and records the size and name. It gives -1 for a missing
    // file, -2 for a folder with or without a slash, and -3 for an unreadable file. The -3 case is
    // skipped as root, who can read regardless of mode.
    write_file("f", std::string(1234, 'x'));
    mkdir("d", 0755);
    EXPECT_EQ(file_check_input("f"), 1234);
    EXPECT_EQ(file_layer.checked_size, 1234);
    EXPECT_EQ(file_layer.checked_name, "f");
    EXPECT_EQ(file_check_input("missing"), -1);
    EXPECT_EQ(file_check_input("d"), -2);
    EXPECT_EQ(file_check_input("d/"), -2);
    if (geteuid() != 0) {
        write_file("noread", "x");
        chmod("noread", 0);
        EXPECT_EQ(file_check_input("noread"), -3);
    }
    // file_check_output refuses an empty name or a folder (-1) and accepts a new name (0).
    EXPECT_EQ(file_check_output(""), -1);
    EXPECT_EQ(file_check_output("d"), -1);
    EXPECT_EQ(file_check_output("new"), 0);
    EXPECT_EQ(is_a_directory("d/"), 1);
    EXPECT_EQ(is_a_directory("f"), 0);
    EXPECT_EQ(is_a_directory("a:"), 0); // no drives here
    EXPECT_EQ(file_remove("f"), 0);
    EXPECT_EQ(file_remove("f"), -1);
}

TEST_F(ZTest, SizesAboveTwoGigabytes) {
    // A sparse file: no disk space needed.
    int64_t big = (int64_t(5) << 30) + 3;
    FILE* f = fopen("big", "w");
    ASSERT_NE(f, nullptr);
    bool ok = ftruncate(fileno(f), off_t(big)) == 0;
    fclose(f);
    if (!ok) GTEST_SKIP() << "no large files here";
    EXPECT_EQ(file_check_input("big"), big);
    ASSERT_EQ(file_open_input(SLOT_SEND, "big"), 1);
    EXPECT_EQ(file_seek_send(big - 1), 0);
    EXPECT_EQ(send_file_byte(), 0);
    EXPECT_EQ(send_file_byte(), -1);
    file_close(SLOT_SEND);
    EXPECT_GT(disk_free(0), 0);
}

TEST_F(ZTest, MakeDirectoriesAndChange) {
    // The last component counts as a file name, so only a/b/c is created. A path through a plain
    // file, or an empty path, gives -1.
    EXPECT_EQ(make_directories("a/b/c/file"), 0);
    EXPECT_EQ(is_a_directory("a/b/c"), 1);
    EXPECT_FALSE(file_exists("a/b/c/file"));
    write_file("plain", "x");
    EXPECT_EQ(make_directories("plain/sub/file"), -1);
    EXPECT_EQ(make_directories(""), -1);
    EXPECT_EQ(change_directory("a/b"), 1);
    EXPECT_EQ(current_directory(), dir.path + "/a/b");
    // From a/b, "../../A" does not exist as spelled; the lower-case "a" does, and the change lands
    // there.
    EXPECT_EQ(change_directory("../../A"), 1); // tried again in lower case
    EXPECT_EQ(current_directory(), dir.path + "/a");
    EXPECT_EQ(change_directory("nowhere"), 0);
    // HOME is saved and restored around the test. With HOME set, an empty name changes to it; with
    // HOME unset, home_directory answers ".".
    std::string home = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", dir.path.c_str(), 1);
    EXPECT_EQ(home_directory(), dir.path);
    EXPECT_EQ(change_directory(""), 1);
    EXPECT_EQ(current_directory(), dir.path);
    unsetenv("HOME");
    EXPECT_EQ(home_directory(), ".");
    if (!home.empty()) setenv("HOME", home.c_str(), 1);
}

// A peer's name is opened beneath the folder through no link at all, with
// openat2 and with the walk a kernel without it gets: a folder link, a
// file link, a dangling link, an absolute name and ".." are all refused,
// and nothing is created or changed outside.
TEST_F(ZTest, PeerNamesOpenThroughNoLink) {
    // in/ holds a real sub folder and three links leading outside. The test then works inside in/,
    // so "../outside" is reachable only through the links or "..".
    ASSERT_EQ(mkdir("outside", 0777), 0);
    ASSERT_EQ(mkdir("in", 0777), 0);
    ASSERT_EQ(mkdir("in/sub", 0777), 0);
    write_file("outside/target.txt", "outside\n");
    write_file("in/sub/old.txt", "old\n");
    ASSERT_EQ(symlink("../outside", "in/linkdir"), 0);
    ASSERT_EQ(symlink("../outside/target.txt", "in/linkfile"), 0);
    ASSERT_EQ(symlink("../outside/new.txt", "in/dangling"), 0);
    ASSERT_EQ(chdir("in"), 0);
    struct Row {
        const char* name;
        int err;  // 0: opens
        int link; // link_in_path
    } rows[] = {
        {"sub/old.txt", 0, 0},
        {"sub/new.txt", 0, 0},
        {"new.txt", 0, 0},
        {"linkdir/target.txt", ELOOP, 2},
        {"linkdir/viadir.txt", ELOOP, 2},
        {"linkdir/deeper/x.txt", ELOOP, 2},
        {"linkfile", ELOOP, 1},
        {"dangling", ELOOP, 1},
        {"nothere/x.txt", ENOENT, 0},
        {"../outside/target.txt", EXDEV, 0},
    };
    // Every row runs once through openat2 and once through the forced walk, and both must give the
    // same errno: ELOOP for any link, ENOENT for a missing folder and EXDEV for "..".
    for (bool walk : {false, true}) {
        file_layer.walk_without_openat2 = walk;
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.name) + (walk ? " (walk)" : " (openat2)"));
            EXPECT_EQ(link_in_path(r.name), r.link);
            errno = 0;
            // O_CREAT | O_APPEND means that following a link would create or append to a file
            // outside. The checks after the loop prove nothing outside changed.
            int fd = open_beneath_no_links(r.name, O_WRONLY | O_CREAT | O_APPEND, 0666);
            if (r.err == 0) {
                ASSERT_GE(fd, 0) << strerror(errno);
                close(fd);
            } else {
                EXPECT_LT(fd, 0);
                EXPECT_EQ(errno, r.err) << strerror(errno);
                if (fd >= 0) close(fd);
            }
        }
        // With an absolute name, link_in_path still sees the folder link, while
        // open_beneath_no_links refuses any absolute name with EXDEV.
        EXPECT_EQ(link_in_path(dir.path + "/in/linkdir/target.txt"), 2);
        EXPECT_LT(open_beneath_no_links(dir.path + "/in/new.txt", O_RDONLY, 0), 0);
        EXPECT_EQ(errno, EXDEV);
    }
    EXPECT_EQ(read_file("../outside/target.txt"), "outside\n");
    EXPECT_FALSE(file_exists("../outside/new.txt"));
    EXPECT_FALSE(file_exists("../outside/viadir.txt"));
    EXPECT_EQ(read_file("sub/old.txt"), "old\n");
    EXPECT_TRUE(host_name_ok("sub/old.txt"));
    for (const char* bad : {"linkdir/x", "linkfile", "../x", "/tmp/x", ".hidden", "LORVET.INI"})
        EXPECT_FALSE(host_name_ok(bad)) << bad;
}

TEST_F(ZTest, SpaceCheck) {
    // A sparse file far larger than any change of free space while the
    // test runs: with overwrite its size counts as free, otherwise not.
    int64_t huge = int64_t(1) << 40;
    FILE* f = fopen("f", "w");
    ASSERT_NE(f, nullptr);
    bool ok = ftruncate(fileno(f), off_t(huge)) == 0;
    fclose(f);
    if (!ok) GTEST_SKIP() << "no sparse files here";
    int64_t room = disk_free(0);
    ASSERT_GT(room, 0);
    settings.collision_action = 2;
    EXPECT_EQ(file_has_room("f", 10), 1);
    EXPECT_EQ(file_has_room("f", room + huge / 2), 0);
    EXPECT_EQ(file_has_room("no/such/dir/f", 10), 1); // asked of the nearest existing directory
    // With actions 1 and 6, the existing 2^40 bytes are added to room, so room + 2^39 fits.
    for (int action : {1, 6}) {
        settings.collision_action = action;
        EXPECT_EQ(file_has_room("f", room + huge / 2), 1) << action;
    }
}

TEST_F(ZTest, FileDates) {
    write_file("f", "x");
    // Dates use "YYYYMMDD HH:MM:SS", and the leap day must be accepted. With a last argument of 1,
    // the cases answer 1 for dates within one second of the file's date and 0 for two seconds off.
    ASSERT_EQ(file_stamp("f", "20240229 13:45:10", 0), 0);
    EXPECT_EQ(file_date("f"), "20240229 13:45:10");
    EXPECT_EQ(file_stamp("f", "20240229 13:45:10", 1), 1);
    EXPECT_EQ(file_stamp("f", "20240229 13:45:11", 1), 1); // even seconds only on some volumes
    EXPECT_EQ(file_stamp("f", "20240229 13:45:12", 1), 0);
    EXPECT_EQ(file_stamp("f", "20240229 13:45:09", 1), 1);
    ASSERT_EQ(file_stamp("f", "19991231 23:59:59", 0), 0);
    EXPECT_EQ(file_date("f"), "19991231 23:59:59");
    // Refused forms: second 60, a one-digit second, month 13, day 0, hour 24, a missing blank, a
    // letter in the date and minute 60.
    for (const char* bad :
         {"20240229 13:45:60", "20240229 13:45:1", "20241301 00:00:00", "20240100 00:00:00",
          "20240101 24:00:00", "2024010100:00:00:", "2024a101 00:00:00", "20240101 00:60:00"})
        EXPECT_EQ(file_stamp("f", bad, 0), -1) << bad;
    EXPECT_EQ(file_stamp("missing", "20240229 13:45:10", 1), -1);
    EXPECT_EQ(file_date("missing"), "");
    // The access time is left alone.
    struct stat st {};
    ASSERT_EQ(stat("f", &st), 0);
    time_t atime = st.st_atime;
    ASSERT_EQ(file_stamp("f", "20200101 00:00:00", 0), 0);
    ASSERT_EQ(stat("f", &st), 0);
    EXPECT_EQ(st.st_atime, atime);
}

TEST_F(ZTest, PrintAndMailGetArgumentVectors) {
    // Fake lpr and mail scripts are put first on PATH. They log their name, each argument in
    // brackets and their standard input, so the log shows exactly what each program received.
    mkdir("bin", 0755);
    std::string log = dir.file("args");
    for (const char* prog : {"lpr", "mail"}) {
        std::string path = dir.file(std::string("bin/") + prog);
        write_file(path, "#!/bin/sh\necho \"== $(basename $0)\" >> '" + log +
                             "'\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" + log +
                             "'; done\ncat >> '" + log + "'\nexit 0\n");
        chmod(path.c_str(), 0755);
    }
    std::string oldpath = getenv("PATH");
    setenv("PATH", (dir.file("bin") + ":" + oldpath).c_str(), 1);
    std::string name = "-rf ; touch pwned $(touch pwned2)";
    write_file(name, "body\n");
    EXPECT_EQ(print_file("-P 'lp1' ;x $(y)", name), 0);
    EXPECT_EQ(mail_file("user@host `touch pwned3` -oQ/tmp", name), 0);
    // An address that would be an option runs nothing.
    std::string why;
    // An address starting with "-" is refused before anything runs, with the reason in why.
    EXPECT_EQ(mail_file("-oQ/tmp user@host", name, &why), -1);
    EXPECT_EQ(why, "unusable mail address");
    setenv("PATH", oldpath.c_str(), 1);
    // Print options are split at blanks into separate arguments and "--" precedes the file name.
    // Mail gets -s with the name, then "--", then the whole address as one argument, and the file
    // as input.
    EXPECT_EQ(read_file(log), "== lpr\n[-P]\n['lp1']\n[;x]\n[$(y)]\n[--]\n[" + name +
                                  "]\n== mail\n[-s]\n[" + name +
                                  "]\n[--]\n[user@host `touch pwned3` -oQ/tmp]\nbody\n");
    EXPECT_FALSE(file_exists("pwned"));
    EXPECT_FALSE(file_exists("pwned2"));
    EXPECT_FALSE(file_exists("pwned3"));

    // A program that fails, or cannot be run, says so.
    file_layer.print_program = "false";
    EXPECT_EQ(print_file("", name, &why), -1);
    EXPECT_EQ(why, "false failed with status 1");
    file_layer.mail_program = "/nonexistent/mail";
    EXPECT_EQ(mail_file("u", name, &why), -1);
    EXPECT_EQ(why, "/nonexistent/mail could not be run");
}

TEST(ZNames, PrintOptionsAPeerMayChoose) {
    // The cases show -o with a value and -#N copy counts kept, while -#0, -#100, a bare -o, joined
    // forms, -r, -H, -P and "--" are dropped, as are values containing ";" or starting with "-".
    struct {
        const char* in;
        const char* kept;
        const char* dropped;
    } cases[] = {
        {"-o landscape", "-o landscape", ""},
        {"-#2 -o media=A4 -o sides=two-sided-long-edge",
         "-#2 -o media=A4 -o sides=two-sided-long-edge", ""},
        {"-r secret.txt -H host", "", "-r secret.txt -H host"},
        {"-o landscape -- /etc/passwd", "-o landscape", "-- /etc/passwd"},
        {"-o media=-x -o job-sheets=none", "", "-o media=-x -o job-sheets=none"},
        {"-#0 -#100 -#x -#", "", "-#0 -#100 -#x -#"},
        {"-o", "", "-o"},
        {"-o media=a;b", "", "-o media=a;b"},
        {"-olandscape -P lp2", "", "-olandscape -P lp2"},
    };
    for (const auto& c : cases) {
        std::string dropped;
        EXPECT_EQ(print_options_safe(c.in, &dropped), c.kept) << c.in;
        EXPECT_EQ(dropped, c.dropped) << c.in;
    }
}

TEST_F(ZTest, SystemCommands) {
    // run_system's result is not checked; the file written by the command shows that it ran.
    // run_shell answers 1 on success.
    run_system("echo ran > out");
    EXPECT_EQ(read_file("out"), "ran\n");
    EXPECT_EQ(run_shell("echo again > out2"), 1);
    EXPECT_EQ(read_file("out2"), "again\n");
}
