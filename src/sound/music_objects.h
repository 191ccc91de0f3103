// Music objects: opened from a file (a module read whole for the module
// player, any other format streamed), made to be fed by the script, played,
// resumed and closed.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "sound/sound_objects.h"

namespace tb::sound {

struct OpenMusicRequest {
    int32_t id = 0;  // 0: an automatic handle
    std::string fileName;
    std::string loader, adapter;  // empty: any
};

// Opens and links a music. The loading status is printed. The stream and
// module reader errors (ERR_OPENSOUND2 names the file).
[[nodiscard]] ErrorCode OpenMusicFile(const OpenMusicRequest& request, MusicRecord** out);

// A music the script feeds through the fill-music-buffer callback at rate
// Hz in one of the four sample formats, linked, and its first buffer asked
// for. The stream's errors and those of asking.
[[nodiscard]] ErrorCode CreateScriptFedMusic(int32_t id, int32_t rate, int32_t format, MusicRecord** out);

// Unlinks and frees a music; ERR_NOCALLBACK for a playing script-fed music
// while a refill runs, the lookup errors when unknown.
[[nodiscard]] ErrorCode CloseMusic(const kernel::ObjectID& id);

// Plays a music: fromStart with times and volume (the music playing stops
// first when only one may play; ERR_MUSPLAYING, ERR_MUSPAUSED), else it goes
// on where it was. ERR_NOCALLBACK while a refill runs, and the channel's
// errors.
[[nodiscard]] ErrorCode PlayMusic(MusicRecord* m, int32_t times, int32_t volume, bool fromStart);

}  // namespace tb::sound
