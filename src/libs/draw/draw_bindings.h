// The `draw` library: the draw style commands, the shape commands (Box,
// Circle, Ellipse, Arc, Polygon, Line) and the pixel commands (Cls, Plot,
// ReadPixel), their command and constant tables, the opener and the closer.
#pragma once

#include <cstdint>

#include "draw/lines.h"
#include "draw/renderer.h"
#include "drawn/shape_output.h"
#include "scene/layers/display_tags.h"
#include "vm/auxlib.h"

namespace tb::libs {

extern const vm::CommandEntry kDrawCommands[];
extern const vm::ConstantEntry kDrawConstants[];

[[nodiscard]] ErrorCode OpenDrawLibrary(vm::ScriptState* L);
void CloseDrawLibrary(vm::ScriptState* L);

uint32_t CmdBox(vm::ScriptState* L);
uint32_t CmdPlot(vm::ScriptState* L);
uint32_t CmdEllipse(vm::ScriptState* L);
uint32_t CmdLine(vm::ScriptState* L);
uint32_t CmdCircle(vm::ScriptState* L);
uint32_t CmdPolygon(vm::ScriptState* L);
uint32_t CmdSetFillStyle(vm::ScriptState* L);
uint32_t CmdReadPixel(vm::ScriptState* L);
uint32_t CmdCls(vm::ScriptState* L);
uint32_t CmdArc(vm::ScriptState* L);
uint32_t CmdSetFormStyle(vm::ScriptState* L);
uint32_t CmdSetLineWidth(vm::ScriptState* L);

// The shape renderers of the drawn engine, as the builders call them.
using drawn::BoxLineBased;
using drawn::CurvedLineBased;
using drawn::LineCall;
using drawn::RenderLine;
using drawn::RenderShape;
using drawn::ShapeCall;
using drawn::ShapeLayerParams;
using drawn::DRAW_ATPOSITION;
using drawn::DRAW_LAYERFRAME;
using drawn::DRAW_NODIRECT;
using drawn::DRAW_REBUILD;

// The trailing draw-tag argument of the shape commands.
ErrorCode ParseDrawTags(vm::ScriptState* L, int32_t argIndex, int32_t width, int32_t height,
                        layers::TransformRecord* t, layers::LayerStyle* s, int32_t noLegacy, uint32_t parseFlags);
void ApplyLegacyRotation(vm::ScriptState* L, int32_t argIndex, int32_t width, int32_t height,
                         layers::TransformRecord* t);

}  // namespace tb::libs
