/* A stand-in for libasound.so.2 used by the sound tests. It exports the PCM
 * functions the player loads, consumes written frames paced by the monotonic
 * clock at the negotiated rate through a ring of buffer_size frames (so a
 * full ring gives -EAGAIN, avail is real and the trigger time stamp is the
 * moment playback started), logs every call, and injects faults:
 *
 *   FAKE_ALSA_DIR          folder for pcmN.log (calls) and pcmN.raw (bytes)
 *   FAKE_ALSA_FAIL_OPEN=1  snd_pcm_open fails
 *   FAKE_ALSA_FAIL_STAGE=n the n-th hardware-parameter step fails (1 any,
 *                          2 access, 3 format, 4 rate, 5 channels, 6 buffer
 *                          time, 7 buffer size, 8 hw_params)
 *   FAKE_ALSA_WRITE_ERR=k:e the k-th write of every PCM returns e (-32
 *                          leaves the PCM in underrun until prepared, -86
 *                          suspended until resumed)
 *   FAKE_ALSA_RESUME_EAGAIN=m  snd_pcm_resume answers -EAGAIN m times
 */
#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

/* ST_OPEN is zero, so a handle fresh from calloc starts there and refuses writes until
   snd_pcm_hw_params or snd_pcm_prepare moves it on. */
enum { ST_OPEN, ST_PREPARED, ST_RUNNING, ST_XRUN, ST_SUSPENDED };

/* The alsa header only declares this tag and the two below, so the fake can give the opaque types
   a layout of its own. */
struct _snd_pcm {
    int index;
    int state;
    unsigned rate, channels, frameBytes;
    snd_pcm_format_t format;
    snd_pcm_uframes_t bufferSize;
    long long written;    /* frames since start */
    long long startNs;    /* monotonic */
    /* Wall-clock time, unlike startNs, so it can be compared with snd_pcm_status_get_tstamp. */
    struct timeval trigger;
    int writes;
    int resumeLeft;
    FILE* log;
    FILE* raw;
    long long openNs;
};

struct _snd_pcm_hw_params {
    unsigned rate, channels, bufferTime;
    snd_pcm_format_t format;
};

struct _snd_pcm_status {
    struct timeval trigger;
    int state;
};

static int g_count;

static long long now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static int env_int(const char* name, int fallback) {
    const char* v = getenv(name);
    /* A variable set to an empty string counts as unset. */
    return v && *v ? atoi(v) : fallback;
}

static void logf_(snd_pcm_t* p, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
static void logf_(snd_pcm_t* p, const char* fmt, ...) {
    /* log stays null when FAKE_ALSA_DIR is unset or the file could not be opened; playback then
       runs unlogged. */
    if (!p->log) return;
    va_list ap;
    va_start(ap, fmt);
    fprintf(p->log, "%lld ", (now_ns() - p->openNs) / 1000000);
    vfprintf(p->log, fmt, ap);
    fputc('\n', p->log);
    /* Flushed line by line so a test can read the log while the PCM is still open. */
    fflush(p->log);
    va_end(ap);
}

/* Stages count from 1, so the default 0 fails none. The variable is read again at each step. */
static int stage_fails(int stage) { return env_int("FAKE_ALSA_FAIL_STAGE", 0) == stage; }

/* Frames played so far, capped by what was written. */
static long long played(snd_pcm_t* p) {
    /* A PCM that is not running has nothing queued. While running, 10 ms at 48000 Hz gives 480
       frames, or 300 if only 300 were written. Draining the ring does not change the state:
       ST_XRUN comes only from an injected fault. */
    if (p->state != ST_RUNNING) return p->written;
    long long n = (now_ns() - p->startNs) * (long long)p->rate / 1000000000LL;
    return n < p->written ? n : p->written;
}

int snd_pcm_open(snd_pcm_t** out, const char* name, snd_pcm_stream_t stream, int mode) {
    (void)stream;
    (void)mode;
    if (env_int("FAKE_ALSA_FAIL_OPEN", 0)) return -ENOENT;
    snd_pcm_t* p = calloc(1, sizeof *p);
    if (!p) return -ENOMEM;
    /* Atomic, so PCMs opened from several threads get distinct file numbers. An open that fails
       above uses up no number. */
    p->index = __atomic_fetch_add(&g_count, 1, __ATOMIC_SEQ_CST);
    p->openNs = now_ns();
    const char* dir = getenv("FAKE_ALSA_DIR");
    if (dir) {
        char path[4096];
        snprintf(path, sizeof path, "%s/pcm%d.log", dir, p->index);
        p->log = fopen(path, "w");
        snprintf(path, sizeof path, "%s/pcm%d.raw", dir, p->index);
        p->raw = fopen(path, "wb");
    }
    logf_(p, "open %s", name);
    *out = p;
    return 0;
}

int snd_pcm_close(snd_pcm_t* p) {
    logf_(p, "close");
    if (p->log) fclose(p->log);
    if (p->raw) fclose(p->raw);
    free(p);
    return 0;
}

int snd_pcm_prepare(snd_pcm_t* p) {
    logf_(p, "prepare");
    p->state = ST_PREPARED;
    /* writes is left alone here, so a fault that has fired does not fire again after recovery. */
    p->written = 0;
    return 0;
}

snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t* p, const void* buffer, snd_pcm_uframes_t size) {
    if (p->state == ST_XRUN) return -EPIPE;
    if (p->state == ST_SUSPENDED) return -ESTRPIPE;
    if (p->state != ST_PREPARED && p->state != ST_RUNNING) return -EBADFD;
    /* Counts calls that pass the state checks, including those that end in -EAGAIN. With "3:-32"
       the third such call returns -32 and later ones get -EPIPE, uncounted, until the PCM is
       prepared. */
    ++p->writes;
    const char* fault = getenv("FAKE_ALSA_WRITE_ERR");
    if (fault && *fault) {
        int k = 0, e = 0;
        if (sscanf(fault, "%d:%d", &k, &e) == 2 && k == p->writes) {
            logf_(p, "fault %d", e);
            if (e == -EPIPE) p->state = ST_XRUN;
            if (e == -ESTRPIPE) {
                p->state = ST_SUSPENDED;
                p->resumeLeft = env_int("FAKE_ALSA_RESUME_EAGAIN", 0);
            }
            /* Returns before anything reaches the raw file, so the frames of a faulted write are
               absent from it. */
            return e;
        }
    }
    /* With a ring of 4800 frames, 4800 written and 480 played, 4320 are queued and 480 are free; a
       write of 1000 then takes 480 and returns that short count. */
    long long queued = p->written - played(p);
    long long space = (long long)p->bufferSize - queued;
    if (space <= 0) return -EAGAIN;
    long long n = (long long)size < space ? (long long)size : space;
    if (p->raw) {
        fwrite(buffer, p->frameBytes, (size_t)n, p->raw);
        fflush(p->raw);
    }
    /* The first accepted write after a prepare or resume starts the clock and sets the trigger, so
       time spent prepared does not count as playback. */
    if (p->state == ST_PREPARED) {
        p->state = ST_RUNNING;
        p->startNs = now_ns();
        gettimeofday(&p->trigger, NULL);
        p->written = 0;
    }
    p->written += n;
    logf_(p, "write %lld", n);
    return (snd_pcm_sframes_t)n;
}

snd_pcm_sframes_t snd_pcm_avail(snd_pcm_t* p) {
    if (p->state == ST_XRUN) return -EPIPE;
    /* Covers the suspended state too: the whole ring is reported free, and only snd_pcm_writei
       reveals the suspension. */
    if (p->state != ST_RUNNING) return (snd_pcm_sframes_t)p->bufferSize;
    return (snd_pcm_sframes_t)((long long)p->bufferSize - (p->written - played(p)));
}

int snd_pcm_drop(snd_pcm_t* p) {
    logf_(p, "drop");
    /* Back to ST_OPEN, so a write gives -EBADFD until the PCM is prepared again. */
    p->state = ST_OPEN;
    return 0;
}

int snd_pcm_resume(snd_pcm_t* p) {
    /* resumeLeft is loaded when the suspend fault fires. With a value of 2, two calls answer
       -EAGAIN and the third succeeds, leaving the PCM prepared so that the next write restarts the
       clock. */
    if (p->resumeLeft > 0) {
        --p->resumeLeft;
        logf_(p, "resume -11");
        return -EAGAIN;
    }
    logf_(p, "resume 0");
    p->state = ST_PREPARED;
    p->written = 0;
    return 0;
}

int snd_pcm_recover(snd_pcm_t* p, int err, int silent) {
    (void)err;
    (void)silent;
    /* Whatever the error, recovery is a plain prepare and shows up in the log as one. */
    return snd_pcm_prepare(p);
}

snd_pcm_state_t snd_pcm_state(snd_pcm_t* p) {
    /* Underrun and suspension also read as prepared; callers learn of them from the write result. */
    return p->state == ST_RUNNING ? SND_PCM_STATE_RUNNING : SND_PCM_STATE_PREPARED;
}

int snd_pcm_hw_params_malloc(snd_pcm_hw_params_t** out) {
    *out = calloc(1, sizeof **out);
    return *out ? 0 : -ENOMEM;
}
void snd_pcm_hw_params_free(snd_pcm_hw_params_t* hw) { free(hw); }

int snd_pcm_hw_params_any(snd_pcm_t* p, snd_pcm_hw_params_t* hw) {
    (void)p;
    memset(hw, 0, sizeof *hw);
    return stage_fails(1) ? -EINVAL : 0;
}

int snd_pcm_hw_params_set_access(snd_pcm_t* p, snd_pcm_hw_params_t* hw, snd_pcm_access_t a) {
    (void)hw;
    logf_(p, "access %d", (int)a);
    return stage_fails(2) ? -EINVAL : 0;
}

int snd_pcm_hw_params_set_format(snd_pcm_t* p, snd_pcm_hw_params_t* hw, snd_pcm_format_t f) {
    logf_(p, "format %d", (int)f);
    hw->format = f;
    return stage_fails(3) ? -EINVAL : 0;
}

int snd_pcm_hw_params_set_rate_near(snd_pcm_t* p, snd_pcm_hw_params_t* hw, unsigned int* val, int* dir) {
    (void)dir;
    /* The requested rate is taken exactly and *val is left as it was, so the negotiated rate
       equals the request. */
    logf_(p, "rate %u", *val);
    hw->rate = *val;
    return stage_fails(4) ? -EINVAL : 0;
}

int snd_pcm_hw_params_set_channels(snd_pcm_t* p, snd_pcm_hw_params_t* hw, unsigned int val) {
    logf_(p, "channels %u", val);
    hw->channels = val;
    return stage_fails(5) ? -EINVAL : 0;
}

int snd_pcm_hw_params_set_buffer_time_near(snd_pcm_t* p, snd_pcm_hw_params_t* hw, unsigned int* val,
                                           int* dir) {
    (void)p;
    (void)dir;
    hw->bufferTime = *val;
    return stage_fails(6) ? -EINVAL : 0;
}

/* Needs rate and buffer time set first: 48000 Hz and 100000 us give 4800 frames. The product,
   4.8e9, would overflow 32 bits, hence the widening. */
int snd_pcm_hw_params_get_buffer_size(const snd_pcm_hw_params_t* hw, snd_pcm_uframes_t* val) {
    *val = (snd_pcm_uframes_t)((unsigned long long)hw->rate * hw->bufferTime / 1000000ULL);
    return stage_fails(7) ? -EINVAL : 0;
}

int snd_pcm_hw_params(snd_pcm_t* p, snd_pcm_hw_params_t* hw) {
    /* Fails before touching the handle, which keeps its earlier state and settings. */
    if (stage_fails(8)) return -EINVAL;
    p->rate = hw->rate;
    p->channels = hw->channels;
    p->format = hw->format;
    int bits = (hw->format == SND_PCM_FORMAT_S8 || hw->format == SND_PCM_FORMAT_U8) ? 8 : 16;
    /* Formats other than the two 8-bit ones count as 16 bits, so 16-bit stereo has 2 * 16 / 8 = 4
       bytes per frame. */
    p->frameBytes = hw->channels * (unsigned)bits / 8;
    /* Must stay the same formula as snd_pcm_hw_params_get_buffer_size, or the ring would differ
       from the size the player was told. */
    p->bufferSize = (snd_pcm_uframes_t)((unsigned long long)hw->rate * hw->bufferTime / 1000000ULL);
    p->state = ST_PREPARED;
    logf_(p, "hw_params %lu", (unsigned long)p->bufferSize);
    return 0;
}

int snd_pcm_status_malloc(snd_pcm_status_t** out) {
    *out = calloc(1, sizeof **out);
    return *out ? 0 : -ENOMEM;
}
void snd_pcm_status_free(snd_pcm_status_t* st) { free(st); }
/* Used by the header's snd_pcm_status_alloca macro to size its stack block. */
size_t snd_pcm_status_sizeof(void) { return sizeof(struct _snd_pcm_status); }

int snd_pcm_status(snd_pcm_t* p, snd_pcm_status_t* st) {
    /* All zero until the first write; after a prepare it keeps the previous start until the next
       one. */
    st->trigger = p->trigger;
    st->state = p->state;
    return 0;
}

void snd_pcm_status_get_trigger_tstamp(const snd_pcm_status_t* st, snd_timestamp_t* out) {
    *out = st->trigger;
}

void snd_pcm_status_get_tstamp(const snd_pcm_status_t* st, snd_timestamp_t* out) {
    (void)st;
    /* The time of this call, not of the snd_pcm_status call that filled st. */
    gettimeofday(out, NULL);
}

snd_pcm_state_t snd_pcm_status_get_state(const snd_pcm_status_t* st) {
    return st->state == ST_RUNNING ? SND_PCM_STATE_RUNNING : SND_PCM_STATE_PREPARED;
}
