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
    std::string_view text;
    size_t pos = 0;
    int token = 'E';     // an operator's character, 'N' a number, 'E' the end
    uint32_t number = 0; // the value of the number token
    uint32_t value = 0;  // the value of what was read last
    bool failed = false;
    bool talk = false;
    int nest = 0;
};

void complain(Expr& e, const char* fmt, int c = 0) {
    e.failed = true;
    if (e.talk) parser_printf(fmt, c);
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the next token into e.token. The end (or a NUL) is 'E' and the
// position never moves past it, so reading again at the end gives 'E'.
void next_token(Expr& e) {
    for (;;) {
        while (e.pos < e.text.size() && blank(e.text[e.pos]))
            e.pos++;
        if (e.pos >= e.text.size() || e.text[e.pos] == 0) {
            e.token = 'E';
            return;
        }
        char c = e.text[e.pos];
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
            e.token = (unsigned char)c;
            return;
        }
        if (digit_value(c) >= 0) {
            size_t start = e.pos;
            while (e.pos < e.text.size() && digit_value(e.text[e.pos]) >= 0)
                e.pos++;
            size_t end = e.pos;
            unsigned radix = 10;
            if (e.pos < e.text.size()) {
                switch (e.text[e.pos] | 0x20) {
                case 'h':
                case 'x': radix = 16; break;
                case 'o':
                case 'q': radix = 8; break;
                case 't': radix = 2; break;
                }
                if (radix != 10) e.pos++;
            }
            e.token = 'N';
            e.number = 0;
            if (end - start > size_t(MAXDIGITS)) {
                complain(e, "number too long\n");
                return;
            }
            for (size_t i = start; i < end; i++) {
                unsigned d = unsigned(digit_value(e.text[i]));
                if (d >= radix) {
                    complain(e, "invalid digit '%c' in number\n", e.text[i]);
                    return;
                }
                e.number = e.number * radix + d;
            }
            return;
        }
        complain(e, "Invalid character '%c' in input\n", (unsigned char)c);
        e.pos++;
    }
}

int32_t as_signed(uint32_t v) {
    return int32_t(v); // two's complement conversion (defined since C++20)
}

uint32_t magnitude(uint32_t v) {
    return as_signed(v) < 0 ? 0u - v : v;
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
    if (as_signed(exp) < 0) return 0;
    bool negate = as_signed(base) < 0 && (exp & 1);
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
    if (as_signed(n) < 2) return 1;
    if (n >= 34) return 0;
    uint32_t r = 1;
    for (uint32_t k = 2; k <= n; k++)
        r *= k;
    return r;
}

uint32_t shift(uint32_t a, uint32_t count, bool left) {
    count &= 255;
    if (left) return count >= 32 ? 0 : a << count;
    if (count >= 32) return as_signed(a) < 0 ? 0xFFFFFFFFu : 0;
    return uint32_t(as_signed(a) >> count);
}

uint32_t divide(uint32_t a, uint32_t b, bool remainder) {
    int32_t x = as_signed(a), y = as_signed(b);
    if (y == 0) return remainder ? a : 0xFFFFFFFFu;
    if (y == -1) return remainder ? 0 : 0u - a; // the most negative number wraps
    return uint32_t(remainder ? x % y : x / y);
}

void expression(Expr& e);

void primary(Expr& e) {
    if (e.token == 'N') {
        e.value = e.number;
        next_token(e);
        return;
    }
    if (e.token == '(') {
        if (++e.nest > MAXNEST) {
            complain(e, "expression too deeply nested\n");
            e.nest--;
            e.pos = e.text.size();
            e.token = 'E';
            return;
        }
        next_token(e);
        expression(e);
        e.nest--;
        if (e.token == ')') {
            next_token(e);
            return;
        }
        complain(e, "missing right parenthesis\n");
        next_token(e);
        return;
    }
    complain(e, "operator unexpected\n");
    next_token(e);
}

void postfix(Expr& e) {
    primary(e);
    if (e.token == '!') {
        next_token(e);
        e.value = factorial(e.value);
    }
}

void unary(Expr& e) {
    if (e.token == '-' || e.token == '~') {
        int op = e.token;
        next_token(e);
        postfix(e);
        e.value = op == '-' ? 0u - e.value : ~e.value;
        return;
    }
    postfix(e);
}

void powers(Expr& e) {
    unary(e);
    if (e.token != '^') return;
    if (++e.nest > MAXNEST) {
        complain(e, "expression too deeply nested\n");
        e.nest--;
        e.pos = e.text.size();
        e.token = 'E';
        return;
    }
    uint32_t base = e.value;
    next_token(e);
    powers(e);
    e.nest--;
    e.value = power(base, e.value);
}

void term(Expr& e) {
    powers(e);
    while (e.token == '*' || e.token == '/' || e.token == '%' || e.token == '&') {
        int op = e.token;
        uint32_t left = e.value;
        next_token(e);
        powers(e);
        switch (op) {
        case '*': e.value = left * e.value; break;
        case '&': e.value = left & e.value; break;
        case '/': e.value = divide(left, e.value, false); break;
        case '%': e.value = divide(left, e.value, true); break;
        }
    }
}

void expression(Expr& e) {
    term(e);
    for (;;) {
        int op = e.token;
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
        uint32_t left = e.value;
        next_token(e);
        term(e);
        switch (op) {
        case '+': e.value = left + e.value; break;
        case '-': e.value = left - e.value; break;
        case '|': e.value = left | e.value; break;
        case '#': e.value = left ^ e.value; break;
        case '<': e.value = shift(left, e.value, true); break;
        case '>': e.value = shift(left, e.value, false); break;
        case '@': e.value = gcd(left, e.value); break;
        }
    }
}

} // namespace

std::string evaluate_expression(std::string_view text, bool talk) {
    Expr e;
    e.text = text;
    e.talk = talk;
    next_token(e);
    expression(e);
    if (e.token != 'E') complain(e, "extra characters after expression\n");
    if (e.failed) return {};
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, as_signed(e.value));
    return std::string(buf, r.ptr);
}

std::string evaluate_expression(std::string_view text) {
    return evaluate_expression(text, script.command_level == 0);
}

int cmd_evaluate() {
    std::string s;
    int x = field_text("Integer arithmetic expression", "", s, expand_escapes);
    if (x < 0) return x;
    std::string v = evaluate_expression(s);
    if (!v.empty()) parser_printf("%s\n", v.c_str());
    core.success = v.empty() ? 0 : 1;
    return core.success;
}

} // namespace lv
