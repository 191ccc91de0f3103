// The `draw` library: the draw style commands, the shape commands (Box,
// Circle, Ellipse, Arc, Polygon, Line) and the pixel commands (Cls, Plot,
// ReadPixel), their command and constant tables, the opener and the closer.
#pragma once

#include <cstdint>

#include "draw/lines.h"
#include "draw/renderer.h"
#include "scene/layers/display_tags.h"
#include "vm/auxlib.h"

namespace tb::layers {
struct tbLayer;
struct LayerFrame;
struct ShapeFrameRecord;
}  // namespace tb::layers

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

// Renderer flags (shape and line renderers).
enum DrawRenderFlags : uint32_t {
    DRAW_NODIRECT = 1,    // no direct drawing after adding the layer
    DRAW_LAYERFRAME = 2,  // passed on to AddLayer
    DRAW_ATPOSITION = 8,  // a new layer at insertPosition
    DRAW_REBUILD = 16,    // the layer system renders an existing layer
};

// Where a rebuilt shape goes (DRAW_REBUILD): the frame to fill.
struct RebuildTarget {
    layers::tbLayer* layer = nullptr;
    layers::LayerFrame* frame = nullptr;
};

// One shape handed to the renderer by a builder.
struct ShapeCall {
    draw::ShapeJob job;       // style: the caller's style (copied and adjusted by the renderer)
    int32_t x = 0, y = 0;     // position as the command gave it
    layers::TransformRecord transform;
    layers::LayerStyle* layerStyle = nullptr;
    int32_t insertPosition = -1;
    RebuildTarget rebuild;
    // A shape layer's private copy of its texture (ARGB), or null.
    const uint32_t* texture = nullptr;
    int32_t textureWidth = 0, textureHeight = 0;
};

// Draws a shape into the current output or adds it as a layer. 0 or error.
ErrorCode RenderShape(vm::ScriptState* L, ShapeCall* call, uint32_t flags);

struct LineCall {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // as given (special positions allowed)
    uint32_t colour = 0;
    int32_t thickness = 1;
    draw::DrawStyle style;
    layers::TransformRecord transform;
    layers::LayerStyle* layerStyle = nullptr;
    int32_t insertPosition = -1;
    RebuildTarget rebuild;
};
ErrorCode RenderLine(vm::ScriptState* L, LineCall* call, uint32_t flags);

// The trailing draw-tag argument of the shape commands.
ErrorCode ParseDrawTags(vm::ScriptState* L, int32_t argIndex, int32_t width, int32_t height,
                        layers::TransformRecord* t, layers::LayerStyle* s, int32_t noLegacy, uint32_t parseFlags);
void ApplyLegacyRotation(vm::ScriptState* L, int32_t argIndex, int32_t width, int32_t height,
                         layers::TransformRecord* t);

// A polygon's points from the script table at index `table`: x at entry 2k
// and y at 2k + 1, from index 0. A count above 0 reads that many points;
// count 0 reads up to the first nil x, and a 1,000th point gives
// ERR_INTERNAL. An entry that is not a number gives ERR_NUMTABLEARG
// ("polygon"). The polygon comes back closed and moved to 0/0, with the box
// and the minimum of its rounded points.
[[nodiscard]] ErrorCode ReadPolygonVertices(vm::ScriptState* L, int32_t table, int32_t count,
                                            draw::PreparedPolygon* out);

// The lineBased decision of curved shapes and of boxes.
int32_t CurvedLineBased(const draw::DrawStyle& s);
int32_t BoxLineBased(const draw::DrawStyle& s, const int32_t corners[4], const layers::TransformRecord& t);

// Off: plain boxes always take the general path (tests compare the two).
void SetFastBoxPathEnabled(bool on);

// Installs the shape layers' drawing routines into the layer engine.
void InstallShapeLayerRenderers(vm::ScriptState* L);

// What a shape layer keeps beside its fill record: the shape's radii,
// angles, direction, corner levels and line thickness, and the parts of the
// draw style the fill record does not hold.
struct ShapeLayerParams {
    int32_t radiusX = 0, radiusY = 0, startAngle = 0, endAngle = 360, clockwise = 1;
    int32_t corners[4] = {};
    int32_t thickness = 1;
    int32_t edgeSize = 2;
    uint32_t edgeColor = 0x0093DD;
    int32_t shadowSize = 4;
    uint32_t shadowDirection = 3;
    uint32_t shadowColor = 0;
    int32_t lineWidth = 1;
};
// A shape layer's parameters; a record without them gives the defaults.
void ReadShapeLayerParams(const layers::ShapeFrameRecord* r, ShapeLayerParams* out);
// Writes the parameters of a shape of that type into the record: the draw
// style (fill record and parameters) clamped, the corner levels limited.
// A textured fill keeps the record's copy of the texture when keepTexture
// is set and it has one, else reads the texture brush again. ERR_MEM, the
// texture brush's errors.
[[nodiscard]] ErrorCode WriteShapeLayerParams(vm::ScriptState* L, uint32_t type, layers::ShapeFrameRecord* r,
                                              ShapeLayerParams p, bool keepTexture);

}  // namespace tb::libs
