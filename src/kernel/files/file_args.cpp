/*
 * Turns file names given by scripts into names the file layer can open, using the applet's linked
 * files. Both script-facing getters fetch a string from the VM and pass it to ResolveLinkedFile,
 * which picks a file list and leaves the search to the overload taking that list. Results live in
 * one shared scratch string, so a caller that needs a name for longer must copy it, as
 * GetFileNameField does.
 */
#include "kernel/files/file_args.h"

#include <cstdlib>
#include <cstring>

#include "common/error_codes.h"
#include "kernel/applet_info.h"
#include "kernel/args.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/call.h"

namespace tb::kernel {

namespace {

struct AppletFiles {
    std::vector<LinkedFile> files;
    uint64_t base = 0;
    std::string path;
    std::string scratch;  // the last resolved name
};

AppletFiles& Applet() {
    static AppletFiles applet;
    return applet;
}

}  // namespace

void SetAppletLinkedFiles(std::vector<LinkedFile> files, uint64_t appletBase, const char* appletPath) {
    AppletFiles& a = Applet();
    a.files = std::move(files);
    a.base = appletBase;
    a.path = appletPath ? appletPath : "";
}

void ClearAppletLinkedFiles() {
    AppletFiles& a = Applet();
    a.files.clear();
    a.base = 0;
    a.path.clear();
}

// The list set with SetAppletLinkedFiles, else the running applet's own: the
// files its loader read, in the applet file the settings name.
const char* ResolveLinkedFile(vm::ScriptState*, const char* name, uint32_t fontMode, uint32_t* wasFont) {
    AppletFiles& a = Applet();
    if (!a.files.empty()) {
        // The search returns a new string before scratch is assigned, so name may itself point
        // into scratch from an earlier call.
        a.scratch = ResolveLinkedFile(a.files, a.base, a.path.c_str(), name, fontMode, wasFont);
        return a.scratch.c_str();
    }
    const AppletInfo* applet = CurrentApplet();
    const PlayerSettings* settings = CurrentSettings();
    if (!applet || applet->linkedFiles.empty()) {
        if (wasFont) *wasFont = 0;
        // With no list to search, the caller's own pointer comes back, and its lifetime is the
        // caller's matter.
        return name;
    }
    a.scratch = ResolveLinkedFile(applet->linkedFiles, applet->base, settings ? settings->appletPath.c_str() : "",
                                  name, fontMode, wasFont);
    return a.scratch.c_str();
}

const char* GetFileNameArg(vm::ScriptState* L, int32_t index, uint32_t fontMode, uint32_t* wasFont) {
    const char* name = vm::CheckString(L, index, nullptr);
    return ResolveLinkedFile(L, name, fontMode, wasFont);
}

int32_t GetFileNameField(vm::ScriptState* L, int32_t tableIndex, const char* key, uint32_t fontMode,
                         uint32_t* wasFont, char** out, uint32_t* length, int32_t* found) {
    vm::PushString(L, key);
    vm::GetTable(L, tableIndex);
    if (vm::GetValueType(L, -1) == vm::TYPE_NIL) {
        vm::SetStackTop(L, -2);
        return 0;
    }
    const char* text = vm::CheckTableString(L, -1, nullptr, key);
    // Without font mode the field is copied as the script wrote it; linked files are not
    // consulted.
    if (fontMode) text = ResolveLinkedFile(L, text, fontMode, wasFont);
    else if (wasFont) *wasFont = 0;
    const size_t n = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) vm::RaiseError(L, ERR_MEM);
    // Copied before the value is popped, since text may belong to that value or to scratch, which
    // the next lookup overwrites.
    std::memcpy(copy, text, n + 1);
    vm::SetStackTop(L, -2);
    *out = copy;
    if (length) *length = uint32_t(n);
    if (found) *found = 1;
    return 1;
}

}  // namespace tb::kernel
