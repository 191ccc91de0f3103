// HTTP/1.1 and passive-mode FTP transfers: one engine behind downloads and
// uploads. It parses the URL, speaks the protocol on connections of its own
// (they raise no events), reports progress to a callback and follows the
// network time-out, pumping events while it waits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "net/connections.h"

namespace tb::net {

// One part of a multipart form upload. Either data or a file.
struct FormPart {
    std::string name;
    bool hasData = false;
    std::string data;
    bool hasFile = false;
    std::string file;       // file to send
    std::string fileName;   // announced file name (alias or the file's name part)
    std::string mimeType;   // empty: none (a file part gets application/octet-stream)
};

struct TransferOptions {
    bool upload = false;
    char ftpType = 'i';  // 'a' or 'i'
    bool hasFile = false;
    std::string file;    // download: write the body here; upload: the file to store by FTP
    bool hasProxy = false;
    std::string proxy;
    std::string customHeaders;
    bool fail404 = false;
    bool redirect = true;
    bool hasPost = false;
    std::string post;
    std::string postType = "application/x-www-form-urlencoded";
    std::string userAgent = "Tamberlyn 6.0";
    bool hasData = false;
    std::string data;    // FTP upload contents
    std::vector<FormPart> formData;
};

enum TransferAction : uint32_t { kTransferStatus = 0, kTransferResponse = 1 };

// Progress: (action, bytes so far, bytes expected or 0). ERR_NONE goes on;
// any other code ends the transfer at once (ERR_USERABORT: the stop answer).
using TransferCallback = std::function<ErrorCode(uint32_t action, uint64_t count, uint64_t total)>;

struct TransferResult {
    std::string body;    // empty when written to a file, and for FTP uploads
    uint64_t count = 0;  // bytes of the body; after a stop answer the count last reported
};

// 0 or an ERR_ code (error arguments set). After ERR_USERABORT from the
// callback, *result holds what arrived up to the stop.
ErrorCode TransferUrl(const std::string& url, const TransferOptions& options, const LoopEnv& env,
                                   const TransferCallback& callback, TransferResult* result);

// The answer part of one HTTP exchange on a connection whose request went
// out: status line, 100 Continue answers, headers and the body (into the
// file when given, else into result->body). *redirected tells that a 301 or
// 302 with a location should be followed (rules.follow) instead.
struct HttpResponseRules {
    bool hasCredentials = false;  // a 401 is then an answer, not ERR_REQAUTH
    bool fail404 = false;
    bool follow = false;
    bool upload = false;          // progress action kTransferResponse
    std::string path;             // for ERR_FILENOTFOUND
};
ErrorCode ReadHttpResponse(SocketObject& s, const LoopEnv& env, const HttpResponseRules& rules,
                                        FILE* file, const TransferCallback& callback, TransferResult* result,
                                        bool* redirected, std::string* location);

// One FTP reply (multi-line replies end at a line with the first line's
// code and a blank): its code and last line.
ErrorCode ReadFtpReply(SocketObject& s, const LoopEnv& env, int32_t* code, std::string* lastLine);

// The most redirects a download follows.
inline constexpr int kMaxRedirects = 5;

}  // namespace tb::net
