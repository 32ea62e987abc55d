// Helpers of the character-set tests: glibc's iconv as the reference, and
// running bytes through a composed table.
#pragma once

#include <iconv.h>

#include <string>

#include "charsets/charsets.h"

namespace cstest {

// The bytes of s converted by glibc from one set to another; ok false when
// iconv cannot convert all of it (or does not know a set).
struct Conv {
    bool ok = false;
    std::string out;
};
inline Conv iconv_conv(const std::string& from, const std::string& to, const std::string& s) {
    Conv r;
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == (iconv_t)-1) return r;
    std::string in = s;
    r.out.assign(s.size() * 8 + 64, '\0');
    char* ip = in.data();
    size_t il = in.size();
    char* op = r.out.data();
    size_t ol = r.out.size();
    size_t n = iconv(cd, &ip, &il, &op, &ol);
    if (n != (size_t)-1) n = iconv(cd, nullptr, nullptr, &op, &ol); // the closing shift
    iconv_close(cd);
    r.ok = n == 0 && il == 0;
    r.out.resize(r.out.size() - ol);
    return r;
}

inline std::string run(const lv::CsTable& t, const std::string& s) {
    std::string out;
    lv::cs_run(t, reinterpret_cast<const unsigned char*>(s.data()), s.size(), out);
    return out;
}

inline std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b)
        s += char(c);
    return s;
}

} // namespace cstest
