#include "vm/mapped_blocks.h"

#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

namespace tb::vm {

namespace {

// A spare is taken for a block of at least a 64th of it.
constexpr size_t kSpareReach = 64;
// A shrinking block keeps its mapping down to a quarter of it.
constexpr size_t kShrinkShare = 4;

// Clears what a block growing from `from` to `to` bytes takes of its
// mapping below `clean`, and moves `clean` past it.
void ClearGrowth(Mapping* e, size_t from, size_t to) {
    const size_t end = to < e->clean ? to : e->clean;
    if (end > from) std::memset(e->base + from, 0, end - from);
    if (e->clean < to) e->clean = to;
}

Mapping* FindLive(MappedBlocks* m, const void* p) {
    for (size_t i = 0; i < m->liveCount; ++i)
        if (m->live[i].base == p) return &m->live[i];
    return nullptr;
}

bool AddLive(MappedBlocks* m, const Mapping& e) {
    if (m->liveCount == m->liveCapacity) {
        const size_t capacity = m->liveCapacity ? 2 * m->liveCapacity : 8;
        void* grown = std::realloc(m->live, capacity * sizeof(Mapping));
        if (!grown) return false;
        m->live = static_cast<Mapping*>(grown);
        m->liveCapacity = capacity;
    }
    m->live[m->liveCount++] = e;
    return true;
}

// The smallest spare of at least `pages` bytes that a block of that size
// may take, removed from the spares; false when there is none.
bool TakeSpare(MappedBlocks* m, size_t pages, Mapping* out) {
    size_t best = kMaxSpareMappings;
    for (size_t i = 0; i < m->spareCount; ++i) {
        const Mapping& s = m->spare[i];
        if (s.length >= pages && s.length / kSpareReach <= pages &&
            (best == kMaxSpareMappings || s.length < m->spare[best].length))
            best = i;
    }
    if (best == kMaxSpareMappings) return false;
    *out = m->spare[best];
    m->spare[best] = m->spare[--m->spareCount];
    m->spareBytes -= out->length;
    return true;
}

// Keeps a mapping as a spare, giving the largest spares back first while
// the new one would make too many or too much.
void KeepSpare(MappedBlocks* m, const Mapping& e) {
    if (e.length > kMaxSpareBytes) {
        munmap(e.base, e.length);
        return;
    }
    while (m->spareCount > 0 &&
           (m->spareCount == kMaxSpareMappings || m->spareBytes + e.length > kMaxSpareBytes)) {
        size_t largest = 0;
        for (size_t i = 1; i < m->spareCount; ++i)
            if (m->spare[i].length > m->spare[largest].length) largest = i;
        munmap(m->spare[largest].base, m->spare[largest].length);
        m->spareBytes -= m->spare[largest].length;
        m->spare[largest] = m->spare[--m->spareCount];
    }
    m->spare[m->spareCount++] = e;
    m->spareBytes += e.length;
}

}  // namespace

void* NewMappedBlock(MappedBlocks* m, size_t n, size_t keep) {
    const size_t pages = PageBytes(n);
    Mapping e;
    if (TakeSpare(m, pages, &e)) {
        // The bytes the caller does not fill must read as zero.
        ClearGrowth(&e, keep < n ? keep : n, n);
    } else {
        // The system's ordinary pages: asking for huge pages (MADV_HUGEPAGE)
        // saved page faults only while the system had free huge pages; once
        // memory was fragmented each fault waited for the kernel to compact
        // it, which made filling a big array two to three times slower.
        void* p = mmap(nullptr, pages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        e = Mapping{static_cast<char*>(p), pages, n};
    }
    if (!AddLive(m, e)) {
        KeepSpare(m, e);
        return nullptr;
    }
    return e.base;
}

void* ResizeMappedBlock(MappedBlocks* m, void* p, size_t oldSize, size_t newSize) {
    Mapping* e = FindLive(m, p);
    if (!e) return nullptr;
    const size_t pages = PageBytes(newSize);
    if (newSize <= oldSize) {
        if (e->clean < oldSize) e->clean = oldSize;  // what it gave up is not cleared yet
        if (pages * kShrinkShare < e->length) {
            void* q = mremap(e->base, e->length, pages, 0);
            if (q != MAP_FAILED) {
                e->length = pages;
                if (e->clean > pages) e->clean = pages;
            }
        }
        return e->base;
    }
    if (pages <= e->length) {
        ClearGrowth(e, oldSize, newSize);
        return e->base;
    }
    Mapping s;
    if (TakeSpare(m, pages, &s)) {
        std::memcpy(s.base, e->base, oldSize);
        ClearGrowth(&s, oldSize, newSize);
        Mapping old = *e;
        if (old.clean < oldSize) old.clean = oldSize;
        *e = s;
        KeepSpare(m, old);
        return e->base;
    }
    void* q = mremap(e->base, e->length, pages, MREMAP_MAYMOVE);
    if (q == MAP_FAILED) return nullptr;
    e->base = static_cast<char*>(q);
    e->length = pages;
    // The new pages are zero; what lies below them is cleared as it is taken.
    ClearGrowth(e, oldSize, newSize);
    return e->base;
}

void FreeMappedBlock(MappedBlocks* m, void* p, size_t size) {
    Mapping* e = FindLive(m, p);
    if (!e) return;
    Mapping done = *e;
    *e = m->live[--m->liveCount];
    if (done.clean < size) done.clean = size;
    KeepSpare(m, done);
}

void ReleaseMappedBlocks(MappedBlocks* m) {
    for (size_t i = 0; i < m->liveCount; ++i) munmap(m->live[i].base, m->live[i].length);
    for (size_t i = 0; i < m->spareCount; ++i) munmap(m->spare[i].base, m->spare[i].length);
    std::free(m->live);
    *m = MappedBlocks{};
}

}  // namespace tb::vm
