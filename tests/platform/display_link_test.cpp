// What the window back-ends read of the engines above them: the display
// engine's services and the video objects' lister are installed apart, so
// the order in which their libraries open changes nothing.
#include <gtest/gtest.h>

#include <vector>

#include "platform/display_link.h"

namespace tb::platform {
namespace {

PlatformDisplay g_display;

void OneVideo(std::vector<VideoPlacement>& out) {
    VideoPlacement v;
    v.kind = 1;
    v.display = &g_display;
    v.w = v.h = 8;
    out.push_back(v);
}

DisplayServices OneDisplay() {
    DisplayServices s;
    s.FirstDisplay = [] { return &g_display; };
    return s;
}

TEST(DisplayLinkTest, DisplayServicesAndVideoListerDoNotReplaceEachOther) {
    for (const bool videosFirst : {true, false}) {
        SCOPED_TRACE(videosFirst ? "videos open first" : "displays open first");
        if (videosFirst) {
            SetVideoLister(OneVideo);
            SetDisplayServices(OneDisplay());
        } else {
            SetDisplayServices(OneDisplay());
            SetVideoLister(OneVideo);
        }
        std::vector<VideoPlacement> videos;
        ListVideos(videos);
        ASSERT_EQ(videos.size(), 1u);
        EXPECT_EQ(videos[0].display, &g_display);
        EXPECT_EQ(Services().FirstDisplay(), &g_display);

        SetDisplayServices(DisplayServices{});
        SetVideoLister(nullptr);
        videos.clear();
        ListVideos(videos);
        EXPECT_TRUE(videos.empty()) << "no lister: no videos";
        EXPECT_EQ(Services().FirstDisplay(), nullptr) << "the defaults again";
    }
}

}  // namespace
}  // namespace tb::platform
