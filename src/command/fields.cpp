// The field parsers that command handlers call one after another: a
// keyword from a table, a word, the rest of the line as text, a number,
// and the confirmation that ends a command. Each takes its words through
// read_word, so help ("?"), completion (Esc, Tab) and defaults work alike in
// every field; the file and folder fields are in file_fields.cpp.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "command/fields.h"
#include "command/parser_internal.h"

namespace lv {

using namespace command_parser;

namespace command_parser {

// Records where the failing field stands (the current pp) and passes the code through. This lets
// every error exit below be written as return field_error(code). The codes are the CM_ values,
// e.g. -2 for a plain error and -9 for one already reported.
int field_error(int code) {
    command.error_field_pos = long(command.pp);
    return code;
}

void show_prompt_and_buffer() {
    parser_printf("%s%s", command.prompt_as_shown.c_str(), command.command_text.c_str());
    parser_flush();
}

// Shared start of every word-based field: a null help or default becomes an empty string, and cc
// and in_word restart for the new field. When field_status is 1, an earlier field already read the
// line end, so nothing more is read. The default becomes the atom and the field counts as ended by
// the line end (1).
int field_start(const char*& h, const char*& d) {
    if (!h) h = "";
    if (!d) d = "";
    command.cc = 0;
    command.in_word = 0;
    if (command.field_status == 1) {
        set_atom(d);
        return 1;
    }
    return read_word();
}

} // namespace command_parser

namespace {

// Preprocess the atom; -2 when the preprocessor fails.
int preprocess_atom(Preprocessor f) {
    // Without a preprocessor the atom stays as typed. Otherwise the expansion is built in
    // expanded_atom with COMMAND_MAX units of room and then replaces the atom, so the lookups that
    // follow see the expanded text.
    if (!f) return 0;
    command.expanded_atom.clear();
    int room = COMMAND_MAX;
    if (f(command.atom_text, command.expanded_atom, room) < 0) return -2;
    set_atom(command.expanded_atom);
    return 0;
}

bool is_abbrev_entry(KeyTable t, int i) {
    // The index guard matters because keyword_lookup may leave the index at -1.
    return i >= 0 && i < int(t.size()) && (t[i].flags & KWF_ABBREV);
}

} // namespace

int field_keyword(KeyTable t, const char* h, const char* d, Preprocessor f) {
    return field_keyword_or_token(t, h, d, "", f);
}

namespace {

// The keyword given (the field ended with a blank or the line end): its
// value, or the error said.
int keyword_given(KeyTable t, const char* d, const char* tokens, Preprocessor f) {
    // An empty field takes the default, so Return on a blank field selects d when d names a
    // keyword.
    if (command.cc == 0) set_atom(d);
    if (preprocess_atom(f) < 0) return field_error(-2);
    std::string w = command.atom_text;
    int y = keyword_lookup(t, w);
    // keyword_lookup results used here: a value >= 0 for a match, -1 for no match, -2 when the
    // prefix fits several entries.
    if (y == -2) {
        parser_printf("?Ambiguous - %s\n", command.atom_text.c_str());
        command.field_status = -2;
        return field_error(-9);
    }
    if (y == -1) {
        // With tokens allowed, a word starting with one of them is given back by unget_word so the
        // caller can read it as a token (-5). Any other miss is not reported here: -6 when the
        // line has ended, -2 otherwise.
        if (*tokens) {
            if (!command.atom_text.empty() && std::strchr(tokens, command.atom_text[0])) {
                unget_word();
                return -5;
            }
            if (command.field_status == 1) {
                command.field_status = -6;
                return field_error(-6);
            }
            command.field_status = -2;
            return field_error(-2);
        }
        parser_printf("?No keywords match - %s\n", command.atom_text.c_str());
        command.field_status = -9;
        return field_error(-9);
    }
    return y;
}

// Completion (Esc or Tab): the rest of the keyword (of the full entry when
// an abbreviation matched) goes on the line. Nothing returned: the keyword
// is not yet clear, the field is read on.
std::optional<int> complete_keyword(KeyTable t, const char* d, const char* tokens, Preprocessor f) {
    bool dflt = false;
    // Esc or Tab on an empty field types the default onto the line and into the atom as if the
    // user had typed it. With no default only the bell sounds and reading goes on.
    if (command.cc == 0) {
        if (!*d) {
            bleep();
            return std::nullopt;
        }
        parser_printf("%s ", d);
        append_to_command(d);
        set_atom(d);
        command.field_status = 0;
        command.in_word = 0;
        dflt = true;
    }
    if (preprocess_atom(f) < 0) return -2;
    std::string w = command.atom_text;
    int idx = -1;
    int y = keyword_lookup(t, w, &idx);
    // A default that matched is already on the line, so nothing more is appended.
    if (dflt && y >= 0) return y; // the default is already on the line
    // Results -2 and -3 cannot be completed: the bell sounds and the user keeps typing.
    if (y == -2 || y == -3) {
        bleep();
        return std::nullopt;
    }
    if (y == -1) {
        if (*tokens && !command.atom_text.empty() && std::strchr(tokens, command.atom_text[0])) {
            bleep();
            return std::nullopt;
        }
        parser_printf("?No keywords match - %s\n", command.atom_text.c_str());
        command.field_status = -2;
        return field_error(-9);
    }
    // An abbreviation entry is completed to the first later entry with the same value that is not
    // itself flagged KWF_ABBREV.
    if (is_abbrev_entry(t, idx)) {
        for (int j = idx + 1; j < int(t.size()); j++)
            if (t[j].value == t[idx].value && !(t[j].flags & KWF_ABBREV)) {
                idx = j;
                break;
            }
    }
    std::string full = t[idx].name;
    // Only the untyped tail is printed and appended: "dir" (cc 3) completing "directory" adds
    // "ectory ". The size check keeps substr from throwing when cc is past the name's end.
    std::string rest =
        size_t(command.cc) < full.size() ? full.substr(size_t(command.cc)) : std::string();
    parser_printf("%s ", rest.c_str());
    append_to_command(rest);
    command.field_status = 0;
    command.in_word = 0;
    return y;
}

// "?": the keywords that begin with what was typed (and the tokens), then
// the line again to be typed on. A result only when that fails.
std::optional<int> list_keywords(KeyTable t, const char* h, const char* tokens, Preprocessor f) {
    if (preprocess_atom(f) < 0) return -2;
    std::string w = command.atom_text;
    int idx = -1;
    int y = keyword_lookup(t, w, &idx);
    if (y == -1 &&
        !(*tokens && !command.atom_text.empty() && std::strchr(tokens, command.atom_text[0]))) {
        parser_printf(" No keywords match\n");
        command.field_status = -2;
        return field_error(-9);
    }
    if (*h)
        parser_printf(" %s, one of the following:\n", h);
    else
        parser_printf(" One of the following:\n");
    size_t ccn = command.atom_text.size();
    // A single line is printed only when the typed prefix picks out one entry. That means the
    // found entry is not an abbreviation and the next table entry does not share the prefix.
    // Otherwise every visible entry starting with the prefix goes into the column listing.
    if (y >= 0 && !is_abbrev_entry(t, idx) &&
        (idx == int(t.size()) - 1 || std::strncmp(t[idx].name, t[idx + 1].name, ccn) != 0)) {
        parser_printf(" %s\n", t[idx].name);
    } else {
        help_list_clear();
        for (const auto& k : t) {
            // Entries flagged KWF_INVISIBLE are left out of the listing.
            if (k.flags & KWF_INVISIBLE) continue;
            if (std::strncmp(k.name, command.atom_text.c_str(), ccn) == 0) help_list_add(k.name);
        }
        help_list_flush();
    }
    if (command.atom_text.empty() && *tokens) {
        if (std::strlen(tokens) == 1)
            parser_printf("or the token %c\n", *tokens);
        else
            parser_printf("or one of the tokens: %s\n", tokens);
    }
    // Reprints the prompt and the typed text so the user goes on where they were. nullopt makes
    // the caller read the next word.
    show_prompt_and_buffer();
    return std::nullopt;
}

} // namespace

int field_keyword_or_token(KeyTable t, const char* h, const char* d, const char* tokens,
                           Preprocessor f) {
    if (!tokens) tokens = "";
    int zz = field_start(h, d);
    // Each read_word result either ends the field or, for completion and help that did not settle
    // it, leads to another read. -4 (end of input), -2 and -1 are also stored in field_status.
    for (;;) {
        std::optional<int> result;
        switch (zz) {
        case -4:
        case -2:
        case -1: command.field_status = zz; return zz;
        case -9: return -9;
        case 0:
        case 1: return keyword_given(t, d, tokens, f);
        case 2: result = complete_keyword(t, d, tokens, f); break;
        case 3: result = list_keywords(t, h, tokens, f); break;
        default:
            parser_printf("\n%d - Unexpected return code from gtword\n", zz);
            command.field_status = -2;
            return -2;
        }
        if (result) return *result;
        zz = read_word();
    }
}

int field_word(const char* h, const char* d, std::string& p, Preprocessor f) {
    // p is cleared first, so an error return that happens before p is assigned leaves it empty.
    // The result is 0 or 1 by how the word ended, or -3 when both the typed word and the default
    // are empty.
    p.clear();
    int zz = field_start(h, d);
    for (;;) {
        switch (zz) {
        case 0:
        case 1:
            if (command.cc == 0) set_atom(d);
            if (preprocess_atom(f) < 0) return field_error(-2);
            // A preprocessor that expands to nothing falls back to the default.
            if (command.atom_text.empty()) set_atom(d);
            p = command.atom_text;
            if (command.atom_text.empty()) return -3;
            return zz;
        case -4:
        case -2:
        case -1:
        case -9: return zz;
        case 2:
            // Completion only fills in the default on an empty field. Returning 0 makes the field
            // end as if a blank followed it.
            if (command.cc == 0 && *d) {
                parser_printf("%s ", d);
                append_to_command(d);
                command.field_status = 0;
                command.in_word = 0;
                set_atom(d);
                p = command.atom_text;
                return 0;
            }
            bleep();
            zz = read_word();
            continue;
        case 3:
            parser_printf(" %s", *h ? h : "Please complete this field");
            parser_printf("\n");
            show_prompt_and_buffer();
            zz = read_word();
            continue;
        default: return -2;
        }
    }
}

// Unlike the other fields, text runs to the line end. Blank-ended words (0) are counted and read
// past, and the result is cut from command_text, starting where the field began, rather than taken
// from the atom. count sums the typed characters plus one per blank.
int field_text(const char* h, const char* d, std::string& p, Preprocessor f) {
    if (!h) h = "";
    if (!d) d = "";
    command.cc = 0;
    command.in_word = 0;
    int count = 0;
    command.atom_text.clear();
    size_t start = command.command_text.size();
    int zz;
    // When the line end was already read, the text starts at np. Otherwise it starts at pp once
    // the first word is read.
    if (command.field_status == 1) {
        zz = 1;
        start = command.np;
    } else {
        zz = read_word();
        start = command.pp;
    }
    for (;;) {
        if (zz >= 0 && zz <= 3) count += command.cc;
        if (zz == 0) {
            count++;
            zz = read_word();
            continue;
        }
        if (zz == 1) break;
        if (zz == 2) {
            // Completion inserts the default only before anything was typed. cc takes the appended
            // length so the inserted text counts.
            if (count != 0)
                bleep();
            else {
                parser_printf("%s ", d);
                command.field_status = 0;
                command.in_word = 0;
                command.cc = append_to_command(d);
                start = command.pp;
            }
            zz = read_word();
            continue;
        }
        if (zz == 3) {
            parser_printf(" %s", *h ? h : "Text string");
            parser_printf("\n");
            show_prompt_and_buffer();
            zz = read_word();
            continue;
        }
        if (zz == -9 || zz == -4 || zz == -2 || zz == -1) return zz;
        parser_printf("?Unexpected return code from gtword() - %d\n", zz);
        return -2;
    }
    // Clamping start keeps substr from throwing.
    if (start > command.command_text.size()) start = command.command_text.size();
    p = command.command_text.substr(start);
    size_t k = p.find_first_not_of(' ');
    p.erase(0, k == std::string::npos ? p.size() : k);
    // With nothing typed the default is the text.
    if (count == 0 && p.empty()) p = d;
    if (f) {
        command.expanded_atom.clear();
        int room = COMMAND_MAX;
        if (f(p, command.expanded_atom, room) < 0) return -2;
        command.cc = int(command.expanded_atom.size());
        p = command.expanded_atom;
    }
    // Trailing blanks and tabs are trimmed but one character always stays. A lone blank is then
    // cleared by the next test.
    while (p.size() > 1 && (p.back() == ' ' || p.back() == '\t'))
        p.pop_back();
    if (p == " ") p.clear();
    return 1;
}

// Numbers never wrap: a value outside the field's range (16 bits unless
// the caller gives another) is an error.
int field_number(const char* h, const char* d, int radix, int& n, Preprocessor f, long long lo,
                 long long hi) {
    // Only radix 10 is accepted.
    if (radix != 10) {
        parser_printf("cmnum: illegal radix - %d\n", radix);
        return -2;
    }
    std::string s;
    int x = field_word(h, d, s, nullptr);
    if (x < 0) return x;
    // convert accepts only text that is_decimal_number approves. It rejects a strtoll overflow
    // (ERANGE) or a value outside lo..hi, so with the 16-bit default 40000 fails rather than
    // wrapping.
    auto convert = [&](const std::string& txt) -> bool {
        if (!is_decimal_number(txt.c_str())) return false;
        errno = 0;
        char* end = nullptr;
        long long v = std::strtoll(txt.c_str(), &end, 10);
        if (errno == ERANGE || v < lo || v > hi) return false;
        n = int(v);
        return true;
    };
    if (is_decimal_number(command.atom_text.c_str()))
        return convert(command.atom_text) ? 0 : field_error(-2);
    const char* p = command.atom_text.c_str();
    // A backslash numeric escape is tried next. Its value must lie in lo..hi and nothing may
    // follow it in the atom.
    if (*p == '\\') {
        const char* q = p;
        if (read_numeric_escape(q) >= 0) {
            if (command.escape_value < lo || command.escape_value > hi) return field_error(-2);
            n = command.escape_value;
            return *q ? field_error(-2) : 0;
        }
    }
    // The preprocessor runs last, on the raw atom. Its return value is not checked; only
    // converting the expanded text decides.
    if (f) {
        command.expanded_atom.clear();
        int room = COMMAND_MAX;
        f(command.atom_text, command.expanded_atom, room);
        if (convert(command.expanded_atom)) return 0;
    }
    return field_error(-2);
}

int field_confirm() {
    // Confirmation succeeds at once when an earlier field reached the line end. Otherwise blanks
    // before Return are skipped, and Return or a blank with nothing typed (total 0) keeps or ends
    // the wait. Any typed characters give "?Not confirmed". Negative results pass through.
    if (command.field_status == 1) return 0;
    set_atom("");
    int total = 0;
    for (;;) {
        int zz = read_word();
        total += command.cc;
        switch (zz) {
        case 1:
            if (total == 0) return 0;
            parser_printf("?Not confirmed - %s\n", command.atom_text.c_str());
            return field_error(-9);
        case 0:
            if (total == 0) continue;
            parser_printf("?Not confirmed - %s\n", command.atom_text.c_str());
            return field_error(-9);
        case 2:
            if (total == 0) {
                bleep();
                continue;
            }
            parser_printf("?Not confirmed - %s\n", command.atom_text.c_str());
            return field_error(-9);
        case 3:
            if (total != 0) {
                parser_printf("?Not confirmed - %s\n", command.atom_text.c_str());
                return field_error(-9);
            }
            parser_printf("\n Type a carriage return to confirm the command\n");
            show_prompt_and_buffer();
            continue;
        default: return zz;
        }
    }
}

} // namespace lv
