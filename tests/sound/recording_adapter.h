// A test audio adapter: records every call and lets the test pull each
// channel's PCM through the mixer callback, as an adapter plug-in does on
// its own threads.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sound/audio_adapter.h"
#include "sound/sample_buffer.h"

namespace tb::sound {

// Keeps a map of open channels and a text log of calls, both guarded by one mutex. The engine
// under test allocates a channel and hands over its mixer callback; the test then uses Pull to run
// that callback on its own thread and get the bytes it wrote. Calls returns a copy of the log,
// whose entries stand in the order in which the calls took the lock.
class RecordingAdapter : public AudioAdapter {
public:
    struct Channel {
        int32_t format = 0;
        uint32_t rate = 0;
        int32_t volume = 0;
        AudioMixerCallback mixer = nullptr;
        void* record = nullptr;
        uint32_t bytesPerFrame = 0;
    };

    uintptr_t OpenAudio() override {
        Note("open");
        return deviceHandle;
    }
    void CloseAudio(uintptr_t device) override { Note("close " + std::to_string(device)); }
    uintptr_t AllocAudioChannel(uintptr_t, int32_t format, uint32_t rate, int32_t volume, AudioMixerCallback mixer,
                                void* record) override {
        // Locks here instead of going through Note, which would lock the same non-recursive mutex
        // again. The log entry and the new channel so appear together.
        std::lock_guard<std::mutex> lock(mu);
        calls.push_back("alloc " + std::to_string(format) + " " + std::to_string(rate) + " " + std::to_string(volume));
        // A refused allocation is still logged, but uses up no handle number.
        if (refuse) return 0;
        // Counting up before use makes the first handle 1, so 0 can only mean a refusal.
        const uintptr_t h = ++next;
        channels[h] = {format, rate, volume, mixer, record, BytesPerFrame(format)};
        return h;
    }
    void FreeAudioChannel(uintptr_t, uintptr_t channel) override {
        std::lock_guard<std::mutex> lock(mu);
        calls.push_back("free " + std::to_string(channel));
        channels.erase(channel);
    }
    void SetChannelAttributes(uintptr_t, uintptr_t channel, const AudioTag* tags) override {
        std::string c = "attrs " + std::to_string(channel);
        // The list ends at the first entry whose tag is zero.
        for (const AudioTag* t = tags; t->tag; ++t) c += " " + std::to_string(t->tag) + "=" + std::to_string(t->value);
        Note(c);
    }

    // Pulls frames from a channel as the adapter's thread would; the bytes
    // the callback wrote and the frames it reported.
    std::string Pull(uintptr_t channel, uint32_t frames, uint32_t* got) {
        Channel c;
        {
            std::lock_guard<std::mutex> lock(mu);
            auto it = channels.find(channel);
            if (it == channels.end()) {
                *got = 0;
                return {};
            }
            // Copied so that the callback runs without the lock: a mixer that calls back into the
            // adapter does not deadlock, and the map may change meanwhile. The record pointer must
            // stay valid until the callback returns.
            c = it->second;
        }
        // Filled with 0x55 so that bytes the callback counts but does not write differ from
        // silence.
        std::string buf(size_t(frames) * c.bytesPerFrame, '\x55');
        *got = c.mixer(buf.data(), frames, c.record);
        buf.resize(size_t(*got) * c.bytesPerFrame);
        return buf;
    }
    void Note(const std::string& s) {
        std::lock_guard<std::mutex> lock(mu);
        calls.push_back(s);
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(mu);
        return calls;
    }
    bool HasChannel(uintptr_t h) {
        std::lock_guard<std::mutex> lock(mu);
        return channels.count(h) != 0;
    }

    uintptr_t deviceHandle = 77;
    bool refuse = false;
    std::mutex mu;
    std::vector<std::string> calls;
    std::map<uintptr_t, Channel> channels;
    uintptr_t next = 0;
};

}  // namespace tb::sound
