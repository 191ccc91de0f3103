#include "kernel/flat_table.h"

#include "common/coarse_clock.h"

#include <mutex>

namespace tb::kernel::flat_table_detail {

namespace {

// Only arrays this large are kept (smaller ones come from the allocator's
// own free lists without fresh pages), at most kKeptCount of them and
// kKeptBytes in all, each for kKeepNs.
constexpr size_t kMinKeptBytes = size_t{64} << 10;
constexpr size_t kKeptCount = 16;
constexpr size_t kKeptBytes = size_t{64} << 20;
constexpr int64_t kKeepNs = 1'000'000'000;

struct Kept {
    void* array = nullptr;
    size_t bytes = 0;
    int64_t since = 0;
};

struct KeptArrays {
    std::mutex mutex;
    Kept kept[kKeptCount];
    size_t bytes = 0;
};

// Never destroyed: tables that are globals let go of their arrays during
// static destruction.
KeptArrays& Arrays() {
    static KeptArrays* const arrays = new KeptArrays;
    return *arrays;
}

void Drop(KeptArrays& arrays, Kept& k) {
    std::free(k.array);
    arrays.bytes -= k.bytes;
    k = Kept{};
}

// Frees what has been kept too long.
void DropOld(KeptArrays& arrays, int64_t now) {
    for (Kept& k : arrays.kept)
        if (k.array && now - k.since >= kKeepNs) Drop(arrays, k);
}

}  // namespace

void* TakeKeptArray(size_t bytes) {
    if (bytes < kMinKeptBytes) return nullptr;
    KeptArrays& arrays = Arrays();
    std::lock_guard<std::mutex> lock(arrays.mutex);
    DropOld(arrays, tb::CoarseNowNs());
    for (Kept& k : arrays.kept) {
        if (!k.array || k.bytes != bytes) continue;
        void* array = k.array;
        arrays.bytes -= k.bytes;
        k = Kept{};
        return array;
    }
    return nullptr;
}

void KeepArray(void* array, size_t bytes) {
    if (!array) return;
    if (bytes < kMinKeptBytes || bytes > kKeptBytes) {
        std::free(array);
        return;
    }
    KeptArrays& arrays = Arrays();
    std::lock_guard<std::mutex> lock(arrays.mutex);
    const int64_t now = tb::CoarseNowNs();
    DropOld(arrays, now);
    // Room by dropping the smallest ones (the cheapest to fill anew; a table
    // that shrinks hands back its largest array first).
    for (;;) {
        Kept* free = nullptr;
        Kept* smallest = nullptr;
        for (Kept& k : arrays.kept) {
            if (!k.array) free = &k;
            else if (!smallest || k.bytes < smallest->bytes) smallest = &k;
        }
        if (free && arrays.bytes + bytes <= kKeptBytes) {
            *free = Kept{array, bytes, now};
            arrays.bytes += bytes;
            return;
        }
        if (!smallest || smallest->bytes > bytes) break;
        Drop(arrays, *smallest);
    }
    std::free(array);
}

int64_t CoarseNowNs() {
    const int64_t now = tb::CoarseNowNs();
    return now ? now : 1;
}

void* NewArray(size_t bytes) {
    if (void* array = TakeKeptArray(bytes)) return array;
    return std::malloc(bytes);
}

}  // namespace tb::kernel::flat_table_detail
