/* A stand-in for libasound with one function left out, for the
   optional-library table tests. The functions are never called. */
#define STUB(name) void name(void) {}

STUB(snd_pcm_open) STUB(snd_pcm_close) STUB(snd_pcm_prepare) STUB(snd_pcm_writei)
STUB(snd_pcm_status) STUB(snd_pcm_drop) STUB(snd_pcm_hw_params) STUB(snd_pcm_hw_params_any)
STUB(snd_pcm_hw_params_malloc) STUB(snd_pcm_hw_params_free)
STUB(snd_pcm_hw_params_set_access) STUB(snd_pcm_hw_params_set_format)
STUB(snd_pcm_hw_params_set_rate_near) STUB(snd_pcm_hw_params_set_channels)
STUB(snd_pcm_status_get_trigger_tstamp) STUB(snd_pcm_status_get_tstamp)
STUB(snd_pcm_status_sizeof) STUB(snd_pcm_status_get_state) STUB(snd_pcm_status_malloc)
STUB(snd_pcm_status_free) STUB(snd_pcm_recover) STUB(snd_pcm_hw_params_get_buffer_size)
STUB(snd_pcm_hw_params_set_buffer_time_near) STUB(snd_pcm_state)
#ifndef TB_STUB_OMIT_AVAIL
STUB(snd_pcm_avail)
#endif
#ifndef TB_STUB_OMIT_RESUME
STUB(snd_pcm_resume)
#endif
