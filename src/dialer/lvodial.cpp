// Modem types. Variant bits on the telebit base type (21): 0x0200 PEP,
// 0x0400 V.32, 0x0800 V.42, 0x1000 slow.
#include "dialer/lvodial.h"

#include <cstring>
#include <strings.h>

namespace lv {

// Each row is keyword, value, flags; a telebit variant's value is 0x15 (21) with its variant bit
// added, so 0x415 & 0xFF is 21 again. The rows with flags 1 share their value with another
// keyword.
const ModemType mdmtab[] = {
    {"att7300", 17, 0},       {"attdtdm", 1, 0},        {"attisn", 2, 0},
    {"attmodem", 3, 0},       {"ccitt-v25bis", 4, 0},   {"cermetek", 5, 0},
    {"concord", 16, 0},       {"courier", 20, 0},       {"df03-ac", 6, 0},
    {"df100-series", 7, 0},   {"df200-series", 8, 0},   {"digitel-dt22", 22, 0},
    {"direct", 0, 1},         {"gdc-212a/ed", 9, 0},    {"gendatacomm", 9, 1},
    {"hayes", 10, 0},         {"hst-courier", 20, 1},   {"microcom", 19, 0},
    {"none", 0, 0},           {"penril", 11, 0},        {"pep-telebit", 0x215, 0},
    {"racalvadic", 12, 0},    {"rolm", 18, 0},          {"slow-telebit", 0x1015, 0},
    {"sportster", 20, 0},     {"telebit", 21, 0},       {"unknown", 13, 0},
    {"usrobotics-212a", 14, 0}, {"v32-telebit", 0x415, 0}, {"v42-telebit", 0x815, 0},
    {"ventel", 15, 0},
};
const int nmdm = int(sizeof mdmtab / sizeof mdmtab[0]);

int modem_type_lookup(const std::string& name) {
    if (name.empty()) return -1;
    int found = -1, hits = 0;
    for (int i = 0; i < nmdm; ++i) {
        // An exact match returns at once, even when the name also begins other keywords.
        if (strcasecmp(mdmtab[i].name, name.c_str()) == 0) return mdmtab[i].value;
        // Otherwise count the keywords the name abbreviates: "tele" hits only telebit (21), while
        // "v" hits v32-telebit, v42-telebit and ventel, so the result is -1.
        if (strncasecmp(mdmtab[i].name, name.c_str(), name.size()) == 0) {
            found = mdmtab[i].value;
            ++hits;
        }
    }
    return hits == 1 ? found : -1;
}

// No dialing directory is ever opened until dialing exists.
void dial_close_directory() {}

} // namespace lv
