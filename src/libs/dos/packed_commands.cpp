// CompressFile and DecompressFile: (source, destination) -> the size of the
// packed file made, or the unpacked size.
#include "common/error_codes.h"
#include "kernel/args.h"
#include "libs/dos/dos_bindings.h"
#include "platform/files/packed.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

uint32_t CmdCompressFile(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const char* source = vm::CheckString(L, 1, nullptr);
    const char* destination = vm::CheckString(L, 2, nullptr);
    uint64_t size = 0;
    // Both commands use the same magic value, so what this one packs the other can unpack;
    // changing it in one place only would break the pair. On an error nothing is pushed.
    if (ErrorCode err = platform::PackFile(platform::kPackedScriptMagic, source, destination, &size)) return err;
    vm::PushNumber(L, double(size));
    return 1;
}

uint32_t CmdDecompressFile(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const char* source = vm::CheckString(L, 1, nullptr);
    const char* destination = vm::CheckString(L, 2, nullptr);
    uint64_t size = 0;
    if (ErrorCode err = platform::UnpackFile(platform::kPackedScriptMagic, source, destination, 0, &size, nullptr,
                                             nullptr, 0))
        return err;
    // Here the size is that of the unpacked data. As a double it is exact up to 2 to the power of
    // 53 bytes.
    vm::PushNumber(L, double(size));
    return 1;
}

}  // namespace tb::libs
