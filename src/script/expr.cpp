// The expression evaluator: a recursive-descent reader over 32-bit signed
// integers. Every operation is done on uint32_t and converted back, so
// overflow wraps as the language defines it and nothing in here is
// undefined behaviour: shifts past 31, division of the most negative
// number by -1 and division by zero all have fixed results. Errors do not
// stop the reader; they mark the result invalid.
//
// Levels, loosest first:  + - | < > # @   then  * / % &   then  ^ (right)
// then one prefix - or ~, then one postfix !, then a number or ( ... ).
#include "script/expr.h"

#include <charconv>
#include <cstdint>

#include "command/fields.h"
#include "core/program.h"
#include "script/macros.h"

namespace lv {

namespace {

constexpr int MAXDIGITS = 79; // longest number accepted
constexpr int MAXNEST = 1000; // parentheses and powers nested

struct Expr {
    std::string_view s;
    size_t pos = 0;
    int tok = 'E';
    uint32_t num = 0;
    uint32_t val = 0;
    bool err = false;
    bool talk = false;
    int nest = 0;
};

void say(Expr& e, const char* fmt, int c = 0) {
    e.err = true;
    if (e.talk) cmprintf(fmt, c);
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the next token into e.tok. The end (or a NUL) is 'E' and the
// position never moves past it, so reading again at the end gives 'E'.
void gettok(Expr& e) {
    for (;;) {
        while (e.pos < e.s.size() && blank(e.s[e.pos]))
            e.pos++;
        if (e.pos >= e.s.size() || e.s[e.pos] == 0) {
            e.tok = 'E';
            return;
        }
        char c = e.s[e.pos];
        switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '(':
        case ')':
        case '*':
        case '+':
        case '-':
        case '/':
        case '<':
        case '>':
        case '@':
        case '^':
        case '|':
        case '~':
            e.pos++;
            e.tok = (unsigned char)c;
            return;
        }
        if (hexval(c) >= 0) {
            size_t start = e.pos;
            while (e.pos < e.s.size() && hexval(e.s[e.pos]) >= 0)
                e.pos++;
            size_t end = e.pos;
            unsigned radix = 10;
            if (e.pos < e.s.size()) {
                switch (e.s[e.pos] | 0x20) {
                case 'h':
                case 'x': radix = 16; break;
                case 'o':
                case 'q': radix = 8; break;
                case 't': radix = 2; break;
                }
                if (radix != 10) e.pos++;
            }
            e.tok = 'N';
            e.num = 0;
            if (end - start > size_t(MAXDIGITS)) {
                say(e, "number too long\n");
                return;
            }
            for (size_t i = start; i < end; i++) {
                unsigned d = unsigned(hexval(e.s[i]));
                if (d >= radix) {
                    say(e, "invalid digit '%c' in number\n", e.s[i]);
                    return;
                }
                e.num = e.num * radix + d;
            }
            return;
        }
        say(e, "Invalid character '%c' in input\n", (unsigned char)c);
        e.pos++;
    }
}

int32_t s32(uint32_t v) {
    return int32_t(v); // two's complement conversion (defined since C++20)
}

uint32_t magnitude(uint32_t v) {
    return s32(v) < 0 ? 0u - v : v;
}

uint32_t gcd(uint32_t a, uint32_t b) {
    a = magnitude(a);
    b = magnitude(b);
    while (b != 0) {
        uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

uint32_t power(uint32_t base, uint32_t exp) {
    if (s32(exp) < 0) return 0;
    bool negate = s32(base) < 0 && (exp & 1);
    uint32_t b = magnitude(base), r = 1;
    while (exp != 0) {
        if (exp & 1) r *= b;
        exp >>= 1;
        b *= b;
    }
    return negate ? 0u - r : r;
}

uint32_t factorial(uint32_t n) {
    // From 34! on, the product holds 2 to the 32nd: it wraps to 0.
    if (s32(n) < 2) return 1;
    if (n >= 34) return 0;
    uint32_t r = 1;
    for (uint32_t k = 2; k <= n; k++)
        r *= k;
    return r;
}

uint32_t shift(uint32_t a, uint32_t count, bool left) {
    count &= 255;
    if (left) return count >= 32 ? 0 : a << count;
    if (count >= 32) return s32(a) < 0 ? 0xFFFFFFFFu : 0;
    return uint32_t(s32(a) >> count);
}

uint32_t divide(uint32_t a, uint32_t b, bool remainder) {
    int32_t x = s32(a), y = s32(b);
    if (y == 0) return remainder ? a : 0xFFFFFFFFu;
    if (y == -1) return remainder ? 0 : 0u - a; // the most negative number wraps
    return uint32_t(remainder ? x % y : x / y);
}

void expression(Expr& e);

void primary(Expr& e) {
    if (e.tok == 'N') {
        e.val = e.num;
        gettok(e);
        return;
    }
    if (e.tok == '(') {
        if (++e.nest > MAXNEST) {
            say(e, "expression too deeply nested\n");
            e.nest--;
            e.pos = e.s.size();
            e.tok = 'E';
            return;
        }
        gettok(e);
        expression(e);
        e.nest--;
        if (e.tok == ')') {
            gettok(e);
            return;
        }
        say(e, "missing right parenthesis\n");
        gettok(e);
        return;
    }
    say(e, "operator unexpected\n");
    gettok(e);
}

void postfix(Expr& e) {
    primary(e);
    if (e.tok == '!') {
        gettok(e);
        e.val = factorial(e.val);
    }
}

void unary(Expr& e) {
    if (e.tok == '-' || e.tok == '~') {
        int op = e.tok;
        gettok(e);
        postfix(e);
        e.val = op == '-' ? 0u - e.val : ~e.val;
        return;
    }
    postfix(e);
}

void powers(Expr& e) {
    unary(e);
    if (e.tok != '^') return;
    if (++e.nest > MAXNEST) {
        say(e, "expression too deeply nested\n");
        e.nest--;
        e.pos = e.s.size();
        e.tok = 'E';
        return;
    }
    uint32_t base = e.val;
    gettok(e);
    powers(e);
    e.nest--;
    e.val = power(base, e.val);
}

void term(Expr& e) {
    powers(e);
    while (e.tok == '*' || e.tok == '/' || e.tok == '%' || e.tok == '&') {
        int op = e.tok;
        uint32_t left = e.val;
        gettok(e);
        powers(e);
        switch (op) {
        case '*': e.val = left * e.val; break;
        case '&': e.val = left & e.val; break;
        case '/': e.val = divide(left, e.val, false); break;
        case '%': e.val = divide(left, e.val, true); break;
        }
    }
}

void expression(Expr& e) {
    term(e);
    for (;;) {
        int op = e.tok;
        switch (op) {
        case '+':
        case '-':
        case '|':
        case '<':
        case '>':
        case '#':
        case '@': break;
        default: return;
        }
        uint32_t left = e.val;
        gettok(e);
        term(e);
        switch (op) {
        case '+': e.val = left + e.val; break;
        case '-': e.val = left - e.val; break;
        case '|': e.val = left | e.val; break;
        case '#': e.val = left ^ e.val; break;
        case '<': e.val = shift(left, e.val, true); break;
        case '>': e.val = shift(left, e.val, false); break;
        case '@': e.val = gcd(left, e.val); break;
        }
    }
}

} // namespace

std::string evalexp(std::string_view text, bool talk) {
    Expr e;
    e.s = text;
    e.talk = talk;
    gettok(e);
    expression(e);
    if (e.tok != 'E') say(e, "extra characters after expression\n");
    if (e.err) return {};
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, s32(e.val));
    return std::string(buf, r.ptr);
}

std::string evalexp(std::string_view text) {
    return evalexp(text, script.cmdlvl == 0);
}

int doevaluate() {
    std::string s;
    int x = cmtxt("Integer arithmetic expression", "", s, xxstring);
    if (x < 0) return x;
    std::string v = evalexp(s);
    if (!v.empty()) cmprintf("%s\n", v.c_str());
    core.success = v.empty() ? 0 : 1;
    return core.success;
}

} // namespace lv
