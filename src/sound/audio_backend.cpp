/*
 * Keeps the one system back-end choice in a function-local static: the environment variable sets
 * it on first use, and a later selection by name overwrites it through the returned reference.
 */
#include "sound/audio_backend.h"

#include <cstdlib>
#include <cstring>

namespace tb::sound {

namespace {

const AudioBackend* Named(const char* name) {
    if (!name) return nullptr;
    if (std::strcmp(name, "alsa") == 0) return &AlsaAudioBackend();
    if (std::strcmp(name, "file") == 0) return &FileAudioBackend();
    return nullptr;
}

const AudioBackend*& Chosen() {
    // The environment decides once; an unknown name keeps ALSA.
    static const AudioBackend* chosen = [] {
        const AudioBackend* b = Named(std::getenv("TB_AUDIO_BACKEND"));
        return b ? b : &AlsaAudioBackend();
    }();
    return chosen;
}

}  // namespace

const AudioBackend& SystemAudioBackend() { return *Chosen(); }

bool SelectAudioBackend(const char* name) {
    const AudioBackend* b = Named(name);
    if (!b) return false;
    // An open device keeps the table it stored when opening, so this changes nothing there.
    Chosen() = b;
    return true;
}

}  // namespace tb::sound
