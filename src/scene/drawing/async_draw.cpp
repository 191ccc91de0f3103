/*
 * Keeps the list of asynchronous drawing objects and drives each through the callbacks it was
 * added with. A node is linked by AddAsyncDraw, drawn by stepping or by asking for a frame, and
 * unlinked and deleted when it ends, is cancelled or is removed. Step, draw and finish callbacks
 * may remove the node themselves, so those paths look for it in the list again before going on
 * with it. When the output is a background picture, a drawn frame also marks the object's layer
 * dirty.
 */
#include "scene/drawing/async_draw.h"

#include <new>

#include "common/error_codes.h"
#include "scene/compositor/compositor.h"
#include "scene/target/output_target.h"
#include "scene/layers/layer.h"
#include "kernel/script_data.h"

namespace tb::display {

using namespace tb::gfx;

namespace {

// Compares addresses without reading the node's memory, so it can be asked about a node that a
// callback has already deleted.
bool IsListed(const AsyncDraw* node) {
    for (kernel::ObjectHeader* o = *AsyncDrawList(); o; o = o->next)
        if (o == &node->header) return true;
    return false;
}

void Unlink(AsyncDraw* node) { kernel::UnlinkObject(AsyncDrawList(), &node->header); }

// The node must be off the list by now. The free callback runs first, while the object data still
// exists, and gets value unchanged: 1 after a finishing step, 0 after a cancel or from
// FreeAsyncDraws.
void DestroyNode(AsyncDraw* node, int32_t value) {
    if (node->freeData) node->freeData(node->userData, value);
    kernel::ReleaseObjectData(node->header.data);
    delete node;
}

// Unlinks and frees a node found earlier, unless a callback already took it
// away.
void RemoveNode(AsyncDraw* node, int32_t value) {
    if (!IsListed(node)) return;
    Unlink(node);
    DestroyNode(node, value);
}

// The callback writes the layer pointer through the address passed as data, so the result stays
// null without a callback or when it writes nothing.
void* QueryLayer(AsyncDraw* node) {
    void* layer = nullptr;
    if (node->query) node->query(ADQ_GETLAYER, reinterpret_cast<uintptr_t>(&layer), node->userData);
    return layer;
}

void AddDirtyLayer(AsyncDraw* node) {
    auto* layer = static_cast<layers::tbLayer*>(QueryLayer(node));
    DisplayRecord* display = CurrentOutputDisplay();
    if (layer && display && layer->current) layers::AddLayerDirtyRect(&display->refreshList, layer, layer->current);
}

}  // namespace

ErrorCode RegisterAsyncDrawList() { return kernel::RegisterObjectList(AsyncDrawList()); }

ErrorCode AddAsyncDraw(int32_t kind, AsyncStepFn step, AsyncFinishFn finish, AsyncFreeFn freeData,
                       AsyncQueryFn query, void* userData, void** handle) {
    auto* node = new (std::nothrow) AsyncDraw;
    if (!node) return ERR_MEM;
    kernel::SetObjectIdentity(&node->header, kernel::OBJ_ASYNCDRAW, 0);
    node->display = CurrentOutputDisplay();
    node->kind = kind;
    node->step = step;
    node->finish = finish;
    node->freeData = freeData;
    node->query = query;
    node->userData = userData;
    kernel::LinkObject(AsyncDrawList(), &node->header);
    if (handle) *handle = node->header.handle;
    return ERR_NONE;
}

// The found header is cast straight back to the node, which relies on the header being the first
// member of AsyncDraw.
ErrorCode FindAsyncDraw(const kernel::ObjectID* id, AsyncDraw** out) {
    kernel::ObjectHeader* found = nullptr;
    const ErrorCode err =
        kernel::FindObjectInList(AsyncDrawList(), kernel::OBJ_ASYNCDRAW, id, 0, ERR_FINDASYNCDRAW, nullptr, &found);
    *out = reinterpret_cast<AsyncDraw*>(found);
    return err;
}

ErrorCode RemoveAsyncDraw(const kernel::ObjectID* id, int32_t value) {
    AsyncDraw* node = nullptr;
    if (ErrorCode err = FindAsyncDraw(id, &node)) return err;
    RemoveNode(node, value);
    return ERR_NONE;
}

void FreeAsyncDraws() {
    // Taken off the list first so that a free callback that looks at the list
    // sees none of the nodes being freed.
    kernel::ObjectHeader* list = *AsyncDrawList();
    *AsyncDrawList() = nullptr;
    kernel::ForgetObjectList(AsyncDrawList());
    while (list) {
        auto* node = reinterpret_cast<AsyncDraw*>(list);
        // The link is read before DestroyNode deletes the node that holds it.
        list = list->next;
        DestroyNode(node, 0);
    }
}

// The first ADF_FX object whose query writes a non-null target wins; those that leave it null are
// passed over.
void* GetAsyncFXTarget() {
    for (AsyncDraw* n = FirstAsyncDraw(); n; n = n->Next()) {
        if (n->kind != ADF_FX || !n->query) continue;
        void* target = nullptr;
        n->query(ADQ_GETTARGET, reinterpret_cast<uintptr_t>(&target), n->userData);
        if (target) return target;
    }
    return nullptr;
}

// The link to the next node is read after the callback returns, so a node has to outlive its own
// event.
void BroadcastAsyncDrawEvent(int32_t event, uintptr_t data) {
    for (AsyncDraw* n = FirstAsyncDraw(); n; n = n->Next())
        if (n->query) n->query(event, data, n->userData);
}

bool IsAsyncDrawLayer(const void* layer) {
    // QueryLayer gives null for an object without a layer, which would otherwise match a null
    // argument.
    if (!layer) return false;
    for (AsyncDraw* n = FirstAsyncDraw(); n; n = n->Next())
        if (QueryLayer(n) == layer) return true;
    return false;
}

intptr_t QueryAsyncDrawCount(AsyncDraw* node, int32_t event) {
    return node->query ? node->query(event, 0, node->userData) : -1;
}

ErrorCode StepAsyncDraw(AsyncDraw* node, int32_t finish) {
    if (finish) {
        if (node->finish) node->finish(node->userData, 1, finish);
        // The finish callback may have removed the node already; RemoveNode then does nothing.
        RemoveNode(node, 1);
        return ERR_NONE;
    }
    const bool layersMode = CurrentOutputType() == kOutBGPic;
    if (layersMode && node->query) node->query(ADQ_LAYERSMODE, 1, node->userData);
    const ErrorCode err = node->step ? node->step(node->userData, &node->done) : ERR_NONE;
    if (err) return err;
    // The step may have removed the node, so it is looked up before its fields are read again.
    if (layersMode && IsListed(node)) {
        if (node->query) node->query(ADQ_LAYERSMODE, 0, node->userData);
        AddDirtyLayer(node);
    }
    return ERR_NONE;
}

ErrorCode AdvanceAsyncDraw(AsyncDraw* node, int32_t* finished) {
    *finished = 0;
    // The end comes one call after the step that set done: that step only draws, and the next call
    // finishes and frees the node. The caller must not use the node once *finished is 1 here.
    if (node->done) {
        // Ending never fails: the finish callback returns nothing.
        (void)StepAsyncDraw(node, 1);
        *finished = 1;
        return ERR_NONE;
    }
    return StepAsyncDraw(node, 0);
}

// With 10 frames and frame 3 shown, asking for 4 takes an ordinary step, 3 does nothing and 7 is
// drawn through the query callback. Asking for 11 ends the object if it is done, else gives
// ERR_ANIMFRAME. Without a query callback both counts are -1, so every positive frame lies past
// the end.
ErrorCode ShowAsyncDrawFrame(AsyncDraw* node, int32_t frame, int32_t* finished) {
    *finished = 0;
    if (frame < 0) frame = 0;
    const intptr_t cur = QueryAsyncDrawCount(node, ADQ_CURFRAME);
    const intptr_t n = QueryAsyncDrawCount(node, ADQ_NUMFRAMES);
    if (frame > n || frame == 0) {
        if (node->done) return AdvanceAsyncDraw(node, finished);
        if (frame > n) return ERR_ANIMFRAME;
    }
    // Frame 0 asks for the next step even before anything was shown (the
    // frame number shown then is 0 too).
    if (frame == 0 || frame == cur + 1) return StepAsyncDraw(node, 0);
    if (frame == cur) return ERR_NONE;
    if (node->query) {
        int32_t wanted = frame;
        intptr_t err = node->query(ADQ_DRAWFRAME, reinterpret_cast<uintptr_t>(&wanted), node->userData);
        if (err) return ErrorFromWord(err);  // the query answers numbers and ERR_ codes in one word
    }
    if (!IsListed(node)) return ERR_NONE;
    if (CurrentOutputType() == kOutBGPic) {
        AddDirtyLayer(node);
    } else if (node->query) {
        node->query(ADQ_PRESENT, 0, node->userData);
    }
    // Recomputed on each jump: landing on the last frame sets done, and jumping back from it
    // clears done, so the next advance draws again instead of ending the object.
    node->done = frame == n;
    *finished = frame == n ? 1 : 0;
    return ERR_NONE;
}

void FinishAsyncDraw(AsyncDraw* node) {
    // Copied first because the finish callback may free the node; the same value then goes to the
    // free callback.
    const int32_t done = node->done;
    if (node->finish) node->finish(node->userData, done, done);
    RemoveNode(node, done);
}

// The finish callback is not called; the free callback alone learns of the cancel, through value
// 0.
void CancelAsyncDraw(AsyncDraw* node) { RemoveNode(node, 0); }

}  // namespace tb::display
