// The debug and transaction log line formats.
#include <gtest/gtest.h>

#include "core/lvolog.h"

using namespace lv;

TEST(DebugFormat, CharacterForms) {
    struct Case {
        long n;
        const char* want;
    } cases[] = {
        {10, "name:^J\n"}, {127, "name:^?\n"}, {141, "name:~^M\n"}, {233, "name:~i\n"},
        {300, "name:300\n"}, {65, "name:A\n"}, {-1, "name:^?\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_format(F000, "name", "", c.n), c.want) << c.n;
}

TEST(DebugFormat, OtherTypesAndSubstitutions) {
    EXPECT_EQ(debug_format(F001, "a", "b", -5), "=-5\n");
    EXPECT_EQ(debug_format(F010, "a", "b", 0), "[b]\n");
    EXPECT_EQ(debug_format(F011, "a", "b", 7), "[b]=7\n");
    EXPECT_EQ(debug_format(F100, "line", "b", 7), "line\n");
    EXPECT_EQ(debug_format(F101, "a", "b", 7), "a=7\n");
    EXPECT_EQ(debug_format(F110, "a", nullptr, 7), "a[(NULL)]\n");
    EXPECT_EQ(debug_format(F111, "a", "b", 7), "a[b]=7\n");
    EXPECT_EQ(debug_format(9, "a", "b", 7), "\n?Invalid format for debug() - 9\n");
    EXPECT_EQ(debug_format(F101, std::string(101, 'x').c_str(), "", 1), "(string too long)=1\n");
    EXPECT_EQ(debug_format(F010, "", std::string(2199, 'x').c_str(), 1), "[(string too long)]\n");
    EXPECT_EQ(debug_format(F010, "", std::string(2198, 'x').c_str(), 1).size(), 2198u + 3);
}

TEST(TlogFormat, TypesAndLimits) {
    EXPECT_EQ(tlog_format(F000, "a", "b", 3), "a 3 b");
    EXPECT_EQ(tlog_format(F000, std::string(200, 'x').c_str(), std::string(90, 'y').c_str(), 3),
              "?T-Log string too long");
    EXPECT_EQ(tlog_format(F001, "", "", 42), " 42");
    EXPECT_EQ(tlog_format(F011, "", "f", 2), "[f] 2");
    EXPECT_EQ(tlog_format(F010, "", std::string(295, 'x').c_str(), 0), "?String too long");
    EXPECT_EQ(tlog_format(F101, "size", "", 9), "size: 9");
    EXPECT_EQ(tlog_format(F110, "Sending", "x.txt", 0), "Sending x.txt");
    EXPECT_EQ(tlog_format(F111, "a", "b", 1), "a b: 1");
    EXPECT_EQ(tlog_format(12, "", "", 5), "?Invalid format for tlog() - 5");
}
