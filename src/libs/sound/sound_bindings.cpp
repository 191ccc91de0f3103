// The `sound` library: its command table, constants, opener and closers,
// and the attribute rows of SAMPLE and MUSIC (answered by the sound engine).
#include "libs/sound/sound_bindings.h"

#include <cstring>

#include "libs/support/attribute_answer.h"
#include "libs/support/attribute_table.h"
#include "libs/support/object_data.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "kernel/applet_info.h"
#include "libs/sound/sound_library.h"
#include "libs/support/audio_settings.h"
#include "platform/timers.h"
#include "sound/audio_engine.h"
#include "sound/loader_plugins.h"
#include "sound/sound_events.h"
#include "sound/script_stream.h"
#include "sound/sound_attributes.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "kernel/object_range.h"

namespace tb::libs {

namespace {

using namespace sound_lib;

// In the order of the library's command list; the Module names share the
// Music handlers.
const vm::CommandEntry kSoundCommands[] = {
    {"FreeSample", CmdFreeSample},
    {"LoadSample", CmdLoadSample},
    {"IsSound", CmdIsSound},
    {"GetPatternPosition", CmdGetPatternPosition},
    {"GetSongPosition", CmdGetSongPosition},
    {"PlaySubsong", CmdPlaySubsong},
    {"WaitPatternPosition", CmdWaitPatternPosition},
    {"WaitSongPosition", CmdWaitSongPosition},
    {"WaitSampleEnd", CmdWaitSampleEnd},
    {"IsSamplePlaying", CmdIsSamplePlaying},
    {"SetVolume", CmdSetVolume},
    {"SetPitch", CmdSetPitch},
    {"SetPanning", CmdSetPanning},
    {"StopSample", CmdStopSample},
    {"PlaySample", CmdPlaySample},
    {"SetMasterVolume", CmdSetMasterVolume},
    {"IsSample", CmdIsSample},
    {"CreateSample", CmdCreateSample},
    {"OpenMusic", CmdOpenMusic},
    {"CloseMusic", CmdCloseMusic},
    {"PlayMusic", CmdPlayMusic},
    {"StopMusic", CmdStopMusic},
    {"PauseMusic", CmdPauseMusic},
    {"ResumeMusic", CmdResumeMusic},
    {"SeekMusic", CmdSeekMusic},
    {"SetMusicVolume", CmdSetMusicVolume},
    {"IsMusic", CmdIsMusic},
    {"IsMusicPlaying", CmdIsMusicPlaying},
    {"PlayModule", CmdPlayMusic},
    {"StopModule", CmdStopMusic},
    {"PauseModule", CmdPauseMusic},
    {"ResumeModule", CmdResumeMusic},
    {"LoadModule", CmdOpenMusic},
    {"FreeModule", CmdCloseMusic},
    {"IsModule", CmdIsMusic},
    {"SaveSample", CmdSaveSample},
    {"GetSampleData", CmdGetSampleData},
    {"CreateMusic", CmdCreateMusic},
    {"FillMusicBuffer", CmdFillMusicBuffer},
    {"MixSample", CmdMixSample},
    {"CopySample", CmdCopySample},
    {"InsertSample", CmdInsertSample},
    {"FlushMusicBuffer", CmdFlushMusicBuffer},
    {nullptr, nullptr},
};

}  // namespace

// Opens the library in steps and returns at the first one that fails, leaving the steps before it
// in place. The script-side names are registered first, then the engine's objects and attributes,
// and the audio engine is started last.
ErrorCode OpenSoundLibrary(vm::ScriptState* L) {
    InstallScriptDataRelease(L);
    // The globals table is pushed as the target for RegisterCommands, which gets no library name,
    // so scripts call LoadSample and the others as plain global functions. The SetStackTop after
    // it takes the table off again.
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kSoundCommands, 0);
    vm::SetStackTop(L, -2);
    // The same command table is filed a second time under the name "sound", which ties the
    // commands to their library in the kernel.
    if (const ErrorCode err = kernel::RegisterLibraryName(kSoundCommands, "sound")) return err;
    vm::RegisterConstants(L, kSoundConstants, 0);
    if (const ErrorCode err = tb::sound::OpenSoundObjects()) return err;
    // Lets the kernel pass runtime attributes on to the sound engine without knowing of it.
    if (const ErrorCode err = kernel::AddAttrSetter(tb::sound::SetSoundRuntimeAttr)) return err;
    // QueryRow is a template, so each row gets its own handler function built around the engine's
    // attribute function: one for samples, one for music.
    RegisterAttributeHandler(kernel::OBJ_SAMPLE, QueryRow<tb::sound::SampleAttribute>, 0);
    RegisterAttributeHandler(kernel::OBJ_MUSIC, QueryRow<tb::sound::MusicAttribute>, 0);
    tb::sound::InstallSoundEvents();
    // The engine's error code is the opener's result, so a failed start is reported only after the
    // commands, constants and handlers are registered.
    return tb::sound::InitAudioEngine();
}

// Only silences the sounds; the records stay valid until FreeAllAudioObjects, which has to run
// after this.
void StopAllAudio(vm::ScriptState*) { tb::sound::StopAllSounds(); }

void FreeAllAudioObjects(vm::ScriptState* L) {
    // Installed again before the engine closes, so the release of script data is set for this
    // state while the samples and music are freed, even if the opener did not run to its end.
    InstallScriptDataRelease(L);
    tb::sound::CloseSoundEngine();
}

}  // namespace tb::libs
