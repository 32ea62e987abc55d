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
#include "core/settings.h"
#include "core/program.h"
#include "dialer/dialer.h"
#include "protocol/packet.h"

namespace lv {

namespace {

// Up to max words; braces group words (and are removed), as macro
// arguments are split.
std::vector<std::string> directory_words(const std::string& text, size_t max) {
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
    out.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (out.size() < 1033) out.push_back(char(c));
    }
    while (!out.empty() && (unsigned char)out.back() <= 32)
        out.pop_back();
    return any;
}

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
    if (s.empty()) {
        cmprintf("(none)\n");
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
    cmprintf("%s\n", out.c_str());
}

} // namespace

std::optional<std::string> ludial(const std::string& name, std::FILE* f) {
    if (!f) return std::nullopt;
    std::string ln;
    for (int pass = 1; pass <= 2; ++pass) {
        std::rewind(f);
        while (directory_line(f, ln)) {
            std::vector<std::string> w = directory_words(ln, 4);
            if (w.empty()) continue;
            const std::string& entry = w[0];
            if (pass == 1 ? entry.size() != name.size() : entry.size() < name.size()) continue;
            if (strncasecmp(entry.c_str(), name.c_str(), name.size()) != 0) continue;
            auto given = [&w](size_t i) { return i < w.size() && !w[i].empty() && w[i][0] != '='; };
            std::string number = given(1) ? w[1] : std::string();
            if (dial_quietly())
                cmprintf(" From dialing directory %s: %s=%s\n", dial.directory.c_str(),
                         entry.c_str(), number.c_str());
            if (number.empty()) return std::string();
            if (given(2)) {
                long v = std::strtol(w[2].c_str(), nullptr, 10);
                if (v / 10 > 0) {
                    if (ttsetcps(v / 10) < 0)
                        cmprintf("\n Can't set speed to %s\n", w[2].c_str());
                    else
                        core.speed = ttgetspeed();
                }
            }
            if (given(3)) {
                int p = parity_word(w[3]);
                if (p >= 0) {
                    settings.parity = p;
                    neg.ebqflg = p != PAR_NONE ? 1 : 0; // as SET PARITY does
                }
            }
            return number;
        }
    }
    if (dial_quietly()) cmprintf(" %s not in %s\n", name.c_str(), dial.directory.c_str());
    return std::nullopt;
}

int setdial(int x) {
    switch (x) {
    case 0: return set_on_off(dial.hangup);
    case 2: return set_on_off(dial.spoof);
    case 4: return set_on_off(dial.display);
    case 5: return set_on_off(dial.speedmatch);
    case 6: return set_on_off(dial.mnp);
    case 12: return set_on_off(dial.modemhangup);
    case 1:
    case 13: {
        std::string s;
        int y = cmtxt(x == 1 ? "Modem dialer initialization string"
                             : "Modem dialer telephone number prefix",
                      "", s, cmdpreproc);
        if (y < 0 && y != CM_MISSING) return y;
        (x == 1 ? dial.init : dial.prefix) = brstrip(s);
        core.success = 1;
        return 1;
    }
    case 3: {
        int n = 0;
        int y = cmnum("Seconds to wait for call completion", "0", 10, n, cmdpreproc);
        return setnum(dial.timeout, n, y, 10000);
    }
    case 10: {
        std::string s;
        int wild = 0;
        int y = cmifi("Name of dialing directory file", "", s, wild, cmdpreproc);
        if (y < 0 && y != CM_MISSING) return y;
        if (y == CM_MISSING) s.clear();
        if (wild) {
            cmprintf("?Wildcards not allowed\n");
            return -9;
        }
        if ((y = cmcfm()) < 0) return y;
        dial.directory.clear();
        dial.dirfile.reset();
        if (!s.empty()) {
            dial.directory = s;
            dial.dirfile.reset(std::fopen(s.c_str(), "r"));
            if (!dial.dirfile) {
                cmprintf("%s: %s\n", s.c_str(), std::strerror(errno));
                core.success = 0;
                return -9;
            }
        }
        break;
    }
    case 11: {
        std::string s;
        int y =
            cmtxt("Dialing command for modem,\n include \"%s\" to stand for phone number,\n for "
                  "example, \"set dial dial-command ATDT%s\\13\"",
                  "", s, cmdpreproc);
        if (y < 0 && y != CM_MISSING) return y;
        s = brstrip(s);
        if (!s.empty() && s.find("%s") == std::string::npos) {
            cmprintf("?Dial-command must contain \"%cs\" for phone number.\n", '%');
            return -9;
        }
        dial.command = s;
        break;
    }
    default: cmprintf("?Unexpected SET DIAL parameter\n"); return -2;
    }
    core.success = 1;
    return 1;
}

void show_dial() {
    cmprintf(" Dial directory: %s\n", dial.directory.empty() ? "(none)" : dial.directory.c_str());
    cmprintf(" Dial hangup: %s, dial modem-hangup: %s\n", on_off(dial.hangup),
             on_off(dial.modemhangup));
    cmprintf(" Dial lorvet-spoof: %s", on_off(dial.spoof));
    cmprintf(", dial display: %s\n", on_off(dial.display));
    cmprintf(" Dial speed-matching: %s", on_off(dial.speedmatch));
    cmprintf(", dial mnp-enable: %s\n", on_off(dial.mnp));
    const ModemInfo* m = settings.mdmtyp >= 1 ? modem_info(settings.mdmtyp) : nullptr;
    cmprintf(" Dial init-string: ");
    show_text(!dial.init.empty() ? dial.init : m && m->wake_str ? m->wake_str : "");
    cmprintf(" Dial dial-command: ");
    show_text(!dial.command.empty() ? dial.command : m && m->dial_str ? m->dial_str : "");
    cmprintf(" Dial prefix: ");
    show_text(dial.prefix);
    cmprintf(" Dial timeout: ");
    if (dial.timeout < 1)
        cmprintf("0 (auto)");
    else
        cmprintf("%d sec", dial.timeout);
    cmprintf(", Redial number: %s\n", dial.redial ? dial.redial->c_str() : "(none)");
}

void show_modem() {
    if (core.local)
        cmprintf(" Line: %s, Modem: ", line.ttname.c_str());
    else
        cmprintf(" Communication device not yet selected with SET LINE\n Modem: ");
    const char* k = modem_keyword(settings.mdmtyp);
    if (!k)
        k = settings.mdmtyp < 0 ? "network" : "unknown";
    else if (std::strcmp(k, "courier") == 0)
        k = "courier or sportster";
    cmprintf("%s", k);
    if (dial.tbmodel != 0) cmprintf(" (%s)", tb_model_name(dial.tbmodel));
    cmprintf("\n");
}

void dial_modem_changed() {
    dial.tbmodel = 0;
}

void dial_close_directory() {
    dial.dirfile.reset();
}

} // namespace lv
