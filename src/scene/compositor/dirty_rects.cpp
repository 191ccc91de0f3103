/*
 * Collects changed rectangles in arrays that grow by a fixed step, folds neighbours together in
 * place, and does the edge arithmetic for clipping and scaling. Rectangles arrive as corner and
 * size and are stored as inclusive corners. Fullness carries meaning, so whatever changes count or
 * capacity also decides whether a list stands for everything. The layer commands share one static
 * list, allocated on demand and usable again after it is freed.
 */
#include "scene/compositor/dirty_rects.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "scene/records/clip_region_record.h"

namespace tb::layers {

namespace {

// One per process: the layer commands of the one script share one refresh list.
RefreshList g_shared;

// Swaps in a larger zeroed array holding the used entries, so pointers into the old one become
// invalid. On failure the list is left as it was.
bool Grow(RefreshList* list) {
    if (list->capacity > INT32_MAX - kRefreshListStep) return false;
    const int32_t capacity = list->capacity + kRefreshListStep;
    auto* rects = static_cast<DirtyRect*>(std::calloc(size_t(capacity), sizeof(DirtyRect)));
    if (!rects) return false;
    if (list->rects && list->count > 0) std::memcpy(rects, list->rects, size_t(list->count) * sizeof(DirtyRect));
    std::free(list->rects);
    list->rects = rects;
    list->capacity = capacity;
    return true;
}

}  // namespace

void AddRefreshRect(RefreshList* list, int32_t x, int32_t y, int32_t w, int32_t h, int32_t grow) {
    if (w <= 0 || h <= 0) return;
    if (IsRefreshListFull(list)) {
        if (!grow) return;
        const int32_t oldCount = std::min(list->count, list->capacity);
        if (!Grow(list)) return;
        // For a full list of 1024 entries, the whole-picture entry goes to index 1024 and the new
        // rectangle to 1025, leaving count at 1026 of 2048.
        list->count = oldCount;
        // The full list stood for the whole picture (one marked full keeps
        // stale entries); keep it so.
        list->rects[list->count++] = DirtyRect{0, 0, kWholePicture, kWholePicture};
    }
    const int64_t x2 = int64_t{x} + w - 1, y2 = int64_t{y} + h - 1;
    // Taking the last free slot makes count equal capacity, so the 1024th rectangle of a
    // 1024-entry list already turns it into "everything dirty".
    list->rects[list->count++] =
        DirtyRect{x, y, int32_t(std::min<int64_t>(x2, INT32_MAX)), int32_t(std::min<int64_t>(y2, INT32_MAX))};
}

void MergeDirtyRects(RefreshList* list) {
    const int32_t n = std::min(list->count, list->capacity);
    DirtyRect* r = list->rects;
    if (!r) return;
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            if (j == i || r[i].x1 == kMergedAway || r[j].x1 == kMergedAway) continue;
            // The + 1 joins neighbours that share no pixel: x2 = 9 touches x1 = 10. Entry i may
            // grow over an entry it was tested against earlier, so one pass can leave overlaps.
            if (int64_t{r[j].x1} <= int64_t{r[i].x2} + 1 && int64_t{r[i].x1} <= int64_t{r[j].x2} + 1 &&
                int64_t{r[j].y1} <= int64_t{r[i].y2} + 1 && int64_t{r[i].y1} <= int64_t{r[j].y2} + 1) {
                r[i].x1 = std::min(r[i].x1, r[j].x1);
                r[i].y1 = std::min(r[i].y1, r[j].y1);
                r[i].x2 = std::max(r[i].x2, r[j].x2);
                r[i].y2 = std::max(r[i].y2, r[j].y2);
                r[j].x1 = kMergedAway;
            }
        }
    }
}

RefreshList* SharedRefreshList() {
    if (!g_shared.rects) {
        g_shared.rects = static_cast<DirtyRect*>(std::calloc(kRefreshListStep, sizeof(DirtyRect)));
        // A failed allocation leaves capacity and count at 0, which reads as full; the next call
        // tries again.
        g_shared.capacity = g_shared.rects ? kRefreshListStep : 0;
        g_shared.count = 0;
    }
    return &g_shared;
}

void ResetSharedRefreshList() { SharedRefreshList()->count = 0; }

void FreeSharedRefreshList() {
    std::free(g_shared.rects);
    g_shared = RefreshList{};
}

void UnionRect(int32_t* x, int32_t* y, int32_t* w, int32_t* h, int32_t x2, int32_t y2, int32_t w2, int32_t h2) {
    const int32_t left = std::min(*x, x2), top = std::min(*y, y2);
    const int64_t right = std::max(int64_t{*x} + *w, int64_t{x2} + w2);
    const int64_t bottom = std::max(int64_t{*y} + *h, int64_t{y2} + h2);
    *x = left;
    *y = top;
    *w = int32_t(std::min<int64_t>(right - left, INT32_MAX));
    *h = int32_t(std::min<int64_t>(bottom - top, INT32_MAX));
}

int32_t RectsOverlap(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4, int32_t y4) {
    if (y2 < y3 || y1 > y4 || x2 < x3 || x1 > x4) return 0;
    return 1;
}

// Disjoint input gives a zero or negative size: spans 0 to 9 and 15 to 19 yield w = 10 - 15 = -5.
LayerRect IntersectRect(const LayerRect& a, const LayerRect& b) {
    LayerRect r;
    r.x = std::max(a.x, b.x);
    r.y = std::max(a.y, b.y);
    r.w = int32_t(std::min(int64_t{a.x} + a.w, int64_t{b.x} + b.w) - r.x);
    r.h = int32_t(std::min(int64_t{a.y} + a.h, int64_t{b.y} + b.h) - r.y);
    return r;
}

bool RectsIntersect(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2, int32_t h2) {
    if (w1 <= 0 || h1 <= 0 || w2 <= 0 || h2 <= 0) return false;
    return RectsOverlap(x1, y1, int32_t(std::min<int64_t>(int64_t{x1} + w1 - 1, INT32_MAX)),
                        int32_t(std::min<int64_t>(int64_t{y1} + h1 - 1, INT32_MAX)), x2, y2,
                        int32_t(std::min<int64_t>(int64_t{x2} + w2 - 1, INT32_MAX)),
                        int32_t(std::min<int64_t>(int64_t{y2} + h2 - 1, INT32_MAX))) != 0;
}

// With width 10, x = -5 and w = 20 become x = 0, w = 15, then w = 10. A rectangle wholly outside
// ends with w or h at zero or below, which the caller has to test.
void ClipRectToBounds(int32_t width, int32_t height, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    if (*x < 0) {
        *w += *x;
        *x = 0;
    }
    if (*y < 0) {
        *h += *y;
        *y = 0;
    }
    if (*w > width - *x) *w = width - *x;
    if (*h > height - *y) *h = height - *y;
}

void ClipRectToRegionBounds(const display::ClipRegion* region, int32_t* x, int32_t* y, int32_t* x2, int32_t* y2,
                            int32_t* w, int32_t* h) {
    if (!region) return;
    if (*x < region->x) {
        // The second pair moves by the same d to stay in step: x = 2 against a region at 6 gives d
        // = 4, so x and x2 advance by 4 and w shrinks by 4.
        const int32_t d = region->x - *x;
        *x += d;
        *x2 += d;
        *w -= d;
    }
    if (*y < region->y) {
        const int32_t d = region->y - *y;
        *y += d;
        *y2 += d;
        *h -= d;
    }
    const int64_t right = int64_t{region->x} + region->width, bottom = int64_t{region->y} + region->height;
    if (int64_t{*x} + *w > right) *w = int32_t(right - *x);
    if (int64_t{*y} + *h > bottom) *h = int32_t(bottom - *y);
}

void ScaleRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* ox, int32_t* oy, int32_t* ow, int32_t* oh,
               double fx, double fy) {
    // Maps the first and last pixel, not the size: x = 3, w = 4 at factor 2 has corners 3 and 6,
    // which become 6 and 12, so the width is 7.
    const int32_t nx = int32_t(std::nearbyint(x * fx));
    const int32_t ny = int32_t(std::nearbyint(y * fy));
    if (ox) *ox = nx;
    if (oy) *oy = ny;
    if (ow) *ow = int32_t(std::nearbyint((double(x) + w - 1) * fx)) - nx + 1;
    if (oh) *oh = int32_t(std::nearbyint((double(y) + h - 1) * fy)) - ny + 1;
}

}  // namespace tb::layers
