/*
 * Turns the text an HTTP or FTP client sends and receives into checked values, and keeps nothing
 * between calls. ParseUrl cuts a URL into the parts a connection needs, and ResolveLocation turns
 * a redirect value back into one URL text that ParseUrl can cut again. The status, header, size
 * and reply functions each take a single line without its line end. Lengths are built digit by
 * digit through AddDigit, while ports, codes and PASV numbers have their own limits, so long digit
 * runs cannot overflow. The value ParseHeaderLine returns is a view into the caller's line and
 * lives only as long as that line.
 */
#include "net/protocol.h"

#include <cctype>
#include <cstring>

#include "common/error_codes.h"

namespace tb::net {

namespace {

// The cast is needed because char may be signed: the ctype functions are undefined for negative
// values other than EOF, which bytes from 0x80 up could become.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The count is passed separately because the callers' byte sets contain NUL, which would end an
// ordinary C string search.
bool HasAny(std::string_view text, const char* bytes, size_t count) {
    for (char c : text)
        if (std::memchr(bytes, c, count)) return true;
    return false;
}

// Bytes that would end a header line or a command, or split a host name.
bool BadHostByte(char c) {
    // Compared as unsigned so that bytes from 0x80 up pass. As negative signed values they would
    // fall under the 0x20 limit and be refused.
    const unsigned char u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F || c == '/' || c == '\\' || c == '?' || c == '#';
}

constexpr uint64_t kMaxLength = uint64_t(1) << 62;

}  // namespace

std::string EscapeUrl(std::string_view url) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(url.size());
    for (size_t i = 0; i < url.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        // Keeping complete escapes makes a second pass harmless: "a%20b%zz" becomes "a%20b%25zz"
        // and then stays so. The bound on i refuses an escape cut off by the end of the text, so a
        // final "%4" becomes "%254".
        const bool keptEscape = c == '%' && i + 2 < url.size() && IsHex(url[i + 1]) && IsHex(url[i + 2]);
        // The range test has to come before strchr, which would also match the string's
        // terminating NUL for a zero byte.
        if (keptEscape || (c >= 0x21 && c <= 0x7E && !std::strchr("\"<>\\^`{|}%", c))) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

ErrorCode ParseUrl(std::string_view url, ParsedUrl* out) {
    *out = ParsedUrl{};
    std::string_view rest;
    if (StartsWithNoCase(url, "http://")) {
        rest = url.substr(7);
        out->port = 80;
    } else if (StartsWithNoCase(url, "ftp://")) {
        rest = url.substr(6);
        out->ftp = true;
        out->port = 21;
    } else {
        return ERR_UNKPROTOCOL;
    }
    const size_t slash = rest.find('/');
    std::string_view hostPart = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    // Longer than 7 means that something remains once the suffix is cut: "/;type=a" still leaves
    // "/".
    if (out->ftp && path.size() > 7) {
        const std::string_view tail = path.substr(path.size() - 7);
        if (StartsWithNoCase(tail, ";type=")) {
            const char t = char(std::tolower(static_cast<unsigned char>(tail[6])));
            if (t != 'a' && t != 'i') return ERR_BADURL;
            out->ftpType = t;
            path = path.substr(0, path.size() - 7);
        }
    }
    // The last "@" ends the credentials and the first colon inside them ends the user name, so a
    // password may itself contain "@" or ":".
    const size_t at = hostPart.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view info = hostPart.substr(0, at);
        const size_t colon = info.find(':');
        // Both user and password must be non-empty; half-given credentials are an error and do not
        // fall back to the defaults.
        if (colon == std::string_view::npos || colon == 0 || colon + 1 >= info.size()) return ERR_BADURL;
        const std::string_view user = info.substr(0, colon), password = info.substr(colon + 1);
        if (user.size() > 255 || password.size() > 255) return ERR_BADURL;
        if (HasAny(user, "\r\n\0", 3) || HasAny(password, "\r\n\0", 3)) return ERR_BADURL;
        out->user = std::string(user);
        out->password = std::string(password);
        out->hasCredentials = true;
        hostPart = hostPart.substr(at + 1);
    }
    const size_t colon = hostPart.find(':');
    std::string_view host = hostPart.substr(0, colon);
    if (colon != std::string_view::npos) {
        const std::string_view port = hostPart.substr(colon + 1);
        if (port.empty() || !std::isdigit(static_cast<unsigned char>(port[0]))) return ERR_BADURL;
        uint32_t value = 0;
        size_t i = 0;
        // Stopping once the value passes 65535 keeps it at 655359 or less, well inside 32 bits.
        // Leftover characters, as in "80x", are then caught by the comparison of i with the
        // length.
        while (i < port.size() && std::isdigit(static_cast<unsigned char>(port[i])) && value <= 65535)
            value = value * 10 + uint32_t(port[i++] - '0');
        if (i != port.size() || value == 0 || value > 65535) return ERR_BADURL;
        out->port = uint16_t(value);
    }
    if (host.empty() || host.size() > 255) return ERR_BADURL;
    // Checking the host alone covers hostPart too, because what follows the colon is already known
    // to be digits.
    for (char c : host)
        if (BadHostByte(c) || c == '@' || c == ':') return ERR_BADURL;
    if (HasAny(path, "\r\n\0", 3)) return ERR_BADURL;
    out->hostPart = std::string(hostPart);
    out->host = std::string(host);
    out->path = std::string(path);
    return ERR_NONE;
}

std::string ResolveLocation(std::string_view base, std::string_view location) {
    if (StartsWithNoCase(location, "http://") || StartsWithNoCase(location, "ftp://") ||
        (location.find("://") != std::string_view::npos && location.find("://") < location.find('/')))
        return std::string(location);
    const size_t schemeEnd = base.find("://");
    if (schemeEnd == std::string_view::npos) return std::string(location);
    const std::string_view scheme = base.substr(0, schemeEnd + 1);  // "http:"
    if (location.substr(0, 2) == "//") return std::string(scheme) + std::string(location);
    // The search starts behind "://", whose own slashes would otherwise be taken for the start of
    // the path.
    const size_t pathStart = base.find('/', schemeEnd + 3);
    const std::string_view origin = base.substr(0, pathStart);
    std::string path;
    if (!location.empty() && location[0] == '/') {
        path = std::string(location);
    } else {
        std::string_view basePath =
            pathStart == std::string_view::npos ? std::string_view("/") : base.substr(pathStart);
        const size_t query = basePath.find_first_of("?#");
        if (query != std::string_view::npos) basePath = basePath.substr(0, query);
        if (location.empty()) return std::string(origin) + std::string(basePath);
        if (location[0] == '?') return std::string(origin) + std::string(basePath) + std::string(location);
        // basePath starts with a slash in either case above, so rfind finds one, and the merged
        // path begins with a slash as the loop below needs.
        const size_t dir = basePath.rfind('/');
        path = std::string(basePath.substr(0, dir + 1)) + std::string(location);
    }
    // Remove "." and ".." segments of the path, the location's own from the
    // root or the merged one (query left alone).
    const size_t q = path.find_first_of("?#");
    std::string tail = q == std::string::npos ? "" : path.substr(q);
    if (q != std::string::npos) path.resize(q);
    std::string result;
    size_t i = 0;
    while (i < path.size()) {
        size_t next = path.find('/', i + 1);
        if (next == std::string::npos) next = path.size();
        const std::string_view seg = std::string_view(path).substr(i, next - i);  // starts with '/'
        if (seg == "/." || seg == "/./") {
            // A final "." or ".." names a directory, so its slash is kept: "/a/." becomes "/a/"
            // and "/a/b/.." becomes "/a/".
            if (next == path.size()) result += '/';
        } else if (seg == "/..") {
            // Drops the last segment kept so far. At the root there is none, so surplus ".."
            // segments vanish: "/../a" becomes "/a".
            const size_t cut = result.rfind('/');
            result.resize(cut == std::string::npos ? 0 : cut);
            if (next == path.size()) result += '/';
        } else {
            result.append(seg);
        }
        i = next;
    }
    if (result.empty()) result.push_back('/');
    return std::string(origin) + result + tail;
}

ErrorCode ParseHttpStatus(std::string_view line, int32_t* status, int32_t* fault) {
    *status = 0;
    *fault = 0;
    auto bad = [fault](int32_t number) {
        *fault = number;
        return ERR_HTTPERROR;
    };
    if (line.substr(0, 5) != "HTTP/") return bad(1001);
    size_t i = 5;
    const size_t versionStart = i;
    while (i < line.size() && (std::isdigit(static_cast<unsigned char>(line[i])) || line[i] == '.')) ++i;
    // The version may mix digits and dots but has to start with a digit, so "HTTP/.1" gives fault
    // 1002.
    if (i == versionStart || !std::isdigit(static_cast<unsigned char>(line[versionStart]))) return bad(1002);
    if (i >= line.size() || line[i] != ' ') return bad(1003);
    while (i < line.size() && line[i] == ' ') ++i;
    int32_t code = 0;
    size_t digits = 0;
    // Three digits at most, so the code cannot overflow. With no digit after the blank the status
    // stays 0 and the result is still ERR_NONE.
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && digits < 3) {
        code = code * 10 + (line[i++] - '0');
        ++digits;
    }
    *status = code;
    return ERR_NONE;
}

HeaderKind ParseHeaderLine(std::string_view line, std::string_view* value) {
    struct Name {
        std::string_view name;
        HeaderKind kind;
    };
    // The colon is part of each name, so a longer field name that merely starts the same does not
    // match.
    static constexpr Name kNames[] = {{"content-length:", HeaderKind::kContentLength},
                                      {"transfer-encoding:", HeaderKind::kTransferEncoding},
                                      {"location:", HeaderKind::kLocation}};
    for (const Name& n : kNames) {
        if (!StartsWithNoCase(line, n.name)) continue;
        std::string_view v = line.substr(n.name.size());
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        *value = v;
        return n.kind;
    }
    *value = {};
    return HeaderKind::kOther;
}

// value * base + digit, false (value unchanged) when that would pass
// kMaxLength: checked before the multiplication, so a long run of digits
// cannot wrap around 2^64 into a small number.
namespace {
// The division rounds down, which makes the test exact: it passes just when the new value is at
// most kMaxLength. The digit must be smaller than the base.
bool AddDigit(uint64_t* value, uint64_t base, uint64_t digit) {
    if (*value > (kMaxLength - digit) / base) return false;
    *value = *value * base + digit;
    return true;
}
}  // namespace

bool ParseContentLength(std::string_view v, uint64_t* out) {
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    uint64_t value = 0;
    size_t i = 0;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])))
        if (!AddDigit(&value, 10, uint64_t(v[i++] - '0'))) return false;
    // Without a digit the call fails and *out keeps its old value, so callers have to test the
    // result first.
    if (i == 0) return false;
    *out = value;
    return true;
}

bool ParseChunkSize(std::string_view line, uint64_t* out) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    uint64_t value = 0;
    size_t i = 0;
    while (i < line.size() && IsHex(line[i])) {
        const char c = char(std::tolower(static_cast<unsigned char>(line[i++])));
        // In ASCII the digits sort before the letters, so one comparison tells them apart. "1A"
        // gives 1 * 16 + 10 = 26.
        if (!AddDigit(&value, 16, uint64_t(c <= '9' ? c - '0' : c - 'a' + 10))) return false;
    }
    if (i == 0) return false;
    *out = value;
    return true;
}

int32_t FtpReplyCode(std::string_view line) {
    if (line.size() < 3) return -1;
    for (size_t i = 0; i < 3; ++i)
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// A reply opened by "220-Hello" runs on until a line such as "220 Ready". The code passed in must
// be a real one, not -1: only then does the match prove that the line has the characters examined
// here.
bool FtpReplyEnds(std::string_view line, int32_t code) {
    return FtpReplyCode(line) == code && (line.size() == 3 || line[3] == ' ');
}

bool ParsePasvReply(std::string_view line, uint8_t numbers[6]) {
    if (line.size() < 5) return false;
    // Starting at index 4 skips the reply code and its separator, so that the code is not counted
    // as one of the six numbers.
    size_t i = 4, found = 0;
    while (i < line.size()) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) {
            ++i;
            continue;
        }
        uint32_t value = 0;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
            // The value stops growing once it passes 255, which prevents overflow yet leaves it
            // recognisably too large.
            if (value <= 255) value = value * 10 + uint32_t(line[i] - '0');
            ++i;
        }
        // A seventh number fails the whole reply before it could be written past the array. On
        // failure, some entries may already be filled.
        if (found == 6 || value > 255) return false;
        numbers[found++] = uint8_t(value);
        const size_t comma = line.find(',', i);
        if (comma == std::string_view::npos) break;
        i = comma + 1;
    }
    return found == 6;
}

// Each digit run overwrites the verdict of the one before. In "150 Opening data (5120 bytes)" the
// run 150 sets 0 and 5120 then sets 5120; a later number without " bytes" would set 0 again.
uint64_t ParseFtpSize(std::string_view line) {
    uint64_t size = 0;
    size_t i = 0;
    while (i < line.size()) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) {
            ++i;
            continue;
        }
        uint64_t value = 0;
        bool fits = true;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
            // An oversized run is still consumed to its end, otherwise its remaining digits would
            // be read as a new number.
            if (!AddDigit(&value, 10, uint64_t(line[i++] - '0'))) fits = false;
        }
        if (fits && StartsWithNoCase(line.substr(i), " bytes")) size = value;
        else size = 0;
    }
    return size;
}

std::string Base64Encode(std::string_view data) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        // The casts through uint8_t stop bytes from 0x80 up from being sign-extended over their
        // neighbours' bits.
        const uint32_t v = uint32_t(uint8_t(data[i])) << 16 | uint32_t(uint8_t(data[i + 1])) << 8 | uint8_t(data[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One leftover byte gives two characters and "==", two give three and "=". The single byte "M"
    // (0x4D) yields indexes 19 and 16, hence "TQ==".
    if (i < data.size()) {
        uint32_t v = uint32_t(uint8_t(data[i])) << 16;
        if (i + 1 < data.size()) v |= uint32_t(uint8_t(data[i + 1])) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace tb::net
