// What a display presents on its window, seen as the display's hooks see it:
// a hook at the head of the display's list records every blit (which of the
// named bitmaps it came from, its rectangle) and can copy what was presented
// into a bitmap that stands for the window.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "gfx/pixel_format.h"
#include "scene/records/display.h"
#include "scene/window/window_blit.h"

namespace tb::test {

class PresentRecorder {
public:
    struct Call {
        gfx::BitmapHandle* bitmap = nullptr;  // one of the named bitmaps, else null
        int32_t sx = 0, sy = 0, dx = 0, dy = 0, w = 0, h = 0;
    };

    PresentRecorder() {
        hook_.callback = [](display::DisplayHook*, uint32_t message, const void* data, void* user) {
            if (message == display::kMsgBlit)
                static_cast<PresentRecorder*>(user)->Heard(*static_cast<const display::HookBlitInfo*>(data));
        };
        hook_.userData = this;
    }
    ~PresentRecorder() { Detach(); }
    PresentRecorder(const PresentRecorder&) = delete;
    PresentRecorder& operator=(const PresentRecorder&) = delete;

    // Listens to the display (one display at a time).
    void Attach(display::DisplayRecord* d) {
        Detach();
        display_ = d;
        hook_.display = d;
        hook_.next = d->callbacks.hooks;
        d->callbacks.hooks = &hook_;
    }
    void Detach() {
        if (!display_) return;
        for (display::DisplayHook** link = &display_->callbacks.hooks; *link; link = &(*link)->next)
            if (*link == &hook_) {
                *link = hook_.next;
                break;
            }
        hook_.next = nullptr;
        display_ = nullptr;
    }
    // A bitmap whose presents are told apart from the others.
    void Name(gfx::BitmapHandle* bitmap, std::string name) { named_.push_back({bitmap, std::move(name)}); }
    // The name of a recorded call's bitmap ("source" when it was none of
    // the named ones).
    std::string NameOf(const Call& c) const {
        for (const Named& n : named_)
            if (n.bitmap == c.bitmap) return n.name;
        return "source";
    }
    // Every blit is copied into window too (null: none).
    void CopyInto(gfx::BitmapHandle* window) { window_ = window; }

    std::vector<Call> calls;

private:
    struct Named {
        gfx::BitmapHandle* bitmap;
        std::string name;
    };

    void Heard(const display::HookBlitInfo& info) {
        Call c{nullptr, info.sx, info.sy, info.dx, info.dy, info.width, info.height};
        for (const Named& n : named_)
            if (info.pixels && info.pixels == reinterpret_cast<void*>(gfx::QueryBitmapAttr(n.bitmap,
                                                                                     gfx::kAttrPixelPointer)))
                c.bitmap = n.bitmap;
        calls.push_back(c);
        if (window_ && info.kind == 1 && info.pixels) Copy(info);
    }

    void Copy(const display::HookBlitInfo& info) {
        const uint32_t bytes = gfx::PixelFormatBytes(info.pixelFormat);
        ASSERT_EQ(bytes, 4u) << "the recorder copies 32-bit pictures";
        const auto* pixels = static_cast<const uint8_t*>(info.pixels);
        for (int32_t y = 0; y < info.height; ++y) {
            const int32_t row = info.sy + y;
            if (row < 0 || row >= info.sourceHeight) continue;
            for (int32_t x = 0; x < info.width; ++x) {
                const int32_t column = info.sx + x;
                if (column < 0 || column >= info.sourceWidth) continue;
                uint32_t value = 0;
                std::memcpy(&value, pixels + (size_t(row) * size_t(info.rowLength) + size_t(column)) * bytes, bytes);
                const uint32_t rgb = gfx::PixelToARGB(value, info.pixelFormat, false) & 0xFFFFFF;
                gfx::FillBitmapRect(window_, info.dx + x, info.dy + y, 1, 1, rgb);
            }
        }
    }

    display::DisplayHook hook_;
    display::DisplayRecord* display_ = nullptr;
    gfx::BitmapHandle* window_ = nullptr;
    std::vector<Named> named_;
};

}  // namespace tb::test
