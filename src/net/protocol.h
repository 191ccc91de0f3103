// Text handling of the HTTP and FTP client: URLs, request-target escaping,
// redirect targets, HTTP status and header lines, chunk sizes, FTP replies
// and their PASV and size announcements. Pure functions over outside input:
// every one is bounded by its input and never allocates from a number it
// read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error_codes.h"

namespace tb::net {

// The request-target form of a URL: bytes outside 0x21..0x7E and the
// characters " < > \ ^ ` { | } become %xx; a "%" followed by two hexadecimal
// digits is an escape already and stays, any other "%" becomes %25.
std::string EscapeUrl(std::string_view url);

// The FTP password used without credentials in the URL.
inline constexpr const char* kDefaultFtpPassword = "tamberlyn@localhost.org";

struct ParsedUrl {
    bool ftp = false;
    std::string hostPart;  // host and port as written, without user information
    std::string host;
    uint16_t port = 0;
    std::string path = "/";
    bool hasCredentials = false;
    std::string user = "anonymous";
    std::string password = kDefaultFtpPassword;
    char ftpType = 0;  // 'a' or 'i' from ";type=", else 0
};

// Splits an http:// or ftp:// URL (scheme case-insensitive): 0,
// ERR_UNKPROTOCOL or ERR_BADURL. Control bytes, blanks and the characters
// that would end a header or a command are refused in the host part, and
// CR, LF and NUL in the user name, the password and the path.
ErrorCode ParseUrl(std::string_view url, ParsedUrl* out);

// The URL a Location value names, seen from `base`: absolute URLs stay,
// "//host/..." takes the scheme of base, "/path" the host of base, and any
// other value is resolved against the directory of base's path; in the last
// two the path's "." and ".." segments are removed.
std::string ResolveLocation(std::string_view base, std::string_view location);

// "HTTP/" version blank code: ERR_NONE and the code, else ERR_HTTPERROR with
// the number its message shows in *fault: 1001 (no "HTTP/"), 1002 (no
// version) or 1003 (no blank).
[[nodiscard]] ErrorCode ParseHttpStatus(std::string_view line, int32_t* status, int32_t* fault);

// One header line: which of the fields the client reads, and its value
// (leading blanks skipped).
enum class HeaderKind { kOther, kContentLength, kTransferEncoding, kLocation };
HeaderKind ParseHeaderLine(std::string_view line, std::string_view* value);

// Decimal Content-Length: false for no digits or a value beyond 2^62.
bool ParseContentLength(std::string_view value, uint64_t* out);
// Hexadecimal chunk size (extensions after ";" ignored): false for no
// digits or a value beyond 2^62.
bool ParseChunkSize(std::string_view line, uint64_t* out);

// The code at the start of an FTP reply line (three digits), -1 when none.
int32_t FtpReplyCode(std::string_view line);
// True when the line ends a reply that began with `code`: the code followed
// by a blank (or nothing).
bool FtpReplyEnds(std::string_view line, int32_t code);
// The six numbers of a PASV reply (scanned from its fifth character on);
// false unless exactly six numbers of 0..255 are found.
bool ParsePasvReply(std::string_view line, uint8_t numbers[6]);
// The size a 150 reply announces: the last digit run when " bytes" follows
// it (case-insensitive), else 0.
uint64_t ParseFtpSize(std::string_view line);

std::string Base64Encode(std::string_view data);

}  // namespace tb::net
