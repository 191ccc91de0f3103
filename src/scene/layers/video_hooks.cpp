#include "scene/layers/video_hooks.h"

namespace tb::layers {

namespace {

// One per process: the video engine fills the table once, when it opens.
VideoHooks g_videoHooks;

}  // namespace

VideoHooks& GetVideoHooks() { return g_videoHooks; }

}  // namespace tb::layers
