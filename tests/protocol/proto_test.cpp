// The transition table: every state has an entry for every byte, and only
// upper-case letters are packet types (a lower-case type never starts
// anything).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/xfer.h"

using namespace lv;

TEST(ProtoTable, EveryStateAndByteHasAnEntry) {
    for (int s = 0; s < S_NSTATES; ++s) {
        const int ignore = proto_action(s, ' ');
        const int other = proto_action(s, '!'); // unexpected, or unknown request in serve
        EXPECT_NE(ignore, other);
        for (int b = 0; b < 256; ++b) {
            int a = proto_action(s, b);
            if (b <= 32 || b > 127) {
                EXPECT_EQ(a, ignore) << s << " " << b;
            } else if (b < 'A' || b > 'Z') {
                EXPECT_EQ(a, other) << s << " " << b;
            }
        }
    }
    // The server serves exactly these requests.
    for (int b = 'A'; b <= 'Z'; ++b) {
        bool served = std::string("SIRGCN").find(char(b)) != std::string::npos;
        EXPECT_EQ(proto_action(S_SERVE, b) != proto_action(S_SERVE, '!'), served) << char(b);
    }
    // A sender waiting for an acknowledgement takes 'Y' and 'E' only.
    for (int b = 'A'; b <= 'Z'; ++b) {
        bool taken = b == 'Y' || b == 'E';
        EXPECT_EQ(proto_action(S_SENDDATA, b) != proto_action(S_SENDDATA, '!'), taken) << char(b);
    }
}

TEST(Fnparse, WordsOfAGetRequest) {
    xfer = XferState{};
    EXPECT_EQ(parse_file_list("  a.txt  b\\ c.txt\td.txt   "), 2);
    ASSERT_EQ(xfer.send_list.size(), 2u);
    EXPECT_EQ(xfer.send_list[0], "a.txt");
    EXPECT_EQ(xfer.send_list[1], "b c.txt\td.txt");
    EXPECT_EQ(parse_file_list(""), 1);
    EXPECT_EQ(xfer.send_list[0], "");
    // More names than the list holds: refused whole.
    std::string many;
    for (int i = 0; i < 1001; ++i)
        many += "f ";
    EXPECT_EQ(parse_file_list(many), -1);
    many.resize(many.size() - 2);
    EXPECT_EQ(parse_file_list(many), 1000);
}

TEST(Fnparse, NumericBackslashCodesGiveTheirByte) {
    struct {
        const char* in;
        std::vector<std::string> names; // empty: refused as badly formed
    } cases[] = {
        {"a\\046txt", {"a.txt"}},
        {"\\x41\\d66\\o103 \\{68}e", {"ABC", "De"}},
        {"q\\\\r \\z", {"q\\r", "z"}},
        {"x\\000", {}}, // a NUL would cut the name the system sees
    };
    for (const auto& c : cases) {
        xfer = XferState{};
        int n = parse_file_list(c.in);
        if (c.names.empty()) {
            EXPECT_EQ(n, -2) << c.in;
            continue;
        }
        EXPECT_EQ(n, int(c.names.size())) << c.in;
        EXPECT_EQ(xfer.send_list, c.names) << c.in;
    }
    EXPECT_EQ(parse_file_list(std::string("a\0b", 3)), -2);
}
