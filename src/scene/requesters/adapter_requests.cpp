// Requests through the requester adapter.

#include "scene/requesters/adapter_requests.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "scene/records/display.h"
#include "common/error_codes.h"
#include "kernel/files/path_helpers.h"
#include "common/latin1.h"
#include "platform/memory.h"

namespace tb::display {

namespace {

// One per process: a requester adapter installs itself for the whole player.
std::optional<RequesterAdapterEntries> gAdapter;

// A tag list of at most four tags; optional tags are only added when their
// value is present.
class Tags {
public:
    // Writes the pair and then a fresh {0, 0} behind it, so the list is properly ended after each
    // call. The array has five slots, four tags and the terminator, so one list must not get more
    // than four.
    void Add(uintptr_t tag, uintptr_t value) {
        tags_[count_++] = {tag, value};
        tags_[count_] = {0, 0};
    }
    // Zero counts as "not given" and adds no tag. Where 0 is a real value, as for a list index or
    // black, callers use Add directly.
    void AddNumber(uintptr_t tag, uint32_t value) {
        if (value) Add(tag, value);
    }
    // Stores the pointer, not the text, so the string must outlive the adapter call that reads the
    // list.
    void AddText(uintptr_t tag, const char* text) {
        if (text && *text) Add(tag, reinterpret_cast<uintptr_t>(text));
    }
    const RequesterTag* List() const { return tags_; }

private:
    RequesterTag tags_[5] = {};
    int count_ = 0;
};

void* WindowOf(const DisplayRecord* d) { return d ? d->win.window : nullptr; }

// A copy of text in OSAlloc memory; null when memory runs out.
char* AllocCopy(const std::string& text) {
    // The extra byte takes the terminator that c_str() supplies. The block belongs to the caller
    // and has to be released with OSFree.
    char* copy = static_cast<char*>(platform::OSAlloc(text.size() + 1, 0));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The directory of a path: the path cut before its last component.
std::string DirectoryOf(const char* path) {
    // PathLastPart has to return a pointer into the same string, since the length is the distance
    // between the two pointers. A path with one component gives an empty directory.
    const char* last = kernel::PathLastPart(path);
    return std::string(path, size_t(last - path));
}

// A null pattern gives false here, and AddText then leaves it out by itself.
bool IsAllFilesPattern(const char* pattern) {
    return pattern && (StrICmp(pattern, "*") == 0 ||
                       StrICmp(pattern, "#?") == 0);
}

}  // namespace

void SetRequesterAdapterEntries(const RequesterAdapterEntries* entries) {
    if (entries) gAdapter = *entries;
    else gAdapter.reset();
}

// The pointer leads into gAdapter itself, so it must not be kept across a removal of the adapter.
const RequesterAdapterEntries* InstalledRequesterAdapter() { return gAdapter ? &*gAdapter : nullptr; }

// Like the other requests below, this calls through gAdapter without testing it. The caller must
// have made sure that an adapter is installed and offers the kind, as the dispatchers do with
// RequesterAdapterOffers.
ErrorCode AdapterMessageRequest(DisplayRecord* display, const char* title, const char* text, const char* buttons,
                                uint32_t icon, uint32_t tag1, uint32_t* choice) {
    // The standard button sets by their texts (any case); no text means "OK".
    const char* custom = buttons;
    uint32_t set = 0;
    platform::ParseRequesterButtons(&custom, &set);
    uint32_t flags = 0;
    switch (set) {
    case platform::kButtonsOk: flags = 1; break;
    case platform::kButtonsOkCancel: flags = 2; break;
    case platform::kButtonsYesNo: flags = 4; break;
    case platform::kButtonsYesNoCancel: flags = 8; break;
    default: flags = 16; break;
    }
    // The limit must come before the shift, because the icon selects one bit from 32 upwards.
    // Yes/No with icon 3 gives 4 | (32 << 3) = 260.
    if (icon > platform::REQICON_QUESTION) icon = platform::REQICON_NONE;
    flags |= 32u << icon;
    Tags tags;
    tags.AddNumber(1, tag1);
    // Button texts are only sent for a set that is none of the four standard ones; otherwise the
    // flag alone names the buttons.
    if (flags & 16) tags.AddText(2, custom);
    int32_t answer = 0;
    const ErrorCode err =
        ErrorFromWord(gAdapter->SystemRequest(WindowOf(display), title, text, flags, &answer, tags.List()));
    if (choice) *choice = uint32_t(answer);
    return err;
}

ErrorCode AdapterFileRequest(DisplayRecord* display, const char* title, const char* pattern, uint32_t mode,
                             const char* initialPath, const char* initialFile, uint32_t tag1,
                             platform::FileRequestResult* out) {
    *out = platform::FileRequestResult{};
    // Only 1 and 2 are passed on; other modes become 0, a plain request for one file.
    const uint32_t modeWord = (mode == 1 || mode == 2) ? mode : 0;
    Tags tags;
    tags.AddNumber(1, tag1);
    if (!IsAllFilesPattern(pattern)) tags.AddText(2, pattern);
    tags.AddText(3, initialPath);
    tags.AddText(4, initialFile);
    char* answer = nullptr;
    const ErrorCode err =
        ErrorFromWord(gAdapter->FileRequest(WindowOf(display), title, modeWord, &answer, tags.List()));
    // An adapter may report an error and still hand out a text, which has to go back to it. No
    // error and no answer returns ERR_NONE with the result left as it was reset above.
    if (err || !answer) {
        if (answer) gAdapter->FreeRequest(0, answer);
        return err;
    }
    std::string names;
    uint32_t count = 0;
    // Each path is cut to its file part and the NUL separators are kept: "d/a", "d/b" and the
    // closing empty path become "a", "b" and an empty name, with a count of 2.
    if (modeWord == 1) {
        // Paths separated by NUL characters, ended by an empty one.
        for (const char* p = answer; *p; p += std::strlen(p) + 1) {
            names += kernel::FilePartEx(p);
            names += '\0';
            ++count;
        }
    } else {
        names = kernel::FilePartEx(answer);
        names += '\0';
        count = 1;
    }
    names += '\0';
    // Has to run before FreeRequest, since it reads the adapter's text. With several paths only
    // the first one is looked at, because it ends at the first NUL.
    const std::string directory = DirectoryOf(answer);
    gAdapter->FreeRequest(0, answer);
    out->directory = AllocCopy(directory);
    // names.size() counts the inner NULs and the closing one, where strlen would stop after the
    // first name.
    out->names = static_cast<char*>(platform::OSAlloc(names.size(), 0));
    // The result has both blocks or neither, so a caller never has to clean up half an answer.
    if (!out->directory || !out->names) {
        platform::OSFree(out->directory);
        platform::OSFree(out->names);
        *out = platform::FileRequestResult{};
        return ERR_MEM;
    }
    std::memcpy(out->names, names.data(), names.size());
    out->count = count;
    out->ok = 1;
    return ERR_NONE;
}

ErrorCode AdapterPathRequest(DisplayRecord* display, const char* title, uint32_t mode, const char* initialPath,
                             uint32_t tag1, char** out) {
    *out = nullptr;
    Tags tags;
    tags.AddNumber(1, tag1);
    tags.AddText(2, initialPath);
    char* answer = nullptr;
    const ErrorCode err =
        ErrorFromWord(gAdapter->PathRequest(WindowOf(display), title, mode == 2 ? 1 : 0, &answer, tags.List()));
    // Without an answer *out stays null, and ERR_NONE then means that the user cancelled.
    if (!answer) return err;
    if (!err) *out = AllocCopy(answer);
    gAdapter->FreeRequest(1, answer);
    // A failed copy needs its own error, because a null path with ERR_NONE would read as a
    // cancelled request.
    if (!err && !*out) return ERR_MEM;
    return err;
}

ErrorCode AdapterStringRequest(DisplayRecord* display, const char* title, const char* text, const char* initial,
                               uint32_t type, uint32_t tag3, uint32_t flag, uint32_t tag1, char* out,
                               size_t outSize) {
    out[0] = 0;
    // Types 1 to 4 become the bits 1, 2, 4 and 8. Type 3 gives 4, and with flag set 4 | 16 = 20.
    uint32_t flags = (type >= 1 && type <= 4) ? 1u << (type - 1) : 0u;
    if (flag) flags |= 16;
    Tags tags;
    tags.AddNumber(1, tag1);
    tags.AddText(2, initial);
    tags.AddNumber(3, tag3);
    char* answer = nullptr;
    const ErrorCode err =
        ErrorFromWord(gAdapter->StringRequest(WindowOf(display), title, text, flags, &answer, tags.List()));
    if (answer) {
        // An answer longer than the caller's buffer is cut.
        if (!err) {
            // outSize must be at least 1, or the subtraction wraps around; ShowStringRequester
            // checks this. With outSize 4, "hello" is stored as "hel".
            const size_t n = std::min(std::strlen(answer), outSize - 1);
            std::memcpy(out, answer, n);
            out[n] = 0;
        }
        gAdapter->FreeRequest(2, answer);
        return err;
    }
    return err ? err : ERR_USERABORT;
}

ErrorCode AdapterListRequest(DisplayRecord* display, const char* title, const char* text, const char* list,
                             int32_t preselected, uint32_t tag1, int32_t* index) {
    Tags tags;
    tags.AddNumber(1, tag1);
    // Only -1 means no preselection. Index 0 is the first entry, so AddNumber, which drops zero,
    // can't be used.
    if (preselected != -1) tags.Add(2, uintptr_t(intptr_t(preselected)));
    // The preset -1 is what the caller sees if the adapter leaves the index untouched.
    int32_t answer = -1;
    const ErrorCode err =
        ErrorFromWord(gAdapter->ListRequest(WindowOf(display), title, text, list, 0, &answer, tags.List()));
    if (index) *index = answer;
    return err;
}

ErrorCode AdapterFontRequest(DisplayRecord* display, const char* title, const char* initialName,
                             int32_t initialSize, uint32_t tag1, platform::FontRequestResult* out) {
    Tags tags;
    tags.AddNumber(1, tag1);
    tags.AddText(2, initialName);
    tags.AddNumber(3, uint32_t(initialSize));
    char* answer = nullptr;
    uint32_t style = 0;
    const ErrorCode err =
        ErrorFromWord(gAdapter->FontRequest(WindowOf(display), title, 0, &answer, &style, tags.List()));
    if (err || !answer) {
        if (answer) gAdapter->FreeRequest(3, answer);
        return err;
    }
    // "name|size|colour" and a style word.
    const char* bar = std::strchr(answer, '|');
    // Without a bar the whole answer is the name. It is cut to leave room for the terminator in
    // out->name.
    const size_t nameLength = std::min(bar ? size_t(bar - answer) : std::strlen(answer), sizeof out->name - 1);
    std::memcpy(out->name, answer, nameLength);
    out->name[nameLength] = 0;
    if (bar) {
        // strtol stops at the next bar, so "Sans|12|255" gives size 12 here and 255 for the colour
        // below. Both numbers are read as decimal.
        out->size = int32_t(std::strtol(bar + 1, nullptr, 10));
        if (const char* second = std::strchr(bar + 1, '|'))
            out->reserved3 = int32_t(std::strtol(second + 1, nullptr, 10));
    }
    static constexpr int32_t kWeights[] = {0, 40, 50, 75, 80, 100, 180, 200, 205, 210, 215};
    // The lowest set bit decides: style 0x20 is bit 5 and gives weight 100. With none of the
    // eleven bits set, out->weight keeps the value the caller put there.
    for (int bit = 0; bit < 11; ++bit)
        if (style & (1u << bit)) {
            out->weight = kWeights[bit];
            break;
        }
    // The first matching bit wins, and without one out->slant is left alone.
    if (style & 0x800) out->slant = 0;
    else if (style & 0x1000) out->slant = 100;
    else if (style & 0x2000) out->slant = 110;
    out->reserved1 = (style & 0x4000) ? 1 : 0;
    out->reserved2 = (style & 0x8000) ? 1 : 0;
    out->bold = (style & 0x10000) ? 1 : 0;
    out->italic = (style & 0x20000) ? 1 : 0;
    // Comes last because bar and the numbers behind it are read from the adapter's text.
    gAdapter->FreeRequest(3, answer);
    return ERR_NONE;
}

ErrorCode AdapterColorRequest(DisplayRecord* display, const char* title, int32_t initial, uint32_t tag1,
                              int32_t* colour) {
    Tags tags;
    tags.AddNumber(1, tag1);
    // Black is 0 and must be sent, so only -1 leaves the tag out. The step through uint32_t keeps
    // the upper half of a 64-bit value clear.
    if (initial != -1) tags.Add(2, uintptr_t(uint32_t(initial)));
    int32_t answer = -1;
    const ErrorCode err =
        ErrorFromWord(gAdapter->ColorRequest(WindowOf(display), title, 0, &answer, tags.List()));
    if (colour) *colour = answer;
    return err;
}

}  // namespace tb::display
