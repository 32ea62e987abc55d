// Atoms and keywords: cutting the current field (the atom) out of a text,
// looking a word up in a keyword table (a unique prefix or an exact
// match), adding words to the command buffer, the number and backslash
// code checks the fields share, and the help listing that shows the words
// a field can take in columns.
#include <cstring>
#include <string_view>

#include "command/fields.h"
#include "command/parser_internal.h"

namespace lv {

using namespace command_parser;

// ---- Atoms ----------------------------------------------------------------------

void set_atom(const std::string& text) {
    set_atom_view(text);
}

namespace command_parser {

// Leading blanks are skipped, then characters are copied until a line end, a NUL, ATOM_MAX
// characters, or a blank outside braces; cc ends up as the atom's length. Example: "{a b} c" gives
// the atom "{a b}", because the blank inside stays at depth 1.
void set_atom_view(std::string_view text) {
    command.cc = 0;
    command.atom_scratch.assign(text); // text may be atom_text itself
    const std::string& src = command.atom_scratch;
    command.atom_text.clear();
    size_t i = 0;
    while (i < src.size() && src[i] == ' ')
        i++;
    // The loop below only adjusts depth for the character after the one just copied, so an opening
    // brace in the first position has to be counted here.
    int depth = (i < src.size() && src[i] == '{') ? 1 : 0;
    while (i < src.size()) {
        char c = src[i];
        if (c == 0 || c == '\r' || c == '\n' || (c == ' ' && depth == 0)) break;
        if (command.cc >= ATOM_MAX) break;
        command.atom_text.push_back(c);
        command.cc++;
        i++;
        // Looking one character ahead means a '}' lowers depth before the blank after it is
        // tested, so that blank ends the atom.
        if (i < src.size()) {
            if (src[i] == '{')
                depth++;
            else if (src[i] == '}')
                depth--;
        }
    }
}

// A position at or past the end of command_text gives an empty atom with cc 0.
void set_atom_at(size_t pos) {
    // The atom is at most ATOM_MAX characters: no need to copy the rest.
    set_atom_view(pos < command.command_text.size()
                      ? std::string_view(command.command_text).substr(pos, ATOM_MAX + 1)
                      : std::string_view());
}

} // namespace command_parser

// ---- Lookup ---------------------------------------------------------------------

int keyword_lookup(KeyTable t, std::string& word, int* index) {
    // The word is lowercased in place, so the caller's string changes. The result is -3 for an
    // empty word or table, an entry's value for an exact match or a unique prefix, -2 for an
    // ambiguous prefix and -1 for no match.
    for (auto& ch : word)
        ch = char(std::tolower((unsigned char)ch));
    size_t len = word.size();
    int n = int(t.size());
    if (len == 0 || n <= 0) return -3;
    // Ambiguity is judged only from the next entry, so entries that share a prefix must sit
    // together. Example: with "set" then "show", "s" gives -2 and "se" gives set's value.
    for (int i = 0; i < n - 1; i++) {
        if (t[i].name[0] != word[0]) continue; // neither equal nor a prefix: quick to tell
        if (word == t[i].name) {
            if (index) *index = i;
            return t[i].value;
        }
        if (std::strncmp(t[i].name, word.c_str(), len) == 0) {
            if (std::strncmp(t[i + 1].name, word.c_str(), len) == 0) {
                // An exact match further on still wins.
                for (int j = i + 1; j < n && std::strncmp(t[j].name, word.c_str(), len) == 0; j++)
                    if (word == t[j].name) {
                        if (index) *index = j;
                        return t[j].value;
                    }
                return -2;
            }
            if (index) *index = i;
            return t[i].value;
        }
    }
    // The last entry has no successor to compare with, so a prefix match is enough, and an exact
    // match is one too.
    if (std::strncmp(t[n - 1].name, word.c_str(), len) == 0) {
        if (index) *index = n - 1;
        return t[n - 1].value;
    }
    return -1;
}

// Only whole words match here. The lowercased copy leaves the caller's word as typed.
int keyword_exact(KeyTable t, const std::string& word) {
    if (word.empty() || t.empty()) return -3;
    std::string w = word;
    for (auto& ch : w)
        ch = char(std::tolower((unsigned char)ch));
    for (const auto& k : t)
        if (w == k.name) return k.value;
    return -1;
}

// Characters are stored until bp reaches COMMAND_MAX, and a blank follows if room is left. The
// count returned leaves out that blank, and np moves to bp so the next word starts after it.
int append_to_command(const std::string& text) {
    int n = 0;
    for (char c : text) {
        if (command.bp >= size_t(COMMAND_MAX)) break;
        store_char(c);
        n++;
    }
    if (command.bp < size_t(COMMAND_MAX)) store_char(' ');
    cut_at(command.bp);
    command.np = command.bp;
    return n;
}

// An optional sign must be followed by at least one digit and nothing else. " -12" gives 1, while
// "+" and "12 " give 0.
int is_decimal_number(const char* s) {
    if (!s) return 0;
    while (*s == ' ' || *s == '\t')
        s++;
    if (*s == '+' || *s == '-') s++;
    if (!*s) return 0;
    for (; *s; s++)
        if (*s < '0' || *s > '9') return 0;
    return 1;
}

int read_numeric_escape(const char*& p) {
    const char* s = p;
    // A bad radix letter leaves p unchanged. Digit failures further on move p to where they
    // failed.
    if (!s || *s != '\\') return -1;
    s++;
    bool braced = false;
    if (*s == '{') {
        braced = true;
        s++;
    }
    int radix;
    if (*s >= '0' && *s <= '9')
        radix = 10;
    else if (*s == 'd' || *s == 'D')
        radix = 10, s++;
    else if (*s == 'o' || *s == 'O')
        radix = 8, s++;
    else if (*s == 'x' || *s == 'X')
        radix = 16, s++;
    else
        return -1;
    int val = 0;
    // Hex takes exactly two digits plus an optional third. "\x41" gives 65; "\x123" stores 291 in
    // escape_value and returns 291 & 0xff = 35.
    if (radix == 16) {
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int h1 = hex(s[0]);
        if (h1 < 0) {
            p = s;
            return -1;
        }
        int h2 = hex(s[1]);
        if (h2 < 0) {
            p = s;
            return -1;
        }
        val = h1 * 16 + h2;
        s += 2;
        command.escape_value = val;
        int h3 = hex(*s);
        if (h3 >= 0) {
            command.escape_value = val * 16 + h3;
            s++;
        }
        val = command.escape_value & 0xff;
    } else {
        int digits = 0;
        // At most three digits are read, stopping once another digit could exceed 767. "\d999"
        // reads 99 and leaves the last 9, while "\o777" gives 511 and returns 255.
        while (digits < 3 && *s >= '0' && *s < '0' + radix && radix * val < 768) {
            val = val * radix + (*s - '0');
            s++;
            digits++;
        }
        if (digits == 0) {
            p = s;
            return -1;
        }
        command.escape_value = val;
        val &= 0xff;
    }
    // The closing brace is consumed only if it is present; a missing one is not an error.
    if (braced && *s == '}') s++;
    p = s;
    return val;
}

// ---- Help listing ---------------------------------------------------------------

void help_list_clear() {
    command.help_line.clear();
    command.help_line_count = 0;
}

// A word longer than a column is cut to the column width with its last character turned into '+'.
// The line is printed once HELP_LIST_WIDTH / HELP_COLUMN_WIDTH words fill it.
void help_list_add(const std::string& word) {
    command.help_line_count++;
    std::string w = word.substr(0, HELP_COLUMN_WIDTH);
    if (word.size() > size_t(HELP_COLUMN_WIDTH)) w[HELP_COLUMN_WIDTH - 1] = '+';
    command.help_line += w;
    if (command.help_line_count < HELP_LIST_WIDTH / HELP_COLUMN_WIDTH) {
        command.help_line.append(size_t(HELP_COLUMN_WIDTH) - w.size(), ' ');
    } else {
        help_list_flush();
    }
}

void help_list_flush() {
    parser_printf(" %s\n", command.help_line.c_str());
    help_list_clear();
}

} // namespace lv
