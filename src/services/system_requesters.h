// The system library's requesters: each is shown over the current display,
// which is marked while it is up (some forget the keys and buttons held when
// they opened), with the checks, defaults and results the commands give:
// empty titles fall back on the applet's title where the command says so,
// the file and path requesters start where the last choice was and remember
// the new one.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/value_table.h"

namespace tb::services {

// SystemRequest. Cancelling is no error: the last button's choice (0).
struct MessageRequest {
    std::string title;  // empty: the applet's title
    std::string body;
    std::string buttons;
    uint32_t icon = 0;
};
ErrorCode ShowSystemRequest(const MessageRequest& r, uint32_t* choice);

// StringRequest: type 0 (any text) or 3 (numerical), maximum length 0 to
// 1024, optional default text (ERR_WRONGUSAGE otherwise). Cancelling is no
// error: an empty answer with ok false.
struct StringRequest {
    std::string title;  // empty: the applet's title
    std::string body;
    bool hasDefault = false;
    std::string defaultText;
    int32_t type = 0;
    int32_t maxLength = 0;
    bool password = false;
};
struct StringAnswer {
    std::string text;
    bool ok = false;
};
ErrorCode ShowStringRequest(const StringRequest& r, StringAnswer* answer);

// ListRequest: *index from 0, -1 when cancelled. ERR_WRONGUSAGE without
// choices.
struct ListRequest {
    std::string title;  // empty: the applet's title
    std::string body;
    std::vector<std::string> choices;
    int32_t preselected = -1;
};
ErrorCode ShowListRequest(const ListRequest& r, int32_t* index);

// FileRequest with the mode already split from REQ_HIDEICONS. Given neither
// a directory nor a file it starts at the last chosen file. The chosen
// files' full paths (none when cancelled); the first is remembered.
struct FileRequest {
    std::string title;
    std::string pattern;
    uint32_t mode = 0;
    uint32_t hideIcons = 0;
    std::string directory;
    std::string file;
};
ErrorCode ShowFileRequest(const FileRequest& r, std::vector<std::string>* paths);
// The table a multi-selecting FileRequest returns: the paths from index 0
// and an empty text after the last.
kernel::ValueTable PathListTable(const std::vector<std::string>& paths);

// PathRequest (mode 0 or REQ_SAVEMODE, checked by the caller). Without a
// directory it starts at the last chosen one. *path empty when cancelled.
struct PathRequest {
    std::string title;
    uint32_t mode = 0;
    std::string directory;
};
ErrorCode ShowPathRequest(const PathRequest& r, std::string* path);

// FontRequest: the chosen font, and its name with the weight and slant
// words.
struct FontRequest {
    std::string title;
    std::string defaultName;
    int32_t defaultSize = 0;
};
struct FontChoice {
    std::string family;
    int32_t size = 0, weight = 0, slant = 0, underline = 0, strikeout = 0, bold = 0, italic = 0, colour = 0;
    std::string name;
};
ErrorCode ShowFontRequest(const FontRequest& r, FontChoice* font);
// The table FontRequest returns for a choice.
kernel::ValueTable FontChoiceTable(const FontChoice& font);

// ColorRequest: 0xRRGGBB, -1 when cancelled.
struct ColorRequest {
    std::string title;  // empty: the applet's title
    int32_t initial = -1;
};
ErrorCode ShowColorRequest(const ColorRequest& r, int32_t* colour);

}  // namespace tb::services
