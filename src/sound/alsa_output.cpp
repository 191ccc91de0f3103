/*
 * Plays sampled sounds, music streams, tracker modules and video sound through PCM devices, with
 * one sample thread doing the periodic writes for all channels. The start functions open and
 * configure a PCM, fill in the channel and store its kind last, which makes the thread pick it up
 * on its next pass under the table lock. A pass writes what each device takes without waiting,
 * posts loop and end events, and then sleeps according to buffer sizes and due notices. Music adds
 * a feeder thread per channel that fills one half of a double buffer while the other plays, and
 * drained music is torn down later by the back-end's service call.
 */
#include "sound/alsa_output.h"

#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <cstring>
#include <new>

#include "common/checked.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "platform/optional_libs_alsa.h"
#include "platform/wake_pipe.h"
#include "sound/audio_backend.h"
#include "sound/engine_internal.h"
#include "sound/pcm_device.h"
#include "sound/script_stream.h"

namespace tb::sound {

using detail::AudioChannel;
using detail::Engine;
using detail::EngineState;
using detail::Feeder;

namespace {

// Size of the one scratch buffer that the sample thread allocates for volume scaling; it is shared
// by all channels because they are served one after another. WritePcmFrames cuts a scaled write to
// kMaxScaledFrames, so the two limits must stay matched: at 4 bytes per frame this holds 96000
// frames.
constexpr size_t kConversionBytes = 384000;
// Writes per channel and pass: a PCM that never reports a full buffer (the
// null device) cannot keep the sample thread inside one pass.
constexpr int kWritesPerPass = 8;
// The largest double buffer of a music stream.
constexpr size_t kMaxDoubleBuffer = 64u << 20;
// Frames a module renders ahead of its PCM at a time (about 43 ms).
constexpr uint32_t kModuleChunkFrames = 2048;

const platform::AlsaFunctions& A() { return platform::Alsa(); }
// The device of the open back-end's PCMs.
const detail::PcmDevice& D() { return *Engine().device; }
// The null test must come first, because D() dereferences the pointer, which OpenPcmOutput sets
// when a back-end is opened.
bool DeviceUsable() { return Engine().device && D().Usable(); }

// Splits the time into seconds and nanoseconds, so 1500000 becomes 1 s and 500000000 ns. When a
// signal interrupts the sleep, nanosleep stores the remaining time in ts and the loop sleeps just
// that rest.
void SleepMicros(long us) {
    timespec ts{us / 1'000'000, (us % 1'000'000) * 1000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Wall-clock time, needed only to find the age of ALSA's trigger time stamp. Other timing here
// uses MonotonicNs, which does not jump when the clock is set.
int64_t RealtimeNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Set by a pass of the sample thread that stopped writing a channel at its
// write budget while the device still took data.
// One per process: the one sample thread sets it for the next pass.
bool gHungry = false;

// deviceFrames: the PCM's buffer size; a scaled write converts no more than
// the device can take (and than its free space, when it tells it).
long WritePcmFrames(void* pcm, const uint8_t* data, uint32_t frames, int32_t volume,
                                  int32_t formatCode, uint32_t flags, uint8_t* conversion, uint32_t deviceFrames) {
    if (frames == 0) return 0;
    long r;
    // Volume 64 is full scale, so the source is written directly without a copy. Below that the
    // frames go through the conversion buffer, which leaves the source data unscaled for later
    // loops and volume changes.
    if (volume >= 64) {
        r = D().Write(pcm, data, frames);
    } else {
        frames = std::min(frames, kMaxScaledFrames);
        if (deviceFrames) frames = std::min(frames, deviceFrames);
        // Asking for the free space first avoids scaling frames the device would refuse. No space
        // is reported as -11, which the callers take as "try again next pass". A negative answer
        // is not handled here: the write that follows reports the error itself, and the caller
        // then recovers the PCM.
        if (long avail = 0; D().Avail(pcm, &avail)) {
            if (avail == 0) return -11;
            if (avail > 0) frames = std::min(frames, uint32_t(std::min<long>(avail, UINT32_MAX)));
        }
        ScaleFrames(data, frames, volume, formatCode, flags, conversion);
        r = D().Write(pcm, conversion, frames);
    }
    return r;
}

// Brings a PCM back after a failed write. The callers do not advance their frame position on an
// error, so the next pass offers the same frames again. Errors other than the two tested here
// change nothing.
void RecoverPcm(void* pcm, long error) {
    if (error == -32) {
        D().Prepare(pcm);
    } else if (error == -86) {
        int r = D().Resume(pcm);
        // Resume may answer -11 while the device is not ready yet, so it is repeated up to five
        // times, one second apart. If it still fails, the PCM is prepared anew.
        for (int tries = 0; r == -11 && tries < 5; ++tries) {
            SleepMicros(1'000'000);
            r = D().Resume(pcm);
        }
        if (r < 0) D().Prepare(pcm);
    }
}

// Tells whether the device has played out what was written. Nearly the whole buffer must be free,
// with 25 frames of slack: a 4410-frame buffer counts as drained from 4385 free frames. A negative
// answer also counts, so that a channel on a failed device can still end. Without a free-space
// report, one second after the last write is taken as the end.
bool IsDrained(const AudioChannel& ch) {
    if (long avail = 0; D().Avail(ch.pcm, &avail)) {
        return avail < 0 || avail >= long(ch.deviceFrames) - 25;
    }
    return MonotonicNs() - ch.writeEndNs >= 1'000'000'000;
}

// Monotonic time at which the PCM started to play, from its trigger time
// stamp; the first write's time when the device reports none.
int64_t TriggerBase(const AudioChannel& ch) {
    const int64_t t = D().TriggerNs ? D().TriggerNs(ch.pcm) : 0;
    return t ? t : ch.playStartNs;
}

// Posts the due notices and closes the gaps in place. Since keep never passes i, no unread entry
// is overwritten and the order stays. With due times 100 and 300 and now at 200, the first is
// posted and the second moves to slot 0. With all set, the value of now does not matter.
void PostDueNotices(AudioChannel& ch, int64_t now, bool all) {
    int32_t keep = 0;
    for (int32_t i = 0; i < ch.noticeCount; ++i) {
        if (all || ch.notices[i].dueNs <= now) {
            PostAudioEvent(kEventSampleLoop, ch.id, ch.loopMs, ch.notices[i].loop, ch.extraMs, true);
        } else {
            ch.notices[keep++] = ch.notices[i];
        }
    }
    ch.noticeCount = keep;
}

// The loop just started is heard at base + loopMs * (loop - 1); its notice
// is posted by the sample thread when that time comes.
void ArmLoopNotice(AudioChannel& ch) {
    // Without a handler no notices are stored, so they neither fill the array nor shorten the
    // thread's sleep.
    if (!AudioEventHandlerSet(kEventSampleLoop)) return;
    // With loopMs 500 and loop 3, the notice is due 1000 ms after the base, when two full loops
    // have been heard. The product is taken in 64 bits because nanoseconds soon exceed 32.
    const int64_t due = ch.triggerBaseNs + int64_t(ch.loopMs) * (ch.loop - 1) * 1'000'000;
    // When the array is full, the oldest notice is posted ahead of its time to make room, so that
    // no loop goes unreported and the order is kept.
    if (ch.noticeCount == int32_t(std::size(ch.notices))) {
        PostAudioEvent(kEventSampleLoop, ch.id, ch.loopMs, ch.notices[0].loop, ch.extraMs, true);
        std::move(ch.notices + 1, ch.notices + ch.noticeCount, ch.notices);
        --ch.noticeCount;
    }
    ch.notices[ch.noticeCount++] = {due, ch.loop};
}

// Serves a sample in two phases. Until finished is set it writes frames and starts loops;
// afterwards it only waits for the device to drain, then posts the end event and frees the
// channel. Several short loops can be written in one pass, which keeps them gapless.
void ServiceSample(AudioChannel& ch, uint8_t* conversion) {
    const SampleBuffer* s = ch.sample;
    if (!ch.finished) {
        int budget = kWritesPerPass;
        for (; budget > 0 && !ch.finished; --budget) {
            const uint32_t left = s->frames - ch.framePos;
            const long r =
                WritePcmFrames(ch.pcm, s->data.data() + size_t(ch.framePos) * ch.bytesPerFrame, left,
                                ch.volume.load(), ch.formatCode, ch.flags, conversion, ch.deviceFrames);
            // A refusal with -11 just ends the pass for this channel; other errors go through
            // recovery first. In both cases framePos stays, so no frames are skipped.
            if (r < 0) {
                if (r != -11) RecoverPcm(ch.pcm, r);
                break;
            }
            if (r == 0) break;
            ch.framePos += uint32_t(r);
            // The first accepted write marks the start of playback. The trigger base taken here is
            // the origin for later loop notices, so it must be set before ArmLoopNotice can run
            // below.
            if (ch.startPending) {
                ch.startPending = false;
                ch.playStartNs = MonotonicNs();
                ch.triggerBaseNs = TriggerBase(ch);
                PostAudioEvent(kEventSampleLoop, ch.id, ch.loopMs, 1, ch.extraMs, true);
            }
            // A partial write means the device or the scaling limit took no more for now, so the
            // rest waits for the next pass.
            if (ch.framePos < s->frames) break;
            // A loops value of 0 repeats without end. With loops 2 and loop at 1, the first end of
            // data moves loop to 2 and rewinds; the second end finds 2 >= 2 and finishes, noting
            // the time that IsDrained may need.
            if (ch.loops != 0 && ch.loop >= ch.loops) {
                ch.writeEndNs = MonotonicNs();
                ch.finished = true;
            } else {
                ch.framePos = 0;
                ++ch.loop;
                ArmLoopNotice(ch);
            }
        }
        // The budget reaches 0 only when eight writes in a row each completed the sample, since
        // the other exits leave the loop early. The thread then returns after a short sleep.
        if (budget == 0 && !ch.finished) gHungry = true;
        PostDueNotices(ch, MonotonicNs(), false);
        return;
    }
    PostDueNotices(ch, MonotonicNs(), false);
    if (!IsDrained(ch)) return;
    // Notices still waiting are posted before the end event, so that a handler sees the loops
    // before the end of the sample.
    PostDueNotices(ch, 0, true);
    PostAudioEvent(kEventSampleEnd, ch.id, ch.loopMs, ch.loop, ch.extraMs, true);
    detail::CloseAlsaChannel(ch);
    ch.Clear();
}

// Writes the current half of the double buffer and, once it is used up, swaps to the half the
// feeder has filled. Once finished, it waits for the device to drain and flags the end a single
// time through ended; ServicePcmChannels does the teardown, including the join of the feeder.
void ServiceMusic(AudioChannel& ch, uint8_t* conversion) {
    if (ch.finished) {
        if (!ch.ended && IsDrained(ch)) {
            ch.ended = true;
            Engine().channelEnded.store(true);
            PostAudioEvent(kEventMusicEnd, ch.id, 0, 0, 0, true);
            // The main thread tears the channel down; make its wait return.
            platform::WakeEventLoop();
        }
        return;
    }
    uint8_t* first = ch.doubleBuffer.data();
    uint8_t* second = first + size_t(ch.halfFrames) * ch.bytesPerFrame;
    for (int budget = kWritesPerPass; budget > 0; --budget) {
        if (ch.framePos < ch.playFrames) {
            const long r =
                WritePcmFrames(ch.pcm, ch.playBuffer + size_t(ch.framePos) * ch.bytesPerFrame,
                                ch.playFrames - ch.framePos, ch.volume.load(), ch.formatCode, ch.flags,
                                conversion, ch.deviceFrames);
            if (r < 0) {
                if (r != -11) RecoverPcm(ch.pcm, r);
                return;
            }
            if (r == 0) return;
            ch.framePos += uint32_t(r);
            if (ch.startPending) {
                ch.startPending = false;
                ch.stream->startNs.store(MonotonicNs());
            }
            if (ch.framePos < ch.playFrames) return;
        }
        // The half has been written.
        if (ch.endState == 2) {
            // endState 2 means that the half just written was the last one. State 1 means that the
            // waiting half is the last, and 0 that more are to come.
            ch.writeEndNs = MonotonicNs();
            ch.finished = true;
            return;
        }
        Feeder& f = *ch.feeder;
        // Only a try-lock, so that a busy feeder cannot hold up the thread that serves the other
        // channels. If the next half is not ready, the device plays on from its own buffer until a
        // later pass.
        std::unique_lock<std::mutex> lock(f.lock, std::try_to_lock);
        if (!lock.owns_lock() || !f.filled) return;  // not ready yet: next pass
        ch.playBuffer = ch.playBuffer == first ? second : first;
        ch.playFrames = ch.nextFrames;
        ch.framePos = 0;
        // The slot is marked empty before new work is requested, all under the feeder's lock. The
        // feeder therefore cannot overwrite nextFrames before it has been taken here.
        f.filled = false;
        // If the half swapped in is the final one, the feeder gets no more work. Otherwise it is
        // woken to refill the half that was just used up.
        if (ch.endState == 1) {
            ch.endState = 2;
        } else {
            f.work = true;
            f.cond.notify_one();
        }
    }
    gHungry = true;
}

// Modules: the render copy fills a small chunk whenever the last one has
// been written, and the script-visible player is advanced by the frames
// heard since the PCM started.
void ServiceModule(AudioChannel& ch, uint8_t* conversion) {
    for (int budget = kWritesPerPass; budget > 0; --budget) {
        if (ch.framePos >= ch.ringFill) {
            // Never more than a second ahead of what is heard: a device that
            // takes everything at once (the null device) is not fed faster.
            if (ch.triggerBaseNs) {
                // Elapsed time converted to frames at the module rate. It stands in for a device
                // position, so it works alike on devices that report none.
                const int64_t heard = (MonotonicNs() - ch.triggerBaseNs) * int64_t(kModuleRate) / 1'000'000'000;
                if (ch.renderedFrames - heard > int64_t(kModuleRate)) break;
            }
            ch.renderModule->Render(ch.ring.data(), kModuleChunkFrames);
            ch.renderedFrames += kModuleChunkFrames;
            ch.ringFill = kModuleChunkFrames;
            ch.framePos = 0;
        }
        const long r = WritePcmFrames(
            ch.pcm, reinterpret_cast<const uint8_t*>(ch.ring.data() + size_t(ch.framePos) * 2), ch.ringFill - ch.framePos,
            ch.volume.load(), kPcm16Stereo, 0, conversion, ch.deviceFrames);
        if (r < 0) {
            if (r != -11) RecoverPcm(ch.pcm, r);
            break;
        }
        if (r == 0) break;
        ch.framePos += uint32_t(r);
        if (ch.startPending) {
            ch.startPending = false;
            ch.playStartNs = MonotonicNs();
            ch.triggerBaseNs = TriggerBase(ch);
        }
        // Reached only when the last write of the budget was accepted, so the device may well take
        // more.
        if (budget == 1) gHungry = true;
    }
    if (ch.triggerBaseNs) {
        const int64_t heard = (MonotonicNs() - ch.triggerBaseNs) * int64_t(kModuleRate) / 1'000'000'000;
        const int64_t ahead = heard - ch.syncedFrames;
        if (ahead > 0) {
            // Rendering into null advances the script-visible player without producing sound. A
            // pass advances it by at most one second of frames; syncedFrames grows by the same
            // capped amount, so a longer lag is caught up over the following passes.
            ch.module->Render(nullptr, uint32_t(std::min<int64_t>(ahead, kModuleRate)));
            ch.syncedFrames += std::min<int64_t>(ahead, kModuleRate);
        }
    }
}

// Video sound is pulled at most this far ahead of what is heard.
constexpr int64_t kVideoAheadMs = 40;

// Video sound: 10 ms blocks pulled from the video engine while the device
// holds less than kVideoAheadMs. What the device holds is told from the
// frames written and the time since the first write, so that a device
// without a clock (the null device) is not fed faster than real time.
void ServiceVideo(AudioChannel& ch, uint8_t* conversion) {
    if (ch.finished || !ch.videoPull || ch.videoRate == 0) return;
    const uint32_t bpf = ch.bytesPerFrame;
    const int64_t rate = ch.videoRate;
    // At 48000 Hz, 40 ms are 1920 frames. A device with a smaller buffer lowers the target to what
    // it can hold.
    const int64_t target = std::min<int64_t>(ch.deviceFrames, rate * kVideoAheadMs / 1000);
    for (int budget = kWritesPerPass; budget > 0; --budget) {
        if (ch.framePos >= ch.videoBlockFrames) {
            int64_t queued = 0;
            if (ch.triggerBaseNs) {
                const int64_t heard = (MonotonicNs() - ch.triggerBaseNs) * rate / 1'000'000'000;
                // After a gap in the supply, more time has passed than frames were written; the
                // difference is then held at 0 instead of becoming a negative queue.
                queued = std::max<int64_t>(0, ch.videoWritten - heard);
            }
            if (queued >= target) return;
            // Rounded down to whole frames, so that a block never ends in the middle of one. The
            // callback also receives the queued time in seconds, that is how long until the new
            // block will be heard.
            const size_t want = ch.videoBlock.size() / bpf * bpf;
            const int64_t got = ch.videoPull(ch.videoBlock.data(), want, double(queued) / double(rate));
            if (got < 0) {
                ch.finished = true;  // the video stopped
                return;
            }
            // The byte count is capped at the requested size before it becomes frames, which keeps
            // the writes below inside videoBlock. Zero frames means nothing is available yet, and
            // the next pass asks again; only a negative result ends the channel.
            ch.videoBlockFrames = uint32_t(std::min<int64_t>(got, int64_t(want)) / bpf);
            ch.framePos = 0;
            if (ch.videoBlockFrames == 0) return;
        }
        const long r =
            WritePcmFrames(ch.pcm, ch.videoBlock.data() + size_t(ch.framePos) * bpf, ch.videoBlockFrames - ch.framePos,
                            ch.volume.load(), ch.formatCode, ch.flags, conversion, ch.deviceFrames);
        if (r < 0) {
            if (r != -11) RecoverPcm(ch.pcm, r);
            return;
        }
        if (r == 0) return;
        // Set once, at the first accepted write; a zero base tells the code above that nothing has
        // been queued.
        if (!ch.triggerBaseNs) ch.triggerBaseNs = MonotonicNs();
        ch.framePos += uint32_t(r);
        ch.videoWritten += r;
    }
}

// How long the sample thread sleeps: briefly while a device still takes
// data; once every device buffer is full, a quarter of the shortest buffer
// (at most 25 ms), but never past the next loop notice.
long SleepAfterPass(bool active, bool hungry, uint32_t shortestBufferUs, int64_t nextNoticeNs) {
    if (!active) return 5000;
    if (hungry) return 500;
    // All values are microseconds. A 100000 us buffer gives 25000, an 8000 us buffer gives 2000.
    // The lower bound of 500 also keeps the second clamp valid, since its upper limit is this
    // result.
    long us = long(std::clamp<uint32_t>(shortestBufferUs / 4, 500, 25000));
    if (nextNoticeNs) {
        const int64_t left = (nextNoticeNs - MonotonicNs()) / 1000;
        // A notice due in 3 ms shortens the sleep to 3000 us; one already overdue gives the
        // minimum of 500.
        us = long(std::clamp<int64_t>(left, 500, us));
    }
    return us;
}

void SampleThreadBody() {
    EngineState& e = Engine();
    // If this allocation fails, the thread still runs and obeys threadStop, but the loop over the
    // channels is skipped.
    std::unique_ptr<uint8_t[]> conversion(new (std::nothrow) uint8_t[kConversionBytes]);
    while (!e.threadStop.load()) {
        bool active = false;
        gHungry = false;
        int64_t nextNotice = 0;
        uint32_t shortest = UINT32_MAX;
        {
            // Held for the whole walk over the channels, so none can be closed during a write, and
            // released before the sleep so that other threads can get in. The mutex must be
            // recursive because ServiceSample closes a finished channel through CloseAlsaChannel,
            // which locks it again.
            std::lock_guard<std::recursive_mutex> lock(e.tableLock);
            for (int32_t i = 0; i < e.channelCount && conversion; ++i) {
                AudioChannel& ch = e.channels[i];
                const int32_t k = ch.kind.load();
                if (k == kChannelSample || k == kChannelMusic) shortest = std::min(shortest, ch.bufferUs ? ch.bufferUs : 2000u);
                if (k == kChannelSample) {
                    active = true;
                    ServiceSample(ch, conversion.get());
                    // Looks for the earliest notice of all sample channels, so that the sleep ends
                    // in time for it. Zero means there is none.
                    for (int32_t n = 0; n < ch.noticeCount; ++n)
                        if (!nextNotice || ch.notices[n].dueNs < nextNotice) nextNotice = ch.notices[n].dueNs;
                } else if (k == kChannelMusic) {
                    active = true;
                    ServiceMusic(ch, conversion.get());
                } else if (k == kChannelModule) {
                    active = true;
                    shortest = std::min(shortest, ch.bufferUs ? ch.bufferUs : 2000u);
                    ServiceModule(ch, conversion.get());
                } else if (k == kChannelVideo) {
                    // Looked at every 5 ms: it is kept only 40 ms ahead.
                    active = true;
                    shortest = std::min(shortest, 20000u);
                    ServiceVideo(ch, conversion.get());
                }
            }
        }
        SleepMicros(SleepAfterPass(active, gHungry, shortest, nextNotice));
    }
}

// Fills one half: frames from the stream, rewinds for the loops that follow
// when the stream ends (a short stream may start several loops within one
// half, never more than the play asks for), else silence and final. A half
// whose last read reached the end of the last loop is final even when it is
// full, so that the output ends with its last frame instead of waiting for
// another half to turn out empty. Runs on the starting thread for the first
// half and on the feeder for the others. *loopsStarted: the loops begun by
// rewinding.
void FillHalf(AudioChannel& ch, uint8_t* target, uint32_t* frames, bool* final, int32_t* loopsStarted) {
    SoundStream* s = ch.stream;
    const uint32_t bpf = ch.bytesPerFrame;
    const uint32_t half = ch.halfFrames;
    *final = false;
    *loopsStarted = 0;
    uint32_t end = 0;
    // A position at or past the end gives 0 instead of wrapping around to a huge unsigned count.
    const uint32_t left = s->totalFrames > s->position ? s->totalFrames - s->position : 0;
    uint32_t got = ReadSoundStream(s, target, std::min(left, half), &end);
    const bool scriptEnd = s->kind == kStreamScriptFed && end;
    // Tells whether one more loop may begin. Script-fed streams cannot be rewound, and an empty
    // stream would never fill anything. ch.loop is updated by the caller only afterwards, so the
    // loops begun in this call are added here.
    auto another = [&] {
        return !scriptEnd && s->kind != kStreamScriptFed && s->totalFrames > 0 &&
               (ch.loops == 0 || ch.loop + *loopsStarted < ch.loops);
    };
    // With 300 frames in the stream, a half of 1000, loops 3 and ch.loop at 1, the data reaches
    // 300, 600 and then 900 frames. With two rewinds counted, 1 + 2 < 3 fails, so the last 100
    // frames become silence and the half is final with 900 frames.
    while (got < half) {
        if (!another()) break;
        {
            std::lock_guard<std::mutex> lock(Engine().rewindLock);
            s->position = 0;
        }
        ++*loopsStarted;
        end = 0;
        const uint32_t n =
            ReadSoundStream(s, target + size_t(got) * bpf, std::min(half - got, s->totalFrames), &end);
        // A read that yields nothing after a rewind must end the loop; with endless looping it
        // would otherwise spin here.
        if (n == 0) break;
        got += n;
    }
    if (got < half) {
        // Formats with code 0 or 1 rest at the byte value 128, the others at 0; a wrong value
        // would be heard as a click.
        const uint8_t silence = ch.formatCode <= 1 ? 128 : 0;
        std::memset(target + size_t(got) * bpf, silence, size_t(half - got) * bpf);
        *final = true;
    } else if (end && !another()) {
        *final = true;
    }
    *frames = got;
}

// Waits for a request, fills the half that is not being played and publishes the result under the
// lock. It holds the channel by pointer, so the channel has to stay in place until StopMusicAlsa
// has joined this thread.
void FeederBody(AudioChannel* chp) {
    AudioChannel& ch = *chp;
    Feeder& f = *ch.feeder;
    uint8_t* first = ch.doubleBuffer.data();
    uint8_t* second = first + size_t(ch.halfFrames) * ch.bytesPerFrame;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(f.lock);
            // The predicate covers a request made before the wait began as well as spurious
            // wake-ups. Stop is tested only here, so a join may have to wait for the current fill
            // to complete.
            f.cond.wait(lock, [&] { return f.work || f.stop; });
            if (f.stop) return;
            f.work = false;
        }
        // The first half was filled on the starting thread, so half 0 means that the second one is
        // next; the flag then alternates with each fill.
        uint8_t* target = f.half == 0 ? second : first;
        uint32_t frames = 0;
        bool final = false;
        int32_t loops = 0;
        // Runs without the feeder's lock, since reading can take long and the sample thread would
        // find the lock taken on each try. Only the results below need the lock.
        FillHalf(ch, target, &frames, &final, &loops);
        std::lock_guard<std::mutex> lock(f.lock);
        ch.nextFrames = frames;
        ch.nextBytes = frames * ch.bytesPerFrame;
        ch.loop += loops;
        if (final) ch.endState = 1;
        f.half ^= 1;
        f.filled = true;
    }
}

ErrorCode OpenPcm(const char* name, void** out) { return D().Open(name, out); }

void ClosePcm(void* pcm) { D().Close(pcm); }

// ALSA's PCMs.
bool AlsaUsable() { return platform::OptionalLibraryLoaded(platform::kLibAsound); }

snd_pcm_t* Pcm(void* pcm) { return static_cast<snd_pcm_t*>(pcm); }

ErrorCode AlsaOpen(const char* name, void** out) {
    snd_pcm_t* pcm = nullptr;
    // Opened non-blocking, so that a full device refuses a write instead of holding up the one
    // thread that serves all channels.
    if (A().snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0 || !pcm)
        return ERR_OPENAUDIO;
    *out = pcm;
    return ERR_NONE;
}

ErrorCode AlsaConfigure(void* pcm, const PcmLayout& layout, uint32_t rate, uint32_t* deviceFrames) {
    return ConfigureAlsaPcm(Pcm(pcm), layout, rate, deviceFrames);
}

void AlsaPrepare(void* pcm) { A().snd_pcm_prepare(Pcm(pcm)); }

long AlsaWrite(void* pcm, const void* data, uint32_t frames) { return A().snd_pcm_writei(Pcm(pcm), data, frames); }

bool AlsaAvail(void* pcm, long* frames) {
    // False means that the free space is unknown, and callers then fall back on other means. A
    // failing query still returns true and leaves ALSA's negative code in *frames.
    if (!A().snd_pcm_avail) return false;  // an old library without it
    *frames = A().snd_pcm_avail(Pcm(pcm));
    return true;
}

int AlsaResume(void* pcm) { return A().snd_pcm_resume(Pcm(pcm)); }

// Converts ALSA's trigger stamp to monotonic time by way of its age: a PCM triggered 20 ms ago
// gives the present monotonic time minus 20 ms. Returns 0 when no usable stamp is found, and
// TriggerBase then uses the time of the first write.
int64_t AlsaTriggerNs(void* pcm) {
    snd_pcm_status_t* status = nullptr;
    if (A().snd_pcm_status_malloc(&status) < 0 || !status) return 0;
    int64_t base = 0;
    if (A().snd_pcm_status(Pcm(pcm), status) == 0) {
        snd_timestamp_t t{};
        A().snd_pcm_status_get_trigger_tstamp(status, &t);
        const int64_t trig = int64_t(t.tv_sec) * 1'000'000'000 + int64_t(t.tv_usec) * 1000;
        const int64_t age = RealtimeNs() - trig;
        // A stamp from the future or ten seconds old or more is rejected, because the device was
        // only just started and such an age points to a clock change or to another time base.
        if (trig > 0 && age >= 0 && age < 10'000'000'000) base = MonotonicNs() - age;
    }
    A().snd_pcm_status_free(status);
    return base;
}

void AlsaClose(void* pcm) {
    // Drop stops the PCM at once and discards what is still queued, so closing does not wait for
    // it to play. Channels that should be heard to their end are closed only after IsDrained.
    A().snd_pcm_drop(Pcm(pcm));
    A().snd_pcm_close(Pcm(pcm));
}

}  // namespace

// The output needs as many bytes as the input. Each format is scaled around its resting value: at
// volume 32, an unsigned 8-bit 200 becomes 128 + 72 * 32 / 64 = 164, and a signed -3 becomes -1.
void ScaleFrames(const uint8_t* data, uint32_t frames, int32_t volume, int32_t code, uint32_t flags,
                 uint8_t* out) {
    // v * volume / 64 in integers truncates toward zero exactly as the
    // product in double precision does, and lets the loops vectorise.
    const int32_t vol = std::clamp(volume, 0, 64);
    const size_t values = size_t(frames) * (IsStereoFormat(code) ? 2 : 1);
    if (Is16BitFormat(code)) {
        if (flags & kPcmBigEndian) {
            for (size_t i = 0; i < values; ++i) {
                // The value is put together from its two bytes by hand, high byte first, and
                // written back in the same order, so the arithmetic does not depend on the byte
                // order of the machine.
                const int32_t v = int16_t(uint16_t(data[2 * i] << 8 | data[2 * i + 1]));
                const uint16_t w = uint16_t(int16_t(v * vol / 64));
                out[2 * i] = uint8_t(w >> 8);
                out[2 * i + 1] = uint8_t(w);
            }
        } else {
            for (size_t i = 0; i < values; ++i) {
                int16_t v;
                // Copied with memcpy because the byte buffer need not be aligned for 16-bit
                // access; the call costs nothing once optimised.
                std::memcpy(&v, data + 2 * i, 2);
                const int16_t w = int16_t(int32_t(v) * vol / 64);
                std::memcpy(out + 2 * i, &w, 2);
            }
        }
    } else if (code == kPcmS8Mono || code == kPcmS8Stereo) {
        for (size_t i = 0; i < values; ++i) out[i] = uint8_t(int8_t(int32_t(int8_t(data[i])) * vol / 64));
    } else {
        for (size_t i = 0; i < values; ++i) out[i] = uint8_t(128 + (int32_t(data[i]) - 128) * vol / 64);
    }
}

// Narrows ALSA's parameter set step by step and commits it at the end. A failing step stores its
// number, 1 to 8, as the error argument, which tells which setting the device refused; new steps
// have to keep these numbers distinct. *deviceFrames is written only on success.
ErrorCode ConfigureAlsaPcm(snd_pcm_t* pcm, const PcmLayout& layout, uint32_t rate, uint32_t* deviceFrames) {
    snd_pcm_hw_params_t* hw = nullptr;
    if (A().snd_pcm_hw_params_malloc(&hw) < 0 || !hw) return ERR_MEM;
    // Frees the parameter set on every return below, including the failing stages.
    struct Free {
        snd_pcm_hw_params_t* hw;
        ~Free() { A().snd_pcm_hw_params_free(hw); }
    } guard{hw};
    auto fail = [](int32_t stage) {
        kernel::SetErrorNumArg(stage);
        return ERR_ALSAPCM;
    };
    if (A().snd_pcm_hw_params_any(pcm, hw) < 0) return fail(1);
    if (A().snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return fail(2);
    const bool isSigned = (layout.flags & kPcmSigned) != 0, big = (layout.flags & kPcmBigEndian) != 0;
    snd_pcm_format_t format;
    if (layout.bits == 16) {
        format = isSigned ? (big ? SND_PCM_FORMAT_S16_BE : SND_PCM_FORMAT_S16_LE)
                          : (big ? SND_PCM_FORMAT_U16_BE : SND_PCM_FORMAT_U16_LE);
    } else {
        format = isSigned ? SND_PCM_FORMAT_S8 : SND_PCM_FORMAT_U8;
    }
    if (A().snd_pcm_hw_params_set_format(pcm, hw, format) < 0) return fail(3);
    unsigned int r = rate;
    int dir = 0;
    if (A().snd_pcm_hw_params_set_rate_near(pcm, hw, &r, &dir) < 0) return fail(4);
    if (A().snd_pcm_hw_params_set_channels(pcm, hw, layout.channels) < 0) return fail(5);
    // Asks for about 100 ms, which is 4410 frames at 44100 Hz. The device may settle on another
    // size, so the actual one is read back for the callers, who base write limits and sleep times
    // on it.
    unsigned int us = 100000;
    dir = 0;
    if (A().snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &us, &dir) < 0) return fail(6);
    snd_pcm_uframes_t frames = 0;
    if (A().snd_pcm_hw_params_get_buffer_size(hw, &frames) < 0) return fail(7);
    if (A().snd_pcm_hw_params(pcm, hw) < 0) return fail(8);
    *deviceFrames = uint32_t(std::min<snd_pcm_uframes_t>(frames, UINT32_MAX));
    return ERR_NONE;
}

// Null or empty selects "default", and a name too long for the field is cut off. Only
// OpenSampleAlsa uses the stored name; music, modules and video open "default" directly.
void SetAlsaDeviceName(const char* name) {
    char* d = Engine().deviceName;
    std::snprintf(d, sizeof Engine().deviceName, "%s", name && *name ? name : "default");
}

// Refuses empty names, names with a slash, brace or backslash, and names that contain "file" or
// "tee" anywhere. Lower-casing first makes "FILE:x" match too. It is a plain substring test, so
// "hw:0,0" passes while "profile" does not.
bool AlsaDeviceNameAllowed(const char* name) {
    if (!name || !*name) return false;
    std::string lower;
    for (const char* p = name; *p; ++p) lower.push_back(char(std::tolower(static_cast<unsigned char>(*p))));
    if (lower.find_first_of("/{}\\") != std::string::npos) return false;
    return lower.find("file") == std::string::npos && lower.find("tee") == std::string::npos;
}

bool SampleThreadRunning() { return Engine().threadStarted.load(); }

namespace detail {

// Builds the table of ALSA calls on first use. TriggerNs is the one entry whose callers here allow
// for null; the others are called without a test.
const PcmDevice& AlsaPcmDevice() {
    static const PcmDevice device = [] {
        PcmDevice d;
        d.name = "alsa";
        d.Usable = AlsaUsable;
        d.Open = AlsaOpen;
        d.Configure = AlsaConfigure;
        d.Prepare = AlsaPrepare;
        d.Write = AlsaWrite;
        d.Avail = AlsaAvail;
        d.Resume = AlsaResume;
        d.TriggerNs = AlsaTriggerNs;
        d.Close = AlsaClose;
        return d;
    }();
    return device;
}

// Needs Engine().device to be set beforehand. A second call while the thread runs succeeds without
// effect. The stop flag is cleared before the thread is created, since an earlier stop leaves it
// set and the new thread would exit at once.
ErrorCode StartSampleThread() {
    EngineState& e = Engine();
    if (e.threadStarted.load()) return ERR_NONE;
    if (!DeviceUsable()) return ERR_OPENAUDIO;
    e.threadStop.store(false);
    try {
        e.thread = std::thread(SampleThreadBody);
    } catch (...) {
        return ERR_THREAD;
    }
    e.threadStarted.store(true);
    return ERR_NONE;
}

// Must not be called with tableLock held: the thread may be waiting for that lock, and the join
// would then never return.
void StopSampleThread() {
    EngineState& e = Engine();
    if (!e.thread.joinable()) return;
    e.threadStop.store(true);
    e.thread.join();
    e.threadStarted.store(false);
}

// Taking the table lock keeps the PCM from being closed while the sample thread writes to it.
// Storing the free kind makes later passes skip the channel. A second call finds a null PCM and
// only stores the kind again.
void CloseAlsaChannel(AudioChannel& ch) {
    std::lock_guard<std::recursive_mutex> lock(Engine().tableLock);
    if (ch.pcm) ClosePcm(ch.pcm);
    ch.pcm = nullptr;
    ch.kind.store(kChannelFree);
}

// The pitch is used directly as the device rate, so a sample plays faster or slower without
// resampling here. The channel receives the PCM only after it has been configured; on failure it
// is closed here.
ErrorCode OpenSampleAlsa(AudioChannel& ch, uint32_t pitch) {
    if (!DeviceUsable()) return ERR_OPENAUDIO;
    void* pcm = nullptr;
    if (ErrorCode err = OpenPcm(Engine().deviceName, &pcm)) return err;
    if (ErrorCode err = D().Configure(pcm, ch.sample->Layout(), pitch, &ch.deviceFrames)) {
        ClosePcm(pcm);
        return err;
    }
    D().Prepare(pcm);
    ch.pcm = pcm;
    // 4410 frames at 44100 Hz give 100000 us. The product needs 64 bits, and the lower bound of 1
    // keeps a zero pitch from dividing by zero.
    ch.bufferUs = uint32_t(uint64_t(ch.deviceFrames) * 1'000'000 / std::max(pitch, 1u));
    return ERR_NONE;
}

ErrorCode PrepareMusicFeed(AudioChannel& ch) {
    SoundStream* s = ch.stream;
    if (s->rate <= 0 || ch.bytesPerFrame == 0 || s->formatCode < 0) return ERR_8OR16BITONLY;
    size_t bytes;
    // Two halves of one second each: 44100 Hz with 4 bytes per frame needs 352800 bytes. The
    // checked product also refuses sizes that would overflow.
    if (!CheckedMul3(2, size_t(s->rate), ch.bytesPerFrame, &bytes) || bytes > kMaxDoubleBuffer) return ERR_MEM;
    // A stream that starts at frame 22050 of a 44100 Hz sound counts as 500 ms already played.
    s->playedMs = uint32_t(double(s->position) / s->rate * 1000.0);
    ch.halfFrames = uint32_t(s->rate);
    try {
        ch.doubleBuffer.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    uint32_t frames = 0;
    bool final = false;
    int32_t loops = 0;
    // The first half is filled right here, so that there is data before the output starts. No lock
    // is needed because the feeder does not exist yet.
    FillHalf(ch, ch.doubleBuffer.data(), &frames, &final, &loops);
    ch.loop += loops;
    ch.nextFrames = frames;
    ch.nextBytes = frames * ch.bytesPerFrame;
    ch.singleBuffer = final;
    if (final) {
        // The stream ends within the first half: only its frames play.
        ch.endState = 2;
    } else {
        ch.endState = 0;
        ch.feeder.reset(new (std::nothrow) Feeder);
        if (!ch.feeder) return ERR_MEM;
        ch.feeder->half = 0;
        // Set before the thread starts, so the feeder begins with the second half at once and
        // needs no notification.
        ch.feeder->work = true;
        try {
            ch.feeder->thread = std::thread(FeederBody, &ch);
        } catch (...) {
            // Without a running thread the feeder object must go, so that StopMusicAlsa finds
            // nothing to join.
            ch.feeder.reset();
            return ERR_THREAD;
        }
    }
    ch.playBuffer = ch.doubleBuffer.data();
    ch.playFrames = frames;
    ch.framePos = 0;
    return ERR_NONE;
}

// Hands music frames to a caller's buffer instead of a PCM, with the same swapping of halves as
// ServiceMusic. Returns fewer frames than requested when the music ends or the feeder's next half
// is not ready; the remainder of the buffer is left untouched.
uint32_t TakeMusicFrames(AudioChannel& ch, uint8_t* out, uint32_t frames) {
    uint8_t* first = ch.doubleBuffer.data();
    uint8_t* second = first + size_t(ch.halfFrames) * ch.bytesPerFrame;
    uint32_t written = 0;
    while (!ch.finished) {
        if (ch.framePos < ch.playFrames && written < frames) {
            const uint32_t n = std::min(frames - written, ch.playFrames - ch.framePos);
            std::memcpy(out + size_t(written) * ch.bytesPerFrame, ch.playBuffer + size_t(ch.framePos) * ch.bytesPerFrame,
                        size_t(n) * ch.bytesPerFrame);
            ch.framePos += n;
            written += n;
            if (ch.startPending) {
                ch.startPending = false;
                ch.stream->startNs.store(MonotonicNs());
            }
            continue;
        }
        if (ch.framePos < ch.playFrames) break;  // the request is full
        // The half has been handed over; after the final one the music ends
        // with its last frame.
        if (ch.endState == 2) {
            // Tested before the check for a full request, so a request that ends exactly on the
            // last frame already sets finished in the same call.
            ch.finished = true;
            break;
        }
        if (written == frames) break;
        Feeder& f = *ch.feeder;
        std::unique_lock<std::mutex> lock(f.lock, std::try_to_lock);
        if (!lock.owns_lock() || !f.filled) break;  // not ready yet
        ch.playBuffer = ch.playBuffer == first ? second : first;
        ch.playFrames = ch.nextFrames;
        ch.framePos = 0;
        f.filled = false;
        if (ch.endState == 1) {
            ch.endState = 2;
        } else {
            f.work = true;
            f.cond.notify_one();
        }
    }
    return written;
}

ErrorCode StartMusicAlsa(AudioChannel& ch) {
    if (!DeviceUsable()) return ERR_OPENAUDIO;
    SoundStream* s = ch.stream;
    if (s->rate <= 0 || ch.bytesPerFrame == 0 || s->formatCode < 0) return ERR_8OR16BITONLY;
    void* pcm = nullptr;
    if (ErrorCode err = OpenPcm("default", &pcm)) return err;
    if (ErrorCode err = D().Configure(pcm, s->Layout(), uint32_t(s->rate), &ch.deviceFrames)) {
        ClosePcm(pcm);
        return err;
    }
    D().Prepare(pcm);
    ch.bufferUs = uint32_t(uint64_t(ch.deviceFrames) * 1'000'000 / uint32_t(s->rate));
    ch.pcm = pcm;
    // The feed is prepared before the kind is stored, so the sample thread cannot touch the double
    // buffer or the feeder while they are being set up.
    if (ErrorCode err = PrepareMusicFeed(ch)) {
        CloseAlsaChannel(ch);  // no feeder runs after a failed preparation
        return err;
    }
    ch.kind.store(kChannelMusic);
    return ERR_NONE;
}

ErrorCode StartModuleAlsa(AudioChannel& ch) {
    if (!DeviceUsable()) return ERR_OPENAUDIO;
    // Two players run side by side: the clone renders ahead for the device, while the original
    // follows what has been heard, so that scripts see the audible position.
    ch.renderModule = ch.module->Clone();
    if (!ch.renderModule) return ERR_MEM;
    try {
        ch.ring.assign(size_t(kModuleChunkFrames) * 2, 0);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    void* pcm = nullptr;
    if (ErrorCode err = OpenPcm("default", &pcm)) return err;
    const PcmLayout layout = LayoutOfFormat(kPcm16Stereo);
    if (ErrorCode err = D().Configure(pcm, layout, kModuleRate, &ch.deviceFrames)) {
        ClosePcm(pcm);
        return err;
    }
    D().Prepare(pcm);
    ch.pcm = pcm;
    ch.bufferUs = uint32_t(uint64_t(ch.deviceFrames) * 1'000'000 / kModuleRate);
    ch.formatCode = kPcm16Stereo;
    ch.flags = 0;
    ch.bytesPerFrame = 4;
    // An empty ring makes the first pass render a chunk at once. With startPending set, that pass
    // also records the time base when its first write is accepted.
    ch.ringFill = 0;
    ch.framePos = 0;
    ch.syncedFrames = 0;
    ch.renderedFrames = 0;
    ch.startPending = true;
    ch.kind.store(kChannelModule);
    return ERR_NONE;
}

ErrorCode StartVideoAlsa(AudioChannel& ch) {
    if (!DeviceUsable()) return ERR_OPENAUDIO;
    void* pcm = nullptr;
    if (ErrorCode err = OpenPcm("default", &pcm)) return err;
    if (ErrorCode err = D().Configure(pcm, LayoutOfFormat(ch.formatCode, (ch.flags & kPcmBigEndian) != 0),
                                        ch.videoRate, &ch.deviceFrames)) {
        ClosePcm(pcm);
        return err;
    }
    D().Prepare(pcm);
    ch.pcm = pcm;
    ch.bufferUs = uint32_t(uint64_t(ch.deviceFrames) * 1'000'000 / ch.videoRate);
    // Zero block frames makes the first pass pull from the video engine, and the zero base marks
    // that playback has not begun.
    ch.framePos = 0;
    ch.videoBlockFrames = 0;
    ch.videoWritten = 0;
    ch.triggerBaseNs = 0;
    ch.kind.store(kChannelVideo);
    return ERR_NONE;
}

void CloseChannelOutput(AudioChannel& ch) {
    const AudioBackend* backend = Engine().backend;
    if (backend && backend->CloseChannel) {
        backend->CloseChannel(ch);
        return;
    }
    CloseAlsaChannel(ch);  // no device: only the kind
}

// The order matters: the output is closed first so that the sample thread no longer reads the
// double buffer, then the feeder is joined, and only then are the loop count and stream read and
// the channel cleared. A pause keeps the stream position; a stop rewinds it.
void StopMusicAlsa(AudioChannel& ch, bool pause, int32_t* loopOut, int32_t* frameOut) {
    CloseChannelOutput(ch);
    if (ch.feeder && ch.feeder->thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(ch.feeder->lock);
            // Set under the lock, since the feeder could otherwise miss it between testing its
            // predicate and going to sleep.
            ch.feeder->stop = true;
            ch.feeder->work = true;
        }
        ch.feeder->cond.notify_one();
        ch.feeder->thread.join();
    }
    SoundStream* s = ch.stream;
    int32_t loop = ch.loop;
    if (s) {
        const int64_t start = s->startNs.load();
        if (pause && start) {
            const int64_t elapsed = (MonotonicNs() - start) / 1'000'000;
            s->playedMs += uint32_t(elapsed);
            const int64_t duration = StreamDurationMs(s);
            const int64_t stored = int64_t(s->storedSec) * 1000 + s->storedUsec / 1000;
            int64_t pos = 0;
            if (duration > 0) {
                // ch.loop counts loops already filled and can run ahead of the sound, so a pause
                // derives the loop from the time played. With a duration of 2000 ms, 5000 ms
                // played and nothing stored before, this gives loop 3 and position 1000 ms.
                loop = int32_t(s->playedMs / duration + 1);
                pos = (elapsed + stored) % duration;
            } else {
                loop = 1;
            }
            s->storedSec = uint32_t(pos / 1000);
            s->storedUsec = uint32_t(pos % 1000) * 1000;
        }
        if (!pause) {
            s->position = 0;
            s->storedSec = s->storedUsec = 0;
        } else if (s->kind != kStreamScriptFed && s->rate > 0) {
            const double secs = s->storedSec + s->storedUsec / 1e6;
            // Limited to the last frame, as rounding could otherwise place the position at the
            // end. A stored time of 1.5 s at 44100 Hz gives frame 66150.
            const uint32_t frame = uint32_t(std::min<double>(secs * s->rate, s->frames ? s->frames - 1 : 0));
            s->position = frame;
            if (frameOut) *frameOut = int32_t(frame);
        }
        // Zero marks the stream as not playing, so a further pause does not count the same time
        // again.
        s->startNs.store(0);
    }
    if (loopOut) *loopOut = loop;
    ch.Clear();
}

}  // namespace detail

namespace {

// The back-ends whose channels are PCMs written by the sample thread; they
// differ in the device only.
int32_t PcmChannels(const EngineSettings& settings) { return settings.numChannels != 0 ? settings.numChannels : 8; }

// The device must be set before the thread starts, because StartSampleThread checks that it is
// usable.
ErrorCode OpenPcmOutput(const detail::PcmDevice& device) {
    Engine().device = &device;
    return detail::StartSampleThread();
}
ErrorCode OpenAlsaOutput() { return OpenPcmOutput(detail::AlsaPcmDevice()); }
ErrorCode OpenFileOutput() { return OpenPcmOutput(detail::FilePcmDevice()); }

ErrorCode StartPcmSample(AudioChannel& ch, uint32_t pitch, int32_t) {
    if (ErrorCode err = detail::OpenSampleAlsa(ch, pitch)) {
        ch.Clear();
        return err;
    }
    // The sample thread ignores a reserved channel, so the remaining fields can be set before the
    // kind is changed to start the sound.
    ch.kind.store(kChannelReserved);
    return ERR_NONE;
}
ErrorCode StartPcmMusic(AudioChannel& ch, int32_t) { return detail::StartMusicAlsa(ch); }
ErrorCode StartPcmModule(AudioChannel& ch, int32_t) { return detail::StartModuleAlsa(ch); }
ErrorCode StartPcmVideo(AudioChannel& ch, int32_t) { return detail::StartVideoAlsa(ch); }

// Music channels the sample thread found drained are torn down here on the
// main thread.
void ServicePcmChannels(std::vector<void*>* endedMusic) {
    EngineState& e = Engine();
    // The flag is cleared before the scan, so a channel that ends during it sets the flag again
    // and is found by the next call.
    if (!e.channelEnded.exchange(false)) return;
    for (int32_t i = 0; i < e.channelCount; ++i) {
        std::lock_guard<std::recursive_mutex> lock(e.tableLock);
        AudioChannel& ch = e.channels[i];
        if (ch.kind.load() != kChannelMusic || !ch.ended) continue;
        // Both pointers are saved first, because StopMusicAlsa clears the channel.
        void* music = ch.music;
        SoundStream* stream = ch.stream;
        detail::StopMusicAlsa(ch, false, nullptr, nullptr);
        if (stream && stream->kind == kStreamScriptFed) {
            // Resets the feed of a script-fed stream, so that it asks for new data if it is played
            // again.
            stream->feed->endReached = 0;
            stream->feed->needsData = 1;
        }
        try {
            endedMusic->push_back(music);
        } catch (...) {
        }
    }
}

// Fills the table shared by the ALSA and file back-ends; only the name and the open function
// differ. Close stops the sample thread and leaves the channels alone, which are closed one by one
// through CloseChannel.
AudioBackend PcmBackend(const char* name, ErrorCode (*open)()) {
    AudioBackend b;
    b.name = name;
    b.Channels = PcmChannels;
    b.Open = open;
    b.Close = detail::StopSampleThread;
    b.StartSample = StartPcmSample;
    b.StartMusic = StartPcmMusic;
    b.StartModule = StartPcmModule;
    b.StartVideo = StartPcmVideo;
    b.CloseChannel = detail::CloseAlsaChannel;
    b.Service = ServicePcmChannels;
    return b;
}

}  // namespace

const AudioBackend& AlsaAudioBackend() {
    static const AudioBackend backend = PcmBackend("alsa", OpenAlsaOutput);
    return backend;
}

const AudioBackend& FileAudioBackend() {
    static const AudioBackend backend = PcmBackend("file", OpenFileOutput);
    return backend;
}

}  // namespace tb::sound
