// Rendered text as bitmaps of the graphics core, and the parameters of a
// text layer kept in its frame record.
#pragma once

#include <cstdint>

#include "gfx/bitmap.h"
#include "layers/frame_records.h"
#include "text/text_layout.h"

namespace tb::libs {

// Planes owned until released: freed when the holder goes.
struct Planes {
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    Planes() = default;
    Planes(const Planes&) = delete;
    Planes& operator=(const Planes&) = delete;
    ~Planes() { Free(); }
    void Free();
    void Take(gfx::BitmapHandle* b, gfx::BitmapHandle* m, gfx::BitmapHandle* a) {
        Free();
        bitmap = b, mask = m, alpha = a;
    }
    void Release() { bitmap = mask = alpha = nullptr; }
};

// The image's colour bitmap and its alpha channel or mask. ERR_BITMAP,
// ERR_ALLOCMASK, ERR_ALLOCALPHA.
[[nodiscard]] uint32_t MakePlanes(const text::TextImage& image, Planes* out);

// A text frame kept in (and read back from) a text layer's record.
[[nodiscard]] bool StoreTextFrame(const text::TextFrame& f, int32_t mode, bool literal,
                                  layers::TextFrameRecord* rec);
[[nodiscard]] bool LoadTextFrame(const layers::TextFrameRecord* rec, text::TextFrame* f, int32_t* mode,
                                 bool* literal);

}  // namespace tb::libs
