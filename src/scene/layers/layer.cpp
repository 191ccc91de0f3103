/*
 * Finds, names, reorders and destroys the layers of a background picture, which are linked into a
 * list and numbered from 1. Lookups by position or name go through the layer index, while walks
 * along the list use FirstLayer and NextLayer. Code that changes a layer's name, place, effect
 * state or style reports it with a Note call, so a new function that writes those fields directly
 * has to do the same. Teardown runs from the list to each layer, then to its frames and finally to
 * their planes and variant record.
 */
#include "scene/layers/layer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "scene/records/display.h"
#include "scene/records/async_draw_list.h"
#include "scene/records/clip_region_record.h"
#include "scene/pictures/bgpic.h"
#include "kernel/errors.h"
#include "common/latin1.h"
#include "scene/layers/layer_index.h"
#include "scene/layers/shown_objects.h"
#include "kernel/script_data.h"

namespace tb::layers {

namespace {

bool SameName(const char* a, const char* b) { return StrICmp(a, b) == 0; }

}  // namespace

// The list ends in a sentinel node whose succ is null. A node is therefore a real layer only if
// its own succ is set, and the sentinel must never be converted to a layer.
tbLayer* NextLayer(tbLayer* layer) {
    kernel::ListNode* next = layer->node.succ;
    return next && next->succ ? LayerFromNode(next) : nullptr;
}

tbLayer* FirstLayer(image::BGPicNode* bgpic) {
    if (!bgpic) return nullptr;
    kernel::ListNode* head = bgpic->layers.Head();
    return head && head->succ ? LayerFromNode(head) : nullptr;
}

image::BGPicNode* CurrentBGPic() { return display::Displays().outputBGPic; }

tbLayer* GetLayerByIndex(image::BGPicNode* bgpic, int32_t index) { return IndexedLayerAt(bgpic, index); }

int32_t CountLayers(image::BGPicNode* bgpic) { return IndexedLayerCount(bgpic); }

// Looks in the current output picture only, even if the layer belongs to another one.
int32_t GetLayerIndex(const tbLayer* layer) { return IndexedLayerPosition(CurrentBGPic(), layer); }

// Positions start at 1, which leaves 0 free to mean that no layer has the name. Group names are
// not considered.
int32_t FindLayerByName(image::BGPicNode* bgpic, const char* name) {
    int32_t position = 0;
    return IndexedLayerByName(bgpic, name, &position) ? position : 0;
}

// Steps through the layers a reference selects, one a call. The caller starts with *state at 0 and
// calls again with the same reference until *state is -1; a name or position that selects a single
// layer sets -1 at once. On an error *state is not advanced, so the caller must stop on the error
// code.
ErrorCode NextSelectedLayer(const LayerRef& ref, image::BGPicNode* bgpic, tbLayer** out, int32_t* state,
                            int32_t* byGroup) {
    if (ref.wrongTypeArg) {
        kernel::SetErrorNumArg(ref.wrongTypeArg);
        return ERR_STRORNUM;
    }
    int32_t position = ref.position;
    if (const char* name = ref.name) {
        // Layer names win over group names: the group search below runs only when no layer is
        // called that.
        position = FindLayerByName(bgpic, name);
        if (position) {
            *state = -1;
        } else {
            *out = nullptr;
            int32_t k = 0;
            // k numbers the group's members from 0, and the walk goes on past the chosen one to
            // learn whether another follows. In a group of two, state 0 picks the first member and
            // stores 1 on meeting the second; state 1 picks the second, finds no more and stores
            // -1.
            for (tbLayer* l = FirstLayer(bgpic); l; l = NextLayer(l)) {
                if (!l->group[0] || !SameName(l->group, name)) continue;
                if (*out) {
                    *state = k;
                    if (byGroup) *byGroup = 1;
                    return ERR_NONE;
                }
                if (k == *state) *out = l;
                ++k;
            }
            if (*out) {
                if (byGroup) *byGroup = 1;
                *state = -1;
                return ERR_NONE;
            }
            // Also reached when the group has shrunk between calls and no longer has a member
            // numbered *state.
            kernel::SetErrorArg(name);
            return ERR_FINDLAYER;
        }
    } else {
        *state = -1;
    }
    tbLayer* layer = GetLayerByIndex(bgpic, position);
    if (!layer) {
        *out = nullptr;
        return ERR_LAYERRANGE;
    }
    *out = layer;
    if (byGroup) *byGroup = 0;
    return ERR_NONE;
}

// The checks and the allocation come before the layer is touched, so on an error it keeps its
// present name.
ErrorCode AssignLayerName(tbLayer* layer, const char* name) {
    const size_t length = std::strlen(name);
    if (length > kMaxLayerName) return ERR_NAMETOOLONG;
    image::BGPicNode* bg = CurrentBGPic();
    // The layer itself is exempt, so giving it its own name again, perhaps in other case, is
    // allowed.
    if (tbLayer* named = IndexedLayerByName(bg, name, nullptr); named && named != layer) return ERR_NAMEUSED;
    // A layer named like another layer's group would hide that group from NextSelectedLayer, which
    // tries layer names first.
    if (IndexedPictureHasGroups(bg))
        for (tbLayer* l = FirstLayer(bg); l; l = NextLayer(l))
            if (l != layer && l->group[0] && SameName(l->group, name)) return ERR_NAMEUSED;
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) return ERR_MEM;
    std::memcpy(copy, name, length + 1);
    layer->name = copy;
    NoteLayerNamed(layer);
    return ERR_NONE;
}

// The value is reduced to 0 or 1 before comparing, so passing 5 to an active layer changes
// nothing. The early return matters because the note carries +1 or -1 and must be sent once per
// real change.
void SetLayerEffectActive(tbLayer* layer, int32_t on) {
    const int32_t value = on ? 1 : 0;
    if (layer->effectActive == value) return;
    layer->effectActive = value;
    NoteLayerEffect(layer, value ? 1 : -1);
}

// Position 1 means the front and 0 the end of the list. Returns 1 if the layer was relinked and 0
// if it was already in place.
int32_t MoveLayerInList(tbLayer* layer, int32_t position) {
    // The list that holds the layer, its place and its length: from the
    // index when it knows the layer, else by walking the list.
    kernel::ListHead* list = nullptr;
    int32_t current = 1, count = 0;
    image::BGPicNode* bg = IndexedPictureOf(layer);
    if (bg) current = IndexedLayerPosition(bg, layer);
    if (bg && current > 0) {
        list = &bg->layers;
        count = IndexedLayerCount(bg);
    } else {
        bg = nullptr;
        // Going back until there is no predecessor arrives at the list header itself, whose start
        // is laid out like a node; hence the cast.
        kernel::ListNode* n = &layer->node;
        while (n->pred) n = n->pred;
        list = reinterpret_cast<kernel::ListHead*>(n);
        current = 1;
        for (kernel::ListNode* p = list->Head(); p != &layer->node; p = p->succ) ++current;
        for (kernel::ListNode* p = list->Head(); p->succ; p = p->succ) ++count;
    }
    auto moved = [layer] {
        NoteLayerMoved(layer);
        return 1;
    };
    if (position == 1) {
        if (current == 1) return 0;
        kernel::ListRemove(&layer->node);
        kernel::ListAddHead(list, &layer->node);
        return moved();
    }
    if (position == 0) {
        if (current == count) return 0;
        kernel::ListRemove(&layer->node);
        kernel::ListAddTail(list, &layer->node);
        return moved();
    }
    // Moving a layer to its own position is no move (the target would be the
    // unlinked layer itself).
    if (position == current) return 0;
    // Out-of-range positions, negative ones included, put the layer last: 9 in a list of four acts
    // like 4.
    if (position < 1 || position > count) {
        kernel::ListRemove(&layer->node);
        kernel::ListAddTail(list, &layer->node);
        return moved();
    }
    // The target has to be found while the layer is still linked, since unlinking it shifts the
    // positions behind it.
    kernel::ListNode* target = nullptr;
    if (bg) {
        target = &IndexedLayerAt(bg, position)->node;
    } else {
        target = list->Head();
        for (int32_t i = 1; i < position && target->succ; ++i) target = target->succ;
    }
    kernel::ListRemove(&layer->node);
    // Going towards the end, the layer belongs after the target; going towards the front, before
    // it, that is after the target's predecessor. In A B C D, moving B to 3 gives A C B D, and
    // moving D to 2 gives A D B C.
    if (position > current)
        kernel::ListInsert(list, &layer->node, target);
    else
        kernel::ListInsert(list, &layer->node, target->pred->pred ? target->pred : nullptr);
    return moved();
}

// Copies the look of a layer: shadow, border, visibility, transparency and filters. Name, group,
// source and frames stay as they are.
void CopyLayerStyleFields(tbLayer* to, const tbLayer* from) {
    NoteLayerAreaChanged(to);
    to->shadowOn = from->shadowOn;
    to->shadowColor = from->shadowColor;
    to->shadowSize = from->shadowSize;
    to->shadowDir = from->shadowDir;
    to->shadowRadius = from->shadowRadius;
    to->shadowSigma = from->shadowSigma;
    to->shadowFade = from->shadowFade;
    to->borderOn = from->borderOn;
    to->borderColor = from->borderColor;
    to->borderSize = from->borderSize;
    to->borderFade = from->borderFade;
    to->hidden = from->hidden;
    to->transparency = from->transparency;
    // This flag is derived from the filter slots, so it has to travel together with them.
    to->geometryFilters = from->geometryFilters;
    std::memcpy(to->filters, from->filters, sizeof to->filters);
}

// The output type is tested before layersOn, so drawing into a brush, mask or alpha channel
// reports that specific error rather than ERR_NOLAYERS.
ErrorCode CheckLayerOutput() {
    const display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_NOLAYERS;
    if (d->output.outputType == display::kOutputBrush) {
        const image::BGPicNode* bgpic = CurrentBGPic();
        return bgpic && bgpic->selectionType == kernel::OBJ_ANIM ? ERR_SELECTANIM : ERR_SELECTBRUSH;
    }
    if (d->output.outputType == display::kOutputMask) return ERR_SELECTMASK;
    if (d->output.outputType == display::kOutputAlpha) return ERR_SELECTALPHACHANNEL;
    if (!d->output.layersOn) return ERR_NOLAYERS;
    return ERR_NONE;
}

ErrorCode CheckLayerPosition(int32_t position) {
    if (ErrorCode err = CheckLayerOutput()) return err;
    if (position < 1 || position > CountLayers(CurrentBGPic())) return ERR_LAYERRANGE;
    return ERR_NONE;
}

// Does nothing if layers are already on. Otherwise each conflicting state is refused with its own
// error, and the flag is set only after all the checks pass.
ErrorCode EnableDisplayLayers(display::DisplayRecord* display) {
    if (display->output.layersOn) return ERR_NONE;
    if (display::DisplayHasAsyncDraws(display)) return ERR_LAYERSWITCH;
    if (display->output.doubleBuffer || display->output.doubleBufferSuspended) return ERR_ENDDOUBLEBUFFER;
    if (display->output.outputType != display::kOutputDisplay) return ERR_LAYERSON;
    if (display->bgpic && display->bgpic->onScreenSprites) return ERR_NOSPRITES;
    display->output.layersOn = 1;
    return ERR_NONE;
}

// The new layer is in no list and has no index entry yet; linking it is up to the caller.
tbLayer* NewLayer(uint32_t type, const ObjectID& source) {
    auto* layer = new (std::nothrow) tbLayer;
    if (!layer) return nullptr;
    layer->node = kernel::ListNode{nullptr, nullptr};
    layer->type = type;
    layer->source = source;
    layer->origin = source;
    return layer;
}

LayerFrame* NewLayerFrame() { return new (std::nothrow) LayerFrame; }

void FreeFramePlanes(LayerFrame* f) {
    gfx::FreeColorBitmap(f->bitmap);
    gfx::FreeMask(f->mask);
    gfx::FreeAlphaChannel(f->alpha);
    gfx::FreeColorBitmap(f->workBitmap);
    gfx::FreeMask(f->workMask);
    gfx::FreeAlphaChannel(f->workAlpha);
    gfx::FreeColorBitmap(f->fxBitmap);
    gfx::FreeMask(f->fxMask);
    gfx::FreeAlphaChannel(f->fxAlpha);
    gfx::FreeColorBitmap(f->borderBitmap);
    gfx::FreeMask(f->borderMask);
    gfx::FreeAlphaChannel(f->borderAlpha);
    gfx::FreeAlphaChannel(f->shadowAlpha);
    f->bitmap = f->mask = f->alpha = nullptr;
    f->workBitmap = f->workMask = f->workAlpha = nullptr;
    f->fxBitmap = f->fxMask = f->fxAlpha = nullptr;
    f->borderBitmap = f->borderMask = f->borderAlpha = nullptr;
    f->shadowAlpha = nullptr;
    // Only a private clip region belongs to the frame. A shared one is merely dropped, as freeing
    // it would pull it from under its other users.
    if (f->clipRegionPrivate && f->clipRegion) {
        display::FreePrivateClipRegion(f->clipRegion);
    }
    f->clipRegion = nullptr;
    f->clipRegionPrivate = 0;
}

void FreeLayerFrame(LayerFrame* frame) {
    if (!frame) return;
    FreeFramePlanes(frame);
    if (frame->variant && frame->freeVariant) frame->freeVariant(frame->variant);
    delete frame;
}

void FreeLayerFrames(tbLayer* layer) {
    LayerFrame* original = layer->original;
    LayerFrame* current = layer->current;
    LayerFrame* shown = layer->shown;
    // The three pointers may name the same frame, so each distinct frame is freed just once. If
    // shown equals current but not original, shown is skipped here and released as current on the
    // next line.
    if (shown != current && shown != original) FreeLayerFrame(shown);
    if (current != original) FreeLayerFrame(current);
    FreeLayerFrame(original);
    layer->original = layer->current = layer->shown = nullptr;
}

// Does not unlink the layer. Take it out of its list first, as DestroyLayerList does, or its
// neighbours keep pointers to freed memory.
void DestroyLayer(tbLayer* layer) {
    FreeLayerFrames(layer);
    std::free(layer->name);
    layer->name = nullptr;
    kernel::ReleaseObjectData(layer->objectData);
    layer->objectData = nullptr;
    delete layer;
}

void DestroyLayerList(image::BGPicNode* bgpic) {
    while (kernel::ListNode* node = kernel::ListRemHead(&bgpic->layers)) DestroyLayer(LayerFromNode(node));
    ForgetLayerIndex(bgpic);
}

}  // namespace tb::layers
