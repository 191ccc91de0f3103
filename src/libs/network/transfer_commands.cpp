// DownloadFile and UploadFile: the options table, the form parts and the
// transfer callback; the transfer itself is the engine's.
#include <strings.h>

#include <cstring>
#include <string>

#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "libs/network/network_bindings.h"
#include "net/transfer.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

// The field `key` of the table at `table` (absolute index) as a string:
// 1 found, 0 absent (nil), or an error code stored in *error.
int StringField(vm::ScriptState* L, int table, const char* key, std::string* out, ErrorCode* error,
                size_t limit = SIZE_MAX) {
    vm::PushString(L, key);
    vm::GetTable(L, table);
    const int type = vm::GetValueType(L, -1);
    int found = 0;
    if (type == vm::TYPE_STRING || type == vm::TYPE_NUMBER) {
        size_t length = 0;
        const char* text = vm::CheckString(L, -1, &length);
        if (length > limit) {
            *error = ERR_WRONGUSAGE;
        } else {
            out->assign(text, length);
            found = 1;
        }
    } else if (type != vm::TYPE_NIL) {
        kernel::SetErrorArg(key);
        *error = ERR_STRINGEXPECTED;
    }
    vm::SetStackTop(L, -2);
    return found;
}

// A flag field: numbers (0 off) or booleans; absent gives the fallback.
bool FlagField(vm::ScriptState* L, int table, const char* key, bool fallback) {
    vm::PushString(L, key);
    vm::GetTable(L, table);
    bool value = fallback;
    switch (vm::GetValueType(L, -1)) {
    case vm::TYPE_NUMBER: value = vm::GetNumberAt(L, -1) != 0; break;
    case vm::TYPE_BOOLEAN: value = vm::GetBooleanAt(L, -1) != 0; break;
    default: break;
    }
    vm::SetStackTop(L, -2);
    return value;
}

std::string NamePart(const std::string& path) {
    const size_t cut = path.find_last_of("/:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

ErrorCode ReadFormData(vm::ScriptState* L, int options, std::vector<net::FormPart>* parts) {
    vm::PushString(L, "formdata");
    vm::GetTable(L, options);
    if (vm::GetValueType(L, -1) != vm::TYPE_TABLE) {
        vm::SetStackTop(L, -2);
        return ERR_WRONGUSAGE;
    }
    const int list = vm::GetStackTop(L);
    ErrorCode err = ERR_NONE;
    for (int i = 0; !err; ++i) {
        vm::RawGetIndex(L, list, i);
        const int type = vm::GetValueType(L, -1);
        if (type == vm::TYPE_NIL) {
            vm::SetStackTop(L, -2);
            break;
        }
        if (type != vm::TYPE_TABLE) {
            kernel::SetErrorArg("formdata");
            err = ERR_TABEXPECTED2;
            vm::SetStackTop(L, -2);
            break;
        }
        const int item = vm::GetStackTop(L);
        net::FormPart p;
        std::string alias;
        ErrorCode fieldErr = ERR_NONE;
        if (!StringField(L, item, "name", &p.name, &fieldErr)) {
            kernel::SetErrorArg("Name");
            err = ERR_MISSINGFIELD;
        } else if (p.name.empty()) {
            err = ERR_WRONGUSAGE;
        } else {
            p.hasData = StringField(L, item, "data", &p.data, &fieldErr);
            p.hasFile = StringField(L, item, "file", &p.file, &fieldErr, 1023);
            const bool hasMime = StringField(L, item, "mimetype", &p.mimeType, &fieldErr, 255);
            const bool hasAlias = StringField(L, item, "filealias", &alias, &fieldErr, 1023);
            if (fieldErr) {
                err = fieldErr;
            } else if (!p.hasData && !p.hasFile) {
                kernel::SetErrorArg("Data");
                err = ERR_MISSINGFIELD;
            } else if ((p.hasData && p.hasFile) || (hasMime && p.mimeType.empty()) || (p.hasData && p.data.empty())) {
                err = ERR_WRONGUSAGE;
            } else if (hasAlias && !hasMime && !p.hasFile) {
                kernel::SetErrorArg("MIMEType");
                err = ERR_MISSINGFIELD;
            } else if (hasMime && !hasAlias && !p.hasFile) {
                kernel::SetErrorArg("FileAlias");
                err = ERR_MISSINGFIELD;
            } else {
                if (p.hasFile && !hasMime) p.mimeType = "application/octet-stream";
                p.fileName = hasAlias ? alias : NamePart(p.file);
                parts->push_back(std::move(p));
            }
        }
        vm::SetStackTop(L, -2);
    }
    vm::SetStackTop(L, -2);
    if (!err && parts->empty()) err = ERR_WRONGUSAGE;
    return err;
}

ErrorCode ReadOptions(vm::ScriptState* L, int options, bool upload, net::TransferOptions* o, bool* silentFail) {
    o->upload = upload;
    *silentFail = false;
    if (options == 0) return ERR_NONE;
    ErrorCode err = ERR_NONE;
    int32_t mode = 105, found = 0;
    kernel::GetFieldNum(L, options, "transfermode", &mode, &found);
    if (found && mode != 97 && mode != 105) return ERR_WRONGUSAGE;
    o->ftpType = mode == 97 ? 'a' : 'i';
    o->hasFile = StringField(L, options, "file", &o->file, &err, 1023);
    o->hasProxy = StringField(L, options, "proxy", &o->proxy, &err, 255);
    *silentFail = FlagField(L, options, "silentfail", false);
    StringField(L, options, "customheaders", &o->customHeaders, &err);
    if (!upload) {
        o->fail404 = FlagField(L, options, "fail404", false);
        o->redirect = FlagField(L, options, "redirect", true);
        o->hasPost = StringField(L, options, "post", &o->post, &err);
        StringField(L, options, "posttype", &o->postType, &err, 255);
        StringField(L, options, "useragent", &o->userAgent, &err, 255);
    } else {
        o->hasData = StringField(L, options, "data", &o->data, &err);
    }
    if (err) return err;
    if ((o->hasPost && o->post.empty()) || (o->hasData && o->data.empty())) return ERR_WRONGUSAGE;
    if (upload && o->hasData && o->hasFile) return ERR_WRONGUSAGE;
    return ERR_NONE;
}

// DownloadFile and UploadFile; *results: the count of values pushed.
ErrorCode Transfer(vm::ScriptState* L, bool upload, uint32_t* results) {
    *results = 0;
    kernel::CheckArgs(L, upload ? 2 : 1, 4, 0, 0);
    size_t urlLength = 0;
    const char* urlText = vm::CheckString(L, 1, &urlLength);
    const std::string url(urlText, urlLength);
    int options = 0;
    if (upload) {
        vm::CheckTable(L, 2);
        options = 2;
    } else if (vm::GetValueType(L, 2) == vm::TYPE_TABLE) {
        options = 2;
    } else if (vm::GetValueType(L, 2) > vm::TYPE_NIL) {
        vm::CheckTable(L, 2);
    }
    const bool hasCallback = vm::GetValueType(L, 3) == vm::TYPE_FUNCTION;
    const bool hasUserData = hasCallback && vm::GetValueType(L, 4) != vm::TYPE_NONE;
    net::OpenSocketLayer();

    net::TransferOptions o;
    bool silentFail = false;
    ErrorCode err = ReadOptions(L, options, upload, &o, &silentFail);
    const bool http = urlLength >= 7 && strncasecmp(url.c_str(), "http://", 7) == 0;
    if (!err && upload && http) err = ReadFormData(L, options, &o.formData);

    bool stopped = false;
    const net::TransferCallback callback = [&](uint32_t action, uint64_t count, uint64_t total) -> ErrorCode {
        vm::PushCopy(L, 3);
        vm::NewTable(L);
        kernel::SetFieldInt(L, "action", int32_t(action));
        kernel::SetFieldDouble(L, "count", double(count));
        kernel::SetFieldDouble(L, "total", double(total));
        if (hasUserData) {
            vm::PushString(L, "userdata");
            vm::PushCopy(L, 4);
            vm::SetTable(L, -3);
        }
        kernel::RuntimeState& rt = kernel::Runtime();
        ++rt.callbackDepth;
        const uint32_t status = vm::ProtectedCall(L, 1, 1, 0);
        --rt.callbackDepth;
        if (status) return ErrorFromWord(status);  // the error raised in the callback
        const bool number = vm::GetValueType(L, -1) == vm::TYPE_NUMBER;
        const double answer = number ? vm::GetNumberAt(L, -1) : 0;
        vm::SetStackTop(L, -2);
        if (!number) return ERR_NUMCALLBACK;
        if (answer == 1) {
            stopped = true;
            return ERR_USERABORT;
        }
        return rt.quitRequest.load() != 0 ? ERR_USERABORT : ERR_NONE;
    };

    net::TransferResult result;
    if (!err) err = net::TransferUrl(url, o, NetworkLoopEnv(L), hasCallback ? callback : nullptr, &result);
    const bool quit = kernel::Runtime().quitRequest.load() != 0;
    if (err == ERR_USERABORT && stopped && !quit) err = ERR_NONE;  // the stop answer keeps what arrived
    if (err) {
        if (!silentFail || err == ERR_USERABORT) return err;
        vm::PushString(L, kernel::ErrorText(err).c_str());
        vm::PushNumber(L, -1);
        *results = 2;
        return ERR_NONE;
    }
    if (upload && !http) return ERR_NONE;
    vm::PushBytes(L, result.body.data(), result.body.size());
    vm::PushNumber(L, double(result.count));
    *results = 2;
    return ERR_NONE;
}

}  // namespace

uint32_t CmdDownloadFile(vm::ScriptState* L) {
    uint32_t results = 0;
    if (ErrorCode err = Transfer(L, false, &results)) return err;
    return results;
}
uint32_t CmdUploadFile(vm::ScriptState* L) {
    uint32_t results = 0;
    if (ErrorCode err = Transfer(L, true, &results)) return err;
    return results;
}

}  // namespace tb::libs
