/*
 * Turns the option fields of a script call into TransferOptions, runs the transfer and decides
 * what the script gets back. RunUrlTransfer leads: CheckTransferOptions validates the fields,
 * TransferUrl does the work with a callback that wraps the script's own, and AnswerTransfer maps
 * the final code to an error, a failure text or a body. Errors in the options take the same way
 * out as errors of the transfer.
 */
#include "net/transfer_requests.h"

#include <strings.h>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "net/socket_layer.h"

namespace tb::net {

namespace {

// Takes a field as the option readers did: found, or its error kept (the
// last wrong field decides), with the key as error argument for a field of
// the wrong type.
bool Take(const TextField& field, const char* key, std::string* out, ErrorCode* error) {
    if (field.error == ERR_STRINGEXPECTED) kernel::SetErrorArg(key);
    if (field.error) {
        *error = field.error;
        return false;
    }
    // A field that is absent leaves *out alone, which is how the defaults for postType and
    // userAgent survive.
    if (field.found) *out = field.value;
    return field.found;
}

// Both separators count: "dir/a.txt" and "disk:a.txt" give "a.txt", and a path ending in a
// separator gives an empty name.
std::string NamePart(const std::string& path) {
    const size_t cut = path.find_last_of("/:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

ErrorCode CheckFormPart(const FormPartFields& f, FormPart* p) {
    ErrorCode fieldErr = ERR_NONE;
    // Whatever keeps the name from being read, a wrong type included, is reported as the missing
    // field Name.
    if (!Take(f.name, "name", &p->name, &fieldErr)) {
        kernel::SetErrorArg("Name");
        return ERR_MISSINGFIELD;
    }
    if (p->name.empty()) return ERR_WRONGUSAGE;
    std::string alias;
    p->hasData = Take(f.data, "data", &p->data, &fieldErr);
    p->hasFile = Take(f.file, "file", &p->file, &fieldErr);
    const bool hasMime = Take(f.mimeType, "mimetype", &p->mimeType, &fieldErr);
    const bool hasAlias = Take(f.fileAlias, "filealias", &alias, &fieldErr);
    // Field errors come before the checks on combinations, which would otherwise judge half-read
    // values.
    if (fieldErr) return fieldErr;
    if (!p->hasData && !p->hasFile) {
        kernel::SetErrorArg("Data");
        return ERR_MISSINGFIELD;
    }
    if ((p->hasData && p->hasFile) || (hasMime && p->mimeType.empty()) || (p->hasData && p->data.empty()))
        return ERR_WRONGUSAGE;
    // A data part has both a type and an alias or neither, because PrepareForm writes the two
    // together. A file part may omit either, as both have a fallback below.
    if (hasAlias && !hasMime && !p->hasFile) {
        kernel::SetErrorArg("MIMEType");
        return ERR_MISSINGFIELD;
    }
    if (hasMime && !hasAlias && !p->hasFile) {
        kernel::SetErrorArg("FileAlias");
        return ERR_MISSINGFIELD;
    }
    if (p->hasFile && !hasMime) p->mimeType = "application/octet-stream";
    p->fileName = hasAlias ? alias : NamePart(p->file);
    return ERR_NONE;
}

ErrorCode CheckFormData(const TransferFields& f, std::vector<FormPart>* parts) {
    if (!f.formDataIsTable) return ERR_WRONGUSAGE;
    for (const FormPartFields& entry : f.formData) {
        if (!entry.isTable) {
            kernel::SetErrorArg("formdata");
            return ERR_TABEXPECTED2;
        }
        FormPart p;
        if (ErrorCode err = CheckFormPart(entry, &p)) return err;
        parts->push_back(std::move(p));
    }
    // A form without parts is refused, since there would be nothing to send.
    return parts->empty() ? ERR_WRONGUSAGE : ERR_NONE;
}

}  // namespace

// False also covers malformed URLs. It only chooses the option rules and the kind of answer;
// TransferUrl goes by ParseUrl.
bool IsHttpUrl(const std::string& url) { return url.size() >= 7 && strncasecmp(url.c_str(), "http://", 7) == 0; }

ErrorCode CheckTransferOptions(const TransferFields& f, bool upload, bool http, TransferOptions* o,
                               bool* silentFail) {
    o->upload = upload;
    *silentFail = false;
    // The defaults stay in force. An upload without options passes here and is refused later, when
    // TransferUrl finds nothing to send.
    if (!f.hasOptions) return ERR_NONE;
    // 97 and 105 are the character codes of a and i.
    if (f.modeGiven && f.mode != 97 && f.mode != 105) return ERR_WRONGUSAGE;
    o->ftpType = f.mode == 97 ? 'a' : 'i';
    ErrorCode err = ERR_NONE;
    o->hasFile = Take(f.file, "file", &o->file, &err);
    o->hasProxy = Take(f.proxy, "proxy", &o->proxy, &err);
    *silentFail = f.silentFail;
    // silentFail is already set, so a wrong field is answered in the silent way too if the script
    // asked for it. A wrong mode returned earlier and is raised as an error.
    Take(f.customHeaders, "customheaders", &o->customHeaders, &err);
    if (!upload) {
        o->fail404 = f.fail404;
        o->redirect = f.redirect;
        o->hasPost = Take(f.post, "post", &o->post, &err);
        Take(f.postType, "posttype", &o->postType, &err);
        Take(f.userAgent, "useragent", &o->userAgent, &err);
    } else {
        o->hasData = Take(f.data, "data", &o->data, &err);
    }
    // All fields are read first, so the error of the last wrong one is returned.
    if (err) return err;
    if ((o->hasPost && o->post.empty()) || (o->hasData && o->data.empty())) return ERR_WRONGUSAGE;
    if (upload && o->hasData && o->hasFile) return ERR_WRONGUSAGE;
    if (upload && http) return CheckFormData(f, &o->formData);
    return ERR_NONE;
}

TransferAnswer AnswerTransfer(ErrorCode err, bool stopped, bool silentFail, bool upload, bool http) {
    TransferAnswer a;
    const bool quit = kernel::Runtime().quitRequest.load() != 0;
    // ERR_USERABORT has two sources. A stop by the callback counts as success, but a pending quit
    // request keeps the code so that the script ends.
    if (err == ERR_USERABORT && stopped && !quit) err = ERR_NONE;  // the stop answer keeps what arrived
    if (err) {
        // silentFail turns errors into text, except for an abort, which must still get through.
        if (!silentFail || err == ERR_USERABORT) {
            a.error = err;
            return a;
        }
        a.failureText = true;
        a.text = kernel::ErrorText(err);
        return a;
    }
    // False only for an FTP upload, which has no answer body.
    a.body = !(upload && !http);
    return a;
}

ErrorCode RunUrlTransfer(const UrlTransferRequest& r, const LoopEnv& env, const CallbackRunner& progress,
                         UrlTransferOutcome* outcome) {
    OpenSocketLayer();
    const bool http = IsHttpUrl(r.url);
    TransferOptions options;
    bool silentFail = false;
    ErrorCode err = CheckTransferOptions(r.fields, r.upload, http, &options, &silentFail);
    bool stopped = false;
    TransferCallback callback;
    // Without a script callback the function stays empty, and the transfer code skips the calls.
    // The lambda refers to locals of this call, which is enough because TransferUrl returns before
    // they go away.
    if (progress)
        callback = [&](uint32_t action, uint64_t count, uint64_t total) -> ErrorCode {
            CallbackAnswer answer;
            CallbackMessage m;
            m.Number("action", action).Number("count", double(count)).Number("total", double(total));
            if (ErrorCode err = progress(m, &answer)) return err;
            if (!answer.isNumber) return ERR_NUMCALLBACK;
            // The number 1 is the stop answer. The flag lets AnswerTransfer tell it from an abort
            // by a quit request.
            if (answer.number == 1) {
                stopped = true;
                return ERR_USERABORT;
            }
            // Checked after each callback, so a quit requested while the script ran ends the
            // transfer at this piece.
            return kernel::Runtime().quitRequest.load() != 0 ? ERR_USERABORT : ERR_NONE;
        };
    if (!err) err = TransferUrl(r.url, options, env, callback, &outcome->result);
    outcome->answer = AnswerTransfer(err, stopped, silentFail, r.upload, http);
    return outcome->answer.error;
}

}  // namespace tb::net
