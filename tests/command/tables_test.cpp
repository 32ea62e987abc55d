// Every keyword table: sorted, no duplicates, every value handled.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "command/commands.h"
#include "command/loop.h"
#include "command/remote.h"
#include "command/set.h"

using namespace lv;

// Each table must be non-empty and strictly ascending by strcmp. A strict less-than also fails
// when two adjacent names are equal, so a duplicate is caught by the same check. Every name must
// be non-empty and hold no upper-case letter.
TEST(KeywordTables, SortedWithoutDuplicates) {
    for (const auto& nt : command_keyword_tables()) {
        ASSERT_FALSE(nt.table.empty()) << nt.name;
        // Only adjacent pairs are compared, so a table of n entries gets n-1 checks; the `i + 1 <
        // size` form keeps the bound from wrapping, and the table is already known to be
        // non-empty.
        for (size_t i = 0; i + 1 < nt.table.size(); i++)
            EXPECT_LT(std::strcmp(nt.table[i].name, nt.table[i + 1].name), 0)
                << nt.name << ": " << nt.table[i].name << " before " << nt.table[i + 1].name;
        for (const auto& k : nt.table) {
            EXPECT_TRUE(*k.name) << nt.name;
            // The character is cast to unsigned char before isupper, because passing a negative
            // char value to isupper is undefined.
            for (const char* p = k.name; *p; p++)
                EXPECT_FALSE(std::isupper((unsigned char)*p)) << k.name;
        }
    }
}

// An entry flagged KWF_ABBREV must match the start of some entry in the same table that has no
// KWF_ABBREV flag and the same value. It must also carry KWF_INVISIBLE. The strncmp covers only
// strlen(k.name) characters, so an abbreviation "ab" matches any full name beginning "ab".
TEST(KeywordTables, AbbreviationEntriesPointAtAKeyword) {
    for (const auto& nt : command_keyword_tables()) {
        for (const auto& k : nt.table) {
            if (!(k.flags & KWF_ABBREV)) continue;
            bool found = false;
            for (const auto& full : nt.table)
                if (!(full.flags & KWF_ABBREV) && full.value == k.value &&
                    std::strncmp(full.name, k.name, std::strlen(k.name)) == 0)
                    found = true;
            EXPECT_TRUE(found) << nt.name << ": " << k.name;
            EXPECT_TRUE(k.flags & KWF_INVISIBLE) << k.name;
        }
    }
}

// The table holds 138 names but only 91 distinct values, so several names share one value. Each of
// those values needs both a handler and help text.
TEST(KeywordTables, EveryTopLevelCommandHasAHandlerAndHelp) {
    KeyTable t = command_table();
    EXPECT_EQ(t.size(), 138u);
    std::set<int> values;
    for (const auto& k : t) {
        values.insert(k.value);
        EXPECT_TRUE(cmd_has_handler(k.value)) << k.name;
        EXPECT_TRUE(help_has_text(k.value)) << k.name;
    }
    EXPECT_EQ(values.size(), 91u);
    EXPECT_FALSE(cmd_has_handler(4)); // no command has value 4
}

// The set subjects are checked through a yes/no query; remote_help returns a pointer, which must
// be non-null.
TEST(KeywordTables, HelpSetAndHelpRemoteHaveATextForEverySubject) {
    for (const auto& k : set_table())
        EXPECT_TRUE(set_help_has_text(k.value)) << "set " << k.name;
    for (const auto& k : remote_table())
        EXPECT_NE(remote_help(k.value), nullptr) << "remote " << k.name;
}
