// The file and folder fields: an existing input file (one, or a pattern
// that matches several), an output file that can be written, and a
// folder; with completion of names from the file system and help that
// lists the names matching what was typed. File names are checked and
// expanded through the file layer.
#include <cctype>
#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <unistd.h>

#include "command/fields.h"
#include "command/parser_internal.h"
#include "files/files.h"

namespace lv {

using namespace command_parser;

bool cm_iswild(const std::string& s) {
    return zwild(s) == 1;
}

bool cm_isdir(const std::string& s) {
    return isdir(s) == 1;
}

long long cm_chki(const std::string& name) {
    return (long long)zchki(name);
}

int cm_expand(const std::string& pattern, std::vector<std::string>& out) {
    out.clear();
    if (pattern.empty()) return 0;
    int n = zxpand(pattern);
    if (n < 0) return -1;
    std::string name;
    while (znext(name) > 0)
        out.push_back(name);
    return int(out.size());
}

std::string brstrip(const std::string& s) {
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}') return s.substr(1, s.size() - 2);
    return s;
}

std::string tilde_expand(const std::string& s) {
    if (s.empty() || s[0] != '~') return s;
    size_t slash = s.find('/');
    std::string user = s.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? std::string() : s.substr(slash);
    std::string home;
    if (user.empty()) {
        const char* h = std::getenv("HOME");
        if (h && *h)
            home = h;
        else if (const passwd* pw = getpwuid(getuid()))
            home = pw->pw_dir ? pw->pw_dir : "";
    } else if (const passwd* pw = getpwnam(user.c_str())) {
        home = pw->pw_dir ? pw->pw_dir : "";
    }
    if (home.empty()) return s; // no such user: the name is taken as it stands
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home + rest;
}

namespace {

// The expansion of cmifi2: the pattern as typed first, then preprocessed.
// Returns the match count, -1 too many; pattern is updated to the one used.
int expand_twice(std::string& pattern, std::vector<std::string>& names, Preproc f, bool& failed) {
    failed = false;
    int n = cm_expand(pattern, names);
    if (n != 0) return n;
    if (!f) return 0;
    command.atxbuf.clear();
    int room = CMDBL;
    if (f(pattern, command.atxbuf, room) < 0) {
        failed = true;
        return 0;
    }
    std::string q = command.atxbuf;
    n = cm_expand(q, names);
    if (n != 0) pattern = q;
    return n;
}

std::string common_prefix(const std::vector<std::string>& v) {
    if (v.empty()) return {};
    std::string p = v[0];
    for (const auto& s : v) {
        size_t i = 0;
        while (i < p.size() && i < s.size() && p[i] == s[i])
            i++;
        p.resize(i);
    }
    return p;
}

} // namespace

int cmifi(const char* h, const char* d, std::string& p, int& wild, Preproc f) {
    return cmifi2(h, d, p, wild, 0, f);
}

int cmifi1(const char* h, std::string& p, const char* none_msg, const char* wild_msg, int wild_code,
           Preproc f) {
    int wild = 0;
    int x = cmifi(h, "", p, wild, f);
    if (x == -3) {
        cmprintf("%s\n", none_msg);
        return -9;
    }
    if (x < 0) return x;
    if (wild) {
        cmprintf("%s\n", wild_msg);
        return wild_code;
    }
    return 0;
}

namespace {

// The name given (the field ended with a blank or the line end): the one
// readable file it names (or, for dirflag, the folder), or several when
// it is a pattern (wild); the error said when there is none.
int check_input_file(const char* d, std::string& p, int& wild, int dirflag, Preproc f, int zz) {
    if (command.cc == 0) p = d;
    if (p.empty()) return -3;
    p = tilde_expand(brstrip(p));
    if (dirflag && p.size() == 2 && std::isalpha((unsigned char)p[0]) && p[1] == ':') return zz;
    std::vector<std::string> names;
    bool failed = false;
    int n = expand_twice(p, names, f, failed);
    if (failed) return field_error(-2);
    if (n < 0) {
        cmprintf("?Too many files match - %s\n", p.c_str());
        return field_error(-9);
    }
    if (n == 0) {
        if (dirflag) return field_error(-2);
        cmprintf("?No files match - %s\n", p.c_str());
        return field_error(-9);
    }
    if (n > 1) {
        wild = 1;
        return zz;
    }
    std::string one = names[0];
    std::string pattern = p;
    long long r = cm_chki(one);
    if (r == -3) {
        cmprintf("?Read permission denied - %s\n", one.c_str());
        return field_error(-9);
    }
    if (r == -2) {
        if (dirflag) {
            p = one;
            return 0;
        }
        cmprintf("?File not readable - %s\n", one.c_str());
        return field_error(-9);
    }
    if (r < 0) {
        cmprintf("?File not found - %s\n", one.c_str());
        return field_error(-9);
    }
    p = one;
    zxpand(pattern); // the file layer's list stays the field's
    return zz;
}

// Completion to the one name that matches: a folder gets its "/" and the
// field is read on (into zz); a file ends the field.
std::optional<int> complete_one_file(const std::string& full_name, const std::string& typed,
                                     std::string& p, int& zz) {
    std::string full = full_name;
    if (cm_isdir(full)) {
        full += "/";
        std::string rest = full.substr(typed.size());
        cmprintf("%s%c", rest.c_str(), 7);
        cmflush();
        for (char c : rest)
            store_char(c);
        cut_at(command.bp);
        set_atom_at(command.pp);
        // Read on in the same field.
        command.np = command.pp;
        zz = gtword();
        return std::nullopt;
    }
    std::string rest = full.substr(typed.size());
    cmprintf("%s ", rest.c_str());
    addbuf(rest);
    set_atom_at(command.pp);
    p = command.atmbuf;
    command.cmflgs = 0;
    command.inword = 0;
    return 0;
}

// Completion (Esc or Tab): the default for an empty field, the one name
// that matches, or as much as the matching names have in common. Nothing
// returned: the field goes on with zz.
std::optional<int> complete_file_name(const char* d, std::string& p, Preproc f, int& zz) {
    if (command.cc == 0) {
        if (*d) {
            cmprintf("%s ", d);
            addbuf(d);
            setatom(d);
            zz = 0; // the default stands as the field
            command.cmflgs = 0;
            return std::nullopt;
        }
        bleep();
        zz = gtword();
        return std::nullopt;
    }
    // A leading "~" is completed as the home folder it stands for;
    // what is added to the line is the same either way.
    std::string typed = tilde_expand(command.atmbuf);
    std::string pat = typed + "*";
    std::vector<std::string> names;
    bool failed = false;
    int n = expand_twice(pat, names, f, failed);
    if (failed) return field_error(-2);
    if (n < 0) {
        cmprintf("?Too many files match - %s\n", command.atmbuf.c_str());
        return field_error(-9);
    }
    if (n == 0) {
        cmprintf("?No files match - %s\n", command.atmbuf.c_str());
        return field_error(-9);
    }
    // Names come back with the typed text as their prefix (unless
    // the preprocessor changed it; then nothing can be appended).
    bool prefixed = true;
    for (const auto& nm : names)
        if (nm.compare(0, typed.size(), typed) != 0) prefixed = false;
    if (!prefixed) {
        bleep();
        zz = gtword();
        return std::nullopt;
    }
    if (n == 1) return complete_one_file(names[0], typed, p, zz);
    std::string ext = common_prefix(names);
    std::string rest = ext.size() > typed.size() ? ext.substr(typed.size()) : std::string();
    if (!rest.empty()) {
        cmprintf("%s", rest.c_str());
        for (char c : rest)
            store_char(c);
        cut_at(command.bp);
    }
    bleep();
    command.np = command.pp;
    zz = gtword();
    return std::nullopt;
}

// "?": the help, the names that begin with what was typed, then the line
// again to be typed on (the field goes on with zz). A result only when the
// listing fails.
std::optional<int> list_input_files(const char* h, Preproc f, int& zz) {
    cmprintf(" %s", *h ? h : "Input file specification");
    if (command.cc > 0) {
        std::string pat = tilde_expand(command.atmbuf) + "*";
        std::vector<std::string> names;
        bool failed = false;
        int n = expand_twice(pat, names, f, failed);
        if (failed) return field_error(-2);
        if (n < 0) {
            cmprintf("?Too many files match - %s\n", command.atmbuf.c_str());
            return field_error(-9);
        }
        if (n == 0) {
            cmprintf("?No files match - %s\n", command.atmbuf.c_str());
            return field_error(-9);
        }
        cmprintf(", one of the following:\n");
        // Names are listed without the directory part typed.
        size_t slash = command.atmbuf.rfind('/');
        size_t skip = slash == std::string::npos ? 0 : slash + 1;
        hlpclear();
        for (const auto& nm : names)
            hlpadd(nm.size() > skip ? nm.substr(skip) : nm);
        hlpflush();
    } else {
        cmprintf("\n");
    }
    show_prompt_and_buffer();
    command.np = command.pp;
    zz = gtword();
    return std::nullopt;
}

} // namespace

int cmifi2(const char* h, const char* d, std::string& p, int& wild, int dirflag, Preproc f) {
    p.clear();
    wild = 0;
    int zz = field_start(h, d);
    for (;;) {
        p = command.atmbuf;
        std::optional<int> result;
        switch (zz) {
        case 0:
        case 1: return check_input_file(d, p, wild, dirflag, f, zz);
        case -4:
        case -2:
        case -1:
        case -9: return zz;
        case 2: result = complete_file_name(d, p, f, zz); break;
        case 3: result = list_input_files(h, f, zz); break;
        default: return -2;
        }
        if (result) return *result;
    }
}

namespace {

// Does the name hold a backslash code the preprocessor would act on?
bool has_escape(const std::string& s) {
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\') continue;
        if (i + 1 >= s.size()) return false;
        char c = char(std::tolower((unsigned char)s[i + 1]));
        std::string after = s.substr(i + 2);
        auto digit = [](char x) { return x >= '0' && x <= '9'; };
        if (digit(c) || c == '\\') return true;
        if ((c == '$' || c == 'm' || c == 'v') && !after.empty() && after[0] == '(' &&
            after.find(')') != std::string::npos)
            return true;
        if ((c == '%' || c == '&') && !after.empty() && std::isalpha((unsigned char)after[0]))
            return true;
        if ((c == 'd' || c == 'o') && !after.empty() && digit(after[0])) return true;
        if (c == 'f' && after.find('(') != std::string::npos &&
            after.find(')') != std::string::npos)
            return true;
        if (c == 'x' && !after.empty() && std::isxdigit((unsigned char)after[0])) return true;
        if (c == '{' && after.find('}') != std::string::npos) return true;
    }
    return false;
}

bool can_write(const std::string& name) {
    if (access(name.c_str(), F_OK) == 0) return access(name.c_str(), W_OK) == 0;
    size_t slash = name.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
    return access(dir.c_str(), W_OK) == 0;
}

} // namespace

int cmofi(const char* h, const char* d, std::string& p, Preproc f) {
    p.clear();
    std::string s;
    int x = cmfld((h && *h) ? h : "Output file", d, s, nullptr);
    if (x < 0) return x;
    std::string name = tilde_expand(brstrip(s));
    if (f && has_escape(name)) {
        command.atxbuf.clear();
        int room = CMDBL;
        if (f(name, command.atxbuf, room) < 0) return field_error(-2);
        name = command.atxbuf;
    }
    if (cm_iswild(name)) {
        cmprintf("?Wildcards not allowed - %s\n", name.c_str());
        return field_error(-2);
    }
    if (cm_isdir(name)) {
        p = name;
        return 2;
    }
    if (name != "con" && !can_write(name)) {
        cmprintf("?Write permission denied - %s\n", name.c_str());
        return field_error(-9);
    }
    p = name;
    return x;
}

int cmdir(const char* h, const char* d, std::string& p, Preproc f) {
    p.clear();
    int zz = field_start(h, d);
    for (;;) {
        switch (zz) {
        case 0:
        case 1:
            p = command.cc == 0 ? std::string(d) : command.atmbuf;
            if (p.empty()) return -3;
            p = tilde_expand(brstrip(p));
            if (!cm_isdir(p) && f) {
                command.atxbuf.clear();
                int room = CMDBL;
                if (f(p, command.atxbuf, room) < 0) return field_error(-2);
                p = command.atxbuf;
                if (cm_iswild(p)) return 2;
            }
            return zz;
        case 2: {
            if (command.cc == 0 && *d) {
                cmprintf("%s ", d);
                addbuf(d);
                setatom(d);
                command.cmflgs = 0;
                zz = 0;
                continue;
            }
            // The directories whose names begin with what was typed: one is
            // completed (with its "/", the field goes on), several are
            // extended by what they have in common.
            std::vector<std::string> dirs;
            std::string typed = tilde_expand(command.atmbuf);
            if (command.cc > 0 && !cm_iswild(typed) && cm_expand(typed + "*", dirs) > 0) {
                std::erase_if(dirs, [&](const std::string& n) {
                    return !cm_isdir(n) || n.compare(0, typed.size(), typed) != 0;
                });
            } else {
                dirs.clear();
            }
            std::string ext = dirs.size() == 1 ? dirs[0] + "/" : common_prefix(dirs);
            std::string rest = ext.size() > typed.size() ? ext.substr(typed.size()) : std::string();
            if (!rest.empty()) {
                cmputs(rest);
                for (char c : rest)
                    store_char(c);
                cut_at(command.bp);
                set_atom_at(command.pp);
            }
            if (dirs.size() != 1) bleep();
            command.np = command.pp;
            zz = gtword();
            continue;
        }
        case 3:
            cmprintf(" %s", *h ? h : "Directory name");
            cmprintf("\n%s%s", command.prmshow.c_str(), command.cmdbuf.c_str());
            cmflush();
            zz = gtword();
            continue;
        case -4:
        case -2:
        case -1:
        case -9: return zz;
        default: return -2;
        }
    }
}

} // namespace lv
