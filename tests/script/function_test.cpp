// Built-in functions: each with its results, the size limit of every
// result, the 16-bit numbers they take, and the case flag.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "command/fields.h"
#include "script/macros.h"
#include "support/lvtest.h"

using namespace lv;

namespace {

struct Fresh {
    std::string out;
    // Script state and parser state start over, and output goes to this object's out.
    Fresh() {
        script_reset();
        parser_state = ParserState{};
        parser_state.sink = &out;
    }
    // Resetting parser_state here drops its pointer to out before out is destroyed with this
    // object.
    ~Fresh() {
        script_reset();
        parser_state = ParserState{};
    }
};

std::string expand(const std::string& s) {
    std::string out;
    // Expansion may use up to a whole command's length. A negative result shows as "(failed)", so
    // a failure never passes as an empty result.
    int room = COMMAND_MAX;
    return expand_escapes(s, out, room) < 0 ? "(failed)" : out;
}

// Output of a shell command, without its last line end.
std::string shell(const std::string& cmd) {
    std::string out;
    // If the command cannot start, the result is empty.
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    // Only one trailing line end is removed, since expand results carry none.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

} // namespace

TEST(Functions, Results) {
    Fresh f;
    // \%a holds the text "\%b", so \fcontents returns it unexpanded, while \fliteral keeps its
    // argument exactly as written.
    macro_define("%a", "\\%b");
    macro_define("%b", "B");
    macro_define("mac", "the definition");
    // With 1000 a's in \%s, replacing each a by 1000 b's would give a million characters, but the
    // result stops at FUNCTION_RESULT_MAX.
    macro_define("%s", std::string(1000, 'a'));
    std::string big = std::string(FUNCTION_RESULT_MAX, 'x'), abab;
    // The limit may fall inside an "ab" pair, so this expected value is built and then cut the
    // same way \frepeat(ab,600) must cut.
    while (abab.size() < FUNCTION_RESULT_MAX)
        abab += "ab";
    abab.resize(FUNCTION_RESULT_MAX);
    struct Case {
        std::string in;
        std::string want;
    } cases[] = {
        {"\\fsubstring(hello,2,3)", "ell"},
        {"\\fsubstring(hello,2)", "ello"},
        {"\\fsubstring(hello,0,2)", "he"}, // a start below 1 counts as 1
        {"\\fsubstring(hello,6)", ""},     // beyond the end
        {"\\fsubstring(hello,-1)", ""},    // not all digits
        {"\\fsubstring(hello,2,x)", ""},
        {"\\fsubstring(hello,2,99999999999999999999999)", "ello"},
        {"\\fright(hello,2)", "lo"},
        {"\\fright(hello,9)", "hello"},
        {"\\fright(hello)", "hello"},
        {"\\fright(hello,-2)", ""},
        {"\\findex(l,hello)", "3"},
        {"\\findex(L,hello)", "3"}, // case ignored unless SET CASE is on
        {"\\findex(l,hello,4)", "4"},
        {"\\findex(l,hello,-5)", "3"},
        {"\\findex(lo,hello,5)", "0"}, // longer than what remains
        {"\\findex(z,hello)", "0"},
        {"\\findex(l)", "0"},
        {"\\freplace(aaaa,aa,b)", "bb"},
        {"\\freplace(aAaA,a,x)", "xxxx"},
        {"\\freplace(abc,b)", "ac"},
        {"\\freplace(abc,abcd,x)", "abc"},
        {"\\freplace(abc)", "abc"},
        {"\\flpad(7,3,0)", "007"},
        {"\\frpad(abc,2)", "ab"},
        {"\\frpad(ab,4,-)", "ab--"},
        {"\\flpad(ab,4)", "  ab"},
        {"\\flpad(abc)", "abc"},
        {"\\flpad(abc,-1)", ""},
        {"\\flpad(x,5000)", std::string(998, ' ') + "x"}, // 999 at most
        {"\\fcharacter(65)", "A"},
        {"\\fcharacter(256)", ""},
        {"\\fcharacter(65601)", ""}, // beyond 16 bits: not a number, not 65
        {"\\fcharacter(0)", ""},
        {"\\fcharacter(x)", ""},
        {"\\fcode()", ""},
        {"\\fcode(Abc)", "65"},
        {"\\fcode(\\d200)", "200"},
        {"\\fmaximum(3,12)", "12"},
        {"\\fmaxi(-3,-12)", "-3"},
        {"\\fminimim(-3,2)", "-3"},
        {"\\fmaximum(40000,1)", ""},
        {"\\fmaximum(3)", ""},
        {"\\flength(abcd)", "4"},
        {"\\flength()", "0"},
        {"\\flower(AbC)\\fupper(aBc)", "abcABC"},
        {"\\freverse(abc)", "cba"},
        {"\\fliteral(\\%a)", "\\%a"},
        {"\\fcontents(\\%a)", "\\%b"},
        {"\\fcontents(%A)", "\\%b"}, // the same variable in either case
        {"\\fcontents(%)", ""},
        {"\\fcontents(% )", ""},
        {"\\fcontents(%\xA0)", ""}, // outside the variable table
        {"\\fcontents(abc)", ""},
        {"\\fdefinition(mac)", "the definition"},
        {"\\fdefinition(ma)", "the definition"},
        {"\\fdefinition(nosuch)", ""},
        {"\\fevaluate(2+3*4)", "14"},
        {"\\fevaluate(1+)", ""},
        {"\\frepeat(ab,3)", "ababab"},
        {"\\frep(ab,2)", "abab"}, // the short form of repeat
        {"\\frepeat(ab,0)", ""},
        {"\\frepeat(x,1023)", big},
        {"\\frepeat(x,5000)", big},
        {"\\frepeat(ab,600)", abab}, // cut in the middle of a copy
        {"\\freplace(\\%s,a,\\frepeat(b,1000))", std::string(FUNCTION_RESULT_MAX, 'b')},
        {"\\fliteral(\\%s\\%s)", "\\%s\\%s"},
        {"\\fsize()\\fdate()", ""},
        {"\\fsize(/nonexistent/file)", "-1"},
        {"\\fsize(/)", "-2"},
    };
    // Each expansion starts again with a full buffer.
    for (const auto& c : cases)
        EXPECT_EQ(expand(c.in), c.want) << c.in;
    // Only \fevaluate(1+) prints anything; every other failing case stays silent.
    EXPECT_EQ(f.out, "operator unexpected\n"); // \fevaluate(1+) at the keyboard level

    // With case on, "L" no longer finds "l", and \freplace leaves the capital A's alone.
    script.input_case_matters[0] = 1; // SET CASE ON
    EXPECT_EQ(expand("\\findex(L,hello)"), "0");
    EXPECT_EQ(expand("\\freplace(aAaA,a,x)"), "xAxA");
}

TEST(Functions, FilesAgainstTheShell) {
    Fresh f;
    lvtest::TempDir d;
    for (const char* n : {"b.txt", "a.txt", "c.log", "d.txt"})
        lvtest::write_file(d.file(n), std::string(std::strlen(n) * 100, 'x'));
    // With mode 0 the file still lists, but its size cannot be read except by root.
    chmod(d.file("d.txt").c_str(), 0);
    std::string cd = "cd '" + d.path + "' && ";
    // \ffiles gives the count of matches, 3 here, and that count must agree with ls.
    EXPECT_EQ(expand("\\ffiles(" + d.path + "/*.txt)"), shell(cd + "ls -1 *.txt | wc -l"));
    std::vector<std::string> names;
    // \fnextfile hands out the matches one at a time and gives an empty string after the last.
    for (std::string n; !(n = expand("\\fnextfile()")).empty();)
        names.push_back(n);
    std::string listed;
    // Only the part after the last '/' is kept, to compare with the names ls prints.
    for (const auto& n : names)
        listed += n.substr(n.rfind('/') + 1) + "\n";
    EXPECT_EQ(listed, shell(cd + "ls -1 *.txt") + "\n");
    // No match gives 0, and \fnextfile then has nothing left to hand out.
    EXPECT_EQ(expand("\\ffiles(" + d.path + "/*.none)"), "0");
    EXPECT_EQ(expand("\\fnextfile()"), "");
    std::string b = d.file("b.txt");
    EXPECT_EQ(expand("\\fsize(" + b + ")"), shell("stat -c %s '" + b + "'"));
    EXPECT_EQ(expand("\\fdate(" + b + ")"), shell("date -r '" + b + "' '+%Y%m%d %H:%M:%S'"));
    // Root can read any file whatever its mode, so this check runs only for other users.
    if (geteuid() != 0) {
        EXPECT_EQ(expand("\\fsize(" + d.file("d.txt") + ")"), "-3");
    }
}
