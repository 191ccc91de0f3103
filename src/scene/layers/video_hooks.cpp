#include "scene/layers/video_hooks.h"

namespace tb::layers {

namespace {

VideoHooks g_videoHooks;

}  // namespace

VideoHooks& GetVideoHooks() { return g_videoHooks; }

}  // namespace tb::layers
