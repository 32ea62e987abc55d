// The dialer's settings and directory: SET DIAL after its keyword, the
// dialing-directory lookup (exact names before abbreviations, speed and
// parity from the entry), and the dialer lines of SHOW.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "comm/line.h"
#include "command/fields.h"
#include "command/loop.h"
#include "command/set.h"
#include "core/program.h"
#include "core/settings.h"
#include "dialer/dialer.h"
#include "protocol/packet.h"

namespace lv {

namespace {

// Up to max words; braces group words (and are removed), as macro
// arguments are split.
std::vector<std::string> directory_words(const std::string& text, size_t max) {
    // Splits the text on blanks and tabs. A word that begins with "{" runs to its matching "}" and
    // loses the outer pair, so "{New York} 5551212" gives "New York" and "5551212". Other words
    // keep their braces and may contain blanks inside them.
    std::vector<std::string> words;
    size_t i = 0, n = text.size();
    while (i < n && words.size() < max) {
        while (i < n && (text[i] == ' ' || text[i] == '\t'))
            i++;
        if (i >= n) break;
        std::string w;
        if (text[i] == '{') {
            int depth = 0;
            size_t j = i;
            for (; j < n; j++) {
                if (text[j] == '{')
                    depth++;
                else if (text[j] == '}' && --depth == 0)
                    break;
            }
            // With no matching "}", the word is the whole rest of the text, opening brace
            // included, and splitting stops there.
            if (j < n) {
                w = text.substr(i + 1, j - i - 1);
                i = j + 1;
            } else {
                w = text.substr(i);
                i = n;
            }
        } else {
            int depth = 0;
            while (i < n) {
                char c = text[i];
                if (c == '{') depth++;
                if (c == '}') depth--;
                // A stray "}" makes depth negative, and a blank then still ends the word.
                if ((c == ' ' || c == '\t') && depth <= 0) break;
                w.push_back(c);
                i++;
            }
        }
        words.push_back(w);
    }
    return words;
}

// One directory line, at most 1033 characters (the rest of a longer line
// is dropped), without its trailing blanks and control characters.
bool directory_line(std::FILE* f, std::string& out) {
    // Returns true whenever any character was read, so an empty line still counts and only end of
    // file stops the caller's loop.
    out.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        // Characters past the limit are still read up to the newline and thrown away, so the next
        // call starts on the next line.
        if (out.size() < 1033) out.push_back(char(c));
    }
    // Every byte up to 32 counts as a blank here, so a CR left by CRLF files is trimmed too.
    while (!out.empty() && (unsigned char)out.back() <= 32)
        out.pop_back();
    return any;
}

// Matches the parity name case-insensitively, as a whole word; anything else gives -1, which the
// caller ignores.
int parity_word(const std::string& w) {
    static constexpr struct {
        const char* name;
        int code;
    } parities[] = {{"even", PAR_EVEN},
                    {"mark", PAR_MARK},
                    {"none", PAR_NONE},
                    {"odd", PAR_ODD},
                    {"space", PAR_SPACE}};
    for (const auto& p : parities)
        if (strcasecmp(p.name, w.c_str()) == 0) return p.code;
    return -1;
}

const char* on_off(int v) {
    return v ? "on" : "off";
}

// A setting's text with everything outside 32..126 as \{code}.
void show_text(const std::string& s) {
    // An empty setting shows as "(none)". A CR shows as \{13}.
    if (s.empty()) {
        parser_printf("(none)\n");
        return;
    }
    std::string out;
    for (char ch : s) {
        unsigned char u = (unsigned char)ch;
        if (u >= 32 && u <= 126)
            out += ch;
        else
            out += "\\{" + std::to_string(u) + "}";
    }
    parser_printf("%s\n", out.c_str());
}

} // namespace

std::optional<std::string> directory_lookup(const std::string& name, std::FILE* f) {
    if (!f) return std::nullopt;
    std::string ln;
    // Pass 1 accepts only entries of the same length as the name, which makes them exact matches.
    // Pass 2 accepts entries that begin with the name, which makes the name an abbreviation. In
    // each pass the first matching line in the file wins, so an exact entry anywhere beats an
    // abbreviation earlier in the file.
    for (int pass = 1; pass <= 2; ++pass) {
        std::rewind(f);
        while (directory_line(f, ln)) {
            std::vector<std::string> w = directory_words(ln, 4);
            if (w.empty()) continue;
            const std::string& entry = w[0];
            if (pass == 1 ? entry.size() != name.size() : entry.size() < name.size()) continue;
            if (strncasecmp(entry.c_str(), name.c_str(), name.size()) != 0) continue;
            // A field counts as given only when it is present, non-empty and does not start with
            // "="; "=" marks a skipped field.
            auto given = [&w](size_t i) { return i < w.size() && !w[i].empty() && w[i][0] != '='; };
            std::string number = given(1) ? w[1] : std::string();
            if (dial_quietly())
                parser_printf(" From dialing directory %s: %s=%s\n", dial.directory.c_str(),
                              entry.c_str(), number.c_str());
            // An entry without a number still ends the search. It returns an empty string, not
            // nothing, and leaves speed and parity alone.
            if (number.empty()) return std::string();
            if (given(2)) {
                long v = std::strtol(w[2].c_str(), nullptr, 10);
                // The speed field is in bits per second and is set as characters per second, so
                // "2400" gives 240. Text that is not a number, or any value under 10, is skipped.
                if (v / 10 > 0) {
                    if (line_set_cps(v / 10) < 0)
                        parser_printf("\n Can't set speed to %s\n", w[2].c_str());
                    else
                        core.speed = line_get_speed();
                }
            }
            if (given(3)) {
                int p = parity_word(w[3]);
                if (p >= 0) {
                    settings.parity = p;
                    neg.eighth_bit_on = p != PAR_NONE ? 1 : 0; // as SET PARITY does
                }
            }
            return number;
        }
    }
    if (dial_quietly()) parser_printf(" %s not in %s\n", name.c_str(), dial.directory.c_str());
    return std::nullopt;
}

// x is the value from the SET DIAL table. The on/off cases return set_on_off's result directly,
// and the others set core.success themselves.
int dial_apply_setting(int x) {
    switch (x) {
    case 0: return set_on_off(dial.hangup);
    case 2: return set_on_off(dial.spoof);
    case 4: return set_on_off(dial.display);
    case 5: return set_on_off(dial.speed_matching);
    case 6: return set_on_off(dial.mnp);
    case 12: return set_on_off(dial.modem_hangup_on);
    case 1:
    case 13: {
        std::string s;
        int y = field_text(x == 1 ? "Modem dialer initialization string"
                                  : "Modem dialer telephone number prefix",
                           "", s, expand_command_text);
        // A missing value is accepted and stores whatever text the field returned. In show_dial,
        // an empty init string or dial command falls back to the family's string.
        if (y < 0 && y != CM_MISSING) return y;
        (x == 1 ? dial.init : dial.prefix) = strip_braces(s);
        core.success = 1;
        return 1;
    }
    case 3: {
        int n = 0;
        // Reads the timeout with "0" as the default, in base 10; set_number applies it with a
        // limit of 10000.
        int y =
            field_number("Seconds to wait for call completion", "0", 10, n, expand_command_text);
        return set_number(dial.timeout, n, y, 10000);
    }
    case 10: {
        std::string s;
        int wild = 0;
        int y = field_one_file("Name of dialing directory file", "", s, wild, expand_command_text);
        if (y < 0 && y != CM_MISSING) return y;
        // With no file name given, the directory is simply switched off.
        if (y == CM_MISSING) s.clear();
        if (wild) {
            parser_printf("?Wildcards not allowed\n");
            return -9;
        }
        // Confirmation comes before anything changes, so a command that fails here keeps the old
        // directory.
        if ((y = field_confirm()) < 0) return y;
        dial.directory.clear();
        // Closes the previous directory file before the new one is opened.
        dial.directory_file.reset();
        if (!s.empty()) {
            dial.directory = s;
            dial.directory_file.reset(std::fopen(s.c_str(), "r"));
            if (!dial.directory_file) {
                parser_printf("%s: %s\n", s.c_str(), std::strerror(errno));
                core.success = 0;
                return -9;
            }
        }
        break;
    }
    case 11: {
        std::string s;
        int y = field_text(
            "Dialing command for modem,\n include \"%s\" to stand for phone number,\n for "
            "example, \"set dial dial-command ATDT%s\\13\"",
            "", s, expand_command_text);
        if (y < 0 && y != CM_MISSING) return y;
        s = strip_braces(s);
        // An empty dial command is allowed and means the family's dial string is used.
        if (!s.empty() && s.find("%s") == std::string::npos) {
            // The "%" goes in as an argument so that the format does not treat "%s" as a
            // conversion.
            parser_printf("?Dial-command must contain \"%cs\" for phone number.\n", '%');
            return -9;
        }
        dial.command = s;
        break;
    }
    // Returns -2 for a table value this switch does not handle.
    default: parser_printf("?Unexpected SET DIAL parameter\n"); return -2;
    }
    core.success = 1;
    return 1;
}

void show_dial() {
    parser_printf(" Dial directory: %s\n",
                  dial.directory.empty() ? "(none)" : dial.directory.c_str());
    parser_printf(" Dial hangup: %s, dial modem-hangup: %s\n", on_off(dial.hangup),
                  on_off(dial.modem_hangup_on));
    parser_printf(" Dial lorvet-spoof: %s", on_off(dial.spoof));
    parser_printf(", dial display: %s\n", on_off(dial.display));
    parser_printf(" Dial speed-matching: %s", on_off(dial.speed_matching));
    parser_printf(", dial mnp-enable: %s\n", on_off(dial.mnp));
    // No family record is looked up for types below 1; modem_info itself gives null above 22.
    const ModemInfo* m = settings.modem_type >= 1 ? modem_info(settings.modem_type) : nullptr;
    parser_printf(" Dial init-string: ");
    show_text(!dial.init.empty() ? dial.init : m && m->wake_string ? m->wake_string : "");
    parser_printf(" Dial dial-command: ");
    show_text(!dial.command.empty() ? dial.command : m && m->dial_string ? m->dial_string : "");
    parser_printf(" Dial prefix: ");
    show_text(dial.prefix);
    parser_printf(" Dial timeout: ");
    // A timeout below 1 means the wait is worked out automatically.
    if (dial.timeout < 1)
        parser_printf("0 (auto)");
    else
        parser_printf("%d sec", dial.timeout);
    parser_printf(", Redial number: %s\n", dial.redial ? dial.redial->c_str() : "(none)");
}

void show_modem() {
    if (core.local)
        parser_printf(" Line: %s, Modem: ", line.device_name.c_str());
    else
        parser_printf(" Communication device not yet selected with SET LINE\n Modem: ");
    const char* k = modem_keyword(settings.modem_type);
    // With no keyword for the type, a negative type is shown as "network".
    if (!k)
        k = settings.modem_type < 0 ? "network" : "unknown";
    else if (std::strcmp(k, "courier") == 0)
        k = "courier or sportster";
    parser_printf("%s", k);
    // The Telebit model is shown only while it is non-zero.
    if (dial.telebit_model != 0) parser_printf(" (%s)", telebit_model_name(dial.telebit_model));
    parser_printf("\n");
}

void dial_modem_changed() {
    // A new modem type drops the Telebit model kept from before, so SHOW MODEM no longer names it.
    dial.telebit_model = 0;
}

void dial_close_directory() {
    // Closes the open directory file but keeps its name in dial.directory.
    dial.directory_file.reset();
}

} // namespace lv
