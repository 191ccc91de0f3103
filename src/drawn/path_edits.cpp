/*
 * Builds, measures, moves and draws path objects, whose commands lie in one byte stream per path.
 * The building commands pack their operands in a fixed order and append them to the stream of the
 * path found by id. Measuring goes through a shared lookup that first points the stream's text at
 * the current engine, since that engine reads the font handles stored there. Results therefore
 * depend on shared state: the current engine, vector settings, font and draw style.
 */
#include "drawn/path_edits.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/error_arg.h"
#include "draw/style.h"
#include "draw/vector/path_stream.h"
#include "draw/vector/vector_engine.h"
#include "drawn/path_output.h"
#include "drawn/vector_fonts.h"
#include "text/font.h"
#include "text/fonts.h"

namespace tb::drawn {

namespace dv = draw::vector;
using dv::PathOperand;

namespace {

// The path, its text rebound to the current engine. *out stays null for a
// path without commands (there is nothing to ask the engine then).
ErrorCode FindPreparedPath(const kernel::ObjectID& id, dv::PathObject** out, dv::VectorEngine** engine) {
    *out = nullptr;
    // A local pointer, so that *out is still null when the lookup or the rebinding fails.
    dv::PathObject* p = nullptr;
    if (const ErrorCode err = dv::FindPath(id, &p)) return err;
    // *engine is not set on this way out, so callers have to test the path before they use the
    // engine.
    if (!p->stream.HasBuffer()) return ERR_NONE;
    *engine = dv::CurrentVectorEngine();
    // The size handed on is Used() plus four bytes, room for one more opcode after the counted
    // commands. The handles are rewritten inside the path's own stream, so even a query changes
    // the stored bytes.
    if (const ErrorCode err = RebindTextHandles(p->stream.Data(), p->stream.Used() + 4, *engine)) return err;
    *out = p;
    return ERR_NONE;
}

}  // namespace

namespace {

ErrorCode AppendToPath(const kernel::ObjectID& id, int32_t opcode, const PathOperand* operands, size_t count) {
    dv::PathObject* p = nullptr;
    if (const ErrorCode err = dv::FindPath(id, &p)) return err;
    return p->stream.Append(opcode, operands, count);
}

}  // namespace

ErrorCode AddPathPoint(const kernel::ObjectID& id, int32_t opcode, int32_t relative, double x, double y) {
    // The operand order is part of the stream's format: DrawShapeAsPath writes the same flag, x, y
    // for its points, so a change here has to be made there too.
    const PathOperand ops[] = {PathOperand::Int(relative), PathOperand::Double(x), PathOperand::Double(y)};
    return AppendToPath(id, opcode, ops, 3);
}

ErrorCode AddPathCurve(const kernel::ObjectID& id, int32_t relative, const double (&points)[6]) {
    // The relative flag takes the first place; the six coordinates fill places 1 to 6 in the order
    // given.
    PathOperand ops[7] = {PathOperand::Int(relative)};
    for (int i = 0; i < 6; ++i) ops[1 + i] = PathOperand::Double(points[i]);
    return AppendToPath(id, dv::PATH_CURVETO, ops, 7);
}

ErrorCode AddPathMark(const kernel::ObjectID& id, int32_t opcode) { return AppendToPath(id, opcode, nullptr, 0); }

ErrorCode AddPathArc(const kernel::ObjectID& id, const PathArc& a) {
    // Centre, radii, angles, then direction, the same layout DrawShapeAsPath uses for circles and
    // arcs.
    const PathOperand ops[] = {PathOperand::Double(a.x),       PathOperand::Double(a.y),
                               PathOperand::Double(a.radiusX), PathOperand::Double(a.radiusY),
                               PathOperand::Double(a.start),   PathOperand::Double(a.end),
                               PathOperand::Int(a.clockwise)};
    return AppendToPath(id, dv::PATH_ARC, ops, 7);
}

ErrorCode AddPathBox(const kernel::ObjectID& id, const double (&box)[4], const int32_t (&corners)[4]) {
    PathOperand ops[8];
    for (int i = 0; i < 4; ++i) ops[i] = PathOperand::Double(box[i]);
    // A level of 150 is stored as 100 and one of -5 as 0.
    for (int i = 0; i < 4; ++i) ops[4 + i] = PathOperand::Int(std::clamp(corners[i], 0, 100));
    return AppendToPath(id, dv::PATH_BOX, ops, 8);
}

ErrorCode AppendPathText(const PathTextRequest& r) {
    std::string utf8;
    if (r.encoding == text::ENCODING_ISO8859_1) {
        try {
            for (size_t i = 0; i < r.length; ++i) {
                // Read as unsigned, because a plain char may be signed and a byte above 0x7F would
                // then be negative and pass the ASCII test.
                const auto c = static_cast<unsigned char>(r.text[i]);
                if (c < 0x80) {
                    utf8 += char(c);
                } else {
                    // Bytes from 0x80 up become two: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 =
                    // 0xA9.
                    utf8 += char(0xC0 | (c >> 6));
                    utf8 += char(0x80 | (c & 0x3F));
                }
            }
        } catch (...) {
            return ERR_MEM;
        }
    } else if (r.encoding == text::ENCODING_UTF8) {
        // Stored as given; the engine decodes it with bounds and replaces
        // what is malformed.
        try {
            utf8.assign(r.text, r.length);
        } catch (...) {
            return ERR_MEM;
        }
    } else {
        return ERR_WRONGUSAGE;
    }
    text::PlatformFont* font = text::GetCurrentFont();
    if (!font || font->kind != text::FONTKIND_TRUETYPE) return ERR_VFONTTYPE;
    void* handle = nullptr;
    // The handle belongs to the engine current now. It is stored as a pointer in the stream, and
    // RebindTextHandles exchanges it when another engine reads the path.
    if (const ErrorCode err = GetVectorFontHandle(font, dv::CurrentVectorEngine(), &handle)) return err;
    // The size is stored with the text, so choosing another font later leaves text already in the
    // path as it was.
    const PathOperand ops[] = {PathOperand::Pointer(handle), PathOperand::Int(font->size), PathOperand::String(utf8)};
    return r.path->stream.Append(dv::PATH_TEXT, ops, 3);
}

ErrorCode PathCurrentPoint(const kernel::ObjectID& id, double* x, double* y) {
    *x = *y = 0.0;
    dv::PathObject* p = nullptr;
    dv::VectorEngine* engine = nullptr;
    // An empty path returns here with ERR_NONE and the zeros set above.
    if (const ErrorCode err = FindPreparedPath(id, &p, &engine); err || !p) return err;
    const dv::VectorStyle v = dv::CurrentVectorStyle();
    dv::EngineGetCurrentPoint(engine, p->stream.Data(), p->stream.Used() + 4, &v, x, y);
    return ERR_NONE;
}

ErrorCode PathExtents(const kernel::ObjectID& id, PathBox* box) {
    *box = PathBox{};
    dv::PathObject* p = nullptr;
    dv::VectorEngine* engine = nullptr;
    if (const ErrorCode err = FindPreparedPath(id, &p, &engine); err || !p) return err;
    const dv::VectorStyle v = dv::CurrentVectorStyle();
    const draw::DrawStyle* s = draw::GetDrawStyle();
    dv::PathExtentsRequest r;
    r.stream = p->stream.Data();
    r.size = p->stream.Used() + 4;
    r.style = &v;
    // Fill and line width are taken from the draw style at the time of the call, so the same path
    // can measure differently after a style change.
    r.filled = s->fillStyle != draw::FILLNONE ? 1 : 0;
    r.lineWidth = s->lineWidth;
    dv::EngineGetPathExtents(engine, &r);
    *box = {r.x1, r.y1, r.x2, r.y2};
    return ERR_NONE;
}

ErrorCode AppendPathObject(dv::PathObject* target, const dv::PathObject* source) {
    // With one path on both sides the source stream would be read while it is being extended.
    if (target == source) return ERR_WRONGUSAGE;
    return target->stream.AppendStream(source->stream);
}

void TranslatePathObject(dv::PathObject* p, double dx, double dy) {
    if ((dx == 0.0 && dy == 0.0) || !p->stream.HasBuffer()) return;
    dv::TranslatePathRequest r;
    r.stream = p->stream.Data();
    r.size = p->stream.Used() + 4;
    r.dx = dx;
    r.dy = dy;
    // The coordinates are changed inside the stream, so earlier commands move and later ones are
    // appended unmoved.
    dv::EngineTranslatePath(dv::CurrentVectorEngine(), r);
}

ErrorCode NormalizePathObject(const kernel::ObjectID& id) {
    dv::PathObject* p = nullptr;
    dv::VectorEngine* engine = nullptr;
    if (const ErrorCode err = FindPreparedPath(id, &p, &engine); err || !p) return err;
    const dv::VectorStyle v = dv::CurrentVectorStyle();
    dv::PathExtentsRequest r;
    r.stream = p->stream.Data();
    r.size = p->stream.Used() + 4;
    r.style = &v;
    // A fixed fill and line width, unlike PathExtents, so the result does not depend on the draw
    // style.
    r.filled = 1;
    r.lineWidth = 1;
    dv::EngineGetPathExtents(engine, &r);
    if (r.x1 == 0.0 && r.y1 == 0.0) return ERR_NONE;
    dv::TranslatePathRequest t;
    t.stream = p->stream.Data();
    t.size = p->stream.Used() + 4;
    // A box that starts at 12/-5 is moved by -12/5 and then starts at 0/0.
    t.dx = -r.x1;
    t.dy = -r.y1;
    dv::EngineTranslatePath(engine, t);
    return ERR_NONE;
}

ErrorCode StartPathObject(int32_t number, bool automatic, dv::PathObject** out) {
    // The result is dropped on purpose: that no path has this number yet is the usual case and not
    // an error.
    if (!automatic) (void)dv::FreePathByID(kernel::ObjectID{number, nullptr});
    return dv::NewPath(automatic ? 0 : number, out);
}

ErrorCode DrawPathObject(const PathObjectDraw& r) {
    dv::PathObject* p = nullptr;
    if (const ErrorCode err = dv::FindPath(r.id, &p)) return err;
    // A path may own a buffer and still hold no commands, so both are tested before drawing.
    if (!p->stream.HasBuffer() || p->stream.Used() == 0) return ERR_EMPTYPATH;
    return DrawPathStream({.stream = p->stream.Data(), .size = p->stream.Used() + 4, .x = r.x, .y = r.y,
                           .colour = r.colour, .tags = r.tags});
}

ErrorCode ClearPathById(const kernel::ObjectID& id) {
    dv::PathObject* p = nullptr;
    if (const ErrorCode err = dv::FindPath(id, &p)) return err;
    p->stream.Clear();
    return ERR_NONE;
}

ErrorCode PathIsEmpty(const kernel::ObjectID& id, bool* empty) {
    dv::PathObject* p = nullptr;
    if (const ErrorCode err = dv::FindPath(id, &p)) return err;
    *empty = !p->stream.HasBuffer();
    return ERR_NONE;
}

void SetDashPattern(double offset, std::vector<double> lengths) {
    dv::VectorSettings& settings = dv::CurrentVectorSettings();
    settings.dashes.clear();
    settings.dashes.shrink_to_fit();
    settings.dashOffset = 0.0;
    // The old pattern is already gone at this point, so an empty list or a first length such as -1
    // means solid lines. The later lengths are not checked. The test for empty has to come first,
    // as front() needs an element.
    if (lengths.empty() || lengths.front() < 0) return;
    settings.dashOffset = offset;
    settings.dashes.swap(lengths);
}

// The paths go before the vector fonts, because text in their streams refers to fonts by handle.
void ClosePathObjects() {
    dv::FreeAllPaths();
    dv::CurrentVectorSettings() = dv::VectorSettings{};
    FreeVectorFonts();
}

ErrorCode SelectVectorEngine(const std::string& name) {
    dv::VectorEngine* engine = dv::FindVectorEngine(name);
    if (!engine) {
        SetErrorArg(name.c_str());
        return ERR_FINDPLUGIN;
    }
    dv::SetCurrentVectorEngine(engine);
    return ERR_NONE;
}

}  // namespace tb::drawn
