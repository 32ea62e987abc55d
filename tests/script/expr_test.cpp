// Integer expressions: the documented examples and edges, what is said
// about bad expressions, and random expressions checked against a small
// evaluator written here (plain 64-bit arithmetic, wrapped to 32 bits).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <random>

#include "command/fields.h"
#include "script/expr.h"
#include "script/macros.h"

using namespace lv;

namespace {

// Runs script_reset and replaces parser_state with a default one, both on construction and on
// destruction, so each test starts and ends from the same state. parser_state.sink points at out,
// so anything evaluate_expression prints can be compared as a string.
struct Quiet {
    std::string out;
    Quiet() {
        script_reset();
        parser_state = ParserState{};
        parser_state.sink = &out;
    }
    ~Quiet() {
        script_reset();
        parser_state = ParserState{};
    }
};

} // namespace

TEST(Expr, ValuesAndEdges) {
    Quiet q;
    struct Case {
        const char* in;
        const char* want; // "" for an invalid expression
    } cases[] = {
        {"2+3*4", "14"},
        {"1+2*3", "7"},
        {"(1+2)*3", "9"},
        {"7/2", "3"},
        {"-7/2", "-3"},
        {"-7%2", "-1"},
        {"7/0", "-1"},
        {"7%0", "7"}, // remainder by 0: the dividend
        {"2^31", "-2147483648"},
        {"2^-1", "0"},
        {"(-2)^3", "-8"},
        {"-2^2", "4"}, // the minus binds tighter than ^
        {"2^3^2", "512"},
        {"0^0", "1"},
        {"5!", "120"},
        {"0!", "1"},
        {"-3!", "-6"},
        {"13!", "1932053504"},  // wrapped
        {"33!", "-2147483648"}, // the last one that is not 0
        {"34!", "0"},           // 2 to the 32nd divides it
        {"2147483647!", "0"},   // no long loop
        {"12 @ 18", "6"},
        {"-12 @ 18", "6"},
        {"0 @ 5", "5"},
        {"0 @ 0", "0"},
        {"2147483647 @ 2147483646", "1"}, // no long loop either
        {"1 < 31", "-2147483648"},
        {"1 < 32", "0"},
        {"1 < 256", "1"}, // only the low 8 bits of the count
        {"-8 > 1", "-4"},
        {"-8 > 40", "-1"},
        {"8 > 40", "0"},
        {"1<4+1", "17"}, // shifts have the precedence of addition
        {"6&3|8#1", "11"},
        {"~0", "-1"},
        {"-(-2147483647-1)", "-2147483648"},
        {"(-2147483647-1)/-1", "-2147483648"},
        {"(-2147483647-1)%-1", "0"},
        {"2147483647+1", "-2147483648"},
        {"65536*65536", "0"},
        {"ffh", "255"},
        {"FFH", "255"},
        {"777o", "511"},
        {"1010t", "10"},
        {"17q", "15"},
        {"12x", "18"},
        {" \t12 \r\n", "12"},
        {"4294967297", "1"}, // wraps while it is read
        {"19o", ""},
        {"12ab", ""},
        {"(1+2", ""},
        {"1 2", ""},
        {"1 $ 2", ""},
        {"$1", ""},
        {"", ""},
        {"1+", ""},
        {"3!!", ""},
        {"--1", ""},
        {"1 x 2", ""},
        {")", ""},
    };
    // With false as the second argument, the result is only the returned string, and an invalid
    // expression gives "". For example, "-2^2" reads as (-2)^2 and gives 4.
    for (const auto& c : cases)
        EXPECT_EQ(evaluate_expression(c.in, false), c.want) << c.in;
    EXPECT_EQ(q.out, ""); // silent unless asked to talk
}

TEST(Expr, MessagesAtTheKeyboard) {
    struct Case {
        std::string in;
        const char* said;
    } cases[] = {
        {"19o", "invalid digit '9' in number\n"},
        {"1 # 1 ? 2", "Invalid character '?' in input\nextra characters after expression\n"},
        {"(1+2", "missing right parenthesis\n"},
        {"1 2", "extra characters after expression\n"},
        {"1 $ 2", "extra characters after expression\n"},
        {"$1", "operator unexpected\nextra characters after expression\n"},
        {"", "operator unexpected\n"},
        {"1+", "operator unexpected\n"},
        {"1+2", ""},
        {std::string(80, '1'), "number too long\n"},
    };
    // Each case gets its own Quiet, so out holds only the messages for that input.
    for (const auto& c : cases) {
        Quiet q;
        evaluate_expression(c.in, true);
        EXPECT_EQ(q.out, c.said) << c.in;
    }
    // Nesting deep enough to exhaust the stack is refused.
    Quiet q;
    // The 100000-paren input is refused and returns "", while 200 nested pairs still evaluate to
    // 7. out collects both calls, so only find is used to check for the nesting message.
    EXPECT_EQ(evaluate_expression(std::string(100000, '(') + "1", true), "");
    EXPECT_EQ(evaluate_expression(std::string(200, '(') + "7" + std::string(200, ')'), true), "7");
    EXPECT_NE(q.out.find("expression too deeply nested\n"), std::string::npos);
}

// ---- Random expressions against a reference --------------------------------------

namespace {

// Keeps the low 32 bits and reads them as signed. For example, 2147483648 becomes -2147483648 and
// 4294967297 becomes 1.
int32_t wrap(int64_t v) {
    return int32_t(uint32_t(uint64_t(v)));
}

// l holds the operand of unary nodes and the left side of binary ones. r is set only for binary
// nodes, and radix matters only for 'N'.
struct Node {
    int op = 'N'; // 'N' number, 'u' unary minus, '~', '!', or a binary operator
    int64_t num = 0;
    int radix = 10;
    std::unique_ptr<Node> l, r;
};

// Binding level of what a node prints as: 1 loosest .. 6 a number.
int level(const Node& n) {
    // Any operator not listed falls to level 1: '+', '-', '|', '#', '@' and both shifts. This
    // matches the table case where "1<4+1" gives 17.
    switch (n.op) {
    case 'N': return 6;
    case '!': return 5;
    case 'u':
    case '~': return 4;
    case '^': return 3;
    case '*':
    case '/':
    case '%':
    case '&': return 2;
    }
    return 1;
}

// Both operands are already wrapped 32-bit values held in 64 bits. So (-2147483647-1)/-1 computes
// 2147483648, which wraps back to -2147483648.
int32_t reference(const Node& n) {
    if (n.op == 'N') return wrap(n.num);
    int64_t a = reference(*n.l);
    if (n.op == 'u') return wrap(-a);
    if (n.op == '~') return wrap(~a);
    // The product is reduced mod 2^32, and the loop stops once it reaches 0, so 34! and larger
    // values finish quickly. Any a below 2, including negative values, gives 1.
    if (n.op == '!') {
        uint64_t p = 1;
        for (int64_t k = 2; k <= a && p != 0; k++)
            p = (p * uint64_t(k)) & 0xFFFFFFFFu;
        return wrap(int64_t(p));
    }
    int64_t b = reference(*n.r);
    switch (n.op) {
    case '+': return wrap(a + b);
    case '-': return wrap(a - b);
    case '*': return wrap(a * b);
    // Division by zero gives -1, and remainder by zero gives the dividend, as in the 7/0 and 7%0
    // cases.
    case '/': return b == 0 ? -1 : wrap(a / b);
    case '%': return b == 0 ? wrap(a) : wrap(a % b);
    case '&': return wrap(a & b);
    case '|': return wrap(a | b);
    case '#': return wrap(a ^ b);
    case '<': {
        // Only the low 8 bits of the count are used. Counts from 32 to 255 give 0, and 1<256
        // shifts by 0, giving 1.
        int64_t c = b & 255;
        return c >= 32 ? 0 : wrap(int64_t(uint64_t(a) << c));
    }
    // This is an arithmetic shift with the count capped at 63, so a negative value shifted far
    // becomes -1, as in -8>40.
    case '>': return wrap(a >> std::min<int64_t>(b & 255, 63));
    case '@': return wrap(std::gcd(a, b));
    // A negative exponent gives 0. For example, 2^31 leaves p = 2147483648, which wraps to
    // -2147483648.
    case '^': {
        if (b < 0) return 0;
        // Small exponents by repeated multiplication, large ones by squaring.
        uint64_t p = 1, x = uint64_t(a) & 0xFFFFFFFFu;
        if (b <= 64) {
            for (int64_t k = 0; k < b; k++)
                p = (p * x) & 0xFFFFFFFFu;
        } else {
            for (uint64_t e = uint64_t(b); e; e >>= 1, x = (x * x) & 0xFFFFFFFFu)
                if (e & 1) p = (p * x) & 0xFFFFFFFFu;
        }
        return wrap(int64_t(p));
    }
    }
    ADD_FAILURE() << "operator " << char(n.op);
    return 0;
}

// Digits are lowercase, and the do-while makes 0 print as "0". Generated numbers are never
// negative, so no sign is needed.
std::string digits(uint64_t v, int radix) {
    std::string s;
    do {
        s.insert(s.begin(), "0123456789abcdef"[v % unsigned(radix)]);
        v /= unsigned(radix);
    } while (v);
    return s;
}

// Declared ahead because child and render call each other.
std::string render(const Node& n, std::mt19937& g, bool spaces);

// A child printed where at least level min is needed.
std::string child(const Node& c, int min, std::mt19937& g, bool spaces) {
    // The child is parenthesized when it binds more loosely than its position allows.
    std::string s = render(c, g, spaces);
    return level(c) >= min ? s : "(" + s + ")";
}

std::string render(const Node& n, std::mt19937& g, bool spaces) {
    // One choice per node puts the same spacing on both sides of its operator.
    std::string sp = spaces && g() % 2 ? " " : "";
    switch (n.op) {
    case 'N': {
        uint64_t v = uint64_t(n.num);
        switch (n.radix) {
        case 16: return digits(v, 16) + (g() % 2 ? "h" : "X");
        case 8: return digits(v, 8) + (g() % 2 ? "o" : "q");
        case 2: return digits(v, 2) + "t";
        }
        return digits(v, 10);
    }
    // The operand must be at level 5. So a nested minus prints as "-(-1)" rather than the invalid
    // "--1", and a '^' operand prints as "-(2^2)".
    case 'u': return "-" + sp + child(*n.l, 5, g, spaces);
    case '~': return "~" + sp + child(*n.l, 5, g, spaces);
    // The operand must be a number, so "3!!" is never produced and anything else is parenthesized.
    case '!': return child(*n.l, 6, g, spaces) + sp + "!";
    // '^' groups to the right. A '^' on the left gets parentheses, but one on the right does not,
    // so 2^3^2 means 2^(3^2), which is 512.
    case '^': return child(*n.l, 4, g, spaces) + sp + "^" + sp + child(*n.r, 3, g, spaces);
    }
    int lv = level(n);
    // Other binary operators group to the left. A right child at the same level is parenthesized,
    // so a '-' over '+' prints as "1-(2+3)".
    return child(*n.l, lv, g, spaces) + sp + char(n.op) + sp + child(*n.r, lv + 1, g, spaces);
}

// Of the 16 values of pick: 5 make a leaf, 2 make minus or '~', 1 makes '!', and 8 make a binary
// node. Once depth reaches 0, the node is always a leaf.
std::unique_ptr<Node> generate(std::mt19937& g, int depth) {
    auto n = std::make_unique<Node>();
    static const char binops[] = "+-*/%&|#<>@^";
    unsigned pick = g() % 16;
    if (depth <= 0 || pick < 5) {
        switch (g() % 4) {
        case 0: n->num = g() % 10; break;
        case 1: n->num = g() % 64; break;
        case 2: n->num = g() % 100000; break;
        // Values stay below 2^31, so every literal fits a non-negative int32.
        default: n->num = g() % 2147483648u; break;
        }
        int radices[] = {10, 10, 16, 8, 2};
        n->radix = radices[g() % 5];
        return n;
    }
    if (pick < 7) {
        n->op = g() % 2 ? 'u' : '~';
        n->l = generate(g, depth - 1);
    } else if (pick < 8) {
        n->op = '!';
        n->l = generate(g, depth - 1);
    } else {
        n->op = binops[g() % 12];
        n->l = generate(g, depth - 1);
        n->r = generate(g, depth - 1);
        // Three '^' nodes in four get a plain decimal exponent below 40 in place of a generated
        // subtree.
        if (n->op == '^' && g() % 4) { // mostly small exponents
            n->r = std::make_unique<Node>();
            n->r->num = g() % 40;
        }
    }
    return n;
}

} // namespace

TEST(Expr, RandomExpressionsMatchAReference) {
    Quiet q;
    // The fixed seed means every run checks the same 20000 expressions. Rendering draws from the
    // same generator, with spaces on even i.
    std::mt19937 g(20240229);
    for (int i = 0; i < 20000; i++) {
        auto n = generate(g, 1 + int(g() % 6));
        std::string text = render(*n, g, i % 2 == 0);
        ASSERT_EQ(evaluate_expression(text, false), std::to_string(reference(*n))) << text;
    }
    EXPECT_EQ(q.out, "");
}
