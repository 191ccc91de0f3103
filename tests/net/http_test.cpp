// The HTTP client against the scripted loopback server: the exact request
// bytes, bodies of every framing, redirects, and every error path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "net/transfer.h"
#include "net_test_helpers.h"
#include "support/test_support.h"

namespace {

using namespace tb;
using namespace tb::net;
using tb::test::PeerProcess;
using tb::test::ReadFile;
using tb::test::TempDir;
using tb::test::WriteFile;
using tb::test::net::Peer;
using tb::test::net::TestEnv;

// Drives the HTTP client over real loopback connections and checks both its results and the bytes
// it sent. The fixture starts a Python server for each test and hands it two directories: files
// placed in doc are there to be served, and each request is read back from a numbered file in rec.
// A test goes through Get, or through TransferUrl when the URL needs credentials, a proxy or
// another scheme, then compares the TransferResult with the recorded request. The last test does
// not use the fixture: it runs lighttpd and copies a 48 MiB file.
class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both directories are made before the server starts, because it receives their paths on
        // its command line.
        std::filesystem::create_directories(dir_.file("rec"));
        std::filesystem::create_directories(dir_.file("doc"));
        server_ = std::make_unique<PeerProcess>(
            Peer("http_server.py", {dir_.file("rec"), dir_.file("doc"), "120"}));
        // A fatal failure in SetUp makes gtest skip the test body, so no test builds a URL from
        // the port of a server that did not start.
        ASSERT_TRUE(server_->ok());
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(server_->port()); }
    // Records count from 0, so Request(0) is the first request of the test, and a followed
    // redirect takes the next number.
    std::string Request(int n) const { return ReadFile(dir_.file("rec/req-" + std::to_string(n) + ".bin")); }
    int Requests() const {
        // Probes the names upwards from 0 and stops at the first one that does not exist, so the
        // count relies on numbering without gaps. It covers the whole test so far, not just the
        // last transfer.
        int n = 0;
        while (std::filesystem::exists(dir_.file("rec/req-" + std::to_string(n) + ".bin"))) ++n;
        return n;
    }
    // Returns the error code, where 0 is success; an HTTP error status such as 404 can still come
    // back as 0. timeoutMs becomes the idle time-out of the loop environment.
    uint32_t Get(const std::string& path, TransferResult* r, TransferOptions o = {}, int timeoutMs = 5000,
                 const TransferCallback& cb = nullptr) {
        return TransferUrl(Url(path), o, TestEnv(timeoutMs), cb, r);
    }

    // Members are destroyed in reverse order, so the server object goes before the directory that
    // its process writes to. Swapping the two declarations would reverse that.
    TempDir dir_;
    std::unique_ptr<PeerProcess> server_;
};

TEST_F(HttpTest, GetRequestBytesAreExact) {
    TransferOptions o;
    o.customHeaders = "X-Token: abc\r\n";
    TransferResult r;
    // The blank is escaped to %20, while %41 is already a valid escape and must pass unchanged,
    // neither decoded to A nor escaped again to %2541.
    ASSERT_EQ(Get("/plain/a b/%41?x=1", &r, o), 0u);
    EXPECT_EQ(r.body, "ok");
    EXPECT_EQ(r.count, 2u);
    // The whole request is compared, so the order of the header lines is fixed as well: custom
    // headers come straight after the request line, ahead of the client's own.
    EXPECT_EQ(Request(0),
              "GET /plain/a%20b/%41?x=1 HTTP/1.1\r\n"
              "X-Token: abc\r\n"
              "TE: trailers\r\nConnection: close, TE\r\n"
              "Host: " + Host() + "\r\n"
              "User-Agent: Tamberlyn 6.0\r\n\r\n");
}

TEST_F(HttpTest, ThroughAProxyTheRequestNamesTheWholeUrl) {
    TransferOptions o;
    o.hasProxy = true;
    // The scripted server plays the proxy, which is why the request for another host ends up in
    // its records.
    o.proxy = "http://127.0.0.1:" + std::to_string(server_->port());
    TransferResult r;
    // The URL's own host is never looked up: the proxy is contacted.
    ASSERT_EQ(TransferUrl("http://user:pw@origin.invalid:8080/a b", o, TestEnv(), nullptr, &r), 0u);
    EXPECT_EQ(r.body, "ok");
    // The credentials leave the URL on the request line and reappear only as the Basic header,
    // which is user:pw in Base64. The port stays in both the URL and the Host line.
    EXPECT_EQ(Request(0),
              "GET http://origin.invalid:8080/a%20b HTTP/1.1\r\n"
              "TE: trailers\r\nConnection: close, TE\r\n"
              "Host: origin.invalid:8080\r\n"
              "User-Agent: Tamberlyn 6.0\r\n"
              "Authorization: Basic dXNlcjpwdw==\r\n\r\n");
    // A proxy address must itself be an http URL here; the ftp scheme is reported as wrong usage
    // rather than as a connection error.
    o.proxy = "ftp://127.0.0.1:1";
    EXPECT_EQ(TransferUrl(Url("/x"), o, TestEnv(), nullptr, &r), ERR_WRONGUSAGE);
}

TEST_F(HttpTest, PostSendsExactlyContentLengthBytes) {
    TransferOptions o;
    o.hasPost = true;
    o.post = "a=1&b=two";
    o.userAgent = "Probe/1";
    TransferResult r;
    ASSERT_EQ(Get("/post", &r, o), 0u);
    EXPECT_EQ(r.body, "got 9");
    // The body is 3 + 1 + 5 = 9 bytes, and the record must end right after it: a trailing line end
    // would make the request longer than its Content-Length. The given agent replaces the default
    // one.
    EXPECT_EQ(Request(0),
              "POST /post HTTP/1.1\r\n"
              "TE: trailers\r\nConnection: close, TE\r\n"
              "Host: " + Host() + "\r\n"
              "User-Agent: Probe/1\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: 9\r\n\r\n"
              "a=1&b=two");
}

TEST_F(HttpTest, BasicAuthenticationFromTheUrl) {
    TransferResult r;
    EXPECT_EQ(TransferUrl("http://user:s3cret@" + Host() + "/auth", {}, TestEnv(), nullptr, &r), 0u);
    EXPECT_EQ(r.body, "welcome");
    // The line ends on both sides of the pattern make sure that it is a complete header line and
    // not part of a longer one.
    EXPECT_NE(Request(0).find("\r\nAuthorization: Basic dXNlcjpzM2NyZXQ=\r\n"), std::string::npos);
    // Without credentials the refusal becomes ERR_REQAUTH. Once credentials were sent, a second
    // refusal is passed on as an ordinary answer, as the next case shows.
    EXPECT_EQ(Get("/auth", &r), ERR_REQAUTH);
    // Wrong credentials: the server's answer is the result.
    EXPECT_EQ(TransferUrl("http://user:bad@" + Host() + "/auth", {}, TestEnv(), nullptr, &r), 0u);
    EXPECT_EQ(r.body, "who are you");
}

TEST_F(HttpTest, BodiesOfEveryFraming) {
    struct Case {
        const char* path;
        std::string body;
    } cases[] = {
        {"/chunked", "hello"},
        {"/close", "until close"},
        {"/continue", "after continue"},
        {"/204", ""},  // No Content is a success
        {"/missing", "nope"},
        {"/error500", "broken"},
    };
    for (const Case& c : cases) {
        TransferResult r;
        EXPECT_EQ(Get(c.path, &r), 0u) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
        // The count is that of the decoded body: "/chunked" must give 5 for "hello", without the
        // chunk size lines.
        EXPECT_EQ(r.count, c.body.size()) << c.path;
    }
    TransferResult big;
    ASSERT_EQ(Get("/chunked-big", &big), 0u);
    size_t want = 0;
    // Adds up 40 pieces of 1000 to 1039 bytes: 40 * 1000 + 780 = 40780.
    for (int i = 0; i < 40; ++i) want += 1000 + i;
    EXPECT_EQ(big.body.size(), want);
    EXPECT_EQ(big.count, want);
    EXPECT_EQ(big.body.substr(0, 3), "AAA");
}

TEST_F(HttpTest, ErrorPathsWithTheirCodes) {
    struct Case {
        const char* path;
        uint32_t error;
        int32_t number;  // the error's number argument, -1 unchecked
    } cases[] = {
        {"/bad1", ERR_HTTPERROR, 1001}, {"/bad2", ERR_HTTPERROR, 1002}, {"/bad3", ERR_HTTPERROR, 1003},
        {"/304", ERR_HTTPERROR, 304},   {"/te", ERR_HTTPTE, -1},        {"/longheader", ERR_MEM, -1},
    };
    for (const Case& c : cases) {
        TransferResult r;
        EXPECT_EQ(Get(c.path, &r), c.error) << c.path;
        // The number argument is read right after its own transfer, before the next case can set
        // another one.
        if (c.number >= 0) {
            EXPECT_EQ(tb::kernel::GetErrorNumArg(), c.number) << c.path;
        }
    }
    TransferOptions strict;
    // The same path returned 0 with the body "nope" in the framing test; fail404 alone turns that
    // answer into an error. Its argument is the path, not the whole URL.
    strict.fail404 = true;
    TransferResult r;
    EXPECT_EQ(Get("/missing", &r, strict), ERR_FILENOTFOUND);
    EXPECT_EQ(std::string(tb::kernel::GetErrorArg()), "/missing");
    EXPECT_EQ(Get("/stall", &r, {}, 400), ERR_RECVTIMEOUT);
    // A body that ends with the connection is cut short by a stall, not done.
    EXPECT_EQ(Get("/stall-close", &r, {}, 400), ERR_RECVTIMEOUT);
    EXPECT_EQ(TransferUrl("https://127.0.0.1/", {}, TestEnv(), nullptr, &r), ERR_UNKPROTOCOL);
    // Upload combined with raw data and no form parts is refused as wrong usage.
    TransferOptions upload;
    upload.upload = true;
    upload.hasData = true;
    upload.data = "x";
    EXPECT_EQ(TransferUrl(Url("/up"), upload, TestEnv(), nullptr, &r), ERR_WRONGUSAGE);
}

// What a peer chooses is bounded: a length past 64 bits, interim answers
// and header lines without end, a body past the memory bound (in memory
// only: a file takes it), and a peer that trickles bytes so that the idle
// time-out never passes (the call's deadline ends it).
TEST_F(HttpTest, PeerChosenSizesAndDurationsAreBounded) {
    NetworkState& n = Network();
    const uint64_t savedLimit = n.memoryLimit;
    EXPECT_EQ(savedLimit, kDefaultMemoryLimit);
    // 1 MiB, so that a file of 2 MiB is already past the bound and the test needs no huge bodies.
    n.memoryLimit = 1 << 20;
    WriteFile(dir_.file("doc/two.bin"), std::string(2 << 20, 'm'));
    struct Case {
        const char* path;
        uint32_t error;
        int32_t number;  // the error's number argument, -1 unchecked
    } cases[] = {
        {"/hugelength", ERR_HTTPERROR, 3000},
        {"/continues", ERR_HTTPERROR, 100},
        {"/manyheaders", ERR_MEM, -1},
        {"/file/two.bin", ERR_MEM, -1},
        {"/endless-chunks", ERR_MEM, -1},
    };
    for (const Case& c : cases) {
        TransferResult r;
        EXPECT_EQ(Get(c.path, &r), c.error) << c.path;
        if (c.number >= 0) {
            EXPECT_EQ(tb::kernel::GetErrorNumArg(), c.number) << c.path;
        }
        // The bound also holds for what is left in the result after a failure: at most 1048576
        // bytes.
        EXPECT_LE(r.body.size(), size_t(1) << 20) << c.path;
    }
    TransferResult r;
    ASSERT_EQ(Get("/continue", &r), 0u);  // one interim answer is fine
    EXPECT_EQ(r.body, "after continue");
    // The limit is still 1 MiB here, so the 2097152 bytes can only succeed by going to the file.
    TransferOptions toFile;
    toFile.hasFile = true;
    toFile.file = dir_.file("two.out");
    ASSERT_EQ(Get("/file/two.bin", &r, toFile), 0u);
    EXPECT_EQ(r.count, uint64_t(2) << 20);
    n.memoryLimit = savedLimit;

    // Each trickles a byte every 20 ms for 20 s, well inside the 1 s idle time-out.
    for (const char* path : {"/trickle", "/trickle-headers"}) {
        LoopEnv env = TestEnv(1000);
        // The deadline is an absolute moment on the NowSeconds clock. A byte every 20 ms keeps
        // restarting the 1 s idle wait, so only this ends the call, and it reports the same code
        // as an idle time-out.
        env.deadline = NowSeconds() + 1.0;
        EXPECT_EQ(TransferUrl(Url(path), {}, env, nullptr, &r), ERR_RECVTIMEOUT) << path;
    }
    EXPECT_EQ(CallDeadline(0), 0.0);
    EXPECT_LE(CallDeadline(100) - NowSeconds(), 3.0);  // 30 time-outs of 100 ms
    // The lower bound leaves a second of slack for a slow machine, as the expected distance is 30
    // * 100 ms = 3 s.
    EXPECT_GT(CallDeadline(100) - NowSeconds(), 2.0);
}

TEST_F(HttpTest, RedirectsAreBoundedAndRelativeLocationsResolved) {
    TransferResult r;
    ASSERT_EQ(Get("/hop/3", &r), 0u);
    EXPECT_EQ(r.body, "landed");
    ASSERT_EQ(Get("/rel/a/start", &r), 0u);
    EXPECT_EQ(r.body, "relative ok");
    // Six redirect answers: the sixth is returned as it is.
    const int before = Requests();
    ASSERT_EQ(Get("/loop/0", &r), 0u);
    EXPECT_EQ(r.body, "loop 5");
    // One original request and five followed redirects make six; the body "loop 5" comes from the
    // last of them. The count is a difference because the transfers above left records too.
    EXPECT_EQ(Requests() - before, 6);
    TransferOptions stay;
    stay.redirect = false;
    ASSERT_EQ(Get("/hop/1", &r, stay), 0u);
    // With redirects off, the redirect answer itself is a success. The result still held "loop 5",
    // so the empty body also shows that a new transfer replaces the old text.
    EXPECT_EQ(r.body, "");
}

TEST_F(HttpTest, CustomHeadersStayWithTheirHost) {
    TransferOptions o;
    o.customHeaders = "Cookie: secret\r\n";
    TransferResult r;
    ASSERT_EQ(Get("/other-host", &r, o), 0u);
    EXPECT_EQ(r.body, "landing");
    // Has to hold before Request(1) is read, since a redirect that was not followed leaves no
    // second record.
    ASSERT_EQ(Requests(), 2);
    EXPECT_NE(Request(0).find("Cookie: secret"), std::string::npos);
    EXPECT_EQ(Request(1).find("Cookie: secret"), std::string::npos);
    EXPECT_NE(Request(1).find("Host: localhost:"), std::string::npos);
}

TEST_F(HttpTest, DownloadToAFileMatchesTheSource) {
    std::string data(3 << 20, '\0');
    // A fixed seed gives the same 3 MiB in every run. The low byte of each number is kept, so zero
    // bytes and line ends occur in the data too.
    std::mt19937 rng(7);
    for (char& c : data) c = char(rng());
    WriteFile(dir_.file("doc/blob.bin"), data);
    TransferOptions o;
    o.hasFile = true;
    o.file = dir_.file("out.bin");
    uint64_t last = 0, total = 0;
    int calls = 0;
    TransferResult r;
    ASSERT_EQ(Get("/file/blob.bin", &r, o, 5000,
                  [&](uint32_t action, uint64_t count, uint64_t expected) -> ErrorCode {
                      EXPECT_EQ(action, 0u);
                      // Since last starts at 0, the count must rise strictly from call to call and
                      // the first call must already report some bytes.
                      EXPECT_GT(count, last);
                      last = count;
                      total = expected;
                      ++calls;
                      return ERR_NONE;
                  }),
              0u);
    // Data written to a file is not kept in the result as well; only the count tells its size.
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.count, data.size());
    EXPECT_EQ(total, data.size());
    EXPECT_EQ(last, data.size());
    EXPECT_GT(calls, 1);
    // md5sum prints 32 hex digits and then the file name, which differs between the two files and
    // is cut off.
    const auto md5 = [](const std::string& f) {
        return tb::test::RunProgram({"/usr/bin/md5sum", f}).out.substr(0, 32);
    };
    EXPECT_EQ(md5(dir_.file("out.bin")), md5(dir_.file("doc/blob.bin")));
}

TEST_F(HttpTest, AStopAnswerReturnsWhatArrived) {
    WriteFile(dir_.file("doc/big.bin"), std::string(1 << 20, 'q'));
    TransferResult r;
    int calls = 0;
    const uint32_t err = Get("/file/big.bin", &r, {}, 5000, [&](uint32_t, uint64_t, uint64_t) -> ErrorCode {
        // The third call answers stop. The transfer then returns that code, yet the result keeps
        // the bytes received up to there.
        return ++calls == 3 ? ERR_USERABORT : ERR_NONE;
    });
    EXPECT_EQ(err, ERR_USERABORT);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(r.count, r.body.size());
    EXPECT_GT(r.count, 0u);
    EXPECT_LT(r.count, uint64_t(1) << 20);
}

TEST_F(HttpTest, MultipartUploadFramingMatchesItsContentLength) {
    WriteFile(dir_.file("doc/part.txt"), "file contents\n");
    TransferOptions o;
    o.upload = true;
    FormPart text;
    text.name = "title";
    text.hasData = true;
    text.data = "Hello";
    FormPart file;
    file.name = "up";
    file.hasFile = true;
    file.file = dir_.file("doc/part.txt");
    file.fileName = "a\"b\r\n.txt";  // quotes and line ends must not break the framing
    file.mimeType = "text/plain";
    o.formData = {text, file};
    std::vector<uint64_t> counts;
    TransferResult r;
    ASSERT_EQ(TransferUrl(Url("/upload"), o, TestEnv(), [&](uint32_t action, uint64_t count, uint64_t) -> ErrorCode {
        // Only reports with action 0 are collected; other actions are answered but leave no count.
        if (action == 0) counts.push_back(count);
        return ERR_NONE;
    }, &r), 0u);
    const std::string req = Request(0);
    // The first empty line ends the head, so the body starts four bytes after it.
    const size_t split = req.find("\r\n\r\n");
    const std::string head = req.substr(0, split), body = req.substr(split + 4);
    const size_t cl = head.find("Content-Length: ");
    ASSERT_NE(cl, std::string::npos);
    // "Content-Length: " is 16 characters long, and stoul stops at the line end after the digits.
    EXPECT_EQ(std::stoul(head.substr(cl + 16)), body.size());
    EXPECT_EQ(r.body, "got " + std::to_string(body.size()));
    ASSERT_FALSE(counts.empty());
    // Upload progress covers the body with its boundaries and part headers, not just the parts'
    // contents, and ends at the full size.
    EXPECT_EQ(counts.back(), body.size());
    const size_t b = head.find("boundary=");
    // Skips the 9 characters of "boundary=" and takes the rest of the line. If it is the last line
    // of the head, find returns npos and substr takes everything up to the end.
    const std::string boundary = "--" + head.substr(b + 9, head.find("\r\n", b) - b - 9);
    // In the file name the quote becomes %22 and the line end %0D%0A, so the part header stays one
    // line. The file's own final LF is kept, and the CRLF after it belongs to the next boundary.
    EXPECT_EQ(body,
              boundary + "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nHello\r\n" + boundary +
                  "\r\nContent-Disposition: form-data; name=\"up\"; filename=\"a%22b%0D%0A.txt\"\r\n"
                  "Content-Type: text/plain\r\n\r\nfile contents\n\r\n" +
                  boundary + "--\r\n");
}

}  // namespace

namespace {

TEST(Lighttpd, LargeDownloadMatchesTheSource) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("www"));
    std::string data(48 << 20, '\0');
    std::mt19937_64 rng(9);
    // Fills the 48 MiB eight bytes per random number, which is much faster than byte by byte. The
    // size is a multiple of 8, so no tail is left over.
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
        const uint64_t v = rng();
        std::memcpy(&data[i], &v, 8);
    }
    WriteFile(dir.file("www/big.bin"), data);
    PeerProcess server(Peer("lighttpd_run.py", {dir.file("www")}));
    ASSERT_TRUE(server.ok());
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/big.bin";
    // lighttpd may need a moment after its port was announced.
    TransferResult r;
    uint32_t err = 0;
    for (int i = 0; i < 50; ++i) {
        TransferOptions o;
        o.hasFile = true;
        o.file = dir.file("copy.bin");
        err = TransferUrl(url, o, TestEnv(), nullptr, &r);
        // Only a failed connection is worth another try; success and other errors leave the loop
        // at once. 50 tries with 100 ms between them wait about 5 s in all.
        if (err != ERR_SOCKET) break;
        usleep(100000);
    }
    ASSERT_EQ(err, 0u);
    EXPECT_EQ(r.count, data.size());
    const auto md5 = [](const std::string& f) {
        return tb::test::RunProgram({"/usr/bin/md5sum", f}).out.substr(0, 32);
    };
    EXPECT_EQ(md5(dir.file("copy.bin")), md5(dir.file("www/big.bin")));
    // A missing file is lighttpd's 404 page; with fail404 it is an error.
    TransferOptions strict;
    strict.fail404 = true;
    EXPECT_EQ(TransferUrl(url + ".none", strict, TestEnv(), nullptr, &r), ERR_FILENOTFOUND);
}

}  // namespace
