// Integer expressions of the command language: EVALUATE and \fevaluate.
// 32-bit two's complement throughout; an error makes the result empty.
#pragma once

#include <string>
#include <string_view>

namespace lv {

// The value of an expression in decimal, or an empty text after any error.
// With talk set, errors are described on the console (the keyboard level);
// otherwise they are silent.
std::string evaluate_expression(std::string_view text, bool talk);
// As above, talking only at the keyboard level (command level 0).
std::string evaluate_expression(std::string_view text);

// EVALUATE: prints the value; success when there is one.
int cmd_evaluate();

} // namespace lv
