// A 24-line screen that understands the few sequences the transfer display
// and the command line write (cursor position, clear to end of line, clear
// to end of screen, backspace),
// so that a test can look at what the user would see rather than at bytes.
// Cells hold one character each, UTF-8 sequences whole.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace vt {

struct Grid {
    static constexpr int ROWS = 24, COLS = 80;
    std::array<std::array<std::string, COLS>, ROWS> cell;
    int row = 0, col = 0;
    int bells = 0;
    std::string stray; // escape sequences this model does not know

    Grid() { clear_from(0, 0); }

    void clear_from(int r, int c) {
        for (int i = r; i < ROWS; ++i)
            for (int j = (i == r ? c : 0); j < COLS; ++j)
                cell[size_t(i)][size_t(j)] = " ";
    }

    void put(const std::string& ch) {
        if (row < ROWS && col < COLS) cell[size_t(row)][size_t(col)] = ch;
        if (col < COLS) ++col;
    }

    void feed(const std::string& s) {
        for (size_t i = 0; i < s.size();) {
            unsigned char c = (unsigned char)s[i];
            if (c == 0x1B && i + 1 < s.size() && s[i + 1] == '[') {
                size_t j = i + 2;
                std::vector<int> p{0};
                while (j < s.size() && (std::isdigit((unsigned char)s[j]) || s[j] == ';')) {
                    if (s[j] == ';')
                        p.push_back(0);
                    else
                        p.back() = p.back() * 10 + (s[j] - '0');
                    ++j;
                }
                char f = j < s.size() ? s[j] : 0;
                if (f == 'H') {
                    row = (p[0] ? p[0] : 1) - 1;
                    col = (p.size() > 1 && p[1] ? p[1] : 1) - 1;
                } else if (f == 'K') {
                    for (int k = col; k < COLS; ++k)
                        cell[size_t(row)][size_t(k)] = " ";
                } else if (f == 'J') {
                    clear_from(row, col);
                } else {
                    stray += s.substr(i, j + 1 - i);
                }
                i = j + 1;
                continue;
            }
            if (c == 0x1B) {
                stray += "ESC";
                ++i;
                continue;
            }
            if (c == '\n') {
                if (row < ROWS - 1) ++row;
                col = 0;
                ++i;
                continue;
            }
            if (c == '\r') {
                col = 0;
                ++i;
                continue;
            }
            if (c == '\b') {
                if (col > 0) --col;
                ++i;
                continue;
            }
            if (c == 7) {
                ++bells;
                ++i;
                continue;
            }
            size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            put(s.substr(i, len));
            i += len;
        }
    }

    std::string line(int r) const {
        std::string out;
        for (const auto& ch : cell[size_t(r)])
            out += ch;
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        return out;
    }
    // Number of cells of row r equal to ch.
    int count(int r, const std::string& ch) const {
        int n = 0;
        for (const auto& c : cell[size_t(r)])
            n += c == ch;
        return n;
    }
};

} // namespace vt
