// Path objects (type VECTORPATH): command streams that scripts build and
// draw, kept in one object list, and the current vector settings (line
// join, line cap, dash pattern, fill rule) that drawing them uses.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/error_codes.h"
#include "draw/vector/path_stream.h"
#include "draw/vector/vector_engine.h"
#include "kernel/object_registry.h"

namespace tb::draw::vector {

// One path object.
struct PathObject {
    kernel::ObjectHeader header;
    PathStream stream;
};

// The current vector settings.
struct VectorSettings {
    int32_t join = 0, cap = 0, fillRule = 0;
    double dashOffset = 0.0;
    std::vector<double> dashes;
    int32_t forcePath = 0;  // shapes are drawn as paths
};
VectorSettings& CurrentVectorSettings();
// The vector style of the current settings (anti-aliasing off).
VectorStyle CurrentVectorStyle();

// CopyPath: ERR_WRONGUSAGE for a numbered target that is the source's own
// number, the source's lookup; the copy, its object data included (copied
// through the kernel's script-data table), is made in full (ERR_MEM) before
// a path holding the target number is freed.
[[nodiscard]] ErrorCode CopyPathObject(const kernel::ObjectID& source, int32_t number, bool automatic,
                                       PathObject** out);

kernel::ObjectHeader** PathListHead();
// ERR_FINDPATH (and the id errors) when there is no such path.
[[nodiscard]] ErrorCode FindPath(const kernel::ObjectID& id, PathObject** out);
// A new empty path at the tail of the list (number 0: an automatic handle).
[[nodiscard]] ErrorCode NewPath(int32_t id, PathObject** out);
[[nodiscard]] ErrorCode FreePathByID(const kernel::ObjectID& id);
// Frees every path and forgets the list.
void FreeAllPaths();

}  // namespace tb::draw::vector
