// Rendered text as bitmaps of the graphics core, and the parameters of a
// text layer kept in its frame record.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gfx/bitmap.h"
#include "scene/layers/frame_records.h"
#include "scene/layers/transform.h"
#include "text/text_layout.h"

namespace tb::display {
struct DisplayRecord;
}

namespace tb::drawn {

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
[[nodiscard]] ErrorCode RenderTextFrame(const text::ConstantLookup& constants, text::TextFrame* f, int32_t mode,
                                        bool literal,
                                        const layers::TransformRecord* t, uint32_t flags, bool recordTables,
                                        RenderedText* out);
// The size of the frame's image without a transform (measured, not drawn).
[[nodiscard]] ErrorCode MeasureTextFrame(const text::ConstantLookup& constants, const text::TextFrame& f,
                                         int32_t mode, bool literal, int32_t* width, int32_t* height);

// After a plain new text layer was added: on a background picture output
// its area is marked for the refresh, else the display shows the rectangle.
void ShowNewTextLayer(display::DisplayRecord* d, int32_t x, int32_t y, int32_t width, int32_t height);
// Planes drawn straight onto the display's output within the output
// picture's clip region (the dirty rectangle of a software double buffer
// noted).
void BlitTextPlanes(display::DisplayRecord* d, const Planes& planes, int32_t x, int32_t y, int32_t width,
                    int32_t height);

// The "#NAME" constants a text's tags used, with their values: a text layer
// keeps them, so that it lays its text out again without the script.
using TextConstants = std::vector<std::pair<std::string, uint32_t>>;
// A lookup that answers from *known first, then asks live (when set) and
// keeps its answers in *known. Without live, a name not known is
// ERR_FINDCST. known must outlive the lookup.
text::ConstantLookup RecordingLookup(text::ConstantLookup live, TextConstants* known);

// A text frame kept in (and read back from) a text layer's record, with
// the constants its text used (constants may be null on loading).
[[nodiscard]] bool StoreTextFrame(const text::TextFrame& f, int32_t mode, bool literal,
                                  const TextConstants& constants, layers::TextFrameRecord* rec);
[[nodiscard]] bool LoadTextFrame(const layers::TextFrameRecord* rec, text::TextFrame* f, int32_t* mode,
                                 bool* literal, TextConstants* constants = nullptr);

}  // namespace tb::drawn
