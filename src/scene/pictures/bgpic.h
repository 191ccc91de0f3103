// Background picture records: the picture a display shows behind everything
// else, with three plane sets (shown, own size, as loaded), the display's
// layer list and its on-screen sprites; the global BGPic list, its lookup
// with copy-on-write, creation, cloning, resizing, hiding and freeing.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "gfx/raster/gradient.h"
#include "kernel/files/lists.h"
#include "kernel/object_registry.h"

namespace tb::display {
struct ClipRegion;
}

namespace tb::image {

using kernel::ObjectID;

struct ImageHandle;  // a reference-counted loaded image of the plug-in host

// What creating and freeing records need of loaded images; unset entries
// mean no image is ever kept.
struct ImageHandleOps {
    void (*retain)(ImageHandle* image) = nullptr;
    void (*release)(ImageHandle* image) = nullptr;
    // The ARGB pixel buffer of the image.
    const uint32_t* (*pixels)(ImageHandle* image) = nullptr;
    // The image owns its pixel buffer.
    bool (*ownsPixels)(ImageHandle* image) = nullptr;
    // The native size of the image.
    void (*size)(ImageHandle* image, int32_t* width, int32_t* height) = nullptr;
    // The image rendered again by its loader's transform entry point with
    // the 2x2 matrix, translated by (tx, ty), into new planes of width x
    // height (vector brushes, display tags); 0 or an error (ERR_TFIMAGE
    // when the loader has no transform). Unset: no loader can.
    ErrorCode (*transform)(ImageHandle* image, const double matrix[4], double tx, double ty, int32_t width,
                           int32_t height, gfx::BitmapHandle** bitmap, gfx::BitmapHandle** mask,
                           gfx::BitmapHandle** alpha) = nullptr;
};
ImageHandleOps& GetImageHandleOps();
void RetainImage(ImageHandle* image);
void ReleaseImage(ImageHandle* image);

enum FillStyle : uint32_t {
    FILL_NONE = 0,
    FILL_COLOR = 1,
    FILL_GRADIENT = 2,
    FILL_TEXTURE = 3,
};

// The fill description of a background picture, copied by value.
struct BGPicFill {
    uint32_t style = FILL_NONE;
    uint32_t color = 0;  // 0xRRGGBB
    gfx::GradientSpec gradient{};
    ObjectID textureBrush;
    gfx::BitmapHandle* textureBitmap = nullptr;  // private copy, owned by the BGPic
    int32_t textureX = 0, textureY = 0;
    int32_t textureWidth = 0, textureHeight = 0;
    uint32_t regenerable = 0;  // the picture is its fill only
};

struct PlaneSet {
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
};

struct BGPicNode {
    kernel::ObjectHeader header;  // type 1
    ImageHandle* image = nullptr;
    PlaneSet shown;
    PlaneSet own;
    PlaneSet loaded;
    int32_t shownWidth = 0, shownHeight = 0;
    int32_t ownWidth = 0, ownHeight = 0;
    int32_t loadedWidth = 0, loadedHeight = 0;
    int32_t rowLength = 0;
    uint32_t transparentColor = 0xFFFFFFFFu;
    uint32_t* palette = nullptr;  // 256 colours, owned
    kernel::ListHead layers;
    void* onScreenSprites = nullptr;
    int32_t locked = 0;
    int32_t hidden = 0;
    void* buttons = nullptr;
    uint32_t reserved = 0;
    uint32_t selectionType = 0, selectionFrame = 0, selectionLayer = 0, selectionPrepared = 0;
    ObjectID selectionId;
    int32_t layersChanged = 0;
    display::ClipRegion* clipRegion = nullptr;
    BGPicFill fill;
    uint32_t kind = 0;  // 0 raster, 1 scalable
    uintptr_t loaderWord = 0;  // the loader that read the picture (a plug-in address, or 0 or 1)

    BGPicNode* Next() const { return reinterpret_cast<BGPicNode*>(header.next); }
};

BGPicNode* FirstBGPic();

void InitBGPicNode(BGPicNode* node, uint32_t selectionType, uint32_t selectionLayer, uint32_t selectionFrame,
                   const ObjectID* id, gfx::BitmapHandle* bitmap, gfx::BitmapHandle* mask, gfx::BitmapHandle* alpha,
                   int32_t width, int32_t height, int32_t clear);
// What a new BGPic node is made of: the planes, the palette and one image
// reference pass to it on success only.
struct AddBGPicRequest {
    uint32_t kind = 0;  // 0 raster, 1 scalable
    int32_t width = 0, height = 0;
    int32_t rowLength = 0;
    ImageHandle* image = nullptr;
    gfx::BitmapHandle* bitmap = nullptr;
    uint32_t* palette = nullptr;  // 256 colours, or null
    uint32_t transparentColor = 0xFFFFFFFFu;  // none
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    const BGPicFill* fill = nullptr;  // copied; null: no fill
};
// Appends a new node (a handle is stored in *id when it asks for one).
// ERR_MEM.
ErrorCode AddBGPic(ObjectID* id, const AddBGPicRequest& request, BGPicNode** out = nullptr);
// Flags: kernel::LOOKUP_MODIFY, LOOKUP_HIDDEN, LOOKUP_NOCOPYONWRITE. The
// checks without the copy for layers (readers, LOOKUP_NOCOPYONWRITE);
// FindBGPic (scene/layers/shown_objects.h) gives the layers that show a
// picture about to change a copy first.
ErrorCode LookupBGPic(const ObjectID* id, BGPicNode** out, uint32_t flags);
ErrorCode CreateBlankBGPic(ObjectID* id, int32_t width, int32_t height, uint32_t color);
ErrorCode CloneBGPic(BGPicNode* source, ObjectID* copyId);
ErrorCode ComposeBGPicImage(const uint32_t* pixels, BGPicFill* fill, int64_t keyColor,
                            int32_t width, int32_t height, int32_t rowLength, gfx::BitmapHandle** bitmap,
                            gfx::BitmapHandle** mask, gfx::BitmapHandle** alpha);
ErrorCode ScaleBGPicPlanes(uint32_t kind, const PlaneSet& loaded, ImageHandle* image,
                           int32_t loadedWidth, int32_t loadedHeight, BGPicFill* fill, int32_t newWidth,
                           int32_t newHeight, int32_t smooth, PlaneSet* out);
ErrorCode ResizeBGPic(BGPicNode* node, int32_t width, int32_t height, int32_t smooth);
// Makes the planes of every BGPic that still holds its source image (after
// a display change); stops at the first error.
ErrorCode RebuildBGPicBitmaps();
void FreeBGPicDisplayPlanes(BGPicNode* node);
// Frees what the picture holds of its own (its image, planes, palette,
// texture, buttons and script data); its layers and on-screen sprites must
// be gone already (scene/layering/bgpic_free.h frees a picture whole).
void FreeBGPicContents(BGPicNode* node);
// Unlinks the picture that id names from the list and returns it (its
// contents untouched), or nullptr when there is none.
BGPicNode* TakeBGPicNode(const ObjectID* id);
// Empties the list and returns its old first node; the nodes stay chained
// through Next() and are the caller's.
BGPicNode* TakeAllBGPics();
// A picture the script freed while a display or layer still shows it:
// numbered 0 (no longer found) and hidden until the purge.
void HideFreedBGPic(BGPicNode* node);
// Whether some picture in the list is hidden.
bool AnyHiddenBGPic();

// A temporary node that is in no list (output selection, double buffering):
// made zeroed with an empty layer list; FreeTemporaryBGPicNode
// (scene/layers/shown_objects.h) frees it with its layers but not its
// planes, which belong to the selected object.
BGPicNode* NewTemporaryBGPicNode();

// Registers the BGPic list with the object registry (the library opener
// calls it). 0 or ERR_MEM.
ErrorCode RegisterBGPicList();

}  // namespace tb::image
