// Rendered text as bitmaps of the graphics core, and the parameters of a
// text layer kept in its frame record.
#pragma once

#include <cstdint>

#include "gfx/bitmap.h"
#include "scene/layers/frame_records.h"
#include "scene/layers/transform.h"
#include "text/text_layout.h"

namespace tb::vm {
struct ScriptState;
}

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
[[nodiscard]] ErrorCode MakePlanes(const text::TextImage& image, Planes* out);

// How a frame is rendered.
enum TextRenderFlags : uint32_t {
    // Rendering for a layer: the font takes the transform's scale also
    // while layers are on, and nothing is drawn.
    kRenderForLayer = 0x10,
    // With kRenderForLayer: only the planes are wanted, not the layer's
    // position and size.
    kRenderKeepGeometry = 0x20,
    // The PRINT cursor scales with the margins and tab stops.
    kRenderScaleCursor = 0x40,
};

// A rendered frame: the planes (through what remained of the transform
// after the font took its scale), the layout's image geometry and where the
// pen ended.
struct RenderedText {
    Planes planes;
    int32_t width = 0, height = 0;           // the planes
    int32_t layoutWidth = 0, layoutHeight = 0;  // the image before the remaining transform
    int32_t xOffset = 0, yOffset = 0;        // of the layout image, in its pixels
    int32_t startX = 0;                      // single line: where the image begins
    int32_t layoutStart = 0;                 // the pen's first x in the layout
    int32_t finalX = 0, lastLineY = 0;
    double fontScaleX = 1.0, fontScaleY = 1.0;  // what the font took of the transform
    bool transformed = false;                // the planes went through a transform
    int32_t planeX = 0, planeY = 0;          // where they begin from the layout image's corner
};

// Lays the frame out through the transform (null: none) and renders it. A
// scalable font takes the transform's scale when layers are off or the
// rendering is for a layer: the glyphs are drawn at the size they are shown,
// and the margins, wrap width, tab stops and the shadow and edge sizes scale
// with it. A rotation, shear or flip the font does not take is applied to the
// planes. With recordTables the frame keeps where its lines broke and which
// stops its tabs took.
[[nodiscard]] ErrorCode RenderTextFrame(vm::ScriptState* L, text::TextFrame* f, int32_t mode, bool literal,
                                        const layers::TransformRecord* t, uint32_t flags, bool recordTables,
                                        RenderedText* out);
// The size of the frame's image without a transform (measured, not drawn).
[[nodiscard]] ErrorCode MeasureTextFrame(vm::ScriptState* L, const text::TextFrame& f, int32_t mode, bool literal,
                                         int32_t* width, int32_t* height);

// A text frame kept in (and read back from) a text layer's record.
[[nodiscard]] bool StoreTextFrame(const text::TextFrame& f, int32_t mode, bool literal,
                                  layers::TextFrameRecord* rec);
[[nodiscard]] bool LoadTextFrame(const layers::TextFrameRecord* rec, text::TextFrame* f, int32_t* mode,
                                 bool* literal);

}  // namespace tb::libs
