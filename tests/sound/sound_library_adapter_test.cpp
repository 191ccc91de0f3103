// The sound library's commands on an engine that opened on an audio
// adapter: samples and modules reach the adapter from script calls, and
// samples are lent to plug-ins only while they do not play.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "libs/sound/sound_bindings.h"
#include "recording_adapter.h"
#include "sound/audio_adapter.h"
#include "sound/audio_engine.h"
#include "sound/mod_writer.h"
#include "sound/sound_objects.h"
#include "support/test_support.h"
#include "vm/api.h"
#include "vm/state.h"

namespace tb::sound {
namespace {

// Gives each test a fresh runtime, machine and sound library, with a recording adapter registered
// as the audio output. Tests issue commands through Call, then read adapter_.Calls() to see what
// reached the adapter and use Pull to fetch the PCM a channel delivers.
class SoundLibraryAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops any state an earlier test left behind before the runtime is set up again.
        kernel::CloseRuntimeState();
        kernel::Runtime().exitOnError = 1;
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        L = vm::OpenState();
        ASSERT_NE(L, nullptr);
        kernel::InstallKernelHooks(L);
        ASSERT_EQ(libs::OpenSoundLibrary(L), 0u);
        vm::SetStackTop(L, 0);
        AdapterRequest r;
        r.owner = &adapter_;
        r.adapter = &adapter_;
        r.capable = true;
        ASSERT_EQ(SetAudioAdapter(r), 0u);
    }
    void TearDown() override {
        // Both calls take L, so they come before the machine is closed. The adapter goes last,
        // when no channel is left that could still call it.
        libs::StopAllAudio(L);
        libs::FreeAllAudioObjects(L);
        vm::CloseState(L);
        kernel::CloseRuntimeState();
        RemoveAudioAdapter();
    }
    static uint32_t Trampoline(vm::ScriptState* L) {
        // The upvalue points at a local of Call, so this closure must not outlive that call. It
        // carries the command's own return code out, since the protected call's status covers
        // raised errors.
        auto* code = static_cast<uint32_t*>(vm::GetUserdataAt(L, vm::UpvalueIndex(1)));
        *code = vm::Call(L, vm::GetStackTop(L) - 1, -1);
        // Slot 1 held the command, and the call replaced it and its arguments, so the whole stack
        // is the results.
        return uint32_t(vm::GetStackTop(L));
    }
    // Calls a global command with the arguments `args` pushes (it returns
    // their count); results stay on the stack.
    template <typename Args>
    uint32_t Call(const char* name, Args args) {
        vm::SetStackTop(L, 0);
        uint32_t code = 0;
        vm::PushPointer(L, &code);
        vm::PushCClosure(L, Trampoline, 1);
        std::string lower(name);  // commands are registered by lower-case name
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        vm::PushString(L, lower.c_str());
        vm::GetTable(L, vm::GLOBALS_INDEX);
        const int n = args();
        // The trampoline gets the command and its n arguments, hence n + 1. A raised error is
        // reported in preference to a returned code.
        const uint32_t status = vm::ProtectedCall(L, n + 1, -1, 0);
        return status ? status : code;
    }
    void PushList(const std::vector<double>& values) {
        vm::NewTable(L);
        for (size_t i = 0; i < values.size(); ++i) {
            vm::PushNumber(L, values[i]);
            vm::RawSetIndex(L, -2, int(i));
        }
    }

    vm::ScriptState* L = nullptr;
    RecordingAdapter adapter_;
};

TEST_F(SoundLibraryAdapterTest, SamplesPlayOnTheAdapterAndAreLent) {
    ASSERT_EQ(Call("CreateSample", [&] {
                  vm::PushNumber(L, 1);
                  PushList({-128, 0, 127, 5});
                  vm::PushNumber(L, 8000);
                  return 3;
              }),
              0u);
    ASSERT_TRUE(AudioDeviceOpen());
    EXPECT_TRUE(AudioAdapterOutput());
    const kernel::ObjectID id{1, nullptr};
    int32_t code = -1, size = 0, pitch = 0;
    const uint8_t* pcm = nullptr;
    ASSERT_EQ(GetSampleInfo(id, &code, &pcm, &size, &pitch), 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(pitch, 8000);
    // Signed values come out as unsigned bytes, 128 higher: -128 gives 0x00, 0 gives 0x80, 127
    // gives 0xFF and 5 gives 0x85. The length is passed because the data starts with a zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pcm), 4), std::string("\x00\x80\xff\x85", 4));
    EXPECT_EQ(GetSampleInfo({2, nullptr}, nullptr, nullptr, nullptr, nullptr), 0);

    ASSERT_EQ(Call("PlaySample", [&] {
                  vm::PushNumber(L, 1);
                  vm::PushNumber(L, 2);
                  return 2;
              }),
              0u);
    EXPECT_EQ(adapter_.Calls().back(), "alloc 0 8000 64");
    // A playing sample is not lent and not replaced.
    EXPECT_EQ(GetSampleInfo(id, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ReplaceLentSample(id, {1, 2}), ERR_MODIFYPSMP);
    ASSERT_EQ(Call("SetPanning", [&] {
                  vm::PushNumber(L, 1);
                  vm::PushNumber(L, -80000);  // RIGHT
                  return 2;
              }),
              0u);
    EXPECT_EQ(adapter_.Calls().back(), "attrs 1 1=64 2=255");
    uint32_t got = 0;
    // Ten frames are asked for, but two passes over four frames yield 8, and then the output ends.
    const std::string out = adapter_.Pull(1, 10, &got);
    EXPECT_EQ(got, 8u);
    EXPECT_EQ(out, std::string("\x00\x80\xff\x85\x00\x80\xff\x85", 8));
    ASSERT_EQ(Call("StopSample", [&] {
                  vm::PushNumber(L, 1);
                  return 1;
              }),
              0u);
    EXPECT_EQ(adapter_.Calls().back(), "free 1");
    // Once stopped, the sample can be lent again and takes PCM of another length.
    EXPECT_EQ(ReplaceLentSample(id, {1, 2, 3}), ERR_NONE);
    ASSERT_EQ(GetSampleInfo(id, nullptr, &pcm, &size, nullptr), 1);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(ReplaceLentSample(id, {}), ERR_WRONGUSAGE);
}

TEST_F(SoundLibraryAdapterTest, ModulesRenderIntoTheAdapter) {
    test::TempDir dir;
    test::ModWriter w;
    w.songLength = 3;
    w.samples[0] = test::SquareSample(70);
    w.Put(0, 0, 3, 428, 1, 0, 0);
    test::WriteFile(dir.file("a.mod"), w.Bytes());
    ASSERT_EQ(Call("LoadModule", [&] {
                  vm::PushNumber(L, 2);
                  vm::PushString(L, dir.file("a.mod").c_str());
                  return 2;
              }),
              0u);
    ASSERT_EQ(Call("PlaySubsong", [&] {
                  vm::PushNumber(L, 2);
                  // Starts at position 2, the last of the three in the song, which GetSongPosition
                  // confirms below.
                  vm::PushNumber(L, 2);
                  return 2;
              }),
              0u);
    EXPECT_EQ(adapter_.Calls().back(), "alloc 5 48000 64");
    uint32_t got = 0;
    // The module is rendered as the adapter pulls, so the positions below depend on exactly this
    // many frames. At the usual MOD default of 6 ticks of 20 ms, a row takes 5760 frames, and
    // 48000 / 5760 = 8.3 puts playback inside row 8.
    const std::string pcm = adapter_.Pull(1, 48000, &got);
    EXPECT_EQ(got, 48000u);
    ASSERT_EQ(Call("GetSongPosition", [] { return 0; }), 0u);
    EXPECT_EQ(vm::GetNumberAt(L, -1), 2);
    ASSERT_EQ(Call("GetPatternPosition", [] { return 0; }), 0u);
    // The reported row is the next one to be read.
    EXPECT_EQ(vm::GetNumberAt(L, -1), 9);  // 48,000 frames: rows 0-8 read
    ASSERT_EQ(Call("SetMusicVolume", [&] {
                  vm::PushNumber(L, 2);
                  vm::PushNumber(L, 10);
                  return 2;
              }),
              0u);
    EXPECT_EQ(adapter_.Calls().back(), "attrs 1 1=10");
    ASSERT_EQ(Call("StopModule", [] { return 0; }), 0u);
    EXPECT_EQ(adapter_.Calls().back(), "free 1");
    ASSERT_EQ(Call("GetSongPosition", [] { return 0; }), 0u);
    // With no module playing there is no position, and -1 says so without an error.
    EXPECT_EQ(vm::GetNumberAt(L, -1), -1);
}

}  // namespace
}  // namespace tb::sound
