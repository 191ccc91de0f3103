#include "layers/layer_index.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "image/bgpic.h"
#include "layers/layer.h"
#include "common/latin1.h"

namespace tb::layers {

namespace {

struct PictureIndex {
    std::vector<tbLayer*> order;                       // bottom first (while orderValid)
    std::unordered_set<const tbLayer*> members;        // every layer with an entry below
    std::unordered_map<std::string, tbLayer*> names;   // lower-case name -> first layer of that name
    int32_t grouped = 0;                               // layers with a group
    bool orderValid = true;
    const kernel::ListNode* head = nullptr;            // the list's ends as last seen
    const kernel::ListNode* tail = nullptr;
};

struct LayerEntry {
    image::BGPicNode* bg = nullptr;
    std::string key;  // its name as indexed, empty for none
    bool grouped = false;
    int32_t position = 0;  // valid while the picture's order is
};

std::unordered_map<const image::BGPicNode*, PictureIndex> g_pictures;
std::unordered_map<const tbLayer*, LayerEntry> g_layers;
// The pictures that got layers, and each one's place in the vector.
std::vector<image::BGPicNode*> g_layered;
std::unordered_map<const image::BGPicNode*, size_t> g_layeredAt;

void NoteLayered(image::BGPicNode* bg) {
    if (g_layeredAt.emplace(bg, g_layered.size()).second) g_layered.push_back(bg);
}

void ForgetLayered(const image::BGPicNode* bg) {
    auto it = g_layeredAt.find(bg);
    if (it == g_layeredAt.end()) return;
    const size_t at = it->second;
    g_layeredAt.erase(it);
    if (at + 1 != g_layered.size()) {
        g_layered[at] = g_layered.back();
        g_layeredAt[g_layered[at]] = at;
    }
    g_layered.pop_back();
}

std::string Key(const char* name) {
    std::string key(name ? name : "");
    const unsigned char* lower = tb::Latin1LowerTable();
    for (char& c : key) c = char(lower[static_cast<unsigned char>(c)]);
    return key;
}

void RememberEnds(image::BGPicNode* bg, PictureIndex& p) {
    p.head = bg->layers.Head();
    p.tail = bg->layers.TailPred();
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

// Builds the picture's index from its list.
PictureIndex& Rebuild(image::BGPicNode* bg) {
    PictureIndex& p = g_pictures[bg];
    for (const tbLayer* old : p.members) g_layers.erase(old);
    p = PictureIndex{};
    int32_t position = 0;
    for (tbLayer* l = FirstLayer(bg); l; l = NextLayer(l)) {
        p.order.push_back(l);
        p.members.insert(l);
        LayerEntry& e = g_layers[l];
        e = LayerEntry{};
        e.bg = bg;
        e.position = ++position;
        if (l->name && *l->name) {
            // Walking bottom up, the first layer of a name is kept.
            e.key = Key(l->name);
            p.names.emplace(e.key, l);
        }
        e.grouped = l->group[0] != 0;
        if (e.grouped) ++p.grouped;
    }
    RememberEnds(bg, p);
    return p;
}

// The picture's index, rebuilt when the list's ends changed behind it or
// its positions are stale.
PictureIndex& Current(image::BGPicNode* bg) {
    auto it = g_pictures.find(bg);
    if (it == g_pictures.end() || it->second.head != bg->layers.Head() || it->second.tail != bg->layers.TailPred() ||
        !it->second.orderValid)
        return Rebuild(bg);
    return it->second;
}

}  // namespace

void NoteLayerLinked(image::BGPicNode* bg, tbLayer* layer, bool atTop) {
    NoteLayered(bg);
    auto it = g_pictures.find(bg);
    if (it == g_pictures.end()) return;  // built on first use
    PictureIndex& p = it->second;
    if (auto old = g_layers.find(layer); old != g_layers.end() && old->second.bg != bg) NoteLayerUnlinked(layer);
    LayerEntry& e = g_layers[layer];
    e = LayerEntry{};
    e.bg = bg;
    p.members.insert(layer);
    IndexName(p, layer, e);
    // Linked on top of a list whose order is known: one more position.
    if (atTop && p.orderValid && p.tail == layer->node.pred) {
        p.order.push_back(layer);
        e.position = int32_t(p.order.size());
    } else {
        p.orderValid = false;
    }
    RememberEnds(bg, p);
}

void NoteLayerUnlinked(tbLayer* layer) {
    auto found = g_layers.find(layer);
    if (found == g_layers.end()) return;
    image::BGPicNode* bg = found->second.bg;
    auto it = g_pictures.find(bg);
    if (it != g_pictures.end()) {
        PictureIndex& p = it->second;
        p.members.erase(layer);
        UnindexName(p, layer, found->second);
        if (p.orderValid && !p.order.empty() && p.order.back() == layer) {
            p.order.pop_back();
            // The list still holds the layer when this runs before the
            // unlink: the ends are those it will have without it.
            const kernel::ListNode* pred = layer->node.pred;
            p.tail = (pred && pred->pred) ? pred : bg->layers.TailPred();
            if (p.order.empty()) p.head = p.tail = nullptr;
        } else {
            p.orderValid = false;
        }
    }
    g_layers.erase(found);
}

void NoteLayerMoved(tbLayer* layer) {
    auto found = g_layers.find(layer);
    if (found == g_layers.end()) return;
    if (auto it = g_pictures.find(found->second.bg); it != g_pictures.end()) it->second.orderValid = false;
}

void NoteLayerNamed(tbLayer* layer) {
    auto found = g_layers.find(layer);
    if (found == g_layers.end()) return;
    auto it = g_pictures.find(found->second.bg);
    if (it == g_pictures.end()) return;
    UnindexName(it->second, layer, found->second);
    IndexName(it->second, layer, found->second);
}

const std::vector<image::BGPicNode*>& LayeredPictures() { return g_layered; }

void ForgetLayerIndex(const image::BGPicNode* bg) {
    ForgetLayered(bg);
    auto it = g_pictures.find(bg);
    if (it == g_pictures.end()) return;
    for (const tbLayer* l : it->second.members) g_layers.erase(l);
    g_pictures.erase(it);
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
    PictureIndex& p = Current(bg);
    return size_t(position) <= p.order.size() ? p.order[size_t(position) - 1] : nullptr;
}

int32_t IndexedLayerCount(image::BGPicNode* bg) { return bg ? int32_t(Current(bg).order.size()) : 0; }

int32_t IndexedLayerPosition(image::BGPicNode* bg, const tbLayer* layer) {
    if (!bg || !layer) return -1;
    Current(bg);  // positions up to date
    auto it = g_layers.find(layer);
    if (it == g_layers.end() || it->second.bg != bg) return -1;
    return it->second.position;
}

}  // namespace tb::layers
