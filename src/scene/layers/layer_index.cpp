#include "scene/layers/layer_index.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "scene/pictures/bgpic.h"
#include "kernel/errors.h"
#include "scene/layers/layer.h"
#include "common/latin1.h"

namespace tb::layers {

namespace {

// One layer's place in its picture's order tree: an implicit treap whose
// in-order walk is the list, with subtree sizes for positions and parent
// links to find a node's position from the node.
struct OrderNode {
    tbLayer* layer = nullptr;
    OrderNode* left = nullptr;
    OrderNode* right = nullptr;
    OrderNode* parent = nullptr;
    uint32_t priority = 0;
    int32_t size = 1;
    // Grows along the list: the order of two layers without walking the
    // tree (kept by AssignLabel).
    uint64_t label = 0;
};

int32_t SizeOf(const OrderNode* t) { return t ? t->size : 0; }

void Update(OrderNode* t) {
    t->size = 1 + SizeOf(t->left) + SizeOf(t->right);
    if (t->left) t->left->parent = t;
    if (t->right) t->right->parent = t;
}

OrderNode* Merge(OrderNode* a, OrderNode* b) {
    if (!a) return b;
    if (!b) return a;
    if (a->priority > b->priority) {
        a->right = Merge(a->right, b);
        Update(a);
        return a;
    }
    b->left = Merge(a, b->left);
    Update(b);
    return b;
}

// 1-based.
int32_t RankOf(const OrderNode* n) {
    int32_t rank = SizeOf(n->left) + 1;
    for (; n->parent; n = n->parent)
        if (n == n->parent->right) rank += SizeOf(n->parent->left) + 1;
    return rank;
}

OrderNode* NodeAt(OrderNode* t, int32_t position) {
    while (t) {
        const int32_t left = SizeOf(t->left);
        if (position <= left) {
            t = t->left;
        } else if (position == left + 1) {
            return t;
        } else {
            position -= left + 1;
            t = t->right;
        }
    }
    return nullptr;
}

uint32_t NextPriority() {
    static uint32_t state = 0x9E3779B9u;
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

struct LayerEntry {
    image::BGPicNode* bg = nullptr;
    std::string key;  // its name as indexed, empty for none
    bool grouped = false;
    OrderNode order;
    // Its area as last taken, and the cells it is listed in.
    LayerArea area;
    bool hasArea = false;
    bool stale = false;     // waits in its picture's stale list
    bool wide = false;      // listed with the picture's wide layers instead of in cells
    int32_t cx0 = 0, cy0 = 0, cx1 = -1, cy1 = -1;  // no cells when cx1 < cx0
    uint64_t seen = 0;      // the lookup that last collected it
};

constexpr int32_t kCellShift = 6;         // 64 x 64 pixels per cell
constexpr int64_t kMostCellsPerLayer = 256;  // beyond: a wide layer

// The cells of one picture at the size it is shown.
struct AreaGrid {
    bool built = false;
    int32_t width = 0, height = 0;
    int32_t columns = 0, rows = 0;
    std::vector<std::vector<LayerEntry*>> cells;
    std::vector<LayerEntry*> wide;
};

struct PictureIndex {
    OrderNode* root = nullptr;
    std::unordered_set<const tbLayer*> members;        // every layer with an entry below
    std::unordered_map<std::string, tbLayer*> names;   // lower-case name -> first layer of that name
    int32_t grouped = 0;                               // layers with a group
    int32_t effects = 0;                               // layers a transition runs on
    bool orderValid = true;
    const kernel::ListNode* head = nullptr;            // the list's ends as last seen
    const kernel::ListNode* tail = nullptr;
    AreaGrid grid;
    std::vector<tbLayer*> stale;                       // areas to take anew
};

// The indexes of layers: by picture and by layer, the pictures that got layers,
// the area grid's threshold and its statistics.
struct LayerIndexes {
    std::unordered_map<const image::BGPicNode*, PictureIndex> pictures;
    std::unordered_map<const tbLayer*, LayerEntry> layers;
    // The pictures that got layers, and each one's place in the vector.
    std::vector<image::BGPicNode*> layered;
    std::unordered_map<const image::BGPicNode*, size_t> layeredAt;
    int32_t areaThreshold = 32;
    bool areaChecking = false;
    int64_t areaMisses = 0;
    uint64_t lookups = 0;
};
// One per process: the indexes cover the layers of every picture of the script.
LayerIndexes gIndexes;

void NoteLayered(image::BGPicNode* bg) {
    if (gIndexes.layeredAt.emplace(bg, gIndexes.layered.size()).second) gIndexes.layered.push_back(bg);
}

void ForgetLayered(const image::BGPicNode* bg) {
    auto it = gIndexes.layeredAt.find(bg);
    if (it == gIndexes.layeredAt.end()) return;
    const size_t at = it->second;
    gIndexes.layeredAt.erase(it);
    if (at + 1 != gIndexes.layered.size()) {
        gIndexes.layered[at] = gIndexes.layered.back();
        gIndexes.layeredAt[gIndexes.layered[at]] = at;
    }
    gIndexes.layered.pop_back();
}

std::string Key(const char* name) {
    std::string key(name ? name : "");
    const unsigned char* lower = tb::Latin1LowerTable();
    for (char& c : key) c = char(lower[static_cast<unsigned char>(c)]);
    return key;
}

// The list's ends, null for an empty list.
const kernel::ListNode* HeadOf(const image::BGPicNode* bg) {
    const kernel::ListNode* h = bg->layers.Head();
    return h && h->succ ? h : nullptr;
}
const kernel::ListNode* TailOf(const image::BGPicNode* bg) {
    const kernel::ListNode* t = bg->layers.TailPred();
    return t && t->pred ? t : nullptr;
}

void RememberEnds(const image::BGPicNode* bg, PictureIndex& p) {
    p.head = HeadOf(bg);
    p.tail = TailOf(bg);
}

void IndexName(PictureIndex& p, tbLayer* layer, LayerEntry& e) {
    e.key = layer->name ? Key(layer->name) : std::string();
    e.grouped = layer->group[0] != 0;
    if (e.grouped) ++p.grouped;
    if (!e.key.empty()) p.names.emplace(e.key, layer);  // the first of a name stays
}

void UnindexName(PictureIndex& p, const tbLayer* layer, LayerEntry& e) {
    if (!e.key.empty()) {
        auto it = p.names.find(e.key);
        if (it != p.names.end() && it->second == layer) p.names.erase(it);
    }
    if (e.grouped) --p.grouped;
    e.key.clear();
    e.grouped = false;
}

// ------------------------------------------------------------------ areas

void Unplace(PictureIndex& p, LayerEntry& e) {
    if (e.wide) {
        auto it = std::find(p.grid.wide.begin(), p.grid.wide.end(), &e);
        if (it != p.grid.wide.end()) {
            *it = p.grid.wide.back();
            p.grid.wide.pop_back();
        }
        e.wide = false;
    }
    for (int32_t cy = e.cy0; cy <= e.cy1; ++cy)
        for (int32_t cx = e.cx0; cx <= e.cx1; ++cx) {
            std::vector<LayerEntry*>& cell = p.grid.cells[size_t(cy) * size_t(p.grid.columns) + size_t(cx)];
            auto it = std::find(cell.begin(), cell.end(), &e);
            if (it != cell.end()) {
                *it = cell.back();
                cell.pop_back();
            }
        }
    e.cx0 = e.cy0 = 0;
    e.cx1 = e.cy1 = -1;
}

// Lists the entry in the cells its area meets (none outside the picture).
void Place(PictureIndex& p, LayerEntry& e) {
    AreaGrid& g = p.grid;
    if (!g.built) return;
    int32_t cx0 = 0, cy0 = 0, cx1 = -1, cy1 = -1;
    bool wide = false;
    if (e.hasArea && e.area.width > 0 && e.area.height > 0) {
        const int64_t x1 = std::max<int64_t>(e.area.x, 0);
        const int64_t y1 = std::max<int64_t>(e.area.y, 0);
        const int64_t x2 = std::min<int64_t>(int64_t{e.area.x} + e.area.width, g.width);
        const int64_t y2 = std::min<int64_t>(int64_t{e.area.y} + e.area.height, g.height);
        if (x1 < x2 && y1 < y2) {
            cx0 = int32_t(x1 >> kCellShift);
            cy0 = int32_t(y1 >> kCellShift);
            cx1 = int32_t((x2 - 1) >> kCellShift);
            cy1 = int32_t((y2 - 1) >> kCellShift);
            wide = int64_t{cx1 - cx0 + 1} * (cy1 - cy0 + 1) > kMostCellsPerLayer;
        }
    }
    if (wide == e.wide && !wide && cx0 == e.cx0 && cy0 == e.cy0 && cx1 == e.cx1 && cy1 == e.cy1) return;
    if (wide && e.wide) return;
    Unplace(p, e);
    if (wide) {
        g.wide.push_back(&e);
        e.wide = true;
        return;
    }
    for (int32_t cy = cy0; cy <= cy1; ++cy)
        for (int32_t cx = cx0; cx <= cx1; ++cx)
            g.cells[size_t(cy) * size_t(g.columns) + size_t(cx)].push_back(&e);
    e.cx0 = cx0, e.cy0 = cy0, e.cx1 = cx1, e.cy1 = cy1;
}

void SetArea(PictureIndex& p, LayerEntry& e, const LayerArea* area) {
    e.hasArea = area != nullptr;
    if (area) e.area = *area;
    Place(p, e);
}

void TakeArea(PictureIndex& p, tbLayer* layer, LayerEntry& e, LayerAreaFunction area) {
    LayerArea a;
    const bool has = area(layer, &a);
    SetArea(p, e, has ? &a : nullptr);
}

void DropGrid(PictureIndex& p) {
    for (tbLayer* l : p.stale)
        if (auto it = gIndexes.layers.find(l); it != gIndexes.layers.end()) it->second.stale = false;
    p.stale.clear();
    p.grid = AreaGrid{};
}

void ForgetEntryArea(PictureIndex& p, LayerEntry& e) {
    if (p.grid.built) Unplace(p, e);
    e.hasArea = false;
}

// ------------------------------------------------------------------ order

// Puts `child` where `old` hangs below `parent` (at the root when null).
void Replace(PictureIndex& p, OrderNode* parent, const OrderNode* old, OrderNode* child) {
    if (child) child->parent = parent;
    if (!parent)
        p.root = child;
    else if (parent->left == old)
        parent->left = child;
    else
        parent->right = child;
}

// Turns n above its parent, keeping the in-order walk.
void RotateUp(PictureIndex& p, OrderNode* n) {
    OrderNode* up = n->parent;
    OrderNode* top = up->parent;
    if (up->left == n) {
        up->left = n->right;
        if (n->right) n->right->parent = up;
        n->right = up;
    } else {
        up->right = n->left;
        if (n->left) n->left->parent = up;
        n->left = up;
    }
    up->parent = n;
    Replace(p, top, up, n);
    up->size = 1 + SizeOf(up->left) + SizeOf(up->right);
    n->size = 1 + SizeOf(n->left) + SizeOf(n->right);
}

// Takes the node out where it is: its subtrees merged in its place, the
// sizes above it one less.
void EraseOrder(PictureIndex& p, LayerEntry& e) {
    OrderNode* n = &e.order;
    if (!n->layer) return;
    OrderNode* parent = n->parent;
    Replace(p, parent, n, Merge(n->left, n->right));
    for (OrderNode* a = parent; a; a = a->parent) --a->size;
    *n = OrderNode{};
}

// Puts the node right after `before` (first when null): a new leaf there,
// the sizes above it one more, turned up to its place by priority.
void InsertOrder(PictureIndex& p, LayerEntry& e, tbLayer* layer, OrderNode* before) {
    OrderNode* n = &e.order;
    *n = OrderNode{};
    n->layer = layer;
    n->priority = NextPriority();
    if (!p.root) {
        p.root = n;
        return;
    }
    OrderNode* at = nullptr;
    bool left = true;
    if (before && !before->right) {
        at = before;
        left = false;
    } else {
        at = before ? before->right : p.root;
        while (at->left) at = at->left;
    }
    (left ? at->left : at->right) = n;
    n->parent = at;
    for (OrderNode* a = at; a; a = a->parent) ++a->size;
    while (n->parent && n->priority > n->parent->priority) RotateUp(p, n);
}

// The entry of the layer before this one in its list, when the index
// knows it in the same picture; *first set when the layer is first.
LayerEntry* ListPredecessor(const image::BGPicNode* bg, const tbLayer* layer, bool* first) {
    *first = false;
    const kernel::ListNode* pred = layer->node.pred;
    if (!pred) return nullptr;
    if (!pred->pred) {
        *first = true;
        return nullptr;
    }
    auto it = gIndexes.layers.find(LayerFromNode(const_cast<kernel::ListNode*>(pred)));
    if (it == gIndexes.layers.end() || it->second.bg != bg || !it->second.order.layer) return nullptr;
    return &it->second;
}

constexpr uint64_t kLabelStep = uint64_t{1} << 32;

// Labels every layer of the list anew, kLabelStep apart. False when the
// list holds a layer the index does not know.
bool Relabel(const image::BGPicNode* bg) {
    uint64_t label = 0;
    for (tbLayer* l = FirstLayer(const_cast<image::BGPicNode*>(bg)); l; l = NextLayer(l)) {
        auto it = gIndexes.layers.find(l);
        if (it == gIndexes.layers.end() || it->second.bg != bg || !it->second.order.layer) return false;
        it->second.order.label = (label += kLabelStep);
    }
    return true;
}

// Gives a layer just placed in the order a label between those of its
// neighbours in the list; false when they are not known (the index is
// then rebuilt).
bool AssignLabel(const image::BGPicNode* bg, LayerEntry& e, tbLayer* layer, const LayerEntry* before) {
    const uint64_t low = before ? before->order.label : 0;
    uint64_t high = UINT64_MAX;
    const kernel::ListNode* next = layer->node.succ;
    if (next && next->succ) {
        auto it = gIndexes.layers.find(LayerFromNode(const_cast<kernel::ListNode*>(next)));
        if (it == gIndexes.layers.end() || it->second.bg != bg || !it->second.order.layer) return false;
        high = it->second.order.label;
    }
    if (high > low && high - low > 1) {
        // On top or at the bottom a fixed step, else halfway.
        if (high == UINT64_MAX && UINT64_MAX - low > kLabelStep)
            e.order.label = low + kLabelStep;
        else if (!before && high > kLabelStep)
            e.order.label = high - kLabelStep;
        else
            e.order.label = low + (high - low) / 2;
        return true;
    }
    return Relabel(bg);
}

// Builds the picture's index from its list.
PictureIndex& Rebuild(image::BGPicNode* bg) {
    PictureIndex& p = gIndexes.pictures[bg];

    for (const tbLayer* old : p.members) gIndexes.layers.erase(old);
    p = PictureIndex{};
    OrderNode* last = nullptr;
    for (tbLayer* l = FirstLayer(bg); l; l = NextLayer(l)) {
        p.members.insert(l);
        LayerEntry& e = gIndexes.layers[l];
        e = LayerEntry{};
        e.bg = bg;
        if (l->name && *l->name) {
            // Walking bottom up, the first layer of a name is kept.
            e.key = Key(l->name);
            p.names.emplace(e.key, l);
        }
        e.grouped = l->group[0] != 0;
        if (e.grouped) ++p.grouped;
        if (l->effectActive) ++p.effects;
        InsertOrder(p, e, l, last);
        e.order.label = uint64_t(SizeOf(p.root)) * kLabelStep;
        last = &e.order;
    }
    RememberEnds(bg, p);
    return p;
}

// The picture's index, rebuilt when the list's ends changed behind it or
// its positions are stale.
PictureIndex& Current(image::BGPicNode* bg) {
    auto it = gIndexes.pictures.find(bg);
    if (it == gIndexes.pictures.end() || it->second.head != HeadOf(bg) || it->second.tail != TailOf(bg) ||
        !it->second.orderValid)
        return Rebuild(bg);
    return it->second;
}

void MarkStale(PictureIndex& p, tbLayer* layer, LayerEntry& e) {
    if (!p.grid.built || e.stale) return;
    e.stale = true;
    p.stale.push_back(layer);
}

}  // namespace

void NoteLayerLinked(image::BGPicNode* bg, tbLayer* layer, bool) {
    NoteLayered(bg);
    auto it = gIndexes.pictures.find(bg);
    if (it == gIndexes.pictures.end()) return;  // built on first use
    PictureIndex& p = it->second;
    if (auto old = gIndexes.layers.find(layer); old != gIndexes.layers.end()) NoteLayerUnlinked(layer);
    // Without the new layer the ends must be those last seen; otherwise the
    // list changed behind the index.
    const kernel::ListNode* node = &layer->node;
    const kernel::ListNode* head = HeadOf(bg);
    const kernel::ListNode* tail = TailOf(bg);
    if (head == node) head = node->succ && node->succ->succ ? node->succ : nullptr;
    if (tail == node) tail = node->pred && node->pred->pred ? node->pred : nullptr;
    if (head != p.head || tail != p.tail) p.orderValid = false;
    LayerEntry& e = gIndexes.layers[layer];
    e = LayerEntry{};
    e.bg = bg;
    p.members.insert(layer);
    IndexName(p, layer, e);
    if (layer->effectActive) ++p.effects;
    bool first = false;
    LayerEntry* before = ListPredecessor(bg, layer, &first);
    if (p.orderValid && (first || before)) {
        InsertOrder(p, e, layer, before ? &before->order : nullptr);
        if (!AssignLabel(bg, e, layer, before)) p.orderValid = false;
    } else {
        p.orderValid = false;
    }
    MarkStale(p, layer, e);
    RememberEnds(bg, p);
}

void NoteLayerUnlinked(tbLayer* layer) {
    auto found = gIndexes.layers.find(layer);
    if (found == gIndexes.layers.end()) return;
    LayerEntry& e = found->second;
    image::BGPicNode* bg = e.bg;
    auto it = gIndexes.pictures.find(bg);
    if (it != gIndexes.pictures.end()) {
        PictureIndex& p = it->second;
        p.members.erase(layer);
        UnindexName(p, layer, e);
        if (layer->effectActive) p.effects = std::max(p.effects - 1, 0);
        ForgetEntryArea(p, e);
        if (p.orderValid && e.order.layer) {
            EraseOrder(p, e);
            // The list may still hold the layer when this runs before the
            // unlink: the ends are those it will have without it.
            const kernel::ListNode* node = &layer->node;
            if (node->succ && node->pred) {
                if (p.head == node) p.head = node->succ->succ ? node->succ : nullptr;
                if (p.tail == node) p.tail = node->pred->pred ? node->pred : nullptr;
            } else {
                RememberEnds(bg, p);
            }
        } else {
            p.orderValid = false;
        }
    }
    gIndexes.layers.erase(found);
}

void NoteLayerMoved(tbLayer* layer) {
    auto found = gIndexes.layers.find(layer);
    if (found == gIndexes.layers.end()) return;
    LayerEntry& e = found->second;
    auto it = gIndexes.pictures.find(e.bg);
    if (it == gIndexes.pictures.end()) return;
    PictureIndex& p = it->second;
    bool first = false;
    LayerEntry* before = p.orderValid && e.order.layer ? ListPredecessor(e.bg, layer, &first) : nullptr;
    if (before == &e) before = nullptr, first = false;
    if (first || before) {
        EraseOrder(p, e);
        InsertOrder(p, e, layer, before ? &before->order : nullptr);
        if (!AssignLabel(e.bg, e, layer, before)) p.orderValid = false;
        RememberEnds(e.bg, p);
    } else {
        p.orderValid = false;
    }
}

void NoteLayerNamed(tbLayer* layer) {
    auto found = gIndexes.layers.find(layer);
    if (found == gIndexes.layers.end()) return;
    auto it = gIndexes.pictures.find(found->second.bg);
    if (it == gIndexes.pictures.end()) return;
    UnindexName(it->second, layer, found->second);
    IndexName(it->second, layer, found->second);
}

const std::vector<image::BGPicNode*>& LayeredPictures() { return gIndexes.layered; }

void ForgetLayerIndex(const image::BGPicNode* bg) {
    ForgetLayered(bg);
    auto it = gIndexes.pictures.find(bg);
    if (it == gIndexes.pictures.end()) return;
    for (const tbLayer* l : it->second.members) gIndexes.layers.erase(l);
    gIndexes.pictures.erase(it);
}

tbLayer* IndexedLayerByName(image::BGPicNode* bg, const char* name, int32_t* position) {
    if (!bg || !name || !*name) return nullptr;
    const std::string key = Key(name);
    PictureIndex* p = &Current(bg);
    auto it = p->names.find(key);
    // A name changed without a report: ask the list itself.
    if (it != p->names.end() && (!it->second->name || Key(it->second->name) != key)) {
        p = &Rebuild(bg);
        it = p->names.find(key);
    }
    if (it == p->names.end()) return nullptr;
    if (position) *position = IndexedLayerPosition(bg, it->second);
    return it->second;
}

bool IndexedPictureHasGroups(image::BGPicNode* bg) { return bg && Current(bg).grouped > 0; }

tbLayer* IndexedLayerAt(image::BGPicNode* bg, int32_t position) {
    if (!bg || position < 1) return nullptr;
    OrderNode* n = NodeAt(Current(bg).root, position);
    return n ? n->layer : nullptr;
}

int32_t IndexedLayerCount(image::BGPicNode* bg) { return bg ? SizeOf(Current(bg).root) : 0; }

int32_t IndexedLayerPosition(image::BGPicNode* bg, const tbLayer* layer) {
    if (!bg || !layer) return -1;
    Current(bg);  // positions up to date
    auto it = gIndexes.layers.find(layer);
    if (it == gIndexes.layers.end() || it->second.bg != bg || !it->second.order.layer) return -1;
    return RankOf(&it->second.order);
}

image::BGPicNode* IndexedPictureOf(const tbLayer* layer) {
    auto it = gIndexes.layers.find(layer);
    return it == gIndexes.layers.end() ? nullptr : it->second.bg;
}

void NoteLayerArea(tbLayer* layer, const LayerArea& area) {
    auto found = gIndexes.layers.find(layer);
    if (found == gIndexes.layers.end()) return;
    auto it = gIndexes.pictures.find(found->second.bg);
    if (it == gIndexes.pictures.end() || !it->second.grid.built) return;
    SetArea(it->second, found->second, &area);
}

void NoteLayerAreaChanged(tbLayer* layer) {
    auto found = gIndexes.layers.find(layer);
    if (found == gIndexes.layers.end()) return;
    auto it = gIndexes.pictures.find(found->second.bg);
    if (it == gIndexes.pictures.end()) return;
    MarkStale(it->second, layer, found->second);
}

void SetAreaIndexThreshold(int32_t layers) { gIndexes.areaThreshold = std::max(layers, 0); }

void SetAreaIndexChecking(bool on) {
    gIndexes.areaChecking = on;
    gIndexes.areaMisses = 0;
}

int64_t AreaIndexMisses() { return gIndexes.areaMisses; }

namespace {

// The picture's cells for its shown size, with every area reported changed
// taken anew. False when the picture has no size.
bool ReadyGrid(PictureIndex& p, image::BGPicNode* bg, LayerAreaFunction area) {
    AreaGrid& g = p.grid;
    if (!g.built || g.width != bg->shownWidth || g.height != bg->shownHeight) {
        DropGrid(p);
        if (bg->shownWidth < 1 || bg->shownHeight < 1) return false;
        g.built = true;
        g.width = bg->shownWidth;
        g.height = bg->shownHeight;
        g.columns = int32_t(((int64_t{g.width} - 1) >> kCellShift) + 1);
        g.rows = int32_t(((int64_t{g.height} - 1) >> kCellShift) + 1);
        g.cells.assign(size_t(g.columns) * size_t(g.rows), {});
        for (tbLayer* l = FirstLayer(bg); l; l = NextLayer(l)) {
            auto e = gIndexes.layers.find(l);
            if (e == gIndexes.layers.end()) continue;
            e->second.cx0 = e->second.cy0 = 0;
            e->second.cx1 = e->second.cy1 = -1;
            e->second.wide = false;
            TakeArea(p, l, e->second, area);
        }
    }
    // Areas reported changed are taken now (taking one may report others:
    // the list is swapped out first).
    while (!p.stale.empty()) {
        std::vector<tbLayer*> stale;
        stale.swap(p.stale);
        for (tbLayer* l : stale) {
            auto e = gIndexes.layers.find(l);
            if (e == gIndexes.layers.end() || e->second.bg != bg || !e->second.stale) continue;
            e->second.stale = false;
            TakeArea(p, l, e->second, area);
        }
    }
    return true;
}

}  // namespace

bool IndexedLayersMeeting(image::BGPicNode* bg, const LayerArea& rect, LayerAreaFunction area,
                          std::vector<tbLayer*>* out) {
    out->clear();
    if (!bg || !area || rect.width <= 0 || rect.height <= 0) return false;
    PictureIndex& p = Current(bg);
    const int32_t count = SizeOf(p.root);
    if (count < std::max(gIndexes.areaThreshold, 1)) return false;
    if (!ReadyGrid(p, bg, area)) return false;
    AreaGrid& g = p.grid;
    const int64_t x1 = std::max<int64_t>(rect.x, 0), y1 = std::max<int64_t>(rect.y, 0);
    const int64_t x2 = std::min<int64_t>(int64_t{rect.x} + rect.width, g.width);
    const int64_t y2 = std::min<int64_t>(int64_t{rect.y} + rect.height, g.height);
    if (x1 >= x2 || y1 >= y2) return true;  // nothing of the picture: no layer
    const uint64_t stamp = ++gIndexes.lookups;
    std::vector<std::pair<uint64_t, tbLayer*>> found;
    auto consider = [&](LayerEntry* e) {
        if (e->seen == stamp) return;
        e->seen = stamp;
        const LayerArea& a = e->area;
        if (!e->hasArea || int64_t{a.x} >= x2 || int64_t{a.x} + a.width <= x1 || int64_t{a.y} >= y2 ||
            int64_t{a.y} + a.height <= y1)
            return;
        found.emplace_back(e->order.label, e->order.layer);
    };
    const int32_t cx0 = int32_t(x1 >> kCellShift), cy0 = int32_t(y1 >> kCellShift);
    const int32_t cx1 = int32_t((x2 - 1) >> kCellShift), cy1 = int32_t((y2 - 1) >> kCellShift);
    const int64_t cellsMet = int64_t{cx1 - cx0 + 1} * (cy1 - cy0 + 1);
    // A rectangle over most of the picture meets most layers: walking the
    // list is cheaper than collecting and sorting them.
    if (cellsMet * 2 > int64_t{g.columns} * g.rows && cellsMet > 4) return false;
    for (int32_t cy = cy0; cy <= cy1; ++cy)
        for (int32_t cx = cx0; cx <= cx1; ++cx)
            for (LayerEntry* e : g.cells[size_t(cy) * size_t(g.columns) + size_t(cx)]) consider(e);
    for (LayerEntry* e : g.wide) consider(e);
    std::sort(found.begin(), found.end());
    out->reserve(found.size());
    for (const auto& [rank, layer] : found)
        if (layer) out->push_back(layer);
    if (gIndexes.areaChecking) {
        // Every layer whose area meets the rectangle now must be among them.
        std::unordered_set<const tbLayer*> have(out->begin(), out->end());
        for (tbLayer* l = FirstLayer(bg); l; l = NextLayer(l)) {
            LayerArea a;
            if (!area(l, &a) || a.width <= 0 || a.height <= 0) continue;
            if (int64_t{a.x} >= x2 || int64_t{a.x} + a.width <= x1 || int64_t{a.y} >= y2 ||
                int64_t{a.y} + a.height <= y1 || have.count(l))
                continue;
            ++gIndexes.areaMisses;
            kernel::ConsolePrintf("LAYER AREA INDEX MISSED A LAYER AT %d,%d %dx%d\n", a.x, a.y, a.width, a.height);
        }
    }
    return true;
}

int32_t IndexedLayerMetAbove(tbLayer* layer, const LayerArea& rect, LayerAreaFunction area, LayerTest counts) {
    if (!layer || !area || !counts) return -1;
    auto found = gIndexes.layers.find(layer);
    if (found == gIndexes.layers.end()) return -1;
    image::BGPicNode* bg = found->second.bg;
    PictureIndex& p = Current(bg);
    if (SizeOf(p.root) < std::max(gIndexes.areaThreshold, 1)) return -1;
    if (rect.width <= 0 || rect.height <= 0) return 0;
    if (!ReadyGrid(p, bg, area)) return -1;
    // Found again: a rebuild of the picture's index makes its entries anew.
    found = gIndexes.layers.find(layer);
    if (found == gIndexes.layers.end() || found->second.bg != bg || !found->second.order.layer) return -1;
    const uint64_t label = found->second.order.label;
    AreaGrid& g = p.grid;
    const int64_t x1 = std::max<int64_t>(rect.x, 0), y1 = std::max<int64_t>(rect.y, 0);
    const int64_t x2 = std::min<int64_t>(int64_t{rect.x} + rect.width, g.width);
    const int64_t y2 = std::min<int64_t>(int64_t{rect.y} + rect.height, g.height);
    bool met = false;
    if (x1 < x2 && y1 < y2) {
        const uint64_t stamp = ++gIndexes.lookups;
        auto meets = [&](LayerEntry* e) {
            if (e->seen == stamp) return false;
            e->seen = stamp;
            const LayerArea& a = e->area;
            return e->order.label > label && e->hasArea && int64_t{a.x} < x2 && int64_t{a.x} + a.width > x1 &&
                   int64_t{a.y} < y2 && int64_t{a.y} + a.height > y1 && e->order.layer && counts(e->order.layer);
        };
        const int32_t cx0 = int32_t(x1 >> kCellShift), cy0 = int32_t(y1 >> kCellShift);
        const int32_t cx1 = int32_t((x2 - 1) >> kCellShift), cy1 = int32_t((y2 - 1) >> kCellShift);
        for (int32_t cy = cy0; cy <= cy1 && !met; ++cy)
            for (int32_t cx = cx0; cx <= cx1 && !met; ++cx)
                for (LayerEntry* e : g.cells[size_t(cy) * size_t(g.columns) + size_t(cx)])
                    if (meets(e)) {
                        met = true;
                        break;
                    }
        for (LayerEntry* e : g.wide)
            if (!met && meets(e)) met = true;
    }
    if (gIndexes.areaChecking && !met && x1 < x2 && y1 < y2) {
        // No layer above that counts may meet the rectangle on the picture.
        for (tbLayer* l = NextLayer(layer); l; l = NextLayer(l)) {
            LayerArea a;
            if (!counts(l) || !area(l, &a) || a.width <= 0 || a.height <= 0) continue;
            if (int64_t{a.x} >= x2 || int64_t{a.x} + a.width <= x1 || int64_t{a.y} >= y2 ||
                int64_t{a.y} + a.height <= y1)
                continue;
            ++gIndexes.areaMisses;
            kernel::ConsolePrintf("LAYER AREA INDEX MISSED A LAYER AT %d,%d %dx%d\n", a.x, a.y, a.width, a.height);
        }
    }
    return met ? 1 : 0;
}

void NoteLayerEffect(tbLayer* layer, int32_t change) {
    auto found = gIndexes.layers.find(layer);
    if (found == gIndexes.layers.end()) return;
    auto it = gIndexes.pictures.find(found->second.bg);
    if (it == gIndexes.pictures.end()) return;
    it->second.effects = std::max(it->second.effects + change, 0);
}

bool IndexedEffectRunning(image::BGPicNode* bg) { return bg && Current(bg).effects > 0; }

}  // namespace tb::layers
