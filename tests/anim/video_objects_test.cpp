// The video engine's objects without a script library: opening generated
// CDXL files into the list, their sizes and frames, grabbing a frame into a
// brush, the requested size, replacing and closing, and the errors of each.
#include "anim/video/video_objects.h"
#include "scene/layers/shown_objects.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cdxl_fixtures.h"
#include "common/error_arg.h"
#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "scene/pictures/brush.h"
#include "scene/layers/video_hooks.h"
#include "support/scoped_script_data.h"
#include "support/test_support.h"

namespace tb::test::anim {
namespace {

namespace videos = tb::anim::videos;
using videos::VideoObject;

// 12 frames of 20 x 6 at 15.36 frames per second: 781 ms.
CdxlSpec Small() { return CdxlSpec{20, 6, 4, false, CdxlPalette(16), 0, 10000, 12}; }

// Each test starts with the video objects open and two files in a temporary directory: a valid
// CDXL of 12 frames and 20,000 zero bytes that do not open as a video. A test that closes the
// objects midway opens them again, so that TearDown closes an open set.
class VideoObjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(videos::OpenVideoObjects(), ERR_NONE);
        WriteFile(dir_.file("v.cdxl"), BuildCdxl(Small()));
        WriteFile(dir_.file("junk.cdxl"), std::string(20000, '\0'));
    }
    void TearDown() override {
        videos::CloseVideoObjects();
        // Whatever a test left open must be gone after the close, or the next test would start
        // with a list that is not empty.
        EXPECT_EQ(videos::Videos().videos, nullptr);
    }
    // Returns null on an error and hands the code out through err if the caller passed one. A
    // nonzero id also sets replace, so opening the same number twice swaps the object; id 0 asks
    // for an automatic handle.
    VideoObject* Open(int32_t id, const std::string& name, ErrorCode* err = nullptr) {
        videos::OpenVideoRequest r;
        r.id = id;
        r.replace = id != 0;
        r.fileName = dir_.file(name);
        VideoObject* v = nullptr;
        const ErrorCode e = videos::OpenVideoObject(r, &v);
        if (err) *err = e;
        return e ? nullptr : v;
    }
    TempDir dir_;
};

// The display engine reaches the videos through one table: every entry is
// set while the video objects are open and every one is cleared when they
// close (an empty table is how the display engine knows there are no
// videos), and opening them again fills it again.
TEST_F(VideoObjectsTest, FillTheDisplayEnginesVideoTableWhileOpen) {
    using Hooks = tb::layers::VideoHooks;
    // The table is measured as 13 plain function pointers. An added entry changes its size and
    // stops the build until the list in the lambda and both vectors of 13 are extended with it.
    static_assert(sizeof(Hooks) == 13 * sizeof(void (*)()), "a new entry needs a line below");
    auto filled = [](const Hooks& h) {
        return std::vector<bool>{h.hasAttachedVideos != nullptr, h.stopVideos != nullptr,
                                 h.scaleVideos != nullptr,       h.redrawVideos != nullptr,
                                 h.videoOverlayMask != nullptr,  h.isVideoAtPoint != nullptr,
                                 h.stopVideoLayer != nullptr,    h.haltVideoLayer != nullptr,
                                 h.videoLayerReplaced != nullptr, h.videoLayerPicture != nullptr,
                                 h.insertVideoLayer != nullptr,  h.purgeVideos != nullptr,
                                 h.videoFrameSize != nullptr};
    };
    const std::vector<bool> all(13, true), none(13, false);
    EXPECT_EQ(filled(tb::layers::GetVideoHooks()), all);
    videos::CloseVideoObjects();
    EXPECT_EQ(filled(tb::layers::GetVideoHooks()), none);
    ASSERT_EQ(videos::OpenVideoObjects(), ERR_NONE);
    EXPECT_EQ(filled(tb::layers::GetVideoHooks()), all);
}

// Closing frees each video's script values once, through the kernel's
// script-data table.
TEST_F(VideoObjectsTest, CloseReleasesTheDataOnce) {
    static int marker;
    std::vector<kernel::ObjectDataItem*> freed;
    // Releases made while this table is in scope are written to freed. A second release of the
    // same pointer would make the vector longer, so comparing it with a single entry checks for
    // exactly one.
    tb::test::ScopedScriptData table(tb::test::RecordingRelease(&freed));
    VideoObject* v = Open(1, "v.cdxl");
    ASSERT_NE(v, nullptr);
    // The test compares only the address of marker; it is no real script data item.
    v->data = reinterpret_cast<kernel::ObjectDataItem*>(&marker);
    // Closed here and not left to TearDown, because the recording table and the vector end with
    // the test body.
    videos::CloseVideoObjects();
    EXPECT_EQ(freed, (std::vector<kernel::ObjectDataItem*>{reinterpret_cast<kernel::ObjectDataItem*>(&marker)}));
    ASSERT_EQ(videos::OpenVideoObjects(), ERR_NONE);
}

TEST_F(VideoObjectsTest, OpensAndFindsVideosWithTheirSizeAndFrames) {
    VideoObject* v = Open(3, "v.cdxl");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->nativeWidth, 20);
    EXPECT_EQ(v->nativeHeight, 6);
    EXPECT_EQ(v->width, 20);
    EXPECT_EQ(v->height, 6);
    EXPECT_EQ(v->engine->FrameCount(), 12);
    EXPECT_EQ(v->seekable, 1);
    // 12 frames at 15.36 per second last 12 / 15.36 s = 781 ms; the bound is a loose one below
    // that.
    EXPECT_GT(v->duration, 700);
    EXPECT_EQ(videos::StateOf(v), videos::kStopped);
    const videos::VideoPlacement p = videos::PlacementOf(v);
    EXPECT_EQ(p.shownOn, nullptr);

    VideoObject* found = nullptr;
    // A numbered video is asked for with its number and a null handle, an automatic one below with
    // number 0 and its handle.
    ASSERT_EQ(videos::FindVideo(kernel::ObjectID{3, nullptr}, &found), ERR_NONE);
    EXPECT_EQ(found, v);

    // An automatic handle is found by its handle.
    VideoObject* a = Open(0, "v.cdxl");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->handle, nullptr);
    found = nullptr;
    ASSERT_EQ(videos::FindVideo(kernel::ObjectID{0, a->handle}, &found), ERR_NONE);
    EXPECT_EQ(found, a);

    // The answer is a plain bool, so a file that is no video and one that does not exist look the
    // same to the caller.
    EXPECT_TRUE(videos::IsVideoFile(dir_.file("v.cdxl"), "", ""));
    EXPECT_FALSE(videos::IsVideoFile(dir_.file("junk.cdxl"), "", ""));
    EXPECT_FALSE(videos::IsVideoFile(dir_.file("missing.cdxl"), "", ""));
}

TEST_F(VideoObjectsTest, BadFilesKeepTheListAndAnOpenVideoIsReplaced) {
    ErrorCode err = ERR_NONE;
    // A failed open must name the full path in the error argument and leave nothing behind in the
    // list.
    EXPECT_EQ(Open(1, "junk.cdxl", &err), nullptr);
    EXPECT_EQ(err, ERR_LOADVIDEO);
    EXPECT_EQ(std::string(GetErrorArg()), dir_.file("junk.cdxl"));
    EXPECT_EQ(videos::Videos().videos, nullptr);

    VideoObject* first = Open(1, "v.cdxl");
    ASSERT_NE(first, nullptr);
    // The same number again: the old object goes, the new one is found.
    VideoObject* second = Open(1, "v.cdxl");
    // The first pointer may not be used any more from here, since its object has been replaced;
    // the checks below look at second alone.
    ASSERT_NE(second, nullptr);
    VideoObject* found = nullptr;
    ASSERT_EQ(videos::FindVideo(kernel::ObjectID{1, nullptr}, &found), ERR_NONE);
    EXPECT_EQ(found, second);
    EXPECT_EQ(second->next, nullptr) << "one object left in the list";

    // Closing one video also takes it out of the list, so its number is no longer found and the
    // list is empty again.
    videos::CloseVideoObject(second);
    EXPECT_EQ(videos::FindVideo(kernel::ObjectID{1, nullptr}, &found), ERR_FINDVIDEO);
    EXPECT_EQ(videos::Videos().videos, nullptr);
}

// Each case grabs into brush 77 with replacement on, so a successful grab takes the place of the
// one before. Mode 0 reads the position as a frame number, mode 1 as a time in milliseconds, and
// mode 2 is refused.
TEST_F(VideoObjectsTest, GrabsAFrameIntoABrush) {
    VideoObject* v = Open(1, "v.cdxl");
    ASSERT_NE(v, nullptr);
    struct Grab {
        int32_t mode;
        // A double, so that the table can also hold a fraction such as 0.5 and values far outside
        // the range of an integer.
        double position;
        int32_t skip;       // frames skipped after the time (mode 1)
        // Counts from 0, unlike the positions of mode 0: position 5 is frame 4. In mode 1, 0.4 s *
        // 15.36 = 6.144 gives frame 6, and a skip of 3 makes it 9.
        int expectedFrame;  // -1: the error below
        ErrorCode error;
    };
    // Frame numbers count from 1; milliseconds from 0 to the duration - 1.
    const Grab cases[] = {
        {0, 1, 0, 0, ERR_NONE},
        {0, 5, 0, 4, ERR_NONE},
        {1, 400, 0, 6, ERR_NONE},  // 400 ms at 15.36 frames per second
        {1, 400, 3, 9, ERR_NONE},
        {0, 0, 0, -1, ERR_VIDEOFRAME},
        {0, 0.5, 0, -1, ERR_VIDEOFRAME},
        {0, 13, 0, -1, ERR_VIDEOFRAME},
        {0, 1e300, 0, -1, ERR_VIDEOFRAME},  // far beyond any frame, no overflow
        {1, -1, 0, -1, ERR_SEEKRANGE},
        {1, 1e9, 0, -1, ERR_SEEKRANGE},
        {2, 1, 0, -1, ERR_WRONGUSAGE},
    };
    for (const Grab& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " at " << c.position);
        videos::GrabVideoRequest r;
        r.video = v;
        r.mode = c.mode;
        r.position = c.position;
        r.skip = c.skip;
        r.brushId = 77;
        r.replaceBrush = true;
        kernel::ObjectID brush;
        const ErrorCode err = videos::GrabVideoFrame(r, &brush);
        if (c.expectedFrame < 0) {
            EXPECT_EQ(err, c.error);
            continue;
        }
        ASSERT_EQ(err, ERR_NONE);
        EXPECT_EQ(brush.id, 77);
        gfx::BitmapHandle* bitmap = nullptr;
        int32_t w = 0, h = 0;
        ASSERT_EQ(image::GetBrushPlanes(&brush, &bitmap, nullptr, nullptr, &w, &h), 1);
        EXPECT_EQ(w, 20);
        EXPECT_EQ(h, 6);
        // The pixels come back in a buffer that the caller has to release with free.
        uint32_t* px = gfx::ReadBitmapRect(bitmap, 0, 0, w, h, gfx::kLockRead);
        ASSERT_NE(px, nullptr);
        const std::vector<uint32_t> want = CdxlExpectedFrame(Small(), c.expectedFrame);
        // The top byte is masked off because the expected frame holds 24-bit colours.
        for (size_t i = 0; i < want.size(); i++) ASSERT_EQ(px[i] & 0xFFFFFFu, want[i]) << "pixel " << i;
        std::free(px);
    }
    const kernel::ObjectID brush{77, nullptr};
    EXPECT_EQ(image::FreeBrushObject(&brush, 1), ERR_NONE);
}

TEST_F(VideoObjectsTest, RequestedSizeKeepsTheAspectAndRefusesBadDimensions) {
    VideoObject* v = Open(1, "v.cdxl");
    ASSERT_NE(v, nullptr);
    // The side given as 100000 is worked out from the other one and the 20 x 6 aspect: height 12
    // gives width 20 * 12 / 6 = 40. In the call below, width 10 gives height 6 * 10 / 20 = 3.
    ASSERT_EQ(videos::SetVideoObjectSize(v, 100000, 12, 0), ERR_NONE);
    EXPECT_EQ(v->width, 40);
    EXPECT_EQ(v->height, 12);
    ASSERT_EQ(videos::SetVideoObjectSize(v, 10, 100000, 1), ERR_NONE);
    EXPECT_EQ(v->width, 10);
    EXPECT_EQ(v->height, 3);
    EXPECT_EQ(v->smooth, 1);
    // NaN needs a case of its own: it compares false with everything, so a check for too small or
    // too large alone would let it through.
    for (const double bad : {0.0, -5.0, 16385.0, std::nan("")}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(videos::SetVideoObjectSize(v, bad, 10, 0), ERR_BADDIMENSIONS);
        EXPECT_EQ(v->width, 10) << "a refused size changes nothing";
    }
    ASSERT_EQ(videos::SetVideoObjectPosition(v, 5, 7), ERR_NONE);
    EXPECT_EQ(v->x, 5);
    EXPECT_EQ(v->y, 7);
}

// A video that was just opened is stopped. Pause, resume and stop are each refused with a code of
// their own, while a seek inside the duration and a change of volume still go through.
TEST_F(VideoObjectsTest, StateErrorsOfAStoppedVideo) {
    VideoObject* v = Open(1, "v.cdxl");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(videos::PauseVideoObject(v, nullptr), ERR_VIDNOTPLAYING);
    EXPECT_EQ(videos::ResumeVideoObject(v, nullptr), ERR_VIDNOTPAUSED);
    EXPECT_EQ(videos::StopVideoObject(v, false, false, nullptr), ERR_VIDSTOPPED);
    EXPECT_EQ(videos::SeekVideoObject(v, -1, nullptr), ERR_SEEKRANGE);
    EXPECT_EQ(videos::SeekVideoObject(v, 1e9, nullptr), ERR_SEEKRANGE);
    EXPECT_EQ(videos::SeekVideoObject(v, 100, nullptr), ERR_NONE);
    // Without a video, the commands look at the layer's: none.
    EXPECT_EQ(videos::PauseVideoObject(nullptr, nullptr), ERR_FINDVIDEO);
    // A volume that is too high is not an error: 200 is cut down to 64.
    EXPECT_EQ(videos::SetVideoObjectVolume(v, 200, nullptr), ERR_NONE);
    EXPECT_EQ(v->volume, 64);
    // Dumping refuses a format it does not know.
    videos::DumpVideoRequest d;
    d.video = v;
    d.format = 5;
    EXPECT_EQ(videos::DumpVideoObject(d), ERR_WRONGUSAGE);
}

}  // namespace
}  // namespace tb::test::anim
