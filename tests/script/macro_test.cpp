// Macro storage, variables, the backslash expander and the command-file
// reader.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/resource.h>
#include <unistd.h>

#include "command/fields.h"
#include "core/program.h"
#include "script/macros.h"
#include "support/lvtest.h"

using namespace lv;

namespace {

// Gives each test an empty macro table and parser state, with the parser's messages collected in
// out. The destructor resets both again so the next test starts empty. sink points at this
// object's own out, so the Fresh must outlive every call that can print.
struct Fresh {
    std::string out;
    Fresh() {
        script_reset();
        parser_state = ParserState{};
        parser_state.sink = &out;
    }
    ~Fresh() {
        script_reset();
        parser_state = ParserState{};
    }
};

// Runs expand_escapes with room as the output limit and returns whatever text it produced. The
// return code goes to *rc only when rc is given; tests that expect failure read it there.
std::string expand(const std::string& s, int* rc = nullptr, int room = COMMAND_MAX) {
    std::string out;
    int r = expand_escapes(s, out, room);
    if (rc) *rc = r;
    return out;
}

} // namespace

TEST(Expand, EveryEscape) {
    Fresh f;
    // %a holds an escape naming %b. It is defined here through \%B, so expanding \%a follows the
    // reference to x.
    macro_define("%a", "\\%b");
    macro_define("\\%B", "x"); // letters are one variable in either case
    macro_define("%n", "ram");
    macro_define("greeting", "hello \\%a");
    // A verbatim definition marks the value as outside text. Its escapes come back literally and
    // are never expanded.
    macro_define_verbatim("%r", "\\fupper(r)"); // text from outside
    setenv("LV_TEST_VAR", "from-env", 1);
    // Array a gets three elements. Only elements 3 and 1 are set below, so element 2 stays empty.
    array_declare('a', 3);
    macro_define("&a[3]", "third");
    macro_define("&a[1]", "\\%a");
    macro_define("%i", "3");
    char b[4096];
    // \v(dir) is compared with the real working directory. If getcwd fails, "?" makes that case
    // fail visibly.
    std::string cwd = getcwd(b, sizeof b) ? b : "?";
    // Each case pairs an input with its full expansion. Numeric escapes keep only the low 8 bits:
    // \d300 gives 300 mod 256 = 44, a comma. Decimal takes at most three digits, so \1234 is \123
    // = '{' then "4". Octal stops at the first non-octal digit, so \o18 is byte 1 then "8".
    struct Case {
        std::string in;
        std::string want;
    } cases[] = {
        {"\\%a", "x"},                   // a variable holding a reference
        {"\\%A-\\%z-", "x--"},           // an empty variable gives nothing
        {"a\\% b", "ab"},                // \% and a blank: no such variable
        {"a\\%\xA0z", "az"},             // nor above 127
        {"a\\%", "a"},                   // \% at the end
        {"\\%r", "\\fupper(r)"},         // outside text is not expanded again
        {"\\m(greeting)", "hello \\%a"}, // \m values are not expanded again
        {"\\m(gree)", "hello \\%a"},     // abbreviations of macro names
        {"\\M(nosuch)", ""},
        {"\\$(LV_TEST_VAR)", "from-env"},
        {"\\$(LV_TEST_VAR", "from-env"}, // the name ends with the text
        {"\\v(prog\\%n)", "Lorvet"},     // names are expanded first
        {"\\V(program) \\v(cmdlevel)", "Lorvet 0"},
        {"\\v(prog)", "Lorvet"},
        {"\\v(di)", ""}, // ambiguous: directory, dial_status
        {"\\v(dir)", cwd},
        {"\\v(xyz)", ""},                 // unknown
        {"\\vx\\mx\\$5", "\\vx\\mx\\$5"}, // no "(": an ordinary backslash
        {"\\&a[3]", "third"},
        {"\\&A[\\%i]", "third"},
        {"\\&a[1]", "x"}, // elements are expanded again
        {"\\&a[2]", ""},
        {"\\&a[9]", ""}, // beyond the declared size
        {"\\&b[1]", ""}, // not declared
        {"\\x41\\{66}\\d67\\o104\\69\\{x46}", "ABCDEF"},
        {"\\d300", ","},  // the low 8 bits
        {"\\1234", "{4"}, // three digits at most
        {"\\o18", "\x01"
                  "8"},
        {"a\\\\b", "a\\b"},
        {"a\\;b\\,c\\{d", "a;b,c{d"},
        {"\\q", "q"},
        {"end\\", "end\\"},
        {"\\fsubstring(hello,2,3)", "ell"},
        {"\\fsubstring(hello,2,3,x,y)", "ell"},                   // five arguments are allowed
        {"\\FUPPER(\\fsubstring(\\freverse(olleh),2,3))", "ELL"}, // nested calls
        {"\\fupper(  a b  )|\\frepeat( a,2)|", "A B| a a|"},      // blanks trimmed but repeat's
        {"\\fupper(\\%r)", "\\FUPPER(R)"},
        {"\\fmaximum((1),2)", ""}, // "(1)" is not a number; its parentheses nest
        {"\\fnosuch(x)y", "y"},
        {"\\fupper", "fupper"}, // no "(": no call
        {"\\fupper()", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expand(c.in), c.want) << c.in;
    // No case may print a message. Empty or unknown lookups give empty text silently.
    EXPECT_EQ(f.out, "");
}

TEST(Expand, FailuresFailTheWholeField) {
    // room is the output limit passed to expand_escapes, and said is the exact message expected.
    // Some failures, such as overflowing room, fail silently.
    struct Case {
        std::string in;
        int room;
        std::string said;
    } cases[] = {
        {"\\fsubstring(a,b,c,d,e,f)", 1024, ""}, // a sixth argument
        {"\\fupper(abc", 1024, ""},
        {"abcdef", 5, ""},
        {"\\q", 1, ""}, // an unknown escape takes two
        {"\\&a", 1024, "?Invalid format for array name - \\&a\n"},
        {"x\\&[1]", 1024, "?Invalid format for array name - \\&[1]\n"},
        {"\\&a[x]", 1024, "?Array dimension or subscript must be numeric - \\&a[x]\n"},
        {"\\&a[1", 1024, "?No closing bracket on array dimension - \\&a[1\n"},
        {"\\&a[123456789012345678]", 1024,
         "?Array reference too long - \\&a[123456789012345678]\n"},
    };
    for (const auto& c : cases) {
        // A fresh state per case keeps one case's message from showing up in the next.
        Fresh f;
        int rc = 0;
        expand(c.in, &rc, c.room);
        EXPECT_EQ(rc, -1) << c.in;
        EXPECT_EQ(f.out, c.said) << c.in;
        // A failure deep inside nested calls must still bring the nesting counter back to zero.
        EXPECT_EQ(script.expand_depth, 0);
    }
}

TEST(Expand, RoomFilledExactly) {
    Fresh f;
    int rc = 0;
    std::string full = expand("\\frepeat(x,2000)y", &rc, 1024);
    EXPECT_EQ(rc, 0);
    // The repeat result is cut to FUNCTION_RESULT_MAX, and one "y" after it makes exactly 1024.
    // Together with the next check, that means FUNCTION_RESULT_MAX is 1023.
    EXPECT_EQ(full, std::string(FUNCTION_RESULT_MAX, 'x') + "y"); // a result is cut at its size
    EXPECT_EQ(full.size(), 1024u);
    // One more character than room fails the whole field, not just the tail.
    expand("\\frepeat(x,2000)yz", &rc, 1024);
    EXPECT_EQ(rc, -1);
    macro_define("%a", std::string(1000, 'a'));
    // 1000 a's plus 24 b's is exactly 1024 and fits. With 25 b's it is 1025 and fails.
    EXPECT_EQ(expand("\\%a" + std::string(24, 'b'), &rc, 1024).size(), 1024u);
    EXPECT_EQ(rc, 0);
    expand("\\%a" + std::string(25, 'b'), &rc, 1024);
    EXPECT_EQ(rc, -1);
}

TEST(Expand, WorkBudgetStopsExponentialDefinitionsQuickly) {
    // Each variable expands the next one twice: 2 to the 25th expansions
    // without ever going deep, and a self-doubling one that does.
    Fresh f;
    // %a to %y each hold \flength of the next variable written twice, and %z is x. Each level
    // therefore yields "2", but expanding %a needs 2^25 expansions.
    for (char c = 'a'; c < 'z'; c++)
        macro_define(std::string("%") + c, "\\flength(\\%" + std::string(1, char(c + 1)) + "\\%" +
                                               std::string(1, char(c + 1)) + ")");
    macro_define("%z", "x");
    // %0 contains itself twice, so it recurses in depth rather than in breadth.
    macro_define("%0", "\\flower(\\%0\\%0)");
    // ru_maxrss is the peak resident size, so the growth across both expansions bounds the extra
    // memory they used.
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    auto t0 = std::chrono::steady_clock::now();
    // Both inputs, the broad one and the deep one, must end with the same message and leave the
    // depth counter at zero.
    for (const char* in : {"\\%a", "\\%0"}) {
        f.out.clear();
        int rc = 0;
        expand(in, &rc);
        EXPECT_EQ(rc, -1) << in;
        EXPECT_EQ(f.out, "?definition is circular or too deep\n") << in;
        EXPECT_EQ(script.expand_depth, 0);
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(secs, 5.0);                                     // without the budget: minutes
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024); // kilobytes
    // %t reaches %z in six levels, 2^6 = 64 expansions, which stays within the budget and gives
    // "2".
    EXPECT_EQ(expand("\\%t"), "2");                           // a short chain is fine
}

TEST(MacroTable, SortedLookupAbbreviationAndLimits) {
    Fresh f;
    // Names are stored lowercased and kept sorted, so "Zeta" ends up as "zeta" at index 2, after
    // "alpha" and "foobar".
    EXPECT_GE(macro_define("Zeta", "z"), 0);
    EXPECT_GE(macro_define("alpha", "a"), 0);
    EXPECT_GE(macro_define("foobar", "f"), 0);
    ASSERT_EQ(script.macro_table.size(), 3u);
    EXPECT_EQ(script.macro_table[0].name, "alpha");
    EXPECT_EQ(script.macro_table[2].name, "zeta");
    EXPECT_EQ(macro_lookup("ZETA"), 2);
    // macro_lookup accepts a unique prefix, here "fo" for foobar at index 1. macro_lookup_exact
    // does not, and the empty name gives -3.
    EXPECT_EQ(macro_lookup("fo"), 1);
    EXPECT_EQ(macro_lookup_exact("fo"), -1);
    EXPECT_EQ(macro_lookup(""), -3);
    macro_define("food", "x");
    // Once "food" exists, "fo" matches two names, so lookup returns -2 and deleting "foo" is
    // refused the same way.
    EXPECT_EQ(macro_lookup("fo"), -2);
    EXPECT_EQ(macro_delete("foo"), -2);
    EXPECT_EQ(macro_delete("foob"), 0); // an unambiguous abbreviation removes foobar
    EXPECT_EQ(macro_lookup_exact("foobar"), -1);
    // Redefining replaces, it does not add.
    macro_define("alpha", "again");
    EXPECT_EQ(script.macro_table.size(), 3u);
    EXPECT_EQ(script.macro_table[size_t(macro_lookup("alpha"))].def, "again");

    // The table is filled to MACRO_TABLE_MAX with distinct names m1000, m1001 and so on. The next
    // new name gets -1 and the size does not change.
    script_reset();
    for (int i = 0; i < MACRO_TABLE_MAX; i++)
        ASSERT_GE(macro_define("m" + std::to_string(1000 + i), "x"), 0);
    EXPECT_EQ(macro_define("onemore", "x"), -1);
    EXPECT_EQ(script.macro_table.size(), size_t(MACRO_TABLE_MAX));
}

TEST(MacroTable, ArraysAndVariableNames) {
    Fresh f;
    // An element can be defined only in a declared array and only up to its size. Here element 2
    // of a 2-element array is accepted and element 3 gets -2.
    EXPECT_EQ(macro_define("&b[1]", "x"), -2); // not declared
    EXPECT_EQ(array_declare('B', 2), 0);
    EXPECT_EQ(macro_define("&b[2]", "two"), 0);
    EXPECT_EQ(macro_define("&b[3]", "x"), -2);
    EXPECT_EQ(expand("\\&B[2]"), "two");
    // parse_variable_name returns 1 for a simple variable, with or without its backslash, and 2
    // for an array element. Anything else returns -9 and prints a message.
    EXPECT_EQ(parse_variable_name("\\%x"), 1);
    EXPECT_EQ(parse_variable_name("&b[1]"), 2);
    EXPECT_EQ(parse_variable_name("%xy"), -9);
    EXPECT_EQ(parse_variable_name("abc"), -9);
    EXPECT_NE(f.out.find("?Not a variable name - abc\n"), std::string::npos);
}

TEST(Levels, DoSplitsArgumentsAndNestingIsLimited) {
    Fresh f;
    int x = macro_define("m", "echo");
    // do_macro pushes a macro level and returns 1. args[0] is the macro's name, and the braces
    // group "y z" into a single argument, making argc 3.
    ASSERT_EQ(do_macro(x, "x {y z}"), 1);
    const MacroLevel& m = script.macro_levels[size_t(script.macro_level)];
    EXPECT_EQ(m.args[0], "m");
    EXPECT_EQ(m.args[1], "x");
    EXPECT_EQ(m.args[2], "y z");
    EXPECT_EQ(m.argc, 3);
    EXPECT_EQ(expand("\\%2"), "y z"); // arguments of the running macro
    EXPECT_EQ(script.command_level, 1);
    // The first do already used one level. These MACRO_LEVEL_MAX more pushes must all succeed, and
    // the next one is refused with macro_level unchanged.
    for (int i = 1; i <= MACRO_LEVEL_MAX; i++)
        ASSERT_EQ(do_macro(x, ""), 1) << i;
    int before = script.macro_level;
    EXPECT_EQ(do_macro(x, ""), 0);
    EXPECT_EQ(script.macro_level, before);
    EXPECT_NE(f.out.find("Macros nested too deeply\n"), std::string::npos);
    // unwind_levels pops every level, bringing the command level back to 0 and the macro level
    // back to -1.
    unwind_levels();
    EXPECT_EQ(script.command_level, 0);
    EXPECT_EQ(script.macro_level, -1);
}

TEST(Levels, MacroCommandsSplitAtCommasOutsideBracesAndParentheses) {
    Fresh f;
    int x = macro_define("m", "echo a, echo {b, c},echo \\fmax(1,2)");
    ASSERT_EQ(do_macro(x, ""), 1);
    std::string cmd;
    std::vector<std::string> got;
    // Each call returns 0 with one command ending in a carriage return. Commas inside braces or
    // inside a function's parentheses do not split. A blank after a comma stays at the start of
    // the next command.
    while (next_macro_command(cmd, COMMAND_MAX) == 0)
        got.push_back(cmd);
    EXPECT_EQ(got, (std::vector<std::string>{"echo a\r", " echo {b, c}\r", "echo \\fmax(1,2)\r"}));
    // Reaching the end of the definition pops the macro's level by itself.
    EXPECT_EQ(script.command_level, 0); // the macro's end popped its level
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
    // CRLF becomes a single newline and Ctrl-Z ends the file. A line ending in "-" or a backslash
    // joins the next line. A ";" comment is cut only when a blank comes before it, so "a;b" stays.
    // Tabs become blanks and trailing blanks are dropped.
    for (const auto& c : cases) {
        Fresh f;
        lvtest::write_file(d.file("t.cmd"), c.text);
        // take_file returns 1 once it has pushed a command level for the file.
        ASSERT_EQ(take_file(d.file("t.cmd")), 1);
        std::vector<std::string> got;
        std::string ln;
        int r;
        while ((r = next_file_command(ln, COMMAND_MAX)) == 0)
            got.push_back(ln);
        // -1 marks the end of the file.
        EXPECT_EQ(r, -1) << c.name;
        EXPECT_EQ(got, c.lines) << c.name; // a whole-line comment is left to the parser
        EXPECT_EQ(f.out, c.msg) << c.name;
        // Popping the level keeps the next case at the same depth.
        pop_command_level();
    }
    {
        Fresh f;
        // The explicit length of 9 keeps the embedded NUL in the file, and the reader rejects that
        // line with -3.
        lvtest::write_file(d.file("nul.cmd"), std::string("echo a\0b\n", 9));
        ASSERT_EQ(take_file(d.file("nul.cmd")), 1);
        std::string ln;
        EXPECT_EQ(next_file_command(ln, COMMAND_MAX), -3);
        pop_command_level();
    }
    {
        Fresh f;
        // An unreadable file returns -1, prints the system's error text and pushes no take level.
        EXPECT_EQ(take_file(d.file("missing.cmd")), -1);
        EXPECT_NE(f.out.find("missing.cmd: No such file or directory\n"), std::string::npos)
            << f.out;
        EXPECT_EQ(script.take_level, -1);
    }
}
