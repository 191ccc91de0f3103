// DownloadFile and UploadFile: the options table, the form parts and the
// transfer callback; the transfer itself is the engine's.
#include <cstdint>
#include <string>

#include "common/error_codes.h"
#include "kernel/args.h"
#include "kernel/script_callback.h"
#include "kernel/table_fields.h"
#include "libs/network/network_bindings.h"
#include "net/transfer.h"
#include "net/transfer_requests.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

using kernel::GetFieldFlag;
using kernel::GetFieldText;

// The "formdata" list: its entries up to the first nil or the first that
// is not a table.
void ReadFormData(vm::ScriptState* L, int options, net::TransferFields* f) {
    // GetTable swaps the pushed key for the field's value, which then stays on the stack under the
    // entries. Its absolute index is kept in list, because -1 would point at an entry once the
    // loop pushes one.
    vm::PushString(L, "formdata");
    vm::GetTable(L, options);
    f->formDataIsTable = vm::GetValueType(L, -1) == vm::TYPE_TABLE;
    const int list = vm::GetStackTop(L);
    // Entries count from 0, not 1. When the field is no table the loop is skipped, and
    // formDataIsTable is what tells the engine so.
    for (int i = 0; f->formDataIsTable; ++i) {
        vm::RawGetIndex(L, list, i);
        const int type = vm::GetValueType(L, -1);
        if (type == vm::TYPE_NIL) {
            // A top of -2 drops just the last value pushed, here the nil that ended the list.
            vm::SetStackTop(L, -2);
            break;
        }
        // The part is appended before it is checked, so an entry that is not a table still reaches
        // the engine, as the last part with isTable false.
        net::FormPartFields& part = f->formData.emplace_back();
        part.isTable = type == vm::TYPE_TABLE;
        const int item = vm::GetStackTop(L);
        if (part.isTable) part.name = GetFieldText(L, item, "name");
        // Without a non-empty name the other fields are not read and the loop ends after this
        // entry.
        const bool named = part.name.found && !part.name.value.empty();
        if (named) {
            part.data = GetFieldText(L, item, "data");
            part.file = GetFieldText(L, item, "file", 1023);
            part.mimeType = GetFieldText(L, item, "mimetype", 255);
            part.fileAlias = GetFieldText(L, item, "filealias", 1023);
        }
        vm::SetStackTop(L, -2);
        // The first unusable part ends the reading but stays in the list, so the engine can see
        // its error flags.
        if (!named || part.data.error || part.file.error || part.mimeType.error || part.fileAlias.error) break;
    }
    vm::SetStackTop(L, -2);
}

// The options argument is a stack index, and 0 means no table was given; the fields then keep the
// values they were built with.
void ReadOptions(vm::ScriptState* L, int options, bool upload, bool http, net::TransferFields* f) {
    f->hasOptions = options != 0;
    if (!options) return;
    int32_t found = 0;
    kernel::GetFieldNum(L, options, "transfermode", &f->mode, &found);
    f->modeGiven = found != 0;
    f->file = GetFieldText(L, options, "file", 1023);
    f->proxy = GetFieldText(L, options, "proxy", 255);
    f->silentFail = GetFieldFlag(L, options, "silentfail", false);
    f->customHeaders = GetFieldText(L, options, "customheaders");
    if (!upload) {
        f->fail404 = GetFieldFlag(L, options, "fail404", false);
        // Redirect is the one flag here that is on by default; a script has to turn it off.
        f->redirect = GetFieldFlag(L, options, "redirect", true);
        f->post = GetFieldText(L, options, "post");
        f->postType = GetFieldText(L, options, "posttype", 255);
        f->userAgent = GetFieldText(L, options, "useragent", 255);
    } else {
        f->data = GetFieldText(L, options, "data");
        if (http) ReadFormData(L, options, f);
    }
}

// DownloadFile and UploadFile; *results: the count of values pushed.
ErrorCode Transfer(vm::ScriptState* L, bool upload, uint32_t* results) {
    *results = 0;
    // UploadFile needs its options table, so it takes at least two arguments where DownloadFile
    // takes one.
    kernel::CheckArgs(L, upload ? 2 : 1, 4, 0, 0);
    size_t urlLength = 0;
    const char* urlText = vm::CheckString(L, 1, &urlLength);
    // Copied by length, so the string does not stop at an embedded zero byte.
    const std::string url(urlText, urlLength);
    int options = 0;
    if (upload) {
        vm::CheckTable(L, 2);
        options = 2;
    } else if (vm::GetValueType(L, 2) == vm::TYPE_TABLE) {
        options = 2;
    } else if (vm::GetValueType(L, 2) > vm::TYPE_NIL) {
        // Reached only with a value that is neither nil nor a table; CheckTable is called for the
        // argument error it raises.
        vm::CheckTable(L, 2);
    }
    kernel::ScriptCallback callback;
    // A third argument that is not a function is ignored, and the fourth with it. An explicit nil
    // in fourth place still counts as user data, since only a missing argument has TYPE_NONE.
    if (vm::GetValueType(L, 3) == vm::TYPE_FUNCTION) {
        callback.function = 3;
        if (vm::GetValueType(L, 4) != vm::TYPE_NONE) callback.userData = 4;
    }
    net::UrlTransferRequest r;
    r.url = url;
    r.upload = upload;
    ReadOptions(L, options, upload, net::IsHttpUrl(url), &r.fields);

    net::UrlTransferOutcome outcome;
    if (ErrorCode err = net::RunUrlTransfer(r, NetworkLoopEnv(L), kernel::ScriptCallbackRunner(L, callback), &outcome))
        return err;
    // A failure that comes with text is no script error: the script gets the text and -1, and the
    // command succeeds.
    if (outcome.answer.failureText) {
        vm::PushString(L, outcome.answer.text.c_str());
        vm::PushNumber(L, -1);
        *results = 2;
        return ERR_NONE;
    }
    // Success without a body pushes nothing, so the script gets no return values.
    if (!outcome.answer.body) return ERR_NONE;
    // Pushed with its size, so binary data with zero bytes arrives whole.
    vm::PushBytes(L, outcome.result.body.data(), outcome.result.body.size());
    vm::PushNumber(L, double(outcome.result.count));
    *results = 2;
    return ERR_NONE;
}

}  // namespace

uint32_t CmdDownloadFile(vm::ScriptState* L) {
    uint32_t results = 0;
    // The one return value carries either the error code or, on success, the count of values
    // pushed.
    if (ErrorCode err = Transfer(L, false, &results)) return err;
    return results;
}
uint32_t CmdUploadFile(vm::ScriptState* L) {
    uint32_t results = 0;
    if (ErrorCode err = Transfer(L, true, &results)) return err;
    return results;
}

}  // namespace tb::libs
