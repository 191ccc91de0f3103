// The variant records behind LayerFrame::variant for layers whose pixels are
// rendered for the layer: printed text (TEXTOUT, PRINT), shapes (BOX, CIRCLE,
// ELLIPSE, LINE, POLYGON, ARC) and vector paths (VECTORPATH). The layer code
// owns, copies and frees the arrays named here; the text, shape and path
// engines keep the rest of their parameters in the `engine` block, which is
// copied byte for byte and must hold no pointers.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gfx/raster/gradient.h"
#include "kernel/object_registry.h"

namespace tb::layers {

struct LayerFrame;

// Fill styles and form-style flags of the fill record.
enum FillStyleValue : uint32_t {
    FILLNONE = 0,
    FILLCOLOR = 1,
    FILLGRADIENT = 2,
    FILLTEXTURE = 3,
};
enum FormStyleFlags : uint32_t {
    FORMSTYLE_NORMAL = 1,
    FORMSTYLE_ANTIALIAS = 16,
    FORMSTYLE_SHADOW = 32,
    FORMSTYLE_EDGE = 64,
};

// The fill fields of a draw style that layer styles read and write: fill
// style, form style, the gradient (style, start and end colours, stop count,
// angle, stops, centre, balance, border) and the texture.
struct FillRecord {
    uint32_t fillStyle = FILLNONE;
    uint32_t formStyle = FORMSTYLE_NORMAL;
    gfx::GradientSpec gradient{};
    kernel::ObjectID textureBrush;
    int32_t textureX = 0, textureY = 0;
};

// An opaque parameter block of an engine, copied by value.
struct EngineBlock {
    uint8_t* data = nullptr;  // owned
    size_t size = 0;
};

struct ShapePoint {
    double x = 0.0, y = 0.0;  // 16 bytes a point
};

struct ShapeFrameRecord {
    FillRecord fill;
    uint32_t color = 0;
    int32_t lineX1 = 0, lineY1 = 0, lineX2 = 0, lineY2 = 0;  // LINE end points
    ShapePoint* points = nullptr;                            // owned
    int32_t pointCount = 0;
    EngineBlock engine;
};

struct TextFrameRecord {
    char* text = nullptr;             // owned, NUL-terminated
    uint32_t* lineStarts = nullptr;   // owned, count + 1 words
    uint32_t* lineWidths = nullptr;   // owned, count words
    int32_t count = 0;
    EngineBlock engine;
};

struct PathFrameRecord {
    FillRecord fill;
    uint32_t color = 0;
    uint8_t* commands = nullptr;  // owned command stream
    size_t commandsSize = 0;      // bytes
    double* dashes = nullptr;     // owned, 8 bytes an entry
    int32_t dashCount = 0;
    EngineBlock engine;
};

enum class FrameVariant { None, Head, Image, Anim, Text, Shape, Path };
// The variant a layer type's frames have; None for types without frames.
FrameVariant FrameVariantOf(uint32_t layerType);
bool IsShapeType(uint32_t layerType);

// New zeroed variant records (nullptr when out of memory), and their
// destructors (each takes the record as void*, for LayerFrame::freeVariant).
ShapeFrameRecord* NewShapeFrameRecord();
TextFrameRecord* NewTextFrameRecord();
PathFrameRecord* NewPathFrameRecord();
void FreeShapeFrameRecord(void* record);
void FreeTextFrameRecord(void* record);
void FreePathFrameRecord(void* record);
// Zeroed frames that own a new variant record of that kind (freed with the
// frame); nullptr when out of memory. What the engines hand AddLayer.
LayerFrame* NewShapeLayerFrame();
LayerFrame* NewTextLayerFrame();
LayerFrame* NewPathLayerFrame();
// Frames for re-creating a shape or path layer in place: each owns a copy
// of the original frame's record and has its position and source size;
// nullptr when out of memory.
LayerFrame* CopyShapeLayerFrame(uint32_t layerType, LayerFrame* original);
LayerFrame* CopyPathLayerFrame(uint32_t layerType, LayerFrame* original);
// Deep copies; nullptr when out of memory (partial copies freed).
void* CloneShapeFrameRecord(const void* record);
void* CloneTextFrameRecord(const void* record);
void* ClonePathFrameRecord(const void* record);

// A copy of a printed-text (or path) frame whose planes, caches and clip
// region are cleared, with its own copies of the owned arrays; nullptr when
// out of memory.
LayerFrame* CloneTextFrame(const LayerFrame* frame);
LayerFrame* CloneVectorPathFrame(const LayerFrame* frame);
// Frees a printed-text frame: its planes, its owned arrays and the record.
void FreeTextFrame(LayerFrame* frame);

// The shape or path record of a frame of that layer type; nullptr otherwise.
ShapeFrameRecord* ShapeRecordOf(uint32_t layerType, LayerFrame* frame);
PathFrameRecord* PathRecordOf(uint32_t layerType, LayerFrame* frame);
// The fill record of a shape or path frame; nullptr for other types.
FillRecord* FillRecordOf(uint32_t layerType, LayerFrame* frame);


}  // namespace tb::layers
