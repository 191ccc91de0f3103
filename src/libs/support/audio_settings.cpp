/*
 * Starts from the sound engine's default settings and overrides them with the PlayerSettings found
 * under "clargs" in the registry; an empty device name keeps the default device.
 */
#include "libs/support/audio_settings.h"

#include "kernel/applet_info.h"
#include "vm/auxlib.h"

namespace tb::libs {

tb::sound::EngineSettings AudioSettingsOf(vm::ScriptState* L) {
    tb::sound::EngineSettings settings;
    if (!L) return settings;
    if (auto* ps = static_cast<kernel::PlayerSettings*>(vm::GetRegistryPointer(L, "clargs"))) {
        settings.numChannels = ps->numChannels;
        if (!ps->audioDevice.empty()) settings.deviceName = ps->audioDevice;
    }
    return settings;
}

}  // namespace tb::libs
