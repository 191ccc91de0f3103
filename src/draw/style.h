// The draw style: how every shape of the draw library is filled and formed
// (fill style, anti-aliasing, shadow, edge, gradient, texture, outline
// thickness), with its defaults and its clamping, and the whole-degree angle
// tables the shape geometry works from.
#pragma once

#include <cstdint>

#include "gfx/raster/gradient.h"
#include "kernel/object_registry.h"

namespace tb::draw {

enum FillStyle : uint32_t {
    FILLNONE = 0,
    FILLCOLOR = 1,
    FILLGRADIENT = 2,
    FILLTEXTURE = 3,
};

enum FormFlags : uint32_t {
    FORM_NORMAL = 1,
    FORM_ANTIALIAS = 16,
    FORM_SHADOW = 32,
    FORM_EDGE = 64,
};

// Shape type codes (also the layer types of shape layers).
enum ShapeType : uint32_t {
    SHAPE_BOX = 14,
    SHAPE_CIRCLE = 15,
    SHAPE_ELLIPSE = 16,
    SHAPE_LINE = 17,
    SHAPE_PLOT = 18,
    SHAPE_POLYGON = 27,
    SHAPE_ARC = 31,
};

struct DrawStyle {
    uint32_t fillStyle = FILLNONE;
    uint32_t formFlags = FORM_NORMAL;
    gfx::GradientSpec gradient = DefaultGradient();
    kernel::ObjectID textureBrush;
    int32_t edgeSize = 2;
    uint32_t edgeColor = 0x0093DD;  // top byte: transparency
    int32_t shadowSize = 4;
    uint32_t shadowDirection = 3;   // south-east
    uint32_t shadowColor = 0;
    int32_t lineWidth = 1;
    int32_t textureX = 0, textureY = 0;

    static gfx::GradientSpec DefaultGradient() {
        gfx::GradientSpec g{};
        g.type = gfx::GradientSpec::LINEAR;
        g.startColour = 0x0000FF;
        g.endColour = 0;
        return g;
    }
};

// The one style every shape command draws with.
DrawStyle* GetDrawStyle();
void ResetDrawStyle();

// Brings sizes, direction and fill style into range.
void ClampDrawStyle(DrawStyle* s);

// Opacity of a colour whose top byte is a transparency.
constexpr uint32_t Transparency(uint32_t colour) { return colour >> 24; }
constexpr uint32_t Opacity(uint32_t colour) { return (colour >> 24) ^ 255; }

// cos(i degrees) and -sin(i degrees) for i = 0..360 (entry 0 holds the
// values of 360 degrees).
const double* CosTable();
const double* NegSinTable();

}  // namespace tb::draw
