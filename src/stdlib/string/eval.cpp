/*
 * Computes the value of an expression text directly while parsing it, without building a tree.
 * NextToken keeps one token of lookahead in token_, with its value in number_ for numbers and
 * variables; Subexpression reads operands, recurses by operator priority and lets Combine apply
 * each operator. Since values are computed as they are read, both sides of every operator are
 * evaluated and the first error ends the run. An Evaluator carries its position and depth along,
 * so it serves one Run only.
 */
#include "stdlib/string/eval.h"

#include <cmath>
#include <string>

#include "common/error_codes.h"
#include "stdlib/math/int_conversions.h"
#include "stdlib/string/number_text.h"

namespace tb::stdlib {

namespace {

// Named tokens start at 256 so that a single character can be its own token: '+' is simply 43.
enum Token : uint32_t {
    kEnd = 0,
    kShl = 256,
    kShr = 257,
    kConcat = 258,
    kNotEqual = 259,
    kLessEqual = 260,
    kGreaterEqual = 261,
    kAnd = 262,
    kOr = 263,
    kNot = 264,
    kNumber = 265,
    kStray = 266,  // a zero byte inside the text
};

// Lies between '^' (14) and '*' (11): -2^2 is -(2^2) = -4, while -2*3 is (-2)*3.
constexpr int kUnaryPriority = 12;

bool IsAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(unsigned char c) { return IsAsciiLetter(c) || IsDigit(c); }
unsigned char AsciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; }

struct Operator {
    const char* text;
    uint32_t token;
    bool word;  // and, or, not: only when no letter or digit follows
};
// Tried before single characters, so "<=" is not split into '<' and '='. They also come before the
// variables, so a variable named "and" can never be reached.
constexpr Operator kOperators[] = {
    {"<<", kShl, false},       {">>", kShr, false},          {"..", kConcat, false},
    {"<>", kNotEqual, false},  {"<=", kLessEqual, false},    {">=", kGreaterEqual, false},
    {"and", kAnd, true},       {"or", kOr, true},            {"not", kNot, true},
};

// left is compared with the limit of the enclosing call; right becomes the limit for the
// right-hand operand. Equal values group to the left, 10-4-3 being (10-4)-3 = 3; a smaller right
// groups to the right, 2^3^2 being 2^(3^2) = 512.
struct Priority {
    int left, right;
};

bool BinaryPriority(uint32_t token, Priority* p) {
    switch (token) {
    case '^': *p = {14, 13}; return true;
    case '*': case '/': case '\\': case '%': *p = {11, 11}; return true;
    case '+': case '-': *p = {10, 10}; return true;
    case kShl: case kShr: *p = {9, 9}; return true;
    case '&': *p = {8, 8}; return true;
    case '~': *p = {7, 7}; return true;
    case '|': *p = {6, 6}; return true;
    case kConcat: *p = {5, 4}; return true;
    case '=': case kNotEqual: case '<': case kLessEqual: case '>': case kGreaterEqual: *p = {3, 3}; return true;
    case kAnd: *p = {2, 2}; return true;
    case kOr: *p = {1, 1}; return true;
    default: return false;
    }
}

class Evaluator {
public:
    Evaluator(std::string_view text, const std::vector<EvalVariable>& variables)
        : text_(text), variables_(variables) {}

    ErrorCode Run(double* out) {
        if (ErrorCode err = NextToken()) return err;
        double v = 0;
        // A limit of -1 lies below every priority, so any binary operator is accepted.
        if (ErrorCode err = Subexpression(-1, &v)) return err;
        // Text left over after a complete expression is an error, as in "1 2" or "1)".
        if (token_ != kEnd) return ERR_SYNTAXERROR;
        *out = v;
        return ERR_NONE;
    }

private:
    // Does the text at pos_ start with word (ignoring case), with no letter
    // or digit after it when mustEndWord?
    size_t MatchWord(std::string_view word, bool mustEndWord) const {
        // pos_ never passes the end of the text, so the subtraction cannot wrap.
        if (text_.size() - pos_ < word.size()) return 0;
        for (size_t i = 0; i < word.size(); ++i)
            if (AsciiLower(static_cast<unsigned char>(text_[pos_ + i])) !=
                AsciiLower(static_cast<unsigned char>(word[i])))
                return 0;
        const size_t after = pos_ + word.size();
        // Keeps "order" from being read as the operator "or" followed by more text.
        if (mustEndWord && after < text_.size() && IsAlnum(static_cast<unsigned char>(text_[after]))) return 0;
        return word.size();
    }

    ErrorCode NextToken() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
        if (pos_ >= text_.size()) {
            token_ = kEnd;
            return ERR_NONE;
        }
        const unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (IsDigit(c) || c == '$') {
            // The number reader works on terminated text.
            const std::string rest(text_.substr(pos_, std::min<size_t>(text_.size() - pos_, 400)));
            // The copy is capped at 400 bytes so that a long expression is not copied whole for
            // each number in it. If the reader used up the entire copy and more text follows, the
            // number may have been cut, and it is read again from the full rest.
            uint32_t consumed = 0;
            if (!ReadNumberText(rest.c_str(), &number_, &consumed)) return ERR_SYNTAXERROR;
            if (consumed == rest.size() && rest.size() < text_.size() - pos_) {
                // Longer than any sensible number: read it whole.
                const std::string all(text_.substr(pos_));
                if (!ReadNumberText(all.c_str(), &number_, &consumed)) return ERR_SYNTAXERROR;
            }
            pos_ += consumed;
            token_ = kNumber;
            return ERR_NONE;
        }
        for (const Operator& op : kOperators) {
            if (size_t n = MatchWord(op.text, op.word)) {
                pos_ += n;
                token_ = op.token;
                return ERR_NONE;
            }
        }
        // The first matching name in list order wins, and its value is delivered as an ordinary
        // number token. An empty name has match length 0 and is passed over.
        for (const EvalVariable& v : variables_) {
            if (size_t n = MatchWord(v.name, true)) {
                pos_ += n;
                number_ = v.value;
                token_ = kNumber;
                return ERR_NONE;
            }
        }
        ++pos_;
        // A zero byte passed on as it is would equal kEnd and silently end the expression. kStray
        // fits no rule of the grammar, so it leads to an error.
        token_ = c == 0 ? uint32_t(kStray) : uint32_t(c);
        return ERR_NONE;
    }

    ErrorCode Subexpression(int limit, double* out) {
        // Parentheses, unary operators and right-hand operands each recurse through here, so this
        // bounds the stack used by deeply nested text. Returning without lowering depth_ does no
        // harm, because the error ends the whole run.
        if (++depth_ > kMaxEvalDepth) return ERR_SYNTAXERROR;
        ErrorCode err = SubexpressionBody(limit, out);
        --depth_;
        return err;
    }

    // On entry token_ is the first token of the operand; on success it is the first token this
    // call did not use, which the caller examines next.
    ErrorCode SubexpressionBody(int limit, double* out) {
        double v = 0;
        if (token_ == '-' || token_ == kNot || token_ == '~') {
            const uint32_t unary = token_;
            if (ErrorCode err = NextToken()) return err;
            if (ErrorCode err = Subexpression(kUnaryPriority, &v)) return err;
            if (unary == '-') v = -v;
            else if (unary == kNot) v = v == 0 ? 1 : 0;
            else v = double(~UInt32Of(v));
        } else if (token_ == '(') {
            if (ErrorCode err = NextToken()) return err;
            if (ErrorCode err = Subexpression(-1, &v)) return err;
            // Reached with whatever token stopped the inner expression, so "(1 2" gives this error
            // as well as "(1".
            if (token_ != ')') return ERR_UNMPARENTHESES;
            if (ErrorCode err = NextToken()) return err;
        } else if (token_ == kNumber) {
            v = number_;
            if (ErrorCode err = NextToken()) return err;
        } else {
            // An operand is missing, as in an empty text or after the operator in "2*".
            return ERR_VALUEEXPECTED;
        }
        Priority p;
        // In 2+3*4 the right side of '+' is read with limit 10; '*' has 11 and is taken there,
        // giving 2+12 = 14. In 2*3+4 the limit is 11, so '+' is left to the outer loop, giving 6+4
        // = 10.
        while (BinaryPriority(token_, &p) && p.left > limit) {
            const uint32_t op = token_;
            if (ErrorCode err = NextToken()) return err;
            double r = 0;
            if (ErrorCode err = Subexpression(p.right, &r)) return err;
            // v is both input and output, which works because Combine takes its operands by value.
            if (ErrorCode err = Combine(op, v, r, &v)) return err;
        }
        *out = v;
        return ERR_NONE;
    }

    static ErrorCode Combine(uint32_t op, double a, double b, double* out) {
        switch (op) {
        case '+': *out = a + b; return ERR_NONE;
        case '-': *out = a - b; return ERR_NONE;
        case '*': *out = a * b; return ERR_NONE;
        case '/':
            if (b == 0) return ERR_ZERODIVISION;
            *out = a / b;
            return ERR_NONE;
        case '^': *out = std::pow(a, b); return ERR_NONE;
        case '\\':
        case '%': {
            const int64_t x = Int32Of(a), y = Int32Of(b);
            if (y == 0) return ERR_ZERODIVISION;
            // In 64 bits: -2147483648 \ -1 is 2147483648, not an overflow.
            *out = double(op == '\\' ? x / y : x % y);
            return ERR_NONE;
        }
        case '&': *out = double(BitsOf(a) & BitsOf(b)); return ERR_NONE;
        case '|': *out = double(BitsOf(a) | BitsOf(b)); return ERR_NONE;
        case '~': *out = double(BitsOf(a) ^ BitsOf(b)); return ERR_NONE;
        case kShl:
        case kShr: {
            const uint32_t v = BitsOf(a);
            // Only the low 8 bits of the count matter: 257 shifts by 1, and -1 becomes 255.
            const uint32_t count = uint32_t(Int32Of(b)) & 0xFF;
            // Shifting a 32-bit value by 32 or more is undefined in C++, so the result is set to 0
            // directly.
            if (count >= 32) *out = 0;
            else *out = double(op == kShl ? uint32_t(v << count) : v >> count);
            return ERR_NONE;
        }
        case '=': *out = a == b; return ERR_NONE;
        case kNotEqual: *out = a != b; return ERR_NONE;
        case '<': *out = a < b; return ERR_NONE;
        case kLessEqual: *out = a <= b; return ERR_NONE;
        case '>': *out = a > b; return ERR_NONE;
        case kGreaterEqual: *out = a >= b; return ERR_NONE;
        // Yields an operand, not just 0 or 1: "5 and 3" is 3, and "5 or 3" is 5. Both sides are
        // already computed, so "0 and 1/0" still fails with ERR_ZERODIVISION.
        case kAnd: *out = a == 0 ? 0 : b; return ERR_NONE;
        case kOr: *out = a != 0 ? a : b; return ERR_NONE;
        // The operator is parsed with its own priority, but has no numeric result; the error comes
        // only after both operands were evaluated.
        case kConcat: return ERR_WRONGOPCST;
        default: return ERR_SYNTAXERROR;
        }
    }

    // The text and the variable list are not copied, so both must outlive the Evaluator.
    std::string_view text_;
    const std::vector<EvalVariable>& variables_;
    size_t pos_ = 0;
    uint32_t token_ = kEnd;
    double number_ = 0;
    int depth_ = 0;
};

}  // namespace

// '$' and '!' are accepted only after the first character: "a$" is valid and "$a" is not, as
// NextToken takes a leading '$' for the start of a number.
bool IsValidEvalName(std::string_view name) {
    if (name.empty() || name.size() > kMaxEvalNameLength) return false;
    const unsigned char first = static_cast<unsigned char>(name[0]);
    if (!IsAsciiLetter(first) && first != '_') return false;
    for (unsigned char c : name.substr(1))
        if (!IsAlnum(c) && c != '_' && c != '$' && c != '!') return false;
    return true;
}

ErrorCode EvaluateExpression(std::string_view text, const std::vector<EvalVariable>& variables, double* out) {
    Evaluator e(text, variables);
    return e.Run(out);
}

}  // namespace tb::stdlib
