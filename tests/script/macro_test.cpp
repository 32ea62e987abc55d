// Macro storage, variables, the backslash expander and the command-file
// reader.
#include <gtest/gtest.h>

#include "command/lvocmd.h"
#include "core/lvomain.h"
#include "script/lvomac.h"
#include "support/lvtest.h"

using namespace lv;

namespace {

struct Fresh {
    std::string out;
    Fresh() {
        script_reset();
        cmstate = CmdState{};
        cmstate.sink = &out;
    }
    ~Fresh() {
        script_reset();
        cmstate = CmdState{};
    }
};

std::string expand(const std::string& s, int* rc = nullptr, int room = CMDBL) {
    std::string out;
    int r = xxstring(s, out, room);
    if (rc) *rc = r;
    return out;
}

} // namespace

TEST(Expand, VariablesMacrosAndCodes) {
    Fresh f;
    addmac("%a", "\\%b");
    addmac("\\%B", "x"); // letters are one variable in either case
    addmac("greeting", "hello \\%a");
    setenv("LV_TEST_VAR", "from-env", 1);
    arraydecl('a', 3);
    addmac("&a[3]", "third");
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"\\%a", "x"},                   // a variable holding a reference
        {"\\%A-\\%z-", "x--"},           // an empty variable gives nothing
        {"\\m(greeting)", "hello \\%a"}, // \m values are not expanded again
        {"\\m(gree)", "hello \\%a"},     // abbreviations of macro names
        {"\\$(LV_TEST_VAR)", "from-env"},
        {"\\&a[3]", "third"},
        {"\\&a[2]", ""},
        {"\\&a[9]", ""}, // beyond the declared size
        {"\\x41\\{66}\\d67", "ABC"},
        {"a\\\\b", "a\\b"},
        {"a\\;b", "a;b"},
        {"end\\", "end\\"},
        {"\\v(program) \\v(cmdlevel)", "Lorvet 0"},
        {"\\v(di)", ""}, // ambiguous: directory, dialstatus
        {"\\fsubstring(hello,2,3)", "ell"},
        {"\\fsubstring(hello,-1)", ""},
        {"\\fright(hello,2)", "lo"},
        {"\\findex(l,hello)", "3"},
        {"\\findex(L,hello)", "3"},
        {"\\freplace(aaaa,aa,b)", "bb"},
        {"\\flpad(7,3,0)", "007"},
        {"\\frpad(abc,2)", "ab"},
        {"\\fcharacter(65)", "A"},
        {"\\fcharacter(256)", ""},
        {"\\fcode()", ""},
        {"\\fupper(\\%a)", "X"},
        {"\\fliteral(\\%a)", "\\%a"},
        {"\\fcontents(\\%a)", "\\%b"},
        {"\\fmaximum(3,12)", "12"},
        {"\\fdefinition(greeting)", "hello \\%a"},
        {"\\freverse(abc)\\flength(abcd)", "cba4"},
    };
    for (auto c : cases)
        EXPECT_EQ(expand(c.in), c.want) << c.in;
    int rc = 0;
    expand("\\fsubstring(a,b,c,d,e,f)", &rc);
    EXPECT_EQ(rc, -1); // six arguments fail the whole field
    expand("\\fupper(abc", &rc);
    EXPECT_EQ(rc, -1);
    expand("abcdef", &rc, 3);
    EXPECT_EQ(rc, -1); // out of room
}

TEST(Expand, CircularDefinitionFailsOnceThenExpansionWorks) {
    Fresh f;
    addmac("%a", "\\%a");
    int rc = 0;
    expand("\\%a", &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(f.out, "?definition is circular or too deep\n");
    EXPECT_EQ(script.xxdepth, 0);
    addmac("%a", "ok");
    EXPECT_EQ(expand("\\%a", &rc), "ok");
    EXPECT_EQ(rc, 0);
}

TEST(MacroTable, SortedLookupAbbreviationAndLimits) {
    Fresh f;
    EXPECT_GE(addmac("Zeta", "z"), 0);
    EXPECT_GE(addmac("alpha", "a"), 0);
    EXPECT_GE(addmac("foobar", "f"), 0);
    ASSERT_EQ(script.mactab.size(), 3u);
    EXPECT_EQ(script.mactab[0].name, "alpha");
    EXPECT_EQ(script.mactab[2].name, "zeta");
    EXPECT_EQ(mlook("ZETA"), 2);
    EXPECT_EQ(mlook("fo"), 1);
    EXPECT_EQ(mxlook("fo"), -1);
    EXPECT_EQ(mlook(""), -3);
    addmac("food", "x");
    EXPECT_EQ(mlook("fo"), -2);
    EXPECT_EQ(delmac("foo"), -2);
    EXPECT_EQ(delmac("foob"), 0); // an unambiguous abbreviation removes foobar
    EXPECT_EQ(mxlook("foobar"), -1);
    // Redefining replaces, it does not add.
    addmac("alpha", "again");
    EXPECT_EQ(script.mactab.size(), 3u);
    EXPECT_EQ(script.mactab[size_t(mlook("alpha"))].def, "again");

    script_reset();
    for (int i = 0; i < MAC_MAX; i++)
        ASSERT_GE(addmac("m" + std::to_string(1000 + i), "x"), 0);
    EXPECT_EQ(addmac("onemore", "x"), -1);
    EXPECT_EQ(script.mactab.size(), size_t(MAC_MAX));
}

TEST(MacroTable, ArraysAndVariableNames) {
    Fresh f;
    EXPECT_EQ(addmac("&b[1]", "x"), -2); // not declared
    EXPECT_EQ(arraydecl('B', 2), 0);
    EXPECT_EQ(addmac("&b[2]", "two"), 0);
    EXPECT_EQ(addmac("&b[3]", "x"), -2);
    EXPECT_EQ(expand("\\&B[2]"), "two");
    EXPECT_EQ(varparse("\\%x"), 1);
    EXPECT_EQ(varparse("&b[1]"), 2);
    EXPECT_EQ(varparse("%xy"), -9);
    EXPECT_EQ(varparse("abc"), -9);
    EXPECT_NE(f.out.find("?Not a variable name - abc\n"), std::string::npos);
}

TEST(Levels, DoSplitsArgumentsAndNestingIsLimited) {
    Fresh f;
    int x = addmac("m", "echo");
    ASSERT_EQ(dodo(x, "x {y z}"), 1);
    const MacLevel& m = script.macs[size_t(script.maclvl)];
    EXPECT_EQ(m.args[0], "m");
    EXPECT_EQ(m.args[1], "x");
    EXPECT_EQ(m.args[2], "y z");
    EXPECT_EQ(m.argc, 3);
    EXPECT_EQ(expand("\\%2"), "y z"); // arguments of the running macro
    EXPECT_EQ(script.cmdlvl, 1);
    for (int i = 1; i <= MACLEVEL; i++)
        ASSERT_EQ(dodo(x, ""), 1) << i;
    int before = script.maclvl;
    EXPECT_EQ(dodo(x, ""), 0);
    EXPECT_EQ(script.maclvl, before);
    EXPECT_NE(f.out.find("Macros nested too deeply\n"), std::string::npos);
    cmdunwind();
    EXPECT_EQ(script.cmdlvl, 0);
    EXPECT_EQ(script.maclvl, -1);
}

TEST(Levels, MacroCommandsSplitAtCommasOutsideBracesAndParentheses) {
    Fresh f;
    int x = addmac("m", "echo a, echo {b, c},echo \\fmax(1,2)");
    ASSERT_EQ(dodo(x, ""), 1);
    std::string cmd;
    std::vector<std::string> got;
    while (getncm(cmd, CMDBL) == 0)
        got.push_back(cmd);
    EXPECT_EQ(got, (std::vector<std::string>{"echo a\r", " echo {b, c}\r", "echo \\fmax(1,2)\r"}));
    EXPECT_EQ(script.cmdlvl, 0); // the macro's end popped its level
}

TEST(Levels, CommandFileReader) {
    lvtest::TempDir d;
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
        std::string msg;
    } cases[] = {
        {"crlf and ctrl-z", "echo a\r\necho b\r\n\x1a", {"echo a\n", "echo b\n"}, ""},
        {"continuation", "echo a-\nb\\\n c\n", {"echo ab c\n"}, ""},
        {"comments",
         "set x 1 ; note\necho a;b\n# whole line\n",
         {"set x 1\n", "echo a;b\n", "# whole line\n"},
         ""},
        {"tabs and trailing blanks", "echo\ta  \t\n", {"echo a\n"}, ""},
        {"last line without terminator",
         "echo x",
         {"echo x\n"},
         "Warning: Last line of TAKE file lacks terminator\n"},
    };
    for (const auto& c : cases) {
        Fresh f;
        lvtest::write_file(d.file("t.cmd"), c.text);
        ASSERT_EQ(dotake(d.file("t.cmd")), 1);
        std::vector<std::string> got;
        std::string ln;
        int r;
        while ((r = getnct(ln, CMDBL)) == 0)
            got.push_back(ln);
        EXPECT_EQ(r, -1) << c.name;
        EXPECT_EQ(got, c.lines) << c.name; // a whole-line comment is left to the parser
        EXPECT_EQ(f.out, c.msg) << c.name;
        popclvl();
    }
    {
        Fresh f;
        lvtest::write_file(d.file("nul.cmd"), std::string("echo a\0b\n", 9));
        ASSERT_EQ(dotake(d.file("nul.cmd")), 1);
        std::string ln;
        EXPECT_EQ(getnct(ln, CMDBL), -3);
        popclvl();
    }
    {
        Fresh f;
        EXPECT_EQ(dotake(d.file("missing.cmd")), -1);
        EXPECT_NE(f.out.find("missing.cmd: No such file or directory\n"), std::string::npos)
            << f.out;
        EXPECT_EQ(script.tlevel, -1);
    }
}
