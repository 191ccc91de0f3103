/*
 * Opens music from a file or for script feeding, then starts and closes it. An opened stream is
 * either read whole into a module player or kept as the record's source, so kind decides whether
 * module or source is set, and PlayMusic branches on it. A record is linked into Sounds().musics
 * once its fields are filled. Both play paths update the shared currentMusic and pausedMusic only
 * after the channel has accepted the music.
 */
#include "sound/music_objects.h"

#include <algorithm>
#include <new>
#include <vector>

#include "events/events.h"
#include "kernel/applet_version.h"
#include "kernel/errors.h"
#include "kernel/messages.h"
#include "sound/audio_engine.h"
#include "sound/module_player.h"
#include "sound/script_stream.h"
#include "sound/sound_stream.h"
#include "stdlib/system/system_library.h"

namespace tb::sound {

namespace {

const char* EmptyToNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// Builds the player from at most kModuleMaxBytes bytes, read from the start of the stream; the
// rest of a longer file is ignored.
ErrorCode ReadModule(SoundStream* stream, const std::string& file, ModulePlayerPtr* out) {
    const uint64_t size = stream->source->Size();
    const size_t want = size_t(std::min<uint64_t>(size, kModuleMaxBytes));
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(want);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    // The read may deliver fewer bytes than asked for. Shrinking to the count it returns keeps the
    // zero filling of the first resize out of the module data.
    bytes.resize(stream->source->ReadAt(0, bytes.data(), want));
    const ErrorCode err = ModulePlayer::Create(bytes.data(), bytes.size(), kModuleRate, out);
    if (err == ERR_OPENSOUND2) kernel::SetErrorArg(file.c_str());
    return err;
}

}  // namespace

ErrorCode OpenMusicFile(const OpenMusicRequest& r, MusicRecord** out) {
    kernel::PrintStatus(kernel::GetLocaleMessage(kernel::MSG_LOADINGMUSIC), r.fileName.c_str(), 1);
    SoundStreamPtr stream;
    uintptr_t used = 0;
    ErrorCode err =
        OpenSoundStream(r.fileName.c_str(), EmptyToNull(r.loader), EmptyToNull(r.adapter), 0, 1, &stream, &used);
    ModulePlayerPtr module;
    if (!err && stream->kind == kStreamModule) {
        // A module is read whole (never more than a module can use) and
        // played by the module player.
        err = ReadModule(stream.get(), r.fileName, &module);
        // The player has been built from the bytes read, so the stream is no longer needed. From
        // here on a set module, not the stream, tells the two kinds apart.
        stream.reset();
    }
    if (err) {
        kernel::PrintStatusFailed();
        return err;
    }
    auto* m = new (std::nothrow) MusicRecord;
    if (!m) return ERR_MEM;
    kernel::SetObjectIdentity(m, kernel::OBJ_MUSIC, r.id);
    m->fileName = r.fileName;
    // This is the loader reported by the opening, not the one requested. PlaySubsong turns it back
    // into a name to reopen the file the same way.
    m->loader = used;
    m->adapter = r.adapter;
    if (module) {
        m->kind = kMusicModule;
        m->seekable = 0;
        m->subsongs = 1;
        m->module = std::move(module);
    } else {
        m->seekable = stream->seekable;
        m->subsongs = stream->subsongs;
        m->source = std::move(stream);
    }
    kernel::LinkObject(&Sounds().musics, m);
    kernel::PrintStatusDone();
    *out = m;
    return ERR_NONE;
}

ErrorCode CreateScriptFedMusic(int32_t id, int32_t rate, int32_t format, MusicRecord** out) {
    SoundStreamPtr stream;
    if (ErrorCode err = CreateCustomStream(rate, format, &stream)) return err;
    auto* m = new (std::nothrow) MusicRecord;
    if (!m) return ERR_MEM;
    kernel::SetObjectIdentity(m, kernel::OBJ_MUSIC, id);
    m->scriptFed = 1;
    m->seekable = 0;
    m->source = std::move(stream);
    kernel::LinkObject(&Sounds().musics, m);
    *out = m;
    // The record is linked and *out is set before the script is asked, because a handler that
    // answers with FillMusicBuffer looks the music up by this id.
    const kernel::ObjectID own{m->id, m->handle};
    return display::DeliverFillMusicBuffer(nullptr, &own, rate * 2, 0, 1);
}

ErrorCode CloseMusic(const kernel::ObjectID& id) {
    MusicRecord* m = nullptr;
    if (ErrorCode err = FindMusic(id, &m)) return err;
    // All three conditions must hold to refuse: a stopped script-fed music, or one read from a
    // file, can be closed even during a refill.
    if (display::MusicRefillActive() && m->scriptFed && m->state == kPlaying) return ERR_NOCALLBACK;
    kernel::UnlinkObject(&Sounds().musics, m);
    FreeMusicRecord(m);
    return ERR_NONE;
}

// With fromStart false the times and volume arguments are ignored and the record's own are used;
// the playing and paused checks are skipped as well.
ErrorCode PlayMusic(MusicRecord* m, int32_t times, int32_t volume, bool fromStart) {
    if (fromStart) {
        MusicRecord* cur = Sounds().currentMusic;
        // This comes before the state checks below, so it also covers m when m is itself the
        // current music.
        if (cur && cur->state == kPlaying &&
            (stdlib::SystemState().singleMusic || !kernel::RequireAppletVersion(6, 0))) {
            if (ErrorCode err = StopMusicRecord(cur, false)) return err;
        }
        if (m->state == kPlaying) return ERR_MUSPLAYING;
        if (m->state == kPaused) return ERR_MUSPAUSED;
        // Stored only after the state checks, so a refused start leaves the values of the running
        // or paused music alone.
        m->times = times;
        m->volume = volume;
    }
    if (display::MusicRefillActive()) return ERR_NOCALLBACK;
    // The channel gets a volume within 0 to 64 while the record keeps what was asked: 200 plays as
    // 64. The times value is not passed to a module channel.
    if (m->kind == kMusicModule) {
        if (ErrorCode err = PlayModuleChannel(m->module.get(), kernel::ObjectID{m->id, m->handle},
                                                  std::clamp(m->volume, 0, 64), m))
            return err;
        Sounds().currentMusic = m;
        Sounds().pausedMusic = nullptr;
        m->state = kPlaying;
        return ERR_NONE;
    }
    SoundStream* s = m->source.get();
    if (s->kind == kStreamScriptFed && s->feed->needsData) {
        // The old buffers and their frame count go before the script is asked. Done afterwards,
        // this would throw away the blocks the handler has just queued.
        s->feed->needsData = 0;
        DiscardFeedBuffers(s);
        s->feed->queuedFrames = 0;
        kernel::ObjectID id{m->id, m->handle};
        if (ErrorCode err = display::DeliverFillMusicBuffer(nullptr, &id, s->feed->feedRate * 2, 0, 1))
            return err;
    }
    if (ErrorCode err = PlayMusicChannel(s, kernel::ObjectID{m->id, m->handle}, m->times, m->loop,
                                             std::clamp(m->volume, 0, 64), m))
        return err;
    // Reached only when the channel has started, so a failed start leaves the state and the
    // current music unchanged.
    Sounds().currentMusic = m;
    Sounds().pausedMusic = nullptr;
    m->state = kPlaying;
    UpdateSoundHeartbeat();
    return ERR_NONE;
}

}  // namespace tb::sound
