// Where drawn paths go: straight into the current output (display, selected
// brush, mask or alpha channel, background picture) or, with layers on, into
// a path layer whose frame keeps its own copy of the command stream; and the
// path layers' drawing routine that the layer engine calls to render such a
// layer again (turned, scaled, re-created in place).
#include <functional>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "scene/records/display.h"
#include "scene/layers/shown_objects.h"
#include "draw/composite.h"
#include "draw/vector/path_render.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "scene/put/display_image.h"
#include "common/error_codes.h"
#include "scene/compositor/compositor.h"
#include "scene/layering/layer_engine.h"
#include "scene/compositor/layer_image.h"
#include "scene/layers/frame_records.h"
#include "drawn/path_output.h"
#include "drawn/direct_output.h"
#include "drawn/drawn_layers.h"
#include "drawn/stroke_params.h"
#include "draw/vector/path_objects.h"
#include "draw/vector/path_stream.h"
#include "text/font.h"
#include "text/fonts.h"
#include "text/truetype.h"
#include "scene/drawing/clip_region.h"
#include "scene/compositor/safe_blt.h"

namespace tb::drawn {

namespace {

namespace dv = draw::vector;
using display::DisplayRecord;
using gfx::BitmapHandle;

// 268435456. Origins are held within this range so that adding a box or image offset of ordinary
// size stays inside int32_t.
constexpr int32_t kFar = 1 << 28;

// The parameters a path layer keeps beside its stream, copied byte for byte.
struct EngineParams {
    // The record holds this struct as raw bytes, so it must stay trivially copyable. ReadParams
    // turns down a block shorter than the struct; a field added here makes blocks written with the
    // smaller size unreadable. The defaults stand in when a layer has no usable block.
    uint32_t version = 1;
    int32_t engineId = 1;
    int32_t join = 0, cap = 0, fillRule = 0;
    double dashOffset = 0.0;
    int32_t edgeSize = 2;
    uint32_t edgeColor = 0;
    int32_t shadowSize = 4;
    uint32_t shadowDirection = 3;
    uint32_t shadowColor = 0;
    int32_t lineWidth = 1;
    int32_t boxX = 0, boxY = 0;  // where the untransformed image starts, from the path origin
};

// The draw style's texture tiled over a rectangle (the brush is read when
// the path is drawn).
ErrorCode TextureFill(BitmapHandle* dst, int32_t x, int32_t y, int32_t w, int32_t h,
                      const draw::DrawStyle& style) {
    // Nothing to cover counts as success, and the brush is then not even looked up.
    if (w <= 0 || h <= 0) return ERR_NONE;
    image::BrushNode* brush = nullptr;
    if (const ErrorCode err = image::FindBrush(&style.textureBrush, &brush, 0)) return err;
    if (!brush->bitmap || brush->width <= 0 || brush->height <= 0) return ERR_WRONGUSAGE;
    // A copy of the brush's pixels that this function owns; it has to be freed on the way out
    // through the failed resize as well.
    uint32_t* px = gfx::ReadBitmapRect(brush->bitmap, 0, 0, brush->width, brush->height, gfx::kLockRead);
    if (!px) return ERR_MEM;
    const int32_t tw = brush->width, th = brush->height;
    std::vector<uint32_t> out;
    try {
        out.resize(size_t(w) * size_t(h));
    } catch (...) {
        std::free(px);
        return ERR_MEM;
    }
    // The remainder of a negative number is negative in C++, hence the second step: -3 in a tile
    // of 8 gives -3, then 5. The sum is formed in 64 bits so that a large texture offset cannot
    // overflow it.
    auto wrap = [](int64_t v, int32_t n) { return int32_t(((v % n) + n) % n); };
    for (int32_t j = 0; j < h; ++j) {
        const int32_t ty = wrap(int64_t(j) + style.textureY, th);
        for (int32_t i = 0; i < w; ++i)
            out[size_t(j) * w + i] = px[size_t(ty) * tw + wrap(int64_t(i) + style.textureX, tw)];
    }
    std::free(px);
    // The pixels are packed row after row, w * 4 bytes each.
    gfx::WriteARGBToBitmap(out.data(), 0, 0, uint32_t(w) * 4, dst, x, y, w, h);
    return ERR_NONE;
}

// Stream and dashes are passed as pointers, not copied, so the call's buffers must outlive the
// job. Matrix, anchor and origin are left at their defaults for the caller to set.
dv::PathJob JobOf(const PathCall& c) {
    dv::PathJob job;
    job.engine = c.engine;
    job.stream = c.stream;
    job.size = c.size;
    job.vector.join = c.join;
    job.vector.cap = c.cap;
    job.vector.fillRule = c.fillRule;
    job.vector.dashOffset = c.dashOffset;
    job.vector.dashes = c.dashes;
    job.vector.dashCount = c.dashCount;
    job.style = c.style;
    job.colour = c.colour;
    return job;
}

// The frame of a new path layer: its own copies of the stream and dashes.
ErrorCode FillPathFrame(layers::LayerFrame* frame, const PathCall& c, const draw::DrawStyle& drawn, uint32_t colour,
                        const dv::PathLayout& l) {
    // On failure the copies made so far stay in the record; the caller frees the whole frame and
    // them with it. For that reason each pointer is stored in the record before the next
    // allocation is tried.
    auto* r = static_cast<layers::PathFrameRecord*>(frame->variant);
    FillFromDrawStyle(drawn, &r->fill);
    r->color = colour;
    r->commands = static_cast<uint8_t*>(std::malloc(c.size));
    if (!r->commands) return ERR_MEM;
    std::memcpy(r->commands, c.stream, c.size);
    r->commandsSize = c.size;
    if (c.dashCount > 0 && c.dashes) {
        r->dashes = static_cast<double*>(std::malloc(size_t(c.dashCount) * sizeof(double)));
        if (!r->dashes) return ERR_MEM;
        std::memcpy(r->dashes, c.dashes, size_t(c.dashCount) * sizeof(double));
        // Set after the copy has succeeded, so the count never promises more dashes than the
        // record holds.
        r->dashCount = c.dashCount;
    }
    EngineParams p;
    // The engine is kept as a number and not as a pointer, and is looked up again for each later
    // rendering. A null engine is stored as the built-in one.
    p.engineId = dv::VectorEngineId(c.engine ? c.engine : dv::BuiltinVectorEngine());
    p.join = c.join;
    p.cap = c.cap;
    p.fillRule = c.fillRule;
    p.dashOffset = c.dashOffset;
    CopyStroke(drawn, &p);
    p.boxX = l.boxX;
    p.boxY = l.boxY;
    r->engine.data = static_cast<uint8_t*>(std::malloc(sizeof p));
    if (!r->engine.data) return ERR_MEM;
    std::memcpy(r->engine.data, &p, sizeof p);
    r->engine.size = sizeof p;
    return ERR_NONE;
}

bool ReadParams(const layers::PathFrameRecord* r, EngineParams* p) {
    if (!r || !r->engine.data || r->engine.size < sizeof(EngineParams)) return false;
    // Copied out rather than read through a cast pointer, because the block is a plain byte
    // buffer.
    std::memcpy(p, r->engine.data, sizeof *p);
    return true;
}

ErrorCode RenderPathLayer(layers::tbLayer* layer, layers::LayerFrame* target, const int32_t*,
                          const layers::TransformRecord* t, uint32_t flags, const layers::RenderRequest* request);

}  // namespace

ErrorCode GetVectorFontHandle(text::PlatformFont* font, dv::VectorEngine* engine, void** handle) {
    *handle = nullptr;
    // Handles are made once per font and engine and kept in the font's list. A later request for
    // the same pair finds the entry and returns the same handle, so repeated rebinding costs no
    // new font.
    const int id = dv::VectorEngineId(engine);
    for (const text::VectorFontLink& link : font->vectorFonts) {
        if (link.engine == id) {
            *handle = link.handle;
            return ERR_NONE;
        }
    }
    FT_Face face = text::GetTrueTypeFace(font);
    void* made = face ? dv::EngineCreateVectorFont(engine, face) : nullptr;
    if (!made) return ERR_VFONT;
    try {
        // From here on the font's list holds the handle. If the list cannot grow, nobody would
        // know of it, so the engine frees it at once.
        font->vectorFonts.push_back({id, made});
    } catch (...) {
        engine->FreeVectorFont(made);
        return ERR_MEM;
    }
    *handle = made;
    return ERR_NONE;
}

// Exchanges the font handle in each text command for that of the given engine. Handles already
// belonging to it come out the same, so calling this again does no harm. On an error the commands
// before the failing one keep their new handles.
ErrorCode RebindTextHandles(uint8_t* stream, size_t size, dv::VectorEngine* engine) {
    dv::PathReader reader(stream, size);
    dv::PathRecord rec;
    while (reader.Next(&rec)) {
        if (rec.opcode != dv::PATH_TEXT) continue;
        void* handle = nullptr;
        // Copied bytewise, since a pointer inside the packed stream need not lie at an aligned
        // address.
        std::memcpy(&handle, rec.at + dv::kTextHandleOffset, sizeof handle);
        text::PlatformFont* font = handle ? text::FindFontByVectorFont(handle) : nullptr;
        if (!font) return ERR_VFONT;
        void* fresh = nullptr;
        if (const ErrorCode err = GetVectorFontHandle(font, engine, &fresh)) return err;
        // The reader gives a const view of the caller's writable stream, so the cast is allowed.
        // The new handle has the same size, and nothing after it moves.
        std::memcpy(const_cast<uint8_t*>(rec.at) + dv::kTextHandleOffset, &fresh, sizeof fresh);
    }
    return ERR_NONE;
}

// One routine for three outcomes: a stored layer drawn again into its frame, a new layer, or a
// direct draw with layers off. The steps up to the finished image are shared. The box must be
// measured before the position can be resolved, and the position must be known before the image is
// made.
ErrorCode RenderPath(PathCall* call, uint32_t flags) {
    DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    // A stream whose first opcode is PATH_END has no commands, although its size is not 0.
    if (!call->stream || call->size < 4 || dv::ReadI32(call->stream) == dv::PATH_END) return ERR_EMPTYPATH;
    dv::VectorEngine* engine = call->engine ? call->engine : dv::BuiltinVectorEngine();
    // Written back into the call, so that the copy made for the layer below names a real engine.
    call->engine = engine;
    if (const ErrorCode err = RebindTextHandles(call->stream, call->size, engine)) return err;
    const bool rebuild = (flags & PATH_REBUILD) != 0;
    layers::TransformRecord& t = call->transform;
    if (!rebuild)
        if (const ErrorCode err = PrepareOffscreenOutput(d)) return err;
    // Colour and style are changed on local copies, which leaves the caller's request as it was.
    uint32_t colour = call->colour;
    draw::DrawStyle style = call->style;
    bool deferred = false;
    if (d->output.layersOn && !rebuild) {
        if (!(flags & PATH_ATPOSITION)) draw::ConvertStyleToLayerStyle(&style, call->layerStyle, &colour);
        // With layers on, a transform other than the identity is not drawn here. The path is just
        // laid out, and the layer goes to AddLayer without an image.
        deferred = !layers::IsIdentityMatrix(t);
    }
    draw::ClampDrawStyle(&style);
    // Copied after clamping, so what the layer keeps is what was measured and drawn.
    const draw::DrawStyle drawn = style;  // what a layer keeps
    PathCall stored = *call;
    stored.style = drawn;
    dv::PathJob job = JobOf(stored);
    job.colour = colour;
    job.anchorX = t.anchorX;
    job.anchorY = t.anchorY;
    dv::PathLayout box;
    if (const ErrorCode err = dv::LayoutPathBox(job, &box)) return err;
    // The matrix depends on the object's size, which is known from this point on.
    if ((flags & PATH_ATPOSITION) && !rebuild) layers::UpdateLayerMatrix(&t, box.boxWidth, box.boxHeight);
    if (!deferred) {
        job.matrix[0] = t.m11;
        job.matrix[1] = t.m12;
        job.matrix[2] = t.m21;
        job.matrix[3] = t.m22;
    }
    // The path's origin: a rebuilt layer keeps where its box started.
    int32_t x = call->x, y = call->y;
    // A frame's position is where its box starts, not the path's origin. With a box offset of 12
    // and a frame at 112 the origin is 100, and frameX comes out as 112 again. Without this the
    // layer would wander by the offset at each rebuild.
    if (rebuild) {
        x -= box.boxX;
        y -= box.boxY;
    } else {
        // New drawings may use special coordinates such as centred ones, which are resolved with
        // the size of the box.
        x = gfx::ResolveX(x, box.boxWidth, 0, t.anchorX);
        y = gfx::ResolveY(y, box.boxHeight, 0, t.anchorY);
    }
    x = std::clamp(x, -kFar, kFar);
    y = std::clamp(y, -kFar, kFar);
    const int32_t frameX = x + box.boxX, frameY = y + box.boxY;
    job.originX = x;
    job.originY = y;

    dv::PathImage img;
    if (deferred) {
        if (const ErrorCode err = dv::LayoutPath(job, &img.layout)) return err;
    } else {
        // The texture is tiled without regard to the matrix, which is why that argument is not
        // named.
        auto texture = [](BitmapHandle* dst, int32_t tx, int32_t ty, int32_t tw, int32_t th,
                           const draw::DrawStyle& s, const draw::Matrix2*) {
            return TextureFill(dst, tx, ty, tw, th, s);
        };
        if (const ErrorCode err = dv::RenderPathImage(job, texture, &img)) return err;
    }
    const dv::PathLayout& l = img.layout;
    int32_t left = x + l.imageX, top = y + l.imageY;
    // Distance from the box's edge to the anchor, cut to whole pixels: a box 200 wide with an
    // anchor of 0.5 gives 100.
    const int32_t ax = int32_t(l.boxWidth * t.anchorX), ay = int32_t(l.boxHeight * t.anchorY);

    if (rebuild) {
        // Bitmap and alpha are handed on to the frame being rebuilt, so they are not freed here.
        FillRebuiltFrame(call->rebuildFrame,
                                {.bitmap = img.bitmap, .alpha = img.alpha, .anchorX = frameX, .anchorY = frameY,
                                 .left = left, .top = top, .width = l.width, .height = l.height,
                                 .anchorOffsetX = ax, .anchorOffsetY = ay});
        return ERR_NONE;
    }
    if (d->output.layersOn) {
        layers::LayerFrame* frame = layers::NewPathLayerFrame();
        if (!frame) {
            // No layer has taken the image yet, so it is released by hand here and after a failed
            // FillPathFrame.
            img.Free();
            return ERR_MEM;
        }
        // Frame position and source size describe the box, while the layer's left and top below
        // describe the image, which can start elsewhere.
        frame->x = frameX;
        frame->y = frameY;
        frame->srcWidth = l.boxWidth;
        frame->srcHeight = l.boxHeight;
        stored.colour = call->colour;
        if (const ErrorCode err = FillPathFrame(frame, stored, drawn, colour, l)) {
            // Also releases the stream and dash copies that were made before the error.
            layers::FreeLayerFrame(frame);
            img.Free();
            return err;
        }
        // The caller's position counts just with PATH_ATPOSITION; -1 stands for no position given.
        const int32_t position = (flags & PATH_ATPOSITION) ? call->insertPosition : -1;
        // The layer's left and top are those of the image before the anchor
        // moves it.
        if (const ErrorCode err = layers::AddLayer({.type = layers::LAYER_VECTORPATH, .x = left, .y = top, .w = l.width,
                                                    .h = l.height, .transform = &t, .style = call->layerStyle,
                                                    .bitmap = img.bitmap, .alpha = img.alpha, .frame = frame,
                                                    .insertPosition = position, .flags = flags |
       layers::ADDLAYER_DISPLAYFRAME},
                                                   nullptr))
            return err;
        // The quick draw below needs a finished image on top of the display. A deferred layer has
        // no image yet, one put at a given position need not be on top, and one with a layer style
        // would lack its effects.
        if ((flags & (PATH_NODIRECT | PATH_ATPOSITION)) || (call->layerStyle && call->layerStyle->needsStyle) ||
            deferred)
            return ERR_NONE;
        // A plain new top layer is also drawn straight away.
        DrawNewTopLayerDirect(d, left - ax, top - ay, l.width, l.height);
        return ERR_NONE;
    }
    // With layers off nothing keeps the path. The image is drawn at its anchored place and its
    // bitmaps are freed right after.
    DrawImageDirect({.display = d, .bitmap = img.bitmap, .alpha = img.alpha, .left = left - ax, .top = top - ay,
                            .width = l.width, .height = l.height, .style = call->layerStyle});
    img.Free();
    return ERR_NONE;
}

namespace {

// The drawing a path layer keeps: its stream, settings and style.
ErrorCode CallFromLayer(layers::tbLayer* layer, PathCall* call) {
    auto* r = layers::PathRecordOf(layer->type, layer->original);
    EngineParams p;
    if (!r || !r->commands || !ReadParams(r, &p)) return ERR_WRONGUSAGE;
    // Stream and dashes still belong to the layer's record, so the call must not be used once the
    // record is freed or its stream replaced.
    call->stream = r->commands;
    call->size = r->commandsSize;
    dv::VectorEngine* engine = dv::VectorEngineById(p.engineId);
    // An engine that is no longer loaded is replaced by the built-in one, so the layer can still
    // be drawn.
    call->engine = engine ? engine : dv::BuiltinVectorEngine();
    call->join = p.join;
    call->cap = p.cap;
    call->fillRule = p.fillRule;
    call->dashOffset = p.dashOffset;
    call->dashes = r->dashes;
    call->dashCount = r->dashCount;
    call->style = DrawStyleFromFill(r->fill, p);
    call->colour = r->color;
    return ERR_NONE;
}

// Draws a path layer's stored stream into target through t.
ErrorCode RenderStoredPath(layers::tbLayer* layer, layers::LayerFrame* target,
                           const layers::TransformRecord* t) {
    PathCall call;
    if (const ErrorCode err = CallFromLayer(layer, &call)) return err;
    // The position of the frame's box; RenderPath takes the box offset off again because of
    // PATH_REBUILD.
    call.x = target->x;
    call.y = target->y;
    call.transform = *t;
    call.rebuildLayer = layer;
    call.rebuildFrame = target;
    // The flag also keeps RenderPath from adding a second layer or touching the current output.
    return RenderPath(&call, PATH_REBUILD);
}

// The border image of a path layer: the path stroked twice the border size
// wide in the border colour, with the area inside when the path is filled,
// through the layer's matrix (and the display's scale for a display frame);
// (dx, dy) is where the layer's own image lies inside it.
ErrorCode RenderPathBorder(layers::tbLayer* layer, layers::LayerFrame* frame, uint32_t colour, int32_t size,
                           layers::BorderImage* out) {
    PathCall call;
    if (const ErrorCode err = CallFromLayer(layer, &call)) return err;
    // This function calls the vector engine without going through RenderPath, so it has to rebind
    // the text itself.
    if (const ErrorCode err = RebindTextHandles(call.stream, call.size, call.engine)) return err;
    double m[4] = {layer->transform.m11, layer->transform.m12, layer->transform.m21, layer->transform.m22};
    if (DisplayRecord* d = display::CurrentDisplay(); d && d->scale.layerScale && frame == layer->shown &&
                                                      frame != layer->current) {
        // Applied just when the frame is the one shown and differs from the unscaled current
        // frame. The x factor goes to m11 and m12 and the y factor to m21 and m22.
        m[0] *= d->scale.scaleFactorX;
        m[1] *= d->scale.scaleFactorX;
        m[2] *= d->scale.scaleFactorY;
        m[3] *= d->scale.scaleFactorY;
    }
    dv::PathJob own = JobOf(call);
    std::memcpy(own.matrix, m, sizeof m);
    own.anchorX = layer->anchorX;
    own.anchorY = layer->anchorY;
    // The layer's own edge and shadow are left out of the measurement, so the offset computed
    // below refers to the plain path.
    own.style.formFlags &= ~uint32_t(draw::FORM_EDGE | draw::FORM_SHADOW);
    draw::ClampDrawStyle(&own.style);
    dv::PathJob border = own;
    const uint32_t rgb = colour & 0xFFFFFF;
    border.colour = rgb;
    border.style = draw::DrawStyle{};
    // Antialiasing follows the layer's own style, so a hard-edged path gets a hard-edged border.
    border.style.formFlags = (own.style.formFlags & draw::FORM_ANTIALIAS) ? uint32_t(draw::FORM_ANTIALIAS)
                                                                            : uint32_t(draw::FORM_NORMAL);
    // At most 65536, which makes the doubled line width at most 131072.
    const int32_t s = std::clamp(size, 1, 1 << 16);
    if (own.style.fillStyle == draw::FILLNONE) {
        border.style.fillStyle = draw::FILLNONE;
        border.style.lineWidth = 2 * s;
    } else {
        // The stroke with the area merged in, all in the border colour.
        border.style.fillStyle = draw::FILLCOLOR;
        border.style.formFlags |= draw::FORM_EDGE;
        border.style.edgeSize = s;
        border.style.edgeColor = rgb;
    }
    dv::PathLayout ownLayout;
    // The layer's own image is just measured here, not drawn. If it starts at 0 and the border's
    // image at -3, dx is 0 - (-3) = 3, the place of the own image inside the border.
    if (const ErrorCode err = dv::LayoutPath(own, &ownLayout)) return err;
    dv::PathImage img;
    // No texture callback is needed, since the border is either unfilled or filled with a plain
    // colour.
    if (const ErrorCode err = dv::RenderPathImage(border, nullptr, &img)) return err;
    *out = {.dx = ownLayout.imageX - img.layout.imageX, .dy = ownLayout.imageY - img.layout.imageY,
            .width = img.layout.width, .height = img.layout.height, .bitmap = img.bitmap, .alpha = img.alpha};
    return ERR_NONE;
}

ErrorCode RenderPathLayer(layers::tbLayer* layer, layers::LayerFrame* target, const int32_t*,
                          const layers::TransformRecord* t, uint32_t flags, const layers::RenderRequest* request) {
    // The path is drawn anew from its stream, so the bitmap that comes with the request is not
    // used and is released first.
    if (request) gfx::FreeColorBitmap(request->bitmap);
    // Without the replace flag the target frame is simply drawn again. With it, a copy of the
    // original frame is filled by the callback below, which draws the same stored stream through
    // the transform it is given.
    if (!(flags & layers::ADDLAYER_REPLACE)) return RenderStoredPath(layer, target, t);
    // Re-created in place: a new layer from the stored stream.
    return RecreateLayerInPlace(layer, layers::CopyPathLayerFrame(layer->type, layer->original), true, t, flags,
                                request, [&](layers::LayerFrame* frame, const layers::TransformRecord* plain) {
                                    return RenderStoredPath(layer, frame, plain);
                                });
}

}  // namespace

void InstallPathLayerRenderer() {
    // The two routines are private to this namespace and are reached through this registration, so
    // it has to run before path layers are rendered again. The cloning function registered with
    // them copies the frame record.
    layers::SetLayerRenderer(layers::LAYER_VECTORPATH, RenderPathLayer,
                             layers::ClonePathFrameRecord);
    layers::SetLayerBorderRenderer(layers::LAYER_VECTORPATH, RenderPathBorder);
}

ErrorCode DrawPathStream(const PathStreamDraw& r) {
    PathCall call;
    call.stream = r.stream;
    call.size = r.size;
    call.engine = dv::CurrentVectorEngine();
    const dv::VectorSettings& v = dv::CurrentVectorSettings();
    call.join = v.join;
    call.cap = v.cap;
    call.fillRule = v.fillRule;
    call.dashOffset = v.dashOffset;
    // Points into the current settings, which must not change until the drawing is done. A layer
    // makes its own copy in FillPathFrame.
    call.dashes = v.dashes.empty() ? nullptr : v.dashes.data();
    call.dashCount = int32_t(v.dashes.size());
    // Copied by value, so that later changes to the call's style do not reach the current draw
    // style.
    call.style = *draw::GetDrawStyle();
    call.colour = r.colour;
    call.x = r.x;
    call.y = r.y;
    layers::LayerStyle style;
    // The standard display tags; the object's size is known only once the
    // path is measured, so percentages refer to the path's box.
    dv::PathJob probe;
    probe.engine = call.engine;
    probe.stream = call.stream;
    probe.size = call.size;
    probe.vector = dv::CurrentVectorStyle();
    probe.style = call.style;
    dv::PathLayout box;
    // Measured with the same engine, settings and style as the drawing, but without a transform,
    // because the tags are what defines the transform.
    if (const ErrorCode err = dv::LayoutPathBox(probe, &box)) return err;
    const layers::DisplayTags none;
    if (const ErrorCode err = layers::ResolveDisplayTags(
            r.tags ? *r.tags : none,
            {box.boxWidth, box.boxHeight, box.boxWidth, box.boxHeight, 0, layers::TAGS_INIT}, &call.transform, &style))
        return err;
    // The style lives on this stack frame, which is enough as RenderPath uses it during the call.
    call.layerStyle = &style;
    return RenderPath(&call, 0);
}

ErrorCode DrawShapeAsPath(const ShapeAsPath& shape) {
    using dv::PathOperand;
    dv::PathStream stream;
    ErrorCode err = ERR_NONE;
    switch (shape.type) {
        case draw::SHAPE_BOX: {
            // The box starts at 0/0; the shape's position is passed separately when the stream is
            // drawn.
            PathOperand ops[8] = {PathOperand::Double(0.0), PathOperand::Double(0.0),
                                  PathOperand::Double(shape.size1), PathOperand::Double(shape.size2)};
            for (int i = 0; i < 4; ++i) ops[4 + i] = PathOperand::Int(std::clamp(shape.corners[i], 0, 100));
            err = stream.Append(dv::PATH_BOX, ops, 8);
            break;
        }
        case draw::SHAPE_CIRCLE:
        case draw::SHAPE_ELLIPSE: {
            const double rx = shape.size1, ry = shape.type == draw::SHAPE_CIRCLE ? shape.size1 : shape.size2;
            // The centre is placed one radius in from 0/0, so the outline starts there: a circle
            // of radius 50 gets its centre at 50/50 and spans 0 to 100.
            const PathOperand ops[] = {PathOperand::Double(rx),  PathOperand::Double(ry),  PathOperand::Double(rx),
                                       PathOperand::Double(ry),  PathOperand::Double(0.0), PathOperand::Double(360.0),
                                       PathOperand::Int(1)};
            err = stream.Append(dv::PATH_ARC, ops, 7);
            break;
        }
        case draw::SHAPE_ARC: {
            const double rx = shape.size1, ry = shape.size2;
            // Moving to the centre first makes it the start of the subpath, so the closing command
            // at the end leads back to it and the outline becomes a slice.
            const PathOperand move[] = {PathOperand::Int(0), PathOperand::Double(rx), PathOperand::Double(ry)};
            const PathOperand ops[] = {PathOperand::Double(rx),          PathOperand::Double(ry),
                                       PathOperand::Double(rx),          PathOperand::Double(ry),
                                       PathOperand::Double(shape.start), PathOperand::Double(shape.end),
                                       PathOperand::Int(shape.clockwise)};
            err = stream.Append(dv::PATH_MOVETO, move, 3);
            if (!err) err = stream.Append(dv::PATH_ARC, ops, 7);
            break;
        }
        case draw::SHAPE_POLYGON:
            // The first point is a move and the rest are lines. An append that fails ends the
            // loop, and its error is returned below.
            for (size_t i = 0; i < shape.points.size() && !err; ++i) {
                const PathOperand ops[] = {PathOperand::Int(0), PathOperand::Double(shape.points[i].x),
                                           PathOperand::Double(shape.points[i].y)};
                err = stream.Append(i == 0 ? dv::PATH_MOVETO : dv::PATH_LINETO, ops, 3);
            }
            break;
        default: break;
    }
    // Closes whatever was built; a failed append before it is kept and not overwritten.
    if (!err) err = stream.Append(dv::PATH_CLOSEPATH, nullptr, 0);
    if (err) return err;
    // The stream is a local object. That is enough even with layers on, since the new layer keeps
    // its own copy of the bytes.
    return DrawPathStream({.stream = stream.Data(), .size = stream.Used() + 4, .x = shape.x, .y = shape.y,
                           .colour = shape.colour, .tags = shape.tags});
}

void ReadPathLayerParams(const layers::PathFrameRecord* r, PathLayerParams* out) {
    EngineParams p;
    // Defaults are used when the block is missing or too short, so the caller gets a complete set
    // of values either way. The engine may still be null when none has the stored number.
    if (!ReadParams(r, &p)) p = EngineParams{};
    out->engine = dv::VectorEngineById(p.engineId);
    out->join = p.join;
    out->cap = p.cap;
    out->fillRule = p.fillRule;
    out->dashOffset = p.dashOffset;
    CopyStroke(p, out);
}

ErrorCode WritePathLayerParams(layers::PathFrameRecord* r, const PathLayerParams& in, int32_t* boxWidth,
                               int32_t* boxHeight) {
    EngineParams p;
    // Starts from the stored block so that fields the caller's settings do not carry, such as the
    // version, keep their values.
    if (!ReadParams(r, &p)) p = EngineParams{};
    p.engineId = dv::VectorEngineId(in.engine ? in.engine : dv::BuiltinVectorEngine());
    p.join = in.join;
    p.cap = in.cap;
    p.fillRule = in.fillRule;
    p.dashOffset = in.dashOffset;
    draw::DrawStyle style = DrawStyleFromFill(r->fill, in);
    draw::ClampDrawStyle(&style);
    // Clamping may change the fill style, and the record must agree with the style that is
    // measured below.
    r->fill.fillStyle = style.fillStyle;
    CopyStroke(style, &p);
    if (!r->commands || r->commandsSize < 4) return ERR_EMPTYPATH;
    PathCall c;
    c.stream = r->commands;
    c.size = r->commandsSize;
    c.engine = in.engine ? in.engine : dv::BuiltinVectorEngine();
    c.join = p.join;
    c.cap = p.cap;
    c.fillRule = p.fillRule;
    c.dashOffset = p.dashOffset;
    c.dashes = r->dashes;
    c.dashCount = r->dashCount;
    c.style = style;
    // The caller may have chosen another engine, which could not use the handles now in the
    // stream. This has to come before the measurement.
    if (const ErrorCode err = RebindTextHandles(r->commands, r->commandsSize, c.engine)) return err;
    dv::PathLayout box;
    if (const ErrorCode err = dv::LayoutPathBox(JobOf(c), &box)) return err;
    // Join, line width and dashes can shift where the box begins, so the stored start is measured
    // again together with the size returned to the caller.
    p.boxX = box.boxX;
    p.boxY = box.boxY;
    // The new block is allocated before the old one is freed, so the record still has its old
    // parameters when memory runs out.
    auto* data = static_cast<uint8_t*>(std::malloc(sizeof p));
    if (!data) return ERR_MEM;
    std::memcpy(data, &p, sizeof p);
    std::free(r->engine.data);
    r->engine.data = data;
    r->engine.size = sizeof p;
    *boxWidth = box.boxWidth;
    *boxHeight = box.boxHeight;
    return ERR_NONE;
}

ErrorCode CopyPathIntoRecord(const kernel::ObjectID& id, layers::PathFrameRecord* r) {
    dv::PathObject* path = nullptr;
    if (const ErrorCode err = dv::FindPath(id, &path)) return err;
    if (!path->stream.HasBuffer() || path->stream.Used() == 0) return ERR_EMPTYPATH;
    // Includes the four bytes after the counted commands, as the drawing functions expect.
    const size_t size = path->stream.Used() + 4;
    auto* copy = static_cast<uint8_t*>(std::malloc(size));
    if (!copy) return ERR_MEM;
    std::memcpy(copy, path->stream.Data(), size);
    // The old stream is given up after the copy has succeeded, so an error leaves the record
    // unchanged. The parameter block still describes the old path's box until WritePathLayerParams
    // measures the new one.
    std::free(r->commands);
    r->commands = copy;
    r->commandsSize = size;
    return ERR_NONE;
}

}  // namespace tb::drawn
