#include "stdlib/string/format_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/error_codes.h"
#include "stdlib/math/int_conversions.h"
#include "stdlib/string/text_functions.h"

namespace tb::stdlib {

namespace {

// The widest piece: "%99.99f" of 1e308 is 309 integer digits, a point and
// 99 decimals (409 bytes); "%s" with a precision writes at most 99 bytes.
constexpr size_t kPieceBuffer = 512;

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when n more bytes keep out within limit.
bool Room(const std::string& out, size_t n, size_t limit) { return out.size() <= limit && n <= limit - out.size(); }

// Appends the formatted piece up to its first zero byte; false (nothing
// appended) when it would pass limit.
template <typename T>
bool AppendPiece(std::string* out, const char* spec, T value, size_t limit) {
    char buffer[kPieceBuffer];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::snprintf(buffer, sizeof buffer, spec, value);
    if (n < 0) return true;
    if (size_t(n) < sizeof buffer) {
        const size_t length = std::strlen(buffer);
        if (!Room(*out, length, limit)) return false;
        out->append(buffer, length);
        return true;
    }
    // Cannot happen with two-digit widths and precisions; kept safe anyway.
    std::vector<char> big(size_t(n) + 1);
    std::snprintf(big.data(), big.size(), spec, value);
#pragma GCC diagnostic pop
    const size_t length = std::strlen(big.data());
    if (!Room(*out, length, limit)) return false;
    out->append(big.data(), length);
    return true;
}

// Bytes of the "%q" form of s.
size_t QuotedSize(std::string_view s) {
    size_t n = 2 + s.size();
    for (char c : s) {
        if (c == '\0') n += 3;
        else if (c == '\n' || c == '"' || c == '\\') n += 1;
    }
    return n;
}

}  // namespace

void AppendQuoted(std::string_view s, std::string* out) {
    out->push_back('"');
    for (char c : s) {
        if (c == '\0') {
            out->append("\\000");
        } else {
            if (c == '\n' || c == '"' || c == '\\') out->push_back('\\');
            out->push_back(c);
        }
    }
    out->push_back('"');
}

ErrorCode FormatText(std::string_view format, FormatArguments& args, std::string* out) {
    std::string result;
    int nextArg = 0;
    // The result may be as long as the longest input (the format or a
    // string argument) or BuiltResultLimit: every piece is checked before it
    // is appended, so a short format over one long string repeated as
    // many arguments is refused before it is built.
    size_t longestInput = format.size();
    auto limit = [&longestInput] { return BuiltResultLimit(longestInput); };
    try {
        for (size_t i = 0; i < format.size();) {
            const char c = format[i++];
            if (c != '%') {
                result.push_back(c);
                continue;
            }
            if (i < format.size() && format[i] == '%') {
                result.push_back('%');
                ++i;
                continue;
            }
            const size_t specStart = i;
            while (i < format.size() && IsFlag(format[i])) ++i;
            for (int d = 0; i < format.size() && IsDigit(format[i]); ++d, ++i)
                if (d == 2) return ERR_WRONGUSAGE;
            bool hasPrecision = false;
            if (i < format.size() && format[i] == '.') {
                hasPrecision = true;
                ++i;
                for (int d = 0; i < format.size() && IsDigit(format[i]); ++d, ++i)
                    if (d == 2) return ERR_WRONGUSAGE;
            }
            if (i - specStart > 18) return ERR_WRONGUSAGE;
            if (i >= format.size()) return ERR_WRONGUSAGE;
            const char conversion = format[i++];
            // "%" + flags, width and precision + conversion + length modifier.
            char spec[24];
            const size_t specLength = i - 1 - specStart;
            spec[0] = '%';
            std::memcpy(spec + 1, format.data() + specStart, specLength);
            char* tail = spec + 1 + specLength;
            switch (conversion) {
            case 'e': case 'E': case 'f': case 'g': case 'G':
                tail[0] = conversion;
                tail[1] = '\0';
                if (!AppendPiece(&result, spec, args.Number(nextArg++), limit())) return ERR_MEM;
                break;
            case 'd': case 'i':
                tail[0] = conversion;
                tail[1] = '\0';
                if (!AppendPiece(&result, spec, int(Int32Of(args.Number(nextArg++))), limit())) return ERR_MEM;
                break;
            case 'c':
                tail[0] = 'c';
                tail[1] = '\0';
                if (!AppendPiece(&result, spec, int(static_cast<unsigned char>(Int32Of(args.Number(nextArg++)))),
                                 limit()))
                    return ERR_MEM;
                break;
            case 'o': case 'u': case 'x': case 'X':
                tail[0] = conversion;
                tail[1] = '\0';
                if (!AppendPiece(&result, spec, static_cast<unsigned>(BitsOf(args.Number(nextArg++))), limit())) return ERR_MEM;
                break;
            case 's': {
                const std::string_view s = args.String(nextArg++);
                longestInput = std::max(longestInput, s.size());
                if (!hasPrecision && s.size() >= 100) {
                    if (!Room(result, s.size(), limit())) return ERR_MEM;
                    result.append(s);
                } else {
                    // The platform's "%s" stops at the string's first zero byte.
                    const std::string text(s.substr(0, std::min(s.find('\0'), s.size())));
                    tail[0] = 's';
                    tail[1] = '\0';
                    if (!AppendPiece(&result, spec, text.c_str(), limit())) return ERR_MEM;
                }
                break;
            }
            case 'q': {
                const std::string_view s = args.String(nextArg++);
                longestInput = std::max(longestInput, s.size());
                if (!Room(result, QuotedSize(s), limit())) return ERR_MEM;
                AppendQuoted(s, &result);
                break;
            }
            default: return ERR_WRONGUSAGE;
            }
        }
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    *out = std::move(result);
    return ERR_NONE;
}

}  // namespace tb::stdlib
