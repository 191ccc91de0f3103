// The outline renderer: anti-aliased coverage of curved shapes (circles,
// ellipses, arcs, boxes with rounded corners), filled or stroked, grown by
// an outset and turned by a matrix, built by the vector engine as FreeType
// outlines and covered with exact area coverage per pixel.
//
// Geometry: a filled circle, ellipse or arc of radii rx, ry is the ellipse
// centred at (rx, ry) from its box's corner, two cubic halves for a whole
// one: a circle of radius r fills a 2r x 2r image, grown by the outset on
// every side; a box with rounded corners fills its whole box. A stroke of
// thickness t follows the same ellipse or box, t/2 to either side, with
// round joins. The image holds the outline's box (an arc's: that of its
// full ellipse) from its exact top-left corner, and lies at the whole
// pixel at or right of and below that corner: a stroke of odd thickness
// thus comes out centred on the middles of pixels, of even thickness on
// pixel edges, each on whole pixels.
#pragma once

#include <cstdint>

#include "draw/geometry.h"

namespace tb::draw {

struct OutlineRequest {
    ShapeDesc shape;
    Matrix2 matrix;
    double anchorX = 0.0, anchorY = 0.0;
    int32_t outset = 0;
    int32_t filled = 1;
    int32_t thickness = 1;
};

// Where the image lies: top-left pixel in box coordinates and its size.
struct OutlineBox {
    int32_t x = 0, y = 0;
    int32_t width = 1, height = 1;
};

// The pixel bounds of the outline's image (at least 1 x 1).
OutlineBox MeasureOutline(const OutlineRequest& r);

// Renders the coverage with the image's top-left at (0, 0) of the plane
// (planeW x planeH bytes, rows bytesPerRow apart); bytes already there are
// replaced. False when out of memory.
bool RenderOutline(const OutlineRequest& r, uint8_t* plane, int32_t bytesPerRow, int32_t planeW, int32_t planeH);

}  // namespace tb::draw
