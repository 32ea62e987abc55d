// The transition table: every state has an entry for every byte, and only
// upper-case letters are packet types (a lower-case type never starts
// anything).
#include <gtest/gtest.h>

#include "protocol/lvoxfer.h"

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
