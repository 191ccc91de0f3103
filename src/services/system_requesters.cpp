/*
 * Runs the display layer's requesters in a common sequence: titles and defaults are settled first,
 * a scope object marks the current display during the call, and the answer is then copied into the
 * caller's types while small owner structs free the platform's buffers. Checks that can fail run
 * before the display is marked. The file and path requesters read their starting point from the
 * shared library state and write a made choice back. The message and string requesters turn a
 * cancel into success; the others pass the requester's error on unchanged.
 */
#include "services/system_requesters.h"

#include <cstring>

#include "kernel/applet_info.h"
#include "common/error_codes.h"
#include "platform/memory.h"
#include "platform/requesters/requesters.h"
#include "scene/requesters/dispatch.h"
#include "scene/records/display.h"
#include "stdlib/system/requests.h"
#include "stdlib/system/system_library.h"
#include "scene/pictures/buttons.h"

namespace tb::services {

namespace {

// A title marked to fall back on the applet's title when it is empty.
std::string AppletTitle(const std::string& title) {
    if (!title.empty()) return title;
    const kernel::AppletInfo* applet = kernel::CurrentApplet();
    return applet ? applet->title : std::string();
}

// Marks the current display while a requester is shown; afterwards
// optionally forgets the keys and buttons held when it opened.
class RequesterScope {
public:
    // The display is looked up once and kept, so the mark is cleared on the same display even if
    // another becomes current meanwhile. With no current display the scope does nothing.
    explicit RequesterScope(bool resetInput) : display_(display::CurrentDisplay()), resetInput_(resetInput) {
        if (display_) display_->input.requesterOpen = 1;
    }
    ~RequesterScope() {
        if (!display_) return;
        display_->input.requesterOpen = 0;
        if (resetInput_) display::ResetDisplayInput(display_);
    }
    RequesterScope(const RequesterScope&) = delete;
    RequesterScope& operator=(const RequesterScope&) = delete;
    display::DisplayRecord* display() const { return display_; }

private:
    display::DisplayRecord* display_;
    bool resetInput_;
};

// Frees the texts of a file requester's answer.
struct FileAnswer {
    platform::FileRequestResult result;
    ~FileAnswer() {
        platform::OSFree(result.directory);
        platform::OSFree(result.names);
    }
};

struct OSString {
    char* text = nullptr;
    ~OSString() { platform::OSFree(text); }
};

// Lets the file and path requesters tell "no default given" (null) from a text; the pointer is
// valid as long as the string is unchanged.
const char* OrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

}  // namespace

ErrorCode ShowSystemRequest(const MessageRequest& r, uint32_t* choice) {
    const std::string title = AppletTitle(r.title);
    *choice = 0;
    ErrorCode err = ERR_NONE;
    {
        // The inner block ends the scope as soon as the requester returns, so the mark is gone
        // before the result is judged.
        RequesterScope scope(true);
        err = display::ShowMessageRequester(scope.display(), title.c_str(), r.body.c_str(), r.buttons.c_str(), r.icon,
                                            0, choice);
    }
    return err == ERR_USERABORT ? ERR_NONE : err;
}

ErrorCode ShowStringRequest(const StringRequest& r, StringAnswer* answer) {
    const std::string title = AppletTitle(r.title);
    std::string defaultText = r.defaultText;
    // Works on a copy of the default text, which it may change, and comes before the scope so that
    // a refused request never marks the display.
    if (ErrorCode err = stdlib::PrepareStringRequest(r.type, r.maxLength, r.hasDefault, &defaultText)) return err;
    // Zeroed, so the answer is a valid empty text even if the requester writes nothing.
    char text[stdlib::kStringRequestBuffer] = {};
    ErrorCode err = ERR_NONE;
    {
        RequesterScope scope(false);
        err = display::ShowStringRequester(scope.display(), title.c_str(), r.body.c_str(),
                                           r.hasDefault ? defaultText.c_str() : nullptr, uint32_t(r.type),
                                           uint32_t(r.maxLength), r.password ? 1 : 0, 0, text, sizeof text);
    }
    if (err && err != ERR_USERABORT) return err;
    answer->ok = !err;
    // The only error that gets this far is the cancel, and then anything typed into the buffer is
    // dropped.
    answer->text = err ? "" : text;
    return ERR_NONE;
}

ErrorCode ShowListRequest(const ListRequest& r, int32_t* index) {
    const std::string title = AppletTitle(r.title);
    std::string block;
    if (ErrorCode err = stdlib::BuildChoiceBlock(r.choices, &block)) return err;
    *index = -1;
    RequesterScope scope(false);
    // The preselection is clamped against the number of choices before it is handed on. The scope
    // ends after the call's result has been taken.
    return display::ShowListRequester(scope.display(), title.c_str(), r.body.c_str(), block.data(),
                                      stdlib::ClampPreselection(r.preselected, r.choices.size()), 0, index);
}

ErrorCode ShowFileRequest(const FileRequest& r, std::vector<std::string>* paths) {
    paths->clear();
    std::string directory = r.directory, file = r.file;
    stdlib::SystemLibraryState& state = stdlib::SystemState();
    // The remembered file is used only when both parts are empty; a directory given alone is left
    // without a default file name.
    if (directory.empty() && file.empty()) stdlib::LastFileDefaults(state.lastFileRequest, &directory, &file);
    FileAnswer answer;
    ErrorCode err = ERR_NONE;
    {
        RequesterScope scope(true);
        err = display::ShowFileRequester(scope.display(), r.title.c_str(), r.pattern.c_str(), r.mode,
                                         OrNull(directory), OrNull(file), r.hideIcons, 0, &answer.result);
    }
    if (err) return err;
    if (answer.result.ok && answer.result.names) {
        const char* name = answer.result.names;
        // The names lie back to back, each with its own terminator: after "a.txt" the pointer
        // moves 5 + 1 = 6 bytes to the next one. The count, not an empty name, ends the walk.
        for (uint32_t i = 0; i < answer.result.count; ++i) {
            paths->push_back(stdlib::JoinRequestPath(answer.result.directory, name));
            name += std::strlen(name) + 1;
        }
    }
    // A cancelled request yields no paths and so leaves the earlier remembered file in place.
    if (!paths->empty()) state.lastFileRequest = paths->front();
    return ERR_NONE;
}

ErrorCode ShowPathRequest(const PathRequest& r, std::string* path) {
    path->clear();
    stdlib::SystemLibraryState& state = stdlib::SystemState();
    const std::string directory = r.directory.empty() ? state.lastPathRequest : r.directory;
    OSString chosen;
    ErrorCode err = ERR_NONE;
    {
        RequesterScope scope(true);
        err = display::ShowPathRequester(scope.display(), r.title.c_str(), r.mode, OrNull(directory), 0,
                                         &chosen.text);
    }
    if (err) return err;
    // An empty choice is not remembered, so the next request still starts at the last real
    // directory.
    if (chosen.text && chosen.text[0]) state.lastPathRequest = chosen.text;
    if (chosen.text) *path = chosen.text;
    return ERR_NONE;
}

ErrorCode ShowFontRequest(const FontRequest& r, FontChoice* font) {
    platform::FontRequestResult got;
    // Set before the call so that a requester that leaves the weight alone reports normal weight.
    got.weight = stdlib::kFontWeightNormal;
    ErrorCode err = ERR_NONE;
    {
        RequesterScope scope(false);
        err = display::ShowFontRequester(scope.display(), r.title.c_str(), r.defaultName.c_str(), r.defaultSize, 0,
                                         &got);
    }
    if (err) return err;
    // The name is a fixed array that is read as a C string twice below; the forced terminator
    // bounds both reads.
    got.name[sizeof got.name - 1] = '\0';
    font->family = got.name;
    font->size = got.size;
    font->weight = got.weight;
    font->slant = got.slant;
    // The platform result carries underline, strikeout and colour in its reserved fields; the
    // mapping here has to match what the requester fills in.
    font->underline = got.reserved1;
    font->strikeout = got.reserved2;
    font->bold = got.bold;
    font->italic = got.italic;
    font->colour = got.reserved3;
    font->name = stdlib::FontRequestName(got.name, got.weight, got.slant);
    return ERR_NONE;
}

ErrorCode ShowColorRequest(const ColorRequest& r, int32_t* colour) {
    const std::string title = AppletTitle(r.title);
    *colour = -1;
    RequesterScope scope(false);
    return display::ShowColorRequester(scope.display(), title.c_str(), r.initial, 0, colour);
}

}  // namespace tb::services
