// InKeyStr: a line typed on the keyboard, echoed at the text cursor.
#include <mutex>
#include <string>
#include <vector>

#include "scene/records/display.h"
#include "events/events.h"
#include "gfx/raster/geometry.h"
#include "libs/support/event_loop.h"
#include "scene/records/output_link.h"
#include "scene/compose/safe_blt.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "events/event_queue.h"
#include "kernel/runtime_state.h"
#include "scene/compose/layer_engine.h"
#include "libs/support/text_constants.h"
#include "libs/text/text_bindings.h"
#include "drawn/text_output.h"
#include "text/fonts.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

using display::DisplayRecord;

constexpr size_t kMaxTyped = 1024;
constexpr uint32_t kKeyEvent = 3;
constexpr uint32_t kBackspace = 271, kTab = 272, kEnter = 273, kReturn = 274, kSpace = 276;

enum InputType : int32_t { ALL = 0, ALPHANUMERICAL = 1, ALPHABETICAL = 2, NUMERICAL = 3, HEXNUMERICAL = 4 };

bool IsLatin1Letter(uint32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
}
bool IsDigit(uint32_t c) { return c >= '0' && c <= '9'; }

bool Accepts(int32_t type, uint32_t c) {
    switch (type) {
    case ALL: return (c >= 0x20 && c < 0x7F) || c >= 0xA0;
    case ALPHANUMERICAL: return c == ' ' || IsLatin1Letter(c) || IsDigit(c);
    case ALPHABETICAL: return c == ' ' || IsLatin1Letter(c);
    case NUMERICAL: return IsDigit(c);
    case HEXNUMERICAL: return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    default: return false;
    }
}

int32_t Word(const DisplayRecord* d, int w) { return int32_t(intptr_t(d->clipState[w])); }
void SetWord(DisplayRecord* d, int w, int32_t v) { d->clipState[w] = uintptr_t(intptr_t(v)); }

// The echo of a typed character is taken back: with layers on its PRINT
// layer is undone; without layers the line's pixels as they were before the
// input come back and the remaining characters are printed again.
struct Echo {
    vm::ScriptState* L;
    DisplayRecord* d;
    bool layers;
    int32_t startX, startY;
    gfx::BitmapHandle* saved = nullptr;
    int32_t savedY = 0, savedH = 0;

    ~Echo() { gfx::FreeColorBitmap(saved); }

    void SaveLine() {
        if (layers || !d->outputBitmap) return;
        text::PlatformFont* f = text::GetCurrentFont() ? text::GetCurrentFont() : text::TopazFont();
        const int32_t lh = f ? f->lineHeight : 8;
        savedY = std::max(startY, 0);
        savedH = std::min(startY + lh, d->outputBitmap->height) - savedY;
        if (savedH <= 0) return;
        // Without a copy (saved stays null) the line is simply not restored.
        (void)gfx::CopyImageRect({.bitmap = d->outputBitmap, .y = savedY, .width = d->outputBitmap->width,
                                  .height = savedH, .outBitmap = &saved});
    }
    void RestoreLine() {
        if (!saved) return;
        const int32_t w = d->outputBitmap->width;
        display::SafeBlt({.src = saved, .dst = d->outputBitmap, .dy = savedY, .w = w, .h = savedH, .srcW = w,
                      .srcH = savedH, .dstW = 0, .dstH = 0, .flags = display::SBF_NOCLIP | display::SBF_SPRITEPATH});
    }
    ErrorCode Undo(const std::string& typed, bool password, const std::vector<int32_t>& xs,
                   const std::vector<int32_t>& ys) {
        if (layers) {
            const kernel::ObjectID none{0, nullptr};
            return layers::UndoObjectLayer(layers::LAYER_PRINT, &none, 1, 0, nullptr, nullptr, nullptr, nullptr);
        }
        RestoreLine();
        SetWord(d, display::kTextCursorX, startX);
        SetWord(d, display::kTextCursorY, startY);
        for (size_t k = 0; k + 1 < typed.size(); ++k) {
            const char c = password ? '*' : typed[k];
            (void)xs, (void)ys;
            if (const ErrorCode err = drawn::PrintText(ScriptConstants(L), &c, 1, true)) return err;
        }
        return ERR_NONE;
    }
};

}  // namespace

uint32_t CmdInKeyStr(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 3, 0, 0);
    const int32_t type = kernel::TruncateToInt32(vm::CheckNumber(L, 1));
    int32_t maxLength = 0, password = 0;
    if (vm::GetValueType(L, 2) != vm::TYPE_NONE) maxLength = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    if (vm::GetValueType(L, 3) != vm::TYPE_NONE) password = vm::GetBooleanAt(L, 3);
    DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    if (d->outputType == display::kOutputBGPic) return ERR_SELECTBG;
    if (const ErrorCode err = display::CheckOutputNotRedirected()) return err;
    if (d->refreshHold) return ERR_BEGINREFRESH;

    std::string typed;
    std::vector<int32_t> xs, ys;  // the cursor before each typed character
    typed.reserve(kMaxTyped);
    Echo echo{L, d, d->layersOn != 0, Word(d, display::kTextCursorX), Word(d, display::kTextCursorY)};
    echo.SaveLine();

    bool done = false;
    ErrorCode result = ERR_NONE;
    while (!done && !result) {
        ErrorCode err = ERR_NONE;
        if (CheckEvents(L, 2, &err)) {
            if (err) return err;
            done = true;  // a stop request ends the line like RETURN
            break;
        }
        std::vector<uint32_t> keys;
        {
            std::lock_guard<std::recursive_mutex> lock(display::GlobalEventQueue().Mutex());
            display::EventOut e;
            for (uint32_t i = 0; display::PeekEvent(i, &e, 0); ++i)
                if (e.type == kKeyEvent && e.words[0] && (!e.display || e.display == d)) keys.push_back(e.words[2]);
            display::FlushEvents(display::kFlushAll, 0);
        }
        for (uint32_t code : keys) {
            if (done || result) break;
            if (code == kBackspace) {
                if (typed.empty()) continue;
                result = echo.Undo(typed, password != 0, xs, ys);
                SetWord(d, display::kTextCursorX, xs.back());
                SetWord(d, display::kTextCursorY, ys.back());
                typed.pop_back();
                xs.pop_back();
                ys.pop_back();
                continue;
            }
            if (code == kEnter || code == kReturn) {
                done = true;
                break;
            }
            if (code == kSpace || code == kTab) code = ' ';
            if (code > 255) continue;
            if (!Accepts(type, code)) continue;
            if (maxLength > 0 && int32_t(typed.size()) >= maxLength) continue;
            if (typed.size() >= kMaxTyped) {
                done = true;
                break;
            }
            xs.push_back(Word(d, display::kTextCursorX));
            ys.push_back(Word(d, display::kTextCursorY));
            typed += char(code);
            const char shown = password ? '*' : char(code);
            result = drawn::PrintText(ScriptConstants(L), &shown, 1, true);
        }
        // Waiting reports no error of its own.
        if (!done && !result) (void)WaitForEvents(L, 1, 0, nullptr);
    }
    if (result) return result;

    // Every echo goes; the whole line is printed once from where it started.
    if (echo.layers) {
        const kernel::ObjectID none{0, nullptr};
        // An echo layer already gone leaves nothing to undo.
        for (size_t k = 0; k < typed.size(); ++k)
            (void)layers::UndoObjectLayer(layers::LAYER_PRINT, &none, 1, 0, nullptr, nullptr, nullptr, nullptr);
    } else {
        echo.RestoreLine();
    }
    SetWord(d, display::kTextCursorX, echo.startX);
    SetWord(d, display::kTextCursorY, echo.startY);
    const std::string shown = password ? std::string(typed.size(), '*') : typed;
    if (!shown.empty())
        if (const ErrorCode err = drawn::PrintText(ScriptConstants(L), shown.data(), shown.size(), true)) return err;
    vm::PushBytes(L, typed.data(), typed.size());
    return 1;
}

}  // namespace tb::libs
