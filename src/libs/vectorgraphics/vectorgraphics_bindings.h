// The `vectorgraphics` library: path objects (type VECTORPATH) built from
// script commands into command streams, the current vector settings (line
// join, line cap, dash pattern, fill rule), the choice of vector engine and
// DrawPath, which draws a path into the current output or adds it as a path
// layer.
#pragma once

#include <cstdint>

#include "draw/vector/path_objects.h"
#include "drawn/path_output.h"
#include "vm/auxlib.h"

namespace tb::libs {

extern const vm::CommandEntry kVectorGraphicsCommands[];
extern const vm::ConstantEntry kVectorGraphicsConstants[];

[[nodiscard]] ErrorCode OpenVectorGraphicsLibrary(vm::ScriptState* L);
void CloseVectorGraphicsLibrary(vm::ScriptState* L);

uint32_t CmdMoveTo(vm::ScriptState* L);
uint32_t CmdLineTo(vm::ScriptState* L);
uint32_t CmdCurveTo(vm::ScriptState* L);
uint32_t CmdRelMoveTo(vm::ScriptState* L);
uint32_t CmdRelLineTo(vm::ScriptState* L);
uint32_t CmdRelCurveTo(vm::ScriptState* L);
uint32_t CmdDrawPath(vm::ScriptState* L);
uint32_t CmdStartPath(vm::ScriptState* L);
uint32_t CmdStartSubPath(vm::ScriptState* L);
uint32_t CmdClosePath(vm::ScriptState* L);
uint32_t CmdAddArcToPath(vm::ScriptState* L);
uint32_t CmdAddCircleToPath(vm::ScriptState* L);
uint32_t CmdAddEllipseToPath(vm::ScriptState* L);
uint32_t CmdAddBoxToPath(vm::ScriptState* L);
uint32_t CmdSetLineJoin(vm::ScriptState* L);
uint32_t CmdSetLineCap(vm::ScriptState* L);
uint32_t CmdSetDash(vm::ScriptState* L);
uint32_t CmdSetFillRule(vm::ScriptState* L);
uint32_t CmdFreePath(vm::ScriptState* L);
uint32_t CmdClearPath(vm::ScriptState* L);
uint32_t CmdIsPathEmpty(vm::ScriptState* L);
uint32_t CmdGetCurrentPoint(vm::ScriptState* L);
uint32_t CmdGetPathExtents(vm::ScriptState* L);
uint32_t CmdCopyPath(vm::ScriptState* L);
uint32_t CmdAppendPath(vm::ScriptState* L);
uint32_t CmdAddTextToPath(vm::ScriptState* L);
uint32_t CmdTranslatePath(vm::ScriptState* L);
uint32_t CmdNormalizePath(vm::ScriptState* L);
uint32_t CmdForcePathUse(vm::ScriptState* L);
uint32_t CmdSetVectorEngine(vm::ScriptState* L);

// The path objects and vector settings of the vector engine.
using draw::vector::CurrentVectorSettings;
using draw::vector::FindPath;
using draw::vector::PathListHead;
using draw::vector::PathObject;
using draw::vector::VectorSettings;

}  // namespace tb::libs
