// Text objects from scripts, and the text layers' drawing routine.
#include <functional>
#include <cmath>
#include <new>
#include <string>

#include "libs/support/display_tags.h"
#include "scene/records/display.h"
#include "scene/present/screen.h"
#include "gfx/bitmap_lock.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "gfx/raster/geometry.h"
#include "scene/layers/display_tags.h"
#include "libs/support/attribute_table.h"
#include "scene/put/redirect.h"
#include "scene/compose/safe_blt.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/planes.h"
#include "scene/put/display_image.h"
#include "scene/layers/shown_objects.h"
#include "kernel/args.h"
#include "kernel/errors.h"
#include "scene/compose/compositor.h"
#include "scene/compose/layer_engine.h"
#include "scene/compose/layer_image.h"
#include "scene/layers/filters.h"
#include "libs/text/text_bindings.h"
#include "libs/text/text_planes.h"
#include "text/glyph_render.h"
#include "text/text_objects.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

using gfx::BitmapHandle;
using text::TextObject;

constexpr uint32_t kTextBltFlags = display::SBF_SPRITEPATH | display::SBF_RECOMPOSE | display::SBF_DOUBLEBUFFER;

kernel::ObjectID IdOf(const TextObject* o) { return kernel::ObjectID{o->header.id, o->header.handle}; }

ErrorCode CloneForLayers(vm::ScriptState* L, void* object, kernel::ObjectID* copyId, int32_t) {
    TextObject* copy = nullptr;
    const TextObject* source = static_cast<TextObject*>(object);
    if (ErrorCode err = text::CloneTextObjectRecord(*source, 0, &copy)) return err;
    if (const ErrorCode err = kernel::DupObjectDataList(L, source->header.data, &copy->header.data)) {
        text::DestroyTextObject(copy);
        return err;
    }
    copy->hidden = 1;
    if (copyId) {
        copyId->id = 0;
        copyId->handle = copy;
    }
    return ERR_NONE;
}

// The lookup of the commands: with modify, layers that show the object get
// a copy first, so the object itself may change.
ErrorCode FindTextObject(vm::ScriptState* L, const kernel::ObjectID& oid, uint32_t flags, TextObject** out) {
    if (ErrorCode err = text::FindTextObjectRecord(oid, flags, out)) return err;
    if ((flags & kernel::LOOKUP_MODIFY) && !(flags & kernel::LOOKUP_NOCOPYONWRITE)) {
        const kernel::ObjectID id = IdOf(*out);
        if (layers::IsObjectInUseByLayer(kernel::OBJ_TEXTOBJECT, &id, nullptr, nullptr, nullptr))
            return image::DetachObjectFromLayers(
                kernel::OBJ_TEXTOBJECT, &id,
                [L](void* object, kernel::ObjectID* copyId) {
                    return CloneForLayers(L, object, copyId, 0);
                },
                *out, nullptr);
    }
    return ERR_NONE;
}

void ReleaseObjectData(vm::ScriptState* L, TextObject* o) {
    kernel::FreeObjectDataList(L, o->header.data);
    o->header.data = nullptr;
}

ErrorCode FreeTextObjectQuiet(vm::ScriptState* L, const kernel::ObjectID& oid, bool report) {
    TextObject* o = nullptr;
    if (ErrorCode err = text::FindTextObjectRecord(oid, kernel::LOOKUP_MODIFY, &o)) {
        if (err == ERR_LOCKEDOBJ) return err;
        return report ? err : ERR_NONE;
    }
    const kernel::ObjectID id = IdOf(o);
    if (layers::IsObjectInUseByLayer(kernel::OBJ_TEXTOBJECT, &id, nullptr, nullptr, nullptr)) {
        // Layers still show it: it stays, hidden, under its own address.
        layers::RepointLayers(kernel::OBJ_TEXTOBJECT, &id, o);
        kernel::RenumberObject(text::TextObjectListHead(), &o->header, 0);
        o->hidden = 1;
        return ERR_NONE;
    }
    ReleaseObjectData(L, o);
    text::DestroyTextObject(o);
    return ERR_NONE;
}

// Renders the object's frame in text-object mode through the transform
// (null: none); a scalable font takes the scale.
ErrorCode RenderObject(vm::ScriptState* L, text::TextFrame* frame, const layers::TransformRecord* t, Planes* out,
                       int32_t* width, int32_t* height, int32_t* xOff, int32_t* yOff) {
    RenderedText r;
    if (const ErrorCode err = RenderTextFrame(L, frame, text::LAYOUT_TEXTOBJECT, false, t,
                                              kRenderForLayer | kRenderKeepGeometry, false, &r))
        return err;
    out->Take(r.planes.bitmap, r.planes.mask, r.planes.alpha);
    r.planes.Release();
    *width = r.width;
    *height = r.height;
    *xOff = r.xOffset;
    *yOff = r.yOffset;
    return ERR_NONE;
}

// The drawing routine of PRINT and TEXTOUT layers: the text laid out again
// from the frame record, through the transform.
ErrorCode RenderTextLayer(vm::ScriptState* L, layers::tbLayer* layer, layers::LayerFrame* target, const int32_t*,
                          const layers::TransformRecord* t, uint32_t flags, const layers::RenderRequest* request) {
    layers::LayerFrame* original = layer->original;
    if (request) gfx::FreeColorBitmap(request->bitmap);
    text::TextFrame f;
    int32_t mode = 0;
    bool literal = false;
    if (!LoadTextFrame(static_cast<const layers::TextFrameRecord*>(original->variant), &f, &mode, &literal))
        return ERR_WRONGUSAGE;
    if (flags & layers::ADDLAYER_REPLACE) {
        layers::LayerFrame* frame = layers::CloneTextFrame(original);
        if (!frame) return ERR_MEM;
        frame->x = original->x;
        frame->y = original->y;
        frame->srcWidth = original->srcWidth;
        frame->srcHeight = original->srcHeight;
        Planes p;
        if (original->bitmap) {
            BitmapHandle *b = nullptr, *m = nullptr, *a = nullptr;
            if (const ErrorCode err = gfx::CopyImageRect({.bitmap = original->bitmap, .mask = original->mask,
                                                          .alpha = original->alpha, .width = original->srcWidth,
                                                          .height = original->srcHeight, .outBitmap = &b,
                                                          .outMask = original->mask ? &m : nullptr,
                                                          .outAlpha = original->alpha ? &a : nullptr})) {
                layers::FreeLayerFrame(frame);
                return err;
            }
            p.Take(b, m, a);
        }
        const kernel::ObjectID id = layer->origin;
        BitmapHandle *b = p.bitmap, *m = p.mask, *a = p.alpha;
        p.Release();
        return layers::AddLayer({.type = layer->type, .id = &id, .x = original->anchorLeft, .y = original->anchorTop,
                                 .w = original->srcWidth, .h = original->srcHeight, .transform = t, .bitmap = b,
                                 .mask = m, .alpha = a, .frame = frame,
                                 .insertPosition = request ? request->position : -1,
                                 .flags = flags & (layers::ADDLAYER_HIDDEN | layers::ADDLAYER_REPLACE |
                                                   layers::ADDLAYER_KEEPPLACE | layers::ADDLAYER_KEEPFILTERS)},
                                nullptr);
    }
    // Drawn again in its own mode: a PRINT text keeps its cursor, margins
    // and tab stops, all scaled with the font, and its recorded breaks.
    RenderedText r;
    if (const ErrorCode err = RenderTextFrame(L, &f, mode, literal, t, kRenderForLayer | kRenderScaleCursor, false, &r))
        return err;
    Planes& p = r.planes;
    const int32_t w = r.width, h = r.height;
    const int32_t ax = target->x - int32_t(original->srcWidth * layer->anchorX);
    const int32_t ay = target->y - int32_t(original->srcHeight * layer->anchorY);
    int32_t left = ax, top = ay;
    if (!layers::IsIdentityMatrix(*t)) {
        const double anchor[2] = {layer->anchorX, layer->anchorY};
        layers::ImageTransformResult out{.x = ax, .y = ay};
        // Geometry only: nothing is made, so nothing can fail.
        (void)layers::ApplyImageTransform({.mode = 2,
                                        .x = ax,
                                        .y = ay,
                                        .width = original->srcWidth,
                                        .height = original->srcHeight,
                                        .anchor = anchor,
                                        .transform = t},
                                       &out);
        left = out.x;
        top = out.y;
    }
    target->bitmap = p.bitmap;
    target->mask = p.mask;
    target->alpha = p.alpha;
    p.Release();
    if (flags & kRenderKeepGeometry) return ERR_NONE;
    target->anchorLeft = ax;
    target->anchorTop = ay;
    target->left = left;
    target->top = top;
    target->width = w;
    target->height = h;
    return ERR_NONE;
}

ErrorCode TextObjectPlanes(const kernel::ObjectID* id, BitmapHandle** bitmap, BitmapHandle** mask,
                           BitmapHandle** alpha, int32_t* width, int32_t* height) {
    TextObject* o = nullptr;
    if (ErrorCode err = text::FindTextObjectRecord(*id, kernel::LOOKUP_HIDDEN, &o)) return err;
    *bitmap = o->bitmap;
    *mask = o->mask;
    *alpha = o->alpha;
    *width = o->width;
    *height = o->height;
    return ERR_NONE;
}

void PurgeTextObjects(vm::ScriptState* L) {
    bool again = true;
    while (again) {
        again = false;
        for (kernel::ObjectHeader* h = *text::TextObjectListHead(); h; h = h->next) {
            TextObject* o = reinterpret_cast<TextObject*>(h);
            if (!o->hidden) continue;
            const kernel::ObjectID id = IdOf(o);
            if (layers::IsObjectInUseByLayer(kernel::OBJ_TEXTOBJECT, &id, nullptr, nullptr, nullptr)) continue;
            ReleaseObjectData(L, o);
            text::DestroyTextObject(o);
            again = true;
            break;
        }
    }
}


ErrorCode TextObjectAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    TextObject* o = nullptr;
    if (ErrorCode err = text::FindTextObjectRecord(q.id, 0, &o)) return err;
    switch (q.attribute) {
    case display::ATTRWIDTH: return AnswerNumber(L, results, o->width);
    case display::ATTRHEIGHT: return AnswerNumber(L, results, o->height);
    case display::ATTRTEXT:
        vm::PushBytes(L, o->frame ? o->frame->text.data() : "", o->frame ? o->frame->text.size() : 0);
        *results = 1;
        return ERR_NONE;
    default: {
        text::PlatformFont* f = o->frame && o->frame->style.font ? o->frame->style.font : text::TopazFont();
        return PushFontAttribute(L, q.attribute, f, results);
    }
    }
}

ErrorCode LayerTextAttribute(vm::ScriptState* L, const void* layerPtr, int32_t attribute, uint32_t* results) {
    const auto* layer = static_cast<const layers::tbLayer*>(layerPtr);
    text::TextFrame f;
    int32_t mode = 0;
    bool literal = false;
    if (!layer->original ||
        !LoadTextFrame(static_cast<const layers::TextFrameRecord*>(layer->original->variant), &f, &mode, &literal))
        return ERR_UNKNOWNATTR;
    if (attribute == display::ATTRTEXT) {
        vm::PushBytes(L, f.text.data(), f.text.size());
        *results = 1;
        return ERR_NONE;
    }
    return PushFontAttribute(L, attribute, f.style.font ? f.style.font : text::TopazFont(), results);
}

// The border of a text layer stamped around its glyphs: the layer's image
// widened by the border size (anti-aliased through the summed coverage,
// one-bit as a dilation), in the border colour.
ErrorCode RenderTextBorder(layers::tbLayer* layer, layers::LayerFrame* frame, uint32_t colour, int32_t size,
                           layers::BorderImage* result) {
    layers::LayerImage img;
    if (const ErrorCode err = layers::GetLayerImage(layer, frame, false, false, -1, &img)) return err;
    const int32_t w = frame->width, h = frame->height, e = std::max(size, 1);
    if (w <= 0 || h <= 0 || !img.bitmap || (!img.mask && !img.alpha)) return ERR_WRONGUSAGE;
    if (int64_t(w) * h > (int64_t(1) << 26)) return ERR_MEM;
    std::vector<uint8_t> cov(size_t(w) * size_t(h), 0);
    BitmapHandle* plane = img.alpha ? img.alpha : img.mask;
    gfx::BitmapLock liLock(plane, gfx::kLockRead);
    if (!liLock.ok()) return ERR_MEM;
    const gfx::LockInfo& li = liLock.info();
    for (int32_t y = 0; y < h && y < plane->height; ++y) {
        const uint8_t* row = li.pixels + size_t(y) * li.modulo;
        for (int32_t x = 0; x < w && x < plane->width; ++x)
            cov[size_t(y) * size_t(w) + size_t(x)] = img.alpha ? row[x] : ((row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0);
    }
    liLock.Unlock();
    std::vector<uint8_t> widened;
    if (img.alpha)
        text::WidenCoverage(cov.data(), w, h, e, &widened);
    else
        text::DilateCoverage(cov.data(), w, h, e, &widened);
    const int32_t ww = w + 2 * e, wh = h + 2 * e;  // the widened plane
    const int32_t bw = ww + 1, bh = wh + 1;
    Planes out;
    out.bitmap = gfx::AllocColorBitmap(bw, bh, 0, nullptr);
    if (!out.bitmap) return ERR_BITMAP;
    gfx::FillBitmapRect(out.bitmap, 0, 0, bw, bh, colour & 0xFFFFFF);
    if (img.alpha) {
        out.alpha = gfx::AllocAlphaChannel(bw, bh, true, nullptr, 0);
        if (!out.alpha) return ERR_ALLOCALPHA;
    } else {
        out.mask = gfx::AllocMask(nullptr, bw, bh, true, nullptr, 0);
        if (!out.mask) return ERR_ALLOCMASK;
    }
    gfx::BitmapLock loLock(img.alpha ? out.alpha : out.mask, 0);
    if (!loLock.ok()) return ERR_MEM;
    const gfx::LockInfo& lo = loLock.info();
    for (int32_t y = 0; y < wh; ++y) {
        uint8_t* row = lo.pixels + size_t(y) * lo.modulo;
        const uint8_t* src = widened.data() + size_t(y) * size_t(ww);
        for (int32_t x = 0; x < ww; ++x) {
            if (!src[x]) continue;
            if (img.alpha)
                row[x] = src[x];
            else
                row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
    }
    loLock.Unlock();
    *result = {.dx = e, .dy = e, .width = bw, .height = bh, .bitmap = out.bitmap, .mask = out.mask,
               .alpha = out.alpha};
    out.Release();
    return ERR_NONE;
}

}  // namespace

void InstallTextLayers(vm::ScriptState* L) {
    for (uint32_t type : {layers::LAYER_TEXTOBJECT, layers::LAYER_TEXTOUT, layers::LAYER_PRINT})
        layers::SetLayerBorderRenderer(type, RenderTextBorder);
    RegisterAttributeHandler(kernel::OBJ_TEXTOBJECT, TextObjectAttribute, 0);
    SetLayerTextAttribute(LayerTextAttribute);
    layers::SetLayerRenderer(layers::LAYER_TEXTOUT, std::bind_front(RenderTextLayer, L), layers::CloneTextFrameRecord);
    layers::SetLayerRenderer(layers::LAYER_PRINT, std::bind_front(RenderTextLayer, L), layers::CloneTextFrameRecord);
    layers::GetLayerServices().textObjectPlanes = TextObjectPlanes;
    image::GetPurgeServices().purgeTextObjects = [L] { PurgeTextObjects(L); };
}

void FreeAllTextObjects(vm::ScriptState* L) {
    text::DestroyAllTextObjects([](TextObject* o, void* ctx) { ReleaseObjectData(static_cast<vm::ScriptState*>(ctx), o); },
                                L);
}

uint32_t CmdCreateTextObject(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 5, 0, 0);
    kernel::OptionalID oid;
    kernel::GetOptionalIDArg(&oid, L, 1);
    auto frame = std::make_unique<text::TextFrame>();
    frame->style = *text::GetTextStyle();
    size_t n = 0;
    const char* s = vm::CheckString(L, 2, &n);
    frame->text.assign(s, n);
    frame->align = 0;
    frame->encoding = DefaultTextEncoding();
    if (vm::GetValueType(L, 3) == vm::TYPE_TABLE) {
        int32_t v = 0;
        uint32_t colour = 0;
        int32_t found = 0;
        if (kernel::GetFieldNum(L, 3, "align", &v, nullptr)) frame->align = v;
        if (kernel::GetFieldNum(L, 3, "wordwrap", &v, nullptr)) frame->wrapWidth = v;
        if (kernel::GetFieldNum(L, 3, "encoding", &v, nullptr)) frame->encoding = v;
        if (kernel::GetFieldInteger(L, 3, "color", &colour, &found)) frame->style.colour = colour;
    } else {
        if (vm::GetValueType(L, 3) != vm::TYPE_NONE) frame->align = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
        if (vm::GetValueType(L, 4) != vm::TYPE_NONE)
            frame->wrapWidth = kernel::TruncateToInt32(vm::CheckNumber(L, 4));
        if (vm::GetValueType(L, 5) != vm::TYPE_NONE)
            frame->encoding = kernel::TruncateToInt32(vm::CheckNumber(L, 5));
    }
    if ((frame->encoding != 0 && frame->encoding != 1) || frame->wrapWidth < 0) return ERR_WRONGUSAGE;
    // Only a locked object of that number stops the command.
    if (!oid.wasNil)
        if (const ErrorCode err = FreeTextObjectQuiet(L, kernel::ObjectID{oid.id, nullptr}, false)) return err;
    text::ClampTextStyle(&frame->style);

    Planes p;
    int32_t w = 0, h = 0, xo = 0, yo = 0;
    if (const ErrorCode err = RenderObject(L, frame.get(), nullptr, &p, &w, &h, &xo, &yo)) return err;
    std::unique_ptr<TextObject> o(new (std::nothrow) TextObject);
    if (!o) return ERR_MEM;
    kernel::SetObjectIdentity(&o->header, kernel::OBJ_TEXTOBJECT, oid.wasNil ? 0 : oid.id);
    o->bitmap = p.bitmap;
    o->mask = p.mask;
    o->alpha = p.alpha;
    p.Release();
    o->width = o->baseWidth = w;
    o->height = o->baseHeight = h;
    o->xOffset = xo;
    o->yOffset = yo;
    frame->width = w;
    frame->height = h;
    o->frame = std::move(frame);
    layers::CopyDefaultTransform(&o->transform);
    TextObject* obj = o.release();
    text::AppendTextObject(obj);
    if (!oid.wasNil) return 0;
    vm::PushPointer(L, obj->header.handle);
    return 1;
}

uint32_t CmdFreeTextObject(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    return FreeTextObjectQuiet(L, oid, true);
}

uint32_t CmdCopyTextObject(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    kernel::ObjectID src;
    kernel::GetObjectIDArg(&src, L, 1);
    kernel::OptionalID target;
    kernel::GetOptionalIDArg(&target, L, 2);
    TextObject* o = nullptr;
    if (const ErrorCode err = FindTextObject(L, src, 0, &o)) return err;
    if (!target.wasNil) {
        if (!src.handle && target.id == src.id) return ERR_WRONGUSAGE;
        if (const ErrorCode err = FreeTextObjectQuiet(L, kernel::ObjectID{target.id, nullptr}, false)) return err;
    }
    TextObject* copy = nullptr;
    if (ErrorCode err = text::CloneTextObjectRecord(*o, target.wasNil ? 0 : target.id, &copy)) return err;
    if (const ErrorCode err = kernel::DupObjectDataList(L, o->header.data, &copy->header.data)) {
        text::DestroyTextObject(copy);
        return err;
    }
    if (!target.wasNil) return 0;
    vm::PushPointer(L, copy->header.handle);
    return 1;
}

namespace {

// Scale and rotation: the matrix from the transform's size and angle, then
// the text rendered again through it.
ErrorCode Rerender(vm::ScriptState* L, TextObject* o) {
    layers::TransformRecord& t = o->transform;
    const int32_t w = t.width > 0 ? t.width : o->baseWidth;
    const int32_t h = t.height > 0 ? t.height : o->baseHeight;
    if (o->baseWidth < 1 || o->baseHeight < 1) return ERR_WRONGUSAGE;
    layers::BuildLayerMatrix(&t, w, h, o->baseWidth, o->baseHeight, 1.0, 1.0, t.rotation);
    layers::DecomposeTransform(&t);
    Planes p;
    int32_t nw = 0, nh = 0, xo = 0, yo = 0;
    if (const ErrorCode err = RenderObject(L, o->frame.get(), &t, &p, &nw, &nh, &xo, &yo)) return err;
    gfx::FreeColorBitmap(o->bitmap);
    gfx::FreeMask(o->mask);
    gfx::FreeAlphaChannel(o->alpha);
    o->bitmap = p.bitmap;
    o->mask = p.mask;
    o->alpha = p.alpha;
    p.Release();
    o->width = nw;
    o->height = nh;
    const bool unrotated = std::fmod(t.rotation, 360.0) == 0.0;
    o->xOffset = unrotated ? xo : 0;
    o->yOffset = unrotated ? yo : 0;
    return ERR_NONE;
}

}  // namespace

uint32_t CmdScaleTextObject(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    TextObject* o = nullptr;
    if (const ErrorCode err = FindTextObject(L, oid, kernel::LOOKUP_MODIFY, &o)) return err;
    int32_t w = kernel::TruncateToInt32(kernel::GetNumOrPercentArg(L, 2, o->baseWidth, 1, nullptr));
    int32_t h = kernel::TruncateToInt32(kernel::GetNumOrPercentArg(L, 3, o->baseHeight, 1, nullptr));
    if (const ErrorCode err = gfx::ApplyAspectRatio(o->baseWidth, o->baseHeight, &w, &h)) return err;
    if (w < 1 || h < 1) return ERR_WRONGUSAGE;
    o->transform.width = w;
    o->transform.height = h;
    return Rerender(L, o);
}

uint32_t CmdRotateTextObject(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    TextObject* o = nullptr;
    if (const ErrorCode err = FindTextObject(L, oid, kernel::LOOKUP_MODIFY, &o)) return err;
    o->transform.rotation = std::fmod(vm::CheckNumber(L, 2), 360.0);
    return Rerender(L, o);
}

uint32_t CmdDisplayTextObject(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    kernel::ObjectID oid;
    kernel::GetObjectIDArg(&oid, L, 1);
    const int32_t ax = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    const int32_t ay = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    TextObject* o = nullptr;
    if (const ErrorCode err = FindTextObject(L, oid, 0, &o)) return err;
    // The planes hold the object's own scale and angle already: the tags
    // transform them from there, they do not scale the object again.
    layers::TransformRecord t = o->transform;
    t.m11 = t.m22 = 1.0;
    t.m12 = t.m21 = 0.0;
    t.scaleX = t.scaleY = t.decomposedScaleX = t.decomposedScaleY = 1.0;
    t.width = t.height = 0;
    t.rotation = 0.0;
    t.hasCustom = 0;
    t.general = 0;
    layers::LayerStyle s;
    layers::CopyDefaultLayerStyle(&s);
    if (vm::GetValueType(L, 4) == vm::TYPE_TABLE) {
        const int32_t smooth = (o->frame && (o->frame->style.flags & text::STYLE_ANTIALIAS)) ? 1 : 0;
        if (const ErrorCode err = libs::ParseDisplayTags(L, 4, o->width, o->height, o->width, o->height, smooth, &t, &s,
                                                 layers::TAGS_TABLEONLY))
            return err;
    }
    if (!d->layersOn) layers::DecomposeTransform(&t);
    if ((d->outputType == display::kOutputBrush || d->outputType == display::kOutputMask ||
         d->outputType == display::kOutputAlpha) &&
        display::Displays().outputBGPic && !display::Displays().outputBGPic->selectionPrepared)
        if (const ErrorCode err = display::PrepareOutputTarget()) return err;
    const int32_t x = gfx::ResolveX(ax, o->width, 0, t.anchorX);
    const int32_t y = gfx::ResolveY(ay, o->height, 0, t.anchorY);
    const bool identity = layers::IsIdentityMatrix(t);
    if (d->layersOn) {
        const kernel::ObjectID id = IdOf(o);
        if (const ErrorCode err = display::InsertImageLayer({.type = layers::LAYER_TEXTOBJECT, .id = &id,
                                                             .x = x + o->xOffset, .y = y + o->yOffset,
                                                             .width = o->width, .height = o->height,
                                                             .transform = &t, .style = &s,
                                                             .flags = layers::ADDLAYER_DISPLAYFRAME},
                                                            nullptr))
            return err;
        if (s.hidden || !identity) return 0;
        image::BGPicNode* target = display::Displays().outputBGPic;
        if (d->outputType == display::kOutputBGPic) {
            if (target)
                if (layers::tbLayer* last = layers::GetLayerByIndex(target, layers::CountLayers(target)))
                    layers::AddLayerDirtyRect(&d->refreshList, last, last->shown);
            return 0;
        }
        layers::RefreshDisplayRect(x + o->xOffset, y + o->yOffset, o->width, o->height);
        return 0;
    }
    Planes owned;
    BitmapHandle *b = o->bitmap, *m = o->mask, *a = o->alpha;
    int32_t dx = x + o->xOffset, dy = y + o->yOffset, w = o->width, h = o->height;
    if (!identity) {
        const double anchor[2] = {t.anchorX, t.anchorY};
        layers::ImageTransformResult out;
        if (ErrorCode err = layers::ApplyImageTransform({.bitmap = b,
                                                      .mask = m,
                                                      .alpha = a,
                                                      .x = dx,
                                                      .y = dy,
                                                      .width = w,
                                                      .height = h,
                                                      .anchor = anchor,
                                                      .transform = &t,
                                                      .smooth = t.smooth},
                                                     &out))
            return err;
        owned.Take(out.bitmap, out.mask, out.alpha);
        b = out.bitmap, m = out.mask, a = out.alpha;
        dx = out.x, dy = out.y, w = out.width, h = out.height;
    }
    if (layers::HasLayerFilters(s.filters) || (s.transparency > 0 && s.transparency <= 255)) {
        if (!owned.bitmap) {
            BitmapHandle *nb = nullptr, *nm = nullptr, *na = nullptr;
            if (const ErrorCode err = gfx::CopyImageRect({.bitmap = b, .mask = m, .alpha = a, .width = w, .height = h,
                                                          .outBitmap = &nb, .outMask = m ? &nm : nullptr,
                                                          .outAlpha = a ? &na : nullptr}))
                return err;
            owned.Take(nb, nm, na);
        }
        if (layers::HasLayerFilters(s.filters))
            layers::ApplyLayerFilters(s.filters, owned.bitmap, owned.mask, owned.alpha, w, h, 0);
        if (s.transparency > 0 && s.transparency <= 255)
            if (const ErrorCode err =
                    image::ApplyGlobalAlpha(&owned.alpha, &owned.mask, w, h, 255 - s.transparency))
                return err;
        b = owned.bitmap, m = owned.mask, a = owned.alpha;
    }
    image::BGPicNode* target = display::Displays().outputBGPic;
    if (d->doubleBuffer && !d->hwDoubleBuffer) layers::AddDirtyRect(dx, dy, w, h);
    const int32_t dstW = target ? target->shownWidth : 0, dstH = target ? target->shownHeight : 0;
    display::SafeBlt({.src = b, .dst = d->outputBitmap, .dx = dx, .dy = dy, .w = w, .h = h, .srcW = w, .srcH = h,
                  .dstW = dstW, .dstH = dstH, .flags = kTextBltFlags, .mask = m, .alpha = a,
                  .clipRegion = target ? target->clipRegion : nullptr});
    return 0;
}

}  // namespace tb::libs
