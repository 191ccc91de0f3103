/*
 * Turns key codes into a line of text. Each round lets the host serve events, goes through the
 * codes typed since the last round, then waits. An accepted character goes into both the typed
 * string and the TypedLineEcho, which therefore stay equally long. The caller's line is written
 * only after the echo has finished without an error.
 */
#include "drawn/typed_line.h"

#include "drawn/typed_echo.h"
#include "scene/records/display.h"
#include "scene/target/output_target.h"

namespace tb::drawn {

namespace {

constexpr size_t kMaxTyped = 1024;
// These codes lie above 255, so they can't be mistaken for Latin-1 characters.
constexpr uint32_t kBackspace = 271, kTab = 272, kEnter = 273, kReturn = 274, kSpace = 276;

bool IsLatin1Letter(uint32_t c) {
    // 0xD7 and 0xF7 are the multiplication and division signs, which sit among the Latin-1
    // letters.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
}
bool IsDigit(uint32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

bool TypedLineAccepts(int32_t kind, uint32_t c) {
    switch (kind) {
    // Leaves out the control ranges, 0x00 to 0x1F and 0x7F to 0x9F.
    case ALL: return (c >= 0x20 && c < 0x7F) || c >= 0xA0;
    case ALPHANUMERICAL: return c == ' ' || IsLatin1Letter(c) || IsDigit(c);
    case ALPHABETICAL: return c == ' ' || IsLatin1Letter(c);
    case NUMERICAL: return IsDigit(c);
    case HEXNUMERICAL: return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    default: return false;
    }
}

ErrorCode ReadTypedLine(const TypedLineHost& host, const TypedLineRequest& r, std::string* line) {
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    if (d->output.outputType == display::kOutputBGPic) return ERR_SELECTBG;
    if (const ErrorCode err = display::CheckOutputNotRedirected()) return err;
    if (d->output.refreshHold) return ERR_BEGINREFRESH;

    std::string typed;
    typed.reserve(kMaxTyped);
    TypedLineEcho echo(d, r.constants);
    bool done = false;
    ErrorCode result = ERR_NONE;
    while (!done && !result) {
        ErrorCode err = ERR_NONE;
        if (host.pump(&err)) {
            if (err) return err;
            break;  // a stop request ends the line like RETURN
        }
        for (uint32_t code : host.takeKeys(d)) {
            // Codes that follow RETURN, ENTER or an error in the same batch are dropped.
            if (done || result) break;
            if (code == kBackspace) {
                if (typed.empty()) continue;
                result = echo.TakeBack();
                typed.pop_back();
                continue;
            }
            if (code == kEnter || code == kReturn) {
                done = true;
                break;
            }
            // Both keys become a blank before the kind is checked, so a numerical line ignores
            // them.
            if (code == kSpace || code == kTab) code = ' ';
            if (code > 255 || !TypedLineAccepts(r.kind, code)) continue;
            // A full line ignores further characters but still takes BACKSPACE and RETURN. With
            // maxLength 3 and "abc" typed, "d" is dropped.
            if (r.maxLength > 0 && int32_t(typed.size()) >= r.maxLength) continue;
            // At 1024 characters the next accepted one ends the line and is not added, also when
            // maxLength is larger.
            if (typed.size() >= kMaxTyped) {
                done = true;
                break;
            }
            typed += char(code);
            result = echo.Echo(r.password ? '*' : char(code));
        }
        if (!done && !result) host.wait();
    }
    if (result) return result;
    // Every echo goes; the whole line is printed once from where it started.
    if (const ErrorCode err = echo.Finish()) return err;
    *line = std::move(typed);
    return ERR_NONE;
}

}  // namespace tb::drawn
