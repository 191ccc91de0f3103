/*
 * Keeps one list of running asynchronous draws and drives each through the callbacks given to
 * AddAsyncDraw. A node is stepped or asked for single frames until its done flag is set, then
 * finished, and it leaves the list before its free callback runs and its memory goes. Callbacks
 * may themselves remove the node they belong to, so the list doubles as the record of which nodes
 * still exist and is asked again after such calls. The query callback, where there is one, answers
 * for the layer, the target and the frame counts.
 */
#include "output/async_draw.h"

#include <new>

#include "output/output_link.h"
#include "kernel/error_codes.h"

namespace tb::gfx {

namespace {

// Nodes are linked through their header and cast back to AsyncDraw, which needs the header to sit
// at the very start of the node.
kernel::ObjectHeader* g_list = nullptr;

// Compares addresses without reading through node, so it can be asked about a node that a callback
// may already have deleted.
bool IsListed(const AsyncDraw* node) {
    for (kernel::ObjectHeader* o = g_list; o; o = o->next)
        if (o == &node->header) return true;
    return false;
}

void Unlink(AsyncDraw* node) { kernel::UnlinkObject(&g_list, &node->header); }

// The node must be off the list by now. The free callback comes first, while the node and its data
// list still exist; value is handed on to it unchanged.
void DestroyNode(vm::ScriptState* L, AsyncDraw* node, int32_t value) {
    if (node->freeData) node->freeData(node->userData, value);
    kernel::FreeObjectDataList(L, node->header.data);
    delete node;
}

// Unlinks and frees a node found earlier, unless a callback already took it
// away.
void RemoveNode(vm::ScriptState* L, AsyncDraw* node, int32_t value) {
    if (!IsListed(node)) return;
    // Unlinking before the free callback means that a callback removing the same node again finds
    // nothing, and the node is not deleted twice.
    Unlink(node);
    DestroyNode(L, node, value);
}

// Null when there is no query callback or when it leaves the variable untouched.
void* QueryLayer(AsyncDraw* node) {
    void* layer = nullptr;
    if (node->query) node->query(ADQ_GETLAYER, reinterpret_cast<uintptr_t>(&layer), node->userData);
    return layer;
}

void AddDirtyLayer(vm::ScriptState* L, AsyncDraw* node) {
    void* layer = QueryLayer(node);
    void* display = CurrentOutputDisplay();
    OutputDisplayLink& link = GetOutputDisplayLink();
    if (layer && display && link.addLayerDirtyRect) link.addLayerDirtyRect(L, display, layer);
}

}  // namespace

AsyncDraw* FirstAsyncDraw() { return reinterpret_cast<AsyncDraw*>(g_list); }

uint32_t RegisterAsyncDrawList() { return kernel::RegisterObjectList(&g_list); }

// On ERR_MEM the free callback is not run, so userData still belongs to the caller. The display is
// the one current at this moment; DisplayHasAsyncDraws compares against it later.
uint32_t AddAsyncDraw(int32_t kind, AsyncStepFn step, AsyncFinishFn finish, AsyncFreeFn freeData,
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
    kernel::LinkObject(&g_list, &node->header);
    if (handle) *handle = node->header.handle;
    return 0;
}

uint32_t FindAsyncDraw(const kernel::ObjectID* id, AsyncDraw** out) {
    kernel::ObjectHeader* found = nullptr;
    uint32_t err = kernel::FindObjectInList(&g_list, kernel::OBJ_ASYNCDRAW, id, 0, ERR_FINDASYNCDRAW, nullptr, &found);
    *out = reinterpret_cast<AsyncDraw*>(found);
    return err;
}

uint32_t RemoveAsyncDraw(vm::ScriptState* L, const kernel::ObjectID* id, int32_t value) {
    AsyncDraw* node = nullptr;
    if (uint32_t err = FindAsyncDraw(id, &node)) return err;
    RemoveNode(L, node, value);
    return 0;
}

void FreeAsyncDraws(vm::ScriptState* L) {
    // Taken off the list first so that a free callback that looks at the list
    // sees none of the nodes being freed.
    kernel::ObjectHeader* list = g_list;
    g_list = nullptr;
    kernel::ForgetObjectList(&g_list);
    while (list) {
        auto* node = reinterpret_cast<AsyncDraw*>(list);
        // The link is read before DestroyNode deletes the node that holds it.
        list = list->next;
        DestroyNode(L, node, 0);
    }
}

bool DisplayHasAsyncDraws(const void* display) {
    for (AsyncDraw* n = FirstAsyncDraw(); n; n = n->Next())
        if (n->display == display) return true;
    return false;
}

void* GetAsyncFXTarget() {
    for (AsyncDraw* n = FirstAsyncDraw(); n; n = n->Next()) {
        if (n->kind != ADF_FX || !n->query) continue;
        void* target = nullptr;
        n->query(ADQ_GETTARGET, reinterpret_cast<uintptr_t>(&target), n->userData);
        if (target) return target;
    }
    return nullptr;
}

uint32_t BroadcastAsyncDrawEvent(int32_t event, uintptr_t data) {
    for (AsyncDraw* n = FirstAsyncDraw(); n; n = n->Next())
        if (n->query) n->query(event, data, n->userData);
    return 0;
}

bool IsAsyncDrawLayer(const void* layer) {
    if (!layer) return false;
    for (AsyncDraw* n = FirstAsyncDraw(); n; n = n->Next())
        if (QueryLayer(n) == layer) return true;
    return false;
}

// Without a query callback the answer is -1, which lies below any valid frame number.
intptr_t QueryAsyncDrawCount(AsyncDraw* node, int32_t event) {
    return node->query ? node->query(event, 0, node->userData) : -1;
}

// A nonzero finish ends the draw: the finish callback gets it as its last argument and the node is
// freed, so the caller must drop its pointer.
uint32_t StepAsyncDraw(vm::ScriptState* L, AsyncDraw* node, int32_t finish) {
    if (finish) {
        if (node->finish) node->finish(node->userData, 1, finish);
        RemoveNode(L, node, 1);
        return 0;
    }
    const bool layersMode = CurrentOutputType() == kOutBGPic;
    if (layersMode && node->query) node->query(ADQ_LAYERSMODE, 1, node->userData);
    uint32_t err = node->step ? node->step(node->userData, &node->done) : 0;
    if (err) return err;
    // The step callback may have removed the node; only a listed one may be touched again.
    if (layersMode && IsListed(node)) {
        if (node->query) node->query(ADQ_LAYERSMODE, 0, node->userData);
        AddDirtyLayer(L, node);
    }
    return 0;
}

// A step that sets done leaves the node alive; the next call here ends it and reports finished.
ErrorCode AdvanceAsyncDraw(vm::ScriptState* L, AsyncDraw* node, int32_t* finished) {
    *finished = 0;
    if (node->done) {
        // Ending never fails: the finish callback returns nothing.
        (void)StepAsyncDraw(L, node, 1);
        *finished = 1;
        return ERR_NONE;
    }
    return static_cast<ErrorCode>(StepAsyncDraw(L, node, 0));
}

// With 10 frames and frame 3 shown, 4 takes a normal step, 3 does nothing, 7 is drawn through the
// query callback, and 11 gives ERR_ANIMFRAME, or ends the draw if it is done. Without a query
// callback both counts are -1, so even frame 0 is refused unless the draw is done.
ErrorCode ShowAsyncDrawFrame(vm::ScriptState* L, AsyncDraw* node, int32_t frame, int32_t* finished) {
    *finished = 0;
    if (frame < 0) frame = 0;
    const intptr_t cur = QueryAsyncDrawCount(node, ADQ_CURFRAME);
    const intptr_t n = QueryAsyncDrawCount(node, ADQ_NUMFRAMES);
    if (frame > n || frame == 0) {
        if (node->done) return AdvanceAsyncDraw(L, node, finished);
        if (frame > n) return ERR_ANIMFRAME;
    }
    // Frame 0 asks for the next step even before anything was shown (the
    // frame number shown then is 0 too).
    if (frame == 0 || frame == cur + 1) return static_cast<ErrorCode>(StepAsyncDraw(L, node, 0));
    if (frame == cur) return ERR_NONE;
    if (node->query) {
        int32_t wanted = frame;
        intptr_t err = node->query(ADQ_DRAWFRAME, reinterpret_cast<uintptr_t>(&wanted), node->userData);
        if (err) return static_cast<ErrorCode>(static_cast<uint32_t>(err));
    }
    // Drawing the frame may have removed the node, which then must not be read.
    if (!IsListed(node)) return ERR_NONE;
    if (CurrentOutputType() == kOutBGPic) {
        AddDirtyLayer(L, node);
    } else if (node->query) {
        node->query(ADQ_PRESENT, 0, node->userData);
    }
    // Jumping to the last frame marks the draw done but keeps the node, while jumping back clears
    // the mark. A finished value of 1 from here therefore does not mean that the node is gone.
    node->done = frame == n;
    *finished = frame == n ? 1 : 0;
    return ERR_NONE;
}

void FinishAsyncDraw(vm::ScriptState* L, AsyncDraw* node) {
    // Copied first, because the finish callback may remove the node and RemoveNode needs the value
    // afterwards.
    const int32_t done = node->done;
    if (node->finish) node->finish(node->userData, done, done);
    RemoveNode(L, node, done);
}

// The finish callback is skipped; the free callback gets 0.
void CancelAsyncDraw(vm::ScriptState* L, AsyncDraw* node) { RemoveNode(L, node, 0); }

}  // namespace tb::gfx
