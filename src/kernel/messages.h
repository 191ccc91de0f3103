// The built-in message texts: one table row per message id, and the message
// id of each built-in error code.
#pragma once

#include <array>
#include <cstdint>

namespace tb::kernel {

inline constexpr uint32_t kMessageCount = 776;
inline constexpr uint32_t kBuiltinErrorCount = 575;  // codes 1000 to 1574
// The message id of the codes whose whole message is the string error argument.
inline constexpr uint32_t kNoMessage = 0xFFFFFFFFu;

// Row n is message id n; nullptr rows are spare.
extern const char* const kMessageTable[kMessageCount];
// Message id of code c (1000 <= c <= 1574) at index c - 1000.
extern const std::array<uint32_t, kBuiltinErrorCount> kErrorMessageMap;

// Ids of the messages that are not error messages.
enum MessageId : uint32_t {
    MSG_NOERROR = 0,
    MSG_UNKNOWNERROR = 91,
    MSG_CURRENTLINE = 92,
    MSG_DONE = 95,
    MSG_OPENINGSCRIPT = 97,
    MSG_LOADINGANIM = 98,
    MSG_LOADINGBRUSH = 99,
    MSG_LOADINGBGPIC = 100,
    MSG_LOADINGICON = 101,
    MSG_LOADINGPLUGIN = 102,
    MSG_COMPILINGSCRIPT = 106,
    MSG_FAILED = 108,
    MSG_LOADINGSAMPLE = 109,
    MSG_OPENFONTFAILED = 116,
    MSG_FILE = 194,
    MSG_SKIPPED = 195,
    MSG_LOADINGSPRITE = 262,
    MSG_LOADINGMUSIC = 278,
    MSG_INFUNCTION = 280,
    MSG_OPENINGFILE = 286,
    MSG_LOADINGAPPLET = 287,
    MSG_SELECTDISPLAYMODE = 288,
    MSG_DISPLAYMODEBUTTONS = 289,
    MSG_SELECTAPPLET = 309,
    MSG_ANDACTION = 372,
    MSG_ERROR = 402,
    MSG_OPENINGFONT = 410,
    MSG_ALL = 517,
    MSG_FILTER = 518,
    MSG_OPENINGVIDEO = 604,
};

// The built-in English text of a message id, nullptr when the id has none.
inline const char* BuiltinMessage(uint32_t id) {
    return id < kMessageCount ? kMessageTable[id] : nullptr;
}

}  // namespace tb::kernel
