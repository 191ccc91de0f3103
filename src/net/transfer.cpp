/*
 * Carries out one download or upload over HTTP or FTP. TransferUrl checks the options, prepares
 * the replacement file for a download and passes on to TransferHttp or TransferFtp. TransferHttp
 * runs HttpOnce once per hop: it builds the request, connects, sends, and lets ReadHttpResponse
 * take the answer. TransferFtp holds a dialogue on a control connection and moves the contents
 * over a second one. Both read through the Read helpers, which feed a sink, and BodySink is the
 * sink that stores the body and reports progress. Failures travel back as ERR_ codes, with the
 * error argument set just before the return where one applies.
 */
#include "net/transfer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "net/protocol.h"
#include "platform/files/replace_file.h"

namespace tb::net {

namespace {

constexpr size_t kStatusLineLimit = 1023;
constexpr size_t kHeaderLineLimit = 32767;
constexpr size_t kFtpLineLimit = 1023;
// Counts the lines after the first one of a multi-line reply.
constexpr int kMaxFtpReplyLines = 1000;
// Interim (1xx) answers before the real one, and header lines in one block:
// a peer that sends them without end gets ERR_HTTPERROR with the status
// (100) or ERR_MEM, as an overlong line does.
constexpr int kMaxInterimAnswers = 32;
constexpr int kMaxHeaderLines = 1000;

// Collects a line or a small piece into a string with a fixed bound.
class StringSink : public ReceiveSink {
public:
    // Take checks no size itself: the bound is the limit that ReadLine puts into its request.
    std::string text;
    ErrorCode Take(const char* data, size_t length) override {
        text.append(data, length);
        return ERR_NONE;
    }
};

// Swallows framing bytes, so that they reach neither the stored body nor the progress count.
class DiscardSink : public ReceiveSink {
public:
    ErrorCode Take(const char*, size_t) override { return ERR_NONE; }
};

// Where the body goes: a file or memory (bounded by the memory limit), with
// the progress callback told about every piece.
class BodySink : public ReceiveSink {
public:
    // A null file selects memory, which must then be a valid string. The callback is held by
    // reference, so the caller's function object has to outlive the sink.
    BodySink(FILE* file, std::string* memory, const TransferCallback& callback, uint32_t action)
        : file_(file), memory_(memory), callback_(callback), action_(action) {}
    uint64_t total = 0;     // expected, for the callback
    uint64_t count = 0;     // bytes taken
    uint64_t reported = 0;  // the count the callback was last told

    ErrorCode Take(const char* data, size_t length) override {
        if (file_) {
            if (std::fwrite(data, 1, length, file_) != length) return ERR_WRITE;
        } else {
            // Tested before the append, so the string never grows past the limit; a piece that
            // would cross it is dropped whole and not counted.
            if (memory_->size() + length > Network().memoryLimit) return ERR_MEM;
            memory_->append(data, length);
        }
        // The piece is stored and counted before the callback hears of it. When the callback stops
        // the transfer, that last piece is therefore part of the result.
        count += length;
        if (callback_) {
            reported = count;
            return callback_(action_, count, total);
        }
        reported = count;
        return ERR_NONE;
    }

private:
    FILE* file_;
    std::string* memory_;
    const TransferCallback& callback_;
    uint32_t action_;
};

// One line (LF consumed, CR dropped) of at most `limit` bytes: 0, ERR_MEM for
// a longer line, or the receive error.
ErrorCode ReadLine(SocketObject& s, const LoopEnv& env, size_t limit, std::string* line) {
    StringSink sink;
    ReceiveRequest req;
    req.mode = RECEIVE_LINE;
    req.limit = limit;
    const ReceiveOutcome o = ReceiveInto(s, req, sink, env);
    // The caller's string is replaced even when the read fails, and may then hold a partial line.
    line->swap(sink.text);
    // Tested before ReceiveError, so an overlong line gives ERR_MEM whatever else the outcome
    // says. ReadFtpReply relies on this code to recognise such a line.
    if (o.limitReached) return ERR_MEM;
    return ReceiveError(o, env);
}

ErrorCode ReadExactly(SocketObject& s, const LoopEnv& env, uint64_t count, ReceiveSink& sink) {
    // A body of Content-Length 0 ends here without waiting on the socket.
    if (count == 0) return ERR_NONE;
    ReceiveRequest req;
    req.mode = RECEIVE_BYTES;
    req.count = count;
    req.pieceSize = kLargePiece;
    return ReceiveError(ReceiveInto(s, req, sink, env), env);
}

ErrorCode ReadUntilClose(SocketObject& s, const LoopEnv& env, ReceiveSink& sink) {
    ReceiveRequest req;
    // Used where the close of the connection marks the end of the body: FTP downloads, and HTTP
    // answers with neither a length nor chunks.
    req.mode = RECEIVE_ALL;
    req.pieceSize = kLargePiece;
    const ReceiveOutcome o = ReceiveInto(s, req, sink, env);
    // A peer that closes before sending anything ends an empty body.
    if (!o.done && o.last == kClosed && o.count == 0 && !o.sinkError) return ERR_NONE;
    return ReceiveError(o, env);
}

ErrorCode Connect(const LoopEnv& env, const std::string& host, uint16_t port, std::unique_ptr<SocketObject>* out) {
    return ConnectToHost(env, host.c_str(), port, out);
}

std::string FormBoundary() {
    timeval tv{};
    // Seconds and microseconds, each padded to at least eight hex digits, make the boundary differ
    // from one upload to the next. Even with 16 digits each the text fits the buffer.
    gettimeofday(&tv, nullptr);
    char text[64];
    std::snprintf(text, sizeof text, "-----------Tamberlyn%.8lx%.8lx", static_cast<unsigned long>(tv.tv_sec),
                  static_cast<unsigned long>(tv.tv_usec));
    return text;
}

// A name inside the quotation marks of a Content-Disposition line: the
// quotation mark, CR and LF are percent-escaped so that a name cannot end
// the field or the header.
std::string QuoteSafe(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out;
}

// Points into the options' formData, so the options must stay alive and unchanged until the form
// is sent.
struct PreparedPart {
    const FormPart* part;
    std::string head;  // boundary line, disposition, type, blank line
    uint64_t size = 0;
};

// Builds the part heads and the Content-Length of a form upload.
ErrorCode PrepareForm(const TransferOptions& o, const std::string& boundary, std::vector<PreparedPart>* parts,
                     uint64_t* length) {
    *length = 0;
    if (o.formData.empty()) return ERR_WRONGUSAGE;
    for (const FormPart& p : o.formData) {
        // A part needs a name and exactly one source, data or file.
        if (p.name.empty() || (p.hasData && p.hasFile) || (!p.hasData && !p.hasFile)) return ERR_WRONGUSAGE;
        if (p.hasData && p.data.empty()) return ERR_WRONGUSAGE;
        // The type is written into the head unescaped, so a line break in it would start a header
        // line of its own.
        if (p.mimeType.find_first_of("\r\n") != std::string::npos) return ERR_WRONGUSAGE;
        PreparedPart prepared{&p, {}, 0};
        if (p.hasFile) {
            struct stat st{};
            const int fd = open(p.file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not stall
            if (fd < 0) {
                kernel::SetErrorArg(p.file.c_str());
                return ERR_READFILE;
            }
            const int r = fstat(fd, &st);
            // Closed before the result is judged, so that no return below leaks the descriptor.
            close(fd);
            if (r != 0 || !S_ISREG(st.st_mode)) {
                kernel::SetErrorArg(p.file.c_str());
                return ERR_FILESIZE;
            }
            // An empty file is refused just as empty data is.
            if (st.st_size == 0) return ERR_WRONGUSAGE;
            prepared.size = uint64_t(st.st_size);
        } else {
            prepared.size = p.data.size();
        }
        std::string head = boundary + "\r\nContent-Disposition: form-data; name=\"" + QuoteSafe(p.name) + "\"";
        if (!p.mimeType.empty()) {
            // The file name is announced only together with a type; a part without a type is a
            // plain form field.
            head += "; filename=\"" + QuoteSafe(p.fileName) + "\"\r\nContent-Type: " + p.mimeType + "\r\n";
        } else {
            head += "\r\n";
        }
        head += "\r\n";
        prepared.head = std::move(head);
        *length += prepared.head.size() + prepared.size + 2;
        parts->push_back(std::move(prepared));
    }
    *length += boundary.size() + 4;
    return ERR_NONE;
}

// ------------------------------------------------------------ HTTP

struct HttpState {
    const TransferOptions* options;
    const LoopEnv* env;
    const TransferCallback* callback;
    TransferResult* result;
    FILE* file = nullptr;
    std::string customHeaders;
};

// One request and its answer on a connection of its own. URL, proxy and form are checked before
// connecting, so wrong usage or an unreadable file costs no network traffic. The connection ends
// with this call, so the next hop opens a new one.
ErrorCode HttpOnce(HttpState& st, const std::string& url, bool follow, bool* redirected, std::string* location) {
    const TransferOptions& o = *st.options;
    const LoopEnv& env = *st.env;
    *redirected = false;
    ParsedUrl u;
    if (ErrorCode err = ParseUrl(url, &u)) return err;
    if (u.ftp) return ERR_WRONGUSAGE;
    ParsedUrl proxy;
    if (o.hasProxy) {
        if (ErrorCode err = ParseUrl(o.proxy, &proxy)) return err;
        if (proxy.ftp) return ERR_WRONGUSAGE;
    }

    const bool upload = o.upload;
    const bool hasBody = upload || o.hasPost;
    const std::string target = o.hasProxy ? "http://" + u.hostPart + EscapeUrl(u.path) : EscapeUrl(u.path);
    std::string request = std::string(hasBody ? "POST" : "GET") + " " + target + " HTTP/1.1\r\n";
    // Inserted as given, directly after the request line, so each header in it has to bring its
    // own CR LF.
    request += st.customHeaders;
    // One exchange per connection: with close, the server ends the connection after its answer,
    // which lets a body without a length be read until the end.
    request += "TE: trailers\r\nConnection: close, TE\r\nHost: " + u.hostPart + "\r\nUser-Agent: " + o.userAgent +
               "\r\n";
    // The credentials come from the URL of this hop, which was parsed afresh above.
    if (u.hasCredentials) request += "Authorization: Basic " + Base64Encode(u.user + ":" + u.password) + "\r\n";

    std::string boundary;
    std::vector<PreparedPart> parts;
    uint64_t bodyLength = 0;
    if (upload) {
        boundary = FormBoundary();
        if (ErrorCode err = PrepareForm(o, boundary, &parts, &bodyLength)) return err;
        // In the body every delimiter starts with two hyphens that are not part of the boundary
        // parameter. The string built by FormBoundary already includes them, so they are cut off
        // here and kept in the part heads.
        request += "Content-Type: multipart/form-data; boundary=" + boundary.substr(2) + "\r\n";
        request += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
    } else if (o.hasPost) {
        bodyLength = o.post.size();
        request += "Content-Type: " + o.postType + "\r\n";
        request += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
    }
    request += "\r\n";

    std::unique_ptr<SocketObject> s;
    // With a proxy the connection goes to the proxy's host and port, and the server is named only
    // in the request.
    if (ErrorCode err = o.hasProxy ? Connect(env, proxy.host, proxy.port, &s) : Connect(env, u.host, u.port, &s))
        return err;
    if (ErrorCode err = SendAll(*s, request.data(), request.size(), env, nullptr)) return err;

    if (upload) {
        // Counts body bytes only, as the request header was sent without progress. After the
        // closing line sent equals bodyLength, so the callback ends on a full count.
        uint64_t sent = 0;
        const TransferCallback& cb = *st.callback;
        const SendProgress progress = [&](size_t n) -> ErrorCode {
            sent += n;
            return cb ? cb(kTransferStatus, sent, bodyLength) : ERR_NONE;
        };
        // Framing bytes count for the progress as well.
        for (const PreparedPart& p : parts) {
            if (ErrorCode err = SendAll(*s, p.head.data(), p.head.size(), env, progress)) return err;
            if (p.part->hasFile) {
                const int fd = open(p.part->file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
                if (fd < 0) {
                    kernel::SetErrorArg(p.part->file.c_str());
                    return ERR_READFILE;
                }
                // Sends the size measured by PrepareForm, because the Content-Length already
                // announced was computed from it.
                const ErrorCode err = SendFile(*s, fd, p.size, env, progress);
                // Closed before the error is looked at, so that a failed send does not leak the
                // descriptor.
                close(fd);
                if (err) return err;
            } else if (ErrorCode err = SendAll(*s, p.part->data.data(), p.part->data.size(), env, progress)) {
                return err;
            }
            if (ErrorCode err = SendAll(*s, "\r\n", 2, env, progress)) return err;
        }
        // The two hyphens and CR LF after the boundary are the 4 bytes PrepareForm added last.
        const std::string end = boundary + "--\r\n";
        if (ErrorCode err = SendAll(*s, end.data(), end.size(), env, progress)) return err;
    } else if (o.hasPost) {
        // Exactly Content-Length bytes: nothing follows the body.
        if (ErrorCode err = SendAll(*s, o.post.data(), o.post.size(), env, nullptr)) return err;
    }

    return ReadHttpResponse(*s, env, {u.hasCredentials, o.fail404, follow, upload, u.path}, st.file,
                            *st.callback, st.result, redirected, location);
}

}  // namespace

// Works in three steps: read header blocks until one is not a 100, turn certain statuses into
// errors or a redirect, then read the body by the framing the headers gave. On a redirect it
// returns before touching result or file, and the body of that answer stays unread.
ErrorCode ReadHttpResponse(SocketObject& s, const LoopEnv& env, const HttpResponseRules& rules, FILE* file,
                          const TransferCallback& callback, TransferResult* result, bool* redirected,
                          std::string* location) {
    *redirected = false;
    // Status line, 100 Continue answers, headers.
    std::string line;
    int32_t status = 0;
    uint64_t contentLength = 0;
    bool hasLength = false, chunked = false;
    location->clear();
    for (int answers = 0;; ++answers) {
        // Passes for answers 0 to 32, so 33 header blocks can be read; if all of them were 100,
        // the next round stops here.
        if (answers > kMaxInterimAnswers) {
            kernel::SetErrorNumArg(status);
            return ERR_HTTPERROR;
        }
        if (ErrorCode err = ReadLine(s, env, kStatusLineLimit, &line)) return err;
        int32_t fault = 0;
        if (ErrorCode err = ParseHttpStatus(line, &status, &fault)) {
            kernel::SetErrorNumArg(fault);
            return err;
        }
        // Each answer starts clean, so that headers of a 100 answer cannot decide how the final
        // body is read.
        contentLength = 0;
        hasLength = chunked = false;
        location->clear();
        for (int lines = 0;; ++lines) {
            // The blank line counts too: at most 999 headers and the blank line that ends them.
            if (lines >= kMaxHeaderLines) return ERR_MEM;
            if (ErrorCode err = ReadLine(s, env, kHeaderLineLimit, &line)) return err;
            if (line.empty()) break;
            std::string_view value;
            switch (ParseHeaderLine(line, &value)) {
            case HeaderKind::kContentLength:
                // A length that cannot be parsed ends the exchange, since the end of the body
                // would be unknown.
                if (!ParseContentLength(value, &contentLength)) {
                    kernel::SetErrorNumArg(3000);
                    return ERR_HTTPERROR;
                }
                hasLength = true;
                break;
            case HeaderKind::kTransferEncoding:
                // The view need not end in a zero byte, so its size is compared before its
                // characters. Once set, chunked stays set for this answer, even if an identity
                // line follows. Any other coding is refused, as the body could not be decoded.
                if (value.size() == 7 && strncasecmp(value.data(), "chunked", 7) == 0) chunked = true;
                else if (!(value.size() == 8 && strncasecmp(value.data(), "identity", 8) == 0)) return ERR_HTTPTE;
                break;
            case HeaderKind::kLocation:
                // Copied, because line is overwritten by the next read. If the header is repeated,
                // the last one counts.
                location->assign(value);
                break;
            default:
                break;
            }
        }
        // Only 100 leads to another round. Any other 1xx status leaves the loop and becomes
        // ERR_HTTPERROR below.
        if (status != 100) break;
    }
    if (status == 401 && !rules.hasCredentials) return ERR_REQAUTH;
    if (status == 404 && rules.fail404) {
        kernel::SetErrorArg(rules.path.c_str());
        return ERR_FILENOTFOUND;
    }
    // Without a location, or when following is off, a 301 or 302 is handled like a normal answer
    // and its body is delivered.
    if ((status == 301 || status == 302) && !location->empty() && rules.follow) {
        *redirected = true;
        return ERR_NONE;
    }
    if (status == 304 || (status >= 100 && status < 200)) {
        kernel::SetErrorNumArg(status);
        return ERR_HTTPERROR;
    }

    TransferResult& r = *result;
    r.body.clear();
    r.count = 0;
    if (file && std::ftell(file) > 0) {
        // A redirected or repeated request starts the file over.
        std::fflush(file);
        // The flush above has to come first: bytes still in the stream buffer would otherwise be
        // written after the cut. The seek then moves the stream back to the start, as cutting the
        // file does not move its position.
        if (ftruncate(fileno(file), 0) != 0 || std::fseek(file, 0, SEEK_SET) != 0) return ERR_WRITE;
    }
    BodySink body(file, &r.body, callback, rules.upload ? kTransferResponse : kTransferStatus);
    // Without a Content-Length the callback sees 0 as the expected size.
    body.total = hasLength ? contentLength : 0;
    ErrorCode err = ERR_NONE;
    // Comes before the framing checks: with no length given, the last branch would wait for the
    // peer to close.
    if (status == 204) {
        // Chunks take precedence over a Content-Length sent with them.
        err = ERR_NONE;  // No Content: success with an empty body
    } else if (chunked) {
        // For the input 5, hello, 0, each followed by CR LF, the first line gives size 5, five
        // bytes go to the body and two are discarded; the next line gives 0 and ends the loop.
        // Whatever follows the zero line is left unread.
        for (;;) {
            if ((err = ReadLine(s, env, kHeaderLineLimit, &line))) break;
            uint64_t size = 0;
            if (!ParseChunkSize(line, &size)) {
                kernel::SetErrorNumArg(3000);
                err = ERR_HTTPERROR;
                break;
            }
            if (size == 0) break;
            if ((err = ReadExactly(s, env, size, body))) break;
            DiscardSink tail;  // the CR LF after the chunk
            if ((err = ReadExactly(s, env, 2, tail))) break;
        }
    } else if (hasLength) {
        err = ReadExactly(s, env, contentLength, body);
    } else {
        err = ReadUntilClose(s, env, body);
    }
    // Set on failure as well, so the caller can tell how much arrived before the error.
    r.count = err == ERR_USERABORT ? body.reported : body.count;
    return err;
}

namespace {

ErrorCode TransferHttp(const std::string& url, const TransferOptions& o, const LoopEnv& env,
                      const TransferCallback& callback, TransferResult* result, FILE* file) {
    // An HTTP upload takes its contents from formData; the data option belongs to FTP uploads.
    if (o.upload && o.hasData) return ERR_WRONGUSAGE;
    HttpState st{&o, &env, &callback, result, file, o.customHeaders};
    std::string current = url;
    // Counts the redirects followed so far: 0 to 4 still allow another one, and at 5 follow turns
    // false. A followed redirect repeats the whole request at the new URL, including a post body.
    for (int redirects = 0;; ++redirects) {
        bool redirected = false;
        std::string location;
        // A sixth redirect answer is not followed: it is returned like any other.
        const bool follow = o.redirect && !o.upload && redirects < kMaxRedirects;
        if (ErrorCode err = HttpOnce(st, current, follow, &redirected, &location)) return err;
        if (!redirected) return ERR_NONE;
        const std::string next = ResolveLocation(current, location);
        ParsedUrl a, b;
        // Host names compare without regard to case, and another port counts as another host. Once
        // cleared, the headers do not come back, even if a later hop returns to the first host. If
        // the next URL cannot be parsed they stay, but HttpOnce then fails before it connects.
        if (ParseUrl(current, &a) == 0 && ParseUrl(next, &b) == 0 &&
            (strcasecmp(a.host.c_str(), b.host.c_str()) != 0 || a.port != b.port))
            st.customHeaders.clear();  // the script's headers stay with its own host
        current = next;
    }
}

// ------------------------------------------------------------ FTP

struct FtpReply {
    int32_t code = 0;
    std::string text;  // the last line
};

// Fills reply only on success, so after an error it still holds what it held before.
ErrorCode ReadFtpReply(SocketObject& s, const LoopEnv& env, FtpReply* reply) {
    std::string line;
    if (ErrorCode err = ReadLine(s, env, kFtpLineLimit, &line)) {
        // ERR_MEM here means an overlong line, which is reported as a protocol error; other
        // receive errors pass through unchanged.
        if (err != ERR_MEM) return err;
        kernel::SetErrorNumArg(1);
        return ERR_FTPERROR;
    }
    const int32_t code = FtpReplyCode(line);
    if (code < 0) {
        kernel::SetErrorNumArg(1);
        return ERR_FTPERROR;
    }
    // A multi-line reply runs until a line with the same code and a blank;
    // the lines between may carry any text.
    if (line.size() > 3 && line[3] == '-') {
        int lines = 0;
        do {
            if (++lines > kMaxFtpReplyLines) {
                kernel::SetErrorNumArg(1);
                return ERR_FTPERROR;
            }
            if (ErrorCode err = ReadLine(s, env, kFtpLineLimit, &line)) {
                if (err != ERR_MEM) return err;
                kernel::SetErrorNumArg(1);
                return ERR_FTPERROR;
            }
        } while (!FtpReplyEnds(line, code));
    }
    reply->code = code;
    reply->text = line;
    return ERR_NONE;
}

}  // namespace

ErrorCode ReadFtpReply(SocketObject& s, const LoopEnv& env, int32_t* code, std::string* lastLine) {
    // Starts as code 0 with an empty text, which is what the caller gets when the read fails.
    FtpReply reply;
    const ErrorCode err = ReadFtpReply(s, env, &reply);
    *code = reply.code;
    *lastLine = reply.text;
    return err;
}

namespace {

ErrorCode FtpError(int32_t code) {
    kernel::SetErrorNumArg(code);
    return ERR_FTPERROR;
}

// The command must include its CR LF. One reply is read per command, which keeps commands and
// replies in step on the control connection.
ErrorCode FtpCommand(SocketObject& s, const LoopEnv& env, const std::string& command, FtpReply* reply) {
    if (ErrorCode err = SendAll(s, command.data(), command.size(), env, nullptr)) return err;
    return ReadFtpReply(s, env, reply);
}

// The order is fixed: greeting, login, pasv, data connection, type, then stor or retr, the
// contents, the closing reply and quit. The local file of an upload is opened first, so that a
// missing one is found before any connection is made.
ErrorCode TransferFtp(const std::string& url, const TransferOptions& o, const LoopEnv& env,
                     const TransferCallback& callback, TransferResult* result, FILE* file) {
    if (o.hasProxy) return ERR_WRONGUSAGE;
    ParsedUrl u;
    if (ErrorCode err = ParseUrl(url, &u)) return err;
    // A type given in the URL takes precedence over the option.
    const char type = u.ftpType ? u.ftpType : o.ftpType;

    int uploadFd = -1;
    uint64_t uploadSize = 0;
    if (o.upload && o.hasFile) {
        uploadFd = open(o.file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not stall
        struct stat st{};
        if (uploadFd < 0 || fstat(uploadFd, &st) != 0 || !S_ISREG(st.st_mode)) {
            // Closed by hand, because uploadCloser takes over the descriptor only further down.
            if (uploadFd >= 0) close(uploadFd);
            kernel::SetErrorArg(o.file.c_str());
            return ERR_READFILE;
        }
        uploadSize = uint64_t(st.st_size);
    } else if (o.upload) {
        if (!o.hasData) return ERR_WRONGUSAGE;
        uploadSize = o.data.size();
    }
    // Closes the upload file on every return from here on; for a download or an upload from memory
    // the descriptor is -1 and nothing happens.
    struct FdCloser {
        int fd;
        ~FdCloser() {
            if (fd >= 0) close(fd);
        }
    } uploadCloser{uploadFd};

    std::unique_ptr<SocketObject> control;
    if (ErrorCode err = Connect(env, u.host, u.port, &control)) return err;
    SocketObject& c = *control;
    FtpReply reply;
    if (ErrorCode err = ReadFtpReply(c, env, &reply)) return err;
    // The first digit gives the kind of reply: 120 / 100 is 1, not ready yet, so one more reply is
    // read; 220 / 100 is 2, success.
    if (reply.code / 100 == 1)
        if (ErrorCode err = ReadFtpReply(c, env, &reply)) return err;
    if (reply.code / 100 != 2) return FtpError(reply.code);

    if (ErrorCode err = FtpCommand(c, env, "user " + u.user + "\r\n", &reply)) return err;
    // A server that needs no password answers user with a 2xx code, and pass is then not sent.
    if (reply.code == 331) {
        if (ErrorCode err = FtpCommand(c, env, "pass " + u.password + "\r\n", &reply)) return err;
        if (reply.code == 530) return ERR_FTPAUTH;
    }
    if (reply.code / 100 != 2) return reply.code == 530 ? ERR_FTPAUTH : FtpError(reply.code);

    if (ErrorCode err = FtpCommand(c, env, "pasv\r\n", &reply)) return err;
    if (reply.code / 100 != 2) return FtpError(reply.code);
    uint8_t numbers[6];
    if (!ParsePasvReply(reply.text, numbers)) return FtpError(2);
    // The data connection goes to the server the control connection reached:
    // a reply naming another address is not followed.
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    if (getpeername(c.fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) return ERR_PEERNAME;
    // The last two numbers are the high and low byte of the port: 19 and 137 give 19 * 256 + 137 =
    // 5001.
    const uint16_t dataPort = uint16_t(numbers[4] * 256 + numbers[5]);
    std::unique_ptr<SocketObject> data;
    if (ErrorCode err = Connect(env, AddressText(peer.sin_addr), dataPort, &data)) return err;

    if (ErrorCode err = FtpCommand(c, env, std::string("type ") + type + "\r\n", &reply)) return err;
    if (reply.code != 200) return FtpError(reply.code);

    if (ErrorCode err = FtpCommand(c, env, std::string(o.upload ? "stor " : "retr ") + u.path + "\r\n", &reply))
        return err;
    if (reply.code == 550) {
        kernel::SetErrorArg(u.path.c_str());
        return o.upload ? ERR_UPLOADFORBIDDEN : ERR_FILENOTFOUND;
    }
    if (reply.code / 100 != 1 && reply.code / 100 != 2) return FtpError(reply.code);
    // A 1xx answer promises a second reply after the contents. A 2xx answer is already final, and
    // waiting for another reply would stall until the time-out.
    const bool preliminary = reply.code / 100 == 1;

    ErrorCode err = ERR_NONE;
    result->body.clear();
    result->count = 0;
    if (o.upload) {
        uint64_t sent = 0;
        const SendProgress progress = [&](size_t n) -> ErrorCode {
            // Counted before the callback is asked, so the count includes the piece at which it
            // stops the transfer.
            sent += n;
            return callback ? callback(kTransferStatus, sent, uploadSize) : ERR_NONE;
        };
        err = uploadFd >= 0 ? SendFile(*data, uploadFd, uploadSize, env, progress)
                            : SendAll(*data, o.data.data(), o.data.size(), env, progress);
        result->count = sent;
    } else {
        BodySink body(file, &result->body, callback, kTransferStatus);
        body.total = reply.code == 150 ? ParseFtpSize(reply.text) : 0;
        // The server marks the end of the file by closing the data connection; no length is
        // needed.
        err = ReadUntilClose(*data, env, body);
        result->count = err == ERR_USERABORT ? body.reported : body.count;
    }
    data.reset();  // the close ends an upload
    if (err) return err;
    if (preliminary) {
        // The data connection is already closed here. An upload must not wait for this reply
        // earlier, as the server would still be expecting contents.
        if ((err = ReadFtpReply(c, env, &reply))) return err;
        if (reply.code / 100 != 2) return FtpError(reply.code);
    }
    // The transfer is complete; how the server takes the goodbye changes nothing.
    FtpReply bye;
    (void)FtpCommand(c, env, "quit\r\n", &bye);
    if (o.upload) result->body.clear();
    return ERR_NONE;
}

}  // namespace

// Wrong usage that can be seen in the options is refused before a file or connection is opened.
// After that each path runs through the commit or discard at the end, so a download cannot leave
// its temporary file open.
ErrorCode TransferUrl(const std::string& url, const TransferOptions& o, const LoopEnv& env,
                     const TransferCallback& callback, TransferResult* result) {
    OpenSocketLayer();
    *result = TransferResult{};
    if ((o.hasPost && o.post.empty()) || (o.hasData && o.data.empty())) return ERR_WRONGUSAGE;
    if (o.ftpType != 'a' && o.ftpType != 'i') return ERR_WRONGUSAGE;
    if (o.upload && o.hasData && o.hasFile) return ERR_WRONGUSAGE;
    ParsedUrl u;
    if (ErrorCode err = ParseUrl(url, &u)) return err;
    if (o.hasProxy && u.ftp) return ERR_WRONGUSAGE;
    // The length is tested together with the prefix, so a bare prefix gets past here and is left
    // to ParseUrl.
    if (o.hasProxy && (o.proxy.size() < 7 || strncasecmp(o.proxy.c_str(), "http://", 7) != 0)) return ERR_WRONGUSAGE;
    // Both texts go into header lines as they are, and a line break would end the line early.
    if (o.userAgent.find_first_of("\r\n") != std::string::npos ||
        o.postType.find_first_of("\r\n") != std::string::npos)
        return ERR_WRONGUSAGE;

    // A download goes beside the target and takes its place only when
    // complete: a failed or cut transfer leaves the target as it was.
    platform::FileReplacement download;
    FILE* file = nullptr;
    if (!o.upload && o.hasFile) {
        if (!download.Begin(o.file.c_str())) {
            kernel::SetErrorArg(o.file.c_str());
            return ERR_WRITEFILE;
        }
        file = download.stream();
    }
    ErrorCode err = u.ftp ? TransferFtp(url, o, env, callback, result, file)
                         : TransferHttp(url, o, env, callback, result, file);
    if (file) {
        if (err) {
            // The target keeps its old contents, and err still holds the reason the transfer
            // failed.
            download.Discard();
        } else if (!download.Commit()) {
            kernel::SetErrorArg(o.file.c_str());
            err = ERR_CLOSEFILE;
        }
        // With a file the body string stays empty, while count still tells how many bytes arrived.
        result->body.clear();
    }
    return err;
}

}  // namespace tb::net
