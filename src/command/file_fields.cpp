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

bool is_wild_pattern(const std::string& s) {
    return has_wildcards(s) == 1;
}

bool is_folder(const std::string& s) {
    return is_a_directory(s) == 1;
}

long long input_file_status(const std::string& name) {
    return (long long)file_check_input(name);
}

int expand_file_pattern(const std::string& pattern, std::vector<std::string>& out) {
    out.clear();
    if (pattern.empty()) return 0;
    int n = wildcard_expand(pattern);
    if (n < 0) return -1;
    std::string name;
    while (wildcard_next(name) > 0)
        out.push_back(name);
    return int(out.size());
}

std::string strip_braces(const std::string& s) {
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

// The expansion of field_one_file_or_folder: the pattern as typed first, then preprocessed.
// Returns the match count, -1 too many; pattern is updated to the one used.
int expand_twice(std::string& pattern, std::vector<std::string>& names, Preprocessor f,
                 bool& failed) {
    failed = false;
    int n = expand_file_pattern(pattern, names);
    if (n != 0) return n;
    if (!f) return 0;
    command.expanded_atom.clear();
    int room = COMMAND_MAX;
    if (f(pattern, command.expanded_atom, room) < 0) {
        failed = true;
        return 0;
    }
    std::string q = command.expanded_atom;
    n = expand_file_pattern(q, names);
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

int field_one_file(const char* h, const char* d, std::string& p, int& wild, Preprocessor f) {
    return field_one_file_or_folder(h, d, p, wild, 0, f);
}

int field_one_file_no_wildcards(const char* h, std::string& p, const char* none_msg,
                                const char* wild_msg, int wild_code, Preprocessor f) {
    int wild = 0;
    int x = field_one_file(h, "", p, wild, f);
    if (x == -3) {
        parser_printf("%s\n", none_msg);
        return -9;
    }
    if (x < 0) return x;
    if (wild) {
        parser_printf("%s\n", wild_msg);
        return wild_code;
    }
    return 0;
}

namespace {

// The name given (the field ended with a blank or the line end): the one
// readable file it names (or, for dirflag, the folder), or several when
// it is a pattern (wild); the error said when there is none.
int check_input_file(const char* d, std::string& p, int& wild, int dirflag, Preprocessor f,
                     int zz) {
    if (command.cc == 0) p = d;
    if (p.empty()) return -3;
    p = tilde_expand(strip_braces(p));
    if (dirflag && p.size() == 2 && std::isalpha((unsigned char)p[0]) && p[1] == ':') return zz;
    std::vector<std::string> names;
    bool failed = false;
    int n = expand_twice(p, names, f, failed);
    if (failed) return field_error(-2);
    if (n < 0) {
        parser_printf("?Too many files match - %s\n", p.c_str());
        return field_error(-9);
    }
    if (n == 0) {
        if (dirflag) return field_error(-2);
        parser_printf("?No files match - %s\n", p.c_str());
        return field_error(-9);
    }
    if (n > 1) {
        wild = 1;
        return zz;
    }
    std::string one = names[0];
    std::string pattern = p;
    long long r = input_file_status(one);
    if (r == -3) {
        parser_printf("?Read permission denied - %s\n", one.c_str());
        return field_error(-9);
    }
    if (r == -2) {
        if (dirflag) {
            p = one;
            return 0;
        }
        parser_printf("?File not readable - %s\n", one.c_str());
        return field_error(-9);
    }
    if (r < 0) {
        parser_printf("?File not found - %s\n", one.c_str());
        return field_error(-9);
    }
    p = one;
    wildcard_expand(pattern); // the file layer's list stays the field's
    return zz;
}

// Completion to the one name that matches: a folder gets its "/" and the
// field is read on (into zz); a file ends the field.
std::optional<int> complete_one_file(const std::string& full_name, const std::string& typed,
                                     std::string& p, int& zz) {
    std::string full = full_name;
    if (is_folder(full)) {
        full += "/";
        std::string rest = full.substr(typed.size());
        parser_printf("%s%c", rest.c_str(), 7);
        parser_flush();
        for (char c : rest)
            store_char(c);
        cut_at(command.bp);
        set_atom_at(command.pp);
        // Read on in the same field.
        command.np = command.pp;
        zz = read_word();
        return std::nullopt;
    }
    std::string rest = full.substr(typed.size());
    parser_printf("%s ", rest.c_str());
    append_to_command(rest);
    set_atom_at(command.pp);
    p = command.atom_text;
    command.field_status = 0;
    command.in_word = 0;
    return 0;
}

// Completion (Esc or Tab): the default for an empty field, the one name
// that matches, or as much as the matching names have in common. Nothing
// returned: the field goes on with zz.
std::optional<int> complete_file_name(const char* d, std::string& p, Preprocessor f, int& zz) {
    if (command.cc == 0) {
        if (*d) {
            parser_printf("%s ", d);
            append_to_command(d);
            set_atom(d);
            zz = 0; // the default stands as the field
            command.field_status = 0;
            return std::nullopt;
        }
        bleep();
        zz = read_word();
        return std::nullopt;
    }
    // A leading "~" is completed as the home folder it stands for;
    // what is added to the line is the same either way.
    std::string typed = tilde_expand(command.atom_text);
    std::string pat = typed + "*";
    std::vector<std::string> names;
    bool failed = false;
    int n = expand_twice(pat, names, f, failed);
    if (failed) return field_error(-2);
    if (n < 0) {
        parser_printf("?Too many files match - %s\n", command.atom_text.c_str());
        return field_error(-9);
    }
    if (n == 0) {
        parser_printf("?No files match - %s\n", command.atom_text.c_str());
        return field_error(-9);
    }
    // Names come back with the typed text as their prefix (unless
    // the preprocessor changed it; then nothing can be appended).
    bool prefixed = true;
    for (const auto& nm : names)
        if (nm.compare(0, typed.size(), typed) != 0) prefixed = false;
    if (!prefixed) {
        bleep();
        zz = read_word();
        return std::nullopt;
    }
    if (n == 1) return complete_one_file(names[0], typed, p, zz);
    std::string ext = common_prefix(names);
    std::string rest = ext.size() > typed.size() ? ext.substr(typed.size()) : std::string();
    if (!rest.empty()) {
        parser_printf("%s", rest.c_str());
        for (char c : rest)
            store_char(c);
        cut_at(command.bp);
    }
    bleep();
    command.np = command.pp;
    zz = read_word();
    return std::nullopt;
}

// "?": the help, the names that begin with what was typed, then the line
// again to be typed on (the field goes on with zz). A result only when the
// listing fails.
std::optional<int> list_input_files(const char* h, Preprocessor f, int& zz) {
    parser_printf(" %s", *h ? h : "Input file specification");
    if (command.cc > 0) {
        std::string pat = tilde_expand(command.atom_text) + "*";
        std::vector<std::string> names;
        bool failed = false;
        int n = expand_twice(pat, names, f, failed);
        if (failed) return field_error(-2);
        if (n < 0) {
            parser_printf("?Too many files match - %s\n", command.atom_text.c_str());
            return field_error(-9);
        }
        if (n == 0) {
            parser_printf("?No files match - %s\n", command.atom_text.c_str());
            return field_error(-9);
        }
        parser_printf(", one of the following:\n");
        // Names are listed without the directory part typed.
        size_t slash = command.atom_text.rfind('/');
        size_t skip = slash == std::string::npos ? 0 : slash + 1;
        help_list_clear();
        for (const auto& nm : names)
            help_list_add(nm.size() > skip ? nm.substr(skip) : nm);
        help_list_flush();
    } else {
        parser_printf("\n");
    }
    show_prompt_and_buffer();
    command.np = command.pp;
    zz = read_word();
    return std::nullopt;
}

} // namespace

int field_one_file_or_folder(const char* h, const char* d, std::string& p, int& wild, int dirflag,
                             Preprocessor f) {
    p.clear();
    wild = 0;
    int zz = field_start(h, d);
    for (;;) {
        p = command.atom_text;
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

int field_output_file(const char* h, const char* d, std::string& p, Preprocessor f) {
    p.clear();
    std::string s;
    int x = field_word((h && *h) ? h : "Output file", d, s, nullptr);
    if (x < 0) return x;
    std::string name = tilde_expand(strip_braces(s));
    if (f && has_escape(name)) {
        command.expanded_atom.clear();
        int room = COMMAND_MAX;
        if (f(name, command.expanded_atom, room) < 0) return field_error(-2);
        name = command.expanded_atom;
    }
    if (is_wild_pattern(name)) {
        parser_printf("?Wildcards not allowed - %s\n", name.c_str());
        return field_error(-2);
    }
    if (is_folder(name)) {
        p = name;
        return 2;
    }
    if (name != "con" && !can_write(name)) {
        parser_printf("?Write permission denied - %s\n", name.c_str());
        return field_error(-9);
    }
    p = name;
    return x;
}

int field_directory(const char* h, const char* d, std::string& p, Preprocessor f) {
    p.clear();
    int zz = field_start(h, d);
    for (;;) {
        switch (zz) {
        case 0:
        case 1:
            p = command.cc == 0 ? std::string(d) : command.atom_text;
            if (p.empty()) return -3;
            p = tilde_expand(strip_braces(p));
            if (!is_folder(p) && f) {
                command.expanded_atom.clear();
                int room = COMMAND_MAX;
                if (f(p, command.expanded_atom, room) < 0) return field_error(-2);
                p = command.expanded_atom;
                if (is_wild_pattern(p)) return 2;
            }
            return zz;
        case 2: {
            if (command.cc == 0 && *d) {
                parser_printf("%s ", d);
                append_to_command(d);
                set_atom(d);
                command.field_status = 0;
                zz = 0;
                continue;
            }
            // The directories whose names begin with what was typed: one is
            // completed (with its "/", the field goes on), several are
            // extended by what they have in common.
            std::vector<std::string> dirs;
            std::string typed = tilde_expand(command.atom_text);
            if (command.cc > 0 && !is_wild_pattern(typed) &&
                expand_file_pattern(typed + "*", dirs) > 0) {
                std::erase_if(dirs, [&](const std::string& n) {
                    return !is_folder(n) || n.compare(0, typed.size(), typed) != 0;
                });
            } else {
                dirs.clear();
            }
            std::string ext = dirs.size() == 1 ? dirs[0] + "/" : common_prefix(dirs);
            std::string rest = ext.size() > typed.size() ? ext.substr(typed.size()) : std::string();
            if (!rest.empty()) {
                parser_puts(rest);
                for (char c : rest)
                    store_char(c);
                cut_at(command.bp);
                set_atom_at(command.pp);
            }
            if (dirs.size() != 1) bleep();
            command.np = command.pp;
            zz = read_word();
            continue;
        }
        case 3:
            parser_printf(" %s", *h ? h : "Directory name");
            parser_printf("\n%s%s", command.prompt_as_shown.c_str(), command.command_text.c_str());
            parser_flush();
            zz = read_word();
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
