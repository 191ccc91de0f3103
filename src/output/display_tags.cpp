/*
 * Reads the option table of a drawing command into a transform record and a layer style, and
 * applies both to bitmaps. Two templates hold the defaults: ResetDisplayTagTemplates sets them,
 * CmdSetDrawTagsDefault replaces them, and ParseDisplayTags copies them when TAGS_INIT is given
 * before it overlays the fields of the table. Size, scale and angle end up in the four matrix
 * entries, from which TransformedSize and ApplyImageTransform work. Parse errors come back as
 * codes, often with the error argument set to the offending key, and may leave the records partly
 * changed.
 */
#include "output/display_tags.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "display/display.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "image/bgpic.h"
#include "image/display_image.h"
#include "gfx/raster/geometry.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "layers/filters.h"
#include "layers/layer.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::gfx {

namespace {

// Shared by all commands that start from the defaults; the copies handed out are independent of
// it.
TransformRecord g_transformTemplate;
LayerStyle g_styleTemplate;

// Pushes t[key] (t at absolute index tableIndex).
void PushField(vm::ScriptState* L, int tableIndex, const char* key) {
    // The index must be absolute: this push moves the top, so a negative index would then point
    // one slot off.
    vm::PushString(L, key);
    vm::GetTable(L, tableIndex);
}

// Leaves the stack as it found it, since setting the top to -2 drops the one pushed value.
bool FieldPresent(vm::ScriptState* L, int tableIndex, const char* key) {
    PushField(L, tableIndex, key);
    const bool present = vm::GetValueType(L, -1) != vm::TYPE_NIL;
    vm::SetStackTop(L, -2);
    return present;
}

// Truncates before clamping: 127.9 gives 127, 300 gives 255 and -3 gives 0.
int32_t ClampByte(double v) {
    const int32_t i = kernel::TruncateToInt32(v);
    return std::clamp(i, 0, 255);
}

// A string that reads as a number counts too, so "12" is accepted like 12.
bool IsNumberValue(vm::ScriptState* L, int idx) {
    const int type = vm::GetValueType(L, idx);
    return type == vm::TYPE_NUMBER || (type == vm::TYPE_STRING && vm::IsNumber(L, idx));
}

// One entry of the filters table (at absolute index e). 0 or an error.
uint32_t ParseFilterEntry(vm::ScriptState* L, int e, int entryIndex, layers::FilterSlot* slots) {
    // The values pushed from here on are left on the stack, on the error returns as well;
    // ParseFilterTags cuts the stack back after each entry.
    PushField(L, e, "name");
    const int nameIdx = vm::GetStackTop(L);
    if (vm::GetValueType(L, nameIdx) == vm::TYPE_NIL) {
        kernel::SetErrorArg(std::to_string(entryIndex).c_str());
        return ERR_NOFILTERNAME;
    }
    // Stricter than the numeric fields: a number is not taken as a name, although the VM could
    // convert it.
    if (vm::GetValueType(L, nameIdx) != vm::TYPE_STRING) {
        kernel::SetErrorArg("name");
        return ERR_STRTABLEARG;
    }
    const char* name = vm::GetStringAt(L, nameIdx);
    const int32_t number = layers::FindFilterByName(name);
    if (number < 0) {
        kernel::SetErrorArg(name);
        return ERR_UNKNOWNFILTER;
    }
    // The slot follows from the filter, not from the place in the table, so a second entry for the
    // same filter works on the same slot.
    layers::FilterSlot* slot = &slots[number];
    const int32_t count = layers::FilterArgCount(number);

    PushField(L, e, "disable");
    const int disableIdx = vm::GetStackTop(L);
    if (vm::GetValueType(L, disableIdx) != vm::TYPE_NIL) {
        if (!IsNumberValue(L, disableIdx)) {
            kernel::SetErrorArg("disable");
            return ERR_NUMTABLEARG;
        }
        // A nonzero "disable" switches the slot off and skips priority and arguments. This is how
        // a table turns off a filter that the defaults switched on.
        if (kernel::TruncateToInt32(vm::GetNumberAt(L, disableIdx)) != 0) {
            slot->active = 0;
            return ERR_NONE;
        }
    }

    PushField(L, e, "priority");
    const int priorityIdx = vm::GetStackTop(L);
    int32_t priority = 0;
    if (vm::GetValueType(L, priorityIdx) != vm::TYPE_NIL) {
        if (!IsNumberValue(L, priorityIdx)) {
            kernel::SetErrorArg("priority");
            return ERR_NUMTABLEARG;
        }
        priority = kernel::TruncateToInt32(vm::GetNumberAt(L, priorityIdx));
    }

    int given = 0;
    double values[layers::kMaxFilterArgs] = {};
    PushField(L, e, "args");
    const int argsIdx = vm::GetStackTop(L);
    const int argsType = vm::GetValueType(L, argsIdx);
    if (argsType != vm::TYPE_NIL) {
        if (argsType != vm::TYPE_TABLE) {
            kernel::SetErrorArg("args");
            vm::RaiseError(L, ERR_TABEXPECTED2);
        }
        // Arguments count from 0 and stop at the first nil or at the filter's own count. With a
        // count of 3 and only indexes 0 and 2 set, given ends as 1 and index 2 is never read.
        for (; given < count; ++given) {
            vm::RawGetIndex(L, argsIdx, given);
            const int v = vm::GetStackTop(L);
            if (vm::GetValueType(L, v) == vm::TYPE_NIL) {
                vm::SetStackTop(L, -2);
                break;
            }
            double value;
            // Level arguments may be written as a percentage of 255; the others must be plain
            // numbers.
            if (layers::FilterArgIsLevel(number, given)) {
                value = kernel::GetNumOrPercentArg(L, v, 255, 0, nullptr);
            } else {
                if (!IsNumberValue(L, v)) {
                    kernel::SetErrorArg("args");
                    return ERR_NUMTABLEARG;
                }
                value = vm::GetNumberAt(L, v);
            }
            values[given] = value;
            layers::SetFilterSlotArg(number, given, value, slot);
            vm::SetStackTop(L, -2);
        }
    }
    // The number of arguments really given is passed along, because the rest of values is just
    // zeros and would look like arguments.
    layers::SetFilterArgs(number, values, given, priority, slot);
    return ERR_NONE;
}

// The order m11, m12, m21, m22 is also that of the "transform" field.
void MatrixOf(const TransformRecord* t, double m[4]) {
    m[0] = t->m11;
    m[1] = t->m12;
    m[2] = t->m21;
    m[3] = t->m22;
}

}  // namespace

void ResetDisplayTagTemplates() {
    g_transformTemplate = TransformRecord{};
    TransformRecord& t = g_transformTemplate;
    t.m11 = t.m22 = 1.0;
    t.m12 = t.m21 = 0.0;
    t.scaleX = t.scaleY = 1.0;
    t.width = t.height = 0;
    t.rotation = 0.0;
    std::fill(std::begin(t.custom), std::end(t.custom), 0.0);
    t.hasCustom = t.smooth = t.general = 0;
    t.decomposedScaleX = t.decomposedScaleY = 0.0;
    t.anchorX = t.anchorY = 0.0;

    g_styleTemplate = LayerStyle{};
    g_styleTemplate.shadow.color = 0x80000000u;
    g_styleTemplate.shadow.size = 4;
    g_styleTemplate.shadow.direction = SHDWSOUTHEAST;
    g_styleTemplate.shadow.radius = 5.0;
    // A third of the default radius, about 1.67. The parser reads radius and sigma separately, so
    // a table that gives just "shadowradius" keeps this sigma.
    g_styleTemplate.shadow.sigma = 5.0 / 3.0;
    g_styleTemplate.border.size = 2;
}

void CopyDefaultTransform(TransformRecord* t) { *t = g_transformTemplate; }

void CopyDefaultLayerStyle(LayerStyle* s) { *s = g_styleTemplate; }

// s may be null for commands without a style. With TAGS_SMOOTHROTATE the command's smoothing is
// held back here, and ParseDisplayTags applies it once there is a rotation.
void InitDisplayTags(TransformRecord* t, LayerStyle* s, int32_t width, int32_t height, int32_t smooth,
                     uint32_t flags) {
    gfx::CopyDefaultTransform(t);
    if (s) gfx::CopyDefaultLayerStyle(s);
    t->width = width;
    t->height = height;
    if (!(flags & TAGS_SMOOTHROTATE)) t->smooth = smooth;
}

// A size that differs from the source takes precedence over both scale factors, and a size of 0
// means the source's own. For a 100 by 50 source with width 200 and height 0, the factors become
// 2.0 and 1.0 whatever scaleX and scaleY say. The size and scale fields of t stay as they are.
void BuildTransformMatrix(TransformRecord* t, int32_t width, int32_t height, int32_t sourceWidth,
                          int32_t sourceHeight, double scaleX, double scaleY, double angle) {
    double m11 = scaleX, m22 = scaleY;
    if ((height != 0 && height != sourceHeight) || (width != 0 && width != sourceWidth)) {
        // A source side of 0 gets factor 1.0 instead of a division by zero.
        m11 = sourceWidth ? static_cast<double>(width ? width : sourceWidth) / sourceWidth : 1.0;
        m22 = sourceHeight ? static_cast<double>(height ? height : sourceHeight) / sourceHeight : 1.0;
    }
    double m12 = 0.0, m21 = 0.0;
    if (angle != 0.0) {
        // Subtracting from 360 reverses the sense of the angle. For 90 degrees the sine is -1 and
        // the cosine about 0, so factors 2 and 1 turn into a matrix of about (0, -2, 1, 0). The
        // new entries go to temporaries first because each formula needs the old ones.
        const double a = (360.0 - std::fmod(angle, 360.0)) * 0.017453292519943295;
        const double s = std::sin(a), c = std::cos(a);
        const double n11 = m11 * c - m12 * s, n12 = m12 * c + m11 * s;
        const double n21 = m21 * c - m22 * s, n22 = m22 * c + m21 * s;
        m11 = n11, m12 = n12, m21 = n21, m22 = n22;
    }
    t->m11 = m11;
    t->m12 = m12;
    t->m21 = m21;
    t->m22 = m22;
}

// While the shadow is off, its other fields are neither read nor checked. The switch may already
// be on in the record passed in, so a table can change just the colour of a default shadow.
uint32_t ParseShadowTags(vm::ScriptState* L, int tableIndex, ShadowSpec* shadow, int32_t* found) {
    kernel::GetFieldNum(L, tableIndex, "shadow", &shadow->on, found);
    if (!shadow->on) return 0;
    kernel::GetFieldInteger(L, tableIndex, "shadowcolor", &shadow->color, found);
    kernel::GetFieldNum(L, tableIndex, "shadowdir", &shadow->direction, found);
    kernel::GetFieldNum(L, tableIndex, "shadowsize", &shadow->size, found);
    kernel::GetFieldDouble(L, tableIndex, "shadowradius", &shadow->radius, found);
    kernel::GetFieldDouble(L, tableIndex, "shadowsigma", &shadow->sigma, found);
    // The negated test on sigma refuses NaN along with zero and negative values.
    if (shadow->radius < 1.0 || shadow->size < 0 || !(shadow->sigma > 0.0)) return ERR_WRONGUSAGE;
    return 0;
}

// Unlike the shadow, colour and size are read even while the border is off, and the size is
// checked just when it is on. For text, several keys write the same field and the last one read
// wins: "outlinethickness" over "edgesize" over "bordersize".
uint32_t ParseBorderTags(vm::ScriptState* L, int tableIndex, int32_t textFlag, BorderSpec* border, int32_t* found) {
    kernel::GetFieldNum(L, tableIndex, "border", &border->on, found);
    kernel::GetFieldInteger(L, tableIndex, "bordercolor", &border->color, found);
    kernel::GetFieldNum(L, tableIndex, "bordersize", &border->size, found);
    if (textFlag) {
        kernel::GetFieldInteger(L, tableIndex, "edgecolor", &border->color, found);
        kernel::GetFieldNum(L, tableIndex, "edgesize", &border->size, found);
        kernel::GetFieldNum(L, tableIndex, "outlinethickness", &border->size, found);
    }
    if (border->on && border->size < 1) return ERR_WRONGUSAGE;
    return 0;
}

// Returns 1 when a "filters" table was read, even an empty one. A 0 means either no such field or
// a failure, and *error tells which. found is written on success alone, so the caller has to clear
// it beforehand.
int32_t ParseFilterTags(vm::ScriptState* L, int32_t tableIndex, layers::FilterSlot* slots, int32_t* found, uint32_t* error) {
    *error = ERR_NONE;
    vm::EnsureStackRoom(L, 10);
    const int top = vm::GetStackTop(L);
    PushField(L, tableIndex, "filters");
    const int ft = vm::GetStackTop(L);
    const int type = vm::GetValueType(L, ft);
    if (type == vm::TYPE_NIL) {
        vm::SetStackTop(L, top);
        return 0;
    }
    uint32_t err = ERR_NONE;
    if (type != vm::TYPE_TABLE) {
        kernel::SetErrorArg("filters");
        err = ERR_TABEXPECTED2;
    }
    // Entries count from 0 and end at the first nil. A wrong type for the field itself has set err
    // already, and the loop is then skipped.
    for (int entry = 0; !err; ++entry) {
        vm::RawGetIndex(L, ft, entry);
        const int e = vm::GetStackTop(L);
        const int entryType = vm::GetValueType(L, e);
        if (entryType == vm::TYPE_NIL) break;
        if (entryType != vm::TYPE_TABLE) {
            kernel::SetErrorArg("filters");
            err = ERR_TABEXPECTED2;
            break;
        }
        err = ParseFilterEntry(L, e, entry, slots);
        // Drops the entry and whatever ParseFilterEntry left above it, so the stack does not grow
        // with the number of filters.
        vm::SetStackTop(L, ft);
    }
    vm::SetStackTop(L, top);
    if (err) {
        *error = err;
        return 0;
    }
    if (found) *found = 1;
    return 1;
}

// Without TAGS_INIT the records must already hold valid values, as fields missing from the table
// keep what is there. The order matters: the matrix comes first, then smoothing and anchor, then
// the style, where later fields may override earlier ones.
uint32_t ParseDisplayTags(vm::ScriptState* L, int argIndex, int32_t sourceWidth, int32_t sourceHeight,
                          int32_t width, int32_t height, int32_t smoothDefault, TransformRecord* t, LayerStyle* s,
                          uint32_t flags) {
    // A target size equal to the source is no resize, and 0 stands for that from here on.
    if (width == sourceWidth) width = 0;
    if (height == sourceHeight) height = 0;
    if (flags & TAGS_INIT) InitDisplayTags(t, s, width, height, smoothDefault, flags);

    const int top = vm::GetStackTop(L);
    // The table has to be the last argument; one followed by further arguments is treated as if
    // there were none.
    const bool isTable = top == argIndex && vm::GetValueType(L, argIndex) == vm::TYPE_TABLE;
    if (!isTable) {
        // An argument that was left out is fine even with TAGS_TABLEONLY; an argument of another
        // type is the error.
        if ((flags & TAGS_TABLEONLY) && top >= argIndex && argIndex >= 1 &&
            vm::GetValueType(L, argIndex) != vm::TYPE_TABLE) {
            kernel::SetErrorNumArg(argIndex);
            return ERR_TABEXPECTED;
        }
        if (width || height)
            BuildTransformMatrix(t, t->width, t->height, sourceWidth, sourceHeight, t->scaleX, t->scaleY,
                                 t->rotation);
        return 0;
    }
    vm::EnsureStackRoom(L, 8);
    const int tab = argIndex;

    double custom[4];
    // A custom matrix takes the place of scale, size and rotation, whose keys are then not read.
    if (kernel::GetFieldRect(L, tab, "transform", custom, nullptr)) {
        std::copy(custom, custom + 4, t->custom);
        // A singular matrix has no inverse to resample with; m00 or m11 of 0
        // is refused as it always was.
        const double det = custom[0] * custom[3] - custom[1] * custom[2];
        // (1, 2, 3, 6) fails because its determinant is 6 - 6 = 0. The quarter turn (0, 1, -1, 0)
        // has determinant 1 and is still refused for its zero first entry. Infinite or NaN entries
        // show up as a determinant that is not finite.
        if (custom[0] == 0.0 || custom[3] == 0.0 || !std::isfinite(det) || std::fabs(det) < 1e-12)
            return ERR_WRONGUSAGE;
        t->hasCustom = 1;
        t->m11 = custom[0];
        t->m12 = custom[1];
        t->m21 = custom[2];
        t->m22 = custom[3];
    } else {
        int32_t scaleFound = 0;
        kernel::GetFieldDouble(L, tab, "scalex", &t->scaleX, &scaleFound);
        kernel::GetFieldDouble(L, tab, "scaley", &t->scaleY, &scaleFound);
        // A factor that is no finite number (1/0 in a script) gives a matrix
        // nothing can be drawn with, like a factor of 0.
        if (t->scaleX == 0.0 || t->scaleY == 0.0 || !std::isfinite(t->scaleX) || !std::isfinite(t->scaleY))
            return ERR_WRONGUSAGE;
        bool changed = scaleFound != 0;
        // One scale key is enough for "width" and "height" in the table to be ignored. A size the
        // command itself put into t stays, and BuildTransformMatrix still prefers it over the
        // factors.
        if (!scaleFound) {
            int32_t sizeFound = 0;
            if (!(flags & TAGS_NOSIZE)) {
                kernel::GetFieldNum(L, tab, "width", &t->width, &sizeFound);
                kernel::GetFieldNum(L, tab, "height", &t->height, &sizeFound);
            }
            if (sizeFound || t->width || t->height) changed = true;
        }
        if (!(flags & TAGS_NOROTATE)) {
            double angle = 0.0;
            if (kernel::GetFieldDouble(L, tab, "rotate", &angle, nullptr)) {
                if (!std::isfinite(angle)) return ERR_WRONGUSAGE;
                // Whole turns are dropped and the sign is kept: 450 becomes 90, and -90 stays -90.
                t->rotation = std::fmod(angle, 360.0);
                changed = true;
            }
            // Also applies to a rotation that came with the defaults and not from this table.
            if (t->rotation != 0.0 && (flags & TAGS_SMOOTHROTATE)) t->smooth = smoothDefault;
        }
        if (changed)
            BuildTransformMatrix(t, t->width, t->height, sourceWidth, sourceHeight, t->scaleX, t->scaleY,
                                 t->rotation);
        else
            t->hasCustom = 0;
    }

    // Read after the rotation so that an explicit "smoothscale" has the last word.
    kernel::GetFieldNum(L, tab, "smoothscale", &t->smooth, nullptr);
    kernel::GetFieldDouble(L, tab, "anchorx", &t->anchorX, nullptr);
    kernel::GetFieldDouble(L, tab, "anchory", &t->anchorY, nullptr);
    // Written as a negated range test so that NaN fails too.
    if (!(t->anchorX >= 0.0 && t->anchorX <= 1.0) || !(t->anchorY >= 0.0 && t->anchorY <= 1.0))
        return ERR_WRONGUSAGE;
    // Callers without a style stop here, so style keys in their table are neither read nor
    // checked.
    if (!s) return 0;

    kernel::GetFieldNum(L, tab, "hidden", &s->hidden, nullptr);
    double level = 0.0;
    int32_t wasPercent = 0;
    if (kernel::GetFieldPercent(L, tab, "transparency", 255, 1, &level, &wasPercent, nullptr))
        s->transparency = ClampByte(level);
    // "tint" and "tintcolor" write the same slot that an entry of "filters" can use: argument 0 is
    // the colour, argument 1 the level. A level of 0 switches the tint off, and a colour alone
    // does not switch it on.
    layers::FilterSlot& tint = s->filters[kTintSlot];
    if (kernel::GetFieldPercent(L, tab, "tint", 255, 1, &level, &wasPercent, nullptr)) {
        tint.intArgs[1] = ClampByte(level);
        tint.active = tint.intArgs[1] != 0;
    }
    uint32_t tintColour = 0;
    if (kernel::GetFieldInteger(L, tab, "tintcolor", &tintColour, nullptr))
        tint.intArgs[0] = static_cast<int32_t>(tintColour);

    uint32_t insert = 0;
    if (kernel::GetFieldLayer(L, tab, "insertpos", &insert, nullptr)) {
        const auto position = static_cast<int32_t>(insert);
        // The position is read unsigned; the cast brings back the sign so that negative ones can
        // be refused.
        if (position < 0) return ERR_INVINSERT;
        const int32_t n = layers::CountLayers(layers::CurrentBGPic());
        // Positions past the end mean one above the last layer: with 3 layers, 10 becomes 4. With
        // no layers to count, the position is kept as given.
        s->insertPosition = n > 0 && position > n + 1 ? n + 1 : position;
    }

    if (uint32_t err = ParseShadowTags(L, tab, &s->shadow, nullptr)) return err;
    if (uint32_t err = ParseBorderTags(L, tab, 0, &s->border, nullptr)) return err;
    int32_t filtersFound = 0;
    uint32_t filterError = 0;
    // Comes after the tint fields, so an entry for the same filter has the final say. The return
    // value is no error code; filterError has to be looked at.
    ParseFilterTags(L, tab, s->filters, &filtersFound, &filterError);
    if (filterError) return filterError;

    // Worked out last, from the merged state, so effects that came from the defaults count as
    // well.
    s->needsStyle = s->hidden || s->transparency || layers::HasLayerFilters(s->filters) || s->shadow.on ||
                    s->border.on;

    // Asked first so that a table without a name leaves the name in s alone.
    if (FieldPresent(L, tab, "name")) {
        // One byte more than a name may have, to tell a long name from a
        // full one.
        char name[kLayerStyleNameSize + 1];
        kernel::GetFieldStr(L, tab, "name", name, sizeof name, nullptr);
        if (std::strlen(name) > kLayerStyleNameSize - 1) return ERR_NAMETOOLONG;
        std::memcpy(s->name, name, std::strlen(name) + 1);
    }
    return 0;
}

// The reader keeps the script state and the index, not the table. It has to be called while the
// command's arguments are still on that stack.
DisplayTagReader DisplayTagsAt(vm::ScriptState* L, int argIndex) {
    return [L, argIndex](const DisplayTagSizes& z, TransformRecord* t, LayerStyle* s) {
        return ParseDisplayTags(L, argIndex, z.sourceWidth, z.sourceHeight, z.width, z.height, z.smoothDefault, t, s,
                                z.flags);
    };
}

// Shear, rotation and mirroring need the bounding size of the affine result; plain scaling
// multiplies and truncates, but never goes below 1. A factor of 0.5 makes a width of 5 into 2, and
// 0.1 would give 0 and is raised to 1.
void TransformedSize(const TransformRecord* t, int32_t width, int32_t height, int32_t* outWidth,
                     int32_t* outHeight) {
    if (t->m12 != 0.0 || t->m21 != 0.0 || t->m11 < 0.0 || t->m22 < 0.0) {
        double m[4];
        MatrixOf(t, m);
        AffineOutputSize(m, width, height, outWidth, outHeight, nullptr, nullptr);
        return;
    }
    if (t->m11 == 1.0 && t->m22 == 1.0) {
        *outWidth = width;
        *outHeight = height;
        return;
    }
    // A full-size image under the display's own scale factors takes exactly
    // the display's scaled size, free of rounding.
    const display::DisplayRecord* d = display::CurrentDisplay();
    // The display's recorded size is used because a product just below a whole number would be
    // truncated to one pixel less. The exact comparison of the factors keeps other scalings out of
    // this case.
    if (d && (d->autoScale || d->layerScale) && d->scaleWidth > 0 && d->scaleHeight > 0 && d->bgpic &&
        t->m11 == d->scaleFactorX && t->m22 == d->scaleFactorY && width == d->bgpic->ownWidth &&
        height == d->bgpic->ownHeight) {
        *outWidth = d->scaleWidth;
        *outHeight = d->scaleHeight;
        return;
    }
    *outWidth = std::max(1, kernel::TruncateToInt32(t->m11 * width));
    *outHeight = std::max(1, kernel::TruncateToInt32(t->m22 * height));
}

// One shared instance; a service that is not set is an empty member, which callers test before
// use.
DisplayTagServices& GetDisplayTagServices() {
    static DisplayTagServices services;
    return services;
}

// Mode 0 transforms the given bitmaps. Mode 1 has the image handle redrawn under the matrix,
// except that an unchanged image is simply copied. Any other mode yields position and size without
// bitmaps. When an error is returned, none of the out parameters has been written.
uint32_t ApplyImageTransform(vm::ScriptState* L, int mode, image::ImageHandle* image, BitmapHandle* bitmap,
                             BitmapHandle* mask, BitmapHandle* alpha, int32_t sourceX, int32_t sourceY, int32_t x,
                             int32_t y, int32_t width, int32_t height, const double anchor[2],
                             const TransformRecord* t, int32_t smooth, void* display, BitmapHandle** outBitmap,
                             BitmapHandle** outMask, BitmapHandle** outAlpha, int32_t* outX, int32_t* outY,
                             int32_t* outWidth, int32_t* outHeight) {
    double m[4];
    MatrixOf(t, m);
    int32_t ox = 0, oy = 0;
    TransformedBounds(x, y, width, height, m, &ox, &oy, nullptr, nullptr, anchor ? anchor[0] : 0.0,
                      anchor ? anchor[1] : 0.0);
    int32_t w = 1, h = 1;
    TransformedSize(t, width, height, &w, &h);
    w = std::max(w, 1);
    h = std::max(h, 1);

    // Negative factors mirror the image, so they do not count as plain scaling and take the affine
    // path.
    const bool diagonal = t->m12 == 0.0 && t->m21 == 0.0 && t->m11 >= 0.0 && t->m22 >= 0.0;
    const bool identity = diagonal && t->m11 == 1.0 && t->m22 == 1.0;
    BitmapHandle *nb = nullptr, *nm = nullptr, *na = nullptr;
    if (mode == 0 || (mode == 1 && identity)) {
        int err = 0;
        if (identity) {
            err = CopyImageRect(bitmap, mask, alpha, sourceX, sourceY, width, height, 0, display, display, &nb, &nm,
                                &na);
        } else if (diagonal) {
            err = ScaleImage(bitmap, mask, alpha, sourceX, sourceY, nullptr, width, height, w, h,
                             static_cast<uint32_t>(smooth), display, &nb, &nm, &na);
        } else {
            // This call also receives w and h by address, so the size reported is the one the
            // affine code settles on.
            err = AffineTransformImage(bitmap, mask, alpha, sourceX, sourceY, width, height, m,
                                       static_cast<uint32_t>(smooth), display, &nb, &nm, &na, &w, &h);
        }
        if (err) return static_cast<uint32_t>(err);
    } else if (mode == 1) {
        // The loader draws the transformed image from its own origin: the
        // offsets of the transformed rectangle, without anchor, are undone.
        int32_t bx = 0, by = 0;
        TransformedBounds(0, 0, width, height, m, &bx, &by, nullptr, nullptr, 0.0, 0.0);
        const DisplayTagServices& services = GetDisplayTagServices();
        // An image handle is needed here; the bitmaps alone are not enough for this mode.
        if (!image || !services.transformImageHandle) return ERR_TFIMAGE;
        if (uint32_t err = services.transformImageHandle(L, image, m, -static_cast<double>(bx),
                                                         -static_cast<double>(by), w, h, &nb, &nm, &na))
            return err;
    }
    // Bitmaps handed out belong to the caller. A result nobody asked for is freed here, as no
    // other pointer to it remains.
    if (outBitmap) *outBitmap = nb;
    else if (nb) FreeColorBitmap(nb);
    if (outMask) *outMask = nm;
    else if (nm) FreeMask(nm);
    if (outAlpha) *outAlpha = na;
    else if (na) FreeAlphaChannel(na);
    if (outX) *outX = ox;
    if (outY) *outY = oy;
    if (outWidth) *outWidth = w;
    if (outHeight) *outHeight = h;
    return 0;
}

// Passes no image handle, so mode 1 works for the identity matrix alone and otherwise answers
// ERR_TFIMAGE.
uint32_t ApplyImageTransform(vm::ScriptState* L, int mode, BitmapHandle* bitmap, BitmapHandle* mask,
                             BitmapHandle* alpha, int32_t sourceX, int32_t sourceY, int32_t x, int32_t y,
                             int32_t width, int32_t height, const double anchor[2], const TransformRecord* t,
                             int32_t smooth, void* display, BitmapHandle** outBitmap, BitmapHandle** outMask,
                             BitmapHandle** outAlpha, int32_t* outX, int32_t* outY, int32_t* outWidth,
                             int32_t* outHeight) {
    return ApplyImageTransform(L, mode, static_cast<image::ImageHandle*>(nullptr), bitmap, mask, alpha, sourceX,
                               sourceY, x, y, width, height, anchor, t, smooth, display, outBitmap, outMask,
                               outAlpha, outX, outY, outWidth, outHeight);
}

// mask and alpha must point to valid variables, even if those hold null: the filters read through
// them, and the transparency step gets their addresses.
uint32_t ApplyLayerStyleDirect(const LayerStyle* style, BitmapHandle* bitmap, BitmapHandle** mask,
                               BitmapHandle** alpha, int32_t width, int32_t height) {
    if (!style) return 0;
    const display::DisplayRecord* d = display::CurrentDisplay();
    // Nothing is applied to the bitmap while the current display has layers on.
    if (d && d->layersOn) return 0;
    if (layers::HasLayerFilters(style->filters))
        layers::ApplyLayerFilters(style->filters, bitmap, *mask, *alpha, width, height, 0);
    if (style->transparency)
        return image::ApplyGlobalAlpha(alpha, mask, width, height, 255 - style->transparency);
    return 0;
}

uint32_t CmdSetDrawTagsDefault(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    vm::CheckTable(L, 1);
    TransformRecord t = g_transformTemplate;
    LayerStyle s = g_styleTemplate;
    // Parsing works on copies, so a table that fails halfway leaves the defaults unchanged. The
    // source and target sizes are 0, which makes BuildTransformMatrix rely on the scale factors
    // unless the template carries a size.
    if (uint32_t err = ParseDisplayTags(L, 1, 0, 0, 0, 0, t.smooth, &t, &s, TAGS_NOSIZE)) return err;
    // A name is not kept as a default, or each layer that gives none would inherit the same one.
    s.name[0] = '\0';
    g_transformTemplate = t;
    g_styleTemplate = s;
    return 0;
}

}  // namespace tb::gfx
