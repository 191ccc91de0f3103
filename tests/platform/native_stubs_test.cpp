/*
 * Pins the fixed answers of the native image, animation, video and font entry points and of the
 * start-up hooks, so that callers can rely on them without a native back-end. A second test checks
 * the attributes that are read out of a software bitmap.
 */
#include "platform/native_stubs.h"

#include <gtest/gtest.h>

#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "kernel/errors.h"

namespace tb::platform {
namespace {

TEST(NativeStubs, OpenFailsWithTheLoadErrorEverythingElseAnswersZero) {
    EXPECT_EQ(NativeImageLoad("a.png", nullptr), ERR_LOADPICTURE2);
    EXPECT_EQ(NativeImagePixels(nullptr), nullptr);
    EXPECT_EQ(NativeAnimOpen("a.anim", 0), nullptr);
    EXPECT_EQ(NativeAnimFrameDelay(nullptr, 3), 0u);

    // A known argument is planted first, so finding the file name afterwards proves that
    // NativeVideoOpen itself stored it.
    kernel::SetErrorArg("before");
    EXPECT_EQ(NativeVideoOpen("movies/clip.avi"), ERR_LOADVIDEO);
    EXPECT_STREQ(kernel::GetErrorArg(), "movies/clip.avi");
    EXPECT_EQ(NativeVideoFormatName(nullptr), nullptr);
    EXPECT_EQ(NativeVideoUnsupported(nullptr, 1), ERR_WRONGUSAGE);
    EXPECT_EQ(NativeVideoPassThrough(0x1234u, 5), 0x1234u);
    EXPECT_EQ(NativeFontStartup(), 0u);

    EXPECT_EQ(PreBannerHook(), ERR_NONE);
    EXPECT_EQ(StartupPlatformCheck(1, 2), ERR_NONE);
    EXPECT_EQ(PollStartupAbort(), 0u);
    EXPECT_EQ(DisplayOpeningGate(), 1u);
}

TEST(NativeStubs, BitmapAttributesFromTheSoftwareStore) {
    uint8_t pixels[8 * 4 * 2] = {};
    gfx::OSBitmap store{0, 5, 2, pixels, 8 * 4, 4, 10};  // 5 wide, rows padded to 8 pixels
    // The expected 8 is the padded row, 32 bytes at 4 bytes a pixel, and not the visible width of
    // 5.
    EXPECT_EQ(OSGetBitmapAttribute(&store, 13), 8u);
    EXPECT_EQ(OSGetBitmapAttribute(&store, 21), 10u);
    EXPECT_EQ(OSGetBitmapAttribute(&store, 23), reinterpret_cast<uintptr_t>(pixels));  // a full 64-bit address
    EXPECT_EQ(OSGetBitmapAttribute(&store, 14), 0u);
    EXPECT_EQ(OSGetBitmapAttribute(nullptr, 13), 0u);
}

}  // namespace
}  // namespace tb::platform
