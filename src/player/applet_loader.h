// The applet container ("TBA" plain, "TBZ" packed) and its loader.
#pragma once

#include <cstdint>
#include <string>

#include "common/error_codes.h"
#include "kernel/applet_info.h"
#include "platform/files/packed.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::platform {
struct FileHandle;
}

namespace tb::kernel {

inline constexpr char kPlainAppletMagic[4] = {'T', 'B', 'A', '\0'};
inline constexpr uint8_t kMaxSectionTag = 33;

// The applet file a large script stays in (AppletInfo::chunkInFile): kept
// open from the container's read until the script is compiled from it, so
// that the script comes from the file the container was read through even
// when that name is removed or replaced meanwhile; closed with this record
// otherwise.
class AppletScriptFile {
public:
    AppletScriptFile() = default;
    ~AppletScriptFile();
    AppletScriptFile(const AppletScriptFile&) = delete;
    AppletScriptFile& operator=(const AppletScriptFile&) = delete;

    // Keeps fh (null: none), closing the file kept before.
    void Keep(platform::FileHandle* fh);
    // The kept file, handed over to the caller, who closes it.
    platform::FileHandle* Take();
    bool open() const { return fh_ != nullptr; }

private:
    platform::FileHandle* fh_ = nullptr;
};

// Reads the applet named by settings->appletPath into applet (the full
// loader). The screen override block receives sections 7, 16, 17, 21 to 23;
// settings->timerOptions section 32. A script left in the file is kept open
// in *script (not null) for CompileAppletChunk.
[[nodiscard]] ErrorCode LoadApplet(vm::ScriptState* L, PlayerSettings* settings, AppletInfo* applet,
                    ScreenOverride* screen, AppletScriptFile* script);

// Scripts of at least this many bytes stay in the applet file until they
// are compiled (AppletInfo::chunkInFile).
inline constexpr uint32_t kChunkInFileBytes = 256 * 1024;

// Compiles the applet's script (read by LoadApplet) into a closure pushed
// on the stack: from memory, or for a script left in the file, from the
// file script keeps, in pieces (the file is closed then). 0, or the ERR_
// code of the chunk loader; ERR_READ when the file cannot be read back
// (ERR_MEM when no piece buffer can be had). *fileFailed (when given) tells
// those two, which are the file's and not the script's, from the loader's
// own errors.
[[nodiscard]] ErrorCode CompileAppletChunk(vm::ScriptState* L, AppletInfo* applet, AppletScriptFile* script,
                                           bool* fileFailed = nullptr);

// Start-up's early look at a file: 0 when its first four bytes are a plain
// or packed applet magic; ERR_FILEEXIST, ERR_READ or ERR_NOAPPLET (with the
// path as error argument) otherwise.
[[nodiscard]] ErrorCode CheckAppletMagic(const std::string& path, uint64_t base);

// Start-up's banner scan: the descriptive sections among the first 2048
// bytes of the applet (inflated first when packed) into applet's texts.
[[nodiscard]] ErrorCode ScanAppletTexts(const std::string& path, uint64_t base, AppletInfo* applet);

// Labels are jump targets inside the main chunk: every label of the
// registry table "labels" must lie below codeSize, else ERR_LABELDECLA with
// the label's name.
[[nodiscard]] ErrorCode ValidateLabels(vm::ScriptState* L, int32_t codeSize);

}  // namespace tb::kernel
