// What DownloadFile and UploadFile ask of the network engine: the options
// and form parts as the script wrote them (each text field with what was
// wrong with it), checked here in the order the commands check them, and
// what the command answers after the transfer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/callback_message.h"
#include "common/error_codes.h"
#include "common/field_text.h"
#include "net/transfer.h"

namespace tb::net {

// A text field of an option table: absent, a text, or wrong (ERR_STRINGEXPECTED
// for another type, ERR_WRONGUSAGE for a text beyond its limit).
using TextField = FieldText;

// One entry of "formdata"; the other fields are read only when the name is
// a text that is not empty.
struct FormPartFields {
    bool isTable = true;
    TextField name, data, file, mimeType, fileAlias;
};

struct TransferFields {
    bool hasOptions = false;
    bool modeGiven = false;
    int32_t mode = 105;  // 97 ASCII, 105 binary
    TextField file, proxy, customHeaders;
    bool silentFail = false, fail404 = false, redirect = true;
    TextField post, postType, userAgent;  // downloads
    TextField data;                       // uploads
    bool formDataIsTable = false;
    std::vector<FormPartFields> formData;  // HTTP uploads, up to the first entry that is not a table
};

// Whether a URL is an HTTP one (its form data is read then).
bool IsHttpUrl(const std::string& url);

// The options checked into the engine's record (the error argument set
// as the field readers set it). ERR_WRONGUSAGE, ERR_STRINGEXPECTED,
// ERR_MISSINGFIELD, ERR_TABEXPECTED2.
// *silentFail: whether a failure answers with its text (only once the
// transfer mode passed).
[[nodiscard]] ErrorCode CheckTransferOptions(const TransferFields& fields, bool upload, bool http,
                                             TransferOptions* out, bool* silentFail);

// What the command gives back once the transfer ended with err.
struct TransferAnswer {
    ErrorCode error = ERR_NONE;
    bool failureText = false;  // silent failure: the error's text and -1
    std::string text;
    bool body = false;         // the body and its size
};
TransferAnswer AnswerTransfer(ErrorCode err, bool stoppedByCallback, bool silentFail, bool upload, bool http);

// DownloadFile and UploadFile as a whole: the options checked, the transfer
// run (with the progress callback when there is one) and the answer made.
struct UrlTransferRequest {
    std::string url;
    bool upload = false;
    TransferFields fields;
};
struct UrlTransferOutcome {
    TransferAnswer answer;
    TransferResult result;  // the body and its size when answer.body
};
// The error the command returns (answer.error), else ERR_NONE with the
// outcome filled.
// The script's progress callback (may be null) gets messages with
// "action", "count" and "total"; a non-number answer ends the transfer with
// ERR_NUMCALLBACK, 1 stops it (it then ends as cancelled), and a quit
// request ends it with ERR_USERABORT.
ErrorCode RunUrlTransfer(const UrlTransferRequest& request, const LoopEnv& env, const CallbackRunner& progress,
                         UrlTransferOutcome* outcome);

}  // namespace tb::net
