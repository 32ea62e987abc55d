// Small helpers shared by the benchmark programs.
#pragma once

#include <string>
#include <vector>

namespace lv {

// A command line as it would be typed.
inline std::string quoted(const std::vector<std::string>& argv) {
    std::string s;
    for (const auto& a : argv) {
        if (!s.empty()) s += ' ';
        if (a.find_first_of(" ,\"") != std::string::npos)
            s += '"' + a + '"';
        else
            s += a;
    }
    return s;
}

// The most telling line a failed program printed: its last error line
// (starting with '?'), else its last non-empty line.
inline std::string said(const std::string& out) {
    std::string clean;
    for (char ch : out) {
        unsigned char u = (unsigned char)ch;
        if (u == '\r') continue;
        if (u == '\n' || (u >= 32 && u < 127)) clean += ch;
    }
    std::string last, last_err;
    size_t pos = 0;
    while (pos <= clean.size()) {
        size_t nl = clean.find('\n', pos);
        std::string line =
            clean.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (!line.empty()) {
            last = line;
            if (line[0] == '?') last_err = line;
        }
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    std::string s = !last_err.empty() ? last_err : last;
    if (s.size() > 160) s = s.substr(0, 160) + "...";
    return s.empty() ? "(nothing)" : s;
}

} // namespace lv
