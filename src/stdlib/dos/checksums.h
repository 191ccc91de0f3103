// The runtime's own MD5 digests, CRC-32 checksums and Base64 text, used by
// the dos and string commands, by function files and by the plug-in table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error_codes.h"

namespace tb::stdlib::dos {

// ---------------------------------------------------------------- CRC-32
// The reflected table of the polynomial 0xEDB88320 (the CRC of zip and PNG),
// shared by every user in the program.
const uint32_t* Crc32Table();
// Continues a CRC: pass 0 for a new one, the previous result otherwise.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t length);
inline uint32_t Crc32(const void* data, size_t length) { return Crc32Update(0, data, length); }
// The byte-table form only (the reference the fast path is tested against).
uint32_t Crc32UpdateTable(uint32_t crc, const void* data, size_t length);

// ---------------------------------------------------------------- MD5 (RFC 1321)
struct MD5State {
    uint32_t count[2];   // bit count, low word first
    uint32_t abcd[4];
    uint8_t buffer[64];  // pending partial block
};
void MD5Init(MD5State* s);
void MD5Append(MD5State* s, const void* data, size_t length);
void MD5Finish(MD5State* s, uint8_t digest[16]);
// 32 lower-case hex digits.
std::string DigestHex(const uint8_t digest[16]);
std::string MD5Hex(const void* data, size_t length);

// ---------------------------------------------------------------- Base64 (RFC 4648)
// The file form breaks lines: byte 10 before every character that would be
// the 73rd of its line, none at the end.
inline constexpr size_t kBase64LineLength = 72;
std::string Base64Encode(const void* data, size_t length, bool fileForm);
// Skips bytes of value 32 or less; '=' decodes as 0; decoding ends after a
// group that gave fewer than three bytes. Returns 0, or ERR_BADBASE64 for a
// byte outside the alphabet or a source that ends inside a group; *out then
// holds the bytes of the groups completed before the fault. The string
// command Base64Str is lenient on purpose (scripts rely on it): it returns
// those bytes and ignores the result, while every other user (function
// files, plug-ins) treats ERR_BADBASE64 as the failure it is.
ErrorCode Base64Decode(std::string_view text, std::string* out);

// ---------------------------------------------------------------- the string commands
// MD5Str and CRC32Str: the digest of the text's bytes; ERR_WRONGUSAGE for
// an empty text.
[[nodiscard]] ErrorCode TextMD5Hex(std::string_view text, std::string* hex);
[[nodiscard]] ErrorCode TextCrc32(std::string_view text, uint32_t* crc);
// Base64Str: the text encoded without line breaks, or decoded leniently
// (the bytes of the groups before a fault, without an error).
std::string Base64Text(std::string_view text, bool encode);

}  // namespace tb::stdlib::dos
