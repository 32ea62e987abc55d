// CONNECT's keyboard tables: what the keys of a Linux terminal do with the
// default key map, the key names, the verbs, the compose table, and SET
// KEY / SHOW KEY through the command loop.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "comm/line.h"
#include "command/loop.h"
#include "core/program.h"
#include "core/settings.h"
#include "script/macros.h"
#include "support/lvsession.h"
#include "terminal/keymap.h"
#include "terminal/term_settings.h"

using namespace lv;

namespace {

// What a key sends with the default map: a character, a verb, a definition.
std::string meaning_of_sequence(const std::string& seq) {
    // key_decode reports through used how many bytes it consumed, so the result below counts only
    // when those bytes make up the whole sequence.
    int used = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(seq.data());
    int code = key_decode(s, int(seq.size()), &used);
    // When key_decode answers -1, the bytes are tried again with key_decode_lone, which hands back
    // no count, so the whole sequence is taken as used.
    if (code == -1) code = key_decode_lone(s, int(seq.size())), used = int(seq.size());
    // A negative code, or a decode that stops before the end (say one key read from a longer
    // sequence with bytes left over), gives "undecoded". A wrong meaning and a sequence that does
    // not decode therefore fail with different text.
    if (code < 0 || used != int(seq.size())) return "undecoded";
    // key_meaning gives the binding as text, in the forms the rows below expect: "\\K" and a verb
    // name, "\\" and a code with its character in brackets, a braced definition, or "(nothing)".
    return key_meaning(code);
}

// Local mode, the key map as at start-up before and after.
struct Commands : lvtest::CmdSession {
    // The constructor and the destructor both run keymap_init, so each fixture starts from the
    // default map and a SET KEY made inside it cannot reach the next row or the next test.
    Commands() : CmdSession(1) { keymap_init(); }
    ~Commands() { keymap_init(); }
};

} // namespace

// The keys as xterm and the Linux console send them reach the default
// bindings: cursor keys, keypad (in application mode), function keys, the
// roll-back keys and the Alt keys.
TEST(KeyMap, KeysOfALinuxTerminalReachTheirDefaultBindings) {
    // Each row pairs the bytes a terminal sends with the key_meaning text expected under the
    // default map. "(nothing)" is a sequence that decodes to a key with no binding.
    const struct {
        const char* seq;
        const char* meaning;
    } rows[] = {
        {"\x1B[A", "\\Kuparr"},
        {"\x1BOA", "\\Kuparr"},
        {"\x1B[B", "\\Kdnarr"},
        {"\x1B[C", "\\Krtarr"},
        {"\x1B[D", "\\Klfarr"},
        {"\x1BOP", "\\Kgold"},
        {"\x1B[[A", "\\Kgold"},
        {"\x1BOQ", "\\Kpf2"},
        {"\x1BOR", "\\Kpf3"},
        {"\x1BOS", "\\Kpf4"},
        {"\x1B[5~", "\\Kupscn"},
        {"\x1B[6~", "\\Kdnscn"},
        {"\x1B[5;5~", "\\Kupone"},
        {"\x1B[6;5~", "\\Kdnone"},
        {"\x1B[H", "\\Khomscn"},
        {"\x1B[1~", "\\Khomscn"},
        {"\x1B[F", "\\Kendscn"},
        {"\x1B[4~", "\\Kendscn"},
        {"\x1BOp", "\\48 (0)"},
        {"\x1BOy", "\\57 (9)"},
        {"\x1BOj", "\\42 (*)"},
        {"\x1BOk", "\\43 (+)"},
        {"\x1BOl", "\\44 (,)"},
        {"\x1BOm", "\\45 (-)"},
        {"\x1BOn", "\\46 (.)"},
        {"\x1BOo", "\\47 (/)"},
        {"\x1BOM", "\\13"},
        {"\x1B"
         "0",
         "\\Kkp0"},
        {"\x1B"
         "9",
         "\\Kkp9"},
        {"\x1B-", "\\Kkpminus"},
        {"\x1B,", "\\Kkpcoma"},
        {"\x1B.", "\\Kkpdot"},
        {"\x1B\r", "\\Kkpenter"},
        {"\x1B"
         "c",
         "\\Kcompose"},
        {"\x1Br", "\\Kreset"},
        {"\x1B=", "\\Kreset"},
        {"\x1Bx", "\\Kexit"},
        {"\x1B"
         "b",
         "\\Kbreak"},
        {"\x1Bl", "\\Klbreak"},
        {"\x1Bu", "\\Khangup"},
        {"\x1Bp", "\\Kdump"},
        {"\x1Bv", "\\Kflipscn"},
        {"\x1B"
         "d",
         "\\Kdebug"},
        {"\x1Bh", "\\Khelp"},
        {"\x1B[1;3F", "\\Kprintff"},
        {"\x1B[6;3~", "\\Kdos"},
        {"\t", "\\9"},
        {"\x1B[Z", "\\8"},
        {"\x1B[3~", "\\127"},
        {"\x7F", "\\127"},
        {"", "\\0"},
        {"\x1B\x7F", "\\8"},
        {"a", "\\97 (a)"},
        {"\x1D", "\\29"},
        {"\x1Bj", "(nothing)"},
        {"\x1B[", "(nothing)"},
    };
    for (const auto& r : rows) {
        // A C string cannot hold a NUL, so the empty row is turned into a one-byte string holding
        // one. Every other row is used as written.
        std::string seq = *r.seq ? r.seq : std::string(1, '\0'); // "": Ctrl-Space, a NUL
        // The message skips a leading ESC, so the rest of the sequence prints as readable
        // characters.
        EXPECT_EQ(meaning_of_sequence(seq), r.meaning) << "key " << seq.c_str() + (seq[0] == 27);
    }
}

TEST(KeyMap, NamesVerbsAndTheKeysHelpShows) {
    // key_name maps a key code to the name help shows. An empty string is expected for codes that
    // have no name, 768 among them, which is one past the 0..767 range that SET KEY accepts.
    const struct {
        int code;
        const char* name;
    } names[] = {
        {315, "F1"},
        {324, "F10"},
        {389, "F11"},
        {272, "Alt-q"},
        {281, "Alt-p"},
        {286, "Alt-a"},
        {294, "Alt-l"},
        {300, "Alt-z"},
        {306, "Alt-m"},
        {376, "Alt-1"},
        {384, "Alt-9"},
        {385, "Alt-0"},
        {350, "Ctrl-F1"},
        {369, "Alt-F10"},
        {585, "Page Up"},
        {644, "Ctrl-Page Up"},
        {370, "Ctrl-Print Screen"},
        {511, "Scroll Lock"},
        {766, "Pause"},
        {584, ""},
        {592, ""},
        {100, ""},
        {768, ""},
    };
    // EXPECT_STREQ compares the text, so an empty name and a null pointer are not taken as equal
    // here.
    for (const auto& n : names)
        EXPECT_STREQ(key_name(n.code), n.name) << n.code;

    // verb_lookup ignores case ("EXIT", "kpEnter"), and two names may give the same verb, as
    // decf16 and decdo do.
    EXPECT_EQ(verb_lookup("EXIT"), KV_EXIT);
    EXPECT_EQ(verb_lookup("kpEnter"), KV_KPENTER);
    EXPECT_EQ(verb_lookup("decf16"), verb_lookup("decdo"));
    // Only whole names match: a prefix such as "exi" and an unknown name both give -1.
    EXPECT_EQ(verb_lookup("exi"), -1) << "no abbreviations in \\K names";
    EXPECT_EQ(verb_lookup("nosuchverb"), -1);
    EXPECT_STREQ(verb_name(KV_PF1), "gold");
    EXPECT_STREQ(verb_name(KV_DOS), "dos");

    // The keys the status line and help name: the first named key of each verb.
    EXPECT_STREQ(key_name(verb_key(KV_HELP)), "Alt-h");
    // verb_key gives the first named key bound to a verb, and key_name turns it into the text the
    // status line and help show.
    EXPECT_STREQ(key_name(verb_key(KV_EXIT)), "Alt-x");
    EXPECT_STREQ(key_name(verb_key(KV_UPSCN)), "PgUp");
    // A verb whose keys all lack a name gets -1 from verb_key, just as a verb with no key at all
    // does.
    EXPECT_EQ(verb_key(KV_UPARR), -1) << "the arrow keys have no names";
    // An empty definition on 291 (Alt-h, the default help key) leaves help with no named key, so
    // verb_key must then give -1.
    key_definition_store(291, "");
    EXPECT_EQ(verb_key(KV_HELP), -1);
    // This test has no Commands fixture, so it puts the default map back itself for the tests that
    // follow.
    keymap_init();
}

// compose_lookup takes the two typed characters in order. Most pairs are accepted either way
// round, some results are plain ASCII ("++" gives '#'), and unknown pairs give -1.
TEST(Compose, TableOfThePairs) {
    const struct {
        const char* pair;
        int result;
    } rows[] = {
        {"A`", 0xC0}, {"`A", 0xC0},  {"a'", 0xE1}, {"'a", 0xE1}, {"ss", 0xDF}, {"ae", 0xE6},
        {"AE", 0xC6}, {"-D", 0xD0},  {"D-", 0xD0}, {"HT", 0xDE}, {"TH", 0xDE}, {"O/", 0xD8},
        {"/o", 0xF8}, {"y\"", 0xFF}, {"C,", 0xC7}, {"*a", 0xE5}, {"n~", 0xF1}, {"!!", 0xA1},
        {"c/", 0xA2}, {"x0", 0xA4},  {"s!", 0xA7}, {"<<", 0xAB}, {"''", 0xB4}, {"u/", 0xB5},
        {"12", 0xBD}, {"??", 0xBF},  {"XX", 0xD7}, {"-:", 0xF7}, {"++", '#'},  {"aa", '@'},
        {"((", '['},  {"/<", '\\'},  {"/^", '|'},  {")-", '}'},  {"qq", -1},   {"ea", -1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(compose_lookup(r.pair[0], r.pair[1]), r.result) << r.pair;
    // Every pair once: the search order never hides an entry.
    std::set<std::pair<int, int>> pairs;
    // Walks the whole compose_table. Each (first, second) pair must be unique, or a lookup could
    // only ever find one of two entries, and each result must be at least 0x20, so no pair yields
    // a control character.
    for (const auto& e : compose_table) {
        EXPECT_TRUE(pairs.insert({e.first, e.second}).second)
            << "pair " << char(e.first) << char(e.second) << " twice";
        EXPECT_GE(e.result, 0x20);
    }
    // The set holding exactly COMPOSE_COUNT pairs shows the table has that many distinct entries.
    EXPECT_EQ(pairs.size(), size_t(COMPOSE_COUNT));
}

TEST(SetKey, DefinitionsAndRefusals) {
    // This is one character over KEYDEF_MAX, so it must be refused. Its substr(1), exactly
    // KEYDEF_MAX long, must be accepted.
    const std::string long_def(KEYDEF_MAX + 1, 'x');
    const struct {
        const char* cmds;
        int code;
        const char* msg;     // expected text in the output, "" none (and no "?")
        const char* meaning; // key_meaning afterwards
    } rows[] = {
        {"set key 97 b", 97, "", "\\98 (b)"},
        {"set key 315 \\Kexit", 315, "", "\\Kexit"},
        {"set key 315 {\\{Khelp}}", 315, "", "\\Khelp"},
        {"set key 97 \\65", 97, "", "\\65 (A)"},
        {"set key 97 hello\\13", 97, "", "{hello\r}"},
        {"set key 97 \\Knosuchverb", 97, "", "{\\Knosuchverb}"},
        {"set key 97 x\\v(time)y", 97, "", "{x\\v(time)y}"},
        {"set key 97 {  two words }", 97, "", "{  two words }"},
        {"set key 97 b\rset key 97", 97, "", "\\97 (a)"},
        {"set key 315", 315, "", "(nothing)"},
        {"set key 315 q\rset key clear", 315, "", "\\Kgold"},
        {"set key 768 a", 97, "?key code must be between 0 and 767", "\\97 (a)"},
        {"set key -1 a", 97, "?key code must be between 0 and 767", "\\97 (a)"},
        {"set key 29 a", 29, "Sorry, 29 is the CONNECT-mode escape character", "\\29"},
        {"set escape 30\rset key 29 a", 29, "", "\\97 (a)"},
    };
    for (const auto& r : rows) {
        // A fresh session for each row gives a default map before the commands and restores it
        // after the check.
        Commands c;
        // Rows with several commands join them with carriage returns, and the command loop takes
        // each one as a separate line.
        c.run(std::string(r.cmds) + "\r\x15"); // Ctrl-U: no retry of a refused line
        // An empty msg means the whole output must hold no "?", the mark the command loop puts on
        // its error messages.
        if (*r.msg)
            EXPECT_TRUE(c.has(r.msg)) << r.cmds << "\n" << c.out;
        else
            EXPECT_FALSE(c.has("?")) << r.cmds << "\n" << c.out;
        // Refused rows expect the default meaning to survive: 97 stays "\\97 (a)" and 29 stays
        // "\\29". A plain "set key N" leaves the key meaning "(nothing)", and "set key clear"
        // brings back the default (315 back to \\Kgold).
        EXPECT_EQ(key_meaning(r.code), r.meaning) << r.cmds;
    }
    {
        Commands c;
        // The definition one over the limit is refused and leaves key 97 as it was.
        c.run("set key 97 " + long_def + "\r\x15");
        EXPECT_TRUE(c.has("?Key definition too long")) << c.out;
        EXPECT_EQ(key_meaning(97), "\\97 (a)");
        // The same text one character shorter is stored, and key_meaning shows it braced as a
        // definition.
        c.run("set key 97 " + long_def.substr(1) + "\r");
        EXPECT_EQ(key_meaning(97), "{" + long_def.substr(1) + "}");
    }
}

TEST(SetKey, ShowKeyWithoutAKeyboardListsTheChangesAndShowKverbsTheVerbs) {
    Commands c;
    // With console_is_keyboard cleared, SHOW KEY prints the list of bindings checked below.
    line.console_is_keyboard = 0;
    c.run("set key 97 \\Kexit\rshow key\rshow kverbs\r");
    EXPECT_TRUE(c.has(" \\97 => \\Kexit\n")) << c.out;
    // Each line of the list gives the code, its key name in brackets when it has one, and the
    // binding after "=>".
    EXPECT_TRUE(c.has(" \\291 (Alt-h) => \\Khelp\n")) << c.out;
    EXPECT_FALSE(c.has(" \\98 ")) << "unchanged keys are not listed";
    // Every entry of verb_table must appear in the SHOW KVERBS output as "\\K" followed by its
    // name.
    for (const auto& k : verb_table())
        EXPECT_TRUE(c.has(std::string("\\K") + k.name)) << k.name;
}
