// The command parser driven by keystrokes: editing, fields, completion,
// help, recall, numbers and the parser-state stack.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "command/fields.h"
#include "command/loop.h"
#include "script/macros.h"
#include "support/lvtest.h"

using namespace lv;

namespace {

// Fresh parser state reading keys from a string and printing into echo.
struct Keys {
    // feed points parser_state.sink at echo, so everything the parser prints collects here. Tests
    // search it for bells, redraws and error messages.
    std::string echo;
    // The recall size is written into parser_state and also passed to set_recall_size, after
    // script_reset and before any keys are fed. The default of 10 is what the recall tests count
    // on: eleven lines push out the first.
    explicit Keys(const std::string& keys, int recall_size = 10) {
        parser_state = ParserState{};
        script_reset();
        parser_state.recall_size = recall_size;
        set_recall_size(recall_size);
        feed(keys);
    }
    // feed replaces any unread keys rather than appending, and restarts at position 0. Recall
    // history and other parser_state fields stay as they are, so a test can call it between lines
    // to type the next command.
    void feed(const std::string& keys) {
        parser_state.use_feed = true;
        parser_state.feed = keys;
        parser_state.feed_pos = 0;
        parser_state.sink = &echo;
    }
    // Resetting parser_state here stops one case's recall list and feed from reaching the next
    // test. It also drops the sink pointer, which would otherwise point into this object's
    // destroyed echo string.
    ~Keys() { parser_state = ParserState{}; }
};

// buf is the command text left after the read and atoms holds each field's text in order. last is
// the nonzero read_word result that ended the line.
struct Line {
    std::string buf;
    std::vector<std::string> atoms;
    int last = 0;
};

// Reads one command field by field as a handler would, starting again
// from the first field whenever an edit asks for a reparse.
Line read_line(bool fresh = true) {
    Line l;
    // Passing false skips parser_init so reading goes on in the current parser state; every call
    // in this file uses the default.
    if (fresh) parser_init(1);
    // With recall_store set, each line read this way may be stored for Ctrl-P recall, which the
    // Recall tests depend on.
    parser_state.recall_store = true;
    // The guard caps the loop at 200 reads, so a parser that keeps asking for a reparse fails the
    // test instead of hanging.
    for (int guard = 0; guard < 200; guard++) {
        int r = read_word();
        // A result of -1 means an edit such as Ctrl-A changed the line and it must be parsed again
        // from its start. The fields gathered so far are dropped, and parser_reset restarts at the
        // first field.
        if (r == -1) {
            parser_reset();
            l.atoms.clear();
            continue;
        }
        l.atoms.push_back(parser_state.atom_text);
        // 0 means the field ended and another follows. Any other result ends the line, but its
        // atom is still recorded, which is why "comment after blank" expects a trailing empty
        // atom.
        if (r != 0) {
            l.last = r;
            break;
        }
    }
    // command_text is read after the loop, so buf shows the edited line with quoting and
    // continuations applied; typed "a\?b" ends as "a?b".
    l.buf = parser_state.command_text;
    return l;
}

} // namespace

// Each case feeds its keys, reads one line, and checks the final buffer, the atoms, and that echo
// contains echo_has. An empty echo_has always matches, since find("") returns 0.
TEST(Gtword, EditingTable) {
    struct Case {
        const char* name;
        std::string keys;
        std::string buf;
        std::vector<std::string> atoms;
        std::string echo_has;
    } cases[] = {
        {"plain", "echo hi\r", "echo hi", {"echo", "hi"}, "echo hi\r\n"},
        {"backspace", "echx\bo hi\r", "echo hi", {"echo", "hi"}, "echx\b \bo hi"},
        {"delete key", "echx\x7fo\r", "echo", {"echo"}, "\b \b"},
        {"backspace into previous field", "set f\b\bx\r", "setx", {"setx"}, ""},
        {"ctrl-u erases the line", "abc def\x15xyz\r", "xyz", {"xyz"}, "\b \b\b \b"},
        {"ctrl-w erases a word and its blank",
         "set file \x17type\r",
         "set type",
         {"set", "type"},
         ""},
        {"leading blanks skipped", "   echo   hi\r", "   echo   hi", {"echo", "hi"}, ""},
        {"quoted question mark", "a\\?b\r", "a?b", {"a?b"}, "a\\\b \b?b"},
        {"backslash kept before variables", "echo \\%a\r", "echo \\%a", {"echo", "\\%a"}, ""},
        {"quoted blank does not end the field", "a\\ b\r", "a b", {"a"}, ""},
        {"braces keep blanks", "echo {a  b} c\r", "echo {a  b} c", {"echo", "{a  b}", "c"}, ""},
        {"comment after blank", "echo hi ; note\r", "echo hi ", {"echo", "hi", ""}, ""},
        {"hash comment", "# all of it\r", "", {""}, ""},
        {"semicolon inside a word", "echo a;b\r", "echo a;b", {"echo", "a;b"}, ""},
        {"continuation after blank",
         "echo abc -\rdef\r",
         "echo abc def",
         {"echo", "abc", "def"},
         ""},
        {"continuation inside word", "echo abc-\rdef\r", "echo abcdef", {"echo", "abcdef"}, ""},
        {"form feed ends the line", "echo x\f", "echo x", {"echo", "x"}, ""},
        {"ctrl-r redisplays", "ab\x12\r", "ab", {"ab"}, "\nab"},
        {"other controls ring the bell",
         "a\x06"
         "b\r",
         "ab",
         {"ab"},
         "\a"},
        // Ctrl-A, Ctrl-E and Ctrl-K edit inside the line; it is redrawn and
        // parsed again from its start.
        {"ctrl-a inserts at the start",
         "cho hi\x01"
         "e\r",
         "echo hi",
         {"echo", "hi"},
         "\becho hi"},
        {"ctrl-a then ctrl-e appends", "echo h\x01\x05i\r", "echo hi", {"echo", "hi"}, ""},
        {"ctrl-k cuts to the end",
         "junk\x01\x0b"
         "echo ok\r",
         "echo ok",
         {"echo", "ok"},
         ""},
        {"backspace at the start rings",
         "ab\x01\x7f"
         "c\r",
         "cab",
         {"cab"},
         "\a"},
        {"ctrl-w in the line",
         "echo one two\x01\x05\x17three\r",
         "echo one three",
         {"echo", "one", "three"},
         ""},
        {"ctrl-u in the line",
         "abc\x01\x15"
         "def\r",
         "def",
         {"def"},
         ""},
    };
    // A fresh Keys per case resets the parser state, so an edit or leftover key from one case
    // never reaches the next.
    for (const auto& c : cases) {
        Keys k(c.keys);
        Line l = read_line();
        EXPECT_EQ(l.buf, c.buf) << c.name;
        EXPECT_EQ(l.atoms, c.atoms) << c.name;
        // For "backspace" the echo "echx\b \bo hi" shows the erase drawn as back, blank, back
        // before typing resumes.
        EXPECT_NE(k.echo.find(c.echo_has), std::string::npos) << c.name << ": " << k.echo;
    }
}

TEST(Gtword, EndsOfFields) {
    {
        // Esc ends the field as a completion request, and the atom still holds only what was
        // typed, "sen".
        Keys k("sen\x1b");
        parser_init(1);
        EXPECT_EQ(read_word(), FLD_COMPLETE);
        EXPECT_EQ(parser_state.atom_text, "sen");
    }
    {
        Keys k("send ?");
        parser_init(1);
        // The blank ends the first field; the "?" then asks for help, and command_text keeps "send
        // " without the question mark.
        EXPECT_EQ(read_word(), FLD_SPACE);
        EXPECT_EQ(read_word(), FLD_HELP);
        EXPECT_EQ(parser_state.command_text, "send ");
    }
    {
        Keys k("x\t"); // Tab completes like Esc
        parser_init(1);
        EXPECT_EQ(read_word(), FLD_COMPLETE);
    }
    {
        Keys k("ab"); // input ends: the last line counts without its line end
        parser_init(1);
        // When input runs out mid-line, the partial line is returned as FLD_EOL. Every later read,
        // even after parser_init, gives CM_EOF.
        EXPECT_EQ(read_word(), FLD_EOL);
        EXPECT_EQ(parser_state.atom_text, "ab");
        EXPECT_EQ(read_word(), CM_EOF);
        parser_init(1);
        EXPECT_EQ(read_word(), CM_EOF);
    }
    {
        Keys k("\b"); // backspace at the very start
        parser_init(1);
        // Backspace with nothing to erase rings the bell and returns CM_REPARSE instead of a
        // field.
        EXPECT_EQ(read_word(), CM_REPARSE);
        EXPECT_NE(k.echo.find('\a'), std::string::npos);
    }
}

TEST(Gtword, QuestionMarkFromBufferOrWithQuotingOffIsOrdinary) {
    Keys k("");
    parser_init(0);
    // The text is placed in command_text before any read, so its "?" arrives from the buffer
    // rather than as a keystroke and stays inside the word "what?".
    parser_state.command_text = "what? now\r";
    EXPECT_EQ(read_word(), FLD_SPACE);
    EXPECT_EQ(parser_state.atom_text, "what?");
    k.feed("a?\\b\r");
    parser_init(1);
    // With backslash_quoting off, the typed "?" and backslash are kept literally and the atom is
    // "a?\b".
    parser_state.backslash_quoting = 0;
    EXPECT_EQ(read_word(), FLD_EOL);
    EXPECT_EQ(parser_state.atom_text, "a?\\b");
}

TEST(Gtword, CommandTooLongFailsWithoutLooping) {
    // 1100 characters pass the 1024 limit named in the message. read_word reports once, sets
    // field_status to -2, and drops the rest of the line including " TAIL", so the next line read
    // is "echo next".
    Keys k(std::string(1100, 'x') + " TAIL\recho next\r");
    parser_init(1);
    EXPECT_EQ(read_word(), CM_REPORTED);
    EXPECT_NE(k.echo.find("?Command too long, maximum length: 1024."), std::string::npos);
    EXPECT_EQ(parser_state.field_status, -2);
    // Nothing of the line is left to be read as a command.
    EXPECT_EQ(read_line().buf, "echo next");
}

TEST(Gtword, QuotedPairAtTheEndOfTheBufferDoesNotOverrun) {
    // 1022 x's plus the backslash and "%" reach 1024 characters, so the quoted pair lands at the
    // very end. The read must fail without command_text passing COMMAND_MAX.
    Keys k(std::string(1022, 'x') + "\\%a\r");
    parser_init(1);
    EXPECT_EQ(read_word(), CM_REPORTED);
    EXPECT_LE(parser_state.command_text.size(), size_t(COMMAND_MAX));
}

TEST(Recall, CtrlPBringsBackTheLastCommandsAndSkipsTheSameText) {
    {
        Keys k("one\r");
        read_line();
        k.feed("two\r");
        read_line();
        // Ctrl-P (0x10) replaces the line with the newest stored command. The echo "\rtwo" shows
        // the line redrawn from its start.
        k.feed("\x10\r");
        EXPECT_EQ(read_line().buf, "two");
        EXPECT_NE(k.echo.find("\rtwo"), std::string::npos);
    }
    {
        Keys k("one\r");
        read_line();
        k.feed("two\r");
        read_line();
        // The line already shows "two": Ctrl-P goes one further back.
        k.feed("two\x10\r");
        EXPECT_EQ(read_line().buf, "one");
    }
    {
        Keys k("one\r");
        read_line();
        k.feed("two\r");
        read_line();
        // Up twice (delivered as Ctrl-B), then Down (Ctrl-N).
        k.feed("\x02\x02\x0e\r");
        EXPECT_EQ(read_line().buf, "two");
        // Ctrl-N with nothing newer rings the bell. The three Ctrl-P then go back as far as the
        // list reaches and stop at "one".
        k.feed("\x0e\x10\x10\x10\r"); // nothing newer: bell; then back as far as it goes
        EXPECT_EQ(read_line().buf, "one");
        EXPECT_NE(k.echo.find('\a'), std::string::npos);
    }
}

// With recall size 10, the eleventh command drops the oldest. Slots 0 to 9 then hold cmd2 to
// cmd11, and recall_last is the newest index, 9.
TEST(Recall, ElevenCommandsPushOutTheFirst) {
    Keys k("");
    for (int i = 1; i <= 11; i++) {
        k.feed("cmd" + std::to_string(i) + "\r");
        read_line();
    }
    EXPECT_EQ(parser_state.recall_last, 9);
    EXPECT_EQ(*parser_state.recall[0], "cmd2");
    EXPECT_EQ(*parser_state.recall[9], "cmd11");
}

TEST(Recall, OnlyPromptCommandsTypedWithEchoAreKept) {
    Keys k("secret\r");
    // parser_init(0) reads without echo, so this answer is not stored although recall_store is
    // set.
    parser_init(0); // an answer read without echo (ASKQ)
    parser_state.recall_store = true;
    read_word();
    k.feed("hidden\r");
    parser_init(1);
    parser_state.recall_store = false; // an answer to a question
    read_word();
    // Neither line was stored, so recall_last keeps its empty value, -1.
    EXPECT_EQ(parser_state.recall_last, -1);
}

TEST(Keywords, LookupRules) {
    // The cases show what keyword_lookup returns. A unique prefix or exact word gives its token,
    // in any case ("SET"). An ambiguous prefix ("e") gives -2, no match gives -1, and an empty
    // word gives -3. "c" and "ex" resolve directly to XXCON and XXEXI.
    KeyTable t = command_table();
    struct Case {
        std::string word;
        int want;
    } cases[] = {
        {"c", XXCON},  {"e", -2},   {"set", XXSET}, {"SET", XXSET},  {"sen", XXSEN},
        {"ex", XXEXI}, {"zzz", -1}, {"", -3},       {"_def", XXDFX}, {"writ", XXWRI},
    };
    for (auto c : cases)
        EXPECT_EQ(keyword_lookup(t, c.word), c.want) << c.word;
    // keyword_exact accepts only whole keywords, ignoring case: the prefix "SEN" fails while
    // "Send" matches send.
    EXPECT_EQ(keyword_exact(t, "SEN"), -1);
    EXPECT_EQ(keyword_exact(t, "Send"), XXSEN);
}

TEST(Keywords, CmkeyResultsAndMessages) {
    KeyTable t = command_table();
    {
        Keys k("e\r");
        parser_init(1);
        // field_keyword prints its own message and returns CM_REPORTED, so a caller only passes
        // the failure on.
        EXPECT_EQ(field_keyword(t, "", "", nullptr), CM_REPORTED);
        EXPECT_NE(k.echo.find("?Ambiguous - e\n"), std::string::npos);
    }
    {
        Keys k("frob\r");
        parser_init(1);
        EXPECT_EQ(field_keyword(t, "", "", nullptr), CM_REPORTED);
        EXPECT_NE(k.echo.find("?No keywords match - frob\n"), std::string::npos);
    }
    {
        Keys k("frob\r"); // with tokens: no message, the caller decides
        parser_init(1);
        // With a token set, an unmatched word comes back as CM_NOTKEY and nothing is printed.
        EXPECT_EQ(field_keyword_or_token(t, "", "", CMD_TOKENS, nullptr), CM_NOTKEY);
        EXPECT_EQ(k.echo.find('?'), std::string::npos);
    }
    {
        Keys k("!ls\r");
        parser_init(1);
        // The token character "!" is returned as CM_TOKEN by itself; the rest of the line, "ls",
        // is then read as text.
        EXPECT_EQ(field_keyword_or_token(t, "", "", CMD_TOKENS, nullptr), CM_TOKEN);
        std::string rest;
        EXPECT_EQ(field_text("", "", rest, nullptr), 1);
        EXPECT_EQ(rest, "ls");
    }
    {
        Keys k("\r"); // empty field without default
        parser_init(1);
        // An empty field with no default gives CM_MISSING rather than an error message.
        EXPECT_EQ(field_keyword(t, "", "", nullptr), CM_MISSING);
    }
}

TEST(Keywords, CompletionAndHelp) {
    KeyTable t = command_table();
    {
        Keys k("sen\x1b");
        parser_init(1);
        // Esc completes the unique prefix and appends a blank, so both command_text and echo read
        // "send ".
        EXPECT_EQ(field_keyword(t, "", "", nullptr), XXSEN);
        EXPECT_EQ(parser_state.command_text, "send ");
        EXPECT_NE(k.echo.find("send "), std::string::npos);
    }
    {
        Keys k("c\x1b"); // an abbreviation entry completes to its keyword
        parser_init(1);
        EXPECT_EQ(field_keyword(t, "", "", nullptr), XXCON);
        EXPECT_EQ(parser_state.command_text, "connect ");
    }
    {
        Keys k("se\x1bnd\r"); // ambiguous: bell, typing goes on
        parser_init(1);
        // "se" is ambiguous, so Esc only rings the bell and leaves the field open; "nd" then
        // finishes it as send.
        EXPECT_EQ(field_keyword(t, "", "", nullptr), XXSEN);
        EXPECT_NE(k.echo.find('\a'), std::string::npos);
    }
    {
        Keys k("\x1b\r"); // completion of an empty field takes the default
        parser_init(1);
        // Esc on an empty field takes the default, "help", and completes it like typed text.
        EXPECT_EQ(field_keyword(t, "", "help", nullptr), XXHLP);
        EXPECT_EQ(parser_state.command_text, "help ");
    }
    {
        Keys k("?echo\r");
        parser_init(1);
        // "?" at the start lists every visible keyword under the help text "Command", then the
        // token characters. Typing continues afterward and "echo" is parsed.
        EXPECT_EQ(field_keyword_or_token(t, "Command", "", CMD_TOKENS, nullptr), XXECH);
        EXPECT_NE(k.echo.find(" Command, one of the following:\n"), std::string::npos);
        EXPECT_NE(k.echo.find("or one of the tokens: !#;:<@\n"), std::string::npos);
        // Four columns of 19, invisible entries left out.
        auto col = [](const std::string& w) { return w + std::string(19 - w.size(), ' '); };
        EXPECT_NE(k.echo.find(" " + col("apc") + col("ask") + col("askq") + "assign\n"),
                  std::string::npos)
            << k.echo;
        // "asg" is an invisible entry, so it never shows in the help list.
        EXPECT_EQ(k.echo.find("asg"), std::string::npos);
    }
    {
        Keys k("wri?\r");
        parser_init(1);
        EXPECT_EQ(field_keyword(t, "", "", nullptr), XXWRI);
        // "write" is five letters, so 14 blanks bring it to the 19-character column before
        // "write-line".
        EXPECT_NE(k.echo.find(" write" + std::string(14, ' ') + "write-line"), std::string::npos)
            << k.echo;
        EXPECT_EQ(k.echo.find("writeln"), std::string::npos);
    }
    {
        Keys k("xyz?");
        parser_init(1);
        // "xyz?" prints " No keywords match" as help. The input then ends, so the field fails with
        // CM_REPORTED.
        EXPECT_EQ(field_keyword(t, "", "", nullptr), CM_REPORTED);
        EXPECT_NE(k.echo.find(" No keywords match\n"), std::string::npos);
    }
}

TEST(Numbers, ChknumTable) {
    struct Case {
        const char* s;
        int want;
    } cases[] = {{" -12", 1}, {"12", 1},  {"+7", 1}, {"12 ", 0},
                 {"--1", 0},  {"- 1", 0}, {"", 0},   {"1a", 0}};
    // is_decimal_number allows leading blanks and one sign right before the digits. A trailing
    // blank, a doubled sign, a blank after the sign, an empty string or a trailing letter all give
    // 0.
    for (auto c : cases)
        EXPECT_EQ(is_decimal_number(c.s), c.want) << '"' << c.s << '"';
}

TEST(Numbers, BackslashCodes) {
    struct Case {
        const char* s;
        int byte;
        int escape_value;
        const char* rest;
    } cases[] = {
        {"\\x41", 65, 65, ""},     {"\\{65}", 65, 65, ""}, {"\\d300", 44, 300, ""},
        {"\\1234", 123, 123, "4"}, {"\\o18", 1, 1, "8"},   {"\\x414", 0x14, 0x414, ""},
    };
    // read_numeric_escape advances p past the escape and returns its low byte, keeping the full
    // value in escape_value. "\d300" is 300 = 256 + 44, so it returns 44, and "\x414" returns
    // 0x14. A plain "\1234" stops after three digits, leaving "4", while "\o18" stops at the
    // non-octal 8.
    for (auto c : cases) {
        parser_state = ParserState{};
        const char* p = c.s;
        EXPECT_EQ(read_numeric_escape(p), c.byte) << c.s;
        EXPECT_EQ(parser_state.escape_value, c.escape_value) << c.s;
        EXPECT_STREQ(p, c.rest) << c.s;
    }
    // An unknown letter after the backslash is not a numeric escape and gives -1.
    const char* bad = "\\q";
    EXPECT_EQ(read_numeric_escape(bad), -1);
}

TEST(Numbers, CmnumNeverWraps) {
    struct Case {
        std::string keys;
        int result;
        int n;
    } cases[] = {
        {"32767\r", 0, 32767},
        {"70000\r", -2, 0},
        {"-32769\r", -2, 0},
        {"-5\r", 0, -5},
        {"99999999999999999999\r", -2, 0},
        {"\\d300\r", 0, 300},
        {"\\1234\r", -2, 0},
        {"abc\r", -2, 0},
        {"\r", -3, 0},
    };
    // By default field_number accepts 32767 and -5 but returns -2 for 70000, -32769 and a 20-digit
    // number rather than wrapping. "\d300" counts as 300, its full value, and "\1234" fails
    // because "4" is left over.
    for (const auto& c : cases) {
        Keys k(c.keys);
        parser_init(1);
        int n = 0;
        EXPECT_EQ(field_number("", "", 10, n, nullptr), c.result) << c.keys;
        // n is checked only on success; failing cases make no promise about it.
        if (c.result == 0) {
            EXPECT_EQ(n, c.n) << c.keys;
        }
    }
    {
        Keys k("70000\r"); // a caller may give a wider range
        parser_init(1);
        int n = 0;
        // The two extra arguments give the allowed range, here 0 to 1000000, so 70000 is accepted.
        EXPECT_EQ(field_number("", "", 10, n, nullptr, 0, 1000000), 0);
        EXPECT_EQ(n, 70000);
    }
    Keys k("1\r");
    parser_init(1);
    int n = 0;
    // Only radix 10 is taken here. Radix 8 fails with -2 and a message before any digit is judged.
    EXPECT_EQ(field_number("", "", 8, n, nullptr), -2);
    EXPECT_NE(k.echo.find("cmnum: illegal radix - 8"), std::string::npos);
}

TEST(Fields, TextWordConfirm) {
    {
        Keys k("  a  b ; note\r");
        parser_init(1);
        std::string p;
        // field_text skips leading blanks, keeps inner ones, and stops before the blank and
        // comment, giving "a  b".
        EXPECT_EQ(field_text("", "", p, nullptr), 1);
        EXPECT_EQ(p, "a  b");
    }
    {
        Keys k("\r");
        parser_init(1);
        std::string p;
        EXPECT_EQ(field_word("", "dflt", p, nullptr), FLD_EOL);
        EXPECT_EQ(p, "dflt");
        // The empty field gave the default and ended the line, so field_confirm has nothing left
        // to check and returns 0.
        EXPECT_EQ(field_confirm(), 0); // the line already ended
    }
    {
        Keys k("one two\r");
        parser_init(1);
        std::string p;
        EXPECT_EQ(field_word("", "", p, nullptr), FLD_SPACE);
        // A second word where the line should end fails confirmation, and the message names it.
        EXPECT_EQ(field_confirm(), CM_REPORTED);
        EXPECT_NE(k.echo.find("?Not confirmed - two\n"), std::string::npos);
    }
    {
        Keys k("?\r");
        parser_init(1);
        // "?" prints the confirm help, and the carriage return that follows confirms.
        EXPECT_EQ(field_confirm(), 0);
        EXPECT_NE(k.echo.find(" Type a carriage return to confirm the command"), std::string::npos);
    }
}

TEST(Fields, InputFilesCompletionHelpAndErrors) {
    lvtest::TempDir d;
    // Two names share the prefix "AB", "only.dat" is the sole match for "on", and "sub" is a
    // directory.
    lvtest::write_file(d.file("ABX.TXT"), "x");
    lvtest::write_file(d.file("ABY.TXT"), "y");
    lvtest::write_file(d.file("only.dat"), "z");
    mkdir(d.file("sub").c_str(), 0755);
    std::string base = d.path + "/";
    {
        // Two candidates: nothing to add, bell, typing goes on.
        Keys k(base + "AB\x1bX.TXT\r");
        // "AB" matches two files, so Esc adds nothing and rings the bell; the typed "X.TXT"
        // finishes the name.
        parser_init(1);
        std::string p;
        int wild = 0;
        EXPECT_EQ(field_one_file("", "", p, wild, nullptr), FLD_EOL);
        EXPECT_EQ(p, base + "ABX.TXT");
        EXPECT_NE(k.echo.find('\a'), std::string::npos);
    }
    {
        Keys k(base + "on\x1b");
        parser_init(1);
        std::string p;
        int wild = 0;
        // "on" is unique, so Esc completes it to only.dat plus a blank and the field ends as
        // FLD_SPACE.
        EXPECT_EQ(field_one_file("", "", p, wild, nullptr), FLD_SPACE);
        EXPECT_EQ(p, base + "only.dat");
        EXPECT_EQ(parser_state.command_text, base + "only.dat ");
    }
    {
        Keys k(base + "AB*\r");
        parser_init(1);
        std::string p;
        int wild = 0;
        EXPECT_EQ(field_one_file("", "", p, wild, nullptr), FLD_EOL);
        // A "*" in the name sets wild to 1 instead of failing to match.
        EXPECT_EQ(wild, 1);
    }
    {
        Keys k(base + "AB?");
        parser_init(1);
        std::string p;
        int wild = 0;
        // "?" lists the matching file names under the given help text.
        field_one_file("File(s) to send", "", p, wild, nullptr);
        EXPECT_NE(k.echo.find(" File(s) to send, one of the following:\n"), std::string::npos);
        EXPECT_NE(k.echo.find("ABX.TXT"), std::string::npos);
        EXPECT_NE(k.echo.find("ABY.TXT"), std::string::npos);
    }
    // Both a missing file and a directory give -9 with different messages, and an empty field
    // gives -3 with none.
    struct Err {
        std::string keys;
        int result;
        std::string msg;
    } errs[] = {
        {base + "nope\r", -9, "?No files match - " + base + "nope\n"},
        {base + "sub\r", -9, "?File not readable - " + base + "sub\n"},
        {"\r", -3, ""},
    };
    for (const auto& e : errs) {
        Keys k(e.keys);
        parser_init(1);
        std::string p;
        int wild = 0;
        EXPECT_EQ(field_one_file("", "", p, wild, nullptr), e.result) << e.keys;
        if (!e.msg.empty()) {
            EXPECT_NE(k.echo.find(e.msg), std::string::npos) << k.echo;
        }
    }
    {
        Keys k(base + "sub\r");
        parser_init(1);
        std::string p;
        int wild = 0;
        // With its extra flag set to 1, the same directory that failed above is accepted with 0.
        EXPECT_EQ(field_one_file_or_folder("", "", p, wild, 1, nullptr), 0); // directories allowed
    }
}

TEST(Fields, OutputFiles) {
    lvtest::TempDir d;
    struct Case {
        std::string keys;
        int result;
        std::string msg;
    } cases[] = {
        {d.file("new.txt") + "\r", 1, ""},
        {d.path + "\r", 2, ""},
        {d.file("a*.txt") + "\r", -2, "?Wildcards not allowed - "},
        {"/nonexistent-dir/x\r", -9, "?Write permission denied - /nonexistent-dir/x"},
        {"con\r", 1, ""},
    };
    for (const auto& c : cases) {
        Keys k(c.keys);
        parser_init(1);
        std::string p;
        // The cases show field_output_file's results. A new file name gives 1 and an existing
        // directory gives 2. Wildcards give -2, and a path in a missing directory gives -9. "con"
        // is accepted as an ordinary name with 1.
        EXPECT_EQ(field_output_file("", "", p, nullptr), c.result) << c.keys;
        if (!c.msg.empty()) {
            EXPECT_NE(k.echo.find(c.msg), std::string::npos) << k.echo;
        }
    }
}

TEST(ParserStack, PushPopRestoresEverythingWhole) {
    Keys k("");
    parser_init(1);
    parser_state.command_text = std::string(1000, 'c');
    parser_state.expanded_atom = std::string(1000, 'x'); // longer than a field
    parser_state.bp = 17;
    parser_state.field_status = 1;
    // parser_push saves the whole state, including an expanded_atom longer than a field, and
    // starts with an empty command_text.
    EXPECT_EQ(parser_push(), 0);
    EXPECT_TRUE(parser_state.command_text.empty());
    for (int i = 1; i < 21; i++)
        EXPECT_EQ(parser_push(), 0);
    // After 21 successful pushes the next one fails with -1 and saves nothing.
    EXPECT_EQ(parser_push(), -1); // 21 saved states at most
    for (int i = 0; i < 20; i++)
        parser_pop();
    // parser_pop returns the depth left after it, so the pop restoring the first saved state
    // returns -1. The checks below show that state came back whole.
    EXPECT_EQ(parser_pop(), -1); // depth back at -1
    EXPECT_EQ(parser_state.expanded_atom.size(), 1000u);
    EXPECT_EQ(parser_state.command_text.size(), 1000u);
    EXPECT_EQ(parser_state.bp, 17u);
    EXPECT_EQ(parser_state.field_status, 1);
    EXPECT_EQ(parser_pop(), -1);
}

TEST(HelpListing, LongWordsAreCut) {
    Keys k("");
    help_list_clear();
    help_list_add("abcdefghijklmnopqrstuvwxyz");
    help_list_add("b");
    help_list_flush();
    // An entry longer than 18 characters is cut to 18 with "+" marking the cut, making 19 columns.
    // "b" is padded to 19, and flush ends the line.
    EXPECT_EQ(k.echo, " abcdefghijklmnopqr+b" + std::string(18, ' ') + "\n");
}
