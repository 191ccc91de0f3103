// MD5Str, CRC32Str and Base64Str: the digest and Base64 engine on strings,
// taken with their full byte length.
#include <string>
#include <string_view>

#include "common/error_codes.h"
#include "kernel/args.h"
#include "libs/string/string_bindings.h"
#include "libs/support/arg_readers.h"
#include "stdlib/dos/checksums.h"
#include "vm/api.h"

namespace tb::libs {

// An engine error returns before anything is pushed, so the script gets either the hex text or the
// error.
uint32_t CmdMD5Str(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    std::string hex;
    if (ErrorCode err = stdlib::dos::TextMD5Hex(TextArg(L, 1), &hex)) return err;
    vm::PushBytes(L, hex.data(), hex.size());
    return 1;
}

// The checksum stays unsigned on its way to a double, so a set top bit doesn't make it negative:
// 0xFFFFFFFF is pushed as 4294967295, which a double holds exactly.
uint32_t CmdCRC32Str(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    uint32_t crc = 0;
    if (ErrorCode err = stdlib::dos::TextCrc32(TextArg(L, 1), &crc)) return err;
    vm::PushNumber(L, double(crc));
    return 1;
}

// A second argument of 0 passes true to the encoder, any other number false.
uint32_t CmdBase64Str(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const std::string_view text = TextArg(L, 1);
    const std::string out = stdlib::dos::Base64Text(text, IntArg(L, 2) == 0);
    vm::PushBytes(L, out.data(), out.size());
    return 1;
}

}  // namespace tb::libs
