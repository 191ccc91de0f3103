// The audio engine opened on its file back-end in a temporary folder, for
// tests that read back what would have been played.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sound/audio_backend.h"
#include "sound/audio_engine.h"
#include "support/test_support.h"

namespace tb::sound {

class FileBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = SystemAudioBackend().name;
        ASSERT_TRUE(SelectAudioBackend("file"));
        SetAudioFileDirectory(dir_.path().c_str());
        SetAudioFileFaults({});
        ASSERT_EQ(InitAudioEngine(), 0u);
    }
    void TearDown() override {
        FreeAudioEngine();
        SetAudioFileDirectory("");
        ASSERT_TRUE(SelectAudioBackend(previous_));
    }
    // The PCM files the file back-end wrote, newest last.
    std::string File(const std::string& name) { return test::ReadFile(dir_.file(name)); }
    std::string LastPcm(const char* ext) {
        for (int n = 64; n >= 0; --n) {
            const std::string s = File("pcm" + std::to_string(n) + ext);
            if (!s.empty()) return s;
        }
        return {};
    }

    test::TempDir dir_;
    const char* previous_ = "alsa";
};

}  // namespace tb::sound
