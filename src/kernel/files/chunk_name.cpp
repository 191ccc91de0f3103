/*
 * Builds and parses ":::chunk" names and keeps the table of memory blocks that such names may
 * open. A block enters through RegisterMemoryChunk, and its index, size and address are written
 * into a name. Opening goes the other way: ParseChunkName splits the text, then ResolveMemoryChunk
 * compares the result with the table entry. Parsing looks at the text alone, so a parsed memory
 * name proves nothing until it resolves. The table is one shared object, used only under its
 * mutex.
 */
#include "kernel/files/chunk_name.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace tb::kernel {

namespace {

constexpr size_t kPrefixLen = sizeof(kChunkPrefix) - 1;

// Reads a non-empty run of decimal digits that fits in 64 bits.
bool ReadDecimal(const char*& p, uint64_t* out) {
    uint64_t v = 0;
    const char* start = p;
    while (*p >= '0' && *p <= '9') {
        // Overflow is refused, not wrapped: 18446744073709551616 fails on its last digit, with p
        // left at that digit.
        if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, uint64_t(*p - '0'), &v))
            return false;
        ++p;
    }
    *out = v;
    return p != start;
}

bool ReadHex(const char* p, uintptr_t* out) {
    uintptr_t v = 0;
    if (!*p) return false;
    for (; *p; ++p) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else return false;
        // Tested before the shift: a bit set in the top four would be pushed out, and a different
        // address would be accepted.
        if (v > (UINTPTR_MAX >> 4)) return false;
        v = v << 4 | uintptr_t(d);
    }
    *out = v;
    return true;
}

struct MemoryChunkEntry {
    const void* data;
    uint64_t size;
};

struct MemoryChunkTable {
    std::mutex mutex;
    std::unordered_map<int32_t, MemoryChunkEntry> entries;
    int32_t next = 0;
};

MemoryChunkTable& Table() {
    static MemoryChunkTable table;
    return table;
}

}  // namespace

bool IsChunkName(const char* name) {
    return name && std::strncmp(name, kChunkPrefix, kPrefixLen) == 0;
}

std::string NameExtension(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (!dot || dot[1] == 0) return {};
    return dot;
}

bool ParseChunkName(const char* name, ChunkName* out) {
    if (!IsChunkName(name)) return false;
    ChunkName c;
    const char* p = name + kPrefixLen;
    if (*p == 'S') {
        c.memory = true;
        ++p;
        uint64_t index;
        if (!ReadDecimal(p, &index) || index > uint64_t(INT32_MAX)) return false;
        c.index = int32_t(index);
    } else if (!ReadDecimal(p, &c.offset)) {
        return false;
    }
    if (*p++ != ':') return false;
    if (!ReadDecimal(p, &c.size)) return false;
    if (*p++ != '*') return false;
    // The first '?' ends the embedded name, so the path may hold more of them:
    // ":::chunk4096:200*a.png?app.bin" gives offset 4096, size 200, "a.png" and "app.bin".
    const char* q = std::strchr(p, '?');
    if (!q) return false;
    c.embeddedName.assign(p, q);
    ++q;
    if (c.memory) {
        if (!ReadHex(q, &c.address)) return false;
    } else {
        uint64_t end;
        // The limit is INT64_MAX, not the unsigned range, so offset, size and their sum all
        // survive conversion to a signed 64-bit value.
        if (__builtin_add_overflow(c.offset, c.size, &end) || end > uint64_t(INT64_MAX)) return false;
        c.path = q;
    }
    c.extension = NameExtension(c.embeddedName.c_str());
    *out = std::move(c);
    return true;
}

std::string MakeFileChunkName(const char* embeddedName, uint64_t offset, uint64_t size,
                              uint64_t base, const char* path) {
    char head[64];
    std::snprintf(head, sizeof head, "%s%" PRIu64 ":%" PRIu64 "*", kChunkPrefix, base + offset, size);
    return std::string(head) + embeddedName + "?" + path;
}

std::string MakeMemoryChunkName(const char* embeddedName, int32_t index, uint64_t size,
                                const void* address) {
    char head[64], tail[32];
    std::snprintf(head, sizeof head, "%sS%" PRId32 ":%" PRIu64 "*", kChunkPrefix, index, size);
    std::snprintf(tail, sizeof tail, "?%" PRIxPTR, reinterpret_cast<uintptr_t>(address));
    return std::string(head) + embeddedName + tail;
}

int32_t RegisterMemoryChunk(const void* data, uint64_t size) {
    MemoryChunkTable& t = Table();
    std::lock_guard lock(t.mutex);
    // Indexes are handed out in sequence so that a name of an entry that was
    // dropped does not silently open a later one.
    for (int32_t tries = 0; tries < 1024; ++tries) {
        int32_t index = t.next;
        // Wrapping to 0 keeps indexes non-negative: -1 stays free to mean failure, and every index
        // handed out is one ParseChunkName accepts.
        t.next = t.next == INT32_MAX ? 0 : t.next + 1;
        if (t.entries.count(index)) continue;
        try {
            t.entries.emplace(index, MemoryChunkEntry{data, size});
        } catch (...) {
            return -1;
        }
        return index;
    }
    return -1;
}

void UnregisterMemoryChunk(int32_t index) {
    MemoryChunkTable& t = Table();
    std::lock_guard lock(t.mutex);
    t.entries.erase(index);
}

std::string MakeRegisteredMemoryChunkName(const char* embeddedName, const void* data,
                                          uint64_t size, int32_t* index) {
    int32_t i = RegisterMemoryChunk(data, size);
    if (index) *index = i;
    if (i < 0) return {};
    return MakeMemoryChunkName(embeddedName, i, size, data);
}

const uint8_t* ResolveMemoryChunk(const ChunkName& chunk) {
    if (!chunk.memory) return nullptr;
    MemoryChunkTable& t = Table();
    std::lock_guard lock(t.mutex);
    auto it = t.entries.find(chunk.index);
    if (it == t.entries.end()) return nullptr;
    const MemoryChunkEntry& e = it->second;
    // A name may cover less than was registered but not more: for a 100-byte block, size 40
    // resolves and size 101 does not. The lock covers the table, not the bytes, so the returned
    // pointer is good only while the owner keeps the block.
    if (reinterpret_cast<uintptr_t>(e.data) != chunk.address || chunk.size > e.size) return nullptr;
    return static_cast<const uint8_t*>(e.data);
}

}  // namespace tb::kernel
