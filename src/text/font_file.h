// Read-only access to font files through the stream layer (so ":::chunk"
// names and file adapters work too): the one place the font engines touch
// files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tb::platform {
struct FileHandle;
}

namespace tb::text {

class FontFile {
public:
    FontFile() = default;
    ~FontFile();
    FontFile(const FontFile&) = delete;
    FontFile& operator=(const FontFile&) = delete;

    // Opens a file for reading; false when it cannot be opened or its size
    // cannot be told.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return fh_ != nullptr; }
    uint64_t Size() const { return size_; }

    // Reads exactly `count` bytes at `offset`; false on a short read.
    bool ReadAt(uint64_t offset, void* buffer, size_t count) const;
    // Reads up to `count` bytes at `offset`; returns the bytes read.
    size_t ReadSome(uint64_t offset, void* buffer, size_t count) const;

    bool ReadBE16(uint64_t offset, uint16_t* value) const;
    bool ReadBE32(uint64_t offset, uint32_t* value) const;

private:
    platform::FileHandle* fh_ = nullptr;
    uint64_t size_ = 0;
};

// Counts the files opened through FontFile (tests check that the built-in
// fonts never touch the disk).
uint64_t FontFileOpenCount();

// Joins a directory and a name as the path helpers do, refusing results of
// kMaxFontPath bytes or more (names come from font files on disk).
inline constexpr size_t kMaxFontPath = 1024;
bool JoinFontPath(const std::string& dir, const std::string& name, std::string* out);

}  // namespace tb::text
