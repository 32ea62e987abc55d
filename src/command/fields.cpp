// The field parsers that command handlers call one after another: a
// keyword from a table, a word, the rest of the line as text, a number,
// and the confirmation that ends a command. Each takes its words through
// gtword, so help ("?"), completion (Esc, Tab) and defaults work alike in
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

int field_error(int code) {
    command.errfield = long(command.pp);
    return code;
}

void show_prompt_and_buffer() {
    cmprintf("%s%s", command.prmshow.c_str(), command.cmdbuf.c_str());
    cmflush();
}

int field_start(const char*& h, const char*& d) {
    if (!h) h = "";
    if (!d) d = "";
    command.cc = 0;
    command.inword = 0;
    if (command.cmflgs == 1) {
        setatom(d);
        return 1;
    }
    return gtword();
}

} // namespace command_parser

namespace {

// Preprocess the atom; -2 when the preprocessor fails.
int preprocess_atom(Preproc f) {
    if (!f) return 0;
    command.atxbuf.clear();
    int room = CMDBL;
    if (f(command.atmbuf, command.atxbuf, room) < 0) return -2;
    setatom(command.atxbuf);
    return 0;
}

bool is_abbrev_entry(KeyTable t, int i) {
    return i >= 0 && i < int(t.size()) && (t[i].flags & KWF_ABBREV);
}

} // namespace

int cmkey(KeyTable t, const char* h, const char* d, Preproc f) {
    return cmkey2(t, h, d, "", f);
}

namespace {

// The keyword given (the field ended with a blank or the line end): its
// value, or the error said.
int keyword_given(KeyTable t, const char* d, const char* tokens, Preproc f) {
    if (command.cc == 0) setatom(d);
    if (preprocess_atom(f) < 0) return field_error(-2);
    std::string w = command.atmbuf;
    int y = kwlookup(t, w);
    if (y == -2) {
        cmprintf("?Ambiguous - %s\n", command.atmbuf.c_str());
        command.cmflgs = -2;
        return field_error(-9);
    }
    if (y == -1) {
        if (*tokens) {
            if (!command.atmbuf.empty() && std::strchr(tokens, command.atmbuf[0])) {
                ungword();
                return -5;
            }
            if (command.cmflgs == 1) {
                command.cmflgs = -6;
                return field_error(-6);
            }
            command.cmflgs = -2;
            return field_error(-2);
        }
        cmprintf("?No keywords match - %s\n", command.atmbuf.c_str());
        command.cmflgs = -9;
        return field_error(-9);
    }
    return y;
}

// Completion (Esc or Tab): the rest of the keyword (of the full entry when
// an abbreviation matched) goes on the line. Nothing returned: the keyword
// is not yet clear, the field is read on.
std::optional<int> complete_keyword(KeyTable t, const char* d, const char* tokens, Preproc f) {
    bool dflt = false;
    if (command.cc == 0) {
        if (!*d) {
            bleep();
            return std::nullopt;
        }
        cmprintf("%s ", d);
        addbuf(d);
        setatom(d);
        command.cmflgs = 0;
        command.inword = 0;
        dflt = true;
    }
    if (preprocess_atom(f) < 0) return -2;
    std::string w = command.atmbuf;
    int idx = -1;
    int y = kwlookup(t, w, &idx);
    if (dflt && y >= 0) return y; // the default is already on the line
    if (y == -2 || y == -3) {
        bleep();
        return std::nullopt;
    }
    if (y == -1) {
        if (*tokens && !command.atmbuf.empty() && std::strchr(tokens, command.atmbuf[0])) {
            bleep();
            return std::nullopt;
        }
        cmprintf("?No keywords match - %s\n", command.atmbuf.c_str());
        command.cmflgs = -2;
        return field_error(-9);
    }
    if (is_abbrev_entry(t, idx)) {
        for (int j = idx + 1; j < int(t.size()); j++)
            if (t[j].value == t[idx].value && !(t[j].flags & KWF_ABBREV)) {
                idx = j;
                break;
            }
    }
    std::string full = t[idx].name;
    std::string rest =
        size_t(command.cc) < full.size() ? full.substr(size_t(command.cc)) : std::string();
    cmprintf("%s ", rest.c_str());
    addbuf(rest);
    command.cmflgs = 0;
    command.inword = 0;
    return y;
}

// "?": the keywords that begin with what was typed (and the tokens), then
// the line again to be typed on. A result only when that fails.
std::optional<int> list_keywords(KeyTable t, const char* h, const char* tokens, Preproc f) {
    if (preprocess_atom(f) < 0) return -2;
    std::string w = command.atmbuf;
    int idx = -1;
    int y = kwlookup(t, w, &idx);
    if (y == -1 &&
        !(*tokens && !command.atmbuf.empty() && std::strchr(tokens, command.atmbuf[0]))) {
        cmprintf(" No keywords match\n");
        command.cmflgs = -2;
        return field_error(-9);
    }
    if (*h)
        cmprintf(" %s, one of the following:\n", h);
    else
        cmprintf(" One of the following:\n");
    size_t ccn = command.atmbuf.size();
    if (y >= 0 && !is_abbrev_entry(t, idx) &&
        (idx == int(t.size()) - 1 || std::strncmp(t[idx].name, t[idx + 1].name, ccn) != 0)) {
        cmprintf(" %s\n", t[idx].name);
    } else {
        hlpclear();
        for (const auto& k : t) {
            if (k.flags & KWF_INVISIBLE) continue;
            if (std::strncmp(k.name, command.atmbuf.c_str(), ccn) == 0) hlpadd(k.name);
        }
        hlpflush();
    }
    if (command.atmbuf.empty() && *tokens) {
        if (std::strlen(tokens) == 1)
            cmprintf("or the token %c\n", *tokens);
        else
            cmprintf("or one of the tokens: %s\n", tokens);
    }
    show_prompt_and_buffer();
    return std::nullopt;
}

} // namespace

int cmkey2(KeyTable t, const char* h, const char* d, const char* tokens, Preproc f) {
    if (!tokens) tokens = "";
    int zz = field_start(h, d);
    for (;;) {
        std::optional<int> result;
        switch (zz) {
        case -4:
        case -2:
        case -1: command.cmflgs = zz; return zz;
        case -9: return -9;
        case 0:
        case 1: return keyword_given(t, d, tokens, f);
        case 2: result = complete_keyword(t, d, tokens, f); break;
        case 3: result = list_keywords(t, h, tokens, f); break;
        default:
            cmprintf("\n%d - Unexpected return code from gtword\n", zz);
            command.cmflgs = -2;
            return -2;
        }
        if (result) return *result;
        zz = gtword();
    }
}

int cmfld(const char* h, const char* d, std::string& p, Preproc f) {
    p.clear();
    int zz = field_start(h, d);
    for (;;) {
        switch (zz) {
        case 0:
        case 1:
            if (command.cc == 0) setatom(d);
            if (preprocess_atom(f) < 0) return field_error(-2);
            if (command.atmbuf.empty()) setatom(d);
            p = command.atmbuf;
            if (command.atmbuf.empty()) return -3;
            return zz;
        case -4:
        case -2:
        case -1:
        case -9: return zz;
        case 2:
            if (command.cc == 0 && *d) {
                cmprintf("%s ", d);
                addbuf(d);
                command.cmflgs = 0;
                command.inword = 0;
                setatom(d);
                p = command.atmbuf;
                return 0;
            }
            bleep();
            zz = gtword();
            continue;
        case 3:
            cmprintf(" %s", *h ? h : "Please complete this field");
            cmprintf("\n");
            show_prompt_and_buffer();
            zz = gtword();
            continue;
        default: return -2;
        }
    }
}

int cmtxt(const char* h, const char* d, std::string& p, Preproc f) {
    if (!h) h = "";
    if (!d) d = "";
    command.cc = 0;
    command.inword = 0;
    int count = 0;
    command.atmbuf.clear();
    size_t start = command.cmdbuf.size();
    int zz;
    if (command.cmflgs == 1) {
        zz = 1;
        start = command.np;
    } else {
        zz = gtword();
        start = command.pp;
    }
    for (;;) {
        if (zz >= 0 && zz <= 3) count += command.cc;
        if (zz == 0) {
            count++;
            zz = gtword();
            continue;
        }
        if (zz == 1) break;
        if (zz == 2) {
            if (count != 0)
                bleep();
            else {
                cmprintf("%s ", d);
                command.cmflgs = 0;
                command.inword = 0;
                command.cc = addbuf(d);
                start = command.pp;
            }
            zz = gtword();
            continue;
        }
        if (zz == 3) {
            cmprintf(" %s", *h ? h : "Text string");
            cmprintf("\n");
            show_prompt_and_buffer();
            zz = gtword();
            continue;
        }
        if (zz == -9 || zz == -4 || zz == -2 || zz == -1) return zz;
        cmprintf("?Unexpected return code from gtword() - %d\n", zz);
        return -2;
    }
    if (start > command.cmdbuf.size()) start = command.cmdbuf.size();
    p = command.cmdbuf.substr(start);
    size_t k = p.find_first_not_of(' ');
    p.erase(0, k == std::string::npos ? p.size() : k);
    if (count == 0 && p.empty()) p = d;
    if (f) {
        command.atxbuf.clear();
        int room = CMDBL;
        if (f(p, command.atxbuf, room) < 0) return -2;
        command.cc = int(command.atxbuf.size());
        p = command.atxbuf;
    }
    while (p.size() > 1 && (p.back() == ' ' || p.back() == '\t'))
        p.pop_back();
    if (p == " ") p.clear();
    return 1;
}

// Numbers never wrap: a value outside the field's range (16 bits unless
// the caller gives another) is an error.
int cmnum(const char* h, const char* d, int radix, int& n, Preproc f, long long lo, long long hi) {
    if (radix != 10) {
        cmprintf("cmnum: illegal radix - %d\n", radix);
        return -2;
    }
    std::string s;
    int x = cmfld(h, d, s, nullptr);
    if (x < 0) return x;
    auto convert = [&](const std::string& txt) -> bool {
        if (!chknum(txt.c_str())) return false;
        errno = 0;
        char* end = nullptr;
        long long v = std::strtoll(txt.c_str(), &end, 10);
        if (errno == ERANGE || v < lo || v > hi) return false;
        n = int(v);
        return true;
    };
    if (chknum(command.atmbuf.c_str())) return convert(command.atmbuf) ? 0 : field_error(-2);
    const char* p = command.atmbuf.c_str();
    if (*p == '\\') {
        const char* q = p;
        if (xxesc(q) >= 0) {
            if (command.escval < lo || command.escval > hi) return field_error(-2);
            n = command.escval;
            return *q ? field_error(-2) : 0;
        }
    }
    if (f) {
        command.atxbuf.clear();
        int room = CMDBL;
        f(command.atmbuf, command.atxbuf, room);
        if (convert(command.atxbuf)) return 0;
    }
    return field_error(-2);
}

int cmcfm() {
    if (command.cmflgs == 1) return 0;
    setatom("");
    int total = 0;
    for (;;) {
        int zz = gtword();
        total += command.cc;
        switch (zz) {
        case 1:
            if (total == 0) return 0;
            cmprintf("?Not confirmed - %s\n", command.atmbuf.c_str());
            return field_error(-9);
        case 0:
            if (total == 0) continue;
            cmprintf("?Not confirmed - %s\n", command.atmbuf.c_str());
            return field_error(-9);
        case 2:
            if (total == 0) {
                bleep();
                continue;
            }
            cmprintf("?Not confirmed - %s\n", command.atmbuf.c_str());
            return field_error(-9);
        case 3:
            if (total != 0) {
                cmprintf("?Not confirmed - %s\n", command.atmbuf.c_str());
                return field_error(-9);
            }
            cmprintf("\n Type a carriage return to confirm the command\n");
            show_prompt_and_buffer();
            continue;
        default: return zz;
        }
    }
}

} // namespace lv
