// Eval: the value of an arithmetic expression given as text, with named
// variables. A tokenizer and a precedence-climbing parser that evaluates
// while it parses, over doubles, with integer, bitwise, comparison and
// logical operators.
//
// Nesting (parentheses, unary operators, right operands) is bounded by
// kMaxEvalDepth; deeper expressions give ERR_SYNTAXERROR instead of running
// off the native stack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_codes.h"

namespace tb::stdlib {

inline constexpr int kMaxEvalDepth = 1000;
inline constexpr size_t kMaxEvalNameLength = 64;

struct EvalVariable {
    std::string name;
    double value = 0;
};

// A variable name: 1 to 64 characters, an ASCII letter or "_" first, then
// ASCII letters, digits, "_", "$" or "!".
bool IsValidEvalName(std::string_view name);

// Evaluates text. Errors: ERR_VALUEEXPECTED, ERR_UNMPARENTHESES,
// ERR_ZERODIVISION, ERR_WRONGOPCST (".."), ERR_SYNTAXERROR (text left over,
// too deep, a malformed number).
ErrorCode EvaluateExpression(std::string_view text, const std::vector<EvalVariable>& variables,
                                          double* out);

}  // namespace tb::stdlib
