// The path-object operations of the vector graphics commands that reach
// beyond one stream append: text appended with the current font, the
// queries that ask the current vector engine (current point, extents) and
// the whole-path edits (append, translate, normalize, start).
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "draw/vector/path_objects.h"
#include "kernel/object_registry.h"
#include "scene/layers/display_tags.h"

namespace tb::drawn {

// The building commands of the path with that id: its lookup's error, else
// the append's (ERR_MEM). A point is MoveTo or LineTo (relative: their Rel
// forms); StartSubPath and ClosePath take no operands; a box's corner levels
// are cut to 0..100.
[[nodiscard]] ErrorCode AddPathPoint(const kernel::ObjectID& id, int32_t opcode, int32_t relative, double x,
                                     double y);
[[nodiscard]] ErrorCode AddPathCurve(const kernel::ObjectID& id, int32_t relative, const double (&points)[6]);
[[nodiscard]] ErrorCode AddPathMark(const kernel::ObjectID& id, int32_t opcode);
// AddArcToPath, AddCircleToPath and AddEllipseToPath (angles in degrees).
struct PathArc {
    double x = 0.0, y = 0.0, radiusX = 0.0, radiusY = 0.0, start = 0.0, end = 0.0;
    int32_t clockwise = 1;
};
[[nodiscard]] ErrorCode AddPathArc(const kernel::ObjectID& id, const PathArc& arc);
[[nodiscard]] ErrorCode AddPathBox(const kernel::ObjectID& id, const double (&box)[4], const int32_t (&corners)[4]);

// AddTextToPath: text in the encoding (ISO-8859-1 is stored as UTF-8,
// UTF-8 as given) set in the current font, which must be a TrueType font.
struct PathTextRequest {
    draw::vector::PathObject* path = nullptr;
    const char* text = "";
    size_t length = 0;
    int32_t encoding = 0;
};
// ERR_WRONGUSAGE for another encoding, ERR_VFONTTYPE, the vector font's
// errors, ERR_MEM.
[[nodiscard]] ErrorCode AppendPathText(const PathTextRequest& request);

// The point the path ends at (0/0 for an empty path), as the current engine
// sees it.
[[nodiscard]] ErrorCode PathCurrentPoint(const kernel::ObjectID& id, double* x, double* y);

// The box of the path as the current engine measures it with the draw
// style's fill and line width (all 0 for an empty path).
struct PathBox {
    double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
};
[[nodiscard]] ErrorCode PathExtents(const kernel::ObjectID& id, PathBox* box);

// AppendPath: the source's commands added to the target; ERR_WRONGUSAGE when
// both are the same path.
[[nodiscard]] ErrorCode AppendPathObject(draw::vector::PathObject* target, const draw::vector::PathObject* source);

// TranslatePath of a path already looked up (nothing to do for an empty path
// or a zero move).
void TranslatePathObject(draw::vector::PathObject* path, double dx, double dy);

// NormalizePath: the path moved so that its filled box starts at 0/0.
[[nodiscard]] ErrorCode NormalizePathObject(const kernel::ObjectID& id);

// StartPath: a new empty path under the number (freeing the path holding
// it), or with an automatic handle when automatic.
[[nodiscard]] ErrorCode StartPathObject(int32_t number, bool automatic, draw::vector::PathObject** out);

// DrawPath: the path's lookup, ERR_EMPTYPATH for one without commands, then
// its stream drawn (DrawPathStream).
struct PathObjectDraw {
    kernel::ObjectID id;
    int32_t x = 0, y = 0;
    uint32_t colour = 0;
    const layers::DisplayTags* tags = nullptr;
};
[[nodiscard]] ErrorCode DrawPathObject(const PathObjectDraw& request);

// ClearPath and IsPathEmpty of the path with that id (its lookup's error).
[[nodiscard]] ErrorCode ClearPathById(const kernel::ObjectID& id);
[[nodiscard]] ErrorCode PathIsEmpty(const kernel::ObjectID& id, bool* empty);

// SetDash: the pattern is cleared; a first length below 0 leaves it off,
// else the lengths and the offset become the current pattern.
void SetDashPattern(double offset, std::vector<double> lengths);

// The vectorgraphics library's closer: every path freed with its object
// data, the vector settings reset and the vector fonts freed.
void ClosePathObjects();

// SetVectorEngine: ERR_FINDPLUGIN (the name is the error argument) for an
// engine not loaded; the engine in use stays current then.
[[nodiscard]] ErrorCode SelectVectorEngine(const std::string& name);

}  // namespace tb::drawn
