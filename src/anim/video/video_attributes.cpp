/*
 * Answers one attribute query about a video. VideoAttribute looks the video up, VideoValue turns
 * the attribute into a number, a text or nil, and the value is added to the answer only when both
 * steps succeed. Numbers are handed out as doubles, whatever type they are stored in.
 */
#include "anim/video/video_attributes.h"

#include <cstring>
#include <string>
#include <utility>
#include <variant>

#include "anim/video/video_objects.h"
#include "scene/records/attribute_numbers.h"
#include "scene/records/display.h"

namespace tb::anim::videos {

namespace {

// A text answer; none (nil) for a missing one.
display::AttributeValue Text(const char* text) {
    if (!text) return std::monostate{};
    return std::string(text);
}

// The value of one attribute; ERR_UNKNOWNATTR for another.
ErrorCode VideoValue(const VideoObject* v, int32_t attribute, display::AttributeValue* out) {
    // The placement is read once, so the scale, size and state answers of one query agree. Its
    // shownOn is null unless the video plays directly on a display.
    const VideoPlacement p = PlacementOf(v);
    const display::DisplayRecord* shownOn = p.shownOn;
    switch (attribute) {
    case display::ATTRWIDTH: *out = double(v->width); break;
    case display::ATTRHEIGHT: *out = double(v->height); break;
    case display::ATTRNUMFRAMES: *out = double(v->engine->FrameCount()); break;
    case display::ATTRPOSITION: *out = double(v->engine->PlayPosition()); break;
    case display::ATTRFORMAT: *out = Text(v->engine->FormatName()); break;
    case display::ATTRDURATION: *out = double(v->duration); break;
    // Played directly on a display, a video is scaled with it: the display's
    // scale mode and the size the video is placed at; otherwise unscaled.
    case display::ATTRSCALEMODE:
        *out = double(!shownOn ? 0 : shownOn->scale.autoScale ? 1 : shownOn->scale.layerScale ? 2 : 0);
        break;
    // The placed size counts only with a display; otherwise the video's own width is the scaled
    // width too.
    case display::ATTRSCALEWIDTH: *out = double(shownOn ? p.placedWidth : v->width); break;
    case display::ATTRSCALEHEIGHT: *out = double(shownOn ? p.placedHeight : v->height); break;
    case display::ATTRCANSEEK: *out = double(v->seekable); break;
    // 0 stands for the loader named "native" and 1 for every other name.
    case display::ATTRDRIVER: *out = double(std::strcmp(v->engine->LoaderName(), "native") == 0 ? 0 : 1); break;
    case display::ATTRPLAYING: *out = double(p.state == kPlaying ? 1 : 0); break;
    case display::ATTRPAUSED: *out = double(p.state == kPaused ? 1 : 0); break;
    case display::ATTRLOADER: *out = Text(v->engine->LoaderName()); break;
    default: return ERR_UNKNOWNATTR;
    }
    return ERR_NONE;
}

}  // namespace

ErrorCode VideoAttribute(const display::RecordAttributeRequest& request, display::AttributeAnswer* answer) {
    VideoObject* v = nullptr;
    // FIND_HIDDEN lets the lookup reach hidden clones as well, unlike the plain lookups of the
    // video commands.
    if (ErrorCode err = FindVideo(request.id, &v, FIND_HIDDEN)) return err;
    display::AttributeValue value;
    if (ErrorCode err = VideoValue(v, request.attribute, &value)) return err;
    answer->values.push_back(std::move(value));
    return ERR_NONE;
}

}  // namespace tb::anim::videos
