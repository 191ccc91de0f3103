/*
 * Keeps the process-wide list of sprites and shows them on background pictures through a doubly
 * linked list of entries per picture. A sprite owns frames, holds raw pixels until
 * RealizeSpriteFrames can convert them, or is a link sprite that finds its frames in its members.
 * Entries are also indexed by sprite, in the node, and by picture, in a map of tails; list and
 * indexes must change together. Two counters spare the common paths a walk and have to follow each
 * change of the list. Freeing a sprite hides it everywhere first.
 */
#include "scene/sprites/sprite.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "common/checked.h"
#include "common/slab_pool.h"
#include "gfx/blit.h"
#include "gfx/raster/geometry.h"
#include "scene/pictures/onscreen_sprite.h"
#include "scene/layers/shown_objects.h"
#include "common/error_codes.h"
#include "kernel/script_data.h"
#include "scene/layers/collision.h"

namespace tb::layers {

// The nothrow form serves AddSprite and AddPendingSprite, which test for null and report ERR_MEM.
void* SpriteNode::operator new(size_t size, const std::nothrow_t&) noexcept {
    return common::NewPooledRecord<SpriteNode>(size);
}

void* SpriteNode::operator new(size_t size) { return common::NewPooledRecordOrThrow<SpriteNode>(size); }

// Returns the block to the slab pool, so a node must have been made by one of the operators above.
void SpriteNode::operator delete(void* node) noexcept { common::SlabPool::FreeBlock(node); }

namespace {

// The sprites, what their list holds, and each picture's last on-screen entry.
struct SpriteList {
    SpriteNode* list = nullptr;
    size_t linkSprites = 0;     // how many link sprites the list holds
    size_t pendingSprites = 0;  // how many sprites still hold pixels, not frames
    // The on-screen entries without walking the lists: each picture's last
    // entry here, and each sprite's entries in its own node.
    std::unordered_map<const image::BGPicNode*, image::OnScreenSprite*> tails;
};
// One per process: sprites are the script's objects, shown on any display.
SpriteList gSprites;


// The result can be null for an entry without a sprite, which UnindexEntry and FreeEntry check.
SpriteNode* NodeOf(const image::OnScreenSprite* e) { return static_cast<SpriteNode*>(e->sprite); }

// May throw std::bad_alloc (a sprite on a second picture, or a new picture).
void IndexEntry(image::BGPicNode* bgpic, image::OnScreenSprite* e) {
    // The two steps that can throw, making the map slot and growing shownMore, come before the
    // tail is stored. After a failure the slot holds the former tail, or null for a new picture,
    // which ShowSprite reads as an empty list.
    SpriteNode* node = NodeOf(e);
    image::OnScreenSprite*& tail = gSprites.tails[bgpic];
    if (!node->shownFirst.bgpic)
        node->shownFirst = {bgpic, e};
    else
        node->shownMore.push_back({bgpic, e});
    tail = e;
}

void UnindexEntry(image::BGPicNode* bgpic, const image::OnScreenSprite* e) {
    // If the entry was the picture's last, its predecessor becomes the tail. A picture without
    // entries has no slot, so the map doesn't keep pointers to pictures that show nothing.
    if (auto t = gSprites.tails.find(bgpic); t != gSprites.tails.end() && t->second == e) {
        if (e->prev)
            t->second = e->prev;
        else
            gSprites.tails.erase(t);
    }
    SpriteNode* node = NodeOf(e);
    if (!node) return;
    if (node->shownFirst.bgpic == bgpic && node->shownFirst.entry == e) {
        if (node->shownMore.empty()) {
            node->shownFirst = {};
        } else {
            // Moves the last further place into the gap. shownFirst must be filled as long as the
            // sprite is shown anywhere, because IsSpriteOnScreen and RemoveFromEveryPicture look
            // only there.
            node->shownFirst = node->shownMore.back();
            node->shownMore.pop_back();
        }
        return;
    }
    for (auto it = node->shownMore.begin(); it != node->shownMore.end(); ++it) {
        if (it->bgpic == bgpic && it->entry == e) {
            *it = node->shownMore.back();
            // The last place has taken the slot of the removed one, so nothing is shifted; the
            // order of places carries no meaning.
            node->shownMore.pop_back();
            return;
        }
    }
}

// An entry taken out of its picture's list: the node's own one is free
// again, any other is deleted.
void FreeEntry(image::OnScreenSprite* e) {
    // ownEntry is a part of the node and must never be passed to delete.
    SpriteNode* node = NodeOf(e);
    if (node && e == &node->ownEntry) node->ownEntryUsed = false;
    else delete e;
}

// The kernel's list functions work on object headers, so header has to stay the first member of
// SpriteNode for this cast and the ones back to hold.
kernel::ObjectHeader** ListHead() { return reinterpret_cast<kernel::ObjectHeader**>(&gSprites.list); }

bool IsHidden(const kernel::ObjectHeader* object) {
    return reinterpret_cast<const SpriteNode*>(object)->hidden != 0;
}

// The handles are not released by a destructor. Resetting the frame afterwards keeps a second call
// from freeing them again.
void FreeFrame(SpriteFrame* f) {
    gfx::FreeColorBitmap(f->bitmap);
    gfx::FreeMask(f->mask);
    gfx::FreeAlphaChannel(f->alpha);
    *f = SpriteFrame{};
}

image::OnScreenSprite** ListOf(image::BGPicNode* bgpic) {
    return reinterpret_cast<image::OnScreenSprite**>(&bgpic->onScreenSprites);
}

// Edges that only touch don't overlap: with ax 0, aw 10 and bx 10 the test 10 < 0 + 10 fails. The
// sums are made in 64 bits, so positions near the int32 limits can't overflow.
bool Overlap(int32_t ax, int32_t ay, int32_t aw, int32_t ah, int32_t bx, int32_t by, int32_t bw, int32_t bh) {
    return int64_t{ax} < int64_t{bx} + bw && int64_t{bx} < int64_t{ax} + aw && int64_t{ay} < int64_t{by} + bh &&
           int64_t{by} < int64_t{ay} + ah;
}

// Takes the entries of a sprite off every picture that shows it, redrawing
// each place.
void RemoveFromEveryPicture(const SpriteNode* node, const SpriteRedraw& redraw) {
    // Each hide takes one entry out of the node's places (a picture shows a
    // sprite at most once).
    while (node->shownFirst.bgpic)
        if (!HideSprite(node->shownFirst.bgpic, node, redraw)) break;
}

// Uses std::free, so the buffers given to AddPendingSprite must come from malloc or its relatives.
void FreePendingPixels(SpriteNode* node) {
    for (uint32_t* p : node->pendingPixels) std::free(p);
    node->pendingPixels.clear();
    node->pendingAlpha.clear();
}

void DestroyNode(SpriteNode* node) {
    // Has to run before FreePendingPixels, since a non-empty pendingPixels is what marks the
    // sprite as counted.
    if (!node->pendingPixels.empty()) --gSprites.pendingSprites;
    FreeSpriteFrames(&node->frames);
    FreePendingPixels(node);
    kernel::ReleaseObjectData(node->header.data);
    node->header.data = nullptr;
    delete node;
}

// Takes a sprite off every picture and frees it, unless a layer shows it:
// then the layers name it by its address and it stays, hidden, out of the
// script's reach. (Sprites get no private copy when a layer shows one that
// is modified: their lookup for modification makes none.)
void Release(SpriteNode* node, const SpriteRedraw& redraw) {
    // The entries point at the node, and one of them may lie inside it, so they must be gone
    // before the node is freed or hidden.
    RemoveFromEveryPicture(node, redraw);
    // Taken before the node is renumbered, because the layers are still looked up by the old
    // identity.
    const ObjectID own{node->header.id, node->header.handle};
    if (layers::IsObjectInUseByLayer(kernel::OBJ_SPRITE, &own, nullptr, nullptr, nullptr)) {
        layers::RepointLayers(kernel::OBJ_SPRITE, &own, node);
        // The node stays in the list with its frames and remains in the link count if it is a
        // link; only its number goes, and the hidden flag makes lookups pass over it.
        kernel::RenumberObject(ListHead(), &node->header, 0);
        node->hidden = 1;
        return;
    }
    kernel::UnlinkObject(ListHead(), &node->header);
    if (node->IsLink()) --gSprites.linkSprites;
    DestroyNode(node);
}

}  // namespace

void FreeSpriteFrames(std::vector<SpriteFrame>* frames) {
    for (SpriteFrame& f : *frames) FreeFrame(&f);
    frames->clear();
}

// The list also holds hidden sprites that only layers still use, so a walk has to check the flag
// if they matter.
SpriteNode* FirstSprite() { return gSprites.list; }

ErrorCode RegisterSpriteList() { return kernel::RegisterObjectList(ListHead()); }

ErrorCode FindSprite(const ObjectID* id, SpriteNode** out, uint32_t flags) {
    kernel::ObjectHeader* found = nullptr;
    if (ErrorCode err = kernel::FindObjectInList(ListHead(), kernel::OBJ_SPRITE, id, flags, ERR_FINDSPRITE, IsHidden,
                                                 &found))
        return err;
    SpriteNode* node = reinterpret_cast<SpriteNode*>(found);
    // Converts all waiting sprites, not just the one found, so an error from any of them fails
    // this lookup too. *out is written only on success.
    if (ErrorCode err = RealizeSpriteFrames()) return err;
    if (flags & kernel::LOOKUP_MODIFY) {
        // A sprite in use may be looked up for reading but not for modification.
        if (node->useCount > 0) return ERR_LOCKEDOBJ;
    }
    *out = node;
    return ERR_NONE;
}

// A non-empty members list makes a link sprite, and frames is then ignored. Otherwise the frames
// are moved in, but only once nothing can fail any more, so after an error they still belong to
// the caller.
ErrorCode AddSprite(ObjectID* id, int32_t width, int32_t height, std::vector<SpriteFrame>* frames,
                    std::vector<SpriteNode*> members, uint32_t transparentColor, SpriteNode** out) {
    if (width < 1 || height < 1) return ERR_WRONGUSAGE;
    int64_t count = 0;
    if (members.empty()) {
        if (!frames || frames->empty()) return ERR_WRONGUSAGE;
        count = int64_t(frames->size());
    } else {
        // The sum is kept in 64 bits and checked below, because frameCount is an int32_t.
        for (const SpriteNode* m : members) count += m->frameCount;
    }
    if (count > INT32_MAX) return ERR_WRONGUSAGE;
    SpriteNode* node = new (std::nothrow) SpriteNode;
    if (!node) return ERR_MEM;
    kernel::SetObjectIdentity(&node->header, kernel::OBJ_SPRITE, id->id);
    // A sprite with id 0 has no number and is named by its address, which the caller gets back in
    // id->handle.
    if (id->id == 0) id->handle = node;
    node->width = width;
    node->height = height;
    node->frameCount = int32_t(count);
    node->transparentColor = transparentColor;
    node->members = std::move(members);
    // Tests the node's members, since the parameter has just been moved from.
    if (frames && node->members.empty()) node->frames = std::move(*frames);
    kernel::LinkObject(ListHead(), &node->header);
    if (node->IsLink()) ++gSprites.linkSprites;
    if (out) *out = node;
    return ERR_NONE;
}

// Registers a sprite whose ARGB buffers are converted later. The buffers change owner only on
// success; after an error the caller still has to free them.
ErrorCode AddPendingSprite(ObjectID* id, int32_t width, int32_t height, std::vector<uint32_t*>* pixels,
                           std::vector<uint8_t> withAlpha, uint32_t transparentColor, SpriteNode** out) {
    if (width < 1 || height < 1 || !pixels || pixels->empty() || pixels->size() > size_t(INT32_MAX))
        return ERR_WRONGUSAGE;
    for (const uint32_t* p : *pixels)
        if (!p) return ERR_WRONGUSAGE;
    try {
        // Gives each frame exactly one alpha flag, missing ones being 0, so that
        // RealizeSpriteFrames can index both vectors alike.
        withAlpha.resize(pixels->size(), 0);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    SpriteNode* node = new (std::nothrow) SpriteNode;
    if (!node) return ERR_MEM;
    kernel::SetObjectIdentity(&node->header, kernel::OBJ_SPRITE, id->id);
    if (id->id == 0) id->handle = node;
    node->width = width;
    node->height = height;
    node->frameCount = int32_t(pixels->size());
    node->transparentColor = transparentColor;
    node->pendingPixels = std::move(*pixels);
    // The state of a moved-from vector isn't specified in general. Clearing it makes sure that the
    // caller finds no buffers to free a second time.
    pixels->clear();
    node->pendingAlpha = std::move(withAlpha);
    kernel::LinkObject(ListHead(), &node->header);
    ++gSprites.pendingSprites;
    if (out) *out = node;
    return ERR_NONE;
}

ErrorCode RealizeSpriteFrames() {
    // Every lookup comes here: with no sprite waiting, nothing is walked.
    if (gSprites.pendingSprites == 0 || gfx::GetDefaultPixelFormat() == gfx::kPixelFormatUnset) return ERR_NONE;
    for (SpriteNode* node = gSprites.list; node && gSprites.pendingSprites > 0; node = node->Next()) {
        if (node->pendingPixels.empty()) continue;
        // Frames are collected aside for each sprite. If one fails, this sprite keeps its pixels
        // and is tried again at the next call, while sprites already converted stay so.
        std::vector<SpriteFrame> made;
        try {
            // With the space reserved, push_back below can't throw and lose the handles of a
            // finished frame.
            made.reserve(node->pendingPixels.size());
        } catch (const std::bad_alloc&) {
            return ERR_MEM;
        }
        // All bits set means no transparent colour, which BitmapFromARGB takes as -1. The wider
        // type keeps that apart from real colours.
        const int64_t key = node->transparentColor == 0xFFFFFFFFu ? -1 : int64_t(node->transparentColor);
        for (size_t i = 0; i < node->pendingPixels.size(); ++i) {
            const uint32_t* px = node->pendingPixels[i];
            const bool withAlpha = node->pendingAlpha[i] != 0;
            SpriteFrame f;
            // A frame with an alpha channel gets its transparency from there, so the colour key is
            // switched off for it.
            if (ErrorCode err = gfx::BitmapFromARGB(px, withAlpha ? -1 : key, node->width, node->height,
                                                    uint32_t(node->width), false, 0, 0, &f.bitmap, &f.mask, nullptr)) {
                FreeSpriteFrames(&made);
                return err;
            }
            if (withAlpha) {
                f.alpha = gfx::AlphaChannelFromARGB(px, node->width, node->height, uint32_t(node->width));
                if (!f.alpha) {
                    FreeFrame(&f);
                    FreeSpriteFrames(&made);
                    return ERR_ALLOCALPHA;
                }
            }
            made.push_back(f);
        }
        // Emptying pendingPixels and lowering the counter belong together; RealizeSpriteFrames and
        // DestroyNode rely on both agreeing.
        FreePendingPixels(node);
        --gSprites.pendingSprites;
        node->frames = std::move(made);
    }
    return ERR_NONE;
}

// The index counts from 0. The frame handed out is a copy of the handles, which stay the sprite's
// property and must not be freed. A sprite still waiting for conversion has no frames and gives
// false.
bool GetSpriteFrame(const SpriteNode* node, int32_t index, SpriteFrame* out) {
    if (index < 0) return false;
    if (!node->IsLink()) {
        if (size_t(index) >= node->frames.size()) return false;
        *out = node->frames[size_t(index)];
        return true;
    }
    // Walks the members as if their frames were joined. With members of 3 and 2 frames, index 4
    // skips the first and becomes 4 - 3 = 1, the second frame of the second member. A member may
    // be a link sprite itself.
    for (const SpriteNode* m : node->members) {
        if (index < m->frameCount) return GetSpriteFrame(m, index, out);
        index -= m->frameCount;
    }
    return false;
}

bool IsSpriteMember(const SpriteNode* node) {
    // Without link sprites no member list has entries, which saves the walk.
    if (gSprites.linkSprites == 0) return false;
    for (const SpriteNode* s = gSprites.list; s; s = s->Next())
        if (std::find(s->members.begin(), s->members.end(), node) != s->members.end()) return true;
    return false;
}

bool IsSpriteOnScreen(const SpriteNode* node) { return node->shownFirst.bgpic != nullptr; }

image::OnScreenSprite* FindOnScreenEntry(image::BGPicNode* bgpic, const SpriteNode* node) {
    if (!bgpic || !node) return nullptr;
    // Most sprites need no more than this place; either way the picture's own list isn't walked.
    if (node->shownFirst.bgpic == bgpic) return node->shownFirst.entry;
    for (const SpriteShownOn& s : node->shownMore)
        if (s.bgpic == bgpic) return s.entry;
    return nullptr;
}

int32_t CountOnScreenSprites(const image::BGPicNode* bgpic) {
    int32_t n = 0;
    for (const image::OnScreenSprite* e = image::FirstOnScreenSprite(bgpic); e; e = e->next) ++n;
    return n;
}

// Empties a picture's list without redrawing anything. The sprites stay registered and can be
// shown again.
void ClearOnScreenSprites(image::BGPicNode* bgpic) {
    if (!bgpic) return;
    image::OnScreenSprite* e = image::FirstOnScreenSprite(bgpic);
    bgpic->onScreenSprites = nullptr;
    while (e) {
        // Read before FreeEntry, which may delete the entry.
        image::OnScreenSprite* next = e->next;
        UnindexEntry(bgpic, e);
        FreeEntry(e);
        e = next;
    }
    // Entries go from front to back, so unindexing the last of several makes its already released
    // predecessor the tail. Dropping the slot removes that pointer.
    gSprites.tails.erase(bgpic);
}

// Shows a sprite or moves one already shown on this picture. Frames count from 1; frame 0 means
// the next one for a shown sprite and the first for a new one.
ErrorCode ShowSprite(image::BGPicNode* bgpic, SpriteNode* node, int32_t x, int32_t y, int32_t frame,
                     display::ClipRegion* clip, const SpriteRedraw& redraw) {
    if (!bgpic) return ERR_WRONGUSAGE;
    if (frame < 0 || frame > node->frameCount) return ERR_ANIMFRAME;
    image::OnScreenSprite* e = FindOnScreenEntry(bgpic, node);
    if (e) {
        // After the last frame it starts over: with three frames, 2 is followed by 3 and 3 by 1.
        if (frame == 0) frame = e->frame >= node->frameCount ? 1 : e->frame + 1;
        if (frame == e->frame && x == e->x && y == e->y) return ERR_NONE;
        // The old rectangle is saved before the entry changes, because the place the sprite leaves
        // must be redrawn too.
        const int32_t ox = e->x, oy = e->y, ow = e->width, oh = e->height;
        e->x = x;
        e->y = y;
        e->frame = frame;
        e->width = node->width;
        e->height = node->height;
        // Overlapping places are redrawn once as their common rectangle. A 10 by 10 sprite moved
        // from 0,0 to 5,0 gives one redraw of 15 by 10 at 0,0; places apart get one redraw each.
        if (Overlap(ox, oy, ow, oh, x, y, e->width, e->height)) {
            const int64_t x1 = std::min<int64_t>(ox, x), y1 = std::min<int64_t>(oy, y);
            const int64_t x2 = std::max<int64_t>(int64_t{ox} + ow, int64_t{x} + e->width);
            const int64_t y2 = std::max<int64_t>(int64_t{oy} + oh, int64_t{y} + e->height);
            // Two far corners can lie further apart than an int32_t holds, so the size is limited.
            redraw(bgpic, int32_t(x1), int32_t(y1), int32_t(std::min<int64_t>(x2 - x1, INT32_MAX)),
                   int32_t(std::min<int64_t>(y2 - y1, INT32_MAX)));
        } else {
            redraw(bgpic, ox, oy, ow, oh);
            redraw(bgpic, x, y, e->width, e->height);
        }
        return ERR_NONE;
    }
    image::OnScreenSprite* entry = nullptr;
    // The entry inside the node serves one picture without an allocation; further pictures get
    // entries of their own. It is reset first because it may hold the links of an earlier showing.
    if (!node->ownEntryUsed) {
        node->ownEntry = image::OnScreenSprite{};
        node->ownEntryUsed = true;
        entry = &node->ownEntry;
    } else {
        entry = new (std::nothrow) image::OnScreenSprite;
        if (!entry) return ERR_MEM;
    }
    entry->spriteId = ObjectID{node->header.id, node->header.handle};
    entry->x = x;
    entry->y = y;
    entry->width = node->width;
    entry->height = node->height;
    entry->frame = frame == 0 ? 1 : frame;
    entry->sprite = node;
    entry->clipRegion = clip;
    try {
        // The old tail must be read before IndexEntry replaces it with the new entry.
        auto pit = gSprites.tails.find(bgpic);
        image::OnScreenSprite* tail = pit == gSprites.tails.end() ? nullptr : pit->second;
        // The only steps that can throw come before the picture's list is touched, so the handler
        // below has no links to undo.
        IndexEntry(bgpic, entry);
        entry->prev = tail;
        if (tail) tail->next = entry;
        else *ListOf(bgpic) = entry;
    } catch (const std::bad_alloc&) {
        UnindexEntry(bgpic, entry);
        FreeEntry(entry);
        return ERR_MEM;
    }
    redraw(bgpic, x, y, entry->width, entry->height);
    return ERR_NONE;
}

bool HideSprite(image::BGPicNode* bgpic, const SpriteNode* node, const SpriteRedraw& redraw) {
    image::OnScreenSprite* e = FindOnScreenEntry(bgpic, node);
    if (!e) return false;
    // Runs while e->prev is intact, since that entry may become the new tail.
    UnindexEntry(bgpic, e);
    if (e->prev) e->prev->next = e->next;
    else *ListOf(bgpic) = e->next;
    if (e->next) e->next->prev = e->prev;
    // Happens after unlinking, so the redraw no longer finds the sprite in the list, and before
    // FreeEntry, since it reads the entry's rectangle. An empty redraw is allowed and just skips
    // the drawing.
    if (redraw) redraw(bgpic, e->x, e->y, e->width, e->height);
    FreeEntry(e);
    return true;
}

// Also frees the link sprites that have this one as a member. All locks are checked before
// anything is released, so ERR_LOCKEDOBJ leaves every sprite as it was.
ErrorCode FreeSprite(SpriteNode* node, const SpriteRedraw& redraw) {
    if (node->useCount > 0) return ERR_LOCKEDOBJ;
    // The link sprites that go with it must be free to go too.
    std::vector<SpriteNode*> links;
    if (!node->IsLink() && gSprites.linkSprites > 0) {
        for (SpriteNode* s = gSprites.list; s; s = s->Next()) {
            if (std::find(s->members.begin(), s->members.end(), node) == s->members.end()) continue;
            if (s->useCount > 0) return ERR_LOCKEDOBJ;
            links.push_back(s);
        }
    }
    // Links go first because their member lists point at the node.
    for (SpriteNode* s : links) Release(s, redraw);
    Release(node, redraw);
    return ERR_NONE;
}

void FreeAllSprites() {
    // Has to come before the nodes are destroyed: unindexing an entry writes to its node, and a
    // node's own entry is part of it.
    for (image::BGPicNode* bg = image::FirstBGPic(); bg; bg = bg->Next()) ClearOnScreenSprites(bg);
    gSprites.tails.clear();
    while (gSprites.list) {
        SpriteNode* node = gSprites.list;
        // The head moves on before the node is destroyed, so the list never starts with a freed
        // node. Neither locks nor layers are asked here.
        gSprites.list = node->Next();
        node->header.next = nullptr;
        DestroyNode(node);
    }
    gSprites.linkSprites = 0;
    gSprites.pendingSprites = 0;
    kernel::ForgetObjectList(ListHead());
}

ErrorCode FlipSpriteFrames(SpriteNode* node, int32_t mode) {
    if (!node->pendingPixels.empty()) return ERR_BITMAP;
    for (SpriteFrame& f : node->frames) {
        // Bitmap, mask and alpha channel are turned together so that they keep matching. Mode 0 is
        // passed as 0 and any other value as 1.
        if (ErrorCode err = gfx::FlipImage(f.bitmap, f.mask, f.alpha, node->width, node->height, mode == 0 ? 0u : 1u))
            return err;
    }
    return ERR_NONE;
}

ErrorCode ScaleSpriteFrames(SpriteNode* node, int32_t width, int32_t height, int32_t smooth) {
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    if (width == node->width && height == node->height) return ERR_NONE;
    if (!node->pendingPixels.empty()) return ERR_BITMAP;
    // All scaled frames are made aside first. Only when the last one has succeeded are the old
    // ones freed, so an error leaves frames and size unchanged.
    std::vector<SpriteFrame> scaled;
    scaled.reserve(node->frames.size());
    for (const SpriteFrame& f : node->frames) {
        SpriteFrame n;
        if (ErrorCode err = gfx::ScaleImage({.bitmap = f.bitmap, .mask = f.mask, .alpha = f.alpha, .width = node->width,
                                             .height = node->height, .newWidth = width, .newHeight = height,
                                             .smooth = uint32_t(smooth), .outBitmap = &n.bitmap,
                                             .outMask = f.mask ? &n.mask : nullptr,
                                             .outAlpha = f.alpha ? &n.alpha : nullptr})) {
            FreeSpriteFrames(&scaled);
            return err;
        }
        scaled.push_back(n);
    }
    FreeSpriteFrames(&node->frames);
    node->frames = std::move(scaled);
    node->width = width;
    node->height = height;
    return ERR_NONE;
}

// Makes independent copies that belong to the caller. *out is assigned only after all have
// succeeded.
ErrorCode CopySpriteFrames(const SpriteNode* node, std::vector<SpriteFrame>* out) {
    if (!node->pendingPixels.empty()) return ERR_BITMAP;
    std::vector<SpriteFrame> copies;
    copies.reserve(node->frames.size());
    for (const SpriteFrame& f : node->frames) {
        SpriteFrame n;
        if (ErrorCode err = gfx::CopyImageRect({.bitmap = f.bitmap, .mask = f.mask, .alpha = f.alpha,
                                                .width = node->width, .height = node->height,
                                                .outBitmap = &n.bitmap, .outMask = f.mask ? &n.mask : nullptr,
                                                .outAlpha = f.alpha ? &n.alpha : nullptr})) {
            FreeSpriteFrames(&copies);
            return err;
        }
        copies.push_back(n);
    }
    *out = std::move(copies);
    return ERR_NONE;
}

ErrorCode CutSpriteFrames(const SpriteFrameCut& cut, std::vector<SpriteFrame>* out) {
    gfx::BitmapHandle *bitmap = cut.bitmap, *mask = cut.mask, *alpha = cut.alpha;
    const int32_t frameWidth = cut.frameWidth, frameHeight = cut.frameHeight, count = cut.count;
    const int32_t x = cut.x, y = cut.y;
    int32_t perRow = cut.perRow;
    if (!bitmap) return ERR_WRONGUSAGE;
    // A missing row length puts all frames into one row. The check of count on the next line also
    // keeps perRow above zero for the division below.
    if (perRow < 1) perRow = count;
    if (frameWidth < 1 || frameHeight < 1 || count < 1) return ERR_WRONGUSAGE;
    if (x < 0 || y < 0) return ERR_NEGCOORDS;
    // Rounds up so that a partly filled last row counts: 7 frames at 3 per row give (7 + 2) / 3 =
    // 3 rows.
    const int64_t rows = (int64_t{count} + perRow - 1) / perRow;
    // The full grid must fit into the image, including cells of the last row that no frame uses.
    // The 64-bit products can't wrap past the check.
    if (int64_t{x} + int64_t{perRow} * frameWidth > cut.imageWidth ||
        int64_t{y} + rows * frameHeight > cut.imageHeight)
        return ERR_BRUSHSIZE;
    std::vector<SpriteFrame> frames;
    frames.reserve(size_t(count));
    for (int32_t k = 0; k < count; ++k) {
        // Frames are taken row by row. With 3 per row and 32 by 32 frames, k = 4 is column 1 of
        // row 1 and starts at x + 32, y + 32.
        const int32_t fx = x + (k % perRow) * frameWidth, fy = y + (k / perRow) * frameHeight;
        SpriteFrame n;
        if (ErrorCode err = gfx::CopyImageRect({.bitmap = bitmap, .mask = mask, .alpha = alpha, .x = fx, .y = fy,
                                                .width = frameWidth, .height = frameHeight, .outBitmap = &n.bitmap,
                                                .outMask = mask ? &n.mask : nullptr,
                                                .outAlpha = alpha ? &n.alpha : nullptr})) {
            FreeSpriteFrames(&frames);
            return err;
        }
        frames.push_back(n);
    }
    *out = std::move(frames);
    return ERR_NONE;
}

// The rectangle of an on-screen sprite with the mask and alpha channel of
// the frame it shows, cut by the clip region it was shown with.
ErrorCode OnScreenSpriteShape(const image::OnScreenSprite* entry, CollisionShape* out) {
    const auto* node = static_cast<const SpriteNode*>(entry->sprite);
    SpriteFrame frame;
    // The entry counts frames from 1 and GetSpriteFrame from 0, hence the subtraction.
    if (!node || !GetSpriteFrame(node, entry->frame - 1, &frame)) return ERR_ANIMFRAME;
    CollisionShape s;
    s.x = entry->x;
    s.y = entry->y;
    s.width = entry->width;
    s.height = entry->height;
    // Mask and alpha channel are borrowed from the sprite, so the shape must not outlive its
    // frames.
    s.mask = frame.mask;
    s.alpha = frame.alpha;
    s.clip = entry->clipRegion;
    *out = s;
    return ERR_NONE;
}

}  // namespace tb::layers
