// ALSA functions of the optional-library table (see optional_libs.h).
// Usable only while OptionalLibraryLoaded(kLibAsound).
#pragma once

#include <alsa/asoundlib.h>

#include <string>

#include "platform/optional_libs.h"

#define TB_ALSA_FUNCTIONS(X, O)                                                         \
    X(snd_pcm_open) X(snd_pcm_close) X(snd_pcm_prepare) X(snd_pcm_writei)               \
    X(snd_pcm_status) X(snd_pcm_drop) X(snd_pcm_hw_params) X(snd_pcm_hw_params_any)     \
    X(snd_pcm_hw_params_malloc) X(snd_pcm_hw_params_free)                               \
    X(snd_pcm_hw_params_set_access) X(snd_pcm_hw_params_set_format)                     \
    X(snd_pcm_hw_params_set_rate_near) X(snd_pcm_hw_params_set_channels)                \
    X(snd_pcm_status_get_trigger_tstamp) X(snd_pcm_status_get_tstamp)                   \
    X(snd_pcm_status_sizeof) X(snd_pcm_status_get_state) X(snd_pcm_status_malloc)       \
    X(snd_pcm_status_free) X(snd_pcm_recover) X(snd_pcm_hw_params_get_buffer_size)      \
    X(snd_pcm_hw_params_set_buffer_time_near) X(snd_pcm_state) O(snd_pcm_avail)         \
    X(snd_pcm_resume) O(snd_lib_error_set_handler)

#ifndef TB_OPTLIB_SLOT
#define TB_OPTLIB_SLOT(name) decltype(&::name) name = nullptr;
#endif

namespace tb::platform {

struct AlsaFunctions { TB_ALSA_FUNCTIONS(TB_OPTLIB_SLOT, TB_OPTLIB_SLOT) };

const AlsaFunctions& Alsa();

// libasound prints its own errors ("ALSA lib ...") on standard error. Once
// the library is loaded (and offers snd_lib_error_set_handler) its messages
// come to the player instead, which reports audio failures in its own
// words: they are not printed; the last one is kept for diagnosis ("" when
// there was none).
std::string LastAudioLibraryMessage();

}  // namespace tb::platform
