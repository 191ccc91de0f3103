/*
 * Computes the results behind the math commands: operations chosen by an enum, list extremes,
 * exponent splitting, random numbers and single-bit changes. Functions that can refuse their
 * arguments return an error code and leave *out unwritten in that case. The random functions share
 * the C library's drand48 state, which SeedRandomNumbers sets.
 */
#include "stdlib/math/math_commands_engine.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "common/error_codes.h"
#include "stdlib/math/int_conversions.h"
#include "stdlib/math/math_functions.h"

namespace tb::stdlib {

double ApplyUnary(MathUnary op, double x) {
    switch (op) {
    case MathUnary::kAbs: return std::fabs(x);
    case MathUnary::kSin: return std::sin(x);
    case MathUnary::kCos: return std::cos(x);
    case MathUnary::kTan: return std::tan(x);
    case MathUnary::kASin: return std::asin(x);
    case MathUnary::kACos: return std::acos(x);
    case MathUnary::kATan: return std::atan(x);
    case MathUnary::kCeil: return std::ceil(x);
    case MathUnary::kFloor: return std::floor(x);
    case MathUnary::kSqrt: return std::sqrt(x);
    case MathUnary::kExp: return std::exp(x);
    case MathUnary::kLn: return std::log(x);
    // A quotient of logarithms: x = 8 gives about 3. Zero and negative x are not refused but give
    // minus infinity and NaN.
    case MathUnary::kLd: return std::log10(x) / 0.3010299956639812;
    case MathUnary::kDeg: return x / 0.017453292519943295;
    case MathUnary::kRad: return x * 0.017453292519943295;
    }
    return x;
}

ErrorCode ApplyBinary(MathBinary op, double a, double b, double* out) {
    switch (op) {
    case MathBinary::kATan2: *out = std::atan2(a, b); break;
    // The logarithm of a to base b, so 8 and 2 give about 3. Base 1 makes the divisor 0, which
    // yields an infinity or NaN, not ERR_ZERODIVISION.
    case MathBinary::kLog: *out = std::log10(a) / std::log10(b); break;
    case MathBinary::kPow: *out = std::pow(a, b); break;
    case MathBinary::kHypot: *out = std::hypot(a, b); break;
    case MathBinary::kAdd: *out = a + b; break;
    case MathBinary::kSub: *out = a - b; break;
    case MathBinary::kMul: *out = a * b; break;
    case MathBinary::kDiv:
        if (b == 0) return ERR_ZERODIVISION;
        *out = a / b;
        break;
    case MathBinary::kMod:
        if (b == 0) return ERR_ZERODIVISION;
        *out = std::fmod(a, b);
        // The result takes the sign of a: -7 and 3 give -1.
        break;
    case MathBinary::kRt:
        if (b == 0) return ERR_ZERODIVISION;
        if (b < 0) return ERR_WRONGUSAGE;
        *out = std::pow(a, 1 / b);
        break;
    }
    return ERR_NONE;
}

double Extreme(const std::vector<double>& values, bool largest) {
    // A NaN in first place also stays, since every comparison with it is false.
    double best = values.empty() ? 0 : values[0];
    for (size_t i = 1; i < values.size(); ++i) {
        const double v = values[i];
        if (largest ? v > best : v < best) best = v;
    }
    return best;
}

// The mantissa's magnitude is in [0.5, 1) unless x is 0 or not finite: 8 splits into 0.5 and 4.
// frexp leaves the exponent unspecified for infinities and NaN, hence the explicit 0.
void SplitExponent(double x, double* mantissa, int32_t* exponent) {
    int e = 0;
    *mantissa = std::frexp(x, &e);
    *exponent = std::isfinite(x) ? e : 0;
}

void SeedRandomNumbers() {
    const time_t now = std::time(nullptr);
    std::srand(unsigned(now));
    // drand48 has its own state, which srand does not touch, so both generators are seeded.
    srand48(long(now));
}

double RandomFraction() { return drand48(); }

ErrorCode RandomBelow(int32_t n, double* out) {
    if (n < 0) return ERR_WRONGUSAGE;
    *out = Int32Of(drand48() * n);
    return ERR_NONE;
}

ErrorCode ApplyBitOp(BitOp op, uint32_t value, int32_t bit, uint32_t* out) {
    // As unsigned, a negative bit number becomes huge, so one comparison refuses both ends and
    // keeps the shifts below defined.
    const uint32_t b = uint32_t(bit);
    if (b > 31) return ERR_WRONGUSAGE;
    switch (op) {
    case BitOp::kSet: *out = value | (1u << b); break;
    case BitOp::kClear: *out = value & ~(1u << b); break;
    case BitOp::kTest: *out = (value >> b) & 1; break;
    }
    return ERR_NONE;
}

}  // namespace tb::stdlib
