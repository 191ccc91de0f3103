// The path commands: building (moves, lines, curves, arcs,
// boxes, text), settings (join, cap, dashes, fill rule, engine), queries
// (emptiness, current point, extents) and whole-path operations (start,
// free, clear, copy, append, translate, normalize).
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "draw/vector/path_stream.h"
#include "kernel/args.h"
#include "common/error_codes.h"
#include "drawn/path_edits.h"
#include "drawn/text_output.h"
#include "libs/support/arg_readers.h"
#include "libs/support/display_tags.h"
#include "libs/vectorgraphics/vectorgraphics_bindings.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace dv = draw::vector;

namespace {

// For commands that work on the path object itself; the others pass the ID on and leave the lookup
// to the function they call.
ErrorCode FindPathArg(vm::ScriptState* L, int i, PathObject** out) { return FindPath(IdArg(L, i), out); }

// Both numbers are read before the ID, so a wrong coordinate is reported ahead of a wrong path
// argument.
ErrorCode PointCommand(vm::ScriptState* L, int32_t opcode, int32_t relative) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    const double x = vm::CheckNumber(L, 2), y = vm::CheckNumber(L, 3);
    return drawn::AddPathPoint(IdArg(L, 1), opcode, relative, x, y);
}

// Arguments 2 to 7 land in points[0] to points[5] in the order given; the relative flag is passed
// on and the numbers are not adjusted here.
ErrorCode CurveCommand(vm::ScriptState* L, int32_t relative) {
    kernel::CheckArgs(L, 7, 7, 0, 0);
    double points[6];
    for (int i = 0; i < 6; ++i) points[i] = vm::CheckNumber(L, 2 + i);
    return drawn::AddPathCurve(IdArg(L, 1), relative, points);
}

// The numbers are read where it is called, the path after them.
ErrorCode ArcCommand(vm::ScriptState* L, double x, double y, double rx, double ry, double start, double end,
                     int32_t clockwise) {
    return drawn::AddPathArc(IdArg(L, 1), {x, y, rx, ry, start, end, clockwise});
}

}  // namespace

// ------------------------------------------------------------ drawing

uint32_t CmdDrawPath(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 5, 0, 0);
    kernel::ObjectID id = IdArg(L, 1);
    const int32_t x = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    const int32_t y = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
    uint32_t colour = 0;
    // A nil colour counts as absent and leaves 0, which lets a script skip the colour and still
    // give the tags in argument 5.
    if (vm::GetStackTop(L) >= 4 && vm::GetValueType(L, 4) != vm::TYPE_NIL) colour = vm::CheckInteger(L, 4);
    layers::DisplayTags tags;
    ReadDisplayTags(L, 5, &tags);
    // The draw runs first, as an argument of this call, and its error code is passed in, so the
    // tags are finished after a failed draw too.
    return FinishDisplayTags(L, tags, drawn::DrawPathObject({id, x, y, colour, &tags}));
}

// ------------------------------------------------------------ building

uint32_t CmdMoveTo(vm::ScriptState* L) { return PointCommand(L, dv::PATH_MOVETO, 0); }
uint32_t CmdLineTo(vm::ScriptState* L) { return PointCommand(L, dv::PATH_LINETO, 0); }
uint32_t CmdCurveTo(vm::ScriptState* L) { return CurveCommand(L, 0); }
// The relative forms share the helpers and opcodes of the absolute ones; only the last argument, 1
// instead of 0, tells them apart.
uint32_t CmdRelMoveTo(vm::ScriptState* L) { return PointCommand(L, dv::PATH_MOVETO, 1); }
uint32_t CmdRelLineTo(vm::ScriptState* L) { return PointCommand(L, dv::PATH_LINETO, 1); }
uint32_t CmdRelCurveTo(vm::ScriptState* L) { return CurveCommand(L, 1); }

uint32_t CmdStartSubPath(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return drawn::AddPathMark(IdArg(L, 1), dv::PATH_STARTSUBPATH);
}

uint32_t CmdClosePath(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return drawn::AddPathMark(IdArg(L, 1), dv::PATH_CLOSEPATH);
}

uint32_t CmdAddArcToPath(vm::ScriptState* L) {
    kernel::CheckArgs(L, 7, 8, 0, 0);
    // Without an eighth argument the direction is 1, the same value circles and ellipses pass.
    const int32_t cw = vm::GetStackTop(L) >= 8 && Present(L, 8) ? IntArg(L, 8) : 1;
    // C++ does not fix the order in which these arguments are evaluated, so when several are
    // wrong, which one is reported first is not defined.
    return ArcCommand(L, vm::CheckNumber(L, 2), vm::CheckNumber(L, 3), vm::CheckNumber(L, 4), vm::CheckNumber(L, 5),
                      vm::CheckNumber(L, 6), vm::CheckNumber(L, 7), cw);
}

uint32_t CmdAddCircleToPath(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 4, 0, 0);
    // Read once because it serves as both radii: a radius of 50 becomes an arc with rx and ry 50
    // from 0 to 360 degrees.
    const double r = vm::CheckNumber(L, 4);
    return ArcCommand(L, vm::CheckNumber(L, 2), vm::CheckNumber(L, 3), r, r, 0.0, 360.0, 1);
}

uint32_t CmdAddEllipseToPath(vm::ScriptState* L) {
    kernel::CheckArgs(L, 5, 5, 0, 0);
    return ArcCommand(L, vm::CheckNumber(L, 2), vm::CheckNumber(L, 3), vm::CheckNumber(L, 4), vm::CheckNumber(L, 5),
                      0.0, 360.0, 1);
}

uint32_t CmdAddBoxToPath(vm::ScriptState* L) {
    kernel::CheckArgs(L, 5, 6, 0, 0);
    // All four corners stay 0 when no table is given.
    int32_t corners[4] = {};
    if (vm::GetStackTop(L) >= 6 && Present(L, 6)) {
        vm::CheckTable(L, 6);
        int32_t v = 0;
        // The common level must be applied before the single corners, since each of those then
        // overwrites its own entry. A roundlevel of 20 with cornerb 0 gives 20, 0, 20, 20. This
        // relies on a missing field leaving its target unchanged.
        if (kernel::GetFieldNum(L, 6, "roundlevel", &v, nullptr)) std::fill(corners, corners + 4, v);
        kernel::GetFieldNum(L, 6, "cornera", &corners[0], nullptr);
        kernel::GetFieldNum(L, 6, "cornerb", &corners[1], nullptr);
        kernel::GetFieldNum(L, 6, "cornerc", &corners[2], nullptr);
        kernel::GetFieldNum(L, 6, "cornerd", &corners[3], nullptr);
    }
    double box[4];
    for (int i = 0; i < 4; ++i) box[i] = vm::CheckNumber(L, 2 + i);
    return drawn::AddPathBox(IdArg(L, 1), box, corners);
}

uint32_t CmdAddTextToPath(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    drawn::PathTextRequest r;
    // The path is looked up first, so an unknown path returns its error before the text or the
    // table is checked.
    if (const ErrorCode err = FindPathArg(L, 1, &r.path)) return err;
    // The length travels with the pointer, so the text need not be measured by its terminator. The
    // pointer refers to the script's own string, argument 2.
    r.text = vm::CheckString(L, 2, &r.length);
    // Set before the table is read, so that an encoding field replaces the default and a table
    // without one keeps it.
    r.encoding = drawn::DefaultTextEncoding();
    if (vm::GetStackTop(L) >= 3 && Present(L, 3)) {
        vm::CheckTable(L, 3);
        kernel::GetFieldNum(L, 3, "encoding", &r.encoding, nullptr);
    }
    return drawn::AppendPathText(r);
}

// ------------------------------------------------------------ settings

uint32_t CmdSetLineJoin(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    // Join, cap, fill rule and forced path use all live in the one shared settings record, not in
    // a path. They are stored as given and stay until set again or until the library is opened,
    // which resets the record.
    CurrentVectorSettings().join = IntArg(L, 1);
    return 0;
}

uint32_t CmdSetLineCap(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    CurrentVectorSettings().cap = IntArg(L, 1);
    return 0;
}

uint32_t CmdSetFillRule(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    CurrentVectorSettings().fillRule = IntArg(L, 1);
    return 0;
}

uint32_t CmdSetDash(vm::ScriptState* L) {
    // The -1 leaves the number of arguments open. SetDash(0, 10, 5) has n = 3, so two lengths, 10
    // and 5, are collected after the offset 0; at least one length is required.
    kernel::CheckArgs(L, 2, -1, 0, 0);
    const int n = vm::GetStackTop(L);
    const double offset = vm::CheckNumber(L, 1);
    std::vector<double> lengths;
    // Running out of memory becomes an error code here, so the exception does not pass into the
    // script engine.
    try {
        lengths.reserve(size_t(n - 1));
        for (int i = 2; i <= n; ++i) lengths.push_back(vm::CheckNumber(L, i));
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    drawn::SetDashPattern(offset, std::move(lengths));
    return 0;
}

uint32_t CmdForcePathUse(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    CurrentVectorSettings().forcePath = IntArg(L, 1);
    return 0;
}

uint32_t CmdSetVectorEngine(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    size_t length = 0;
    const char* name = vm::CheckString(L, 1, &length);
    return drawn::SelectVectorEngine(std::string(name, length));
}

// ------------------------------------------------------------ whole paths

uint32_t CmdStartPath(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::OptionalID id;
    kernel::GetOptionalIDArg(&id, L, 1);
    PathObject* p = nullptr;
    if (const ErrorCode err = drawn::StartPathObject(id.id, id.wasNil != 0, &p)) return err;
    // The new handle is pushed only when the script gave nil for the ID, as it could not otherwise
    // refer to the path. With an ID of its own it gets no result.
    if (!id.wasNil) return 0;
    vm::PushPointer(L, p->header.handle);
    return 1;
}

uint32_t CmdFreePath(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return dv::FreePathByID(IdArg(L, 1));
}

uint32_t CmdClearPath(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return drawn::ClearPathById(IdArg(L, 1));
}

// The answer is the number 1 or 0. As in the other queries, the return value is either an error
// code or the count of values pushed.
uint32_t CmdIsPathEmpty(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    bool empty = false;
    if (const ErrorCode err = drawn::PathIsEmpty(IdArg(L, 1), &empty)) return err;
    vm::PushNumber(L, empty ? 1 : 0);
    return 1;
}

uint32_t CmdGetCurrentPoint(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    double x = 0.0, y = 0.0;
    if (const ErrorCode err = drawn::PathCurrentPoint(IdArg(L, 1), &x, &y)) return err;
    vm::PushNumber(L, x);
    vm::PushNumber(L, y);
    return 2;
}

uint32_t CmdGetPathExtents(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    drawn::PathBox box;
    if (const ErrorCode err = drawn::PathExtents(IdArg(L, 1), &box)) return err;
    // The push order is the order the script receives: x1, y1, x2, y2. The returned count must
    // match the number of pushes.
    vm::PushNumber(L, box.x1);
    vm::PushNumber(L, box.y1);
    vm::PushNumber(L, box.x2);
    vm::PushNumber(L, box.y2);
    return 4;
}

uint32_t CmdCopyPath(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const kernel::ObjectID source = IdArg(L, 1);
    kernel::OptionalID target;
    kernel::GetOptionalIDArg(&target, L, 2);
    PathObject* copy = nullptr;
    if (const ErrorCode err = dv::CopyPathObject(source, target.id, target.wasNil != 0, &copy)) return err;
    // Same rule as in CmdStartPath: only a nil target yields a handle.
    if (!target.wasNil) return 0;
    vm::PushPointer(L, copy->header.handle);
    return 1;
}

uint32_t CmdAppendPath(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    PathObject *target = nullptr, *source = nullptr;
    // Both paths are found before anything is appended, so a missing source leaves the target
    // unchanged. Giving the same path twice passes the same object as target and source.
    if (const ErrorCode err = FindPathArg(L, 1, &target)) return err;
    if (const ErrorCode err = FindPathArg(L, 2, &source)) return err;
    return drawn::AppendPathObject(target, source);
}

uint32_t CmdTranslatePath(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    PathObject* p = nullptr;
    // Here the lookup comes before the numbers, the reverse of the point and curve commands, so a
    // missing path is reported first.
    if (const ErrorCode err = FindPathArg(L, 1, &p)) return err;
    const double dx = vm::CheckNumber(L, 2), dy = vm::CheckNumber(L, 3);
    drawn::TranslatePathObject(p, dx, dy);
    return 0;
}

uint32_t CmdNormalizePath(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return drawn::NormalizePathObject(IdArg(L, 1));
}

}  // namespace tb::libs
