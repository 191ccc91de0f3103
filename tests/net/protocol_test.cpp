// The text side of the HTTP and FTP client: URLs, escaping, redirect
// targets, status and header lines, chunk sizes, FTP replies.
#include <gtest/gtest.h>

#include "common/error_codes.h"
#include "net/protocol.h"

namespace {

using namespace tb;
using namespace tb::net;

// Checks the functions that turn protocol text into values and back, with no socket and no state
// shared between tests. Most tests walk a table of inputs and expected results and print the input
// on a mismatch, so a new case is a new row. The parsers hand their values out through pointers
// and report success by an error code, a bool or the kind of line, while the FTP size parser
// simply returns 0 when it finds no usable size. Many rows are malformed on purpose, since this
// text comes from a URL or from the other end of a connection.
TEST(EscapeUrl, KeepsValidEscapesAndEscapesUnsafeBytes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/a b", "/a%20b"},
        {"/already%20escaped", "/already%20escaped"},  // not %2520
        {"/bad%zz%4", "/bad%25zz%254"},
        {"/q?x=1&y=a+b,c$d~e", "/q?x=1&y=a+b,c$d~e"},
        {"/<\"{|}\\^`>", "/%3c%22%7b%7c%7d%5c%5e%60%3e"},
        {"/\xe9t\xe9", "/%e9t%e9"},
        {"/tab\there\r\n", "/tab%09here%0d%0a"},
    };
    // A percent sign is kept only before two hex digits, so in "/bad%zz%4" both become %25. New
    // escapes use lower case digits, and separators such as ? & = and + stay as they are.
    for (const Case& c : cases) EXPECT_EQ(EscapeUrl(c.in), c.out) << c.in;
}

TEST(ParseUrl, SchemesHostsPortsCredentialsAndFtpTypes) {
    // One object serves all the calls below, so each successful parse must overwrite what the
    // previous URL left in the fields checked after it.
    ParsedUrl u;
    // The scheme is matched in any case, while the host keeps its spelling. hostPart holds the
    // port as well, host does not.
    ASSERT_EQ(ParseUrl("HTTP://Example.org:8080/x/y?z", &u), 0u);
    EXPECT_FALSE(u.ftp);
    EXPECT_EQ(u.host, "Example.org");
    EXPECT_EQ(u.hostPart, "Example.org:8080");
    EXPECT_EQ(u.port, 8080);
    EXPECT_EQ(u.path, "/x/y?z");
    EXPECT_FALSE(u.hasCredentials);

    // A URL without a path asks for "/", and a missing port becomes the scheme's own: 80 here, 21
    // for ftp below.
    ASSERT_EQ(ParseUrl("http://host", &u), 0u);
    EXPECT_EQ(u.path, "/");
    EXPECT_EQ(u.port, 80);

    // The type suffix is cut from the path and stored in lower case, so ";type=A" gives 'a'.
    ASSERT_EQ(ParseUrl("ftp://me:p@ss@host/dir/file;type=A", &u), 0u);
    EXPECT_TRUE(u.ftp);
    EXPECT_EQ(u.user, "me");
    EXPECT_EQ(u.password, "p@ss");  // the last "@" ends the user information
    EXPECT_EQ(u.host, "host");
    EXPECT_EQ(u.port, 21);
    EXPECT_EQ(u.path, "/dir/file");
    EXPECT_EQ(u.ftpType, 'a');

    ASSERT_EQ(ParseUrl("ftp://host/f", &u), 0u);
    EXPECT_EQ(u.user, "anonymous");
    // Only the length of the built-in anonymous password is checked, not its text.
    EXPECT_EQ(std::string(u.password).size(), 23u);

    struct Bad {
        const char* url;
        uint32_t code;
    } bad[] = {
        {"https://host/", ERR_UNKPROTOCOL},
        {"gopher://host/", ERR_UNKPROTOCOL},
        {"ftp://u:@host/f", ERR_BADURL},        // empty password
        {"ftp://:p@host/f", ERR_BADURL},        // ":" first
        {"ftp://user@host/f", ERR_BADURL},      // no password
        {"http://host:/x", ERR_BADURL},         // ":" without a digit
        {"http://host:x1/x", ERR_BADURL},
        {"http://host:99999/x", ERR_BADURL},
        {"ftp://host/f;type=x", ERR_BADURL},
        {"http://ho st/", ERR_BADURL},          // a blank would split the Host header
        {"http://host\r\nX-Evil: 1/", ERR_BADURL},
        {"ftp://host/f\r\nDELE x", ERR_BADURL}, // a second command in the path
        {"ftp://u\r\nDELE:p@host/f", ERR_BADURL},
        {"http:///path", ERR_BADURL},
    };
    // The rows cover two kinds of failure: an unsupported scheme has a code of its own, everything
    // else is ERR_BADURL. Port 99999 is refused because ports end at 65535, instead of being cut
    // to 16 bits.
    for (const Bad& b : bad) EXPECT_EQ(ParseUrl(b.url, &u), b.code) << b.url;
}

TEST(ResolveLocation, AbsoluteSchemeRelativePathAndRelativeTargets) {
    // The base has a port, a query and a last segment to drop: "d" replaces "c?q=1" and gives
    // /a/b/d, "?z" keeps the path and replaces only the query, and "//other:9/y" takes over
    // nothing but the scheme.
    const char* base = "http://h:81/a/b/c?q=1";
    struct Case {
        const char* location;
        const char* out;
    } cases[] = {
        {"http://other/x", "http://other/x"},
        {"//other:9/y", "http://other:9/y"},
        {"/root", "http://h:81/root"},
        {"d", "http://h:81/a/b/d"},
        {"../e", "http://h:81/a/e"},
        {"./f?x", "http://h:81/a/b/f?x"},
        {"../../../g", "http://h:81/g"},
        {"?z", "http://h:81/a/b/c?z"},
    };
    for (const Case& c : cases) EXPECT_EQ(ResolveLocation(base, c.location), c.out) << c.location;
    EXPECT_EQ(ResolveLocation("http://h", "x"), "http://h/x");
}

// The examples of RFC 3986 section 5.4 with "." and ".." segments: a path
// ending in one keeps its trailing slash, no path climbs above the root, a
// path from the root loses them too, and names that only look like them
// (or stand in the query or fragment) stay.
TEST(ResolveLocation, DotSegmentsOfTheReferenceExamples) {
    const char* base = "http://a/b/c/d;p?q";
    struct Case {
        const char* location;
        const char* out;
    } cases[] = {
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"./g", "http://a/b/c/g"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
    };
    // "../../../g" starts in /b/c/: two steps reach the root and the third has no effect, which
    // leaves /g. In "g;x=1/../y" the segment is removed together with its parameter.
    for (const Case& c : cases) EXPECT_EQ(ResolveLocation(base, c.location), c.out) << c.location;
}

TEST(HttpLines, StatusHeadersAndChunkSizes) {
    // The fault starts at -1, so the 0 expected below proves that a successful parse writes it.
    int32_t status = 0, fault = -1;
    EXPECT_EQ(ParseHttpStatus("HTTP/1.1 200 OK", &status, &fault), ERR_NONE);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(fault, 0);
    // The reason text after the status is optional.
    EXPECT_EQ(ParseHttpStatus("HTTP/1.0 404", &status, &fault), ERR_NONE);
    EXPECT_EQ(status, 404);
    // The fault tells where parsing stopped: 1001 when the line does not start with the protocol
    // name, 1002 when no version follows, 1003 when no blank follows the version. The HTTP tests
    // expect the same numbers from /bad1 to /bad3.
    const struct {
        const char* line;
        int32_t fault;
    } bad[] = {{"FOO/1.1 200 OK", 1001}, {"HTTP/ 200", 1002}, {"HTTP/1.1-200", 1003}, {"", 1001}};
    for (const auto& c : bad) {
        EXPECT_EQ(ParseHttpStatus(c.line, &status, &fault), ERR_HTTPERROR) << c.line;
        EXPECT_EQ(fault, c.fault) << c.line;
    }

    std::string_view v;
    // The value comes without the blanks after the colon, and names are matched in any case, as
    // the next two lines show.
    EXPECT_EQ(ParseHeaderLine("Content-Length:   42", &v), HeaderKind::kContentLength);
    EXPECT_EQ(v, "42");
    EXPECT_EQ(ParseHeaderLine("TRANSFER-ENCODING: chunked", &v), HeaderKind::kTransferEncoding);
    EXPECT_EQ(v, "chunked");
    EXPECT_EQ(ParseHeaderLine("location: /x", &v), HeaderKind::kLocation);
    EXPECT_EQ(v, "/x");
    EXPECT_EQ(ParseHeaderLine("Content-Type: a", &v), HeaderKind::kOther);

    uint64_t n = 0;
    EXPECT_TRUE(ParseContentLength("123", &n));
    EXPECT_EQ(n, 123u);
    EXPECT_FALSE(ParseContentLength("abc", &n));
    EXPECT_FALSE(ParseContentLength("99999999999999999999999", &n));  // no wrap-around
    // Hex digits count in either case and the extension after the semicolon is ignored: 1aF is 1 *
    // 256 + 10 * 16 + 15 = 431.
    EXPECT_TRUE(ParseChunkSize("1aF; name=value", &n));
    EXPECT_EQ(n, 0x1afu);
    EXPECT_FALSE(ParseChunkSize("xyz", &n));
    EXPECT_FALSE(ParseChunkSize("ffffffffffffffffffff", &n));
    // Values whose last digit would wrap around 2^64 into a small number.
    EXPECT_FALSE(ParseContentLength("18446744073709551617", &n));  // 2^64 + 1
    EXPECT_FALSE(ParseChunkSize("10000000000000000", &n));        // 2^64
    EXPECT_TRUE(ParseContentLength("4611686018427387904", &n));   // 2^62, the largest taken
    EXPECT_FALSE(ParseContentLength("4611686018427387905", &n));
    // A wrapped value would come out as 1 here; 0 stands for no usable size.
    EXPECT_EQ(ParseFtpSize("150 data (18446744073709551617 bytes)"), 0u);
}

TEST(FtpReplies, CodesEndsPasvAndSize) {
    EXPECT_EQ(FtpReplyCode("220 ready"), 220);
    // A code needs three digits; anything shorter, or a line of plain text, gives -1.
    EXPECT_EQ(FtpReplyCode("22"), -1);
    EXPECT_EQ(FtpReplyCode("  text"), -1);
    EXPECT_TRUE(FtpReplyEnds("220 ready", 220));
    EXPECT_TRUE(FtpReplyEnds("220", 220));
    // A hyphen after the code announces further lines. The reply ends at a line with the same code
    // followed by a blank or by nothing, so another code does not end it either.
    EXPECT_FALSE(FtpReplyEnds("220-more", 220));
    EXPECT_FALSE(FtpReplyEnds("221 bye", 220));

    uint8_t n[6] = {};
    ASSERT_TRUE(ParsePasvReply("227 Entering Passive Mode (127,0,0,1,4,210).", n));
    EXPECT_EQ(n[0], 127);
    // The last two numbers are the high and low byte of the data port: 4 * 256 + 210 = 1234.
    EXPECT_EQ(n[4] * 256 + n[5], 4 * 256 + 210);
    // Exactly six numbers are needed, each small enough for a byte: five, seven and 999 all fail.
    EXPECT_FALSE(ParsePasvReply("227 (127,0,0,1,4)", n));
    EXPECT_FALSE(ParsePasvReply("227 (127,0,0,1,4,5,6)", n));
    EXPECT_FALSE(ParsePasvReply("227 (127,0,0,1,4,999)", n));

    EXPECT_EQ(ParseFtpSize("150 Opening BINARY mode data connection for f (1234 Bytes)."), 1234u);
    // A number alone is not a size. It must be followed by the word bytes, in any case, so "12
    // connections" gives 0.
    EXPECT_EQ(ParseFtpSize("150 Opening 12 connections"), 0u);
    EXPECT_EQ(ParseFtpSize("150 (99999999999999999999999999 bytes)"), 0u);
}

TEST(Base64, Vectors) {
    // One to three input bytes show the three paddings: two signs, one and none. The last vector
    // is the value that the Basic authentication test expects in its header.
    EXPECT_EQ(Base64Encode(""), "");
    EXPECT_EQ(Base64Encode("f"), "Zg==");
    EXPECT_EQ(Base64Encode("fo"), "Zm8=");
    EXPECT_EQ(Base64Encode("foo"), "Zm9v");
    EXPECT_EQ(Base64Encode("user:s3cret"), "dXNlcjpzM2NyZXQ=");
}

}  // namespace
