// Sprites: stacks of equally sized frames shown above a background picture
// without drawing into it. Each picture keeps a list of the sprites it shows
// (image::OnScreenSprite); the compositor draws that list over the picture
// whenever it recomposes an area, so showing, moving and removing a sprite
// only change the list and redraw the rectangles concerned.
//
// A link sprite owns no frames: its frames are those of its members, one
// member after another.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <cstddef>
#include <functional>
#include <new>
#include <vector>

#include "gfx/bitmap.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/onscreen_sprite.h"
#include "scene/layers/collision.h"
#include "kernel/object_registry.h"

namespace tb::layers {

using kernel::ObjectID;

struct SpriteFrame {
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
};
// Frees the planes of every frame and empties the vector.
void FreeSpriteFrames(std::vector<SpriteFrame>* frames);

// A picture that shows a sprite, and the sprite's entry in its list.
struct SpriteShownOn {
    image::BGPicNode* bgpic = nullptr;
    image::OnScreenSprite* entry = nullptr;
};

// Nodes come from a pool of their own (scripts make and free sprites by the
// ten thousand): plain new and delete of a SpriteNode use it.
struct SpriteNode final {
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* node) noexcept;

    kernel::ObjectHeader header;  // type 32
    int32_t width = 0, height = 0;
    int32_t frameCount = 0;
    int32_t useCount = 0;  // raised while a move uses the sprite
    uint32_t hidden = 0;
    std::vector<SpriteNode*> members;  // a link sprite's members, else empty
    uint32_t transparentColor = 0xFFFFFFFFu;
    std::vector<SpriteFrame> frames;  // empty for a link sprite
    // Frames made before any display existed, kept as ARGB pixels
    // (std::free) until bitmaps can be made (RealizeSpriteFrames); frames
    // is empty meanwhile. pendingAlpha: the frame's alpha bytes become its
    // alpha channel.
    std::vector<uint32_t*> pendingPixels;
    std::vector<uint8_t> pendingAlpha;
    // Where the sprite is shown: the first picture here, any others after
    // it (most sprites are on one picture: no allocation for that).
    SpriteShownOn shownFirst;
    std::vector<SpriteShownOn> shownMore;
    // One on-screen entry lives in the node (ownEntryUsed while a picture's
    // list holds it): showing a sprite on one picture allocates nothing.
    image::OnScreenSprite ownEntry;
    bool ownEntryUsed = false;

    SpriteNode* Next() const { return reinterpret_cast<SpriteNode*>(header.next); }
    bool IsLink() const { return !members.empty(); }
};

SpriteNode* FirstSprite();
// Registers the sprite list with the object registry. ERR_MEM.
ErrorCode RegisterSpriteList();

// Lookup flags are kernel::LookupFlags: LOOKUP_MODIFY refuses a sprite a
// move uses (ERR_LOCKEDOBJ), LOOKUP_HIDDEN finds hidden sprites too.
// Unknown: ERR_FINDSPRITE with the number, ERR_FINDARRAY for a handle.
ErrorCode FindSprite(const ObjectID* id, SpriteNode** out, uint32_t flags);

// Appends a sprite. frames (empty for a link) and members pass to the node
// on success. An automatic id ({0, null} in) receives the node's handle.
// ERR_MEM, ERR_WRONGUSAGE for a sprite without frames or with a bad size.
ErrorCode AddSprite(ObjectID* id, int32_t width, int32_t height, std::vector<SpriteFrame>* frames,
                    std::vector<SpriteNode*> members, uint32_t transparentColor, SpriteNode** out);

// A sprite whose frames are ARGB pixels of width x height (each taken over,
// alpha as for pendingAlpha) until RealizeSpriteFrames makes bitmaps of them
// with the transparent colour. ERR_MEM, ERR_WRONGUSAGE.
ErrorCode AddPendingSprite(ObjectID* id, int32_t width, int32_t height, std::vector<uint32_t*>* pixels,
                           std::vector<uint8_t> withAlpha, uint32_t transparentColor,
                           SpriteNode** out);
// Once a display has set the screen's pixel format: turns every sprite's
// pending pixels into bitmaps and masks (alpha channels where asked) and
// frees the pixels. The first error is returned; that sprite keeps the
// pixels of the frames not yet made.
ErrorCode RealizeSpriteFrames();

// The planes of a frame (index from 0); false past the last frame and for
// frames still kept as pixels.
bool GetSpriteFrame(const SpriteNode* node, int32_t index, SpriteFrame* out);
// True when some link sprite has the sprite as a member.
bool IsSpriteMember(const SpriteNode* node);

// Redraws a rectangle of a picture wherever it is shown (picture pixels).
using SpriteRedraw = std::function<void(image::BGPicNode* bgpic, int32_t x, int32_t y, int32_t w, int32_t h)>;

// The on-screen entry of the sprite in the picture's list, or null.
image::OnScreenSprite* FindOnScreenEntry(image::BGPicNode* bgpic, const SpriteNode* node);
// True when some picture shows the sprite.
bool IsSpriteOnScreen(const SpriteNode* node);
int32_t CountOnScreenSprites(const image::BGPicNode* bgpic);
// Frees the list without redrawing.
void ClearOnScreenSprites(image::BGPicNode* bgpic);

// Shows the sprite at (x, y) (resolved picture pixels) with a frame
// (1-based; 0: the next one, 1 when first shown). ERR_ANIMFRAME, ERR_MEM.
ErrorCode ShowSprite(image::BGPicNode* bgpic, SpriteNode* node, int32_t x, int32_t y, int32_t frame,
                     display::ClipRegion* clip, const SpriteRedraw& redraw);
// Takes the sprite off the picture and redraws where it was; false when the
// picture does not show it.
bool HideSprite(image::BGPicNode* bgpic, const SpriteNode* node, const SpriteRedraw& redraw);

// Frees a sprite: its entries on every picture (redrawn), the link sprites
// it is a member of, its frames and node, and the script data attached to
// it (through the kernel's script-data table). A sprite in use (or a link
// whose member is in use): ERR_LOCKEDOBJ and nothing changes.
ErrorCode FreeSprite(SpriteNode* node, const SpriteRedraw& redraw);
// Frees every sprite (library close), without redrawing.
void FreeAllSprites();

// Flips every frame in place: mode 0 upside down, else left to right.
// Frames still kept as pixels (no display yet): ERR_BITMAP here and in the
// scaling and copying below.
ErrorCode FlipSpriteFrames(SpriteNode* node, int32_t mode);
// Scales every frame to width x height; planes are replaced only when all
// frames scaled.
ErrorCode ScaleSpriteFrames(SpriteNode* node, int32_t width, int32_t height, int32_t smooth);
// Deep copies of the planes of a sprite's own frames. ERR_MEM / ERR_BITMAP.
ErrorCode CopySpriteFrames(const SpriteNode* node, std::vector<SpriteFrame>* out);

// Frames to cut out of an image (imageWidth x imageHeight, with its mask
// and alpha channel when it has them): count frames of frameWidth x
// frameHeight, perRow in a row (less than 1: all in one row), starting at
// (x, y).
struct SpriteFrameCut {
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    int32_t imageWidth = 0, imageHeight = 0;
    int32_t frameWidth = 0, frameHeight = 0;
    int32_t count = 1, perRow = 1;
    int32_t x = 0, y = 0;
};
// Cuts the frames; the planes are copied.
// ERR_WRONGUSAGE, ERR_NEGCOORDS, ERR_BRUSHSIZE, ERR_BITMAP.
ErrorCode CutSpriteFrames(const SpriteFrameCut& cut, std::vector<SpriteFrame>* out);


// The shape Collision tests an on-screen sprite with: its rectangle with the
// mask and alpha channel of the frame it shows, cut by the clip region it
// was shown with. ERR_ANIMFRAME when that frame is gone.
ErrorCode OnScreenSpriteShape(const image::OnScreenSprite* entry, CollisionShape* out);

}  // namespace tb::layers
