// Fuzz target for the dos library's readers of outside bytes: table files,
// function files, XOR patches, Base64 text and wildcard patterns. The first
// byte picks the reader; the rest is served as a file through the stream
// layer (a registered memory window), as scripts' files are.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kernel/files/chunk_name.h"
#include "platform/files/stream.h"
#include "stdlib/dos/checksums.h"
#include "stdlib/dos/table_file.h"
#include "stdlib/dos/wildcard.h"
#include "stdlib/dos/xor_patch.h"

using namespace tb;

namespace {

platform::FileHandle* OpenMemory(const uint8_t* data, size_t size, int32_t* index) {
    static const uint8_t kEmpty = 0;
    if (size == 0) data = &kEmpty;
    const std::string name = kernel::MakeRegisteredMemoryChunkName("fuzz.bin", data, size, index);
    return platform::FileOpen(name.c_str(), platform::kFileRead, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 5;
    ++data;
    --size;
    switch (mode) {
        case 0:
        case 1: {
            int32_t index = -1;
            platform::FileHandle* fh = OpenMemory(data, size, &index);
            if (!fh) break;
            if (mode == 0) {
                stdlib::dos::TableData table;
                if (stdlib::dos::ReadTableFile(fh, &table) == 0) {
                    // What was read writes again.
                    platform::FileHandle* out = platform::FileOpen("/dev/null", platform::kFileWrite, nullptr);
                    if (out) {
                        (void)stdlib::dos::WriteTableFile(out, table, true);
                        platform::FileClose(out);
                    }
                }
            } else {
                std::string chunk;
                (void)stdlib::dos::ReadFunctionFile(fh, &chunk);
            }
            platform::FileClose(fh);
            kernel::UnregisterMemoryChunk(index);
            break;
        }
        case 2: {
            const size_t half = size / 2;
            int32_t a = -1, b = -1;
            platform::FileHandle* source = OpenMemory(data, half, &a);
            platform::FileHandle* patch = OpenMemory(data + half, size - half, &b);
            platform::FileHandle* out = platform::FileOpen("/dev/null", platform::kFileWrite, nullptr);
            if (source && patch && out) {
                stdlib::dos::PatchHooks hooks;
                // Progress never passes 100%: a report past it ends the patch with a
                // code nothing else gives, and that is a fault.
                hooks.progress = [](int32_t percent) { return percent > 100 ? ERR_USERABORT : ERR_NONE; };
                if (stdlib::dos::ApplyXorPatch(source, patch, out, hooks) == ERR_USERABORT) std::abort();
            }
            for (platform::FileHandle* f : {source, patch, out})
                if (f) platform::FileClose(f);
            kernel::UnregisterMemoryChunk(a);
            kernel::UnregisterMemoryChunk(b);
            break;
        }
        case 3: {
            std::string bytes;
            const std::string_view text(reinterpret_cast<const char*>(data), size);
            (void)stdlib::dos::Base64Decode(text, &bytes);
            const std::string again = stdlib::dos::Base64Encode(bytes.data(), bytes.size(), true);
            std::string back;
            if (stdlib::dos::Base64Decode(again, &back) != 0 || back != bytes) std::abort();
            break;
        }
        case 4: {
            const std::string_view all(reinterpret_cast<const char*>(data), size);
            const size_t cut = all.find('\0');
            if (cut == std::string_view::npos) break;
            (void)stdlib::dos::MatchPatternList(all.substr(0, cut), all.substr(cut + 1));
            break;
        }
    }
    return 0;
}
