// SetLayerStyle's engine: the keys every layer has (transform, position,
// transparency, filters, tint, shadow, border, clip, stacking), the fill
// keys of shapes and paths, one layer's edit from its table, and the pairs
// of layers and tables in order.
#include "drawn/style_keys.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "drawn/style_key_walk.h"
#include "common/latin1.h"
#include "kernel/numbers.h"
#include "scene/compositor/compositor.h"
#include "scene/layering/layer_style_changes.h"
#include "scene/layers/frame_records.h"
#include "scene/pictures/bgpic.h"
#include "scene/drawing/clip_region.h"

namespace tb::drawn {

// A named namespace around the file-local names keeps them apart from
// those of other files compiled in the same unity batch.
namespace style_keys {
namespace {

using layers::LayerStyleEdit;
using layers::tbLayer;

// The keys that change the transform: a custom matrix, or scale, size and
// rotation.
ErrorCode ApplyTransformKeys(const KeyWalk& w, LayerStyleEdit* e) {
    // A custom matrix and the scale, size and rotation keys exclude each other. When a matrix is
    // given the method returns early, so the other transform keys are neither applied nor checked
    // for read errors.
    const LayerStyleKeys& k = w.k;
    layers::TransformRecord& tr = e->transform;
    std::array<double, 4> m{};
    bool given = false;
    if (ErrorCode err = w.Get(k.transform, &m, &given)) return err;
    if (given) {
        // Checked before the copy, so a refused matrix leaves the transform record as it was.
        if (ErrorCode err = layers::CheckCustomMatrix(m.data())) return err;
        std::memcpy(tr.custom, m.data(), sizeof tr.custom);
        tr.hasCustom = 1;
        // The plain values go back to neutral, so none of them lingers beside the matrix.
        tr.scaleX = tr.scaleY = 1.0;
        tr.width = tr.height = 0;
        tr.rotation = 0.0;
        e->changes |= layers::STYLECHANGE_TRANSFORM;
        return ERR_NONE;
    }
    bool changed = false;
    double v = 0.0;
    if (ErrorCode err = w.Get(k.scaleX, &v, &given)) return err;
    // A fixed width and a scale factor replace each other: a new factor zeroes the width here, and
    // a width in pixels further down sets the factor back to 1.0.
    if (given && v != tr.scaleX) {
        tr.scaleX = v;
        tr.width = 0;
        changed = true;
    }
    if (ErrorCode err = w.Get(k.scaleY, &v, &given)) return err;
    if (given && v != tr.scaleY) {
        tr.scaleY = v;
        tr.height = 0;
        changed = true;
    }
    PercentValue size;
    // Read after the scale keys, so a width or height wins over a scale factor for the same axis
    // in the same table.
    if (ErrorCode err = w.Get(k.width, &size, &given)) return err;
    if (given) {
        if (size.wasPercent) {
            // The value is stored as it is, so a percentage must already arrive as a factor: half
            // size is 0.5, not 50.
            tr.scaleX = size.value;
            tr.width = 0;
        } else {
            tr.width = kernel::TruncateToInt32(size.value);
            tr.scaleX = 1.0;
        }
        changed = true;
    }
    if (ErrorCode err = w.Get(k.height, &size, &given)) return err;
    if (given) {
        if (size.wasPercent) {
            tr.scaleY = size.value;
            tr.height = 0;
        } else {
            tr.height = kernel::TruncateToInt32(size.value);
            tr.scaleY = 1.0;
        }
        changed = true;
    }
    if (ErrorCode err = w.Get(k.rotate, &v, &given)) return err;
    if (given && v != tr.rotation) {
        // NaN differs from every stored rotation, so it gets past the comparison above and is
        // stopped here together with the infinities.
        if (!std::isfinite(v)) return ERR_WRONGUSAGE;
        // fmod keeps the sign: 450 becomes 90 and -450 becomes -90. The comparison above uses the
        // unreduced angle, so 450 on a layer already at 90 still counts as a change.
        tr.rotation = std::fmod(v, 360.0);
        changed = true;
    }
    // Scale factors that are not finite are as unusable as 0.
    if (tr.width < 0 || tr.height < 0 || tr.scaleX == 0.0 || tr.scaleY == 0.0 || !std::isfinite(tr.scaleX) ||
        !std::isfinite(tr.scaleY))
        return ERR_BADDIMENSIONS;
    // An existing custom matrix is dropped only when one of the plain keys took effect; a table
    // without them leaves it in force.
    if (changed) {
        tr.hasCustom = 0;
        e->changes |= layers::STYLECHANGE_TRANSFORM;
    }
    return ERR_NONE;
}

// A level of 255 clamped to 0..255.
ErrorCode GetLevel(const KeyWalk& w, const KeyValue<double>& key, int32_t* out, bool* given) {
    // 300 gives 255, -5 gives 0 and 127.9 gives 127. Without a value *out stays untouched, so
    // callers must look at *given first.
    double v = 0.0;
    if (ErrorCode err = w.Get(key, &v, given)) return err;
    if (*given) *out = v < 0 ? 0 : v > 255 ? 255 : kernel::TruncateToInt32(v);
    return ERR_NONE;
}

// Anchors come first and count for every layer. Then each axis takes either its translate key or
// its x/y key; both write the same e->x or e->y, and the bit in e->relative tells an offset from
// an absolute place.
ErrorCode ApplyPositionKeys(const KeyWalk& w, LayerStyleEdit* e) {
    const LayerStyleKeys& k = w.k;
    bool given = false;
    double d = 0.0;
    const KeyValue<double>* anchors[2] = {&k.anchorX, &k.anchorY};
    for (int axis = 0; axis < 2; ++axis) {
        if (ErrorCode err = w.Get(*anchors[axis], &d, &given)) return err;
        if (given) {
            // Written as a negated range so that NaN, for which both comparisons are false, is
            // refused as well.
            if (!(d >= 0.0 && d <= 1.0)) return ERR_WRONGUSAGE;
            (axis ? e->transform.anchorY : e->transform.anchorX) = d;
            e->changes |= layers::STYLECHANGE_POSITION;
        }
    }
    // With line ends given, the translate, x and y keys are not looked at, not even for read
    // errors. The anchors above still apply.
    if (e->lineEndsGiven) return ERR_NONE;
    int32_t v = 0;
    bool translated[2] = {false, false};
    const KeyValue<int32_t>* translates[2] = {&k.translateX, &k.translateY};
    for (int axis = 0; axis < 2; ++axis) {
        if (ErrorCode err = w.Get(*translates[axis], &v, &given)) return err;
        if (given) {
            (axis ? e->y : e->x) = v;
            e->relative |= axis ? layers::PLACE_RELATIVEY : layers::PLACE_RELATIVEX;
            translated[axis] = true;
            e->changes |= layers::STYLECHANGE_POSITION;
        }
    }
    const KeyValue<int32_t>* places[2] = {&k.x, &k.y};
    for (int axis = 0; axis < 2; ++axis) {
        // A translated axis ignores its x or y key altogether; the other axis can still be placed
        // absolutely.
        if (translated[axis]) continue;
        // New polygon vertices are placed from x and y (from 0/0 when these
        // are not given).
        const int32_t offset = e->verticesGiven ? (axis ? e->verticesY : e->verticesX) : 0;
        // With verticesX at 30 an x of 100 places the layer at 130, and without x it goes to 30.
        // The sum is made in 64 bits because adding two large int32_t values directly could
        // overflow, which is undefined for signed numbers.
        if (ErrorCode err = w.Get(*places[axis], &v, &given)) return err;
        if (given) {
            (axis ? e->y : e->x) = int32_t(int64_t{v} + offset);
            e->changes |= layers::STYLECHANGE_POSITION;
        } else if (e->verticesGiven) {
            (axis ? e->y : e->x) = offset;
            e->changes |= layers::STYLECHANGE_POSITION;
        }
    }
    return ERR_NONE;
}

ErrorCode ApplyFilterKeys(const KeyWalk& w, LayerStyleEdit* e) {
    const LayerStyleKeys& k = w.k;
    tbLayer& s = e->style;
    // Kept to compare afterwards: if the entries leave the slots byte for byte the same, no change
    // is flagged and the filters need not be run again on their account.
    layers::FilterSlot before[layers::kFilterCount];
    std::memcpy(before, s.filters, sizeof before);
    if (k.filtersPresent) {
        layers::ApplyFilterTagEntries(k.filters, s.filters);
        if (k.filtersError.code) return w.Fail(k.filtersError);
    }
    if (std::memcmp(before, s.filters, sizeof before) != 0)
        e->changes |= layers::STYLECHANGE_STYLE | layers::STYLECHANGE_FILTERS;
    layers::FilterSlot& tint = s.filters[layers::kTintSlot];
    int32_t level = 0;
    bool given = false;
    // The tint shares the filter table: its slot holds the colour in intArgs[0] and the level in
    // intArgs[1]. Level 0 switches it off. A colour alone, below, does not switch it on.
    if (ErrorCode err = GetLevel(w, k.tint, &level, &given)) return err;
    if (given) {
        tint.active = level != 0;
        tint.intArgs[1] = level;
        e->changes |= layers::STYLECHANGE_FILTERS;
    }
    uint32_t colour = 0;
    if (ErrorCode err = w.Get(k.tintColor, &colour, &given)) return err;
    if (given) {
        // The tinted picture is cached: a new colour needs it made again.
        if (uint32_t(tint.intArgs[0]) != colour) e->changes |= layers::STYLECHANGE_FILTERS;
        tint.intArgs[0] = int32_t(colour);
        e->changes |= layers::STYLECHANGE_STYLE;
    }
    int32_t v = 0;
    // Read last, so it also wipes filters and a tint set by the same table, the tint being one of
    // the slots.
    if (ErrorCode err = w.Get(k.clearFilters, &v, &given)) return err;
    if (given && v) {
        for (layers::FilterSlot& slot : s.filters) slot = layers::FilterSlot{};
        e->changes |= layers::STYLECHANGE_STYLE | layers::STYLECHANGE_FILTERS;
    }
    return ERR_NONE;
}

// The shadow group: its keys after "shadow" count only while the shadow is
// (or becomes) on.
ErrorCode ApplyShadowKeys(const KeyWalk& w, LayerStyleEdit* e) {
    const LayerStyleKeys& k = w.k;
    tbLayer& s = e->style;
    // Starts from the layer's current shadow, so keys that are left out keep their values. The
    // copy is checked as a whole and written back only when it passes.
    layers::ShadowSpec shadow{s.shadowOn, s.shadowColor, s.shadowSize, s.shadowDir, s.shadowRadius, s.shadowSigma};
    bool found = false, given = false;
    if (ErrorCode err = w.Get(k.shadow, &shadow.on, &found)) return err;
    // This is the merged state: the shadow was on already and not switched off, or this table
    // turns it on. Otherwise the remaining shadow keys are skipped together with their read
    // errors.
    if (shadow.on) {
        if (ErrorCode err = w.Get(k.shadowColor, &shadow.color, &given)) return err;
        found = found || given;
        if (ErrorCode err = w.Get(k.shadowDir, &shadow.direction, &given)) return err;
        found = found || given;
        if (ErrorCode err = w.Get(k.shadowSize, &shadow.size, &given)) return err;
        found = found || given;
        if (ErrorCode err = w.Get(k.shadowRadius, &shadow.radius, &given)) return err;
        found = found || given;
        if (ErrorCode err = w.Get(k.shadowSigma, &shadow.sigma, &given)) return err;
        found = found || given;
        // Tests the merged values, so a bad one is refused whether it came from the table or from
        // the layer. The negated sigma test catches NaN too.
        if (shadow.radius < 1.0 || shadow.size < 0 || !(shadow.sigma > 0.0)) return ERR_WRONGUSAGE;
    }
    if (found) {
        s.shadowOn = shadow.on;
        s.shadowColor = shadow.color;
        s.shadowSize = shadow.size;
        s.shadowDir = shadow.direction;
        s.shadowRadius = shadow.radius;
        s.shadowSigma = shadow.sigma;
        e->changes |= layers::STYLECHANGE_STYLE;
    }
    return ERR_NONE;
}

// The border group, with the edge and outline keys of text.
ErrorCode ApplyBorderKeys(const KeyWalk& w, LayerStyleEdit* e) {
    const LayerStyleKeys& k = w.k;
    tbLayer& s = e->style;
    // Same scheme as the shadow, starting from the layer's values, but here all keys are read even
    // while the border is off.
    layers::BorderSpec border{s.borderOn, s.borderColor, s.borderSize};
    bool found = false, given = false;
    if (ErrorCode err = w.Get(k.border, &border.on, &given)) return err;
    found = found || given;
    if (ErrorCode err = w.Get(k.borderColor, &border.color, &given)) return err;
    found = found || given;
    if (ErrorCode err = w.Get(k.borderSize, &border.size, &given)) return err;
    found = found || given;
    // The edge and outline keys write the same fields as the border keys, so the last one read
    // wins: borderSize 2, edgeSize 3 and outlineThickness 4 together give a size of 4.
    if (ErrorCode err = w.Get(k.edgeColor, &border.color, &given)) return err;
    found = found || given;
    if (ErrorCode err = w.Get(k.edgeSize, &border.size, &given)) return err;
    found = found || given;
    if (ErrorCode err = w.Get(k.outlineThickness, &border.size, &given)) return err;
    found = found || given;
    // The size matters only while the border is on; a size of 0 can be stored with the border off.
    if (border.on && border.size < 1) return ERR_WRONGUSAGE;
    if (found) {
        s.borderOn = border.on;
        s.borderColor = border.color;
        s.borderSize = border.size;
        e->changes |= layers::STYLECHANGE_STYLE;
    }
    return ERR_NONE;
}

// The keys of every selected layer, in their documented order.
ErrorCode ApplyCommonKeys(const KeyWalk& w, tbLayer* layer, LayerStyleEdit* e) {
    const LayerStyleKeys& k = w.k;
    tbLayer& s = e->style;
    if (ErrorCode err = ApplyTransformKeys(w, e)) return err;
    if (ErrorCode err = ApplyPositionKeys(w, e)) return err;
    // One edit cannot change both position and cursor. An anchor key alone also sets the position
    // flag, so it is refused together with a cursor change too. The test has to follow the
    // position keys, which set that flag.
    if ((e->changes & layers::STYLECHANGE_POSITION) && (e->changes & layers::STYLECHANGE_CURSOR))
        return ERR_WRONGUSAGE;
    int32_t v = 0;
    bool given = false;
    if (ErrorCode err = w.Get(k.smoothScale, &v, &given)) return err;
    if (given) e->transform.smooth = v ? 1 : 0;
    int32_t level = 0;
    if (ErrorCode err = GetLevel(w, k.transparency, &level, &given)) return err;
    // An unchanged level flags nothing, so it causes no style change by itself.
    if (given && level != s.transparency) {
        s.transparency = level;
        e->changes |= layers::STYLECHANGE_STYLE;
    }
    if (ErrorCode err = ApplyFilterKeys(w, e)) return err;
    if (ErrorCode err = w.Get(k.hidden, &v, &given)) return err;
    if (given) {
        s.hidden = v ? 1 : 0;
        e->changes |= layers::STYLECHANGE_STYLE;
    }
    if (ErrorCode err = ApplyShadowKeys(w, e)) return err;
    if (ErrorCode err = ApplyBorderKeys(w, e)) return err;
    // Removing the clip wins over a clip region in the same table, whose key is then not read at
    // all.
    if (k.removeClip) {
        e->clip = nullptr;
        e->changes |= layers::STYLECHANGE_CLIP;
    } else {
        kernel::ObjectID clipId{};
        if (ErrorCode err = w.Get(k.clipRegion, &clipId, &given)) return err;
        if (given) {
            display::ClipRegion* region = nullptr;
            // An unknown region ends the edit here, before it is committed, so the layer keeps its
            // present clip.
            if (ErrorCode err = display::FindClipRegion(&clipId, &region, 0)) return err;
            e->clip = region;
            e->changes |= layers::STYLECHANGE_CLIP;
        }
    }
    // These two act at once, also when a later key fails.
    if (ErrorCode err = w.Get(k.noClipTransform, &v, &given)) return err;
    if (given) {
        // Written to the layer itself and not to the edit's copy in e->style, which is why a later
        // failure does not undo it.
        layer->noClipTransform = v ? 1 : 0;
        e->changes |= layers::STYLECHANGE_CLIP;
    }
    LayerNameOrPosition z;
    if (ErrorCode err = w.Get(k.z, &z, &given)) return err;
    if (given) {
        int32_t position = z.position;
        if (z.byName) {
            // A result of 0 means that no layer has the name, so 0 is never passed on as a
            // position found by name.
            position = layers::FindLayerByName(layers::CurrentBGPic(), z.name.c_str());
            // This error comes from the lookup and not from reading the table, but it goes through
            // Fail marked as raised, so SetLayerStyles treats it like a raised read error and
            // returns at once.
            if (position == 0) return w.Fail({.code = ERR_FINDLAYER, .arg = z.name, .raised = true});
        }
        if (layers::MoveLayerInList(layer, position)) e->changes |= layers::STYLECHANGE_STYLE;
    }
    return ERR_NONE;
}

// One layer's edit from the table.
ErrorCode ApplyLayerStyle(const KeyWalk& w, const text::ConstantLookup& constants, tbLayer* layer, bool byGroup,
                          uint32_t* purge, layers::RefreshList* list) {
    // The order is type, begin, content keys, common keys, commit. An error on the way returns
    // before the commit, so only the keys that act at once have touched the layer by then.
    const LayerStyleKeys& k = w.k;
    // Reported, not raised: the layers changed before are still refreshed.
    if (!k.isTable) {
        SetErrorNumArg(k.argIndex);
        return ERR_TABEXPECTED;
    }
    uint32_t newType = layer->type;
    bool typeGiven = false;
    // Members of a group keep their types: the type key and the content keys are ignored for them,
    // and only the common keys apply.
    if (!byGroup) {
        int32_t type = 0;
        if (ErrorCode err = w.Get(k.type, &type, &typeGiven)) return err;
        if (typeGiven && uint32_t(type) != layer->type) {
            // No layer becomes a video layer by its style keys; every other
            // type with content keys can be converted to.
            if (type == int32_t(layers::LAYER_VIDEO)) return ERR_WRONGUSAGE;
            // A type without content keys is no error; the layer just keeps its present type.
            if (HasContentKeys(uint32_t(type))) newType = uint32_t(type);
        }
    }
    LayerStyleEdit edit;
    if (ErrorCode err = layers::BeginLayerStyleEdit(layer, newType, &edit)) return err;
    // Set up only after BeginLayerStyleEdit succeeded, so that EndLayerStyleEdit runs on every
    // later return, including the one after the commit.
    struct EditGuard {
        LayerStyleEdit* e;
        ~EditGuard() { layers::EndLayerStyleEdit(e); }
    } guard{&edit};
    // Naming the type counts as a content change even when it is the type the layer already has.
    if (typeGiven) edit.changes |= layers::STYLECHANGE_CONTENT;
    // Must come before the common keys: the position keys consult lineEndsGiven, verticesGiven and
    // the vertex offsets in the edit, and the cursor test needs the change flags gathered so far.
    if (!byGroup)
        if (ErrorCode err = ApplyContentKeys(w, constants, layer, &edit)) return err;
    if (ErrorCode err = ApplyCommonKeys(w, layer, &edit)) return err;
    // The commit gets the address of the pointer and may set it to another layer, so do not rely
    // on the old one afterwards. The purge bits are added to those of the earlier layers even when
    // the commit fails.
    const ErrorCode err = layers::CommitLayerStyleEdit(&layer, &edit, list);
    *purge |= edit.purge;
    return err;
}

// The argument names a group, not a layer.
bool IsGroup(const KeyValue<LayerNameOrPosition>& ref, image::BGPicNode* bg) {
    // A layer name wins over a group of the same name. A name that matches nothing also answers
    // true here; SelectLayers then finds no members and reports it.
    return ref.present && ref.value.byName && !layers::FindLayerByName(bg, ref.value.name.c_str());
}

// The layers a pair selects: a position, a layer name, or every member of a
// group (found in one walk of the list, so that large groups cost no more
// per member than small ones).
ErrorCode SelectLayers(const LayerStylePair& pair, image::BGPicNode* bg, std::vector<tbLayer*>* out) {
    out->clear();
    const KeyValue<LayerNameOrPosition>& ref = pair.layer;
    if (!ref.present) {
        // The layer argument stands directly before its table, so a missing layer for a table at
        // argument 2 is reported as argument 1.
        SetErrorNumArg(pair.keys.argIndex - 1);
        return ERR_STRORNUM;
    }
    const char* name = ref.value.name.c_str();
    if (!IsGroup(ref, bg)) {
        int32_t state = 0;
        tbLayer* layer = nullptr;
        // Exactly one way of naming the layer is filled in: a position with a null name, or a name
        // with position 0.
        const layers::LayerRef lr{ref.value.byName ? 0 : ref.value.position, ref.value.byName ? name : nullptr};
        if (ErrorCode err = layers::NextSelectedLayer(lr, bg, &layer, &state, nullptr)) return err;
        // No layer and no error leaves the list empty, and the caller then passes over the pair
        // silently.
        if (layer) out->push_back(layer);
        return ERR_NONE;
    }
    // Members are collected before any of them is changed, since a z key moves layers within this
    // very list. Group names compare without regard to case.
    for (tbLayer* l = layers::FirstLayer(bg); l; l = layers::NextLayer(l))
        if (l->group[0] && StrICmp(l->group, name) == 0) out->push_back(l);
    if (out->empty()) {
        SetErrorArg(name);
        return ERR_FINDLAYER;
    }
    return ERR_NONE;
}

}  // namespace
}  // namespace style_keys

// Sets *found when the fill record was given something and *changed when the shadow or border of
// the style was switched. Neither is ever cleared here, so the caller must initialise both. Values
// are written as they are read: after an error, style and fill hold what the keys before it set.
ErrorCode ApplyFillKeys(const LayerStyleKeys& k, layers::tbLayer* style, layers::FillRecord* fill, bool* found,
                        bool* changed, layers::TagReadError* readError) {
    const KeyWalk w(k, readError);
    uint32_t flags = 0;
    bool given = false;
    if (ErrorCode err = w.Get(k.formStyle, &flags, &given)) return err;
    if (given) {
        // The normal style replaces all form bits and shuts out the others in the same value:
        // combined with the shadow bit it does not switch the shadow on.
        if (flags & layers::FORMSTYLE_NORMAL) {
            fill->formStyle = layers::FORMSTYLE_NORMAL;
            *found = true;
        } else {
            // Shadow and edge live in the layer's style and not in formStyle, so their bits are
            // turned into switches and taken out before the rest is stored.
            if (flags & layers::FORMSTYLE_SHADOW) {
                style->shadowOn = 1;
                *changed = true;
                flags &= ~uint32_t(layers::FORMSTYLE_SHADOW);
            }
            if (flags & layers::FORMSTYLE_EDGE) {
                style->borderOn = 1;
                *changed = true;
                flags &= ~uint32_t(layers::FORMSTYLE_EDGE);
            }
            if (flags) {
                // The remaining bits are added to those already set; taking bits away is left to
                // formStyleClear.
                fill->formStyle |= flags;
                *found = true;
            }
        }
    }
    flags = 0;
    // Read after formStyle, so a flag named in both ends up cleared.
    if (ErrorCode err = w.Get(k.formStyleClear, &flags, &given)) return err;
    if (given) {
        if (flags & layers::FORMSTYLE_SHADOW) {
            style->shadowOn = 0;
            *changed = true;
            flags &= ~uint32_t(layers::FORMSTYLE_SHADOW);
        }
        if (flags & layers::FORMSTYLE_EDGE) {
            style->borderOn = 0;
            *changed = true;
            flags &= ~uint32_t(layers::FORMSTYLE_EDGE);
        }
        if (flags) {
            fill->formStyle &= ~flags;
            *found = true;
        }
    }
    gfx::GradientSpec& g = fill->gradient;
    uint32_t value = 0;
    if (ErrorCode err = w.Get(k.fillStyle, &fill->fillStyle, &given)) return err;
    *found = *found || given;
    if (ErrorCode err = w.Get(k.gradientStyle, &g.type, &given)) return err;
    *found = *found || given;
    if (ErrorCode err = w.Get(k.gradientAngle, &value, &given)) return err;
    if (given) g.angle = int32_t(value), *found = true;
    if (ErrorCode err = w.Get(k.gradientStartColor, &g.startColour, &given)) return err;
    // A single start or end colour drops the earlier list of colour stops. Stops given in the same
    // table are put back further down, so they win over the two colours.
    if (given) g.stopCount = 0, *found = true;
    if (ErrorCode err = w.Get(k.gradientEndColor, &g.endColour, &given)) return err;
    if (given) g.stopCount = 0, *found = true;
    // Looks at the fill style after this table's own key was taken, so the gradient keys also
    // count for a layer that was filled with a gradient before.
    if (fill->fillStyle == layers::FILLGRADIENT) {
        // The centre, balance and border count for radial and conical
        // gradients only; the table was read both ways.
        const bool centred = g.type == gfx::GradientSpec::RADIAL || g.type == gfx::GradientSpec::CONICAL;
        // The choice follows the gradient type as just updated. Only the chosen reading's error is
        // reported; one in the other reading has no effect.
        const GradientKeysRead& read = centred ? k.gradientCentred : k.gradientPlain;
        if (read.error.code) return w.Fail(read.error);
        const gfx::GradientSpec& r = read.spec;
        if (centred) {
            // NaN marks a value that was not given, so the layer keeps its own.
            if (!std::isnan(r.centreX)) g.centreX = r.centreX;
            if (!std::isnan(r.centreY)) g.centreY = r.centreY;
            if (!std::isnan(r.balance)) g.balance = r.balance;
            if (!std::isnan(r.border)) g.border = r.border;
        }
        // kNoStops means that the table left the stops alone, which differs from a count of 0. The
        // whole array is copied whatever the count, so entries beyond stopCount carry no meaning.
        if (r.stopCount != GradientKeysRead::kNoStops) {
            g.stopCount = r.stopCount;
            std::memcpy(g.stops, r.stops, sizeof g.stops);
        }
        if (read.hasStops) *found = true;
    }
    // The texture keys are taken whatever the fill style is.
    if (ErrorCode err = w.Get(k.textureBrush, &fill->textureBrush, &given)) return err;
    *found = *found || given;
    int32_t number = 0;
    if (ErrorCode err = w.Get(k.textureX, &number, &given)) return err;
    if (given) fill->textureX = number, *found = true;
    if (ErrorCode err = w.Get(k.textureY, &number, &given)) return err;
    if (given) fill->textureY = number, *found = true;
    return ERR_NONE;
}

ErrorCode SetLayerStyles(const SetLayerStyleRequest& request, SetLayerStyleResult* result) {
    // Cleared first, because its raised flag decides below how the call ends and must not stem
    // from an earlier one.
    result->readError = {};
    // Comes before BeginLayerStyleChanges, so this return leaves no open list of changes behind.
    if (ErrorCode err = layers::CheckLayerOutput()) return err;
    image::BGPicNode* bg = layers::CurrentBGPic();
    layers::RefreshList* list = layers::BeginLayerStyleChanges();
    uint32_t purge = 0;
    ErrorCode err = ERR_NONE;
    std::vector<layers::tbLayer*> members;
    for (const LayerStylePair& pair : *request.pairs) {
        // Each pair is resolved only after the pairs before it were applied, so a position refers
        // to the stacking order they left behind.
        if ((err = style_keys::SelectLayers(pair, bg, &members)) != ERR_NONE) break;
        // Several members can only be a group; a single one may be a plain layer or a group of
        // one, which IsGroup tells apart. The answer is needed because type and content keys are
        // ignored for groups.
        const bool byGroup = members.size() > 1 || (members.size() == 1 && style_keys::IsGroup(pair.layer, bg));
        const KeyWalk w(pair.keys, &result->readError);
        for (layers::tbLayer* layer : members)
            if ((err = style_keys::ApplyLayerStyle(w, request.constants, layer, byGroup, &purge, list)) != ERR_NONE) break;
        // The break above leaves only the loop over the members; this one stops the pairs as well.
        // Layers committed before the failure keep their changes.
        if (err) break;
    }
    // A read error the reading raised ends everything at once, as the
    // reading itself would have.
    if (err && result->readError.raised) return err;
    // What was changed before a failure is refreshed as well.
    layers::EndLayerStyleChanges(list, request.noRefresh, purge);
    return err;
}

}  // namespace tb::drawn
