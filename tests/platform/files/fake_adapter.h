// An in-process file adapter for the stream layer tests: serves one name
// from memory, optionally as a non-seekable stream, and records what it was
// offered. Installed into the adapter list for the lifetime of the object.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/adapters.h"

namespace tb::test {

// Plugs itself into the global adapter list on construction and takes itself out on destruction,
// answering the callbacks from a string in memory. The callbacks are static functions without an
// instance argument, so those that take a name find the object through Current(), while those that
// take an open handle reach it through the handle's owner. Current() holds one pointer, so only
// one instance may exist at a time. Handles point back to the adapter and must be closed before it
// is destroyed.
class FakeAdapter {
public:
    FakeAdapter(const char* name, std::string servedName, std::string content)
        : served_(std::move(servedName)), content_(std::move(content)) {
        record_.name = name;
        record_.FOpen = &FOpen;
        record_.FClose = &FClose;
        record_.FRead = &FRead;
        record_.FGetC = &FGetC;
        record_.FWrite = &FWrite;
        record_.FPutC = &FPutC;
        record_.FSeek = &FSeek;
        record_.FFlush = &FFlush;
        record_.FEof = &FEof;
        record_.FStat = &FStat;
        record_.Stat = &Stat;
        Current() = this;
        // The list stores the address of the member, so the object has to stay where it was built
        // until its destructor erases that same address.
        platform::FileAdapters().push_back(&record_);
    }
    ~FakeAdapter() {
        auto& list = platform::FileAdapters();
        list.erase(std::remove(list.begin(), list.end(), &record_), list.end());
        Current() = nullptr;
    }

    // Changes a test makes through this reference act at once, since the list points at this very
    // record.
    platform::FileAdapter& record() { return record_; }
    bool stream = false;              // report status 2 (no seeking)
    uint64_t reportedSize = 0;        // 0: the content's size
    std::vector<std::string> offered; // every name FOpen saw
    std::vector<platform::AdapterTag> lastTags;
    uint32_t lastMode = 0;
    std::string lastChunkPath;

private:
    struct Handle {
        FakeAdapter* owner;
        size_t pos = 0;
    };
    static FakeAdapter*& Current() {
        static FakeAdapter* current = nullptr;
        return current;
    }
    static void* FOpen(const char* name, uint32_t mode, const platform::AdapterTag* tags) {
        FakeAdapter* self = Current();
        // Recorded before the name is compared, so refused names show up here too.
        self->offered.push_back(name);
        self->lastMode = mode;
        self->lastTags.clear();
        for (const platform::AdapterTag* t = tags; t->tag; ++t) {
            self->lastTags.push_back(*t);
            // The path lives only as long as the FOpen call.
            if (t->tag == platform::kTagChunkPath) self->lastChunkPath = reinterpret_cast<const char*>(t->value);
        }
        if (self->served_ != name) return nullptr;
        // A stream adapter reports its status through the first tag, whose value must then be the
        // address of a 32-bit word; the flag is OR-ed in, which keeps bits already set.
        if (self->stream) *reinterpret_cast<uint32_t*>(tags[0].value) |= platform::kStatusStream;
        return new Handle{self};
    }
    static int FClose(void* h) {
        delete static_cast<Handle*>(h);
        return 1;
    }
    static int32_t FRead(void* h, void* buf, uint32_t n) {
        Handle* hd = static_cast<Handle*>(h);
        const std::string& c = hd->owner->content_;
        // FSeek and the reads keep pos within the content, so this subtraction cannot wrap. With
        // 10 bytes and pos 8, a request for 5 yields 2.
        size_t k = std::min<size_t>(n, c.size() - hd->pos);
        std::memcpy(buf, c.data() + hd->pos, k);
        hd->pos += k;
        return int32_t(k);
    }
    static int FGetC(void* h) {
        Handle* hd = static_cast<Handle*>(h);
        const std::string& c = hd->owner->content_;
        // The cast keeps a 0xFF byte at 255, distinct from the -1 that marks the end.
        return hd->pos < c.size() ? (unsigned char)c[hd->pos++] : -1;
    }
    static uint32_t FWrite(void*, const void*, uint32_t) { return 0; }
    static int FPutC(void*, int) { return 0; }
    static int64_t FSeek(void* h, int64_t off, uint32_t whence) {
        Handle* hd = static_cast<Handle*>(h);
        int64_t prev = int64_t(hd->pos);
        int64_t size = int64_t(hd->owner->content_.size());
        // Here 0 means from the current position, 1 from the start and other values from the end.
        // With pos 4, whence 0 and offset 3, pos becomes 7 and 4 is returned.
        int64_t target = whence == 0 ? prev + off : whence == 1 ? off : size + off;
        if (target < 0 || target > size) return -1;
        hd->pos = size_t(target);
        return prev;
    }
    static int FFlush(void*) { return 1; }
    static int FEof(void* h) {
        Handle* hd = static_cast<Handle*>(h);
        return hd->pos >= hd->owner->content_.size();
    }
    static int FStat(void* h, uint32_t, platform::AdapterFileInfo* info, void*) {
        Handle* hd = static_cast<Handle*>(h);
        uint64_t r = hd->owner->reportedSize;
        info->size = r ? r : hd->owner->content_.size();
        return 1;
    }
    static int Stat(const char* name, uint32_t, platform::AdapterFileInfo* info, void*) {
        FakeAdapter* self = Current();
        if (self->served_ != name) return 0;
        // Unlike FStat, this ignores reportedSize and gives the real length.
        info->size = self->content_.size();
        info->fullPath = "fake:/served";
        info->fileName = "served";
        return 1;
    }

    platform::FileAdapter record_ = {};
    std::string served_;
    std::string content_;
};

}  // namespace tb::test
