// The file back-end's PCMs: each consumes what is written to it at its rate
// by the monotonic clock, through a buffer of a tenth of a second (so a
// full buffer answers -11 and the space left is exact, as a sound card's
// would be), and writes the bytes to pcmN.raw and what was done to it to
// pcmN.log in the output folder (N counts the PCMs of the process).
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "sound/audio_backend.h"
#include "sound/pcm_device.h"

namespace tb::sound {

namespace {

// FileOpen copies these under the lock, so a change affects PCMs opened afterwards and not those
// already open. directorySet tells a directory set to empty from one not chosen yet, for which the
// environment is read once.
struct FileSettings {
    std::mutex lock;
    bool directorySet = false;
    std::string directory;
    AudioFileFaults faults;
};

FileSettings& Settings() {
    static FileSettings s;
    return s;
}

// One per process: file names of every opened PCM are numbered in one series.
std::atomic<int> gPcmCount{0};

// The monotonic clock keeps playback positions correct when the system time is changed.
int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// kOpen lasts until FileConfigure succeeds, and the first accepted write turns kPrepared into
// kRunning. kUnderrun and kSuspended are entered through an injected write fault; a buffer that
// merely runs dry stays kRunning.
enum class PcmState { kOpen, kPrepared, kRunning, kUnderrun, kSuspended };

struct FilePcm {
    PcmState state = PcmState::kOpen;
    uint32_t rate = 0;
    uint32_t frameBytes = 0;
    int64_t bufferFrames = 0;
    int64_t written = 0;  // frames since the start
    int64_t startNs = 0;
    int64_t openNs = 0;
    int32_t writes = 0;
    int32_t resumeLeft = 0;
    AudioFileFaults faults;
    FilePtr log, raw;

    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Frames played so far: by the clock since the start, up to what was
    // written.
    int64_t Played() const {
        // Outside kRunning everything written counts as played, so FileWrite sees an empty buffer
        // and the whole of it as space.
        if (state != PcmState::kRunning) return written;
        const int64_t ns = NowNs() - startNs;
        // Whole seconds and the remainder are scaled separately so that the product cannot
        // overflow on long plays. At 44100 and 2.5 s this gives 88200 + 22050 = 110250 frames.
        const int64_t n = ns / 1'000'000'000 * int64_t(rate) + ns % 1'000'000'000 * int64_t(rate) / 1'000'000'000;
        return n < written ? n : written;
    }
};

void FilePcm::Log(const char* format, ...) {
    if (!log) return;
    // Each line starts with the milliseconds since the PCM was opened, and the flush below leaves
    // the log readable while the PCM is still in use.
    std::fprintf(log.get(), "%lld ", static_cast<long long>((NowNs() - openNs) / 1'000'000));
    va_list ap;
    va_start(ap, format);
    std::vfprintf(log.get(), format, ap);
    va_end(ap);
    std::fputc('\n', log.get());
    std::fflush(log.get());
}

FilePcm* Pcm(void* pcm) { return static_cast<FilePcm*>(pcm); }

bool FileUsable() { return true; }

// Settings are copied under the lock and the files are opened outside it. Until the release at the
// end the unique_ptr owns the PCM, so every error return frees it and closes a file already
// opened.
ErrorCode FileOpen(const char* device, void** out) {
    std::string directory;
    AudioFileFaults faults;
    {
        FileSettings& s = Settings();
        std::lock_guard<std::mutex> lock(s.lock);
        if (!s.directorySet) {
            const char* env = std::getenv("TB_AUDIO_FILE_DIR");
            s.directory = env ? env : "";
            s.directorySet = true;
        }
        directory = s.directory;
        faults = s.faults;
    }
    if (faults.refuseOpen) return ERR_OPENAUDIO;
    auto pcm = std::unique_ptr<FilePcm>(new (std::nothrow) FilePcm);
    if (!pcm) return ERR_MEM;
    pcm->faults = faults;
    pcm->openNs = NowNs();
    // A refused open has returned before this and uses up no number; a failure to create the files
    // does use one.
    const int index = gPcmCount.fetch_add(1);
    if (!directory.empty()) {
        const std::string base = directory + "/pcm" + std::to_string(index);
        pcm->log.reset(std::fopen((base + ".log").c_str(), "w"));
        pcm->raw.reset(std::fopen((base + ".raw").c_str(), "wb"));
        if (!pcm->log || !pcm->raw) return ERR_OPENAUDIO;
    }
    pcm->Log("open %s", device ? device : "");
    *out = pcm.release();
    return ERR_NONE;
}

// Checks run in stage order 1 to 8 and the first failing stage goes into the error's number
// argument. Real checks exist for format (3), rate (4) and channels (5); the other stages fail
// through faults alone. The PCM's fields and state change after all stages have passed.
ErrorCode FileConfigure(void* p, const PcmLayout& layout, uint32_t rate, uint32_t* deviceFrames) {
    FilePcm& pcm = *Pcm(p);
    auto fail = [&](int32_t stage) {
        pcm.Log("refused %d", stage);
        kernel::SetErrorNumArg(stage);
        return ERR_ALSAPCM;
    };
    for (int32_t stage = 1; stage <= 2; ++stage)
        if (pcm.faults.failStage == stage) return fail(stage);
    const bool isSigned = (layout.flags & kPcmSigned) != 0, big = (layout.flags & kPcmBigEndian) != 0;
    const char* format = layout.bits == 16 ? (isSigned ? (big ? "s16be" : "s16le") : (big ? "u16be" : "u16le"))
                         : layout.bits == 8 ? (isSigned ? "s8" : "u8")
                                            : nullptr;
    if (!format || pcm.faults.failStage == 3) return fail(3);
    pcm.Log("format %s", format);
    if (rate == 0 || rate > 1'000'000 || pcm.faults.failStage == 4) return fail(4);
    pcm.Log("rate %u", rate);
    if ((layout.channels != 1 && layout.channels != 2) || pcm.faults.failStage == 5) return fail(5);
    pcm.Log("channels %u", unsigned(layout.channels));
    for (int32_t stage = 6; stage <= 8; ++stage)
        if (pcm.faults.failStage == stage) return fail(stage);
    pcm.rate = rate;
    pcm.frameBytes = uint32_t(layout.channels) * uint32_t(layout.bits) / 8;
    // A tenth of a second, 4410 frames at 44100. Rates below 10 still get one frame, because with
    // an empty buffer every write would answer -11.
    pcm.bufferFrames = rate / 10 > 0 ? rate / 10 : 1;
    pcm.state = PcmState::kPrepared;
    pcm.Log("buffer %lld", static_cast<long long>(pcm.bufferFrames));
    *deviceFrames = uint32_t(pcm.bufferFrames);
    return ERR_NONE;
}

void FilePrepare(void* p) {
    FilePcm& pcm = *Pcm(p);
    pcm.Log("prepare");
    pcm.state = PcmState::kPrepared;
    pcm.written = 0;
}

long FileWrite(void* p, const void* data, uint32_t frames) {
    FilePcm& pcm = *Pcm(p);
    if (pcm.state == PcmState::kUnderrun) return -32;
    if (pcm.state == PcmState::kSuspended) return -86;
    if (pcm.state != PcmState::kPrepared && pcm.state != PcmState::kRunning) return -77;
    // Counts calls that passed the state checks, including those that end in -11 below, so
    // writeNumber selects a call and not a successful write.
    ++pcm.writes;
    if (pcm.faults.writeNumber == pcm.writes && pcm.faults.writeError < 0) {
        const int32_t e = pcm.faults.writeError;
        pcm.Log("fault %d", e);
        if (e == -32) pcm.state = PcmState::kUnderrun;
        if (e == -86) {
            pcm.state = PcmState::kSuspended;
            pcm.resumeLeft = pcm.faults.resumeAgain;
        }
        return e;
    }
    // With a buffer of 4410 frames, 6000 written and 3000 played, 1410 are free; a write of 2000
    // frames then takes 1410 and returns that number.
    const int64_t space = pcm.bufferFrames - (pcm.written - pcm.Played());
    if (space <= 0) return -11;
    const int64_t n = int64_t(frames) < space ? int64_t(frames) : space;
    if (pcm.raw && n > 0) {
        std::fwrite(data, pcm.frameBytes, size_t(n), pcm.raw.get());
        std::fflush(pcm.raw.get());
    }
    // The first write starts the clock. Count and start time are set together because Played
    // compares one with the other.
    if (pcm.state == PcmState::kPrepared) {
        pcm.state = PcmState::kRunning;
        pcm.startNs = NowNs();
        pcm.written = 0;
    }
    pcm.written += n;
    pcm.Log("write %lld", static_cast<long long>(n));
    return long(n);
}

// An underrun is reported through frames, and the return value stays true in every state.
bool FileAvail(void* p, long* frames) {
    FilePcm& pcm = *Pcm(p);
    if (pcm.state == PcmState::kUnderrun) {
        *frames = -32;
    } else if (pcm.state != PcmState::kRunning) {
        *frames = long(pcm.bufferFrames);
    } else {
        *frames = long(pcm.bufferFrames - (pcm.written - pcm.Played()));
    }
    return true;
}

// Answers -11 as often as the fault's resumeAgain asked, then returns to kPrepared. With
// resumeAgain 2 the results are -11, -11, 0, and the next write restarts the clock.
int FileResume(void* p) {
    FilePcm& pcm = *Pcm(p);
    if (pcm.resumeLeft > 0) {
        --pcm.resumeLeft;
        pcm.Log("resume -11");
        return -11;
    }
    pcm.Log("resume 0");
    pcm.state = PcmState::kPrepared;
    pcm.written = 0;
    return 0;
}

// 0 means no start time exists, as before the first write or after a prepare.
int64_t FileTriggerNs(void* p) {
    const FilePcm& pcm = *Pcm(p);
    return pcm.state == PcmState::kRunning ? pcm.startNs : 0;
}

// The log lines must come before the delete, which closes both files through their FilePtr.
void FileClose(void* p) {
    FilePcm* pcm = Pcm(p);
    pcm->Log("drop");
    pcm->Log("close");
    delete pcm;
}

}  // namespace

void SetAudioFileDirectory(const char* path) {
    FileSettings& s = Settings();
    std::lock_guard<std::mutex> lock(s.lock);
    // A null path becomes the empty string, with which FileOpen creates no files. Setting
    // directorySet keeps the environment variable from replacing this choice later.
    s.directory = path ? path : "";
    s.directorySet = true;
}

void SetAudioFileFaults(const AudioFileFaults& faults) {
    FileSettings& s = Settings();
    std::lock_guard<std::mutex> lock(s.lock);
    s.faults = faults;
}

namespace detail {

// The table is built once, on first use, and the same object is returned to every caller.
const PcmDevice& FilePcmDevice() {
    static const PcmDevice device = [] {
        PcmDevice d;
        d.name = "file";
        d.Usable = FileUsable;
        d.Open = FileOpen;
        d.Configure = FileConfigure;
        d.Prepare = FilePrepare;
        d.Write = FileWrite;
        d.Avail = FileAvail;
        d.Resume = FileResume;
        d.TriggerNs = FileTriggerNs;
        d.Close = FileClose;
        return d;
    }();
    return device;
}

}  // namespace detail

}  // namespace tb::sound
