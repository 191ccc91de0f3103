// MD5Str, CRC32Str and Base64Str: the digest and Base64 engine on strings,
// taken with their full byte length.
#include <string>

#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "libs/string/string_bindings.h"
#include "stdlib/dos/checksums.h"
#include "vm/api.h"

namespace tb::libs {

uint32_t CmdMD5Str(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    size_t length = 0;
    const char* s = vm::CheckString(L, 1, &length);
    if (length == 0) return ERR_WRONGUSAGE;
    const std::string hex = stdlib::dos::MD5Hex(s, length);
    vm::PushBytes(L, hex.data(), hex.size());
    return 1;
}

uint32_t CmdCRC32Str(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    size_t length = 0;
    const char* s = vm::CheckString(L, 1, &length);
    if (length == 0) return ERR_WRONGUSAGE;
    vm::PushNumber(L, double(stdlib::dos::Crc32(s, length)));
    return 1;
}

uint32_t CmdBase64Str(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    size_t length = 0;
    const char* s = vm::CheckString(L, 1, &length);
    const bool encode = kernel::TruncateToInt32(vm::CheckNumber(L, 2)) == 0;
    std::string out;
    if (encode) {
        out = stdlib::dos::Base64Encode(s, length, false);
    } else {
        // Lenient by design: a bad character or a text that ends inside a
        // group yields the bytes decoded before it, without an error.
        (void)stdlib::dos::Base64Decode({s, length}, &out);
    }
    vm::PushBytes(L, out.empty() ? "" : out.data(), out.size());
    return 1;
}

}  // namespace tb::libs
