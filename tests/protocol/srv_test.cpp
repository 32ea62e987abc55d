// The server's pieces that need no line: the generic-command field reader
// against hostile encodings, REMOTE SET's table and ranges, and the
// lookups behind REMOTE QUERY and REMOTE ASSIGN.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "core/program.h"
#include "core/settings.h"
#include "protocol/generic.h"
#include "protocol/packet.h"
#include "protocol/server.h"
#include "protocol/xfer.h"
#include "script/macros.h"

using namespace lv;

// Each field is a length character whose value minus 32 is its size, and a blank means the rest of
// the data; the argument 1 skips the command letter, and any result below zero rejects the whole
// command.
TEST(GenFields, WellFormedAndHostileEncodings) {
    std::string hundred(100, 'x');
    // n is the field count the reader must report, and f0 to f2 are the fields it must produce.
    struct Row {
        std::string cmd;
        int result;
        int n;
        std::string f0, f1, f2;
    } rows[] = {
        {"C", 0, 0, "", "", ""},                   // bare CD: home
        {std::string("C\0", 2), 0, 0, "", "", ""}, // NUL ends the list
        {"C$/tmp", 0, 1, "/tmp", "", ""},
        {"S#300!1", 0, 2, "300", "1", ""},
        {"VQ!K$date", -1, 0, "", "", ""}, // '!'=1: "Q", then 'K' = 43 > rest
        {"V!Q!K$date", 0, 3, "Q", "K", "date"},
        {"V!Q!K$dateEXTRA", 0, 3, "Q", "K", "date"}, // beyond three fields: ignored
        {"D " + hundred, 0, 1, hundred, "", ""},     // blank: the rest of the data
        {"D ", 0, 1, "", "", ""},
        {"D%ab", -1, 0, "", "", ""}, // 5 promised, 2 there
        {"D\x1f"
         "abc",
         -1, 0, "", "", ""}, // below 32
        {"D\x7f"
         "abc",
         -1, 0, "", "", ""}, // above 126
        {"D\xff"
         "abc",
         -1, 0, "", "", ""},
        {std::string("D#a\0b", 5), -1, 0, "", "", ""},    // NUL inside a field
        {"D~" + std::string(93, 'y'), -1, 0, "", "", ""}, // 94 promised, 93 there
        {"D~" + std::string(94, 'y'), 0, 1, std::string(94, 'y'), "", ""},
    };
    for (const auto& r : rows) {
        GenFields g;
        SCOPED_TRACE(r.cmd);
        ASSERT_EQ(generic_fields(r.cmd, 1, g), r.result);
        // A rejected command has no fields worth comparing.
        if (r.result < 0) continue;
        EXPECT_EQ(g.n, r.n);
        EXPECT_EQ(g.f[0], r.f0);
        EXPECT_EQ(g.f[1], r.f1);
        EXPECT_EQ(g.f[2], r.f2);
    }
}

// What the client builds, the server reads back, for every field length
// around the blank-length boundary.
TEST(GenFields, ReadsBackWhatSetgenBuilds) {
    // The largest length a character can give is 94, so these sizes sit on both sides of the point
    // where the blank form must be used.
    for (size_t len : {1, 2, 93, 94, 95, 96, 300, 9000}) {
        std::string a(len, 'a'), b = "second", c = "third";
        build_generic('V', a, b, c);
        GenFields g;
        // build_generic leaves its packet data in core.transfer_arg, and that is what the server
        // reader parses here.
        ASSERT_EQ(generic_fields(core.transfer_arg, 1, g), 0) << len;
        // Fields of up to 94 bytes get their own length characters, so all three come back; from
        // 95 bytes on, the blank form takes everything after it.
        if (len < 95) {
            EXPECT_EQ(g.n, 3);
            EXPECT_EQ(g.f[0], a);
            EXPECT_EQ(g.f[2], c);
        } else {
            // A long field swallows the rest: it is sent last or alone.
            EXPECT_EQ(g.f[0].substr(0, len), a);
        }
    }
    // A 200-byte path has to use the blank form, and the reader must return it as that path, not
    // as the bare command that means home.
    build_generic('C', std::string(200, 'd'), "", "");
    GenFields g;
    ASSERT_EQ(generic_fields(core.transfer_arg, 1, g), 0);
    EXPECT_EQ(g.f[0], std::string(200, 'd')) << "a long path is not turned into home";
}

TEST(GenFields, RandomBytesNeverReadPastTheData) {
    // A fixed seed makes every run try the same 20000 inputs.
    std::mt19937 rng(20261213);
    for (int i = 0; i < 20000; ++i) {
        std::string s(size_t(rng() % 40), '\0');
        for (auto& c : s)
            c = char(rng() % 3 == 0 ? 32 + rng() % 20 : rng() & 0xFF);
        GenFields g;
        if (generic_fields(s, 0, g) == 0) {
            size_t total = 0;
            for (int k = 0; k < g.n; ++k)
                total += g.f[size_t(k)].size() + 1;
            EXPECT_LE(total, s.size());
        }
    }
}

class RemSet : public ::testing::Test {
  protected:
    // remote_set writes into these four states, so each test starts them fresh.
    void SetUp() override {
        neg = NegState{};
        xfer = XferState{};
        settings = Settings{};
        srv = SrvState{};
    }
};

TEST_F(RemSet, EachCodeAndItsRange) {
    struct Row {
        const char* code;
        const char* value;
        int ok;
    } rows[] = {
        {"132", "0", 1},      {"132", "2", 0},         {"232", "1", 1},      {"133", "0", 1},
        {"135", "x", 0},      {"300", "1", 1},         {"300", "4", 1},      {"300", "5", 0},
        {"300", "-1", 0},     {"301", "0", 1},         {"301", "7", 0},      {"302", "6", 1},
        {"302", "5", 0},      {"302", "9", 0},         {"310", "0", 1},      {"311", "512", 1},
        {"312", "80", 1},     {"315", "", 0},          {"400", "3", 1},      {"400", "B", 1},
        {"400", "5", 0},      {"400", "X", 0},         {"401", "9", 0},      {"401", "abc", 0},
        {"401", "10", 1},     {"402", "998", 1},       {"402", "999", 0},    {"403", "94", 1},
        {"403", "95", 0},     {"404", "0", 1},         {"404", "-3", 0},     {"405", "", 1},
        {"405", "I6/100", 1}, {"405", "i14/87/13", 1}, {"405", "I6/999", 0}, {"406", "0", 1},
        {"406", "32", 1},     {"406", "33", 0},        {"999", "1", 0},      {"", "1", 0},
        {"13x", "1", 0},
    };
    // ok is remote_set's 1 or 0; the values sit on the edges of each code's range, for example 402
    // takes 998 but not 999, 403 takes 94 but not 95, and 406 takes 0 through 32, while unknown or
    // malformed codes fail.
    for (const auto& r : rows)
        EXPECT_EQ(remote_set(r.code, r.value), r.ok) << r.code << " " << r.value;
}

TEST_F(RemSet, EffectsReachTheSettings) {
    ASSERT_EQ(remote_set("300", "1"), 1);
    EXPECT_EQ(settings.binary, 1);
    ASSERT_EQ(remote_set("301", "0"), 1);
    // Value 0 of code 301 turns name conversion on.
    EXPECT_EQ(neg.convert_names, 1);
    ASSERT_EQ(remote_set("302", "1"), 1);
    EXPECT_EQ(settings.collision_action, 1);
    // Value 1 of code 302 sets the action with no warning, and value 0 turns the warning on.
    EXPECT_EQ(settings.collision_warning, 0);
    ASSERT_EQ(remote_set("302", "0"), 1);
    EXPECT_EQ(settings.collision_warning, 1);
    ASSERT_EQ(remote_set("135", "0"), 1);
    // Code 135 with 0 turns the date attribute off for both incoming and outgoing files.
    EXPECT_EQ(xfer.attributes_in[ATTR_DATE], 0);
    EXPECT_EQ(xfer.attributes_out[ATTR_DATE], 0);
    ASSERT_EQ(remote_set("311", "4096"), 1);
    EXPECT_EQ(xfer.file_block_size, 4096);
    ASSERT_EQ(remote_set("400", "B"), 1);
    // The letter B asks for block check 4.
    EXPECT_EQ(neg.block_check_asked, 4);
    ASSERT_EQ(remote_set("406", "0"), 1);
    // A window of 0 still asks for one slot.
    EXPECT_EQ(neg.window_slots_asked, 1);
    ASSERT_EQ(remote_set("401", "10000"), 1);
    // An oversized 401 is accepted, but the request is held between 94 and MAX_PACKET_LENGTH,
    // while the receive size in use stays at 94 or below.
    EXPECT_LE(neg.receive_size_asked, MAX_PACKET_LENGTH);
    EXPECT_GT(neg.receive_size_asked, 94);
    EXPECT_LE(neg.receive_size, 94);
    ASSERT_EQ(remote_set("403", "20"), 1);
    EXPECT_EQ(neg.retry_set, 20);
    ASSERT_EQ(remote_set("404", "30"), 1);
    EXPECT_EQ(xfer.server_timeout, 30);
}

TEST(RemoteVariables, QueriesLookUpAndNeverExpand) {
    script_reset();
    // A macro that would run a command if executed; queries must return its text as it stands.
    macro_define("m", "run touch SHOULD_NOT_RUN");
    macro_define("\\%a", "global a");
    ::setenv("LV_QUERY_TEST", "from env", 1);
    struct Row {
        const char* type;
        const char* name;
        int result;
        const char* value;
    } rows[] = {
        {"G", "m", 0, "run touch SHOULD_NOT_RUN"},
        {"S", "LV_QUERY_TEST", 0, "from env"},
        {"K", "program", 0, "Lorvet"},
        {"K", "no_such_variable", -1, ""},
        {"", "\\%a", 0, "global a"},
        {"", "\\m(m)", 0, "run touch SHOULD_NOT_RUN"},
        {"", "\\$(LV_QUERY_TEST)", 0, "from env"},
        {"K", "\\fexecute(m)", -1, ""},
        {"K", "x)\\fexecute(m)", -1, ""},
        {"G", "m(x)", -1, ""},
        {"", "\\v(\\fexecute(m))", -1, ""},
        {"", "\\&a[\\fexecute(m)]", -1, ""},
        {"X", "m", -1, ""},
    };
    for (const auto& r : rows) {
        std::string v;
        // G reads a macro, S the environment, K a built-in variable, and an empty type takes a
        // backslash reference; any name that would call a function, and any unknown type, fails.
        EXPECT_EQ(query_value(r.type, r.name, v), r.result) << r.type << " " << r.name;
        if (r.result == 0) {
            EXPECT_EQ(v, r.value) << r.name;
        }
    }
    // Refused names include the reserved ones in either case, names starting with an underscore,
    // the empty name, and names that carry calls, parentheses or a bare percent form.
    for (const char* bad : {"on_exit", "ON_EXIT", "cl_commands", "apc_commands", "_while", "\\_xif",
                            "", "&a[\\fexecute(m)]", "%ab", "a(b)"})
        EXPECT_FALSE(assignable(bad)) << bad;
    for (const char* good : {"x", "\\%a", "&b[3]", "my.var"})
        EXPECT_TRUE(assignable(good)) << good;
    ::unsetenv("LV_QUERY_TEST");
    // Clearing the macros keeps these definitions out of other tests.
    script_reset();
}
